/*
 * Fills and tears down the records that hold a parsed shader. Lists grow by appending, so the
 * order of the calls is kept, and it matters: vector and matrix parameters go to the constant
 * buffer declared last. Ownership runs downward through raw pointers, from tree to subshader,
 * pass, program and sub-program, and each destructor frees the level below its own, so deleting
 * the tree releases the whole structure. Channel bindings can be refused, which is reported to the
 * message collector of the running parse.
 */
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderTextScanner.h"

#include <cstdio>

void FixedFunctionParam::Set(const FixedFunctionValue& x_, const FixedFunctionValue& y_, const FixedFunctionValue& z_,
                             const FixedFunctionValue& w_)
{
    x = x_;
    y = y_;
    z = z_;
    w = w_;
    // Evaluate lets a set whole property supply all four components, so one left from an earlier
    // value would hide the four just stored.
    whole = FastPropertyName();
}

ParserChannelBinding::ParserChannelBinding()
{
    // -1 marks a slot with nothing bound; zero would not do, since 0 is a real source channel and
    // Merge skips just -1.
    for (int& s : source)
        s = -1;
}

bool ValidateChannelBinding(int sourceChannel, int slot)
{
    // Slot 0 and the attribute slots take any channel, even the unknown -1.
    if (slot == 0 || (slot >= 13 && slot <= 28))
        return true;
    // For the remaining slots the numbers cross: channel 1 feeds slot 3 (normal) and channel 2
    // feeds slot 2 (colour), so channel 1 into slot 2 is refused. Channels 3 to 5 may feed any
    // texcoord slot.
    switch (sourceChannel)
    {
        case 0: return slot == 1;
        case 1: return slot == 3;
        case 2: return slot == 2;
        case 3:
        case 4:
        case 5: return slot >= 4 && slot <= 12;
    }
    return false;
}

void ParserChannelBinding::Bind(int sourceChannel, int slot, bool validate)
{
    // The scanner only makes slots 1-28; anything else has no slot to bind.
    if (slot < 0 || slot >= kSlotCount)
        return;
    // The check comes before any write, so a refused pair leaves source and both masks as they
    // were. With no collector the pair is dropped silently.
    if (validate && !ValidateChannelBinding(sourceChannel, slot))
    {
        if (ShaderCompileMessages* messages = GetShaderTextMessages())
        {
            char text[64];
            std::snprintf(text, sizeof(text), "Invalid channel binding (%d to %d)", sourceChannel, slot);
            messages->AddError(text, 0, false, 0);
        }
        return;
    }
    if (slot != 0)
    {
        source[slot] = sourceChannel;
        targetMask |= 1u << slot;
    }
    // The modulo keeps the shift in range: -1 becomes 4294967295 as unsigned, leaves remainder 31
    // and sets bit 31, whereas shifting by -1 would be undefined.
    sourceMask |= 1u << (static_cast<unsigned>(sourceChannel) % 32);
}

// Slots bound in other replace those here, and slots it leaves at -1 keep their source. The masks
// only gain bits: if slot 4 was bound to channel 3 here and to 4 in other, it ends at 4 while
// sourceMask has both bits 3 and 4.
void ParserChannelBinding::Merge(const ParserChannelBinding& other)
{
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        const int s = other.source[slot];
        if (s == -1)
            continue;
        if (slot != 0)
        {
            source[slot] = s;
            targetMask |= 1u << slot;
        }
        sourceMask |= 1u << (static_cast<unsigned>(s) % 32);
    }
}

ParserProperty::ParserProperty(const char* name_, const char* description_, const std::vector<EngineString>& attributes_,
                               int type_)
    : name(name_), description(description_), type(type_)
{
    // A flag given twice sets the same bit again; the attributes that stay keep their order,
    // duplicates included.
    for (const EngineString& attribute : attributes_)
    {
        if (StrICmp(attribute.c_str(), "HideInInspector") == 0)
            flags |= kHideInInspector;
        else if (StrICmp(attribute.c_str(), "PerRendererData") == 0)
            flags |= kPerRendererData;
        else
            attributes.push_back(attribute);
    }
}

