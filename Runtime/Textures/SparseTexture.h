#pragma once
// SparseTexture: a large 2D texture whose storage lives only on the device and
// is filled or released tile by tile. Its stored form holds the description
// only; a script creates the device texture.
//
//   SparseTexture* t = NEW_OBJECT(SparseTexture);
//   if (t->Create(4096, 4096, kTexFormatARGB32, -1, false))
//       t->UpdateTile(0, 0, 0, colors, t->GetTileWidth() * t->GetTileHeight());
//
// Main thread only.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/Textures/Texture.h"

#include <cstdint>

class SparseTexture : public Texture
{
    REGISTER_DERIVED_CLASS(SparseTexture, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kMaxSize = 16384;

    SparseTexture(MemoryLabel label, ObjectCreationMode mode);

    // mipCount -1 asks for every level; below 1 gives one. Errors are logged.
    bool Create(int width, int height, int format, int mipCount, bool linear);
    // Checks a tile against the texture; the tile grid is level 0's at every level.
    bool ValidateTile(int tileX, int tileY, int mip) const;
    // Texels of one tile at a level: the tile, or the whole level when smaller.
    void GetTileSizeAtMip(int mip, int& width, int& height) const;
    // No data releases the tile.
    void UpdateTileRaw(int tileX, int tileY, int mip, const std::uint8_t* data, int size);
    void UnloadTile(int tileX, int tileY, int mip) { UpdateTileRaw(tileX, tileY, mip, nullptr, 0); }
    // Colours converted to the texture's format; no colours release the tile.
    void UpdateTile(int tileX, int tileY, int mip, const ColorRGBA32* colors, int count);

    int GetTileWidth() const { return m_TileWidth; }
    int GetTileHeight() const { return m_TileHeight; }
    bool IsCreated() const { return m_Created; }
    int GetTextureFormat() const { return m_Format; }
    int GetMipCount() const { return m_MipCount; }

    // ---- Object.
    bool ReleaseMainThreadResources() override;

    // ---- Texture.
    int GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference*, int = 0) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipCount > 1; }
    int CountDeviceMipmaps() const override { return m_MipCount; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override {}

protected:
    ~SparseTexture() override;

private:
    void DeleteGfxTexture();

    int m_Width;
    int m_Height;
    int m_MipCount;
    int m_TileWidth;
    int m_TileHeight;
    int m_Format;
    bool m_Created;
};
