/*
 * Provides three shell path helpers: two query the file system through GetFileAttributesW, while
 * PathCanonicalizeW works on the text alone.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"
#include "Platform/Windows/WinShell.h"

BOOL PathFileExistsW(LPCWSTR path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

BOOL PathIsDirectoryW(LPCWSTR path)
{
    const DWORD attributes = GetFileAttributesW(path);
    // The error value has all bits set, so without this test a missing path would pass as a
    // directory.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    // Returns the attribute bit itself (16), not TRUE, so compare the result with zero.
    return static_cast<BOOL>(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Resolves "." and ".." and merges repeated separators after the root: "/a/./b/../c/" becomes
// "/a/c/". The result is built in a local buffer, so output may be the same buffer as path and
// stays unchanged on failure.
BOOL PathCanonicalizeW(LPWSTR output, LPCWSTR path)
{
    if (!output || !path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The first separator found is used throughout, so "a/b\c" becomes "a/b/c".
    WCHAR separator = u'\\';
    for (const WCHAR* c = path; *c; ++c)
    {
        if (*c == u'\\' || *c == u'/')
        {
            separator = *c;
            break;
        }
    }
    auto isSeparator = [](WCHAR c) { return c == u'\\' || c == u'/'; };
    // Part boundaries in the result, so ".." can drop the last one.
    WCHAR result[MAX_PATH];
    int length = 0;
    int rootLength = 0;
    const WCHAR* p = path;
    while (isSeparator(*p))
    {
        if (length >= MAX_PATH - 1)
        {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        result[length++] = separator;
        ++p;
    }
    // The leading separators form the root, which ".." cannot remove: "/../a" gives "/a".
    rootLength = length;
    bool trailingSeparator = false;
    while (*p)
    {
        const WCHAR* start = p;
        while (*p && !isSeparator(*p))
            ++p;
        const int partLength = static_cast<int>(p - start);
        // Set anew for each part, so in the end it describes the last one, even if that was "." or
        // "..".
        trailingSeparator = isSeparator(*p);
        while (isSeparator(*p))
            ++p;
        if (partLength == 1 && start[0] == u'.')
            continue;
        if (partLength == 2 && start[0] == u'.' && start[1] == u'.')
        {
            // Drop the last part (never the root).
            while (length > rootLength && !isSeparator(result[length - 1]))
                --length;
            if (length > rootLength)
                --length;  // its separator
            continue;
        }
        // Counts the joining separator, which is not needed straight after the root. The limit
        // below keeps one place for the terminating zero, so a result has at most MAX_PATH - 1
        // characters.
        const int needed = (length > rootLength ? 1 : 0) + partLength;
        if (length + needed >= MAX_PATH)
        {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        if (length > rootLength)
            result[length++] = separator;
        for (int i = 0; i < partLength; ++i)
            result[length++] = start[i];
    }
    if (trailingSeparator && length > rootLength)
    {
        if (length + 1 >= MAX_PATH)
        {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        result[length++] = separator;
    }
    for (int i = 0; i < length; ++i)
        output[i] = result[i];
    output[length] = 0;
    return TRUE;
}
