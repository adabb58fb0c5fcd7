/*
 * Exercises the life of OpenGL contexts: creating a master and window contexts that share with it,
 * choosing their pixel formats, presenting, and destroying them. The master has to exist before a
 * window context can be made, and destroying it removes the remaining ones. The context list, the
 * active context, the entry points and the capability records are global, so helper structs change
 * them for the length of a test and put them back. Some tests use the formats the platform layer
 * really offers, others put a scripted driver into the entry-point table to control which formats
 * are listed and in what order.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include "Platform/WGL/WinGL.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/MultisampleLeakScope.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A headless window of the player's kind, with its own class.
struct TestWindow
{
    TestWindow()
    {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"GLContextTestWindow";
        // A second window finds the class already registered. The result is ignored because the
        // class is then available anyway.
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, u"GLContextTestWindow", u"test", WS_OVERLAPPEDWINDOW, 0, 0, 32, 32, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    ~TestWindow() { DestroyWindow(window); }
    HWND window = nullptr;
};

// Writes a handle as the log messages do, in lower-case hexadecimal without a prefix, so the tests
// can search for it in captured text.
std::string Hex(const void* handle)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRIxPTR, reinterpret_cast<uintptr_t>(handle));
    return text;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The settings a window context takes, and what presenting asks of the screen.
class SettingsScreen : public ScreenManagerInterface
{
public:
    // The object is the process's screen manager while it lives. The destructor leaves none
    // installed instead of the previous one, so two of these must not overlap.
    SettingsScreen() { Install(this); }
    ~SettingsScreen() { Install(nullptr); }
    void PresentOffscreenBackBuffer() override { ++offscreenPresents; }
    int GetVSyncCount() const override { return vSyncCount; }
    bool IsStereoscopic3DRequested() const override { return stereo; }

    int offscreenPresents = 0;
    // -1 stands for having no quality settings, in which case a new context leaves the driver's
    // swap interval alone.
    int vSyncCount = -1;
    bool stereo = false;
};

// What the device's records and entry points were before a test changed them.
struct SavedDeviceRecords
{
    // The members below copy the globals when the object is made, and this writes them back. An
    // object must therefore be created before the test changes any of them.
    ~SavedDeviceRecords()
    {
        g_GL = entryPoints;
        GetGLCaps() = gl;
        GetGraphicsCaps() = caps;
    }
    GLEntryPoints entryPoints = g_GL;
    GLCapabilities gl = GetGLCaps();
    DeviceCapabilities caps = GetGraphicsCaps();
};

// A driver answering wglChoosePixelFormatARB with a fixed list of (format,
// samples); the formats must exist on the DC, which SetPixelFormat checks.
struct FakePixelFormatDriver
{
    // The entry points are plain function pointers without a user argument, so the script and the
    // recorded calls have to be static. They carry over between tests; a test sets its own formats
    // before using them.
    static inline std::vector<std::pair<int, int>> formats;
    static inline std::vector<int> lastRequest;
    static inline int calls = 0;

    static int Choose(HDC, const int* attributes, const float*, unsigned maxFormats, int* out, unsigned* count)
    {
        ++calls;
        lastRequest.clear();
        // The request is a list of name and value pairs ended by a zero name. The terminator is
        // not recorded.
        for (const int* a = attributes; a[0] != 0; a += 2)
            lastRequest.insert(lastRequest.end(), {a[0], a[1]});
        *count = 0;
        // The request does not filter the answer: the scripted formats come back in their order,
        // cut off at the caller's room. The order matters because the tests check how ties are
        // resolved.
        for (const auto& format : formats)
            if (*count < maxFormats)
                out[(*count)++] = format.first;
        return 1;
    }
    // Only the sample count can be asked; another attribute makes the query fail. The count comes
    // from the script and may differ from what the format really has.
    static int Attributes(HDC, int format, int, unsigned count, const int* attributes, int* values)
    {
        for (unsigned n = 0; n < count; ++n)
        {
            if (attributes[n] != WGL_SAMPLES_ARB)
                return 0;
            for (const auto& entry : formats)
                if (entry.first == format)
                    values[n] = entry.second;
        }
        return 1;
    }
    // This overwrites the global table, so a SavedDeviceRecords must already be alive to restore
    // it. The format list is not cleared, only the call counter.
    static void Install()
    {
        calls = 0;
        g_GL.wglChoosePixelFormatARB = &Choose;
        g_GL.wglGetPixelFormatAttribivARB = &Attributes;
    }
};

// The first format of the DC meeting the request, through the layer itself.
int FirstFormat(HDC dc, std::vector<int> request)
{
    // The list is taken by value so the ending zero can be added here. Pixel format numbers start
    // at 1, which leaves 0 free to mean that nothing matched.
    request.push_back(0);
    int format = 0;
    UINT count = 0;
    return wglChoosePixelFormatARB(dc, request.data(), nullptr, 1, &format, &count) && count == 1 ? format : 0;
}

// Asks the platform layer directly and not through the entry-point table, so the answer is the
// format's real sample count even while the fake driver is installed.
int FormatSamples(HDC dc, int format)
{
    const int query = WGL_SAMPLES_ARB;
    int samples = -1;
    wglGetPixelFormatAttribivARB(dc, format, 0, 1, &query, &samples);
    return samples;
}

// Must stay equal to what the legacy path asks for: tests pass it to ChoosePixelFormat to predict
// the format that path picks.
PIXELFORMATDESCRIPTOR WindowDescriptor()
{
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.cDepthBits = 24;
    descriptor.cStencilBits = 8;
    return descriptor;
}

// The master, current and active, for the length of a test.
struct ActiveMaster
{
    // The master has to be made active and current before the entry points are loaded, since they
    // are looked up for the current context. Tests assert the flag before going on.
    ActiveMaster()
    {
        made = CreateMasterGraphicsContext();
        SetActiveGraphicsContext(GetMasterGraphicsContext());
        made = made && ActivateMasterGraphicsContext() && LoadGLEntryPoints();
    }
    ~ActiveMaster() { DestroyMasterGraphicsContext(); }
    bool made = false;
};

// The master of a driver with WGL_ARB_pixel_format and multisampling, with
// room for 4 samples: the records go back as they were afterwards.
struct ExtensionDriver
{
    // The members are built first, so the saved records include the master's entry points but not
    // the values set here. They are destroyed in reverse: the records are restored before the
    // master goes.
    ExtensionDriver()
    {
        GetGLCaps().hasWGLPixelFormat = true;
        GetGraphicsCaps().hasMultiSample = true;
        GetGraphicsCaps().videoMemoryMB = 1024.0f;
    }
    ActiveMaster master;
    SavedDeviceRecords saved;
};
} // namespace

TEST(GLContext, CreatingKeepsTheActiveContextAndDestroyingFallsBackToTheMaster)
{
    ASSERT_TRUE(CreateMasterGraphicsContext());
    GraphicsContext* master = GetMasterGraphicsContext();
    SetActiveGraphicsContext(master);
    ASSERT_TRUE(ActivateMasterGraphicsContext());

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {1, 2, 3, 4};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // The upload has to be complete in this context before another one sharing its objects can
    // rely on the texture.
    glFinish();

    GraphicsContext* spare = CreateGraphicsContext(nullptr, 64, 64, 0, nullptr);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    // The new context is made current for a while during creation, so the former one has to be put
    // back explicitly.
    EXPECT_EQ(wglGetCurrentContext(), master->context) << "creating a context leaves the active one current";

    // Starts at -1 so that the 0 checked below is known to have been written by the call.
    int samples = -1;
    GraphicsContext* window = CreateAndActivateGraphicsContext(nullptr, 80, 60, 0, &samples);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(GetActiveGraphicsContext(), window);
    EXPECT_EQ(wglGetCurrentContext(), window->context);
    EXPECT_TRUE(glIsTexture(texture)) << "the master's texture is shared";
    // The master, the spare and the window context.
    EXPECT_EQ(GetGLContexts().size(), 3u);
    {
        SettingsScreen screen;
        // The off-screen back buffer is stretched over the window only while there is one.
        OffscreenBackBufferFramebufferName() = 1;
        PresentGraphicsContext(nullptr);
        EXPECT_EQ(screen.offscreenPresents, 0) << "no context: no swap and no word with the screen";
        PresentGraphicsContext(window);
        EXPECT_EQ(screen.offscreenPresents, 1);
        // With the name back at 0 there is no off-screen buffer, so the second present must leave
        // the count at 1.
        OffscreenBackBufferFramebufferName() = 0;
        PresentGraphicsContext(window);
        EXPECT_EQ(screen.offscreenPresents, 1);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Destroying sets the caller's pointer to null. The spare is not the active context, so the
    // active one stays.
    DestroyGraphicsContext(spare);
    EXPECT_EQ(spare, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), window);

    // A copy is destroyed because the call clears the pointer it is given. This time it is the
    // active context, so the master takes over as both active and current.
    GraphicsContext* active = window;
    DestroyGraphicsContext(active);
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    EXPECT_EQ(wglGetCurrentContext(), master->context);

    ASSERT_NE(CreateAndActivateGraphicsContext(nullptr, 32, 32, 0, nullptr), nullptr);
    // Releasing destroys the active context rather than only deactivating it, which leaves the
    // master alone in the list.
    ReleaseActiveGraphicsContext();
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    EXPECT_EQ(GetGLContexts().size(), 1u);

    EXPECT_EQ(CreateGraphicsContext(nullptr, 0, 0, 0, nullptr), nullptr) << "no surface, no context";
    EXPECT_EQ(GetGLContexts().size(), 1u);
    DestroyMasterGraphicsContext();
    EXPECT_EQ(GetMasterGraphicsContext(), nullptr);
    EXPECT_TRUE(GetGLContexts().empty());
}

// With no master to share with, creation fails after the context exists. The
// context must go with it: left alive it would hold the first-context slot,
// and no later master could share with its windows.
TEST(GLContext, FailedSharingDeletesTheNewContext)
{
    // The test only means something without a master, so the tests before it must have destroyed
    // theirs.
    ASSERT_EQ(GetMasterGraphicsContext(), nullptr);
    EXPECT_EQ(CreateGraphicsContext(nullptr, 16, 16, 0, nullptr), nullptr);
    EXPECT_TRUE(GetGLContexts().empty());
    EXPECT_EQ(wglGetCurrentContext(), nullptr);

    ASSERT_TRUE(CreateMasterGraphicsContext());
    SetActiveGraphicsContext(GetMasterGraphicsContext());
    // Sharing works now, which shows that the failed attempt left no context behind in the first
    // slot.
    GraphicsContext* window = CreateGraphicsContext(nullptr, 16, 16, 0, nullptr);
    EXPECT_NE(window, nullptr);
    DestroyGraphicsContext(window);
    DestroyMasterGraphicsContext();
}

TEST(GLContext, DestroyingTheMasterTakesTheWindowContextsWithIt)
{
    ASSERT_TRUE(CreateMasterGraphicsContext());
    SetActiveGraphicsContext(GetMasterGraphicsContext());
    ASSERT_NE(CreateAndActivateGraphicsContext(nullptr, 16, 16, 0, nullptr), nullptr);
    // One context is active and one is not, so both kinds are covered when the master goes.
    ASSERT_NE(CreateGraphicsContext(nullptr, 8, 8, 0, nullptr), nullptr);
    DestroyMasterGraphicsContext();
    EXPECT_TRUE(GetGLContexts().empty());
    EXPECT_EQ(GetActiveGraphicsContext(), nullptr);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

TEST(GLContext, AWindowKeepsItsFormatAndOneSetElsewhereIsNotReplaced)
{
    ActiveMaster master;
    ASSERT_TRUE(master.made);
    TestWindow kept, taken;
    GraphicsContext* first = CreateGraphicsContext(kept.window, 16, 16, 0, nullptr);
    ASSERT_NE(first, nullptr);
    // In Win32 the pixel format belongs to the window and can be set only once, so it outlasts the
    // context destroyed below.
    const int format = WglGetDCPixelFormat(first->dc);
    EXPECT_NE(format, 0);
    DestroyGraphicsContext(first);
    {
        ConsoleCapture console;
        HDC dc = WglGetWindowDC(kept.window, 16, 16);
        // On a fresh DC the setup must accept the format already there. The empty log checked at
        // the end of the block shows that it did not try and fail first.
        EXPECT_TRUE(SetupPixelFormat(16, 16, kept.window, dc, true, false, 0, nullptr));
        EXPECT_EQ(WglGetDCPixelFormat(dc), format);
        WglReleaseDC(dc);
        GraphicsContext* again = CreateGraphicsContext(kept.window, 16, 16, 0, nullptr);
        ASSERT_NE(again, nullptr) << "a window that has its format makes contexts on it";
        DestroyGraphicsContext(again);
        EXPECT_EQ(console.Stop(), "");
    }

    // Someone else gave the window a format: ours cannot be set, and no context is made.
    HDC foreign = WglGetWindowDC(taken.window, 16, 16);
    const PIXELFORMATDESCRIPTOR descriptor = WindowDescriptor();
    const int chosen = ChoosePixelFormat(foreign, &descriptor);
    // A single-buffered format, which the double-buffered descriptor does not pick. The two must
    // differ, because setting the same format again would not be refused.
    const int other = FirstFormat(foreign, {WGL_DOUBLE_BUFFER_ARB, 0});
    ASSERT_NE(chosen, other);
    ASSERT_TRUE(SetPixelFormat(foreign, other, nullptr));
    WglReleaseDC(foreign);
    ConsoleCapture console;
    EXPECT_EQ(CreateGraphicsContext(taken.window, 16, 16, 0, nullptr), nullptr);
    const std::string& text = console.Stop();
    // The message names the format that was wanted and not the one in place. In this layer a
    // window's DC prints with the same value as the window itself.
    EXPECT_TRUE(Contains(text, "GL: failed to set pixel format " + std::to_string(chosen) + " for dc " +
                                   Hex(taken.window) + "\n"))
        << text;
    EXPECT_TRUE(Contains(text, "GLContext: failed to setup pixel format for window " + Hex(taken.window) +
                                   ": The pixel format is invalid.\n"))
        << text;
    // The refused window leaves the state as it was: the master is active and current, and it is
    // the only entry in the list.
    EXPECT_EQ(GetActiveGraphicsContext(), GetMasterGraphicsContext());
    EXPECT_EQ(wglGetCurrentContext(), GetMasterGraphicsContext()->context);
    EXPECT_EQ(GetGLContexts().size(), 1u);
}

TEST(GLContext, WithoutPixelFormatsTheMasterIsStillMadeAndWindowsAreRefused)
{
    // Formats are withdrawn before the master is made, so both its hidden window and the test
    // window find none.
    WglOfferPixelFormats(false);
    {
        ConsoleCapture console;
        ActiveMaster master;
        ASSERT_TRUE(master.made);
        const std::string hidden = Hex(GetMasterGraphicsContext()->window);
        TestWindow window;
        EXPECT_EQ(CreateGraphicsContext(window.window, 16, 16, 0, nullptr), nullptr);
        const std::string& text = console.Stop();
        EXPECT_TRUE(Contains(text, "GL: failed to choose pixel format for dc " + hidden + "\n")) << text;
        // For the master a missing format is only a warning and creation goes on; for a real
        // window the same failure ends creation.
        EXPECT_TRUE(Contains(text, "GLContext warn: failed to setup offscreen pixel format: ")) << text;
        EXPECT_FALSE(Contains(text, "failed to create offsceen context")) << text;
        EXPECT_TRUE(Contains(text, "GL: failed to choose pixel format for dc " + Hex(window.window) + "\n")) << text;
        EXPECT_TRUE(Contains(text, "GLContext: failed to setup pixel format for window " + Hex(window.window) + ": "))
            << text;
    }
    // Turned on again only after the block, when the master made without formats has been
    // destroyed.
    WglOfferPixelFormats(true);
}

// With the extension the driver's list is searched for the sample count
// nearest the wish, which never exceeds one: a later format only wins by
// being strictly nearer.
TEST(GLContext, TheExtensionPathTakesTheFirstNearestFormat)
{
    ExtensionDriver driver;
    ASSERT_TRUE(driver.master.made);
    HDC probe = WglCreateOffscreenDC(8, 8);
    // The scripted list may only hold formats the DC really has, so four different kinds are
    // looked up first. The product check below catches any that was not found, since that gives 0.
    const int plain = FirstFormat(probe, {WGL_DOUBLE_BUFFER_ARB, 1});
    const int plainSingle = FirstFormat(probe, {WGL_DOUBLE_BUFFER_ARB, 0});
    const int multisampled = FirstFormat(probe, {WGL_DOUBLE_BUFFER_ARB, 1, WGL_SAMPLES_ARB, 4});
    const int multisampledSingle = FirstFormat(probe, {WGL_DOUBLE_BUFFER_ARB, 0, WGL_SAMPLES_ARB, 4});
    WglReleaseDC(probe);
    ASSERT_NE(plain * plainSingle * multisampled * multisampledSingle, 0);
    FakePixelFormatDriver::Install();

    // The wish counts as at most one sample. In the second row 4 wanted becomes 1: the distances
    // are 3, 1 and 1, so the second format wins and the third, only equally near, does not replace
    // it. In the third row 2 samples are nearer to 1 than 4 are. The last row shows that a lone
    // format is taken however far off it is.
    struct Case
    {
        int wanted;
        std::vector<std::pair<int, int>> formats;
        int format;
        int samples;
    } cases[] = {
        {0, {{plainSingle, 0}, {plain, 0}, {multisampled, 4}}, plainSingle, 0},
        {4, {{multisampled, 4}, {plain, 0}, {plainSingle, 0}}, plain, 0},
        {8, {{multisampled, 4}, {multisampledSingle, 2}}, multisampledSingle, 2},
        {4, {{multisampled, 4}}, multisampled, 4},
    };
    for (const Case& c : cases)
    {
        FakePixelFormatDriver::formats = c.formats;
        HDC dc = WglCreateOffscreenDC(64, 64);
        int samples = -1;
        EXPECT_TRUE(SetupPixelFormat(64, 64, nullptr, dc, true, false, c.wanted, &samples));
        EXPECT_EQ(WglGetDCPixelFormat(dc), c.format) << "wanted " << c.wanted;
        EXPECT_EQ(samples, c.samples) << "wanted " << c.wanted;
        WglReleaseDC(dc);
    }
    // The sample count is not part of the request. The driver lists formats of any count and the
    // choice is made afterwards.
    const std::vector<int> request = {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB,
                                      WGL_DOUBLE_BUFFER_ARB, 1, WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 8,
                                      WGL_BLUE_BITS_ARB, 8, WGL_ALPHA_BITS_ARB, 8, WGL_DEPTH_BITS_ARB, 24,
                                      WGL_STENCIL_BITS_ARB, 8, WGL_STEREO_ARB, 0};
    EXPECT_EQ(FakePixelFormatDriver::lastRequest, request);

    // Stereo from the player settings is asked of the driver; legacy, when forced, asks nothing.
    {
        SettingsScreen screen;
        screen.stereo = true;
        HDC dc = WglCreateOffscreenDC(8, 8);
        EXPECT_TRUE(SetupPixelFormat(8, 8, nullptr, dc, true, false, 0, nullptr));
        // Stereo is the last pair of the request, so its value is the last number recorded.
        EXPECT_EQ(FakePixelFormatDriver::lastRequest.back(), 1);
        WglReleaseDC(dc);
    }
    FakePixelFormatDriver::calls = 0;
    HDC dc = WglCreateOffscreenDC(8, 8);
    int samples = -1;
    // The two flags are swapped compared with the calls above, which forces the legacy path. The 4
    // samples asked for are then reported as 0.
    EXPECT_TRUE(SetupPixelFormat(8, 8, nullptr, dc, false, true, 4, &samples));
    EXPECT_EQ(FakePixelFormatDriver::calls, 0);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(FormatSamples(dc, WglGetDCPixelFormat(dc)), 0);
    WglReleaseDC(dc);

    // A multisampled format's context reports what GL made of it.
    FakePixelFormatDriver::formats = {{multisampled, 4}};
    int actual = -1;
    GraphicsContext* window = nullptr;
    {
        MultisampleLeakScope driverKeepsBuffers;
        window = CreateAndActivateGraphicsContext(nullptr, 16, 16, 4, &actual);
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(actual, 4);
    ReleaseActiveGraphicsContext();
}

// The real driver's formats: a window context stays single-sampled whatever
// the wish, and without the extension the legacy choice stands.
TEST(GLContext, WindowContextsStaySingleSampled)
{
    ExtensionDriver driver;
    ASSERT_TRUE(driver.master.made);
    int samples = -1;
    GraphicsContext* window = CreateAndActivateGraphicsContext(nullptr, 64, 64, 4, &samples);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(FormatSamples(window->dc, WglGetDCPixelFormat(window->dc)), 0);
    // GL_SAMPLES describes the current context, which is why the window context was activated and
    // not just created.
    GLint glSamples = -1;
    glGetIntegerv(GL_SAMPLES, &glSamples);
    EXPECT_EQ(glSamples, 0);
    ReleaseActiveGraphicsContext();

    WglOfferPixelFormatExtension(false);
    {
        ConsoleCapture console;
        // The records still claim the extension, because the helper set it by hand. Entry points
        // and capabilities are read again so that creation below really takes the legacy path.
        ASSERT_TRUE(LoadGLEntryPoints());
        InitGLCapabilities(ReadCurrentGLDriver(1024.0f, "fallback"), GetGraphicsCaps(), GetGLCaps());
        EXPECT_FALSE(GetGLCaps().hasWGLPixelFormat);
        EXPECT_TRUE(Contains(console.Stop(), "GL: disabling multisample because WGL_ARB_pixel_format not fully supported\n"));
    }
    HDC probe = WglCreateOffscreenDC(8, 8);
    const PIXELFORMATDESCRIPTOR descriptor = WindowDescriptor();
    // Found on a separate DC, as the format the window context must end up with.
    const int legacy = ChoosePixelFormat(probe, &descriptor);
    WglReleaseDC(probe);
    samples = -1;
    window = CreateGraphicsContext(nullptr, 64, 64, 4, &samples);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WglGetDCPixelFormat(window->dc), legacy);
    EXPECT_EQ(samples, 0);
    DestroyGraphicsContext(window);
    WglOfferPixelFormatExtension(true);
}

// A new window context takes the quality level's vertical sync while it is current.
TEST(GLContext, ANewWindowContextTakesTheQualityLevelsVerticalSync)
{
    ActiveMaster master;
    ASSERT_TRUE(master.made);
    SavedDeviceRecords saved;
    // The hook below has to be a plain function pointer, so its lambda can capture nothing and
    // reports through statics.
    static int s_Interval;
    static HGLRC s_CurrentThen;
    s_Interval = -1;
    // Also notes which context was current at the call, because the swap interval applies to that
    // one.
    g_GL.wglSwapIntervalEXT = [](int interval) {
        s_Interval = interval;
        s_CurrentThen = wglGetCurrentContext();
        return 1;
    };
    // The hook is only of use when the record says that swap control is there.
    GetGLCaps().hasWGLSwapControl = true;
    SettingsScreen screen;
    GraphicsContext* window = CreateGraphicsContext(nullptr, 16, 16, 0, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(s_Interval, -1) << "without quality settings the driver's interval stays";
    DestroyGraphicsContext(window);
    screen.vSyncCount = 2;
    window = CreateGraphicsContext(nullptr, 16, 16, 0, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(s_Interval, 2);
    // Had the interval been set before the new context was current, or after the master was put
    // back, it would have gone to the wrong context.
    EXPECT_EQ(s_CurrentThen, window->context);
    DestroyGraphicsContext(window);
}
