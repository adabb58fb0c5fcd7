/*
 * Turns engine texture data into Direct3D 11 textures, shader views and samplers, and tracks what
 * is bound to the shader stages. A whole-texture upload checks the data's size, picks a DXGI
 * format, keeps the existing texture if its shape is unchanged or makes a new one, and copies the
 * levels in. TextureHandleTable maps an ID to its entry, while m_Owned tells which IDs belong here
 * and whether their D3D objects are released here. SetTexture skips binds that its record shows as
 * done, so a texture must be unbound before release, and code that binds directly must make the
 * record forget.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/GraphicsDevice/TextureImageServices.h"
#include "Runtime/GraphicsDevice/TextureUploadHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Indices and the free count are kept in bytes, and 255 is the largest count a byte can hold, so
// the block cannot grow without wider fields.
constexpr int kEntriesPerBlock = 255;

int FeatureLevelIndex()
{
    return GetD3D11Caps().featureLevelIndex;
}

// Matches the plain format and not its sRGB twin. The uploads therefore hand on the format looked
// up with srgb false, or the conversion to four bytes per pixel would be passed over.
bool IsRGBA8(int dxgi)
{
    return dxgi == DXGI_FORMAT_R8G8B8A8_UNORM;
}

bool IsBGRA8(int dxgi)
{
    return dxgi == DXGI_FORMAT_B8G8R8A8_UNORM;
}

void NameTexture(ID3D11DeviceChild* object, const EngineString& name)
{
    SetD3D11DebugName(object, name.c_str());
}

} // namespace

// Source rows are packed tightly and destination rows lie pitch bytes apart. Luminance16 and
// RGBA32 are handled here and other formats go through the image blitter; if that refuses, the
// function returns without reporting it. The result is RGBA until the last step swaps it to BGRA
// on request.
void ConvertPixelsToRGBA32(const uint8_t* source, int format, int width, int height, uint8_t* destination,
                           int pitch, bool bgraStore)
{
    if (format == kTexFormatLuminance16)
    {
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* in = source + size_t(y) * width * 2;
            uint8_t* out = destination + size_t(y) * pitch;
            for (int x = 0; x < width; ++x)
            {
                // Keeps the high byte, which comes second in little-endian order: 0xABCD is stored
                // as CD AB and gives grey 0xAB.
                const uint8_t v = in[x * 2 + 1];
                out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = v;
                out[x * 4 + 3] = 255;
            }
        }
    }
    else if (format == kTexFormatRGBA32)
    {
        // Copied row by row because a mapped texture's pitch may be larger than width * 4.
        for (int y = 0; y < height; ++y)
            std::memcpy(destination + size_t(y) * pitch, source + size_t(y) * width * 4, size_t(width) * 4);
    }
    else
    {
        TextureImageView from{width, height, GetRowBytesFromWidthAndFormat(width, format), format,
                              const_cast<uint8_t*>(source)};
        TextureImageView to{width, height, pitch, kTexFormatRGBA32, destination};
        if (!TextureImageServices::Get().Blit(from, to))
            return;
    }
    // Red and blue change places in the destination, after whichever route filled it, so the
    // routes themselves need no BGRA form.
    if (bgraStore)
        for (int y = 0; y < height; ++y)
        {
            uint8_t* row = destination + size_t(y) * pitch;
            for (int x = 0; x < width; ++x)
                std::swap(row[x * 4], row[x * 4 + 2]);
        }
}

namespace
{

// A view of every level in the texture's own format; null (with the message) when refused.
ID3D11ShaderResourceView* CreateTextureViewD3D11(ID3D11Resource* texture, int dxgi, D3D11_SRV_DIMENSION dimension,
                                                 int levels, const char* kind, TextureID id, const EngineString& name)
{
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT(dxgi);
    desc.ViewDimension = dimension;
    desc.Texture2D.MostDetailedMip = 0;  // the same place in the 2D, cube and 3D forms
    desc.Texture2D.MipLevels = UINT(levels);
    ID3D11ShaderResourceView* view = nullptr;
    const HRESULT result = GetD3D11Device()->CreateShaderResourceView(texture, &desc, &view);
    // A refused view does not undo the texture: the caller stores the texture with a null view.
    if (FAILED(result))
    {
        PrintConsole("d3d11: failed to create %s texture view id=%i [%x]\n", kind, int(id), unsigned(result));
        return nullptr;
    }
    NameTexture(view, name);
    return view;
}

// Each smaller level has a quarter of the texels, and 1 + 1/4 + 1/16 + ... approaches 4/3. A top
// level of 262144 bytes is counted as 349525.
size_t EstimatedSize(int width, int height, int format, bool mips)
{
    const size_t top = CalculateImageSize(width, height, format);
    return mips ? top + top / 3 : top;
}

// The record is keyed by the resource pointer; ReleaseEntryResources and StoreCreated take it out
// again before they release the resource.
void RegisterSize(ID3D11Resource* resource, size_t size, TextureID id)
{
    RegisterExternalAllocation(resource, size, reinterpret_cast<void*>(intptr_t(id)), __FILE__, __LINE__);
}
} // namespace

// Gives the DXGI format a texture is created with, or 0 for one that cannot be uploaded, which
// callers have to test. The packed 16-bit and 24-bit colour formats become 8-bit RGBA, so their
// pixels must be converted on upload. Alpha8, Luminance16 and BGRA32 ignore srgb.
int GetTextureFormatDXGID3D11(int textureFormat, bool srgb, int featureLevelIndex)
{
    const int rgba = srgb ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
    switch (textureFormat)
    {
    case kTexFormatAlpha8: return featureLevelIndex < kD3D11LevelIndex10_0 ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_A8_UNORM;
    case kTexFormatARGB4444:
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatRGB565:
    case kTexFormatBGR24:
    case kTexFormatRGBA4444: return rgba;
    // Only the lowest level index lacks the 16-bit format here; there the texture becomes 8-bit
    // RGBA, and ConvertPixelsToRGBA32 keeps the high byte.
    case kTexFormatLuminance16: return featureLevelIndex == 0 ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R16_UNORM;
    case kTexFormatDXT1: return srgb ? DXGI_FORMAT_BC1_UNORM_SRGB : DXGI_FORMAT_BC1_UNORM;
    case kTexFormatDXT3: return srgb ? DXGI_FORMAT_BC2_UNORM_SRGB : DXGI_FORMAT_BC2_UNORM;
    case kTexFormatDXT5: return srgb ? DXGI_FORMAT_BC3_UNORM_SRGB : DXGI_FORMAT_BC3_UNORM;
    case kTexFormatBGRA32: return DXGI_FORMAT_B8G8R8A8_UNORM;
    default: return 0;
    }
}

// Packs the shape into 64 bits: width in bits 0 to 19, height in 20 to 39, format in 40 to 54 and
// levels in 55 to 63. While the values fit their fields, two different shapes cannot share a key;
// 256x128 and 128x256 differ because width and height have separate bits.
uint64_t MakeStagingKeyD3D11(int width, int height, int dxgiFormat, int levels)
{
    return (uint64_t(width) & 0xFFFFF) | ((uint64_t(height) & 0xFFFFF) << 20) | ((uint64_t(dxgiFormat) & 0x7FFF) << 40) |
           ((uint64_t(levels) & 0x1FF) << 55);
}

// --- the entry pool ---------------------------------------------------------

struct TextureEntryPoolD3D11::Block
{
    TextureEntryD3D11 entries[kEntriesPerBlock];
    // The free entries form a list inside the block: firstFree is its head and next[i] the index
    // after i. Blocks are allocated one by one and entries do not move, so a pointer handed out
    // stays valid while the pool grows.
    uint8_t next[kEntriesPerBlock];
    uint8_t firstFree = 0;
    uint8_t freeCount = kEntriesPerBlock;

    Block()
    {
        // Entry 0 leads to 1, 1 to 2 and so on. The last one gets 255, which lies outside the
        // array but is not followed, because freeCount reaches 0 first.
        for (int i = 0; i < kEntriesPerBlock; ++i)
            next[i] = uint8_t(i + 1);
    }
    bool Holds(const TextureEntryD3D11* entry) const { return entry >= entries && entry < entries + kEntriesPerBlock; }
};

// Frees the blocks' memory and leaves D3D objects alone. ~TexturesD3D11 clears the textures in its
// body, which runs before its m_Pool member is destroyed.
TextureEntryPoolD3D11::~TextureEntryPoolD3D11()
{
    for (Block* block : m_Blocks)
        delete block;
}

TextureEntryD3D11* TextureEntryPoolD3D11::Allocate()
{
    // The block that served the last request is tried first, then any block with room, and only
    // then is a new one made. Null comes back when memory for a new block runs out.
    Block* block = m_LastAllocated && m_LastAllocated->freeCount > 0 ? m_LastAllocated : nullptr;
    for (size_t i = 0; !block && i < m_Blocks.size(); ++i)
        if (m_Blocks[i]->freeCount > 0)
            block = m_Blocks[i];
    if (!block)
    {
        block = new (std::nothrow) Block();
        if (!block)
            return nullptr;
        m_Blocks.push_back(block);
    }
    // Takes the head of the free list. freeCount above 0 guarantees that firstFree is a real
    // index.
    const uint8_t index = block->firstFree;
    block->firstFree = block->next[index];
    --block->freeCount;
    m_LastAllocated = block;
    block->entries[index] = TextureEntryD3D11();
    return &block->entries[index];
}

// Tries the block of the previous release first, which spares the search when neighbours are
// deleted together. Null means that the entry did not come from this pool.
TextureEntryPoolD3D11::Block* TextureEntryPoolD3D11::FindBlock(const TextureEntryD3D11* entry)
{
    if (m_LastReleased && m_LastReleased->Holds(entry))
        return m_LastReleased;
    for (Block* block : m_Blocks)
        if (block->Holds(entry))
            return block;
    return nullptr;
}

// Null and pointers from elsewhere are ignored, so callers may pass the result of FindEntry
// untested.
void TextureEntryPoolD3D11::Release(TextureEntryD3D11* entry)
{
    Block* block = entry ? FindBlock(entry) : nullptr;
    if (!block)
        return;
    const uint8_t index = uint8_t(entry - block->entries);
    *entry = TextureEntryD3D11();
    // The entry goes to the front of the list: releasing 7 while firstFree is 3 sets next[7] to 3
    // and firstFree to 7, so 7 is the next one handed out from this block.
    block->next[index] = block->firstFree;
    block->firstFree = index;
    ++block->freeCount;
    m_LastReleased = block;
}

// --- textures -----------------------------------------------------------------

TexturesD3D11::TexturesD3D11()
{
    TextureHandleTable::Initialize();
}

TexturesD3D11::~TexturesD3D11()
{
    ClearTexturesD3D11();
}

// m_Owned is asked first, so that a handle this class did not record is not cast to an entry. The
// result can still be null for a recorded ID, when MakeEntry found no memory.
TextureEntryD3D11* TexturesD3D11::FindEntry(TextureID id) const
{
    if (m_Owned.find(id) == m_Owned.end())
        return nullptr;
    return reinterpret_cast<TextureEntryD3D11*>(TextureHandleTable::GetNativeTexture(id));
}

ComputeBufferD3D11* TexturesD3D11::FindComputeBufferD3D11(ComputeBufferID id)
{
    auto found = m_ComputeBuffers.find(id);
    return found == m_ComputeBuffers.end() ? nullptr : &found->second;
}

// The ID is recorded even when no entry could be allocated; DeleteTexture copes with that state.
// Ownership starts as true, so a caller whose objects belong to someone else must set it to false
// afterwards.
TextureEntryD3D11* TexturesD3D11::MakeEntry(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view)
{
    TextureEntryD3D11* entry = m_Pool.Allocate();
    if (entry)
    {
        entry->resource = resource;
        entry->shaderResourceView = view;
    }
    m_Owned[id] = true;
    TextureHandleTable::UpdateTexture(id, reinterpret_cast<intptr_t>(entry));
    return entry;
}

// The size record is dropped first, while the pointer that keys it is still there. The entry
// itself stays allocated, so its ID and sampler settings survive a change of shape.
void TexturesD3D11::ReleaseEntryResources(TextureEntryD3D11& entry)
{
    UnregisterExternalAllocation(entry.resource);
    SafeReleaseD3D11(entry.resource);
    SafeReleaseD3D11(entry.unorderedAccessView);
    SafeReleaseD3D11(entry.shaderResourceView);
}

// Takes over a freshly made texture, filling the existing entry or making one and handing it back
// through the reference. If no entry can be had, the view and texture are released here, since
// nothing else would hold them. False tells the upload to stop.
bool TexturesD3D11::StoreCreated(TextureID id, TextureEntryD3D11*& entry, ID3D11Resource* texture,
                                 ID3D11ShaderResourceView* view, int width, int height, int depth, int levels,
                                 int dxgiFormat)
{
    if (entry)
    {
        entry->resource = texture;
        entry->shaderResourceView = view;
    }
    else if (!(entry = MakeEntry(id, texture, view)))
    {
        SafeReleaseD3D11(view);
        UnregisterExternalAllocation(texture);
        SafeReleaseD3D11(texture);
        return false;
    }
    entry->width = width;
    entry->height = height;
    // 1 for 2D, 6 for cubes, minus the slices for volumes, so that a change of kind is a new shape.
    entry->depth = depth;
    entry->levels = levels;
    // A null texture is stored as format -1. A later upload to the same ID sees that mark and
    // returns instead of trying the creation again.
    entry->dxgiFormat = texture ? dxgiFormat : -1;
    return texture != nullptr;
}

ID3D11SamplerState* TexturesD3D11::GetSamplerStateD3D11(const TextureSamplerKeyD3D11& key)
{
    // The key's raw bytes index the cache, so textures with identical settings share one sampler
    // object. It stays there until ClearTexturesD3D11.
    const std::string bytes(reinterpret_cast<const char*>(&key), sizeof(key));
    auto found = m_Samplers.find(bytes);
    if (found != m_Samplers.end())
        return found->second;
    ID3D11Device* device = GetD3D11Device();
    if (!device)
        return nullptr;
    const bool level10 = FeatureLevelIndex() >= kD3D11LevelIndex10_0;
    D3D11_SAMPLER_DESC desc{};
    // Depth comparison wins over anisotropy, and anisotropy over the plain filter. A texture with
    // filter 0 and an anisotropy of 8 is thus sampled anisotropically at level 10.0 and above, but
    // by points below it.
    if (key.flags & kSamplerDepthCompare)
        desc.Filter = key.filter == 0 ? D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT
                                      : D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
    else if (key.anisoLevel > 1 && level10)
        desc.Filter = D3D11_FILTER_ANISOTROPIC;
    else
        desc.Filter = key.filter == 0   ? D3D11_FILTER_MIN_MAG_MIP_POINT
                      : key.filter == 1 ? D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT
                                        : D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    const D3D11_TEXTURE_ADDRESS_MODE address = key.wrap == 0 ? D3D11_TEXTURE_ADDRESS_WRAP : D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.AddressU = desc.AddressV = desc.AddressW = address;
    desc.MipLODBias = key.mipBias;
    desc.MaxAnisotropy = key.anisoLevel;
    desc.ComparisonFunc = level10 ? D3D11_COMPARISON_LESS : D3D11_COMPARISON_LESS_EQUAL;
    // The limits span the whole float range, so the level of detail is not clamped by the sampler.
    desc.MinLOD = -3.402823466e38f;
    desc.MaxLOD = 3.402823466e38f;
    ID3D11SamplerState* sampler = nullptr;
    // A failure is not cached, so the next request with these settings tries again.
    if (FAILED(device->CreateSamplerState(&desc, &sampler)) || !sampler)
        return nullptr;
    NameTexture(sampler, Format("SamplerState-%d-%d", int(key.filter), int(key.wrap)));
    m_Samplers[bytes] = sampler;
    return sampler;
}

// Bit 0 picks the filter, 0 for point and 1 for linear within a level; 0 and 1 clamp, while 2 and
// 3 repeat. So 3 is linear and repeating. The other settings keep the key's defaults.
ID3D11SamplerState* TexturesD3D11::GetBuiltinSamplerD3D11(int which)
{
    TextureSamplerKeyD3D11 key;
    key.filter = uint8_t(which & 1);
    key.wrap = which >= 2 ? 0 : 1;
    return GetSamplerStateD3D11(key);
}

// Kinds 1 to 5 are the vertex, pixel, geometry, hull and domain stages, and the record is indexed
// by kind - 1. False means that there is no such texture or that it is being rendered to; a kind
// or unit out of range, or a missing context, still returns true but binds nothing.
bool TexturesD3D11::SetTexture(int shaderKind, int unit, int samplerSlot, TextureID id, float mipBias,
                               const ID3D11Resource* boundTarget)
{
    TextureEntryD3D11* entry = FindEntry(id);
    if (!entry)
        return false;
    // Direct3D 11 will not let a resource be read while it is the output, so the texture is
    // refused here. Entries with an unordered access view are let through.
    if (boundTarget && entry->resource == boundTarget && !entry->unorderedAccessView)
        return false;
    // An infinite or NaN bias leaves the stored one in force; a finite one is kept for later calls
    // too.
    if (std::isfinite(mipBias))
        entry->sampler.mipBias = mipBias;
    ID3D11SamplerState* sampler = GetSamplerStateD3D11(entry->sampler);
    ID3D11DeviceContext* context = GetD3D11Context();
    if (shaderKind < 1 || shaderKind > 5 || !context || unit < 0)
        return true;
    const int stage = shaderKind - 1;
    // Units past the recorded range are bound on each call, since there is no record to compare
    // with.
    const bool recorded = unit < kRecordedUnits;
    ID3D11ShaderResourceView* view = entry->shaderResourceView;
    if (!recorded || m_BoundViews[stage][unit] != view)
    {
        switch (shaderKind)
        {
        case 1: context->VSSetShaderResources(UINT(unit), 1, &view); break;
        case 2: context->PSSetShaderResources(UINT(unit), 1, &view); break;
        case 3: context->GSSetShaderResources(UINT(unit), 1, &view); break;
        case 4: context->HSSetShaderResources(UINT(unit), 1, &view); break;
        case 5: context->DSSetShaderResources(UINT(unit), 1, &view); break;
        }
        if (recorded)
            m_BoundViews[stage][unit] = view;
    }
    // Written even when the view was already bound: two IDs may share a view, and
    // UnbindTextureEverywhereD3D11 searches by ID.
    if (recorded)
        m_BoundIDs[stage][unit] = id;
    // Views and samplers have separate slots and separate records. A negative samplerSlot binds
    // the view alone.
    if (samplerSlot >= 0 && samplerSlot < int(D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT) &&
        (samplerSlot >= kRecordedUnits || m_BoundSamplers[stage][samplerSlot] != sampler))
    {
        switch (shaderKind)
        {
        case 1: context->VSSetSamplers(UINT(samplerSlot), 1, &sampler); break;
        case 2: context->PSSetSamplers(UINT(samplerSlot), 1, &sampler); break;
        case 3: context->GSSetSamplers(UINT(samplerSlot), 1, &sampler); break;
        case 4: context->HSSetSamplers(UINT(samplerSlot), 1, &sampler); break;
        case 5: context->DSSetSamplers(UINT(samplerSlot), 1, &sampler); break;
        }
        m_BoundSamplers[stage][samplerSlot] = sampler;
    }
    return true;
}

// Searches the record rather than the context, so it finds binds in the recorded units. ID 0 marks
// an empty slot and is turned away at the start. The record is emptied along with the slot;
// otherwise SetTexture could take the view as still bound and skip it.
void TexturesD3D11::UnbindTextureEverywhereD3D11(TextureID id)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context || id == 0)
        return;
    ID3D11ShaderResourceView* none = nullptr;
    for (int stage = 0; stage < kStages; ++stage)
        for (int unit = 0; unit < kRecordedUnits; ++unit)
        {
            if (m_BoundIDs[stage][unit] != id)
                continue;
            switch (stage)
            {
            case 0: context->VSSetShaderResources(UINT(unit), 1, &none); break;
            case 1: context->PSSetShaderResources(UINT(unit), 1, &none); break;
            case 2: context->GSSetShaderResources(UINT(unit), 1, &none); break;
            case 3: context->HSSetShaderResources(UINT(unit), 1, &none); break;
            case 4: context->DSSetShaderResources(UINT(unit), 1, &none); break;
            // Stage 5 is compute. SetTexture stops at stage 4, so it does not fill this row of the
            // record.
            case 5: context->CSSetShaderResources(UINT(unit), 1, &none); break;
            }
            m_BoundIDs[stage][unit] = 0;
            m_BoundViews[stage][unit] = nullptr;
        }
}

// Changes the record and not the context: the next SetTexture for a slot binds its sampler again.
// This is for use after samplers were set past the record.
void TexturesD3D11::ForgetBoundSamplers()
{
    std::memset(m_BoundSamplers, 0, sizeof(m_BoundSamplers));
}

// Row 1 is the pixel stage. Direct binds to its slot 0, like the one in PresentStepD3D11, leave
// the record stale, and clearing it makes the next SetTexture bind again.
void TexturesD3D11::ForgetPixelSlot0()
{
    m_BoundSamplers[1][0] = nullptr;
    m_BoundViews[1][0] = nullptr;
    m_BoundIDs[1][0] = 0;
}

// Stores settings only; SetTexture looks up the matching sampler at the next bind. Values are
// clamped to what the key can express: filter 0 to 2, wrap 0 or 1, anisotropy up to 16, the
// Direct3D 11 maximum. The depth-compare flag is left alone.
void TexturesD3D11::SetTextureParams(TextureID id, int filter, int wrap, int anisoLevel, bool hasMipMaps)
{
    TextureEntryD3D11* entry = FindEntry(id);
    if (!entry)
        return;
    entry->sampler.filter = uint8_t(std::clamp(filter, 0, 2));
    entry->sampler.wrap = uint8_t(std::clamp(wrap, 0, 1));
    entry->sampler.anisoLevel = uint8_t(std::clamp(anisoLevel, 0, 16));
    if (hasMipMaps)
        entry->sampler.flags |= kSamplerHasMipMaps;
    else
        entry->sampler.flags &= uint8_t(~kSamplerHasMipMaps);
}

// Writes one level into a CPU-writable staging texture and lets the GPU copy it to the
// destination, whose default usage is not meant for CPU mapping. Staging textures are cached by
// shape, so levels of equal size and format reuse one. The format passed in must be the linear
// one, because the pixel conversion below tests for it.
void TexturesD3D11::UploadThroughStagingD3D11(const uint8_t* data, int format, int width, int height, bool decompress,
                                              ID3D11Resource* destination, int dxgiFormat, bool gdiCompatible,
                                              int subresource)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!device || !context || !destination || width < 1 || height < 1)
        return;
    // A GDI-compatible destination was created as BGRA, and a copy needs both textures in the same
    // format family.
    if (gdiCompatible && dxgiFormat == DXGI_FORMAT_R8G8B8A8_UNORM)
        dxgiFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
    else if (gdiCompatible && dxgiFormat == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB)
        dxgiFormat = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    // A range test: it relies on the DXT formats lying next to each other in the enumeration.
    const bool dxt = !decompress && format >= kTexFormatDXT1 && format <= kTexFormatDXT5;
    int stagingWidth = width, stagingHeight = height, levels = 1;
    bool boxed = false;
    // A 5x3 level is decoded into an 8x4 staging level, and boxed then limits the copy to 5x3.
    if (decompress)
    {
        // Decoders write whole 4x4 blocks: the staging level holds them all.
        stagingWidth = std::max(4, (width + 3) & ~3);
        stagingHeight = std::max(4, (height + 3) & ~3);
        boxed = true;
    }
    else if (dxt)
    {
        // A block-compressed texture needs a top level of at least one 4x4 block, so a smaller
        // level is staged as the last mip of a larger texture. For 2x1 the sizes go 4x2, then 8x4
        // with 3 levels, whose last level is 2x1 again.
        while (stagingWidth < 4 || stagingHeight < 4)
        {
            stagingWidth *= 2;
            stagingHeight *= 2;
            ++levels;
        }
        // A top level of whole blocks; the copy takes the level's own size.
        if (levels == 1 && ((stagingWidth | stagingHeight) & 3))
        {
            stagingWidth = (stagingWidth + 3) & ~3;
            stagingHeight = (stagingHeight + 3) & ~3;
            boxed = true;
        }
    }
    const uint64_t key = MakeStagingKeyD3D11(stagingWidth, stagingHeight, dxgiFormat, levels);
    ID3D11Texture2D* staging = nullptr;
    auto found = m_StagingTextures.find(key);
    if (found != m_StagingTextures.end())
        staging = found->second;
    else
    {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = UINT(stagingWidth);
        desc.Height = UINT(stagingHeight);
        desc.MipLevels = UINT(levels);
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT(dxgiFormat);
        desc.SampleDesc = {1, 0};
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &staging);
        // A failed creation is reported and not cached, so a later upload of this shape tries
        // again.
        if (FAILED(hr) || !staging)
        {
            PrintConsole("d3d11: failed to create staging 2D texture w=%i h=%i d3dfmt=%i [%x]\n", stagingWidth,
                         stagingHeight, dxgiFormat, unsigned(hr));
            return;
        }
        NameTexture(staging, Format("Staging-Texture2D-%dx%d-fmt%d", stagingWidth, stagingHeight, dxgiFormat));
        m_StagingTextures[key] = staging;
    }
    const UINT last = UINT(levels - 1);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the GPU has finished an earlier copy from the
    // same texture. That makes reuse correct, at the price of a possible stall.
    const HRESULT hr = context->Map(staging, last, D3D11_MAP_WRITE, 0, &mapped);
    if (FAILED(hr))
    {
        PrintConsole("d3d11: failed to map staging 2D texture w=%i h=%i d3dfmt=%i [%x]\n", stagingWidth, stagingHeight,
                     dxgiFormat, unsigned(hr));
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(mapped.pData);
    const size_t imageSize = CalculateImageSize(width, height, format);
    const int levelHeight = std::max(1, stagingHeight >> last);
    if (decompress)
    {
        DecodedTextureLevel decoded;
        // The decoder's pitch counts pixels, hence the factor 4. Rows and bytes are cut to the
        // smaller of the level and the mapped memory.
        if (DecompressTextureLevel(format, width, height, data, imageSize, false, decoded))
            for (int y = 0; y < std::min(height, levelHeight); ++y)
                std::memcpy(out + size_t(y) * mapped.RowPitch, decoded.pixels.data() + size_t(y) * decoded.pitch * 4,
                            std::min<size_t>(size_t(width) * 4, mapped.RowPitch));
    }
    else if (IsRGBA8(dxgiFormat) || IsBGRA8(dxgiFormat))
        ConvertPixelsToRGBA32(data, format, width, height, out, int(mapped.RowPitch), IsBGRA8(dxgiFormat));
    else
    {
        // Compressed data is stored in rows of blocks, so a height of 10 gives (10 + 3) / 4 = 3
        // rows.
        const int rows = dxt ? (height + 3) / 4 : height;
        const size_t rowBytes = imageSize / size_t(std::max(1, rows));
        // One copy is enough when the mapped pitch equals the packed row; otherwise the driver
        // pads its rows and they go one at a time.
        if (imageSize == size_t(rows) * mapped.RowPitch)
            std::memcpy(out, data, imageSize);
        else
            for (int row = 0; row < rows; ++row)
                std::memcpy(out + size_t(row) * mapped.RowPitch, data + size_t(row) * rowBytes,
                            std::min<size_t>(rowBytes, mapped.RowPitch));
    }
    // The texture has to be unmapped before the GPU may copy from it. The box matters when the
    // staging level was rounded up, since its extra texels have no place in the destination.
    context->Unmap(staging, last);
    const D3D11_BOX box{0, 0, 0, UINT(width), UINT(height), 1};
    context->CopySubresourceRegion(destination, UINT(subresource), 0, 0, 0, staging, last, boxed ? &box : nullptr);
}

// Handles a base level larger than the device allows: decode it if compressed, resample it to the
// texture's size as RGBA32, and upload it as subresource 0. If decoding or resampling fails,
// nothing is uploaded.
void TexturesD3D11::UploadScaledLevel(const uint8_t* data, int format, int width, int height, int textureWidth,
                                      int textureHeight, ID3D11Resource* destination, int dxgiFormat, bool gdiCompatible)
{
    // Declared out here because source keeps pointing into it after the block below ends.
    std::vector<uint8_t> rgba;
    TextureImageView source{width, height, GetRowBytesFromWidthAndFormat(width, format), format,
                            const_cast<uint8_t*>(data)};
    if (IsCompressedTextureFormat(format))
    {
        DecodedTextureLevel decoded;
        if (!DecompressTextureLevel(format, width, height, data, CalculateImageSize(width, height, format), false,
                                    decoded))
            return;
        // The decoder may leave rows longer than the level, so they are packed to width * 4, the
        // pitch that the new source view states.
        rgba.resize(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            std::memcpy(rgba.data() + size_t(y) * width * 4, decoded.pixels.data() + size_t(y) * decoded.pitch * 4,
                        size_t(width) * 4);
        source = {width, height, width * 4, kTexFormatRGBA32, rgba.data()};
    }
    std::vector<uint8_t> pixels(size_t(textureWidth) * textureHeight * 4), scratch;
    const TextureImageView target{textureWidth, textureHeight, textureWidth * 4, kTexFormatRGBA32, pixels.data()};
    if (ConvertTextureLevelThroughRGBA(source, target, false, scratch))
        UploadThroughStagingD3D11(pixels.data(), kTexFormatRGBA32, textureWidth, textureHeight, false, destination,
                                  dxgiFormat, gdiCompatible, 0);
}

// Checks that the data covers its levels, skips leading ones on request or because they exceed the
// device's limit, then reuses or recreates the texture and uploads what remains. Bit 2 of
// uploadFlags asks for a GDI-compatible texture. Refused input leaves the existing texture
// untouched.
void TexturesD3D11::UploadTexture2D(TextureID id, int dimension, const uint8_t* data, size_t dataSize, int width,
                                    int height, int format, int mipCount, uint32_t uploadFlags, int skipMipLevels,
                                    int usageMode, int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString("Incorrect texture dimension!");
        return;
    }
    if (width <= 0 || height <= 0 || !data)
        return;
    ID3D11Device* device = GetD3D11Device();
    if (!device)
        return;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    bool isDXT = false, decompress = false;
    DecideTextureDecompression(format, usageMode, colorSpace, caps.hasRGBMLightmapDecoding, isDXT, decompress);
    mipCount = std::max(1, mipCount);
    int skip = std::max(0, skipMipLevels);
    // A compressed texture must keep a base level of at least 4 texels a side. A 16x16 texture
    // with 3 levels to skip would start at 2x2, so the count drops to 2 and it starts at 4x4.
    if (isDXT && !decompress)
        while (skip > 0 && (std::max(1, width >> skip) <= 3 || std::max(1, height >> skip) <= 3))
            --skip;
    // At least the last level is left, however many were to be skipped.
    int baseLevel = std::min(skip, mipCount - 1);
    // Every level the upload reads must lie inside the data.
    {
        // Runs with the full size and before data moves, so the loops below can step from level to
        // level without further tests. A level of size 0 is refused as well.
        size_t needed = 0;
        for (int level = 0, w = width, h = height; level < mipCount; ++level, w = std::max(1, w / 2), h = std::max(1, h / 2))
        {
            const size_t size = CalculateImageSize(w, h, format);
            if (size == 0 || needed + size > dataSize)
            {
                ErrorString(Format("Texture data of %zu bytes ends inside mip level %d", dataSize, level));
                return;
            }
            needed += size;
        }
    }
    for (int level = 0; level < baseLevel; ++level)
    {
        data += CalculateImageSize(width, height, format);
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    int textureWidth = width, textureHeight = height;
    // While the data has a smaller level, that one becomes the base. After the last level only the
    // texture's size goes on shrinking. With a limit of 2048, an 8192x8192 image with mips starts
    // at its third level; without them the texture becomes 2048x2048 while width stays 8192.
    while ((textureWidth > caps.maxTextureSize || textureHeight > caps.maxTextureSize) &&
           (textureWidth > 4 || textureHeight > 4))
    {
        if (baseLevel < mipCount - 1)
        {
            data += CalculateImageSize(width, height, format);
            width = std::max(1, width / 2);
            height = std::max(1, height / 2);
            ++baseLevel;
        }
        textureWidth = std::max(1, textureWidth / 2);
        textureHeight = std::max(1, textureHeight / 2);
    }
    // With no smaller level in the data, the base level is scaled down to the
    // size the device takes, rather than a level larger than its texture.
    const bool scaled = textureWidth != width || textureHeight != height;
    // Decoded or rescaled pixels arrive as RGBA32, so the texture's format is chosen for those and
    // not for the source.
    const int uploadFormat = decompress || scaled ? kTexFormatRGBA32 : format;
    const bool srgb = colorSpace == 1 || colorSpace == 2;
    const bool gdi = (uploadFlags & 2u) != 0;
    int dxgi = GetTextureFormatDXGID3D11(uploadFormat, srgb, FeatureLevelIndex());
    // The texture may be sRGB, but its bytes are uploaded through the linear twin: a copy within
    // one format family leaves them unchanged, and the staging step recognises only the linear
    // formats.
    const int linear = GetTextureFormatDXGID3D11(uploadFormat, false, FeatureLevelIndex());
    if (dxgi == 0)
    {
        ErrorString(Format("d3d11: texture format %d cannot be uploaded", format));
        return;
    }
    if (gdi && dxgi == DXGI_FORMAT_R8G8B8A8_UNORM)
        dxgi = DXGI_FORMAT_B8G8R8A8_UNORM;
    else if (gdi && dxgi == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB)
        dxgi = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    const int levels = mipCount - baseLevel;

    TextureEntryD3D11* entry = FindEntry(id);
    // The resource is reused only when the new data has its shape; otherwise
    // the levels would not fit it.
    if (entry && entry->resource &&
        (entry->width != textureWidth || entry->height != textureHeight || entry->levels != levels ||
         entry->dxgiFormat != dxgi || entry->depth != 1))
    {
        // Unbinding comes first because a bound view keeps the old texture alive. The entry stays,
        // and with it the ID and sampler settings.
        UnbindTextureEverywhereD3D11(id);
        ReleaseEntryResources(*entry);
        entry->resource = nullptr;
    }
    if (!entry || !entry->resource)
    {
        if (entry && !entry->resource && entry->dxgiFormat == -1)
            return;  // its creation failed before: nothing to upload into
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = UINT(textureWidth);
        desc.Height = UINT(textureHeight);
        desc.MipLevels = UINT(levels);
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT(dxgi);
        desc.SampleDesc = {1, 0};
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        if (gdi)
        {
            // Direct3D 11 requires a GDI-compatible texture to be a BGRA render target, which is
            // also why the format was switched above.
            desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
            desc.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
        }
        ID3D11Texture2D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &texture);
        if (FAILED(hr) || !texture)
        {
            PrintConsole("d3d11: failed to create 2D texture id=%i w=%i h=%i mips=%i d3dfmt=%i [%x]\n", int(id),
                         textureWidth, textureHeight, levels, dxgi, unsigned(hr));
            texture = nullptr;
        }
        else
        {
            // Registered before it is stored; if StoreCreated finds no entry it takes the
            // registration back.
            RegisterSize(texture, EstimatedSize(textureWidth, textureHeight, uploadFormat, levels > 1), id);
            NameTexture(texture, Format("Texture2D-%d-%dx%d", int(id), textureWidth, textureHeight));
            view = CreateTextureViewD3D11(texture, dxgi, D3D11_SRV_DIMENSION_TEXTURE2D, levels, "2D", id,
                                          Format("Texture2D-SRV-%d-%dx%d", int(id), textureWidth, textureHeight));
        }
        if (!StoreCreated(id, entry, texture, view, textureWidth, textureHeight, 1, levels, dxgi))
            return;
    }

    if (scaled)
    {
        // The sizes differ only once baseLevel has reached the last level, so the texture has a
        // single level and this one upload fills it.
        UploadScaledLevel(data, format, width, height, textureWidth, textureHeight, entry->resource, linear, gdi);
        return;
    }
    for (int level = baseLevel; level < mipCount; ++level)
    {
        const int sub = level - baseLevel;
        if (decompress && IsUnsizedTextureFormat(format))
        {
            DecodedTextureLevel decoded;
            if (DecompressTextureLevel(format, width, height, data, CalculateImageSize(width, height, format), false,
                                       decoded))
            {
                // Decoded rows are packed to width * 4 and passed on as plain RGBA32. If a level
                // cannot be decoded it is left out, and the loop goes on with the next.
                std::vector<uint8_t> rows(size_t(width) * height * 4);
                for (int y = 0; y < height; ++y)
                    std::memcpy(rows.data() + size_t(y) * width * 4, decoded.pixels.data() + size_t(y) * decoded.pitch * 4,
                                size_t(width) * 4);
                UploadThroughStagingD3D11(rows.data(), kTexFormatRGBA32, width, height, false, entry->resource, linear,
                                          gdi, sub);
            }
        }
        else
            UploadThroughStagingD3D11(data, format, width, height, decompress, entry->resource, linear, gdi, sub);
        // Steps by the size in the source format, whatever form was uploaded.
        data += CalculateImageSize(width, height, format);
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
}

// Changes a rectangle of one level in place. It does not create or resize the texture, so the ID
// must already have one from an earlier upload.
void TexturesD3D11::UploadTextureSubData2D(TextureID id, const uint8_t* data, size_t dataSize, int mipLevel, int x,
                                           int y, int width, int height, int format)
{
    TextureEntryD3D11* entry = FindEntry(id);
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!entry || !entry->resource || !context || !data || width <= 0 || height <= 0)
        return;
    const int levelWidth = std::max(1, entry->width >> mipLevel), levelHeight = std::max(1, entry->height >> mipLevel);
    // The rectangle must lie wholly inside the level. Mip 2 of a 256x256 texture is 64x64, so x =
    // 60 with a width of 8 ends at 68 and is refused.
    if (mipLevel < 0 || mipLevel >= entry->levels || x < 0 || y < 0 || x + width > levelWidth ||
        y + height > levelHeight)
    {
        ErrorString(Format("d3d11: texture %d update (%d, %d, %d x %d) lies outside mip %d of %d x %d", int(id), x, y,
                           width, height, mipLevel, levelWidth, levelHeight));
        return;
    }
    const size_t bytes = CalculateImageSize(width, height, format);
    if (bytes == 0 || bytes > dataSize)
    {
        ErrorString(Format("Texture data of %zu bytes is less than the %d x %d update", dataSize, width, height));
        return;
    }
    const int dxgi = GetTextureFormatDXGID3D11(format, false, FeatureLevelIndex());
    // Right, bottom and back are exclusive, so a depth of one texel runs from 0 to 1.
    const D3D11_BOX box{UINT(x), UINT(y), 0, UINT(x + width), UINT(y + height), 1};
    UINT pitch = UINT(GetRowBytesFromWidthAndFormat(width, format));
    std::vector<uint8_t> expanded;
    // An RGBA8 result may stand for a packed source format, so the pixels are expanded and the
    // pitch follows. Other formats go in as they are, with their own row size.
    if (IsRGBA8(dxgi))
    {
        expanded.resize(size_t(width) * height * 4);
        ConvertPixelsToRGBA32(data, format, width, height, expanded.data(), width * 4, false);
        data = expanded.data();
        pitch = UINT(width * 4);
    }
    // Direct3D has taken its copy of the pixels when this returns, so the temporary buffer may go
    // out of scope.
    context->UpdateSubresource(entry->resource, UINT(mipLevel), &box, data, pitch, 0);
}

// Faces lie faceDataSize bytes apart, each with its levels from largest to smallest. Creation and
// reuse follow UploadTexture2D, but there is no skipping or scaling of levels.
void TexturesD3D11::UploadTextureCube(TextureID id, const uint8_t* data, size_t dataSize, int faceDataSize, int size,
                                      int format, int mipCount, int colorSpace)
{
    ID3D11Device* device = GetD3D11Device();
    if (!device || !data || size <= 0)
        return;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // Dropping the smaller levels does not disturb the layout, because faces are found by
    // faceDataSize and not by adding up levels.
    if (caps.driverWorkaroundFlags[5])
        mipCount = 1;
    mipCount = std::max(1, mipCount);
    const bool srgb = colorSpace == 1 || colorSpace == 2;
    const int dxgi = GetTextureFormatDXGID3D11(format, srgb, FeatureLevelIndex());
    const int linear = GetTextureFormatDXGID3D11(format, false, FeatureLevelIndex());
    if (dxgi == 0)
    {
        ErrorString(Format("d3d11: texture format %d cannot be uploaded", format));
        return;
    }
    {
        size_t faceBytes = 0;
        for (int level = 0, s = size; level < mipCount; ++level, s = std::max(1, s / 2))
            faceBytes += CalculateImageSize(s, s, format);
        // The last face needs only the bytes of the levels read, hence five full strides plus one
        // face.
        if (faceDataSize < 0 || faceBytes > size_t(faceDataSize) || 5 * size_t(faceDataSize) + faceBytes > dataSize)
        {
            ErrorString(Format("Cube texture data of %zu bytes is less than 6 faces of %zu bytes", dataSize, faceBytes));
            return;
        }
    }
    TextureEntryD3D11* entry = FindEntry(id);
    // A depth of 6 marks a cube, so a 2D texture of the same size under this ID is replaced and
    // not reused.
    if (entry && entry->resource &&
        (entry->width != size || entry->height != size || entry->levels != mipCount || entry->dxgiFormat != dxgi ||
         entry->depth != 6))
    {
        UnbindTextureEverywhereD3D11(id);
        ReleaseEntryResources(*entry);
    }
    if (!entry || !entry->resource)
    {
        if (entry && entry->dxgiFormat == -1)
            return;
        D3D11_TEXTURE2D_DESC desc{UINT(size), UINT(size), UINT(mipCount), 6, DXGI_FORMAT(dxgi), {1, 0},
                                  D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_TEXTURECUBE};
        ID3D11Texture2D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &texture);
        if (FAILED(hr) || !texture)
        {
            PrintConsole("d3d11: failed to create Cube texture id=%i s=%i mips=%i d3dfmt=%i [%x]\n", int(id), size,
                         mipCount, dxgi, unsigned(hr));
            texture = nullptr;
        }
        else
        {
            RegisterSize(texture, 6 * EstimatedSize(size, size, format, mipCount > 1), id);
            NameTexture(texture, Format("TextureCube-%d-%dx%d", int(id), size, size));
            view = CreateTextureViewD3D11(texture, dxgi, D3D11_SRV_DIMENSION_TEXTURECUBE, mipCount, "Cube", id,
                                          Format("TextureCube-SRV-%d-%d", int(id), size));
        }
        if (!StoreCreated(id, entry, texture, view, size, size, 6, mipCount, dxgi))
            return;
    }
    for (int face = 0; face < 6; ++face)
    {
        const uint8_t* faceData = data + size_t(face) * size_t(faceDataSize);
        int levelSize = size;
        for (int level = 0; level < mipCount; ++level)
        {
            // Subresources are numbered face by face: with 4 levels, level 1 of face 2 is 2 * 4 +
            // 1 = 9.
            UploadThroughStagingD3D11(faceData, format, levelSize, levelSize, false, entry->resource, linear, false,
                                      face * mipCount + level);
            faceData += CalculateImageSize(levelSize, levelSize, format);
            levelSize = std::max(1, levelSize / 2);
        }
    }
}

// The data holds level after level, each with its slices one behind another, and depth halves
// together with width and height. Volumes are written straight with UpdateSubresource and not
// through the staging cache, which holds 2D textures.
void TexturesD3D11::UploadTexture3D(TextureID id, const uint8_t* data, size_t dataSize, int width, int height,
                                    int depth, int format, int mipCount)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!device || !context || !data || width <= 0 || height <= 0 || depth <= 0)
        return;
    if (GetGraphicsCaps().driverWorkaroundFlags[6])
        mipCount = 1;
    mipCount = std::max(1, mipCount);
    const int dxgi = GetTextureFormatDXGID3D11(format, false, FeatureLevelIndex());
    if (dxgi == 0)
    {
        ErrorString(Format("d3d11: texture format %d cannot be uploaded", format));
        return;
    }
    {
        size_t needed = 0;
        for (int level = 0, w = width, h = height, d = depth; level < mipCount;
             ++level, w = std::max(1, w / 2), h = std::max(1, h / 2), d = std::max(1, d / 2))
            needed += size_t(d) * CalculateImageSize(w, h, format);
        // Surplus data is accepted, which also covers the case where the levels were cut to one
        // above.
        if (needed == 0 || needed > dataSize)
        {
            ErrorString(Format("Texture data of %zu bytes is less than the %zu of the 3D texture", dataSize, needed));
            return;
        }
    }
    TextureEntryD3D11* entry = FindEntry(id);
    // Depth is compared as a negative number, the mark of a volume, so a cube (6) or a 2D texture
    // (1) cannot match even when its other values agree.
    if (entry && entry->resource &&
        (entry->width != width || entry->height != height || entry->depth != -depth || entry->levels != mipCount ||
         entry->dxgiFormat != dxgi))
    {
        UnbindTextureEverywhereD3D11(id);
        ReleaseEntryResources(*entry);
    }
    if (!entry || !entry->resource)
    {
        if (entry && entry->dxgiFormat == -1)
            return;
        const D3D11_TEXTURE3D_DESC desc{UINT(width), UINT(height), UINT(depth), UINT(mipCount), DXGI_FORMAT(dxgi),
                                        D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
        ID3D11Texture3D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        const HRESULT hr = device->CreateTexture3D(&desc, nullptr, &texture);
        if (FAILED(hr) || !texture)
        {
            PrintConsole("d3d11: failed to create 3D texture id=%i s=%ix%ix%i mips=%i d3dfmt=%i [%x]\n", int(id), width,
                         height, depth, mipCount, dxgi, unsigned(hr));
            texture = nullptr;
        }
        else
        {
            RegisterSize(texture, size_t(depth) * EstimatedSize(width, height, format, mipCount > 1), id);
            NameTexture(texture, Format("Texture3D-%d-%dx%dx%d", int(id), width, height, depth));
            view = CreateTextureViewD3D11(texture, dxgi, D3D11_SRV_DIMENSION_TEXTURE3D, mipCount, "3D", id,
                                          Format("Texture3D-SRV-%d-%dx%dx%d", int(id), width, height, depth));
        }
        if (!StoreCreated(id, entry, texture, view, width, height, -depth, mipCount, dxgi))
            return;
    }
    std::vector<uint8_t> expanded;
    for (int level = 0; level < mipCount; ++level)
    {
        UINT rowPitch = UINT(GetRowBytesFromWidthAndFormat(width, format));
        const size_t slice = CalculateImageSize(width, height, format);
        const uint8_t* source = data;
        // The slices are expanded one after another into a single packed volume. The buffer is
        // largest at the first level, so later levels reuse its memory.
        if (IsRGBA8(dxgi))
        {
            expanded.resize(size_t(width) * height * 4 * depth);
            for (int z = 0; z < depth; ++z)
                ConvertPixelsToRGBA32(data + z * slice, format, width, height,
                                      expanded.data() + size_t(z) * width * height * 4, width * 4, false);
            source = expanded.data();
            rowPitch = UINT(width * 4);
        }
        context->UpdateSubresource(entry->resource, UINT(level), nullptr, source, rowPitch, rowPitch * UINT(height));
        // Moves on by the source format's size, not by that of the expanded copy.
        data += size_t(depth) * slice;
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        depth = std::max(1, depth / 2);
    }
}

// Undoes a texture in order: unbind, forget its sparse data while the resource pointer is still
// valid, release the D3D objects if they are owned, then free the entry and the ID. An ID recorded
// without an entry is removed as well.
void TexturesD3D11::DeleteTexture(TextureID id)
{
    auto owned = m_Owned.find(id);
    TextureEntryD3D11* entry = FindEntry(id);
    if (!entry && owned == m_Owned.end())
        return;
    UnbindTextureEverywhereD3D11(id);
    ForgetSparseTextureD3D11(id, entry ? entry->resource : nullptr);
    // A render texture's views belong to its surface, which releases them.
    if (entry && owned->second)
        ReleaseEntryResources(*entry);
    m_Pool.Release(entry);
    m_Owned.erase(owned);
    TextureHandleTable::RemoveTexture(id);
}

// Takes in objects made elsewhere, so ownership becomes false and deletion will not release them.
// A texture already under this ID is deleted first, since MakeEntry would replace its handle and
// lose the old entry.
void TexturesD3D11::RegisterTextureD3D11(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view,
                                         ID3D11UnorderedAccessView* uav, bool shadowMap)
{
    if (FindEntry(id))
        DeleteTexture(id);
    TextureEntryD3D11* entry = MakeEntry(id, resource, view);
    // Overrides the true written by MakeEntry, and does so before the null check so that the
    // record is right even without an entry.
    m_Owned[id] = false;
    if (!entry)
        return;
    entry->unorderedAccessView = uav;
    if (shadowMap)
        entry->sampler.flags |= kSamplerDepthCompare;
}

// Forgets the ID and frees its entry without releasing the resource or its views, which stay with
// their owner.
void TexturesD3D11::DeleteTextureEntryD3D11(TextureID id)
{
    auto owned = m_Owned.find(id);
    if (owned == m_Owned.end())
        return;
    UnbindTextureEverywhereD3D11(id);
    // Must come before the erase: FindEntry gives null for an ID that m_Owned no longer lists, and
    // the entry would stay taken.
    m_Pool.Release(FindEntry(id));
    m_Owned.erase(owned);
    TextureHandleTable::RemoveTexture(id);
}

// Wraps a foreign shader view in an entry and returns the entry as an integer, or 0 on failure. No
// ID is attached here and nothing is written to m_Owned, so that is left to the caller.
intptr_t TexturesD3D11::CreateExternalTextureFromNative(intptr_t nativeView)
{
    auto* view = reinterpret_cast<ID3D11ShaderResourceView*>(nativeView);
    if (!view)
        return 0;
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    if (!resource)
        return 0;
    resource->Release();  // the view keeps it alive
    ID3D11Texture2D* texture = nullptr;
    // Only 2D textures are accepted; a view of a volume or a buffer fails this query. The
    // reference it adds is dropped at once, since the view already holds the texture.
    if (FAILED(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))) || !texture)
        return 0;
    texture->Release();
    TextureEntryD3D11* entry = m_Pool.Allocate();
    if (!entry)
        return 0;
    entry->resource = texture;
    entry->shaderResourceView = view;
    return reinterpret_cast<intptr_t>(entry);
}

// Points an ID at another foreign view. The new view is checked in full before anything changes,
// so a bad one leaves the old texture in place and bound.
void TexturesD3D11::UpdateExternalTextureFromNative(TextureID id, intptr_t nativeView)
{
    auto* view = reinterpret_cast<ID3D11ShaderResourceView*>(nativeView);
    if (!view)
        return;
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    if (!resource)
        return;
    resource->Release();
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))) || !texture)
        return;
    texture->Release();
    UnbindTextureEverywhereD3D11(id);
    TextureEntryD3D11* entry = FindEntry(id);
    // Objects are released only if this class made them; an earlier foreign view is simply
    // replaced.
    if (entry && m_Owned[id])
        ReleaseEntryResources(*entry);
    if (!entry)
        entry = MakeEntry(id, texture, view);
    else
    {
        entry->resource = texture;
        entry->shaderResourceView = view;
    }
    // The plug-in owns the view and its texture.
    m_Owned[id] = false;
}

// Releases what the class holds and can be called again, as it leaves the maps empty. The
// destructor relies on it.
void TexturesD3D11::ClearTexturesD3D11()
{
    for (auto& sampler : m_Samplers)
        SafeReleaseD3D11(sampler.second);
    m_Samplers.clear();
    for (auto& staging : m_StagingTextures)
        SafeReleaseD3D11(staging.second);
    m_StagingTextures.clear();
    // Deleting an ID erases it from m_Owned and would break a running iterator, so the first
    // element is fetched afresh each time. Its flag picks the deletion that does or does not
    // release the D3D objects.
    while (!m_Owned.empty())
    {
        const TextureID id = m_Owned.begin()->first;
        if (m_Owned.begin()->second)
            DeleteTexture(id);
        else
            DeleteTextureEntryD3D11(id);
    }
    ClearSparseTexturesD3D11();
    // The samplers recorded here were released above, so stale pointers must not be compared with
    // new ones. Views and IDs are cleared too, because unbinding does nothing when there is no
    // context.
    std::memset(m_BoundSamplers, 0, sizeof(m_BoundSamplers));
    std::memset(m_BoundViews, 0, sizeof(m_BoundViews));
    std::memset(m_BoundIDs, 0, sizeof(m_BoundIDs));
}
