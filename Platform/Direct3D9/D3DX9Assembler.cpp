/*
 * Turns shader assembly text into a token stream and returns it in a reference-counted buffer.
 * D3DXAssembleShader cuts the text into lines and feeds them to an Assembler, whose first line
 * with content must be the version; the lines after it become instructions, definitions or
 * declarations appended to one token vector. Finish then adds the end token and has to be called
 * last. A problem found in the text is thrown as an AssemblyError, which ends the assembly and
 * comes back to the caller as a message with its line number.
 */
#include "Platform/Direct3D9/D3DX9Shader.h"

#include "Platform/Direct3D9/D3D9ShaderTokens.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace d3d9tokens;

namespace
{
// Owns a copy of the result bytes. The count starts at 1 for whoever receives the buffer, and the
// private destructor leaves Release as the way to destroy it.
class AssemblerBuffer final : public ID3DXBuffer
{
public:
    explicit AssemblerBuffer(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}
    ULONG AddRef() override { return ++m_References; }
    ULONG Release() override
    {
        // The result of the atomic decrement is kept in left, so one thread alone sees 0, and no
        // member is touched after the delete.
        const ULONG left = --m_References;
        if (left == 0)
            delete this;
        return left;
    }
    void* GetBufferPointer() override { return m_Bytes.data(); }
    DWORD GetBufferSize() override { return DWORD(m_Bytes.size()); }

private:
    ~AssemblerBuffer() = default;
    std::vector<uint8_t> m_Bytes;
    std::atomic<ULONG> m_References{1};
};

// Carries the finished message from Fail to D3DXAssembleShader, which catches it so that it does
// not leave the API call.
struct AssemblyError
{
    std::string text;
};

bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Text made up of white space alone comes back empty, since begin then meets end.
std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Builds one shader from its lines in order. The version line sets the stage and model that the
// later checks rely on, so an object serves for a single shader.
class Assembler
{
public:
    // Starts with the version token and is complete once Finish has returned.
    std::vector<uint32_t> tokens;

    // Takes one source line; blank and comment lines add no tokens. The number is stored first so
    // that Fail can report it.
    void Line(int number, const std::string& raw)
    {
        m_Line = number;
        std::string text = raw;
        // Comments run to the end of the line.
        const size_t slashes = text.find("//");
        if (slashes != std::string::npos)
            text.erase(slashes);
        // A semicolon starts a comment as well, so two instructions cannot share a line.
        const size_t semicolon = text.find(';');
        if (semicolon != std::string::npos)
            text.erase(semicolon);
        text = Trim(text);
        if (text.empty())
            return;
        if (!m_HaveVersion)
            return Version(text);
        Instruction(text);
    }

    void Finish()
    {
        if (!m_HaveVersion)
        {
            // Keeps the reported line at 1 or above even if Line was not called.
            m_Line = std::max(m_Line, 1);
            Fail("the text has no shader version", "");
        }
        tokens.push_back(kEnd);
    }

private:
    [[noreturn]] void Fail(const std::string& what, const std::string& token)
    {
        throw AssemblyError{"(" + std::to_string(m_Line) + "): error: " + what +
                            (token.empty() ? "" : " '" + token + "'")};
    }

    void Version(const std::string& text)
    {
        // The 2_x profiles are stored as minor version 1, so vs_2_x becomes 0xFFFE0201.
        static const struct { const char* name; bool pixel; int major, minor; } versions[] = {
            {"vs_1_1", false, 1, 1}, {"vs_2_0", false, 2, 0}, {"vs_2_x", false, 2, 1}, {"vs_3_0", false, 3, 0},
            {"ps_1_1", true, 1, 1},  {"ps_1_2", true, 1, 2},  {"ps_1_3", true, 1, 3},  {"ps_1_4", true, 1, 4},
            {"ps_2_0", true, 2, 0},  {"ps_2_x", true, 2, 1},  {"ps_3_0", true, 3, 0},
        };
        for (const auto& v : versions)
            if (EqualsNoCase(text, v.name))
            {
                m_Pixel = v.pixel;
                m_Major = v.major;
                m_Minor = v.minor;
                m_HaveVersion = true;
                tokens.push_back((m_Pixel ? kPixelVersion : kVertexVersion) | uint32_t(m_Major) << 8 |
                                 uint32_t(m_Minor));
                return;
            }
        Fail("unknown shader version", text);
    }

