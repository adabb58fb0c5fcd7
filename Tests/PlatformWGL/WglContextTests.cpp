/*
 * Exercises the WGL layer against a real OpenGL driver, mostly on off-screen device contexts that
 * need no window. A test creates a DC, makes a context on it, makes that current and only then
 * calls OpenGL; it deletes the context before it releases the DC. The current context and the
 * switches that hide pixel formats outlast a test, so each test has to put back what it changed.
 * Pixel formats are covered from choosing one, through fixing it on a window, to the sample count
 * of the resulting context.
 */
#include "Platform/WGL/WinGL.h"
#include "Platform/Windows/WinUser.h"
#include "Tests/TestSupport/MultisampleLeakScope.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace
{
// Clears the current surface to a colour and reads one pixel back: proof
// that a real context renders.
void ExpectClearsTo(float red)
{
    glClearColor(red, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Colours are stored in 8 bits, so a difference of one step is allowed for rounding.
    EXPECT_NEAR(pixel[0], red * 255.0f, 1.0f);
}
} // namespace

TEST(WglContexts, HeadlessContextRendersAndSharesWithMaster)
{
    HDC dc = WglCreateOffscreenDC(32, 32);
    ASSERT_NE(dc, nullptr);
    HGLRC master = wglCreateContext(dc);
    ASSERT_NE(master, nullptr);
    ASSERT_TRUE(wglMakeCurrent(dc, master));
    EXPECT_EQ(wglGetCurrentContext(), master);
    EXPECT_EQ(wglGetCurrentDC(), dc);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    ExpectClearsTo(1.0f);

    // A texture made in the master is visible from a context created later.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {10, 20, 30, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // The upload must be complete before another context reads the texture.
    glFinish();

    HDC windowDC = WglCreateOffscreenDC(64, 48);
    HGLRC child = wglCreateContext(windowDC);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(wglGetCurrentContext(), master) << "creating a context leaves the active one active";
    EXPECT_TRUE(wglShareLists(master, child));
    // A context cannot be made to share with itself.
    EXPECT_FALSE(wglShareLists(child, child));
    ASSERT_TRUE(wglMakeCurrent(windowDC, child));
    // A name counts as a texture only once it has been bound, which the master did above.
    EXPECT_TRUE(glIsTexture(texture));
    glBindTexture(GL_TEXTURE_2D, texture);
    unsigned char read[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read);
    // The bytes read back show that the contents are shared, not just the name.
    EXPECT_EQ(std::memcmp(read, texel, 4), 0);
    // A different colour from the master's clear, so a pixel left over from that one would not
    // pass.
    ExpectClearsTo(0.0f);

    EXPECT_TRUE(wglDeleteContext(child));
    // Deleting the current context also leaves the thread with none; the next test relies on that
    // when it expects no current context.
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    WglReleaseDC(windowDC);
    EXPECT_TRUE(wglDeleteContext(master));
    WglReleaseDC(dc);
}

TEST(WglContexts, ProcAddressesNeedAContextAndKnownWglNames)
{
    EXPECT_EQ(wglGetProcAddress("glGenBuffers"), nullptr) << "no context is current";
    // The wgl functions are found without a context, whereas the gl ones depend on the driver
    // behind the current context.
    EXPECT_NE(wglGetProcAddress("wglGetExtensionsStringARB"), nullptr);
    EXPECT_NE(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglMadeUpCallXYZ"), nullptr);
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);

    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    HGLRC rc = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    EXPECT_NE(wglGetProcAddress("glGenBuffers"), nullptr);
    // The refused call must not disturb the context that is already current, as the next check
    // shows.
    EXPECT_FALSE(wglMakeCurrent(nullptr, rc)) << "a context needs a surface";
    EXPECT_EQ(wglGetCurrentContext(), rc);
    wglDeleteContext(rc);
    WglReleaseDC(dc);
    // A surface without width is refused.
    EXPECT_EQ(WglCreateOffscreenDC(0, 8), nullptr);
}

TEST(WglContexts, EntryPointsFollowTheContextsExtensions)
{
    // Entry points that must resolve once a context is current. Many carry the older ARB or EXT
    // suffix, so a driver that only has the core name still has to answer to the suffixed one.
    const char* const names[] = {
        "glActiveTextureARB", "glClientActiveTextureARB", "glMultiTexCoord3fARB", "glMultiTexCoord4fARB",
        "glMultiTexCoord3fvARB", "glMultiTexCoord4fvARB", "glBlendColor", "glBlendFuncSeparateEXT", "glBlendEquation",
        "glBlendEquationSeparateEXT", "glDeleteProgramsARB", "glGenProgramsARB", "glBindProgramARB",
        "glProgramLocalParameter4fvARB", "glProgramEnvParameter4fvARB", "glProgramLocalParameter4fARB",
        "glProgramEnvParameter4fARB", "glProgramStringARB", "glGetProgramEnvParameterfvARB",
        "glCompressedTexImage2DARB", "glCompressedTexSubImage2DARB", "glTexImage3D", "glGenBuffersARB",
        "glDeleteBuffersARB", "glBufferDataARB", "glBindBufferARB", "glMapBufferARB", "glUnmapBufferARB",
        "glBufferSubDataARB", "glMapBufferRange", "glGetProgramivARB", "glVertexAttribPointerARB",
        "glEnableVertexAttribArrayARB", "glDisableVertexAttribArrayARB", "glGenQueriesARB", "glBeginQueryARB",
        "glEndQueryARB", "glGetQueryObjectivARB", "glGetQueryObjectuivARB", "glDeleteQueriesARB",
        "glGetQueryObjecti64vEXT", "glGetQueryObjectui64vEXT", "glFenceSync", "glDeleteSync", "glClientWaitSync",
        "glCreateProgramObjectARB", "glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB",
        "glAttachObjectARB", "glLinkProgramARB", "glUseProgramObjectARB", "glDeleteObjectARB", "glGetHandleARB",
        "glGetInfoLogARB", "glGetActiveAttribARB", "glGetActiveUniformARB", "glGetUniformLocationARB",
        "glGetAttribLocationARB", "glGetObjectParameterivARB", "glUniform1fvARB", "glUniform2fvARB", "glUniform3fvARB",
        "glUniform4fvARB", "glUniformMatrix4fvARB", "glUniform1ivARB", "glUniform2ivARB", "glUniform3ivARB",
        "glUniform4ivARB", "wglChoosePixelFormatARB", "wglGetPixelFormatAttribivARB", "wglGetExtensionsStringARB",
        "wglGetExtensionsStringEXT", "wglSwapIntervalEXT", "glGenFramebuffersEXT", "glBindFramebufferEXT",
        "glGenRenderbuffersEXT", "glBindRenderbufferEXT", "glRenderbufferStorageEXT", "glFramebufferRenderbufferEXT",
        "glFramebufferTexture2DEXT", "glCheckFramebufferStatusEXT", "glDeleteFramebuffersEXT",
        "glDeleteRenderbuffersEXT", "glGenerateMipmapEXT", "glDrawBuffersARB", "glBlitFramebufferEXT",
        "glRenderbufferStorageMultisampleEXT", "glStencilFuncSeparate", "glStencilOpSeparate", "glTexStorage2D",
        "glGetInternalformativ"};
    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    HGLRC rc = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    // The name is printed on failure, since the loop would otherwise not say which entry point is
    // absent.
    for (const char* name : names)
        EXPECT_NE(wglGetProcAddress(name), nullptr) << name;
    // The software driver offers no sparse textures, and stubs for made-up names must not leak out.
    EXPECT_EQ(wglGetProcAddress("glTexPageCommitmentARB"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glBogusFunctionXYZ"), nullptr);
    wglDeleteContext(rc);
    WglReleaseDC(dc);
}

TEST(WglContexts, PixelFormatsOfferPlainAndMultisampledConfigs)
{
    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    int formats[64] = {};
    UINT count = 0;
    // Attribute lists are pairs of name and value, closed by a single 0.
    const int plain[] = {WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, 0};
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, plain, nullptr, 64, formats, &count));
    ASSERT_GT(count, 0u);
    const int multisampled[] = {WGL_SAMPLE_BUFFERS_ARB, 1, WGL_SAMPLES_ARB, 4, 0};
    UINT msCount = 0;
    // Reuses the formats array, so formats[0] below is a multisampled format and not one from the
    // plain list.
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, multisampled, nullptr, 64, formats, &msCount));
    ASSERT_GT(msCount, 0u);
    // A query lists names only, without values or a closing 0; the count of 3 goes with it and the
    // answers come back in the same order.
    const int asked[] = {WGL_SAMPLES_ARB, WGL_DEPTH_BITS_ARB, WGL_NUMBER_PIXEL_FORMATS_ARB};
    int values[3] = {};
    ASSERT_TRUE(wglGetPixelFormatAttribivARB(dc, formats[0], 0, 3, asked, values));
    EXPECT_EQ(values[0], 4);
    EXPECT_EQ(values[1], 24);
    // The total equals the count from the plain request, so every format has at least 24 depth and
    // 8 stencil bits.
    EXPECT_EQ(static_cast<UINT>(values[2]), count);
    // Format numbers run from 1 to the total, so 0 and one past the total are both refused.
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc, 0, 0, 3, asked, values));
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc, values[2] + 1, 0, 3, asked, values));
    // An attribute the chooser does not know rules out every format, yet the call itself succeeds.
    // The count is still above zero from the first request, so reading 0 shows that it was
    // written.
    const int unknown[] = {0x20A0, 1, 0};
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, unknown, nullptr, 64, formats, &count));
    EXPECT_EQ(count, 0u);
    WglReleaseDC(dc);
}

