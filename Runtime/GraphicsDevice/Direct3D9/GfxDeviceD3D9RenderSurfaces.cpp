// Render textures and targets on Direct3D 9: colour and depth surfaces made as
// textures, cube textures, plain targets or depth-stencil surfaces; binding
// them as the current targets; resolves; and reading pixels back through a
// system-memory copy (a single-sample copy first when the target is
// multisampled).

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GfxDeviceStats.h"
#include "Runtime/GraphicsDevice/Image.h"

#include <algorithm>
#include <cstring>

namespace
{
// Bits tested in a surface record's flags. Automatic mips count only together with
// kSurfaceMipmapped, and kSurfaceNoColor changes the created format only for a colour surface
// without a texture ID.
constexpr uint32_t kSurfaceMipmapped = 0x2;
constexpr uint32_t kSurfaceShadowMap = 0x8;
constexpr uint32_t kSurfaceNoColor = 0x40;
constexpr uint32_t kSurfaceAutoMips = 0x80;
// Stored beside texture ID -1 when a unit is emptied, far from any bias a real binding would use.
constexpr float kUnboundMipBias = 1000000.0f;

// The handle carries an untyped pointer and the cast checks nothing, so only handles to this
// device's records may come here. An empty handle gives null, which callers have to test.
RenderSurfaceD3D9* RecordOf(RenderSurfaceHandle handle)
{
    return static_cast<RenderSurfaceD3D9*>(handle.object);
}

// Halves the longer side until it reaches 1, counting the top level as well. A 256 x 64 surface
// has 9 levels and a 1 x 1 surface has 1.
int FullMipCount(int width, int height)
{
    int count = 1;
    for (int size = std::max(width, height); size > 1; size >>= 1)
        ++count;
    return count;
}

// Colour textures of these two formats get a single level even when mipmaps are asked for.
bool IsDepthRenderTextureFormat(int format)
{
    return format == 1 || format == 3;
}

// The pixels of a locked surface row into four bytes R, G, B, A; false for a format this cannot read.
bool ReadPixel(D3DFORMAT format, const uint8_t* p, uint8_t out[4])
{
    switch (format)
    {
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8:
            // The bytes lie in memory as blue, green, red, alpha, so red and blue change places.
            out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
            return true;
        case D3DFMT_R5G6B5:
        {
            uint16_t v;
            std::memcpy(&v, p, 2);
            // The five or six bits move to the top of each byte and the low bits stay zero, so
            // full white reads as 248, 252, 248.
            out[0] = uint8_t(((v >> 11) & 31) << 3), out[1] = uint8_t(((v >> 5) & 63) << 2), out[2] = uint8_t((v & 31) << 3);
            out[3] = 255;
            return true;
        }
        case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
        {
            uint16_t v;
            std::memcpy(&v, p, 2);
            out[0] = uint8_t(((v >> 10) & 31) << 3), out[1] = uint8_t(((v >> 5) & 31) << 3), out[2] = uint8_t((v & 31) << 3);
            out[3] = (v & 0x8000) ? 128 : 0;
            return true;
        }
        default: return false;
    }
}

// Formats that ReadPixel refuses also get 4 here. That size is never used to step forward, because
// reading stops at the first refused pixel, which is at offset 0.
int PixelBytes(D3DFORMAT format)
{
    return format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 ? 2 : 4;
}

// Reads (left, bottom, w, h) of a single-sample render target, rows bottom-up,
// into the writer (row from the bottom, x, R G B A).
template <typename Writer>
bool ReadbackSurfacePixels(IDirect3DDevice9& d3d, IDirect3DSurface9* surface, const D3DSURFACE_DESC& desc, int left,
                           int bottom, int width, int height, Writer&& write)
{
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory surface of the same size and format, so the whole
    // target is copied even for a small rectangle.
    if (FAILED(d3d.CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return false;
    // The sums are made in 64 bits, so a huge width or height cannot wrap around and pass the
    // test. An empty rectangle is refused too.
    if (width <= 0 || left < 0 || int64_t(left) + width > int64_t(desc.Width) || height <= 0 || bottom < 0 ||
        int64_t(bottom) + height > int64_t(desc.Height))
    {
        ErrorString("Trying to read pixel out of bounds");
        copy->Release();
        return false;
    }
    if (FAILED(d3d.GetRenderTargetData(surface, copy)))
    {
        copy->Release();
        return false;
    }
    // Callers count rows from the bottom, Direct3D from the top. In a target 600 high, bottom 100
    // with height 50 becomes the rows from 450 up to, but not including, 500.
    const RECT rect{LONG(left), LONG(int(desc.Height) - bottom - height), LONG(left + width), LONG(int(desc.Height) - bottom)};
    D3DLOCKED_RECT locked{};
    if (FAILED(copy->LockRect(&locked, &rect, D3DLOCK_READONLY)))
    {
        copy->Release();
        return false;
    }
    bool read = true;
    const int bytes = PixelBytes(desc.Format);
    for (int row = 0; row < height && read; ++row)
    {
        // The locked pointer already stands at the rectangle's top left corner, so row and x count
        // from there. The pitch is that of the whole surface and may include padding.
        const uint8_t* line = static_cast<const uint8_t*>(locked.pBits) + size_t(row) * locked.Pitch;
        for (int x = 0; x < width && read; ++x)
        {
            uint8_t rgba[4];
            read = ReadPixel(desc.Format, line + size_t(x) * bytes, rgba);
            // The first locked row is the topmost, so it gets the highest number. With a height of
            // 50, row 0 is handed over as 49.
            if (read)
                write(height - 1 - row, x, rgba);
        }
    }
    // Only the format can make a pixel unreadable and all pixels share it, so a false result here
    // means the writer was never called.
    copy->UnlockRect();
    copy->Release();
    return read;
}

// The render target's surface, through a single-sample copy when it is multisampled; released by the caller.
IDirect3DSurface9* ReadableRenderTarget(IDirect3DDevice9& d3d, D3DSURFACE_DESC& desc)
{
    // GetRenderTarget adds a reference. Each path below either releases it or hands it to the
    // caller.
    IDirect3DSurface9* target = nullptr;
    if (FAILED(d3d.GetRenderTarget(0, &target)) || !target)
    {
        if (target)
            target->Release();
        return nullptr;
    }
    if (FAILED(target->GetDesc(&desc)))
    {
        target->Release();
        return nullptr;
    }
    if (desc.MultiSampleType == D3DMULTISAMPLE_NONE)
        return target;
    IDirect3DSurface9* single = nullptr;
    // GetRenderTargetData does not accept a multisampled source, so the samples are first merged
    // by a StretchRect into a plain target of the same size and format.
    if (FAILED(d3d.CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &single,
                                      nullptr)) ||
        FAILED(d3d.StretchRect(target, nullptr, single, nullptr, D3DTEXF_NONE)))
    {
        // Set only if the target was made and the copy then failed.
        if (single)
            single->Release();
        target->Release();
        return nullptr;
    }
    target->Release();
    // The description has to match the surface handed back, not the multisampled one it was read
    // from.
    desc.MultiSampleType = D3DMULTISAMPLE_NONE;
    return single;
}

// Creates the Direct3D objects for a filled-in record, both on first creation and when they are
// rebuilt later. A record without a texture ID gets a plain render target, any other a texture
// that shaders can read. On failure the error is logged and the caller cleans up the record.
bool CreateColorObjects(RenderSurfaceD3D9& record, D3D9TextureManager* textures)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d)
        return false;
    // Only this branch can be multisampled, since Direct3D 9 textures cannot.
    if (record.textureID == 0)
    {
        D3DFORMAT format = GetD3D9RenderTextureFormat(record.format);
        D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE;
        // Direct3D 9 wants a colour target even when only depth is drawn. The null format serves
        // as a placeholder where the device has it; elsewhere an ordinary colour target stands in.
        if (record.flags & kSurfaceNoColor)
            format = GetD3D9Caps().hasNullColorFormat ? D3DFMT_NULL : D3DFMT_A8R8G8B8;
        else
            samples = FindSupportedMultisampleType(record.samples, format);
        const HRESULT result = d3d->CreateRenderTarget(UINT(record.width), UINT(record.height), format, samples, 0,
                                                       FALSE, &record.surface, nullptr);
        if (FAILED(result))
        {
            record.surface = nullptr;
            ErrorString(Format("RenderTexture creation error: CreateRenderTarget failed [%s]", GetD3D9ErrorText(result)));
            return false;
        }
        // Keeps the count actually granted, so asking for 8 where only 4 works leaves 4 in the
        // record, and a later rebuild starts from there. No multisampling has the value 0 and is
        // stored as 1.
        record.samples = std::max(1, int(samples));
        return true;
    }
    DWORD usage = D3DUSAGE_RENDERTARGET;
    UINT levels = 1;
    if ((record.flags & kSurfaceMipmapped) && !IsDepthRenderTextureFormat(record.format))
    {
        // With automatic generation the driver keeps the lower levels itself and one level is
        // requested. Otherwise the full chain is allocated so that each level can be bound as a
        // target.
        if (record.flags & kSurfaceAutoMips)
            usage |= D3DUSAGE_AUTOGENMIPMAP;
        else
            levels = UINT(FullMipCount(record.width, record.height));
    }
    if (record.dimension == kTexDim2D)
    {
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result = d3d->CreateTexture(UINT(record.width), UINT(record.height), levels, usage,
                                                  GetD3D9RenderTextureFormat(record.format), D3DPOOL_DEFAULT, &texture,
                                                  nullptr);
        if (FAILED(result))
        {
            ErrorString(Format("RenderTexture creation error: CreateTexture failed [%s]", GetD3D9ErrorText(result)));
            return false;
        }
        record.texture = texture;
        // The surface holds a reference of its own besides the texture's, so both have to be
        // released before the memory is freed.
        texture->GetSurfaceLevel(0, &record.surface);
    }
    else if (record.dimension == kTexDimCUBE)
    {
        IDirect3DCubeTexture9* texture = nullptr;
        // Cube targets are plain colour whatever was asked: floating-point cubes are not renderable everywhere.
        const HRESULT result = d3d->CreateCubeTexture(UINT(record.width), levels, usage, D3DFMT_A8R8G8B8,
                                                      D3DPOOL_DEFAULT, &texture, nullptr);
        if (FAILED(result))
        {
            ErrorString(Format("RenderTexture creation error: CreateCubeTexture failed [%s]", GetD3D9ErrorText(result)));
            return false;
        }
        // No surface is stored for a cube, because the right one depends on face and level.
        // BindRenderSurfaces fetches it each time.
        record.texture = texture;
    }
    else
    {
        ErrorString("RenderTexture creation error: D3D9 only supports 2D or CUBE textures");
        return false;
    }
    // From here on a lookup by texture ID finds the render texture like any other texture.
    if (textures)
        textures->RegisterTexture(record.textureID, record.texture);
    return true;
}

