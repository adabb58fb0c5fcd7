#pragma once
// The Direct3D 11 records behind render surfaces: a colour surface with its
// texture, shader-resource views and render-target views by key, and a depth
// surface with its texture and views. The swap chain's back buffers and the
// render textures (D3D11RenderSurfaces.h) are made of them.

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <utility>
#include <vector>

// Create flag of a colour surface that holds sRGB data.
constexpr uint32_t kSurfaceCreateSRGB = 4;
// Keys of a colour surface's render-target views: its own colour space, and
// the opposite one (sRGB writes switched the other way).
constexpr int kRTVKeyOwnColorSpace = 0;
constexpr int kRTVKeyOppositeColorSpace = 8;

struct RenderColorSurfaceD3D11 : RenderSurfaceBase
{
    RenderColorSurfaceD3D11() { colorSurface = true; }
    int format = 0;  // RenderTextureFormat; 0 for every back buffer
    ID3D11Resource* texture = nullptr;
    ID3D11ShaderResourceView* shaderResourceView = nullptr;
    // A linear view of every level, for automatic mip generation (more than one level only).
    ID3D11ShaderResourceView* mipsShaderResourceView = nullptr;
    ID3D11UnorderedAccessView* unorderedAccessView = nullptr;
    int volumeDepth = 1;
    int dimension = 2;  // the engine's texture dimension: 2 2D, 3 3D, 4 cube
    // Keyed (mip << 4) | face, with kRTVKeyOppositeColorSpace for the other colour space.
    std::vector<std::pair<int, ID3D11RenderTargetView*>> views;

    ID3D11RenderTargetView* FindView(int key) const
    {
        for (const auto& entry : views)
            if (entry.first == key)
                return entry.second;
        return nullptr;
    }
    // Releases the Direct3D objects and empties the view list; the size stays.
    void ReleaseObjects();
    // The empty record: no size, one sample, no objects.
    void Reset();
};

struct RenderDepthSurfaceD3D11 : RenderSurfaceBase
{
    int depthFormat = 0;  // 0 none, 1 16-bit, else 24-bit with stencil
    ID3D11Resource* texture = nullptr;
    ID3D11DepthStencilView* depthStencilView = nullptr;
    ID3D11ShaderResourceView* shaderResourceView = nullptr;
    int dimension = 2;

    void ReleaseObjects();
    void Reset();
};
