/*
 * Opens one X connection, picks a default framebuffer config on the screen's default visual, and
 * runs context creation, binding, swapping and config listing over that connection. Open fills a
 * single process-wide state, and the other calls work from it. Until Open has succeeded they
 * report failure or an empty result, except that releasing a context counts as done and
 * GetProcAddress does not look at the state. A config handle from Configs can be passed to
 * CreateContext, and the resulting context to MakeCurrent along with an X drawable.
 */
#include "Platform/WGL/WglGlx.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/Windows/User/X11Libraries.h"

#include <GL/glx.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
// Only a window that is drawn into needs GLX: a run without one never maps it.
#define ZARVO_GLX_FUNCTIONS(X)                                                                                         \
    X(glXChooseFBConfig) X(glXCreateNewContext) X(glXDestroyContext) X(glXGetFBConfigAttrib) X(glXGetFBConfigs)        \
        X(glXGetProcAddressARB) X(glXMakeContextCurrent) X(glXQueryExtension) X(glXQueryExtensionsString)              \
            X(glXSwapBuffers)
ZARVO_LIBRARY_FUNCTIONS(GlxFunctions, ZARVO_GLX_FUNCTIONS)

// Every call but Open's comes after Open found the server's GLX, so the table is there.
const GlxFunctions* Glx()
{
    return GlxFunctions::Open("libGLX.so.0", "no window can be drawn into with OpenGL");
}

// A null display means Open has not succeeded yet, and the other fields carry meaning only once it
// is set. Nothing sets it back to null afterwards.
struct GlxState
{
    std::mutex lock;
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    VisualID visual = 0;
    bool swapControlEXT = false;
    bool swapControlMESA = false;
};

GlxState& State()
{
    // Allocated once and never deleted, so the mutex and the connection still exist for calls that
    // arrive while the process is running its static destructors.
    static GlxState* state = new GlxState();
    return *state;
}

int ConfigAttribute(Display* display, GLXFBConfig config, int attribute)
{
    // Starts at 0 so that an attribute the query does not fill in reads as 0 instead of garbage.
    int value = 0;
    Glx()->glXGetFBConfigAttrib(display, config, attribute, &value);
    return value;
}

// Matches whole space-separated names only: searching for "GLX_EXT_swap_control" in a list holding
// just "GLX_EXT_swap_control_tear" finds the text, sees '_' after it instead of a space or the
// end, and moves on. A null list gives false.
bool HasToken(const char* list, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (const char* at = list; at && (at = std::strstr(at, name)) != nullptr; at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    return false;
}

// The double-buffered RGB8 / depth 24 / stencil 8 config on the default
// visual, without multisampling; null when the server has none.
GLXFBConfig ChooseConfig(Display* display, VisualID visual)
{
    // GLX treats the colour, depth and stencil sizes here as minimums, and the list cannot ask for
    // a particular visual ID, so the loop below checks the visual and the sample count itself.
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                              GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = Glx()->glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    GLXFBConfig chosen = nullptr;
    for (int i = 0; i < count && !chosen; ++i)
        if (static_cast<VisualID>(ConfigAttribute(display, configs[i], GLX_VISUAL_ID)) == visual &&
            ConfigAttribute(display, configs[i], GLX_SAMPLES) == 0)
            chosen = configs[i];
    // XFree releases only the array; the chosen handle belongs to the connection and stays usable.
    if (configs)
        Xlib()->XFree(configs);
    return chosen;
}
} // namespace

namespace wglglx
{
bool Open()
{
    GlxState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.display)
        return true;
    const char* name = std::getenv("DISPLAY");
    // Tested left to right, so without a DISPLAY value neither library is asked for.
    if (!name || !*name || !Xlib() || !Glx())
        return false;
    // Xlib's locking has to be switched on before the connection is opened, because calls from
    // several threads share it.
    Xlib()->XInitThreads();
    Display* display = Xlib()->XOpenDisplay(name);
    if (!display)
        return false;
    int errorBase = 0, eventBase = 0;
    VisualID visual = Xlib()->XVisualIDFromVisual(DefaultVisual(display, DefaultScreen(display)));
    GLXFBConfig config = Glx()->glXQueryExtension(display, &errorBase, &eventBase) ? ChooseConfig(display, visual) : nullptr;
    if (!config)
    {
        // The state is still untouched here, so a failed Open leaves nothing behind and a later
        // call tries again from the start.
        Xlib()->XCloseDisplay(display);
        return false;
    }
    s.display = display;
    s.config = config;
    s.visual = visual;
    const char* extensions = Glx()->glXQueryExtensionsString(display, DefaultScreen(display));
    s.swapControlEXT = HasToken(extensions, "GLX_EXT_swap_control");
    s.swapControlMESA = HasToken(extensions, "GLX_MESA_swap_control");
    return true;
}

