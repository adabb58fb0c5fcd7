// ARB and GLSL programs on the OpenGL device over a headless llvmpipe
// context: creation and the driver's messages, fog variants, what GLSL
// programs discover, stage binding and the per-draw uploads.

#include "Runtime/GraphicsDevice/OpenGL/ArbGpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GlslGpuProgram.h"

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/ProgramParameterValues.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderGfxPropertyServices.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Mesa keeps the text of an ARB program's last error for the context's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its unmangled name, hence the extern "C". The pattern is
    // matched against the frames of a leak's allocation stack, so leaks that don't pass through
    // this module are still reported.
    return "leak:swrast_dri.so\n";
}

namespace
{
// Names no fog option and writes the position with a plain MOV, so the fog test can have it
// patched. kArbFragment names no fog option either.
const char* const kArbVertex = "!!ARBvp1.0\n"
                               "MOV result.position, vertex.position;\n"
                               "MOV result.color, vertex.color;\n"
                               "END\n";
const char* const kArbFragment = "!!ARBfp1.0\n"
                                 "PARAM tint = program.local[0];\n"
                                 "MOV result.color, tint;\n"
                                 "END\n";

// Fixture for the program tests. Programs made through Create or CreateArb belong to m_Programs
// and are destroyed with the other device objects; a program made on m_Device directly needs
// another owner.
class GfxDeviceGLProgramsTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the shader system starts. Release goes the other way round:
        // programs are destroyed first, then the shader system is cleaned up.
        GLDeviceTest::SetUp();
        InitializeShaderSystem();
    }
    void ReleaseDeviceObjects() override
    {
        // The list is trusted as it stands, so a test that destroys a listed program itself must
        // also erase it from m_Programs, or it is destroyed twice.
        for (GpuProgram* program : m_Programs)
            m_Device->DestroyGpuProgram(program);
        CleanupShaderSystem();
    }

    // The cast is unchecked: T must be the class that the text's header leads to, ArbGpuProgram
    // for "!!ARB" and GlslGpuProgram for "!!GLSL". A null program is not recorded and comes back
    // as null. A program that failed to compile is still an object and is recorded like the
    // others.
    template <class T>
    T* Create(const std::string& text, GpuProgramCreateResult& result)
    {
        GpuProgram* program = m_Device->CreateGpuProgram(EngineString(text.c_str()), result);
        if (program)
            m_Programs.push_back(program);
        return static_cast<T*>(program);
    }
    // Drops the creation result, so ARB tests judge a program by IsSupported and by what is
    // printed to the console.
    ArbGpuProgram* CreateArb(const std::string& text)
    {
        GpuProgramCreateResult result;
        return Create<ArbGpuProgram>(text, result);
    }

    // Reads a float uniform back from the driver; the program need not be current. glGetUniformfv
    // takes no buffer size and writes the whole uniform, so the buffer holds 16 floats, enough for
    // a mat4, and is cut to count afterwards. For a name that isn't active the location is -1, GL
    // raises an error and the values stay -1. Keep count at 16 or less, since resize would pad
    // with zeros.
    static std::vector<float> ReadUniform(unsigned program, const char* name, int count)
    {
        std::vector<float> values(16, -1.0f);
        glGetUniformfv(program, glGetUniformLocation(program, name), values.data());
        values.resize(size_t(count));
        return values;
    }

    std::vector<GpuProgram*> m_Programs;
};

// Uses every input it declares, so the driver keeps them all active.
const char* const kDiscoveryProgram =
    "!!GLSL\n"
    "uniform vec4 colors[3];\n"
    "uniform float _Gloss;\n"
    "uniform ivec2 _Steps;\n"
    "uniform mat4 _Object2World;\n"
    "uniform sampler2D _MainTex;\n"
    "uniform samplerCube _Cube;\n"
    "varying vec4 v;\n"
    "#ifdef VERTEX\n"
    "attribute vec4 tangent;\n"
    "void main() {\n"
    "  v = colors[0] + colors[1] + colors[2] + gl_MultiTexCoord1 + gl_MultiTexCoord2 + gl_SecondaryColor + tangent;\n"
    "  v += vec4(_Gloss + float(_Steps.x));\n"
    "  gl_Position = _Object2World * gl_Vertex;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = v + texture2D(_MainTex, v.xy) + textureCube(_Cube, v.xyz); }\n"
    "#endif\n";
} // namespace

