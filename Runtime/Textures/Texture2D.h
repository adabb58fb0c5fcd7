#pragma once
// Texture2D: one or more equally sized images, each with an optional mip
// chain, kept in one pixel block in main memory and uploaded to the device.
//
//   Texture2D* t = NEW_OBJECT(Texture2D);
//   t->InitTexture(64, 64, kTexFormatARGB32, Texture2D::kMipmapMask, 1);
//   t->UpdateImageData();                      // mips rebuilt, then uploaded
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/Textures/Texture.h"

#include <cstddef>
#include <cstdint>

class Texture2D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture2D, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Creation flags.
    enum
    {
        kMipmapMask = 1 << 0,
        kKeepPixelBlock = 1 << 2,
        kUploadFlagBit1 = 1 << 3,
    };
    static constexpr int kMaxTextureSize = 10000;

    Texture2D(MemoryLabel label, ObjectCreationMode mode);

    // ---- Texture2D's own operations, in slot order.
    virtual void UploadTexture(bool dontUseSubImage);
    // Allocates a fresh block (0xCD filled) or adopts a native texture; false
    // on a size out of range, an invalid format or a size that overflows.
    virtual bool InitTexture(int width, int height, int format, int flags = kMipmapMask, int imageCount = 1,
                             intptr_t nativeTexture = 0);
    virtual void UpdateImageData();
    virtual void UpdateImageDataDontTouchMipmap();
    virtual void RebuildMipMap();

    // ---- Object. Uploads, except a texture made by code that has no pixels yet.
    void FinishLoading(ObjectLoadMode loadMode) override;

    // ---- Texture.
    int GetDimension() const override { return m_TextureDimension; }
    bool ExtractImage(ImageReference* destination, int imageIndex = 0) const override;
    TextureID GetUnscaledTextureID() const override { return m_UnscaledUploaded ? m_UnscaledTexID : m_TexID; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool IsNPOTAllowed() const override;
    int GetGLWidth() const override { return m_GLWidth; }
    int GetGLHeight() const override { return m_GLHeight; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountDeviceMipmaps() const override;
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;
    bool ReleaseMainThreadResources() override;

    // A view onto one image's mip level; false without pixels or for compressed data.
    bool GetWriteImageReference(ImageReference* image, int imageIndex, int mipLevel);
    int CountMipmaps() const;
    // Fills destination from the stored level nearest its size: bilinearly
    // scaled, or (scale false) copied to the corner with the edges repeated.
    // Compressed levels are decoded first.
    bool ExtractImageInternal(ImageReference* destination, bool scale, int imageIndex) const;
    // The stored blocks of the level nearest width x height, copied into a
    // block grid of that size with the rest zeroed.
    bool ExtractCompressedImageInternal(std::uint8_t* destination, int width, int height, int imageIndex) const;

    int GetTextureFormat() const { return m_TextureFormat; }
    int GetImageCount() const { return m_ImageCount; }
    int GetCompleteImageSize() const { return m_CompleteImageSize; }
    bool GetIsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool IsUnreloadable() const { return m_Unreloadable; }
    void SetUnreloadable(bool unreloadable) { m_Unreloadable = unreloadable; }
    std::uint8_t* GetRawImageData(int imageIndex = 0);
    const std::uint8_t* GetRawImageData(int imageIndex = 0) const;
    bool IsUploaded() const { return m_Uploaded; }

    // Whether a stored record can be taken as it stands: one image (six for a
    // cube map), a valid format, sizes within the limit and a complete image
    // size that matches them. Checked before the stored size is allocated, so
    // a damaged file cannot ask for an arbitrary block.
    static bool IsStoredSizeConsistent(int width, int height, int format, bool mipMap, int completeImageSize,
                                       int imageCount, int expectedImageCount);

    // ---- Pixel access for scripts. Changes reach the device on Apply. Failures
    // are logged and leave the texture as it was; the colour getters then
    // answer opaque white.
    // True when the texture holds pixels; otherwise logs why scripts cannot reach them.
    bool CheckReadable() const;
    void SetPixel(int image, int x, int y, const ColorRGBAf& color);
    ColorRGBAf GetPixel(int image, int x, int y) const;
    // u and v across the image, 0 to 1.
    ColorRGBAf GetPixelBilinear(int image, float u, float v) const;
    // colors holds pixelCount values, row after row from (x, y) upwards.
    void SetPixels(int x, int y, int blockWidth, int blockHeight, int pixelCount, const ColorRGBAf* colors, int mip,
                   int image);
    // colors must hold blockWidth x blockHeight values.
    bool GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBAf* colors, int image) const;
    // Image 0's level, decoded when compressed; count must be the level's width x height.
    bool GetPixels32(int mip, ColorRGBA32* colors, size_t count) const;
    void SetPixels32(int mip, const ColorRGBA32* colors, size_t count);
    // Copies a rectangle of the frame (or the active render texture) into the
    // image at (destinationX, destinationY); Apply uploads it.
    void ReadPixels(int image, float sourceX, float sourceY, float width, float height, int destinationX,
                    int destinationY, bool flip, bool recalculateMipMaps);
    // New storage of the size and format; the old pixels are dropped, not scaled.
    bool Resize(int width, int height, int format, bool hasMipMap);
    void Apply(bool updateMipmaps, bool makeNoLongerReadable);
    // ARGB32-like formats become DXT5 when they carry alpha, others DXT1; only image 0 stays.
    void Compress(bool highQuality);
    bool EncodeToPNG(dynamic_array<std::uint8_t>& output);
    bool EncodeToJPG(dynamic_array<std::uint8_t>& output, int quality);
    // The engine's own textures (BuiltinTextures.h); null (0) before graphics start.
    static Texture2D* GetWhiteTexture();
    static Texture2D* GetBlackTexture();
    static TextureID GetBlackTextureID();
    static Texture2D* GetAttenuationLookupTexture();
    static Texture2D* GetRadialFalloffTexture();

    // Sizes of one stored mip level.
    int GetLevelWidth(int mip) const;
    int GetLevelHeight(int mip) const;

protected:
    ~Texture2D() override;

    // The image count a stored record must have, and the image sizes its class can take.
    virtual int GetStoredImageCount() const { return 1; }
    virtual bool AreStoredSizesAllowed(int, int) const { return true; }
    bool CheckImageIndex(int image, const char* message) const;
    bool GetImageReferenceForEncoding(ImageReference* image);

    void DeleteGfxTextures();
    void FreePixels();
    void ReleaseUnscaledTextureID();
    // After reading: device sizes, power-of-two flag and wrap mode from the stored fields.
    void AfterStoredSizeRead();
    // A record that cannot be taken leaves no size, format or pixels behind.
    void LeaveEmptyAfterRead();
    // Pixels stored in the other byte order: 16- and 32-bit texels are swapped in place.
    void SwapStoredPixels();

    std::uint8_t* m_Pixels;
    int m_Width;
    int m_Height;
    int m_TextureFormat;
    int m_CompleteImageSize;
    TextureID m_UnscaledTexID;
    int m_ImageCount;
    int m_TextureDimension;
    int m_GLWidth;
    int m_GLHeight;
    int m_CreationFlags;
    bool m_MipMap;
    bool m_PowerOfTwo;
    bool m_Uploaded;
    bool m_UnscaledUploaded;
    bool m_IsReadable;
    bool m_ReadAllowed;
    bool m_Unreloadable;
};

// Where the game's window lies in the frame, for reads of the frame buffer.
// The render manager (a higher library) installs it; without, reads start at
// the frame's corner.
class TextureFrameServices : public Service<TextureFrameServices>
{
public:
    static constexpr const char* kServiceName = "The render manager";
    static constexpr const char* kMissingText =
        "The render manager is not built into this player: reading the screen into a texture starts at the frame's corner";
    virtual ~TextureFrameServices();
    virtual void GetWindowOrigin(float& x, float& y)
    {
        ReportMissing("GetWindowOrigin");
        x = y = 0.0f;
    }
};
