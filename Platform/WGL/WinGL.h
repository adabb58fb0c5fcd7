#pragma once
// The Windows OpenGL context calls, answered by EGL on Mesa's surfaceless
// platform, so the player renders with no display at all.
//
//   HDC dc = WglCreateOffscreenDC(640, 480);
//   HGLRC rc = wglCreateContext(dc);
//   wglMakeCurrent(dc, rc);
//
// Contexts share objects only when they are created: every context after the
// first is created sharing with that first ("master") one, and
// wglShareLists answers true exactly for such a pair.

#include "Platform/Windows/WinDisplay.h"

struct HGLRC__;
typedef HGLRC__* HGLRC;
typedef void (*PROC)();

// A drawing surface of the given size standing in for a window's DC. Null
// when no EGL display or config can be had.
HDC WglCreateOffscreenDC(int width, int height);
void WglDeleteOffscreenDC(HDC dc);

HGLRC wglCreateContext(HDC dc);
BOOL wglDeleteContext(HGLRC context);
BOOL wglMakeCurrent(HDC dc, HGLRC context);
HGLRC wglGetCurrentContext();
HDC wglGetCurrentDC();
BOOL wglShareLists(HGLRC first, HGLRC second);
// "wgl" names are answered here; other names go to the driver and need a
// current context.
PROC wglGetProcAddress(LPCSTR name);

const char* wglGetExtensionsStringARB(HDC dc);
BOOL wglSwapIntervalEXT(int interval);