    // Commas inside brackets do not split. Blank text yields no operands, while a doubled or
    // trailing comma yields an empty one, which Instruction refuses.
    static std::vector<std::string> SplitOperands(const std::string& text)
    {
        std::vector<std::string> operands;
        if (Trim(text).empty())
            return operands;
        size_t start = 0;
        int depth = 0;
        // Runs one step past the last character so that the final operand, which has no comma
        // after it, is added too.
        for (size_t i = 0; i <= text.size(); ++i)
        {
            if (i < text.size() && text[i] == '[')
                ++depth;
            else if (i < text.size() && text[i] == ']')
                --depth;
            if (i == text.size() || (text[i] == ',' && depth == 0))
            {
                operands.push_back(Trim(text.substr(start, i - start)));
                start = i + 1;
            }
        }
        return operands;
    }

    // Splits a line into mnemonic and operands, resolves aliases and modifiers to a table row,
    // checks it against the version, then encodes the operands and emits the result. The text must
    // not be empty.
    void Instruction(std::string text)
    {
        bool coissue = false;
        // A leading plus marks an instruction that is co-issued with the one before it.
        if (text[0] == '+')
        {
            coissue = true;
            text = Trim(text.substr(1));
        }
        size_t space = 0;
        while (space < text.size() && !std::isspace(static_cast<unsigned char>(text[space])))
            ++space;
        std::string mnemonic = text.substr(0, space);
        for (char& c : mnemonic)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::vector<std::string> operands = SplitOperands(text.substr(space));
        for (const std::string& operand : operands)
            if (operand.empty())
                Fail("an empty operand after", mnemonic);

        // Taken out before the split at underscores, because what follows "dcl_" is a usage or
        // sampler kind and not a modifier.
        if (mnemonic.rfind("dcl", 0) == 0)
            return Declaration(mnemonic, operands);

        // The mnemonic and its modifiers: "mul_sat_pp", "texldp", "if_gt".
        std::vector<std::string> parts;
        size_t begin = 0;
        for (size_t i = 0; i <= mnemonic.size(); ++i)
            if (i == mnemonic.size() || mnemonic[i] == '_')
            {
                parts.push_back(mnemonic.substr(begin, i - begin));
                begin = i + 1;
            }
        std::string base = parts[0];
        // controls goes into the opcode token, the other two into the destination token.
        uint32_t controls = 0, resultModifier = 0, shift = 0;
        // Projected and biased reads are the same opcode as texld and differ in their control
        // value, 1 or 2.
        if (base == "tex" || base == "texld")
            base = "texld";
        else if (base == "texldp")
            base = "texld", controls = 1;
        else if (base == "texldb")
            base = "texld", controls = 2;
        else if (base == "texcrd")
            base = "texcoord";
        // The position in the list is the control value, so "ge" is 3; entry 0 stands for no
        // comparison.
        static const char* comparisons[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
        for (size_t i = 1; i < parts.size(); ++i)
        {
            const std::string& part = parts[i];
            // The first three are flags that combine. The shift is a four-bit signed power of two:
            // x4 is 2, while d2 is 15, which reads as -1 and halves the result.
            if (part == "sat") resultModifier |= 1;
            else if (part == "pp") resultModifier |= 2;
            else if (part == "centroid") resultModifier |= 4;
            else if (part == "x2") shift = 1;
            else if (part == "x4") shift = 2;
            else if (part == "x8") shift = 3;
            else if (part == "d2") shift = 15;
            else if (part == "d4") shift = 14;
            else if (part == "d8") shift = 13;
            else
            {
                uint32_t comparison = 0;
                for (uint32_t c = 1; c < 7; ++c)
                    if (part == comparisons[c])
                        comparison = c;
                if (comparison == 0 || (base != "if" && base != "break" && base != "setp"))
                    Fail("unknown instruction modifier", part);
                // A comparison turns these into separate opcodes that take two sources; setp keeps
                // its own.
                if (base == "if") base = "ifc";
                else if (base == "break") base = "breakc";
                controls = comparison;
            }
        }

        int count = 0;
        const OpcodeInfo* table = Opcodes(count);
        const OpcodeInfo* info = nullptr;
        for (int i = 0; i < count; ++i)
            if (base == table[i].name)
                info = &table[i];
        if (!info || info->opcode == kDcl)
            Fail("unknown instruction", mnemonic);
        if (m_Major < info->minMajor || !(info->stages & (m_Pixel ? 2 : 1)))
            Fail("the instruction is not in this shader version", mnemonic);
        // A control value of 0 means that no comparison was written.
        if (info->opcode == kSetp && controls == 0)
            Fail("setp needs a comparison", mnemonic);

        std::vector<uint32_t> body;
        if (info->opcode == kDef || info->opcode == kDefi || info->opcode == kDefb)
            Definition(*info, operands, body);
        else
        {
            // The destination is subtracted only when there are operands, since 0 - 1 would wrap
            // to a huge count.
            const size_t sources = operands.size() - (info->destinations && !operands.empty() ? 1 : 0);
            // The test against 4 comes before the shift. For mad the mask is 8, so exactly three
            // sources pass.
            if ((info->destinations && operands.empty()) || sources > 4 || !(info->sourceCounts & (1u << sources)))
                Fail("wrong number of operands for", mnemonic);
            if (info->destinations)
                body.push_back(Destination(operands[0], resultModifier, shift));
            else if (resultModifier || shift)
                Fail("the instruction writes no register for", mnemonic);
            // Starts at 1 when operand 0 was the destination, otherwise at 0.
            for (size_t i = info->destinations; i < operands.size(); ++i)
                Source(operands[i], body);
        }
        Emit(info->opcode, controls, coissue, body);
    }

    // Writes the opcode token and its operands. The body must be complete by now, because from 2.0
    // on its size goes into bits 24 to 27: "mov r0, c0" has two operand tokens and starts with
    // 0x02000001. In 1.x those bits stay clear.
    void Emit(uint32_t opcode, uint32_t controls, bool coissue, const std::vector<uint32_t>& body)
    {
        uint32_t token = opcode | controls << 16 | (coissue ? kCoissueBit : 0);
        if (m_Major >= 2)
            token |= uint32_t(body.size()) << 24;
        tokens.push_back(token);
        tokens.insert(tokens.end(), body.begin(), body.end());
    }

    // Encodes def, defi and defb: the register, then four values or a single boolean as raw 32-bit
    // words without marker bits.
    void Definition(const OpcodeInfo& info, const std::vector<std::string>& operands, std::vector<uint32_t>& body)
    {
        const size_t values = info.opcode == kDefb ? 1 : 4;
        if (operands.size() != values + 1)
            Fail("wrong number of operands for", info.name);
        body.push_back(Destination(operands[0], 0, 0));
        for (size_t i = 1; i < operands.size(); ++i)
        {
            const std::string& value = operands[i];
            uint32_t bits = 0;
            if (info.opcode == kDefb)
            {
                // Case matters here, unlike in mnemonics: "True" is refused.
                if (value != "true" && value != "false")
                    Fail("a boolean constant takes true or false, not", value);
                bits = value == "true";
            }
            else
            {
                char* end = nullptr;
                errno = 0;
                if (info.opcode == kDefi)
                {
                    const long number = std::strtol(value.c_str(), &end, 10);
                    bits = uint32_t(int32_t(number));
                }
                else
                {
                    const float number = std::strtof(value.c_str(), &end);
                    // Copies the bit pattern instead of converting the value, so 1.0 is stored as
                    // 0x3F800000.
                    std::memcpy(&bits, &number, sizeof(bits));
                }
                // The first test catches text with no number at all, the second anything left
                // behind it, so "1.0f" fails.
                if (end == value.c_str() || *end != '\0')
                    Fail("not a number", value);
            }
            body.push_back(bits);
        }
    }

    // Emits a dcl as two tokens: what the register is for, then the register itself. The part
    // after "dcl_" is tried as a sampler kind first and then as a usage with an optional index.
    void Declaration(const std::string& mnemonic, const std::vector<std::string>& operands)
    {
        // Refuses pixel shaders below 2.0; vertex 1.1 passes.
        if (m_Major < 2 && !(m_Pixel == false && m_Major == 1))
            Fail("the instruction is not in this shader version", mnemonic);
        if (operands.size() != 1)
            Fail("wrong number of operands for", mnemonic);
        uint32_t declaration = kParameterBit;
        const std::string kind = mnemonic.size() > 4 ? mnemonic.substr(4) : "";
        static const struct { const char* name; uint32_t value; } samplers[] = {
            {"2d", 2}, {"cube", 3}, {"volume", 4}};
        static const char* usages[] = {"position", "blendweight", "blendindices", "normal", "psize", "texcoord",
                                       "tangent", "binormal", "tessfactor", "positiont", "color", "fog", "depth",
                                       "sample"};
        // A plain "dcl" is allowed and leaves the declaration token with its marker bit alone.
        bool known = kind.empty();
        for (const auto& s : samplers)
            if (kind == s.name)
                declaration |= s.value << 27, known = true;
        // The position in usages is the usage code. "dcl_texcoord3" has code 5 and index 3, which
        // gives 0x80030005.
        for (uint32_t u = 0; u < 14 && !known; ++u)
        {
            const size_t n = std::strlen(usages[u]);
            if (kind.compare(0, n, usages[u]) != 0)
                continue;
            const std::string index = kind.substr(n);
            // A usage name can begin another one: "positiont" matches "position" first, but the
            // leftover "t" is no index, so the search goes on to its own entry.
            if (index.find_first_not_of("0123456789") != std::string::npos || index.size() > 2)
                continue;
            const uint32_t usageIndex = index.empty() ? 0 : uint32_t(std::atoi(index.c_str()));
            if (usageIndex > 15)
                Fail("the usage index is above 15 in", mnemonic);
            declaration |= u | usageIndex << 16;
            known = true;
        }
        if (!known)
            Fail("unknown declaration", mnemonic);
        std::vector<uint32_t> body{declaration, Destination(operands[0], 0, 0)};
        Emit(kDcl, 0, false, body);
    }

    // A register name and number: "r3", "c[a0.x + 5]" comes here as "c".
    void Register(const std::string& text, uint32_t& type, uint32_t& number, size_t& used)
    {
        // Stages are 1 vertex, 2 pixel, 3 both. They keep "a" and "t" apart, which share kind 3.
        // "ot" and "o" both give kOutput, so oT0 and o0 encode alike.
        static const struct { const char* name; uint32_t type; uint32_t number; bool numbered; int stages; } names[] = {
            {"opos", kRastOut, 0, false, 1}, {"ofog", kRastOut, 1, false, 1}, {"opts", kRastOut, 2, false, 1},
            {"odepth", kDepthOut, 0, false, 2}, {"vpos", kMiscType, 0, false, 2}, {"vface", kMiscType, 1, false, 2},
            {"al", kLoopCounter, 0, false, 3}, {"od", kAttrOut, 0, true, 1}, {"ot", kOutput, 0, true, 1},
            {"oc", kColorOut, 0, true, 2}, {"r", kTemp, 0, true, 3}, {"v", kInput, 0, true, 3},
            {"c", kConst, 0, true, 3}, {"a", kAddress, 0, true, 1}, {"t", kTexture, 0, true, 2},
            {"s", kSampler, 0, true, 3}, {"o", kOutput, 0, true, 1}, {"i", kConstInt, 0, true, 3},
            {"b", kConstBool, 0, true, 3}, {"p", kPredicate, 0, true, 3}, {"l", kLabelType, 0, true, 3},
        };
        std::string lower = text;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& name : names)
        {
            const size_t n = std::strlen(name.name);
            if (lower.compare(0, n, name.name) != 0 || !(name.stages & (m_Pixel ? 2 : 1)))
                continue;
            size_t end = n;
            while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])))
                ++end;
            // "c[a0.x]" has no digits before the bracket and counts as base register 0.
            const bool relativeOnly = end == n && end < lower.size() && lower[end] == '[';
            // Skips a short name that merely begins a longer one: "opos" is not taken for "o",
            // since neither a digit nor a bracket follows.
            if (name.numbered && end == n && !relativeOnly)
                continue;
            // A name without a number must end here, so "al" does not match "al2", while "opos.x"
            // still matches "opos".
            if (!name.numbered && (end > n || (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end])))))
                continue;
            // At most four digits go to atoi, which therefore cannot overflow.
            if (end - n > 4)
                Fail("register number too large in", text);
            type = name.type;
            number = end > n ? uint32_t(std::atoi(lower.c_str() + n)) : name.number;
            // 2047 is the largest number that the 11-bit field holds.
            if (number > 2047)
                Fail("register number too large in", text);
            // Index of the first character after the name, where the callers look for a bracket or
            // a dot.
            used = end;
            return;
        }
        Fail("unknown register", text);
    }

    // Maps xyzw or rgba, in lower case, to 0 to 3. The value 4 means no component, and callers
    // must test for it before shifting.
    static uint32_t Component(char c)
    {
        switch (c)
        {
            case 'x': case 'r': return 0;
            case 'y': case 'g': return 1;
            case 'z': case 'b': return 2;
            case 'w': case 'a': return 3;
            default: return 4;
        }
    }

    // Encodes a written register with its write mask, result modifier and shift. "r1.xy" without
    // modifiers gives 0x80030001.
    uint32_t Destination(const std::string& text, uint32_t resultModifier, uint32_t shift)
    {
        uint32_t type = 0, number = 0;
        size_t used = 0;
        Register(text, type, number, used);
        // Without a mask all four components are written.
        uint32_t mask = 0xF;
        if (used < text.size())
        {
            if (text[used] != '.' || used + 1 == text.size())
                Fail("bad destination", text);
            mask = 0;
            int last = -1;
            for (size_t i = used + 1; i < text.size(); ++i)
            {
                const uint32_t component = Component(text[i]);
                // Components have to rise strictly, so ".xz" passes but ".zx" and ".xx" do not.
                if (component == 4 || int(component) <= last)
                    Fail("bad write mask in", text);
                last = int(component);
                mask |= 1u << component;
            }
        }
        return kParameterBit | RegisterBits(type, number) | mask << 16 | resultModifier << 20 | shift << 24;
    }

    // Encodes a read operand by peeling it from the outside in: sign or "1-", suffix, "!",
    // register, bracket, swizzle. Appends one token, or two for relative addressing from 2.0 on.
    void Source(std::string text, std::vector<uint32_t>& body)
    {
        uint32_t modifier = 0;
        bool negate = false;
        // The minus is only remembered here, because its code depends on whether a suffix follows.
        if (!text.empty() && text[0] == '-')
        {
            negate = true;
            text = Trim(text.substr(1));
        }
        else if (text.size() > 2 && text[0] == '1' && text[1] == '-')
        {
            modifier = 6;
            text = Trim(text.substr(2));
        }
        // Suffix modifiers: "_bx2", "_bias", "_x2", "_dz", "_dw", "_abs".
        static const struct { const char* suffix; uint32_t plain, negated; } suffixes[] = {
            {"_bx2", 4, 5}, {"_bias", 2, 3}, {"_x2", 7, 8}, {"_dz", 9, 9}, {"_db", 9, 9}, {"_dw", 10, 10},
            {"_da", 10, 10}, {"_abs", 11, 12},
        };
        // The suffix is cut off before the register is read. A remembered minus picks the second
        // code: "r0_bx2" gives 4 and "-r0_bx2" gives 5.
        for (const auto& s : suffixes)
        {
            const size_t n = std::strlen(s.suffix);
            if (text.size() > n && text.compare(text.size() - n, n, s.suffix) == 0)
            {
                // The token has room for one modifier, so "1-" cannot be combined with a suffix.
                if (modifier)
                    Fail("two source modifiers on", text);
                modifier = negate ? s.negated : s.plain;
                // The suffix code already includes the minus; left set, it would replace that code
                // with plain negation below.
                negate = false;
                text.erase(text.size() - n);
                break;
            }
        }
        if (negate)
            modifier = modifier == 6 ? 6 : 1;
        if (text.size() > 1 && text[0] == '!')
        {
            modifier = 13;
            text = text.substr(1);
        }

        uint32_t type = 0, number = 0;
        size_t used = 0;
        Register(text, type, number, used);
        uint32_t token = kParameterBit | modifier << 24;
        bool relative = false;
        // The defaults describe a0.x, which is also what a bare "a0" in the brackets means.
        uint32_t relativeType = kAddress, relativeComponent = 0;
        if (used < text.size() && text[used] == '[')
        {
            const size_t close = text.find(']', used);
            if (close == std::string::npos)
                Fail("no ']' in", text);
            std::string inside = text.substr(used + 1, close - used - 1);
            // "a0.x + 5" or "a0.x"; the offset adds to the register number.
            const size_t plus = inside.find('+');
            if (plus != std::string::npos)
            {
                const std::string offset = Trim(inside.substr(plus + 1));
                // What follows the plus must be one to four digits, so "c[5 + a0.x]" is refused
                // and atoi cannot overflow.
                if (offset.empty() || offset.find_first_not_of("0123456789") != std::string::npos || offset.size() > 4)
                    Fail("bad relative offset in", text);
                // Adds to a number before the bracket: "c3[a0.x + 5]" has base register 8.
                number += uint32_t(std::atoi(offset.c_str()));
                inside = inside.substr(0, plus);
            }
            inside = Trim(inside);
            std::string lower = inside;
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "al")
                relativeType = kLoopCounter;
            else if (lower.size() == 4 && lower.compare(0, 3, "a0.") == 0 && Component(lower[3]) != 4)
                relativeComponent = Component(lower[3]);
            else if (lower.compare(0, 1, "a") == 0 && lower.size() <= 2)
                relativeComponent = 0;
            else
                Fail("bad relative address in", text);
            // Checked again because the offset may have lifted a valid number past the field, as
            // 2047 + 1 would.
            if (number > 2047)
                Fail("register number too large in", text);
            relative = true;
            used = close + 1;
        }
        // 0xE4 is 11 10 01 00 in binary, two bits per component with x lowest: the identity
        // swizzle xyzw.
        uint32_t swizzle = 0xE4;
        if (used < text.size())
        {
            if (text[used] != '.' || used + 1 == text.size() || text.size() - used - 1 > 4)
                Fail("bad source", text);
            swizzle = 0;
            // Lives outside the loop so that the last letter fills the remaining places: ".xy" is
            // read as xyyy and gives 0x54.
            uint32_t component = 0;
            for (size_t i = 0; i < 4; ++i)
            {
                if (used + 1 + i < text.size())
                {
                    component = Component(text[used + 1 + i]);
                    if (component == 4)
                        Fail("bad swizzle in", text);
                }
                swizzle |= component << (2 * i);
            }
        }
        token |= RegisterBits(type, number) | swizzle << 16 | (relative ? kRelativeBit : 0);
        body.push_back(token);
        // The address register follows its operand directly, as StreamReader::Parameter expects.
        // Multiplying by 0x55 repeats the component in all four places, so y gives 0x55. In 1.x
        // the flag in the operand token has to do.
        if (relative && m_Major >= 2)
            body.push_back(kParameterBit | RegisterBits(relativeType, 0) | (relativeComponent * 0x55u) << 16);
    }

    // The line being assembled, read by Fail.
    int m_Line = 0;
    bool m_HaveVersion = false;
    bool m_Pixel = false;
    int m_Major = 0, m_Minor = 0;
};