// Flags and the acceleration match exactly, sizes as minimums; every format
// an off-screen DC offers comes double- and single-buffered, none in stereo.
TEST(WglContexts, ChoosingMatchesFlagsExactlyAndSizesAsMinimums)
{
    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    // Closes the list with the 0 and returns just the formats reported. The check inside is an
    // EXPECT because gtest's ASSERT macros return without a value, which a function returning a
    // vector cannot do.
    auto choose = [dc](std::initializer_list<int> attributes) {
        std::vector<int> list(attributes);
        list.push_back(0);
        int formats[256] = {};
        UINT count = 0;
        EXPECT_TRUE(wglChoosePixelFormatARB(dc, list.data(), nullptr, 256, formats, &count));
        return std::vector<int>(formats, formats + count);
    };
    // An empty list holds only the closing 0 and sets no condition, so it returns every format for
    // the comparisons below.
    const std::vector<int> all = choose({});
    const std::vector<int> doubled = choose({WGL_DOUBLE_BUFFER_ARB, 1});
    const std::vector<int> single = choose({WGL_DOUBLE_BUFFER_ARB, 0});
    ASSERT_FALSE(doubled.empty());
    EXPECT_EQ(doubled.size(), single.size());
    // The two halves add up to the whole, so each format is either double- or single-buffered and
    // none is counted in both.
    EXPECT_EQ(doubled.size() + single.size(), all.size());
    EXPECT_EQ(choose({WGL_DRAW_TO_WINDOW_ARB, 1, WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB}), all);
    // Sizes are minimums: asking for 5 green bits or 1 blue bit excludes no format that has more.
    // An exact match would return a shorter list.
    EXPECT_EQ(choose({WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 5, WGL_BLUE_BITS_ARB, 1, WGL_ALPHA_BITS_ARB, 8}), all);
    EXPECT_TRUE(choose({WGL_STEREO_ARB, 1}).empty());
    // No format reaches 32 depth bits, and a minimum is not relaxed to the nearest size.
    EXPECT_TRUE(choose({WGL_DEPTH_BITS_ARB, 32}).empty());
    EXPECT_TRUE(choose({WGL_ACCELERATION_ARB, 0x2025}).empty()) << "no format is unaccelerated";
    // Without a DC the call fails outright, in contrast to a request that merely matches nothing.
    EXPECT_FALSE(wglChoosePixelFormatARB(nullptr, nullptr, nullptr, 0, nullptr, nullptr));

    // The legacy choice: never multisampled, the asked-for buffering first,
    // and a stereo wish that nothing meets still finds a format.
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_STEREO;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.cDepthBits = 24;
    descriptor.cStencilBits = 8;
    const int queried[] = {WGL_DOUBLE_BUFFER_ARB, WGL_SAMPLES_ARB, WGL_STEREO_ARB};
    int values[3] = {};
    // The chosen format is queried back instead of being compared with a fixed number, because
    // numbering depends on the driver's configs.
    const int stereo = ChoosePixelFormat(dc, &descriptor);
    ASSERT_TRUE(wglGetPixelFormatAttribivARB(dc, stereo, 0, 3, queried, values));
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 0);
    // Leaving out the double-buffer flag asks for single buffering; it does not mean that either
    // will do.
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    const int singleBuffered = ChoosePixelFormat(dc, &descriptor);
    ASSERT_TRUE(wglGetPixelFormatAttribivARB(dc, singleBuffered, 0, 3, queried, values));
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    descriptor.iPixelType = 1; // colour index
    // Zero means that no format was chosen, which is why real formats are numbered from 1.
    EXPECT_EQ(ChoosePixelFormat(dc, &descriptor), 0);
    EXPECT_EQ(ChoosePixelFormat(nullptr, &descriptor), 0);
    WglReleaseDC(dc);
}

