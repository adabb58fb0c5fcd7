/*
 * Creates, switches, hands between threads and destroys the OpenGL contexts: one master on a
 * hidden window, and window contexts that share its objects. The master has to exist first,
 * because a window context that cannot share with it is thrown away, and it is freed last. Every
 * live context sits in one set, while two file-level pointers name the master and the active one.
 * Switches go through ActivateGraphicsContext, which makes a context current but leaves the active
 * pointer to its callers. Calls that touch the current context mostly run inside an ownership
 * bracket, so that another thread's device work cannot overlap them.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include "Platform/WGL/WinGL.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>

namespace
{
// Also a member of GetGLContexts from creation until DestroyMasterGraphicsContext erases it.
GraphicsContext* s_Master = nullptr;
// The context to return to after temporary switches. It can differ from what is current on a
// thread, and it is null until a caller sets it.
GraphicsContext* s_Active = nullptr;
// What the last owner had current; passed between threads under the device's
// ownership hand-over, which orders the two.
HDC s_HandedOffDC = nullptr;
// Null when the last owner had nothing current, which TakeOverGraphicsContext counts as nothing to
// do.
HGLRC s_HandedOffContext = nullptr;

constexpr const char16_t* kHiddenWindowClassName = u"WindowGLClassName";

// Releases the GL context, its DC and the record, but neither the window nor the entry in
// GetGLContexts; callers handle those. The pointer is dangling afterwards, so anything still
// needed from it, such as the window handle, must be copied first.
void FreeContext(GraphicsContext* context)
{
    // A recorded hand-over of this context is dropped, or TakeOverGraphicsContext would later try
    // to make a deleted context current.
    if (context->context == s_HandedOffContext)
    {
        s_HandedOffContext = nullptr;
        s_HandedOffDC = nullptr;
    }
    // The context can be null here when creating the master failed halfway.
    if (context->context)
        wglDeleteContext(context->context);
    WglReleaseDC(context->dc);
    delete context;
}

// The system's text without its closing line break: each message is one line.
std::string LastErrorText()
{
    std::string text = GetSystemErrorText(GetLastError()).c_str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Handles print as bare hex numbers.
uintptr_t HandleValue(const void* handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

// Windows that have their pixel format: a window takes one for its life, so
// these are never given another. Never pruned: window handles are not reused.
std::set<HWND>& PixelFormatWindows()
{
    static std::set<HWND> windows;
    return windows;
}

// Either source is enough. The answer goes into both the descriptor and the attribute list, so the
// two ways of choosing a format agree.
bool StereoRequested()
{
    return ScreenManagerInterface::Get().IsStereoscopic3DRequested() || HasCommandLineOption("enable-stereoscopic3d");
}

// The master's own window: never shown, so under X it is an unmapped window
// of the server and headless a 32 x 32 off-screen surface.
HWND CreateHiddenWindow()
{
    SetHiddenWindowClassName(kHiddenWindowClassName);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = HiddenWindowProc;
    windowClass.hInstance = GetAppInstance();
    windowClass.lpszClassName = kHiddenWindowClassName;
    // A class left registered under this name is reused; any other failure ends the attempt with a
    // null window.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    {
        LogStartupMessage("GLContext: failed to register master context class: %s", LastErrorText().c_str());
        return nullptr;
    }
    HWND window = CreateWindowExW(0, kHiddenWindowClassName, u"ZarvoHiddenWindow",
                                  WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0, 0, 32, 32, nullptr,
                                  nullptr, GetAppInstance(), nullptr);
    if (!window)
        LogStartupMessage("GLContext: failed to create offscreen window: %s", LastErrorText().c_str());
    return window;
}

// The window goes before its class, since a class cannot be unregistered while one of its windows
// exists. A null window is accepted, so a failed creation can still remove the class.
void DestroyHiddenWindow(HWND window)
{
    if (window)
        DestroyWindow(window);
    UnregisterClassW(kHiddenWindowClassName, GetAppInstance());
}

// Context changes from a thread that does not own the device take it for
// the change, so the device never sees two threads at once.
using OwnershipBracket = GfxDeviceOwnershipScope;

// True only if a real device exists and another thread owns it. Brackets built from this do
// nothing when the calling thread is already the owner.
bool IsNotDeviceOwner()
{
    return IsRealGfxDevice() && !IsRealGfxDeviceThreadOwner();
}
} // namespace

// Holds the master and every window context. Whoever frees a context must also erase it here,
// because DestroyMasterGraphicsContext frees each one it still finds.
std::set<GraphicsContext*>& GetGLContexts()
{
    static std::set<GraphicsContext*> contexts;
    return contexts;
}

GraphicsContext* GetMasterGraphicsContext()
{
    return s_Master;
}

GraphicsContext* GetActiveGraphicsContext()
{
    return s_Active;
}

// Only records the pointer; nothing is made current and the device is not told.
void SetActiveGraphicsContext(GraphicsContext* context)
{
    s_Active = context;
}

// Gives the window its pixel format, which must happen before a context is created on its DC. The
// extension search runs first, and the classic ChoosePixelFormat steps in if that search is
// skipped or finds nothing. A false return has already been logged.
bool SetupPixelFormat(int width, int height, HWND__* window, HDC__* dc, bool doubleBuffered, bool forceLegacy,
                      int wantedSamples, int* outSamples)
{
    // A window that has its format counts as success, and outSamples then stays as the caller set
    // it.
    if (window && PixelFormatWindows().count(window))
        return true;
    const bool stereo = StereoRequested();
    // Serves twice: as the request for ChoosePixelFormat and as the descriptor SetPixelFormat
    // takes, even when the extension search picked the format.
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | (doubleBuffered ? PFD_DOUBLEBUFFER : 0) |
                         (stereo ? PFD_STEREO : 0);
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.cDepthBits = 24;
    descriptor.cStencilBits = 8;
    // Name and value pairs, closed by a zero name. No sample count is asked for here; the loop
    // below compares samples itself.
    const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB, 1,
                              WGL_ACCELERATION_ARB,   WGL_FULL_ACCELERATION_ARB,
                              WGL_DOUBLE_BUFFER_ARB,  doubleBuffered ? 1 : 0,
                              WGL_RED_BITS_ARB,       8,
                              WGL_GREEN_BITS_ARB,     8,
                              WGL_BLUE_BITS_ARB,      8,
                              WGL_ALPHA_BITS_ARB,     8,
                              WGL_DEPTH_BITS_ARB,     24,
                              WGL_STENCIL_BITS_ARB,   8,
                              WGL_STEREO_ARB,         stereo ? 1 : 0,
                              0,                      0};
    if (outSamples)
        *outSamples = 0;
    int format = 0;
    // The master passes forceLegacy because the extension entry points are only usable once a
    // context has been current, and it is the first one.
    if (!forceLegacy && GetGLCaps().hasWGLPixelFormat && g_GL.wglChoosePixelFormatARB &&
        g_GL.wglGetPixelFormatAttribivARB)
    {
        int formats[256];
        UINT count = 0;
        if (g_GL.wglChoosePixelFormatARB(dc, attributes, nullptr, 256, formats, &count) && count > 0)
        {
            // Window formats carry no multisampling: the search aims at one
            // sample at most, whatever the quality level asks.
            const int target =
                std::min(ClampAntiAliasingToVideoMemory(width, height, 4, 4, 4, wantedSamples), 1);
            // Larger than any real distance, so the first format whose sample query succeeds is
            // always taken.
            int bestDistance = 0xFFFF;
            for (UINT n = 0; n < std::min(count, 256u); ++n)
            {
                const int query = WGL_SAMPLES_ARB;
                int samples = 0;
                if (!g_GL.wglGetPixelFormatAttribivARB(dc, formats[n], 0, 1, &query, &samples))
                    continue;
                // Strictly closer only: of equally close formats the driver's first wins.
                const int distance = std::abs(samples - target);
                // With a target of 1 and formats of 4, 0 and 2 samples, the distances are 3, 1 and
                // 1: the second format replaces the first, and the third does not replace the
                // second.
                if (distance < bestDistance)
                {
                    bestDistance = distance;
                    format = formats[n];
                    if (outSamples)
                        *outSamples = samples;
                }
            }
        }
    }
    // Still zero if the extension path was skipped, returned no formats, or failed every sample
    // query.
    if (format == 0)
        format = ChoosePixelFormat(dc, &descriptor);
    if (format == 0)
    {
        LogStartupMessage("GL: failed to choose pixel format for dc %" PRIxPTR, HandleValue(window));
        return false;
    }
    if (!SetPixelFormat(dc, format, &descriptor))
    {
        LogStartupMessage("GL: failed to set pixel format %i for dc %" PRIxPTR, format, HandleValue(window));
        return false;
    }
    // Recorded only after SetPixelFormat succeeded, so a window whose attempt failed can be tried
    // again.
    if (window)
        PixelFormatWindows().insert(window);
    return true;
}

// Builds the context that the others share with. It becomes s_Master only once complete, and on
// failure everything made so far is undone. It is not made current or active here;
// ActivateMasterGraphicsContext does the former.
bool CreateMasterGraphicsContext()
{
    wglMakeCurrent(nullptr, nullptr);
    auto* master = new GraphicsContext;
    master->window = CreateHiddenWindow();
    master->dc = WglGetWindowDC(master->window, 32, 32);
    // Its format is only a wish: without one the context takes the default config.
    int samples = 0;
    if (!SetupPixelFormat(32, 32, master->window, master->dc, false, true, 0, &samples))
        LogStartupMessage("GLContext warn: failed to setup offscreen pixel format: %s", LastErrorText().c_str());
    if (master->dc)
        master->context = wglCreateContext(master->dc);
    if (!master->context)
    {
        LogStartupMessage("GLContext: failed to create offsceen context: %s", LastErrorText().c_str());
        // Copied out because FreeContext deletes the record that holds it.
        HWND window = master->window;
        FreeContext(master);
        DestroyHiddenWindow(window);
        return false;
    }
    s_Master = master;
    GetGLContexts().insert(master);
    return true;
}

// Tears down every context, window contexts included, and does nothing without a master. Pointers
// to any of them are invalid afterwards.
void DestroyMasterGraphicsContext()
{
    if (!s_Master)
        return;
    OwnershipBracket bracket(IsNotDeviceOwner());
    // Taken out of the set before the loop, which would otherwise free the master too early and a
    // second time.
    GetGLContexts().erase(s_Master);
    // Nothing may be current on this thread while the contexts are deleted.
    wglMakeCurrent(nullptr, nullptr);
    // Window contexts share the master's objects and cannot outlive it.
    for (GraphicsContext* context : GetGLContexts())
        FreeContext(context);
    GetGLContexts().clear();
    HWND window = s_Master->window;
    FreeContext(s_Master);
    DestroyHiddenWindow(window);
    s_Active = nullptr;
    s_Master = nullptr;
    // The strings were the master's; a later device reads its own.
    ResetGLExtensionStrings(nullptr, nullptr);
}

// Makes a window context that shares the master's objects and returns it without making it active.
// The steps depend on each other: DC, pixel format, context, make current, then share. Any failure
// returns null with formatSamples at 0.
GraphicsContext* CreateGraphicsContext(HWND__* window, int width, int height, int wantedSamples, int* formatSamples)
{
    if (formatSamples)
        *formatSamples = 0;
    // Making the new context current talks to the display the worker presents on.
    OwnershipBracket bracket(CurrentThreadIsMainThread());
    HDC dc = WglGetWindowDC(window, width, height);
    if (!dc)
    {
        LogStartupMessage("GLContext: failed to get DC for %" PRIxPTR ": cannot create a %ix%i surface",
                          HandleValue(window), width, height);
        return nullptr;
    }
    int samples = 0;
    HGLRC context = nullptr;
    // The first step that fails stores its message and handle here, so one cleanup path serves all
    // of them.
    const char* failure = nullptr;
    const void* failed = nullptr;
    if (!SetupPixelFormat(width, height, window, dc, true, false, wantedSamples, &samples))
    {
        failure = "GLContext: failed to setup pixel format for window %" PRIxPTR ": %s";
        failed = window;
    }
    else if (!(context = wglCreateContext(dc)))
    {
        failure = "GLContext: failed to create context for %" PRIxPTR ": %s";
        failed = window;
    }
    else if (!wglMakeCurrent(dc, context))
    {
        failure = "GLContext: failed to activate context %" PRIxPTR ": %s";
        failed = context;
    }
    else
    {
        // The quality level's vertical sync belongs to each new window context.
        const int vSyncCount = ScreenManagerInterface::Get().GetVSyncCount();
        // The swap interval applies to the current context, so it is set after wglMakeCurrent
        // succeeded. A negative count leaves the driver's own setting.
        if (GetGLCaps().hasWGLSwapControl && g_GL.wglSwapIntervalEXT && vSyncCount >= 0)
            g_GL.wglSwapIntervalEXT(vSyncCount);
        // Without a master there is nothing to share with, and the creation fails.
        if (!s_Master || !wglShareLists(s_Master->context, context))
        {
            failure = "GLContext: failed to share context %" PRIxPTR ": %s";
            failed = context;
        }
    }
    if (failure)
    {
        // Logged before the cleanup, whose calls could overwrite the last error.
        LogStartupMessage(failure, HandleValue(failed), LastErrorText().c_str());
        // A half-made context would outlive its failed creation and hold the
        // layer's first-context slot.
        if (context)
            wglDeleteContext(context);
        WglReleaseDC(dc);
        if (s_Active)
            ActivateGraphicsContext(s_Active);
        return nullptr;
    }
    auto* created = new GraphicsContext;
    // The new context is still current at this point, so these read back its own handles. That
    // holds only until the active context is restored below.
    created->dc = wglGetCurrentDC();
    created->context = wglGetCurrentContext();
    created->window = window;
    GetGLContexts().insert(created);
    if (formatSamples)
        *formatSamples = samples;
    // Creating a context never changes which one is active.
    if (s_Active)
        ActivateGraphicsContext(s_Active);
    return created;
}

// Wraps CreateGraphicsContext and then switches to the result. On failure the active context stays
// as it was, the result is null and actualSamples is 0.
GraphicsContext* CreateAndActivateGraphicsContext(HWND__* window, int width, int height, int wantedSamples,
                                                  int* actualSamples)
{
    int formatSamples = 0;
    GraphicsContext* created = CreateGraphicsContext(window, width, height, wantedSamples, &formatSamples);
    if (actualSamples)
        *actualSamples = 0;
    if (created)
    {
        // The worker presents the active context: it changes under the device's ownership.
        OwnershipBracket bracket(CurrentThreadIsMainThread());
        ActivateGraphicsContext(created);
        s_Active = created;
        // What the context really got, which a driver may round up.
        int samples = 0;
        // The driver is asked only if the chosen format reported samples; otherwise 0 is returned.
        if (formatSamples != 0)
            if (auto getIntegerv = reinterpret_cast<decltype(&glGetIntegerv)>(wglGetProcAddress("glGetIntegerv")))
                getIntegerv(GL_SAMPLES, &samples);
        if (actualSamples)
            *actualSamples = samples;
        PrintConsole("GLContext: %ix%i context for window %p, drawing into %s\n", width, height,
                     static_cast<void*>(window), WglIsWindowDC(created->dc) ? "its X window" : "an off-screen surface");
        PrintConsole("GLContext: pixel format %i, %i samples (%i wanted)\n", WglGetDCPixelFormat(created->dc), samples,
                     wantedSamples);
    }
    return created;
}

// The bare switch, without ownership or a change to s_Active; callers bracket it. With no flags,
// the device unbinds its objects on both sides of the switch, first in the old context and then in
// the new one, and drops its cached state, which described the old context.
bool MakeGraphicsContextCurrent(GraphicsContext* context, int flags)
{
    if (!context)
        return false;
    const bool device = IsRealGfxDevice();
    if (!(flags & kContextKeepResources) && device)
        GetRealGfxDevice().UnbindContextObjects();
    bool made = true;
    // Both handles must match to skip the switch, since one context can be current on a different
    // DC.
    if (wglGetCurrentContext() != context->context || wglGetCurrentDC() != context->dc)
    {
        made = wglMakeCurrent(context->dc, context->context) == TRUE;
        if (!made)
            PrintConsole("GLContext: failed to activate %p\n", static_cast<void*>(context->context));
    }
    if (!(flags & kContextKeepResources) && device)
        GetRealGfxDevice().UnbindContextObjects();
    if (!(flags & kContextKeepState) && device)
        GetRealGfxDevice().InvalidateState();
    return made;
}

// Switches under ownership when called on the main thread, then tells the device unless silent.
// s_Active is left alone, so callers can return to the active context or set a new one themselves.
bool ActivateGraphicsContext(GraphicsContext* context, bool silent, int flags)
{
    if (!context)
        return false;
    const bool mainThread = CurrentThreadIsMainThread();
    bool made;
    {
        // The inner block ends the ownership before SetActiveContext is called on the device
        // below.
        OwnershipBracket bracket(mainThread);
        made = MakeGraphicsContextCurrent(context, flags);
    }
    if (!silent && mainThread && IsGfxDevice())
        GetGfxDevice().SetActiveContext(context);
    return made;
}

bool ActivateMasterGraphicsContext()
{
    if (!s_Master)
    {
        ErrorString("!ctx.IsValid()");
        return false;
    }
    return ActivateGraphicsContext(s_Master);
}

// Destroys one window context and nulls the caller's pointer. The master is refused, as the others
// depend on it; DestroyMasterGraphicsContext is the way to end it.
void DestroyGraphicsContext(GraphicsContext*& context)
{
    if (!context)
        return;
    if (context == s_Master)
    {
        ErrorString("GetMasterGraphicsContext () == contextHandle");
        return;
    }
    OwnershipBracket bracket(IsNotDeviceOwner());
    // Compared now, because the pointer is null by the time the answer is needed.
    const bool wasActive = context == s_Active;
    GetGLContexts().erase(context);
    if (IsRealGfxDevice())
    {
        // The device lets go of what it bound in this context before it goes.
        HDC previousDC = wglGetCurrentDC();
        HGLRC previous = wglGetCurrentContext();
        if (wglMakeCurrent(context->dc, context->context))
            GetRealGfxDevice().UnbindContextObjects();
        // The thread's earlier context is put back, unless it is the very one about to be deleted.
        if (previous && previous != context->context)
            wglMakeCurrent(previousDC, previous);
    }
    FreeContext(context);
    context = nullptr;
    if (wasActive)
    {
        // s_Active must not keep pointing at the freed record, so the master takes its place.
        s_Active = s_Master;
        ActivateGraphicsContext(s_Master);
    }
}

// Ends the active window context and leaves the master active. If the master is already active, or
// nothing is, only the final assignment matters.
void ReleaseActiveGraphicsContext()
{
    OwnershipBracket bracket(IsNotDeviceOwner());
    if (s_Active != s_Master && s_Active)
    {
        // Through the context's entry point: the GL library is not linked, so
        // that runs which never draw do not load it.
        if (auto finish = reinterpret_cast<decltype(&glFinish)>(wglGetProcAddress("glFinish")))
            finish();
        ActivateGraphicsContext(s_Master);
        // DestroyGraphicsContext nulls the pointer it is given, so it gets a copy. It still
        // recognises the context as active and moves s_Active to the master.
        GraphicsContext* old = s_Active;
        DestroyGraphicsContext(old);
    }
    s_Active = s_Master;
}

// First half of moving a context between threads; TakeOverGraphicsContext on the receiving thread
// is the second. The handles are read before the release, which clears them, and the release is
// needed because a context can be current on only one thread at a time.
void HandOffCurrentGraphicsContext()
{
    s_HandedOffDC = wglGetCurrentDC();
    s_HandedOffContext = wglGetCurrentContext();
    if (s_HandedOffContext)
        wglMakeCurrent(nullptr, nullptr);
}

bool TakeOverGraphicsContext()
{
    // Nothing handed off, or already current here, counts as success, so repeated calls are
    // harmless.
    if (!s_HandedOffContext || wglGetCurrentContext() == s_HandedOffContext)
        return true;
    if (wglMakeCurrent(s_HandedOffDC, s_HandedOffContext))
        return true;
    PrintConsole("GLContext: failed to take over %p on this thread\n", static_cast<void*>(s_HandedOffContext));
    return false;
}

// Shows the context's finished frame. When drawing went to an off-screen back buffer, that is
// presented first, so that its picture is in place before the swap.
void PresentGraphicsContext(GraphicsContext* context)
{
    if (!context)
        return;
    OwnershipBracket bracket(IsNotDeviceOwner());
    if (ScreenManagerInterface::IsInstalled() && OffscreenBackBufferFramebuffer() != 0)
        ScreenManagerInterface::Get().PresentOffscreenBackBuffer();
    SwapBuffers(context->dc);
}