// Copies the data, so the result outlives the token vector or message it came from.
std::vector<uint8_t> Bytes(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}
}  // namespace

// On success shader receives the tokens and D3D_OK is returned; otherwise errors, if given,
// receives the message. The caller gets the one reference to the new buffer and must release it.
HRESULT D3DXAssembleShader(const char* data, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                           DWORD flags, ID3DXBuffer** shader, ID3DXBuffer** errors)
{
    (void)flags;
    // Both outputs are cleared before any check, so a failed call leaves no stale pointer in
    // shader.
    if (shader)
        *shader = nullptr;
    if (errors)
        *errors = nullptr;
    std::string message;
    if (!shader || (!data && length > 0))
        message = "error: no text or no output";
    else if (defines || include)
        message = "error: macro definitions and include handlers are not supported";
    else
    {
        Assembler assembler;
        try
        {
            int line = 1;
            size_t begin = 0;
            // Goes one step past the end to deliver a last line without a line break; i == length
            // is tested first, so data[length] is not read.
            for (size_t i = 0; i <= length; ++i)
                if (i == length || data[i] == '\n' || data[i] == '\r' || data[i] == '\0')
                {
                    assembler.Line(line, std::string(data + begin, i - begin));
                    if (i < length && data[i] == '\n')
                        ++line;
                    else if (i < length && data[i] == '\r')
                        line += (i + 1 < length && data[i + 1] == '\n') ? 0 : 1;
                    begin = i + 1;
                    // A null character ends the text early, so length may include a terminator.
                    if (i < length && data[i] == '\0')
                        break;
                }
            // Inside the try block because Finish fails as well when no version line was found.
            assembler.Finish();
        }
        catch (const AssemblyError& error)
        {
            message = error.text;
        }
        // An empty message means success, which works because the text built by Fail is not empty.
        if (message.empty())
        {
            *shader = new AssemblerBuffer(Bytes(assembler.tokens.data(), assembler.tokens.size() * 4));
            return D3D_OK;
        }
    }
    // The extra byte copies the terminating zero, so the buffer can be read as a C string.
    if (errors)
        *errors = new AssemblerBuffer(Bytes(message.c_str(), message.size() + 1));
    return D3DXERR_INVALIDDATA;
}
