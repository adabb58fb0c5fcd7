// Sparse textures on Direct3D 11: a tiled texture whose tiles all show the
// pool's blank tile 0 until a tile is uploaded, then its own pool tile.

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
constexpr UINT kSparseTileBytes = D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES;

// Width and height default to 0 for formats that print only the ID; snprintf ignores the surplus
// arguments and cuts names longer than the buffer.
void NameSparseObject(ID3D11DeviceChild* object, const char* format, int id, int width = 0, int height = 0)
{
    char name[96];
    std::snprintf(name, sizeof(name), format, id, width, height);
    SetD3D11DebugName(object, name);
}
} // namespace

// Creates the tiled texture and its view, records them under the ID, then lets
// RegisterSparseTextureD3D11 add the tile pool. A default SparseTextureInfo comes back when no
// texture could be made, and by then any earlier texture under this ID is already gone.
SparseTextureInfo TexturesD3D11::CreateSparseTextureD3D11(TextureID id, int width, int height, int format,
                                                          int mipCount, int colorSpace)
{
    ID3D11Device2* device = GetD3D11Device2();
    const bool srgb = colorSpace == 1 || colorSpace == 2;
    const int featureLevel = GetD3D11Caps().featureLevelIndex;
    const int dxgi = GetTextureFormatDXGID3D11(format, srgb, featureLevel);
    // The linear twin of the format is kept so that the upload can detect RGBA8 storage with one
    // comparison, whether or not the texture itself is sRGB.
    const int linear = GetTextureFormatDXGID3D11(format, false, featureLevel);
    // A texture made again under its ID gives the old one back first.
    if (FindEntry(id))
        DeleteTexture(id);
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    if (device && dxgi != 0 && width > 0 && height > 0)
    {
        const D3D11_TEXTURE2D_DESC desc{UINT(width),         UINT(height),          UINT(mipCount > 0 ? mipCount : 1),
                                        1,                   DXGI_FORMAT(dxgi),     {1, 0},
                                        D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0,
                                        D3D11_RESOURCE_MISC_TILED};
        const HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
        if (FAILED(result))
        {
            PrintConsole("d3d11: failed to create sparse texture id=%i w=%i h=%i mips=%i d3dfmt=%i [%x]\n", int(id),
                         width, height, mipCount, dxgi, unsigned(result));
            texture = nullptr;
        }
        NameSparseObject(texture, "SparseTexture-%d-%dx%d", int(id), width, height);
    }
    if (texture)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        desc.Format = DXGI_FORMAT(dxgi);
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        // A level count of -1 makes the view cover every mip from level 0 down.
        desc.Texture2D = {0, UINT(-1)};
        const HRESULT result = device->CreateShaderResourceView(texture, &desc, &view);
        if (FAILED(result))
        {
            PrintConsole("d3d11: failed to create sparse texture view id=%i [%x]\n", int(id), unsigned(result));
            view = nullptr;
        }
        NameSparseObject(view, "SparseTexture-SRV-%d-%dx%d", int(id), width, height);
    }
    if (!texture)
        return SparseTextureInfo();
    TextureEntryD3D11* entry = MakeEntry(id, texture, view);
    m_Owned[id] = true;
    if (entry)
    {
        entry->width = width;
        entry->height = height;
        entry->depth = 1;
        entry->levels = mipCount > 0 ? mipCount : 1;
        entry->dxgiFormat = dxgi;
    }
    return RegisterSparseTextureD3D11(id, texture, format, linear);
}