// The format is the window's: a later DC of the window has it, and neither
// DC can change it. The context is made on the format's config, so a
// multisampled format gives a multisampled context.
TEST(WglContexts, AWindowTakesOneFormatAndItsContextsUseIt)
{
    // An actual window is needed here because the format belongs to the window and has to outlive
    // any one DC.
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"WglFormatTest";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND window = CreateWindowExW(0, u"WglFormatTest", u"formats", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    HDC dc = WglGetWindowDC(window, 16, 16);
    ASSERT_NE(dc, nullptr);
    const int wanted[] = {WGL_DOUBLE_BUFFER_ARB, 1, WGL_SAMPLES_ARB, 4, 0};
    int format = 0;
    UINT count = 0;
    // There is room for one result, so the first match is the one taken.
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, wanted, nullptr, 1, &format, &count));
    ASSERT_EQ(count, 1u);
    // Zero stands for no format chosen yet. The refused call below must leave it so, or the valid
    // format after it would be turned down as a second choice.
    EXPECT_EQ(WglGetDCPixelFormat(dc), 0);
    EXPECT_FALSE(SetPixelFormat(dc, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    ASSERT_TRUE(SetPixelFormat(dc, format, nullptr));
    EXPECT_EQ(WglGetDCPixelFormat(dc), format);

    HGLRC rc = wglCreateContext(dc);
    ASSERT_NE(rc, nullptr);
    {
        // The block ends the scope as soon as the context is current, so the rest of the test runs
        // outside it.
        MultisampleLeakScope driverKeepsBuffers;
        ASSERT_TRUE(wglMakeCurrent(dc, rc));
    }
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    // Four samples come from the window's format, as no sample count is passed when the context is
    // created.
    EXPECT_EQ(samples, 4);
    ExpectClearsTo(1.0f);
    wglDeleteContext(rc);

    HDC later = WglGetWindowDC(window, 16, 16);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(WglGetDCPixelFormat(later), format);
    // The earlier refusal left the same error code behind; clearing it proves that this call sets
    // it anew.
    SetLastError(0);
    EXPECT_FALSE(SetPixelFormat(later, 1, nullptr)) << "a window takes one format for its life";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    // Even the format the window already has is refused a second time.
    EXPECT_FALSE(SetPixelFormat(dc, format, nullptr));
    rc = wglCreateContext(later);
    {
        MultisampleLeakScope driverKeepsBuffers;
        ASSERT_TRUE(wglMakeCurrent(later, rc));
    }
    // Reset so that the 4 read from the first context cannot pass for the second one's answer.
    samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);
    wglDeleteContext(rc);
    WglReleaseDC(later);
    WglReleaseDC(dc);
    // The context and both DCs go before the window they belong to, and the class goes last
    // because it cannot be unregistered while one of its windows exists.
    DestroyWindow(window);
    UnregisterClassW(u"WglFormatTest", nullptr);
}

