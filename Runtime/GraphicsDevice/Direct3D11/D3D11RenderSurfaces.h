#pragma once
// Render textures on the Direct3D 11 device: colour and depth surfaces (2D,
// cube and 3D, with mip maps, multisampling, sRGB views and random-write
// access), binding them with the random-write targets to the output merger,
// the record of what is bound, and the two back-buffer placeholders whose
// identity never changes while the swap chain's buffers come and go.
//
//   RenderSurfaceHandle color = CreateRenderColorSurfaceD3D11(device, id, 256, 256, 1, 1, kTexDim2D, 0, 0, textures);
//   SetRenderTargetsD3D11(device, 1, &color, depth, 0, -1, nullptr, nullptr, textures, false);
//   DestroyRenderSurfaceD3D11(device, color, &textures);

#include "Runtime/GraphicsDevice/Direct3D11/D3D11Surfaces.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

class GfxDeviceD3D11;
class TexturesD3D11;

// Create flags of render surfaces.
constexpr uint32_t kSurfaceCreateMipmap = 2;
constexpr uint32_t kSurfaceCreateShadowmap = 8;
constexpr uint32_t kSurfaceCreateRandomWrite = 0x10;
constexpr uint32_t kSurfaceCreateNoDepthView = 0x20;
constexpr uint32_t kSurfaceCreateAutoGenMips = 0x80;

constexpr int kMaxColorTargetsD3D11 = 4;
constexpr int kMaxRandomWriteTargetsD3D11 = 4;

struct RenderTargetStateD3D11
{
    RenderSurfaceBase* colors[kMaxColorTargetsD3D11] = {};
    int colorCount = 0;
    RenderSurfaceBase* depth = nullptr;
    int mipLevel = 0;
    int face = -1;
    bool srgbWrite = false;
    RenderColorSurfaceD3D11* activeBackBufferColor = nullptr;
    RenderDepthSurfaceD3D11* activeBackBufferDepth = nullptr;
    RenderColorSurfaceD3D11 colorPlaceholder;
    RenderDepthSurfaceD3D11 depthPlaceholder;
    struct RandomWriteTarget
    {
        TextureID texture = 0;
        int buffer = 0;  // a compute buffer's ID
    };
    RandomWriteTarget randomWrite[kMaxRandomWriteTargetsD3D11];
    int highestRandomWrite = -1;
};

// Number of the DXGI format of a render-texture format: the typeless
// texture, the linear and the sRGB view; -1 where the device has none.
int GetRenderTextureTypelessFormatD3D11(int format);
int GetRenderTextureViewDXGIFormat(int format, bool srgb);
// What shaders sample the format as (depth formats read as colour).
int GetRenderTextureDXGIFormat(int format, bool srgb);

RenderSurfaceHandle CreateRenderColorSurfaceD3D11(GfxDeviceD3D11& device, TextureID id, int width, int height,
                                                  int samples, int volumeDepth, int dimension, uint32_t createFlags,
                                                  int format, TexturesD3D11& textures);
RenderSurfaceHandle CreateRenderDepthSurfaceD3D11(GfxDeviceD3D11& device, TextureID id, int width, int height,
                                                  int samples, int dimension, int depthFormat, uint32_t createFlags,
                                                  TexturesD3D11& textures);
void DestroyRenderSurfaceD3D11(GfxDeviceD3D11& device, RenderSurfaceHandle& surface, TexturesD3D11* textures);
// True when the bound targets changed; the outputs get the first colour surface's size.
bool SetRenderTargetsD3D11(GfxDeviceD3D11& device, int count, const RenderSurfaceHandle* colors,
                           RenderSurfaceHandle depth, int mipLevel, int face, int* outWidth, int* outHeight,
                           TexturesD3D11& textures, bool force);
bool RebindActiveRenderTargetsD3D11(GfxDeviceD3D11& device, TexturesD3D11& textures);
void SetRandomWriteTargetTextureD3D11(GfxDeviceD3D11& device, int index, TextureID id);
void SetRandomWriteTargetBufferD3D11(GfxDeviceD3D11& device, int index, int buffer);
bool ClearRandomWriteTargetsD3D11(GfxDeviceD3D11& device, TexturesD3D11& textures);
RenderSurfaceHandle GetActiveRenderColorSurfaceD3D11(const GfxDeviceD3D11& device, int index);
RenderSurfaceHandle GetActiveRenderDepthSurfaceD3D11(const GfxDeviceD3D11& device);
// The first bound colour surface with the back buffer's placeholder replaced
// by the real surface (what readback and screenshots read).
RenderColorSurfaceD3D11* GetReadableColorSurfaceD3D11(const GfxDeviceD3D11& device);
void CreateBackBufferPlaceholderSurfacesD3D11(RenderTargetStateD3D11& state);
void DestroyBackBufferPlaceholderSurfacesD3D11(RenderTargetStateD3D11& state);