// The depth counterpart of CreateColorObjects: a readable depth texture when there is a texture
// ID, otherwise a plain depth-stencil surface, which may be multisampled.
bool CreateDepthObjects(RenderSurfaceD3D9& record, D3D9TextureManager* textures)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d)
        return false;
    const D3D9Capabilities& d3d9 = GetD3D9Caps();
    if (record.textureID != 0)
    {
        // The shadow-map flag wins over the device's abilities and gives D16. Other depth textures
        // prefer INTZ and take DF16 only when INTZ is absent.
        const D3DFORMAT format = (record.flags & kSurfaceShadowMap) ? D3DFMT_D16
                                 : d3d9.hasINTZDepthFormat         ? D3DFMT_INTZ
                                 : d3d9.hasDF16DepthFormat         ? D3DFMT_DF16
                                                                   : D3DFMT_UNKNOWN;
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result = d3d->CreateTexture(UINT(record.width), UINT(record.height), 1, D3DUSAGE_DEPTHSTENCIL,
                                                  format, D3DPOOL_DEFAULT, &texture, nullptr);
        if (FAILED(result))
        {
            ErrorString(Format("RenderTexture creation error: CreateTexture failed [%s]", GetD3D9ErrorText(result)));
            return false;
        }
        record.texture = texture;
        texture->GetSurfaceLevel(0, &record.surface);
        if (textures)
            textures->RegisterTexture(record.textureID, texture);
        return true;
    }
    // Format 0 stands for no depth buffer. It counts as success with no surface, and binding such
    // a record switches depth off.
    if (record.format == 0)
        return true;
    const D3DFORMAT format = record.format == 1 ? D3DFMT_D16 : D3DFMT_D24S8;
    const D3DMULTISAMPLE_TYPE samples = FindSupportedMultisampleType(record.samples, format);
    IDirect3DSurface9* surface = nullptr;
    // TRUE is the discard flag: the contents need not survive once another depth surface is set.
    const HRESULT result =
        d3d->CreateDepthStencilSurface(UINT(record.width), UINT(record.height), format, samples, 0, TRUE, &surface, nullptr);
    if (FAILED(result))
    {
        ErrorString(Format("RenderTexture creation error: CreateDepthStencilSurface failed [%s]", GetD3D9ErrorText(result)));
        return false;
    }
    RegisterExternalAllocation(surface, size_t(GetD3D9FormatBits(format)) * record.width * record.height, nullptr,
                               __FILE__, __LINE__);
    record.surface = surface;
    return true;
}
} // namespace

