/*
 * Finds out which font files the machine offers and answers lookups by family and style. The first
 * lookup loads the fontconfig configuration, scans its folders and opens each accepted file with
 * FreeType to read its faces into the map. Scan order matters, because it helps decide which of
 * several faces with the same family and style is kept. Fallback names are resolved separately, on
 * their first request. The results are held in file-level pointers until
 * DestroyInstalledFontRegistries releases them, after which a new lookup builds them again.
 */
#include "Runtime/TextAndUI/Fonts/InstalledFonts.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include "Runtime/TextAndUI/Fonts/FontLibraries.h"

#include <algorithm>
#include <cstring>

namespace
{
// Made by InitializeFreeType, released by CleanupFreeType.
std::vector<EngineString>* s_FontFolders = nullptr;
std::vector<EngineString>* s_FallbackNames = nullptr;
InstalledFontMap* s_InstalledFonts = nullptr;
// The configuration of this process's fontconfig, loaded when first needed.
FcConfig* s_FontConfig = nullptr;

const char* const kAcceptedExtensions[] = {"ttf", "ttc", "otf", "dfont"};
const char* const kCanonicalStyleNames[] = {"Regular", "Bold", "Italic", "Bold Italic"};
const char* const kSystemFallbackNames[] = {"Arial",         "Arial Unicode MS", "Microsoft Sans Serif",
                                            "Microsoft YaHei", "Gulim",          "MS Gothic",
                                            "LastResort"};

FcConfig* GetFontConfig()
{
    // A failed load leaves the pointer null, so the next call tries again.
    if (!s_FontConfig && Fontconfig())
        s_FontConfig = Fontconfig()->FcInitLoadConfigAndFonts();
    return s_FontConfig;
}

bool HasAcceptedExtension(const EngineString& path)
{
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/fonts.d/readme" has no extension.
    if (dot == EngineString::npos || path.find('/', dot) != EngineString::npos)
        return false;
    EngineString extension = path.substr(dot + 1);
    ToLowerInPlace(extension);
    for (const char* accepted : kAcceptedExtensions)
        if (extension == accepted)
            return true;
    return false;
}

// The family fontconfig substitutes for a name: the installed family a desktop
// application asking for it would get.
EngineString SubstituteFamily(const char* name)
{
    FcConfig* config = GetFontConfig();
    FcPattern* pattern = Fontconfig()->FcPatternCreate();
    if (!config || !pattern)
    {
        if (pattern)
            Fontconfig()->FcPatternDestroy(pattern);
        return name;
    }
    Fontconfig()->FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    // Both substitutions must run before FcFontMatch, which expects a pattern already completed by
    // them.
    Fontconfig()->FcConfigSubstitute(config, pattern, FcMatchPattern);
    Fontconfig()->FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = Fontconfig()->FcFontMatch(config, pattern, &result);
    EngineString family = name;
    FcChar8* matched = nullptr;
    // The matched string belongs to the match pattern, so it is copied into family before that
    // pattern is destroyed. Without a match the name comes back unchanged.
    if (match && Fontconfig()->FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched)
        family = reinterpret_cast<const char*>(matched);
    if (match)
        Fontconfig()->FcPatternDestroy(match);
    Fontconfig()->FcPatternDestroy(pattern);
    return family;
}

void BuildInstalledFontMap()
{
    s_InstalledFonts = ZARVO_NEW(InstalledFontMap, kMemFont);
    std::vector<EngineString> files;
    ScanFontFolders(files);
    for (const EngineString& file : files)
        AddFontFileToMap(*s_InstalledFonts, file);
}
} // namespace

void ToLowerInPlace(EngineString& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
}

void CreateInstalledFontRegistries()
{
    if (!s_FontFolders)
        s_FontFolders = ZARVO_NEW(std::vector<EngineString>, kMemFont);
    if (!s_FallbackNames)
        s_FallbackNames = ZARVO_NEW(std::vector<EngineString>, kMemFont);
}

void DestroyInstalledFontRegistries()
{
    if (s_InstalledFonts)
        ZARVO_DELETE(s_InstalledFonts, kMemFont);
    s_InstalledFonts = nullptr;
    if (s_FontFolders)
        ZARVO_DELETE(s_FontFolders, kMemFont);
    s_FontFolders = nullptr;
    if (s_FallbackNames)
        ZARVO_DELETE(s_FallbackNames, kMemFont);
    s_FallbackNames = nullptr;
    if (s_FontConfig)
        Fontconfig()->FcConfigDestroy(s_FontConfig);
    // The pointers are nulled so that a later call creates everything anew instead of using freed
    // memory.
    s_FontConfig = nullptr;
}

