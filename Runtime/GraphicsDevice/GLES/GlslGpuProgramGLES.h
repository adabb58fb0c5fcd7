#pragma once
// An OpenGL ES program ("!!GLES" on OpenGL ES 2.0, "!!GLES3" on 3.0): one
// GLSL ES text holding both stages, split into a vertex and a fragment text
// (GLSLESProgramText.h), compiled with the fixed attribute locations and a
// default fragment precision, linked and its uniforms discovered. Each fog
// mode is a program of its own, built from the fog-patched texts the first
// time the mode is drawn, with a layout of its own; a mode whose build failed
// draws the unfogged program.
//
//   GlslGpuProgramGLES* program = CreateGlslGpuProgramGLES(textAfterPrefix, result);
//   program->EnsureFogVariant(fogMode, fogLayout, nullptr);      // CreateShaderParameters
//   program->ApplyForFogMode(layout, valueBuffer);               // before a draw
//
// On the thread that owns the OpenGL ES context.

#include "Runtime/GraphicsDevice/GLES/GLESUniforms.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <string>
#include <utility>
#include <vector>

class GpuProgramCreateResult;
class ProgramParameterLayout;
class VertexChannelBinding;

class GlslGpuProgramGLES : public GpuProgram
{
public:
    static constexpr int kFogModeCount = 4;

    GlslGpuProgramGLES();
    ~GlslGpuProgramGLES() override;
    GlslGpuProgramGLES(const GlslGpuProgramGLES&) = delete;
    GlslGpuProgramGLES& operator=(const GlslGpuProgramGLES&) = delete;

    // Builds the base program from the text after the prefix, recording its
    // channels in binding (may be null) and its uniforms in the layout that
    // createLayout makes once the program linked. An empty text builds
    // nothing. On failure, or with more textures than the device has image
    // units, the program is marked unsupported with a console warning.
    void Create(const std::string& text, VertexChannelBinding* binding, ProgramParameterLayout* (*createLayout)(void*),
                void* createLayoutContext);

    // The variant to draw fog mode fogMode with: the mode itself once its
    // program exists (built now, discovering into layout), else 0.
    int EnsureFogVariant(int fogMode, ProgramParameterLayout& layout, VertexChannelBinding* binding);
    // Binds the variant of the current fog mode (the base one when that
    // mode's program does not exist) and uploads the values from the draw's
    // value buffer, its textures and the fog values; returns the variant used.
    int ApplyForFogMode(ProgramParameterLayout& layout, const uint8_t* values);

    unsigned GetProgram(int fogMode) const;
    // What the variant's uniforms last received.
    UniformValueCache& GetValueCache(int fogMode) { return m_Variants[fogMode >= 0 && fogMode < kFogModeCount ? fogMode : 0].cache; }
    bool HasVariantFailed(int fogMode) const;
    const std::string& GetVertexText() const { return m_VertexText; }
    const std::string& GetFragmentText() const { return m_FragmentText; }

private:
    struct Variant
    {
        unsigned program = 0;
        unsigned vertexShader = 0;
        unsigned fragmentShader = 0;
        UniformValueCache cache;
        int fogColorLocation = -1;
        int fogParamsLocation = -1;
        bool failed = false;
    };

    bool SplitAndBuild(const std::string& text, VertexChannelBinding* binding);
    bool BuildVariant(int fogMode, const std::string& vertexText, const std::string& fragmentText,
                      VertexChannelBinding* binding);
    bool CompileVertexShader(Variant& variant, const std::string& vertexText, VertexChannelBinding* binding);
    bool BindAttributes(Variant& variant, const std::string& vertexText, VertexChannelBinding* binding);
    void Release(Variant& variant);

    std::string m_VertexText;
    std::string m_FragmentText;
    Variant m_Variants[kFogModeCount];
    // What the last BindAttributes asked of GL, to check a cached binary against.
    std::vector<std::pair<int, std::string>> m_RequestedLocations;
};

// CreateGpuProgram of the OpenGL ES devices: the program of a text after its
// "!!GLES" or "!!GLES3" prefix, with the result's layout and channel binding.
GpuProgram* CreateGlslGpuProgramGLES(const std::string& text, GpuProgramCreateResult& result);
// CreateShaderParameters of the OpenGL ES devices: builds the fog mode's
// variant into its layout, which takes the base layout when the variant cannot be built.
class GpuSubProgram;
void CreateGLESShaderParameters(GpuSubProgram* variant, int fogMode);

// Compiles text into the shader; on failure reports the driver's log with
// the listing (ReportGLSLESError) and returns false.
bool CompileShaderText(unsigned shader, int kind, const std::string& text);
// kind 0 vertex, 1 fragment (shader info logs), 2 program (link log); with a
// text the shader name, "failed compiling" and the listing come first. An
// empty log reports nothing.
void ReportGLSLESError(unsigned object, int kind, const char* text);
