// The Direct3D 11 shader writer and the device model's reader of what it
// writes: signatures, the checksum, the 2.x constants, and the containers the
// reader accepts (with what it read) or refuses (with the first fault).

#include "Platform/Direct3D11/D3D11Model.h"
#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Copies the four bytes out because a chunk's bytes carry no alignment promise for a uint32_t
// read. Nothing checks the range, so at + 4 must not exceed bytes.size().
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Overwrites four bytes in place and leaves the stored checksum as it was. After a change at byte
// 20 or later, call Rechecksum if the reader is to get past the checksum and find the fault under
// test.
void PutWordAt(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// The destination comes first in operands, then the sources; discard has a source alone. temporary
// names a spare register for the 2.x form of a saturate: the vertex shader passes 1 because r0 is
// already in use.
void Emit(ShaderBytecodeWriter* writer, uint32_t opcode, bool saturate, std::vector<ShaderOperand> operands,
          int temporary = 0)
{
    EmitShaderInstruction(writer, opcode, saturate, temporary, operands.data(), int(operands.size()));
}

ShaderOperand Constant(int slot, int reg, uint8_t swizzle)
{
    ShaderOperand operand{'c', reg, swizzle};
    // The braces above fill type, register and swizzle only, so the slot is set by name.
    // Constant(0, 1, kSwizzleXXXX) is later listed as cb0[1].xxxx.
    operand.slot = slot;
    return operand;
}

// Position and normal in, position and one texture coordinate out, through
// a constant buffer, a temporary and a saturated (clamped at 9.x) multiply.
std::vector<uint8_t> VertexShader()
{
    // The writer is fed in a fixed sequence: signature elements, declarations, instructions, the
    // return. The reader tests compare the listing of this shader word for word, so a changed line
    // here changes their expected strings too.
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    AddInputElement(writer, "POSITION", 0, 0, 0x0F);
    AddInputElement(writer, "NORMAL", 0, 1, 0x07);
    AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "TEXCOORD", 0, 1, 0x07);
    EmitConstantBufferDeclaration(&writer->emitter, 0, 4);
    // Each row writes one component of o0 through a one-bit mask: row 2 gives 1 << 2 = 0x04,
    // listed as "dp4 o0.z, v0.xyzw, cb0[2].xyzw". The four rows use up the buffer's declared size
    // of 4.
    for (int row = 0; row < 4; ++row)
        Emit(writer, kOpDp4, false, {{'o', 0, uint8_t(1 << row)}, {'v', 0, kSwizzleXYZW}, Constant(0, row, kSwizzleXYZW)});
    Emit(writer, kOpMul, true, {{'r', 0, 0x07}, {'v', 1, kSwizzleXYZW}, Constant(0, 1, kSwizzleXXXX)}, 1);
    Emit(writer, kOpDp3, false, {{'r', 0, 0x08}, {'v', 1, kSwizzleXYZW}, {'v', 1, kSwizzleXYZW}});
    // The fourth initializer negates the source, which the listing shows as -r0.xyzw.
    Emit(writer, kOpMov, false, {{'o', 1, 0x07}, {'r', 0, kSwizzleXYZW, true}});
    EmitReturn(writer);
    // Finishing also frees the writer, so it must not be touched or destroyed again after this
    // call.
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

std::vector<uint8_t> PixelShader()
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramPixel);
    AddInputElement(writer, "TEXCOORD", 0, 0, 0x03);
    AddInputElement(writer, "COLOR", 0, 1, 0x0F);
    AddOutputElement(writer, "SV_Target", 0, 0, 0x0F);
    DeclareTextureAndSampler(writer, 0, 3);
    // A swizzle holds two bits per component, x lowest: 0x04 is x, y, x, x, listed as v0.xyxx.
    // That reads no more than the two components the TEXCOORD input has.
    Emit(writer, kOpSample, false, {{'r', 0, 0x0F}, {'v', 0, 0x04}, {'t', 0, kSwizzleXYZW}, {'s', 0, kSwizzleXYZW}});
    // The mask 0x08 picks the component tested, so this is listed as "discard r0.w".
    Emit(writer, kOpDiscard, false, {{'r', 0, 0x08}});
    Emit(writer, kOpMul, true, {{'o', 0, 0x0F}, {'r', 0, kSwizzleXYZW}, {'v', 1, kSwizzleXYZW}});
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// The result points into container's own bytes, so the vector must outlive it and must not be
// resized meanwhile. Callers test for nullptr before reading the chunk.
const uint8_t* ChunkOf(const std::vector<uint8_t>& container, uint32_t fourCC)
{
    return FindDXBCChunk(container.data(), container.size(), fourCC);
}