TEST(WglContexts, SwitchesStandInForDriversWithoutPixelFormats)
{
    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    // Both switches act on the whole process, so they are turned on again within this test;
    // otherwise later tests would find no pixel formats.
    WglOfferPixelFormatExtension(false);
    EXPECT_EQ(std::strstr(wglGetExtensionsStringARB(dc), "WGL_ARB_pixel_format"), nullptr);
    EXPECT_EQ(std::strstr(wglGetExtensionsStringEXT(), "WGL_ARB_pixel_format"), nullptr);
    // The functions vanish together with the extension's name, so code that tests either one takes
    // its fallback path. Other wgl functions stay.
    EXPECT_EQ(wglGetProcAddress("wglChoosePixelFormatARB"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglGetPixelFormatAttribivARB"), nullptr);
    EXPECT_NE(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
    WglOfferPixelFormatExtension(true);
    EXPECT_NE(std::strstr(wglGetExtensionsStringARB(dc), "WGL_ARB_pixel_format"), nullptr);
    EXPECT_NE(wglGetProcAddress("wglChoosePixelFormatARB"), nullptr);

    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof(descriptor);
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    // Chosen while formats are still offered, to show below that even a number that was valid is
    // refused once they are gone.
    const int format = ChoosePixelFormat(dc, &descriptor);
    ASSERT_NE(format, 0);
    WglOfferPixelFormats(false);
    EXPECT_EQ(ChoosePixelFormat(dc, &descriptor), 0);
    EXPECT_FALSE(SetPixelFormat(dc, format, &descriptor));
    int formats[4] = {};
    // Starts at 1 so that the 0 has to come from the call, which succeeds although it finds
    // nothing.
    UINT count = 1;
    EXPECT_TRUE(wglChoosePixelFormatARB(dc, nullptr, nullptr, 4, formats, &count));
    EXPECT_EQ(count, 0u);
    // Without a format the context takes the default config.
    HGLRC rc = wglCreateContext(dc);
    EXPECT_NE(rc, nullptr);
    wglDeleteContext(rc);
    WglOfferPixelFormats(true);
    // The same number works again, so the refusal above did not use up the one format this DC may
    // take.
    EXPECT_TRUE(SetPixelFormat(dc, format, &descriptor));
    WglReleaseDC(dc);
}
