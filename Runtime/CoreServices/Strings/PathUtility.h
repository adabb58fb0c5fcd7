#pragma once
// Path helpers on engine paths: UTF-8 texts with "/" as the only separator.
// Windows paths (UTF-16, "\") exist only at the platform boundary.

#include "Runtime/CoreServices/Strings/EngineString.h"

// a/b.c -> "c"; a.b/c and abc -> "" (the extension must follow the last "/").
EngineString GetPathExtension(const EngineString& path);
// The path without its extension; the whole path when it has none.
EngineString StripPathExtension(const EngineString& path);
// The text before the last "/"; empty when there is none.
EngineString GetParentPath(const EngineString& path);
// The text after the last "/"; the whole path when there is none.
EngineString GetPathFileName(const EngineString& path);

// Joins with exactly one separator between a and b; an empty side gives the other.
EngineString JoinPathWithSeparator(const EngineString& a, const EngineString& b, char separator);
EngineString JoinPath(const EngineString& a, const EngineString& b);
EngineString JoinWindowsPath(const EngineString& a, const EngineString& b);
// path + "." + extension; the path alone when the extension is empty.
EngineString AppendPathExtension(const EngineString& path, const EngineString& extension);

// Whether path lies at or under prefix, ignoring the case of "A"-"Z":
// Assets/Foo/Bar starts with assets/foo, Assets/Foobar does not start with Assets/Foo.
bool PathStartsWithNoCase(const EngineString& path, const EngineString& prefix);

// Every "/" becomes "\", in place.
void ConvertSlashesToBackslashes(EngineString& path);

// UTF-8 text to a UTF-16 Windows path with "\" separators, NUL-terminated in
// output (capacity in characters). Invalid UTF-8 becomes U+FFFD, as Windows
// converts it; when the output is too small it is the empty text.
void ToWindowsWidePath(const char* utf8, char16_t* output, int capacity);
