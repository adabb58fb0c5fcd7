// Fog variants patched into compiled Direct3D 11 shaders: each patched
// container passes the device model's reader, what cannot take fog is left
// as it was, and the partial-precision fix-up of the 9.x program.

#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FogPatch.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The first operand is the destination and carries a write mask in its last field; the sources
// after it carry a swizzle there. The count comes from the list, so a mov passes two operands and
// a mul three.
void EmitForFog(ShaderBytecodeWriter* writer, uint32_t opcode, bool saturate, std::vector<ShaderOperand> operands)
{
    EmitShaderInstruction(writer, opcode, saturate, 0, operands.data(), int(operands.size()));
}

// Position through a temporary (or straight, without one) and a colour.
std::vector<uint8_t> FogVertexShader(bool temporaries, int colorRegister = 1)
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    AddInputElement(writer, "POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
    // The caller picks the colour's register: 14 puts it exactly where the patch wants to add its
    // fog output.
    AddOutputElement(writer, "COLOR", 0, colorRegister, 0x0F);
    EmitConstantBufferDeclaration(&writer->emitter, 0, 4);
    ShaderOperand row{'c', 0, kSwizzleXYZW};
    if (temporaries)
    {
        // The shader already uses r0 here, so the patch has to carry the position in a further
        // temporary, r1.
        EmitForFog(writer, kOpMul, false, {{'r', 0, 0x0F}, {'v', 0, kSwizzleXYZW}, row});
        EmitForFog(writer, kOpMov, false, {{'o', 0, 0x0F}, {'r', 0, kSwizzleXYZW}});
    }
    else
        EmitForFog(writer, kOpMul, false, {{'o', 0, 0x0F}, {'v', 0, kSwizzleXYZW}, row});
    // The shader has no colour input, so the position is copied just to have a second output
    // written.
    EmitForFog(writer, kOpMov, false, {{'o', colorRegister, 0x0F}, {'v', 0, kSwizzleXYZW}});
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// The slot is a parameter because the fog constants are read from constant buffer 11: passing 11
// makes a shader that already occupies it.
std::vector<uint8_t> FogPixelShader(int constantBuffer = 0)
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramPixel);
    AddInputElement(writer, "COLOR", 0, 1, 0x0F);
    AddOutputElement(writer, "SV_Target", 0, 0, 0x0F);
    EmitConstantBufferDeclaration(&writer->emitter, constantBuffer, 1);
    ShaderOperand tint{'c', 0, kSwizzleXYZW};
    // The operand must name the slot declared above, otherwise the mul would read a constant
    // buffer the shader does not declare.
    tint.slot = constantBuffer;
    EmitForFog(writer, kOpMul, false, {{'o', 0, 0x0F}, {'v', 1, kSwizzleXYZW}, tint});
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// Returns the instruction texts with one more entry, "temps N", at the end. Tests that index from
// the back must count that entry: the ret is at size() - 2. A reader fault fails the test but
// still returns what was listed.
std::vector<std::string> ReadPatched(const std::vector<uint8_t>& bytes, int type)
{
    D3D11ShaderListing listing;
    const std::string fault = D3D11ReadShader(bytes.data(), bytes.size(), type, D3D_FEATURE_LEVEL_11_0, listing);
    EXPECT_EQ(fault, "");
    std::vector<std::string> out = listing.instructions;
    out.push_back("temps " + std::to_string(listing.temporaries));
    return out;
}

// The varying must be called FOG, sit in register 14 and use x alone (mask 1), the same place in
// vertex outputs and pixel inputs, so that the two patched stages fit together.
bool HasFogElement(const std::vector<uint8_t>& bytes, bool outputs)
{
    D3D11ShaderListing listing;
    D3D11ReadShaderContainer(bytes.data(), bytes.size(), listing);
    for (const D3D11ShaderSignatureElement& element : outputs ? listing.outputs : listing.inputs)
        if (element.name == "FOG" && element.reg == 14 && element.mask == 1)
            return true;
    return false;
}
} // namespace

