// OpenGL ES programs on real Mesa contexts: building from one text with both
// stages, uniform discovery and upload, fog variants and the binary cache.
// Each version's cases run in a process of their own (GLESTestContext.h).

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramBinaryCache.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramServices.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GLES/GLESUniforms.h"
#include "Runtime/GraphicsDevice/GLES/GLSLESProgramText.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Tests/GraphicsDevice/GLESTestContext.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

using namespace gles;

namespace
{
// Answers the two questions the program code asks of the engine. The fixed name "Test/Shader" is
// what the log and console expectations below search for, so changing it breaks those tests.
// cacheRoot is empty until a test sets it, and an empty root means no binary cache.
class TestProgramServices : public GLESProgramServices
{
public:
    EngineString GetCurrentShaderName() override { return "Test/Shader"; }
    EngineString GetTemporaryCachePath() override { return cacheRoot.c_str(); }
    std::string cacheRoot;
};

// Counts the calls of a few entry points while a test wants them counted.
int s_CompileCalls = 0;
int s_Uniform4Calls = 0;
int s_Matrix4Calls = 0;
// The entry points are assignable function pointers, so a test can put a counter in their place.
// The real pointer has to be stored here first, because the counter forwards through it and a null
// one would crash on the first call.
PFNGLCOMPILESHADERPROC s_RealCompile = nullptr;
PFNGLUNIFORM4FVPROC s_RealUniform4 = nullptr;
PFNGLUNIFORMMATRIX4FVPROC s_RealMatrix4 = nullptr;
void GL_APIENTRY CountCompile(GLuint shader)
{
    ++s_CompileCalls;
    s_RealCompile(shader);
}
void GL_APIENTRY CountUniform4(GLint location, GLsizei count, const GLfloat* value)
{
    ++s_Uniform4Calls;
    s_RealUniform4(location, count, value);
}
void GL_APIENTRY CountMatrix4(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)
{
    ++s_Matrix4Calls;
    s_RealMatrix4(location, count, transpose, value);
}

// Names that start with a dot are passed over, which drops "." and "..". Files and subfolders both
// count as one entry, so a result of 0 on the root also proves that no cache folder was made
// there. A folder that cannot be opened gives 0 as well.
int CountFiles(const std::string& folder)
{
    int count = 0;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// Returns -1 for a file that cannot be opened, so an expectation such as "greater than 4" fails
// for an absent file just as it does for one that is too short.
long FileSize(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

// A vertex colour program in the shape the shader compiler writes them.
const char* const kColorProgram = "varying lowp vec4 v_color;\n"
                                  "#ifdef VERTEX\n"
                                  "attribute highp vec4 _glesVertex;\n"
                                  "attribute lowp vec4 _glesColor;\n"
                                  "uniform highp mat4 glstate_matrix_mvp;\n"
                                  "void main() { v_color = _glesColor; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                                  "#endif\n"
                                  "#ifdef FRAGMENT\n"
                                  "uniform lowp vec4 _Tint;\n"
                                  "void main() { gl_FragColor = v_color * _Tint; }\n"
                                  "#endif\n";

// Keeps a program together with the creation result that describes its parameters and channels.
// Members are destroyed in reverse order, so the program goes before the result.
struct BuiltProgram
{
    GpuProgramCreateResult result;
    std::unique_ptr<GlslGpuProgramGLES> program;
};

// The test parameter is the major version of the context, 2 or 3. The capability records, the
// extension function table and the state block are globals shared by all tests, so each test saves
// or resets them in SetUp and puts them back in TearDown.
class GLESProgramTest : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        m_Context = std::make_unique<GLESTestContext>(GetParam());
        // Skipping here leaves SetUp before any global has been saved. GoogleTest still calls
        // TearDown afterwards, which is why TearDown repeats this check.
        if (!m_Context->Ready())
            GTEST_SKIP() << m_Context->Problem();
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLESCaps = GetGLESCaps();
        m_SavedFunctions = GetGLESExtensionFunctions();
        GLESProgramServices::Install(&m_Services);
        // One test below installs an extension string of its own and TearDown does not undo that,
        // so the string is reset here, before the renderer detection.
        ResetGLESExtensionString(nullptr);

        GLESCapabilities& caps = GetGLESCaps();
        if (GetParam() >= 3)
        {
            InstallGLES30EntryPoints();
            caps.usesUniformBlocks = true;
            caps.fragmentHighPrecision = true;
        }
        else
        {
            // The 2.0 cases start from an empty function table, so nothing from 3.0 can be called
            // by accident. UseBinaryCache later fills in just the two program binary functions.
            GetGLESExtensionFunctions() = GLESExtensionFunctions();
            caps.usesUniformBlocks = false;
            caps.fragmentHighPrecision = false;
        }
        {
            ConsoleCapture quiet;  // the driver's strings and extension list
            DetectGLESRenderer(GetGraphicsCaps(), caps);
        }
        // These overrides must follow the detection, which is handed both capability records. With
        // the cache off, a build compiles its text unless the test calls UseBinaryCache. Eight
        // image units are fixed whatever the driver offers, so that eight textures fit and nine do
        // not.
        caps.hasProgramBinary = false;
        GetGraphicsCaps().maxTexImageUnits = 8;
        GetCurrentGLESState() = GLESStateBlock();
        StartLogCapture();
    }
    void TearDown() override
    {
        // After a skipped SetUp the saved records hold nothing but their defaults, and restoring
        // them would overwrite the real capability records.
        if (!m_Context || !m_Context->Ready())
            return;
        // The programs own GL objects that can be deleted only while their context is current, so
        // they go first and the context goes last. The services pointer is withdrawn because
        // m_Services dies with the fixture.
        m_Built.clear();
        GLESProgramServices::Install(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
        GetGLESCaps() = m_SavedGLESCaps;
        GetGLESExtensionFunctions() = m_SavedFunctions;
        GetCurrentGLESState() = GLESStateBlock();
        m_Context.reset();
    }

    // Creates the program from one text holding both stages and keeps it until TearDown. A failed
    // build still yields a program object, so callers check IsSupported rather than a null
    // pointer. The returned reference survives later Build calls, because the vector holds
    // pointers and its growth does not move the BuiltProgram itself.
    BuiltProgram& Build(const std::string& text)
    {
        m_Built.push_back(std::make_unique<BuiltProgram>());
        BuiltProgram& built = *m_Built.back();
        built.program.reset(static_cast<GlslGpuProgramGLES*>(CreateGlslGpuProgramGLES(text, built.result)));
        return built;
    }

    // The program binary functions of the context's kind.
    void UseBinaryCache(const std::string& root)
    {
        // The root has to be set before EnableProgramBinaryCache, which makes the cache folder
        // beneath it. With an empty root the capability stays false.
        m_Services.cacheRoot = root;
        GLESExtensionFunctions& functions = GetGLESExtensionFunctions();
        // SetUp has already installed the 3.0 entry points. A 2.0 context has program binaries
        // only through an extension, so its functions are looked up under their OES names.
        if (GetParam() < 3)
        {
            functions.glGetProgramBinary =
                reinterpret_cast<PFNGLGETPROGRAMBINARYOESPROC>(eglGetProcAddress("glGetProgramBinaryOES"));
            functions.glProgramBinary = reinterpret_cast<PFNGLPROGRAMBINARYOESPROC>(eglGetProcAddress("glProgramBinaryOES"));
        }
        GetGLESCaps().hasProgramBinary = EnableProgramBinaryCache();
    }

    std::unique_ptr<GLESTestContext> m_Context;
    TestProgramServices m_Services;
    // Owned through pointers so that references handed out by Build stay valid.
    std::vector<std::unique_ptr<BuiltProgram>> m_Built;
    DeviceCapabilities m_SavedCaps;
    GLESCapabilities m_SavedGLESCaps;
    GLESExtensionFunctions m_SavedFunctions;
};
} // namespace

TEST_P(GLESProgramTest, AProgramLinksAndFindsItsUniformsAndAttributes)
{
    BuiltProgram& built = Build(kColorProgram);
    ASSERT_TRUE(built.program->IsSupported());
    ASSERT_NE(built.program->GetProgram(0), 0u);
    ASSERT_NE(built.result.GetParameters(), nullptr);
    ProgramParameterLayout& layout = *built.result.GetParameters();
    // The layout is made ready before any lookup by name; every test here that calls
    // FindValueParam keeps this order.
    layout.MakeReady();
    EXPECT_NE(layout.FindValueParam(FastPropertyName("_Tint"), nullptr), nullptr);
    // The per-draw matrix is the device's, not a material value.
    EXPECT_EQ(layout.FindValueParam(FastPropertyName("glstate_matrix_mvp"), nullptr), nullptr);
    EXPECT_TRUE(layout.GetBuiltinParams().IsUsed(kShaderInstanceMatMVP));
    ASSERT_NE(built.result.GetChannelBinding(), nullptr);
    EXPECT_EQ(built.result.GetChannelBinding()->GetSourceForSlot(1), 0);  // vertex
    EXPECT_EQ(built.result.GetChannelBinding()->GetSourceForSlot(2), 2);  // colour
    // The attribute location and the channel source are separate numbers: the colour in slot 2 is
    // read from channel 2 but sits at location 1, while the position is read from channel 0.
    EXPECT_EQ(glGetAttribLocation(built.program->GetProgram(0), "_glesColor"), 1);
    EXPECT_TRUE(built.result.NeedsFogLayouts());
}

TEST_P(GLESProgramTest, ATextWithoutAVertexSectionFailsInTheCompiler)
{
    // The capture starts before the build because the warning goes to the console, whereas the
    // compiler's messages go to the log. With no VERTEX section the vertex stage has no main, yet
    // the program object still exists and reports itself unsupported.
    ConsoleCapture console;
    BuiltProgram& built = Build("#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    const std::string text = console.Stop();
    EXPECT_FALSE(built.program->IsSupported());
    EXPECT_TRUE(LogContains("-------- Test/Shader\n"));
    EXPECT_TRUE(LogContains("-------- failed compiling vertex program:\n"));
    EXPECT_TRUE(LogContains("-------- GLSL error: "));
    EXPECT_NE(text.find("Warning: Creation of shader 'Test/Shader' failed."), std::string::npos);
}

TEST_P(GLESProgramTest, ALinkFailureIsReportedByTheBuildAndTheProgram)
{
    // The fragment stage reads a varying the vertex stage never declares.
    BuiltProgram& built = Build("#ifdef VERTEX\nattribute highp vec4 _glesVertex;\n"
                                "void main() { gl_Position = _glesVertex; }\n#endif\n"
                                "#ifdef FRAGMENT\nvarying lowp vec4 v_missing;\n"
                                "void main() { gl_FragColor = v_missing; }\n#endif\n");
    EXPECT_FALSE(built.program->IsSupported());
    // Both stages compile on their own, so the failure appears only at link time. The error is
    // logged twice, once by the build and once by the program, and "failed compiling" must not
    // appear at all.
    EXPECT_EQ(CountLogEntries(LogType_Error, "-------- GLSL error: "), 2);
    EXPECT_FALSE(LogContains("failed compiling"));
}

TEST_P(GLESProgramTest, VertexTexturesNeedVertexTextureUnits)
{
    // Forced to zero before the build so that the check fails on any driver, including one that
    // does offer vertex texture units. TearDown restores the real value.
    GetGLESCaps().maxVertexTextureUnits = 0;
    BuiltProgram& built = Build("#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nuniform sampler2D _Height;\n"
                                "void main() { gl_Position = _glesVertex + texture2D(_Height, vec2(0.5)); }\n#endif\n"
                                "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    EXPECT_FALSE(built.program->IsSupported());
    EXPECT_TRUE(LogContains("GLES20: Test/Shader:\n"));
    EXPECT_TRUE(LogContains("GLES20: vprog textures are used, but not supported.\n"));
}

TEST_P(GLESProgramTest, NestedConditionalsAndLeadingDirectivesCompile)
{
    // The extension line must come before any declaration, so before the precision line.
    BuiltProgram& built = Build("#ifdef VERTEX\n"
                                "attribute highp vec4 _glesVertex;\n"
                                "#ifdef SOMETHING\n#else\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                                "#endif\n"
                                "#ifdef FRAGMENT\n"
                                "#extension GL_OES_standard_derivatives : enable\n"
                                "void main() { gl_FragColor = vec4(dFdx(gl_FragCoord.x)); }\n"
                                "#endif\n");
    EXPECT_TRUE(built.program->IsSupported());
    EXPECT_NE(built.program->GetProgram(0), 0u);
}

TEST_P(GLESProgramTest, ATangentUsedBindsItsAttributeFromSlotSeven)
{
    BuiltProgram& built = Build("#ifdef VERTEX\n"
                                "attribute highp vec4 _glesVertex;\n"
                                "attribute highp vec4 _glesTANGENT;\n"
                                "void main() { gl_Position = _glesVertex + _glesTANGENT; }\n"
                                "#endif\n"
                                "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    ASSERT_TRUE(built.program->IsSupported());
    // The tangent does not follow a "slot minus one" rule as the colour does: slot 7 maps to
    // location 5 and channel 5.
    EXPECT_EQ(glGetAttribLocation(built.program->GetProgram(0), "_glesTANGENT"), 5);
    EXPECT_EQ(built.result.GetChannelBinding()->GetSourceForSlot(7), 5);
}

TEST_P(GLESProgramTest, MoreTexturesThanImageUnitsMarksTheProgramUnsupported)
{
    // Writes a program with the given number of samplers. Each one is added into the output
    // colour, because a sampler that is never read may be dropped by the compiler and would then
    // not count. For textures = 2 the sum is vec4(0.0) plus samples of _T0 and _T1.
    auto text = [](int textures) {
        std::string uniforms, sum = "vec4(0.0)";
        for (int i = 0; i < textures; ++i)
        {
            uniforms += "uniform sampler2D _T" + std::to_string(i) + ";\n";
            sum += " + texture2D(_T" + std::to_string(i) + ", vec2(0.5))";
        }
        return "#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
               "#ifdef FRAGMENT\n" +
               uniforms + "void main() { gl_FragColor = " + sum + "; }\n#endif\n";
    };
    // Eight is exactly the limit set in SetUp and must pass; nine is the first count that must
    // not.
    EXPECT_TRUE(Build(text(8)).program->IsSupported());
    ConsoleCapture console;
    BuiltProgram& nine = Build(text(9));
    EXPECT_FALSE(nine.program->IsSupported());
    EXPECT_NE(nine.program->GetProgram(0), 0u);  // built, only not used
    EXPECT_NE(console.Stop().find("Warning: Shader 'Test/Shader' exceeds the number of texture image units, marking "
                                  "as unsupported."),
              std::string::npos);
    // Textures point at consecutive units.
    const ProgramParameterLayout& layout = *nine.result.GetParameters();
    ASSERT_EQ(layout.GetTextureParams().size(), 9u);
    EXPECT_EQ(layout.GetTextureParams()[8].registerIndex, 8);
}

TEST_P(GLESProgramTest, LightStructMembersAndArraysRegisterUnderTheirEngineNames)
{
    StartLogCapture();
    // _Colors and _Big are indexed by the uniform _Index, whose value the compiler cannot know, so
    // it has to keep all their elements. With constant indices it could trim the arrays, and the
    // lookups below would find nothing.
    BuiltProgram& built = Build("#ifdef VERTEX\n"
                                "attribute highp vec4 _glesVertex;\n"
                                "struct LS { vec4 diffuse; vec4 position; };\n"
                                "uniform LS _glesLightSource[4];\n"
                                "uniform vec4 _Colors[4];\n"
                                "uniform vec4 _One[1];\n"
                                "uniform vec4 _Big[120];\n"
                                "uniform int _Index;\n"
                                "void main() { gl_Position = _glesVertex + _glesLightSource[2].position + "
                                "_Colors[_Index] + _One[0] + _Big[_Index]; }\n"
                                "#endif\n"
                                "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    ASSERT_TRUE(built.program->IsSupported());
    const unsigned program = built.program->GetProgram(0);
    ProgramParameterLayout& layout = *built.result.GetParameters();
    layout.MakeReady();
    // The member "_glesLightSource[2].position" is found under an engine name that carries the
    // array index at its end.
    EXPECT_NE(layout.FindValueParam(FastPropertyName("zarvo_LightPosition2"), nullptr), nullptr);
    for (int i = 0; i < 4; ++i)
    {
        const auto* element = layout.FindValueParam(FastPropertyName(("_Colors" + std::to_string(i)).c_str()), nullptr);
        ASSERT_NE(element, nullptr) << i;
        // An array element is registered without brackets, so "_Colors[2]" becomes "_Colors2". Its
        // registerIndex is the GL location of that very element, not the array's base location
        // plus a guess.
        EXPECT_EQ(element->registerIndex, glGetUniformLocation(program, ("_Colors[" + std::to_string(i) + "]").c_str()));
    }
    // An array of one element still gets the index suffix, so "_One0" exists and plain "_One" does
    // not.
    EXPECT_NE(layout.FindValueParam(FastPropertyName("_One0"), nullptr), nullptr);
    EXPECT_EQ(layout.FindValueParam(FastPropertyName("_One"), nullptr), nullptr);
    EXPECT_TRUE(LogContains("GLSL: array sizes larger than 99 not supported"));
    // The array is cut off rather than refused: of the 120 elements, index 98 is the last one
    // registered and 99 the first left out. The program itself stays supported.
    EXPECT_NE(layout.FindValueParam(FastPropertyName("_Big98"), nullptr), nullptr);
    EXPECT_EQ(layout.FindValueParam(FastPropertyName("_Big99"), nullptr), nullptr);
    const auto* index = layout.FindValueParam(FastPropertyName("_Index"), nullptr);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->dataType, 1);
}

TEST_P(GLESProgramTest, IntegerUniformsTruncateAndEqualVectorsUploadOnce)
{
    BuiltProgram& built = Build("#ifdef VERTEX\n"
                                "attribute highp vec4 _glesVertex;\n"
                                "uniform ivec4 _Count;\n"
                                "uniform vec4 _Offset;\n"
                                "uniform highp mat4 _Matrix;\n"
                                "void main() { gl_Position = _Matrix * (_glesVertex + vec4(_Count) + _Offset); }\n"
                                "#endif\n"
                                "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    ASSERT_TRUE(built.program->IsSupported());
    const unsigned program = built.program->GetProgram(0);
    ProgramParameterLayout& layout = *built.result.GetParameters();
    // The glUniform calls write to the program in use, so it must be bound before any value is
    // set.
    UseGLESProgram(GetCurrentGLESState(), program);

    UniformValueCache cache;
    AllocateUniformValueCache(cache, layout, -1, -1);
    const GLint countLocation = glGetUniformLocation(program, "_Count");
    // Conversion to integers cuts towards zero: 2.9 becomes 2 and -1.9 becomes -1. Rounding to
    // nearest would give 3 and -2, and rounding down would give -2 for the second.
    const float value[4] = {2.9f, -1.9f, 0.0f, 0.0f};
    SetUniformVector(cache, 1, countLocation, value, 4);
    GLint uploaded[4] = {};
    glGetUniformiv(program, countLocation, uploaded);
    EXPECT_EQ(uploaded[0], 2);
    EXPECT_EQ(uploaded[1], -1);
    EXPECT_EQ(uploaded[2], 0);

    // A value buffer in the layout's order: _Count, _Matrix, _Offset sorted by name ID.
    std::vector<uint8_t> buffer(size_t(layout.GetValuesSize()), 0);
    // The real pointers are stored before the counters take their place. They are global and
    // TearDown does not restore them, so no statement that can leave the test early, such as an
    // ASSERT, belongs between here and the restore.
    s_RealUniform4 = glUniform4fv;
    s_RealMatrix4 = glUniformMatrix4fv;
    glUniform4fv = CountUniform4;
    glUniformMatrix4fv = CountMatrix4;
    s_Uniform4Calls = s_Matrix4Calls = 0;
    // Both passes apply the same zeros. The first must upload _Offset, even though a newly linked
    // program already holds zeros, and the second finds it equal and skips it. The matrix is
    // uploaded in both passes. _Count does not show up in the counts, because an integer vector
    // cannot be set through glUniform4fv.
    for (int pass = 0; pass < 2; ++pass)
    {
        const uint8_t* cursor = buffer.data();
        ApplyUniformValues(cache, layout, nullptr, &cursor);
        // The cursor has to move past every value, including those whose upload was skipped;
        // otherwise the next value would be read from the wrong offset.
        EXPECT_EQ(cursor, buffer.data() + buffer.size());
    }
    glUniform4fv = s_RealUniform4;
    glUniformMatrix4fv = s_RealMatrix4;
    EXPECT_EQ(s_Uniform4Calls, 1);  // _Offset once
    EXPECT_EQ(s_Matrix4Calls, 2);   // the matrix each time
}

TEST_P(GLESProgramTest, FogVariantsAreProgramsOfTheirOwn)
{
    BuiltProgram& built = Build(kColorProgram);
    ASSERT_TRUE(built.program->IsSupported());
    // A fog variant is linked separately, so its uniform locations can differ from the base
    // program's. It therefore gets a layout of its own, and the values applied with it must be
    // laid out in that order.
    ProgramParameterLayout fogLayout;
    // The return value is the fog mode that will really be drawn: the requested mode on success, 0
    // when only the base program is available.
    EXPECT_EQ(built.program->EnsureFogVariant(1, fogLayout, nullptr), 1);
    const unsigned fogged = built.program->GetProgram(1);
    ASSERT_NE(fogged, 0u);
    EXPECT_NE(fogged, built.program->GetProgram(0));
    fogLayout.MakeReady();
    EXPECT_NE(fogLayout.FindValueParam(FastPropertyName("_Tint"), nullptr), nullptr);
    // The fog uniforms are the program's own business.
    EXPECT_EQ(fogLayout.FindValueParam(FastPropertyName("_zarvo_FogParams"), nullptr), nullptr);

    // Linear fog whose start is its end: no scale, no offset.
    GLESStateBlock& state = GetCurrentGLESState();
    state.fog.mode = kFogLinear;
    // With start and end both 10 the fog range is 10 - 10 = 0, and a scale found by dividing by it
    // would be infinite. The last two parameters are expected to be exactly 0 instead.
    state.fog.start = state.fog.end = 10.0f;
    state.fog.density = 1.0f;
    std::vector<uint8_t> values(size_t(fogLayout.GetValuesSize()), 0);
    EXPECT_EQ(built.program->ApplyForFogMode(fogLayout, values.data()), 1);
    EXPECT_EQ(state.boundProgram, int64_t(fogged));
    float params[4] = {};
    glGetUniformfv(fogged, glGetUniformLocation(fogged, "_zarvo_FogParams"), params);
    // With density 1 the first two parameters equal 1/sqrt(ln 2), about 1.2011, and 1/ln 2, about
    // 1.4427.
    EXPECT_FLOAT_EQ(params[0], 1.2011224f);
    EXPECT_FLOAT_EQ(params[1], 1.442695f);
    EXPECT_EQ(params[2], 0.0f);
    EXPECT_EQ(params[3], 0.0f);
}

TEST_P(GLESProgramTest, AFogVariantThatCannotBeMadeDrawsTheBaseProgram)
{
    // No gl_Position statement: the fog patch has nowhere to go.
    BuiltProgram& built = Build("#ifdef VERTEX\nvoid main() { }\n#endif\n"
                                "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    ASSERT_TRUE(built.program->IsSupported());
    ConsoleCapture console;
    ProgramParameterLayout fogLayout;
    EXPECT_EQ(built.program->EnsureFogVariant(2, fogLayout, nullptr), 0);
    EXPECT_NE(console.Stop().find("failed to patch fog code into shader\n"), std::string::npos);
    // The failure is remembered for each mode, and applying that mode then binds the base program
    // and returns 0. A null value pointer is enough here because neither stage declares a uniform.
    EXPECT_TRUE(built.program->HasVariantFailed(2));
    GetCurrentGLESState().fog.mode = kFogExp;
    EXPECT_EQ(built.program->ApplyForFogMode(fogLayout, nullptr), 0);
    EXPECT_EQ(GetCurrentGLESState().boundProgram, int64_t(built.program->GetProgram(0)));
}

TEST_P(GLESProgramTest, UniformBlocksAreFoundOnlyWhereTheDeviceUsesThem)
{
    if (GetParam() < 3)
        GTEST_SKIP() << "GLSL ES 1.00 has no uniform blocks";
    const char* text = "#version 300 es\n"
                       "#ifdef VERTEX\n"
                       "in highp vec4 _glesVertex;\n"
                       "uniform _Block { highp mat4 glstate_matrix_mvp; highp vec4 _Offset; };\n"
                       "void main() { gl_Position = glstate_matrix_mvp * _glesVertex + _Offset; }\n"
                       "#endif\n"
                       "#ifdef FRAGMENT\nout lowp vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
    BuiltProgram& withBlocks = Build(text);
    ASSERT_TRUE(withBlocks.program->IsSupported());
    const ProgramParameterLayout& layout = *withBlocks.result.GetParameters();
    ASSERT_EQ(layout.GetConstantBuffers().size(), 1u);
    const ProgramParameterLayout::ConstantBuffer& block = layout.GetConstantBuffers()[0];
    EXPECT_EQ(block.name, FastPropertyName("_Block"));
    // The block is a 4x4 matrix of 64 bytes followed by a vector of 16, which makes 80. The matrix
    // is recorded among the built-in parameters, so the block's own value list holds only _Offset.
    EXPECT_EQ(block.byteSize, 80);
    ASSERT_EQ(block.values.size(), 1u);
    EXPECT_EQ(block.values[0].registerIndex, 64);  // _Offset's byte offset
    EXPECT_EQ(layout.GetBuiltinParams().mat[kShaderInstanceMatMVP].cbID, 0);

    GetGLESCaps().usesUniformBlocks = false;
    BuiltProgram& without = Build(text);
    EXPECT_TRUE(without.result.GetParameters()->GetConstantBuffers().empty());
}

TEST_P(GLESProgramTest, TheBinaryCacheIsOffForSomeRenderersAndWithoutEntryPoints)
{
    TempFolder folder("gles-cache");
    m_Services.cacheRoot = folder.Path();
    // The renderer name has to be in place before the cache is enabled, since it decides the
    // outcome.
    GetGraphicsCaps().rendererString = "Vivante GC1000";
    UseBinaryCache(folder.Path());
    EXPECT_FALSE(GetGLESCaps().hasProgramBinary);
    GetGraphicsCaps().rendererString = "llvmpipe";
    GetGLESExtensionFunctions().glProgramBinary = nullptr;
    GetGLESExtensionFunctions().glGetProgramBinary = nullptr;
    m_Services.cacheRoot = folder.Path();
    // Called directly, not through UseBinaryCache, which on a 2.0 context would fetch the two
    // functions again and undo the nulls just set.
    EXPECT_FALSE(EnableProgramBinaryCache());
    EXPECT_EQ(CountFiles(folder.Path()), 0);  // no folder made
    // Without a temporary folder there is no cache, rather than one in the file system's root.
    UseBinaryCache("");
    EXPECT_FALSE(GetGLESCaps().hasProgramBinary);
}

TEST_P(GLESProgramTest, CachedBinariesReplaceCompilingOnTheNextBuild)
{
    TempFolder folder("gles-cache");
    UseBinaryCache(folder.Path());
    ASSERT_TRUE(GetGLESCaps().hasProgramBinary) << "Mesa offers program binaries here";
    const std::string cache = folder / "ZarvoShaderCache";

    // A file too short to hold a binary is compiled over.
    const GLSLESStageTexts stages = SplitGLSLESProgram(kColorProgram);
    // The file name is derived from the texts as the build compiles them, so the fragment stage
    // must have its precision line inserted with the same setting. Any difference in the text
    // would give another name, and the planted file would never be opened.
    const std::string name = GetProgramBinaryFileName(
        stages.vertex, InsertGLSLESPrecision(stages.fragment, GetGLESCaps().fragmentHighPrecision));
    ASSERT_EQ(name.size(), 32u);
    {
        std::FILE* file = std::fopen((cache + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite("abc", 1, 3, file);
        std::fclose(file);
    }
    BuiltProgram& first = Build(kColorProgram);
    ASSERT_TRUE(first.program->IsSupported());
    EXPECT_GT(FileSize(cache + "/" + name), 4);

    // Two fog variants are two more files.
    ProgramParameterLayout linear, exp;
    EXPECT_EQ(first.program->EnsureFogVariant(1, linear, nullptr), 1);
    EXPECT_EQ(first.program->EnsureFogVariant(2, exp, nullptr), 2);
    // One file for the base program and one for each of the two fog modes.
    EXPECT_EQ(CountFiles(cache), 3);

    // The same program again links from its file without compiling.
    s_RealCompile = glCompileShader;
    glCompileShader = CountCompile;
    s_CompileCalls = 0;
    BuiltProgram& second = Build(kColorProgram);
    ProgramParameterLayout linearAgain;
    // The result is kept and checked after the real entry point is back. Both the base program and
    // its linear variant must come from their files for the count to stay at 0.
    const int mode = second.program->EnsureFogVariant(1, linearAgain, nullptr);
    glCompileShader = s_RealCompile;
    EXPECT_EQ(s_CompileCalls, 0);
    EXPECT_TRUE(second.program->IsSupported());
    EXPECT_EQ(mode, 1);
    second.result.GetParameters()->MakeReady();
    EXPECT_NE(second.result.GetParameters()->FindValueParam(FastPropertyName("_Tint"), nullptr), nullptr);
    // Attribute locations are fixed when a program is linked and travel with its binary, so the
    // colour is still at location 1.
    EXPECT_EQ(glGetAttribLocation(second.program->GetProgram(0), "_glesColor"), 1);
}

// A tangent program's cached binary is only trusted with the attribute
// locations this build binds: a file the driver refuses leaves the tangent
// where the first binding put it, and a binary linked under another binding
// is compiled over.
TEST_P(GLESProgramTest, CachedBinariesKeepTheTangentWhereTheDrawsFeedIt)
{
    TempFolder folder("gles-cache");
    UseBinaryCache(folder.Path());
    ASSERT_TRUE(GetGLESCaps().hasProgramBinary) << "Mesa offers program binaries here";
    const char* const text = "#ifdef VERTEX\n"
                             "attribute highp vec4 _glesVertex;\n"
                             "attribute highp vec4 _glesTANGENT;\n"
                             "void main() { gl_Position = _glesVertex + _glesTANGENT; }\n"
                             "#endif\n"
                             "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n";
    const GLSLESStageTexts stages = SplitGLSLESProgram(text);
    const std::string fragment = InsertGLSLESPrecision(stages.fragment, GetGLESCaps().fragmentHighPrecision);
    const std::string path = folder / ("ZarvoShaderCache/" + GetProgramBinaryFileName(stages.vertex, fragment));
    // An ASSERT inside this lambda leaves only the lambda, so the test goes on after a failed
    // check. Slot 8 must stay empty (-1), which shows that binding the attributes a second time
    // did not give the tangent another slot.
    const auto expectTangentOnSlotSeven = [](BuiltProgram& built) {
        ASSERT_TRUE(built.program->IsSupported());
        EXPECT_EQ(glGetAttribLocation(built.program->GetProgram(0), "_glesTANGENT"), 5);
        EXPECT_EQ(built.result.GetChannelBinding()->GetSourceForSlot(7), 5);
        EXPECT_EQ(built.result.GetChannelBinding()->GetSourceForSlot(8), -1);
    };

    // A file that parses but does not link: the program is bound a second time and compiled.
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // At 256 bytes the file is long enough to be handed to the driver, unlike the 3-byte file
        // of the previous test, so it is the driver that refuses it.
        const std::vector<unsigned char> junk(256, 0x5A);
        std::fwrite(junk.data(), 1, junk.size(), file);
        std::fclose(file);
    }
    expectTangentOnSlotSeven(Build(text));
    expectTangentOnSlotSeven(Build(text));  // and again from the binary that build saved

    // A binary of the same texts linked with the tangent on another location.
    {
        const GLuint vertex = glCreateShader(GL_VERTEX_SHADER), pixel = glCreateShader(GL_FRAGMENT_SHADER);
        ASSERT_TRUE(CompileShaderText(vertex, 0, stages.vertex));
        ASSERT_TRUE(CompileShaderText(pixel, 1, fragment));
        const GLuint program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, pixel);
        // Bindings take effect only at the next link, so they come before glLinkProgram. Location
        // 6 is chosen to differ from the 5 that a normal build uses, and the assertion below
        // confirms that the driver honoured it.
        glBindAttribLocation(program, 0, "_glesVertex");
        glBindAttribLocation(program, 6, "_glesTANGENT");
        glLinkProgram(program);
        ASSERT_EQ(glGetAttribLocation(program, "_glesTANGENT"), 6);
        // Saved under the name the build looks up, this replaces the good file. The driver will
        // accept the binary, so only a comparison of attribute locations can reveal that it does
        // not fit.
        SaveProgramBinary(program, GetProgramBinaryFileName(stages.vertex, fragment));
        glDeleteProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(pixel);
    }
    expectTangentOnSlotSeven(Build(text));
    // The file now holds this build's binary: the next build compiles nothing.
    s_RealCompile = glCompileShader;
    glCompileShader = CountCompile;
    s_CompileCalls = 0;
    BuiltProgram& fromFile = Build(text);
    glCompileShader = s_RealCompile;
    EXPECT_EQ(s_CompileCalls, 0);
    expectTangentOnSlotSeven(fromFile);
}

TEST_P(GLESProgramTest, OpenGLES20WithoutTheExtensionMakesNoCacheFolder)
{
    if (GetParam() >= 3)
        GTEST_SKIP() << "the 3.0 cache needs no extension";
    TempFolder folder("gles-cache");
    // The second name merely begins with the real extension's name. A plain substring search would
    // find it, so the detection has to compare whole names.
    ResetGLESExtensionString("GL_OES_mapbuffer GL_OES_get_program_binary_not");
    m_Services.cacheRoot = folder.Path();
    EXPECT_FALSE(DetectGLESProgramBinaryCache(false));
    EXPECT_EQ(CountFiles(folder.Path()), 0);
}

// Two instantiations with different prefixes let a test filter select one version, as needed to
// run each in its own process.
INSTANTIATE_TEST_SUITE_P(ES20, GLESProgramTest, testing::Values(2));
INSTANTIATE_TEST_SUITE_P(ES30, GLESProgramTest, testing::Values(3));
