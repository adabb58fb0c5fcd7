// The fog patch of GLSL text, checked on the text and by compiling every
// patched program on a headless llvmpipe context.

#include "Runtime/GraphicsDevice/OpenGL/GLSLFogPatch.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
// Both stages share one text, and whichever define is put in front of it picks the stage. Each
// section carries its own "#version 120", and the cases below expect that version to give a
// "varying" declaration.
const char kProgram120[] = "#ifdef VERTEX\n"
                           "#version 120\n"
                           "void main() {\n"
                           "  gl_Position = ftransform();\n"
                           "  gl_FrontColor = gl_Color;\n"
                           "}\n"
                           "#endif\n"
                           "#ifdef FRAGMENT\n"
                           "#version 120\n"
                           "void main() {\n"
                           "  gl_FragColor = gl_Color;\n"
                           "}\n"
                           "#endif\n";

// Version 150 sections are expected to get "out" in the vertex stage and "in" in the fragment
// stage. The fragment section writes gl_FragData[0] as well as gl_FragColor, so it also settles
// which output is blended when both occur: the case below expects gl_FragData[0].
const char kProgram150[] = "#ifdef VERTEX\n"
                           "#version 150 compatibility\n"
                           "out vec4 color;\n"
                           "void main() {\n"
                           "  gl_Position = ftransform();\n"
                           "  color = gl_Color;\n"
                           "}\n"
                           "#endif\n"
                           "#ifdef FRAGMENT\n"
                           "#version 150 compatibility\n"
                           "in vec4 color;\n"
                           "void main() {\n"
                           "  gl_FragData[0] = color;\n"
                           "  gl_FragColor = color;\n"
                           "}\n"
                           "#endif\n";

// Mesa wants "#version" on a text's first line, which the define line the
// device puts first takes: what runs there carries no directive.
const char kPlainProgram[] = "#ifdef VERTEX\n"
                             "void main() {\n"
                             "  gl_Position = ftransform();\n"
                             "  gl_FrontColor = gl_Color;\n"
                             "}\n"
                             "#endif\n"
                             "#ifdef FRAGMENT\n"
                             "// the output\n"
                             "\n"
                             "void main() {\n"
                             "  vec4 color = gl_Color;\n"
                             "  gl_FragColor = color;\n"
                             "}\n"
                             "#endif\n";

bool FogTextContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Compiles both stages of the text as the device does, with its define line.
std::string CompileLog(const std::string& text)
{
    // Stays empty when both stages compile, so callers compare it with "" for success. Otherwise
    // it joins the logs of the stages that failed, the vertex stage's first.
    std::string log;
    for (GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER})
    {
        const std::string source = (stage == GL_VERTEX_SHADER ? "#define VERTEX\n" : "#define FRAGMENT\n") + text;
        const GLuint shader = glCreateShader(stage);
        const char* sources[] = {source.c_str()};
        glShaderSource(shader, 1, sources, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled)
        {
            // The driver writes at most the size it is given, terminator included, so a longer log
            // is cut off at 4095 characters and still ends properly.
            char buffer[4096] = {};
            glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
            log += buffer;
        }
        glDeleteShader(shader);
    }
    return log;
}
} // namespace

TEST(GLSLFogPatch, TextPieces)
{
    // Blanks before the "#" and between it and the word are allowed in a directive.
    EXPECT_EQ(GetGLSLVersion("  # version 150\n", 0), 150);
    EXPECT_EQ(GetGLSLVersion("#define A\n#version 150\n", 0), 0) << "only the first directive counts";
    EXPECT_EQ(FindGLSLInsertionPoint("#version 120\n#define X\n\nvoid", 0), 24u);
    // The token is found, but no line end follows it, so there is no next line to point at.
    EXPECT_EQ(FindLineAfterToken("#ifdef VERTEX", "#ifdef VERTEX"), std::string::npos);
    size_t position = 0;
    // The statement and its line end fill all 7 characters. The position still moves to the end,
    // and false says that nothing is left there to insert in front of.
    EXPECT_FALSE(SkipPastStatement("a = b;\n", position));
    EXPECT_EQ(position, 7u);
    std::string text = "xx x";
    // Starting at index 1 leaves the first "x" alone. The second becomes "xx" and the search
    // resumes behind it, so the new characters are not replaced again and the loop ends; the last
    // "x" is then doubled too.
    ReplaceAllInString(text, "x", "xx", 1);
    EXPECT_EQ(text, "xxx xx") << "the search goes on after each replacement";
}

