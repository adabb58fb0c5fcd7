#pragma once
// The parsed form of a shader text: a plain owned tree of records that the
// shader builder turns into the runtime shader. Records only construct (with
// the defaults below) and destroy; the grammar fills them. Nothing in a tree
// points into the parser's buffers: every text is copied.
//
//   ShaderParseTree
//     properties                 Properties block, in order
//     subShaders -> passes       normal (state, texture stages, programs), UsePass, GrabPass
//     name, fallback, customEditor, dependencies
//
// Render-state codes are those of the device: comparisons 0 disabled, 1 never
// ... 8 always; cull 0 off, 1 front, 2 back; blend factors 0-10, blend
// operations 0-20, stencil operations 0-7, colour-mask bits R 8 G 4 B 2 A 1.

#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

typedef std::map<ShaderTagID, ShaderTagID> ShaderTagMap;

class PropertySheet;

// One state value that a material property may supply: the property, when
// set, wins over the value at the time the pass is applied.
struct FixedFunctionValue
{
    float val = 0.0f;
    FastPropertyName name;

    FixedFunctionValue() = default;
    explicit FixedFunctionValue(float value) : val(value) {}
    // The constant, or the property's float (FixedFunctionState.cpp).
    float Evaluate(const PropertySheet* sheet) const;
};

// A four-component value (a colour); whole, when set, supplies all four.
struct FixedFunctionParam
{
    FixedFunctionValue x, y, z, w;
    FastPropertyName whole;

    FixedFunctionParam() = default;
    FixedFunctionParam(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    void Set(const FixedFunctionValue& x_, const FixedFunctionValue& y_, const FixedFunctionValue& z_,
             const FixedFunctionValue& w_);
    // The whole vector's property, or each component evaluated (FixedFunctionState.cpp).
    Vector4f Evaluate(const PropertySheet* sheet) const;
};

// Vertex inputs a pass or program reads, by slot: 1 vertex, 2 colour, 3
// normal, 4 texcoord, 5-12 texcoord0-7, 13-28 attribute 0-15.
struct ParserChannelBinding
{
    static constexpr int kSlotCount = 29;

    int source[kSlotCount];
    uint32_t targetMask = 0;
    uint32_t sourceMask = 0;

    ParserChannelBinding();
    // Binds the mesh channel source (ShaderChannel, -1 unknown) to slot; with
    // validate, an impossible pairing adds an error and binds nothing.
    void Bind(int sourceChannel, int slot, bool validate);
    void Merge(const ParserChannelBinding& other);
};

// Whether a mesh channel may feed a vertex input slot.
bool ValidateChannelBinding(int sourceChannel, int slot);

struct ParserTexEnv
{
    EngineString textureMatrixName;
    EngineString defaultTextureName;
    int dimension = 5;
    int texGenMode = 0;
};

struct ParserProperty
{
    enum Type
    {
        kColor = 0,
        kVector = 1,
        kFloat = 2,
        kRange = 3,
        kTexture = 4,
    };
    enum Flags
    {
        kHideInInspector = 1,
        kPerRendererData = 2,
    };

    EngineString name;
    EngineString description;
    std::vector<EngineString> attributes;
    int type = kFloat;
    int flags = 0;
    float defaultValue[4] = {0, 0, 0, 0};
    EngineString textureMatrixName;
    EngineString defaultTextureName;
    int dimension = 5;
    int texGenMode = 0;

    // Sorts the two flag attributes (any letter case) into flags and keeps the others.
    ParserProperty(const char* name, const char* description, const std::vector<EngineString>& attributes, int type);
};

struct ParserState
{
    EngineString name;
    FixedFunctionValue zTest, zWrite, alphaTestFunc, alphaTestRef, shininess, cull, offsetFactor, offsetUnits;
    bool lighting = false;
    FixedFunctionValue alphaToMask;
    FixedFunctionValue srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha, blendOp, blendOpAlpha;
    FixedFunctionValue colorMask;
    FixedFunctionParam color;
    FixedFunctionParam diffuse, ambient, specular, emission;
    bool separateSpecular = false;
    FixedFunctionValue stencilPass, stencilFail, stencilZFail, stencilComp;
    FixedFunctionValue stencilPassFront, stencilFailFront, stencilZFailFront, stencilCompFront;
    FixedFunctionValue stencilPassBack, stencilFailBack, stencilZFailBack, stencilCompBack;
    FixedFunctionValue stencilReadMask, stencilWriteMask, stencilRef;
    FixedFunctionValue fogStart, fogEnd, fogDensity;
    FixedFunctionParam fogColor;
    int fogMode = -1;
    int gpuProgramID = -1;
    int colorMaterial = 0;
    ParserChannelBinding channels;
    ShaderTagMap tags;
    int LOD = 0;

