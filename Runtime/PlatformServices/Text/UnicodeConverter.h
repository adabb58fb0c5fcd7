#pragma once
// Conversions between UTF-8 (the engine's strings) and UTF-16 (the Windows
// interface, the GUI and the audio engine), by the Unicode standard's
// definitions of the two forms, with a fixed answer for malformed input and
// short output:
//
//   const uint8_t* in = bytes;  char16_t* out = units;
//   UnicodeConversionResult r = ConvertUTF8toUTF16(in, bytes + n, out, units + capacity, true);
//   // in and out now point where the conversion stopped.
//
// Lenient conversion writes U+FFFD for a surrogate or an out-of-range code
// point decoded from UTF-8, and encodes unpaired surrogates of UTF-16 as
// three-byte sequences; strict conversion stops at them with
// kConversionSourceIllegal. Ill-formed UTF-8 (bad trailing bytes, overlong
// forms, encoded surrogates such as ED A0 80, lead bytes C0, C1 and F5-FF)
// stops both at the sequence's first byte.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstddef>
#include <cstdint>

enum UnicodeConversionResult
{
    kConversionOK = 0,
    kConversionSourceExhausted = 1,  // the input ends inside a sequence
    kConversionTargetExhausted = 2,  // the output is full
    kConversionSourceIllegal = 3,
};

UnicodeConversionResult ConvertUTF8toUTF16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target,
                                           char16_t* targetEnd, bool lenient);
UnicodeConversionResult ConvertUTF16toUTF8(const char16_t*& source, const char16_t* sourceEnd, uint8_t*& target,
                                           uint8_t* targetEnd, bool lenient);

// Lenient conversion of length bytes into output, which must hold length
// units (always enough). False with count 0 for illegal input; an input that
// ends inside a sequence converts what comes before it and succeeds.
bool UTF8ToUTF16(const char* source, size_t length, char16_t* output, size_t& count);
// The array becomes the UTF-16 form of text; illegal input leaves it empty and returns false.
bool UTF8ToUTF16String(const EngineString& text, dynamic_array<char16_t>& output);
// The string becomes the UTF-8 form of the units; illegal input leaves it empty and returns false.
bool UTF16ToUTF8String(const dynamic_array<char16_t>& units, EngineString& output);
