/*
 * Provides the WGL calls for device contexts, pixel formats and GL contexts on top of two
 * backings: GLX for windows that have an X window, and EGL pbuffers for the rest. A DC is made
 * first, may be given a pixel format, and then serves to create a context and make it current. The
 * `glx` flag on DCs and contexts picks the backing in each call, and the two kinds cannot be
 * mixed. Shared by the whole process are the EGL display, the master context that later contexts
 * share objects with, and the format of each window; the current DC and context are kept per
 * thread. Pixel formats are numbered from 1 into the list FormatsOf gives for a DC.
 */
#include "Platform/WGL/WinGL.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/WGL/WglGlx.h"
#include "Platform/Windows/WinUser.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

// A DC is either an EGL pbuffer or a GLX drawable (a window's X window).
struct HDC__
{
    // Set when the DC is made and not changed later. It decides which fields count: surface,
    // config and size for a pbuffer, drawable and visual for an X window, whose width and height
    // stay 0 here.
    bool glx = false;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLConfig config = nullptr; // the pbuffer's
    int width = 0;
    int height = 0;
    unsigned long drawable = 0;
    unsigned long visual = 0; // the X window's
    // Can be set on a pbuffer DC too, when the window had no X window to draw into.
    HWND window = nullptr;
    // The 1-based format number; 0 means none was chosen yet.
    int pixelFormat = 0;
};

struct HGLRC__
{
    // Must equal the flag of the DC the context is made current with.
    bool glx = false;
    EGLContext context = EGL_NO_CONTEXT;
    void* glxContext = nullptr;
    // Noted at creation, when sharing is decided; wglShareLists answers from it.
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
    // Set last during start-up, so when it is true the display and config above are usable.
    bool ready = false;
    // The first context made, of either backing. Not owned here: wglDeleteContext clears it when
    // that context goes.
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
    // Runs once for the process. Each early return leaves ready false, and the attempt is not
    // repeated, so later calls get the same refusal.
    std::call_once(once, [] {
        EglState& s = State();
        if (!Egl())
            return;
        // eglGetDisplay needs an X server; the surfaceless platform does not.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(Egl()->eglGetProcAddress("eglGetPlatformDisplayEXT"));
        // The function belongs to an extension and may be missing; the display then stays
        // EGL_NO_DISPLAY and the next test gives up.
        if (getPlatformDisplay)
            s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (s.display == EGL_NO_DISPLAY)
            return;
        EGLint major = 0, minor = 0;
        if (!Egl()->eglInitialize(s.display, &major, &minor) || !Egl()->eglBindAPI(EGL_OPENGL_API))
            return;
        // eglChooseConfig takes the sizes as minimums, so the config found may have more bits than
        // asked for.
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
        // The call can succeed and still find nothing, so the count is tested as well.
        if (!Egl()->eglChooseConfig(s.display, attributes, &s.config, 1, &count) || count < 1)
            return;
        s.ready = true;
    });
    return State().ready;
}

// WGL binds a context per thread, so each thread has its own pair. Both are set and cleared
// together: a current context implies a current DC.
thread_local HDC tCurrentDC = nullptr;
thread_local HGLRC tCurrentContext = nullptr;
} // namespace

