#pragma once
// The fixed-function pair written instruction by instruction through the
// shader bytecode writer: every instruction goes out as shader-model 4.0
// and as its 2.x mirror, so one container serves every feature level. Each
// step of the pipeline (colour, eye position and normal, view direction,
// reflection, lights, coordinate sources and matrices, fog factor, the
// combiners, alpha test, specular, fog) is one emitter routine.
//
//   FixedFunctionProgramD3D11 program;
//   size_t size = 0;
//   uint8_t* vs = BuildFFVertexShaderBytecode(state, program, program.layout, &size);   // free()
//   uint8_t* ps = BuildFFPixelShaderBytecode(state, program, &size);
//
// Vertex registers: cb0 c0-c3 model-view-projection, c4-c7 model-view, c8
// _glesFFColor, c9 ambient light, c10+i light colours, c18+i positions,
// c26+i attenuations, c34+i spot directions, c42-c45 material diffuse,
// ambient, specular (w shininess) and emission, c46+4u texture matrix of
// unit u (units 0-3), c62 fog parameters. Pixel registers: c0-c7 the units'
// constant colours, c8.x the alpha reference, c9 the fog colour.
//
// Units 4-7 take their coordinates untransformed: the block has no room for
// their matrices.

#include <cstddef>
#include <cstdint>

struct FixedFunctionStateD3D11;
struct FixedFunctionProgramD3D11;
class ProgramParameterLayout;

// Whether the vertex shader needs each eye-space value (from lights, fog and
// the units' coordinate codes); also what fixes its input signature.
struct FFVertexNeedsD3D11
{
    bool eyePosition = false;
    bool normal = false;
    bool viewDirection = false;
    bool reflection = false;
    bool lights = false;  // lighting with at least one light
    bool specular = false;  // lighting and specular: the second colour
    bool fog = false;     // fog on and room for its varying
};
FFVertexNeedsD3D11 GetFFVertexNeedsD3D11(const FixedFunctionStateD3D11& state);

// What a shader reads, recorded once each: a built-in vector of its stage's
// block, a matrix of the vertex block in the layout.
struct FFStageRecordD3D11;
void RecordFFValueD3D11(FFStageRecordD3D11& stage, int builtinIndex, int offset, int size = 16);
void RecordFFMatrixD3D11(ProgramParameterLayout& layout, const char* name, int offset);

// The containers (malloc'd, owned by the caller) and their sizes; null with
// size 0 when the writer failed. The program record receives the block
// names and sizes and the values each shader reads; layout the matrices.
uint8_t* BuildFFVertexShaderBytecode(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                     ProgramParameterLayout& layout, size_t* outSize);
uint8_t* BuildFFPixelShaderBytecode(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                    size_t* outSize);

// ---- The linked pair's function libraries and programs

#include <vector>

// The combiner operations' library functions and their argument counts, and
// the alpha tests' (functions 1-7).
constexpr int kFFCombinerOperationCount = 11;
extern const char* const kFFCombinerFunctionNames[kFFCombinerOperationCount];
extern const int kFFCombinerArgumentCounts[kFFCombinerOperationCount];
extern const char* const kFFAlphaTestFunctionNames[7];

// The main library and the 32 sampling libraries (index kind x 8 + unit;
// kind 0 2D, 1 projected 2D, 2 3D, 3 cube), as function-library containers
// made from the generator's own routines, one function per routine: what
// the linker joins computes what the generator writes.
constexpr int kFFSamplingLibraryCount = 32;
struct FFFunctionLibrariesD3D11
{
    std::vector<uint8_t> main;
    std::vector<uint8_t> sampling[kFFSamplingLibraryCount];
};
FFFunctionLibrariesD3D11 BuildFFFunctionLibrariesD3D11();

// A linked program from the shader linker encoded by the writer into a
// container for every feature level (malloc'd; null, size 0, for a program
// it cannot encode).
uint8_t* EncodeFFLinkedProgramD3D11(const void* bytes, size_t size, size_t* outSize);
// One library as its container ("LIBH" and a "LIBF" per function).
struct D3DLibrary;
std::vector<uint8_t> BuildFFFunctionLibraryContainerD3D11(const D3DLibrary& library);
