#include "Platform/WGL/WinGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <mutex>

struct HDC__
{
    EGLSurface surface = EGL_NO_SURFACE;
};

struct HGLRC__
{
    EGLContext context = EGL_NO_CONTEXT;
    bool sharesWithMaster = false;
};

namespace
{
struct EglState
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool ready = false;
    HGLRC master = nullptr;
};

EglState& State()
{
    static EglState state;
    return state;
}

// Opened once and never terminated: Mesa leaves allocations behind after
// eglTerminate, and the display lives as long as the process anyway.
bool EnsureDisplay()
{
    static std::once_flag once;
    std::call_once(once, [] {
        EglState& s = State();
        // eglGetDisplay needs an X server; the surfaceless platform does not.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (s.display == EGL_NO_DISPLAY)
            return;
        EGLint major = 0, minor = 0;
        if (!eglInitialize(s.display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
            return;
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     24,
                                     EGL_STENCIL_SIZE,
                                     8,
                                     EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(s.display, attributes, &s.config, 1, &count) || count < 1)
            return;
        s.ready = true;
    });
    return State().ready;
}

thread_local HDC tCurrentDC = nullptr;
thread_local HGLRC tCurrentContext = nullptr;
} // namespace

HDC WglCreateOffscreenDC(int width, int height)
{
    if (width <= 0 || height <= 0 || !EnsureDisplay())
        return nullptr;
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(State().display, State().config, attributes);
    if (surface == EGL_NO_SURFACE)
        return nullptr;
    HDC dc = new HDC__;
    dc->surface = surface;
    return dc;
}

void WglDeleteOffscreenDC(HDC dc)
{
    if (!dc)
        return;
    if (tCurrentDC == dc)
        wglMakeCurrent(nullptr, nullptr);
    eglDestroySurface(State().display, dc->surface);
    delete dc;
}

HGLRC wglCreateContext(HDC dc)
{
    if (!dc || !EnsureDisplay())
        return nullptr;
    EglState& s = State();
    EGLContext share = s.master ? s.master->context : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(s.display, s.config, share, nullptr);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    HGLRC rc = new HGLRC__;
    rc->context = context;
    rc->sharesWithMaster = s.master != nullptr;
    if (!s.master)
        s.master = rc;
    return rc;
}

BOOL wglDeleteContext(HGLRC context)
{
    if (!context)
        return FALSE;
    EglState& s = State();
    if (tCurrentContext == context)
        wglMakeCurrent(nullptr, nullptr);
    eglDestroyContext(s.display, context->context);
    if (s.master == context)
        s.master = nullptr;
    delete context;
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC context)
{
    if (!State().ready)
        return context == nullptr;
    if (!context)
    {
        eglMakeCurrent(State().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrentDC = nullptr;
        tCurrentContext = nullptr;
        return TRUE;
    }
    if (!dc)
        return FALSE;
    if (!eglMakeCurrent(State().display, dc->surface, dc->surface, context->context))
        return FALSE;
    tCurrentDC = dc;
    tCurrentContext = context;
    return TRUE;
}

HGLRC wglGetCurrentContext()
{
    return tCurrentContext;
}

HDC wglGetCurrentDC()
{
    return tCurrentDC;
}

BOOL wglShareLists(HGLRC first, HGLRC second)
{
    if (!first || !second || first == second)
        return FALSE;
    HGLRC master = State().master;
    // Sharing is fixed at creation, so only a master/child pair already shares.
    return (first == master && second->sharesWithMaster) || (second == master && first->sharesWithMaster);
}

const char* wglGetExtensionsStringARB(HDC)
{
    return "WGL_ARB_extensions_string WGL_ARB_pixel_format WGL_ARB_multisample WGL_EXT_swap_control";
}

BOOL wglSwapIntervalEXT(int interval)
{
    if (!tCurrentContext || interval < 0)
        return FALSE;
    return eglSwapInterval(State().display, interval) ? TRUE : FALSE;
}

PROC wglGetProcAddress(LPCSTR name)
{
    if (!name || !*name)
        return nullptr;
    if (std::strncmp(name, "wgl", 3) == 0)
    {
        if (std::strcmp(name, "wglGetExtensionsStringARB") == 0)
            return reinterpret_cast<PROC>(&wglGetExtensionsStringARB);
        if (std::strcmp(name, "wglSwapIntervalEXT") == 0)
            return reinterpret_cast<PROC>(&wglSwapIntervalEXT);
        return nullptr;
    }
    // The driver hands out stubs for any name; only a current context can
    // say what really exists, so nothing is given without one.
    if (!tCurrentContext)
        return nullptr;
    return reinterpret_cast<PROC>(eglGetProcAddress(name));
}