namespace
{
// Needs a display that is ready. The caller owns the surface and must destroy it.
EGLSurface CreatePbuffer(EGLConfig config, int width, int height)
{
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    return Egl()->eglCreatePbufferSurface(State().display, config, attributes);
}

struct PixelFormat
{
    // Added to 24 for the reported colour bits: 8 gives 32, 0 gives 24.
    int alpha;
    int samples;
    bool doubleBuffer;
    bool stereo;
    // Only the handle of the format's own backing is set; the other one is null.
    EGLConfig egl;
    void* glx;
};

// The first switch hides the pixel format extension and its entry points; the second empties the
// format lists themselves. Atomic because any thread may read them while another one sets them.
std::atomic<bool> s_OfferPixelFormatExtension{true};
std::atomic<bool> s_OfferPixelFormats{true};

// Formats belong to windows, not to their DCs: a window keeps its format for
// its life, and window handles are never reused.
std::mutex s_WindowFormatsLock;
// Filled by SetPixelFormat under the lock above. Entries are not removed.
std::map<HWND, int> s_WindowFormats;

int WindowFormat(HWND window)
{
    // 0 can stand for "no format" because format numbers start at 1.
    if (!window)
        return 0;
    std::lock_guard<std::mutex> guard(s_WindowFormatsLock);
    auto it = s_WindowFormats.find(window);
    return it == s_WindowFormats.end() ? 0 : it->second;
}

const std::vector<PixelFormat>& FormatsOf(HDC dc);
} // namespace

HDC WglCreateOffscreenDC(int width, int height)
{
    // The size is tested first, so a bad request does not start EGL.
    if (width <= 0 || height <= 0 || !EnsureDisplay())
        return nullptr;
    EGLSurface surface = CreatePbuffer(State().config, width, height);
    if (surface == EGL_NO_SURFACE)
        return nullptr;
    HDC dc = new HDC__;
    dc->surface = surface;
    // The DC can take a context without SetPixelFormat, since the default config is already in
    // place while pixelFormat stays 0.
    dc->config = State().config;
    dc->width = width;
    dc->height = height;
    return dc;
}

HDC WglGetWindowDC(HWND window, int width, int height)
{
    HDC dc = nullptr;
    // Without a window GLX is not opened at all. When GLX or the X window is missing, the DC falls
    // back to a pbuffer of the given size.
    if (window && wglglx::Open())
    {
        const unsigned long drawable = GetX11Window(window);
        if (drawable)
        {
            dc = new HDC__;
            dc->glx = true;
            dc->drawable = drawable;
            dc->visual = wglglx::WindowVisual(drawable);
        }
    }
    if (!dc)
        dc = WglCreateOffscreenDC(width, height);
    if (!dc)
        return nullptr;
    dc->window = window;
    // A later DC of a window has the window's format; off screen its surface takes the format's config.
    const int format = WindowFormat(window);
    const std::vector<PixelFormat>& formats = FormatsOf(dc);
    // The stored number may lie outside the list, for example when formats are no longer offered;
    // the DC then has no format.
    if (format > 0 && static_cast<std::size_t>(format) <= formats.size())
    {
        // The double- and single-buffered variants of a format share one config, so moving between
        // them needs no new surface.
        if (!dc->glx && formats[format - 1].egl != dc->config)
        {
            EGLSurface surface = CreatePbuffer(formats[format - 1].egl, dc->width, dc->height);
            if (surface == EGL_NO_SURFACE)
            {
                // Destroys the first surface along with the DC, so nothing is left behind on this
                // path.
                WglReleaseDC(dc);
                return nullptr;
            }
            Egl()->eglDestroySurface(State().display, dc->surface);
            dc->surface = surface;
            dc->config = formats[format - 1].egl;
        }
        dc->pixelFormat = format;
    }
    return dc;
}

bool WglIsWindowDC(HDC dc)
{
    return dc && dc->glx;
}

void WglReleaseDC(HDC dc)
{
    if (!dc)
        return;
    // Unbound first, or the thread would go on pointing at a deleted DC.
    if (tCurrentDC == dc)
        wglMakeCurrent(nullptr, nullptr);
    // The X window was only borrowed, so just the record is deleted.
    if (dc->glx)
    {
        delete dc;
        return;
    }
    Egl()->eglDestroySurface(State().display, dc->surface);
    delete dc;
}