// A container of a hand-written token stream (a vertex shader writing o0).
std::vector<uint8_t> HandWritten(const std::vector<uint32_t>& body)
{
    // The second token is the program's length in tokens and counts both leading tokens. A body of
    // one token gives 3, and a chunk of 8 + 4 * 3 = 20 bytes whose size field says 12.
    std::vector<uint32_t> tokens = {0x00010040, uint32_t(body.size() + 2)};
    tokens.insert(tokens.end(), body.begin(), body.end());
    std::vector<uint8_t> shader(8 + 4 * tokens.size());
    PutWordAt(shader, 0, kFourCC_SHDR);
    PutWordAt(shader, 4, uint32_t(4 * tokens.size()));
    std::memcpy(shader.data() + 8, tokens.data(), 4 * tokens.size());
    // Only an output signature goes in beside the tokens. There is no input signature and no
    // "Aon9" chunk, and the 9.1 case below relies on the latter.
    const std::vector<uint8_t> outputs = WriteSignatureChunk(kFourCC_OSGN, {{"SV_POSITION", 0, 0, 0x0F}});
    const uint8_t* chunks[] = {outputs.data(), shader.data()};
    std::vector<uint8_t> container;
    BuildDXBCFromChunks(chunks, 2, container);
    return container;
}

// Writes the sixteen bytes at 4 to 19. They lie before byte 20, where the checksummed range
// starts, so storing the result does not alter what was summed.
void Rechecksum(std::vector<uint8_t>& container)
{
    ComputeDXBCChecksum(container.data(), container.size(), container.data() + 4);
}
} // namespace

TEST(D3D11ShaderBytecode, SignaturesHoldTheElementsWithTheirMasks)
{
    const std::vector<uint8_t> container = VertexShader();
    const uint8_t* isgn = ChunkOf(container, kFourCC_ISGN);
    ASSERT_NE(isgn, nullptr);
    // The chunk's data size leaves out its own 8-byte header, hence the 8 added. In this copy the
    // elements start at byte 16 and take 24 bytes each, so the second one starts at 40.
    const std::vector<uint8_t> inputs(isgn, isgn + 8 + GetDXBCChunkDataSize(isgn));
    ASSERT_EQ(inputs.size(), 80u);  // 16 + 2 x 24 + "POSITION" and "NORMAL" with terminators
    EXPECT_EQ(inputs[16 + 20], 0x0F);
    EXPECT_EQ(inputs[16 + 21], 0x0F);
    EXPECT_EQ(inputs[40 + 20], 0x07);
    EXPECT_EQ(inputs[40 + 21], 0x07);

    const uint8_t* osgn = ChunkOf(container, kFourCC_OSGN);
    ASSERT_NE(osgn, nullptr);
    const std::vector<uint8_t> outputs(osgn, osgn + 8 + GetDXBCChunkDataSize(osgn));
    EXPECT_EQ(WordAt(outputs, 16 + 8), 1u);  // SV_POSITION
    // For outputs the second mask byte holds the components not written, the reverse of the inputs
    // above. TEXCOORD writes 0x07, which leaves 0x08.
    EXPECT_EQ(outputs[16 + 21], 0x00);       // all four written
    EXPECT_EQ(WordAt(outputs, 40 + 8), 0u);
    EXPECT_EQ(outputs[40 + 21], 0x08);

    // The container: four chunks in order, its checksum over bytes 20 onward.
    EXPECT_EQ(WordAt(container, 28), 4u);
    EXPECT_EQ(WordAt(container, 24), container.size());
    uint8_t checksum[16];
    ComputeDXBCChecksum(container.data(), container.size(), checksum);
    EXPECT_EQ(std::memcmp(checksum, container.data() + 4, 16), 0);
    // Byte 20 is the first one covered, 33 lies in the table of chunk offsets, and the others are
    // the middle and the very last byte. Each pass flips one bit in a fresh copy, so one flip
    // can't cancel another.
    for (size_t at : {size_t(20), size_t(33), container.size() / 2, container.size() - 1})
    {
        std::vector<uint8_t> changed = container;
        changed[at] ^= 0x01;
        ComputeDXBCChecksum(changed.data(), changed.size(), checksum);
        EXPECT_NE(std::memcmp(checksum, container.data() + 4, 16), 0) << "byte " << at;
    }
}

TEST(D3D11ShaderBytecode, TwoSM2ConstantsOfOneValueShareARegister)
{
    // Constants belong to their writer and are matched on all four values. New ones count up from
    // 65 in a vertex shader and from 10 in a pixel shader.
    ShaderBytecodeWriter* vertex = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    EXPECT_EQ(GetSM2Constant(vertex, 0, 1, 0, 0), 65);
    EXPECT_EQ(GetSM2Constant(vertex, 0, 1, 0, 0), 65);
    EXPECT_EQ(GetSM2Constant(vertex, 1, 0, 0, 0), 66);
    // These writers are never finished, so they have to be destroyed by hand.
    DestroyShaderBytecodeWriter(vertex);
    ShaderBytecodeWriter* pixel = CreateShaderBytecodeWriter(4, 0, kShaderProgramPixel);
    EXPECT_EQ(GetSM2Constant(pixel, 0.5f, 0, 0, 0), 10);
    DestroyShaderBytecodeWriter(pixel);
}

