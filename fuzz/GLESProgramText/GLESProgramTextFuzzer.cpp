// An OpenGL ES program text as a shader asset stores it ("!!GLES" or
// "!!GLES3" and one text with both stages) through what the OpenGL ES devices
// do to it before the driver sees it: the stage split, the attribute scan,
// the fragment precision line and the fog patch of each fog mode.

#include "Runtime/GraphicsDevice/GLES/GLSLESProgramText.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLSLFogPatch.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.compare(0, 7, "!!GLES3") == 0)
        text.erase(0, 7);
    else if (text.compare(0, 6, "!!GLES") == 0)
        text.erase(0, 6);

    const GLSLESStageTexts stages = SplitGLSLESProgram(text);
    // A stage is the shared text and one section: never more than the program.
    if (stages.vertex.size() > text.size() || stages.fragment.size() > text.size())
        __builtin_trap();

    constexpr int kMaxAttributes = 16;
    VertexChannelBinding binding;
    BindGLESAttributesByName(stages.vertex, &binding, kMaxAttributes, [](int location, const char* name) {
        if (location < 0 || location >= kMaxAttributes || !name || !*name)
            __builtin_trap();
    });
    for (int slot = 0; slot < kVertexInputSlotCount; ++slot)
        if (binding.GetSourceForSlot(slot) >= 6)
            __builtin_trap();

    for (bool high : {false, true})
    {
        const std::string fragment = InsertGLSLESPrecision(stages.fragment, high);
        if (fragment.find(high ? "precision highp float;\n" : "precision mediump float;\n") == std::string::npos)
            __builtin_trap();
    }

    for (int fogMode = 1; fogMode <= 3; ++fogMode)
    {
        std::string vertex = stages.vertex;
        std::string fragment = stages.fragment;
        const bool perVertexColor = CanUsePerVertexFogColor(vertex, 8);
        PatchGLSLESFog(vertex, fragment, fogMode, perVertexColor);
    }
    return 0;
}
