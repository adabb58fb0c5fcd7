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

// Pixel formats. A DC offers the formats of its backing, numbered from 1 in
// the driver's order: on an X window the RGB8 / depth 24 / stencil 8 configs
// of the window's own visual with 0 or 4 samples (a config the window cannot
// take is never offered), off screen the RGBA8 / depth 24 / stencil 8 EGL
// configs with 0 or 4 samples, each as a double-buffered and then a
// single-buffered format (a surface off screen is both). Every format is
// fully accelerated, draws to a window and has no stereo unless the X server
// offers it. A window takes one format for its life: SetPixelFormat records it
// on the window, every later DC of the window has it, and a second call fails
// (ERROR_INVALID_PIXEL_FORMAT). wglCreateContext makes the context on its DC's
// format (off screen the surface is remade with the format's config), or on
// the default config when none was set.
constexpr DWORD ERROR_INVALID_PIXEL_FORMAT = 2000;

constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001;
constexpr DWORD PFD_STEREO = 0x00000002;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020;
constexpr BYTE PFD_TYPE_RGBA = 0;

struct PIXELFORMATDESCRIPTOR
{
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the descriptor's size is part of the call");

// The closest format without multisampling: an RGBA format that draws to a
// window, preferring the asked-for double buffering, then stereo, then the
// nearest colour, depth and stencil sizes (an earlier format wins a tie); 0
// when the DC offers none.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
// The DC's format, 0 when none was set.
int WglGetDCPixelFormat(HDC dc);

constexpr int WGL_NUMBER_PIXEL_FORMATS_ARB = 0x2000;
constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_ACCELERATION_ARB = 0x2003;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_STEREO_ARB = 0x2012;
constexpr int WGL_COLOR_BITS_ARB = 0x2014;
constexpr int WGL_RED_BITS_ARB = 0x2015;
constexpr int WGL_GREEN_BITS_ARB = 0x2017;
constexpr int WGL_BLUE_BITS_ARB = 0x2019;
constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_FULL_ACCELERATION_ARB = 0x2027;
constexpr int WGL_SAMPLE_BUFFERS_ARB = 0x2041;
constexpr int WGL_SAMPLES_ARB = 0x2042;
// Sizes and sample counts are minimums, the drawing, acceleration, double
// buffering and stereo attributes exact matches, as the driver call treats
// them; a request naming any other attribute finds nothing. The formats come
// in the DC's order.
BOOL wglChoosePixelFormatARB(HDC dc, const int* intAttributes, const float* floatAttributes, UINT maxFormats,
                             int* formats, UINT* count);
BOOL wglGetPixelFormatAttribivARB(HDC dc, int pixelFormat, int layerPlane, UINT count, const int* attributes,
                                  int* values);

// A driver without WGL_ARB_pixel_format, for tests: while off, the extension
// strings lack its name and wglGetProcAddress has neither of its two calls.
void WglOfferPixelFormatExtension(bool offered);
// A driver with no pixel format at all, for tests: while off, DCs offer none,
// so ChoosePixelFormat answers 0 and SetPixelFormat fails.
void WglOfferPixelFormats(bool offered);
