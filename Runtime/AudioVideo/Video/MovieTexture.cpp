#include "Runtime/AudioVideo/Video/MovieTexture.h"

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <atomic>

IMPLEMENT_CLASS(MovieTexture)
IMPLEMENT_OBJECT_SERIALIZE(MovieTexture)

MovieTexture::MovieTexture(MemoryLabel label, ObjectCreationMode mode)
    : VideoTexture(label, mode), m_MovieData(label)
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
    transfer.Align();
    transfer.Transfer(m_AudioClip, "m_AudioClip", kMetaFlagClassBit4);
    transfer.Transfer(m_MovieData, "m_MovieData", kMetaFlagHidden);
    transfer.Align();
    transfer.Transfer(m_ColorSpace, "m_ColorSpace", kMetaFlagHidden);
}

void MovieTexture::SetMovieData(const UInt8* data, size_t size)
{
    m_MovieData.assign(data, data + size);
}

void MovieTexture::Play()
{
    // Playing is only ever set once the movie runs.
    static std::atomic<bool> s_Reported{false};
    if (!s_Reported.exchange(true))
        WarningString("MovieTexture.Play: this player cannot decode movies yet; the texture stays stopped");
}
