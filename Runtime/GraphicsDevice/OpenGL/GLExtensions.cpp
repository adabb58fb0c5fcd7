#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"

#include <cctype>
#include <cstdio>
#include <cstring>

bool HasExtensionToken(const char* extensions, const char* name)
{
    if (!extensions || !name || !*name || std::strchr(name, ' '))
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + length, name))
    {
        const bool startsToken = at == extensions || at[-1] == ' ';
        const bool endsToken = at[length] == ' ' || at[length] == '\0';
        if (startsToken && endsToken)
            return true;
    }
    return false;
}

GLVersion ParseGLVersion(const char* versionString)
{
    GLVersion result;
    if (!versionString)
        return result;
    const char* p = versionString;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        result.major = result.major * 10 + (*p++ - '0');
    if (*p == '.')
    {
        ++p;
        if (std::isdigit(static_cast<unsigned char>(*p)))
            result.minor = *p - '0';
    }
    result.version = result.major * 10 + result.minor;
    return result;
}

GLDriverVersion ParseGLDriverVersion(const char* versionString)
{
    GLDriverVersion result;
    if (!versionString)
        return result;
    int a = 0, b = 0, c = 0;
    if (std::sscanf(versionString, "%i.%i.%i", &a, &b, &c) == 3)
    {
        result.threePart = true;
        result.build = c;
    }
    return result;
}
