/*
 * Rewrites desktop GLSL programs inside shader text as OpenGL ES programs, for GLSL ES 1.00 and
 * 3.00. AddGLESSubPrograms scans the shader text for desktop sub-programs and puts a translated
 * copy after each one that can be translated. A Translator does one program in two passes: the
 * first renames identifiers line by line and collects the declarations they need, the second
 * writes the lines out with those declarations at the head of their sections. It follows the
 * program's own conditionals, so a desktop-only name refuses the program only where the code might
 * be compiled. A refused program simply gets no ES copy.
 */
#include "Tools/DataBuilder/GLESShaderTranslation.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace databuilder
{
namespace
{
enum class Section
{
    // Lines outside any "#ifdef VERTEX" or "#ifdef FRAGMENT"; both stages compile them.
    Common,
    Vertex,
    Fragment,
};

// What a desktop built-in becomes: the ES name and the declaration it needs.
struct Replacement
{
    const char* desktop;
    const char* es;
    const char* declaration;  // after "attribute " or "uniform "
    // True for a vertex input, which is accepted in the vertex section only; false for a uniform,
    // which may be used in any section.
    bool attribute;
};

// Names are compared whole, so the order of entries does not matter. With gl_Vertex, the use
// becomes _glesVertex and the section gains "attribute highp vec4 _glesVertex;", or "in highp vec4
// _glesVertex;" for 3.00.
const Replacement kReplacements[] = {
    {"gl_Vertex", "_glesVertex", "highp vec4 _glesVertex;", true},
    {"gl_Normal", "_glesNormal", "highp vec3 _glesNormal;", true},
    {"gl_Color", "_glesColor", "lowp vec4 _glesColor;", true},
    {"gl_MultiTexCoord0", "_glesMultiTexCoord0", "highp vec4 _glesMultiTexCoord0;", true},
    {"gl_MultiTexCoord1", "_glesMultiTexCoord1", "highp vec4 _glesMultiTexCoord1;", true},
    {"gl_MultiTexCoord2", "_glesMultiTexCoord2", "highp vec4 _glesMultiTexCoord2;", true},
    {"gl_MultiTexCoord3", "_glesMultiTexCoord3", "highp vec4 _glesMultiTexCoord3;", true},
    {"gl_MultiTexCoord4", "_glesMultiTexCoord4", "highp vec4 _glesMultiTexCoord4;", true},
    {"gl_MultiTexCoord5", "_glesMultiTexCoord5", "highp vec4 _glesMultiTexCoord5;", true},
    {"gl_MultiTexCoord6", "_glesMultiTexCoord6", "highp vec4 _glesMultiTexCoord6;", true},
    {"gl_MultiTexCoord7", "_glesMultiTexCoord7", "highp vec4 _glesMultiTexCoord7;", true},
    {"gl_ModelViewProjectionMatrix", "glstate_matrix_mvp", "highp mat4 glstate_matrix_mvp;", false},
    {"gl_ModelViewMatrix", "glstate_matrix_modelview0", "highp mat4 glstate_matrix_modelview0;", false},
    {"gl_ModelViewMatrixTranspose", "glstate_matrix_transpose_modelview0",
     "highp mat4 glstate_matrix_transpose_modelview0;", false},
    {"gl_ModelViewMatrixInverseTranspose", "glstate_matrix_invtrans_modelview0",
     "highp mat4 glstate_matrix_invtrans_modelview0;", false},
    {"gl_ProjectionMatrix", "glstate_matrix_projection", "highp mat4 glstate_matrix_projection;", false},
    {"gl_NormalMatrix", "_glesNormalMatrix", "highp mat3 _glesNormalMatrix;", false},
};

// The built-ins both languages share, by the stage that may use them.
const char* const kSharedVertexBuiltins[] = {"gl_Position", "gl_PointSize"};
// The 3.00 translation replaces gl_FragColor and gl_FragData in the fragment section before this
// list is consulted.
const char* const kSharedFragmentBuiltins[] = {"gl_FragColor", "gl_FragData", "gl_FragCoord", "gl_FrontFacing",
                                               "gl_PointCoord"};
const char* const kSharedConstants[] = {"gl_MaxVertexAttribs",        "gl_MaxVertexUniformVectors",
                                        "gl_MaxVaryingVectors",       "gl_MaxVertexTextureImageUnits",
                                        "gl_MaxCombinedTextureImageUnits", "gl_MaxTextureImageUnits",
                                        "gl_MaxFragmentUniformVectors", "gl_MaxDrawBuffers"};
// Desktop functions and types OpenGL ES 2.0 lacks (depth comparisons need an
// extension its drivers seldom have; the level look-ups exist in the vertex stage only).
const char* const kDesktopFunctions[] = {"ftransform",   "texture1D",    "texture1DProj", "texture3D",
                                         "texture3DProj", "shadow1D",     "shadow1DProj",  "texture1DLod",
                                         "texture3DLod",  "shadow2DLod", "shadow2DProjLod", "shadow2D", "shadow2DProj",
                                         "sampler2DShadow"};
// This list matters for 1.00 only: for 3.00 the three names have been turned into textureLod and
// textureProjLod before it is checked.
const char* const kVertexOnlyFunctions[] = {"texture2DLod", "texture2DProjLod", "textureCubeLod"};

// N is deduced from the array, so the list has to be a real array and not a pointer.
template <size_t N>
bool IsOneOf(const std::string& name, const char* const (&list)[N])
{
    for (const char* entry : list)
        if (name == entry)
            return true;
    return false;
}

bool IsIdentifierStart(char c)
{
    // The cast is needed because isalpha is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The directive word of a preprocessor line ("ifdef", "endif"...), and its argument.
bool ReadDirective(const std::string& line, std::string& word, std::string& argument)
{
    // "  # ifdef VERTEX" gives the word "ifdef" and the argument "VERTEX". When false is returned,
    // word and argument are unchanged.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#')
        return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos)
        return false;
    size_t end = i;
    while (end < line.size() && IsIdentifierChar(line[end]))
        ++end;
    word = line.substr(i, end - i);
    const size_t start = line.find_first_not_of(" \t", end);
    // Trailing blanks and a carriage return are cut off, so "VERTEX" still compares equal in text
    // with Windows line ends.
    argument = start == std::string::npos ? "" : line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
    return true;
}

// What the text's own conditionals say, so that desktop-only code in a
// branch the variant's defines leave out does not count against it. A
// condition this reader cannot evaluate counts as taken.
class ConditionReader
{
public:
    ConditionReader(const std::string& text, const std::map<std::string, long>& defines)
        : m_Text(text), m_Defines(defines)
    {
    }
    // 1 true, 0 false, -1 unknown.
    int Evaluate()
    {
        long value = 0;
        // A recursive descent: Or calls And, And calls Unary, so "!" binds tighter than "&&" and
        // "&&" tighter than "||". Each returns false as soon as it meets something it cannot
        // judge, and that makes the whole condition unknown.
        if (!Or(value))
            return -1;
        Blanks();
        // Text left over means an operator this reader does not know. "A > 1" stops at ">" and is
        // unknown, instead of being judged by A alone.
        return m_At == m_Text.size() ? (value != 0 ? 1 : 0) : -1;
    }

private:
    void Blanks()
    {
        while (m_At < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_At])))
            ++m_At;
    }
    bool Take(const char* token)
    {
        // Leading blanks are consumed either way, but the token only when it matches, so a failed
        // Take leaves the next one free to try.
        Blanks();
        const size_t length = std::strlen(token);
        if (m_Text.compare(m_At, length, token) != 0)
            return false;
        m_At += length;
        return true;
    }
    std::string Identifier()
    {
        // Gives an empty name when no identifier character follows; callers treat that as unknown.
        Blanks();
        size_t end = m_At;
        while (end < m_Text.size() && IsIdentifierChar(m_Text[end]))
            ++end;
        std::string name = m_Text.substr(m_At, end - m_At);
        m_At = end;
        return name;
    }
    bool Or(long& value)
    {
        if (!And(value))
            return false;
        // The right side is read even when the left already decides, since the cursor has to get
        // past it. So "1 || GL_ES" is unknown, not true.
        while (Take("||"))
        {
            long right = 0;
            if (!And(right))
                return false;
            value = value || right;
        }
        return true;
    }
    bool And(long& value)
    {
        if (!Unary(value))
            return false;
        while (Take("&&"))
        {
            long right = 0;
            if (!Unary(right))
                return false;
            value = value && right;
        }
        return true;
    }
    bool Unary(long& value)
    {
        if (Take("!"))
        {
            // The recursion lets "!" repeat, as in "!!A", and keeps it to the operand right after
            // it.
            if (!Unary(value))
                return false;
            value = !value;
            return true;
        }
        // A parenthesis starts again at the lowest precedence; a missing ")" makes the condition
        // unknown.
        if (Take("("))
            return Or(value) && Take(")");
        Blanks();
        if (m_At < m_Text.size() && std::isdigit(static_cast<unsigned char>(m_Text[m_At])))
        {
            value = std::strtol(m_Text.c_str() + m_At, nullptr, 10);
            // Steps over the rest of the number, such as the suffix in "300u", which would
            // otherwise count as leftover text.
            while (m_At < m_Text.size() && std::isalnum(static_cast<unsigned char>(m_Text[m_At])))
                ++m_At;
            return true;
        }
        const std::string name = Identifier();
        if (name.empty())
            return false;
        if (name == "defined")
        {
            // Both "defined X" and "defined(X)" are accepted; the closing parenthesis is asked for
            // only when there was an opening one.
            const bool parenthesised = Take("(");
            const std::string macro = Identifier();
            if (macro.empty() || (parenthesised && !Take(")")))
                return false;
            // The stage names are the device's own: unknown here.
            if (macro == "VERTEX" || macro == "FRAGMENT")
                return false;
            value = m_Defines.count(macro) ? 1 : 0;
            return true;
        }
        // The value of a bare name of this kind depends on the stage or the compiler, so it cannot
        // be settled while translating.
        if (name == "VERTEX" || name == "FRAGMENT" || name.compare(0, 3, "GL_") == 0)
            return false;
        // A name without a definition counts as 0, as in the C preprocessor.
        const auto found = m_Defines.find(name);
        value = found == m_Defines.end() ? 0 : found->second;
        return true;
    }

    // Both members are references, so the reader must not outlive the condition or the map;
    // TrackConditional uses it as a temporary.
    const std::string& m_Text;
    const std::map<std::string, long>& m_Defines;
    // The read position, from 0 to the length of the text; it only moves forward.
    size_t m_At = 0;
};

