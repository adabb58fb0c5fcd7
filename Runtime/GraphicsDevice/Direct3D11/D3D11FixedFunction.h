#pragma once
// Direct3D 11 has no fixed-function pipeline: every distinct fixed-function
// state (lighting, material colours, texture-coordinate generation, texture
// combiners, alpha test, fog) becomes a vertex and pixel shader pair, linked
// from function libraries (D3D11FFShaderLinker.h) or, without the linker or
// when a link fails, generated (D3D11FFShaderGenerator.h), cached by the
// device for the state as a whole.
// Both shaders read two constant blocks: "ZarvoFFVertex" (1,008 bytes, vertex
// slot 0) and "ZarvoFFPixel" (160 bytes, pixel slot 0); the program record
// lists which built-in vectors each shader reads and where, and the device
// copies those into the blocks before each draw.
//
//   FixedFunctionStateD3D11 state;                 // all zero: unlit, no units
//   state.lightingEnabled = 1; state.lightCount = 2;
//   FixedFunctionProgramD3D11* program = device.GetFixedFunctionProgramD3D11(state);
//
// Texture-coordinate codes, 4 bits per unit: 0-7 coordinate set 0-7, 8 sphere
// map, 9 object-space position, 10 eye-space position, 11 eye-space
// reflection, 12 eye-space normal, 13-15 nothing.

#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct ID3D11VertexShader;
struct ID3D11PixelShader;
class ConstantBufferSetD3D11;

constexpr int kFFVertexBlockSize = 1008;
constexpr int kFFPixelBlockSize = 160;
constexpr int kFFMaxUnits = 8;
// The vertex block has texture matrices for units 0-3 only (at 736 + 64u).
constexpr int kFFMatrixUnits = 4;

// Byte offsets in "ZarvoFFVertex".
enum FFVertexBlockOffset
{
    kFFOffsetMVP = 0,
    kFFOffsetModelView = 64,
    kFFOffsetColor = 128,
    kFFOffsetAmbient = 144,
    kFFOffsetLightColor = 160,
    kFFOffsetLightPosition = 288,
    kFFOffsetLightAtten = 416,
    kFFOffsetSpotDirection = 544,
    kFFOffsetMatDiffuse = 672,
    kFFOffsetMatAmbient = 688,
    kFFOffsetMatSpecular = 704,
    kFFOffsetMatEmission = 720,
    kFFOffsetTextureMatrix = 736,
    kFFOffsetFogParams = 992,
};
// Byte offsets in "ZarvoFFPixel".
enum FFPixelBlockOffset
{
    kFFOffsetTextureEnvColor = 0,
    kFFOffsetAlphaReference = 128,
    kFFOffsetFogColor = 144,
};

// Compared byte for byte: every field has a fixed size and there is no padding.
struct FixedFunctionStateD3D11
{
    uint64_t texUnitSources = 0;  // 4 bits per unit, unit 0 lowest
    uint32_t texUnitColorCombiner[32] = {};
    uint32_t texUnitAlphaCombiner[32] = {};
    uint32_t texUnitCube = 0;       // one bit per unit
    uint32_t texUnit3D = 0;
    uint32_t texUnitProjected = 0;  // a 2D texture whose matrix has a last row other than (0, 0, 0, 1)
    int32_t texUnitCount = 0;
    int32_t alphaTest = 0;  // 0 off, 1 never, 2 less … 7 greater-or-equal, 8 always (off)
    uint8_t useUniformInsteadOfVertexColor = 0;
    uint8_t lightingEnabled = 0;
    uint8_t specularEnabled = 0;
    uint8_t reserved = 0;
    int32_t lightCount = 0;     // 0-8
    int32_t colorMaterial = 0;  // 0 none, 1 emission, 2 ambient and diffuse
    int32_t fogMode = 0;        // 0 none, 1 linear, 2 exponential, 3 exponential squared
    int32_t reserved2 = 0;

    int GetTexSource(int unit) const { return int((texUnitSources >> (4 * unit)) & 15); }
    void SetTexSource(int unit, int code)
    {
        const uint64_t mask = uint64_t(15) << (4 * unit);
        texUnitSources = (texUnitSources & ~mask) | (uint64_t(code & 15) << (4 * unit));
    }
};
static_assert(sizeof(FixedFunctionStateD3D11) == 304, "the state is compared as bytes");

// The cache's order: lighting, specular, light count, unit count, the
// coordinate word, the masks, the alpha test, each used unit's combiner
// words, the colour source, colour material, fog.
bool operator<(const FixedFunctionStateD3D11& a, const FixedFunctionStateD3D11& b);

// One built-in vector a generated shader reads: index in the built-in
// vector table, byte offset in the stage's block, byte size.
struct FFValueRecordD3D11
{
    int builtinIndex;
    int offset;
    int size;
};

struct FFStageRecordD3D11
{
    int blockName = -1;  // the FastPropertyName of the block
    int blockSize = 0;
    std::vector<FFValueRecordD3D11> values;
};

struct FixedFunctionProgramD3D11
{
    FFStageRecordD3D11 vertex;
    FFStageRecordD3D11 pixel;
    // The built-in matrices the vertex shader reads, in constant buffer 0.
    ProgramParameterLayout layout;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    const std::vector<uint8_t>* inputSignature = nullptr;
    int id = 0;
    bool linked = false;  // made by the shader linker, not the generator
};

// The two blocks, found or made in the set; their indices (-1 for none).
int FindFFVertexBlockD3D11(ConstantBufferSetD3D11& buffers);
int FindFFPixelBlockD3D11(ConstantBufferSetD3D11& buffers);

class InputLayoutCacheD3D11;

// The device's pairs, one per distinct state, never removed; a pair that
// could not be made stays cached without shaders. States whose shader of one
// stage is the same bytecode share its native object, named
// "FixedFunctionVS-%d" or "FixedFunctionPS-%d" with its size.
class FixedFunctionProgramCacheD3D11
{
public:
    ~FixedFunctionProgramCacheD3D11() { Release(); }
    FixedFunctionProgramD3D11* Get(const FixedFunctionStateD3D11& state, ConstantBufferSetD3D11& buffers,
                                   InputLayoutCacheD3D11& inputLayouts);
    int Count() const;
    // Releases the shaders and forgets every pair (the device goes).
    void Release();

private:
    struct Entries;
    Entries* m_Entries = nullptr;
};
