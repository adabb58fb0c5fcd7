#pragma once
// A GLSL program ("!!GLSL"): one text holding both stages under
// "#ifdef VERTEX" and "#ifdef FRAGMENT", compiled twice with the stage's
// define in front and linked. Construction compiles and links, reports the
// driver's messages with the program's own line numbers into the creation
// result, and discovers the active uniforms (into the result's layout) and
// vertex attributes (into its channel binding). Each fog mode is a separate
// program, built from the fog-patched text on first use, with its own
// layout (uniform locations differ between programs).
//
//   GpuProgramCreateResult result;
//   GlslGpuProgram program(text, result);     // text after "!!GLSL"
//   if (program.IsSupported()) ... program.GetProgramForFog(1, fogLayout) ...

#include "Runtime/GraphicsDevice/OpenGL/GpuProgramGL.h"

#include <string>

class GfxDeviceGL;
class GpuProgramCreateResult;

class GlslGpuProgram : public GpuProgramGL
{
public:
    static constexpr int kFogModeCount = 4;

    GlslGpuProgram(const std::string& text, GpuProgramCreateResult& result, GfxDeviceGL& device);
    ~GlslGpuProgram() override;

    void ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer, const GLProgramFog& fog) override;
    unsigned GetProgramForFog(int fogMode, ProgramParameterLayout* layout) override;
    void UploadMatrix(int index, const float matrix[16]) override;
    void UploadVector(int index, const float value[4], bool integer, int columns) override;

    // 0 where the mode's program was never built.
    unsigned GetBuiltProgram(int fogMode) const;

    // The text a stage compiles: "#define VERTEX" or "#define FRAGMENT" in
    // front of the program, below its "#version" line, which the compiler
    // takes only as the first directive. prefixLines gets how many lines
    // stand before the program's first line.
    static std::string AssembleStageText(const std::string& text, bool vertex, int* prefixLines);

protected:
    void PointSamplerAtUnit(int samplerLocation, int unit) override;

private:
    struct FogVariant
    {
        unsigned program = 0;
        unsigned vertexShader = 0;
        unsigned fragmentShader = 0;
        bool failed = false;
        int fogColorLocation = -1;
        int fogParamsLocation = -1;
    };

    // Compiles and links text into variant; messages go to result when there is one.
    bool Build(const std::string& text, FogVariant& variant, GpuProgramCreateResult* result);
    void Release(FogVariant& variant);

    GfxDeviceGL& m_Device;
    std::string m_Text;
    FogVariant m_Variants[kFogModeCount];
};

// The active uniforms of a linked program as layout parameters (array
// elements one by one, samplers on consecutive units) and the number of
// texture parameters registered.
class ProgramParameterLayout;
int DiscoverGlslUniforms(unsigned program, ProgramParameterLayout& layout);
// The active attributes as the channel binding's input slots.
class VertexChannelBinding;
void DiscoverGlslAttributes(unsigned program, VertexChannelBinding& binding);
