/*
 * Turns textures into mouse cursors and keeps one record per texture, so that going back to an
 * earlier cursor is a map lookup. SetCustomCursor finds or builds a record, copies it into the
 * shared cache's current entry and shows it; HandleCursorMessage shows that same entry again when
 * the window gets cursor messages. A record holds either a desktop cursor handle or the instance
 * ID of a texture for the frame to draw, and the getters report from the current entry. The cache
 * is built on first use with the arrow as default, and DestroyCursors drops it.
 */
#include "Runtime/PlayerShell/Input/HardwareCursor.h"

#include "Platform/Windows/WinGdi.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/Textures/Texture2D.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace
{
struct CursorRecord
{
    // Null for a software cursor; a desktop cursor leaves softwareTexture 0 instead. Copies of a
    // record share this handle, and no copy frees it by itself.
    HCURSOR handle = nullptr;
    InstanceID softwareTexture = 0;  // 0: none
    float hotX = 0;
    float hotY = 0;
    // The hot spot asked for, in texture pixels: a scaled cursor's own hot spot
    // differs from it, and comparing with that would never find the cursor again.
    float requestedX = 0;
    float requestedY = 0;
};

struct CursorCache
{
    CursorRecord defaultRecord;
    // A copy of the default or of a record in byTexture, so it owns no handle.
    CursorRecord current;
    // True while the default handle is the system's arrow, which is shared and must not go to
    // DestroyCursor.
    bool defaultIsArrow = true;
    std::map<TextureID, CursorRecord> byTexture;
};

std::unique_ptr<CursorCache> s_Cache;

CursorCache& Cache()
{
    if (!s_Cache)
    {
        s_Cache = std::make_unique<CursorCache>();
        s_Cache->defaultRecord.handle = LoadCursorW(nullptr, IDC_ARROW);
        s_Cache->current = s_Cache->defaultRecord;
    }
    return *s_Cache;
}

bool CursorInsideGameView()
{
    if (!ScreenManagerInterface::IsInstalled())
        return false;
    auto* screen = dynamic_cast<ScreenManagerWin*>(&ScreenManagerInterface::Get());
    return screen && screen->GetCursorInsideWindow();
}

Texture2D* ResolveTexture(InstanceID id)
{
    // The ID is looked up anew at each use; 0, or an object that is no Texture2D, gives null.
    return id ? dynamic_cast<Texture2D*>(Object::IDToPointer(id)) : nullptr;
}

// An alpha cursor from RGBA rows, the image's first row at the bitmap's bottom.
HCURSOR CreateAlphaCursor(const std::uint8_t* rgba, int width, int height, float hotX, float hotY)
{
    // The V5 header carries an alpha mask. With these masks a pixel lies in memory as blue, green,
    // red, alpha, which is why the copy below swaps red and blue.
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = width;
    header.bV5Height = height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    HDC dc = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, dc);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    HCURSOR cursor = nullptr;
    if (colour && mask && bits)
    {
        auto* target = static_cast<std::uint8_t*>(bits);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count; ++i)
        {
            target[i * 4 + 0] = rgba[i * 4 + 2];
            target[i * 4 + 1] = rgba[i * 4 + 1];
            target[i * 4 + 2] = rgba[i * 4 + 0];
            target[i * 4 + 3] = rgba[i * 4 + 3];
        }
        // FALSE asks for a cursor, not an icon, and only then does Windows use the hot spot. Its
        // fraction is cut off: 5.9 becomes 5.
        ICONINFO info{FALSE, static_cast<DWORD>(hotX), static_cast<DWORD>(hotY), mask, colour};
        cursor = CreateIconIndirect(&info);
    }
    if (!cursor)
        ErrorString("Could not create the hardware cursor; the arrow stays");
    // CreateIconIndirect copies both bitmaps, so ours are freed whether it succeeded or not.
    if (mask)
        DeleteObject(mask);
    if (colour)
        DeleteObject(colour);
    return cursor;
}

