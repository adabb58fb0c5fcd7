#include "Platform/WGL/WinGL.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/WGL/WglGlx.h"
#include "Platform/Windows/WinUser.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <vector>

// A DC is either an EGL pbuffer or a GLX drawable (a window's X window).
struct HDC__
{
    bool glx = false;
    EGLSurface surface = EGL_NO_SURFACE;
    unsigned long drawable = 0;
};

struct HGLRC__
{
    bool glx = false;
    EGLContext context = EGL_NO_CONTEXT;
    void* glxContext = nullptr;
    bool sharesWithMaster = false;
};

namespace
{
// Only a context without a window needs EGL: a run that draws nothing, or
// draws only into windows, never maps it.
#define ZARVO_EGL_FUNCTIONS(X)                                                                                         \
    X(eglBindAPI) X(eglChooseConfig) X(eglCreateContext) X(eglCreatePbufferSurface) X(eglDestroyContext)              \
        X(eglDestroySurface) X(eglGetConfigAttrib) X(eglGetConfigs) X(eglGetProcAddress) X(eglInitialize)              \
            X(eglMakeCurrent) X(eglSwapBuffers) X(eglSwapInterval)
ZARVO_LIBRARY_FUNCTIONS(EglFunctions, ZARVO_EGL_FUNCTIONS)

// Every call but the first display's comes after that display was made, so
// the table is there.
const EglFunctions* Egl()
{
    return EglFunctions::Open("libEGL.so.1", "no off-screen OpenGL context can be made");
}

struct EglState
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool ready = false;
    HGLRC master = nullptr;
};

EglState& TheEglState()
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
        EglState& s = TheEglState();
        if (!Egl())
            return;
        // eglGetDisplay needs an X server; the surfaceless platform does not.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(Egl()->eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (s.display == EGL_NO_DISPLAY)
            return;
        EGLint major = 0, minor = 0;
        if (!Egl()->eglInitialize(s.display, &major, &minor) || !Egl()->eglBindAPI(EGL_OPENGL_API))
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
        if (!Egl()->eglChooseConfig(s.display, attributes, &s.config, 1, &count) || count < 1)
            return;
        s.ready = true;
    });
    return TheEglState().ready;
}

thread_local HDC tCurrentDC = nullptr;
thread_local HGLRC tCurrentContext = nullptr;
} // namespace

HDC WglCreateOffscreenDC(int width, int height)
{
    if (width <= 0 || height <= 0 || !EnsureDisplay())
        return nullptr;
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = Egl()->eglCreatePbufferSurface(TheEglState().display, TheEglState().config, attributes);
    if (surface == EGL_NO_SURFACE)
        return nullptr;
    HDC dc = new HDC__;
    dc->surface = surface;
    return dc;
}

HDC WglGetWindowDC(HWND window, int width, int height)
{
    if (window && wglglx::Open())
    {
        const unsigned long drawable = GetX11Window(window);
        if (drawable)
        {
            HDC dc = new HDC__;
            dc->glx = true;
            dc->drawable = drawable;
            return dc;
        }
    }
    return WglCreateOffscreenDC(width, height);
}

bool WglIsWindowDC(HDC dc)
{
    return dc && dc->glx;
}

void WglReleaseDC(HDC dc)
{
    if (!dc)
        return;
    if (tCurrentDC == dc)
        wglMakeCurrent(nullptr, nullptr);
    if (dc->glx)
    {
        delete dc;
        return;
    }
    Egl()->eglDestroySurface(TheEglState().display, dc->surface);
    delete dc;
}

HGLRC wglCreateContext(HDC dc)
{
    if (!dc)
        return nullptr;
    EglState& s = TheEglState();
    // Objects are shared only within one backing; a context of the other
    // one would share nothing with the master, so it is made as a master.
    HGLRC master = s.master && s.master->glx == dc->glx ? s.master : nullptr;
    HGLRC rc = nullptr;
    if (dc->glx)
    {
        void* context = wglglx::CreateContext(master ? master->glxContext : nullptr);
        if (!context)
            return nullptr;
        rc = new HGLRC__;
        rc->glx = true;
        rc->glxContext = context;
    }
    else
    {
        if (!EnsureDisplay())
            return nullptr;
        EGLContext context = Egl()->eglCreateContext(s.display, s.config, master ? master->context : EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT)
            return nullptr;
        rc = new HGLRC__;
        rc->context = context;
    }
    rc->sharesWithMaster = master != nullptr;
    if (!s.master)
        s.master = rc;
    return rc;
}

BOOL wglDeleteContext(HGLRC context)
{
    if (!context)
        return FALSE;
    EglState& s = TheEglState();
    if (tCurrentContext == context)
        wglMakeCurrent(nullptr, nullptr);
    if (context->glx)
        wglglx::DestroyContext(context->glxContext);
    else
        Egl()->eglDestroyContext(s.display, context->context);
    if (s.master == context)
        s.master = nullptr;
    delete context;
    return TRUE;
}

