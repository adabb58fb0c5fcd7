/*
 * Drives the OpenGL ES 3.0 context by giving the shared EGL functions a 3.0 attribute list and a
 * version 3 request. Initialisation builds the list in a static array and hands it to
 * InitializeEGL; presenting and shutdown pass straight through, while taking and releasing the
 * context first check that there is one. The requested sample count is only stored here: the
 * initialisers use the samples passed to them.
 */
#include "Runtime/GraphicsDevice/GLES/GLES30Context.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <atomic>

using namespace gles;

namespace
{
// The request's list outlives the call: a headless surface is made anew from it on resizes.
int32_t s_ConfigAttributes[kGLES30ConfigAttributeCount];
// Relaxed order is enough because the count stands alone and publishes no other data.
std::atomic<int> s_RequestedSamples{0};
} // namespace

void SetGLES30RequestedSamples(int samples)
{
    s_RequestedSamples.store(samples, std::memory_order_relaxed);
}

int GetGLES30RequestedSamples()
{
    return s_RequestedSamples.load(std::memory_order_relaxed);
}

void BuildGLES30ConfigAttributes(int samples, int32_t out[kGLES30ConfigAttributeCount])
{
    // Eight name and value pairs plus EGL_NONE make the 17 values; a negative sample count becomes
    // 0.
    const int32_t attributes[kGLES30ConfigAttributeCount] = {
        EGL_LEVEL,       0,  EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR,
        EGL_NATIVE_RENDERABLE, EGL_FALSE, EGL_DEPTH_SIZE, 16, EGL_ALPHA_SIZE, 1, EGL_STENCIL_SIZE, 1,
        EGL_SAMPLES,     std::max(samples, 0), EGL_NONE};
    std::copy(attributes, attributes + kGLES30ConfigAttributeCount, out);
}

bool InitializeEGLGLES30(HWND__* window, int samples)
{
    BuildGLES30ConfigAttributes(samples, s_ConfigAttributes);
    // Initialised once, yet a later call's samples still count: the request points at the array
    // the line above rewrites.
    static const GLESContextRequest request{"GLES30", s_ConfigAttributes, 3};
    return InitializeEGL(window, request);
}

bool InitializeEGLForPlayerWindowGLES30(int samples)
{
    HWND__* window = ScreenManagerInterface::Get().GetWindow();
    if (!window)
    {
        ErrorString("gles20: Can't initialize because HWND not set up");
        return false;
    }
    InitializeEGLGLES30(window, samples);
    return true;
}

void ShutdownEGLGLES30()
{
    ShutdownEGL();
}

bool PresentEGLSurfaceGLES30()
{
    return PresentEGLSurface();
}

bool MakeEGLContextCurrentGLES30()
{
    if (!HasEGLContext())
        return false;
    if (MakeEGLContextCurrent())
        return true;
    PrintConsole("GLES30: eglMakeCurrent failed\n");
    return false;
}

void ReleaseEGLContextGLES30()
{
    if (!HasEGLContext() || !IsEGLContextCurrent())
        return;
    // Has to precede the release, since GL calls need a current context.
    glFlush();
    ReleaseEGLContext();
}
