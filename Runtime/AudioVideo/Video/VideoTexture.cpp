#include "Runtime/AudioVideo/Video/VideoTexture.h"

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

VideoTexture::VideoTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_IsPlaying(false), m_VideoWidth(0), m_VideoHeight(0)
{
}

VideoTexture::~VideoTexture() = default;

int VideoTexture::GetDimension() const
{
    return kTexDim2D;
}

bool VideoTexture::ExtractImage(ImageReference*, int) const
{
    // Frames live with the source, never as an image of the texture.
    return false;
}

void VideoTexture::UnloadFromGfxDevice(bool)
{
}

void VideoTexture::UploadToGfxDevice()
{
}

void VideoTexture::Play()
{
    m_IsPlaying = true;
}

void VideoTexture::Pause()
{
    m_IsPlaying = false;
}

void VideoTexture::Stop()
{
    m_IsPlaying = false;
}
