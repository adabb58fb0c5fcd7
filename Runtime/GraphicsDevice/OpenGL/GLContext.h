#pragma once
// The OpenGL contexts the device renders into: a hidden master that lives as
// long as the device and owns every shared object, and one context per game
// window sharing with it. The active context is the one the device draws to;
// creating a context never changes it, and destroying the active one falls
// back to the master.
//
// With an X display a window's context draws into its X window; with none,
// into an off-screen surface of its size.
//
// Making a context current tells the real device: it lets go of what it bound
// in the old context and in the new one, and forgets the state it thinks the
// context holds (flags below keep either). On the main thread the change is
// bracketed by the device's thread ownership, and unless silent the device
// hears which context is active.

#include <set>

struct HDC__;
struct HGLRC__;
struct HWND__;

struct GraphicsContext
{
    HDC__* dc = nullptr;
    HGLRC__* context = nullptr;
    HWND__* window = nullptr;
};

std::set<GraphicsContext*>& GetGLContexts();
GraphicsContext* GetMasterGraphicsContext();
GraphicsContext* GetActiveGraphicsContext();
void SetActiveGraphicsContext(GraphicsContext* context);

bool CreateMasterGraphicsContext();
// Every window context goes with the master: they share its objects.
void DestroyMasterGraphicsContext();
// A context for the window sharing with the master; null (logged) on failure.
GraphicsContext* CreateGraphicsContext(HWND__* window, int width, int height);
GraphicsContext* CreateAndActivateGraphicsContext(HWND__* window, int width, int height, int* actualSamples);
enum GraphicsContextFlags
{
    kContextKeepState = 1 << 0,     // no InvalidateState
    kContextKeepResources = 1 << 1, // no UnbindContextObjects
};
bool MakeGraphicsContextCurrent(GraphicsContext* context, int flags);
bool ActivateGraphicsContext(GraphicsContext* context, bool silent = false, int flags = 0);
bool ActivateMasterGraphicsContext();
void DestroyGraphicsContext(GraphicsContext*& context);
void ReleaseActiveGraphicsContext();
// Moving the device between threads: a context is current on one thread at a
// time, so the thread that lets go of the device releases its current context
// and the next owner makes that same context current.
void HandOffCurrentGraphicsContext();
bool TakeOverGraphicsContext();
// Swaps the context's buffers; a failed swap is not reported, the next frame simply tries again.
void PresentGraphicsContext(GraphicsContext* context);
