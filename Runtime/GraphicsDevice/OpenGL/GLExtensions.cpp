/*
 * Answers whether a driver offers a GL or WGL extension, and takes version numbers out of its
 * version strings. Both extension strings sit in one cache behind a lock, filled by the first
 * query that can read them or installed from outside, and every query is a whole-token search of
 * the cached text. The version parsers share no state and give zeros for null input.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"

#include "Platform/WGL/WinGL.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
// Here read means no further attempt is needed, and present means the driver gave a string, even
// an empty one.
struct CachedString
{
    std::string text;
    bool read = false;
    bool present = false;
};

// The device's worker may ask while the main thread resets.
struct ExtensionStrings
{
    std::mutex lock;
    CachedString gl;
    CachedString wgl;
};

ExtensionStrings& Strings()
{
    // Never destroyed: a query from an exit-time clean-up finds it still there.
    static ExtensionStrings* strings = new ExtensionStrings();
    return *strings;
}

// Null clears both flags, which is what makes the next query ask the driver again.
void Install(CachedString& cached, const char* text)
{
    cached.read = text != nullptr;
    cached.present = text != nullptr;
    cached.text = text ? text : "";
}
} // namespace

bool QueryGLExtension(const char* name)
{
    // The lock is held through the search as well, since a reset on another thread would replace
    // the text being searched.
    ExtensionStrings& strings = Strings();
    std::lock_guard<std::mutex> guard(strings.lock);
    if (!strings.gl.read)
    {
        // Through the current context's entry point: no context, no string yet.
        auto getString = reinterpret_cast<decltype(&glGetString)>(wglGetProcAddress("glGetString"));
        if (const GLubyte* text = getString ? getString(GL_EXTENSIONS) : nullptr)
            Install(strings.gl, reinterpret_cast<const char*>(text));
    }
    return strings.gl.present && HasExtensionToken(strings.gl.text.c_str(), name);
}

bool QueryWGLExtension(const char* name)
{
    ExtensionStrings& strings = Strings();
    std::lock_guard<std::mutex> guard(strings.lock);
    if (!strings.wgl.read)
    {
        const char* text = nullptr;
        if (g_GL.wglGetExtensionsStringARB)
            text = g_GL.wglGetExtensionsStringARB(wglGetCurrentDC());
        else if (g_GL.wglGetExtensionsStringEXT)
            text = g_GL.wglGetExtensionsStringEXT();
        if (text)
            PrintConsole("    WGL extensions: %s\n", text);
        else
            PrintConsole("    WGL extensions: none!\n");
        Install(strings.wgl, text);
        // Asked once, answered for good: a driver without the string keeps having none.
        strings.wgl.read = true;
    }
    return strings.wgl.present && !strings.wgl.text.empty() && HasExtensionToken(strings.wgl.text.c_str(), name);
}

void ResetGLExtensionStrings(const char* glExtensions, const char* wglExtensions)
{
    ExtensionStrings& strings = Strings();
    std::lock_guard<std::mutex> guard(strings.lock);
    Install(strings.gl, glExtensions);
    Install(strings.wgl, wglExtensions);
}

// Looking for "GL_ARB_shadow" in "GL_ARB_shadow_ambient GL_ARB_shadow", the first hit is followed
// by '_' and rejected, the second ends the string and counts. Stepping on by the whole name loses
// nothing: a token starts after a space, and the name holds none.
bool HasExtensionToken(const char* extensions, const char* name)
{
    if (!extensions || !name || !*name || std::strchr(name, ' '))
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + length, name))
    {
        // The order matters: at the start of the string there is no character before the hit to
        // read.
        const bool startsToken = at == extensions || at[-1] == ' ';
        const bool endsToken = at[length] == ' ' || at[length] == '\0';
        if (startsToken && endsToken)
            return true;
    }
    return false;
}

// "4.6.0" gives major 4, minor 6 and version 46. Only one minor digit is taken, so "3.30" gives
// 33. Text that starts with anything but a digit or '.' leaves all three at 0.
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

// "1.2.345 extra" gives build 345, the rest being ignored. With fewer than three numbers, as in
// "1.2", the result keeps its defaults.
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
