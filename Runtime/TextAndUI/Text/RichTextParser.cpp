/*
 * Scans a UTF-16 text once from left to right and turns each tag it recognises into a change
 * record. ParseTextFormatChanges drives the scan: ParseRichTextTagName matches a name and leaves
 * the position on the character behind it, the value and attribute parsers move on to the closing
 * ">", and the distance covered becomes the record's length. All of them share that position by
 * reference, so each must stop exactly where the next one starts reading. At the end
 * CheckTextFormatNesting accepts or rejects the records as a whole.
 */
#include "Runtime/TextAndUI/Text/RichTextParser.h"

#include "Runtime/TextAndUI/Text/UTF16String.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// The place in this list is the tag index, so the list, TagIndex and kTagFlags must keep the same
// order and length. Names are in lower case because NameAt folds only the text's side.
const char* const kTagNames[] = {"b", "i", "color", "size", "material", "quad", "x", "y", "width", "height"};
constexpr int kTagCount = 10;
enum TagIndex
{
    kTagBold = 0,
    kTagItalic = 1,
    kTagColor = 2,
    kTagSize = 3,
    kTagMaterial = 4,
    kTagQuad = 5,
    kTagX = 6,
    kTagY = 7,
    kTagWidth = 8,
    kTagHeight = 9,
};
// What an opening tag of each name does; the quad attribute names make records
// that can never nest, so a text naming them shows its tags.
const uint32_t kTagFlags[] = {kFormatBold, kFormatItalic, kFormatColor, kFormatSize, kFormatMaterial, kFormatImage,
                              kFormatClosing, kFormatClosing, kFormatClosing, kFormatClosing};

struct NamedColor
{
    const char* name;
    ColorRGBA32 color;
};
const NamedColor kNamedColors[] = {
    {"red", {255, 0, 0, 255}},        {"cyan", {0, 255, 255, 255}},     {"blue", {0, 0, 255, 255}},
    {"darkblue", {0, 0, 160, 255}},   {"lightblue", {173, 216, 230, 255}}, {"purple", {128, 0, 128, 255}},
    {"yellow", {255, 255, 0, 255}},   {"lime", {0, 255, 0, 255}},       {"fuchsia", {255, 0, 255, 255}},
    {"white", {255, 255, 255, 255}},  {"silver", {192, 192, 192, 255}}, {"grey", {128, 128, 128, 255}},
    {"black", {0, 0, 0, 255}},        {"orange", {255, 165, 0, 255}},   {"brown", {165, 42, 42, 255}},
    {"maroon", {128, 0, 0, 255}},     {"green", {0, 128, 0, 255}},      {"olive", {128, 128, 0, 255}},
    {"navy", {0, 0, 128, 255}},       {"teal", {0, 128, 128, 255}},     {"aqua", {0, 255, 255, 255}},
    {"magenta", {255, 0, 255, 255}},
};

uint16_t LowerAscii(uint16_t c)
{
    return c >= 'A' && c <= 'Z' ? uint16_t(c - 'A' + 'a') : c;
}

// Whether the name stands at pos (ASCII case ignored) and the text goes on after it.
bool NameAt(const UTF16String& text, int pos, const char* name)
{
    const int length = int(std::strlen(name));
    // The comparison is >= and not > so that one more character is left behind the name: callers
    // read text[pos + length] without a check of their own. "<b" at the end of a text is therefore
    // no tag.
    if (pos < 0 || pos + length >= text.length)
        return false;
    for (int k = 0; k < length; ++k)
        if (LowerAscii(text.text[pos + k]) != uint16_t(name[k]))
            return false;
    return true;
}

// Decimal integer: leading white space, a sign, digits up to the first other
// character; no digits give 0, values past an int are held at its limits.
int ParseInteger(const std::string& value)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    int64_t result = 0;
    // Holding the value at 2^32 after each digit keeps the next multiplication far from
    // overflowing 64 bits, and is still past both int limits, so "99999999999" ends as INT32_MAX
    // and its negative as INT32_MIN.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        result = std::min<int64_t>(result * 10 + (value[i] - '0'), int64_t(1) << 32);
    if (negative)
        result = -result;
    return int(std::max<int64_t>(std::min<int64_t>(result, INT32_MAX), INT32_MIN));
}

