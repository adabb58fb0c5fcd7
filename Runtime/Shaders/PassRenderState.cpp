/*
 * Turns the render state of a pass into device state objects, and computes the hashes that tell
 * one set of property values from another. CollectStateProperties gathers the names the state
 * reads, StateKeyHash hashes their values, and GetStatesForKey evaluates the state with the sheet
 * only when that key is not cached yet. The cache compares keys alone, so key and sheet must
 * belong together. ComputeParameterHash is a separate path: it hashes the value parameters of the
 * variants chosen for the global keywords.
 */
#include "Runtime/Shaders/PassRenderState.h"

#include "Runtime/CoreServices/Hashing/MurmurHash.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Hash inputs below this size stay on the stack.
constexpr size_t kStackHashBytes = 2000;

// Truncation toward zero, saturating: a property may hold any float.
int ToInt(float value)
{
    // NaN fails both range tests below and would reach the cast, whose result is undefined for it.
    if (std::isnan(value))
        return 0;
    // As a float this constant is 2^31, one more than int holds, so the test must include
    // equality. The next float below it, 2147483520, converts exactly.
    if (value >= 2147483647.0f)
        return 2147483647;
    // The lowest int is written as a difference because 2147483648 alone does not fit an int
    // literal.
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return int(value);
}

// Truncation comes before the clamp: for the range 0 to 10, 10.9 gives 10, -0.5 gives 0 and 300
// gives 10.
int Clamped(const FixedFunctionValue& value, const PropertySheet* sheet, int low, int high)
{
    return std::clamp(ToInt(value.Evaluate(sheet)), low, high);
}

// Default means four constants: comparison 8 and three operations of 0. A value bound to a
// property never counts as default, even while the property holds the same number, so the answer
// depends on no sheet.
bool IsDefaultStencilSet(const StencilOpValues& set)
{
    auto constant = [](const FixedFunctionValue& v, float expected) { return !v.name.IsValid() && v.val == expected; };
    return constant(set.comp, 8.0f) && constant(set.pass, 0.0f) && constant(set.fail, 0.0f) &&
           constant(set.zFail, 0.0f);
}

// A buffer of n bytes: on the stack when small, else a temporary block.
class HashBuffer
{
public:
    // Exactly 2000 bytes still fit the stack, which is 500 floats of a state key. The bytes start
    // uninitialised, so a user must write each one it hashes.
    explicit HashBuffer(size_t size)
        : m_Data(size <= sizeof(m_Stack) ? m_Stack : static_cast<uint8_t*>(ZARVO_MALLOC(kMemTempAlloc, size)))
    {
    }
    ~HashBuffer()
    {
        if (m_Data != m_Stack)
            ZARVO_FREE(m_Data, kMemTempAlloc);
    }
    // m_Data may point into the object's own m_Stack, so a copied pointer would refer to another
    // object's stack or be freed twice.
    HashBuffer(const HashBuffer&) = delete;
    HashBuffer& operator=(const HashBuffer&) = delete;
    uint8_t* Get() { return m_Data; }

private:
    // Aligned so that StateKeyHash can use the bytes as floats.
    alignas(16) uint8_t m_Stack[kStackHashBytes];
    uint8_t* m_Data;
};
} // namespace

GfxBlendState EvaluateBlendState(const PassState& state, const PropertySheet* sheet)
{
    GfxBlendState blend;
    blend.srcBlend = Clamped(state.srcBlend, sheet, 0, 10);
    blend.dstBlend = Clamped(state.dstBlend, sheet, 0, 10);
    blend.srcBlendAlpha = Clamped(state.srcBlendAlpha, sheet, 0, 10);
    blend.dstBlendAlpha = Clamped(state.dstBlendAlpha, sheet, 0, 10);
    blend.blendOp = Clamped(state.blendOp, sheet, 0, 20);
    blend.blendOpAlpha = Clamped(state.blendOpAlpha, sheet, 0, 20);
    // Clamped rather than masked: 16 gives 15, not 0.
    blend.renderTargetWriteMask = uint8_t(Clamped(state.colorMask, sheet, 0, 15));
    blend.alphaTest = Clamped(state.alphaTestFunc, sheet, 0, 8);
    // Compared as a float, without truncation, so 0.5 switches it on.
    blend.alphaToMask = state.alphaToMask.Evaluate(sheet) != 0.0f;
    return blend;
}

GfxDepthState EvaluateDepthState(const PassState& state, const PropertySheet* sheet)
{
    GfxDepthState depth;
    depth.depthWrite = state.zWrite.Evaluate(sheet) != 0.0f;
    depth.depthFunc = Clamped(state.zTest, sheet, 0, 8);
    return depth;
}

