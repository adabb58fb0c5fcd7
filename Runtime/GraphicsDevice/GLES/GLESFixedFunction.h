#pragma once
// Fixed function on OpenGL ES: a pass without programs becomes a small key
// of its fixed-function state, the key a GLSL ES vertex text and fragment
// text (GLSL ES 1.00 at level 200, "#version 300 es" at 300), and two
// compiled shaders a linked program that knows its uniform locations.
//
//   GLESFixedFunctionKey key;
//   BuildGLESFixedFunctionKey(state, fogMode, key);
//   std::string vertex = GenerateGLESFixedFunctionVertexShader(key, 200);
//   GLESFixedFunctionProgram program(vertexShader, fragmentShader);
//   program.Apply(builtinValues);

#include "Runtime/GraphicsDevice/GLES/GLESUniforms.h"

#include <cstdint>
#include <memory>
#include <string>

class BuiltinShaderParamValues;
class ProgramParameterLayout;
struct GLESDeviceState;

struct GLESFixedFunctionKey
{
    uint32_t colorCombiners[8];
    uint32_t alphaCombiners[8];
    int32_t texGenModes[8];
    uint32_t lightTypes;       // 4 bits per light: 0 spot, 1 directional, 2 point
    uint32_t unitMatrixFlags;  // per unit: bit 2i texture matrix needed, bit 2i+1 projective
    uint16_t flags;
    uint8_t cubeUnitMask;
    uint8_t unitCount;
    uint8_t lightCount;
    uint8_t fogMode;
    uint8_t alphaFunction;     // 0: no alpha test in the program
};

enum GLESFixedFunctionFlags : uint16_t
{
    kGLESFFLighting = 0x01,
    kGLESFFSpecular = 0x02,
    kGLESFFDirectionalLights = 0x04,  // every light directional (or none)
    kGLESFFPoints = 0x08,
    kGLESFFNoVertexColor = 0x10,      // the constant _glesFFColor stands for the colour attribute
    kGLESFFColorMaterialAmbientDiffuse = 0x20,
    kGLESFFColorMaterialEmission = 0x40,
};

// Fills the key from the device state; fogMode -1 counts as none. With
// qcomAlphaTest the device tests alpha itself and the program does not.
void BuildGLESFixedFunctionKey(const GLESDeviceState& state, int fogMode, bool qcomAlphaTest, GLESFixedFunctionKey& key);

// The texts of a key; usesUniformBlocks puts the per-draw matrices into the
// blocks "_ffTransform" and "_ffUVTransform".
std::string GenerateGLESFixedFunctionVertexShader(const GLESFixedFunctionKey& key, int languageLevel,
                                                  bool usesUniformBlocks = false);
std::string GenerateGLESFixedFunctionFragmentShader(const GLESFixedFunctionKey& key, int languageLevel);

// The three caches' orders: two keys equal under one share its entry.
struct GLESFixedFunctionProgramLess
{
    bool operator()(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b) const;
};
struct GLESFixedFunctionVertexLess
{
    bool operator()(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b) const;
};
struct GLESFixedFunctionFragmentLess
{
    bool operator()(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b) const;
};

// A linked program of two cached shaders (which stay the caches'), its
// uniforms discovered into its own layout (textures unregistered: sampler i
// reads unit i). A failed link leaves program name 0.
class GLESFixedFunctionProgram
{
public:
    GLESFixedFunctionProgram(unsigned vertexShader, unsigned fragmentShader);
    ~GLESFixedFunctionProgram();
    GLESFixedFunctionProgram(const GLESFixedFunctionProgram&) = delete;
    GLESFixedFunctionProgram& operator=(const GLESFixedFunctionProgram&) = delete;

    // Binds the program and uploads its built-in values.
    void Apply(const BuiltinShaderParamValues& values);

    unsigned GetProgram() const { return m_Program; }
    ProgramParameterLayout& GetLayout() { return *m_Layout; }
    UniformValueCache& GetValueCache() { return m_Cache; }

private:
    unsigned m_Program = 0;
    unsigned m_VertexShader = 0;
    unsigned m_FragmentShader = 0;
    std::unique_ptr<ProgramParameterLayout> m_Layout;
    UniformValueCache m_Cache;
};
