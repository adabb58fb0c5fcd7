// The fog forms of ARB programs: checked on the text and loaded into the
// driver on a headless llvmpipe context.

#include "Runtime/GraphicsDevice/OpenGL/ARBFogPatch.h"

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// The position is computed in R0 and moved out as a whole, and the colour follows. A copy of the
// depth placed right after the position therefore has a known line on either side.
const char kVertexProgram[] = "!!ARBvp1.0\n"
                              "PARAM mvp[4] = { state.matrix.mvp };\n"
                              "TEMP R0;\n"
                              "DP4 R0.x, mvp[0], vertex.position;\n"
                              "DP4 R0.y, mvp[1], vertex.position;\n"
                              "DP4 R0.z, mvp[2], vertex.position;\n"
                              "DP4 R0.w, mvp[3], vertex.position;\n"
                              "MOV result.position, R0;\n"
                              "MOV result.color, vertex.color;\n"
                              "END\n";
// One instruction and no option, so that anything between the header and MOV came from the patch.
const char kFragmentProgram[] = "!!ARBfp1.0\n"
                                "MOV result.color, fragment.color;\n"
                                "END\n";

// The driver's error position for the program text; -1 when it loads.
int LoadError(GLenum target, const std::string& text)
{
    // The calls go through g_GL and need a current context, so the test creates its device before
    // it first comes here.
    GLuint name = 0;
    g_GL.GenProgramsARB(1, &name);
    g_GL.BindProgramARB(target, name);
    // The length is passed along, so the driver does not depend on a terminating zero.
    g_GL.ProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()), text.c_str());
    GLint position = 0;
    g_GL.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
    g_GL.DeleteProgramsARB(1, &name);
    // A rejected program also raises a GL error. Draining the queue keeps it from being blamed on
    // a later call.
    while (g_GL.GetError() != GL_NO_ERROR)
    {
    }
    return position;
}
} // namespace

// Checks the patched texts first, which needs no driver, and then loads those same texts to show
// that they are valid programs.
TEST(ARBFogPatch, VertexProgramsGainTheFogCoordinateAndFragmentProgramsTheOption)
{
    std::string vertex = kVertexProgram;
    ASSERT_TRUE(PatchARBVertexFogCoordinate(vertex));
    // The copy follows the position write directly and takes the z of the same source register.
    EXPECT_NE(vertex.find("MOV result.position, R0;\nMOV result.fogcoord, R0.z;\nMOV result.color"), std::string::npos)
        << vertex;
    // The first patch left a result.fogcoord in the text, so patching the same program twice adds
    // nothing.
    EXPECT_FALSE(PatchARBVertexFogCoordinate(vertex)) << "a program writing the fog coordinate keeps it";

    // The position's z alone is written, from a source that already names one component, so R1.x
    // is copied as it is and gains no .z.
    std::string depthOnly = "!!ARBvp1.0\nMOV result.position.z, R1.x;\nEND\n";
    ASSERT_TRUE(PatchARBVertexFogCoordinate(depthOnly));
    EXPECT_NE(depthOnly.find("MOV result.position.z, R1.x;\nMOV result.fogcoord, R1.x;\n"), std::string::npos);
    // The position written on the text's last line, with no line break after it, has no place for the copy.
    std::string lastLine = "!!ARBvp1.0\nMOV result.position, R0;";
    EXPECT_FALSE(PatchARBVertexFogCoordinate(lastLine));
    std::string noPosition = "!!ARBvp1.0\nEND\n";
    EXPECT_FALSE(PatchARBVertexFogCoordinate(noPosition));

    std::string fragment = kFragmentProgram;
    // Mode 3 selects exp2. The line goes directly behind the header because ARB programs take
    // their options before any other statement.
    ASSERT_TRUE(AddARBFragmentFogOption(fragment, 3));
    EXPECT_EQ(fragment, "!!ARBfp1.0\nOPTION ARB_fog_exp2;\nMOV result.color, fragment.color;\nEND\n");
    EXPECT_FALSE(AddARBFragmentFogOption(fragment, 1)) << "a program with its own fog option gets no other";
    // Mode 0 asks for no fog, so there is nothing to add and the result is false.
    std::string plain = kFragmentProgram;
    EXPECT_FALSE(AddARBFragmentFogOption(plain, 0));

    // What the patches make, the driver takes.
    std::unique_ptr<GfxDevice> device(CreateGfxDeviceGL());
    // Without a device the loads below would have no driver to call, so the test ends here.
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(LoadError(GL_VERTEX_PROGRAM_ARB, vertex), -1);
    for (int mode = 1; mode <= 3; ++mode)
    {
        // Starts from the bare program for each mode, as a text that has an option already would
        // be refused.
        std::string text = kFragmentProgram;
        ASSERT_TRUE(AddARBFragmentFogOption(text, mode));
        EXPECT_EQ(LoadError(GL_FRAGMENT_PROGRAM_ARB, text), -1) << text;
    }
}