void* CreateContext(void* config, void* share)
{
    GlxState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.display)
        return nullptr;
    GLXFBConfig chosen = config ? static_cast<GLXFBConfig>(config) : s.config;
    // The final True asks for direct rendering. A null share creates a context that shares objects
    // with no other.
    GLXContext context =
        Glx()->glXCreateNewContext(s.display, chosen, GLX_RGBA_TYPE, static_cast<GLXContext>(share), True);
    return context;
}

void DestroyContext(void* context)
{
    GlxState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.display || !context)
        return;
    Glx()->glXDestroyContext(s.display, static_cast<GLXContext>(context));
}

bool MakeCurrent(unsigned long drawable, void* context)
{
    GlxState& s = State();
    // With no connection there can be no current context here, so a release succeeds trivially
    // while binding a real context fails.
    if (!s.display)
        return context == nullptr;
    if (!context)
        return Glx()->glXMakeContextCurrent(s.display, None, None, nullptr) == True;
    return Glx()->glXMakeContextCurrent(s.display, drawable, drawable, static_cast<GLXContext>(context)) == True;
}

bool Swap(unsigned long drawable)
{
    GlxState& s = State();
    if (!s.display || !drawable)
        return false;
    Glx()->glXSwapBuffers(s.display, drawable);
    return true;
}

// Prefers the EXT call, which takes the drawable explicitly; the MESA one has no such parameter
// and acts on the thread's current context, so that context must be bound first.
bool SwapInterval(unsigned long drawable, int interval)
{
    GlxState& s = State();
    if (!s.display)
        return false;
    // The driver hands out entry points for anything, so the extension string decides.
    if (s.swapControlEXT)
    {
        auto swapInterval =
            reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(Glx()->glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        if (!swapInterval)
            return false;
        // This entry point returns nothing, so true means the request was made, not that the
        // driver confirmed it.
        swapInterval(s.display, drawable, interval);
        return true;
    }
    if (s.swapControlMESA)
    {
        using SwapIntervalMESA = int (*)(unsigned);
        auto swapInterval = reinterpret_cast<SwapIntervalMESA>(
            Glx()->glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        // The MESA call returns 0 for success and an error code otherwise.
        return swapInterval && swapInterval(static_cast<unsigned>(interval)) == 0;
    }
    return false;
}

// GLX lookups do not depend on the current context, so a pointer obtained here can be used with
// any of them.
void* GetProcAddress(const char* name)
{
    return reinterpret_cast<void*>(Glx()->glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

unsigned long WindowVisual(unsigned long drawable)
{
    GlxState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.display)
        return 0;
    XWindowAttributes attributes = {};
    // A zero drawable skips the query and falls through to the default visual stored by Open.
    if (drawable && Xlib()->XGetWindowAttributes(s.display, drawable, &attributes) && attributes.visual)
        return Xlib()->XVisualIDFromVisual(attributes.visual);
    return s.visual;
}

std::vector<Config> Configs(unsigned long visual)
{
    std::vector<Config> result;
    GlxState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.display)
        return result;
    int count = 0;
    // Fetches every config of the screen and filters by hand, since the sizes must match exactly:
    // a config with depth 32 or with 2 samples is dropped. Alpha, double buffering and stereo are
    // recorded without being filtered on.
    GLXFBConfig* configs = Glx()->glXGetFBConfigs(s.display, DefaultScreen(s.display), &count);
    for (int i = 0; i < count; ++i)
    {
        auto get = [&](int attribute) { return ConfigAttribute(s.display, configs[i], attribute); };
        const int samples = get(GLX_SAMPLES);
        if (static_cast<VisualID>(get(GLX_VISUAL_ID)) == visual && (get(GLX_RENDER_TYPE) & GLX_RGBA_BIT) &&
            (get(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) && get(GLX_RED_SIZE) == 8 && get(GLX_GREEN_SIZE) == 8 &&
            get(GLX_BLUE_SIZE) == 8 && get(GLX_DEPTH_SIZE) == 24 && get(GLX_STENCIL_SIZE) == 8 &&
            (samples == 0 || samples == 4))
            result.push_back(Config{get(GLX_ALPHA_SIZE), samples, get(GLX_DOUBLEBUFFER) != 0, get(GLX_STEREO) != 0,
                                    static_cast<void*>(configs[i])});
    }
    if (configs)
        Xlib()->XFree(configs);
    return result;
}
} // namespace wglglx
