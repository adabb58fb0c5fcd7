#pragma once
// The FreeType side of dynamic fonts: the one library of the process (its
// memory counted under "Font"), the faces fonts open, from their own data,
// from installed font files (InstalledFonts.h) or borrowed from their
// fallback fonts, and the search for a face that can draw a character in a
// style. Font::RenderGlyph (FontFaces.cpp) renders one glyph with them.
// Main thread only.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdint>
#include <map>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;
template <class T>
class PPtr;
class Font;

// A face's key: family name (compared byte-wise), then FontStyle bits.
struct FontRef
{
    EngineString family;
    uint32_t style = 0;

    FontRef() = default;
    FontRef(const EngineString& inFamily, uint32_t inStyle) : family(inFamily), style(inStyle) {}
    bool operator<(const FontRef& other) const
    {
        const int order = family.compare(other.family);
        return order != 0 ? order < 0 : style < other.style;
    }
    bool operator==(const FontRef& other) const { return style == other.style && family == other.family; }
};

// A font's opened faces. An entry without a face remembers a failed open, so
// the file is not opened again.
typedef std::map<FontRef, FT_FaceRec_*, std::less<FontRef>, stl_allocator<std::pair<const FontRef, FT_FaceRec_*>, kMemFont>>
    FontFaceCache;
typedef std::vector<PPtr<Font>, stl_allocator<PPtr<Font>, kMemFont>> FontFallbackList;
typedef std::vector<EngineString, stl_allocator<EngineString, kMemFont>> FontNameList;

// Font's class start-up and clean-up.
void InitializeFreeType();
void CleanupFreeType();
// The library; null before start-up or when it could not be made.
FT_LibraryRec_* GetFreeTypeLibrary();

// The FontStyle bits a face says it has.
uint32_t GetFaceStyle(const FT_FaceRec_* face);
void CloseFace(FT_FaceRec_* face);

// The face under key: the cache's entry, a fallback font's entry, else an
// installed font opened and cached (also when the open fails); null when none.
FT_FaceRec_* FindFace(FontFaceCache& cache, const FontRef& key, const FontFallbackList& fallbacks);
// FindFace, counting only a face that has the character; a styled key also
// tries the plain style of the name.
FT_FaceRec_* FindFaceWithCharacter(FontFaceCache& cache, const FontRef& key, const FontFallbackList& fallbacks,
                                   uint32_t code);
// Each name as it is and with " Bold" and " Italic" moved into the style,
// then the system fallback names.
FT_FaceRec_* FindFaceForCharacter(FontFaceCache& cache, const FontNameList& names, const FontFallbackList& fallbacks,
                                  uint32_t style, uint32_t code);

// The face transform (16.16 fixed point) that makes what the face lacks of a
// requested style: 1.25 wide for bold, a 0.25 shear for italic.
void GetSyntheticStyleTransform(uint32_t requestedStyle, uint32_t faceStyle, long& xx, long& xy);
// A horizontal advance in 26.6 units, rounded to whole pixels.
float RoundGlyphAdvance(long horizontalAdvance);

// FreeType load flags of a FontRenderingMode (0 unhinted, 1 hinted, 2
// monochrome, 3 the desktop's font smoothing setting).
int32_t GetLoadFlagsForRenderingMode(int mode);