namespace
{
void ReleaseCurrent()
{
    if (tCurrentContext && tCurrentContext->glx)
        wglglx::MakeCurrent(0, nullptr);
    else if (TheEglState().ready)
        Egl()->eglMakeCurrent(TheEglState().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    tCurrentDC = nullptr;
    tCurrentContext = nullptr;
}
} // namespace

BOOL wglMakeCurrent(HDC dc, HGLRC context)
{
    if (!context)
    {
        ReleaseCurrent();
        return TRUE;
    }
    if (!dc || dc->glx != context->glx)
        return FALSE;
    // The two backings share one dispatch per thread: the other one lets go first.
    if (tCurrentContext && tCurrentContext->glx != context->glx)
        ReleaseCurrent();
    const bool made = context->glx ? wglglx::MakeCurrent(dc->drawable, context->glxContext)
                                   : TheEglState().ready &&
                                         Egl()->eglMakeCurrent(TheEglState().display, dc->surface, dc->surface, context->context);
    if (!made)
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
    HGLRC master = TheEglState().master;
    // Sharing is fixed at creation, so only a master/child pair already shares.
    return (first == master && second->sharesWithMaster) || (second == master && first->sharesWithMaster);
}

BOOL SwapBuffers(HDC dc)
{
    if (!dc)
        return FALSE;
    if (dc->glx)
        return wglglx::Swap(dc->drawable) ? TRUE : FALSE;
    if (!TheEglState().ready)
        return FALSE;
    return Egl()->eglSwapBuffers(TheEglState().display, dc->surface) ? TRUE : FALSE;
}

const char* wglGetExtensionsStringARB(HDC)
{
    return "WGL_ARB_extensions_string WGL_ARB_pixel_format WGL_ARB_multisample WGL_EXT_swap_control";
}

BOOL wglSwapIntervalEXT(int interval)
{
    if (!tCurrentContext || interval < 0)
        return FALSE;
    if (tCurrentContext->glx)
        return wglglx::SwapInterval(tCurrentDC->drawable, interval) ? TRUE : FALSE;
    return Egl()->eglSwapInterval(TheEglState().display, interval) ? TRUE : FALSE;
}

const char* wglGetExtensionsStringEXT()
{
    return wglGetExtensionsStringARB(nullptr);
}

namespace
{
struct PixelFormat
{
    int samples;
};

// Every RGBA8 / depth 24 / stencil 8 config without or with 4 samples, in the
// driver's order (the X server's configs on its default visual under GLX);
// read once, as the set cannot change while the display lives.
const std::vector<PixelFormat>& PixelFormats()
{
    static std::vector<PixelFormat> formats;
    static std::once_flag once;
    std::call_once(once, [] {
        if (wglglx::Open())
        {
            for (const wglglx::Config& config : wglglx::Configs())
                formats.push_back({config.samples});
            return;
        }
        if (!EnsureDisplay())
            return;
        EGLDisplay display = TheEglState().display;
        EGLint total = 0;
        Egl()->eglGetConfigs(display, nullptr, 0, &total);
        std::vector<EGLConfig> configs(static_cast<std::size_t>(total > 0 ? total : 0));
        if (total <= 0 || !Egl()->eglGetConfigs(display, configs.data(), total, &total))
            return;
        for (EGLConfig config : configs)
        {
            auto get = [&](EGLint attribute) {
                EGLint value = 0;
                Egl()->eglGetConfigAttrib(display, config, attribute, &value);
                return value;
            };
            const EGLint samples = get(EGL_SAMPLES);
            if (get(EGL_RED_SIZE) == 8 && get(EGL_GREEN_SIZE) == 8 && get(EGL_BLUE_SIZE) == 8 &&
                get(EGL_ALPHA_SIZE) == 8 && get(EGL_DEPTH_SIZE) == 24 && get(EGL_STENCIL_SIZE) == 8 &&
                (get(EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) && (samples == 0 || samples == 4))
                formats.push_back({samples});
        }
    });
    return formats;
}

bool PixelFormatAttribute(const PixelFormat& format, int attribute, int& value)
{
    switch (attribute)
    {
    case WGL_NUMBER_PIXEL_FORMATS_ARB: value = static_cast<int>(PixelFormats().size()); return true;
    case WGL_COLOR_BITS_ARB: value = 32; return true;
    case WGL_ALPHA_BITS_ARB: value = 8; return true;
    case WGL_DEPTH_BITS_ARB: value = 24; return true;
    case WGL_STENCIL_BITS_ARB: value = 8; return true;
    case WGL_SAMPLE_BUFFERS_ARB: value = format.samples > 0 ? 1 : 0; return true;
    case WGL_SAMPLES_ARB: value = format.samples; return true;
    default: return false;
    }
}
} // namespace

BOOL wglChoosePixelFormatARB(HDC, const int* intAttributes, const float*, UINT maxFormats, int* formats, UINT* count)
{
    if (!count || (maxFormats > 0 && !formats))
        return FALSE;
    *count = 0;
    const std::vector<PixelFormat>& all = PixelFormats();
    for (std::size_t index = 0; index < all.size() && *count < maxFormats; ++index)
    {
        bool matches = true;
        for (const int* a = intAttributes; a && a[0] != 0 && matches; a += 2)
        {
            int value = 0;
            matches = PixelFormatAttribute(all[index], a[0], value) && value >= a[1];
        }
        if (matches)
            formats[(*count)++] = static_cast<int>(index) + 1;
    }
    return TRUE;
}

BOOL wglGetPixelFormatAttribivARB(HDC, int pixelFormat, int, UINT count, const int* attributes, int* values)
{
    const std::vector<PixelFormat>& all = PixelFormats();
    if (!attributes || !values || pixelFormat < 1 || static_cast<std::size_t>(pixelFormat) > all.size())
        return FALSE;
    for (UINT n = 0; n < count; ++n)
        if (!PixelFormatAttribute(all[static_cast<std::size_t>(pixelFormat) - 1], attributes[n], values[n]))
            return FALSE;
    return TRUE;
}

namespace
{
// Entry points the GL library exports for every context but that work only
// where the named extension is offered.
struct ExtensionOnlyEntryPoint
{
    const char* name;
    const char* extension;
};
constexpr ExtensionOnlyEntryPoint kExtensionOnly[] = {
    {"glTexPageCommitmentARB", "GL_ARB_sparse_texture"},
    {"glTexPageCommitmentEXT", "GL_EXT_sparse_texture"},
};

void* DriverProcAddress(const char* name)
{
    if (tCurrentContext && tCurrentContext->glx)
        return wglglx::GetProcAddress(name);
    return reinterpret_cast<void*>(Egl()->eglGetProcAddress(name));
}

bool CurrentContextHasExtension(const char* extension)
{
    using GetStringi = const unsigned char* (*)(unsigned name, unsigned index);
    using GetIntegerv = void (*)(unsigned name, int* value);
    constexpr unsigned kExtensions = 0x1F03, kNumExtensions = 0x821D;
    auto getStringi = reinterpret_cast<GetStringi>(DriverProcAddress("glGetStringi"));
    auto getIntegerv = reinterpret_cast<GetIntegerv>(DriverProcAddress("glGetIntegerv"));
    if (!getStringi || !getIntegerv)
        return false;
    int total = 0;
    getIntegerv(kNumExtensions, &total);
    for (int n = 0; n < total; ++n)
    {
        const unsigned char* name = getStringi(kExtensions, static_cast<unsigned>(n));
        if (name && std::strcmp(reinterpret_cast<const char*>(name), extension) == 0)
            return true;
    }
    return false;
}
} // namespace

PROC wglGetProcAddress(LPCSTR name)
{
    if (!name || !*name)
        return nullptr;
    if (std::strncmp(name, "wgl", 3) == 0)
    {
        struct Entry
        {
            const char* name;
            PROC proc;
        };
        const Entry entries[] = {
            {"wglGetExtensionsStringARB", reinterpret_cast<PROC>(&wglGetExtensionsStringARB)},
            {"wglGetExtensionsStringEXT", reinterpret_cast<PROC>(&wglGetExtensionsStringEXT)},
            {"wglSwapIntervalEXT", reinterpret_cast<PROC>(&wglSwapIntervalEXT)},
            {"wglChoosePixelFormatARB", reinterpret_cast<PROC>(&wglChoosePixelFormatARB)},
            {"wglGetPixelFormatAttribivARB", reinterpret_cast<PROC>(&wglGetPixelFormatAttribivARB)},
        };
        for (const Entry& entry : entries)
            if (std::strcmp(name, entry.name) == 0)
                return entry.proc;
        return nullptr;
    }
    // The driver hands out a stub for any name at all, so a GL name counts
    // only when the GL library exports it (the full one, with the extension names), and then only where a current
    // context offers the extension it belongs to.
    static void* library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!tCurrentContext || !library || !dlsym(library, name))
        return nullptr;
    for (const ExtensionOnlyEntryPoint& entry : kExtensionOnly)
        if (std::strcmp(name, entry.name) == 0 && !CurrentContextHasExtension(entry.extension))
            return nullptr;
    return reinterpret_cast<PROC>(DriverProcAddress(name));
}
