/*
 * Turns Direct3D 9 results and formats into text and numbers, creates and releases surfaces in
 * step with the external-allocation count, and holds back shader constants until a draw needs
 * them. SetConstants copies values into a shadow array and notes which registers are dirty, and
 * Flush sends those ranges from the shadow array and marks them as sent. Because Flush reads the
 * array and not the caller's pointer, a register set twice before a flush goes out with its last
 * value. Invalidate makes the cache forget what the device holds.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Register states: written and equal to the device's, and the mark of a register in a dirty range.
constexpr uint8_t kRegisterSent = 1;
constexpr uint8_t kRegisterInRange = 2;
} // namespace

const char* GetD3D9ErrorText(HRESULT result)
{
    // The codes are compared unsigned because HRESULT is signed and failure codes have the top bit
    // set.
    switch (static_cast<uint32_t>(result))
    {
        case 0x0876086Fu: return "no mipmap autogen";
        case 0x88760818u: return "wrong texture format";
        case 0x88760819u: return "unsupported color op";
        case 0x8876081Au: return "unsupported color arg";
        case 0x8876081Bu: return "unsupported alpha op";
        case 0x8876081Cu: return "unsupported alpha arg";
        case 0x8876081Du: return "too many texture operations";
        case 0x8876081Eu: return "conflicting texture filters";
        case 0x8876081Fu: return "unsupported factor value";
        case 0x88760821u: return "conflicting render states";
        case 0x88760822u: return "unsupported texture filter";
        case 0x88760826u: return "conflicting texture palettes";
        case 0x88760827u: return "internal driver error";
        case 0x88760866u: return "requested item not found";
        case 0x88760867u: return "more data than fits into buffer";
        case 0x88760868u: return "device lost";
        case 0x88760869u: return "device not reset";
        case 0x8876086Au: return "queried technique not available";
        case 0x8876017Cu: return "out of VRAM";
        case 0x8876086Bu: return "invalid device";
        case 0x8876086Cu: return "invalid call";
        case 0x8876086Du: return "driver invalid call";
        case 0x8876021Cu: return "was still drawing";
        case 0x00000000u: return "S_OK";
        case 0x80004005u: return "E_FAIL";
        case 0x80070057u: return "E_INVALIDARG";
        case 0x8007000Eu: return "out of memory";
        default:
        {
            static char s_Unknown[64];
            std::snprintf(s_Unknown, sizeof(s_Unknown), "unknown error, code 0x%X", static_cast<unsigned>(result));
            return s_Unknown;
        }
    }
}

int GetD3D9FormatStencilBits(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_D15S1: return 1;
        case D3DFMT_D24S8: return 8;
        case D3DFMT_D24X4S4: return 4;
        // INTZ is a driver-defined depth format that shaders can sample, and it carries 8 stencil
        // bits like D24S8.
        case D3DFMT_INTZ: return 8;
        default: return 0;
    }
}

IDirect3DSurface9* CreateD3D9DepthStencilSurface(IDirect3DDevice9& device, int width, int height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard)
{
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device.CreateDepthStencilSurface(UINT(width), UINT(height), format, samples, quality, discard, &surface,
                                                nullptr)))
        return nullptr;
    // The bit count, as the render textures' depth surfaces are counted.
    RegisterExternalAllocation(surface, size_t(GetD3D9FormatBits(format)) * size_t(width) * size_t(height), nullptr,
                               __FILE__, __LINE__);
    return surface;
}

void ReleaseRenderSurfaceD3D9(RenderSurfaceD3D9& record)
{
    // The count is keyed by the pointer, so each entry is removed before Release may free the
    // object. Nulling the fields makes a second call on the same record do nothing.
    if (record.texture)
    {
        UnregisterExternalAllocation(record.texture);
        record.texture->Release();
        record.texture = nullptr;
    }
    if (record.surface)
    {
        UnregisterExternalAllocation(record.surface);
        record.surface->Release();
        record.surface = nullptr;
    }
}

void D3D9ConstantCache::SetConstants(int first, const float* values, int count)
{
    if (first < 0 || count <= 0 || first + count > kRegisters)
    {
        ErrorString("D3D9 constant registers outside 0 to 255");
        return;
    }
    // The AND keeps a mark only if all registers of the call have it, so one unsent or clean
    // register among them clears the matching bit.
    uint8_t all = 0xFF;
    for (int i = 0; i < count; ++i)
        all &= m_State[first + i];
    // Equality with kRegisterSent also rules out a register waiting in a range, whose device value
    // is older than the array's. Only single registers are compared; longer runs are queued even
    // when unchanged.
    if (all == kRegisterSent && count == 1 && std::memcmp(m_Values[first], values, sizeof(m_Values[first])) == 0)
        return;
    std::memcpy(m_Values[first], values, sizeof(float) * 4 * size_t(count));
    // When the registers already lie in dirty ranges, the new values just copied go out with those
    // ranges.
    if (all & kRegisterInRange)
        return;
    std::fill(m_State + first, m_State + first + count, uint8_t(kRegisterSent | kRegisterInRange));
    // Only the last range is extended: registers 4 and 5 followed by 6 become one range from 4 up
    // to, not including, 7. Ranges may overlap, which costs a repeated send of the same values.
    if (!m_DirtyRanges.empty() && m_DirtyRanges.back().second == first)
        m_DirtyRanges.back().second = first + count;
    else
        m_DirtyRanges.emplace_back(first, first + count);
}

void D3D9ConstantCache::Flush(IDirect3DDevice9& device, bool vertexStage)
{
    for (const auto& range : m_DirtyRanges)
    {
        const UINT count = UINT(range.second - range.first);
        if (vertexStage)
            device.SetVertexShaderConstantF(UINT(range.first), m_Values[range.first], count);
        else
            device.SetPixelShaderConstantF(UINT(range.first), m_Values[range.first], count);
        std::fill(m_State + range.first, m_State + range.second, kRegisterSent);
    }
    m_DirtyRanges.clear();
}

void D3D9ConstantCache::Invalidate()
{
    // State 0 fails the comparison in SetConstants, so even an unchanged value is queued again.
    // Values set since the last Flush are dropped with their ranges and must be set again.
    std::fill(std::begin(m_State), std::end(m_State), uint8_t(0));
    m_DirtyRanges.clear();
}
