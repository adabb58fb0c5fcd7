#pragma once
// What every Direct3D 9 part of the device shares: the texts of error codes,
// stencil bits of depth formats, the render-surface record, depth surfaces
// counted with the external allocations, and the shader-constant caches that
// send only registers that changed, in contiguous ranges, before a draw.
//
//   ErrorString(Format("D3D device reset failed [%s]", GetD3D9ErrorText(hr)));
//   cache.SetConstants(4, values, 2);   // registers 4 and 5
//   cache.Flush(device, true);          // one SetVertexShaderConstantF(4, ..., 2)

#include "Platform/Direct3D9/WinD3D9.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>
#include <utility>
#include <vector>

// The table's text; another code reads "unknown error, code 0x%X" from one
// process-wide buffer, valid until the next unknown code.
const char* GetD3D9ErrorText(HRESULT result);
int GetD3D9FormatStencilBits(D3DFORMAT format);

// A Direct3D 9 render surface: the back buffer's records, later the render textures'.
struct RenderSurfaceD3D9 : RenderSurfaceBase
{
    int format = 0;     // render-texture format index
    int dimension = 2;  // 2D
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DSurface9* surface = nullptr;
};

// Null when the device refuses; a made surface is counted with the external allocations.
IDirect3DSurface9* CreateD3D9DepthStencilSurface(IDirect3DDevice9& device, int width, int height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard);
void ReleaseRenderSurfaceD3D9(RenderSurfaceD3D9& record);

class D3D9ConstantCache
{
public:
    static constexpr int kRegisters = 256;

    // count registers of four floats from first on.
    void SetConstants(int first, const float* values, int count);
    // Sends the dirty ranges to the vertex (true) or pixel stage.
    void Flush(IDirect3DDevice9& device, bool vertexStage);
    // Every register never written: the next value of each is sent.
    void Invalidate();

private:
    uint8_t m_State[kRegisters] = {};
    float m_Values[kRegisters][4] = {};
    std::vector<std::pair<int, int>> m_DirtyRanges;
};
