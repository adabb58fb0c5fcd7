#pragma once
// The text work of an OpenGL ES program, which needs no context: one GLSL ES
// text holding both stages ("#ifdef VERTEX" and "#ifdef FRAGMENT" sections,
// everything outside them shared) split into the two stage texts, the fixed
// attribute names it uses, and the default precision a fragment text needs.
//
//   GLSLESStageTexts stages = SplitGLSLESProgram(text);
//   std::string fragment = InsertGLSLESPrecision(stages.fragment, highPrecision);

#include <functional>
#include <string>

class VertexChannelBinding;

// The section "#ifdef <name>" ... its matching "#endif" (nested "#if"
// directives stay inside), from just after the tag; the remainder is the text
// without the tag, the section, the "#endif" and the one character after it.
// Not found, or never closed: empty section, remainder unchanged.
std::string ExtractGLSLESSection(const char* name, const std::string& text, std::string* remainder);

struct GLSLESStageTexts
{
    std::string vertex;
    std::string fragment;
};
// Each stage's text is the shared text followed by its own section.
GLSLESStageTexts SplitGLSLESProgram(const std::string& text);

// head: the white space and preprocessor lines the text starts with; body:
// the rest. Both empty when the text is nothing but those.
void SplitLeadingDirectives(const std::string& text, std::string& head, std::string& body);
// The head, "precision highp float;\n" (or mediump) and the body.
std::string InsertGLSLESPrecision(const std::string& fragmentText, bool highPrecision);

// One row of the fixed attribute table: a name a program may declare, its
// attribute location (-1: never bound), the channel it reads and the vertex
// input slot that channel feeds.
struct GLESAttribute
{
    const char* name;
    int location;
    const char* channel;
    int slot;
};
const GLESAttribute* GetGLESAttributeTable(int* count);

// For every table name the vertex text contains: bindLocation(location, name)
// and the channel bound to its slot; a text naming "TANGENT" twice or more
// (a declaration and a use) gets the tangent on the first free slot from 7 as
// "_glesTANGENT" (location slot - 2). False, logging "Shader uses too many
// vertex attributes for this platform", when a location is not below
// maxVertexAttributes. binding may be null (nothing recorded).
bool BindGLESAttributesByName(const std::string& vertexText, VertexChannelBinding* binding, int maxVertexAttributes,
                              const std::function<void(int location, const char* name)>& bindLocation);