// Tries the wanted count and then each smaller one until the adapter accepts it for this format
// and window mode. If 8 is asked for and 4 is the highest supported, the result is the type for 4.
// A count of 0 or less gives no multisampling without asking.
D3DMULTISAMPLE_TYPE FindSupportedMultisampleType(int samples, D3DFORMAT format)
{
    IDirect3D9* d3d = GetD3DObject();
    if (!d3d)
        return D3DMULTISAMPLE_NONE;
    for (int k = samples; k >= 1; --k)
    {
        const D3DMULTISAMPLE_TYPE type = GetD3D9MultisampleType(k);
        if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(GetD3D9AdapterIndex(), GetD3D9DeviceType(), format,
                                                      IsD3D9Windowed(), type, nullptr)))
            return type;
    }
    return D3DMULTISAMPLE_NONE;
}

// Gives back an empty handle when the format is unsupported or creation fails, so callers have to
// check. Otherwise the handle points directly at a record owned by m_RenderSurfaces, which lives
// until DestroyRenderSurface or ReleaseAllRenderSurfaces.
RenderSurfaceHandle GfxDeviceD3D9::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                            int, int dimension, int format, uint32_t flags)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasRenderToTexture || !caps.SupportsRenderTextureFormat(format))
        return RenderSurfaceHandle();
    RenderSurfaceD3D9* record = ZARVO_NEW(RenderSurfaceD3D9, kMemGfxDevice)();
    record->colorSurface = true;
    record->textureID = texture;
    record->width = width;
    record->height = height;
    record->samples = samples;
    record->format = format;
    record->dimension = dimension;
    record->flags = flags;
    if (!CreateColorObjects(*record, &m_Textures))
    {
        // Objects may have been made before the failure, so they are released before the record
        // goes. The record is not in the list yet, so nothing has to be removed there.
        ReleaseRenderSurfaceD3D9(*record);
        ZARVO_DELETE(record, kMemGfxDevice);
        return RenderSurfaceHandle();
    }
    m_RenderSurfaces.push_back(record);
    return RenderSurfaceHandle(record);
}

