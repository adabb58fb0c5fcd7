#pragma once
// VideoTexture: the base of textures whose pixels come from a running source,
// a movie (MovieTexture) or a web camera (WebCamTexture). It has no class ID
// of its own. Until a source delivers frames the texture has no pixels and
// nothing on the device.
//
//   texture->Play();                 // the derived class starts its source first
//   if (texture->IsPlaying()) ...

#include "Runtime/Textures/Texture.h"

class VideoTexture : public Texture
{
public:
    VideoTexture(MemoryLabel label, ObjectCreationMode mode);

    int GetDimension() const override;
    bool ExtractImage(ImageReference* destination, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_VideoWidth; }
    int GetDataHeight() const override { return m_VideoHeight; }
    bool HasMipMap() const override { return false; }
    int CountDeviceMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;

    // ---- The operations video textures add, in slot order.
    // The base only marks the texture playing.
    virtual void Play();
    virtual void Pause();
    virtual void Stop();
    virtual bool IsPlaying() const { return m_IsPlaying; }

protected:
    ~VideoTexture() override;

    bool m_IsPlaying;
    int m_VideoWidth;
    int m_VideoHeight;
};
