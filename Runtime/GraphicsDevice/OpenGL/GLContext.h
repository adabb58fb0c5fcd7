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

// Gives the window (and its DC) its pixel format, once per window: true at
// once when it has one. Through wglChoosePixelFormatARB when the driver fully
// supports it and legacy is not forced, the closest match to at most one
// sample, so window contexts stay single-sampled (*outSamples is the chosen
// format's count), else through ChoosePixelFormat (*outSamples 0). Stereo when
// the player settings or "-enable-stereoscopic3d" ask for it. Failures go to
// the start-up messages.
bool SetupPixelFormat(int width, int height, HWND__* window, HDC__* dc, bool doubleBuffered, bool forceLegacy,
                      int wantedSamples, int* outSamples);

// The hidden master: its window's format is legacy and single-buffered, and
// a failure to set it is only a warning.
bool CreateMasterGraphicsContext();
// Every window context goes with the master: they share its objects.
void DestroyMasterGraphicsContext();
// A context for the window sharing with the master, on a double-buffered
// format chosen for the wanted anti-aliasing (*formatSamples: the format's
// samples); null (logged to the start-up messages) on failure.
GraphicsContext* CreateGraphicsContext(HWND__* window, int width, int height, int wantedSamples, int* formatSamples);
// The same, made current and active; *actualSamples is the context's
// GL_SAMPLES when its format is multisampled, else 0.
GraphicsContext* CreateAndActivateGraphicsContext(HWND__* window, int width, int height, int wantedSamples,
                                                  int* actualSamples);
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
