#pragma once
// Pixels out of Direct3D 11 render targets: the cache of eight single-sample
// textures that multisampled targets are resolved into before a copy, and
// the helpers of screenshots and read-backs. The operations themselves are
// GfxDeviceD3D11's (CaptureScreenshot, ReadbackImage, GrabIntoRenderTexture,
// ResolveColorSurface, ResolveDepthIntoTexture in D3D11Readback.cpp).

#include <cstdint>

struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;
class ImageReference;

struct ResolveTextureEntryD3D11
{
    int width = 0;  // 0: empty
    int height = 0;
    int format = 0;  // the RenderTextureFormat resolved
    uint8_t srgb = 0;
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* shaderResourceView = nullptr;
    uint32_t lastUse = 0;
};

struct ResolveTextureCacheD3D11
{
    static constexpr int kEntries = 8;
    ResolveTextureEntryD3D11 entries[kEntries];
    uint32_t useCounter = 0;

    // Releases every entry's objects (device destruction).
    void Release();
};

// The entry of that size, format and colour space, made in the first empty
// entry or in place of the one used longest ago; null when it cannot be made.
ResolveTextureEntryD3D11* GetResolveTextureD3D11(ResolveTextureCacheD3D11& cache, int width, int height, int format,
                                                 bool srgb);
// Bits per pixel of a DXGI format (by its number); 0 for unknown ones.
int GetDXGIFormatBitsPerPixel(int format);
// Mapped rows (row 0 the top of the box) into an RGB24 or ARGB32 image,
// bottom row first from destY; other image formats get nothing.
void CopyReadbackRowsToImage(ImageReference& image, int width, int height, int destX, int destY, const uint8_t* data,
                             int rowPitch, bool bgra);
