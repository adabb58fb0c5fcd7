/*
 * Owns the process's single EGL display, configuration, surface and context, all kept in s_EGL.
 * InitializeEGL clears the old state, then obtains a display, configuration, surface and context
 * in that order, since each step needs the ones before it. With an X window the surface is that
 * window; otherwise it is a pbuffer that ResizeEGLSurface replaces. A context lost at a swap sets
 * a flag that stops presenting until RecreateEGLContext builds a new context on the same display
 * and surface, or the state is reset.
 */
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"

#include <algorithm>
#include <vector>

using namespace gles;

namespace
{
// The defaults mean that nothing has been made; ShutdownEGL returns to them by assigning a fresh
// object.
struct EGLState
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    bool windowSurface = false;
    // The size is tracked for pbuffers only, to skip needless resizes; a window surface leaves it
    // at 1 by 1.
    int width = 1;
    int height = 1;
    int clientVersion = 2;
    // Stays set until RecreateEGLContext succeeds or ShutdownEGL resets the state.
    bool lost = false;
};

EGLState s_EGL;

// Without the platform extension's function the platform argument is ignored and the default
// display is used.
EGLDisplay PlatformDisplay(EGLenum platform)
{
    auto getPlatformDisplay = eglGetProcAddress ? reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                                                      eglGetProcAddress("eglGetPlatformDisplayEXT"))
                                                : nullptr;
    if (getPlatformDisplay)
        return getPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr);
    return eglGetDisplay ? eglGetDisplay(EGL_DEFAULT_DISPLAY) : EGL_NO_DISPLAY;
}

// Copies the request pair by pair and adjusts two values. For a pbuffer, EGL_WINDOW_BIT turns into
// EGL_PBUFFER_BIT while other surface bits are kept. A null request gives a list holding just
// EGL_NONE.
std::vector<EGLint> ConfigAttributes(const int32_t* requested, bool pbuffer, bool anyNativeRenderable)
{
    std::vector<EGLint> attributes;
    for (const int32_t* at = requested; at && at[0] != EGL_NONE; at += 2)
    {
        EGLint value = at[1];
        if (at[0] == EGL_SURFACE_TYPE && pbuffer)
            value = (value & ~EGL_WINDOW_BIT) | EGL_PBUFFER_BIT;
        if (at[0] == EGL_NATIVE_RENDERABLE && anyNativeRenderable)
            value = EGL_DONT_CARE;
        attributes.push_back(at[0]);
        attributes.push_back(value);
    }
    attributes.push_back(EGL_NONE);
    return attributes;
}

int ConfigValue(EGLConfig config, EGLint attribute)
{
    EGLint value = 0;
    eglGetConfigAttrib(s_EGL.display, config, attribute, &value);
    return value;
}

// The configurations matching the request, best first as EGL sorts them; of
// those the first with 8-bit colour and alpha, else the first. Mesa sorts a
// 16-bit format first when no colour size is asked for, and an engine on a
// desktop should not draw into RGB565.
bool ChooseConfig(const GLESContextRequest& request, bool pbuffer, EGLConfig& chosen)
{
    // The first pass keeps the request's EGL_NATIVE_RENDERABLE value; the second relaxes it and
    // runs only when the first finds nothing.
    for (bool anyNativeRenderable : {false, true})
    {
        // Mesa's configurations are all natively renderable: a request for
        // EGL_FALSE matches none of them.
        const std::vector<EGLint> attributes = ConfigAttributes(request.configAttributes, pbuffer, anyNativeRenderable);
        // This call only counts the matches. The next one fills the array and updates count to the
        // number written, which is the bound the search must use.
        EGLint count = 0;
        if (!eglChooseConfig(s_EGL.display, attributes.data(), nullptr, 0, &count) || count <= 0)
            continue;
        std::vector<EGLConfig> configs(static_cast<size_t>(count));
        if (!eglChooseConfig(s_EGL.display, attributes.data(), configs.data(), count, &count) || count <= 0)
            continue;
        // The fallback when no configuration has both 8-bit red and 8-bit alpha.
        chosen = configs[0];
        for (EGLint i = 0; i < count; ++i)
            if (ConfigValue(configs[size_t(i)], EGL_RED_SIZE) == 8 && ConfigValue(configs[size_t(i)], EGL_ALPHA_SIZE) == 8)
            {
                chosen = configs[size_t(i)];
                break;
            }
        return true;
    }
    return false;
}