// Generated lines in the order they were first needed, with each name once: a program that uses
// gl_Vertex three times declares _glesVertex once.
struct Declarations
{
    std::vector<std::string> lines;
    std::set<std::string> names;

    void Add(const std::string& name, const std::string& line)
    {
        // insert reports false for a name already in the set, which is what keeps duplicate lines
        // out.
        if (names.insert(name).second)
            lines.push_back(line);
    }
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
};

// Every whole-word occurrence of word in line replaced.
std::string ReplaceWord(const std::string& line, const char* word, const char* with)
{
    const size_t length = std::strlen(word);
    std::string out;
    size_t i = 0;
    while (i < line.size())
    {
        // Both neighbours must be non-identifier characters. Replacing "texture2D" therefore
        // leaves "texture2DProj" alone, and the order of the kES3Functions entries does not
        // matter.
        if (line.compare(i, length, word) == 0 && (i == 0 || !IsIdentifierChar(line[i - 1])) &&
            (i + length >= line.size() || !IsIdentifierChar(line[i + length])))
        {
            // The replacement goes to out and is not scanned again.
            out += with;
            i += length;
            continue;
        }
        out += line[i++];
    }
    return out;
}

// The GLSL ES 1.00 look-ups and their 3.00 names, which every stage may call.
struct RenamedFunction
{
    const char* es100;
    const char* es300;
};
// In 3.00 the sampler's type selects the overload, so several old names share a new one: texture2D
// and textureCube both become texture.
const RenamedFunction kES3Functions[] = {
    {"texture2D", "texture"},          {"textureCube", "texture"},           {"texture2DProj", "textureProj"},
    {"texture2DLod", "textureLod"},    {"textureCubeLod", "textureLod"},     {"texture2DProjLod", "textureProjLod"},
};

