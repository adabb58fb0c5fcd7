#pragma once
// The fixed-function vertex pipeline on Direct3D 9, two ways. Draws without
// a vertex program run a "vs_2_0" shader generated for their 64-bit key
// (lighting, lights by kind, colour material, texture sources and matrices)
// and kept in a process-wide cache, fed through the vertex constant cache.
// Immediate-mode draws use Direct3D's own pipeline instead, driven from the
// same key and state record; both track what they sent in one applied record.
//
//   uint32_t mask = 0;
//   std::string text = GenerateFixedFunctionVertexShaderText(key, mask);
//   FixedFunctionShaderD3D9 shader = GetFixedFunctionVertexShader(key, *d3d); // shader null: assembly failed
//   ReleaseFixedFunctionVertexShaders();   // when the Direct3D device goes
//
// Key bits: 0-15 texture matrix kind per stage (2 bits), 16-39 texture
// coordinate source per stage (3 bits), 40-42 colour material, 43-46 stage
// count, 47 the vertices bring colours, 48 lighting, 49 separate specular,
// 50-52 the enabled lights' kinds (spot, directional, point; rewritten per
// draw), 53 normalised normals.

#include "Platform/Direct3D9/WinD3D9.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BuiltinShaderParamValues;
class D3D9ConstantCache;
struct DeviceTransformState;

typedef uint64_t FixedFunctionKeyD3D9;

constexpr int kFFKeyColorMaterialBit = 40;
constexpr int kFFKeyStageCountBit = 43;
constexpr int kFFKeyVertexColorBit = 47;
constexpr int kFFKeyLightingBit = 48;
constexpr int kFFKeySpecularBit = 49;
constexpr int kFFKeyLightKindBit = 50;
constexpr int kFFKeyNormalizeBit = 53;

inline uint32_t FFKeyBits(FixedFunctionKeyD3D9 key, int first, int count)
{
    return uint32_t((key >> first) & ((uint64_t(1) << count) - 1));
}
inline void SetFFKeyBits(FixedFunctionKeyD3D9& key, int first, int count, uint64_t value)
{
    const uint64_t mask = ((uint64_t(1) << count) - 1) << first;
    key = (key & ~mask) | ((value << first) & mask);
}

// Light kinds as the engine numbers them; 3 is read by no shader.
enum FixedFunctionLightKindD3D9
{
    kFFLightSpot = 0,
    kFFLightDirectional = 1,
    kFFLightPoint = 2,
    kFFLightUnused = 3,
};

struct FixedFunctionLightD3D9
{
    float position[4] = {};   // view space; all 0 for a directional light
    float direction[4] = {};  // view space, w 0
    float color[4] = {};
    float range = 0.0f;
    float quadAtten = 0.0f;
    float spotAngle = 0.0f;   // degrees
    int32_t kind = kFFLightUnused;
};

struct FixedFunctionStateD3D9
{
    FixedFunctionLightD3D9 lights[8];
    D3DMATERIAL9 material = {};
    float ambient[4] = {};        // as given, for Direct3D's render state
    float shaderAmbient[4] = {};  // clamped to 0..1, for the shaders
    int32_t lightCount = 0;
    uint8_t projectedStages = 0;
    int32_t normalizationMode = -1;
    bool needsFullReset = false;
    float textureMatrices[8][16] = {};
    // A sphere map the hardware vertex processing cannot generate.
    bool softwareVertexProcessingRequested = false;
};

struct AppliedFixedFunctionStateD3D9
{
    FixedFunctionKeyD3D9 key = 0;
    float ambient[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    int32_t lightCount = 0;
    // What Direct3D holds, whichever path bound it.
    IDirect3DVertexShader9* vertexShader = nullptr;
};

struct FixedFunctionShaderD3D9
{
    IDirect3DVertexShader9* shader = nullptr;
    uint32_t constantMask = 0;
};

// One entry of a key's fragment list: fragment number 1 to 28, the parameter
// text (empty: none) and the stage index (-1: none).
struct ShaderFragmentEntryD3D9
{
    int fragment = 0;
    std::string parameter;
    int index = -1;
};

// The fragment list of a key in dependency order.
std::vector<ShaderFragmentEntryD3D9> BuildFixedFunctionFragmentList(FixedFunctionKeyD3D9 key);
void AddShaderFragment(std::vector<ShaderFragmentEntryD3D9>& list, int fragment, const std::string& parameter,
                       int index);
// The "vs_2_0" text of a fragment list and the constant groups it reads.
std::string GenerateFixedFunctionVertexShader(const std::vector<ShaderFragmentEntryD3D9>& list, uint32_t& mask);
std::string GenerateFixedFunctionVertexShaderText(FixedFunctionKeyD3D9 key, uint32_t& mask);

// The cached shader of a key; made (and assembled once, also when that fails) on a miss.
FixedFunctionShaderD3D9 GetFixedFunctionVertexShader(FixedFunctionKeyD3D9 key, IDirect3DDevice9& device);
void ReleaseFixedFunctionVertexShaders();
size_t GetFixedFunctionVertexShaderCount();
// The generated text of a cached key; null when the key was never drawn.
const std::string* GetFixedFunctionVertexShaderTextOf(FixedFunctionKeyD3D9 key);

// Spot cosine and scale of a full cone angle in degrees (both 0 for angle 0's equal cosines' scale).
void FixedFunctionSpotTerms(float angleDegrees, float& spotCosine, float& spotScale);

// The shader path, before every draw that is not immediate mode.
void ApplyFixedFunctionShaderState(IDirect3DDevice9* device, const DeviceTransformState& transform,
                                   const Matrix4x4f& deviceProjection, FixedFunctionKeyD3D9& key,
                                   FixedFunctionStateD3D9& state, AppliedFixedFunctionStateD3D9& applied,
                                   D3D9ConstantCache& vertexConstants, bool vertexProgramBound);
// Direct3D's own pipeline, before every immediate-mode draw.
void ApplyFixedFunctionHardwareState(IDirect3DDevice9* device, const DeviceTransformState& transform,
                                     const Matrix4x4f& deviceProjection, FixedFunctionKeyD3D9 key,
                                     FixedFunctionStateD3D9& state, AppliedFixedFunctionStateD3D9& applied,
                                     bool vertexProgramBound, bool immediate);
void SendFixedFunctionDefaults(FixedFunctionStateD3D9& state, const DeviceTransformState& transform,
                               IDirect3DDevice9& device, const Matrix4x4f& deviceProjection);
// Everything back to neutral; sent at once when a Direct3D device exists.
void ResetFixedFunctionState(IDirect3DDevice9* device, DeviceTransformState& transform,
                             BuiltinShaderParamValues& builtins, Matrix4x4f& deviceProjection,
                             FixedFunctionKeyD3D9& key, FixedFunctionStateD3D9& state,
                             AppliedFixedFunctionStateD3D9& applied);
// The device projection as Direct3D's projection transform: its camera space looks down +z.
void D3D9ProjectionTransform(const Matrix4x4f& deviceProjection, D3DMATRIX& out);