HGLRC wglCreateContext(HDC dc)
{
    if (!dc)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // What a refusing driver leaves as the reason.
    SetLastError(ERROR_NOT_SUPPORTED);
    EglState& s = State();
    // Objects are shared only within one backing; a context of the other
    // one would share nothing with the master, so it is made as a master.
    HGLRC master = s.master && s.master->glx == dc->glx ? s.master : nullptr;
    HGLRC rc = nullptr;
    if (dc->glx)
    {
        const std::vector<PixelFormat>& formats = FormatsOf(dc);
        // A format that is unset or outside the list gives a null config, which is passed on as it
        // is.
        void* config = dc->pixelFormat > 0 && static_cast<std::size_t>(dc->pixelFormat) <= formats.size()
                           ? formats[dc->pixelFormat - 1].glx
                           : nullptr;
        void* context = wglglx::CreateContext(config, master ? master->glxContext : nullptr);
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
        // Uses the config the pbuffer was made with, so that the context and surface fit together.
        EGLContext context =
            Egl()->eglCreateContext(s.display, dc->config, master ? master->context : EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT)
            return nullptr;
        rc = new HGLRC__;
        rc->context = context;
    }
    // False for the master itself and for contexts made without one.
    rc->sharesWithMaster = master != nullptr;
    // Only an empty place is filled. If the first context is a GLX one, a later EGL context does
    // not become the master, and EGL contexts made meanwhile do not share with each other either.
    if (!s.master)
        s.master = rc;
    return rc;
}

BOOL wglDeleteContext(HGLRC context)
{
    if (!context)
        return FALSE;
    EglState& s = State();
    // Unbound on this thread before it is destroyed, so tCurrentContext does not keep a deleted
    // pointer.
    if (tCurrentContext == context)
        wglMakeCurrent(nullptr, nullptr);
    if (context->glx)
        wglglx::DestroyContext(context->glxContext);
    else
        Egl()->eglDestroyContext(s.display, context->context);
    // Otherwise the next context would be created sharing with a deleted one. With the place
    // empty, the next context made becomes the master.
    if (s.master == context)
        s.master = nullptr;
    delete context;
    return TRUE;
}

