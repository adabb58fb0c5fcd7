#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include "Platform/WGL/WinGL.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <GL/gl.h>

namespace
{
GraphicsContext* s_Master = nullptr;
GraphicsContext* s_Active = nullptr;

void FreeContext(GraphicsContext* context)
{
    if (context->context)
        wglDeleteContext(context->context);
    WglDeleteOffscreenDC(context->dc);
    delete context;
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
    master->dc = WglCreateOffscreenDC(32, 32);
    if (master->dc)
        master->context = wglCreateContext(master->dc);
    if (!master->context)
    {
        ErrorString("GLContext: failed to create offsceen context: no OpenGL display or config");
        FreeContext(master);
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
    GetGLContexts().erase(s_Master);
    wglMakeCurrent(nullptr, nullptr);
    FreeContext(s_Master);
    if (s_Active == s_Master)
        s_Active = nullptr;
    s_Master = nullptr;
}

GraphicsContext* CreateGraphicsContext(HWND__* window, int width, int height)
{
    auto* created = new GraphicsContext;
    created->window = window;
    created->dc = WglCreateOffscreenDC(width, height);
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
        ActivateGraphicsContext(created);
        s_Active = created;
    }
    return created;
}

bool ActivateGraphicsContext(GraphicsContext* context)
{
    if (!context)
        return false;
    if (wglGetCurrentContext() == context->context && wglGetCurrentDC() == context->dc)
        return true;
    if (!wglMakeCurrent(context->dc, context->context))
    {
        PrintConsole("GLContext: failed to activate %p\n", static_cast<void*>(context->context));
        return false;
    }
    return true;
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
    const bool wasActive = context == s_Active;
    GetGLContexts().erase(context);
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
    if (s_Active != s_Master && s_Active)
    {
        glFinish();
        ActivateGraphicsContext(s_Master);
        GraphicsContext* old = s_Active;
        DestroyGraphicsContext(old);
    }
    s_Active = s_Master;
}

void PresentGraphicsContext(GraphicsContext* context)
{
    if (context)
        SwapBuffers(context->dc);
}