// Good for one program only: the definitions, open conditionals and collected declarations build
// up during Run and are not cleared, so TranslateGLSL makes a new one each time.
class Translator
{
public:
    explicit Translator(bool es3) : m_ES3(es3) {}

    // Returns false when code that may be compiled uses a name with no ES counterpart; out is
    // written only after the first pass has accepted every line.
    bool Run(const std::string& body, std::string& out)
    {
        // Pass one replaces names line by line and notes the declarations;
        // pass two puts them at the head of their sections.
        std::vector<std::string> lines;
        // These run parallel to lines: entry i of each describes line i, so the three are always
        // pushed together.
        std::vector<Section> sections;
        std::vector<bool> opensSection;
        Section section = Section::Common;
        // Counts the conditionals open inside the current stage section, including the one that
        // opened it.
        int depth = 0;
        bool inComment = false;
        size_t start = 0;
        while (start < body.size())
        {
            size_t end = body.find('\n', start);
            // The last line may have no line break; start then ends up past the text and the loop
            // stops.
            if (end == std::string::npos)
                end = body.size();
            std::string line = body.substr(start, end - start);
            start = end + 1;
            std::string word, argument;
            // Taken before the directive can change section, so a stage's closing "#endif" still
            // belongs to that stage. As a shared line it would be left out of the 3.00 text and
            // the conditional would stay open.
            Section lineSection = section;
            bool opened = false;
            // Within a block comment, a line that starts with "#" is ordinary text.
            if (!inComment && ReadDirective(line, word, argument))
            {
                // For 3.00, pass two writes its own version line at the head, and a second one
                // would not compile.
                if (word == "version")
                    continue;  // OpenGL ES 2.0 has one language version only
                TrackConditional(word, argument);
                // A macro's body is compiled where it is used: its look-ups take the 3.00 names.
                if (m_ES3 && word == "define")
                    for (const RenamedFunction& function : kES3Functions)
                        line = ReplaceWord(line, function.es100, function.es300);
                if (section == Section::Common && word == "ifdef" && (argument == "VERTEX" || argument == "FRAGMENT"))
                {
                    section = argument == "VERTEX" ? Section::Vertex : Section::Fragment;
                    // "#ifdef VERTEX" makes this 1, an "#ifdef FOO" inside makes it 2 and its
                    // "#endif" 1 again; only the next "#endif" reaches 0 and ends the section.
                    depth = 1;
                    lineSection = section;
                    opened = true;
                }
                else if (section != Section::Common && (word == "if" || word == "ifdef" || word == "ifndef"))
                    ++depth;
                else if (section != Section::Common && word == "endif" && --depth == 0)
                    section = Section::Common;
                lines.push_back(line);
                sections.push_back(lineSection);
                opensSection.push_back(opened);
                continue;
            }
            // inComment is passed by reference, so a block comment carries over from one line to
            // the next.
            if (!TranslateLine(line, lineSection, inComment))
                return false;
            // A shared line is compiled into both stages, which is where the two default
            // precisions would clash.
            if (lineSection == Section::Common && !inComment)
                QualifySharedUniform(line);
            // The two steps look for different types, float ones and samplers, so a line cannot
            // get "highp" twice.
            if (!inComment)
                QualifyDepthSampler(line);
            lines.push_back(line);
            sections.push_back(lineSection);
            opensSection.push_back(false);
        }

        // "#version" has to come before all other shader code, so even the generated shared
        // declarations follow it.
        out = (m_ES3 ? "!!GLES3\n#version 300 es\n" : "!!GLES\n") + m_Common.Text();
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // 3.00 varyings are "out" in one stage and "in" in the other, so
            // a shared declaration cannot stay shared: each stage gets every
            // shared line at its head, which is where the device's split of
            // the text would put them anyway.
            if (m_ES3 && sections[i] == Section::Common)
                continue;
            out += lines[i] + "\n";
            // Only the "#ifdef" line that opens a stage goes on from here; the stage's generated
            // declarations are written directly below it.
            if (!opensSection[i])
                continue;
            // Desktop programs compute in full precision: where the GPU has it, so does this one.
            if (sections[i] == Section::Fragment)
                out += "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#endif\n";
            // This follows the precision statement because fragment shaders have no default float
            // precision, and a generated function such as _glesShadow2D returns a plain vec4.
            out += (sections[i] == Section::Vertex ? m_Vertex : m_Fragment).Text();
            if (!m_ES3)
                continue;
            // A shared "varying vec2 uv;" becomes "out vec2 uv;" in the vertex section and "in
            // vec2 uv;" in the fragment section.
            const char* const varying = sections[i] == Section::Vertex ? "out" : "in";
            // Copies the shared lines as pass one left them, directives included, in their
            // original order.
            for (size_t j = 0; j < lines.size(); ++j)
                if (sections[j] == Section::Common)
                    out += ReplaceWord(lines[j], "varying", varying) + "\n";
        }
        return true;
    }

