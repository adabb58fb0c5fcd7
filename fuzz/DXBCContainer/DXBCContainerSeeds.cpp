// Seeds: containers the engine's own writer makes: a vertex shader's
// signatures with a shader chunk, one chunk, no chunk at all, and whole
// vertex and pixel shaders with their 2.x programs, and one as the body of
// a program text; and a lit, sphere-mapped, fogged fixed-function pair of
// two combined units with an alpha test, as the device generates it.

#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaders.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Platform/Direct3D11/D3D11FunctionLinker.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The 12 in the chunk is its payload in bytes: the version token, the length token and the return,
// 3 words of 4 bytes. The 3 is that same payload in tokens, counting itself. Adding an instruction
// means raising both, for example to 16 and 4 for one more token.
std::vector<uint8_t> ShaderChunk()
{
    // A version token (vertex, 4.0), the length in tokens, then a return.
    const uint32_t words[] = {kFourCC_SHDR, 12, 0x00010040, 3, 0x0100003E};
    std::vector<uint8_t> chunk(sizeof(words));
    std::memcpy(chunk.data(), words, sizeof(words));
    return chunk;
}

// An empty list is valid here: the "no-chunks" seed passes one to get a container with nothing in
// it.
std::vector<uint8_t> Container(const std::vector<std::vector<uint8_t>>& chunks)
{
    return BuildDXBCFromChunks(chunks);
}
// Takes over the writer: it appends the closing return, takes the finished bytes and destroys the
// writer, so a caller must not touch the pointer afterwards.
std::vector<uint8_t> Finished(ShaderBytecodeWriter* writer)
{
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

std::vector<uint8_t> VertexShader()
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    AddInputElement(writer, "POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "TEXCOORD", 0, 1, 0x03);
    EmitConstantBufferDeclaration(&writer->emitter, 0, 4);
    // One operand, c0, serves every constant read below. In the mad it is both factor and addend,
    // so r0.xy becomes v0.xy * c0.xy + c0.xy.
    ShaderOperand row{'c', 0, kSwizzleXYZW};
    // Operands go destination first, then sources. A destination's third field is a write mask
    // (0x0F is all four components, 0x03 is x and y), while a source's is a swizzle. The count
    // passed to EmitShaderInstruction has to match the array, here 3.
    const ShaderOperand dp4[] = {{'o', 0, 0x0F}, {'v', 0, kSwizzleXYZW}, row};
    EmitShaderInstruction(writer, kOpDp4, false, 0, dp4, 3);
    const ShaderOperand mad[] = {{'r', 0, 0x03}, {'v', 0, kSwizzleXYZW}, row, row};
    EmitShaderInstruction(writer, kOpMad, true, 1, mad, 4);
    // Reads the r0.xy that the mad has just written, so this move has to come after it. Its mask
    // 0x03 matches the two components declared for TEXCOORD in output 1.
    const ShaderOperand mov[] = {{'o', 1, 0x03}, {'r', 0, kSwizzleXYZW, true}};
    EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);
    return Finished(writer);
}

