#pragma once
// MovieTexture: a texture that shows a movie. This player has no movie
// decoder yet: Play reports that once and the texture stays stopped.

#include "Runtime/AudioVideo/Video/VideoTexture.h"

class MovieTexture : public VideoTexture
{
    REGISTER_DERIVED_CLASS(MovieTexture, VideoTexture)
public:
    MovieTexture(MemoryLabel label, ObjectCreationMode mode);

    void Play() override;

protected:
    ~MovieTexture() override;
};