// Holds what the latest ScanFontFolders found, so it is empty before the first scan.
const std::vector<EngineString>& GetFontFolders()
{
    CreateInstalledFontRegistries();
    return *s_FontFolders;
}

void ScanFontFolders(std::vector<EngineString>& paths)
{
    CreateInstalledFontRegistries();
    paths.clear();
    s_FontFolders->clear();
    // fontconfig's font folders stand where the system's font folder stood;
    // it lists the sub-folders it found as folders of their own.
    if (FcConfig* config = GetFontConfig())
    {
        if (FcStrList* folders = Fontconfig()->FcConfigGetFontDirs(config))
        {
            // Each folder name is copied, since the list is closed before the folders are read.
            while (FcChar8* folder = Fontconfig()->FcStrListNext(folders))
                s_FontFolders->push_back(reinterpret_cast<const char*>(folder));
            Fontconfig()->FcStrListDone(folders);
        }
    }
    for (const EngineString& folder : *s_FontFolders)
    {
        EngineStringSet entries;
        if (!GetFolderContentsAtPath(folder, entries, false))
            continue;
        // Sorting makes the order, and with it the choice between rival faces, independent of how
        // the folder was listed.
        std::vector<EngineString> sorted(entries.begin(), entries.end());
        std::sort(sorted.begin(), sorted.end());
        for (const EngineString& entry : sorted)
            if (HasAcceptedExtension(entry))
                paths.push_back(entry);
    }
}

bool GetFontFileInfo(const EngineString& path, int faceIndex, FontFileInfo& info)
{
    FT_Library library = GetFreeTypeLibrary();
    FT_Face face = nullptr;
    if (!library || FreeType()->FT_New_Face(library, path.c_str(), faceIndex, &face) != 0)
        return false;
    // Set before the name is checked, so AddFontFileToMap can go on to the other faces of a file
    // whose first face has no name.
    info.faceCount = face->num_faces;
    const bool named = face->family_name != nullptr;
    if (named)
    {
        info.familyName = face->family_name;
        info.styleName = face->style_name ? face->style_name : "";
        info.styleFlags = face->style_flags;
        info.faceFlags = face->face_flags;
    }
    // The strings were copied and the result noted above, because the face's memory is gone after
    // this.
    FreeType()->FT_Done_Face(face);
    return named;
}

void AddFontFileToMap(InstalledFontMap& map, const EngineString& path)
{
    long faceCount = 1;
    // The bound starts at 1 and is corrected once a face opens: for a collection of four, face 0
    // raises it to 4. A face that cannot be opened leaves it as it was.
    for (long j = 0; j < faceCount; ++j)
    {
        FontFileInfo info;
        const bool opened = GetFontFileInfo(path, int(j), info);
        if (info.faceCount > 0)
            faceCount = std::min<long>(info.faceCount, 0x10000);
        if (!opened || !(info.faceFlags & FT_FACE_FLAG_SCALABLE))
            continue;
        // Bit 0 is bold and bit 1 italic, so the value also indexes kCanonicalStyleNames: both
        // flags give 3, "Bold Italic".
        uint32_t style = 0;
        if (info.styleFlags & FT_STYLE_FLAG_BOLD)
            style |= 1;
        if (info.styleFlags & FT_STYLE_FLAG_ITALIC)
            style |= 2;
        const FontRef key(info.familyName, style);
        InstalledFontFile value;
        value.path = path;
        value.faceIndex = int32_t(j);
        auto entry = map.find(key);
        // The first face found holds the key unless a later one bears the canonical style name.
        // With no style flags set, "Regular" replaces an earlier "Light", but a later "Medium"
        // does not replace "Regular".
        if (entry == map.end())
            map.emplace(key, value);
        else if (entry->second.faceIndex == value.faceIndex && entry->second.path == value.path)
            continue;
        else if (info.styleName == kCanonicalStyleNames[style])
            entry->second = value;
    }
}

// Returns a default value with an empty path when the key is unknown.
InstalledFontFile GetInstalledFontFile(const FontRef& key)
{
    if (!s_InstalledFonts)
        BuildInstalledFontMap();
    const auto entry = s_InstalledFonts->find(key);
    return entry != s_InstalledFonts->end() ? entry->second : InstalledFontFile();
}

const std::vector<EngineString>& GetSystemFallbackFontNames()
{
    CreateInstalledFontRegistries();
    if (s_FallbackNames->empty())
        for (const char* name : kSystemFallbackNames)
            s_FallbackNames->push_back(SubstituteFamily(name));
    return *s_FallbackNames;
}
