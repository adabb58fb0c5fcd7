#pragma once
// Comparison, parsing and hex helpers on engine strings and plain texts.
// Case folding here touches only the bytes "A"-"Z": digits, punctuation and
// the bytes of multi-byte UTF-8 characters are never changed.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

// Byte-wise; the difference of the first differing bytes (as signed chars), 0 when equal.
int StrCmp(const char* a, const char* b);
// The same after folding "A"-"Z" to lower case.
int StrICmp(const char* a, const char* b);
// The first strlen(prefix) characters of text equal prefix.
bool BeginsWith(const char* text, const char* prefix);
bool BeginsWith(const EngineString& text, const char* prefix);
// A copy of text with "A"-"Z" lowered.
EngineString ToLower(const EngineString& text);
// One byte with "A"-"Z" lowered.
inline char FoldAsciiUpper(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
bool BeginsWithNoCase(const EngineString& text, const EngineString& prefix);

// The standard decimal conversion (saturating at the 32-bit range).
int StringToInt(const char* text);
// An optional leading sign, digits, and at most one "." or ","; at least one digit.
bool IsNumericString(const char* text);
bool IsNumericString(const EngineString& text);
// Optional sign, digits, optional "." and fraction digits; no exponent.
// consumed (may be null) receives the number of characters read, the sign included.
float SimpleStringToFloat(const char* text, int* consumed = nullptr);

// The part from the first to the last character not in characters; empty when all are.
EngineString Trim(const EngineString& text, const char* characters);
// The pieces of text[0..length) between separators; empty pieces are skipped.
EngineStringArray SplitString(const char* text, size_t length, char separator);
EngineStringArray SplitString(const EngineString& text, char separator);

// Two lowercase hex characters per byte into output (2 x count characters, no terminator).
void BytesToHex(const uint8_t* bytes, size_t count, char* output);
EngineString BytesToHexString(const void* bytes, size_t count);
// count bytes from 2 x count characters, each byte 16 x first + second (kept to
// 8 bits). Letters are read as digits past 9 ("A"/"a" = 10 ... "Z"/"z" = 35) and
// any other character as 0: nothing is rejected.
void HexToBytes(const char* text, size_t count, uint8_t* output);
