#pragma once
// The values that cross the graphics device interface: handles, state
// descriptors and the small enumerations whose numbers the command stream and
// the state caches store as they are.

#include <cstdint>

enum ShaderType
{
    kShaderNone = 0,
    kShaderVertex = 1,
    kShaderFragment = 2,  // also the stage of fixed-function texture bindings
    kShaderTypeCount = 6, // stages a device keeps built-in index tables for
};

enum GfxPrimitiveType
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStripDeprecated = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
};

// Primitives that indexCount indices (or vertices) of a type make; what the
// statistics count.
int GetPrimitiveCount(int indexCount, GfxPrimitiveType type);

enum GfxClearFlags
{
    kGfxClearColor = 1 << 0,
    kGfxClearDepth = 1 << 1,
    kGfxClearStencil = 1 << 2,
    kGfxClearAll = kGfxClearColor | kGfxClearDepth | kGfxClearStencil,
};

enum ImmediateShapeKind
{
    kImmediateShapeCube = 0,
    kImmediateShapeSphere = 1,
};

// The texture classes' dimension codes that the device cares about.
enum TextureDimension
{
    kTexDimNone = 0,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCUBE = 4,
};

// Engine colour write mask: red is the high bit, devices reorder it red-first.
enum ColorWriteMask
{
    kColorWriteA = 1,
    kColorWriteB = 2,
    kColorWriteG = 4,
    kColorWriteR = 8,
    kColorWriteAll = 15,
};

// Names one texture on the device. Handed out by GfxDevice::CreateTextureID from
// a process-wide counter and never reused; 0 is "no texture".
typedef int32_t TextureID;
// Names one compute buffer; 0 is "none".
typedef int32_t ComputeBufferID;

// The header every device's render-surface record starts with; device data
// (API objects, format) follows in the device's own record.
struct RenderSurfaceBase
{
    TextureID textureID = 0; // 0 for the back buffer
    int width = 0;
    int height = 0;
    int samples = 1;
    uint32_t flags = 0;
    bool colorSurface = false; // false for depth surfaces
    bool backBuffer = false;

    // A device's record of its back buffer (no texture; the size is the window's).
    static RenderSurfaceBase BackBuffer(bool color)
    {
        RenderSurfaceBase surface;
        surface.colorSurface = color;
        surface.backBuffer = true;
        return surface;
    }
};

// A null object means "no surface" (for example a target without depth).
struct RenderSurfaceHandle
{
    RenderSurfaceBase* object = nullptr;

    RenderSurfaceHandle() = default;
    explicit RenderSurfaceHandle(RenderSurfaceBase* surface) : object(surface) {}
    bool IsValid() const { return object != nullptr; }
    void Reset() { object = nullptr; }
    bool operator==(const RenderSurfaceHandle& other) const { return object == other.object; }
};

// Device-owned records behind opaque handles; null means "not available here".
struct TextureCombinersHandle
{
    void* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};

// One fixed-function texture stage as a pass declares it; the device turns a
// list of them into its combiners (CreateTextureCombiners). Each draw hands
// the stages' bindings and constant colours (CombinerStageValues).
struct TextureCombinerStage
{
    int textureName = -1;  // property name IDs
    int matrixName = -1;
    uint32_t colorCombiner = 0;
    uint32_t alphaCombiner = 0;
    // What the texture property binds when the combiners are made; -1 none.
    int textureDimension = -1;
};

// What CreateTextureCombiners is told of the pass.
enum TextureCombinersFlags : uint32_t
{
    kTextureCombinersNeedVertexColor = 1u << 0,
    kTextureCombinersSeparateSpecular = 1u << 1,
};

struct ComputeProgramHandle
{
    void* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};

struct ConstantBufferHandle
{
    void* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};

// State descriptors. They are compared byte for byte, so every byte, padding
// included, is a named field that starts at zero.

struct GfxBlendState
{
    int32_t srcBlend = 0;
    int32_t dstBlend = 0;
    int32_t srcBlendAlpha = 0;
    int32_t dstBlendAlpha = 0;
    int32_t blendOp = 0;      // above 4 and up to 20: logical operations (hasBlendLogicOps)
    int32_t blendOpAlpha = 0;
    uint8_t renderTargetWriteMask = 0; // ColorWriteMask
    uint8_t padding0[3] = {};
    int32_t alphaTest = 0;    // compare function; 0 is alpha test off
    uint8_t alphaToMask = 0;
    uint8_t padding1[3] = {};
};
static_assert(sizeof(GfxBlendState) == 36);

struct GfxDepthState
{
    uint8_t depthWrite = 0;
    uint8_t padding[3] = {};
    int32_t depthFunc = 0;
};
static_assert(sizeof(GfxDepthState) == 8);

struct GfxStencilState
{
    uint8_t stencilEnable = 0;
    uint8_t readMask = 0;
    uint8_t writeMask = 0;
    uint8_t padding = 0;
    int32_t stencilFuncFront = 0;
    int32_t stencilPassOpFront = 0;
    int32_t stencilFailOpFront = 0;
    int32_t stencilZFailOpFront = 0;
    int32_t stencilFuncBack = 0;
    int32_t stencilPassOpBack = 0;
    int32_t stencilFailOpBack = 0;
    int32_t stencilZFailOpBack = 0;
};
static_assert(sizeof(GfxStencilState) == 36);

struct GfxRasterState
{
    int32_t cullMode = 0;
    int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;
};
static_assert(sizeof(GfxRasterState) == 12);

// The records a device hands out for descriptors. Each starts with its
// descriptor; a device derives its own record to add the translated API values.
// One record per distinct descriptor, so pointer equality is state equality.
struct DeviceBlendState
{
    GfxBlendState sourceState;
};
struct DeviceDepthState
{
    GfxDepthState sourceState;
};
struct DeviceStencilState
{
    GfxStencilState sourceState;
};
struct DeviceRasterState
{
    GfxRasterState sourceState;
};

// Reorders the engine's colour write mask (red high) into the APIs' red-first order.
inline uint32_t ColorWriteMaskRedFirst(uint8_t engineMask)
{
    return ((engineMask >> 3) & 1u) | (((engineMask >> 2) & 1u) << 1) | (((engineMask >> 1) & 1u) << 2) |
           ((engineMask & 1u) << 3);
}

// The fixed-function fog record.
enum FogMode
{
    kFogDisabled = 0,
    kFogLinear = 1,
    kFogExp = 2,
    kFogExp2 = 3,
};

// A fixed-function value of a recorded call, as the caller found it for the
// draw, with the property it came from when a replay must look it up again
// (a global property, a built-in or a default); -1 when the draw's own
// values fixed it.
struct GfxRecordedFloat
{
    float value = 0.0f;
    int nameID = -1;
};

// Four components: from one vector property (wholeName), or each from its own.
struct GfxRecordedVector
{
    float value[4] = {};
    int wholeName = -1;
    int componentNames[4] = {-1, -1, -1, -1};
};

struct GfxFogParams
{
    int32_t mode = kFogDisabled;
    float color[4] = {};
    float start = 0.0f;
    float end = 0.0f;
    float density = 0.0f;
};

// One fixed-function light, as SetLight takes it.
struct GfxVertexLight
{
    float position[4] = {};
    float spotDirection[4] = {};
    float color[4] = {};
    float range = 0.0f;
    float quadAtten = 0.0f;
    float spotAngle = 0.0f; // degrees; 0 or less: not a spot light
    int32_t type = 0;       // kLightDirectional, or a light with a position
};

constexpr int32_t kLightDirectional = 1;