TEST(GLSLFogPatch, DesktopPatchFollowsTheSectionsVersionAndOutput)
{
    struct Case
    {
        const char* program;
        int fogMode;
        // Looked for in the whole patched text, so it may come from either section; "out" and "in"
        // in the version 150 cases tell the two apart.
        const char* declaration;
        // A null pointer stands for a mode that must leave the fragment output unblended. For the
        // squared mode it is the squaring line that is looked for, since that line sets it apart
        // from the plain exponential one.
        const char* blend;
    };
    const Case cases[] = {
        {kProgram120, kGLSLFogLinear, "varying float _zarvo_FogVar;",
         "gl_FragColor.rgb = mix (_zarvo_FogColor.rgb, gl_FragColor.rgb, _patchFog);"},
        {kProgram150, kGLSLFogExp, "out float _zarvo_FogVar;",
         "gl_FragData[0].rgb = mix (_zarvo_FogColor.rgb, gl_FragData[0].rgb, _patchFog);"},
        {kProgram150, kGLSLFogExp2, "in float _zarvo_FogVar;", "_patchFog = _patchFog * _patchFog;"},
        {kProgram120, kGLSLFogDisabled, "varying float _zarvo_FogVar;", nullptr},
    };
    for (const Case& c : cases)
    {
        // The patch edits the string in place, so each case works on a copy of the shared
        // constant.
        std::string text = c.program;
        ASSERT_TRUE(PatchGLSLFog(text, c.fogMode)) << c.fogMode;
        EXPECT_TRUE(FogTextContains(text, c.declaration)) << text;
        // The fog variable reads gl_Position.z, so its assignment has to follow the position
        // statement directly; placed earlier it would read a value not yet written. The disabled
        // mode is held to this as well: there just the fragment blend is left out.
        EXPECT_TRUE(FogTextContains(text, "gl_Position = ftransform();\n_zarvo_FogVar = gl_Position.z;\n")) << text;
        if (c.blend)
            EXPECT_TRUE(FogTextContains(text, c.blend)) << text;
        else
            EXPECT_FALSE(FogTextContains(text, "_patchFog")) << text;
    }

    // No section, or a position statement that ends the text, fails.
    std::string noFragment = "#ifdef VERTEX\nvoid main() { gl_Position = vec4(0.0); }\n";
    // The vertex section alone could be patched, but a text without a fragment section makes the
    // whole call fail.
    EXPECT_FALSE(PatchGLSLFog(noFragment, kGLSLFogLinear));
    std::string lastStatement = "#ifdef VERTEX\nvoid main() { gl_Position = vec4(0.0);";
    EXPECT_FALSE(PatchGLSLVertexFog(lastStatement));
}

TEST(GLSLFogPatch, PatchedProgramsCompileOnTheDriver)
{
    // CompileLog calls OpenGL directly, which needs a current context and loaded entry points. The
    // device provides both and has to live until the last compile.
    std::unique_ptr<GfxDevice> device(CreateGfxDeviceGL());
    ASSERT_NE(device, nullptr);
    std::string fragData = kPlainProgram;
    // "gl_FragColor" is 12 characters long and occurs once in the text, so a single replacement
    // gives the variant that writes gl_FragData[0].
    fragData.replace(fragData.find("gl_FragColor"), 12, "gl_FragData[0]");
    // Runs through the modes by number, from disabled to squared exponential, so the constants
    // between them must stay consecutive.
    for (const std::string& program : {std::string(kPlainProgram), fragData})
        for (int mode = kGLSLFogDisabled; mode <= kGLSLFogExp2; ++mode)
        {
            std::string text = program;
            ASSERT_TRUE(PatchGLSLFog(text, mode));
            EXPECT_EQ(CompileLog(text), "") << text;
        }
}

