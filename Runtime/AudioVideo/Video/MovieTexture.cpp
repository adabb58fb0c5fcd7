#include "Runtime/AudioVideo/Video/MovieTexture.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

#include <atomic>

IMPLEMENT_CLASS(MovieTexture)

MovieTexture::MovieTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode)
{
}

MovieTexture::~MovieTexture() = default;

void MovieTexture::Play()
{
    // Playing is only ever set once the movie runs.
    static std::atomic<bool> s_Reported{false};
    if (!s_Reported.exchange(true))
        WarningString("MovieTexture.Play: this player cannot decode movies yet; the texture stays stopped");
}
