// Bitmaps and cursors made from pixels. Handles are heap records; a handle
// that was never made here (or was deleted) is refused through the live sets,
// so a stale handle from a caller is an error, not a crash.

#include "Platform/Windows/WinGdi.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/User/X11Windows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    // Sized once in NewBitmap and not resized later, so the pixel pointers given out by
    // CreateDIBSection and GetObjectA hold until DeleteObject.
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

// The sets hold the live handles, and lock guards them together with the records behind them. A
// handle must be looked up under the lock before it is dereferenced.
struct GdiState
{
    std::mutex lock;
    std::set<HBITMAP> bitmaps;
    std::set<HCURSOR> cursors;
    HCURSOR current = nullptr;
    // Separates "no cursor chosen yet", which reads as the arrow, from a null cursor chosen on
    // purpose.
    bool currentSet = false;
};

GdiState& Gdi()
{
    // Allocated once and never deleted, so it remains usable while other static objects are
    // destroyed at exit.
    static GdiState* state = new GdiState();
    return *state;
}

// Called with gdi.lock held by the cursor functions, so nothing it reaches may take that lock.
HCURSOR Arrow()
{
    return LoadCursorW(nullptr, IDC_ARROW);
}

// Takes gdi.lock itself, so it must not be called with the lock held: the mutex is not recursive.
// Pixels start as zero, and a side outside 1 to 16384 is refused.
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
    // The address serves as a non-null token for the screen; no state lies behind it, which is why
    // ReleaseDC has nothing to do.
    static char s_Screen;
    return reinterpret_cast<HDC>(&s_Screen);
}

int ReleaseDC(HWND, HDC)
{
    return 1;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared before the checks, so that a failed call does not leave the caller with an old
    // pointer.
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
    // The sign of the height carries the row order: positive means the bottom row is stored first,
    // negative the top row.
    HBITMAP bitmap = NewBitmap(info->bmiHeader.biWidth, height > 0 ? height : -height, 32, height > 0);
    // The caller draws straight into the bitmap's own storage through this pointer.
    if (bitmap && bits)
        *bits = bitmap->bits.data();
    return bitmap;
}

// Takes 1-bit and 32-bit pixels with the top row first. Without data the bitmap stays zeroed.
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
        // Source and target rows can differ in length: 10 pixels at 1 bit take 2 bytes in the
        // source but 4 here. The smaller length is copied and the remaining bytes stay zero. The
        // division is sound because NewBitmap has refused a height of zero.
        const size_t targetRow = bitmap->bits.size() / static_cast<size_t>(height);
        for (int y = 0; y < height; ++y)
            std::memcpy(bitmap->bits.data() + y * targetRow, static_cast<const uint8_t*>(data) + y * sourceRow,
                        std::min(sourceRow, targetRow));
    }
    return bitmap;
}

// Handles bitmaps alone; cursors have their own set and go through DestroyCursor.
BOOL DeleteObject(HGDIOBJ object)
{
    auto* bitmap = static_cast<HBITMAP>(object);
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    // The pointer is just compared as a key here. Erasing it before the delete means a second call
    // with the same handle finds nothing and returns FALSE.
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
    // A buffer larger than the bitmap gets what there is, a smaller one gets the first count
    // bytes; the return value says how many.
    const size_t copied = std::min(static_cast<size_t>(count), bitmap->bits.size());
    std::memcpy(bits, bitmap->bits.data(), copied);
    return static_cast<LONG>(copied);
}

// Makes a cursor from a live 32-bit colour bitmap. The pixels are copied, so the caller keeps both
// bitmaps and may delete them afterwards. A mask, if given, must be a live handle, but its
// contents are not used: transparency comes from the alpha bytes.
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
    // The hot spot is held inside the image: with a width of 32, a hotspot of 40 becomes 31.
    cursor->hotX = static_cast<int>(std::min<DWORD>(info->xHotspot, static_cast<DWORD>(colour->width - 1)));
    cursor->hotY = static_cast<int>(std::min<DWORD>(info->yHotspot, static_cast<DWORD>(colour->height - 1)));
    cursor->argb.resize(static_cast<size_t>(colour->width) * static_cast<size_t>(colour->height));
    for (int y = 0; y < colour->height; ++y)
    {
        // Turns the rows to top first: in a bottom-up bitmap of height 4, y = 0 reads row 3 and y
        // = 3 reads row 0.
        const int row = colour->bottomUp ? colour->height - 1 - y : y;
        // B, G, R, A bytes are 0xAARRGGBB as a little-endian word.
        std::memcpy(&cursor->argb[static_cast<size_t>(y) * colour->width],
                    colour->bits.data() + static_cast<size_t>(row) * colour->width * 4,
                    static_cast<size_t>(colour->width) * 4);
    }
    gdi.cursors.insert(cursor);
    return cursor;
}

