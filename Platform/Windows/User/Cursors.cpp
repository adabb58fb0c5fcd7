// Bitmaps and cursors made from pixels. Handles are heap records; a handle
// that was never made here (or was deleted) is refused through the live sets,
// so a stale handle from a caller is an error, not a crash.

#include "Platform/Windows/WinGdi.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/User/X11Windows.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

struct HBITMAP__
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool bottomUp = false;
    std::vector<uint8_t> bits;
};

struct HCURSOR__
{
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb;  // top row first, 0xAARRGGBB
};

namespace
{
constexpr int kMaxBitmapSide = 16384;

struct GdiState
{
    std::mutex lock;
    std::set<HBITMAP> bitmaps;
    std::set<HCURSOR> cursors;
    HCURSOR current = nullptr;
    bool currentSet = false;
};

GdiState& Gdi()
{
    static GdiState* state = new GdiState();
    return *state;
}

HCURSOR Arrow()
{
    return LoadCursorW(nullptr, IDC_ARROW);
}

HBITMAP NewBitmap(int width, int height, int bitsPerPixel, bool bottomUp)
{
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* bitmap = new HBITMAP__();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bottomUp = bottomUp;
    // Rows of whole 32-bit words, as the system lays them out.
    const size_t rowBytes = ((static_cast<size_t>(width) * bitsPerPixel + 31) / 32) * 4;
    bitmap->bits.assign(rowBytes * static_cast<size_t>(height), 0);
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    gdi.bitmaps.insert(bitmap);
    return bitmap;
}
} // namespace

HDC GetDC(HWND)
{
    static char s_Screen;
    return reinterpret_cast<HDC>(&s_Screen);
}

int ReleaseDC(HWND, HDC)
{
    return 1;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    if (bits)
        *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biBitCount != 32 ||
        (info->bmiHeader.biCompression != BI_RGB && info->bmiHeader.biCompression != BI_BITFIELDS) ||
        info->bmiHeader.biHeight == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const LONG height = info->bmiHeader.biHeight;
    HBITMAP bitmap = NewBitmap(info->bmiHeader.biWidth, height > 0 ? height : -height, 32, height > 0);
    if (bitmap && bits)
        *bits = bitmap->bits.data();
    return bitmap;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* data)
{
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HBITMAP bitmap = NewBitmap(width, height, static_cast<int>(bitsPerPixel), false);
    if (bitmap && data)
    {
        // Device-dependent bitmaps take rows of whole 16-bit words.
        const size_t sourceRow = ((static_cast<size_t>(width) * bitsPerPixel + 15) / 16) * 2;
        const size_t targetRow = bitmap->bits.size() / static_cast<size_t>(height);
        for (int y = 0; y < height; ++y)
            std::memcpy(bitmap->bits.data() + y * targetRow, static_cast<const uint8_t*>(data) + y * sourceRow,
                        std::min(sourceRow, targetRow));
    }
    return bitmap;
}

BOOL DeleteObject(HGDIOBJ object)
{
    auto* bitmap = static_cast<HBITMAP>(object);
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    if (!object || !gdi.bitmaps.erase(bitmap))
        return FALSE;
    delete bitmap;
    return TRUE;
}

LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits)
{
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    if (!bitmap || !bits || count < 0 || !gdi.bitmaps.count(bitmap))
        return 0;
    const size_t copied = std::min(static_cast<size_t>(count), bitmap->bits.size());
    std::memcpy(bits, bitmap->bits.data(), copied);
    return static_cast<LONG>(copied);
}

HCURSOR CreateIconIndirect(const ICONINFO* info)
{
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    if (!info || info->fIcon || !info->hbmColor || !gdi.bitmaps.count(info->hbmColor) ||
        info->hbmColor->bitsPerPixel != 32 || (info->hbmMask && !gdi.bitmaps.count(info->hbmMask)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const HBITMAP colour = info->hbmColor;
    auto* cursor = new HCURSOR__();
    cursor->width = colour->width;
    cursor->height = colour->height;
    cursor->hotX = static_cast<int>(std::min<DWORD>(info->xHotspot, static_cast<DWORD>(colour->width - 1)));
    cursor->hotY = static_cast<int>(std::min<DWORD>(info->yHotspot, static_cast<DWORD>(colour->height - 1)));
    cursor->argb.resize(static_cast<size_t>(colour->width) * static_cast<size_t>(colour->height));
    for (int y = 0; y < colour->height; ++y)
    {
        const int row = colour->bottomUp ? colour->height - 1 - y : y;
        // B, G, R, A bytes are 0xAARRGGBB as a little-endian word.
        std::memcpy(&cursor->argb[static_cast<size_t>(y) * colour->width],
                    colour->bits.data() + static_cast<size_t>(row) * colour->width * 4,
                    static_cast<size_t>(colour->width) * 4);
    }
    gdi.cursors.insert(cursor);
    return cursor;
}

BOOL GetIconInfo(HCURSOR cursor, ICONINFO* info)
{
    if (!info)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int width, height;
    std::vector<uint32_t> pixels;
    {
        GdiState& gdi = Gdi();
        std::lock_guard<std::mutex> guard(gdi.lock);
        if (!gdi.cursors.count(cursor))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *info = ICONINFO{FALSE, static_cast<DWORD>(cursor->hotX), static_cast<DWORD>(cursor->hotY), nullptr, nullptr};
        width = cursor->width;
        height = cursor->height;
        pixels = cursor->argb;
    }
    info->hbmColor = NewBitmap(width, height, 32, false);
    if (info->hbmColor)
        std::memcpy(info->hbmColor->bits.data(), pixels.data(), pixels.size() * 4);
    return info->hbmColor != nullptr;
}

BOOL DestroyCursor(HCURSOR cursor)
{
    GdiState& gdi = Gdi();
    std::unique_lock<std::mutex> guard(gdi.lock);
    if (!cursor || !gdi.cursors.erase(cursor))
    {
        // The stock arrow is shared: destroying it is refused, as on the desktop.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool shown = gdi.current == cursor;
    if (shown)
        gdi.current = Arrow();
    delete cursor;
    guard.unlock();
    if (shown)
        x11::SetPointerImage(nullptr, 0, 0, 0, 0, false);
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    GdiState& gdi = Gdi();
    std::unique_lock<std::mutex> guard(gdi.lock);
    const HCURSOR previous = gdi.currentSet ? gdi.current : Arrow();
    if (gdi.currentSet && cursor == gdi.current)
        return previous;
    const bool known = cursor && gdi.cursors.count(cursor);
    if (cursor && !known && cursor != Arrow())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return previous;
    }
    gdi.current = cursor;
    gdi.currentSet = true;
    if (known)
    {
        const std::vector<uint32_t> pixels = cursor->argb;
        const int width = cursor->width, height = cursor->height, hotX = cursor->hotX, hotY = cursor->hotY;
        guard.unlock();
        x11::SetPointerImage(pixels.data(), width, height, hotX, hotY, false);
    }
    else
    {
        guard.unlock();
        x11::SetPointerImage(nullptr, 0, 0, 0, 0, cursor == nullptr);
    }
    return previous;
}

HCURSOR GetCursor()
{
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    return gdi.currentSet ? gdi.current : Arrow();
}