// Follows the same ownership rules as the colour version. The format is not checked against the
// capabilities, and no dimension is stored, since depth surfaces are made as 2D only.
RenderSurfaceHandle GfxDeviceD3D9::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples, int,
                                                            int depthFormat, uint32_t flags)
{
    if (!GetGraphicsCaps().hasRenderToTexture)
        return RenderSurfaceHandle();
    RenderSurfaceD3D9* record = ZARVO_NEW(RenderSurfaceD3D9, kMemGfxDevice)();
    record->colorSurface = false;
    record->textureID = texture;
    record->width = width;
    record->height = height;
    record->samples = samples;
    record->format = depthFormat;
    record->flags = flags;
    if (!CreateDepthObjects(*record, &m_Textures))
    {
        ReleaseRenderSurfaceD3D9(*record);
        ZARVO_DELETE(record, kMemGfxDevice);
        return RenderSurfaceHandle();
    }
    m_RenderSurfaces.push_back(record);
    return RenderSurfaceHandle(record);
}

void GfxDeviceD3D9::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    RenderSurfaceD3D9* record = RecordOf(handle);
    // The caller's own handle is emptied, whether or not there was anything to destroy.
    handle.Reset();
    // The two back-buffer records are not allocated here and must never be deleted.
    if (!record || record == &GetD3D9BackBufferColor() || record == &GetD3D9BackBufferDepth())
        return;
    auto toBackBuffer = [&] {
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        RenderSurfaceHandle color(&GetD3D9BackBufferColor());
        int width = m_CurrentTargetWidth, height = m_CurrentTargetHeight;
        bool backBuffer = false;
        BindRenderSurfaces(1, &color, RenderSurfaceHandle(&GetD3D9BackBufferDepth()), 0, -1, width, height, backBuffer);
    };
    // The switch has to come before the release, or the device would go on drawing into a surface
    // whose record is gone. Once it succeeds, the active list holds just the back buffer, so the
    // loop below finds no second match and ends.
    if (m_ActiveDepth == record)
        toBackBuffer();
    for (int i = 0; i < m_ActiveColorCount; ++i)
        if (m_ActiveColors[i] == record)
            toBackBuffer();
    ReleaseRenderSurfaceD3D9(*record);
    if (record->textureID != 0)
    {
        // The units may still name this ID. Without this a later texture under the same ID could
        // be taken for one already bound.
        ForgetTextureBinding(record->textureID);
        m_Textures.ForgetTexture(record->textureID);
    }
    // The pointer leaves the list before the record is deleted, so no later walk over the list
    // meets a freed record.
    m_RenderSurfaces.erase(std::remove(m_RenderSurfaces.begin(), m_RenderSurfaces.end(), record), m_RenderSurfaces.end());
    ZARVO_DELETE(record, kMemGfxDevice);
}