// Describes a cursor through a newly made colour bitmap, which the caller owns and frees with
// DeleteObject. No mask bitmap is produced.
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
        // The cursor is copied inside this block because NewBitmap below takes the same lock, and
        // because another thread could destroy the cursor once the lock is released.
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
    // Written without the lock, as the handle has not been handed to anybody yet.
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
    // The record is about to be deleted, so current must stop pointing at it; otherwise GetCursor
    // would return a dead handle.
    if (shown)
        gdi.current = Arrow();
    delete cursor;
    // The lock is given up before the call into the X11 code, as in SetCursor, so gdi.lock is not
    // held while that code runs.
    guard.unlock();
    if (shown)
        x11::SetPointerImage(nullptr, 0, 0, 0, 0, false);
    return TRUE;
}

// Returns the cursor in force before the call, the arrow if none was ever set. An unknown handle
// is refused and leaves the current cursor in place.
HCURSOR SetCursor(HCURSOR cursor)
{
    GdiState& gdi = Gdi();
    std::unique_lock<std::mutex> guard(gdi.lock);
    const HCURSOR previous = gdi.currentSet ? gdi.current : Arrow();
    // Setting the same cursor again sends nothing to the display. The currentSet test matters for
    // the first call, when current is null without anyone having chosen it.
    if (gdi.currentSet && cursor == gdi.current)
        return previous;
    // True for cursors made by CreateIconIndirect. Arrow() is accepted too but is not in the set,
    // so its record is not read.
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
        // Copied while the lock is held: after the unlock another thread may destroy the cursor.
        const std::vector<uint32_t> pixels = cursor->argb;
        const int width = cursor->width, height = cursor->height, hotX = cursor->hotX, hotY = cursor->hotY;
        guard.unlock();
        x11::SetPointerImage(pixels.data(), width, height, hotX, hotY, false);
    }
    else
    {
        guard.unlock();
        // No pixels are passed for either the arrow or a null cursor; the last argument is what
        // tells the two apart, being true for null.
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

namespace
{
constexpr DWORD kErrorBadFormat = 11;  // ERROR_BAD_FORMAT

// Reads bytes with the lowest first: 0x36 0x04 gives 0x0436. The caller must have checked that the
// range lies inside data.
uint32_t ReadLE(const std::vector<uint8_t>& data, size_t at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | data[at + static_cast<size_t>(i)];
    return value;
}

// The file's pixels as a 32-bit top-down bitmap, or null for anything that is
// not an uncompressed bitmap whose rows all lie in the file.
HBITMAP DecodeBitmapFile(const std::vector<uint8_t>& data)
{
    // 54 bytes cover the file header (14) and the basic info header (40), so the fixed-position
    // reads below stay in range.
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M')
        return nullptr;
    const uint32_t pixelOffset = ReadLE(data, 10, 4);
    const uint32_t headerSize = ReadLE(data, 14, 4);
    // Added in 64 bits, so a huge header size cannot wrap round to a small one and pass.
    if (headerSize < 40 || 14 + static_cast<uint64_t>(headerSize) > data.size())
        return nullptr;
    const int32_t width = static_cast<int32_t>(ReadLE(data, 18, 4));
    const int32_t storedHeight = static_cast<int32_t>(ReadLE(data, 22, 4));
    const uint32_t bits = ReadLE(data, 28, 2);
    const uint32_t compression = ReadLE(data, 30, 4);
    uint32_t paletteCount = ReadLE(data, 46, 4);
    // INT32_MIN is ruled out before std::abs, which has no result for it. A negative height is
    // legal and means that the top row comes first.
    if (ReadLE(data, 26, 2) != 1 || width <= 0 || width > kMaxBitmapSide || storedHeight == 0 ||
        storedHeight == INT32_MIN || std::abs(storedHeight) > kMaxBitmapSide)
        return nullptr;
    if (!(compression == BI_RGB || (compression == BI_BITFIELDS && bits == 32)) ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
        return nullptr;
    const int height = std::abs(storedHeight);
    std::vector<uint32_t> palette;
    if (bits <= 8)
    {
        // A count of 0 stands for the full palette, and an oversized one is cut to it: 16 colours
        // at 4 bits, 256 at 8.
        if (paletteCount == 0 || paletteCount > (1u << bits))
            paletteCount = 1u << bits;
        const uint64_t paletteStart = 14 + static_cast<uint64_t>(headerSize);
        if (paletteStart + paletteCount * 4ull > data.size())
            return nullptr;
        // The fourth byte of a palette entry is not alpha, so opaque alpha is forced in.
        for (uint32_t i = 0; i < paletteCount; ++i)
            palette.push_back(ReadLE(data, static_cast<size_t>(paletteStart + i * 4ull), 4) | 0xFF000000u);
    }
    // File rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes.
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // Proves that every row lies within the file, so the pixel loops can read without further
    // checks.
    if (pixelOffset + rowBytes * static_cast<uint64_t>(height) > data.size())
        return nullptr;
    // Only 32-bit files can carry alpha; one whose alpha is all zero has none.
    bool anyAlpha = false;
    if (bits == 32)
        for (uint64_t i = pixelOffset + 3; i < pixelOffset + rowBytes * static_cast<uint64_t>(height); i += 4)
            anyAlpha = anyAlpha || data[static_cast<size_t>(i)] != 0;

    HBITMAP bitmap = NewBitmap(width, height, 32, false);
    if (!bitmap)
        return nullptr;
    for (int y = 0; y < height; ++y)
    {
        // A positive stored height means the bottom row comes first in the file, so the order is
        // reversed to fill the output from the top.
        const int sourceRow = storedHeight > 0 ? height - 1 - y : y;
        const size_t row = static_cast<size_t>(pixelOffset + rowBytes * static_cast<uint64_t>(sourceRow));
        uint32_t* out = reinterpret_cast<uint32_t*>(bitmap->bits.data()) + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x)
        {
            uint32_t pixel = 0;
            if (bits == 32)
            {
                pixel = ReadLE(data, row + static_cast<size_t>(x) * 4, 4);
                if (!anyAlpha)
                    pixel |= 0xFF000000u;
            }
            else if (bits == 24)
                pixel = ReadLE(data, row + static_cast<size_t>(x) * 3, 3) | 0xFF000000u;
            else
            {
                const size_t bit = static_cast<size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and
                // takes the upper half of the byte, x = 1 shifts by 0 and takes the lower half. At
                // 1 bit, x = 10 reads byte 1 shifted by 5.
                const uint32_t index = (data[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A short palette can leave indices without a colour; these become opaque black.
                pixel = index < palette.size() ? palette[index] : 0xFF000000u;
            }
            out[x] = pixel;
        }
    }
    return bitmap;
}
} // namespace

// Loads bitmap files alone, always as 32 bits and at the size stored in the file, since the
// requested size is ignored. The caller frees the result with DeleteObject.
HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int, int, UINT flags)
{
    if (type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE) || !name)
    {
        // Modules hold no images here.
        SetLastError(type == IMAGE_BITMAP ? 1813u /* ERROR_RESOURCE_TYPE_NOT_FOUND */ : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    FILE* file = fopen(name, "rb");
    if (!file)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t read = 0;
    // Larger than any bitmap the side limit allows: not a picture.
    constexpr size_t kMaxFileBytes = 64u << 20;
    // Reading stops once the limit is passed, so an enormous file is not pulled into memory whole;
    // the size test below then refuses it without decoding.
    while ((read = fread(block, 1, sizeof(block), file)) > 0 && data.size() <= kMaxFileBytes)
        data.insert(data.end(), block, block + read);
    fclose(file);
    HBITMAP bitmap = data.size() <= kMaxFileBytes ? DecodeBitmapFile(data) : nullptr;
    if (!bitmap)
        SetLastError(kErrorBadFormat);
    return bitmap;
}

// With a null out it returns the size the buffer needs. A buffer that is too small gets 0 and is
// not written to.
int GetObjectA(HGDIOBJ object, int size, void* out)
{
    auto* bitmap = static_cast<HBITMAP>(object);
    GdiState& gdi = Gdi();
    std::lock_guard<std::mutex> guard(gdi.lock);
    if (!object || !gdi.bitmaps.count(bitmap))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!out)
        return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP)))
        return 0;
    BITMAP description{0,
                       bitmap->width,
                       bitmap->height,
                       static_cast<LONG>(bitmap->bits.size() / static_cast<size_t>(bitmap->height)),
                       1,
                       static_cast<WORD>(bitmap->bitsPerPixel),
                       bitmap->bits.data()};
    std::memcpy(out, &description, sizeof(description));
    return static_cast<int>(sizeof(BITMAP));
}
