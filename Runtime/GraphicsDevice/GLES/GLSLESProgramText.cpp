/*
 * Turns one GLSL ES text that holds both stages into separate vertex and fragment texts, and ties
 * the attribute names in a vertex text to fixed locations and channel slots. Splitting cuts the
 * vertex section out first and then searches what is left for the fragment one, so the final
 * remainder is the code both stages share. The precision line is added to a fragment text between
 * its leading directives and its body. Attribute binding makes no GL call itself: it reports each
 * location through a callback and can record channels in a binding object.
 */
#include "Runtime/GraphicsDevice/GLES/GLSLESProgramText.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"

namespace
{
// Location is slot - 1 for the first three rows and slot - 2 from _glesMultiTexCoord0 on, because
// the row without a location takes up slot 4.
const GLESAttribute kAttributes[] = {
    {"_glesVertex", 0, "Vertex", 1},
    {"_glesColor", 1, "Color", 2},
    {"_glesNormal", 2, "Normal", 3},
    {"_gles_unused__", -1, "", 4},
    {"_glesMultiTexCoord0", 3, "TexCoord", 5},
    {"_glesMultiTexCoord1", 4, "TexCoord1", 6},
    {"_glesMultiTexCoord2", 5, "TexCoord2", 7},
    {"_glesMultiTexCoord3", 6, "TexCoord3", 8},
    {"_glesMultiTexCoord4", 7, "TexCoord4", 9},
    {"_glesMultiTexCoord5", 8, "TexCoord5", 10},
    {"_glesMultiTexCoord6", 9, "TexCoord6", 11},
    {"_glesMultiTexCoord7", 10, "TexCoord7", 12},
};

// The slots of TexCoord2 to TexCoord6 in the table, which the tangent may take when the program
// leaves one free.
constexpr int kFirstTangentSlot = 7;
constexpr int kLastTangentSlot = 11;
} // namespace

std::string ExtractGLSLESSection(const char* name, const std::string& text, std::string* remainder)
{
    const std::string tag = std::string("#ifdef ") + name;
    const size_t tagAt = text.find(tag);
    if (tagAt == std::string::npos)
        return std::string();
    const size_t start = tagAt + tag.size();
    // Counts open conditionals, starting with the tag's own. With one "#if" block inside the
    // section, depth goes 1, 2, 1, 0, and only the second "#endif" closes the section.
    int depth = 1;
    size_t at = start;
    for (;;)
    {
        const size_t endif = text.find("#endif", at);
        if (endif == std::string::npos)
            return std::string();
        // "#if" also stops at "#ifdef", "#ifndef" and any other directive beginning so.
        const size_t nested = text.find("#if", at);
        // Whichever directive comes first is handled first, so a conditional that opens after this
        // "#endif" cannot deepen the count.
        if (nested != std::string::npos && nested < endif)
        {
            ++depth;
            at = nested + 3;
            continue;
        }
        if (--depth == 0)
        {
            std::string section = text.substr(start, endif - start);
            if (remainder)
            {
                // The "#endif" and the one character after it (normally the line break) go.
                std::string rest = text.substr(0, tagAt);
                if (endif + 7 < text.size())
                    rest += text.substr(endif + 7);
                *remainder = rest;
            }
            return section;
        }
        at = endif + 6;
    }
}

GLSLESStageTexts SplitGLSLESProgram(const std::string& text)
{
    std::string shared = text;
    // Starts as the whole text because the extraction leaves its remainder untouched when it finds
    // no section; the fragment search then still has the full text.
    std::string afterVertex = text;
    const std::string vertex = ExtractGLSLESSection("VERTEX", text, &afterVertex);
    shared = afterVertex;
    const std::string fragment = ExtractGLSLESSection("FRAGMENT", afterVertex, &shared);
    GLSLESStageTexts stages;
    stages.vertex = shared + vertex;
    stages.fragment = shared + fragment;
    return stages;
}

void SplitLeadingDirectives(const std::string& text, std::string& head, std::string& body)
{
    size_t at = 0;
    const size_t size = text.size();
    for (;;)
    {
        while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n' ||
                             text[at] == '\v' || text[at] == '\f'))
            ++at;
        // A directive is skipped up to its line break, which the next round takes as white space.
        // Anything else, a comment included, ends the head.
        if (at < size && text[at] == '#')
        {
            while (at < size && text[at] != '\r' && text[at] != '\n')
                ++at;
            continue;
        }
        break;
    }
    if (at >= size)
    {
        head.clear();
        body.clear();
        return;
    }
    head = text.substr(0, at);
    body = text.substr(at);
}

// The precision line follows the head because GLSL ES wants "#version" before everything else:
// "#version 300 es\nvoid main()" becomes "#version 300 es\nprecision mediump float;\nvoid main()".
std::string InsertGLSLESPrecision(const std::string& fragmentText, bool highPrecision)
{
    std::string head, body;
    SplitLeadingDirectives(fragmentText, head, body);
    return head + (highPrecision ? "precision highp float;\n" : "precision mediump float;\n") + body;
}

const GLESAttribute* GetGLESAttributeTable(int* count)
{
    if (count)
        *count = static_cast<int>(sizeof(kAttributes) / sizeof(kAttributes[0]));
    return kAttributes;
}

bool BindGLESAttributesByName(const std::string& vertexText, VertexChannelBinding* binding, int maxVertexAttributes,
                              const std::function<void(int location, const char* name)>& bindLocation)
{
    for (const GLESAttribute& attribute : kAttributes)
    {
        if (vertexText.find(attribute.name) == std::string::npos)
            continue;
        if (attribute.location >= maxVertexAttributes)
        {
            // Rows before this one have already been bound and recorded when the call fails.
            ErrorString("Shader uses too many vertex attributes for this platform");
            return false;
        }
        if (attribute.location < 0)
            continue;
        bindLocation(attribute.location, attribute.name);
        const ShaderChannel channel = GetShaderChannelIndex(attribute.channel);
        if (binding && channel != kShaderChannelNone)
            binding->Bind(channel, attribute.slot);
    }
    // Runs after the table loop, so that slots claimed by texture coordinates are already known.
    // If TexCoord2 holds slot 7 and slot 8 is free, the tangent gets slot 8 and location 6.
    const size_t first = vertexText.find("TANGENT");
    if (first != std::string::npos && vertexText.find("TANGENT", first + 1) != std::string::npos)
        for (int slot = kFirstTangentSlot; slot <= kLastTangentSlot; ++slot)
        {
            // A program bound again (its cached binary refused) keeps the slot
            // it took: a second one would move the attribute off the slot the
            // draws already feed.
            const int source = binding ? binding->GetSourceForSlot(slot) : -1;
            if (source < 0 || source == kShaderChannelTangent)
            {
                if (binding)
                    binding->Bind(kShaderChannelTangent, slot);
                bindLocation(slot - 2, "_glesTANGENT");
                break;
            }
        }
    return true;
}
