/*
 * Finds and opens a FreeType face for a character and renders single glyphs from it as 8-bit
 * coverage. Faces come from a font's own data, a fallback font's cache or an installed file, and
 * they all belong to one process-wide library that is made on first use between InitializeFreeType
 * and CleanupFreeType. RenderGlyph walks the font's names to a face, sets the transform and size
 * on it, then loads, renders and, where needed, converts the bitmap. Face caches outlive single
 * calls, so closing a face depends on the library still being there.
 */
#include "Runtime/TextAndUI/Fonts/FontFaces.h"

#include "Platform/Windows/WinReg.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Fonts/InstalledFonts.h"

#include "Runtime/TextAndUI/Fonts/FontLibraries.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
FT_Library s_Library = nullptr;
FT_Memory s_Memory = nullptr;
// True between InitializeFreeType and CleanupFreeType; outside that span Library() makes nothing
// and returns null.
bool s_Initialized = false;
// The library is made by its first user (a face opened, a font file read):
// most games never draw a dynamic font, and FreeType is opened with it.
bool s_LibraryTried = false;
// Covers the making of the library only; FreeType calls made afterwards run without it.
std::mutex s_LibraryLock;
// The largest glyph texture's side.
constexpr int kMaxGlyphPixelSize = 4096;
// Made for the first glyph that is not 8-bit gray, then overwritten by each later conversion,
// which is why a pixel pointer lasts only until the next render.
FT_Bitmap* s_ConversionBitmap = nullptr;

// FreeType's blocks are counted under "Font". They keep pointers and 64-bit
// fields, so they get the engine's default alignment rather than 4 bytes.
void* FreeTypeAlloc(FT_Memory, long size)
{
    if (size <= 0)
        return nullptr;
    // FreeType turns a null block into an error code, which the callers here check, so running out
    // of memory ends in a failed call.
    return AllocateMemory(size_t(size), kDefaultMemoryAlignment, kMemFont, kAllocateOptionReturnNullIfOutOfMemory,
                          __FILE__, __LINE__);
}

void FreeTypeFree(FT_Memory, void* block)
{
    if (block)
        FreeMemory(block, kMemFont);
}