namespace
{
void ReleaseCurrent()
{
    // The backing of the current context decides who lets go. With nothing current and EGL not
    // started, no library is called.
    if (tCurrentContext && tCurrentContext->glx)
        wglglx::MakeCurrent(0, nullptr);
    else if (State().ready)
        Egl()->eglMakeCurrent(State().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    tCurrentDC = nullptr;
    tCurrentContext = nullptr;
}
} // namespace

BOOL wglMakeCurrent(HDC dc, HGLRC context)
{
    // A null context means release, whatever the DC is, and succeeds even when nothing was
    // current.
    if (!context)
    {
        ReleaseCurrent();
        return TRUE;
    }
    // A GLX context cannot draw into a pbuffer, nor an EGL context into an X window, so a mixed
    // pair is refused before anything changes.
    if (!dc || dc->glx != context->glx)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The two backings share one dispatch per thread: the other one lets go first.
    if (tCurrentContext && tCurrentContext->glx != context->glx)
        ReleaseCurrent();
    // The pbuffer serves as both the draw and the read surface.
    const bool made = context->glx ? wglglx::MakeCurrent(dc->drawable, context->glxContext)
                                   : State().ready &&
                                         Egl()->eglMakeCurrent(State().display, dc->surface, dc->surface, context->context);
    // The recorded pair is not touched on failure. If the backing was being switched, the old
    // context has already been released and nothing is current.
    if (!made)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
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
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // With A as master and B and C sharing with it, the pair A and B succeeds in either order,
    // while B and C is refused. Without a master every pair is refused.
    HGLRC master = State().master;
    // Sharing is fixed at creation, so only a master/child pair already shares.
    if ((first == master && second->sharesWithMaster) || (second == master && first->sharesWithMaster))
        return TRUE;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL SwapBuffers(HDC dc)
{
    if (!dc)
        return FALSE;
    if (dc->glx)
        return wglglx::Swap(dc->drawable) ? TRUE : FALSE;
    if (!State().ready)
        return FALSE;
    // EGL defines swapping a pbuffer as having no effect on it, so only the result matters here.
    return Egl()->eglSwapBuffers(State().display, dc->surface) ? TRUE : FALSE;
}

const char* wglGetExtensionsStringARB(HDC)
{
    // The switch is read on each call, so the answer can change during a run. Both strings are
    // literals and stay valid.
    return s_OfferPixelFormatExtension ? "WGL_ARB_extensions_string WGL_ARB_pixel_format WGL_ARB_multisample WGL_EXT_swap_control"
                                       : "WGL_ARB_extensions_string WGL_ARB_multisample WGL_EXT_swap_control";
}

BOOL wglSwapIntervalEXT(int interval)
{
    // The interval applies to what is current, so there must be a context. Negative values belong
    // to a separate WGL extension that the string above does not list.
    if (!tCurrentContext || interval < 0)
        return FALSE;
    // The current DC needs no test of its own, as it is set together with the context.
    if (tCurrentContext->glx)
        return wglglx::SwapInterval(tCurrentDC->drawable, interval) ? TRUE : FALSE;
    return Egl()->eglSwapInterval(State().display, interval) ? TRUE : FALSE;
}

const char* wglGetExtensionsStringEXT()
{
    // The DC argument is ignored there, so null will do.
    return wglGetExtensionsStringARB(nullptr);
}

void WglOfferPixelFormatExtension(bool offered)
{
    // Affects the extension string and later wglGetProcAddress calls. Pointers fetched earlier go
    // on working, because the functions themselves do not look at this switch.
    s_OfferPixelFormatExtension = offered;
}

void WglOfferPixelFormats(bool offered)
{
    // While this is off, FormatsOf gives an empty list, so choosing and setting a format both
    // fail. Formats already recorded for windows stay recorded.
    s_OfferPixelFormats = offered;
}

namespace
{
// Every RGBA8 / depth 24 / stencil 8 EGL config without or with 4 samples, in
// the driver's order, each as a double- and a single-buffered format: a
// pbuffer is both. Read once, as the set cannot change while the display lives.
const std::vector<PixelFormat>& EglPixelFormats()
{
    static std::vector<PixelFormat> formats;
    static std::once_flag once;
    std::call_once(once, [] {
        // A display that could not be opened leaves the list empty for good.
        if (!EnsureDisplay())
            return;
        EGLDisplay display = State().display;
        EGLint total = 0;
        // Asks for the number only; the second call fills the array and updates total.
        Egl()->eglGetConfigs(display, nullptr, 0, &total);
        std::vector<EGLConfig> configs(static_cast<std::size_t>(total > 0 ? total : 0));
        if (total <= 0 || !Egl()->eglGetConfigs(display, configs.data(), total, &total))
            return;
        // The second call may report fewer configs than the first, and the surplus entries must
        // not be used.
        configs.resize(static_cast<std::size_t>(total));
        for (EGLConfig config : configs)
        {
            auto get = [&](EGLint attribute) {
                // Stays 0 when the query fails, so such a config fails the size tests below.
                EGLint value = 0;
                Egl()->eglGetConfigAttrib(display, config, attribute, &value);
                return value;
            };
            const EGLint samples = get(EGL_SAMPLES);
            // The sizes must match exactly, unlike in eglChooseConfig, because
            // PixelFormatAttribute reports 24 depth and 8 stencil bits as fixed numbers.
            if (get(EGL_RED_SIZE) == 8 && get(EGL_GREEN_SIZE) == 8 && get(EGL_BLUE_SIZE) == 8 &&
                get(EGL_ALPHA_SIZE) == 8 && get(EGL_DEPTH_SIZE) == 24 && get(EGL_STENCIL_SIZE) == 8 &&
                (get(EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT) && (get(EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) &&
                (samples == 0 || samples == 4))
            {
                // The order makes the numbers: the first accepted config becomes formats 1 and 2,
                // the third becomes 5 and 6.
                formats.push_back({8, samples, true, false, config, nullptr});
                formats.push_back({8, samples, false, false, config, nullptr});
            }
        }
    });
    return formats;
}

// The configs of an X visual, read once per visual.
const std::vector<PixelFormat>& GlxPixelFormats(unsigned long visual)
{
    static std::mutex lock;
    static std::map<unsigned long, std::vector<PixelFormat>> byVisual;
    // Held while the configs are read, so two threads cannot fill the same entry. The reference
    // returned outlives the lock: map entries do not move, and a filled list is not changed again.
    std::lock_guard<std::mutex> guard(lock);
    auto it = byVisual.find(visual);
    if (it != byVisual.end())
        return it->second;
    // Makes the entry even if the visual has no configs, so an empty answer is remembered too.
    std::vector<PixelFormat>& formats = byVisual[visual];
    for (const wglglx::Config& config : wglglx::Configs(visual))
        formats.push_back({config.alpha, config.samples, config.doubleBuffer, config.stereo, nullptr, config.handle});
    return formats;
}

const std::vector<PixelFormat>& FormatsOf(HDC dc)
{
    // A lasting empty list, so that a reference can be returned when there is nothing to offer.
    static const std::vector<PixelFormat> none;
    if (!dc || !s_OfferPixelFormats)
        return none;
    return dc->glx ? GlxPixelFormats(dc->visual) : EglPixelFormats();
}

const PixelFormat* FindFormat(HDC dc, int format)
{
    const std::vector<PixelFormat>& formats = FormatsOf(dc);
    // Numbers run from 1 to the list's size; 0, negative numbers and anything larger give null.
    // The lower bound is tested before the cast, which would turn a negative number into a huge
    // one.
    return format >= 1 && static_cast<std::size_t>(format) <= formats.size() ? &formats[format - 1] : nullptr;
}

bool PixelFormatAttribute(HDC dc, const PixelFormat& format, int attribute, int& value)
{
    switch (attribute)
    {
    // A property of the DC's whole list; the format passed in does not matter.
    case WGL_NUMBER_PIXEL_FORMATS_ARB: value = static_cast<int>(FormatsOf(dc).size()); return true;
    case WGL_DRAW_TO_WINDOW_ARB: value = 1; return true;
    case WGL_ACCELERATION_ARB: value = WGL_FULL_ACCELERATION_ARB; return true;
    case WGL_DOUBLE_BUFFER_ARB: value = format.doubleBuffer ? 1 : 0; return true;
    case WGL_STEREO_ARB: value = format.stereo ? 1 : 0; return true;
    case WGL_COLOR_BITS_ARB: value = 24 + format.alpha; return true;
    case WGL_RED_BITS_ARB:
    case WGL_GREEN_BITS_ARB:
    case WGL_BLUE_BITS_ARB: value = 8; return true;
    case WGL_ALPHA_BITS_ARB: value = format.alpha; return true;
    case WGL_DEPTH_BITS_ARB: value = 24; return true;
    case WGL_STENCIL_BITS_ARB: value = 8; return true;
    case WGL_SAMPLE_BUFFERS_ARB: value = format.samples > 0 ? 1 : 0; return true;
    case WGL_SAMPLES_ARB: value = format.samples; return true;
    // Leaves value alone. For a choose request this means no match, and for an attribute query the
    // whole call fails.
    default: return false;
    }
}

// Whether a format meets one requirement of a choose request.
bool MeetsRequirement(HDC dc, const PixelFormat& format, int attribute, int wanted)
{
    int value = 0;
    // The number of formats says nothing about a single format, so asking for it matches none,
    // just like an unknown attribute.
    if (attribute == WGL_NUMBER_PIXEL_FORMATS_ARB || !PixelFormatAttribute(dc, format, attribute, value))
        return false;
    switch (attribute)
    {
    case WGL_DRAW_TO_WINDOW_ARB:
    case WGL_DOUBLE_BUFFER_ARB:
    // Compared as yes or no, so any non-zero request means yes.
    case WGL_STEREO_ARB: return (value != 0) == (wanted != 0);
    case WGL_ACCELERATION_ARB: return value == wanted;
    // Sizes are minimums: a request for 16 depth bits accepts 24, one for 32 accepts nothing. A
    // request for 0 samples also accepts a format with 4.
    default: return value >= wanted;
    }
}
} // namespace

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor)
{
    if (!dc || !descriptor)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only RGBA formats exist here; a colour-index request has no match.
    const std::vector<PixelFormat>& formats = FormatsOf(dc);
    // An empty list ends here too, whether formats are switched off or the backing has none.
    if (descriptor->iPixelType != PFD_TYPE_RGBA || formats.empty())
    {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    const bool doubleBuffered = (descriptor->dwFlags & PFD_DOUBLEBUFFER) != 0;
    const bool stereo = (descriptor->dwFlags & PFD_STEREO) != 0;
    auto distance = [](int have, int want) { return have > want ? have - want : want - have; };
    int chosen = 0;
    // Compared from left to right with false before true: the right buffering outweighs stereo,
    // and both outweigh any difference in bits.
    std::tuple<bool, bool, int> best;
    for (std::size_t index = 0; index < formats.size(); ++index)
    {
        const PixelFormat& format = formats[index];
        // Multisampled formats are reached only through wglChoosePixelFormatARB.
        if (format.samples != 0)
            continue;
        // For 32 colour, 16 depth and 0 stencil bits, a format with 8 alpha bits scores 0 + 8 + 8
        // = 16 and one without alpha 8 + 8 + 8 = 24, so the first wins.
        const std::tuple<bool, bool, int> score{format.doubleBuffer != doubleBuffered, format.stereo != stereo,
                                                distance(24 + format.alpha, descriptor->cColorBits) +
                                                    distance(24, descriptor->cDepthBits) +
                                                    distance(8, descriptor->cStencilBits)};
        // The first candidate is taken regardless, since best starts out as a perfect score. After
        // that only a strictly better one replaces it, so ties go to the lower number.
        if (chosen == 0 || score < best)
        {
            chosen = static_cast<int>(index) + 1;
            best = score;
        }
    }
    // Happens when every format in the list is multisampled.
    if (chosen == 0)
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return chosen;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*)
{
    // Also catches a null DC, whose list is empty, so dc can be used freely below.
    const PixelFormat* chosen = FindFormat(dc, format);
    if (!chosen)
    {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    // Held to the end so that testing and recording are one step; otherwise two DCs of one window
    // could set different formats from two threads.
    std::lock_guard<std::mutex> guard(s_WindowFormatsLock);
    // One format per window for its life; a DC without a window keeps its first one too.
    if (dc->pixelFormat != 0 || (dc->window && s_WindowFormats.count(dc->window)))
    {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    if (!dc->glx && chosen->egl != dc->config)
    {
        // The surface is remade with the format's config; one that is current cannot be.
        EGLSurface surface = tCurrentDC == dc ? EGL_NO_SURFACE : CreatePbuffer(chosen->egl, dc->width, dc->height);
        // Covers both a DC that is current on this thread and a pbuffer that could not be made.
        // The old surface is still in place, so the DC stays as it was.
        if (surface == EGL_NO_SURFACE)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        Egl()->eglDestroySurface(State().display, dc->surface);
        dc->surface = surface;
        dc->config = chosen->egl;
    }
    // Recorded only after the surface is settled, so a failed attempt can be repeated with another
    // format.
    dc->pixelFormat = format;
    if (dc->window)
        s_WindowFormats[dc->window] = format;
    return TRUE;
}

int WglGetDCPixelFormat(HDC dc)
{
    return dc ? dc->pixelFormat : 0;
}

BOOL wglChoosePixelFormatARB(HDC dc, const int* intAttributes, const float*, UINT maxFormats, int* formats, UINT* count)
{
    // A null array is accepted only with maxFormats 0; the loop then does not run and the count
    // stays 0.
    if (!dc || !count || (maxFormats > 0 && !formats))
        return FALSE;
    *count = 0;
    const std::vector<PixelFormat>& all = FormatsOf(dc);
    // Stops when the caller's array is full, so the count is what was written and not how many
    // formats match. They come in list order, without ranking.
    for (std::size_t index = 0; index < all.size() && *count < maxFormats; ++index)
    {
        bool matches = true;
        // Attribute and value pairs ended by a 0 attribute. A null list asks for nothing, so every
        // format matches. The walk stops at the first requirement not met.
        for (const int* a = intAttributes; a && a[0] != 0 && matches; a += 2)
            matches = MeetsRequirement(dc, all[index], a[0], a[1]);
        if (matches)
            formats[(*count)++] = static_cast<int>(index) + 1;
    }
    // Finding nothing is still a success; callers must look at the count.
    return TRUE;
}

BOOL wglGetPixelFormatAttribivARB(HDC dc, int pixelFormat, int, UINT count, const int* attributes, int* values)
{
    const PixelFormat* format = FindFormat(dc, pixelFormat);
    // The number must name an existing format even when only the number of formats is asked for.
    if (!attributes || !values || !format)
        return FALSE;
    // An unknown attribute fails the call, but values written before it stay in the caller's
    // array.
    for (UINT n = 0; n < count; ++n)
        if (!PixelFormatAttribute(dc, *format, attributes[n], values[n]))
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
// A name listed here resolves only if the current context reports the extension beside it;
// wglGetProcAddress goes through the table.
constexpr ExtensionOnlyEntryPoint kExtensionOnly[] = {
    {"glTexPageCommitmentARB", "GL_ARB_sparse_texture"},
    {"glTexPageCommitmentEXT", "GL_EXT_sparse_texture"},
};

void* DriverProcAddress(const char* name)
{
    // Each backing has its own lookup. Callers make sure a context is current, so in the EGL case
    // the library is already loaded.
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
    // GL leaves this untouched when it does not know the query, so a context without the indexed
    // extension list reports nothing.
    int total = 0;
    getIntegerv(kNumExtensions, &total);
    for (int n = 0; n < total; ++n)
    {
        const unsigned char* name = getStringi(kExtensions, static_cast<unsigned>(n));
        // Whole names are compared: GL_ARB_sparse_texture is also the beginning of
        // GL_ARB_sparse_texture2.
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
    // Names starting with wgl are answered from the table below and never reach the driver. They
    // need no current context.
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
        const bool pixelFormatCall =
            std::strcmp(name, "wglChoosePixelFormatARB") == 0 || std::strcmp(name, "wglGetPixelFormatAttribivARB") == 0;
        // While the extension is hidden its two functions must look absent too, as callers may
        // probe for them without reading the extension string.
        if (pixelFormatCall && !s_OfferPixelFormatExtension)
            return nullptr;
        for (const Entry& entry : entries)
            if (std::strcmp(name, entry.name) == 0)
                return entry.proc;
        return nullptr;
    }
    // The driver hands out a stub for any name at all, so a GL name counts
    // only when the GL library exports it (the full one, with the extension names), and then only where a current
    // context offers the extension it belongs to.
    static void* library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    // The library is looked up once and kept open; a failed load is not tried again. dlsym only
    // proves that the name exists, while the pointer handed out comes from the driver's own
    // lookup.
    if (!tCurrentContext || !library || !dlsym(library, name))
        return nullptr;
    // The extension list is walked only for names in the table, so other lookups do not pay for
    // it.
    for (const ExtensionOnlyEntryPoint& entry : kExtensionOnly)
        if (std::strcmp(name, entry.name) == 0 && !CurrentContextHasExtension(entry.extension))
            return nullptr;
    return reinterpret_cast<PROC>(DriverProcAddress(name));
}
