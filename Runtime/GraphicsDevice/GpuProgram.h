#pragma once
// The common base of every device's program objects, how a mesh's vertex
// channels feed a program's inputs, and the kinds of program text.

#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"

#include <cstdint>
#include <cstring>

enum GpuProgramType
{
    kGpuProgramUnknown = -1,
    kGpuProgramVertex = 1,
    kGpuProgramFragment = 2,
    kGpuProgramGeometry = 3,
    kGpuProgramHull = 4,
    kGpuProgramDomain = 5,
    kGpuProgramCombined = 6,  // GLSL or OpenGL ES: both stages in one text
};

class GpuProgram
{
public:
    virtual ~GpuProgram() = default;
    // False when the device marked the program unusable, or a combined
    // program meets an OpenGL device without GLSL.
    virtual bool IsSupported() const;

    GpuProgramType GetType() const { return m_Type; }
    bool IsNotSupportedFlagSet() const { return m_NotSupported; }
    // A program that needs more than the device has (texture units) is kept but never used.
    void SetNotSupported() { m_NotSupported = true; }

protected:
    GpuProgramType m_Type = kGpuProgramUnknown;
    bool m_NotSupported = false;
    bool m_SecondFlag = false;
    int m_DeviceData = 0;
};

// Input slots 0-28; slot 0 stands for "no input".
constexpr int kVertexInputSlotCount = 29;

class VertexChannelBinding
{
public:
    VertexChannelBinding();

    void Bind(int channel, int slot);
    void Unbind(int slot);
    void UpdateDirectFlag();

    uint32_t GetTargetMask() const { return m_TargetMask; }
    uint32_t GetSourceMask() const { return m_SourceMask; }
    int GetSourceForSlot(int slot) const { return slot >= 0 && slot < kVertexInputSlotCount ? m_SlotSource[slot] : -1; }
    // True while every bound pair is the standard one: the device may use its fixed input layout.
    bool IsDirectlyMapped() const { return m_Direct; }
    // Field by field: the padding after the slots is never written and may differ.
    bool operator==(const VertexChannelBinding& other) const
    {
        return m_TargetMask == other.m_TargetMask && m_SourceMask == other.m_SourceMask &&
               m_Direct == other.m_Direct && std::memcmp(m_SlotSource, other.m_SlotSource, sizeof(m_SlotSource)) == 0;
    }

private:
    uint32_t m_TargetMask = 0;
    uint32_t m_SourceMask = 0;
    int8_t m_SlotSource[kVertexInputSlotCount];
    bool m_Direct = true;
};

// What a draw hands a device buffer: the binding of mesh channels to the
// program's input slots.
class ChannelAssignments : public VertexChannelBinding
{
};

// The standard input slot of a vertex channel (vertex 1, normal 3, colour 2,
// uv0 5, uv1 6, tangent 7); -1 for anything else.
int GetStandardInputSlot(int channel);

// What the start of a program text names.
enum GpuProgramKind
{
    kGpuProgramKindNone,             // not a program text (unrecognised, empty or "!!error")
    kGpuProgramKindOtherPlatform,    // a kind no renderer of this player runs
    kGpuProgramKindARBVertex,
    kGpuProgramKindARBFragment,
    kGpuProgramKindGLSL,
    kGpuProgramKindGLES3,
    kGpuProgramKindGLES,
    kGpuProgramKindATIfs,
    kGpuProgramKindD3D9Vertex,
    kGpuProgramKindD3D9Pixel,
    kGpuProgramKindD3D11Level9Vertex,
    kGpuProgramKindD3D11Level9Pixel,
    kGpuProgramKindD3D11Vertex,
    kGpuProgramKindD3D11Pixel,
    kGpuProgramKindD3D11Geometry,
    kGpuProgramKindD3D11Hull,
    kGpuProgramKindD3D11Domain,
};

// The kind named by the text's first characters; prefixLength gets the
// length of the matched prefix (0 for none).
GpuProgramKind GetGpuProgramKind(const char* text, int* prefixLength);