    // The values every parse starts from (the fog values bound to the built-in fog properties).
    void SetDefaults();
    // What a Material, Fog or Stencil block hands back to its enclosing scope.
    void CopyMaterialBlock(const ParserState& from);
    void CopyFogBlock(const ParserState& from);
    void CopyStencilBlock(const ParserState& from);
};

struct ParserTextureStage
{
    FastPropertyName texture;
    FastPropertyName matrix;
    uint32_t colorCombiner = 0x01010000u;
    uint32_t alphaCombiner = 0x01050004u;
    FixedFunctionParam constantColor = FixedFunctionParam(0, 0, 0, 0);
    bool hasConstantColor = false;
};

struct ParserParam
{
    EngineString name;
    int a = 0, b = 0, c = 0; // meaning per list: see ParserSubProgram

    ParserParam() = default;
    ParserParam(const char* name_, int a_, int b_, int c_) : name(name_), a(a_), b(b_), c(c_) {}
};

struct ParserIndexedName
{
    EngineString name;
    int index = 0;
};

struct ParserConstantBuffer
{
    EngineString name;
    std::vector<ParserParam> matrixParams;
    std::vector<ParserParam> vectorParams;
    int size = 0;
};

// One compiled variant of one program stage.
struct ParserSubProgram
{
    enum ParamType
    {
        kFloat = 0,
        kInt = 1,
        kBool = 2,
        kHalf = 3,
        kShort = 4,
    };

    EngineString text;
    ParserChannelBinding channels;
    uint64_t keywords = 0;
    std::vector<ParserParam> vectorParams;  // name, type, register index, components
    std::vector<ParserParam> matrixParams;  // name, type, register index, rows
    std::vector<ParserParam> textureParams; // name, texture index, sampler index, dimension
    std::vector<ParserIndexedName> bufferParams;
    std::vector<ParserConstantBuffer> constantBuffers;
    std::vector<ParserIndexedName> constantBufferBindings;

    void SetKeywords(const std::vector<EngineString>& names);
    // Vector and matrix parameters go to the last constant buffer once one is declared.
    void AddVectorParam(int type, int index, int components, const char* name);
    void AddMatrixParam(int type, int index, const char* name, int rows);
    void AddTextureParam(int index, const char* name, int dimension, int sampler);
    void AddConstantBuffer(const char* name, int size);
    void AddConstantBufferBinding(const char* name, int index);
    void AddBufferParam(int index, const char* name);
};

// The variants of one stage kept for the running renderer.
struct ParserProgram
{
    std::vector<ParserSubProgram*> subPrograms;

    ParserProgram() = default;
    ParserProgram(const ParserProgram&) = delete;
    ParserProgram& operator=(const ParserProgram&) = delete;
    ~ParserProgram();
};

struct ParserPass
{
    enum Kind
    {
        kNormal = 0,
        kUse = 1,
        kGrab = 2,
    };

    explicit ParserPass(Kind kind_) : kind(kind_) {}
    ParserPass(const ParserPass&) = delete;
    ParserPass& operator=(const ParserPass&) = delete;
    virtual ~ParserPass() = default;

    Kind kind;
};

struct ParserNormalPass : ParserPass
{
    // Slots by stage: 1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain; 0 unused.
    static constexpr int kProgramSlotCount = 6;

    ParserState state;
    std::vector<ParserTextureStage> textureStages;
    ParserProgram* programs[kProgramSlotCount] = {};

    ParserNormalPass() : ParserPass(kNormal) {}
    ~ParserNormalPass() override;
};

struct ParserUsePass : ParserPass
{
    EngineString passPath;

    ParserUsePass() : ParserPass(kUse) {}
};

struct ParserGrabPass : ParserPass
{
    EngineString name;
    EngineString textureName;
    ShaderTagMap tags;

    ParserGrabPass() : ParserPass(kGrab) {}
};

struct ParserSubShader
{
    std::vector<ParserPass*> passes;
    ShaderTagMap tags;
    int LOD = 0;

    ParserSubShader() = default;
    ParserSubShader(const ParserSubShader&) = delete;
    ParserSubShader& operator=(const ParserSubShader&) = delete;
    ~ParserSubShader();
};

struct ShaderParseTree
{
    std::vector<ParserProperty> properties;
    std::vector<ParserSubShader*> subShaders;
    EngineString name;
    EngineString customEditor;
    EngineString fallback;
    std::vector<std::pair<EngineString, EngineString>> dependencies;
    bool fallbackOff = false;

    ShaderParseTree() = default;
    ShaderParseTree(const ShaderParseTree&) = delete;
    ShaderParseTree& operator=(const ShaderParseTree&) = delete;
    ~ShaderParseTree();

    void AddColorProperty(const char* name, const char* description, const std::vector<EngineString>& attributes,
                          float r, float g, float b, float a);
    void AddVectorProperty(const char* name, const char* description, const std::vector<EngineString>& attributes,
                           float x, float y, float z, float w);
    void AddFloatProperty(const char* name, const char* description, const std::vector<EngineString>& attributes,
                          float value);
    void AddRangeProperty(const char* name, const char* description, const std::vector<EngineString>& attributes,
                          float value, float minimum, float maximum);
    void AddTextureProperty(const char* name, const char* description, const std::vector<EngineString>& attributes,
                            const ParserTexEnv& texEnv);
};
