#pragma once
// WebCamTexture: a texture that shows a web camera's picture. Capture needs
// the user's permission (UserAuthorization web camera mode) and a capture
// device; this player has no camera capture yet, so Play reports why and the
// texture stays stopped.

#include "Runtime/AudioVideo/Video/VideoTexture.h"

class WebCamTexture : public VideoTexture
{
    REGISTER_DERIVED_CLASS(WebCamTexture, VideoTexture)
public:
    WebCamTexture(MemoryLabel label, ObjectCreationMode mode);

    void Play() override;

protected:
    ~WebCamTexture() override;
};
