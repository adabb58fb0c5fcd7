/*
 * Adds fog to GLSL source by editing its text, and turns compiler logs into a message with a line
 * number. Each patch first declares the fog uniforms and varying below the leading preprocessor
 * lines, then adds code at the statement that writes the position or the colour. Desktop shaders
 * hold both stages in one text and work out the fog factor per fragment; the ES ones come as two
 * texts and work it out per vertex. The edits are made in place and are not undone, so a patch
 * that returns false can leave its text partly changed.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLSLFogPatch.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
// Unlike isspace, this takes negative char values without trouble.
bool IsWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

const char kDesktopUniforms[] = "uniform vec4 _zarvo_FogColor; uniform vec4 _zarvo_FogParams;\n";

// The statement that writes the stage's output, moved to after its ';'.
bool FindStatementEnd(const std::string& text, const char* token, size_t from, size_t& position)
{
    position = text.find(token, from);
    return position != std::string::npos && SkipPastStatement(text, position);
}
} // namespace

// Reads the number of a version directive that is the first thing after position: "#version 300
// es" gives 300, and anything else there gives 0. The position must not lie past the end of the
// text, or compare throws, so callers rule out npos first.
int GetGLSLVersion(const std::string& text, size_t position)
{
    while (position < text.size() && IsWhiteSpace(text[position]))
        ++position;
    if (position < text.size() && text[position] == '#')
    {
        ++position;
        while (position < text.size() && IsWhiteSpace(text[position]))
            ++position;
    }
    if (text.compare(position, 7, "version") != 0)
        return 0;
    position += 7;
    while (position < text.size() && IsWhiteSpace(text[position]))
        ++position;
    return std::atoi(text.c_str() + position);
}

// New declarations can't go above #version, which has to come before them, so this passes white
// space and every line starting with '#'. For "#version 150\n\nvoid main" it returns the index of
// "void". It stops at the first other character, or at the end of the text.
size_t FindGLSLInsertionPoint(const std::string& text, size_t position)
{
    for (;;)
    {
        while (position < text.size() && IsWhiteSpace(text[position]))
            ++position;
        if (position >= text.size() || text[position] != '#')
            return position;
        while (position < text.size() && !IsLineBreak(text[position]))
            ++position;
    }
}

// Blank lines after the token's line are passed too, since the whole run of line breaks is
// skipped. The result is npos when the token is missing or nothing but line breaks follows its
// line.
size_t FindLineAfterToken(const std::string& text, const char* token)
{
    size_t position = text.find(token);
    if (position == std::string::npos)
        return std::string::npos;
    position = text.find_first_of("\n\r", position);
    if (position == std::string::npos)
        return std::string::npos;
    position = text.find_first_not_of("\n\r", position);
    return position;
}

// Moves position past the next ';' and the line breaks behind it. False means there is no ';' or
// nothing follows it; inside a function body at least the closing brace must come after the
// statement.
bool SkipPastStatement(const std::string& text, size_t& position)
{
    position = text.find(';', position);
    if (position == std::string::npos)
    {
        position = text.size();
        return false;
    }
    ++position;
    while (position < text.size() && IsLineBreak(text[position]))
        ++position;
    return position < text.size();
}

// The search resumes behind each replacement, so a new text that contains the old one is not
// replaced again. An empty search text would match everywhere and never finish, hence the early
// return.
void ReplaceAllInString(std::string& text, const std::string& from, const std::string& to, size_t start)
{
    if (from.empty())
        return;
    for (size_t position = text.find(from, start); position != std::string::npos;
         position = text.find(from, position + to.size()))
        text.replace(position, from.size(), to);
}

// Passes gl_Position.z on unchanged, leaving the fog mode to the fragment stage. GLSL 1.50 and
// later declare the varying with "out", older versions with "varying"; the fragment stage makes
// the same choice with "in", and the two names must match for the program to link.
bool PatchGLSLVertexFog(std::string& text)
{
    const size_t section = FindLineAfterToken(text, "#ifdef VERTEX");
    if (section == std::string::npos)
        return false;
    const bool inOut = GetGLSLVersion(text, section) > 149;
    const size_t insertion = FindGLSLInsertionPoint(text, section);
    text.insert(insertion, std::string(kDesktopUniforms) +
                               (inOut ? "out float _zarvo_FogVar;\n" : "varying float _zarvo_FogVar;\n"));
    // Starting at the insertion point keeps the search out of any text ahead of this stage's
    // section.
    size_t position = 0;
    if (!FindStatementEnd(text, "gl_Position", insertion, position))
        return false;
    text.insert(position, "_zarvo_FogVar = gl_Position.z;\n");
    return true;
}

// Mixes the fog colour into the output right after the first statement that names it, reading back
// the value just written. A factor of 1 keeps the shader's colour and 0 gives pure fog; alpha is
// untouched.
bool PatchGLSLFragmentFog(std::string& text, int fogMode)
{
    const size_t section = FindLineAfterToken(text, "#ifdef FRAGMENT");
    if (section == std::string::npos)
        return false;
    const bool inOut = GetGLSLVersion(text, section) > 149;
    const size_t insertion = FindGLSLInsertionPoint(text, section);
    text.insert(insertion,
                std::string(kDesktopUniforms) + (inOut ? "in float _zarvo_FogVar;\n" : "varying float _zarvo_FogVar;\n"));
    const char* output = text.find("gl_FragData[0]", insertion) != std::string::npos ? "gl_FragData[0]"
                         : text.find("gl_FragColor", insertion) != std::string::npos ? "gl_FragColor"
                                                                                     : nullptr;
    size_t position = 0;
    if (!output || !FindStatementEnd(text, output, insertion, position))
        return false;
    const char* prefix = nullptr;
    switch (fogMode)
    {
    // With x = 0.5 and a depth of 2 the product is 1, its square 1, and exp2(-1) gives a factor of
    // 0.5.
    case kGLSLFogExp2:
        prefix = "  float _patchFog = _zarvo_FogParams.x * _zarvo_FogVar;\n  _patchFog = _patchFog * _patchFog;\n"
                 "  _patchFog = clamp (exp2(-_patchFog), 0.0, 1.0);\n  ";
        break;
    case kGLSLFogExp:
        prefix = "  float _patchFog = _zarvo_FogParams.y * _zarvo_FogVar;\n"
                 "  _patchFog = clamp (exp2(-_patchFog), 0.0, 1.0);\n  ";
        break;
    // With z = -0.1 and w = 2 the factor is 1 up to depth 10, 0.5 at 15 and 0 from 20 on.
    case kGLSLFogLinear:
        prefix = "  float _patchFog = clamp (_zarvo_FogParams.z * _zarvo_FogVar + _zarvo_FogParams.w, 0.0, 1.0);\n  ";
        break;
    // Any other mode counts as success: the declarations stay in, but no blend is added.
    default: return true;
    }
    text.insert(position, std::string(prefix) + output + ".rgb = mix (_zarvo_FogColor.rgb, " + output +
                              ".rgb, _patchFog);\n");
    return true;
}

// The fragment section is patched only once the vertex one has succeeded, as it reads the varying
// written there.
bool PatchGLSLFog(std::string& text, int fogMode)
{
    return PatchGLSLVertexFog(text) && PatchGLSLFragmentFog(text, fogMode);
}

namespace
{
// Works out the factor after the first statement that names gl_Position, because it reads the
// finished z. With a per-vertex colour the factor fills a vec4, and the fog's share of the colour
// is worked out here too.
bool PatchGLSLESVertexFogComputation(std::string& text, int fogMode, bool perVertexColor)
{
    size_t position = 0;
    if (!FindStatementEnd(text, "gl_Position", 0, position))
        return false;
    // Setting the factor's alpha to 1 makes the fog's alpha share 0, so the fragment keeps its own
    // alpha. With a factor of 0.25 the fragment gets a quarter of its colour plus three quarters
    // of the fog colour.
    const char* premultiply = " _zarvo_FogVar.a = 1.0;\n  _zarvo_FogColorPreMul = _zarvo_FogColor * (vec4(1.0)-_zarvo_FogVar);\n";
    std::string computation;
    switch (fogMode)
    {
    case kGLSLFogExp2:
        computation = "  float _patchFog = _zarvo_FogParams.x * gl_Position.z;\n  _patchFog = _patchFog * _patchFog;\n";
        computation += perVertexColor ? std::string("  _zarvo_FogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0));") + premultiply
                                      : "  _zarvo_FogVar = clamp (exp2(-_patchFog), 0.0, 1.0);\n";
        break;
    case kGLSLFogExp:
        computation = "  float _patchFog = _zarvo_FogParams.y * gl_Position.z;\n";
        computation += perVertexColor ? std::string("  _zarvo_FogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0));") + premultiply
                                      : "  _zarvo_FogVar = clamp (exp2(-_patchFog), 0.0, 1.0);\n";
        break;
    case kGLSLFogLinear:
        computation =
            perVertexColor
                ? std::string("  _zarvo_FogVar = vec4(clamp (_zarvo_FogParams.z * gl_Position.z + _zarvo_FogParams.w, "
                              "0.0, 1.0));") +
                      premultiply
                : "  _zarvo_FogVar = clamp (_zarvo_FogParams.z * gl_Position.z + _zarvo_FogParams.w, 0.0, 1.0);\n";
        break;
    default: return true;
    }
    text.insert(position, computation);
    return true;
}

// Sends the shader's colour writes to a local variable and writes the real output once, at the end
// of main. That way fog is applied to the final colour however often the shader writes or reads
// it.
bool PatchGLSLESFragmentFog(std::string& text, bool perVertexColor)
{
    const char* output = nullptr;
    // The first name found anywhere in the text wins, and only that one is redirected.
    for (const char* name : {"gl_FragData[0]", "gl_FragColor", "_glesFragData[0]", "_glesFragColor"})
        if (text.find(name) != std::string::npos)
        {
            output = name;
            break;
        }
    if (!output)
        return false;
    const size_t main = text.find("main");
    const size_t brace = main == std::string::npos ? std::string::npos : text.find('{', main);
    if (brace == std::string::npos)
        return false;
    const size_t body = brace + 1;
    text.insert(body, "\nlowp vec4 _patchFragColor;\n");
    // Replacing from the body onwards leaves a declaration of the output above main as it is. It
    // also has to happen before the tail goes in, which needs the real output name.
    ReplaceAllInString(text, output, "_patchFragColor", body);
    // The last '}' of the text is taken as the end of main, so main has to be the last function.
    const size_t last = text.rfind('}');
    if (last == std::string::npos || last == 0)
        return false;
    // The per-vertex form needs one multiply and one add, as the fog share arrives ready made. The
    // other form mixes here and leaves alpha alone.
    const std::string tail =
        perVertexColor
            ? std::string("\n  ") + output + " = _patchFragColor * _zarvo_FogVar + _zarvo_FogColorPreMul;\n"
            : std::string("\n  _patchFragColor.rgb = mix (_zarvo_FogColor.rgb, _patchFragColor.rgb, _zarvo_FogVar); ") +
                  output + " = _patchFragColor;\n";
    text.insert(last - 1, tail);
    return true;
}
} // namespace

// Both texts get their declarations before either body is touched. The per-vertex form uses two
// varyings and keeps the fog colour uniform in the vertex shader; the other uses a single float
// and has that uniform in the fragment shader.
bool PatchGLSLESFog(std::string& vertexText, std::string& fragmentText, int fogMode, bool perVertexColor)
{
    const int vertexVersion = GetGLSLVersion(vertexText, 0);
    const int fragmentVersion = GetGLSLVersion(fragmentText, 0);
    const bool inOut = (perVertexColor ? vertexVersion : fragmentVersion) >= 150;
    std::string vertexBlock, fragmentBlock;
    if (perVertexColor)
    {
        const char* varying = inOut ? "out" : "varying";
        vertexBlock = std::string("uniform highp vec4 _zarvo_FogParams;\nuniform lowp vec4 _zarvo_FogColor;\n") +
                      varying + " lowp vec4 _zarvo_FogColorPreMul;\n" + varying + " lowp vec4 _zarvo_FogVar;\n";
        const char* input = inOut ? "in" : "varying";
        fragmentBlock =
            std::string(input) + " lowp vec4 _zarvo_FogColorPreMul;\n" + input + " lowp vec4 _zarvo_FogVar;\n";
    }
    else
    {
        vertexBlock = std::string("uniform highp vec4 _zarvo_FogParams;\n") + (inOut ? "out" : "varying") +
                      " lowp float _zarvo_FogVar;\n";
        fragmentBlock = std::string("uniform lowp vec4 _zarvo_FogColor;\n") + (inOut ? "in" : "varying") +
                        " lowp float _zarvo_FogVar;\n";
    }
    vertexText.insert(FindGLSLInsertionPoint(vertexText, 0), vertexBlock);
    fragmentText.insert(FindGLSLInsertionPoint(fragmentText, 0), fragmentBlock);
    if (!PatchGLSLESVertexFogComputation(vertexText, fogMode, perVertexColor))
        return false;
    return PatchGLSLESFragmentFog(fragmentText, perVertexColor);
}

// The per-vertex form adds two varyings, so both must fit beside the ones already declared. With a
// limit of 8, six existing ones still pass and seven do not. Each "varying " in the text counts as
// one, whatever its type.
bool CanUsePerVertexFogColor(const std::string& vertexText, int maxVaryings)
{
    int count = 0;
    for (size_t position = vertexText.find("varying "); position != std::string::npos;
         position = vertexText.find("varying ", position + 7))
        ++count;
    return maxVaryings >= count + 2;
}

bool DescribeGLSLError(const char* log, int kind, GLSLError& error, int prefixLines)
{
    static const char* const kPrefixes[] = {"GLSL Error in Vertex Shader: ", "GLSL Error in Fragment Shader: ",
                                            "GLSL Error while linking: "};
    if (kind < 0 || kind > 2)
        return false;
    error.message = std::string(kPrefixes[kind]) + (log ? log : "");
    error.line = 0;
    if (kind == kGLSLErrorLink || !log)
        return true;
    // Mesa writes "0:<line>(<column>): error: ...", where the number in
    // parentheses is the column.
    bool mesaForm = false;
    const char* colon = std::strchr(log, ':');
    const char* open = std::strchr(log, '(');
    if (colon && open && colon < open && colon > log)
    {
        bool digits = colon + 1 < open;
        for (const char* c = log; c < open && digits; ++c)
            digits = c == colon || (*c >= '0' && *c <= '9');
        if (digits)
        {
            error.line = std::atoi(colon + 1);
            mesaForm = true;
        }
    }
    if (!mesaForm)
    {
        // Otherwise the number in the first parentheses is the line, so "0(12) : error" gives 12.
        // The prefixes contain no parentheses, so searching the whole message finds the log's own.
        const size_t openAt = error.message.find('(');
        const size_t closeAt = error.message.find(')');
        if (openAt != std::string::npos && closeAt != std::string::npos && openAt < closeAt)
            error.line = std::atoi(error.message.c_str() + openAt + 1);
    }
    if (error.line > prefixLines)
        error.line -= prefixLines;
    return true;
}
