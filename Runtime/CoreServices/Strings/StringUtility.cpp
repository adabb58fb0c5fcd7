/*
 * Compares, parses, trims and splits text and converts bytes to and from hex, one byte at a time
 * and without regard to the locale's letter case. The case-blind functions fold both sides through
 * the same helper. The overloads for engine strings pass their characters on to the plain-text
 * versions, so the rules live in one place. Parsing reports no errors: unusable input gives a
 * number such as 0.
 */
#include "Runtime/CoreServices/Strings/StringUtility.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// The offsets put the letters right after 9: "A" is 65 - 55 = 10 and "a" is 97 - 87 = 10.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 55;
    if (c >= 'a' && c <= 'z')
        return c - 87;
    return 0;
}
} // namespace

int StrCmp(const char* a, const char* b)
{
    // Testing only a for its end is enough: if b ends first, its terminator differs from *a and
    // stops the loop.
    while (*a && *a == *b)
    {
        ++a;
        ++b;
    }
    // Bytes from 0x80 up count as negative, so they sort before ASCII: 0xC3 against "a" gives -61
    // - 97 = -158.
    return static_cast<signed char>(*a) - static_cast<signed char>(*b);
}

int StrICmp(const char* a, const char* b)
{
    while (*a && FoldAsciiUpper(*a) == FoldAsciiUpper(*b))
    {
        ++a;
        ++b;
    }
    return static_cast<signed char>(FoldAsciiUpper(*a)) - static_cast<signed char>(FoldAsciiUpper(*b));
}

bool BeginsWith(const char* text, const char* prefix)
{
    // strncmp stops at the end of text, so a text shorter than the prefix simply compares unequal.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool BeginsWith(const EngineString& text, const char* prefix)
{
    return BeginsWith(text.c_str(), prefix);
}

EngineString ToLower(const EngineString& text)
{
    EngineString result(text);
    for (char& c : result)
        c = FoldAsciiUpper(c);
    return result;
}

bool BeginsWithNoCase(const EngineString& text, const EngineString& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (FoldAsciiUpper(text[i]) != FoldAsciiUpper(prefix[i]))
            return false;
    return true;
}

int StringToInt(const char* text)
{
    errno = 0;
    // Parsing stops at the first character that is not a digit: "12ab" gives 12, and a text
    // without a number gives 0. The clamps below matter where long is wider than int.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool IsNumericString(const char* text)
{
    bool seenDigit = false;
    bool seenPoint = false;
    for (const char* p = text; *p; ++p)
    {
        const char c = *p;
        if ((c == '+' || c == '-') && p == text)
            continue;
        // One flag covers both marks, so "1,5" passes while "1.2,3" is rejected at the comma.
        if ((c == '.' || c == ',') && !seenPoint)
        {
            seenPoint = true;
            continue;
        }
        if (c >= '0' && c <= '9')
        {
            seenDigit = true;
            continue;
        }
        return false;
    }
    // A sign or point alone is not a number.
    return seenDigit;
}

bool IsNumericString(const EngineString& text)
{
    return IsNumericString(text.c_str());
}

float SimpleStringToFloat(const char* text, int* consumed)
{
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    long double value = 0.0L;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10.0L + static_cast<long double>(*p - '0');
        ++p;
    }
    if (*p == '.')
    {
        ++p;
        long double weight = 0.1L;
        while (*p >= '0' && *p <= '9')
        {
            // Each digit weighs a tenth of the one before: ".25" adds 2 x 0.1, then 5 x 0.01.
            value += static_cast<long double>(*p - '0') * weight;
            weight *= 0.1L;
            ++p;
        }
    }
    // p rests on the first unread character: "-1.5x" reports 4.
    if (consumed)
        *consumed = static_cast<int>(p - text);
    return static_cast<float>(negative ? -value : value);
}

EngineString Trim(const EngineString& text, const char* characters)
{
    const size_t first = text.find_first_not_of(characters);
    if (first == EngineString::npos)
        return EngineString();
    // A kept character exists by now, so last is at least first.
    const size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

EngineStringArray SplitString(const char* text, size_t length, char separator)
{
    EngineStringArray pieces;
    size_t start = 0;
    // Runs one step past the last character to close the final piece; i == length is tested first,
    // so text[length] is never read.
    for (size_t i = 0; i <= length; ++i)
    {
        if (i == length || text[i] == separator)
        {
            if (i > start)
                pieces.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    return pieces;
}

EngineStringArray SplitString(const EngineString& text, char separator)
{
    return SplitString(text.data(), text.size(), separator);
}

void BytesToHex(const uint8_t* bytes, size_t count, char* output)
{
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i)
    {
        output[2 * i] = kDigits[bytes[i] >> 4];
        output[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
}

EngineString BytesToHexString(const void* bytes, size_t count)
{
    // Sized up front because BytesToHex writes by index and adds no terminator.
    EngineString result(2 * count, '\0');
    BytesToHex(static_cast<const uint8_t*>(bytes), count, result.data());
    return result;
}

void HexToBytes(const char* text, size_t count, uint8_t* output)
{
    // "4F" gives 4 x 16 + 15 = 79; "ZZ" gives 595, of which the low 8 bits, 83, are kept.
    for (size_t i = 0; i < count; ++i)
        output[i] = static_cast<uint8_t>((HexDigitValue(text[2 * i]) << 4) + HexDigitValue(text[2 * i + 1]));
}