TEST_F(GfxDeviceGLProgramsTest, ArbProgramsCompileAndBuildFogVariantsWhereTheTextTakesThem)
{
    ArbGpuProgram* vertex = CreateArb(kArbVertex);
    ASSERT_NE(vertex, nullptr);
    EXPECT_TRUE(vertex->IsSupported());
    EXPECT_EQ(vertex->GetType(), kGpuProgramVertex);
    // Mode 0 is the program without fog, the one that variants are compared with.
    const unsigned plain = vertex->GetProgramForFog(0);
    EXPECT_NE(plain, 0u);
    // The patched text (the position's z written to the fog coordinate) compiles.
    const unsigned fogged = vertex->GetProgramForFog(1);
    EXPECT_NE(fogged, 0u);
    EXPECT_NE(fogged, plain);
    // Asking again returns the same GL name, so a variant is built once and kept rather than
    // compiled anew at each request.
    EXPECT_EQ(vertex->GetProgramForFog(1), fogged);

    ArbGpuProgram* fragment = CreateArb(kArbFragment);
    ASSERT_NE(fragment, nullptr);
    EXPECT_NE(fragment->GetProgramForFog(3), fragment->GetProgramForFog(0));

    // A text that already names its fog gets no variants.
    ArbGpuProgram* ownFog = CreateArb("!!ARBfp1.0\nOPTION ARB_fog_exp2;\nMOV result.color, fragment.color;\nEND\n");
    ASSERT_NE(ownFog, nullptr);
    for (int mode = 1; mode <= 3; ++mode)
        EXPECT_EQ(ownFog->GetProgramForFog(mode), ownFog->GetProgramForFog(0)) << mode;
    // GetProgramForFog fell back to the plain program for mode 2, while GetBuiltProgram shows that
    // nothing was stored for that mode.
    EXPECT_EQ(ownFog->GetBuiltProgram(2), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLProgramsTest, ArbProgramsTheDeviceCannotRunAreUnsupported)
{
    // A level 3.0 text on a level 2.0 device makes no GL object at all.
    GetGraphicsCaps().shaderCaps = 20;
    {
        // The braces limit the counter to this one creation, so the supported creation below is
        // not counted.
        GLCallCounter calls;
        // The "3.0-" in front of the header sets the level. Level 3 needs shaderCaps of 30: with
        // 20 the program is refused before GL is called, and with 30 the same text loads.
        ArbGpuProgram* level3 = CreateArb(std::string("3.0-") + kArbFragment);
        ASSERT_NE(level3, nullptr);
        EXPECT_FALSE(level3->IsSupported());
        EXPECT_EQ(calls.Calls(), 0);
    }
    GetGraphicsCaps().shaderCaps = 30;
    ArbGpuProgram* level3 = CreateArb(std::string("3.0-") + kArbFragment);
    EXPECT_TRUE(level3->IsSupported());
    EXPECT_EQ(level3->GetLevel(), 3);

    // Capture has to start before the creation, because the driver's message is printed while the
    // text is loaded.
    ConsoleCapture console;
    ArbGpuProgram* broken = CreateArb("!!ARBfp1.0\nMOV result.color, nonsense;\nEND\n");
    const std::string printed = console.Stop();
    // A refused text still gives a program object; the failure shows in IsSupported, not in a null
    // pointer.
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->IsSupported());
    // rfind with position 0 can match at the very start alone, which makes this a "starts with"
    // test.
    EXPECT_EQ(printed.rfind("ARB shader compile error: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("nonsense"), std::string::npos);
    // The refused load leaves no error behind for the next GL user.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLProgramsTest, GlslProgramsDiscoverUniformsAndAttributes)
{
    GpuProgramCreateResult result;
    GlslGpuProgram* program = Create<GlslGpuProgram>(kDiscoveryProgram, result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported()) << (!result.GetCompileMessages().empty()
                                                ? result.GetCompileMessages()[0].message.c_str()
                                                : "");
    EXPECT_EQ(program->GetType(), kGpuProgramCombined);
    // Every fog variant is a separately linked program whose uniforms may get other locations, so
    // the caller has to keep one layout per fog mode.
    EXPECT_TRUE(result.NeedsFogLayouts());
    ASSERT_NE(result.GetParameters(), nullptr);
    ProgramParameterLayout& layout = *result.GetParameters();
    // The tests call MakeReady once a layout is filled and before they look up parameters or ask
    // for its values size; keep that order.
    layout.MakeReady();
    const unsigned glProgram = program->GetProgramForFog(0, nullptr);

    // The array's elements are parameters of their own at consecutive locations.
    const int first = glGetUniformLocation(glProgram, "colors[0]");
    for (int i = 0; i < 3; ++i)
    {
        // The layout drops the brackets that GL uses: GL's "colors[2]" is found as "colors2", with
        // register index first + 2.
        const std::string name = "colors" + std::to_string(i);
        const ProgramParameterLayout::ValueParameter* element = layout.FindValueParam(FastPropertyName(name.c_str()), nullptr);
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(element->registerIndex, first + i);
        EXPECT_EQ(element->colCount, 4);
    }
    const ProgramParameterLayout::ValueParameter* gloss = layout.FindValueParam(FastPropertyName("_Gloss"), nullptr);
    ASSERT_NE(gloss, nullptr);
    EXPECT_EQ(gloss->colCount, 1);
    // dataType is 0 for float uniforms and 1 for integer ones such as _Steps below. The difference
    // matters for uploads, as GL rejects a float upload to an int uniform.
    EXPECT_EQ(gloss->dataType, 0);
    const ProgramParameterLayout::ValueParameter* steps = layout.FindValueParam(FastPropertyName("_Steps"), nullptr);
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->dataType, 1);
    EXPECT_EQ(steps->colCount, 2);
    // The per-draw matrix is a built-in, not a material value.
    EXPECT_EQ(layout.FindValueParam(FastPropertyName("_Object2World"), nullptr), nullptr);
    EXPECT_TRUE(layout.GetBuiltinParams().IsUsed(kShaderInstanceMatM));
    // For a built-in, gpuIndex holds the uniform's location in the linked program.
    EXPECT_EQ(layout.GetBuiltinParams().mat[kShaderInstanceMatM].gpuIndex,
              glGetUniformLocation(glProgram, "_Object2World"));
    // Samplers take units in the order they are met.
    const ProgramParameterLayout::TextureParameter* mainTex = layout.FindTextureParam(FastPropertyName("_MainTex"), 2);
    const ProgramParameterLayout::TextureParameter* cube = layout.FindTextureParam(FastPropertyName("_Cube"), 4);
    ASSERT_NE(mainTex, nullptr);
    ASSERT_NE(cube, nullptr);
    // registerIndex is the texture unit and samplerIndex the location of the sampler uniform. The
    // driver decides the order in which uniforms are listed, so the test asks for different units,
    // not for particular ones.
    EXPECT_NE(mainTex->registerIndex, cube->registerIndex);
    EXPECT_EQ(mainTex->samplerIndex, glGetUniformLocation(glProgram, "_MainTex"));

    // gl_MultiTexCoord1 feeds the second texture coordinates to slot 6;
    // gl_MultiTexCoord2 is known (slot 7) but no mesh channel feeds it.
    ASSERT_NE(result.GetChannelBinding(), nullptr);
    const VertexChannelBinding& binding = *result.GetChannelBinding();
    EXPECT_EQ(binding.GetSourceForSlot(1), kShaderChannelVertex);
    EXPECT_EQ(binding.GetSourceForSlot(6), kShaderChannelTexCoord1);
    EXPECT_EQ(binding.GetSourceForSlot(7), -1);
    // Generic attributes take the slots from 13 up, by location: one at location 2 would use slot
    // 15. The linker picks the location, so the slot is computed here.
    EXPECT_EQ(binding.GetSourceForSlot(13 + glGetAttribLocation(glProgram, "tangent")), kShaderChannelTangent);
    // An attribute with no known slot is logged and left unfed; it doesn't make the program
    // unsupported.
    EXPECT_TRUE(LogContains("Unrecognized vertex attribute: gl_SecondaryColor"));
}

TEST_F(GfxDeviceGLProgramsTest, GlslErrorsNameTheProgramsOwnLine)
{
    struct Case
    {
        const char* label;
        std::string text;
        const char* prefix;
        int line;
    };
    // Line 1 is the "!!GLSL" line; the broken statement stands on line 12.
    auto fragmentError = [](const std::string& version, int blankLines) {
        return "!!GLSL\n" + version + "#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n" +
               "#ifdef FRAGMENT\n" + std::string(size_t(blankLines), '\n') +
               "void main() {\n  gl_FragColor = undeclared;\n}\n#endif\n";
    };
    const Case cases[] = {
        {"fragment", fragmentError("", 5), "GLSL Error in Fragment Shader: ", 12},
        {"after a #version line", fragmentError("#version 120\n", 4), "GLSL Error in Fragment Shader: ", 12},
        {"vertex", "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = nothing; }\n#endif\n",
         "GLSL Error in Vertex Shader: ", 3},
    };
    for (const Case& c : cases)
    {
        GpuProgramCreateResult result;
        GlslGpuProgram* program = Create<GlslGpuProgram>(c.text, result);
        ASSERT_NE(program, nullptr) << c.label;
        EXPECT_FALSE(program->IsSupported()) << c.label;
        // A program that failed to build has GL name 0.
        EXPECT_EQ(program->GetProgramForFog(0, nullptr), 0u);
        const std::vector<GpuProgramCompileMessage>& messages = result.GetCompileMessages();
        // One message is expected for each text, also in the vertex case, where the text has no
        // fragment section at all.
        ASSERT_EQ(messages.size(), 1u) << c.label;
        EXPECT_EQ(std::string(messages[0].message.c_str()).rfind(c.prefix, 0), 0u) << messages[0].message.c_str();
        EXPECT_EQ(messages[0].line, c.line) << c.label << ": " << messages[0].message.c_str();
    }
}

// GLSL allows nothing but comments and white space before #version, so the stage's #define can't
// simply be put on top of the text.
TEST_F(GfxDeviceGLProgramsTest, AVersionDirectiveMovesAboveTheStageDefine)
{
    int prefixLines = 0;
    EXPECT_EQ(GlslGpuProgram::AssembleStageText("\n#version 150\nvoid main() {}\n", true, &prefixLines),
              "#version 150\n#define VERTEX\n\n\nvoid main() {}\n");
    EXPECT_EQ(prefixLines, 2);
    // Each section's own directive: the first goes up, every one leaves its line.
    EXPECT_EQ(GlslGpuProgram::AssembleStageText("\n#ifdef VERTEX\n  #version 120\n#endif\n#ifdef FRAGMENT\n#version 120\n#endif\n",
                                                false, &prefixLines),
              "  #version 120\n#define FRAGMENT\n\n#ifdef VERTEX\n\n#endif\n#ifdef FRAGMENT\n\n#endif\n");
    EXPECT_EQ(GlslGpuProgram::AssembleStageText("\nvoid main() {}\n", false, &prefixLines),
              "#define FRAGMENT\n\nvoid main() {}\n");
    // With no directive to move, the #define is the whole prefix.
    EXPECT_EQ(prefixLines, 1);

    GpuProgramCreateResult result;
    // Both directives stand inside #ifdef sections, and each stage is compiled from the whole
    // text, so this links only if the directives are lifted out for both stages.
    GlslGpuProgram* program = Create<GlslGpuProgram>(
        "!!GLSL\n#ifdef VERTEX\n#version 150\nin vec4 position;\nvoid main() { gl_Position = position; }\n#endif\n"
        "#ifdef FRAGMENT\n#version 150\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n",
        result);
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->IsSupported());
    EXPECT_TRUE(result.GetCompileMessages().empty());
}

TEST_F(GfxDeviceGLProgramsTest, FogVariantsHaveTheirOwnLayoutAndFogValues)
{
    const char* text = "!!GLSL\nuniform vec4 _Color;\n"
                       "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n#endif\n"
                       "#ifdef FRAGMENT\nvoid main() { gl_FragColor = _Color; }\n#endif\n";
    GpuProgramCreateResult result;
    GlslGpuProgram* program = Create<GlslGpuProgram>(text, result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    // Starts empty and is filled by GetProgramForFog when it builds the variant.
    ProgramParameterLayout fogLayout;
    const unsigned linear = program->GetProgramForFog(1, &fogLayout);
    EXPECT_NE(linear, 0u);
    EXPECT_NE(linear, program->GetProgramForFog(0, nullptr));
    fogLayout.MakeReady();
    const ProgramParameterLayout::ValueParameter* color = fogLayout.FindValueParam(FastPropertyName("_Color"), nullptr);
    ASSERT_NE(color, nullptr);
    // The location is checked against the fogged program, since the plain program's location for
    // the same name may differ.
    EXPECT_EQ(color->registerIndex, glGetUniformLocation(linear, "_Color"));
    // The fog uniforms are the device's, never material values.
    EXPECT_EQ(fogLayout.FindValueParam(FastPropertyName("_zarvo_FogParams"), nullptr), nullptr);

    struct Case
    {
        float start, end;
        float z, w;
    };
    // Linear fog is z * distance + w, with z = -1 / (end - start) and w = end / (end - start). For
    // 2 and 6 that gives -0.25 and 1.5: the factor is 1 at distance 2 and 0 at distance 6. When
    // start equals end both values are 0, which avoids a division by zero.
    for (const Case& c : {Case{2.0f, 6.0f, -0.25f, 1.5f}, Case{3.0f, 3.0f, 0.0f, 0.0f}})
    {
        GLProgramFog fog;
        fog.mode = 1;
        fog.color[0] = 0.5f;
        fog.start = c.start;
        fog.end = c.end;
        fog.density = 1.0f;
        // glUniform calls write to the current program, so the variant must be in use before its
        // values are applied.
        glUseProgram(linear);
        // The zeroed buffer is a temporary that lives to the end of this statement, long enough
        // for the call to read it.
        program->ApplyGpuProgram(fogLayout, std::vector<uint8_t>(size_t(fogLayout.GetValuesSize())).data(), fog);
        const std::vector<float> params = ReadUniform(linear, "_zarvo_FogParams", 4);
        // With density 1 the first two values equal 1 / sqrt(ln 2) and 1 / ln 2, the factors that
        // let a shader write exponential fog as powers of two.
        EXPECT_FLOAT_EQ(params[0], 1.2011224f);
        EXPECT_FLOAT_EQ(params[1], 1.442695f);
        EXPECT_FLOAT_EQ(params[2], c.z);
        EXPECT_FLOAT_EQ(params[3], c.w);
        EXPECT_FLOAT_EQ(ReadUniform(linear, "_zarvo_FogColor", 1)[0], 0.5f);
    }
    glUseProgram(0);
}

// The pass's first draw under fog builds the fogged program's layout before
// its values are prepared, so they reach that program's own locations.
TEST_F(GfxDeviceGLProgramsTest, AFoggedPassGetsItsValuesOnItsFirstDraw)
{
    InstallShaderGfxPropertyServices();
    const char* text = "!!GLSL\nuniform vec4 _Color;\n"
                       "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n#endif\n"
                       "#ifdef FRAGMENT\nvoid main() { gl_FragColor = _Color; }\n#endif\n";
    GpuProgramCreateResult result;
    // Made on the device and not through Create, because the variant below deletes the program;
    // listing it in m_Programs too would destroy it twice.
    auto* program = static_cast<GlslGpuProgram*>(m_Device->CreateGpuProgram(EngineString(text), result));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(result.NeedsFogLayouts());
    {
        ShaderVariantProgram variant;  // deletes the program and its layouts
        variant.gpuProgram = program;
        // The variant deletes its layouts, so it gets a heap copy and the result keeps its own.
        // The layouts for the fog modes start empty.
        variant.parameters[0] = ZARVO_NEW(ProgramParameterLayout, kMemShader)(*result.GetParameters());
        for (int mode = 1; mode < ShaderVariantProgram::kFogModeCount; ++mode)
            variant.parameters[mode] = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
        PropertySheet* sheet = PropertySheet::Create();
        sheet->SetVector(FastPropertyName("_Color"), Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
        const SheetProgramValues values(sheet);
        GpuSubProgram* programs[kShaderTypeCount] = {};
        // One entry is enough, as the combined program carries the fragment stage as well.
        programs[kShaderVertex] = &variant;
        GfxFogParams fog;
        fog.mode = kFogLinear;
        fog.start = 0.0f;
        fog.end = 10.0f;
        // Fog has to be on before the shaders are set, since the fog mode decides which variant is
        // bound and which layout its values are prepared with.
        m_Device->EnableFog(fog);
        m_Device->SetShadersMainThread(programs, &values);
        // No layout is passed here: setting the shaders has already built this variant.
        const unsigned linear = program->GetProgramForFog(1, nullptr);
        EXPECT_NE(linear, program->GetProgramForFog(0, nullptr));
        EXPECT_EQ(ReadUniform(linear, "_Color", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
        // Unbinds the program while it still exists; the variant deletes it at the closing brace.
        GpuSubProgram* none[kShaderTypeCount] = {};
        m_Device->SetShadersMainThread(none, nullptr);
        m_Device->DisableFog();
        sheet->Release();
    }
    UninstallShaderGfxPropertyServices();
}

TEST_F(GfxDeviceGLProgramsTest, StagesBindOnlyWhatChanges)
{
    GpuProgramCreateResult result;
    GlslGpuProgram* glsl = Create<GlslGpuProgram>(
        "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
        "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n",
        result);
    ArbGpuProgram* vertex = CreateArb(kArbVertex);
    ArbGpuProgram* fragment = CreateArb(kArbFragment);
    ASSERT_TRUE(glsl && vertex && fragment);
    ProgramParameterLayout empty;
    // The arrays are indexed by shader type: entry 0 stays null, vertex is 1 and fragment 2. The
    // layouts are empty, so the buffers can be null.
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, &empty, &empty};
    const uint8_t* buffers[kShaderTypeCount] = {};

    GpuProgram* glslStages[kShaderTypeCount] = {nullptr, glsl, nullptr};
    m_Device->SetShadersThreadable(nullptr, glslStages, layouts, buffers);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderVertex));
    // The combined program occupies the vertex entry alone, so the fragment stage counts as
    // inactive although the program has a fragment shader.
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderFragment));
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), glsl->GetProgramForFog(0, nullptr));
    {
        // Setting the same stages again must make no GL call at all, which depends on the device
        // remembering what is bound.
        GLCallCounter calls;
        m_Device->SetShadersThreadable(nullptr, glslStages, layouts, buffers);
        EXPECT_EQ(calls.Calls(), 0);
    }

    GpuProgram* arbStages[kShaderTypeCount] = {nullptr, vertex, fragment};
    m_Device->SetShadersThreadable(nullptr, arbStages, layouts, buffers);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // A current GLSL program takes precedence over ARB programs, so the switch has to reset it to
    // 0 for the ARB pair to take effect.
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
    EXPECT_TRUE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));

    GpuProgram* none[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, none, layouts, buffers);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
    EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));

    // A deleted program stops being the stage's.
    m_Device->SetShadersThreadable(nullptr, arbStages, layouts, buffers);
    m_Device->DestroyGpuProgram(fragment);
    // Already destroyed above, so it must leave the list before ReleaseDeviceObjects walks it.
    m_Programs.erase(std::find(m_Programs.begin(), m_Programs.end(), fragment));
    // -1 matches no GL name. GL may hand a deleted name out again, and a remembered old name would
    // make the new program look already bound.
    EXPECT_EQ(m_Device->GetBoundGLProgram(kShaderFragment), -1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLProgramsTest, BeforeDrawCallUploadsTheObjectMatricesAndThePendingBlock)
{
    const char* text = "!!GLSL\nuniform mat4 _Object2World;\nuniform mat4 _World2Object;\nuniform vec4 zarvo_Scale;\n"
                       "uniform vec4 _Tint;\nuniform sampler2D _Detail;\n"
                       "#ifdef VERTEX\nvoid main() { gl_Position = _Object2World * _World2Object * gl_Vertex * "
                       "zarvo_Scale.w; }\n#endif\n"
                       "#ifdef FRAGMENT\nvoid main() { gl_FragColor = _Tint + texture2D(_Detail, vec2(0.5)); }\n#endif\n";
    GpuProgramCreateResult result;
    GlslGpuProgram* program = Create<GlslGpuProgram>(text, result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    ProgramParameterLayout& layout = *result.GetParameters();
    layout.MakeReady();
    // The buffer is all zeros, so the _Tint read back at the end can't have come from the material
    // values; it has to come from the property block.
    std::vector<uint8_t> values(size_t(layout.GetValuesSize()));
    GpuProgram* stages[kShaderTypeCount] = {nullptr, program};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, &layout};
    const uint8_t* buffers[kShaderTypeCount] = {nullptr, values.data()};
    m_Device->SetShadersThreadable(nullptr, stages, layouts, buffers);

    // World: scale 2 and a move along x; with rescaled normals the inverse
    // is taken of the world scaled by the draw's inverse scale.
    const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 3, 0, 0, 1};
    m_Device->SetWorldMatrix(world);
    m_Device->SetNormalizationBackface(1, false);
    // The w of 0.5 is the inverse of the world's scale of 2.
    m_Device->GetBuiltinParamValues().SetInstanceVectorParam(Vector4f(0, 0, 0, 0.5f));
    MaterialPropertyBlock block;
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    block.AddVector(FastPropertyName("_Tint").index, tint);
    // A property the program doesn't have is passed over and must leave no GL error.
    block.AddFloat(FastPropertyName("_NotInTheProgram").index, 1.0f);
    m_Device->SetMaterialProperties(block);
    // The block and the matrices set above are pending state; this call uploads them to the bound
    // program.
    m_Device->BeforeDrawCall(false);

    const unsigned glProgram = program->GetProgramForFog(0, nullptr);
    EXPECT_EQ(ReadUniform(glProgram, "_Object2World", 16), std::vector<float>(world, world + 16));
    const std::vector<float> inverse = ReadUniform(glProgram, "_World2Object", 16);
    // The axes become 2 * 0.5 = 1 while the move of 3 stays, so the inverse has 1 on the diagonal
    // and -3 in element 12, the x move of a column-major matrix. Inverting the world as it is
    // would give 0.5 and -1.5.
    EXPECT_FLOAT_EQ(inverse[0], 1.0f);
    EXPECT_FLOAT_EQ(inverse[12], -3.0f);
    EXPECT_FLOAT_EQ(ReadUniform(glProgram, "zarvo_Scale", 4)[3], 0.5f);
    EXPECT_EQ(ReadUniform(glProgram, "_Tint", 4), std::vector<float>(tint, tint + 4));
    // The block counts for one draw: it is emptied once uploaded, so the next draw doesn't inherit
    // its values.
    EXPECT_TRUE(m_Device->GetMaterialProperties().IsEmpty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Unbinds the program before the local values buffer and the result's layout go out of scope.
    GpuProgram* none[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, none, layouts, buffers);
}