// What the writer makes, the reader takes at 11.0 and at 9.1 (through the
// 2.x mirror), listing exactly the instructions emitted.
TEST(D3D11ShaderBytecode, TheReaderAcceptsWhatTheWriterMakesAndListsIt)
{
    const std::vector<uint8_t> vertex = VertexShader();
    const std::vector<uint8_t> pixel = PixelShader();
    for (D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_9_1})
    {
        D3D11ShaderListing listing;
        ASSERT_EQ(D3D11ReadShader(vertex.data(), vertex.size(), kD3D11ProgramVertex, level, listing), "");
        // The dp3 sources were emitted as xyzw but are listed as xyzx, since a three-component
        // product has no use for the fourth.
        EXPECT_EQ(listing.instructions,
                  (std::vector<std::string>{"dp4 o0.x, v0.xyzw, cb0[0].xyzw", "dp4 o0.y, v0.xyzw, cb0[1].xyzw",
                                            "dp4 o0.z, v0.xyzw, cb0[2].xyzw", "dp4 o0.w, v0.xyzw, cb0[3].xyzw",
                                            "mul_sat r0.xyz, v1.xyzw, cb0[1].xxxx", "dp3 r0.w, v1.xyzx, v1.xyzx",
                                            "mov o1.xyz, -r0.xyzw", "ret"}));
        // Counts r0 alone, even at 9.1 where the 2.x mirror also uses r1.
        EXPECT_EQ(listing.temporaries, 1);
        ASSERT_EQ(listing.inputs.size(), 2u);
        EXPECT_EQ(listing.inputs[1].name, "NORMAL");
        if (level == D3D_FEATURE_LEVEL_9_1)
        {
            // The saturate becomes a clamp through r1.
            EXPECT_EQ(listing.sm2Instructions, (std::vector<std::string>{"dp4", "dp4", "dp4", "dp4", "mul", "max",
                                                                         "min", "dp3", "mov"}));
        }

        // The same listing is passed again, so the reader must replace what the vertex shader left
        // there; appending would break the exact comparison below.
        ASSERT_EQ(D3D11ReadShader(pixel.data(), pixel.size(), kD3D11ProgramPixel, level, listing), "");
        EXPECT_EQ(listing.instructions,
                  (std::vector<std::string>{"sample r0.xyzw, v0.xyxx, t0.xyzw, s0", "discard r0.w",
                                            "mul_sat o0.xyzw, r0.xyzw, v1.xyzw", "ret"}));
        if (level == D3D_FEATURE_LEVEL_9_1)
        {
            // The saturated mul stays a single instruction here, because 2.x pixel shaders have a
            // saturate modifier and need no max and min. As with the vertex shader, ret has no
            // entry.
            EXPECT_EQ(listing.sm2Instructions, (std::vector<std::string>{"texld", "texkill", "mul"}));
        }
    }
}

