#pragma once
// One compiled variant of a pass stage's program, as the device sees it: the
// device's program, where its values go in each fog mode, and how a mesh's
// channels feed it. The material system hands the device these for each
// stage it binds (SetShadersMainThread); its own variants derive from this
// record and own what it points to.

#include "Runtime/GraphicsDevice/GpuProgram.h"

class ProgramParameterLayout;

class GpuSubProgram
{
public:
    static constexpr int kFogModeCount = 4;

    // Per fog mode (off, linear, exp, exp2); the four are one layout unless
    // the device needs fog-specific programs.
    ProgramParameterLayout* parameters[kFogModeCount] = {};
    VertexChannelBinding channels;

    // A device's fog mode as an index into parameters (-1, disabled, is 0).
    static int FogModeIndex(int fogMode)
    {
        return fogMode < 0 ? 0 : fogMode >= kFogModeCount ? kFogModeCount - 1 : fogMode;
    }
    // The layout a pass in that fog mode reads (the shared one when the mode has none).
    ProgramParameterLayout* GetParameters(int fogModeIndex) const
    {
        return parameters[fogModeIndex] ? parameters[fogModeIndex] : parameters[0];
    }
    GpuProgram* gpuProgram = nullptr;
    // The threaded client had the device fill the layout of a fog mode (main thread only).
    bool fogParametersCreated[kFogModeCount] = {};

protected:
    GpuSubProgram() = default;
    // The owner destroys what the record points to.
    ~GpuSubProgram() = default;
    GpuSubProgram(const GpuSubProgram&) = delete;
    GpuSubProgram& operator=(const GpuSubProgram&) = delete;
};
