/*
 * Gathers each shader stage's program, parameter layout and prepared values for one fog mode, then
 * hands them all to SetShadersThreadable in a single call. A stage without a variant, program or
 * layout keeps null entries.
 */
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"

#include "Runtime/GraphicsDevice/GpuProgramValues.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>

void GfxThreadableDevice::SetShadersForFogMode(GpuSubProgram* const variants[kShaderTypeCount],
                                               const GpuProgramValues* values, int fogModeIndex)
{
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    const VertexChannelBinding* channels = nullptr;
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        GpuSubProgram* variant = variants ? variants[stage] : nullptr;
        if (!variant || !variant->gpuProgram)
            continue;
        // Before the layout is read: a fog mode's layout is filled when its
        // program is first built, and values prepared before that would
        // follow an empty or an unfogged layout.
        CreateShaderParameters(variant, fogModeIndex);
        ProgramParameterLayout* layout = variant->GetParameters(fogModeIndex);
        if (!layout)
            continue;
        std::vector<uint8_t>& buffer = m_ValueBuffers[stage];
        // Reuses the stage's buffer and clears it, so bytes that PrepareValues does not write, or
        // all of them when values is null, are zero. A negative size counts as empty.
        buffer.assign(size_t(std::max(layout->GetValuesSize(), 0)), 0);
        if (!buffer.empty() && values)
            values->PrepareValues(*layout, buffer.data());
        programs[stage] = variant->gpuProgram;
        layouts[stage] = layout;
        // Points into m_ValueBuffers, so it holds only until a later call refills this stage.
        buffers[stage] = buffer.data();
        // Without a usable vertex stage, channels stays null.
        if (stage == kShaderVertex)
            channels = &variant->channels;
    }
    SetShadersThreadable(channels, programs, layouts, buffers);
}
