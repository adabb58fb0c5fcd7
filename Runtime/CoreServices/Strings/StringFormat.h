#pragma once
// printf-style formatting into engine strings. Every form formats into a
// 10240-byte buffer first, so a result holds at most 10239 characters.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdarg>

constexpr int kFormatBufferSize = 10240;

EngineString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
EngineString FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
TempString FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%i"
EngineString IntToString(int value);

// a + b, with the result's capacity reserved up front.
EngineString ConcatCStrings(const char* a, const char* b);
EngineString ConcatStringAndCString(const EngineString& a, const char* b);
