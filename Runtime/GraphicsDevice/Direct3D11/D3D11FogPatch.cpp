/*
 * Adds fog to compiled shader containers by editing their token streams, and clears
 * partial-precision flags in Aon9 code. For fog, a container is split into chunks, a FOG element
 * is added to the signature between the stages, and the position or colour output is redirected to
 * a new temporary. Code appended at the end then writes that output and the fog value, and the
 * container is rebuilt. The vertex patch passes depth in register 14 and the pixel patch reads it
 * there, so both shaders of a pair need patching. The caller's bytes are replaced only after every
 * fog step has succeeded.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FogPatch.h"

#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include <cstring>

namespace
{
constexpr uint32_t kFogRegister = 14;
constexpr uint32_t kFogConstantBuffer = 11;
constexpr uint32_t kOpCustomData = 53;
constexpr uint32_t kOpReturn = 62;

// Copied through memcpy because a byte pointer need not be aligned for a 32-bit read.
uint32_t LoadWord(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

bool IsDeclarationOpcode(uint32_t opcode)
{
    // Declarations are told apart for two reasons: new ones must go after the last of them, and
    // their operands must keep naming the real output register.
    return (opcode >= 88 && opcode <= 106) || (opcode >= 143 && opcode <= 162) || opcode == 206;
}

// One instruction of a token stream: where it starts and how long it is.
struct FogInstruction
{
    size_t at;
    size_t length;
    uint32_t opcode;
};

// The instructions after the version and length tokens; false when a length
// runs past the stream or is zero.
bool WalkInstructions(const std::vector<uint32_t>& tokens, std::vector<FogInstruction>& out)
{
    if (tokens.size() < 2 || tokens[1] < 2 || tokens[1] > tokens.size())
        return false;
    const size_t end = tokens[1];
    for (size_t at = 2; at < end;)
    {
        const uint32_t opcode = tokens[at] & 0x7FF;
        size_t length = (tokens[at] >> 24) & 0x7F;
        // Custom data blocks hold their full length in the second word, as the 7-bit field of the
        // first token is too small for them.
        if (opcode == kOpCustomData)
            length = at + 1 < end ? tokens[at + 1] : 0;
        // A zero length would keep the loop at the same token for ever. Comparing with what is
        // left, and not adding to the position, also rules out overflow.
        if (length == 0 || length > end - at)
            return false;
        out.push_back({at, length, opcode});
        at += length;
    }
    return true;
}

// One operand at tokens[at] (advanced past it): an output of register reg
// becomes temporary temp. False when it runs past end or has a form the
// token format does not define.
bool RedirectOperand(std::vector<uint32_t>& tokens, size_t& at, size_t end, uint32_t reg, uint32_t temp, int depth)
{
    if (at >= end)
        return false;
    const size_t operandAt = at++;
    const uint32_t token = tokens[operandAt];
    const uint32_t type = (token >> 12) & 0xFF;
    const uint32_t dimension = (token >> 20) & 3;
    // Bit 31 says that another modifier token follows, and each such token carries the same bit
    // for the next. They are stepped over unchanged, so a negate or absolute value on the operand
    // survives.
    for (bool extended = token >> 31; extended; ++at)
    {
        if (at >= end)
            return false;
        extended = tokens[at] >> 31;
    }
    if (type == 4)  // immediate values
    {
        // Immediates keep their values in the stream, four for a vector and one for a scalar. They
        // are skipped so that a constant is not taken for a register index.
        at += (token & 3) == 2 ? 4 : 1;
        return at <= end;
    }
    for (uint32_t i = 0; i < dimension; ++i)
    {
        // Each index has a 3-bit form: 0 is a literal number, 2 a register operand, 3 a literal
        // plus a register operand. Other forms are refused, because their length would be unknown
        // here.
        const uint32_t representation = (token >> (22 + 3 * i)) & 7;
        if (representation == 0 || representation == 3)
        {
            if (at >= end)
                return false;
            // Only a plain output operand with one literal index matches. With reg 0 and temp 3,
            // the tokens 0x001020F2, 0 become 0x001000F2, 3: the type bits change while the write
            // mask stays, and the length is the same.
            if (type == 2 && dimension == 1 && representation == 0 && tokens[at] == reg)
            {
                tokens[operandAt] &= ~(0xFFu << 12);  // type 0: temporary
                tokens[at] = temp;
            }
            ++at;
        }
        else if (representation != 2)
            return false;
        // The index register is itself an operand, so it is parsed by recursion. One level is
        // allowed; a relative index inside another one fails, which bounds the recursion on
        // malformed input.
        if ((representation == 2 || representation == 3) &&
            (depth > 0 || !RedirectOperand(tokens, at, end, reg, temp, depth + 1)))
            return false;
    }
    return true;
}

// Operands must fill the instruction exactly; one that runs past its end fails the whole patch.
bool RedirectOperands(std::vector<uint32_t>& tokens, size_t at, size_t end, uint32_t reg, uint32_t temp)
{
    while (at < end)
        if (!RedirectOperand(tokens, at, end, reg, temp, 0))
            return false;
    return true;
}

struct FogChunks
{
    std::vector<std::vector<uint8_t>> chunks;  // each with its header
    int inputs = -1, outputs = -1, program = -1;
};

// Copies each chunk and notes the first input signature, output signature and program. The copies
// can be edited freely, and the parsed list is destroyed on each path out once it exists. All
// three kinds must be present.
bool SplitChunks(const std::vector<uint8_t>& bytes, FogChunks& out)
{
    DXBCChunkList* list = ParseDXBCChunks(bytes.data(), bytes.size());
    if (!list)
        return false;
    for (const uint8_t* chunk : list->chunks)
    {
        const uint32_t fourCC = LoadWord(chunk);
        const int index = int(out.chunks.size());
        // Rebuilt back to back, chunks of other sizes would leave the next ones unaligned.
        if (GetDXBCChunkDataSize(chunk) % 4 != 0)
        {
            DestroyDXBCChunkList(list);
            return false;
        }
        out.chunks.emplace_back(chunk, chunk + kDXBCChunkHeaderSize + GetDXBCChunkDataSize(chunk));
        if (fourCC == kFourCC_ISGN && out.inputs < 0)
            out.inputs = index;
        else if (fourCC == kFourCC_OSGN && out.outputs < 0)
            out.outputs = index;
        else if ((fourCC == kFourCC_SHDR || fourCC == kFourCC_SHEX) && out.program < 0)
            out.program = index;
    }
    DestroyDXBCChunkList(list);
    return out.inputs >= 0 && out.outputs >= 0 && out.program >= 0;
}

// The signature with a "FOG" element at register 14, x; false when an element
// already reaches register 14 or the chunk is malformed.
bool AddFogElement(std::vector<uint8_t>& chunk, bool output)
{
    const size_t body = chunk.size() - kDXBCChunkHeaderSize;
    if (body < 8)
        return false;
    const uint8_t* data = chunk.data() + kDXBCChunkHeaderSize;
    const uint32_t count = LoadWord(data);
    // Records are 24 bytes after an 8-byte head. Dividing the space left, in place of multiplying
    // the count, keeps a huge count from wrapping round.
    if (LoadWord(data + 4) != 8 || count > (body - 8) / 24 || body % 4 != 0)
        return false;
    // Names must follow the records: they move by the one record added.
    const size_t names = 8 + 24 * size_t(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t name = LoadWord(data + 8 + 24 * i);
        if (LoadWord(data + 8 + 24 * i + 16) > 13 || name < names || name >= body)
            return false;
    }
    // The growth of 28 bytes is one 24-byte record plus the four bytes of "FOG" with its
    // terminator, which keeps the chunk a multiple of four.
    std::vector<uint8_t> patched(kDXBCChunkHeaderSize + body + 28, 0);
    const uint32_t fourCC = LoadWord(chunk.data());
    const uint32_t size = uint32_t(body + 28);
    const uint32_t newCount = count + 1;
    std::memcpy(patched.data(), &fourCC, 4);
    std::memcpy(patched.data() + 4, &size, 4);
    uint8_t* out = patched.data() + kDXBCChunkHeaderSize;
    std::memcpy(out, &newCount, 4);
    std::memcpy(out + 4, data + 4, 4);
    for (uint32_t i = 0; i < count; ++i)
    {
        std::memcpy(out + 8 + 24 * i, data + 8 + 24 * i, 24);
        // Name offsets count from the start of the chunk body, so each grows by the 24 bytes put
        // in front of the names. With two elements the names start at 56 before and at 80 after.
        const uint32_t name = LoadWord(data + 8 + 24 * i) + 24;
        std::memcpy(out + 8 + 24 * i, &name, 4);
    }
    // Name offset, semantic index 0, no system value, float components, register 14. The name goes
    // after the old body, which now ends 24 bytes later.
    const uint32_t record[5] = {uint32_t(body + 24), 0, 0, 3, kFogRegister};
    uint8_t* fog = out + 8 + 24 * count;
    std::memcpy(fog, record, sizeof(record));
    fog[20] = 0x01;
    // The second mask means different things by direction: for an output the components never
    // written (y, z, w), for an input the components that are read (x).
    fog[21] = output ? 0x0E : 0x01;
    std::memcpy(out + names + 24, data + names, body - names);
    std::memcpy(out + body + 24, "FOG", 4);
    chunk.swap(patched);
    return true;
}

std::vector<uint32_t> ProgramTokens(const std::vector<uint8_t>& chunk)
{
    std::vector<uint32_t> tokens((chunk.size() - kDXBCChunkHeaderSize) / 4);
    if (!tokens.empty())
        std::memcpy(tokens.data(), chunk.data() + kDXBCChunkHeaderSize, 4 * tokens.size());
    return tokens;
}

// Keeps the chunk's four-character code and writes a new size, since the token count has changed.
void StoreProgram(std::vector<uint8_t>& chunk, const std::vector<uint32_t>& tokens)
{
    const uint32_t fourCC = LoadWord(chunk.data());
    const uint32_t size = uint32_t(4 * tokens.size());
    chunk.assign(kDXBCChunkHeaderSize + size, 0);
    std::memcpy(chunk.data(), &fourCC, 4);
    std::memcpy(chunk.data() + 4, &size, 4);
    std::memcpy(chunk.data() + kDXBCChunkHeaderSize, tokens.data(), size);
}

// The code every patch shares: the fog declarations, the temporaries, the
// redirected output and the appended code; fogCode receives the first new
// temporary, the redirected register and its mask.
template <class FogCode>
bool PatchProgram(std::vector<uint8_t>& bytes, bool vertex, uint32_t addedTemporaries, FogCode fogCode)
{
    FogChunks parts;
    if (!SplitChunks(bytes, parts) ||
        !AddFogElement(parts.chunks[size_t(vertex ? parts.outputs : parts.inputs)], vertex))
        return false;
    std::vector<uint32_t> tokens = ProgramTokens(parts.chunks[size_t(parts.program)]);
    std::vector<FogInstruction> instructions;
    if (!WalkInstructions(tokens, instructions))
        return false;
    tokens.resize(tokens[1]);  // what lies past the stream is not the program's

    int redirect = -1;
    uint8_t mask = 0x0F;
    size_t afterDeclarations = 2;
    int temps = -1;
    for (const FogInstruction& instruction : instructions)
    {
        const uint32_t opcode = instruction.opcode;
        if (IsDeclarationOpcode(opcode))
            afterDeclarations = instruction.at + instruction.length;
        // The vertex stage looks for the output declared with the position system value, the pixel
        // stage for its first plain output declaration. The register and write mask found here are
        // what the appended code writes at the end.
        if (redirect < 0 && ((vertex && opcode == 103 && instruction.length == 4 && tokens[instruction.at + 3] == 1) ||
                             (!vertex && opcode == 101 && instruction.length == 3)))
        {
            redirect = int(tokens[instruction.at + 2]);
            mask = uint8_t((tokens[instruction.at + 1] >> 4) & 0x0F);
        }
        // The fog parameters need this constant buffer slot to themselves, so a pixel shader that
        // already declares it is refused.
        if (!vertex && opcode == 89 && instruction.length >= 3 && tokens[instruction.at + 2] == kFogConstantBuffer)
            return false;
        if (opcode == 104 && instruction.length == 2 && temps < 0)
            temps = int(instruction.at);
    }
    // Fails when no suitable output was declared, or when it lies at or above the register kept
    // for fog.
    if (redirect < 0 || redirect >= int(kFogRegister))
        return false;

    // Operands are rewritten in place; the insertions below come after, back to front.
    for (const FogInstruction& instruction : instructions)
        if (!IsDeclarationOpcode(instruction.opcode) && instruction.opcode != kOpCustomData)
        {
            size_t operands = instruction.at + 1;
            // Each extended opcode token flags the next one in bit 31; operands begin after the
            // last of them.
            while ((tokens[operands - 1] >> 31) && operands < instruction.at + instruction.length)
                ++operands;  // extended opcode tokens
            // The old temporary count is the first free index: with three temporaries, r0 to r2,
            // the output moves to r3. A shader that declares none uses r0.
            if (!RedirectOperands(tokens, operands, instruction.at + instruction.length, uint32_t(redirect),
                                  temps >= 0 ? tokens[size_t(temps) + 1] : 0))
                return false;
        }
    uint32_t first = 0;
    if (temps >= 0)
    {
        first = tokens[size_t(temps) + 1];
        tokens[size_t(temps) + 1] += addedTemporaries;
    }
    if (!instructions.empty())
    {
        const FogInstruction& last = instructions.back();
        // The closing return must go, or the code appended after it would never run. It is removed
        // before the declarations are inserted, while the recorded position still holds.
        if (last.opcode == kOpReturn && last.length == 1)
            tokens.erase(tokens.begin() + std::ptrdiff_t(last.at));
    }
    std::vector<uint32_t> declarations;
    if (vertex)
        declarations = {0x03000065, 0x00102012, kFogRegister};
    else
        declarations = {0x03001062, 0x00101012, kFogRegister, 0x04000059, 0x00208002, kFogConstantBuffer, 2};
    // Without an existing declaration to enlarge, the temporaries need one of their own.
    if (temps < 0)
        declarations.insert(declarations.end(), {0x02000068u, addedTemporaries});
    tokens.insert(tokens.begin() + std::ptrdiff_t(afterDeclarations), declarations.begin(), declarations.end());
    fogCode(tokens, first, uint32_t(redirect), mask);
    tokens.push_back(0x0100003E);  // ret
    // The second token holds the length of the whole stream, itself included, so it is set after
    // the last insertion.
    tokens[1] = uint32_t(tokens.size());
    StoreProgram(parts.chunks[size_t(parts.program)], tokens);

    std::vector<const uint8_t*> pointers;
    for (const std::vector<uint8_t>& chunk : parts.chunks)
        pointers.push_back(chunk.data());
    std::vector<uint8_t> patched;
    BuildDXBCFromChunks(pointers.data(), int(pointers.size()), patched);
    bytes.swap(patched);
    return true;
}

// Operand tokens of the appended code.
constexpr uint32_t kTempXYZW = 0x00100E46;   // r#.xyzw
constexpr uint32_t kTempX = 0x0010000A;      // r#.x
constexpr uint32_t kTempZ = 0x0010002A;      // r#.z
constexpr uint32_t kTempXXXX = 0x00100006;   // r#.xxxx
constexpr uint32_t kDestX = 0x00100012;      // r#.x as destination
constexpr uint32_t kDestXYZ = 0x00100072;    // r#.xyz as destination
constexpr uint32_t kFogInputX = 0x0010100A;  // v#.x
constexpr uint32_t kNegate = 0x80000000u;
// An operand with kNegate set must be followed by this modifier token, ahead of its register
// index.
constexpr uint32_t kNegateModifier = 0x41;

uint32_t FogParameter(int component)  // cb#[#] one component
{
    // Bits 4 and 5 select the component, so 2 gives 0x0020802A, the z of a constant buffer vector.
    // The caller adds the buffer slot and the vector index.
    return 0x0020800Au | uint32_t(component) << 4;
}

void AppendMoveToOutput(std::vector<uint32_t>& tokens, uint32_t output, uint8_t mask, uint32_t temp)
{
    // Uses the mask from the original declaration, so that components the shader did not declare
    // are not written.
    tokens.insert(tokens.end(), {0x05000036u, 0x00102002u | uint32_t(mask) << 4, output, kTempXYZW, temp});
}
} // namespace

bool PatchVertexShaderFog(std::vector<uint8_t>& bytes)
{
    // One extra temporary is enough: it stands in for the position, whose clip-space z becomes the
    // fog coordinate.
    return PatchProgram(bytes, true, 1, [](std::vector<uint32_t>& tokens, uint32_t t, uint32_t output, uint8_t mask) {
        AppendMoveToOutput(tokens, output, mask, t);
        tokens.insert(tokens.end(), {0x05000036u, 0x00102012u, kFogRegister, kTempZ, t});  // o14.x = t.z
    });
}

bool PatchPixelShaderFog(std::vector<uint8_t>& bytes, int fogMode)
{
    if (fogMode < 1 || fogMode > 3)
        return false;
    return PatchProgram(bytes, false, 2, [fogMode](std::vector<uint32_t>& tokens, uint32_t t, uint32_t output,
                                                  uint8_t mask) {
        // The first new temporary holds the colour and the second the fog factor, hence the two
        // added temporaries.
        const uint32_t f = t + 1;
        const uint32_t cb = kFogConstantBuffer;
        // A factor of 1 leaves the colour alone and 0 gives pure fog. With p.z = -0.01 and p.w =
        // 1, a z of 25 gives 0.75.
        if (fogMode == 1)  // f = saturate(z * p.z + p.w)
            tokens.insert(tokens.end(), {0x0B002032u, kDestX, f, kFogInputX, kFogRegister, FogParameter(2), cb, 1,
                                         FogParameter(3), cb, 1});
        else
        {
            // f = p.y * z (exponential) or (p.x * z)^2 (squared), then saturate(exp2(-f)).
            tokens.insert(tokens.end(), {0x08000038u, kDestX, f, FogParameter(fogMode == 2 ? 1 : 0), cb, 1,
                                         kFogInputX, kFogRegister});
            // Squares the product: p.x * z = 2 becomes 4, and the exp2 below gives 1/16. In the
            // plain exponential mode a product of 1 gives 0.5.
            if (fogMode == 3)
                tokens.insert(tokens.end(), {0x07000038u, kDestX, f, kTempX, f, kTempX, f});
            tokens.insert(tokens.end(), {0x06002019u, kDestX, f, kTempX | kNegate, kNegateModifier, f});
        }
        // t.xyz = f * (t.xyz - c.xyz) + c.xyz
        tokens.insert(tokens.end(), {0x09000000u, kDestXYZ, t, kTempXYZW, t, 0x80208E46u, kNegateModifier, cb, 0});
        // Only xyz is blended, so the shader's own alpha reaches the output unchanged.
        tokens.insert(tokens.end(), {0x0A000032u, kDestXYZ, t, kTempXXXX, f, kTempXYZW, t, 0x00208E46u, cb, 0});
        AppendMoveToOutput(tokens, output, mask, t);
    });
}

// Clears the partial-precision flag on destination parameters, in place, so no offset in the
// container moves. The result tells whether an Aon9 chunk was found, not whether a flag was
// cleared.
bool StripPartialPrecision(std::vector<uint8_t>& bytes)
{
    const uint8_t* found = FindDXBCChunk(bytes.data(), bytes.size(), kFourCC_Aon9);
    if (!found)
        return false;
    const size_t chunk = size_t(found - bytes.data());
    const size_t end = chunk + kDXBCChunkHeaderSize + GetDXBCChunkDataSize(found);
    // The code offset is read from bytes 20 to 23 of the chunk, so a shorter chunk is refused
    // first.
    if (end - chunk < 24)
        return false;
    // The sum is 64-bit, so a large offset cannot wrap; one beyond the chunk just makes the loop
    // run zero times. The constant covers the 8-byte chunk header and the version token.
    const uint64_t start = uint64_t(chunk) + 12 + LoadWord(found + 20);
    bool changed = false;
    for (uint64_t at = start; at + 4 <= end;)
    {
        const uint32_t token = LoadWord(bytes.data() + at);
        const uint32_t opcode = token & 0xFFFF;
        const uint32_t parameters = (token >> 24) & 0xF;
        if (at + 4 * uint64_t(parameters + 1) > end)
            break;
        // These opcodes are constant definitions and flow control, whose parameters are not
        // destinations to be changed.
        const bool leftAlone = opcode == 26 || opcode == 27 || opcode == 41 || opcode == 45 || opcode == 47 ||
                               opcode == 48 || opcode == 81 || opcode == 96;
        size_t which = 0;
        // A declaration has its usage token first and its register second, while other
        // instructions start with the destination. Zero means nothing to edit.
        if (!leftAlone && opcode == 31 && parameters == 2)
            which = 2;
        else if (!leftAlone && opcode != 31 && parameters > 1)
            which = 1;
        if (which)
        {
            uint8_t* parameter = bytes.data() + at + 4 * which;
            uint32_t value = LoadWord(parameter);
            if (value & 0x200000)
            {
                value &= ~0x200000u;
                std::memcpy(parameter, &value, 4);
                changed = true;
            }
        }
        at += 4 * uint64_t(parameters + 1);
    }
    // The checksum covers the edited code, so it is computed again after a change. It takes the 16
    // bytes after the leading four-character code, which is why more than 20 bytes are needed.
    if (changed && bytes.size() > 20)
        ComputeDXBCChecksum(bytes.data(), bytes.size(), bytes.data() + 4);
    return true;
}
