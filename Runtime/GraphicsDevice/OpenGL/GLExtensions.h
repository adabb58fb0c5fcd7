#pragma once
// Reading what an OpenGL driver reports: whole-token extension lookups and
// the version numbers inside its version strings.

// True when `name` is a whole space-separated token of `extensions`; a
// longer token that merely starts with `name` does not count. A null, empty
// or space-holding name is never found.
bool HasExtensionToken(const char* extensions, const char* name);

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
