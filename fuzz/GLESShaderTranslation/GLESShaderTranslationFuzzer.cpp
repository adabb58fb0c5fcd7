// A shader text as a game's description hands it to the data builder,
// through the translation that adds OpenGL ES sub-programs beside its
// desktop GLSL ones, and one program text through the translation alone.
// What comes out is the input with blocks added, never changed or shortened,
// and a translated program splits into its two stages as the device splits it.

#include "Runtime/GraphicsDevice/GLES/GLSLESProgramText.h"
#include "Tools/DataBuilder/GLESShaderTranslation.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>

namespace
{
// True when every byte of part appears in whole, in order (the additions between).
bool IsSubsequence(const std::string& part, const std::string& whole)
{
    size_t at = 0;
    for (char c : whole)
        if (at < part.size() && part[at] == c)
            ++at;
    return at == part.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shader = databuilder::AddGLESSubPrograms(text);
    if (shader.size() < text.size() || !IsSubsequence(text, shader))
        __builtin_trap();

    for (const bool es3 : {false, true})
    {
        std::string program;
        const bool translated = es3 ? databuilder::TranslateGLSLToGLES3(text, program)
                                    : databuilder::TranslateGLSLToGLES(text, program);
        if (!translated)
            continue;
        const char* const prefix = es3 ? "!!GLES3\n" : "!!GLES\n";
        if (program.compare(0, std::strlen(prefix), prefix) != 0 ||
            (text.find('"') == std::string::npos && program.find('"') != std::string::npos))
            __builtin_trap();
        const GLSLESStageTexts stages = SplitGLSLESProgram(program.substr(std::strlen(prefix) - 1));
        if (stages.vertex.size() > program.size() || stages.fragment.size() > program.size())
            __builtin_trap();
    }
    return 0;
}
