/*
 * Assembles Direct3D shader containers in memory, token by token. EmitShaderInstruction writes
 * each instruction twice, once as 4.x tokens and once as 2.x tokens for the 9.x feature levels,
 * while the raw-buffer and relative-constant helpers write 4.x only. Inputs and outputs must be
 * added before the instructions that use them, because adding them fills the register maps the 2.x
 * side looks up. FinishShaderBytecode then puts the declarations in front of the instructions,
 * builds the signature and program chunks and packs them into one allocation.
 */
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"

#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Copying the bytes keeps the exact bit pattern without breaking aliasing rules: 1.0f gives
// 0x3F800000.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Letters not listed become type 0, a temporary register, and the emitters count those to size the
// temporaries declaration.
uint32_t OperandType4(char letter)
{
    switch (letter)
    {
    case 'v': return 1;
    case 'o': return 2;
    case 'c': return 8;
    case 's': return 6;
    case 't': return 7;
    default: return 0;
    }
}

// The length of a 4.x instruction sits from bit 24 of its first token and counts that token too. A
// move from v0 to o0 starts at 1 and grows by 2 and 2 to 5. EmitInstruction must have set opcodeAt
// beforehand.
void GrowInstruction(ShaderTokenEmitter* emitter, uint32_t tokens)
{
    (*emitter->tokens)[size_t(emitter->opcodeAt)] += tokens << 24;
}

int ComponentCount(uint8_t mask)
{
    return (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3 & 1);
}

// Returns the index of the only bit set, so mask 4 gives 2. An empty mask or one with several bits
// gives -1.
int SingleComponent(uint8_t mask)
{
    for (int i = 0; i < 4; ++i)
        if (mask == (1 << i))
            return i;
    return -1;
}

// 2.x register token: type bits 0-2 at 28-30, bits 3-4 at 11-12.
uint32_t SM2Register(int type, int number, uint8_t mask)
{
    // Type 10, number 0, mask 15 splits into 2 at bit 28 and 8 shifted by 8, giving 0xA00F0800,
    // the sampler token that DeclareTextureAndSampler writes.
    return 0x80000000u | (uint32_t(type) & 7) << 28 | (uint32_t(type) & 0x18) << 8 | uint32_t(mask & 0x0F) << 16 |
           (uint32_t(number) & 0x7FF);
}

// Matches the whole name, and -1 means the semantic has no 2.x output register.
int SM2OutputType(const char* name)
{
    static const struct
    {
        const char* name;
        int type;
    } kTypes[] = {{"POSITION", 4}, {"SV_POSITION", 4}, {"FOG", 4}, {"TEXCOORD", 6}, {"COLOR", 5}, {"SV_Target", 8}};
    for (const auto& entry : kTypes)
        if (std::strcmp(entry.name, name) == 0)
            return entry.type;
    return -1;
}

// The register token (mask bits clear) a letter stands for on the 2.x side.
uint32_t SM2Operand(const ShaderBytecodeWriter* writer, char letter, int index)
{
    // The register maps are indexed by 4.x register number and only consulted from 0 to 31; other
    // numbers give token 0.
    const bool mapped = index >= 0 && index < 32;
    switch (letter)
    {
    case 'o': return mapped ? writer->sm2OutputMap[index] : 0;
    case 'v':
        // Pixel inputs go through the map because their 2.x register depends on semantic and
        // declaration order. Vertex inputs keep their number.
        if (writer->programType == kShaderProgramPixel)
            return mapped ? writer->sm2InputMap[index] : 0;
        return SM2Register(1, index, 0);
    case 'c': return SM2Register(2, index, 0);
    case 's':
    case 't': return SM2Register(10, index, 0);
    case 'x': return SM2Register(4, index, 0);
    case 'y': return SM2Register(6, index, 0);
    default: return SM2Register(0, index, 0);
    }
}

// A 2.x length counts only the operand tokens, so it starts at 0, unlike the 4.x one. A position
// of -1 means no instruction is open and nothing is counted.
void GrowSM2Instruction(ShaderBytecodeWriter* writer)
{
    if (writer->sm2InstructionAt >= 0)
        writer->sm2Instructions[size_t(writer->sm2InstructionAt)] += 1u << 24;
}