CursorRecord CreateCursorFromTexture(Texture2D& texture, float hotX, float hotY, int mode)
{
    CursorRecord record;
    record.requestedX = hotX;
    record.requestedY = hotY;
    if (mode == kCursorModeForceSoftware)
    {
        // The frame draws the texture itself, so this hot spot stays unscaled.
        record.softwareTexture = texture.GetInstanceID();
        record.hotX = hotX;
        record.hotY = hotY;
        return record;
    }
    const int width = GetSystemMetrics(SM_CXCURSOR);
    const int height = GetSystemMetrics(SM_CYCURSOR);
    Image scaled(width, height, kTexFormatRGBA32);
    // A texture without readable pixels (compressed, not kept) leaves a clear cursor.
    std::memset(scaled.GetImageData(), 0, static_cast<size_t>(scaled.GetRowBytes()) * height);
    ImageReference pixels;
    if (texture.GetWriteImageReference(&pixels, 0, 0))
        scaled.BlitImage(pixels, ImageReference::kBlitBilinearScale);
    else
        WarningString("The cursor texture's pixels cannot be read (compressed or not readable); the cursor is blank");
    const int textureWidth = texture.GetDataWidth();
    const int textureHeight = texture.GetDataHeight();
    if (textureWidth > 0 && textureHeight > 0)
    {
        // The hot spot scales with the picture: a texture 64 pixels wide on a 32 pixel cursor
        // turns hotX 10 into 5.
        record.hotX = static_cast<float>(static_cast<double>(width) / textureWidth * hotX);
        record.hotY = static_cast<float>(static_cast<double>(height) / textureHeight * hotY);
    }
    record.handle = CreateAlphaCursor(scaled.GetImageData(), width, height, record.hotX, record.hotY);
    return record;
}

// Tells whether a kept record serves the mode asked for. A software record has no handle and fails
// for kCursorModeAuto; a desktop one has no texture ID and fails for software, so a change of mode
// builds a new record. A failed creation also left a null handle and is tried again.
bool IsUsable(const CursorRecord& record, int mode)
{
    if (mode == kCursorModeAuto)
        return record.handle != nullptr;
    if (mode == kCursorModeForceSoftware)
        return ResolveTexture(record.softwareTexture) != nullptr;
    return true;
}
} // namespace

void SetDefaultCursor(Texture2D* texture, float hotX, float hotY)
{
    CursorCache& cache = Cache();
    if (texture)
    {
        cache.defaultRecord = CreateCursorFromTexture(*texture, hotX, hotY, kCursorModeAuto);
        cache.defaultIsArrow = false;
    }
    else
    {
        cache.defaultRecord.handle = LoadCursorW(nullptr, IDC_ARROW);
        cache.defaultRecord.softwareTexture = 0;
        cache.defaultIsArrow = true;
    }
    // This drops any custom choice too; the screen changes at the next ApplyCurrentCursor or
    // cursor message.
    cache.current = cache.defaultRecord;
}

void SetCustomCursor(Texture2D* texture, float hotX, float hotY, int mode)
{
    CursorCache& cache = Cache();
    if (!texture)
    {
        cache.current = cache.defaultRecord;
        ApplyCurrentCursor();
        return;
    }
    const TextureID id = texture->GetTextureID();
    auto found = cache.byTexture.find(id);
    if (found != cache.byTexture.end())
    {
        const CursorRecord& record = found->second;
        if (IsUsable(record, mode) && std::fabs(record.requestedX - hotX) <= 0.000001f &&
            std::fabs(record.requestedY - hotY) <= 0.000001f)
        {
            cache.current = record;
            ApplyCurrentCursor();
            return;
        }
        // The current record may be this one: it must not keep a destroyed handle.
        if (cache.current.handle == record.handle && record.handle)
            cache.current = cache.defaultRecord;
        if (record.handle)
            DestroyCursor(record.handle);
        cache.byTexture.erase(found);
    }
    const CursorRecord record = CreateCursorFromTexture(*texture, hotX, hotY, mode);
    cache.byTexture[id] = record;
    cache.current = record;
    ApplyCurrentCursor();
}

void ApplyCurrentCursor()
{
    // A software record's null handle makes SetCursor hide the desktop cursor, leaving only the
    // one the frame draws.
    if (CursorInsideGameView())
        SetCursor(Cache().current.handle);
}

bool HandleCursorMessage(UINT message)
{
    if ((message != WM_SETCURSOR && message != WM_MOUSEMOVE) || !CursorInsideGameView())
        return false;
    ApplyCurrentCursor();
    // A move returns false although the cursor was shown, so the caller can still handle it.
    return message == WM_SETCURSOR;
}

Texture2D* GetSoftwareCursorTexture()
{
    return ResolveTexture(Cache().current.softwareTexture);
}

void GetCursorHotspot(float* x, float* y)
{
    const CursorRecord& current = Cache().current;
    *x = current.hotX;
    *y = current.hotY;
}

HCURSOR GetCurrentCursorHandle()
{
    return Cache().current.handle;
}

void DestroyCursors()
{
    if (!s_Cache)
        return;
    if (!s_Cache->defaultIsArrow && s_Cache->defaultRecord.handle)
        DestroyCursor(s_Cache->defaultRecord.handle);
    for (auto& entry : s_Cache->byTexture)
        if (entry.second.handle)
            DestroyCursor(entry.second.handle);
    // The current record needs no DestroyCursor, as its handle is a copy. A later call builds a
    // new cache that starts with the arrow.
    s_Cache.reset();
}