// Deletes the records themselves as well as their Direct3D objects, so handles given out earlier
// must not be used afterwards. ReleaseRenderSurfaceObjects is the variant that keeps them.
void GfxDeviceD3D9::ReleaseAllRenderSurfaces()
{
    for (RenderSurfaceD3D9* record : m_RenderSurfaces)
    {
        ReleaseRenderSurfaceD3D9(*record);
        if (record->textureID != 0)
            m_Textures.ForgetTexture(record->textureID);
        ZARVO_DELETE(record, kMemGfxDevice);
    }
    m_RenderSurfaces.clear();
}

// Drops the Direct3D objects but keeps the records, so handles stay usable. Default-pool resources
// must be gone before a Direct3D 9 device can be reset, and RecreateRenderSurfaceObjects builds
// them again from the records.
void GfxDeviceD3D9::ReleaseRenderSurfaceObjects()
{
    for (RenderSurfaceD3D9* record : m_RenderSurfaces)
    {
        if (record->textureID != 0)
        {
            ForgetTextureBinding(record->textureID);
            m_Textures.ForgetTexture(record->textureID);
        }
        ReleaseRenderSurfaceD3D9(*record);
    }
    // The released targets are no longer bound, and clearing m_TargetsBound makes the next
    // BindRenderSurfaces do its full work even for the same handles.
    m_ActiveColorCount = 0;
    m_ActiveDepth = nullptr;
    m_TargetsBound = false;
}

// Rebuilds only records that have neither surface nor texture, so records still holding their
// objects are skipped. Size, format and flags come from the record, but the old pixels are lost. A
// depth record of format 0 passes through and stays empty.
void GfxDeviceD3D9::RecreateRenderSurfaceObjects()
{
    for (RenderSurfaceD3D9* record : m_RenderSurfaces)
        if (!record->surface && !record->texture)
            record->colorSurface ? CreateColorObjects(*record, &m_Textures) : CreateDepthObjects(*record, &m_Textures);
}

// False only when the first target is a colour surface made with the no-colour flag. With nothing
// bound, or with the back buffer, the answer is true.
bool GfxDeviceD3D9::ActiveColorSurfaceHasColor() const
{
    const RenderSurfaceD3D9* first = m_ActiveColorCount > 0 ? m_ActiveColors[0] : nullptr;
    return !first || !first->colorSurface || first->backBuffer || !(first->flags & kSurfaceNoColor);
}

// A texture must not be read while it is drawn into, so it is taken off every sampler before it
// becomes a target. The cached ID is reset along with the device, or the cache would still claim
// the texture is bound.
void GfxDeviceD3D9::UnbindTextureEverywhere(TextureID texture)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    // The cache tracks 32 fragment units, but Direct3D 9 has only 16 pixel samplers, so the higher
    // ones are cleared in the cache alone.
    for (int unit = 0; unit < 32; ++unit)
        if (m_States.fragmentTextures[unit] == texture)
        {
            if (d3d && unit < 16)
                d3d->SetTexture(DWORD(unit), nullptr);
            m_States.fragmentTextures[unit] = TextureID(-1);
            m_States.fragmentMipBias[unit] = kUnboundMipBias;
        }
    // The four vertex samplers have their own number range, starting at D3DVERTEXTEXTURESAMPLER0.
    for (int unit = 0; unit < 4; ++unit)
        if (m_States.vertexTextures[unit] == texture)
        {
            if (d3d)
                d3d->SetTexture(D3DVERTEXTEXTURESAMPLER0 + DWORD(unit), nullptr);
            m_States.vertexTextures[unit] = TextureID(-1);
            m_States.vertexMipBias[unit] = kUnboundMipBias;
        }
}

