#pragma once
// Building a runtime shader from parsed shader text for the running device:
// the default property sheet, sub-shaders and passes, UsePass references,
// the fallback's sub-shaders, and the removal of what the device cannot run.
//
//   ShaderCompileMessages messages;
//   ShaderParseTree* tree = nullptr;
//   RuntimeShader* runtime = ParseShaderText(text, length, dependencies, baked, &tree, messages, renderer, shader);
//   ZARVO_DELETE(tree, kMemShader);     // the caller frees the tree either way
//
// Main thread only; other shaders may be parsed while names are resolved.

#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstddef>
#include <vector>

class RuntimeShader;
class Shader;
class ShaderCompileMessages;
class SubShader;
struct ShaderParseTree;

typedef std::vector<PPtr<Shader>> ShaderDependencies;

// Parses and builds; null on a syntax error, an error message or when no
// sub-shader can run. dependencies is refilled unless baked.
RuntimeShader* ParseShaderText(const char* text, size_t length, ShaderDependencies& dependencies, bool baked,
                               ShaderParseTree** outTree, ShaderCompileMessages& messages, int renderer,
                               Shader* shader);
// BuildRuntimeShader, refusing a shader left without sub-shaders.
RuntimeShader* BuildRuntimeShaderForDevice(Shader* shader, bool baked, const ShaderParseTree& tree,
                                           ShaderDependencies& dependencies, ShaderCompileMessages& messages);
RuntimeShader* BuildRuntimeShader(const ShaderParseTree& tree, ShaderDependencies& dependencies, bool baked,
                                  ShaderCompileMessages& messages, Shader* shader);

// A copy of a fallback's sub-shader: the same passes (one more reference
// each), all of them valid; its derived fields wait for the next selection.
SubShader* CloneSubShader(const SubShader& source);

// Whether a sub-program compiled for the APIs named in platforms (as written
// after "SubProgram", e.g. "opengl " or "d3d11 d3d11_9x ") is useless to the
// renderer (a GfxDeviceRenderer number): the renderer's token is not in the
// text. Renderers without a token keep everything, as does a null text.
// d3d11Level9 asks, for the Direct3D 11 renderer, for "_9x" programs too.
bool IsSubProgramForOtherRenderer(int renderer, const char* platforms, bool d3d11Level9 = false);
