#pragma once
// The runtime form of a shader: alternative implementations (sub-shaders)
// tried in order, each a list of passes that draw an object once each, with
// their tags, render queues, light modes, render state and programs. The
// shader builder makes them from a parse tree; materials and the renderer
// read them.
//
//   RuntimeShader shader;
//   shader.subShaders.push_back(subShader);        // owned
//   shader.RecalculateSubShaderSelection();        // active sub-shader, per-path choice, queue
//
// Main thread only. Pass reference counts are plain counters; the defaults
// sheet and pass programs count atomically.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

#include <cstdint>
#include <utility>
#include <vector>

class PassProgram;
class PropertySheet;
class Shader;

enum ShaderPassKind
{
    kShaderPassNormal = 0,
    kShaderPassUse = 1,  // placeholder the builder replaces with the passes it names
    kShaderPassGrab = 2,
};

enum ShaderLightMode
{
    kLightModeAlways = 0,
    kLightModeVertex = 1,
    kLightModeVertexLM = 2,
    kLightModeVertexLMRGBM = 3,
    kLightModeForwardBase = 4,
    kLightModeForwardAdd = 5,
    kLightModePrepassBase = 6,
    kLightModePrepassFinal = 7,
    kLightModeShadowCaster = 8,
    kLightModeShadowCollector = 9,
    kLightModeCount = 10,
};
// "ALWAYS" ... "SHADOWCOLLECTOR"; null outside the table.
const char* GetShaderLightModeName(int lightMode);

enum RenderPath
{
    kRenderPathVertexLit = 0,
    kRenderPathVertexLitLightmaps = 1,
    kRenderPathForward = 2,
    kRenderPathPrepass = 3,
    kRenderPathCount = 4,
};

constexpr int kDefaultRenderQueue = 2000;

// "Geometry", "Transparent+10", "overlay-5": a queue name (any letter case)
// and an optional signed offset. False for anything else.
bool ParseRenderQueue(const char* text, int* outQueue);

// One stencil set in the order the device takes it.
struct StencilOpValues
{
    FixedFunctionValue comp, pass, fail, zFail;
};

// Render and fixed-function state of a pass; each value a constant or a property.
struct PassState
{
    FixedFunctionValue alphaTestRef, shininess;
    FixedFunctionParam color, matDiffuse, matAmbient, matSpecular, matEmission;
    bool lighting = false;
    bool separateSpecular = false;
    int colorMaterial = 0;
    int fogMode = -1;  // -1: the default fog mode
    FixedFunctionValue fogStart, fogEnd, fogDensity;
    FixedFunctionParam fogColor;
    // Blend.
    FixedFunctionValue srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha, blendOp, blendOpAlpha, colorMask,
        alphaTestFunc, alphaToMask;
    // Depth.
    FixedFunctionValue zWrite, zTest;
    // Raster: cull, constant depth bias (offset units), slope-scaled bias (offset factor).
    FixedFunctionValue cull, depthBias, slopeDepthBias;
    // Stencil.
    FixedFunctionValue stencilRef, stencilReadMask, stencilWriteMask;
    StencilOpValues stencil, stencilFront, stencilBack;

    PassState() = default;
    // Every value of the tree with its constant and property name.
    explicit PassState(const ParserState& parsed);
};

// The user properties a pass reads, each once, with the bytes their values take.
struct UsedProperties
{
    std::vector<int> names;
    int size = 0;

    // Built-in and uninitialised names are the device's business; false when already listed.
    bool Add(FastPropertyName name, int bytes);
    bool Contains(FastPropertyName name) const;
};

struct TextureStage
{
    FastPropertyName texture;
    FastPropertyName matrix;
    uint32_t colorCombiner = 0;
    uint32_t alphaCombiner = 0;
    FixedFunctionParam constantColor;
    bool hasConstantColor = false;
};

class ShaderPass
{
public:
    static constexpr int kProgramStageCount = 6;

    struct StateCacheEntry
    {
        uint32_t key = 0;
        const DeviceBlendState* blend = nullptr;
        const DeviceDepthState* depth = nullptr;
        const DeviceStencilState* stencil = nullptr;
        const DeviceRasterState* raster = nullptr;
    };

    explicit ShaderPass(ShaderPassKind passKind) : kind(passKind) {}
    ShaderPass(const ShaderPass&) = delete;
    ShaderPass& operator=(const ShaderPass&) = delete;

    void AddRef() { ++m_RefCount; }
    // The last release destroys the pass (its programs and the device's combiners with it).
    void Release();
    int GetRefCount() const { return m_RefCount; }

    // Light mode from the LIGHTMODE tag (or lighting), option bits from REQUIREOPTIONS.
    int ComputeLightMode();
    int GetLightMode() const { return int(lightModeWord >> 16); }
    // Keeps a usable program at its stage (one more reference) and answers its
    // vertex-input flags; an unusable one only marks the pass failed.
    uint32_t AttachProgram(int stage, PassProgram* program);
    void UnloadPrograms();

