#pragma once
// Fog for GLSL programs, which know nothing of it: the text of a program is
// edited to declare the fog uniforms and a fog varying, compute the fog
// factor from the clip-space depth in the vertex stage and blend the output
// towards the fog colour. Failing patches return false and log nothing; the
// caller then draws with the unpatched program. Also the reading of GLSL
// compile and link logs into a message with a line number.
//
//   std::string text = glslText;
//   if (PatchGLSLFog(text, kFogLinear)) ... compile text for the fog variant ...

#include <string>

enum GLSLFogMode
{
    kGLSLFogDisabled = 0,
    kGLSLFogLinear = 1,
    kGLSLFogExp = 2,
    kGLSLFogExp2 = 3,
};

// One text holding both stages under "#ifdef VERTEX" and "#ifdef FRAGMENT".
bool PatchGLSLFog(std::string& text, int fogMode);
bool PatchGLSLVertexFog(std::string& text);
bool PatchGLSLFragmentFog(std::string& text, int fogMode);

// Separate vertex and fragment texts; with perVertexColor the fog colour is
// premultiplied per vertex as well.
bool PatchGLSLESFog(std::string& vertexText, std::string& fragmentText, int fogMode, bool perVertexColor);
// Whether the vertex text leaves two varyings free of maxVaryings.
bool CanUsePerVertexFogColor(const std::string& vertexText, int maxVaryings);

// The pieces the patches are made of; positions are byte offsets.
int GetGLSLVersion(const std::string& text, size_t position);
size_t FindGLSLInsertionPoint(const std::string& text, size_t position);
// The first character of the first non-empty line after the token; npos when none.
size_t FindLineAfterToken(const std::string& text, const char* token);
// Past the next ';' and the line breaks after it; false when that is the end.
bool SkipPastStatement(const std::string& text, size_t& position);
void ReplaceAllInString(std::string& text, const std::string& from, const std::string& to, size_t start);

enum GLSLErrorKind
{
    kGLSLErrorVertex = 0,
    kGLSLErrorFragment = 1,
    kGLSLErrorLink = 2,
};

// A driver's info log as a compile message: the stage's prefix and the log,
// with the source line it names (0 when it names none).
struct GLSLError
{
    std::string message;
    int line = 0;
};
// False for an unknown kind. Line numbers come from Mesa's
// "0:<line>(<column>): " form first, else from the first "(<line>)"; the
// prefixLines the compiled text had before the program's own are taken off.
bool DescribeGLSLError(const char* log, int kind, GLSLError& error, int prefixLines = 0);
