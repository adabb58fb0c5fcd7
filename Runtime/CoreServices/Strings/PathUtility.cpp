/*
 * Splits, joins and compares paths purely by their characters, without asking the file system. The
 * splitting functions search backwards for the last slash or dot, and both fixed joins hand their
 * separator to one shared function. The two conversions to backslashes write into the caller's
 * memory instead of returning a string.
 */
#include "Runtime/CoreServices/Strings/PathUtility.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"

EngineString GetPathExtension(const EngineString& path)
{
    for (size_t i = path.size(); i > 0; --i)
    {
        const char c = path[i - 1];
        if (c == '/')
            break;
        // Here i is one past the dot: a/b.c gives "c" from i = 4, and a trailing dot gives an
        // empty text.
        if (c == '.')
            return path.substr(i);
    }
    return EngineString();
}

EngineString StripPathExtension(const EngineString& path)
{
    const size_t dot = path.rfind('.');
    if (dot == EngineString::npos)
        return path;
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name: a.b/c has its dot at 1 and its slash
    // at 3, so it stays whole.
    if (slash != EngineString::npos && slash > dot)
        return path;
    return path.substr(0, dot);
}

EngineString GetParentPath(const EngineString& path)
{
    const size_t slash = path.rfind('/');
    return slash == EngineString::npos ? EngineString() : path.substr(0, slash);
}

EngineString GetPathFileName(const EngineString& path)
{
    const size_t slash = path.rfind('/');
    return slash == EngineString::npos ? path : path.substr(slash + 1);
}

EngineString JoinPathWithSeparator(const EngineString& a, const EngineString& b, char separator)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    const bool aEnds = a.back() == separator;
    const bool bStarts = b.front() == separator;
    EngineString result;
    result.reserve(a.size() + b.size() + 1);
    result.append(a);
    // Both sides bring a separator, so b is copied from index 1: "a/" and "/b" give "a/b".
    if (aEnds && bStarts)
        result.append(b, 1, EngineString::npos);
    else
    {
        if (!aEnds && !bStarts)
            result.push_back(separator);
        result.append(b);
    }
    return result;
}

EngineString JoinPath(const EngineString& a, const EngineString& b)
{
    return JoinPathWithSeparator(a, b, '/');
}

EngineString JoinWindowsPath(const EngineString& a, const EngineString& b)
{
    return JoinPathWithSeparator(a, b, '\\');
}

EngineString AppendPathExtension(const EngineString& path, const EngineString& extension)
{
    if (extension.empty())
        return path;
    EngineString result;
    result.reserve(path.size() + 1 + extension.size());
    result.append(path);
    result.push_back('.');
    result.append(extension);
    return result;
}

bool PathStartsWithNoCase(const EngineString& path, const EngineString& prefix)
{
    if (prefix.size() > path.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (FoldAsciiUpper(path[i]) != FoldAsciiUpper(prefix[i]))
            return false;
    // The match must end at a folder border. The order of the tests matters: equal sizes are ruled
    // out before path[prefix.size()] is read, and an empty prefix before back() is called.
    return prefix.empty() || prefix.size() == path.size() || path[prefix.size()] == '/' || prefix.back() == '/';
}

void ConvertSlashesToBackslashes(EngineString& path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
}

void ToWindowsWidePath(const char* utf8, char16_t* output, int capacity)
{
    if (!output || capacity <= 0)
        return;
    // The length -1 converts the terminator too, so the loop below finds its end. A result of 0
    // means failure, such as a short buffer, and the output is then emptied.
    if (!utf8 || MultiByteToWideChar(CP_UTF8, 0, utf8, -1, output, capacity) == 0)
    {
        output[0] = u'\0';
        return;
    }
    for (char16_t* c = output; *c; ++c)
        if (*c == u'/')
            *c = u'\\';
}