    // Render state. The entry of key, made from the sheet's values when missing.
    int GetStatesForKey(uint32_t key, const PropertySheet* sheet);
    // Lists the user properties the render state reads, here and (unless
    // present) in the shader's list; a name the shader does not declare as a
    // float makes the state depend on undeclared properties.
    void CollectStateProperties(const PropertySheet& defaults, std::vector<int>& shaderStateProperties);
    // A hash of every parameter value the pass's programs would receive.
    uint32_t ComputeParameterHash(uint64_t keywords, const PropertySheet* sheet) const;

    // Whether the running device can draw the pass (ShaderBuilder.cpp); makes
    // the device's texture combiners of a fixed-function pass on the way.
    bool IsSupported(const PropertySheet* sheet);
    // Sets the pass up on the device (ShaderPassApply.cpp): fog, programs,
    // fixed-function state, render state; a grab pass copies the screen. The
    // binding to draw with, or null for passes that draw nothing.
    const VertexChannelBinding* ApplyPass(uint32_t stateKey, const PropertySheet* sheet, Shader* shader);
    // The mesh channels the pass reads; completes the fixed-function binding on first use.
    uint32_t GetChannels(const PropertySheet* sheet);
    void ReleaseProgramsAndCombiners() { UnloadPrograms(); }

    ShaderPassKind kind;
    EngineString name;
    ShaderTagMap tags;
    uint32_t lightModeWord = 0;
    PassState state;
    PassProgram* programs[kProgramStageCount] = {};
    bool programFailed = false;
    uint32_t programChannels = 0;
    std::vector<TextureStage> textureStages;
    TextureCombinersHandle textureCombiners;
    VertexChannelBinding channels;
    FastPropertyName grabTextureName;
    UsedProperties usedProperties;
    std::vector<int> stateProperties;
    bool stateDependsOnUndeclared = false;
    std::vector<StateCacheEntry> stateCache;

    // Only the last Release destroys a pass.
    ~ShaderPass();

private:
    int m_RefCount = 1;
};

class SubShader
{
public:
    SubShader() = default;
    // A fallback's copy shares the passes (one more reference each).
    SubShader(const SubShader& other);
    SubShader& operator=(const SubShader&) = delete;
    ~SubShader();

    // Render paths, shadow passes and queue from the passes and tags.
    void ComputeTagsAndPaths();
    // The first pass whose LIGHTMODE tag text is the light mode's text, or -1.
    int FindPassByLightMode(int lightMode) const;
    // The tag's value ID, or -1.
    ShaderTagID GetTag(ShaderTagID tag) const;
    // Drops the passes the device cannot draw (ShaderBuilder.cpp); false when
    // the sub-shader as a whole cannot run.
    bool RemoveUnsupportedPasses(const PropertySheet& defaults);
    // channelMask = the channels of every pass.
    void ComputeChannelMask(const PropertySheet* sheet);
    void ReleaseProgramsAndCombiners();

    std::vector<ShaderPass*> passes;
    int validPassCount = 0;
    ShaderTagMap tags;
    uint32_t channelMask = 0;
    std::vector<int> stateProperties;
    int lod = 0;
    uint32_t renderPathFlags = 0;
    bool hasForwardAddPass = false;
    bool forwardAddSupportsShadows = false;
    bool needsDefaultPass = false;
    bool canCastShadows = true;
    int shadowCasterPass = -1;
    int shadowCollectorPass = -1;
    int queue = -1;
};

class RuntimeShader
{
public:
    RuntimeShader();
    RuntimeShader(const RuntimeShader&) = delete;
    RuntimeShader& operator=(const RuntimeShader&) = delete;
    ~RuntimeShader();

    void RecalculateSubShaderSelection();
    void SetMaximumLOD(int lod);
    int GetSubShaderQueue(int index) const;
    // In the active sub-shader only, or in the first one that has the tag; -1 when absent.
    ShaderTagID GetTag(ShaderTagID tag, bool activeOnly) const;
    // The shader a dependency name stands for, or null.
    const EngineString* GetDependency(const char* dependencyName) const;
    void UnloadPrograms();
    // Device state objects of every pass for the key.
    void CreateStatesForKey(uint32_t key, const PropertySheet* sheet);

    std::vector<SubShader*> subShaders;
    int pathSubShader[kRenderPathCount] = {-1, -1, -1, -1};
    int activeSubShader = 0;
    int queue = kDefaultRenderQueue;
    int maximumLOD = -1;
    bool ignoreProjector = false;
    std::vector<int> stateProperties;
    PropertySheet* defaults;  // reference held
    EngineString name;
    EngineString fallbackName;
    std::vector<std::pair<EngineString, EngineString>> dependencies;
};
