#pragma once
// Dynamic fonts for data descriptions ("font", see Tools/DataBuilder/README.md):
// a Font carrying a font file, its Alpha8 glyph texture and a material of the
// built-in "Font.shader" that draws with it.
//
//   {"name": "title", "class": "Font", "font": {"file": "fonts/Title.ttf", "size": 24}}
//   {"name": "body", "class": "Font", "font": {"family": "DejaVu Sans", "style": "Bold"}}
//
// The font's m_FontSize is the description's size (16 by default); its
// m_Ascent and m_LineSpacing are the face's at that size. The texture and the
// material are the objects "<name>:texture" and "<name>:material" of the same
// file. The built-in "Arial.ttf" (fonts-dejavu-core's DejaVu Sans) is made the
// same way into the default resources at the built-in table's IDs.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described font and its texture and material to the file; null with the reason in error.
BuilderObject* AddDescribedFont(DataBuilder& builder, const std::string& file, const std::string& name,
                                const nlohmann::json& font, const std::string& baseFolder, std::string* error);

// Adds the built-in font, its texture, its material and "Font.shader" to the default resources file.
void AddBuiltinFont(DataBuilder& builder, const std::string& file);

// The installed font file the built-in font is made from.
const char* GetBuiltinFontFile();

// The font file fontconfig gives for a family and style name ("Regular", "Bold" ...); empty when none.
std::string FindInstalledFontFile(const std::string& family, const std::string& style);

// Makes "font" descriptions and the built-in font work (keeps the other hooks installed).
void InstallFontDescriptions();
} // namespace databuilder
