// The device's texture and render-target operations, forwarded to the
// texture entries (D3D11Textures.h) and the render surfaces (D3D11RenderSurfaces.h).

#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11RenderSurfaces.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"

#include <algorithm>

void GfxDeviceD3D11::SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int, float mipBias)
{
    // The resource of the bound colour surface goes along so that the texture entries can compare
    // it with the texture being set. It is null while no colour surface is recorded by
    // RecordBoundViewsD3D11.
    const ID3D11Resource* target = m_BoundColor ? m_BoundColor->texture : nullptr;
    m_Textures->SetTexture(int(stage), unit, samplerUnit, texture, mipBias, target);
}

// The unnamed parameters belong to the common device interface and have no effect here.
void GfxDeviceD3D11::SetTextureParams(TextureID texture, int, int filter, int wrap, int anisoLevel, bool hasMipMaps,
                                      int)
{
    m_Textures->SetTextureParams(texture, filter, wrap, anisoLevel, hasMipMaps);
}

void GfxDeviceD3D11::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                     int height, int format, int mipCount, uint32_t uploadFlags, int skipMipLevels,
                                     int usageMode, int colorSpace)
{
    // A negative size is raised to 0 before the conversion; -1 taken directly as size_t would
    // become the largest possible size.
    m_Textures->UploadTexture2D(texture, dimension, data, size_t(std::max(0, dataSize)), width, height, format,
                                mipCount, uploadFlags, skipMipLevels, usageMode, colorSpace);
}

// Replaces a rectangle of one mip level. The size is clamped as in UploadTexture2D, while position
// and extent are forwarded unchecked.
void GfxDeviceD3D11::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                            int y, int width, int height, int format, int)
{
    m_Textures->UploadTextureSubData2D(texture, data, size_t(std::max(0, dataSize)), mipLevel, x, y, width, height,
                                       format);
}

// The upload flags are dropped. Only the total size is clamped; faceDataSize, the size of one
// face's data, is passed on as it came.
void GfxDeviceD3D11::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                                       int format, int mipCount, uint32_t, int colorSpace)
{
    m_Textures->UploadTextureCube(texture, data, size_t(std::max(0, dataSize)), faceDataSize, size, format, mipCount,
                                  colorSpace);
}

// Takes neither upload flags nor a colour space into account: the flags are unnamed here, and the
// interface has no colour space argument for volumes.
void GfxDeviceD3D11::UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                     int depth, int format, int mipCount, uint32_t)
{
    m_Textures->UploadTexture3D(texture, data, size_t(std::max(0, dataSize)), width, height, depth, format, mipCount);
}

void GfxDeviceD3D11::DeleteTexture(TextureID texture)
{
    m_Textures->DeleteTexture(texture);
}

SparseTextureInfo GfxDeviceD3D11::CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                      int mipCount, int colorSpace)
{
    return m_Textures->CreateSparseTextureD3D11(texture, width, height, format, mipCount, colorSpace);
}

// The size stays a signed int on this path and is forwarded without the clamp used by the
// whole-texture uploads.
void GfxDeviceD3D11::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mipLevel,
                                             const uint8_t* data, int dataSize, int rowPitch)
{
    m_Textures->UploadSparseTextureTileD3D11(texture, tileX, tileY, mipLevel, data, dataSize, rowPitch);
}

intptr_t GfxDeviceD3D11::CreateExternalTextureFromNative(intptr_t nativeTexture)
{
    return m_Textures->CreateExternalTextureFromNative(nativeTexture);
}

void GfxDeviceD3D11::UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture)
{
    m_Textures->UpdateExternalTextureFromNative(texture, nativeTexture);
}

// Returns null for an id without an entry. No reference is added here, so the pointer is borrowed
// and the caller must not release it on the strength of this call.
void* GfxDeviceD3D11::GetNativeTexturePointer(TextureID texture)
{
    const TextureEntryD3D11* entry = m_Textures->FindEntry(texture);
    return entry ? entry->resource : nullptr;
}

RenderSurfaceHandle GfxDeviceD3D11::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                             int depth, int dimension, int format,
                                                             uint32_t createFlags)
{
    // The helper takes createFlags before format, the reverse of this method's own order. Both are
    // integers, so a swap would compile without complaint.
    return CreateRenderColorSurfaceD3D11(*this, texture, width, height, samples, depth, dimension, createFlags, format,
                                         *m_Textures);
}

RenderSurfaceHandle GfxDeviceD3D11::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                             int dimension, int depthFormat, uint32_t createFlags)
{
    // Here the helper keeps depthFormat before createFlags, unlike the colour version above.
    return CreateRenderDepthSurfaceD3D11(*this, texture, width, height, samples, dimension, depthFormat, createFlags,
                                         *m_Textures);
}

// The handle is taken by reference, so the helper works on the caller's own variable and not on a
// copy.
void GfxDeviceD3D11::DestroyRenderSurface(RenderSurfaceHandle& surface)
{
    DestroyRenderSurfaceD3D11(*this, surface, m_Textures);
}

void GfxDeviceD3D11::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    SetRandomWriteTargetTextureD3D11(*this, index, texture);
}

void GfxDeviceD3D11::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    // The helper takes a plain integer, so the buffer id is converted explicitly.
    SetRandomWriteTargetBufferD3D11(*this, index, int(buffer));
}

void GfxDeviceD3D11::ClearRandomWriteTargets()
{
    ClearRandomWriteTargetsD3D11(*this, *m_Textures);
}

// Pure bookkeeping: nothing is bound on the context and no reference is taken, so the surfaces and
// views must outlive their time as the bound targets. SetTexture reads the colour surface recorded
// here.
void GfxDeviceD3D11::RecordBoundViewsD3D11(RenderColorSurfaceD3D11* color, RenderDepthSurfaceD3D11* depth,
                                           ID3D11RenderTargetView* colorView, ID3D11DepthStencilView* depthView)
{
    m_BoundColor = color;
    m_BoundDepth = depth;
    m_BoundColorView = colorView;
    m_BoundDepthView = depthView;
    // Remembers the sRGB write setting these views were chosen under, so a later change of
    // m_SRGBWrite can be told apart from what is bound.
    m_BoundSRGBWrite = m_SRGBWrite;
}
