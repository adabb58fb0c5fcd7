/*
 * Wraps the system's multibyte conversions for engine strings and wide strings. Most functions
 * convert in two passes: the first call measures, the second fills a string of that size, and a
 * mismatch leaves the output empty. The path functions build on these and also swap the slashes,
 * so paths use '/' in engine strings and '\\' in wide ones.
 */
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <algorithm>

// Returns the units written including the terminator, or 0 on failure, which covers a buffer too
// small for the text.
int UTF8ToWideBuffer(const char* text, char16_t* buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    const int written = text ? MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, capacity) : 0;
    // Whatever a failed call left in the buffer, the caller gets an empty, terminated text.
    if (written == 0)
        buffer[0] = u'\0';
    return written;
}

// Takes an explicit length, so text needs no terminator and none is counted in out.
void ConvertUTF8toUTF16(const char* text, int byteCount, WideString& out)
{
    out.clear();
    if (!text || byteCount <= 0)
        return;
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, byteCount, nullptr, 0);
    if (needed <= 0)
        return;
    out.resize(static_cast<size_t>(needed));
    if (MultiByteToWideChar(CP_UTF8, 0, text, byteCount, &out[0], needed) != needed)
        out.clear();
}

void ConvertUTF16ToCodePage(const char16_t* text, int unitCount, EngineString& out, unsigned codePage)
{
    out.clear();
    if (!text || unitCount <= 0)
        return;
    const int needed = WideCharToMultiByte(codePage, 0, text, unitCount, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return;
    out.resize(static_cast<size_t>(needed));
    if (WideCharToMultiByte(codePage, 0, text, unitCount, &out[0], needed, nullptr, nullptr) != needed)
        out.clear();
}

void ConvertUTF16toUTF8(const char16_t* text, EngineString& out)
{
    out.clear();
    if (!text || !text[0])
        return;
    // A length of -1 converts up to and including the terminator, so "abc" needs 4 and a result of
    // 1 would mean no text at all.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1)
        return;
    out.resize(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], needed, nullptr, nullptr) != needed)
    {
        out.clear();
        return;
    }
    out.resize(static_cast<size_t>(needed) - 1);  // the terminator was converted too
}

void ConvertWideToUTF8(const char16_t* text, EngineString& out)
{
    ConvertUTF16toUTF8(text, out);
}

void ConvertWindowsPathToUTF8(const WideString& text, EngineString& out)
{
    // Passes the length explicitly, unlike ConvertWidePathToUTF8, which stops at the first
    // terminator.
    ConvertUTF16ToCodePage(text.data(), static_cast<int>(text.size()), out, kCodePageUTF8);
    ConvertBackslashesToSlashes(out);
}

void ConvertWidePathToUTF8(const char16_t* text, EngineString& out)
{
    ConvertUTF16toUTF8(text, out);
    ConvertBackslashesToSlashes(out);
}

void ConvertToWindowsPath(const EngineString& path, WideString& out)
{
    ConvertUTF8toUTF16(path.data(), static_cast<int>(path.size()), out);
    // Done after the conversion, on whole UTF-16 units.
    std::replace(out.begin(), out.end(), u'/', u'\\');
}

WideString ToWindowsPath(const EngineString& path)
{
    WideString wide;
    ConvertToWindowsPath(path, wide);
    return wide;
}

void ConvertBackslashesToSlashes(EngineString& text)
{
    // Works byte by byte on UTF-8, where a multibyte character has no byte below 80, so no
    // character is split.
    std::replace(text.begin(), text.end(), '\\', '/');
}