GfxRasterState EvaluateRasterState(const PassState& state, const PropertySheet* sheet)
{
    GfxRasterState raster;
    raster.cullMode = Clamped(state.cull, sheet, 0, 2);
    // The bias has no device range here; only the saturation of ToInt limits it, and the slope
    // bias below passes through unchanged.
    raster.depthBias = ToInt(state.depthBias.Evaluate(sheet));
    raster.slopeScaledDepthBias = state.slopeDepthBias.Evaluate(sheet);
    return raster;
}

GfxStencilState EvaluateStencilState(const PassState& state, const GfxRasterState& raster,
                                     const PropertySheet* sheet)
{
    GfxStencilState stencil;
    // The masks keep their low eight bits instead of being clamped: 255 stays 255, 256 becomes 0
    // and -1 becomes 255.
    stencil.readMask = uint8_t(ToInt(state.stencilReadMask.Evaluate(sheet)) & 0xFF);
    stencil.writeMask = uint8_t(ToInt(state.stencilWriteMask.Evaluate(sheet)) & 0xFF);

    const StencilOpValues* front = &state.stencilFront;
    const StencilOpValues* back = &state.stencilBack;
    // A general set left at its default changes nothing, and the per-face sets apply as they are.
    if (!IsDefaultStencilSet(state.stencil))
    {
        // Cull mode 1 replaces the back set only, 2 the front set only, and 0 both. The replaced
        // pointer is the whole set; its values are not merged with those of the face.
        if (raster.cullMode == 1)
            back = &state.stencil;
        else
        {
            front = &state.stencil;
            if (raster.cullMode == 0)
                back = &state.stencil;
        }
    }
    // A face whose set is the default keeps compare "always" and operations "keep".
    auto writeFace = [&](const StencilOpValues& set, int32_t* face) {
        // Written before the default test because the other face may enable the stencil, and this
        // one must then still pass.
        face[0] = 8;
        if (IsDefaultStencilSet(set))
            return;
        stencil.stencilEnable = 1;
        face[0] = Clamped(set.comp, sheet, 0, 8);
        face[1] = Clamped(set.pass, sheet, 0, 7);
        face[2] = Clamped(set.fail, sheet, 0, 7);
        face[3] = Clamped(set.zFail, sheet, 0, 7);
    };
    // Zeros serve as the operations of a face that writeFace leaves early.
    int32_t frontFace[4] = {}, backFace[4] = {};
    writeFace(*front, frontFace);
    writeFace(*back, backFace);
    stencil.stencilFuncFront = frontFace[0];
    stencil.stencilPassOpFront = frontFace[1];
    stencil.stencilFailOpFront = frontFace[2];
    stencil.stencilZFailOpFront = frontFace[3];
    stencil.stencilFuncBack = backFace[0];
    stencil.stencilPassOpBack = backFace[1];
    stencil.stencilFailOpBack = backFace[2];
    stencil.stencilZFailOpBack = backFace[3];
    return stencil;
}

// The order of the names is part of the key, so keys compare only when built from the same list.
uint32_t StateKeyHash(const std::vector<int>& names, const PropertySheet* sheet)
{
    if (names.empty())
        return 0;
    const size_t bytes = names.size() * sizeof(float);
    HashBuffer buffer(bytes);
    float* values = reinterpret_cast<float*>(buffer.Get());
    for (size_t i = 0; i < names.size(); ++i)
    {
        FastPropertyName name;
        name.index = names[i];
        // The raw float is hashed, not the evaluated state: 1.2 and 1.7 give different keys
        // although both truncate to 1, which costs a second cache entry but no wrong state.
        values[i] = LookupFloat(sheet, name);
    }
    return MurmurHash2A(values, bytes, kShaderHashSeed);
}

// Returns an index into stateCache, not a pointer, since push_back may move the entries. On a hit
// the sheet is not read at all.
int ShaderPass::GetStatesForKey(uint32_t key, const PropertySheet* sheet)
{
    for (size_t i = 0; i < stateCache.size(); ++i)
        if (stateCache[i].key == key)
            return int(i);
    StateCacheEntry entry;
    entry.key = key;
    const GfxBlendState blend = EvaluateBlendState(state, sheet);
    const GfxDepthState depth = EvaluateDepthState(state, sheet);
    const GfxRasterState raster = EvaluateRasterState(state, sheet);
    // Needs the evaluated raster state for its cull mode, so it comes after it.
    const GfxStencilState stencil = EvaluateStencilState(state, raster, sheet);
    // Without a device the entry is still stored, so the caller gets an index either way.
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        entry.blend = device.CreateBlendState(blend);
        entry.depth = device.CreateDepthState(depth);
        entry.stencil = device.CreateStencilState(stencil);
        entry.raster = device.CreateRasterState(raster);
    }
    stateCache.push_back(entry);
    return int(stateCache.size() - 1);
}

