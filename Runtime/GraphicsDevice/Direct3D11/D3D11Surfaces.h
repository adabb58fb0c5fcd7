#pragma once
// The Direct3D 11 records behind render surfaces: a colour surface with its
// texture, shader-resource view and render-target views by key, and a depth
// surface with its texture and views. The swap chain's back buffers are made
// of them; render textures will be too.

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
    int depthFormat = 0;
    ID3D11Resource* texture = nullptr;
    ID3D11DepthStencilView* depthStencilView = nullptr;
    ID3D11ShaderResourceView* shaderResourceView = nullptr;

    void ReleaseObjects();
    void Reset();
};
