#include "Runtime/AudioVideo/Video/WebCamTexture.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

#include <atomic>

IMPLEMENT_CLASS(WebCamTexture)

WebCamTexture::WebCamTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode)
{
}

WebCamTexture::~WebCamTexture() = default;

void WebCamTexture::Play()
{
    // A capture that does not start leaves the texture stopped.
    static std::atomic<bool> s_Reported{false};
    if (!s_Reported.exchange(true))
        WarningString("WebCamTexture.Play: this player has no web camera capture yet; the texture stays stopped");
}
