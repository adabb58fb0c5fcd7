#pragma once
// The EGL display, configuration, context and window surface of an OpenGL
// ES device (one set per process). On a window with an X display the surface
// is the window's X window on EGL's X11 platform; without one (headless)
// Mesa's surfaceless platform and a pbuffer of the window's size, made anew
// when the window's size changes.
//
//   GLESContextRequest request{"GLES20", kGLES20ConfigAttributes, 2};
//   if (InitializeEGL(window, request)) ... a context is current ...
//   PresentEGLSurface();

#include <cstdint>

struct HWND__;

struct GLESContextRequest
{
    // "GLES20" or "GLES30": the prefix of the failure messages ("GLES20: eglInitialize failed").
    const char* messagePrefix;
    // The configuration attributes for a window surface, EGL_NONE-ended; a
    // pbuffer asks for the same with EGL_PBUFFER_BIT in place of EGL_WINDOW_BIT.
    const int32_t* configAttributes;
    int clientVersion;
};

// Shuts any earlier context down, then makes display, configuration, surface
// and context and makes them current; false (with the step's console
// message) when a step fails. window may be null: a 1 × 1 pbuffer then.
bool InitializeEGL(HWND__* window, const GLESContextRequest& request);
void ShutdownEGL();
// Swaps the window surface; false when EGL reports the context lost.
bool PresentEGLSurface();
// Makes the context current on the calling thread (after another thread let it go).
bool MakeEGLContextCurrent();
// Lets go of the context on the calling thread.
void ReleaseEGLContext();
bool IsEGLContextCurrent();
// The pbuffer follows a headless window's new size; a window surface follows its window.
void ResizeEGLSurface(int width, int height);
bool HasEGLContext();
// Whether the surface is a real window's.
bool IsEGLWindowSurface();
// The chosen configuration's bit depths.
struct GLESSurfaceFormat
{
    int red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0;
};
GLESSurfaceFormat GetEGLSurfaceFormat();

// For tests: the context is destroyed and made anew, as a driver that lost
// it leaves the device (every GL object gone); the next present reports it.
void LoseEGLContextForTesting();
// Whether a present found the context lost since the last recovery.
bool IsEGLContextLost();
// Makes a new context on the same display and surface after a loss.
bool RecreateEGLContext();