private:
    // A line declaring a uniform: where its type starts, the type and the
    // name (empty when the line ends before one).
    static bool ReadUniform(const std::string& line, size_t& type, std::string& typeName, std::string& name)
    {
        // For "uniform sampler2D _MainTex;" type is 8, typeName "sampler2D" and name "_MainTex".
        // Where a precision is already written, typeName is that word, which is in neither
        // caller's list, so the author's choice stands.
        const size_t keyword = line.find_first_not_of(" \t");
        if (keyword == std::string::npos || line.compare(keyword, 8, "uniform ") != 0)
            return false;
        type = line.find_first_not_of(" \t", keyword + 8);
        if (type == std::string::npos)
            return false;
        // Reads up to the first non-identifier character, so a ";" or "[" is not part of the name.
        const auto word = [&line](size_t from) {
            size_t end = from;
            while (end < line.size() && IsIdentifierChar(line[end]))
                ++end;
            return line.substr(from, end - from);
        };
        typeName = word(type);
        const size_t nameStart = line.find_first_not_of(" \t", type + typeName.size());
        name = nameStart == std::string::npos ? std::string() : word(nameStart);
        return true;
    }

    // A float uniform both stages declare must have one precision in both,
    // and the two stages' defaults differ: shared ones are made highp.
    static void QualifySharedUniform(std::string& line)
    {
        // "uniform vec4 _Color;" becomes "uniform highp vec4 _Color;". Integer and sampler types
        // are left as they are.
        static const char* const kFloatTypes[] = {"float", "vec2", "vec3", "vec4", "mat2", "mat3", "mat4"};
        size_t type = 0;
        std::string typeName, name;
        if (ReadUniform(line, type, typeName, name) && IsOneOf(typeName, kFloatTypes))
            line.insert(type, "highp ");
    }

    // A sampler's default precision is low, at which drivers may fetch half
    // floats: a depth read so loses most of its bits far from the camera
    // (the deferred lights' positions band there). The engine's depth
    // textures and shadow maps (depths, or distances spread over four
    // bytes) are read at full precision. (sampler2DShadow compares in the
    // sampler and has no default.)
    static void QualifyDepthSampler(std::string& line)
    {
        static const char* const kSamplerTypes[] = {"sampler2D", "samplerCube"};
        // Matched by the whole name, so other samplers keep the default precision.
        static const char* const kDepthSamplers[] = {"_CameraDepthTexture", "_ShadowMapTexture"};
        size_t type = 0;
        std::string typeName, name;
        if (ReadUniform(line, type, typeName, name) && IsOneOf(typeName, kSamplerTypes) &&
            IsOneOf(name, kDepthSamplers))
            line.insert(type, "highp ");
    }

    // Copies the line piece by piece: comments and punctuation unchanged, identifiers through
    // TranslateName. The caller's line is replaced only when the whole line succeeds.
    bool TranslateLine(std::string& line, Section section, bool& inComment)
    {
        std::string result;
        size_t i = 0;
        while (i < line.size())
        {
            if (inComment)
            {
                const size_t close = line.find("*/", i);
                if (close == std::string::npos)
                {
                    result += line.substr(i);
                    i = line.size();
                    break;
                }
                result += line.substr(i, close + 2 - i);
                i = close + 2;
                inComment = false;
                continue;
            }
            // The rest of the line is copied unread, so a desktop name mentioned in a comment does
            // not refuse the program.
            if (line.compare(i, 2, "//") == 0)
            {
                result += line.substr(i);
                break;
            }
            if (line.compare(i, 2, "/*") == 0)
            {
                inComment = true;
                result += "/*";
                i += 2;
                continue;
            }
            // A letter right after an identifier character is not the start of a name: the "e" in
            // "2e5" belongs to a number.
            if (!IsIdentifierStart(line[i]) || (i > 0 && IsIdentifierChar(line[i - 1])))
            {
                result += line[i++];
                continue;
            }
            size_t end = i;
            while (end < line.size() && IsIdentifierChar(line[end]))
                ++end;
            const std::string name = line.substr(i, end - i);
            // Set before the call because TranslateName may move it further, past the index of
            // gl_TextureMatrix.
            i = end;
            std::string replaced;
            if (!TranslateName(name, section, line, i, replaced))
            {
                // What the variant's defines leave out is never compiled.
                if (Active())
                    return false;
                // In a branch that is left out, the desktop name is kept as it was written.
                replaced = name;
            }
            result += replaced;
        }
        line = result;
        return true;
    }

    // Returns false when the name cannot be used in this section of the ES program. Otherwise
    // replaced holds the text to write, which is the name itself when nothing changes, and next
    // can move past text that the replacement covers.
    bool TranslateName(const std::string& name, Section section, const std::string& line, size_t& next,
                       std::string& replaced)
    {
        replaced = name;
        // This has to come before the kDesktopFunctions test, which holds the same names and
        // refuses them. That is why a program with shadow samplers can be translated to 3.00 but
        // not to 1.00.
        if (m_ES3 && (name == "sampler2DShadow" || name == "shadow2D" || name == "shadow2DProj"))
        {
            // 3.00 compares in the sampler as desktop GLSL does, but gives its
            // depth samplers no default precision, and its look-up answers one
            // float where desktop GLSL answers a vector.
            Declare(section, "precision sampler2DShadow", "precision highp sampler2DShadow;");
            if (name == "shadow2D")
            {
                // The look-up becomes a call to a small generated function rather than a plain
                // rename, so code that selects a component, as in "shadow2D(map, c).r", still
                // compiles.
                replaced = "_glesShadow2D";
                Declare(section, replaced,
                        "vec4 _glesShadow2D(highp sampler2DShadow map, vec3 coord) { return vec4(texture(map, coord)); }");
            }
            else if (name == "shadow2DProj")
            {
                replaced = "_glesShadow2DProj";
                Declare(section, replaced,
                        "vec4 _glesShadow2DProj(highp sampler2DShadow map, vec4 coord) { return vec4(textureProj(map, coord)); }");
            }
            return true;
        }
        // gl_FragDepth is refused for both language versions.
        if (IsOneOf(name, kDesktopFunctions) || name == "gl_FragDepth")
            return false;
        // The desktop device binds the tangent channel to the program's
        // "TANGENT" attribute, the ES device to "_glesTANGENT".
        if (name == "TANGENT")
        {
            // Nothing is declared here: TANGENT is not a GLSL built-in, so the program's own
            // declaration is renamed along with its uses.
            replaced = "_glesTANGENT";
            return true;
        }
        if (m_ES3)
        {
            // Accepted in every section, and returned before the vertex-only test below, so level
            // look-ups also pass in a 3.00 fragment section.
            for (const RenamedFunction& function : kES3Functions)
                if (name == function.es100)
                {
                    replaced = function.es300;
                    return true;
                }
            // A "varying" on a shared line is kept for now; Run replaces it once it knows which
            // stage the copy goes to.
            if (name == "attribute" && section == Section::Vertex)
                replaced = "in";
            else if (name == "varying" && section != Section::Common)
                replaced = section == Section::Vertex ? "out" : "in";
            else if ((name == "gl_FragColor" || name == "gl_FragData") && section == Section::Fragment)
            {
                // The one colour output of 3.00 is the program's own.
                const bool single = name == "gl_FragColor";
                // Only the name changes, so the index in "gl_FragData[0]" stays in place. Outside
                // the fragment section both names go on to the lists below and are refused there.
                replaced = single ? "_glesFragColor" : "_glesFragData";
                Declare(section, replaced,
                        single ? "out mediump vec4 _glesFragColor;" : "out mediump vec4 _glesFragData[4];");
                return true;
            }
            if (replaced != name)
                return true;
        }

        if (IsOneOf(name, kVertexOnlyFunctions))
            return section == Section::Vertex;
        // Ordinary names pass unchanged. From here on only "gl_" names remain, and one that no
        // test below accepts refuses the program.
        if (name.compare(0, 3, "gl_") != 0)
            return true;
        if (IsOneOf(name, kSharedConstants))
            return true;
        if (IsOneOf(name, kSharedVertexBuiltins))
            return section == Section::Vertex;
        if (IsOneOf(name, kSharedFragmentBuiltins))
            return section == Section::Fragment;
        if (name == "gl_TextureMatrix")
        {
            // Only a constant unit has a uniform of its own.
            size_t i = line.find_first_not_of(" \t", next);
            // The index must be on the same line as the name, since only that line is available
            // here.
            if (i == std::string::npos || line[i] != '[')
                return false;
            i = line.find_first_not_of(" \t", i + 1);
            // A variable index such as "[i]" stops here, as it cannot be turned into a fixed name.
            if (i == std::string::npos || line[i] < '0' || line[i] > '7')
                return false;
            const char unit = line[i];
            i = line.find_first_not_of(" \t", i + 1);
            // Units are a single digit: "[12]" fails here because "2" follows the "1" where "]" is
            // expected.
            if (i == std::string::npos || line[i] != ']')
                return false;
            // Skips the index, so "gl_TextureMatrix[0] * uv" becomes "glstate_matrix_texture0 *
            // uv".
            next = i + 1;
            replaced = std::string("glstate_matrix_texture") + unit;
            Declare(section, replaced, "uniform highp mat4 " + replaced + ";");
            return true;
        }
        for (const Replacement& entry : kReplacements)
        {
            if (name != entry.desktop)
                continue;
            // Vertex inputs exist in the vertex stage only.
            if (entry.attribute && section != Section::Vertex)
                return false;
            replaced = entry.es;
            Declare(section, replaced,
                    std::string(entry.attribute ? (m_ES3 ? "in " : "attribute ") : "uniform ") + entry.declaration);
            return true;
        }
        // Reached by built-ins that no list holds, such as gl_LightSource.
        return false;
    }

    void Declare(Section section, const std::string& name, const std::string& line)
    {
        // Shared declarations are visible to both stages, so a name already declared there is not
        // declared again in a single stage.
        if (section == Section::Common)
            m_Common.Add(name, line);
        else if (!m_Common.names.count(name))
            (section == Section::Vertex ? m_Vertex : m_Fragment).Add(name, line);
    }

    // Each open conditional: whether its current branch is taken (or may
    // be), and whether an earlier branch was.
    struct Branch
    {
        bool taken;
        bool done;
    };

    void TrackConditional(const std::string& word, const std::string& argument)
    {
        // Read before the directive changes anything; a "#define" or "#undef" in a branch that is
        // left out has no effect.
        const bool enclosing = Active();
        auto evaluate = [&](const std::string& condition) {
            return ConditionReader(condition, m_Defines).Evaluate();
        };
        if (word == "define" && enclosing)
        {
            // "FOO 2" is stored as 2, and "FOO" alone as 1 so that "#if FOO" counts as true.
            const size_t end = argument.find_first_of(" \t(");
            const std::string name = argument.substr(0, end);
            const std::string rest = end == std::string::npos ? "" : argument.substr(end);
            m_Defines[name] = rest.empty() ? 1 : std::strtol(rest.c_str(), nullptr, 10);
        }
        else if (word == "undef" && enclosing)
            m_Defines.erase(argument);
        else if (word == "if" || word == "ifdef" || word == "ifndef")
        {
            // Stays unknown for VERTEX and FRAGMENT. For other names, "#ifndef FOO" without a FOO
            // compares false with false and gives 1.
            int value = -1;
            if (word == "if")
                value = evaluate(argument);
            else if (argument != "VERTEX" && argument != "FRAGMENT")
                value = (m_Defines.count(argument) != 0) == (word == "ifdef") ? 1 : 0;
            // An unknown condition is pushed as taken but not done, so its "#else" counts as taken
            // too and the names in both branches are checked.
            m_Branches.push_back({value != 0, value == 1});
        }
        else if (word == "elif" && !m_Branches.empty())
        {
            Branch& branch = m_Branches.back();
            // Once an earlier branch is certain to be the one compiled, later conditions count as
            // false without being read.
            const int value = branch.done ? 0 : evaluate(argument);
            branch.taken = value != 0;
            branch.done = branch.done || value == 1;
        }
        else if (word == "else" && !m_Branches.empty())
        {
            Branch& branch = m_Branches.back();
            // Left out only when an earlier branch was certainly taken; after false or unknown
            // ones it may be compiled.
            branch.taken = !branch.done;
            branch.done = true;
        }
        else if (word == "endif" && !m_Branches.empty())
            m_Branches.pop_back();
    }

    bool Active() const
    {
        // One left-out level is enough to leave out everything nested in it. With no conditional
        // open, the code is active.
        for (const Branch& branch : m_Branches)
            if (!branch.taken)
                return false;
        return true;
    }

    bool m_ES3;
    Declarations m_Common;
    Declarations m_Vertex;
    Declarations m_Fragment;
    // Starts empty and holds only what the program's own "#define" lines set.
    std::map<std::string, long> m_Defines;
    std::vector<Branch> m_Branches;
};

