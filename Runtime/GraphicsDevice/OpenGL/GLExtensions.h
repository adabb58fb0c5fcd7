#pragma once
// Reading what an OpenGL driver reports: whole-token extension lookups and
// the version numbers inside its version strings.
//
//   if (QueryGLExtension("GL_ARB_vertex_program")) ...   // the desktop context's GL_EXTENSIONS
//   if (QueryWGLExtension("WGL_ARB_pixel_format")) ...   // the WGL extension string

// True when `name` is a whole space-separated token of `extensions`; a
// longer token that merely starts with `name` does not count. A null, empty
// or space-holding name is never found.
bool HasExtensionToken(const char* extensions, const char* name);

// Whole-token tests on the desktop device's extension strings. Each string is
// read once, on its first query with a context current (GL_EXTENSIONS through
// the context's glGetString; the WGL one from wglGetExtensionsStringARB on the
// current DC, else wglGetExtensionsStringEXT, logged once as "    WGL
// extensions: ..."), and kept until ResetGLExtensionStrings. False while a
// string cannot be had.
bool QueryGLExtension(const char* name);
bool QueryWGLExtension(const char* name);
// The queries answer from these strings from now on; a null one is read
// again from the current context on its next query. The capabilities install
// the strings they were read from; the master context's end forgets both.
void ResetGLExtensionStrings(const char* glExtensions, const char* wglExtensions);

// GL_VERSION as 10 x major + minor: digits up to the first '.' are the major
// number, the first digit after it the minor one; reading stops at the first
// character that is neither a digit nor a '.'.
struct GLVersion
{
    int version = 0;
    int major = 0;
    int minor = 0;
};
GLVersion ParseGLVersion(const char* versionString);

// A driver's version string read as "%i.%i.%i": threePart when all three
// numbers are there, build the third one.
struct GLDriverVersion
{
    bool threePart = false;
    int build = 0;
};
GLDriverVersion ParseGLDriverVersion(const char* versionString);
