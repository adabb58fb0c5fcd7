#pragma once
// The preferred fixed-function pair: shaders linked at run time from the
// function libraries (D3D11FFShaderGenerator.h makes them from its own
// routines) by the shader linker of "D3DCompiler_47.dll". The cache falls
// back to the generated pair when the linker is missing or either linked
// shader fails.
//
//   if (IsFFShaderLinkerAvailable())
//       vs = BuildFFVertexShaderLinked(state, program, program.layout, &size);   // free(); null on failure
//
// The linker's failures are printed to the console ("DX11: Failed to link FF
// VS: ..."), not logged as errors: the generator then serves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FixedFunctionStateD3D11;
struct FixedFunctionProgramD3D11;
struct FFFunctionLibrariesD3D11;
class ProgramParameterLayout;

// Loads the libraries on the first call; whether the linked pair can be made.
bool IsFFShaderLinkerAvailable();
uint8_t* BuildFFVertexShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                   ProgramParameterLayout& layout, size_t* outSize);
uint8_t* BuildFFPixelShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                  size_t* outSize);
// The library functions the last linked vertex (or pixel) shader called, in order.
const std::vector<std::string>& GetLastFFLinkedFunctionsD3D11(bool vertex);
// Releases the linker record (at exit, or for tests); the next use loads again.
void ReleaseFFShaderLinkerD3D11();
// The libraries the next load uses in place of the built-in ones (tests).
void UseFFShaderLibrariesD3D11(const FFFunctionLibrariesD3D11& libraries);