TEST(D3D11FogPatch, VertexShadersPassPositionAndDepthOnThroughATemporary)
{
    std::vector<uint8_t> bytes = FogVertexShader(true);
    ASSERT_TRUE(PatchVertexShaderFog(bytes));
    EXPECT_TRUE(HasFogElement(bytes, true));
    // The write to o0 is redirected to the new r1, and the tail before the ret copies r1 to o0 and
    // its z to o14.x. The detour is needed because a vertex shader cannot read back its own output
    // register.
    EXPECT_EQ(ReadPatched(bytes, kD3D11ProgramVertex),
              (std::vector<std::string>{"mul r0.xyzw, v0.xyzw, cb0[0].xyzw", "mov r1.xyzw, r0.xyzw",
                                        "mov o1.xyzw, v0.xyzw", "mov o0.xyzw, r1.xyzw", "mov o14.x, r1.z", "ret",
                                        "temps 2"}));

    // Without temporaries the patch declares exactly the one it adds.
    bytes = FogVertexShader(false);
    ASSERT_TRUE(PatchVertexShaderFog(bytes));
    const std::vector<std::string> listing = ReadPatched(bytes, kD3D11ProgramVertex);
    // With no temporaries in use the added one is r0, so the mul that wrote o0 now writes r0.
    EXPECT_EQ(listing.front(), "mul r0.xyzw, v0.xyzw, cb0[0].xyzw");
    EXPECT_EQ(listing.back(), "temps 1");
    // The copies go in front of the existing ret; a second ret, or none, would mean the tail was
    // put in the wrong place.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "ret"), 1);

    // An output at register 14 leaves no room for the fog varying.
    const std::vector<uint8_t> crowded = FogVertexShader(true, 14);
    bytes = crowded;
    EXPECT_FALSE(PatchVertexShaderFog(bytes));
    EXPECT_EQ(bytes, crowded);
}

TEST(D3D11FogPatch, PixelShadersBlendTowardTheFogColourInEachMode)
{
    // Indexed by mode - 1. Mode 1 is a clamped linear function of the depth in v14.x; modes 2 and
    // 3 both finish with a clamped power of two of a negated value, so the factor falls as that
    // value grows.
    const char* const kFactor[] = {"mad_sat r1.x, v14.x, cb11[1].z, cb11[1].w", "exp_sat r1.x, -r1.x",
                                   "exp_sat r1.x, -r1.x"};
    for (int mode = 1; mode <= 3; ++mode)
    {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> bytes = FogPixelShader();
        ASSERT_TRUE(PatchPixelShaderFog(bytes, mode));
        EXPECT_TRUE(HasFogElement(bytes, false));
        const std::vector<std::string> listing = ReadPatched(bytes, kD3D11ProgramPixel);
        // The checks below reach back to size() - 5 and also look at the front, so a shorter
        // listing must stop the test here.
        ASSERT_GE(listing.size(), 6u);
        EXPECT_EQ(listing.front(), "mul r0.xyzw, v1.xyzw, cb0[0].xyzw");
        EXPECT_NE(std::find(listing.begin(), listing.end(), kFactor[mode - 1]), listing.end());
        // Together with the mad this gives factor × (colour - fog) + fog: for colour 0.8, fog 0.2
        // and factor 0.5 that is 0.5. Factor 1 keeps the colour and 0 gives pure fog. The xyz mask
        // leaves alpha alone.
        EXPECT_EQ(listing[listing.size() - 5], "add r0.xyz, r0.xyzw, -cb11[0].xyzw");
        EXPECT_EQ(listing[listing.size() - 4], "mad r0.xyz, r1.xxxx, r0.xyzw, cb11[0].xyzw");
        EXPECT_EQ(listing[listing.size() - 3], "mov o0.xyzw, r0.xyzw");
        EXPECT_EQ(listing[listing.size() - 2], "ret");
        // The unpatched shader has no temporaries; the patch adds r0 for the colour and r1 for the
        // factor.
        EXPECT_EQ(listing.back(), "temps 2");
    }
    // A shader with its own constant buffer 11, or an unknown mode, stays as it was.
    const std::vector<uint8_t> own = FogPixelShader(11);
    std::vector<uint8_t> bytes = own;
    EXPECT_FALSE(PatchPixelShaderFog(bytes, 1));
    EXPECT_EQ(bytes, own);
    bytes = FogPixelShader();
    EXPECT_FALSE(PatchPixelShaderFog(bytes, 4));
}

// An immediate constant buffer is a custom-data block among the declarations.
TEST(D3D11FogPatch, CustomDataBlocksAreSteppedOver)
{
    const std::vector<uint32_t> tokens = {
        0x00010040, 0,                                                  // vertex 4.0, length below
        0x04000067, 0x001020F2, 0, 1,                                   // dcl_output_siv o0.xyzw, position
        0x00001835, 6, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,  // immediate constant buffer
        0x08000036, 0x001020F2, 0, 0x4002, 0, 0, 0, 0x3F800000,         // mov o0, l(0, 0, 0, 1)
        0x0100003E};
    std::vector<uint32_t> program = tokens;
    // The second word holds the program's length in words, itself and the version included: 2 + 4
    // + 6 + 8 + 1 = 21. The custom-data block likewise gives its length, 6, in its second word,
    // not in its first as the instructions do.
    program[1] = uint32_t(program.size());
    std::vector<uint8_t> shader(8 + 4 * program.size());
    std::memcpy(shader.data(), &kFourCC_SHDR, 4);
    // The chunk's size field leaves out the 8 bytes of tag and size in front: 21 words make 84
    // bytes in a chunk of 92.
    const uint32_t size = uint32_t(4 * program.size());
    std::memcpy(shader.data() + 4, &size, 4);
    std::memcpy(shader.data() + 8, program.data(), size);
    const std::vector<uint8_t> inputs = WriteSignatureChunk(kFourCC_ISGN, {});
    const std::vector<uint8_t> outputs = WriteSignatureChunk(kFourCC_OSGN, {{"SV_POSITION", 0, 0, 0x0F}});
    const uint8_t* chunks[] = {inputs.data(), outputs.data(), shader.data()};
    std::vector<uint8_t> bytes;
    BuildDXBCFromChunks(chunks, 3, bytes);
    ASSERT_TRUE(PatchVertexShaderFog(bytes));
    // The mov behind the block must be found and redirected. A walk that lost its step at the
    // block would miss it or take the constants for instructions.
    EXPECT_EQ(ReadPatched(bytes, kD3D11ProgramVertex),
              (std::vector<std::string>{"mov r0.xyzw, l(0, 0, 0, 1)", "mov o0.xyzw, r0.xyzw", "mov o14.x, r0.z", "ret",
                                        "temps 1"}));
}