void* FreeTypeRealloc(FT_Memory, long, long newSize, void* block)
{
    if (newSize <= 0)
    {
        // Shrinking to nothing must release the old block here, because FreeType gets null back
        // and keeps no pointer to free.
        FreeTypeFree(nullptr, block);
        return nullptr;
    }
    return ReallocateMemory(block, size_t(newSize), kDefaultMemoryAlignment, kMemFont,
                            kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}

EngineString FamilyOf(FT_Face face)
{
    // The family becomes part of a cache key and an entry in the name list, so a face without one
    // still needs some text.
    return face->family_name ? EngineString(face->family_name) : EngineString("Unreadeable font name.");
}

// The desktop's font smoothing setting, "2" when it says none.
bool IsDesktopFontSmoothingOn()
{
    // Read once per process; a setting changed later is not seen.
    static const bool smoothing = [] {
        const HKEY hives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT};
        // The first hive holding the value as a string decides. A missing key, another type or
        // text that does not fit the buffer passes on to the next hive, and with no answer at all
        // smoothing counts as on.
        for (HKEY hive : hives)
        {
            HKEY key = nullptr;
            if (RegOpenKeyExA(hive, "Control Panel\\Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            char text[64] = {};
            DWORD type = REG_NONE;
            // One byte is held back so the zeroed buffer stays terminated even when the stored
            // string has no terminator.
            DWORD size = sizeof(text) - 1;
            const LONG result = RegQueryValueExA(key, "FontSmoothing", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
            RegCloseKey(key);
            if (result == ERROR_SUCCESS && type == REG_SZ)
                return std::strcmp(text, "2") == 0;
        }
        return true;
    }();
    return smoothing;
}
} // namespace

namespace
{
FT_Library Library()
{
    std::lock_guard<std::mutex> guard(s_LibraryLock);
    if (!s_Initialized || s_LibraryTried)
        return s_Library;
    // Set before the attempt, so a failure is reported once and later callers just get null until
    // CleanupFreeType clears the flag.
    s_LibraryTried = true;
    if (!FreeType())
    {
        ErrorString("Could not initialize FreeType");
        return nullptr;
    }
    s_Memory = static_cast<FT_Memory>(ZARVO_MALLOC_NULL(kMemFont, sizeof(*s_Memory)));
    if (!s_Memory)
        ErrorString("FT_Init_FreeType: cannot allocate memory manager");
    else
    {
        s_Memory->user = nullptr;
        s_Memory->alloc = &FreeTypeAlloc;
        s_Memory->free = &FreeTypeFree;
        s_Memory->realloc = &FreeTypeRealloc;
        // FT_New_Library takes the engine's memory hooks but starts without font drivers or
        // renderers; without the default modules no face could be opened.
        if (FreeType()->FT_New_Library(s_Memory, &s_Library) == 0)
            FreeType()->FT_Add_Default_Modules(s_Library);
        else
        {
            s_Library = nullptr;
            ZARVO_FREE(s_Memory, kMemFont);
            s_Memory = nullptr;
        }
    }
    if (!s_Library)
        ErrorString("Could not initialize FreeType");
    return s_Library;
}
} // namespace

void InitializeFreeType()
{
    // A second library would replace the first, which could then never be closed.
    if (s_Initialized)
        return;
    CreateInstalledFontRegistries();
    s_Initialized = true;
}

void CleanupFreeType()
{
    if (s_ConversionBitmap)
    {
        // The bitmap's buffer came from the library's memory manager, so it has to go before the
        // library does.
        if (s_Library)
            FreeType()->FT_Bitmap_Done(s_Library, s_ConversionBitmap);
        ZARVO_DELETE(s_ConversionBitmap, kMemFont);
        s_ConversionBitmap = nullptr;
    }
    if (s_Initialized)
    {
        // The library frees its remaining blocks through s_Memory, so the memory record may be
        // freed only after this call.
        if (s_Library)
            FreeType()->FT_Done_Library(s_Library);
        s_Library = nullptr;
        if (s_Memory)
            ZARVO_FREE(s_Memory, kMemFont);
        s_Memory = nullptr;
        s_Initialized = false;
    }
    s_LibraryTried = false;
    DestroyInstalledFontRegistries();
}

FT_LibraryRec_* GetFreeTypeLibrary()
{
    return Library();
}

uint32_t GetFaceStyle(const FT_FaceRec_* face)
{
    uint32_t style = 0;
    if (face->style_flags & FT_STYLE_FLAG_BOLD)
        style |= kStyleBold;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC)
        style |= kStyleItalic;
    return style;
}

void CloseFace(FT_FaceRec_* face)
{
    // FT_Done_Library already destroys the faces still open, so once the library is gone a cached
    // pointer must not be passed to FreeType again.
    if (face && s_Library)
        FreeType()->FT_Done_Face(face);
}

FT_FaceRec_* FindFace(FontFaceCache& cache, const FontRef& key, const FontFallbackList& fallbacks)
{
    const auto cached = cache.find(key);
    // A remembered null ends the search as well: neither the fallback fonts nor the installed
    // files are asked again for this key.
    if (cached != cache.end())
        return cached->second;
    for (const PPtr<Font>& reference : fallbacks)
    {
        Font* fallback = reference;
        if (!fallback)
            continue;
        const auto borrowed = fallback->GetFaceCache().find(key);
        // The face stays in the fallback font's cache alone. Copying it into this cache would give
        // it two owners, and it could be closed twice.
        if (borrowed != fallback->GetFaceCache().end())
            return borrowed->second;
    }
    const InstalledFontFile file = GetInstalledFontFile(key);
    if (file.path.empty())
        return nullptr;
    FT_Face face = nullptr;
    // Library() has to come first: it sets s_Library, and when it returns null the FreeType call
    // is skipped.
    if (!Library() || FreeType()->FT_New_Face(s_Library, file.path.c_str(), file.faceIndex, &face) != 0)
        face = nullptr;
    cache[key] = face;  // a failed open is remembered too
    return face;
}

FT_FaceRec_* FindFaceWithCharacter(FontFaceCache& cache, const FontRef& key, const FontFallbackList& fallbacks,
                                   uint32_t code)
{
    FT_Face face = FindFace(cache, key, fallbacks);
    // Glyph index 0 is FreeType's missing glyph, so a face returning it cannot draw the character.
    if (face && FreeType()->FT_Get_Char_Index(face, code) != 0)
        return face;
    if (key.style != 0)
    {
        // The plain face may lack the requested style; RenderGlyph then adds it through the
        // transform.
        face = FindFace(cache, FontRef(key.family, 0), fallbacks);
        if (face && FreeType()->FT_Get_Char_Index(face, code) != 0)
            return face;
    }
    return nullptr;
}

FT_FaceRec_* FindFaceForCharacter(FontFaceCache& cache, const FontNameList& names, const FontFallbackList& fallbacks,
                                  uint32_t style, uint32_t code)
{
    for (const EngineString& name : names)
    {
        if (FT_Face face = FindFaceWithCharacter(cache, FontRef(name, style), fallbacks, code))
            return face;
        // With style 0, "Sans Bold Italic" loses 5 characters, then 7, and is searched as "Sans"
        // with style 3. The unstripped name goes first, so a family really called that wins. A
        // name with neither word repeats the same keys.
        EngineString stripped = name;
        uint32_t strippedStyle = style;
        size_t at = stripped.find(" Bold");
        if (at != EngineString::npos)
        {
            stripped.erase(at, 5);
            strippedStyle |= kStyleBold;
        }
        at = stripped.find(" Italic");
        if (at != EngineString::npos)
        {
            stripped.erase(at, 7);
            strippedStyle |= kStyleItalic;
        }
        if (FT_Face face = FindFaceWithCharacter(cache, FontRef(stripped, strippedStyle), fallbacks, code))
            return face;
    }
    for (const EngineString& name : GetSystemFallbackFontNames())
    {
        if (FT_Face face = FindFaceWithCharacter(cache, FontRef(name, style), fallbacks, code))
            return face;
    }
    return nullptr;
}

void GetSyntheticStyleTransform(uint32_t requestedStyle, uint32_t faceStyle, long& xx, long& xy)
{
    // A style the face already has is not applied twice. Style 3 on a bold face gives xx 0x10000
    // and xy 0x4000: normal width, and a point 8 pixels above the base line moves 2 to the right.
    xx = (requestedStyle & kStyleBold) && !(faceStyle & kStyleBold) ? 0x14000 : 0x10000;
    xy = (requestedStyle & kStyleItalic) && !(faceStyle & kStyleItalic) ? 0x4000 : 0;
}

float RoundGlyphAdvance(long horizontalAdvance)
{
    // 672 units are 10.5 pixels and become 11. Halves round upwards for negative values too: -96
    // is -1.5 and becomes -1.
    return std::floor(float(horizontalAdvance) / 64.0f + 0.5f);
}

int32_t GetLoadFlagsForRenderingMode(int mode)
{
    switch (mode)
    {
    case 0:
        return FT_LOAD_NO_HINTING;
    case 1:
        return FT_LOAD_DEFAULT;
    case 2:
        return FT_LOAD_TARGET_MONO;
    case 3:
        return IsDesktopFontSmoothingOn() ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO;
    default:
        ErrorString("Unknown font rendering mode.");
        return FT_LOAD_NO_HINTING;
    }
}

void Font::LoadFontDataFace()
{
    if (m_FontData.empty() || !Library())
        return;
    FT_Face face = nullptr;
    // FreeType reads from this buffer without copying it, so m_FontData must stay in place and
    // unchanged while the face is open.
    if (FreeType()->FT_New_Memory_Face(s_Library, reinterpret_cast<const FT_Byte*>(m_FontData.data()),
                                       FT_Long(m_FontData.size()), 0, &face) != 0)
    {
        ErrorStringObject("Failed to load font from memory", GetInstanceID());
        return;
    }
    const EngineString family = FamilyOf(face);
    // At the front, the font's own family is searched before any other name. The comparison keeps
    // a repeated load from inserting it again.
    if (m_FontNames.empty() || m_FontNames.front() != family)
        m_FontNames.insert(m_FontNames.begin(), family);
    const uint32_t style = GetFaceStyle(face);
    // A second load (a font finished again) replaces the faces it opened before.
    auto store = [this](const FontRef& key, FT_Face opened) {
        FT_Face& slot = m_FaceCache[key];
        if (slot && slot != opened)
            CloseFace(slot);
        slot = opened;
    };
    store(FontRef(family, style), face);
    // A request for the plain style finds the font's own data too.
    if (style != 0)
    {
        // A second face is opened rather than storing the first under two keys, since each cache
        // entry is closed on its own. With it, an italic request on a bold-only file falls back to
        // style 0 and still finds this data.
        FT_Face plain = nullptr;
        if (FreeType()->FT_New_Memory_Face(s_Library, reinterpret_cast<const FT_Byte*>(m_FontData.data()),
                                           FT_Long(m_FontData.size()), 0, &plain) == 0)
            store(FontRef(family, 0), plain);
    }
}

const uint8_t* Font::RenderGlyph(uint32_t code, int size, uint32_t style, uint32_t& width, uint32_t& height,
                                 int32_t& pitch, Rectf& vert, float& advance)
{
    // Cleared first, so the early failures below leave zeros in every output.
    width = height = 0;
    pitch = 0;
    vert = Rectf();
    advance = 0.0f;
    if (size == 0)
        size = m_FontSize;
    // No texture holds a glyph larger than the largest texture: sizes beyond it
    // (from data or a script) would only make FreeType fill huge bitmaps.
    if (size <= 0 || size > kMaxGlyphPixelSize)
        return nullptr;
    FT_Face face = FindFaceForCharacter(m_FaceCache, m_FontNames, m_FallbackFonts, style, code);
    if (!face)
    {
        Font* builtin = static_cast<Font*>(BuiltinResourceServices::Get().GetResource(ClassID(Font), "Arial.ttf"));
        if (!builtin)
            return nullptr;
        face = FindFaceForCharacter(builtin->m_FaceCache, m_FontNames, builtin->m_FallbackFonts, style, code);
        if (!face)
            return nullptr;
    }
    // Synthetic styles for what the face lacks: a wider glyph for bold, a sheared one for italic.
    const uint32_t faceStyle = GetFaceStyle(face);
    FT_Matrix matrix;
    GetSyntheticStyleTransform(style, faceStyle, matrix.xx, matrix.xy);
    matrix.yx = 0;
    matrix.yy = 0x10000;
    // The transform stays on the face, and one face can serve several styles, so it is set for
    // each glyph, even when it is the identity.
    FreeType()->FT_Set_Transform(face, &matrix, nullptr);
    // At 72 dpi a point is a pixel, so size 32 is passed as 2048 in 26.6 units; width 0 means the
    // same as the height.
    if (FreeType()->FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 72, 72) != 0)
        return nullptr;
    const FT_UInt glyph = FreeType()->FT_Get_Char_Index(face, code);
    if (glyph == 0)
        return nullptr;
    const FT_Int32 flags = GetLoadFlagsForRenderingMode(m_FontRenderingMode);
    if (FreeType()->FT_Load_Glyph(face, glyph, flags) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    // A glyph loaded from an embedded bitmap needs no rendering. For outlines, bits 16 to 19 of
    // the load flags hold the render mode: FT_LOAD_TARGET_MONO gives monochrome, the other flags
    // used here normal gray.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FreeType()->FT_Render_Glyph(slot, FT_Render_Mode((flags >> 16) & 15)) != 0)
        return nullptr;
    FT_Bitmap* bitmap = &slot->bitmap;
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        if (!s_ConversionBitmap)
        {
            s_ConversionBitmap = ZARVO_NEW(FT_Bitmap, kMemFont);
            FreeType()->FT_Bitmap_Init(s_ConversionBitmap);
        }
        // Conversion gives one byte per pixel with rows padded to 4 bytes, but keeps the source's
        // few gray levels as small numbers.
        if (FreeType()->FT_Bitmap_Convert(s_Library, bitmap, s_ConversionBitmap, 4) != 0)
            return nullptr;
        bitmap = s_ConversionBitmap;
        // Fewer than 256 grays are spread over 0..255; a bitmap of one gray has nothing to spread.
        if (bitmap->num_grays != 256 && bitmap->num_grays >= 2 && bitmap->buffer)
        {
            // Monochrome has 2 grays, so 1 becomes 255; with 4 grays the factor is 85 and 0 to 3
            // become 0, 85, 170 and 255.
            const float scale = 255.0f / float(bitmap->num_grays - 1);
            const size_t bytes = size_t(bitmap->rows) * size_t(std::abs(bitmap->pitch));
            for (size_t i = 0; i < bytes; ++i)
                bitmap->buffer[i] = uint8_t(std::min(255.0f, float(bitmap->buffer[i]) * scale));
        }
    }
    width = bitmap->width;
    height = bitmap->rows;
    pitch = bitmap->pitch;
    // The top edge is measured from the ascent: bitmap_top 20 with ascent 25 and 18 rows gives y
    // -5 and height -18, so the bottom lies at -23.
    vert = Rectf(float(slot->bitmap_left), float(slot->bitmap_top) - m_Ascent, float(width), -float(height));
    advance = RoundGlyphAdvance(slot->metrics.horiAdvance);
    // A blank glyph such as a space ends here with its advance already set, so null pixels alone
    // do not mean the character is missing.
    if (width * height == 0 || !bitmap->buffer)
        return nullptr;
    // Rows flowing upwards start at the buffer's last row.
    if (pitch < 0)
        return bitmap->buffer + size_t(height - 1) * size_t(-pitch);
    return bitmap->buffer;
}
