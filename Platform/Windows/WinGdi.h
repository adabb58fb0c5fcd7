#pragma once
// The few bitmap and cursor calls of the Windows graphics interface that a
// cursor made from pixels needs. Bitmaps are plain pixel blocks in memory; a
// cursor keeps its own copy of the colour bitmap as ARGB rows, so that it can
// be shown on any X display that opens later. Without a display cursors are
// records only (SetCursor remembers the handle, nothing is drawn).
//
//   BITMAPV5HEADER header{...32 bits, BI_BITFIELDS...};
//   void* bits = nullptr;
//   HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
//   HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
//   ICONINFO info{FALSE, hotX, hotY, mask, colour};
//   HCURSOR cursor = CreateIconIndirect(&info);
//   SetCursor(cursor);

#include "Platform/Windows/WinDisplay.h"
#include "Platform/Windows/WinUser.h"

struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct CIEXYZ
{
    LONG x, y, z;
};

struct BITMAPV5HEADER
{
    DWORD bV5Size;
    LONG bV5Width;
    LONG bV5Height;
    WORD bV5Planes;
    WORD bV5BitCount;
    DWORD bV5Compression;
    DWORD bV5SizeImage;
    LONG bV5XPelsPerMeter;
    LONG bV5YPelsPerMeter;
    DWORD bV5ClrUsed;
    DWORD bV5ClrImportant;
    DWORD bV5RedMask;
    DWORD bV5GreenMask;
    DWORD bV5BlueMask;
    DWORD bV5AlphaMask;
    DWORD bV5CSType;
    CIEXYZ bV5Endpoints[3];
    DWORD bV5GammaRed;
    DWORD bV5GammaGreen;
    DWORD bV5GammaBlue;
    DWORD bV5Intent;
    DWORD bV5ProfileData;
    DWORD bV5ProfileSize;
    DWORD bV5Reserved;
};
static_assert(sizeof(BITMAPV5HEADER) == 124);

struct BITMAPINFO
{
    BITMAPINFOHEADER bmiHeader;
    DWORD bmiColors[1];
};

struct ICONINFO
{
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};

// The screen's device context; any window's is the screen's here.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// 32 bits per pixel only (BI_RGB or BI_BITFIELDS with the standard masks);
// a positive height is a bottom-up bitmap. *bits points at the pixels, which
// the bitmap owns.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// A monochrome (1 bit, 1 plane) or 32-bit bitmap; data may be null.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* data);
BOOL DeleteObject(HGDIOBJ object);
// Copies up to count bytes of the bitmap's rows, in its own order; the bytes copied.
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits);

// Bitmap files: LoadImageA with IMAGE_BITMAP and LR_LOADFROMFILE reads a
// ".bmp" (uncompressed 1, 4, 8, 24 or 32 bits per pixel) into a 32-bit
// top-down bitmap (blue, green, red, alpha bytes; opaque unless the file has
// alpha). Any other request, or a file that is missing, truncated or not such
// a bitmap, gives null and the reason in GetLastError; nothing is logged.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT LR_LOADFROMFILE = 0x10;
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
struct BITMAP
{
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};
// A bitmap's description (a BITMAP); the bytes written, 0 for what is no bitmap.
int GetObjectA(HGDIOBJ object, int size, void* out);

// A cursor from a 32-bit colour bitmap with alpha (the mask is not used, as
// with alpha cursors); the bitmaps stay the caller's. Icons are refused.
HCURSOR CreateIconIndirect(const ICONINFO* info);
// The hot spot and a new 32-bit top-down copy of the colour bitmap (the caller deletes it; no mask).
BOOL GetIconInfo(HCURSOR cursor, ICONINFO* info);
BOOL DestroyCursor(HCURSOR cursor);
// Shows the cursor over the process's windows (null: none, the arrow: the
// desktop's own) and returns the previous one. Setting the one already shown costs nothing.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