// Skips a quoted string or a comment at i; false when there is none there.
bool SkipNonCode(const std::string& text, size_t& i)
{
    if (text[i] == '"')
    {
        // Shader strings have no escapes here: the next quote closes the string, line breaks
        // included. Without one, i goes to the end of the text, so callers must test it before
        // reading on.
        const size_t close = text.find('"', i + 1);
        i = close == std::string::npos ? text.size() : close + 1;
        return true;
    }
    if (text.compare(i, 2, "//") == 0)
    {
        const size_t close = text.find('\n', i);
        i = close == std::string::npos ? text.size() : close + 1;
        return true;
    }
    if (text.compare(i, 2, "/*") == 0)
    {
        const size_t close = text.find("*/", i + 2);
        i = close == std::string::npos ? text.size() : close + 2;
        return true;
    }
    return false;
}

// May return the length of the text, so callers check the position before they use it.
size_t SkipBlanks(const std::string& text, size_t i)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}
} // namespace

namespace
{
bool TranslateGLSL(const std::string& glsl, bool es3, std::string& out)
{
    const char* const kPrefix = "!!GLSL";
    if (glsl.compare(0, std::strlen(kPrefix), kPrefix) != 0)
        return false;
    // The whole first line goes, including anything after the "!!GLSL" prefix; Run writes its own
    // first line. Text with no line break has an empty body.
    const size_t bodyStart = glsl.find('\n');
    const std::string body = bodyStart == std::string::npos ? "" : glsl.substr(bodyStart + 1);
    Translator translator(es3);
    std::string translated;
    if (!translator.Run(body, translated))
        return false;
    // On failure out is left as the caller had it.
    out = translated;
    return true;
}
} // namespace