// Each case should carry one fault that the reader reaches before any other, as it returns only
// the first. The expected text is a part of the message, not the whole.
TEST(D3D11ShaderBytecode, TheReaderRefusesEachFaultWithItsError)
{
    const std::vector<uint8_t> vertex = VertexShader();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int programType;
        D3D_FEATURE_LEVEL level;
        const char* fault;
    };
    std::vector<Case> cases;
    // bytes is taken by value, so the caller can go on to reset and damage its own vector for the
    // next case.
    auto add = [&](const char* what, std::vector<uint8_t> bytes, const char* fault, int type = kD3D11ProgramVertex,
                   D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0) {
        cases.push_back({what, std::move(bytes), type, level, fault});
    };

    std::vector<uint8_t> bytes = vertex;
    bytes[4] ^= 0x80;
    add("flipped checksum byte", bytes, "container checksum does not match its bytes");
    bytes = vertex;
    // The offset table starts at byte 32 with four bytes per chunk, so this is chunk 1. Without
    // the new checksum the reader would stop at the mismatch instead.
    PutWordAt(bytes, 32 + 4, uint32_t(bytes.size() + 4));
    Rechecksum(bytes);
    add("offset past the end", bytes, "chunk 1 offset");
    bytes = vertex;
    // The first word lies outside the checksummed range, so no new checksum is needed.
    PutWordAt(bytes, 0, 0x43425845);
    add("no magic", bytes, "no \"DXBC\" container");
    bytes = vertex;
    // The size stored at byte 24 stays as it was and is now 4 more than the bytes given.
    bytes.resize(bytes.size() - 4);
    add("cut short", bytes, "differs from the");
    add("vertex shader as pixel shader", vertex, "a vertex shader given where a pixel shader belongs",
        kD3D11ProgramPixel);
    // dcl_output o0; mov r0.xyzw, l(1, 1, 1, 1) with no dcl_temps.
    const std::vector<uint32_t> writeTemporary = {0x03000065, 0x001020F2, 0, 0x08000036, 0x001000F2, 0, 0x4002,
                                                  0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000};
    add("undeclared temporary", HandWritten(writeTemporary), "temporary r0 used without dcl_temps");
    std::vector<uint32_t> beyond = {0x02000068, 1};
    beyond.insert(beyond.end(), writeTemporary.begin(), writeTemporary.end());
    // Of 13 tokens this is index 7, the register number of the mov's destination. One declared
    // temporary allows r0 only.
    beyond[beyond.size() - 6] = 3;  // r3
    add("temporary beyond the count", HandWritten(beyond), "temporary r3 beyond the 1 declared");
    add("unknown opcode", HandWritten({0x010007FF}), "unknown opcode 2047");
    // The top byte of an instruction token is its length: 0x03 claims three tokens where two are
    // given.
    add("length past the end", HandWritten({0x03000065, 0x001020F2}), "runs past the shader");
    add("output never declared", HandWritten({0x02000068, 1, 0x08000036, 0x001020F2, 1, 0x4002, 0, 0, 0, 0}),
        "output o1 written without a declaration");
    add("read of an undeclared input", HandWritten({0x03000065, 0x001020F2, 0, 0x05000036, 0x001020F2, 0, 0x00101E46, 0}),
        "input v0 read without a declaration");
    add("no 2.x program at 9.1", HandWritten({0x0100003E}), "no \"Aon9\" chunk", kD3D11ProgramVertex,
        D3D_FEATURE_LEVEL_9_1);

    for (const Case& c : cases)
    {
        D3D11ShaderListing listing;
        const std::string fault = D3D11ReadShader(c.bytes.data(), c.bytes.size(), c.programType, c.level, listing);
        // An accepted shader returns an empty string, which holds none of the expected texts, so
        // it fails here as well.
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
}

// The device refuses bad bytecode with E_INVALIDARG and one error naming the fault.
TEST(D3D11ShaderBytecode, TheModelDeviceRefusesBytecodeTheReaderRefuses)
{
    // The model's errors and live objects are shared by all tests in the process, and the counts
    // below assume both start from zero.
    D3D11ModelReset();
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ASSERT_EQ(D3D11ModelCreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                     &device, nullptr, &context),
              S_OK);
    const std::vector<uint8_t> vertex = VertexShader();
    ID3D11VertexShader* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(vertex.data(), vertex.size(), nullptr, &shader), S_OK);
    EXPECT_EQ(D3D11ModelShaderListing(shader).instructions.size(), 8u);
    ID3D11PixelShader* pixel = nullptr;
    EXPECT_EQ(device->CreatePixelShader(vertex.data(), vertex.size(), nullptr, &pixel), E_INVALIDARG);
    EXPECT_EQ(pixel, nullptr);
    // A copy taken now; the model's own record keeps growing, which is why it is asked again after
    // the layout is refused.
    const std::vector<std::string> errors = D3D11ModelErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("CreatePixelShader"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("a vertex shader given where a pixel shader belongs"), std::string::npos) << errors[0];

    // A layout needs an element for every input the signature has.
    const D3D11_INPUT_ELEMENT_DESC positionOnly[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ID3D11InputLayout* layout = nullptr;
    EXPECT_EQ(device->CreateInputLayout(positionOnly, 1, vertex.data(), vertex.size(), &layout), E_INVALIDARG);
    ASSERT_EQ(D3D11ModelErrors().size(), 2u);
    EXPECT_NE(D3D11ModelErrors()[1].find("the shader's input \"NORMAL\" 0 has no element"), std::string::npos);
    // The lower-case "position" still matches, as semantic names ignore case. NORMAL starts at
    // byte 12, after three 4-byte floats.
    const D3D11_INPUT_ELEMENT_DESC both[] = {
        {"position", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    EXPECT_EQ(device->CreateInputLayout(both, 2, vertex.data(), vertex.size(), &layout), S_OK);

    // Everything created must be released, context and device included, before the live count is
    // checked. The refused pixel shader was never made and needs no release.
    layout->Release();
    shader->Release();
    context->Release();
    device->Release();
    EXPECT_EQ(D3D11ModelLiveObjects(), 0);
    // Clears the two expected errors so that they don't remain in the shared record.
    D3D11ModelReset();
}