// A mask with one component repeats that component, so mask 2 gives yyyy. Any other mask reads
// each component from its own place.
uint8_t ReplicatingSwizzle(uint8_t mask)
{
    switch (mask)
    {
    case 1: return kSwizzleXXXX;
    case 2: return kSwizzleYYYY;
    case 4: return kSwizzleZZZZ;
    case 8: return kSwizzleWWWW;
    default: return kSwizzleXYZW;
    }
}

// Vertex shaders of 2.x have no saturate: the result went to a temporary,
// clamped here into the real destination.
void CompletePendingClamp(ShaderBytecodeWriter* writer)
{
    if (!writer->clampPending)
        return;
    writer->clampPending = false;
    // One constant serves both limits: x holds 0 and y holds 1.
    const int constant = GetSM2Constant(writer, 0.0f, 1.0f, 0.0f, 0.0f);
    const uint8_t mask = writer->clampMask;
    const uint32_t temp = SM2Register(0, writer->clampTemporary, 0);
    const uint32_t source = temp | uint32_t(ReplicatingSwizzle(mask)) << 16;
    std::vector<uint32_t>& out = writer->sm2Instructions;
    // Maximum with 0 first, then minimum with 1 into the real destination: 1.5 stays 1.5 and then
    // becomes 1, while -0.25 becomes 0. Both instructions carry their full length of three
    // operands already.
    out.insert(out.end(), {0x03000000u | 11u, temp | uint32_t(mask) << 16, source,
                           SM2Register(2, constant, 0) | uint32_t(kSwizzleXXXX) << 16});
    out.insert(out.end(), {0x03000000u | 10u,
                           SM2Operand(writer, writer->clampLetter, writer->clampIndex) | uint32_t(mask) << 16, source,
                           SM2Register(2, constant, 0) | uint32_t(kSwizzleYYYY) << 16});
    // Both instructions are complete, so no later operand may be added to their length.
    writer->sm2InstructionAt = -1;
}

// A chunk is its four-character code, the byte size of the data without these 8 bytes, then the
// data. Three words give a 20-byte chunk with 12 in the size field.
void AppendChunkWords(std::vector<uint8_t>& chunk, uint32_t fourCC, const std::vector<uint32_t>& words)
{
    chunk.resize(8 + 4 * words.size());
    const uint32_t size = uint32_t(4 * words.size());
    std::memcpy(chunk.data(), &fourCC, 4);
    std::memcpy(chunk.data() + 4, &size, 4);
    if (!words.empty())
        std::memcpy(chunk.data() + 8, words.data(), 4 * words.size());
}
} // namespace

// The emitter borrows the token vector, which must outlive it. The caller frees the emitter with
// DestroyShaderTokenEmitter.
ShaderTokenEmitter* CreateShaderTokenEmitter(std::vector<uint32_t>* tokens)
{
    ShaderTokenEmitter* emitter = new ShaderTokenEmitter;
    emitter->tokens = tokens;
    return emitter;
}

void DestroyShaderTokenEmitter(ShaderTokenEmitter* emitter)
{
    delete emitter;
}

// Opens an instruction; the operand calls that follow extend it until the next call here. The
// defaults of four destination components apply until EmitDestination narrows them.
void EmitInstruction(ShaderTokenEmitter* emitter, uint32_t opcode, bool saturate)
{
    // Kept as an index, since a pointer into the vector would not survive its growth.
    emitter->opcodeAt = int(emitter->tokens->size());
    emitter->opcode = opcode;
    emitter->destinationMask = 0x0F;
    emitter->destinationComponents = 4;
    uint32_t token = (opcode & 0x7FF) | 1u << 24;
    if (saturate)
        token |= 0x2000;
    if (opcode == kOpDiscard)
        token |= 1u << 18;  // discard when not zero
    emitter->tokens->push_back(token);
}