TEST(D3D11FogPatch, PartialPrecisionLeavesThe9xProgram)
{
    std::vector<uint8_t> bytes = FogPixelShader();
    const uint8_t* found = FindDXBCChunk(bytes.data(), bytes.size(), kFourCC_Aon9);
    ASSERT_NE(found, nullptr);
    // Kept as an offset, not a pointer, because the vector is handed to the patch function below
    // and may be reallocated there.
    const size_t chunk = size_t(found - bytes.data());
    uint32_t offset;
    std::memcpy(&offset, found + 20, 4);
    // The mul's destination, after the program's version, definitions and declarations.
    size_t at = chunk + 12 + offset;
    uint32_t token;
    // Bits 24 to 27 count the words after the token, so a length of 3 moves on by 16 bytes. The
    // loop ends only at a mul, which FogPixelShader is known to contain.
    for (;; at += 4 * (((token >> 24) & 0xF) + 1))
    {
        std::memcpy(&token, bytes.data() + at, 4);
        if ((token & 0xFFFF) == 5)
            break;
    }
    uint32_t destination;
    std::memcpy(&destination, bytes.data() + at + 4, 4);
    // This bit in a 9.x destination token is the partial-precision modifier; it is set by hand so
    // there is something to strip.
    destination |= 0x200000;
    std::memcpy(bytes.data() + at + 4, &destination, 4);
    // The checksum covers the bytes just edited and is stored at byte 4, behind the container's
    // tag, so it must be computed again.
    ComputeDXBCChecksum(bytes.data(), bytes.size(), bytes.data() + 4);

    ASSERT_TRUE(StripPartialPrecision(bytes));
    std::memcpy(&destination, bytes.data() + at + 4, 4);
    EXPECT_EQ(destination & 0x200000, 0u);
    D3D11ShaderListing listing;
    EXPECT_EQ(D3D11ReadShader(bytes.data(), bytes.size(), kD3D11ProgramPixel, D3D_FEATURE_LEVEL_9_1, listing), "");

    std::vector<uint8_t> noLevel9 = FogPixelShader();
    const uint8_t* signature = FindDXBCChunk(noLevel9.data(), noLevel9.size(), kFourCC_ISGN);
    BuildDXBCFromChunks(&signature, 1, noLevel9);
    // Only the input signature went into this container, so there is no 9.x program to change.
    EXPECT_FALSE(StripPartialPrecision(noLevel9));
}

// Names the records' own bytes stand for would move with the records: such a
// signature is left as it was.
TEST(D3D11FogPatch, ASignatureWhoseNamesAreNotAfterItsRecordsIsNotPatched)
{
    std::vector<uint8_t> bytes = FogVertexShader(true);
    const uint8_t* osgn = FindDXBCChunk(bytes.data(), bytes.size(), kFourCC_OSGN);
    ASSERT_NE(osgn, nullptr);
    // Skips the chunk's tag and size and the two words before the first record; a record begins
    // with the offset of its name.
    const size_t record = size_t(osgn - bytes.data()) + 16;
    // Name offsets count from the chunk's data, so 0 points at the element count. Adding a FOG
    // element would raise that count from 2 to 3 and so change the name itself.
    const uint32_t intoTheCount = 0;
    std::memcpy(bytes.data() + record, &intoTheCount, 4);
    ComputeDXBCChecksum(bytes.data(), bytes.size(), bytes.data() + 4);
    D3D11ShaderListing listing;
    // The reader still accepts the container, so the refusal below is the patch's own decision
    // about the names.
    ASSERT_EQ(D3D11ReadShader(bytes.data(), bytes.size(), kD3D11ProgramVertex, D3D_FEATURE_LEVEL_11_0, listing), "");
    const std::vector<uint8_t> before = bytes;
    EXPECT_FALSE(PatchVertexShaderFog(bytes));
    EXPECT_EQ(bytes, before);
}

