#include "Runtime/AudioVideo/Video/MovieTexture.h"

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(MovieTexture)
IMPLEMENT_OBJECT_SERIALIZE(MovieTexture)

MovieTexture::MovieTexture(MemoryLabel label, ObjectCreationMode mode)
    : VideoTexture(label, mode), m_MovieData(label), m_Decoder(this)
{
    // Sampling past a movie's edge would show the opposite edge.
    m_TextureSettings.m_WrapMode = 1;
}

MovieTexture::~MovieTexture()
{
    if (m_WWW)
        m_WWW->Release();
}

void MovieTexture::SetStreamingWWW(WWW* request)
{
    if (request)
        request->Retain();
    if (m_WWW)
        m_WWW->Release();
    m_WWW = request;
    if (!request)
        return;
    auto* clip = static_cast<AudioClip*>(
        Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    if (clip)
    {
        clip->Reset();
        m_AudioClip = clip;
        clip->InitFromWWW(nullptr, &m_Decoder, false, false, 0);
        m_Decoder.SetAudioClip(clip);
    }
    InitStream();
}

template <class TransferFunction>
void MovieTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Loop, "m_Loop");
    m_Decoder.SetLoop(m_Loop);
    transfer.Align();
    transfer.Transfer(m_AudioClip, "m_AudioClip", kMetaFlagClassBit4);
    transfer.Transfer(m_MovieData, "m_MovieData", kMetaFlagHidden);
    transfer.Align();
    transfer.Transfer(m_ColorSpace, "m_ColorSpace", kMetaFlagHidden);
}

void MovieTexture::SetMovieData(const UInt8* data, size_t size)
{
    // The decoder reads these bytes in place: it lets go of the old ones first.
    m_Decoder.Shutdown();
    m_MovieData.assign(data, data + size);
}

void MovieTexture::SetMovieAudioClip(AudioClip* clip)
{
    m_AudioClip = clip;
}

void MovieTexture::SetLoop(bool loop)
{
    m_Loop = loop;
    m_Decoder.SetLoop(loop);
}

void MovieTexture::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if (AudioClip* clip = m_AudioClip)
    {
        clip->SetMovieTexture(&m_Decoder);
        m_Decoder.SetAudioClip(clip);
    }
    InitStream();
}

void MovieTexture::InitStream()
{
    // (False can also mean that the sound track's clip cannot play yet: the picture still can.)
    if (m_WWW)
        m_Decoder.LoadFromWWW(m_WWW);
    // A texture without a movie (made by a script, say) stays empty and quiet.
    else if (!m_MovieData.empty())
        m_Decoder.LoadMovieData(m_MovieData.data(), m_MovieData.size());
    else
        return;
    if (HasStream())
        AllocateImage(m_Decoder.GetMovieWidth(), m_Decoder.GetMovieHeight());
}

bool MovieTexture::IsReadyToPlay()
{
    if (!HasStream())
        InitStream();
    if (!HasStream())
        return false;
    if (!m_WWW)
        return true;
    // A download is ready when what is left arrives before the movie would
    // reach it. Its length is estimated from the bytes and the streams' bit
    // rate; before the download knows its progress it cannot be.
    if (!(m_Decoder.GetDuration() > 0.0f))
    {
        const float progress = m_WWW->GetProgress();
        const int bitrate = m_Decoder.GetBitrate();
        if (!(progress > 0.0f) || bitrate <= 0)
            return false;
        m_WWW->LockPartialData();
        const double total = double(m_WWW->GetPartialSize()) / double(progress);
        m_WWW->UnlockPartialData();
        m_Decoder.SetDuration(float(total / (double(bitrate) / 8.0)));
    }
    return m_WWW->GetETA() < 1.1 * double(m_Decoder.GetDuration());
}

bool MovieTexture::IsPlaying() const
{
    return HasStream() && m_Decoder.IsPlaying();
}

void MovieTexture::UnloadFromGfxDevice(bool forceUnloadAll)
{
    if (HasStream())
        VideoTexture::UnloadFromGfxDevice(forceUnloadAll);
}

void MovieTexture::UploadToGfxDevice()
{
    if (!HasStream())
        return;
    if (GetImageBuffer() && m_VideoWidth == m_Decoder.GetMovieWidth() && m_VideoHeight == m_Decoder.GetMovieHeight())
        CreateDeviceTexture(true);
    else
        AllocateImage(m_Decoder.GetMovieWidth(), m_Decoder.GetMovieHeight());
    UploadImage();
}

void MovieTexture::Update()
{
    if (HasStream() && m_Decoder.Update())
        UploadImage();
}

void MovieTexture::Play()
{
    if (!HasStream())
        InitStream();
    if (!HasStream())
        return;
    m_Decoder.Play();
    m_IsPlaying = true;
}

void MovieTexture::Pause()
{
    if (HasStream())
        m_Decoder.Pause();
    m_IsPlaying = false;
}

void MovieTexture::Stop()
{
    if (HasStream())
        m_Decoder.Stop();
    m_IsPlaying = false;
}