// For GLSL ES 1.00; programs that use shadow samplers are refused.
bool TranslateGLSLToGLES(const std::string& glsl, std::string& out)
{
    return TranslateGLSL(glsl, false, out);
}

// For GLSL ES 3.00, which also accepts shadow samplers and level look-ups in the fragment stage.
bool TranslateGLSLToGLES3(const std::string& glsl, std::string& out)
{
    return TranslateGLSL(glsl, true, out);
}

namespace
{
// platform: the sub-program's quoted name ("gles " or "gles3 ").
std::string AddTranslatedSubPrograms(const std::string& shaderText, const std::string& platformName, bool es3)
{
    // An author's own ES programs stand.
    if (shaderText.find("SubProgram \"" + platformName) != std::string::npos)
        return shaderText;
    std::string out;
    // Everything before this position is already in out. The original text is copied through
    // unchanged, and translated blocks are only inserted.
    size_t copied = 0;
    size_t i = 0;
    while (i < shaderText.size())
    {
        // Skips strings and comments, so the word SubProgram inside a program or a remark is not
        // taken for a block.
        if (SkipNonCode(shaderText, i))
            continue;
        if (!IsIdentifierStart(shaderText[i]) || (i > 0 && IsIdentifierChar(shaderText[i - 1])))
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < shaderText.size() && IsIdentifierChar(shaderText[end]))
            ++end;
        // The whole word is compared, so a longer name that starts with SubProgram does not match.
        if (shaderText.compare(i, end - i, "SubProgram") != 0)
        {
            i = end;
            continue;
        }
        const size_t subProgramStart = i;
        size_t nameStart = SkipBlanks(shaderText, end);
        // If what follows is not a quoted name, the scan resumes right after the word.
        i = end;
        if (nameStart >= shaderText.size() || shaderText[nameStart] != '"')
            continue;
        const size_t nameEnd = shaderText.find('"', nameStart + 1);
        // A name with no closing quote ends the scan; the remaining text is copied as it is below.
        if (nameEnd == std::string::npos)
            break;
        const std::string platform = shaderText.substr(nameStart + 1, nameEnd - nameStart - 1);
        size_t open = SkipBlanks(shaderText, nameEnd + 1);
        i = nameEnd + 1;
        // The name only has to contain "opengl", so the padded "opengl " matches. Blocks of other
        // platforms are passed over.
        if (platform.find("opengl") == std::string::npos || open >= shaderText.size() || shaderText[open] != '{')
            continue;
        // The sub-program's block, its strings skipped, and the GLSL string in it.
        int depth = 0;
        // Starts on the opening brace, which takes depth to 1; the matching brace takes it back to
        // 0 and leaves close on it.
        size_t close = open;
        size_t programStart = std::string::npos, programEnd = std::string::npos;
        while (close < shaderText.size())
        {
            // Strings are handled here rather than by SkipNonCode because the program's position
            // is wanted. Skipping them also keeps the braces in its code out of the count.
            if (shaderText[close] == '"')
            {
                const size_t stringEnd = shaderText.find('"', close + 1);
                if (stringEnd == std::string::npos)
                    return shaderText;
                // The range leaves out the quotes; only the first "!!GLSL" string of the block is
                // taken.
                if (programStart == std::string::npos && shaderText.compare(close + 1, 6, "!!GLSL") == 0)
                    programStart = close + 1, programEnd = stringEnd;
                close = stringEnd + 1;
                continue;
            }
            if (SkipNonCode(shaderText, close))
                continue;
            if (shaderText[close] == '{')
                ++depth;
            else if (shaderText[close] == '}' && --depth == 0)
                break;
            ++close;
        }
        // The braces never balanced, so the whole text goes back unchanged, without copies made
        // for earlier blocks.
        if (close >= shaderText.size())
            return shaderText;
        i = close + 1;
        // A block with no GLSL string, or with a program that cannot be translated, stays
        // desktop-only and the scan goes on after it.
        std::string translated;
        if (programStart == std::string::npos ||
            !TranslateGLSL(shaderText.substr(programStart, programEnd - programStart), es3, translated))
            continue;
        // The copy is the original block with the platform name and the program exchanged;
        // whatever else stands in the block is kept.
        std::string copy = shaderText.substr(subProgramStart, nameStart - subProgramStart) + "\"" + platformName + "\"" +
                           shaderText.substr(nameEnd + 1, programStart - nameEnd - 1) + translated +
                           shaderText.substr(programEnd, close + 1 - programEnd);
        // Writes everything up to the end of the desktop block and then its copy, so the
        // translation directly follows its source.
        out += shaderText.substr(copied, close + 1 - copied);
        out += "\n" + copy;
        copied = close + 1;
    }
    // When nothing was translated, copied is still 0 and the result equals the input.
    out += shaderText.substr(copied);
    return out;
}
} // namespace

// The second pass runs over text that already has the "gles " blocks. It does not translate them
// again, as their name lacks "opengl", and they do not count as existing "gles3 " programs, since
// the search includes the full padded name.
std::string AddGLESSubPrograms(const std::string& shaderText)
{
    // Each 3.00 block lands between its desktop twin and the 1.00 one.
    return AddTranslatedSubPrograms(AddTranslatedSubPrograms(shaderText, "gles ", false), "gles3 ", true);
}
} // namespace databuilder