// Besides writing the operand, this stores how many components are written, which decides how
// EmitSource encodes the sources. It therefore has to come before them.
void EmitDestination(ShaderTokenEmitter* emitter, char letter, int index, uint8_t mask)
{
    const uint32_t type = OperandType4(letter);
    uint32_t components = 0;
    mask &= 0x0F;
    if (type != 6)
    {
        const int single = SingleComponent(mask);
        // The operand of discard is really read, so a single component is encoded as a selection
        // and not as a write mask: mask 2 gives 0x1A instead of 0x22.
        if (emitter->opcode == kOpDiscard && single >= 0)
            components = 2 | 2u << 2 | uint32_t(single) << 4;
        else
            components = 2 | uint32_t(mask) << 4;
    }
    emitter->tokens->insert(emitter->tokens->end(), {1u << 20 | type << 12 | components, uint32_t(index)});
    GrowInstruction(emitter, 2);
    emitter->destinationMask = mask;
    emitter->destinationComponents = ComponentCount(mask);
    // Tracks the highest temporary used plus one; FinishShaderBytecode declares that many.
    if (type == 0 && index + 1 > emitter->temporaries)
        emitter->temporaries = index + 1;
}

void EmitSource(ShaderTokenEmitter* emitter, char letter, int index, uint8_t swizzle, bool negate)
{
    const uint32_t type = OperandType4(letter);
    std::vector<uint32_t>& tokens = *emitter->tokens;
    const size_t before = tokens.size();
    uint32_t token = type << 12;
    if (type != 6)  // samplers have no components
    {
        // A three-component dot product ignores the fourth selector. 0x24 is x, y, z, x, so w is
        // not named as read.
        if (emitter->opcode == kOpDp3 && swizzle == kSwizzleXYZW)
            swizzle = 0x24;
        // When one component is written, a repeated swizzle such as yyyy is encoded as selecting
        // that one component. Everything else keeps the full swizzle form.
        int select = -1;
        if (emitter->destinationComponents == 1)
            switch (swizzle)
            {
            case kSwizzleXXXX: select = 0; break;
            case kSwizzleYYYY: select = 1; break;
            case kSwizzleZZZZ: select = 2; break;
            case kSwizzleWWWW: select = 3; break;
            default: break;
            }
        token |= select >= 0 ? 2 | 2u << 2 | uint32_t(select) << 4 : 2 | 1u << 2 | uint32_t(swizzle) << 4;
    }
    // Constants need two indices, the buffer slot and the register; other operands need one.
    token |= (type == 8 ? 2u : 1u) << 20;
    if (negate)
        token |= 0x80000000u;
    // The top bit announces an extra token, so the negate modifier has to come directly after this
    // one, ahead of the indices.
    tokens.push_back(token);
    if (negate)
        tokens.push_back(0x41);  // modifier: negate
    // The caller packs the slot into the upper half: slot 2, register 5 arrives as 0x00020005 and
    // is written as 2, then 5.
    if (type == 8)
        tokens.insert(tokens.end(), {uint32_t(index) >> 16, uint32_t(index) & 0xFFFF});
    else
        tokens.push_back(uint32_t(index));
    GrowInstruction(emitter, uint32_t(tokens.size() - before));
    if (type == 0 && index + 1 > emitter->temporaries)
        emitter->temporaries = index + 1;
}

void EmitImmediateScalar(ShaderTokenEmitter* emitter, float value)
{
    emitter->tokens->insert(emitter->tokens->end(), {0x4001u, FloatBits(value)});
    GrowInstruction(emitter, 2);
}

void EmitImmediateVector(ShaderTokenEmitter* emitter, float x, float y, float z, float w)
{
    EmitImmediateBits(emitter, FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w));
}

// Takes raw bits, so integers can be passed as they are; EmitImmediateVector converts floats
// first. The five tokens are the operand header and four values.
void EmitImmediateBits(ShaderTokenEmitter* emitter, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    emitter->tokens->insert(emitter->tokens->end(), {0x4002u, x, y, z, w});
    GrowInstruction(emitter, 5);
}

// Goes into the declaration list and leaves the open instruction alone. The size counts registers
// of four components, not bytes.
void EmitConstantBufferDeclaration(ShaderTokenEmitter* emitter, int slot, int registers)
{
    emitter->declarations.insert(emitter->declarations.end(),
                                 {0x04000059u, 0x00208002u, uint32_t(slot), uint32_t(registers)});
}

