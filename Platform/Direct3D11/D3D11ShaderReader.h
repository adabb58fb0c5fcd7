#pragma once
// What the runtime checks of the shader bytecode it is given, on the model's
// side: the container (magic, checksum, every chunk inside it), the
// signatures, the shader-model 4/5 token stream (program type against the
// call, instruction lengths, known opcodes, operand types and index ranges,
// declarations before use, temporaries below the declared count) and, at
// feature levels 9.x, the "Aon9" 2.x program. Nothing is read outside the
// bytes given, whatever a header says.
//
//   D3D11ShaderListing listing;
//   std::string fault = D3D11ReadShader(bytes, size, 1, D3D_FEATURE_LEVEL_11_0, listing);
//   // fault empty: accepted; listing.instructions = {"mov o0.xyzw, v0.xyzw", "ret"}

#include "Platform/Direct3D11/WinD3D11.h"

#include <cstddef>
#include <string>
#include <vector>

struct D3D11ShaderSignatureElement
{
    std::string name;
    UINT semanticIndex = 0;
    UINT systemValue = 0;
    UINT componentType = 0;
    UINT reg = 0;
    uint8_t mask = 0;
    uint8_t secondMask = 0;
};

// Program types of the version token.
constexpr int kD3D11ProgramPixel = 0;
constexpr int kD3D11ProgramVertex = 1;
constexpr int kD3D11ProgramGeometry = 2;
constexpr int kD3D11ProgramHull = 3;
constexpr int kD3D11ProgramDomain = 4;
constexpr int kD3D11ProgramCompute = 5;

struct D3D11ShaderListing
{
    int programType = -1;
    int major = 0;
    int minor = 0;
    int temporaries = 0;
    // The instructions read, declarations left out: "mul_sat r0.xy, v1.xyxx, cb0[2].xxxx".
    std::vector<std::string> instructions;
    // The 2.x instructions of "Aon9" (read at levels 9.x), by opcode name.
    std::vector<std::string> sm2Instructions;
    bool hasInputSignature = false;
    bool hasOutputSignature = false;
    std::vector<D3D11ShaderSignatureElement> inputs;
    std::vector<D3D11ShaderSignatureElement> outputs;
    // The slots the declarations name, in order: what a draw or a dispatch
    // must find bound.
    std::vector<UINT> constantBufferSlots;
    std::vector<UINT> samplerSlots;
    std::vector<UINT> resourceSlots;
    std::vector<UINT> unorderedAccessSlots;
    // A compute shader's thread-group size (dcl_thread_group), 0 without one.
    UINT threadGroup[3] = {0, 0, 0};
};

// The container and its signature chunks only ("ISGN" alone is what an input
// layout is made against). Empty when accepted, else the first fault.
std::string D3D11ReadShaderContainer(const void* bytes, size_t size, D3D11ShaderListing& listing);
// A whole shader of that program type at that level.
std::string D3D11ReadShader(const void* bytes, size_t size, int programType, D3D_FEATURE_LEVEL level,
                            D3D11ShaderListing& listing);
