#pragma once
// Rich-text markup: <b>, <i>, <color=...>, <size=...>, <material=...> and
// <quad ...> tags inside a text become TextFormatChange records in text order.
// The text itself is not changed: the layout hides the tag characters. Tags
// that do not nest properly drop every record, so such a text shows its tags.
//
//   std::vector<TextFormatChange> changes;
//   ParseTextFormatChanges(UTF16String("x<b>bold</b>"), changes, 1.0f);
//   // (position 1, length 3, bold), (position 8, length 4, closing bold)

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/TextAndUI/Text/TextFormatChange.h"

#include <string>
#include <vector>

class UTF16String;

// scale multiplies the values of size tags (the best fit of canvas text).
void ParseTextFormatChanges(const UTF16String& text, std::vector<TextFormatChange>& changes, float scale);

// The steps, for tests. Tag index 0..9 of "b", "i", "color", "size",
// "material", "quad", "x", "y", "width", "height", or -1.
int ParseRichTextTagName(const UTF16String& text, int& pos, bool& closing);
int ParseRichTextAttributeName(const UTF16String& text, int& pos);
std::string ParseRichTextValue(const UTF16String& text, int& pos, bool stopAtSpace);
ColorRGBA32 ParseRichTextColor(const std::string& value);
void ParseQuadAttributes(const UTF16String& text, int& pos, TextFormatChange& quad);
bool CheckTextFormatNesting(const std::vector<TextFormatChange>& changes);