void DeclareThreadGroup(ShaderBytecodeWriter* writer, int x, int y, int z)
{
    writer->emitter.declarations.insert(writer->emitter.declarations.end(),
                                        {155u | 4u << 24, uint32_t(x), uint32_t(y), uint32_t(z)});
}

// A 't' or 'u' register without components, as the buffer declarations name it.
uint32_t BufferOperandToken(char letter)
{
    // Any letter other than 'u' is treated as 't'.
    return 1u << 20 | (letter == 'u' ? 30u : 7u) << 12;
}

void DeclareRawBuffer(ShaderBytecodeWriter* writer, char letter, int slot)
{
    writer->emitter.declarations.insert(writer->emitter.declarations.end(),
                                        {(letter == 'u' ? 157u : 161u) | 3u << 24, BufferOperandToken(letter),
                                         uint32_t(slot)});
}

// The stride in bytes is the extra token compared with a raw buffer, hence length 4 instead of 3.
void DeclareStructuredBuffer(ShaderBytecodeWriter* writer, char letter, int slot, int stride)
{
    writer->emitter.declarations.insert(writer->emitter.declarations.end(),
                                        {(letter == 'u' ? 158u : 162u) | 4u << 24, BufferOperandToken(letter),
                                         uint32_t(slot), uint32_t(stride)});
}

// Writes a finished seven-token instruction straight into the 4.x stream. It does not go through
// EmitInstruction, so opcodeAt still points at the earlier instruction and no operand may be
// emitted until a new one is opened. Nothing is added on the 2.x side.
void EmitStoreRawWord(ShaderBytecodeWriter* writer, int slot, uint32_t byteOffset, uint32_t value)
{
    // Destination u<slot>.x, then two scalar immediates.
    writer->instructions.insert(writer->instructions.end(), {166u | 7u << 24, 1u << 20 | 30u << 12 | 2u | 1u << 4,
                                                             uint32_t(slot), 0x4001u, byteOffset, 0x4001u, value});
}

// Reads a constant whose register is offset plus the value of one component of a temporary. Only
// the 4.x stream gets this operand.
void EmitRelativeConstantSource(ShaderTokenEmitter* emitter, int slot, int temporary, int component, int offset,
                                uint8_t swizzle)
{
    // Index 0 immediate (the slot), index 1 immediate plus relative (representation 3).
    const uint32_t token = 2u | 1u << 2 | uint32_t(swizzle) << 4 | 8u << 12 | 2u << 20 | 3u << 25;
    const uint32_t relative = 2u | 2u << 2 | uint32_t(component & 3) << 4 | 1u << 20;  // r<temporary>.<component>
    emitter->tokens->insert(emitter->tokens->end(),
                            {token, uint32_t(slot), uint32_t(offset), relative, uint32_t(temporary)});
    GrowInstruction(emitter, 5);
    // The index register counts as a used temporary even if no other operand names it.
    if (temporary + 1 > emitter->temporaries)
        emitter->temporaries = temporary + 1;
}

ShaderBytecodeWriter* CreateShaderBytecodeWriter(int major, int minor, int programType)
{
    ShaderBytecodeWriter* writer = new ShaderBytecodeWriter;
    // The emitter points into the writer itself, so a writer must not be copied; a copy would
    // still write to the original's instructions.
    writer->emitter.tokens = &writer->instructions;
    writer->major = major;
    writer->minor = minor;
    writer->programType = programType;
    return writer;
}

void DestroyShaderBytecodeWriter(ShaderBytecodeWriter* writer)
{
    delete writer;
}

// Component type 2 marks a signed integer in the input signature. No 2.x declaration or register
// mapping is made for such an input.
void AddIntegerInputElement(ShaderBytecodeWriter* writer, const char* name, int semanticIndex, int reg, uint8_t mask)
{
    writer->inputs.push_back({name, semanticIndex, reg, mask, 2});
}

