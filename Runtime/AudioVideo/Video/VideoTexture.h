#pragma once
// VideoTexture: the base of textures whose pixels come from a running source,
// a movie (MovieTexture) or a web camera (WebCamTexture). It has no class ID
// of its own. The source writes ARGB32 frames into the image buffer and
// publishes each with UploadImage; every video texture alive is on one list
// that the player walks once a frame.
//
//   texture->AllocateImage(320, 240);          // buffer and device texture
//   write texels into texture->GetImageBuffer() (rows of GetPaddedWidth())
//   texture->UploadImage();

#include "Runtime/Textures/Texture.h"

#include <cstdint>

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
    int GetRuntimeMemorySize() const { return m_TextureWidth * m_TextureHeight * 4; }

    // ---- The operations video textures add, in slot order.
    virtual void AllocateImage(int width, int height);
    virtual void FreeImage();
    virtual uint32_t* GetImageBuffer() const { return m_ImageBuffer; }
    // Each source fetches its next frame here.
    virtual void Update() {}
    // The base only keeps the playing flag.
    virtual void Play();
    virtual void Pause();
    virtual void Stop();
    virtual bool IsPlaying() const { return m_IsPlaying; }
    virtual int GetVideoRotationAngle() const { return 0; }
    virtual bool IsVideoVerticallyMirrored() const { return false; }
    virtual int GetImageFormat() const;

    void CreateDeviceTexture(bool upload);
    void UploadWholeTexture(const uint32_t* pixels);
    // Publishes the buffer's frame (with its edge copies) to the device; false without a buffer.
    bool UploadImage();

    int GetTextureWidth() const { return m_TextureWidth; }
    int GetTextureHeight() const { return m_TextureHeight; }
    int GetPaddedWidth() const { return m_PaddedWidth; }
    int GetPaddedHeight() const { return m_PaddedHeight; }
    bool IsUpdatedThisFrame() const { return m_UpdatedThisFrame; }
    void ClearUpdatedThisFrame() { m_UpdatedThisFrame = false; }

protected:
    ~VideoTexture() override;

    bool m_IsPlaying;
    bool m_UpdatedThisFrame;
    int m_VideoWidth;
    int m_VideoHeight;
    int m_TextureWidth;
    int m_TextureHeight;
    int m_PaddedWidth;
    int m_PaddedHeight;

private:
    void* m_ImageAllocation = nullptr;
    uint32_t* m_ImageBuffer = nullptr;
};

// Once a frame: every playing video texture fetches its frame.
void UpdateAllVideoTextures();
// When a level loads: every video texture pauses.
void PauseAllVideoTextures();
// When device textures must be made anew: every video texture stops and makes its texture again.
void ReloadAllVideoTextures();
