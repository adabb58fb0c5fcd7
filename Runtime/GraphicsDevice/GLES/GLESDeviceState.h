#pragma once
// The state block of an OpenGL ES device: the GL state it last issued (so a
// setter whose value GL already holds makes no call), its transforms, its
// texture units and the fixed-function values its generated programs read.
// Every cached value is "unknown" (-1, or the block reset) after
// InvalidateState, so the next setter reaches GL.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>
#include <vector>

class GlslGpuProgramGLES;
class ProgramParameterLayout;

constexpr int kGLESMaxTextureUnits = 32;
constexpr int kGLESMaxLights = 8;
constexpr int kGLESMaxFixedFunctionUnits = 8;

// One texture unit: what is bound and what the fixed-function program does with it.
struct GLESTextureUnit
{
    Matrix4x4f matrix;
    int64_t textureName = -1;  // -1: unknown
    int dimension = 0;
    int texGen = -1;           // -1: none recorded
    bool identityMatrix = true;
    bool projectiveMatrix = false;
    bool texGenNeedsPosition = false;
    bool texGenNeedsNormal = false;
    float color[4] = {-1, -1, -1, -1};
    uint32_t colorCombiner = 0xFFFFFFFFu;
    uint32_t alphaCombiner = 0xFFFFFFFFu;
    float mipBias = 1000000.0f;
};
void ResetTextureUnitRecord(GLESTextureUnit& unit);
// Stores the mode; position-based modes (2, 3) need the vertex position,
// sphere and cube modes (1, 4, 5) the normal.
void SetTextureUnitTexGen(GLESTextureUnit& unit, int mode);

// The immediate-mode vertex: position, normal, colour bytes and eight texture
// coordinates of three floats.
struct GLESImmediateVertex
{
    float position[3];
    float normal[3];
    uint8_t color[4];
    float texCoords[8][3];
};
static_assert(sizeof(GLESImmediateVertex) == 124);

struct GLESDeviceState : GLESStateBlock
{
    GLESDeviceState();

    // Transforms: the view and projection are the base device's built-in matrices.
    Matrix4x4f worldMatrix;
    Matrix4x4f worldViewMatrix;
    Matrix4x4f projectionMatrix;
    uint32_t transformDirty = 7;  // bit 0 world, 1 view, 2 projection

    // The GL state last issued.
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceStencilState* stencil = nullptr;
    const DeviceRasterState* raster = nullptr;
    bool blendKnown = false;
    bool depthKnown = false;
    bool stencilKnown = false;
    bool rasterKnown = false;
    int stencilRef = -1;
    int blending = -1;
    int64_t blendFactors[4] = {-1, -1, -1, -1};
    int64_t blendEquations[2] = {-1, -1};
    int colorMask = -1;
    int cullMode = -1;
    float offsetFactor = -1000.0f;
    float offsetUnits = -1000.0f;
    int alphaFunction = -1;  // compare index; 0 off
    float alphaReference = -1.0f;
    int depthFunction = -1;   // compare index
    int depthWrite = -1;
    int scissor = -1;
    int activeTextureUnit = -1;
    bool userBackface = false;
    bool normalizationBackface = false;
    int normalization = 0;
    int frontFace = -1;
    int viewport[4] = {};
    int scissorRect[4] = {};

    // Fixed-function values.
    float color[4] = {-1, -1, -1, -1};
    float ambient[4] = {-1, -1, -1, -1};
    float material[4][4] = {};  // ambient, diffuse, specular, emission
    float shininess = 0.0f;
    bool lighting = false;
    bool separateSpecular = false;
    int colorMaterial = 0;
    int lightCount = 0;
    int lightTypes[kGLESMaxLights] = {};
    bool vertexColorPresent = true;
    int primitiveType = kPrimitiveTriangles;

    // Texture units and the generated programs' inputs from them.
    GLESTextureUnit units[kGLESMaxTextureUnits];
    int activeUnits = 0;
    uint32_t texGenPositionMask = 0;
    uint32_t texGenNormalMask = 0;

    // The pass's own program, when it has one (else fixed function).
    GlslGpuProgramGLES* userProgram = nullptr;
    const ProgramParameterLayout* userLayout = nullptr;
    std::vector<uint8_t> userValues;

    // Immediate mode.
    GLESImmediateVertex immediateVertex = {};
    std::vector<GLESImmediateVertex> immediateVertices;
    GfxPrimitiveType immediateType = kPrimitiveTriangles;
    unsigned quadIndexBuffer = 0;

    // Refreshes the unit's bits in the two texgen masks.
    void UpdateTexGenMasks(int unit);
};