int RoundSizeToInt(float value)
{
    // Halves go up: 12.5 gives 13 and -2.5 gives -2. The clamp is done in double, which holds both
    // int limits exactly, because converting an out-of-range value to int is undefined.
    const double rounded = std::floor(double(value) + 0.5);
    if (std::isnan(rounded))
        return 0;
    return int(std::max(std::min(rounded, double(INT32_MAX)), double(INT32_MIN)));
}

uint8_t HexPair(char high, char low)
{
    // The high digit needs no exact offset, since the shift and the mask drop its upper bits: "a"
    // is 97 - 7 = 0x5A, which becomes 0x5A0 and then 0xA0. The low digit is converted exactly for
    // 0-9, A-F and a-f.
    const int h = high < 58 ? high : high - 7;
    const int l = low < 58 ? low - 48 : (low <= 90 ? low - 55 : low - 87);
    return uint8_t(((h << 4) | l) & 0xFF);
}
} // namespace

// On a match pos moves to the character after the name; on -1 it stays, so the caller can step on
// by one. closing is written as soon as a "<" with something behind it is found, even if no name
// follows.
int ParseRichTextTagName(const UTF16String& text, int& pos, bool& closing)
{
    if (pos < 0 || pos >= text.length - 1 || text.text[pos] != '<')
        return -1;
    int start = pos + 1;
    closing = text.text[start] == '/';
    if (closing)
        ++start;
    for (int i = 0; i < kTagCount; ++i)
    {
        if (!NameAt(text, start, kTagNames[i]))
            continue;
        const int after = start + int(std::strlen(kTagNames[i]));
        const uint16_t next = text.text[after];
        // The character behind the name decides whether this is a tag: "<bold>" starts with "b"
        // but goes on with "o", "</color=red>" has a value on a closing tag, and "<b >" has a
        // space that just quad may have. None of these match.
        if ((next == '=' && !closing) || (next == ' ' && i == kTagQuad) || next == '>')
        {
            pos = after;
            return i;
        }
    }
    return -1;
}

// Works as ParseRichTextTagName does, but without a bracket and with "=" as the required next
// character, where pos is left for ParseRichTextValue.
int ParseRichTextAttributeName(const UTF16String& text, int& pos)
{
    for (int i = 0; i < kTagCount; ++i)
    {
        if (!NameAt(text, pos, kTagNames[i]))
            continue;
        const int after = pos + int(std::strlen(kTagNames[i]));
        if (text.text[after] == '=')
        {
            pos = after;
            return i;
        }
    }
    return -1;
}

