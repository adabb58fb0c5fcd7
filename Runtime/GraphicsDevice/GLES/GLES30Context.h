#pragma once
// The OpenGL ES 3.0 device's EGL context: the shared EGL code of
// GLESContext.h with the 3.0 configuration (alpha, stencil, the quality
// level's samples) and an OpenGL ES 3 context. The context is current on one
// thread at a time: the owner lets it go (ReleaseEGLContextGLES30) before
// another thread takes it (MakeEGLContextCurrentGLES30).
//
//   if (InitializeEGLGLES30(window, qualitySamples)) ... a context is current ...

#include <cstdint>

struct HWND__;

// The configuration attributes, EGL_NONE-ended (17 values).
constexpr int kGLES30ConfigAttributeCount = 17;
void BuildGLES30ConfigAttributes(int samples, int32_t out[kGLES30ConfigAttributeCount]);

// Display, configuration, surface and context, made current; false with one
// of the "GLES30: egl... failed" console lines when a step fails.
bool InitializeEGLGLES30(HWND__* window, int samples);
// The screen manager's window; without one logs "gles20: Can't initialize
// because HWND not set up" and returns false.
bool InitializeEGLForPlayerWindowGLES30(int samples);
void ShutdownEGLGLES30();
// The samples the device's configuration asks for: the quality level's
// anti-aliasing, set before the device is made (0 by default).
void SetGLES30RequestedSamples(int samples);
int GetGLES30RequestedSamples();
bool PresentEGLSurfaceGLES30();
// Takes the context on the calling thread ("GLES30: eglMakeCurrent failed" when it cannot).
bool MakeEGLContextCurrentGLES30();
// Lets go of it on the calling thread, after flushing the work queued on it.
void ReleaseEGLContextGLES30();