TEST(GLSLFogPatch, ESPatchRenamesTheOutputInsideMainOnly)
{
    std::string vertex = "attribute vec4 pos;\nvoid main() {\n  gl_Position = pos;\n}\n";
    std::string fragment = "uniform lowp vec4 _glesFragColorTint;\n"
                           "void main() {\n  _glesFragColor = _glesFragColorTint;\n}\n";
    ASSERT_TRUE(PatchGLSLESFog(vertex, fragment, kGLSLFogLinear, false));
    EXPECT_TRUE(FogTextContains(vertex, "uniform highp vec4 _zarvo_FogParams;\nvarying lowp float _zarvo_FogVar;\n"));
    EXPECT_TRUE(FogTextContains(vertex, "  _zarvo_FogVar = clamp (_zarvo_FogParams.z * gl_Position.z"));
    EXPECT_TRUE(FogTextContains(fragment, "uniform lowp vec4 _glesFragColorTint;")) << "declarations before main keep names";
    EXPECT_TRUE(FogTextContains(fragment, "_patchFragColor = _patchFragColorTint;")) << fragment;
    // The shader's own writes go to _patchFragColor, and the real output is assigned from it, so
    // fog can be worked in before the final write.
    EXPECT_TRUE(FogTextContains(fragment, "_glesFragColor = _patchFragColor;\n")) << fragment;

    std::string perVertex = vertex;
    std::string fragmentWithColor = "void main() {\n  gl_FragColor = vec4(1.0);\n}\n";
    ASSERT_TRUE(PatchGLSLESFog(perVertex, fragmentWithColor, kGLSLFogExp, true));
    // With the last argument true, the expected output line is one multiply and one add: the
    // colour scaled by the fog variable plus a fog colour that is already multiplied.
    EXPECT_TRUE(FogTextContains(fragmentWithColor, "gl_FragColor = _patchFragColor * _zarvo_FogVar + _zarvo_FogColorPreMul;"));
    // Two varyings are in use and a limit of 4 is enough while 3 is not, so the answer depends on
    // room for two more.
    EXPECT_TRUE(CanUsePerVertexFogColor("varying a;varying b;", 4));
    EXPECT_FALSE(CanUsePerVertexFogColor("varying a;varying b;", 3));
    // Without an opening brace after main there is no body to patch, and the call reports failure.
    std::string noBrace = "void main() gl_FragColor = vec4(1.0);";
    std::string v = vertex;
    EXPECT_FALSE(PatchGLSLESFog(v, noBrace, kGLSLFogLinear, false));
}

TEST(GLSLFogPatch, ErrorLogsCarryTheirSourceLine)
{
    struct Case
    {
        const char* log;
        int kind;
        // Lines that were put in front of the source before compiling. They are taken off the line
        // the driver reports: 13 with one prefix line gives 12.
        int prefixLines;
        const char* message;
        // Zero means that no source line is known, either because the log names none or because
        // the error came from linking, where the "(12)" of the same log is not taken as a line.
        int line;
    };
    const Case cases[] = {
        {"(12) : error", kGLSLErrorFragment, 0, "GLSL Error in Fragment Shader: (12) : error", 12},
        {"(12) : error", kGLSLErrorLink, 0, "GLSL Error while linking: (12) : error", 0},
        // Mesa's form: the parenthesised number is the column, and the define line comes off.
        {"0:13(7): error: syntax error", kGLSLErrorVertex, 1, "GLSL Error in Vertex Shader: 0:13(7): error: syntax error",
         12},
        {"no line here", kGLSLErrorVertex, 1, "GLSL Error in Vertex Shader: no line here", 0},
    };
    for (const Case& c : cases)
    {
        GLSLError error;
        ASSERT_TRUE(DescribeGLSLError(c.log, c.kind, error, c.prefixLines));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.line, c.line) << c.log;
    }
    GLSLError error;
    EXPECT_FALSE(DescribeGLSLError("x", 3, error));

    // What the driver really writes for an error on line 12 of a program.
    std::unique_ptr<GfxDevice> device(CreateGfxDeviceGL());
    ASSERT_NE(device, nullptr);
    std::string broken = kPlainProgram;
    const size_t at = broken.find("  gl_FragColor");
    broken.insert(at, "  undeclared_thing = 1.0;\n");
    const int line = 1 + static_cast<int>(std::count(broken.begin(), broken.begin() + at, '\n'));
    ASSERT_EQ(line, 12);
    // The bad line lies between the FRAGMENT guards, so the vertex stage still compiles and the
    // log holds the fragment stage's text alone.
    const std::string log = CompileLog(broken);
    ASSERT_FALSE(log.empty());
    ASSERT_TRUE(DescribeGLSLError(log.c_str(), kGLSLErrorFragment, error, 1));
    EXPECT_EQ(error.line, 12) << log;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(error.message.rfind("GLSL Error in Fragment Shader: ", 0), 0u);
}
