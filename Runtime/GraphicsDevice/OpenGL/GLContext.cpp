#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include "Platform/WGL/WinGL.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"

#include <GL/gl.h>

namespace
{
GraphicsContext* s_Master = nullptr;
GraphicsContext* s_Active = nullptr;
// What the last owner had current; passed between threads under the device's
// ownership hand-over, which orders the two.
HDC s_HandedOffDC = nullptr;
HGLRC s_HandedOffContext = nullptr;

constexpr const char16_t* kHiddenWindowClassName = u"WindowGLClassName";

void FreeContext(GraphicsContext* context)
{
    if (context->context == s_HandedOffContext)
    {
        s_HandedOffContext = nullptr;
        s_HandedOffDC = nullptr;
    }
    if (context->context)
        wglDeleteContext(context->context);
    WglReleaseDC(context->dc);
    delete context;
}

std::string LastErrorText()
{
    return GetSystemErrorText(GetLastError()).c_str();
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
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    {
        ErrorString(Format("GLContext: failed to register master context class: %s", LastErrorText().c_str()));
        return nullptr;
    }
    HWND window = CreateWindowExW(0, kHiddenWindowClassName, u"ZarvoHiddenWindow",
                                  WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0, 0, 32, 32, nullptr,
                                  nullptr, GetAppInstance(), nullptr);
    if (!window)
        ErrorString(Format("GLContext: failed to create offscreen window: %s", LastErrorText().c_str()));
    return window;
}

void DestroyHiddenWindow(HWND window)
{
    if (window)
        DestroyWindow(window);
    UnregisterClassW(kHiddenWindowClassName, GetAppInstance());
}

// Context changes from a thread that does not own the device take it for
// the change, so the device never sees two threads at once.
using OwnershipBracket = GfxDeviceOwnershipScope;

bool IsNotDeviceOwner()
{
    return IsRealGfxDevice() && !IsRealGfxDeviceThreadOwner();
}
} // namespace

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

void SetActiveGraphicsContext(GraphicsContext* context)
{
    s_Active = context;
}

bool CreateMasterGraphicsContext()
{
    wglMakeCurrent(nullptr, nullptr);
    auto* master = new GraphicsContext;
    master->window = CreateHiddenWindow();
    master->dc = WglGetWindowDC(master->window, 32, 32);
    if (master->dc)
        master->context = wglCreateContext(master->dc);
    if (!master->context)
    {
        ErrorString("GLContext: failed to create offsceen context: no OpenGL display or config");
        HWND window = master->window;
        FreeContext(master);
        DestroyHiddenWindow(window);
        return false;
    }
    s_Master = master;
    GetGLContexts().insert(master);
    return true;
}

void DestroyMasterGraphicsContext()
{
    if (!s_Master)
        return;
    OwnershipBracket bracket(IsNotDeviceOwner());
    GetGLContexts().erase(s_Master);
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
}

GraphicsContext* CreateGraphicsContext(HWND__* window, int width, int height)
{
    // Making the new context current talks to the display the worker presents on.
    OwnershipBracket bracket(CurrentThreadIsMainThread());
    auto* created = new GraphicsContext;
    created->window = window;
    created->dc = WglGetWindowDC(window, width, height);
    if (!created->dc)
    {
        ErrorString(Format("GLContext: failed to get DC for %p: cannot create a %ix%i surface",
                           static_cast<void*>(window), width, height));
        delete created;
        return nullptr;
    }
    created->context = wglCreateContext(created->dc);
    const char* failure = nullptr;
    if (!created->context)
        failure = "GLContext: failed to create context for %p";
    else if (!wglMakeCurrent(created->dc, created->context))
        failure = "GLContext: failed to activate context %p";
    else if (!s_Master || !wglShareLists(s_Master->context, created->context))
        failure = "GLContext: failed to share context %p";
    if (failure)
    {
        ErrorString(Format(failure, static_cast<void*>(created->context)));
        // The half-made context would otherwise outlive its failed creation.
        FreeContext(created);
        if (s_Active)
            ActivateGraphicsContext(s_Active);
        return nullptr;
    }
    GetGLContexts().insert(created);
    if (s_Active)
        ActivateGraphicsContext(s_Active);
    return created;
}

GraphicsContext* CreateAndActivateGraphicsContext(HWND__* window, int width, int height, int* actualSamples)
{
    GraphicsContext* created = CreateGraphicsContext(window, width, height);
    if (actualSamples)
        *actualSamples = 0;
    if (created)
    {
        // The worker presents the active context: it changes under the device's ownership.
        OwnershipBracket bracket(CurrentThreadIsMainThread());
        ActivateGraphicsContext(created);
        s_Active = created;
        PrintConsole("GLContext: %ix%i context for window %p, drawing into %s\n", width, height,
                     static_cast<void*>(window), WglIsWindowDC(created->dc) ? "its X window" : "an off-screen surface");
    }
    return created;
}

bool MakeGraphicsContextCurrent(GraphicsContext* context, int flags)
{
    if (!context)
        return false;
    const bool device = IsRealGfxDevice();
    if (!(flags & kContextKeepResources) && device)
        GetRealGfxDevice().UnbindContextObjects();
    bool made = true;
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

bool ActivateGraphicsContext(GraphicsContext* context, bool silent, int flags)
{
    if (!context)
        return false;
    const bool mainThread = CurrentThreadIsMainThread();
    bool made;
    {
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
    const bool wasActive = context == s_Active;
    GetGLContexts().erase(context);
    if (IsRealGfxDevice())
    {
        // The device lets go of what it bound in this context before it goes.
        HDC previousDC = wglGetCurrentDC();
        HGLRC previous = wglGetCurrentContext();
        if (wglMakeCurrent(context->dc, context->context))
            GetRealGfxDevice().UnbindContextObjects();
        if (previous && previous != context->context)
            wglMakeCurrent(previousDC, previous);
    }
    FreeContext(context);
    context = nullptr;
    if (wasActive)
    {
        s_Active = s_Master;
        ActivateGraphicsContext(s_Master);
    }
}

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
        GraphicsContext* old = s_Active;
        DestroyGraphicsContext(old);
    }
    s_Active = s_Master;
}

void HandOffCurrentGraphicsContext()
{
    s_HandedOffDC = wglGetCurrentDC();
    s_HandedOffContext = wglGetCurrentContext();
    if (s_HandedOffContext)
        wglMakeCurrent(nullptr, nullptr);
}

bool TakeOverGraphicsContext()
{
    if (!s_HandedOffContext || wglGetCurrentContext() == s_HandedOffContext)
        return true;
    if (wglMakeCurrent(s_HandedOffDC, s_HandedOffContext))
        return true;
    PrintConsole("GLContext: failed to take over %p on this thread\n", static_cast<void*>(s_HandedOffContext));
    return false;
}

void PresentGraphicsContext(GraphicsContext* context)
{
    if (!context)
        return;
    OwnershipBracket bracket(IsNotDeviceOwner());
    if (ScreenManagerInterface::IsInstalled() && ScreenManagerInterface::Get().GetMainFramebuffer() != 0)
        ScreenManagerInterface::Get().PresentOffscreenBackBuffer();
    SwapBuffers(context->dc);
}
