/*
 * Creates, binds and destroys the colour and depth surfaces that Direct3D 11 renders into. A
 * create call turns an engine format into a texture plus its views and, for surfaces with a
 * texture id, enters them in the texture table so that shaders can sample them.
 * SetRenderTargetsD3D11 picks views from those surfaces, binds them and records the handles in the
 * device's RenderTargetStateD3D11, which the getters, the forced rebind and the destroy call then
 * read. The back buffer is recorded as a placeholder and swapped for the current eye's real
 * surface at bind time. Random-write targets are only noted in that state and reach the context
 * with the next bind that is carried out.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11RenderSurfaces.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <algorithm>

namespace
{
// The three DXGI formats of one engine format: typeless for the texture itself, linear and srgb
// for the views laid over it. Formats without an sRGB variant repeat the linear one, so callers
// can ask for either without a special case. A row is found by its position, so a row inserted in
// the middle would shift the meaning of those after it.
struct RenderFormatRowD3D11
{
    int typeless, linear, srgb;
};

// By RenderTextureFormat; -1 where the device makes no such surface.
constexpr RenderFormatRowD3D11 kRenderFormatsD3D11[] = {
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
    {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D24_UNORM_S8_UINT},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM},
    {-1, -1, -1},
    {-1, -1, -1},
    {-1, -1, -1},
    {-1, -1, -1},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM},
    {-1, -1, -1},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
    {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT},
    {DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT},
    {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT},
    {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT},
    {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM},
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_SINT},
    {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32_SINT},
    {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32_SINT},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
};
constexpr int kRenderFormatCountD3D11 = int(sizeof(kRenderFormatsD3D11) / sizeof(kRenderFormatsD3D11[0]));

// The table row, or null both for numbers outside the table and for rows of -1. Format 4 is inside
// the table but gives null, so callers need only the one null test before using a row.
const RenderFormatRowD3D11* FormatRow(int format)
{
    return format >= 0 && format < kRenderFormatCountD3D11 && kRenderFormatsD3D11[format].linear >= 0
               ? &kRenderFormatsD3D11[format]
               : nullptr;
}

int LevelIndex()
{
    return GetD3D11Caps().featureLevelIndex;
}

// A position on the same ascending scale as LevelIndex(), to be compared with it and not with a
// D3D_FEATURE_LEVEL value.
constexpr int kLevelIndex10_1 = 4;

void NameSurfaceObject(ID3D11DeviceChild* object, const EngineString& name)
{
    SetD3D11DebugName(object, name.c_str());
}

// Halves the wanted count until the device reports at least one quality level for the format: 8 is
// tried, then 4, then 2, and 1 is accepted without asking. Zero or negative input comes back as 1.
int SupportedSampleCount(DXGI_FORMAT format, int samples)
{
    ID3D11Device* device = GetD3D11Device();
    while (samples > 1 && device)
    {
        UINT quality = 0;
        if (SUCCEEDED(device->CheckMultisampleQualityLevels(format, UINT(samples), &quality)) && quality > 0)
            break;
        samples >>= 1;
    }
    return std::max(1, samples);
}

// The surface's texture, or null without a message.
ID3D11Resource* CreateRenderTextureResourceD3D11(int& samples, DXGI_FORMAT format, int width, int height,
                                                 int volumeDepth, int mipLevels, UINT bindFlags, int dimension)
{
    ID3D11Device* device = GetD3D11Device();
    if (!device)
        return nullptr;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (dimension == kTexDim3D)
    {
        // One level is forced when this workaround flag is set, whatever the caller asked for. The
        // caller learns of it by reading the description of the finished texture, not from a
        // return value.
        const UINT levels = caps.driverWorkaroundFlags[6] ? 1u : UINT(mipLevels);
        const D3D11_TEXTURE3D_DESC desc{UINT(width), UINT(height), UINT(volumeDepth), levels, format,
                                        D3D11_USAGE_DEFAULT, bindFlags, 0,
                                        levels > 1 ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0u};
        ID3D11Texture3D* texture = nullptr;
        if (FAILED(device->CreateTexture3D(&desc, nullptr, &texture)))
            return nullptr;
        NameSurfaceObject(texture, Format("RenderTexture-3D-%dx%dx%d", width, height, volumeDepth));
        // Direct3D 11 volume textures have no multisampling, so the caller's count is corrected to
        // 1; it later chooses the view dimensions by this number.
        samples = 1;
        return texture;
    }
    const bool cube = dimension == kTexDimCUBE;
    const UINT levels = cube && caps.driverWorkaroundFlags[5] ? 1u : UINT(mipLevels);
    const int chosen = SupportedSampleCount(format, samples);
    if (chosen != samples)
        WarningString(Format("RenderTexture's (%d x %d) anti-aliasing changed from %d to %d due hardware limitations.",
                             width, height, samples, chosen));
    // Written back through the reference: views must be declared multisampled or not to match the
    // texture, so the caller has to go on with the count that was really used.
    samples = chosen;
    UINT misc = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0u;
    // GenerateMips works only on textures created with this flag, and SetRenderTargetsD3D11 calls
    // it for surfaces that refresh their own mip chain.
    if (levels > 1)
        misc |= D3D11_RESOURCE_MISC_GENERATE_MIPS;
    // Direct3D 11 makes a cube map as a 2D texture array of six slices with the cube flag, hence
    // the array size of 6; each face is then addressed as a slice.
    const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), levels, cube ? 6u : 1u, format, {UINT(samples), 0},
                                    D3D11_USAGE_DEFAULT, bindFlags, 0, misc};
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)))
        return nullptr;
    NameSurfaceObject(texture, Format("RenderTexture-2D-%dx%d", width, height));
    return texture;
}

// Size of the top level, for the memory statistics; mip levels are not added. A 1024 x 512 surface
// of 32 bits with 4 samples counts 1024 * 512 * 1 * 4 * 4 = 8388608 bytes. Depth and samples below
// 1 count as 1.
size_t SurfaceBytes(int width, int height, int depth, int bitsPerPixel, int samples)
{
    return size_t(width) * size_t(height) * size_t(std::max(1, depth)) * size_t(bitsPerPixel / 8) *
           size_t(std::max(1, samples));
}

int BitsOfRenderFormat(int format)
{
    switch (format)
    {
    case 2:
    case 10:
    case 12: return 64;
    case 11:
    case 17: return 128;
    case 3:
    case 15: return 16;
    case 16: return 8;
    default: return 32;
    }
}

// Makes the texture first, then the render target views, the sampling views and the random-write
// view, and registers the id last. On false the surface may already hold some of these objects;
// the caller must pass it to ReleaseSurface. It also corrects surface.samples to the count the
// device accepted.
bool BuildColorSurface(RenderColorSurfaceD3D11& surface, TexturesD3D11& textures)
{
    ID3D11Device* device = GetD3D11Device();
    const RenderFormatRowD3D11* row = FormatRow(surface.format);
    if (!device || !row)
        return false;
    const int level = LevelIndex();
    const bool level10 = level >= kD3D11LevelIndex10_0;
    const bool level11 = level >= kD3D11LevelIndex11_0;
    const bool depthFormat = IsDepthRTFormat(surface.format);
    const bool srgb = (surface.flags & kSurfaceCreateSRGB) != 0;
    // Unordered access is asked for only from feature level 11 on; below it the create flag is
    // ignored and the surface is made without that view.
    const bool randomWrite = (surface.flags & kSurfaceCreateRandomWrite) && level11;
    // Depth formats cannot be bound as render targets, so such a colour surface gets a texture
    // only if something samples it or writes to it at random.
    UINT bind = depthFormat ? 0u : D3D11_BIND_RENDER_TARGET;
    if (surface.textureID != 0)
        bind |= D3D11_BIND_SHADER_RESOURCE;
    if (randomWrite)
        bind |= D3D11_BIND_UNORDERED_ACCESS;
    int mipLevels = 1;
    if ((surface.flags & kSurfaceCreateMipmap) && !depthFormat)
        mipLevels = CalculateMipMapCount(surface.width, surface.height, surface.dimension == kTexDim3D ? surface.volumeDepth : 1);
    if (bind == 0)
        return true;  // a depth-format colour surface nobody samples: nothing to make
    // A typeless texture lets linear and sRGB views share the same memory, which the pairs of
    // views below depend on. Below level 10 the texture is made in the linear format itself, and
    // both views of a pair then use that format.
    const DXGI_FORMAT textureFormat = DXGI_FORMAT(level10 ? row->typeless : row->linear);
    int samples = surface.samples;
    surface.texture = CreateRenderTextureResourceD3D11(samples, textureFormat, surface.width, surface.height,
                                                       surface.volumeDepth, mipLevels, bind, surface.dimension);
    if (!surface.texture)
        return false;
    surface.samples = samples;
    // What was really made (feature levels without mips on cubes or volumes).
    if (surface.dimension == kTexDim3D)
    {
        D3D11_TEXTURE3D_DESC made{};
        static_cast<ID3D11Texture3D*>(surface.texture)->GetDesc(&made);
        mipLevels = int(made.MipLevels);
    }
    else
    {
        D3D11_TEXTURE2D_DESC made{};
        static_cast<ID3D11Texture2D*>(surface.texture)->GetDesc(&made);
        mipLevels = int(made.MipLevels);
    }
    // The texture pointer is the key of this record, and ReleaseSurface uses the same pointer to
    // remove it. It is made as soon as the texture exists, so a later failure in this method is
    // balanced by that release.
    RegisterExternalAllocation(surface.texture,
                               SurfaceBytes(surface.width, surface.height, surface.volumeDepth,
                                            BitsOfRenderFormat(surface.format), samples),
                               reinterpret_cast<void*>(intptr_t(surface.textureID)), __FILE__, __LINE__);
    if (!depthFormat)
    {
        const DXGI_FORMAT own = DXGI_FORMAT(srgb && level10 ? row->srgb : row->linear);
        // The view for the colour space the surface was not created in. An sRGB surface on level
        // 10 or above has own = srgb and other = linear; a linear one has them the other way
        // round. Switching sRGB writes then means choosing another view, not making another
        // texture.
        const DXGI_FORMAT other = DXGI_FORMAT(level10 && !srgb ? row->srgb : row->linear);
        // A volume's views cover its top level's slices: one pair.
        const int viewLevels =
            (surface.flags & kSurfaceCreateAutoGenMips) || surface.dimension == kTexDim3D ? 1 : mipLevels;
        const int faces = surface.dimension == kTexDimCUBE ? 6 : 1;
        // One pair of views for each level and face. A cube with 3 levels gets 3 * 6 * 2 = 36
        // views. Surfaces that generate their own mips are drawn into at level 0 only, so they
        // need no views of the lower levels.
        for (int mip = 0; mip < viewLevels; ++mip)
            for (int face = 0; face < faces; ++face)
                for (int opposite = 0; opposite < 2; ++opposite)
                {
                    D3D11_RENDER_TARGET_VIEW_DESC desc{};
                    desc.Format = opposite ? other : own;
                    if (surface.dimension == kTexDim3D)
                    {
                        desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
                        desc.Texture3D.MipSlice = 0;
                        desc.Texture3D.FirstWSlice = 0;
                        // All ones means every slice from FirstWSlice to the end, so one view
                        // covers the whole depth of the volume.
                        desc.Texture3D.WSize = 0xFFFFFFFFu;
                    }
                    else if (surface.dimension == kTexDimCUBE)
                    {
                        desc.ViewDimension = samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY
                                                         : D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                        desc.Texture2DArray.MipSlice = samples > 1 ? 0 : UINT(mip);
                        desc.Texture2DArray.FirstArraySlice = UINT(face);
                        desc.Texture2DArray.ArraySize = 1;
                    }
                    else
                    {
                        desc.ViewDimension = samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
                        desc.Texture2D.MipSlice = samples > 1 ? 0 : UINT(mip);
                    }
                    ID3D11RenderTargetView* view = nullptr;
                    if (FAILED(device->CreateRenderTargetView(surface.texture, &desc, &view)) || !view)
                        return false;
                    NameSurfaceObject(view, Format("RenderTexture-RTV-%d-color-%dx%d", surface.textureID, surface.width,
                                                   surface.height));
                    // The key packs the level above the low four bits and the face (0 to 5) inside
                    // them: level 2, face 3 gives 2 * 16 + 3 = 35, plus the flag for the opposite
                    // colour space. SetRenderTargetsD3D11 builds the same key to find the view, so
                    // the two must change together.
                    surface.views.emplace_back((mip << 4) | face | (opposite ? kRTVKeyOppositeColorSpace : 0), view);
                }
    }
    if (surface.textureID != 0)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        desc.Format = DXGI_FORMAT(GetRenderTextureDXGIFormat(surface.format, srgb && level10));
        if (surface.dimension == kTexDim3D)
            desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        else if (surface.dimension == kTexDimCUBE)
            desc.ViewDimension = samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURECUBE;
        else
            desc.ViewDimension = samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MostDetailedMip = 0;
        // The description is a union, and the 2D, cube and volume variants all begin with the same
        // two fields, so setting them through Texture2D serves the three kinds. Plain multisampled
        // views ignore them.
        desc.Texture2D.MipLevels = UINT(mipLevels);
        if (FAILED(device->CreateShaderResourceView(surface.texture, &desc, &surface.shaderResourceView)))
            return false;
        NameSurfaceObject(surface.shaderResourceView,
                          Format("RenderTexture-SRV-%d-color-%dx%d", surface.textureID, surface.width, surface.height));
        // A second view over the same levels, always in the linear format, which
        // SetRenderTargetsD3D11 hands to GenerateMips. With a single level it stays null, and that
        // null is what stops the generation there.
        if (mipLevels > 1)
        {
            desc.Format = DXGI_FORMAT(GetRenderTextureDXGIFormat(surface.format, false));
            if (FAILED(device->CreateShaderResourceView(surface.texture, &desc, &surface.mipsShaderResourceView)))
                return false;
            NameSurfaceObject(surface.mipsShaderResourceView, Format("RenderTexture-SRV-%d-color-%dx%d-mips",
                                                                     surface.textureID, surface.width, surface.height));
        }
    }
    if (randomWrite)
    {
        D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
        // Direct3D 11 does not allow sRGB formats for unordered access, so the linear format is
        // used even when the surface is sRGB.
        desc.Format = DXGI_FORMAT(GetRenderTextureDXGIFormat(surface.format, false));
        if (surface.dimension == kTexDim3D)
        {
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
            desc.Texture3D.WSize = 0xFFFFFFFFu;
        }
        else
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
        if (FAILED(device->CreateUnorderedAccessView(surface.texture, &desc, &surface.unorderedAccessView)))
            return false;
        NameSurfaceObject(surface.unorderedAccessView,
                          Format("RenderTexture-UAV-%d-color-%dx%d", surface.textureID, surface.width, surface.height));
    }
    // Registration is the last step, when no creation can fail any more, so the table receives
    // finished views and not those of a surface about to be released.
    if (surface.textureID != 0)
        textures.RegisterTextureD3D11(surface.textureID, surface.texture, surface.shaderResourceView,
                                      surface.unorderedAccessView, false);
    return true;
}

// The allocation record goes first because it is found by the texture pointer, which must still be
// in the surface at that moment.
void ReleaseSurface(RenderColorSurfaceD3D11& surface)
{
    UnregisterExternalAllocation(surface.texture);
    surface.ReleaseObjects();
}

void ReleaseSurface(RenderDepthSurfaceD3D11& surface)
{
    UnregisterExternalAllocation(surface.texture);
    surface.ReleaseObjects();
}

void FillHeader(RenderSurfaceBase& surface, TextureID id, int width, int height, int samples, uint32_t flags)
{
    surface.textureID = id;
    surface.width = width;
    surface.height = height;
    surface.samples = std::max(1, samples);
    surface.flags = flags;
}

// The colorSurface flag decides which derived type the cast may use. Null and depth surfaces both
// give null, so one test of the result covers both cases.
RenderColorSurfaceD3D11* AsColor(RenderSurfaceBase* surface)
{
    return surface && surface->colorSurface ? static_cast<RenderColorSurfaceD3D11*>(surface) : nullptr;
}

RenderDepthSurfaceD3D11* AsDepth(RenderSurfaceBase* surface)
{
    return surface && !surface->colorSurface ? static_cast<RenderDepthSurfaceD3D11*>(surface) : nullptr;
}
} // namespace

int GetRenderTextureTypelessFormatD3D11(int format)
{
    const RenderFormatRowD3D11* row = FormatRow(format);
    return row ? row->typeless : -1;
}

int GetRenderTextureViewDXGIFormat(int format, bool srgb)
{
    const RenderFormatRowD3D11* row = FormatRow(format);
    return row ? (srgb ? row->srgb : row->linear) : -1;
}

// The format for sampling, as opposed to GetRenderTextureViewDXGIFormat, which gives the one for
// drawing. The two depth formats differ here: a shader resource view cannot use a D24 or D16
// format, so the depth bits are read as R24 or R16 values between 0 and 1.
int GetRenderTextureDXGIFormat(int format, bool srgb)
{
    if (format == 1)
        return DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    if (format == 3)
        return DXGI_FORMAT_R16_UNORM;
    return GetRenderTextureViewDXGIFormat(format, srgb);
}

// Returns an empty handle for a size below 1, an unsupported format or any failed creation. An
// unknown dimension is treated as 2D, and the depth is kept only for volumes, so that sizes and
// mip counts of other surfaces are not multiplied by it.
RenderSurfaceHandle CreateRenderColorSurfaceD3D11(GfxDeviceD3D11&, TextureID id, int width, int height, int samples,
                                                  int volumeDepth, int dimension, uint32_t createFlags, int format,
                                                  TexturesD3D11& textures)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasRenderToTexture || !caps.SupportsRenderTextureFormat(format) || !FormatRow(format) || width < 1 ||
        height < 1)
        return RenderSurfaceHandle();
    auto* surface = new RenderColorSurfaceD3D11();
    FillHeader(*surface, id, width, height, samples, createFlags);
    surface->format = format;
    surface->dimension = dimension == kTexDim3D || dimension == kTexDimCUBE ? dimension : kTexDim2D;
    surface->volumeDepth = surface->dimension == kTexDim3D ? std::max(1, volumeDepth) : 1;
    if (!BuildColorSurface(*surface, textures))
    {
        // BuildColorSurface registers the id only when it succeeds, so an entry found here would
        // be an earlier one under the same id. What was built before the failure is released
        // before the surface is deleted.
        if (id != 0)
            textures.DeleteTextureEntryD3D11(id);
        ReleaseSurface(*surface);
        delete surface;
        return RenderSurfaceHandle();
    }
    return RenderSurfaceHandle(surface);
}

// Unlike the colour version, a texture or view that cannot be made leaves its member null and the
// handle is still returned. An empty handle comes back only when rendering to textures is missing
// or a size is below 1.
RenderSurfaceHandle CreateRenderDepthSurfaceD3D11(GfxDeviceD3D11&, TextureID id, int width, int height, int samples,
                                                  int dimension, int depthFormat, uint32_t createFlags,
                                                  TexturesD3D11& textures)
{
    if (!GetGraphicsCaps().hasRenderToTexture || width < 1 || height < 1)
        return RenderSurfaceHandle();
    auto* surface = new RenderDepthSurfaceD3D11();
    FillHeader(*surface, id, width, height, samples, createFlags);
    surface->depthFormat = depthFormat;
    const int level = LevelIndex();
    surface->dimension = dimension == kTexDimCUBE && level < kLevelIndex10_1 ? kTexDimCUBE : kTexDim2D;
    // No depth buffer wanted: the handle carries the size, sample count and flags but owns no
    // Direct3D objects, and its id is not registered.
    if (depthFormat == 0)
        return RenderSurfaceHandle(surface);
    // Sampling depth needs a typeless texture with one depth view and one colour-like view over
    // it. Where the device cannot do that, the texture gets the depth format itself and no shader
    // view is made.
    const bool readable = level >= kD3D11LevelIndex10_0 || GetD3D11Caps().readableDepthBelowLevel10;
    const bool shadow = (createFlags & kSurfaceCreateShadowmap) != 0;
    DXGI_FORMAT textureFormat, viewFormat, readFormat;
    // A shadow map gets 16 bits whatever depth format was asked for.
    if (shadow || depthFormat == 1)
    {
        textureFormat = readable ? DXGI_FORMAT_R16_TYPELESS : DXGI_FORMAT_D16_UNORM;
        viewFormat = DXGI_FORMAT_D16_UNORM;
        readFormat = DXGI_FORMAT_R16_UNORM;
    }
    else
    {
        textureFormat = readable ? DXGI_FORMAT_R24G8_TYPELESS : DXGI_FORMAT_D24_UNORM_S8_UINT;
        viewFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
        readFormat = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    }
    // The flag that leaves out the depth view is honoured only below level 11; from there on the
    // view is always requested.
    const bool makeView = !(level < kD3D11LevelIndex11_0 && (createFlags & kSurfaceCreateNoDepthView));
    UINT bind = makeView ? D3D11_BIND_DEPTH_STENCIL : 0u;
    if (id != 0 && readable)
        bind |= D3D11_BIND_SHADER_RESOURCE;
    ID3D11Device* device = GetD3D11Device();
    if (bind != 0 && device)
    {
        int made = surface->samples;
        // A cube depth surface draws into its first face; the rest is left to the engine's passes.
        surface->texture = CreateRenderTextureResourceD3D11(made, textureFormat, width, height, 1, 1, bind,
                                                            surface->dimension);
        surface->samples = made;
        if (surface->texture)
            RegisterExternalAllocation(surface->texture, SurfaceBytes(width, height, 1, depthFormat == 1 ? 16 : 32, made),
                                       reinterpret_cast<void*>(intptr_t(id)), __FILE__, __LINE__);
    }
    if (surface->texture && makeView)
    {
        D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
        desc.Format = viewFormat;
        desc.ViewDimension = surface->samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        if (FAILED(device->CreateDepthStencilView(surface->texture, &desc, &surface->depthStencilView)))
            surface->depthStencilView = nullptr;
        else
            NameSurfaceObject(surface->depthStencilView, Format("RenderTexture-DSV-%d-depth-%dx%d", id, width, height));
    }
    // Without an id no shader can refer to the surface, so the read view and the registration are
    // skipped.
    if (id == 0)
        return RenderSurfaceHandle(surface);
    if (surface->texture && readable)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        desc.Format = readFormat;
        desc.ViewDimension = surface->samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipLevels = 1;
        if (FAILED(device->CreateShaderResourceView(surface->texture, &desc, &surface->shaderResourceView)))
            surface->shaderResourceView = nullptr;
        else
            NameSurfaceObject(surface->shaderResourceView, Format("RenderTexture-SRV-%d-depth-%dx%d", id, width, height));
    }
    textures.RegisterTextureD3D11(id, surface->texture, surface->shaderResourceView, nullptr, shadow);
    return RenderSurfaceHandle(surface);
}

// The placeholders stand for the back buffer of whichever eye is current. State and handles keep
// pointing to them while the real surfaces behind them change, and SetRenderTargetsD3D11 replaces
// them at each bind.
void CreateBackBufferPlaceholderSurfacesD3D11(RenderTargetStateD3D11& state)
{
    state.colorPlaceholder = RenderColorSurfaceD3D11();
    state.colorPlaceholder.backBuffer = true;
    state.depthPlaceholder = RenderDepthSurfaceD3D11();
    state.depthPlaceholder.backBuffer = true;
}

void DestroyBackBufferPlaceholderSurfacesD3D11(RenderTargetStateD3D11& state)
{
    if (state.colors[0] == &state.colorPlaceholder)
        state.colors[0] = nullptr;
    if (state.depth == &state.depthPlaceholder)
        state.depth = nullptr;
}

// Returns true when the targets were processed and false when there is no context or nothing
// changed. The order matters: look up the outgoing surface, unbind the new ones as textures, bind,
// generate the outgoing surface's mips, and only then overwrite the state. With force the
// comparison with the current state is skipped.
bool SetRenderTargetsD3D11(GfxDeviceD3D11& device, int count, const RenderSurfaceHandle* colors,
                           RenderSurfaceHandle depthHandle, int mipLevel, int face, int* outWidth, int* outHeight,
                           TexturesD3D11& textures, bool force)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context)
        return false;
    RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    const bool srgbWrite = device.GetSRGBWrite();
    count = std::clamp(count, 0, kMaxColorTargetsD3D11);
    RenderSurfaceBase* first = count > 0 && colors ? colors[0].object : nullptr;
    if (!force)
    {
        // Compares the handles as they were passed, before placeholders are replaced. Random-write
        // slots and the stereo eye are not compared, so a change in them alone needs force, which
        // RebindActiveRenderTargetsD3D11 passes.
        bool same = count == state.colorCount && srgbWrite == state.srgbWrite && depthHandle.object == state.depth &&
                    face == state.face && mipLevel == state.mipLevel;
        for (int i = 0; same && i < count; ++i)
            same = colors[i].object == state.colors[i];
        if (same)
        {
            // The placeholder is given no size when it is made, so for it the outputs keep the
            // values the caller put there.
            if (first && first != &state.colorPlaceholder)
            {
                if (outWidth)
                    *outWidth = first->width;
                if (outHeight)
                    *outHeight = first->height;
            }
            return false;
        }
    }
    if (first && !first->backBuffer)
        device.GetFrameStats().AddRenderTargetChange();

    // Must be read before the placeholder is exchanged below; it decides at the end whether the
    // active back buffer surfaces are recorded.
    const bool firstIsBackBuffer = first && first->backBuffer;
    RenderSurfaceBase* depth = depthHandle.object;
    D3D11Globals& g = GetD3D11Globals();
    const int eye = std::clamp(device.GetStereoEyeD3D11(), 0, kD3D11MaxEyes - 1);
    if (first == &state.colorPlaceholder)
        first = &g.backBufferColor[eye];
    if (depth == &state.depthPlaceholder)
        depth = &g.backBufferDepth[eye];
    RenderColorSurfaceD3D11* firstColor = AsColor(first);
    RenderDepthSurfaceD3D11* depthSurface = AsDepth(depth);
    // Taken now because state.colors is overwritten further down. A placeholder says nothing about
    // the real surface, so for it the one recorded at the last back buffer bind is used.
    const RenderColorSurfaceD3D11* previous = AsColor(state.colors[0] == &state.colorPlaceholder
                                                          ? state.activeBackBufferColor
                                                          : state.colors[0]);
    if (firstColor)
    {
        // Direct3D 11 does not let a texture be a shader input and an output at once; the runtime
        // would drop the input by itself. Unbinding through the texture table first keeps its
        // record in step with the context.
        if (depthSurface)
            textures.UnbindTextureEverywhereD3D11(depthSurface->textureID);
        for (int i = 0; i < count; ++i)
            if (colors[i].object)
                textures.UnbindTextureEverywhereD3D11(colors[i].object->textureID);
        // Callers may pass -1 when no face is meant, as DestroyRenderSurfaceD3D11 does; it becomes
        // face 0. The state keeps the unclamped value, since that is what the next call is
        // compared with.
        const int clampedFace = std::clamp(face, 0, 5);
        ID3D11RenderTargetView* views[kMaxColorTargetsD3D11] = {};
        for (int i = 0; i < count; ++i)
        {
            RenderColorSurfaceD3D11* color = i == 0 ? firstColor : AsColor(colors[i].object);
            if (!color)
                continue;
            const bool surfaceSRGB = (color->flags & kSurfaceCreateSRGB) != 0;
            // The surface's own view fits when the device's sRGB write setting equals the
            // surface's colour space; otherwise the key asks for the opposite view.
            const int key = (mipLevel << 4) | clampedFace | (srgbWrite != surfaceSRGB ? kRTVKeyOppositeColorSpace : 0);
            views[i] = color->FindView(key);
        }
        ID3D11DepthStencilView* depthView = depthSurface ? depthSurface->depthStencilView : nullptr;
        // Render targets and random-write views share one row of output slots, so the latter start
        // at slot count and noted slots below it are not bound. With 1 colour and highest slot 3,
        // uavCount is 3 and slots 1 to 3 go to uavs[0] to uavs[2]. With no slot noted the highest
        // is -1 and this branch is not taken.
        if (state.highestRandomWrite >= count)
        {
            ID3D11UnorderedAccessView* uavs[kMaxRandomWriteTargetsD3D11] = {};
            const int uavCount = state.highestRandomWrite - count + 1;
            for (int i = 0; i < uavCount; ++i)
            {
                const RenderTargetStateD3D11::RandomWriteTarget& target = state.randomWrite[count + i];
                if (target.texture != 0)
                {
                    if (const TextureEntryD3D11* entry = textures.FindEntry(target.texture))
                        uavs[i] = entry->unorderedAccessView;
                }
                else if (target.buffer != 0)
                {
                    if (const ComputeBufferD3D11* record = textures.FindComputeBufferD3D11(target.buffer))
                        uavs[i] = record->uav;
                }
            }
            // Any value but -1 sets the hidden counter of an append or counter buffer, so each
            // bind through here, a forced rebind included, starts those counters at 0.
            const UINT initialCounts[kMaxRandomWriteTargetsD3D11] = {};
            context->OMSetRenderTargetsAndUnorderedAccessViews(UINT(count), views, depthView, UINT(count),
                                                               UINT(uavCount), uavs, initialCounts);
        }
        else
            context->OMSetRenderTargets(UINT(count), views, depthView);
        device.RecordBoundViewsD3D11(firstColor, depthSurface, views[0], depthView);
        // Size of the level being drawn, never below 1: a 1024 x 256 surface at level 9 gives 2
        // and 0, which become 2 x 1.
        const int width = std::max(1, first->width >> mipLevel), height = std::max(1, first->height >> mipLevel);
        if (outWidth)
            *outWidth = width;
        if (outHeight)
            *outHeight = height;
    }
    // Done after the switch, when the outgoing surface is no longer an output and its finished top
    // level can be read. Moving to another level or face of the same surface does not trigger it,
    // and only the first colour target is handled.
    if (previous && (previous->flags & kSurfaceCreateMipmap) && (previous->flags & kSurfaceCreateAutoGenMips) &&
        previous->mipsShaderResourceView && previous != firstColor)
        context->GenerateMips(previous->mipsShaderResourceView);

    // Stores the handles as passed, placeholders included, so the next comparison works. Slots
    // from count on are cleared, otherwise DestroyRenderSurfaceD3D11 would take a surface from an
    // earlier bind for an active one.
    for (int i = 0; i < kMaxColorTargetsD3D11; ++i)
        state.colors[i] = i < count && colors ? colors[i].object : nullptr;
    state.colorCount = count;
    state.depth = depthHandle.object;
    state.face = face;
    state.mipLevel = mipLevel;
    if (firstIsBackBuffer)
    {
        state.activeBackBufferColor = firstColor;
        state.activeBackBufferDepth = depthSurface;
    }
    state.srgbWrite = srgbWrite;
    return true;
}

// Binds the recorded targets again with force, so that changed random-write slots or a changed eye
// reach the context. The handles are copied out first because the call rewrites state.colors.
bool RebindActiveRenderTargetsD3D11(GfxDeviceD3D11& device, TexturesD3D11& textures)
{
    RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    RenderSurfaceHandle colors[kMaxColorTargetsD3D11];
    for (int i = 0; i < kMaxColorTargetsD3D11; ++i)
        colors[i] = RenderSurfaceHandle(state.colors[i]);
    int width = 0, height = 0;
    const bool changed = SetRenderTargetsD3D11(device, state.colorCount, colors, RenderSurfaceHandle(state.depth),
                                               state.mipLevel, state.face, &width, &height, textures, true);
    return changed;
}

// Only notes the target; it is bound by the next SetRenderTargetsD3D11 that gets past its
// comparison. A buffer in the same slot is replaced, as a slot holds one or the other. The highest
// index only grows until ClearRandomWriteTargetsD3D11 resets it.
void SetRandomWriteTargetTextureD3D11(GfxDeviceD3D11& device, int index, TextureID id)
{
    if (index < 0 || index >= kMaxRandomWriteTargetsD3D11)
        return;
    RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    state.randomWrite[index] = {id, 0};
    state.highestRandomWrite = std::max(state.highestRandomWrite, index);
}

void SetRandomWriteTargetBufferD3D11(GfxDeviceD3D11& device, int index, int buffer)
{
    if (index < 0 || index >= kMaxRandomWriteTargetsD3D11)
        return;
    RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    state.randomWrite[index] = {0, buffer};
    state.highestRandomWrite = std::max(state.highestRandomWrite, index);
}

bool ClearRandomWriteTargetsD3D11(GfxDeviceD3D11& device, TexturesD3D11& textures)
{
    RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    const bool hadTargets = state.highestRandomWrite != -1;
    for (RenderTargetStateD3D11::RandomWriteTarget& target : state.randomWrite)
        target = {};
    state.highestRandomWrite = -1;
    // The rebind takes the old views off the context; when no slot was noted there is nothing to
    // remove and it is spared.
    return hadTargets ? RebindActiveRenderTargetsD3D11(device, textures) : false;
}

RenderSurfaceHandle GetActiveRenderColorSurfaceD3D11(const GfxDeviceD3D11& device, int index)
{
    const RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    return index >= 0 && index < kMaxColorTargetsD3D11 ? RenderSurfaceHandle(state.colors[index]) : RenderSurfaceHandle();
}

RenderSurfaceHandle GetActiveRenderDepthSurfaceD3D11(const GfxDeviceD3D11& device)
{
    return RenderSurfaceHandle(device.GetRenderTargetStateD3D11().depth);
}

// Gives the real surface behind the placeholder, unlike GetActiveRenderColorSurfaceD3D11, which
// returns the recorded handle as it is. Null if no colour is bound or the back buffer has not been
// bound yet.
RenderColorSurfaceD3D11* GetReadableColorSurfaceD3D11(const GfxDeviceD3D11& device)
{
    const RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    if (state.colors[0] == &state.colorPlaceholder)
        return state.activeBackBufferColor;
    return AsColor(state.colors[0]);
}

// Detaches the surface from the render state, the texture table and the recorded views, in that
// order, before its objects are released and it is deleted. An empty handle is ignored, and the
// caller's handle is empty afterwards.
void DestroyRenderSurfaceD3D11(GfxDeviceD3D11& device, RenderSurfaceHandle& handle, TexturesD3D11* textures)
{
    RenderSurfaceBase* surface = handle.object;
    if (!surface)
        return;
    RenderTargetStateD3D11& state = device.GetRenderTargetStateD3D11();
    if (surface == &state.colorPlaceholder || surface == &state.depthPlaceholder)
    {
        handle.Reset();  // the placeholders live with the device
        return;
    }
    // Both are dropped together, since they were recorded as a pair by one bind; the next back
    // buffer bind sets them again.
    if (surface == state.activeBackBufferColor || surface == state.activeBackBufferDepth)
        state.activeBackBufferColor = nullptr, state.activeBackBufferDepth = nullptr;
    bool bound = surface == state.depth;
    for (RenderSurfaceBase* color : state.colors)
        bound = bound || color == surface;
    // The switch has to come while the surface is still alive: SetRenderTargetsD3D11 reads the
    // flags of the outgoing colour surface and may generate its mips. A pointer left in the state
    // would be read in the same way after the delete.
    if (bound)
    {
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        RenderSurfaceHandle backBuffer(&state.colorPlaceholder);
        device.SetRenderTargets(1, &backBuffer, RenderSurfaceHandle(&state.depthPlaceholder), 0, -1);
        // Whatever is bound now, the surface is no longer recorded.
        for (RenderSurfaceBase*& color : state.colors)
            if (color == surface)
                color = nullptr;
        if (state.depth == surface)
            state.depth = nullptr;
    }
    if (textures && surface->textureID != 0)
    {
        textures->UnbindTextureEverywhereD3D11(surface->textureID);
        textures->DeleteTextureEntryD3D11(surface->textureID);
    }
    if (RenderColorSurfaceD3D11* color = AsColor(surface))
    {
        // Clears only the half of the recorded pair that belongs to this surface; the other
        // surface and its view are passed back unchanged.
        if (device.GetBoundColorSurfaceD3D11() == color)
            device.RecordBoundViewsD3D11(nullptr, device.GetBoundDepthSurfaceD3D11(), nullptr, device.GetBoundDepthView());
        ReleaseSurface(*color);
        delete color;
    }
    else if (RenderDepthSurfaceD3D11* depth = AsDepth(surface))
    {
        if (device.GetBoundDepthSurfaceD3D11() == depth)
            device.RecordBoundViewsD3D11(device.GetBoundColorSurfaceD3D11(), nullptr, device.GetBoundColorView(), nullptr);
        ReleaseSurface(*depth);
        delete depth;
    }
    handle.Reset();
}
