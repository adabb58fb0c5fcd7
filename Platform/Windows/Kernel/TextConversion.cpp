/*
 * Converts between UTF-8 and UTF-16 under the Win32 function names, accepting no other code page.
 * Both directions decode one code point at a time, re-encode it, and add its size to a running
 * total that becomes the return value. With a capacity of zero nothing is stored and the total
 * tells the caller how large a buffer is needed. Zero is also the failure value, with the reason
 * in the last error.
 */
#include "Platform/Windows/WinKernel.h"

#include <cstring>

namespace
{
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 sequence at text[i] (i < length); returns false for an
// invalid one (overlong, surrogate, beyond U+10FFFF, truncated), consuming one byte.
bool DecodeUtf8(const unsigned char* text, int length, int& i, uint32_t& codePoint)
{
    const unsigned char lead = text[i];
    int extra;
    uint32_t minimum;
    if (lead < 0x80)
    {
        codePoint = lead;
        ++i;
        return true;
    }
    // The lead byte gives the number of continuation bytes, its own payload bits, and the smallest
    // code point that may use this length.
    if ((lead & 0xE0) == 0xC0) { extra = 1; codePoint = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; codePoint = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; codePoint = lead & 0x07; minimum = 0x10000; }
    else
    {
        ++i;
        return false;
    }
    // The last byte needed is text[i + extra], so that index must lie below length before the loop
    // reads it.
    if (i + extra >= length)  // truncated
    {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k)
    {
        const unsigned char next = text[i + k];
        if ((next & 0xC0) != 0x80)
        {
            ++i;
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 required for two
    // bytes.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    {
        ++i;
        return false;
    }
    i += extra + 1;
    return true;
}
} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR output, int capacity)
{
    if (codePage != CP_UTF8 || !text || length == 0 || length < -1 || capacity < 0 || (capacity > 0 && !output))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The terminator is counted and converted along with the text. With an explicit length none is
    // added, so the output is terminated only if the input included one.
    if (length == -1)
        length = static_cast<int>(std::strlen(text)) + 1;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    for (int i = 0; i < length;)
    {
        uint32_t codePoint;
        if (!DecodeUtf8(bytes, length, i, codePoint))
        {
            if (flags & MB_ERR_INVALID_CHARS)
            {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            // Only one byte was consumed, so the rest of a broken sequence is examined afresh: a
            // text ending in E2 82 yields two replacement characters.
            codePoint = kReplacementCharacter;
        }
        const int units = codePoint >= 0x10000 ? 2 : 1;
        if (capacity > 0)
        {
            // Checked for the whole character, so a surrogate pair is never split. Units stored
            // before the failure remain in the buffer.
            if (written + units > capacity)
            {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (units == 2)
            {
                // For U+1F600, v is 0xF600: the upper ten bits give D83D and the lower ten give
                // DE00.
                const uint32_t v = codePoint - 0x10000;
                output[written] = static_cast<WCHAR>(0xD800 | (v >> 10));
                output[written + 1] = static_cast<WCHAR>(0xDC00 | (v & 0x3FF));
            }
            else
            {
                output[written] = static_cast<WCHAR>(codePoint);
            }
        }
        written += units;
    }
    return written;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR output, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    // As on Windows, UTF-8 has no default character.
    if (codePage != CP_UTF8 || !text || length == 0 || length < -1 || capacity < 0 || (capacity > 0 && !output) ||
        defaultChar || usedDefaultChar)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (length == -1)
    {
        length = 0;
        while (text[length])
            ++length;
        // Includes the terminator in the conversion, as the -1 length does in MultiByteToWideChar.
        ++length;
    }
    int written = 0;
    for (int i = 0; i < length;)
    {
        uint32_t codePoint = text[i++];
        // A high surrogate is joined only with a low one directly after it, and i < length keeps
        // that look-ahead inside the text. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i++] - 0xDC00);
        else if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            codePoint = kReplacementCharacter;  // a lone surrogate
        // Encoded into a scratch array first, so the size is known before the output is touched.
        // U+1F600 becomes F0 9F 98 80.
        unsigned char encoded[4];
        int units;
        if (codePoint < 0x80) { encoded[0] = static_cast<unsigned char>(codePoint); units = 1; }
        else if (codePoint < 0x800)
        {
            encoded[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
            encoded[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
            units = 2;
        }
        else if (codePoint < 0x10000)
        {
            encoded[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
            encoded[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
            units = 3;
        }
        else
        {
            encoded[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
            encoded[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
            encoded[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
            units = 4;
        }
        if (capacity > 0)
        {
            if (written + units > capacity)
            {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(output + written, encoded, static_cast<size_t>(units));
        }
        written += units;
    }
    return written;
}