void AddInputElement(ShaderBytecodeWriter* writer, const char* name, int semanticIndex, int reg, uint8_t mask)
{
    // Taken before the element is added, so it is the new element's own index and the loop below
    // sees only earlier ones.
    const int position = int(writer->inputs.size());
    writer->inputs.push_back({name, semanticIndex, reg, mask});
    std::vector<uint32_t>& dcl = writer->sm2Declarations;
    // The semantic name plays no part for 2.x vertex inputs: the third one is declared with usage
    // token 0x80020005.
    if (writer->programType == kShaderProgramVertex)
    {
        // Every input is a texture-coordinate usage indexed by its position.
        dcl.insert(dcl.end(), {0x0200001Fu, 0x80000005u | uint32_t(position) << 16, SM2Register(1, reg, mask)});
        return;
    }
    // Colours arrive in the colour registers v0-v1, everything else in the
    // texture-coordinate registers t0-t7 in order, as the 2.x rasteriser
    // hands them over.
    const bool color = std::strcmp(name, "COLOR") == 0;
    // Colours use their semantic index; other inputs count the non-colour ones before them.
    // COLOR0, TEXCOORD0, TEXCOORD1 become v0, t0, t1.
    int number = color ? semanticIndex : 0;
    if (!color)
        for (int i = 0; i < position; ++i)
            number += std::strcmp(writer->inputs[size_t(i)].name, "COLOR") != 0;
    const int type = color ? 1 : 3;
    dcl.insert(dcl.end(), {0x0200001Fu, 0x80000000u, SM2Register(type, number, mask)});
    if (reg >= 0 && reg < 32)
        writer->sm2InputMap[reg] = SM2Register(type, number, 0);
}

// Records the output for the signature and picks its 2.x register, which later instructions look
// up through sm2OutputMap.
void AddOutputElement(ShaderBytecodeWriter* writer, const char* name, int semanticIndex, int reg, uint8_t mask)
{
    const int position = int(writer->outputs.size());
    writer->outputs.push_back({name, semanticIndex, reg, mask});
    if (reg < 0 || reg >= 32)
        return;
    uint32_t mapped;
    // Pixel outputs and positions have fixed registers found by name. The remaining vertex outputs
    // are either colours or numbered in order below.
    if (writer->programType == kShaderProgramPixel || std::strstr(name, "POSITION"))
    {
        const int type = SM2OutputType(name);
        mapped = type < 0 ? 0 : SM2Register(type, semanticIndex, 0);  // 0: not a register, refused at 9.x
    }
    else if (std::strcmp(name, "COLOR") == 0)
        mapped = SM2Register(5, semanticIndex, 0);  // oD0, oD1
    else
    {
        // The semantic index is ignored: SV_POSITION, COLOR0, TEXCOORD3 in this order put the last
        // one in oT0. The pixel shader has to declare its matching inputs in the same order.
        int number = 0;  // oT0-oT7 in order, past the colours and the position
        for (int i = 0; i < position; ++i)
            number += std::strcmp(writer->outputs[size_t(i)].name, "COLOR") != 0 &&
                      !std::strstr(writer->outputs[size_t(i)].name, "POSITION");
        mapped = SM2Register(6, number, 0);
    }
    writer->sm2OutputMap[reg] = mapped;
}

// One register number serves both the texture and its sampler, as 2.x knows only the pair.
void DeclareTextureAndSampler(ShaderBytecodeWriter* writer, int reg, int dimension)
{
    std::vector<uint32_t>& dcl = writer->emitter.declarations;
    dcl.insert(dcl.end(), {0x0300005Au, 0x00106000u, uint32_t(reg)});
    dcl.insert(dcl.end(), {0x04000058u | uint32_t(dimension) << 11, 0x00107000u, uint32_t(reg), 0x5555u});
    // The 4.x dimensions 3, 5 and 6 are 2D, 3D and cube, translated to the 2.x sampler types;
    // others leave the type unset.
    const uint32_t samplerType = dimension == 3 ? 0x90000000u : dimension == 5 ? 0xA0000000u
                                                            : dimension == 6 ? 0x98000000u : 0x80000000u;
    writer->sm2Declarations.insert(writer->sm2Declarations.end(),
                                   {0x0200001Fu, samplerType, 0xA00F0800u | uint32_t(reg)});
    // FinishShaderBytecode uses this count to size the header of the 2.x chunk.
    ++writer->samplers;
}