// Returns true only after the targets were really set. When nothing changed it returns false and
// leaves width, height and isBackBuffer as they came in, so the caller must supply sensible
// starting values.
bool GfxDeviceD3D9::BindRenderSurfaces(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                       int face, int& width, int& height, bool& isBackBuffer)
{
    // Direct3D 9 has at most four simultaneous render targets.
    count = std::clamp(count, 0, 4);
    RenderSurfaceD3D9* depthRecord = RecordOf(depth);
    // Mip level and face belong to the comparison: another face of the same cube is the same
    // record but a different target.
    bool same = m_TargetsBound && count == m_ActiveColorCount && depthRecord == m_ActiveDepth &&
                mipLevel == m_ActiveMipLevel && face == m_ActiveFace;
    for (int i = 0; i < count && same; ++i)
        same = RecordOf(colors[i]) == m_ActiveColors[i];
    if (same)
        return false;
    RenderSurfaceD3D9* first = count > 0 ? RecordOf(colors[0]) : nullptr;
    isBackBuffer = first && first->backBuffer;
    // This is the real device: a threaded client in front counts nothing of its own.
    if (!isBackBuffer)
        GetFrameStats().AddRenderTargetChange();
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d)
        return false;
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceD3D9* record = RecordOf(colors[i]);
        if (!record)
        {
            d3d->SetRenderTarget(DWORD(i), nullptr);
            continue;
        }
        if (record->textureID != 0)
            UnbindTextureEverywhere(record->textureID);
        IDirect3DSurface9* surface = nullptr;
        HRESULT fetched = D3D_OK;
        // Level and face are brought into range first, so a face of -1, as used for 2D targets,
        // reads face 0 of a cube.
        if (record->texture && record->dimension == kTexDimCUBE)
            fetched = static_cast<IDirect3DCubeTexture9*>(record->texture)
                          ->GetCubeMapSurface(D3DCUBEMAP_FACES(std::clamp(face, 0, 5)), UINT(std::max(mipLevel, 0)), &surface);
        else if (record->texture)
            fetched = static_cast<IDirect3DTexture9*>(record->texture)->GetSurfaceLevel(UINT(std::max(mipLevel, 0)), &surface);
        else if (record->surface)
        {
            // The texture calls above return a surface with an added reference. Adding one here as
            // well lets the single Release below serve all three cases.
            surface = record->surface;
            surface->AddRef();
        }
        if (!surface)
        {
            ErrorString(Format("RenderTexture error: failed to retrieve color surface [%s]", GetD3D9ErrorText(fetched)));
            continue;
        }
        const HRESULT result = d3d->SetRenderTarget(DWORD(i), surface);
        if (FAILED(result))
            ErrorString(Format("RenderTexture error: failed to set render target [%s]", GetD3D9ErrorText(result)));
        // The device holds its own reference to a bound target, so ours can go at once.
        surface->Release();
        // The size is that of the chosen level and never less than 1: a 256 x 64 texture at level
        // 7 gives 2 x 1. With several targets the last one bound decides.
        width = std::max(record->width >> std::max(mipLevel, 0), 1);
        height = std::max(record->height >> std::max(mipLevel, 0), 1);
    }
    // Slots used by the previous set but not by this one are emptied. Slot 0 is left out because
    // Direct3D 9 does not allow it to be null.
    for (int i = count; i < m_ActiveColorCount; ++i)
        if (i > 0)
            d3d->SetRenderTarget(DWORD(i), nullptr);
    if (depthRecord && depthRecord->surface)
    {
        if (depthRecord->textureID != 0)
            UnbindTextureEverywhere(depthRecord->textureID);
        const HRESULT result = d3d->SetDepthStencilSurface(depthRecord->surface);
        if (FAILED(result))
            ErrorString(Format("RenderTexture error: failed to set depth stencil [%s]", GetD3D9ErrorText(result)));
        // The format is read from the surface itself, as the record only holds the engine's own
        // format number.
        D3DSURFACE_DESC desc{};
        depthRecord->surface->GetDesc(&desc);
        SetD3D9TargetDepth(true, desc.Format);
    }
    else
    {
        d3d->SetDepthStencilSurface(nullptr);
        SetD3D9TargetDepth(false, D3DFMT_UNKNOWN);
    }
    // Slots beyond the new count are cleared too, so no pointer to an earlier record stays behind.
    std::fill(std::begin(m_ActiveColors), std::end(m_ActiveColors), nullptr);
    for (int i = 0; i < count; ++i)
        m_ActiveColors[i] = RecordOf(colors[i]);
    m_ActiveColorCount = count;
    m_ActiveDepth = depthRecord;
    m_ActiveMipLevel = mipLevel;
    m_ActiveFace = face;
    m_TargetsBound = true;
    return true;
}

