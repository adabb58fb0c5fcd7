#pragma once
// Writes Direct3D 11 shaders: the device's generated fixed-function programs,
// the fog code it inserts into game shaders, and the data builder's and the
// tests' own programs. Each instruction goes out twice: as shader-model 4.0
// tokens ("SHDR") and mirrored as shader-model 2.x tokens in an "Aon9" chunk,
// so one container also runs at feature levels 9.x.
//
//   ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
//   AddInputElement(writer, "POSITION", 0, 0, 0x0F);
//   AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
//   EmitConstantBufferDeclaration(&writer->emitter, 0, 4);
//   const ShaderOperand mov[] = {{'o', 0, 0x0F}, {'v', 0, kSwizzleXYZW}};
//   EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);    // or each side by hand, below
//   EmitReturn(writer);
//   size_t size;
//   uint8_t* container = FinishShaderBytecode(writer, &size);   // free() it
//   DestroyShaderBytecodeWriter(writer);
//
// The writer does not validate: an opcode without a 2.x form or a semantic
// name outside the 2.x tables gives an "Aon9" chunk the runtime refuses at
// levels 9.x only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kShaderProgramPixel = 0;
constexpr int kShaderProgramVertex = 1;
// Shader model 5.0 only, without a 2.x side.
constexpr int kShaderProgramCompute = 5;

// Shader-model 4.0 opcodes the writer has 2.x forms for.
enum ShaderOpcode : uint32_t
{
    kOpAdd = 0,
    kOpDiscard = 13,
    kOpDp3 = 16,
    kOpDp4 = 17,
    kOpExp = 25,
    kOpGe = 29,
    kOpLog = 47,
    kOpLt = 49,
    kOpMad = 50,
    kOpMin = 51,
    kOpMax = 52,
    kOpMov = 54,
    kOpMul = 56,
    kOpRet = 62,
    kOpRsq = 68,
    kOpSample = 69,
    kOpRcp = 129,
};

constexpr uint8_t kSwizzleXYZW = 0xE4;
constexpr uint8_t kSwizzleXXXX = 0x00;
constexpr uint8_t kSwizzleYYYY = 0x55;
constexpr uint8_t kSwizzleZZZZ = 0xAA;
constexpr uint8_t kSwizzleWWWW = 0xFF;

// The shader-model 4.0 side: appends to tokens.
struct ShaderTokenEmitter
{
    std::vector<uint32_t>* tokens = nullptr;
    int opcodeAt = -1;  // the current instruction's opcode token
    uint32_t opcode = 0;
    int temporaries = 0;  // highest temporary used + 1
    uint8_t destinationMask = 0x0F;
    int destinationComponents = 4;
    std::vector<uint32_t> declarations;
};