// Literals have no immediate form in 2.x, so each one gets a constant register. Equal values share
// one, compared by bits, so 0.0 and -0.0 stay apart. Numbering starts at c65 for vertex and c10
// for other programs: a third distinct value in a pixel shader gets c12.
int GetSM2Constant(ShaderBytecodeWriter* writer, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    for (const SM2ConstantDefinition& definition : writer->sm2Constants)
        if (std::memcmp(definition.value, value, sizeof(value)) == 0)
            return definition.reg;
    const int first = writer->programType == kShaderProgramVertex ? 65 : 10;
    SM2ConstantDefinition definition{{x, y, z, w}, first + int(writer->sm2Constants.size())};
    writer->sm2Constants.push_back(definition);
    return definition.reg;
}

// 0xFFFF is the end token, which BeginSM2Instruction treats specially. 0xFFFFFFFF means there is
// no 2.x counterpart.
uint32_t MapOpcodeToSM2(uint32_t opcode)
{
    switch (opcode)
    {
    case kOpAdd: return 2;
    case kOpDiscard: return 65;
    case kOpDp3: return 8;
    case kOpDp4: return 9;
    case kOpExp: return 14;
    case kOpGe: return 13;
    case kOpLog: return 15;
    case kOpLt: return 12;
    case kOpMad: return 4;
    case kOpMin: return 10;
    case kOpMax: return 11;
    case kOpMov: return 1;
    case kOpMul: return 5;
    case kOpRet: return 0xFFFF;
    case kOpRsq: return 7;
    case kOpSample: return 66;
    case kOpRcp: return 6;
    default: return 0xFFFFFFFFu;
    }
}

void BeginSM2Instruction(ShaderBytecodeWriter* writer, uint32_t opcode, bool saturate, int temporary)
{
    // The previous instruction's clamp reads its temporary, so it must be written before a new
    // instruction starts.
    CompletePendingClamp(writer);
    const uint32_t mapped = MapOpcodeToSM2(opcode);
    writer->sm2InstructionAt = int(writer->sm2Instructions.size());
    // The mask keeps the top byte clear, because GrowSM2Instruction counts operands there.
    writer->sm2Instructions.push_back(mapped == 0xFFFF ? 0x0000FFFFu : mapped & 0xFFFFFF);
    if (mapped == 0xFFFF)
        writer->sm2InstructionAt = -1;  // the end token takes no operands
    writer->sm2Saturate = saturate;
    writer->sm2Temporary = temporary;
}

void AddSM2Destination(ShaderBytecodeWriter* writer, char letter, int index, uint8_t mask)
{
    const bool pixel = writer->programType == kShaderProgramPixel;
    if (letter == 's' && pixel)
        return;
    uint32_t token = SM2Operand(writer, letter, index) | uint32_t(mask & 0x0F) << 16;
    // Pixel shaders have a saturate bit on the destination. Vertex shaders write to the spare
    // temporary instead, and CompletePendingClamp later moves the clamped value to the operand
    // remembered here. That temporary is overwritten, so it must hold nothing the shader still
    // needs.
    if (writer->sm2Saturate && pixel)
        token |= 1u << 20;
    else if (writer->sm2Saturate)
    {
        writer->clampPending = true;
        writer->clampLetter = letter;
        writer->clampIndex = index;
        writer->clampMask = mask & 0x0F;
        writer->clampTemporary = writer->sm2Temporary;
        token = SM2Register(0, writer->sm2Temporary, mask);
    }
    writer->sm2Instructions.push_back(token);
    GrowSM2Instruction(writer);
}

void AddSM2Source(ShaderBytecodeWriter* writer, char letter, int index, uint8_t swizzle, bool negate)
{
    uint32_t token = SM2Operand(writer, letter, index);
    // Sampler operands take the plain swizzle whatever was asked, and negate does not apply to
    // them.
    if (letter == 's' || letter == 't')
        token |= uint32_t(kSwizzleXYZW) << 16;
    else
        token |= uint32_t(swizzle) << 16 | (negate ? 1u << 24 : 0u);
    writer->sm2Instructions.push_back(token);
    GrowSM2Instruction(writer);
}

