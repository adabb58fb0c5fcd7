/*
 * Reads pixels back from the bound render target and moves surface contents between render
 * textures. Screenshot and image reads share one path: the target is resolved to one sample if
 * needed, the clamped rectangle is copied into a staging texture, and the mapped rows are written
 * out bottom row first. Grabs into a render texture use a direct copy when the formats are of one
 * family and a textured quad otherwise. Both borrow resolve textures from a small cache that keeps
 * ownership of them.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Readback.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11RenderSurfaces.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <algorithm>
#include <cstring>

namespace
{
bool ReadbackLevel10()
{
    return GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex10_0;
}

// A rectangle measured from the bottom-left corner of a target of height
// boxHeight, as a Direct3D box clamped to the resource's size: no copy reads
// outside it. skipLeft and skipTop say where the clamped box starts inside
// the rectangle.
struct ReadbackBoxD3D11
{
    D3D11_BOX box{};
    int skipLeft = 0;
    int skipTop = 0;
    int width = 0;
    int height = 0;
};

// Turns a rectangle measured from the bottom-left into a box measured from the top-left. Returns
// false and leaves out untouched when the rectangle is empty or lies wholly outside the resource.
bool MakeReadbackBox(int left, int bottom, int width, int height, int boxHeight, int resourceWidth,
                     int resourceHeight, ReadbackBoxD3D11& out)
{
    if (width <= 0 || height <= 0)
        return false;
    // For left -10, bottom 20 and size 100 x 50 in an 800 x 600 target, top is 600 - 20 - 50 =
    // 530. Columns -10..90 clamp to 0..90, giving skipLeft 10 and width 90, while rows 530..580
    // fit and keep skipTop 0.
    const int top = boxHeight - bottom - height;
    const int x0 = std::max(0, left), x1 = std::min(resourceWidth, left + width);
    const int y0 = std::max(0, top), y1 = std::min(resourceHeight, top + height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    out.box = {UINT(x0), UINT(y0), 0, UINT(x1), UINT(y1), 1};
    out.skipLeft = x0 - left;
    out.skipTop = y0 - top;
    out.width = x1 - x0;
    out.height = y1 - y0;
    return true;
}

// Makes a texture the CPU can map for reading, owned by the caller. The name is a format string
// that takes the width and height.
ID3D11Texture2D* CreateReadStaging(int width, int height, DXGI_FORMAT format, const char* name)
{
    ID3D11Device* device = GetD3D11Device();
    if (!device)
        return nullptr;
    const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), 1, 1, format, {1, 0}, D3D11_USAGE_STAGING, 0,
                                    D3D11_CPU_ACCESS_READ, 0};
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging)))
        return nullptr;
    SetD3D11DebugName(staging, Format(name, width, height).c_str());
    return staging;
}

bool IsTypelessReadFormat(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_R8G8B8A8_TYPELESS || format == DXGI_FORMAT_B8G8R8A8_TYPELESS;
}

// The bound render target's 2D texture and the format its view writes, or null.
ID3D11Texture2D* BoundTargetTexture(ID3D11DeviceContext* context, D3D11_TEXTURE2D_DESC& desc, DXGI_FORMAT& viewFormat)
{
    ID3D11RenderTargetView* view = nullptr;
    // OMGetRenderTargets and GetResource each add a reference. The view's is dropped below; the
    // texture's passes to the caller, who must release it.
    context->OMGetRenderTargets(1, &view, nullptr);
    if (!view)
        return nullptr;
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
    view->GetDesc(&viewDesc);
    viewFormat = viewDesc.Format;
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    view->Release();
    if (!resource)
        return nullptr;
    D3D11_RESOURCE_DIMENSION type = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&type);
    if (type != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    {
        resource->Release();
        return nullptr;
    }
    auto* texture = static_cast<ID3D11Texture2D*>(resource);
    texture->GetDesc(&desc);
    return texture;
}
} // namespace

// Each entry is reset to its default state after its objects are released, so the cache can be
// filled again afterwards.
void ResolveTextureCacheD3D11::Release()
{
    for (ResolveTextureEntryD3D11& entry : entries)
    {
        SafeReleaseD3D11(entry.shaderResourceView);
        SafeReleaseD3D11(entry.texture);
        entry = ResolveTextureEntryD3D11();
    }
}

// Gives a single-sample texture of the requested size and format: a matching entry, else an empty
// one filled, else the least recently used one replaced. The cache keeps ownership and a later
// call may replace the entry, so it should be used at once. Null means the texture or its view
// could not be made.
ResolveTextureEntryD3D11* GetResolveTextureD3D11(ResolveTextureCacheD3D11& cache, int width, int height, int format,
                                                 bool srgb)
{
    ++cache.useCounter;
    ResolveTextureEntryD3D11* empty = nullptr;
    ResolveTextureEntryD3D11* oldest = &cache.entries[0];
    uint32_t oldestAge = 0;
    for (ResolveTextureEntryD3D11& entry : cache.entries)
    {
        if (entry.width == width && entry.height == height && entry.format == format && entry.srgb == uint8_t(srgb) &&
            entry.width != 0)
        {
            entry.lastUse = cache.useCounter;
            return &entry;
        }
        if (entry.width == 0)
        {
            if (!empty)
                empty = &entry;
            continue;
        }
        // Unsigned subtraction keeps ages right when the counter wraps: a counter of 2 and a last
        // use of 0xFFFFFFFF give an age of 3.
        const uint32_t age = cache.useCounter - entry.lastUse;
        if (age > oldestAge)
        {
            oldestAge = age;
            oldest = &entry;
        }
    }
    ResolveTextureEntryD3D11* entry = empty;
    if (!entry)
    {
        entry = oldest;
        // Marked empty before anything below can fail, so a failed creation leaves a free slot and
        // not one that matches a request with no texture behind it.
        entry->width = entry->height = 0;
        SafeReleaseD3D11(entry->texture);
        SafeReleaseD3D11(entry->shaderResourceView);
    }
    ID3D11Device* device = GetD3D11Device();
    const bool level10 = ReadbackLevel10();
    // Typeless storage can be viewed as linear or as sRGB. Below level 10.0 the texture gets a
    // typed format instead, and its view is not sRGB. A negative value means there is no format to
    // use.
    const int textureFormat = level10 ? GetRenderTextureTypelessFormatD3D11(format) : GetRenderTextureViewDXGIFormat(format, false);
    if (!device || textureFormat < 0)
        return nullptr;
    const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), 1, 1, DXGI_FORMAT(textureFormat), {1, 0},
                                    D3D11_USAGE_DEFAULT,
                                    level10 ? D3D11_BIND_SHADER_RESOURCE
                                            : D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                    0, 0};
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) || !texture)
        return nullptr;
    SetD3D11DebugName(texture, Format("ResolveTexture2D-%dx%d", width, height).c_str());
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
    viewDesc.Format = DXGI_FORMAT(GetRenderTextureDXGIFormat(format, srgb && level10));
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED(device->CreateShaderResourceView(texture, &viewDesc, &view)) || !view)
    {
        texture->Release();
        return nullptr;
    }
    SetD3D11DebugName(view, Format("ResolveTexture2D-SRV-%dx%d", width, height).c_str());
    // The entry is filled in only once both objects exist; its non-zero width is what marks it as
    // in use.
    entry->width = width;
    entry->height = height;
    entry->format = format;
    entry->srgb = uint8_t(srgb);
    entry->texture = texture;
    entry->shaderResourceView = view;
    entry->lastUse = cache.useCounter;
    return entry;
}

// Works on the numeric ranges of DXGI_FORMAT: 28, R8G8B8A8_UNORM, falls in 23..47 and gives 32,
// and 71, BC1_UNORM, gives 4. Block-compressed formats report their average per pixel, and numbers
// outside the listed ranges give 0.
int GetDXGIFormatBitsPerPixel(int format)
{
    if (format >= 1 && format <= 4)
        return 128;
    if (format >= 5 && format <= 8)
        return 96;
    if (format >= 9 && format <= 22)
        return 64;
    if ((format >= 23 && format <= 47) || (format >= 67 && format <= 69) || (format >= 87 && format <= 93))
        return 32;
    if ((format >= 48 && format <= 59) || format == 85 || format == 86)
        return 16;
    if ((format >= 60 && format <= 65) || (format >= 73 && format <= 78) || (format >= 82 && format <= 84) ||
        (format >= 94 && format <= 99))
        return 8;
    if (format == 66)
        return 1;
    if ((format >= 70 && format <= 72) || (format >= 79 && format <= 81))
        return 4;
    return 0;
}

// Writes four-byte source pixels, top row first, into an image stored bottom row first. RGB24 and
// ARGB32 are handled; other formats leave the image as it was.
void CopyReadbackRowsToImage(ImageReference& image, int width, int height, int destX, int destY, const uint8_t* data,
                             int rowPitch, bool bgra)
{
    const int format = image.GetFormat();
    if (format != kTexFormatRGB24 && format != kTexFormatARGB32)
        return;
    const int bytes = format == kTexFormatRGB24 ? 3 : 4;
    for (int r = 0; r < height; ++r)
    {
        // With height 4 and destY 10, source row 0 lands in image row 13 and source row 3 in row
        // 10.
        const int row = destY + height - 1 - r;
        // Rows and pixels outside the image are dropped rather than written past it.
        if (row < 0 || row >= image.GetHeight())
            continue;
        // The pitch of a mapped texture can be larger than width * 4, so rows are stepped by the
        // pitch.
        const uint8_t* in = data + size_t(r) * rowPitch;
        uint8_t* out = image.GetImageData() + size_t(row) * image.GetRowBytes();
        for (int x = 0; x < width; ++x)
        {
            const int column = destX + x;
            if (column < 0 || column >= image.GetWidth())
                continue;
            const uint8_t* pixel = in + x * 4;
            const uint8_t red = bgra ? pixel[2] : pixel[0], green = pixel[1], blue = bgra ? pixel[0] : pixel[2];
            uint8_t* target = out + size_t(column) * bytes;
            if (bytes == 3)
            {
                target[0] = red;
                target[1] = green;
                target[2] = blue;
            }
            else
            {
                // ARGB32 keeps alpha in the first byte, whereas the RGB24 branch drops it.
                target[0] = pixel[3];
                target[1] = red;
                target[2] = green;
                target[3] = blue;
            }
        }
    }
}

// --- the device's operations ------------------------------------------------------

bool GfxDeviceD3D11::ReadTargetD3D11(int left, int bottom, int width, int height, bool screenshot,
                                     uint8_t* pixels, ImageReference* image, int destX, int destY)
{
    // Done before the bound view is queried, because a rebind can change which view, and so which
    // format, is bound.
    RebindIfSRGBChanged();
    ID3D11DeviceContext* context = GetD3D11Context();
    RenderColorSurfaceD3D11* readable = GetReadableColorSurfaceD3D11(*this);
    if (!context || !readable)
        return false;
    D3D11_TEXTURE2D_DESC desc{};
    DXGI_FORMAT viewFormat = DXGI_FORMAT_UNKNOWN;
    ID3D11Texture2D* target = BoundTargetTexture(context, desc, viewFormat);
    if (!target)
        return false;
    bool bgra;
    switch (desc.Format)
    {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: bgra = false; break;
    case DXGI_FORMAT_B8G8R8A8_UNORM: bgra = true; break;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        bgra = true;
        // Screenshots accept BGRA only in its plain UNORM form, while image reads take the
        // typeless and sRGB forms too.
        if (!screenshot)
            break;
        [[fallthrough]];
    default: target->Release(); return false;
    }
    ReadbackBoxD3D11 box;
    // A screenshot's rectangle is flipped against the current target height, an image read's
    // against the height of the texture itself. Clamping uses the texture's size in both cases.
    const int boxHeight = screenshot ? GetCurrentTargetHeight() : int(desc.Height);
    if (!MakeReadbackBox(left, bottom, width, height, boxHeight, int(desc.Width), int(desc.Height), box))
    {
        target->Release();
        return false;
    }
    ID3D11Texture2D* source = target;
    // A multisampled texture cannot be copied into the single-sample staging texture, so its
    // samples are resolved first. The resolve texture is only borrowed; target remains the
    // reference to release.
    if (desc.SampleDesc.Count != 1)
    {
        ResolveTextureEntryD3D11* entry =
            GetResolveTextureD3D11(*m_ResolveCache, int(desc.Width), int(desc.Height), readable->format, m_SRGBWrite);
        if (!entry)
        {
            target->Release();
            return false;
        }
        // A typeless texture resolves through the format its view writes.
        context->ResolveSubresource(entry->texture, 0, target, 0, IsTypelessReadFormat(desc.Format) ? viewFormat : desc.Format);
        source = entry->texture;
    }
    // Only as large as the clamped box, and of the same format family as the source, so the copy
    // moves the bytes without conversion.
    ID3D11Texture2D* staging =
        CreateReadStaging(box.width, box.height, bgra ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM,
                          screenshot ? "CaptureScreenshot-Texture2D-%dx%d" : "Readback-Texture2D-%dx%d");
    if (!staging)
    {
        target->Release();
        return false;
    }
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, source, 0, &box.box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Mapping without flags waits until the GPU has finished the copy above.
    if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)))
    {
        staging->Release();
        target->Release();
        return false;
    }
    const uint8_t* rows = static_cast<const uint8_t*>(mapped.pData);
    // Both branches place the clamped box inside the full rectangle and leave clipped pixels
    // unwritten. For height 50, skipTop 5 and a box 40 rows high, the first mapped row goes to
    // output row 49 - 5 = 44; the image path gets there as destY + (50 - 40 - 5) + 39.
    if (screenshot)
        for (int r = 0; r < box.height; ++r)
        {
            uint8_t* out = pixels + (size_t(height - 1 - box.skipTop - r) * width + box.skipLeft) * 4;
            const uint8_t* in = rows + size_t(r) * mapped.RowPitch;
            std::memcpy(out, in, size_t(box.width) * 4);
            // The output is RGBA, so BGRA rows have red and blue swapped in place after the copy.
            if (bgra)
                for (int x = 0; x < box.width; ++x)
                    std::swap(out[x * 4], out[x * 4 + 2]);
        }
    else
        CopyReadbackRowsToImage(*image, box.width, box.height, destX + box.skipLeft,
                                destY + height - box.height - box.skipTop, rows, int(mapped.RowPitch), bgra);
    context->Unmap(staging, 0);
    staging->Release();
    target->Release();
    return true;
}

// The buffer must hold width * height * 4 bytes even when the rectangle reaches outside the
// target, since its rows keep the full width as their stride.
bool GfxDeviceD3D11::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    return rgba32 && ReadTargetD3D11(left, bottom, width, height, true, rgba32, nullptr, 0, 0);
}

// The rectangle's bottom-left corner lands at destX, destY; whatever falls outside the image is
// dropped.
bool GfxDeviceD3D11::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                   int destY)
{
    return ReadTargetD3D11(left, bottom, width, height, false, nullptr, &image, destX, destY);
}

// Copies a rectangle of the bound colour target into a render texture. Formats of one family take
// a direct copy to the destination's top-left corner; others are drawn as a quad that stretches
// the rectangle over the whole destination. The depth handle is used only when drawing.
void GfxDeviceD3D11::GrabIntoRenderTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle, int x, int y,
                                           int width, int height)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    RenderColorSurfaceD3D11* bound = m_BoundColor;
    if (!context || !colorHandle.IsValid() || !colorHandle.object->colorSurface || !bound || !bound->texture)
        return;
    RenderColorSurfaceD3D11* readable = GetReadableColorSurfaceD3D11(*this);
    if (!readable)
        return;
    const bool srgb = ReadbackLevel10() && (readable->flags & kSurfaceCreateSRGB);
    auto* destinationSurface = static_cast<RenderColorSurfaceD3D11*>(colorHandle.object);
    TextureEntryD3D11* entry = m_Textures->FindEntry(destinationSurface->textureID);
    if (!entry || !entry->resource)
        return;
    RebindIfSRGBChanged();
    D3D11_RESOURCE_DIMENSION sourceType = D3D11_RESOURCE_DIMENSION_UNKNOWN, destinationType = sourceType;
    bound->texture->GetType(&sourceType);
    entry->resource->GetType(&destinationType);
    if (sourceType != D3D11_RESOURCE_DIMENSION_TEXTURE2D || destinationType != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        return;
    auto* source = static_cast<ID3D11Texture2D*>(bound->texture);
    D3D11_TEXTURE2D_DESC sourceDesc{};
    source->GetDesc(&sourceDesc);
    const int sourceBits = GetDXGIFormatBitsPerPixel(sourceDesc.Format);
    // Needed only when drawing. It has to follow the source: after a resolve the quad samples the
    // resolved texture, not the multisampled one.
    ID3D11ShaderResourceView* view = bound->shaderResourceView;
    if (sourceDesc.SampleDesc.Count != 1)
    {
        ResolveTextureEntryD3D11* resolved =
            GetResolveTextureD3D11(*m_ResolveCache, int(sourceDesc.Width), int(sourceDesc.Height), readable->format, srgb);
        if (!resolved)
            return;
        context->ResolveSubresource(resolved->texture, 0, source, 0,
                                    DXGI_FORMAT(GetRenderTextureViewDXGIFormat(readable->format, srgb)));
        source = resolved->texture;
        view = resolved->shaderResourceView;
    }
    auto* destination = static_cast<ID3D11Texture2D*>(entry->resource);
    D3D11_TEXTURE2D_DESC destinationDesc{};
    destination->GetDesc(&destinationDesc);
    // A copy needs formats of one family, not only of one size.
    if (GetDXGIFormatBitsPerPixel(destinationDesc.Format) == sourceBits &&
        GetRenderTextureTypelessFormatD3D11(destinationSurface->format) == GetRenderTextureTypelessFormatD3D11(readable->format))
    {
        ReadbackBoxD3D11 box;
        // Clamping to the smaller of the two sizes keeps the box inside both textures: going from
        // 800 x 600 to 512 x 512, nothing past column or row 512 is copied.
        if (MakeReadbackBox(x, y, width, height, GetCurrentTargetHeight(),
                            int(std::min(sourceDesc.Width, destinationDesc.Width)),
                            int(std::min(sourceDesc.Height, destinationDesc.Height)), box))
            context->CopySubresourceRegion(destination, 0, 0, 0, 0, source, 0, &box.box);
        return;
    }
    // Drawing replaces the viewport, scissor and render targets, so they are read first and put
    // back afterwards.
    int viewport[4], scissor[4];
    GetViewport(viewport);
    const bool scissorOn = IsScissorEnabled();
    GetScissorRect(scissor);
    SetViewport(0, 0, int(destinationDesc.Width), int(destinationDesc.Height));
    DisableScissor();
    RenderSurfaceHandle savedColor = GetActiveRenderColorSurface(0);
    RenderSurfaceHandle savedDepth = GetActiveRenderDepthSurface();
    SetRenderTargets(1, &colorHandle, depthHandle, 0, -1);
    // Texture v runs down from the top, so y is flipped. In an 800 x 600 source, x 100, y 150 and
    // size 200 x 300 give u from 0.125 to 0.375, with v 0.75 at the bottom edge and 0.25 at the
    // top.
    const float W = float(sourceDesc.Width), H = float(sourceDesc.Height);
    DrawTexturedQuadD3D11(float(x) / W, float(H - float(y)) / H, float(x + width) / W, float(H - float(y) - float(height)) / H,
                          0.0f, view);
    SetRenderTargets(1, &savedColor, savedDepth, 0, -1);
    SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (scissorOn)
        SetScissorRect(scissor[0], scissor[1], scissor[2], scissor[3]);
}

// Draws the view over the whole viewport through immediate mode and a unit-square projection. The
// three matrices are put back at the end, but fog, lighting, shaders, blend, depth and raster
// state stay as set here, so later drawing has to set what it needs.
void GfxDeviceD3D11::DrawTexturedQuadD3D11(float uLeft, float vBottom, float uRight, float vTop, float z,
                                           ID3D11ShaderResourceView* view)
{
    float savedView[16], savedWorld[16], savedProjection[16];
    std::memcpy(savedView, GetViewMatrix(), sizeof(savedView));
    std::memcpy(savedWorld, GetWorldMatrix(), sizeof(savedWorld));
    std::memcpy(savedProjection, GetProjectionMatrix(), sizeof(savedProjection));
    Matrix4x4f ortho;
    ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    SetProjectionMatrix(ortho.GetPtr());
    SetViewMatrix(Matrix4x4f::identity.GetPtr());
    DisableFog();
    SetFFLighting(false, false, 0);
    DisableLights(0);
    GpuSubProgram* programs[kShaderTypeCount] = {};
    ::SetShaders(*this, programs, nullptr);
    GfxBlendState blend;
    blend.srcBlend = blend.srcBlendAlpha = 1;
    blend.dstBlend = blend.dstBlendAlpha = 0;
    blend.renderTargetWriteMask = 15;
    SetBlendState(CreateBlendState(blend), 0.0f);
    GfxDepthState depth;
    depth.depthWrite = 0;
    depth.depthFunc = 8;
    SetDepthState(CreateDepthState(depth));
    SetRasterState(CreateRasterState(GfxRasterState()));
    TextureCombinerStage stage;
    stage.textureName = int(0xC0000000u);
    stage.colorCombiner = 0x01010000u;
    stage.alphaCombiner = 0x01050004u;
    TextureCombinersHandle combiners = CreateTextureCombiners(1, &stage, 0);
    TexEnvData binding;
    binding.SetPacked(kTexDim2D, 0, true);
    const float white[1][4] = {{1.0f, 1.0f, 1.0f, 1.0f}};
    SetTextureCombinersThreadable(combiners, &binding, white);
    ImmediateBegin(kPrimitiveQuads);
    // Each corner is u, v, x, y. vBottom goes with y 0, so the picture stays upright.
    const float corners[4][4] = {{uLeft, vBottom, 0, 0}, {uLeft, vTop, 0, 1}, {uRight, vTop, 1, 1}, {uRight, vBottom, 1, 0}};
    for (const auto& corner : corners)
    {
        ImmediateTexCoord(0, corner[0], corner[1], 0.0f);
        ImmediateVertex(corner[2], corner[3], z);
    }
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        ID3D11SamplerState* sampler = m_Textures->GetBuiltinSamplerD3D11(0);
        // Bound straight to the context, after the combiners are set and before ImmediateEnd
        // submits the quad, so the draw samples this view. The texture manager then forgets slot
        // 0, as its own record of the slot no longer matches what is bound.
        context->PSSetShaderResources(0, 1, &view);
        context->PSSetSamplers(0, 1, &sampler);
        m_Textures->ForgetPixelSlot0();
        ImmediateEnd();
        // Direct3D 11 does not let a texture be shader input and render target at once, and the
        // grab binds the previous target again right after this draw.
        ID3D11ShaderResourceView* none = nullptr;
        context->PSSetShaderResources(0, 1, &none);
    }
    else
        ImmediateEnd();
    DeleteTextureCombiners(combiners);
    SetViewMatrix(savedView);
    SetWorldMatrix(savedWorld);
    SetProjectionMatrix(savedProjection);
}

// Copies or resolves one colour surface into another of the same dimension, format and size. A
// mismatch logs a warning, for the first difference found, and leaves the destination unchanged.
void GfxDeviceD3D11::ResolveColorSurface(RenderSurfaceHandle sourceHandle, RenderSurfaceHandle destinationHandle)
{
    RenderSurfaceBase* src = sourceHandle.object;
    RenderSurfaceBase* dst = destinationHandle.object;
    if (!src || !dst || !src->colorSurface || !dst->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    auto* source = static_cast<RenderColorSurfaceD3D11*>(src);
    auto* destination = static_cast<RenderColorSurfaceD3D11*>(dst);
    if (source->dimension != destination->dimension)
        WarningString("RenderTexture: Resolving surfaces of different types.");
    else if (source->format != destination->format)
        WarningString("RenderTexture: Resolving surfaces of different formats.");
    else if (source->width != destination->width || source->height != destination->height)
        WarningString("RenderTexture: Resolving surfaces of different sizes.");
    else if (ID3D11DeviceContext* context = GetD3D11Context(); context && source->texture && destination->texture)
    {
        // With one sample on both sides the whole resource is copied, mip levels included, so
        // there is nothing to generate afterwards.
        if (source->samples <= 1 && destination->samples <= 1)
        {
            context->CopyResource(destination->texture, source->texture);
            return;
        }
        context->ResolveSubresource(destination->texture, 0, source->texture, 0,
                                    DXGI_FORMAT(GetRenderTextureViewDXGIFormat(destination->format, false)));
        // The resolve writes only the top mip level, so the smaller ones are rebuilt from it.
        if ((destination->flags & kSurfaceCreateMipmap) && (destination->flags & kSurfaceCreateAutoGenMips) &&
            destination->mipsShaderResourceView)
            context->GenerateMips(destination->mipsShaderResourceView);
    }
}

// Copies the depth surface bound at the moment; the second handle is ignored. CopyResource
// converts nothing, so the destination must match the depth texture in size and have a compatible
// format.
void GfxDeviceD3D11::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle)
{
    if (!colorHandle.IsValid())
        return;
    TextureEntryD3D11* entry = m_Textures->FindEntry(colorHandle.object->textureID);
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!entry || !entry->resource || !context || !m_BoundDepth || !m_BoundDepth->texture)
        return;
    context->CopyResource(entry->resource, m_BoundDepth->texture);
}
