#pragma once
// Texture3D: a volume of uncompressed texels (width x height x depth) with an
// optional mip chain, kept in main memory level after level, each level
// slice after slice, and uploaded to devices that take volume textures.
//
//   Texture3D* volume = NEW_OBJECT(Texture3D);
//   volume->InitTexture(16, 16, 16, kTexFormatARGB32, false);
//   volume->SetPixels(colors, 16 * 16 * 16, 0);
//   volume->Apply(false);
//
// Main thread only.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/Textures/Texture.h"

#include <cstddef>
#include <cstdint>

class Texture3D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture3D, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kMaxSize = 1024;

    Texture3D(MemoryLabel label, ObjectCreationMode mode);

    // Sides must be powers of two up to 1024 and the format an uncompressed one
    // below 10; the new block is 0xCD filled. Errors are logged and false returned.
    bool InitTexture(int width, int height, int depth, int format, bool mipMap);
    // Each level is seen as a width x (height x depth) image; count is the
    // number of colours given, which must cover the level.
    void SetPixels(const ColorRGBAf* colors, int count, int mip);
    // True when the volume has pixels and the level; otherwise logs why not.
    bool CheckPixelLevel(int mip) const;
    // colors must hold the level's width x height x depth values; true for null.
    bool GetPixels(ColorRGBAf* colors, int mip) const;
    void Apply(bool updateMipmaps);
    void RebuildMipMap();
    // Nothing on a device without volume textures.
    void UploadTexture(bool dontUseSubImage);

    // Bytes of all levels of a volume of these sides and format; 0 when the
    // sides or format cannot be a volume's.
    static std::uint64_t CalculateDataSize(int width, int height, int depth, int format, bool mipMap);
    static bool IsAllowedFormat(int format);

    int GetDepth() const { return m_Depth; }
    int GetTextureFormat() const { return m_Format; }
    std::uint32_t GetDataSize() const { return m_DataSize; }
    std::uint8_t* GetImageData() { return m_Pixels; }
    const std::uint8_t* GetImageData() const { return m_Pixels; }
    bool IsUploaded() const { return m_Uploaded; }
    int GetLevelCount() const;
    // Byte offset of a level inside the block.
    size_t GetLevelOffset(int mip) const;

    // ---- Object.
    void FinishLoading(ObjectLoadMode loadMode) override;
    bool ReleaseMainThreadResources() override;

    // ---- Texture.
    int GetDimension() const override { return kTexDim3D; }
    bool ExtractImage(ImageReference* destination, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountDeviceMipmaps() const override { return GetLevelCount(); }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override { UploadTexture(true); }

protected:
    ~Texture3D() override;

private:
    void FreePixels();
    void DeleteGfxTexture();
    // A record that cannot be taken leaves an empty volume.
    void LeaveEmpty();

    int m_Width;
    int m_Height;
    int m_Depth;
    int m_Format;
    std::uint8_t* m_Pixels;
    std::uint32_t m_DataSize;
    bool m_MipMap;
    bool m_Uploaded;
};