// Operand 0 is the destination and its maskOrSwizzle is a mask; for the others it is a swizzle.
// Both encoders are opened before any operand is added, since each operand extends the instruction
// opened last.
void EmitShaderInstruction(ShaderBytecodeWriter* writer, uint32_t opcode, bool saturate, int temporary,
                           const ShaderOperand* operands, int count)
{
    EmitInstruction(&writer->emitter, opcode, saturate);
    BeginSM2Instruction(writer, opcode, saturate, temporary);
    for (int i = 0; i < count; ++i)
    {
        const ShaderOperand& operand = operands[i];
        if (i == 0)
        {
            EmitDestination(&writer->emitter, operand.letter, operand.index, operand.maskOrSwizzle);
            AddSM2Destination(writer, operand.letter, operand.index, operand.maskOrSwizzle);
            continue;
        }
        // The 4.x index carries the buffer slot in its upper half, while 2.x has a single constant
        // file and gets the register alone: slot 1, register 3 is 0x10003 here and c3 there.
        const int index = operand.letter == 'c' ? operand.slot << 16 | (operand.index & 0xFFFF) : operand.index;
        EmitSource(&writer->emitter, operand.letter, index, operand.maskOrSwizzle, operand.negate);
        // 2.x texld reads a sampler register only: the 4.0 resource stands for it.
        if (!(opcode == kOpSample && operand.letter == 's'))
            AddSM2Source(writer, operand.letter, operand.index, operand.maskOrSwizzle, operand.negate);
    }
}

// On the 2.x side this becomes the end token, after any clamp still pending has been written.
void EmitReturn(ShaderBytecodeWriter* writer)
{
    EmitShaderInstruction(writer, kOpRet, false, 0, nullptr, 0);
}

