#pragma once
// The OpenGL contexts the device renders into: a hidden master that lives as
// long as the device and owns every shared object, and one context per game
// window sharing with it. The active context is the one the device draws to;
// creating a context never changes it, and destroying the active one falls
// back to the master.
//
// With no X display every window draws into an off-screen surface of its size.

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
void DestroyMasterGraphicsContext();
// A context for the window sharing with the master; null (logged) on failure.
GraphicsContext* CreateGraphicsContext(HWND__* window, int width, int height);
GraphicsContext* CreateAndActivateGraphicsContext(HWND__* window, int width, int height, int* actualSamples);
bool ActivateGraphicsContext(GraphicsContext* context);
bool ActivateMasterGraphicsContext();
void DestroyGraphicsContext(GraphicsContext*& context);
void ReleaseActiveGraphicsContext();
// Swaps the context's buffers; a failed swap is not reported, the next frame simply tries again.
void PresentGraphicsContext(GraphicsContext* context);
