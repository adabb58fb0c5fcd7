#pragma once
// Conversions between the engine's UTF-8 strings and the UTF-16 text of the
// Windows interface, and between engine paths ("/") and Windows paths ("\").
// Invalid UTF-8 becomes U+FFFD, as Windows converts it (no flags are passed).
//
//   WideString wide;
//   ConvertToWindowsPath("Mono/etc", wide);     // u"Mono\\etc"
//   EngineString path;
//   ConvertWindowsPathToUTF8(wide, path);       // "Mono/etc"

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"
#include "Runtime/PlatformServices/Text/WideString.h"

// Code page of UTF-8.
constexpr unsigned kCodePageUTF8 = 65001;

// NUL-terminated UTF-8 into a buffer of capacity units, NUL-terminated. Returns
// the units written (terminator included), or 0 with an empty text in the
// buffer when the conversion fails or does not fit.
int UTF8ToWideBuffer(const char* text, char16_t* buffer, int capacity);
// A run of byteCount bytes (no terminator needed); empty for 0 bytes or a failure.
void ConvertUTF8toUTF16(const char* text, int byteCount, WideString& out);
// A run of unitCount units into the code page (only UTF-8 exists here); empty
// for 0 units or a failure.
void ConvertUTF16ToCodePage(const char16_t* text, int unitCount, EngineString& out, unsigned codePage);
// NUL-terminated UTF-16 into UTF-8.
void ConvertUTF16toUTF8(const char16_t* text, EngineString& out);
// The same under the name the asset-loading code knows it by.
void ConvertWideToUTF8(const char16_t* text, EngineString& out);
// UTF-16 paths into engine paths: every "\" becomes "/".
void ConvertWindowsPathToUTF8(const WideString& text, EngineString& out);
void ConvertWidePathToUTF8(const char16_t* text, EngineString& out);
// An engine path into a Windows path: every "/" becomes "\". The whole path is
// converted, however long.
void ConvertToWindowsPath(const EngineString& path, WideString& out);
WideString ToWindowsPath(const EngineString& path);
// Every "\" becomes "/", in place.
void ConvertBackslashesToSlashes(EngineString& text);
