#pragma once
// The fonts installed on this machine, as fontconfig knows them: a map from
// (family, style) to the file and face index that provides it, built once on
// first use from fontconfig's font folders (each listed without descending,
// sorted, keeping .ttf, .ttc, .otf and .dfont in any case), and the system
// fallback families the face search tries last, each resolved by fontconfig
// to a family this machine has. A test points fontconfig at a configuration
// of its own (FONTCONFIG_FILE) before the first lookup. Main thread only.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/TextAndUI/Fonts/FontFaces.h"

#include <cstdint>
#include <vector>

struct InstalledFontFile
{
    EngineString path;  // empty when not installed
    int32_t faceIndex = 0;
};

// Exact match only: byte-wise family and equal style.
InstalledFontFile GetInstalledFontFile(const FontRef& key);
// "Arial", "Arial Unicode MS", "Microsoft Sans Serif", "Microsoft YaHei",
// "Gulim", "MS Gothic", "LastResort", in that order, each as the family
// fontconfig substitutes for it here.
const std::vector<EngineString>& GetSystemFallbackFontNames();

// The accepted font files of the font folders, each folder's entries sorted.
void ScanFontFolders(std::vector<EngineString>& paths);
// The folders ScanFontFolders lists (fontconfig's font folders).
const std::vector<EngineString>& GetFontFolders();

struct FontFileInfo
{
    EngineString familyName;
    EngineString styleName;
    long styleFlags = 0;
    long faceFlags = 0;
    long faceCount = 0;  // set also when the face has no family name
};
// Opens the face; false when it cannot be opened or has no family name.
bool GetFontFileInfo(const EngineString& path, int faceIndex, FontFileInfo& info);

// Adds one file's faces to a map being built (what the first lookup does for
// each scanned file, in order). Exposed for the map's rules to be tested.
typedef std::map<FontRef, InstalledFontFile, std::less<FontRef>,
                 stl_allocator<std::pair<const FontRef, InstalledFontFile>, kMemFont>>
    InstalledFontMap;
void AddFontFileToMap(InstalledFontMap& map, const EngineString& path);

// Lowers 'A'..'Z' in place.
void ToLowerInPlace(EngineString& text);

// Created empty by InitializeFreeType, released by CleanupFreeType.
void CreateInstalledFontRegistries();
void DestroyInstalledFontRegistries();
