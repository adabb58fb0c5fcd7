#pragma once
// FreeType and fontconfig are needed only once a game draws or lists a dynamic
// font, so their first user opens them instead of every start mapping them
// (and the image and compression libraries they bring).

#include "Platform/Posix/PosixSharedLibrary.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_MODULE_H

#define ZARVO_FREETYPE_FUNCTIONS(X)                                                                                    \
    X(FT_Add_Default_Modules) X(FT_Bitmap_Convert) X(FT_Bitmap_Done) X(FT_Bitmap_Init) X(FT_Done_Face)                 \
        X(FT_Done_Library) X(FT_Get_Char_Index) X(FT_Load_Glyph) X(FT_New_Face) X(FT_New_Library)                      \
            X(FT_New_Memory_Face) X(FT_Render_Glyph) X(FT_Set_Char_Size) X(FT_Set_Transform)
ZARVO_LIBRARY_FUNCTIONS(FreeTypeFunctions, ZARVO_FREETYPE_FUNCTIONS)

#define ZARVO_FONTCONFIG_FUNCTIONS(X)                                                                                  \
    X(FcConfigDestroy) X(FcConfigGetFontDirs) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch)              \
        X(FcInitLoadConfigAndFonts) X(FcPatternAddString) X(FcPatternCreate) X(FcPatternDestroy)                       \
            X(FcPatternGetString) X(FcStrListDone) X(FcStrListNext)
ZARVO_LIBRARY_FUNCTIONS(FontconfigFunctions, ZARVO_FONTCONFIG_FUNCTIONS)

inline const FreeTypeFunctions* FreeType()
{
    return FreeTypeFunctions::Open("libfreetype.so.6", "no dynamic font can be drawn");
}

inline const FontconfigFunctions* Fontconfig()
{
    return FontconfigFunctions::Open("libfontconfig.so.1", "installed fonts are not listed");
}
