/*
 * Turns a fixed-function state into a cached pair of native shaders. Get looks the state up in an
 * ordered map and, on a miss, builds vertex and pixel bytecode, wraps each in a native object and
 * stores the program, whether or not that worked. Native shaders sit in two further maps keyed by
 * bytecode, which own them; programs only borrow the pointers. Everything lives in one Entries
 * record, made on the first Get and deleted by Release, after which pointers handed out earlier
 * are invalid.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11ConstantBuffers.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderLinker.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11InputLayouts.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"

#include "Platform/Direct3D11/WinD3D11.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

// The first differing field decides, and two states with no difference here share one cached
// program. The reserved fields take no part, so a new field that changes the shaders must be added
// here, or states that differ in it would get the same pair.
bool operator<(const FixedFunctionStateD3D11& a, const FixedFunctionStateD3D11& b)
{
    if (a.lightingEnabled != b.lightingEnabled)
        return a.lightingEnabled < b.lightingEnabled;
    if (a.specularEnabled != b.specularEnabled)
        return a.specularEnabled < b.specularEnabled;
    if (a.lightCount != b.lightCount)
        return a.lightCount < b.lightCount;
    if (a.texUnitCount != b.texUnitCount)
        return a.texUnitCount < b.texUnitCount;
    if (a.texUnitSources != b.texUnitSources)
        return a.texUnitSources < b.texUnitSources;
    if (a.texUnitCube != b.texUnitCube)
        return a.texUnitCube < b.texUnitCube;
    if (a.texUnit3D != b.texUnit3D)
        return a.texUnit3D < b.texUnit3D;
    if (a.texUnitProjected != b.texUnitProjected)
        return a.texUnitProjected < b.texUnitProjected;
    if (a.alphaTest != b.alphaTest)
        return a.alphaTest < b.alphaTest;
    // Both counts are equal by now, so one bound serves both states. The clamp keeps the index
    // inside the 32-entry arrays: a count of 40 compares 32 units, a count of -1 none. Combiner
    // words past the count are ignored.
    const int units = a.texUnitCount < 0 ? 0 : a.texUnitCount > 32 ? 32 : a.texUnitCount;
    for (int unit = 0; unit < units; ++unit)
    {
        if (a.texUnitColorCombiner[unit] != b.texUnitColorCombiner[unit])
            return a.texUnitColorCombiner[unit] < b.texUnitColorCombiner[unit];
        if (a.texUnitAlphaCombiner[unit] != b.texUnitAlphaCombiner[unit])
            return a.texUnitAlphaCombiner[unit] < b.texUnitAlphaCombiner[unit];
    }
    if (a.useUniformInsteadOfVertexColor != b.useUniformInsteadOfVertexColor)
        return a.useUniformInsteadOfVertexColor < b.useUniformInsteadOfVertexColor;
    if (a.colorMaterial != b.colorMaterial)
        return a.colorMaterial < b.colorMaterial;
    return a.fogMode < b.fogMode;
}

// Creation is requested before the lookup, so that the first call already has a block to find.
int FindFFVertexBlockD3D11(ConstantBufferSetD3D11& buffers)
{
    const int name = FastPropertyName("ZarvoFFVertex").index;
    buffers.CreateConstantBuffer(name, kFFVertexBlockSize);
    return buffers.FindConstantBuffer(name, -1, -1, kFFVertexBlockSize);
}

int FindFFPixelBlockD3D11(ConstantBufferSetD3D11& buffers)
{
    const int name = FastPropertyName("ZarvoFFPixel").index;
    buffers.CreateConstantBuffer(name, kFFPixelBlockSize);
    return buffers.FindConstantBuffer(name, -1, -1, kFFPixelBlockSize);
}

namespace
{
// By size, then bytes.
struct BytecodeOrder
{
    // Comparing sizes first means memcmp only sees buffers of equal length: 300 bytes sort before
    // 400 whatever they hold. Two empty keys are equivalent, and memcmp is not called on their
    // data pointers.
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const
    {
        if (a.size() != b.size())
            return a.size() < b.size();
        return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
};
template <typename Shader>
using ShaderByBytecode = std::map<std::vector<uint8_t>, Shader*, BytecodeOrder>;
} // namespace

struct FixedFunctionProgramCacheD3D11::Entries
{
    std::map<FixedFunctionStateD3D11, std::unique_ptr<FixedFunctionProgramD3D11>> programs;
    // States that differ only in what the other stage does write the same
    // shader: one native object per distinct bytecode, owned here.
    ShaderByBytecode<ID3D11VertexShader> vertexShaders;
    ShaderByBytecode<ID3D11PixelShader> pixelShaders;
};

namespace
{
// Returns the object already made for these bytes, or calls create and remembers the outcome. A
// failed create is stored as null, so later states with the same bytecode get null without asking
// the device again.
template <typename Shader, typename Create>
Shader* SharedShaderD3D11(ShaderByBytecode<Shader>& shaders, const uint8_t* bytes, size_t size,
                          const char* prefix, Create create)
{
    // The map needs its own copy, because Get frees the bytes once both shaders are made.
    std::vector<uint8_t> key(bytes, bytes + size);
    auto found = shaders.find(key);
    if (found != shaders.end())
        return found->second;
    Shader* shader = nullptr;
    if (create(bytes, size, &shader) < 0)
        shader = nullptr;
    if (shader)
    {
        char name[48];
        std::snprintf(name, sizeof(name), "%s%d", prefix, int(size));
        SetD3D11DebugName(shader, name);
    }
    shaders.emplace(std::move(key), shader);  // a refused bytecode is not tried again
    return shader;
}
} // namespace

// Counts programs, including those left without shaders.
int FixedFunctionProgramCacheD3D11::Count() const
{
    return m_Entries ? int(m_Entries->programs.size()) : 0;
}

// Walks the bytecode maps and not the programs, because several programs can point to one shader
// and it must be released once. The null check lets the destructor run after an explicit call.
void FixedFunctionProgramCacheD3D11::Release()
{
    if (!m_Entries)
        return;
    for (auto& entry : m_Entries->vertexShaders)
        SafeReleaseD3D11(entry.second);
    for (auto& entry : m_Entries->pixelShaders)
        SafeReleaseD3D11(entry.second);
    delete m_Entries;
    m_Entries = nullptr;
}

FixedFunctionProgramD3D11* FixedFunctionProgramCacheD3D11::Get(const FixedFunctionStateD3D11& state,
                                                               ConstantBufferSetD3D11& buffers,
                                                               InputLayoutCacheD3D11& inputLayouts)
{
    if (!m_Entries)
        m_Entries = new Entries;
    auto found = m_Entries->programs.find(state);
    if (found != m_Entries->programs.end())
        return found->second.get();

    std::unique_ptr<FixedFunctionProgramD3D11> program(new FixedFunctionProgramD3D11);
    // Taken before the insertion, so ids run 0, 1, 2 in the order states are first seen.
    program->id = int(m_Entries->programs.size());
    // Called for their effect on the set; the returned indices are not needed here.
    FindFFVertexBlockD3D11(buffers);
    FindFFPixelBlockD3D11(buffers);
    size_t vertexSize = 0, pixelSize = 0;
    uint8_t* vertexBytes = nullptr;
    uint8_t* pixelBytes = nullptr;
    // The linked pair first; the generated one when the linker is missing or either shader fails.
    if (IsFFShaderLinkerAvailable())
    {
        vertexBytes = BuildFFVertexShaderLinked(state, *program, program->layout, &vertexSize);
        // The pixel link is skipped once the vertex link has failed, since a linked shader is used
        // only with a linked partner.
        pixelBytes = vertexBytes ? BuildFFPixelShaderLinked(state, *program, &pixelSize) : nullptr;
        program->linked = vertexBytes && pixelBytes;
    }
    if (!program->linked)
    {
        std::free(vertexBytes);
        std::free(pixelBytes);
        // A failed link may have filled part of these records. They start empty again so that the
        // generator's values and matrices are not mixed with the linker's offsets.
        program->vertex = FFStageRecordD3D11();
        program->pixel = FFStageRecordD3D11();
        program->layout = ProgramParameterLayout();
        vertexBytes = BuildFFVertexShaderBytecode(state, *program, program->layout, &vertexSize);
        pixelBytes = BuildFFPixelShaderBytecode(state, *program, &pixelSize);
    }
    // Without a device the program is still cached, with null shaders and no error message.
    ID3D11Device* device = GetD3D11Device();
    if (!vertexBytes || !pixelBytes)
        ErrorString("Failed to create fixed function shader pair");
    else if (device)
    {
        program->vertexShader = SharedShaderD3D11(
            m_Entries->vertexShaders, vertexBytes, vertexSize, "FixedFunctionVS-",
            [&](const uint8_t* bytes, size_t size, ID3D11VertexShader** out) {
                return device->CreateVertexShader(bytes, size, nullptr, out);
            });
        program->pixelShader = SharedShaderD3D11(
            m_Entries->pixelShaders, pixelBytes, pixelSize, "FixedFunctionPS-",
            [&](const uint8_t* bytes, size_t size, ID3D11PixelShader** out) {
                return device->CreatePixelShader(bytes, size, nullptr, out);
            });
        if (program->vertexShader && program->pixelShader)
            program->inputSignature = inputLayouts.GetInputSignature(vertexBytes, vertexSize);
        else
        {
            ErrorString("Failed to create fixed function shader pair");
            // Draw code gets both shaders or neither. The one that succeeded stays owned by its
            // bytecode map, so clearing the pointer leaks nothing.
            program->vertexShader = nullptr;
            program->pixelShader = nullptr;
        }
    }
    std::free(vertexBytes);
    std::free(pixelBytes);
    // Read before the move empties the unique_ptr; the program itself stays at the same address in
    // the map.
    FixedFunctionProgramD3D11* result = program.get();
    m_Entries->programs.emplace(state, std::move(program));
    return result;
}