void GfxDeviceD3D9::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                     int face)
{
    int width = m_BackBufferWidth > 0 ? m_BackBufferWidth : GetD3D9BackBufferColor().width;
    int height = m_BackBufferHeight > 0 ? m_BackBufferHeight : GetD3D9BackBufferColor().height;
    bool backBuffer = false;
    if (count <= 0 || !colors)
        return;
    // When the targets are unchanged, width and height still hold the back-buffer defaults from
    // above. The size in force before the call is therefore used again, not those defaults.
    const int before = m_CurrentTargetWidth, beforeHeight = m_CurrentTargetHeight;
    if (BindRenderSurfaces(count, colors, depth, mipLevel, face, width, height, backBuffer))
    {
        // The colour write mask depends on whether the target has colour.
        m_States.blend = nullptr;
        m_States.blendKnown = false;
        SetCurrentTargetSize(width, height);
    }
    else
        SetCurrentTargetSize(before, beforeHeight);
}

// An index outside the bound targets gives an empty handle.
RenderSurfaceHandle GfxDeviceD3D9::GetActiveRenderColorSurface(int index)
{
    return RenderSurfaceHandle(index >= 0 && index < m_ActiveColorCount ? m_ActiveColors[index] : nullptr);
}

RenderSurfaceHandle GfxDeviceD3D9::GetActiveRenderDepthSurface()
{
    return RenderSurfaceHandle(m_ActiveDepth);
}

// Copies one whole colour surface onto another, merging the samples of a multisampled source. Each
// mismatch found beforehand logs a warning and leaves the destination as it was.
void GfxDeviceD3D9::ResolveColorSurface(RenderSurfaceHandle sourceHandle, RenderSurfaceHandle destinationHandle)
{
    RenderSurfaceD3D9* source = RecordOf(sourceHandle);
    RenderSurfaceD3D9* destination = RecordOf(destinationHandle);
    if (!source || !destination || !source->colorSurface || !destination->colorSurface)
        {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    // Records without a stored level-0 surface, cube targets among them, stop here.
    if (!source->surface || !destination->surface)
        {
        WarningString("RenderTexture: Resolving NULL surfaces.");
        return;
    }
    if (source->dimension != destination->dimension)
        {
        WarningString("RenderTexture: Resolving surfaces of different types.");
        return;
    }
    if (source->format != destination->format)
        {
        WarningString("RenderTexture: Resolving surfaces of different formats.");
        return;
    }
    if (source->width != destination->width || source->height != destination->height)
        {
        WarningString("RenderTexture: Resolving surfaces of different sizes.");
        return;
    }
    if (IDirect3DDevice9* d3d = GetD3DDevice())
        d3d->StretchRect(source->surface, nullptr, destination->surface, nullptr, D3DTEXF_NONE);
}

void GfxDeviceD3D9::ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle depthHandle)
{
    RenderSurfaceD3D9* depth = RecordOf(depthHandle);
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!depth || !d3d)
        return;
    // The driver's resolve request: a point drawn with this size code while the depth texture is bound.
    constexpr D3DRENDERSTATETYPE kPointSize = D3DRENDERSTATETYPE(154);
    d3d->SetRenderState(kPointSize, 0);
    // The texture has to be at unit 0 before the draw and stay there. The point itself is drawn at
    // size 0, and the request code is set only afterwards.
    SetTexture(kShaderFragment, 0, 0, depth->textureID, kTexDim2D, 0.0f);
    const float point[3] = {0.0f, 0.0f, 0.0f};
    // One vertex of three floats, hence the stride of 12.
    d3d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, point, 12);
    d3d->SetRenderState(kPointSize, 0x7FA05000);
}

// Fills rgba with four bytes per pixel, bottom row first. The buffer must hold width x height x 4
// bytes, which cannot be checked here.
bool GfxDeviceD3D9::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d || !rgba)
        return false;
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* source = ReadableRenderTarget(*d3d, desc);
    if (!source)
        return false;
    const bool read = ReadbackSurfacePixels(*d3d, source, desc, left, bottom, width, height,
                                            [&](int row, int x, const uint8_t pixel[4]) {
                                                // At a width of 100, row 2 and x 5 land at byte (200
                                                // + 5) * 4 = 820.
                                                std::memcpy(rgba + (size_t(row) * width + x) * 4, pixel, 4);
                                            });
    source->Release();
    return read;
}