// Returns memory from malloc that the caller must release with free, or null with size 0 if the
// allocation fails.
uint8_t* FinishShaderBytecode(ShaderBytecodeWriter* writer, size_t* size)
{
    const bool vertex = writer->programType == kShaderProgramVertex;
    std::vector<DXBCSignatureElement> inputs, outputs;
    // Works on a copy, so the declarations added below do not pile up in the writer.
    std::vector<uint32_t> declarations = writer->emitter.declarations;
    for (const ShaderElementRecord& element : writer->inputs)
    {
        inputs.push_back({element.name, element.semanticIndex, element.reg, element.mask, element.componentType});
        const uint32_t opcode = vertex ? 0x0300005Fu : 0x03000062u | 2u << 11;  // linear interpolation
        declarations.insert(declarations.end(),
                            {opcode, 1u << 20 | 1u << 12 | uint32_t(element.mask & 0x0F) << 4 | 2, uint32_t(element.reg)});
    }
    for (const ShaderElementRecord& element : writer->outputs)
    {
        outputs.push_back({element.name, element.semanticIndex, element.reg, element.mask});
        // A position output needs the system-value form of the declaration, which is one token
        // longer and ends with the value 1 for position.
        const bool position = std::strcmp(element.name, "SV_POSITION") == 0;
        declarations.insert(declarations.end(), {position ? 0x04000067u : 0x03000065u,
                                                 1u << 20 | 2u << 12 | uint32_t(element.mask & 0x0F) << 4 | 2,
                                                 uint32_t(element.reg)});
        if (position)
            declarations.push_back(1);
    }
    // The declaration is left out entirely when no temporary was used.
    if (writer->emitter.temporaries > 0)
        declarations.insert(declarations.end(), {0x02000068u, uint32_t(writer->emitter.temporaries)});
    writer->isgn = WriteSignatureChunk(kFourCC_ISGN, inputs);
    writer->osgn = WriteSignatureChunk(kFourCC_OSGN, outputs);

    std::vector<uint32_t> shader;
    shader.push_back(uint32_t(writer->programType) << 16 | uint32_t(writer->major) << 4 | uint32_t(writer->minor));
    // The length counts every token of the program, including the version token and itself, hence
    // the 2.
    shader.push_back(uint32_t(declarations.size() + writer->instructions.size() + 2));
    shader.insert(shader.end(), declarations.begin(), declarations.end());
    shader.insert(shader.end(), writer->instructions.begin(), writer->instructions.end());
    AppendChunkWords(writer->shdr, kFourCC_SHDR, shader);

    // A clamp on the last instruction must be written before the end token, which is then added
    // only if EmitReturn has not done so.
    CompletePendingClamp(writer);
    if (writer->sm2Instructions.empty() || writer->sm2Instructions.back() != 0x0000FFFFu)
        writer->sm2Instructions.push_back(0x0000FFFFu);
    std::vector<uint32_t> program;
    program.push_back(vertex ? 0xFFFE0201u : 0xFFFF0201u);
    // Constant definitions come ahead of the declarations and instructions that make up the rest
    // of the 2.x program.
    for (const SM2ConstantDefinition& definition : writer->sm2Constants)
        program.insert(program.end(), {0x05000051u, 0xA00F0000u | uint32_t(definition.reg), FloatBits(definition.value[0]),
                                       FloatBits(definition.value[1]), FloatBits(definition.value[2]),
                                       FloatBits(definition.value[3])});
    program.insert(program.end(), writer->sm2Declarations.begin(), writer->sm2Declarations.end());
    program.insert(program.end(), writer->sm2Instructions.begin(), writer->sm2Instructions.end());
    const uint32_t S = uint32_t(writer->samplers);
    // Byte offsets into the chunk data: A follows nine words and one word per sampler, B follows
    // three more, and K is where the program starts, one word later for vertex shaders. With two
    // samplers A is 44, B is 56, and K is 56 for pixel or 60 for vertex. Adding a header word
    // means changing these.
    const uint32_t A = 4 * S + 36, B = 4 * S + 48, K = vertex ? B + 4 : B;
    const uint32_t N = uint32_t(program.size());
    std::vector<uint32_t> header = {K + 4 * N, vertex ? 0xFFFE0200u : 0xFFFF0200u, 4 * N, K, (A << 16) + 1, K << 16,
                                    K << 16, S + 0x240000, vertex ? (B << 16) + 1 : B << 16};
    // Each sampler maps to the same number in all three fields, so sampler 1 is 0x010101.
    for (uint32_t i = 0; i < S; ++i)
        header.push_back(i + (i << 8) + (i << 16));
    // These three words fill the 12 bytes between A and B.
    header.insert(header.end(), {0u, vertex ? 63u : 10u, 0u});
    if (vertex)
        header.push_back(0x00400000);
    header.insert(header.end(), program.begin(), program.end());
    AppendChunkWords(writer->aon9, kFourCC_Aon9, header);

    // The 2.x chunk stands last so that a compute program can leave it out by lowering the count.
    const uint8_t* chunks[4] = {writer->isgn.data(), writer->osgn.data(), writer->shdr.data(), writer->aon9.data()};
    // A compute kernel has no 2.x form: levels 9.x run none.
    const int chunkCount = writer->programType == kShaderProgramCompute ? 3 : 4;
    // The container header takes 32 bytes; each chunk adds 4 for its offset and 8 for its own code
    // and size.
    size_t total = 32 + 12 * size_t(chunkCount);
    for (int i = 0; i < chunkCount; ++i)
        total += GetDXBCChunkDataSize(chunks[i]);
    uint8_t* container = static_cast<uint8_t*>(std::malloc(total));
    if (!container)
    {
        *size = 0;
        return nullptr;
    }
    WriteDXBCContainer(chunkCount, container, chunks, total);
    *size = total;
    return container;
}

// A failed build gives an empty vector, as the size is then 0 and freeing null does nothing. The
// writer is gone afterwards and must not be used again.
std::vector<uint8_t> FinishAndDestroyShaderBytecodeWriter(ShaderBytecodeWriter* writer)
{
    size_t size = 0;
    uint8_t* container = FinishShaderBytecode(writer, &size);
    std::vector<uint8_t> bytes(container, container + size);
    std::free(container);
    DestroyShaderBytecodeWriter(writer);
    return bytes;
}

// Writes two letters from a to p per byte, high half first: 0x1F becomes "bp". The text is exactly
// twice as long as the input.
std::string EncodeD3D11ProgramBody(const std::vector<uint8_t>& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes)
    {
        text += char('a' + (byte >> 4));
        text += char('a' + (byte & 15));
    }
    return text;
}
