// The model's reader of shader token streams: what a debug runtime checks
// before a driver sees them, since the streams may come from any assembler
// or straight from a damaged file.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Direct3D9/D3D9ShaderTokens.h"

#include <set>
#include <string>
#include <utility>

using namespace d3d9tokens;

namespace
{
// Writes eight digits with the highest nibble first, so leading zeros stay: 0x1F becomes
// "0x0000001F".
std::string Hex32(uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

// Holds the state of one walk: the version, the registers declared so far and the end position.
// Read resets none of it, so each stream needs its own reader. Errors travel as text, and an empty
// string means the check passed.
class StreamReader
{
public:
    StreamReader(const DWORD* tokens, size_t count, bool pixel) : m_Tokens(tokens), m_Count(count), m_Pixel(pixel) {}

    // Checks the version token, then steps from instruction to instruction until the end token or
    // the first error. The version has to come first because operand lengths, register limits and
    // declaration rules depend on m_Major, m_Minor and m_Pixel.
    std::string Read(DWORD maxVersion)
    {
        if (m_Count == 0)
            return "the stream is empty";
        const uint32_t version = m_Tokens[0];
        // The high half gives the stage and the low half the version, so 0xFFFE0101 is vertex 1.1.
        if ((version & 0xFFFF0000u) != (m_Pixel ? kPixelVersion : kVertexVersion))
            return "token 0 is " + Hex32(version) + ", not a " + (m_Pixel ? "pixel" : "vertex") + " shader version";
        m_Major = (version >> 8) & 0xFF;
        m_Minor = version & 0xFF;
        const bool known = m_Pixel ? ((m_Major == 1 && m_Minor >= 1 && m_Minor <= 4) ||
                                      ((m_Major == 2 && m_Minor <= 1) || (m_Major == 3 && m_Minor == 0)))
                                   : ((m_Major == 1 && m_Minor == 1) || (m_Major == 2 && m_Minor <= 1) ||
                                      (m_Major == 3 && m_Minor == 0));
        if (!known)
            return "shader version " + std::to_string(m_Major) + "." + std::to_string(m_Minor) + " does not exist";
        // The low halves compare as plain numbers because the major version sits in the higher
        // byte: 1.4 is 0x0104 and stays below 2.0 at 0x0200. The stage bits of maxVersion play no
        // part.
        if ((version & 0xFFFF) > (maxVersion & 0xFFFF))
            return "shader version " + std::to_string(m_Major) + "." + std::to_string(m_Minor) +
                   " is above the adapter's " + std::to_string((maxVersion >> 8) & 0xFF) + "." +
                   std::to_string(maxVersion & 0xFF);
        size_t at = 1;
        while (at < m_Count)
        {
            const uint32_t token = m_Tokens[at];
            const uint32_t opcode = token & 0xFFFF;
            if (token == kEnd)
            {
                // The end token is counted too: a version token followed at once by the end token
                // gives 2.
                m_Consumed = at + 1;
                return at + 1 == m_Count || m_OpenEnded ? std::string() : "tokens after the end token";
            }
            if (opcode == kComment)
            {
                // Bits 16 to 30 hold the comment's length in tokens, without the comment token
                // itself.
                const size_t length = (token >> 16) & 0x7FFF;
                // The subtraction cannot wrap, since at is below m_Count here.
                if (length > m_Count - at - 1)
                    return "the comment at token " + std::to_string(at) + " runs past the stream";
                at += 1 + length;
                continue;
            }
            // Moves at past the whole instruction on success and leaves it alone on an error, so
            // the message below names the token where the bad instruction starts.
            std::string error = Instruction(at);
            if (!error.empty())
                return "token " + std::to_string(at) + ": " + error;
        }
        return "the stream has no end token";
    }

    // The caller's stream runs until its end token; what follows is not ours.
    bool m_OpenEnded = false;
    // Stays 0 when the walk stops before it reaches an end token.
    size_t m_Consumed = 0;

private:
    // Decodes one instruction: opcode, then version and stage, then operand length and bounds,
    // then the operands themselves.
    std::string Instruction(size_t& at)
    {
        const uint32_t token = m_Tokens[at];
        const uint16_t opcode = uint16_t(token & 0xFFFF);
        const OpcodeInfo* info = opcode == kPhase ? nullptr : FindOpcode(opcode);
        if (opcode == kPhase)
        {
            if (!(m_Pixel && m_Major == 1 && m_Minor == 4))
                return "phase outside a 1.4 pixel shader";
            ++at;
            return "";
        }
        if (!info || opcode == kReserved0)
            return "unknown opcode " + std::to_string(opcode);
        if (m_Major < info->minMajor || !(info->stages & (m_Pixel ? 2 : 1)))
            return std::string("opcode ") + info->name + " is not in this shader version";
        if ((token & kCoissueBit) && !(m_Pixel && m_Major == 1))
            return "co-issue outside a 1.x pixel shader";
        const size_t left = m_Count - at - 1;
        // From 2.0 on, bits 24 to 27 hold the number of operand tokens, not counting this one.
        size_t length = (token >> 24) & 0xF;
        if (m_Major < 2)
        {
            // 1.x streams carry no lengths: the opcode and the version tell.
            if (opcode == kDef)
                length = 5;
            else if (opcode == kDcl)
                length = 2;
            else
            {
                // The loop keeps the highest allowed count. For mad, sourceCounts is 8, which is
                // bit 3, so it has 3 sources and, with its destination, a length of 4.
                int sources = 0;
                for (int n = 0; n < 5; ++n)
                    if (info->sourceCounts & (1u << n))
                        sources = n;
                // The table allows several counts for these two, so the minor version settles it:
                // one source in 1.4, none in 1.1 to 1.3.
                if (opcode == kTex || opcode == kTexcoord)
                    sources = m_Minor == 4 ? 1 : 0;
                length = size_t(info->destinations) + size_t(sources);
            }
        }
        // Must come before the operand reads, which index m_Tokens up to end without looking at
        // m_Count again.
        if (length > left)
            return std::string(info->name) + " runs past the stream";
        const size_t end = at + 1 + length;
        size_t p = at + 1;
        std::string error;
        if (opcode == kDef || opcode == kDefi || opcode == kDefb)
        {
            const size_t values = opcode == kDefb ? 1 : 4;
            // One register plus its values: 5 tokens for def and defi, 2 for defb. The values are
            // raw bits and are not examined.
            if (length != values + 1)
                return std::string(info->name) + " has length " + std::to_string(length);
            const uint32_t wanted = opcode == kDef ? uint32_t(kConst) : opcode == kDefi ? uint32_t(kConstInt)
                                                                                        : uint32_t(kConstBool);
            if (!(m_Tokens[p] & kParameterBit) || RegisterTypeOf(m_Tokens[p]) != wanted)
                return std::string(info->name) + " defines no constant of its kind";
            error = CheckRegister(m_Tokens[p], true);
        }
        else if (opcode == kDcl)
        {
            // The length is tested first so that both tokens lie inside the instruction when they
            // are read.
            if (length != 2 || !(m_Tokens[p] & kParameterBit) || !(m_Tokens[p + 1] & kParameterBit))
                return "dcl is not a declaration and a register";
            const uint32_t declared = m_Tokens[p + 1];
            error = CheckRegister(declared, true);
            // Later instructions look their registers up here, so a dcl has to precede the use in
            // the stream. Declaring a register twice leaves the set unchanged.
            m_Declared.insert({RegisterTypeOf(declared), RegisterNumberOf(declared)});
        }
        else
        {
            if (info->destinations)
            {
                // Reached when the length field is 0 for an opcode that writes a register.
                if (p >= end)
                    return std::string(info->name) + " has no destination";
                error = Parameter(p, end, true);
            }
            int sources = 0;
            // Counts operands, not tokens: in 2.0 "mov r0, c[a0.x]" has length 3 but one source,
            // because Parameter takes the address token along with its register.
            while (error.empty() && p < end)
            {
                error = Parameter(p, end, false);
                ++sources;
            }
            if (error.empty() && (sources > 4 || !(info->sourceCounts & (1u << sources))))
                error = std::string(info->name) + " has " + std::to_string(sources) + " sources";
            // A texld with two sources names its sampler last, so end - 1 is that token.
            if (error.empty() && opcode == kTex && m_Major >= 2 && sources >= 2)
                error = CheckSamplerDeclared(m_Tokens[end - 1]);
        }
        if (!error.empty())
            return error;
        at = end;
        return "";
    }

    // Reads the operand at p and moves p past it, by two tokens when a relative address follows.
    // The caller must make sure that p is below end.
    std::string Parameter(size_t& p, size_t end, bool destination)
    {
        const uint32_t token = m_Tokens[p++];
        if (!(token & kParameterBit))
            return "parameter " + Hex32(token) + " lacks its marker bit";
        std::string error = CheckRegister(token, destination);
        if (!error.empty())
            return error;
        if (token & kRelativeBit)
        {
            if (destination && !(m_Major == 3 && !m_Pixel && RegisterTypeOf(token) == kOutput))
                return "relative addressing of a destination";
            // From 2.0 on the address register follows as a token of its own. In vertex 1.1 the
            // flag stands alone and p moves by one.
            if (m_Major >= 2)
            {
                if (p >= end)
                    return "the relative address runs past the instruction";
                const uint32_t address = m_Tokens[p++];
                const uint32_t type = RegisterTypeOf(address);
                // Kind 3 is the address register in a vertex shader but a texture register in a
                // pixel shader, so there the loop counter alone passes.
                if (!(address & kParameterBit) || (type != kAddress && type != kLoopCounter) ||
                    (type == kAddress && m_Pixel))
                    return "relative address " + Hex32(address) + " is no address register";
            }
            else if (m_Pixel)
                return "relative addressing in a 1.x pixel shader";
        }
        // Shader model 3.0 inputs and outputs, and every sampler from 2.0, are declared before use.
        const uint32_t type = RegisterTypeOf(token);
        const bool mustDeclare = (m_Major >= 3 && (type == kInput || (!m_Pixel && type == kOutput))) ||
                                 (m_Pixel && m_Major == 2 && (type == kInput || type == kTexture));
        // With relative addressing the token holds just a base number, so the register that is
        // really used is not known here.
        if (mustDeclare && !(token & kRelativeBit) && !m_Declared.count({type, RegisterNumberOf(token)}))
            return RegisterName(token) + " is used before its declaration";
        return "";
    }

    std::string CheckSamplerDeclared(uint32_t token)
    {
        if (RegisterTypeOf(token) != kSampler)
            return "the texture read names no sampler";
        if (!m_Declared.count({kSampler, RegisterNumberOf(token)}))
            return RegisterName(token) + " is used before its declaration";
        return "";
    }

    std::string RegisterName(uint32_t token) const
    {
        // Prints the kind as a number, since kind 3 has a different meaning in each stage.
        return "register " + std::to_string(RegisterNumberOf(token)) + " of kind " +
               std::to_string(RegisterTypeOf(token));
    }

    // Finds how many registers of the token's kind this stage and version have, then tests the
    // number and, for a destination, whether the kind may stand there.
    std::string CheckRegister(uint32_t token, bool destination)
    {
        const uint32_t type = RegisterTypeOf(token);
        const uint32_t number = RegisterNumberOf(token);
        // A limit of 0 means the kind does not exist here, so even register 0 fails. Kinds without
        // a case keep this value.
        uint32_t limit = 0;
        bool writable = false, readable = true;
        const bool v3 = m_Major >= 3;
        switch (type)
        {
            case kTemp: limit = m_Major >= 2 ? 32 : (m_Pixel ? 6 : 12); writable = true; break;
            case kInput: limit = m_Pixel ? (v3 ? 10 : 2) : 16; writable = m_Pixel && m_Major == 1; break;
            case kConst: limit = m_Pixel ? (m_Major >= 2 ? 224 : 8) : 256; break;
            case kAddress:  // the vertex address register, or pixel texture registers
                limit = m_Pixel ? (v3 ? 0 : 8) : 1; writable = true; break;
            case kRastOut: limit = m_Pixel || v3 ? 0 : 3; writable = true; readable = false; break;
            case kAttrOut: limit = m_Pixel || v3 ? 0 : 2; writable = true; readable = false; break;
            case kOutput: limit = m_Pixel ? 0 : (v3 ? 12 : 8); writable = true; readable = false; break;
            case kConstInt: limit = m_Major >= 2 ? 16 : 0; break;
            case kColorOut: limit = m_Pixel && m_Major >= 2 ? 4 : 0; writable = true; readable = false; break;
            case kDepthOut: limit = m_Pixel && m_Major >= 2 ? 1 : 0; writable = true; readable = false; break;
            case kSampler: limit = m_Pixel ? (m_Major >= 2 ? 16 : 0) : (v3 ? 4 : 0); break;
            case kConstBool: limit = m_Major >= 2 ? 16 : 0; break;
            case kLoopCounter: limit = m_Major >= 2 ? 1 : 0; break;
            case kMiscType: limit = m_Pixel && v3 ? 2 : 0; break;
            case kLabelType: limit = m_Major >= 2 ? 2048 : 0; break;
            case kPredicate: limit = m_Major >= 2 ? 1 : 0; writable = true; break;
            default: break;
        }
        // The limit is a count: vertex 1.1 has 12 temporaries, so r11 passes and r12 does not.
        if (number >= limit)
            return RegisterName(token) + " does not exist in this shader version";
        // def and dcl hand in their registers as destinations as well, so constants, samplers and
        // inputs have to get through even where writable is false.
        if (destination && !writable && type != kConst && type != kConstInt && type != kConstBool &&
            type != kSampler && type != kInput && type != kTexture && type != kOutput)
            return RegisterName(token) + " cannot be written";
        (void)readable;
        return "";
    }

    const DWORD* m_Tokens;
    size_t m_Count;
    bool m_Pixel;
    uint32_t m_Major = 0, m_Minor = 0;
    // Pairs of register kind and number, filled by dcl.
    std::set<std::pair<uint32_t, uint32_t>> m_Declared;
};
}  // namespace

// Returns an empty string for an accepted stream. Here count is the exact length, so tokens after
// the end token are an error.
std::string D3D9ModelCheckShader(const DWORD* tokens, size_t count, bool pixel, DWORD maxVersion)
{
    StreamReader reader(tokens, count, pixel);
    return reader.Read(maxVersion);
}

// For callers that have a pointer but no length. On success count includes the version and end
// tokens; on an error it is 0. The pointer must not be null, and the memory must be readable up to
// the end token or the first error.
std::string D3D9ModelReadShader(const DWORD* tokens, bool pixel, DWORD maxVersion, size_t& count)
{
    // The stream is as long as the walk to its end token; no stream the
    // model takes is longer than this.
    StreamReader reader(tokens, size_t(1) << 20, pixel);
    reader.m_OpenEnded = true;
    std::string error = reader.Read(maxVersion);
    count = reader.m_Consumed;
    return error;
}