bool GfxDeviceD3D9::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                  int destY)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    // A rectangle reaching outside the image would write past its pixels.
    if (!d3d || !image.GetImageData() || destX < 0 || destY < 0 || destX + width > image.GetWidth() ||
        destY + height > image.GetHeight())
        return false;
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* source = ReadableRenderTarget(*d3d, desc);
    if (!source)
        return false;
    const int format = image.GetFormat();
    uint8_t* base = image.GetImageData();
    const int rowBytes = image.GetRowBytes();
    const bool read = ReadbackSurfacePixels(*d3d, source, desc, left, bottom, width, height,
                                            [&](int row, int x, const uint8_t p[4]) {
                                                // Rows are placed by the image's own row size, which
                                                // may be larger than its pixels need. Both counts
                                                // run from the bottom, so no flip is needed.
                                                uint8_t* out = base + size_t(destY + row) * rowBytes;
                                                if (format == 5)
                                                {
                                                    uint8_t* px = out + size_t(destX + x) * 4;
                                                    // This format stores alpha first: R, G, B, A of 10,
                                                    // 20, 30, 255 is written as 255, 10, 20, 30.
                                                    px[0] = p[3], px[1] = p[0], px[2] = p[1], px[3] = p[2];
                                                }
                                                else if (format == 3)
                                                    std::memcpy(out + size_t(destX + x) * 3, p, 3);
                                            });
    source->Release();
    return read;
}

// Copies a rectangle of the currently bound target on the graphics device, without a trip through
// system memory. Surfaces without a texture ID are ignored.
void GfxDeviceD3D9::GrabIntoRenderTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle, int x, int y, int width,
                                          int height)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    RenderSurfaceD3D9* color = RecordOf(colorHandle);
    if (!d3d || !color || color->textureID == 0)
        return;
    IDirect3DSurface9* target = nullptr;
    if (FAILED(d3d->GetRenderTarget(0, &target)) || !target)
        return;
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DBaseTexture9* texture = m_Textures.GetNativeTexture(color->textureID);
    IDirect3DSurface9* level = nullptr;
    // Only a 2D texture has the level call used here, so the type is tested before the cast.
    if (texture && texture->GetType() == D3DRTYPE_TEXTURE &&
        SUCCEEDED(static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &level)) && level)
    {
        // Turned from bottom-up to top-down as in ReadbackSurfacePixels: y 100 and height 50 in a
        // target 600 high give rows 450 to 500.
        const RECT rect{LONG(x), LONG(int(desc.Height) - y - height), LONG(x + width), LONG(int(desc.Height) - y)};
        // With no destination rectangle the whole top level is filled, so a region of another size
        // is stretched to fit.
        d3d->StretchRect(target, &rect, level, nullptr, D3DTEXF_NONE);
        level->Release();
    }
    target->Release();
}

void* GfxDeviceD3D9::GetNativeTexturePointer(TextureID texture)
{
    return m_Textures.GetNativeTexture(texture);
}

// Puts a native texture pointer under a newly made ID and returns that ID as an integer.
intptr_t GfxDeviceD3D9::CreateExternalTextureFromNative(intptr_t nativeTexture)
{
    const TextureID id = CreateTextureID();
    m_Textures.SetExternalTexture(id, reinterpret_cast<IDirect3DBaseTexture9*>(nativeTexture));
    return intptr_t(id);
}

void GfxDeviceD3D9::UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture)
{
    m_Textures.SetExternalTexture(texture, reinterpret_cast<IDirect3DBaseTexture9*>(nativeTexture));
    // The ID may already be bound with the previous native texture, so the cached binding must go
    // for the new one to be set.
    ForgetTextureBinding(texture);
}

void GfxDeviceD3D9::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                    int height, int format, int mipCount, uint32_t flags, int skipMipLevels, int usage,
                                    int colorSpace)
{
    m_Textures.Upload2D(texture, dimension, data, dataSize, width, height, format, mipCount, flags, skipMipLevels,
                        usage, colorSpace);
    // A texture made anew is not the one the units hold.
    ForgetTextureBinding(texture);
}

void GfxDeviceD3D9::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                           int y, int width, int height, int format, int colorSpace)
{
    // Unlike the whole-texture uploads, this leaves the cached unit bindings alone.
    m_Textures.UploadSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format, colorSpace);
}

void GfxDeviceD3D9::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                                      int format, int mipCount, uint32_t flags, int colorSpace)
{
    m_Textures.UploadCube(texture, data, dataSize, faceDataSize, size, format, mipCount, flags, colorSpace);
    // As with 2D uploads, a unit may still hold the texture that this ID meant before.
    ForgetTextureBinding(texture);
}

void GfxDeviceD3D9::UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                    int depth, int format, int mipCount, uint32_t flags)
{
    m_Textures.Upload3D(texture, data, dataSize, width, height, depth, format, mipCount, flags);
    ForgetTextureBinding(texture);
}

void GfxDeviceD3D9::DeleteTexture(TextureID texture)
{
    m_Textures.DeleteTexture(texture);
    // Otherwise the cache would keep naming an ID whose texture no longer exists.
    ForgetTextureBinding(texture);
}
