// Telling an OpenGL ES driver by its strings, and binding programs through
// the state block's cache.

#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"

#include <gtest/gtest.h>

#include <vector>

TEST(GLESRenderer, TheVendorPartFollowsTheVersionNumber)
{
    // Each row reads as product, "ES", version, then the rest of the string, which is the expected
    // result. In "OpenGL ES 3.2 Mesa 22.3.6" the fourth token starts the answer, and its inner
    // space is kept. A string that breaks the pattern yields "n/a", not an empty result.
    const struct
    {
        const char* version;
        const char* expected;
    } cases[] = {
        {"OpenGL ES 3.2 Mesa 22.3.6", "Mesa 22.3.6"},
        {"OpenGL ES 2.0 Mesa 22.3.6", "Mesa 22.3.6"},
        {"OpenGL ES-CM 1.1 build 42", "build 42"},  // the second token only begins with "ES"
        {"OpenGL ES v3.0 Vendor", "n/a"},           // the third token does not begin with a digit
        {"OpenGL ES 3.0", "n/a"},                   // nothing after the version
        {"OpenGL 4.5 Mesa", "n/a"},
        {"", "n/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetGLESDriverLibraryString(c.version), c.expected) << c.version;
    EXPECT_EQ(GetGLESDriverLibraryString(nullptr), "n/a");
}

TEST(GLESRenderer, GPUFamiliesComeFromTheRendererString)
{
    // Matching is case-sensitive, as the "powervr mali ADRENO" row sets no flag. The last column
    // expects clearsOnFirstBind for PowerVR, Mali and Adreno, but not for Tegra, Intel or an
    // unknown renderer.
    const struct
    {
        const char* renderer;
        bool powerVR, mali, adreno, tegra, intel, clears;
    } cases[] = {
        {"PowerVR SGX 540", true, false, false, false, false, true},
        {"Mali-400 MP", false, true, false, false, false, true},
        {"Adreno (TM) 320", false, false, true, false, false, true},
        {"NVIDIA Tegra 3", false, false, false, true, false, false},
        {"Intel(R) HD Graphics", false, false, false, false, true, false},
        {"powervr mali ADRENO", false, false, false, false, false, false},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", false, false, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        // A fresh object per row keeps a flag set by one renderer from leaking into the next, and
        // makes the false columns check the defaults too.
        GLESCapabilities caps;
        SetGLESGPUFamily(c.renderer, caps);
        EXPECT_EQ(caps.isPowerVR, c.powerVR) << c.renderer;
        EXPECT_EQ(caps.isMali, c.mali) << c.renderer;
        EXPECT_EQ(caps.isAdreno, c.adreno) << c.renderer;
        EXPECT_EQ(caps.isTegra, c.tegra) << c.renderer;
        EXPECT_EQ(caps.isIntel, c.intel) << c.renderer;
        EXPECT_EQ(caps.clearsOnFirstBind, c.clears) << c.renderer;
    }
}

namespace
{
std::vector<GLuint> s_UsedPrograms;
// A plain function pointer cannot carry captured state, so the calls are recorded in a variable at
// namespace scope. GL_APIENTRY has to match the calling convention of the entry point it replaces.
void GL_APIENTRY RecordUseProgram(GLuint program)
{
    s_UsedPrograms.push_back(program);
}
} // namespace

TEST(GLESRenderer, BindingTheSameProgramTwiceCallsGLOnce)
{
    // The entry point is shared by the whole process, so it is put back before the check;
    // otherwise later tests would call the recorder.
    const PFNGLUSEPROGRAMPROC saved = gles::glUseProgram;
    gles::glUseProgram = RecordUseProgram;
    s_UsedPrograms.clear();
    GLESStateBlock state;
    UseGLESProgram(state, 3);
    UseGLESProgram(state, 3);
    UseGLESProgram(state, 4);
    // A reset state forgets what is bound: the next bind reaches GL.
    state.boundProgram = -1;
    // Program 4 was the last one bound, so without the reset this call would be skipped and the
    // record would end as {3, 4}.
    UseGLESProgram(state, 4);
    gles::glUseProgram = saved;
    EXPECT_EQ(s_UsedPrograms, (std::vector<GLuint>{3, 4, 4}));
}
