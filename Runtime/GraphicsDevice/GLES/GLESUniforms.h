#pragma once
// The uniforms of a linked GLSL ES program: which are material properties,
// built-in values, textures or uniform-block members, at which locations
// (discovery into a ProgramParameterLayout), and their upload before a draw
// through a per-program cache, so that a value the program already holds
// costs no GL call.
//
//   DiscoverGLESUniforms(program, layout, nullptr, true);   // the program is bound
//   UniformValueCache cache;
//   AllocateUniformValueCache(cache, layout, -1, -1);
//   ApplyUniformValues(cache, layout, nullptr, &cursor);    // a draw's value buffer
//
// On the thread that owns the OpenGL ES context.

#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstdint>
#include <vector>

class BuiltinShaderParamValues;
class GfxDevice;
class ProgramParameterLayout;

// What each location of one program last received: 16 bytes per location,
// all 0xFF until set (so the first upload always happens).
struct UniformValueCache
{
    struct alignas(16) Entry
    {
        uint32_t words[4];
    };
    std::vector<Entry> entries;
};

// The registered name of a reported one: "_glesLightSource[i].diffuse",
// ".position", ".spotDirection", ".atten" are "zarvo_LightColor<i>",
// "zarvo_LightPosition<i>", "zarvo_SpotDirection<i>", "zarvo_LightAtten<i>"
// (i 0-3), "_glesLightModel.ambient" is "glstate_lightmodel_ambient"; null for
// every other name.
const char* GetGLESUniformAlias(const char* reportedName);

// Fills the layout from the bound program's active uniforms (and, with
// usesUniformBlocks, its uniform blocks, bound to binding points 0, 1, ...).
// Array elements are registered one by one as base name + index; textures,
// when registerTextures, are pointed at consecutive units. The fog uniforms
// and names beginning "gl_" are left out. usedNames, when given, collects the
// material properties read.
void DiscoverGLESUniforms(unsigned program, ProgramParameterLayout& layout, ProgramParameterLayout* usedNames,
                          bool registerTextures);
// Binds the program (through the current state block), discovers with textures
// and asks the device for a uniform buffer per block found. Nothing for program 0.
void BindAndDiscoverUniforms(unsigned program, ProgramParameterLayout& layout, ProgramParameterLayout* usedNames);

// Sized for the layout's vector locations outside blocks, its "zarvo_Scale"
// binding and the two fog locations (-1: none). Makes the layout ready first.
void AllocateUniformValueCache(UniformValueCache& cache, ProgramParameterLayout& layout, int fogParamsLocation,
                               int fogColorLocation);
void FreeUniformValueCache(UniformValueCache& cache);

// Uploads the first `components` (1-4) floats at the location unless the
// cache says the program holds them; baseType 0 uploads floats, any other
// integers (each float truncated toward zero). The cache keeps the float bits.
void SetUniformVector(UniformValueCache& cache, int baseType, int location, const float value[4], int components);

// Uploads the layout's values outside uniform blocks, in layout order: from
// the value buffer at *cursor (which then points past the values, at the
// texture records), or without a cursor from the built-in values by each
// parameter's built-in row. Vectors go through the cache, matrices every time.
void ApplyUniformValues(UniformValueCache& cache, ProgramParameterLayout& layout,
                        const BuiltinShaderParamValues* builtins, const uint8_t** cursor);

// The per-draw property sink of the OpenGL ES devices.
class GLESUniformSetter
{
public:
    GLESUniformSetter(GfxDevice& device, UniformValueCache& cache) : m_Device(device), m_Cache(cache) {}
    // Components 1-4 through the cache; other counts do nothing.
    void SetVector(int location, const float value[4], int components, int baseType);
    // A 4 × 4 matrix, every time.
    void SetMatrix(int location, const float value[16]);
    // The texture on the unit, keeping the unit's mip bias.
    void SetTexture(int unit, int sampler, int dimension, TextureID texture);

private:
    GfxDevice& m_Device;
    UniformValueCache& m_Cache;
};
