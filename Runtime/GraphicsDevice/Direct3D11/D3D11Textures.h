#pragma once
// The texture half of the Direct3D 11 device: one entry per TextureID (its
// resource, shader-resource and random-write views, and the sampler it is
// read with), 2D, cube and 3D uploads through cached staging textures,
// partial updates, samplers cached by their settings, binding to every
// shader stage with the calls filtered against what is bound, and external
// textures. Render textures register their resources here too, so that a
// surface is sampled under its TextureID like any texture.
//
//   TexturesD3D11& textures = device.GetTexturesD3D11();
//   textures.UploadTexture2D(id, kTexDim2D, pixels, 256, 256, kTexFormatRGBA32, 9, 0, 0, 0, 0);
//   textures.SetTexture(kShaderFragment, 0, 0, id, 0.0f, boundTarget);   // false: nothing bound
//   textures.DeleteTexture(id);
//
// Every call comes from the thread that owns the real device.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ID3D11Resource;
struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;
struct ID3D11UnorderedAccessView;
struct ID3D11SamplerState;
struct ID3D11Buffer;
struct SparseTextureInfo;

// What a texture is sampled with; compared as bytes for the sampler cache.
struct TextureSamplerKeyD3D11
{
    float mipBias = 0.0f;
    uint8_t filter = 0;      // 0 point, 1 bilinear, 2 trilinear
    uint8_t wrap = 0;        // 0 repeat, 1 clamp
    uint8_t anisoLevel = 0;
    uint8_t flags = 0;       // kSamplerHasMipMaps, kSamplerDepthCompare
};
constexpr uint8_t kSamplerHasMipMaps = 1;
constexpr uint8_t kSamplerDepthCompare = 2;

struct TextureEntryD3D11
{
    ID3D11Resource* resource = nullptr;
    ID3D11ShaderResourceView* shaderResourceView = nullptr;
    ID3D11UnorderedAccessView* unorderedAccessView = nullptr;
    TextureSamplerKeyD3D11 sampler;
    // The resource's shape, so that an upload of another one makes a new resource.
    int width = 0, height = 0, depth = 0, levels = 0, dxgiFormat = 0;
};

// A compute buffer and its views, kept by buffer ID beside the textures so
// that random-write binding finds buffers and textures in one place.
struct ComputeBufferD3D11
{
    ID3D11Buffer* buffer = nullptr;
    ID3D11ShaderResourceView* srv = nullptr;
    ID3D11UnorderedAccessView* uav = nullptr;
};

// One sparse texture's tile pool: 64 KB tiles, tile 0 the blank tile every
// unmapped tile of the texture shows; the pool only grows, and tiles given
// back are reused last-freed first.
struct SparseTextureTileMappingD3D11
{
    int tileX, tileY, mipLevel, tileIndex;
};
struct SparseTextureTilePoolD3D11
{
    ID3D11Buffer* tilePool = nullptr;
    int capacity = 16;
    int lastUsedTile = 0;
    int firstPackedMip = 0;
    int tileWidth = 1, tileHeight = 1;  // the standard tile in texels
    int textureFormat = 0;
    int linearDXGIFormat = 0;
    std::vector<int> freeTiles;
    // Starts with the blank tile's reserved record (0, 0, -1, 0).
    std::vector<SparseTextureTileMappingD3D11> mappings;
};

// DXGI format (as its number) of a TextureFormat for sampling, linear or sRGB;
// 0 when the device has none. Feature levels 9.x store Alpha8 (and 9.1 the
// 16-bit single channel) as expanded R8G8B8A8.
int GetTextureFormatDXGID3D11(int textureFormat, bool srgb, int featureLevelIndex);
// One level's pixels as 32-bit R, G, B, A (B, G, R, A for a BGRA store) into
// rows of pitch bytes.
void ConvertPixelsToRGBA32(const uint8_t* source, int format, int width, int height, uint8_t* destination,
                           int pitch, bool bgraStore);
// The staging cache's key: width bits 0-19, height 20-39, format 40-54, levels 55-63.
uint64_t MakeStagingKeyD3D11(int width, int height, int dxgiFormat, int levels);

// Entries in blocks of 255 with a free list per block, so that allocation
// and release never walk all textures.
class TextureEntryPoolD3D11
{
public:
    ~TextureEntryPoolD3D11();
    TextureEntryD3D11* Allocate();
    void Release(TextureEntryD3D11* entry);
    int BlockCount() const { return int(m_Blocks.size()); }

private:
    struct Block;
    Block* FindBlock(const TextureEntryD3D11* entry);
    std::vector<Block*> m_Blocks;
    Block* m_LastAllocated = nullptr;
    Block* m_LastReleased = nullptr;
};

class TexturesD3D11
{
public:
    TexturesD3D11();
    ~TexturesD3D11();