// Assigning a fresh ParserState wipes name, tags, channels and all the rest, so it has to come
// before the other assignments.
void ParserState::SetDefaults()
{
    *this = ParserState();
    zTest = FixedFunctionValue(4);
    zWrite = FixedFunctionValue(1);
    cull = FixedFunctionValue(2);
    srcBlend = srcBlendAlpha = FixedFunctionValue(1);
    // 15 is 8 + 4 + 2 + 1, so all four colour channels are written.
    colorMask = FixedFunctionValue(15);
    color = diffuse = ambient = specular = emission = FixedFunctionParam(0, 0, 0, 1);
    // Comparison 8 is always, so the stencil test passes until something changes it; the masks of
    // 255 cover eight bits.
    stencilComp = stencilCompFront = stencilCompBack = FixedFunctionValue(8);
    stencilReadMask = stencilWriteMask = FixedFunctionValue(255);
    fogStart.name.Init("zarvo_FogStart");
    fogEnd.name.Init("zarvo_FogEnd");
    fogDensity.name.Init("zarvo_FogDensity");
    fogColor = FixedFunctionParam(0, 0, 0, 0);
    // One name on whole supplies the entire colour, where the three scalars above each carry their
    // own.
    fogColor.whole.Init("zarvo_FogColor");
}

// Takes just these fields, so anything else changed in the nested scope stays behind.
void ParserState::CopyMaterialBlock(const ParserState& from)
{
    ambient = from.ambient;
    diffuse = from.diffuse;
    specular = from.specular;
    emission = from.emission;
    shininess = from.shininess;
}

// Each assignment carries the property name along with the constant, so a value bound to a fog
// property stays bound after the copy.
void ParserState::CopyFogBlock(const ParserState& from)
{
    fogColor = from.fogColor;
    fogMode = from.fogMode;
    fogDensity = from.fogDensity;
    fogStart = from.fogStart;
    fogEnd = from.fogEnd;
}

// The front and back variants travel with the shared fields. A stencil field added to ParserState
// must be added here too, or its value is lost with the block's scope.
void ParserState::CopyStencilBlock(const ParserState& from)
{
    stencilRef = from.stencilRef;
    stencilReadMask = from.stencilReadMask;
    stencilWriteMask = from.stencilWriteMask;
    stencilPass = from.stencilPass;
    stencilFail = from.stencilFail;
    stencilZFail = from.stencilZFail;
    stencilComp = from.stencilComp;
    stencilPassFront = from.stencilPassFront;
    stencilFailFront = from.stencilFailFront;
    stencilZFailFront = from.stencilZFailFront;
    stencilCompFront = from.stencilCompFront;
    stencilPassBack = from.stencilPassBack;
    stencilFailBack = from.stencilFailBack;
    stencilZFailBack = from.stencilZFailBack;
    stencilCompBack = from.stencilCompBack;
}

void ParserSubProgram::SetKeywords(const std::vector<EngineString>& names)
{
    // Starting from zero makes a second call replace the set instead of extending it.
    keywords = 0;
    for (const EngineString& keyword : names)
    {
        const int index = KeywordIndexTable::Create(keyword.c_str());
        // Index 3 sets bit 3, which is the value 8. A name whose index is out of range adds no
        // bit. The cast to 64 bits is needed for indices above 31.
        if (index >= 0 && index < KeywordIndexTable::kMaxKeywords)
            keywords |= uint64_t(1) << index;
    }
}

void ParserSubProgram::AddVectorParam(int type, int index, int components, const char* name)
{
    // Once a buffer exists there is no way back to the sub-program's own list, so loose parameters
    // have to be added before the first AddConstantBuffer.
    std::vector<ParserParam>& list = constantBuffers.empty() ? vectorParams : constantBuffers.back().vectorParams;
    list.emplace_back(name, type, index, components);
}

void ParserSubProgram::AddMatrixParam(int type, int index, const char* name, int rows)
{
    std::vector<ParserParam>& list = constantBuffers.empty() ? matrixParams : constantBuffers.back().matrixParams;
    list.emplace_back(name, type, index, rows);
}