ShaderTokenEmitter* CreateShaderTokenEmitter(std::vector<uint32_t>* tokens);
void DestroyShaderTokenEmitter(ShaderTokenEmitter* emitter);
void EmitInstruction(ShaderTokenEmitter* emitter, uint32_t opcode, bool saturate);
void EmitDestination(ShaderTokenEmitter* emitter, char letter, int index, uint8_t mask);
// A constant-buffer source ('c') carries the slot in the high 16 bits of the
// index and the register in the low 16.
void EmitSource(ShaderTokenEmitter* emitter, char letter, int index, uint8_t swizzle, bool negate);
void EmitImmediateScalar(ShaderTokenEmitter* emitter, float value);
void EmitImmediateVector(ShaderTokenEmitter* emitter, float x, float y, float z, float w);
// Four immediate words as they stand (integers for integer instructions).
void EmitImmediateBits(ShaderTokenEmitter* emitter, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
void EmitConstantBufferDeclaration(ShaderTokenEmitter* emitter, int slot, int registers);

struct ShaderElementRecord
{
    const char* name;  // a literal: semantic names live as long as the program
    int semanticIndex;
    int reg;
    uint8_t mask;
    uint32_t componentType = 3;  // 2: signed integers
};

struct SM2ConstantDefinition
{
    float value[4];
    int reg;
};

struct ShaderBytecodeWriter
{
    std::vector<uint32_t> instructions;  // 4.0
    ShaderTokenEmitter emitter;          // over instructions; its declarations are the 4.0 ones
    std::vector<ShaderElementRecord> inputs;
    std::vector<ShaderElementRecord> outputs;
    std::vector<uint32_t> sm2Declarations;
    std::vector<SM2ConstantDefinition> sm2Constants;
    std::vector<uint32_t> sm2Instructions;
    int sm2InstructionAt = -1;
    bool sm2Saturate = false;
    int sm2Temporary = 0;
    // 4.0 register -> 2.x register token (without its mask).
    uint32_t sm2InputMap[32] = {};
    uint32_t sm2OutputMap[32] = {};
    // The clamp a saturated vertex instruction still owes.
    bool clampPending = false;
    char clampLetter = 0;
    int clampIndex = 0;
    uint8_t clampMask = 0;
    int clampTemporary = 0;
    int samplers = 0;
    int major = 4;
    int minor = 0;
    int programType = kShaderProgramVertex;
    std::vector<uint8_t> isgn, osgn, shdr, aon9;
};

ShaderBytecodeWriter* CreateShaderBytecodeWriter(int major, int minor, int programType);
void DestroyShaderBytecodeWriter(ShaderBytecodeWriter* writer);
void AddInputElement(ShaderBytecodeWriter* writer, const char* name, int semanticIndex, int reg, uint8_t mask);
void AddOutputElement(ShaderBytecodeWriter* writer, const char* name, int semanticIndex, int reg, uint8_t mask);
// A vertex input of signed integers (bone indices); shader model 4.0 only.
void AddIntegerInputElement(ShaderBytecodeWriter* writer, const char* name, int semanticIndex, int reg, uint8_t mask);
// Dimension: 3 2D, 5 3D, 6 cube.
void DeclareTextureAndSampler(ShaderBytecodeWriter* writer, int reg, int dimension);
// The 2.x constant register that holds exactly these values, defined on first use.
int GetSM2Constant(ShaderBytecodeWriter* writer, float x, float y, float z, float w);
// The 2.x side of one instruction. temporary receives the unclamped result of
// a saturated vertex instruction.
void BeginSM2Instruction(ShaderBytecodeWriter* writer, uint32_t opcode, bool saturate, int temporary);
void AddSM2Destination(ShaderBytecodeWriter* writer, char letter, int index, uint8_t mask);
void AddSM2Source(ShaderBytecodeWriter* writer, char letter, int index, uint8_t swizzle, bool negate);
// The 2.x opcode of a 4.0 one; 0xFFFFFFFF for none.
uint32_t MapOpcodeToSM2(uint32_t opcode);

// One operand of a whole instruction, both sides at once.
struct ShaderOperand
{
    char letter;
    int index;            // for 'c': the register (the slot is given apart)
    uint8_t maskOrSwizzle;  // destinations: the mask; sources: the swizzle
    bool negate = false;
    int slot = 0;         // constant-buffer slot of a 4.0 'c' source
};
// Emits the instruction on both sides: the destination, then the sources.
// A 4.0 constant-buffer source reads slot:register; its 2.x form reads c<index>.
// A saturated vertex instruction clamps through temporary.
void EmitShaderInstruction(ShaderBytecodeWriter* writer, uint32_t opcode, bool saturate, int temporary,
                           const ShaderOperand* operands, int count);
void EmitReturn(ShaderBytecodeWriter* writer);

// A compute kernel's declarations: its thread-group size, and the views it
// reads ('t' slots) and writes ('u' slots, 0-7), raw or structured.
void DeclareThreadGroup(ShaderBytecodeWriter* writer, int x, int y, int z);
void DeclareRawBuffer(ShaderBytecodeWriter* writer, char letter, int slot);
void DeclareStructuredBuffer(ShaderBytecodeWriter* writer, char letter, int slot, int stride);
// store_raw u<slot>.x, l(byteOffset), l(value): one word of a raw view.
void EmitStoreRawWord(ShaderBytecodeWriter* writer, int slot, uint32_t byteOffset, uint32_t value);
// A source cb<slot>[r<temporary>.<component> + offset]: a register picked at run time.
void EmitRelativeConstantSource(ShaderTokenEmitter* emitter, int slot, int temporary, int component, int offset,
                                uint8_t swizzle);

// ISGN, OSGN, SHDR and Aon9 (not for compute) in a new container (malloc'd), or null with size 0.
uint8_t* FinishShaderBytecode(ShaderBytecodeWriter* writer, size_t* size);
// The same as bytes (empty when allocation failed); the writer is destroyed.
std::vector<uint8_t> FinishAndDestroyShaderBytecodeWriter(ShaderBytecodeWriter* writer);

// The body of a "d3d11" program text: each byte as two letters "a"-"p",
// high nibble first (the prefix, "vs_4_0 " and the like, goes before it).
std::string EncodeD3D11ProgramBody(const std::vector<uint8_t>& bytes);