    // Binds the texture's view and sampler to the stage (1 vertex, 2 pixel,
    // 3 geometry, 4 hull, 5 domain). A texture that is the first render target
    // now (boundTarget) is not read unless it has a random-write view. A mip
    // bias that is not finite keeps the stored one.
    bool SetTexture(int shaderKind, int unit, int samplerSlot, TextureID id, float mipBias,
                    const ID3D11Resource* boundTarget);
    void SetTextureParams(TextureID id, int filter, int wrap, int anisoLevel, bool hasMipMaps);
    // Data shorter than the levels it should hold is refused with an error.
    void UploadTexture2D(TextureID id, int dimension, const uint8_t* data, size_t dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace);
    void UploadTextureSubData2D(TextureID id, const uint8_t* data, size_t dataSize, int mipLevel, int x, int y,
                                int width, int height, int format);
    void UploadTextureCube(TextureID id, const uint8_t* data, size_t dataSize, int faceDataSize, int size, int format,
                           int mipCount, int colorSpace);
    void UploadTexture3D(TextureID id, const uint8_t* data, size_t dataSize, int width, int height, int depth,
                         int format, int mipCount);
    void DeleteTexture(TextureID id);
    intptr_t CreateExternalTextureFromNative(intptr_t nativeView);
    void UpdateExternalTextureFromNative(TextureID id, intptr_t nativeView);

    // Render textures: their resource and views under the ID (the surface
    // keeps and releases them), and the entry freed without releasing them.
    void RegisterTextureD3D11(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view,
                              ID3D11UnorderedAccessView* uav, bool shadowMap);
    void DeleteTextureEntryD3D11(TextureID id);
    TextureEntryD3D11* FindEntry(TextureID id) const;

    ID3D11SamplerState* GetSamplerStateD3D11(const TextureSamplerKeyD3D11& key);
    // 0 point clamp, 1 bilinear clamp, 2 point repeat, 3 bilinear repeat.
    ID3D11SamplerState* GetBuiltinSamplerD3D11(int which);
    // Writes one level into subresource of the destination through the
    // staging texture of its size, format and level count.
    void UploadThroughStagingD3D11(const uint8_t* data, int format, int width, int height, bool decompress,
                                   ID3D11Resource* destination, int dxgiFormat, bool gdiCompatible, int subresource);

    // Takes the ID's view out of every stage, so that it can be a target.
    void UnbindTextureEverywhereD3D11(TextureID id);
    // Forgets the samplers bound (a state invalidation). The views stay
    // recorded, so that a texture about to become a target is still unbound.
    void ForgetBoundSamplers();
    // The pixel stage's slot 0, bound behind the records' back (a quad draw).
    void ForgetPixelSlot0();
    // Releases cached samplers and staging textures, and every texture still
    // registered by an upload (device destruction).
    void ClearTexturesD3D11();

    // Sparse textures: a tiled texture under the ID with its tile pool.
    // Creation answers the tile size in texels (1 x 1 when nothing was made);
    // null data removes a tile. Forgetting unmaps the texture and releases
    // its pool (DeleteTexture does it); clearing releases every pool.
    SparseTextureInfo CreateSparseTextureD3D11(TextureID id, int width, int height, int format, int mipCount,
                                               int colorSpace);
    void UploadSparseTextureTileD3D11(TextureID id, int tileX, int tileY, int mipLevel, const uint8_t* data,
                                      int dataSize, int rowPitch);
    void ForgetSparseTextureD3D11(TextureID id, ID3D11Resource* resource);
    void ClearSparseTexturesD3D11();
    const SparseTextureTilePoolD3D11* FindSparseTextureD3D11(TextureID id) const;

    size_t StagingTextureCount() const { return m_StagingTextures.size(); }
    size_t SamplerCount() const { return m_Samplers.size(); }

    // The compute buffers' records by ID: filled and released by compute,
    // read by random-write binding. Null when the ID has none.
    std::map<ComputeBufferID, ComputeBufferD3D11>& ComputeBuffers() { return m_ComputeBuffers; }
    ComputeBufferD3D11* FindComputeBufferD3D11(ComputeBufferID id);

private:
    static constexpr int kStages = 6;
    static constexpr int kRecordedUnits = 32;

    TextureEntryD3D11* MakeEntry(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view);
    // A resource just made (or null when refused) into the ID's entry with its
    // shape; false when there is nothing to upload into.
    bool StoreCreated(TextureID id, TextureEntryD3D11*& entry, ID3D11Resource* texture, ID3D11ShaderResourceView* view,
                      int width, int height, int depth, int levels, int dxgiFormat);
    void ReleaseEntryResources(TextureEntryD3D11& entry);
    // One level scaled to the texture's size through RGBA32, into its level 0.
    void UploadScaledLevel(const uint8_t* data, int format, int width, int height, int textureWidth,
                           int textureHeight, ID3D11Resource* destination, int dxgiFormat, bool gdiCompatible);

    std::map<std::string, ID3D11SamplerState*> m_Samplers;
    ID3D11SamplerState* m_BoundSamplers[kStages][kRecordedUnits] = {};
    std::map<uint64_t, ID3D11Texture2D*> m_StagingTextures;
    std::map<ComputeBufferID, ComputeBufferD3D11> m_ComputeBuffers;
    std::map<TextureID, SparseTextureTilePoolD3D11> m_SparseTextures;
    SparseTextureInfo RegisterSparseTextureD3D11(TextureID id, ID3D11Texture2D* texture, int format, int dxgiFormat);
    // Maps one tile (subresource mip, tile x, y) to a pool tile with the flags.
    void MapSparseTileD3D11(const SparseTextureTilePoolD3D11& record, ID3D11Resource* resource, int tileX, int tileY,
                            int mipLevel, int poolTile, unsigned flags);
    ID3D11ShaderResourceView* m_BoundViews[kStages][kRecordedUnits] = {};
    TextureID m_BoundIDs[kStages][kRecordedUnits] = {};
    TextureEntryPoolD3D11 m_Pool;
    // Entries under an ID; uploads own their resource, registrations do not.
    std::map<TextureID, bool> m_Owned;
};
