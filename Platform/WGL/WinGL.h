#pragma once
// The Windows OpenGL context calls: with an X display, GLX on the window's X
// window (a window never shown stays unmapped); without one,
// EGL on Mesa's surfaceless platform, so the player renders with no display
// at all.
//
//   HDC dc = WglCreateOffscreenDC(640, 480);
//   HGLRC rc = wglCreateContext(dc);
//   wglMakeCurrent(dc, rc);
//
// Contexts share objects only when they are created: every context after the
// first is created sharing with that first ("master") one, and
// wglShareLists answers true exactly for such a pair.

#include "Platform/Windows/WinDisplay.h"

struct HWND__;

struct HGLRC__;
typedef HGLRC__* HGLRC;
typedef void (*PROC)();

// A drawing surface of the given size standing in for a window's DC. Null
// when no EGL display or config can be had.
HDC WglCreateOffscreenDC(int width, int height);
// A window's DC: its X window when there is an X display with GLX, else an
// off-screen surface of the given size.
HDC WglGetWindowDC(HWND__* window, int width, int height);
// True for a DC drawing into a real window.
bool WglIsWindowDC(HDC dc);
// Frees any DC made here (a window's X window stays).
void WglReleaseDC(HDC dc);

HGLRC wglCreateContext(HDC dc);
BOOL wglDeleteContext(HGLRC context);
BOOL wglMakeCurrent(HDC dc, HGLRC context);
HGLRC wglGetCurrentContext();
HDC wglGetCurrentDC();
BOOL wglShareLists(HGLRC first, HGLRC second);
// Presents the DC's surface (an off-screen surface keeps its contents).
BOOL SwapBuffers(HDC dc);
// "wgl" names are answered here; other names go to the driver and need a
// current context.
PROC wglGetProcAddress(LPCSTR name);

const char* wglGetExtensionsStringARB(HDC dc);
const char* wglGetExtensionsStringEXT();
BOOL wglSwapIntervalEXT(int interval);

// Pixel formats number the RGBA8, depth 24, stencil 8 configs from 1.
constexpr int WGL_NUMBER_PIXEL_FORMATS_ARB = 0x2000;
constexpr int WGL_COLOR_BITS_ARB = 0x2014;
constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_SAMPLE_BUFFERS_ARB = 0x2041;
constexpr int WGL_SAMPLES_ARB = 0x2042;
// Integer requirements are minimums, as the driver call treats them; a
// request naming an attribute not listed above finds nothing.
BOOL wglChoosePixelFormatARB(HDC dc, const int* intAttributes, const float* floatAttributes, UINT maxFormats,
                             int* formats, UINT* count);
BOOL wglGetPixelFormatAttribivARB(HDC dc, int pixelFormat, int layerPlane, UINT count, const int* attributes,
                                  int* values);