// Rebuilds the pass's own list, but only adds to shaderStateProperties, so calls for several
// passes build up one list without duplicates.
void ShaderPass::CollectStateProperties(const PropertySheet& defaults, std::vector<int>& shaderStateProperties)
{
    stateProperties.clear();
    stateDependsOnUndeclared = false;
    // Each value the Evaluate functions read must be listed. One left out would not enter the key,
    // and two sheets differing only in it would share state objects.
    const FixedFunctionValue* values[] = {
        &state.srcBlend, &state.dstBlend, &state.srcBlendAlpha, &state.dstBlendAlpha, &state.blendOp,
        &state.blendOpAlpha, &state.colorMask, &state.alphaTestFunc, &state.alphaToMask, &state.zWrite, &state.zTest,
        &state.cull, &state.depthBias, &state.slopeDepthBias, &state.stencilReadMask, &state.stencilWriteMask,
        &state.stencil.comp, &state.stencil.pass, &state.stencil.fail, &state.stencil.zFail, &state.stencilFront.comp,
        &state.stencilFront.pass, &state.stencilFront.fail, &state.stencilFront.zFail, &state.stencilBack.comp,
        &state.stencilBack.pass, &state.stencilBack.fail, &state.stencilBack.zFail,
    };
    // Nine blend, two depth, three raster, two mask and twelve stencil set values. The check
    // guards this list, not a field newly added to PassState.
    static_assert(sizeof(values) / sizeof(values[0]) == 28);
    for (const FixedFunctionValue* value : values)
    {
        // A constant is the same for each sheet, and a built-in is not read from one, so neither
        // belongs in a key made of sheet values.
        if (!value->name.IsValid() || value->name.IsBuiltin())
            continue;
        // Several values may read one property; it is kept once, at its first use.
        if (std::find(stateProperties.begin(), stateProperties.end(), value->name.index) == stateProperties.end())
            stateProperties.push_back(value->name.index);
        // An undeclared property may come from the global sheet, which no material key sees.
        if (defaults.GetFloats().count(value->name.index) == 0)
            stateDependsOnUndeclared = true;
    }
    for (int name : stateProperties)
        if (std::find(shaderStateProperties.begin(), shaderStateProperties.end(), name) == shaderStateProperties.end())
            shaderStateProperties.push_back(name);
}

uint32_t ShaderPass::ComputeParameterHash(uint64_t keywords, const PropertySheet* sheet) const
{
    // The variants the pass would apply now; the argument only enters the hash.
    const uint64_t active = GetGlobalShaderKeywords().GetMask();
    const ProgramParameterLayout* layouts[kProgramStageCount] = {};
    // Four bytes of the pass's address and eight of the keywords come first.
    size_t bytes = 12;
    for (int stage = 0; stage < kProgramStageCount; ++stage)
    {
        if (!programs[stage])
            continue;
        const ShaderVariantProgram* variant = programs[stage]->FindVariant(active);
        if (!variant || !variant->parameters[0])
            continue;
        layouts[stage] = variant->parameters[0];
        // Must match the sizes written below. One vector and one matrix make 12 + 16 + 64 = 92
        // bytes.
        for (const ProgramParameterLayout::ValueParameter& param : layouts[stage]->GetValueParams())
            bytes += param.rowCount > 1 ? 64 : 16;
    }
    HashBuffer buffer(bytes);
    uint8_t* out = buffer.Get();
    const void* identity = this;
    std::memcpy(out, &identity, 4);  // the low bits tell passes apart
    std::memcpy(out + 4, &keywords, 8);
    size_t at = 12;
    for (const ProgramParameterLayout* layout : layouts)
    {
        if (!layout)
            continue;
        for (const ProgramParameterLayout::ValueParameter& param : layout->GetValueParams())
        {
            if (param.rowCount > 1)
            {
                int count = 0;
                const float* values = LookupValueArray(sheet, param.name, 16, &count);
                // Cleared first so that no uninitialised byte can enter the hash, whatever count
                // the lookup reports.
                std::memset(out + at, 0, 64);
                std::memcpy(out + at, values, sizeof(float) * size_t(std::clamp(count, 0, 16)));
                at += 64;
            }
            else
            {
                std::memcpy(out + at, LookupVector(sheet, param.name).GetPtr(), 16);
                at += 16;
            }
        }
    }
    // Both loops walk the same layouts with the same sizes, so at has reached bytes here.
    return MurmurHash2A(out, at, kShaderHashSeed);
}