// Raises each side to at least 1, so an empty client area still gets a surface that can be drawn
// to.
EGLSurface CreatePbuffer(int width, int height)
{
    const EGLint size[] = {EGL_WIDTH, std::max(width, 1), EGL_HEIGHT, std::max(height, 1), EGL_NONE};
    return eglCreatePbufferSurface(s_EGL.display, s_EGL.config, size);
}

bool CreateContext()
{
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, s_EGL.clientVersion, EGL_NONE};
    // No share context is given, so textures, buffers and programs of an earlier context do not
    // carry over to this one.
    s_EGL.context = eglCreateContext(s_EGL.display, s_EGL.config, EGL_NO_CONTEXT, attributes);
    return s_EGL.context != EGL_NO_CONTEXT;
}
} // namespace

// Can be called repeatedly or before any initialisation: the handles are tested first and end up
// at their defaults.
void ShutdownEGL()
{
    if (s_EGL.display != EGL_NO_DISPLAY && eglMakeCurrent)
    {
        // Unbinding comes first because EGL puts off destroying a context or surface for as long
        // as it is current on a thread.
        eglMakeCurrent(s_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (s_EGL.context != EGL_NO_CONTEXT)
            eglDestroyContext(s_EGL.display, s_EGL.context);
        if (s_EGL.surface != EGL_NO_SURFACE)
            eglDestroySurface(s_EGL.display, s_EGL.surface);
        // The display stays initialised for the process: Mesa leaves what its
        // drivers allocated behind after eglTerminate, and a new device takes
        // the same display again.
    }
    s_EGL = EGLState();
}

bool InitializeEGL(HWND__* window, const GLESContextRequest& request)
{
    ShutdownEGL();
    // Has to follow ShutdownEGL, which resets the version to 2.
    s_EGL.clientVersion = request.clientVersion;
    // The window's X window on EGL's X11 platform; headless, Mesa's surfaceless platform.
    const unsigned long xWindow = window ? GetX11Window(window) : 0;
    s_EGL.display = PlatformDisplay(xWindow ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_SURFACELESS_MESA);
    if (s_EGL.display == EGL_NO_DISPLAY)
    {
        PrintConsole("%s: eglGetDisplay failed\n", request.messagePrefix);
        return false;
    }
    // Objects made before the failing step stay in s_EGL; the next ShutdownEGL, which
    // InitializeEGL also runs first, releases them.
    auto fail = [&](const char* step) {
        PrintConsole("%s: %s failed\n", request.messagePrefix, step);
        return false;
    };
    EGLint major = 0, minor = 0;
    if (!eglInitialize(s_EGL.display, &major, &minor))
        return fail("eglInitialize");
    // Selects OpenGL ES for this thread, so the context created below is of that API.
    eglBindAPI(EGL_OPENGL_ES_API);
    if (!ChooseConfig(request, xWindow == 0, s_EGL.config))
        return fail("eglChooseConfig");
    if (xWindow)
    {
        s_EGL.surface = eglCreateWindowSurface(s_EGL.display, s_EGL.config, EGLNativeWindowType(xWindow), nullptr);
        s_EGL.windowSurface = true;
    }
    else
    {
        // Stays empty without a window, which makes the pbuffer 1 by 1.
        RECT rect = {};
        if (window)
            GetClientRect(window, &rect);
        s_EGL.width = std::max<int>(rect.right - rect.left, 1);
        s_EGL.height = std::max<int>(rect.bottom - rect.top, 1);
        s_EGL.surface = CreatePbuffer(s_EGL.width, s_EGL.height);
    }
    if (s_EGL.surface == EGL_NO_SURFACE)
        return fail("eglCreateWindowSurface");
    if (!CreateContext())
        return fail("eglCreateContext");
    if (!eglMakeCurrent(s_EGL.display, s_EGL.surface, s_EGL.surface, s_EGL.context))
        return fail("eglMakeCurrent");
    return true;
}

// False means the context is lost. Having nothing to present, or a swap that fails for another
// reason, still returns true.
bool PresentEGLSurface()
{
    if (s_EGL.lost)
        return false;
    if (s_EGL.display == EGL_NO_DISPLAY || s_EGL.surface == EGL_NO_SURFACE)
        return true;
    if (eglSwapBuffers(s_EGL.display, s_EGL.surface))
        return true;
    // Asked directly after the swap, because eglGetError reports on the latest EGL call of this
    // thread and then resets.
    if (eglGetError() == EGL_CONTEXT_LOST)
        s_EGL.lost = true;
    return !s_EGL.lost;
}

bool MakeEGLContextCurrent()
{
    if (s_EGL.context == EGL_NO_CONTEXT)
        return false;
    // Skips the bind when this thread already holds the context.
    if (eglGetCurrentContext() == s_EGL.context)
        return true;
    if (eglMakeCurrent(s_EGL.display, s_EGL.surface, s_EGL.surface, s_EGL.context))
        return true;
    PrintConsole("OpenGL ES: the context could not be made current on this thread (EGL error 0x%x)\n",
                 static_cast<unsigned>(eglGetError()));
    return false;
}

void ReleaseEGLContext()
{
    // Acts only if this thread holds the context, so a different one bound here is left in place.
    if (s_EGL.context != EGL_NO_CONTEXT && eglGetCurrentContext() == s_EGL.context)
        eglMakeCurrent(s_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool IsEGLContextCurrent()
{
    // The entry point is tested too, so the question can be asked before EGL has been loaded.
    return s_EGL.context != EGL_NO_CONTEXT && eglGetCurrentContext && eglGetCurrentContext() == s_EGL.context;
}

// Only a pbuffer is replaced here; a window surface follows its window. The new surface is made
// before the old one goes, so a failure leaves the old one in use.
void ResizeEGLSurface(int width, int height)
{
    if (s_EGL.windowSurface || s_EGL.display == EGL_NO_DISPLAY || s_EGL.context == EGL_NO_CONTEXT)
        return;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == s_EGL.width && height == s_EGL.height)
        return;
    EGLSurface surface = CreatePbuffer(width, height);
    if (surface == EGL_NO_SURFACE)
        return;
    // If the context is not current here, only the stored surface changes, and the next
    // MakeEGLContextCurrent binds it.
    const bool current = eglGetCurrentContext() == s_EGL.context;
    if (current)
        eglMakeCurrent(s_EGL.display, surface, surface, s_EGL.context);
    eglDestroySurface(s_EGL.display, s_EGL.surface);
    s_EGL.surface = surface;
    s_EGL.width = width;
    s_EGL.height = height;
}

bool HasEGLContext()
{
    // Says that a context exists, not that it is current or usable: it stays true after a swap has
    // reported the loss.
    return s_EGL.context != EGL_NO_CONTEXT;
}

bool IsEGLWindowSurface()
{
    return s_EGL.windowSurface;
}

// Reads the sizes from the chosen configuration, so no current context is needed. Before one is
// chosen the default format is returned.
GLESSurfaceFormat GetEGLSurfaceFormat()
{
    GLESSurfaceFormat format;
    if (s_EGL.display == EGL_NO_DISPLAY || !s_EGL.config)
        return format;
    format.red = ConfigValue(s_EGL.config, EGL_RED_SIZE);
    format.green = ConfigValue(s_EGL.config, EGL_GREEN_SIZE);
    format.blue = ConfigValue(s_EGL.config, EGL_BLUE_SIZE);
    format.alpha = ConfigValue(s_EGL.config, EGL_ALPHA_SIZE);
    format.depth = ConfigValue(s_EGL.config, EGL_DEPTH_SIZE);
    format.stencil = ConfigValue(s_EGL.config, EGL_STENCIL_SIZE);
    return format;
}

// Imitates a loss by really destroying the context. Display, configuration and surface remain,
// which is what RecreateEGLContext needs to recover.
void LoseEGLContextForTesting()
{
    if (s_EGL.context == EGL_NO_CONTEXT)
        return;
    eglMakeCurrent(s_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_EGL.display, s_EGL.context);
    s_EGL.context = EGL_NO_CONTEXT;
    s_EGL.lost = true;
}

bool IsEGLContextLost()
{
    return s_EGL.lost;
}

// Reuses the display, configuration, surface and client version. GL objects from the old context
// are gone, so their owners must make them again afterwards.
bool RecreateEGLContext()
{
    if (s_EGL.display == EGL_NO_DISPLAY)
        return false;
    // Skipped when the context was already destroyed, as after LoseEGLContextForTesting.
    if (s_EGL.context != EGL_NO_CONTEXT)
    {
        eglMakeCurrent(s_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(s_EGL.display, s_EGL.context);
        s_EGL.context = EGL_NO_CONTEXT;
    }
    if (!CreateContext() || !eglMakeCurrent(s_EGL.display, s_EGL.surface, s_EGL.surface, s_EGL.context))
        return false;
    // Cleared only after success, so a failed attempt on a lost context keeps PresentEGLSurface
    // returning false.
    s_EGL.lost = false;
    return true;
}
