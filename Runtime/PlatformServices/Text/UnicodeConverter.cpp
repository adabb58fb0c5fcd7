/*
 * Converts between UTF-8 and UTF-16 one code point at a time. The two pointer-based converters
 * read a whole sequence, check it, and write it only if all of its output fits, so on any stop the
 * caller's pointers rest between complete characters. The wrappers below them size the output for
 * the worst case, convert leniently and trim to what was written. They fail only on illegal input,
 * so a sequence cut off by the end of the input is dropped without an error.
 */
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"

#include "Runtime/CoreServices/Strings/EngineString.h"

namespace
{
constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaximumCodePoint = 0x10FFFF;

// Trailing bytes after a lead byte (the classic table: 4 and 5 for the
// obsolete long forms, which are then refused as ill formed).
int TrailingBytes(uint8_t lead)
{
    // Stray trailing bytes (80 to BF) also get 0 here; IsWellFormed refuses them afterwards.
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// Reads length bytes, so the caller must first make sure that many remain.
bool IsWellFormed(const uint8_t* sequence, int length)
{
    const uint8_t lead = sequence[0];
    // 80 to BF cannot lead, C0 and C1 could only begin overlong forms, and F5 upwards would pass
    // U+10FFFF.
    if ((lead >= 0x80 && lead <= 0xC1) || lead >= 0xF5)
        return false;
    for (int i = length - 1; i >= 1; --i)
    {
        const uint8_t trail = sequence[i];
        if (trail < 0x80 || trail > 0xBF)
            return false;
    }
    if (length >= 2)
    {
        const uint8_t second = sequence[1];
        // The loop above has already held the second byte to 80 to BF, so one bound per lead is
        // enough. E0 and F0 refuse overlong forms (E0 80 80 would be U+0000), ED refuses the
        // surrogates and F4 anything above U+10FFFF.
        switch (lead)
        {
        case 0xE0: if (second < 0xA0) return false; break;
        case 0xED: if (second > 0x9F) return false; break;
        case 0xF0: if (second < 0x90) return false; break;
        case 0xF4: if (second > 0x8F) return false; break;
        default: break;
        }
    }
    return true;
}
} // namespace

UnicodeConversionResult ConvertUTF8toUTF16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target,
                                           char16_t* targetEnd, bool lenient)
{
    // The marker bits of a lead byte, indexed by the number of trailing bytes.
    static const uint32_t kLeadMarks[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    UnicodeConversionResult result = kConversionOK;
    const uint8_t* in = source;
    char16_t* out = target;
    while (in < sourceEnd)
    {
        const int trailing = TrailingBytes(*in);
        // Lead and trailing bytes must both fit: with 2 trailing bytes and 2 bytes left, 2 >= 2
        // stops here. This has to precede IsWellFormed, which would read past the end.
        if (trailing >= sourceEnd - in)
        {
            result = kConversionSourceExhausted;
            break;
        }
        if (!IsWellFormed(in, trailing + 1))
        {
            result = kConversionSourceIllegal;
            break;
        }
        // E2 82 AC: E2 - E0 = 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is
        // U+20AC.
        uint32_t codePoint = static_cast<uint32_t>(*in) - kLeadMarks[trailing];
        for (int i = 1; i <= trailing; ++i)
            codePoint = (codePoint << 6) + (in[i] & 0x3Fu);
        if (out >= targetEnd)
        {
            result = kConversionTargetExhausted;
            break;
        }
        if (codePoint <= 0xFFFF)
        {
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            {
                if (!lenient)
                {
                    result = kConversionSourceIllegal;
                    break;
                }
                codePoint = kReplacementCharacter;
            }
            *out++ = static_cast<char16_t>(codePoint);
        }
        else if (codePoint > kMaximumCodePoint)
        {
            if (!lenient)
            {
                result = kConversionSourceIllegal;
                break;
            }
            *out++ = static_cast<char16_t>(kReplacementCharacter);
        }
        else
        {
            // Needs room for both surrogates, so half a pair is never written.
            if (out + 1 >= targetEnd)
            {
                result = kConversionTargetExhausted;
                break;
            }
            // U+1F600 leaves F600; its upper bits, 3D, give D83D and its lower ten, 200, give
            // DE00.
            codePoint -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        }
        in += trailing + 1;
    }
    // Every break above leaves in at the start of the sequence that was not converted, so the
    // caller can resume there.
    source = in;
    target = out;
    return result;
}

UnicodeConversionResult ConvertUTF16toUTF8(const char16_t*& source, const char16_t* sourceEnd, uint8_t*& target,
                                           uint8_t* targetEnd, bool lenient)
{
    UnicodeConversionResult result = kConversionOK;
    const char16_t* in = source;
    uint8_t* out = target;
    while (in < sourceEnd)
    {
        // in moves on before the checks, so each stop goes back to start to leave the character
        // unread.
        const char16_t* start = in;
        uint32_t codePoint = *in++;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF)
        {
            // A high surrogate that ends the input stands for itself.
            if (in < sourceEnd)
            {
                const uint32_t low = *in;
                if (low >= 0xDC00 && low <= 0xDFFF)
                {
                    // D83D DE00: 3D shifted by 10 is F400, plus 200, plus 10000 gives U+1F600.
                    codePoint = ((codePoint - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                    ++in;
                }
                else if (!lenient)
                {
                    in = start;
                    result = kConversionSourceIllegal;
                    break;
                }
            }
        }
        else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF && !lenient)
        {
            in = start;
            result = kConversionSourceIllegal;
            break;
        }
        const int bytes = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        // Checked before any byte is written, so a sequence is stored whole or not at all.
        if (targetEnd - out < bytes)
        {
            in = start;
            result = kConversionTargetExhausted;
            break;
        }
        static const uint8_t kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
        // Fills from the last byte backwards, six bits each, until only the lead's bits remain.
        // U+20AC writes AC, then 82, and the 2 left over joins E0 as E2.
        for (int i = bytes - 1; i >= 1; --i)
        {
            out[i] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
            codePoint >>= 6;
        }
        out[0] = static_cast<uint8_t>(codePoint | kLeadMarks[bytes]);
        out += bytes;
    }
    source = in;
    target = out;
    return result;
}

bool UTF8ToUTF16(const char* source, size_t length, char16_t* output, size_t& count)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(source);
    char16_t* out = output;
    // length units suffice: one to three bytes become one unit and four bytes become two.
    const UnicodeConversionResult result = ConvertUTF8toUTF16(in, in + length, out, output + length, true);
    if (result == kConversionSourceIllegal)
    {
        count = 0;
        return false;
    }
    count = static_cast<size_t>(out - output);
    return true;
}

bool UTF8ToUTF16String(const EngineString& text, dynamic_array<char16_t>& output)
{
    // Sized for the worst case first, then cut to count, which is 0 after illegal input.
    output.resize(text.size());
    size_t count = 0;
    const bool converted = UTF8ToUTF16(text.data(), text.size(), output.data(), count);
    output.resize(count);
    return converted;
}

bool UTF16ToUTF8String(const dynamic_array<char16_t>& units, EngineString& output)
{
    // More than enough: a single unit needs at most 3 bytes and a surrogate pair 4 for its two
    // units.
    output.resize(units.size() * 4);
    const char16_t* in = units.data();
    uint8_t* begin = reinterpret_cast<uint8_t*>(&output[0]);
    uint8_t* out = begin;
    const UnicodeConversionResult result =
        ConvertUTF16toUTF8(in, in + units.size(), out, begin + output.size(), true);
    if (result == kConversionSourceIllegal)
    {
        output.clear();
        return false;
    }
    output.resize(static_cast<size_t>(out - begin));
    return true;
}
