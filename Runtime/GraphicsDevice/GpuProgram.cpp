/*
 * Decides whether a program can run on the current device, keeps the pairing of mesh channels with
 * program input slots, and tells program texts apart by how they start. A binding begins with no
 * slot in use. Bind adds a pair and can only lower the direct flag, while Unbind frees a slot and
 * has the flag worked out afresh from the slots left. The text test scans one table of runnable
 * kinds, then a second one of other platforms' prefixes.
 */
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"

#include <cstring>

bool GpuProgram::IsSupported() const
{
    // The device's own verdict comes first and is final; the GLSL test below needs a live device,
    // so without one a combined program passes.
    if (m_NotSupported)
        return false;
    // A combined program is GLSL on desktop OpenGL: a driver without it cannot run one.
    if (m_Type == kGpuProgramCombined && IsGfxDevice() && GetGfxDevice().GetRenderer() == kGfxRendererOpenGL)
        return GetGLCaps().hasGLSL;
    return true;
}

int GetStandardInputSlot(int channel)
{
    switch (channel)
    {
    case kShaderChannelVertex: return 1;
    case kShaderChannelNormal: return 3;
    case kShaderChannelColor: return 2;
    case kShaderChannelTexCoord0: return 5;
    case kShaderChannelTexCoord1: return 6;
    case kShaderChannelTangent: return 7;
    default: return -1;
    }
}

VertexChannelBinding::VertexChannelBinding()
{
    // Filling with 0xFF bytes gives -1 in every slot only because the elements are one byte wide.
    std::memset(m_SlotSource, -1, sizeof(m_SlotSource));
}

void VertexChannelBinding::Bind(int channel, int slot)
{
    // A channel or slot outside the masks would shift past 32 bits.
    if (channel < 0 || channel >= kShaderChannelCount || slot < 0 || slot >= kVertexInputSlotCount)
    {
        ErrorString(Format("Vertex channel %d cannot be bound to input %d", channel, slot));
        return;
    }
    // Slot 0 means no input, so the channel is noted as a source below but gets no slot and no
    // target bit. As no channel has 0 as its standard slot, such a pair also clears the direct
    // flag.
    if (slot != 0)
    {
        m_SlotSource[slot] = static_cast<int8_t>(channel);
        m_TargetMask |= 1u << slot;
    }
    m_SourceMask |= 1u << channel;
    if (GetStandardInputSlot(channel) != slot)
        m_Direct = false;
}

void VertexChannelBinding::UpdateDirectFlag()
{
    // Starts from true and rescans, because the slot just freed may have held the only
    // non-standard pair. Uv0 in slot 6 instead of 5 is enough to lower it again.
    m_Direct = true;
    for (int slot = 0; slot < kVertexInputSlotCount; ++slot)
        if (m_SlotSource[slot] >= 0 && GetStandardInputSlot(m_SlotSource[slot]) != slot)
            m_Direct = false;
}

void VertexChannelBinding::Unbind(int slot)
{
    if (slot < 0 || slot >= kVertexInputSlotCount)
        return;
    m_TargetMask &= ~(1u << slot);
    m_SlotSource[slot] = -1;
    UpdateDirectFlag();
}

GpuProgramKind GetGpuProgramKind(const char* text, int* prefixLength)
{
    struct Prefix
    {
        const char* text;
        GpuProgramKind kind;
    };
    // Tested in this order: "!!GLES3" before "!!GLES", the "_level_9" forms before "vs_4_0".
    static const Prefix kPrefixes[] = {
        {"!!ARBvp1.0", kGpuProgramKindARBVertex},
        {"3.0-!!ARBvp1.0", kGpuProgramKindARBVertex},
        {"!!ARBfp1.0", kGpuProgramKindARBFragment},
        {"3.0-!!ARBfp1.0", kGpuProgramKindARBFragment},
        {"!!GLSL", kGpuProgramKindGLSL},
        {"!!GLES3", kGpuProgramKindGLES3},
        {"!!GLES", kGpuProgramKindGLES},
        {"!!ATIfs1.0", kGpuProgramKindATIfs},
        {"vs_1_1", kGpuProgramKindD3D9Vertex},
        {"vs_2_0", kGpuProgramKindD3D9Vertex},
        {"vs_3_0", kGpuProgramKindD3D9Vertex},
        {"ps_2_0", kGpuProgramKindD3D9Pixel},
        {"ps_3_0", kGpuProgramKindD3D9Pixel},
        {"vs_4_0_level_9", kGpuProgramKindD3D11Level9Vertex},
        {"ps_4_0_level_9", kGpuProgramKindD3D11Level9Pixel},
        {"vs_dx11", kGpuProgramKindD3D11Vertex},
        {"vs_4_0", kGpuProgramKindD3D11Vertex},
        {"vs_5_0", kGpuProgramKindD3D11Vertex},
        {"ps_dx11", kGpuProgramKindD3D11Pixel},
        {"ps_4_0", kGpuProgramKindD3D11Pixel},
        {"ps_5_0", kGpuProgramKindD3D11Pixel},
        {"gs_4_0", kGpuProgramKindD3D11Geometry},
        {"gs_5_0", kGpuProgramKindD3D11Geometry},
        {"hs_5_0", kGpuProgramKindD3D11Hull},
        {"ds_5_0", kGpuProgramKindD3D11Domain},
    };
    static const char* const kOtherPlatforms[] = {
        "vs_360",  "ps_360", "sce_vp_rsx", "sce_fp_rsx", "agal_vs",  "agal_ps",  "sce_vp_psp2", "sce_fp_psp2",
        "sce_vs",  "sce_ps", "sce_hs",     "sce_ds",     "sce_gs",   "metal_vs", "metal_fs",
    };
    if (prefixLength)
        *prefixLength = 0;
    if (!text)
        return kGpuProgramKindNone;
    // The first match wins: "vs_4_0_level_9_1" stops at the 14-character level 9 entry, but would
    // be taken for "vs_4_0" with length 6 if that stood earlier.
    for (const Prefix& prefix : kPrefixes)
    {
        const size_t length = std::strlen(prefix.text);
        if (std::strncmp(text, prefix.text, length) == 0)
        {
            if (prefixLength)
                *prefixLength = static_cast<int>(length);
            return prefix.kind;
        }
    }
    // A match here leaves prefixLength at 0, as for unknown text.
    for (const char* other : kOtherPlatforms)
        if (std::strncmp(text, other, std::strlen(other)) == 0)
            return kGpuProgramKindOtherPlatform;
    return kGpuProgramKindNone;
}