// Reads the tile layout from the device, creates the pool and stores the record that uploads look
// up. If it returns early no record exists, and a later upload for this ID stops at the missing
// tile pool error.
SparseTextureInfo TexturesD3D11::RegisterSparseTextureD3D11(TextureID id, ID3D11Texture2D* texture, int format,
                                                            int linearFormat)
{
    SparseTextureInfo info;
    ID3D11Device2* device = GetD3D11Device2();
    ID3D11DeviceContext2* context = GetD3D11Context2();
    if (!texture || !device || !context)
        return info;
    D3D11_PACKED_MIP_DESC packed{};
    D3D11_TILE_SHAPE shape{};
    device->GetResourceTiling(texture, nullptr, &packed, &shape, nullptr, 0, nullptr);
    SparseTextureTilePoolD3D11 record;
    // Levels below this number are tiled one by one; this level and the smaller ones share the
    // packed tail.
    record.firstPackedMip = packed.NumStandardMips;
    // The upload divides by these sizes, so a reported 0 is raised to 1.
    record.tileWidth = int(std::max(1u, shape.WidthInTexels));
    record.tileHeight = int(std::max(1u, shape.HeightInTexels));
    record.textureFormat = format;
    record.linearDXGIFormat = linearFormat;
    const D3D11_BUFFER_DESC desc{UINT(record.capacity) * kSparseTileBytes, D3D11_USAGE_DEFAULT, 0, 0,
                                 D3D11_RESOURCE_MISC_TILE_POOL, 0};
    const HRESULT result = device->CreateBuffer(&desc, nullptr, &record.tilePool);
    if (FAILED(result) || !record.tilePool)
    {
        PrintConsole("d3d11: failed to create sparse texture tile pool id=%i [%x]\n", int(id), unsigned(result));
        return info;
    }
    NameSparseObject(record.tilePool, "SparseTexture-TilePool-%d", int(id));
    // Every tile shows the blank pool tile until it is uploaded.
    const UINT rangeFlag = D3D11_TILE_RANGE_REUSE_SINGLE_TILE, offset = 0;
    // Null coordinates and sizes select the whole resource, and the single-tile range flag points
    // all of it at pool tile 0 instead of at consecutive tiles.
    context->UpdateTileMappings(texture, 1, nullptr, nullptr, record.tilePool, 1, &rangeFlag, &offset, nullptr,
                                D3D11_TILE_MAPPING_NO_OVERWRITE);
    // This entry accounts for pool tile 0. Its level of -1 can't match an upload, because negative
    // levels are rejected, so the blank tile never reaches the free list.
    record.mappings.push_back({0, 0, -1, 0});
    m_SparseTextures[id] = std::move(record);
    info.tileWidth = int(shape.WidthInTexels);
    info.tileHeight = int(shape.HeightInTexels);
    return info;
}

// Points one texture tile at one pool tile. NO_OVERWRITE in the flags is a promise to the runtime
// that no pending command uses the region being remapped; 0 makes no such promise.
void TexturesD3D11::MapSparseTileD3D11(const SparseTextureTilePoolD3D11& record, ID3D11Resource* resource, int tileX,
                                       int tileY, int mipLevel, int poolTile, unsigned flags)
{
    const D3D11_TILED_RESOURCE_COORDINATE start{UINT(tileX), UINT(tileY), 0, UINT(mipLevel)};
    const D3D11_TILE_REGION_SIZE size{1, FALSE, 0, 0, 0};
    const UINT rangeFlag = D3D11_TILE_RANGE_REUSE_SINGLE_TILE, offset = UINT(poolTile);
    GetD3D11Context2()->UpdateTileMappings(resource, 1, &start, &size, record.tilePool, 1, &rangeFlag, &offset,
                                           nullptr, flags);
}