std::vector<uint8_t> PixelShader()
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramPixel);
    AddInputElement(writer, "TEXCOORD", 0, 0, 0x03);
    AddOutputElement(writer, "SV_Target", 0, 0, 0x0F);
    DeclareTextureAndSampler(writer, 0, 3);
    // Destination, coordinate, texture, sampler. With two bits per component, lowest first, the
    // coordinate's swizzle 0x04 reads x, y, x, x, so it touches only the two components that the
    // input's mask 0x03 declares.
    const ShaderOperand sample[] = {{'o', 0, 0x0F}, {'v', 0, 0x04}, {'t', 0, kSwizzleXYZW}, {'s', 0, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpSample, false, 0, sample, 4);
    return Finished(writer);
}
// A kernel with a thread group, raw and structured views, writing one word.
std::vector<uint8_t> ComputeKernel()
{
    // Uses shader model 5.0, where the vertex and pixel seeds use 4.0, so this seed also covers a
    // different version token.
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(5, 0, kShaderProgramCompute);
    DeclareThreadGroup(writer, 8, 1, 1);
    DeclareStructuredBuffer(writer, 't', 0, 16);
    DeclareRawBuffer(writer, 'u', 1);
    EmitStoreRawWord(writer, 1, 4, 7);
    EmitReturn(writer);
    return Finished(writer);
}
// A container as a program text body spells it: a letter pair per byte.
std::vector<uint8_t> AsProgramBody(const std::vector<uint8_t>& container)
{
    const std::string text = EncodeD3D11ProgramBody(container);
    // Copies the letters alone, without a terminating null, so the seed is twice as long as the
    // container.
    return std::vector<uint8_t>(text.begin(), text.end());
}
std::vector<uint8_t> FixedFunctionShader(bool vertex)
{
    // The state does not depend on the vertex argument, so the two seeds describe the same
    // fixed-function setup and form a matching pair. Changing a field here changes both.
    FixedFunctionStateD3D11 state;
    state.lightingEnabled = 1;
    state.specularEnabled = 1;
    state.lightCount = 2;
    state.colorMaterial = 2;
    state.fogMode = 1;
    state.alphaTest = 5;
    state.texUnitCount = 2;
    state.SetTexSource(0, 8);
    state.texUnitColorCombiner[0] = state.texUnitAlphaCombiner[0] = 0x02010103u;  // texture * primary, doubled
    state.texUnitColorCombiner[1] = 0x01008102u;                                  // previous lerp (texture) constant
    state.texUnitAlphaCombiner[1] = 0x01050004u;
    FixedFunctionProgramD3D11 program;
    size_t size = 0;
    // Only the vertex builder is also handed the program's layout. Each call has its own program
    // object, so nothing the vertex build leaves in it reaches the pixel build.
    uint8_t* bytes = vertex ? BuildFFVertexShaderBytecode(state, program, program.layout, &size)
                            : BuildFFPixelShaderBytecode(state, program, &size);
    // The builder's block belongs to this function and is released with free, so the bytes are
    // copied into the vector first.
    std::vector<uint8_t> container(bytes, bytes + size);
    std::free(bytes);
    return container;
}
// A linked program as the shader linker answers: a colour through, and the position.
std::vector<uint8_t> LinkedProgram()
{
    D3DLinkedProgram program;
    // The last number before the mask is the register, and the operands below rely on it: v0 is
    // the position and v1 the colour on input, but o0 is the colour and o1 the position on output.
    program.inputs = {{"POSITION", 0, 0, 0x0F}, {"COLOR", 0, 1, 0x0F}};
    program.outputs = {{"COLOR", 0, 0, 0x0F}, {"SV_POSITION", 0, 1, 0x0F}};
    program.constantBuffers = {4};
    program.temporaries = 1;
    program.functions = {"LoadVertexColor", "TransformVertex"};
    // Spreads the position's x over all four lanes and scales it by c0. With x = 2 and c0 = (1, 0,
    // 3, 1), r0 becomes (2, 0, 6, 2). r0 is the one temporary the program declares.
    D3DLinkOp multiply;
    multiply.opcode = kOpMul;
    multiply.sourceCount = 2;
    multiply.destination = {'r', 0, 0x0F};
    multiply.sources[0] = {'c', 0, kSwizzleXYZW};
    multiply.sources[1] = {'v', 0, kSwizzleXXXX};
    D3DLinkOp color;
    color.opcode = kOpMov;
    color.saturate = true;
    color.sourceCount = 1;
    color.destination = {'o', 0, 0x0F};
    color.sources[0] = {'v', 1, kSwizzleXYZW};
    // Copying the colour move keeps its opcode and source count. Saturation has to be switched off
    // again, or the position would be clamped to the range 0 to 1.
    D3DLinkOp position = color;
    position.saturate = false;
    position.destination = {'o', 1, 0x0F};
    position.sources[0] = {'r', 0, kSwizzleXYZW};
    // The order matters: the position move reads r0, so the multiply has to run before it. The
    // colour move depends on neither.
    program.ops = {multiply, color, position};
    return SerializeD3DLinkedProgram(program);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::vector<uint8_t> inputs =
        WriteSignatureChunk(kFourCC_ISGN, {{"POSITION", 0, 0, 0x0F}, {"NORMAL", 0, 1, 0x07}});
    const std::vector<uint8_t> outputs = WriteSignatureChunk(kFourCC_OSGN, {{"SV_POSITION", 0, 0, 0x0F}});
    // The chain stops at the first seed that cannot be written: later shaders are not even built,
    // files already written stay in the folder, and the program exits with 1.
    const bool written = WriteSeed(folder, "vertex-shader", Container({inputs, outputs, ShaderChunk()})) &&
                         WriteSeed(folder, "one-chunk", Container({ShaderChunk()})) &&
                         WriteSeed(folder, "no-chunks", Container({})) &&
                         WriteSeed(folder, "written-vertex-shader", VertexShader()) &&
                         WriteSeed(folder, "written-pixel-shader", PixelShader()) &&
                         WriteSeed(folder, "program-text-body", AsProgramBody(PixelShader())) &&
                         WriteSeed(folder, "fixed-function-vertex-shader", FixedFunctionShader(true)) &&
                         WriteSeed(folder, "fixed-function-pixel-shader", FixedFunctionShader(false)) &&
                         WriteSeed(folder, "compute-kernel", ComputeKernel()) &&
                         // Four bones, position, normal and tangent: relative constant reads.
                         WriteSeed(folder, "skinning-shader", WriteSkinningShaderD3D11(GetSkinningShaderIndexD3D11(35, 4, 2))) &&
                         WriteSeed(folder, "function-library", BuildFFFunctionLibrariesD3D11().main) &&
                         WriteSeed(folder, "sampling-library", BuildFFFunctionLibrariesD3D11().sampling[9]) &&
                         WriteSeed(folder, "linked-program", LinkedProgram());
    return written ? 0 : 1;
}