// Expects pos on "="; otherwise the value is empty and pos stays, which is how "<color>" comes to
// white and "<size>" to 0. The ">" or space that ends the value is not consumed. Without one, pos
// ends at the text's length.
std::string ParseRichTextValue(const UTF16String& text, int& pos, bool stopAtSpace)
{
    std::string value;
    if (pos < 0 || pos >= text.length || text.text[pos] != '=')
        return value;
    ++pos;
    for (; pos < text.length; ++pos)
    {
        const uint16_t c = text.text[pos];
        if (c == '>' || (stopAtSpace && c == ' '))
            break;
        value.push_back(char(c & 0xFF));
    }
    // Quotes are taken off after the value has been cut, so they do not protect a space or ">"
    // inside them. Two quotes with nothing between are kept as they are.
    if (value.size() > 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

// White is the answer for an unknown name and for a "#" value of unsupported length. Six digits
// leave alpha at 255.
ColorRGBA32 ParseRichTextColor(const std::string& value)
{
    ColorRGBA32 color(255, 255, 255, 255);
    if (!value.empty() && value[0] == '#')
    {
        std::string digits = value;
        // The short forms double each digit: "#f80" becomes "#ff8800", and a fourth digit becomes
        // the alpha pair.
        if (digits.size() == 4 || digits.size() == 5)
        {
            // Built up from one character: assigning the one-character
            // literal makes g++ 12 warn of an overlapping copy (-Wrestrict).
            digits.assign(1, '#');
            for (size_t i = 1; i < value.size(); ++i)
                digits.append(2, value[i]);
        }
        if (digits.size() == 7 || digits.size() == 9)
        {
            color.r = HexPair(digits[1], digits[2]);
            color.g = HexPair(digits[3], digits[4]);
            color.b = HexPair(digits[5], digits[6]);
            if (digits.size() == 9)
                color.a = HexPair(digits[7], digits[8]);
        }
        return color;
    }
    for (const NamedColor& named : kNamedColors)
    {
        if (value.size() != std::strlen(named.name))
            continue;
        bool equal = true;
        for (size_t i = 0; i < value.size() && equal; ++i)
            equal = LowerAscii(uint8_t(value[i])) == uint8_t(named.name[i]);
        if (equal)
            return named.color;
    }
    return color;
}

// Walks to the ">" or the text's end and leaves pos there, since the caller derives the tag's
// length from it. Characters that start no attribute are stepped over one at a time, and a
// repeated attribute overwrites the earlier value.
void ParseQuadAttributes(const UTF16String& text, int& pos, TextFormatChange& quad)
{
    while (pos >= 0 && pos < text.length && text.text[pos] != '>')
    {
        int at = pos;
        const int attribute = ParseRichTextAttributeName(text, at);
        if (attribute < 0)
        {
            ++pos;
            continue;
        }
        pos = at;
        switch (attribute)
        {
        case kTagColor:
            quad.flags |= kFormatColor;
            quad.color = ParseRichTextColor(ParseRichTextValue(text, pos, true));
            break;
        case kTagSize:
            quad.flags |= kFormatSize;
            quad.size = ParseInteger(ParseRichTextValue(text, pos, true));
            break;
        case kTagMaterial:
            quad.flags |= kFormatMaterial;
            quad.material = ParseInteger(ParseRichTextValue(text, pos, true));
            break;
        case kTagX:
        case kTagY:
        case kTagWidth:
        case kTagHeight:
        {
            const std::string value = ParseRichTextValue(text, pos, true);
            char* end = nullptr;
            const float number = std::strtof(value.c_str(), &end);
            // Without a readable number the field keeps its default: 0 for x and y, 1 for width
            // and height.
            if (end != value.c_str())
            {
                float* field = attribute == kTagX ? &quad.x
                               : attribute == kTagY ? &quad.y
                               : attribute == kTagWidth ? &quad.width
                                                        : &quad.height;
                *field = number;
            }
            break;
        }
        default:
            break;  // b, i and quad take no value: the characters after the name are skipped
        }
    }
}

// A closing record must carry the same flags as the innermost open one, and nothing may stay open.
// "<b><i></b></i>" fails at "</b>", because italic is on top of the stack.
bool CheckTextFormatNesting(const std::vector<TextFormatChange>& changes)
{
    std::vector<uint32_t> open;
    for (const TextFormatChange& change : changes)
    {
        if (!(change.flags & kFormatClosing))
        {
            open.push_back(change.flags);
            continue;
        }
        if (open.empty() || (change.flags & ~uint32_t(kFormatClosing)) != open.back())
            return false;
        open.pop_back();
    }
    return open.empty();
}

// Records are appended and the nesting check covers the whole vector, so changes should be empty
// on entry.
void ParseTextFormatChanges(const UTF16String& text, std::vector<TextFormatChange>& changes, float scale)
{
    for (int p = 0; p < text.length;)
    {
        int pos = p;
        bool closing = false;
        const int tag = ParseRichTextTagName(text, pos, closing);
        if (tag < 0)
        {
            ++p;
            continue;
        }
        TextFormatChange change;
        change.position = p;
        change.flags = kTagFlags[tag];
        if (closing)
            change.flags |= kFormatClosing;
        else if (tag == kTagColor)
            change.color = ParseRichTextColor(ParseRichTextValue(text, pos, false));
        else if (tag == kTagSize)
            change.size = RoundSizeToInt(float(ParseInteger(ParseRichTextValue(text, pos, false))) * scale);
        else if (tag == kTagMaterial)
            change.material = ParseInteger(ParseRichTextValue(text, pos, false));
        else if (tag == kTagQuad)
            ParseQuadAttributes(text, pos, change);
        // pos is on the ">", hence the + 1: "<size=20>" at 0 ends with pos 8 and length 9. An
        // unterminated tag has pos at the text's end, so its length reaches one past it; the
        // layout cuts that off.
        change.length = pos - p + 1;
        changes.push_back(change);
        // A quad closes itself at once. The end copies the flags, attribute flags included, so
        // that it matches its opening in the nesting check and pops the format again. A written
        // "</quad>" thus finds nothing to close and fails the check.
        if (tag == kTagQuad && !closing)
        {
            TextFormatChange end = change;
            end.length = 0;
            end.flags |= kFormatClosing;
            changes.push_back(end);
        }
        p = pos + 1;
    }
    if (!changes.empty() && !CheckTextFormatNesting(changes))
        changes.clear();
}
