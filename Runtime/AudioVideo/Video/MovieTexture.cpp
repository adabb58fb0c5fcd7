#include "Runtime/AudioVideo/Video/MovieTexture.h"

#include "Runtime/AudioVideo/Clips/AudioClip.h"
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

MovieTexture::~MovieTexture() = default;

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

void MovieTexture::SetLoop(bool loop)
{
    m_Loop = loop;
    m_Decoder.SetLoop(loop);
}

void MovieTexture::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    InitStream();
}

void MovieTexture::InitStream()
{
    // A texture without a movie (made by a script, say) stays empty and quiet.
    if (m_MovieData.empty())
        return;
    if (m_Decoder.LoadMovieData(m_MovieData.data(), m_MovieData.size()) && HasStream())
        AllocateImage(m_Decoder.GetMovieWidth(), m_Decoder.GetMovieHeight());
}

bool MovieTexture::IsReadyToPlay()
{
    if (!HasStream())
        InitStream();
    return HasStream();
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