void ParserSubProgram::AddTextureParam(int index, const char* name, int dimension, int sampler)
{
    // The arguments are reordered here: sampler goes into b and dimension into c, the reverse of
    // the parameter order.
    textureParams.emplace_back(name, index, sampler, dimension);
}

// Names are not compared, so a repeated one opens a second buffer, which then takes the parameters
// that follow.
void ParserSubProgram::AddConstantBuffer(const char* name, int size)
{
    ParserConstantBuffer buffer;
    buffer.name = name;
    buffer.size = size;
    constantBuffers.push_back(std::move(buffer));
}

void ParserSubProgram::AddConstantBufferBinding(const char* name, int index)
{
    constantBufferBindings.push_back({EngineString(name), index});
}

void ParserSubProgram::AddBufferParam(int index, const char* name)
{
    bufferParams.push_back({EngineString(name), index});
}

ParserProgram::~ParserProgram()
{
    for (ParserSubProgram* subProgram : subPrograms)
        ZARVO_DELETE(subProgram, kMemShader);
}

ParserNormalPass::~ParserNormalPass()
{
    for (ParserProgram* program : programs)
        ZARVO_DELETE(program, kMemShader);
}

ParserSubShader::~ParserSubShader()
{
    // Passes are deleted through their base type; its virtual destructor is what lets a normal
    // pass free its programs.
    for (ParserPass* pass : passes)
        ZARVO_DELETE(pass, kMemShader);
}

ShaderParseTree::~ShaderParseTree()
{
    for (ParserSubShader* subShader : subShaders)
        ZARVO_DELETE(subShader, kMemShader);
}

void ShaderParseTree::AddColorProperty(const char* name, const char* description,
                                       const std::vector<EngineString>& attributes, float r, float g, float b, float a)
{
    ParserProperty property(name, description, attributes, ParserProperty::kColor);
    property.defaultValue[0] = r;
    property.defaultValue[1] = g;
    property.defaultValue[2] = b;
    property.defaultValue[3] = a;
    properties.push_back(std::move(property));
}

void ShaderParseTree::AddVectorProperty(const char* name, const char* description,
                                        const std::vector<EngineString>& attributes, float x, float y, float z, float w)
{
    ParserProperty property(name, description, attributes, ParserProperty::kVector);
    property.defaultValue[0] = x;
    property.defaultValue[1] = y;
    property.defaultValue[2] = z;
    property.defaultValue[3] = w;
    properties.push_back(std::move(property));
}

void ShaderParseTree::AddFloatProperty(const char* name, const char* description,
                                       const std::vector<EngineString>& attributes, float value)
{
    ParserProperty property(name, description, attributes, ParserProperty::kFloat);
    // The other three components stay at zero.
    property.defaultValue[0] = value;
    properties.push_back(std::move(property));
}

void ShaderParseTree::AddRangeProperty(const char* name, const char* description,
                                       const std::vector<EngineString>& attributes, float value, float minimum,
                                       float maximum)
{
    ParserProperty property(name, description, attributes, ParserProperty::kRange);
    // The bounds share the default vector: a value of 0.5 in the range 0 to 2 is stored as 0.5, 0,
    // 2, 0. The value is not clamped to the bounds here.
    property.defaultValue[0] = value;
    property.defaultValue[1] = minimum;
    property.defaultValue[2] = maximum;
    properties.push_back(std::move(property));
}

void ShaderParseTree::AddTextureProperty(const char* name, const char* description,
                                         const std::vector<EngineString>& attributes, const ParserTexEnv& texEnv)
{
    ParserProperty property(name, description, attributes, ParserProperty::kTexture);
    // The numeric defaults stay zero for a texture; its default is the name of a texture instead.
    property.textureMatrixName = texEnv.textureMatrixName;
    property.defaultTextureName = texEnv.defaultTextureName;
    property.dimension = texEnv.dimension;
    property.texGenMode = texEnv.texGenMode;
    properties.push_back(std::move(property));
}