// Uploads one tile, giving it a pool tile on first use, or returns it to the blank tile when data
// is null. Uploading again to a mapped tile reuses its pool tile.
void TexturesD3D11::UploadSparseTextureTileD3D11(TextureID id, int tileX, int tileY, int mipLevel,
                                                 const uint8_t* data, int dataSize, int rowPitch)
{
    TextureEntryD3D11* entry = FindEntry(id);
    if (!entry || !entry->resource)
    {
        ErrorString("Could not find texture for D3D11 sparse texture upload");
        return;
    }
    auto found = m_SparseTextures.find(id);
    if (found == m_SparseTextures.end())
    {
        ErrorString("Could not find tile pool for D3D11 sparse texture");
        return;
    }
    SparseTextureTilePoolD3D11& record = found->second;
    ID3D11DeviceContext2* context = GetD3D11Context2();
    if (!context)
        return;
    // Callers check tiles against the top level; a smaller level has fewer,
    // and the packed tail is the one tile (0, 0).
    const int mipWidth = std::max(1, entry->width >> std::min(mipLevel, 30));
    const int mipHeight = std::max(1, entry->height >> std::min(mipLevel, 30));
    const bool packed = mipLevel >= record.firstPackedMip;
    // Rounds up so that a partly filled edge tile counts: a level 500 texels wide with 128-texel
    // tiles gives (500 + 127) / 128 = 4.
    const int tilesWide = packed ? 1 : (mipWidth + record.tileWidth - 1) / record.tileWidth;
    const int tilesHigh = packed ? 1 : (mipHeight + record.tileHeight - 1) / record.tileHeight;
    if (mipLevel < 0 || mipLevel >= entry->levels || tileX < 0 || tileY < 0 || tileX >= tilesWide ||
        tileY >= tilesHigh)
    {
        ErrorString(Format("Sparse texture tile (%d, %d) lies outside mip level %d", tileX, tileY, mipLevel));
        return;
    }
    size_t mapping = 0;
    while (mapping < record.mappings.size() &&
           !(record.mappings[mapping].tileX == tileX && record.mappings[mapping].tileY == tileY &&
             record.mappings[mapping].mipLevel == mipLevel))
        ++mapping;
    const bool mapped = mapping < record.mappings.size();
    if (!data)
    {
        if (!mapped)
            return;
        // The pool tile index must be saved before the last mapping overwrites this slot. Filling
        // the gap that way avoids shifting the vector but doesn't keep its order, which the linear
        // search above doesn't need.
        record.freeTiles.push_back(record.mappings[mapping].tileIndex);
        record.mappings[mapping] = record.mappings.back();
        record.mappings.pop_back();
        // No flag is passed here, as queued draws may still sample the tile being given up.
        MapSparseTileD3D11(record, entry->resource, tileX, tileY, mipLevel, 0, 0);
        return;
    }
    if (!mapped)
    {
        int tile;
        // Freed tiles are reused first, so the pool grows only when none is left.
        if (!record.freeTiles.empty())
        {
            tile = record.freeTiles.back();
            record.freeTiles.pop_back();
        }
        else
            tile = ++record.lastUsedTile;
        // Valid indices run from 0 to capacity - 1, so a tile equal to the capacity is the first
        // one outside. With a capacity of 64, tile 64 doubles the pool to 128 before it is mapped.
        if (tile == record.capacity)
        {
            record.capacity *= 2;
            context->ResizeTilePool(record.tilePool, uint64_t(record.capacity) * kSparseTileBytes);
        }
        MapSparseTileD3D11(record, entry->resource, tileX, tileY, mipLevel, tile, D3D11_TILE_MAPPING_NO_OVERWRITE);
        record.mappings.push_back({tileX, tileY, mipLevel, tile});
    }
    // The store of a format the device holds as RGBA8 takes expanded pixels.
    std::vector<uint8_t> expanded;
    const uint8_t* pixels = data;
    int pitch = rowPitch;
    const int texelBytes = GetBytesFromTextureFormat(record.textureFormat);
    if (record.linearDXGIFormat == DXGI_FORMAT_R8G8B8A8_UNORM && record.textureFormat != kTexFormatRGBA32 &&
        texelBytes > 0 && rowPitch > 0)
    {
        // The block's size is derived from the byte counts: 3-byte texels with a row pitch of 384
        // and 49152 bytes give 128 by 128, which expand to 65536 bytes, exactly one tile.
        const int width = rowPitch / texelBytes;
        const int height = dataSize / rowPitch;
        expanded.resize(size_t(width) * height * 4);
        ConvertPixelsToRGBA32(data, record.textureFormat, width, height, expanded.data(), width * 4, false);
        pixels = expanded.data();
        pitch = width * 4;
    }
    if (!packed)
    {
        const D3D11_TILED_RESOURCE_COORDINATE start{UINT(tileX), UINT(tileY), 0, UINT(mipLevel)};
        const D3D11_TILE_REGION_SIZE size{1, FALSE, 0, 0, 0};
        // UpdateTiles takes no row pitch and reads a whole 64 KB tile, so the pixels must be
        // tightly packed and fill the tile, even at the texture's edge.
        context->UpdateTiles(entry->resource, &start, &size, pixels, 0);
    }
    else
        context->UpdateSubresource(entry->resource, UINT(mipLevel), nullptr, pixels, UINT(pitch), 0);
}

// Drops the tile record of a texture; an ID without one is ignored. The resource must still be
// alive when it is passed, because its mappings are cleared through it.
void TexturesD3D11::ForgetSparseTextureD3D11(TextureID id, ID3D11Resource* resource)
{
    auto found = m_SparseTextures.find(id);
    if (found == m_SparseTextures.end())
        return;
    if (ID3D11DeviceContext2* context = GetD3D11Context2(); context && resource)
    {
        const UINT rangeFlag = D3D11_TILE_RANGE_NULL;
        // The null range unmaps the whole texture before the pool is released, so no tile still
        // refers to it.
        context->UpdateTileMappings(resource, 1, nullptr, nullptr, nullptr, 1, &rangeFlag, nullptr, nullptr, 0);
    }
    SafeReleaseD3D11(found->second.tilePool);
    m_SparseTextures.erase(found);
}

// Releases every pool and empties the table without touching the textures' mappings, unlike
// ForgetSparseTextureD3D11.
void TexturesD3D11::ClearSparseTexturesD3D11()
{
    for (auto& entry : m_SparseTextures)
        SafeReleaseD3D11(entry.second.tilePool);
    m_SparseTextures.clear();
}

// The pointer leads into the table itself, so it must not be kept once the record is forgotten or
// the table cleared; null means the ID has no sparse record.
const SparseTextureTilePoolD3D11* TexturesD3D11::FindSparseTextureD3D11(TextureID id) const
{
    auto found = m_SparseTextures.find(id);
    return found == m_SparseTextures.end() ? nullptr : &found->second;
}
