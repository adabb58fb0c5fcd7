// Pass render state: values evaluated and clamped into the device's ranges,
// the stencil sets per face, state keys and the state objects they share,
// and the fixed-function values evaluated for the device.

#include "Runtime/CoreServices/Hashing/MurmurHash.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/PassRenderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Tests/Shaders/RuntimeShaderFromText.h"
#include "Tests/Shaders/ShaderRuntimeFixture.h"

namespace
{
// Evaluates pass state against property sheets and compares the plain device values that result.
// Constants and named properties go through the same evaluation, which clamps them; the cull mode
// of the evaluated raster state then decides which stencil set each face gets. Property values
// also feed a hash that serves as the key for cached state objects, so materials with equal values
// share them. The last tests cover fixed-function values, fog and the decoding of combiner words.
class PassRenderStateTest : public ShaderRuntimeTest
{
};

// Makes a value that is looked up by name at evaluation time, so a test can set the property after
// building the state.
FixedFunctionValue Property(const char* name)
{
    FixedFunctionValue value;
    value.name.Init(name);
    return value;
}

// Gives tests a complete state to start from, so that they change just the fields they are about.
PassState DefaultState()
{
    ParserState parsed;
    parsed.SetDefaults();
    return PassState(parsed);
}
} // namespace

TEST_F(PassRenderStateTest, ValuesAreTruncatedAndClampedIntoTheDeviceRanges)
{
    PassState state = DefaultState();
    // Truncation gives 12, then the upper limit gives 10. The next two end at the limits 0 and 20.
    state.srcBlend = FixedFunctionValue(12.7f);
    state.dstBlend = FixedFunctionValue(-3.0f);
    state.blendOp = FixedFunctionValue(25.0f);
    state.colorMask = Property("_Mask");
    state.cull = FixedFunctionValue(-1.0f);
    state.zTest = Property("_ZTest");
    // Truncation goes towards zero, so -1.9 becomes -1 where rounding down would give -2. The
    // slope bias below stays a float and keeps its fraction.
    state.depthBias = FixedFunctionValue(-1.9f);
    state.slopeDepthBias = FixedFunctionValue(-1.5f);
    state.stencilReadMask = FixedFunctionValue(511.0f);
    state.stencil.comp = FixedFunctionValue(3.0f);
    PropertySheet sheet;
    sheet.SetFloat(FastPropertyName("_ZTest"), 11.0f);
    // Far too large for an int, so it has to be limited before the conversion, which C++ leaves
    // undefined for such values. The colour mask ends at 15.
    sheet.SetFloat(FastPropertyName("_Mask"), 1e20f);

    const GfxBlendState blend = EvaluateBlendState(state, &sheet);
    EXPECT_EQ(blend.srcBlend, 10);
    EXPECT_EQ(blend.dstBlend, 0);
    EXPECT_EQ(blend.blendOp, 20);
    EXPECT_EQ(blend.renderTargetWriteMask, 15);
    EXPECT_EQ(EvaluateDepthState(state, &sheet).depthFunc, 8);
    const GfxRasterState raster = EvaluateRasterState(state, &sheet);
    EXPECT_EQ(raster.cullMode, 0);
    EXPECT_EQ(raster.depthBias, -1);
    EXPECT_EQ(raster.slopeScaledDepthBias, -1.5f);
    // Takes the evaluated raster state because the cull mode decides which faces use the general
    // stencil set.
    const GfxStencilState stencil = EvaluateStencilState(state, raster, &sheet);
    EXPECT_EQ(stencil.readMask, 255);
    EXPECT_EQ(stencil.writeMask, 255);
}

TEST_F(PassRenderStateTest, TheGeneralStencilSetStandsInForTheFacesThatAreDrawn)
{
    struct Case
    {
        int cull;
        int front, back;  // compare functions: 3 the general set's, 5 the back set's, 8 untouched
    };
    // With cull 2 the general set serves the front and the back keeps its own 5. With cull 0 it
    // serves both faces and overrides that 5. With cull 1 it serves the back alone and the front
    // stays at 8.
    const Case cases[] = {{2, 3, 5}, {0, 3, 3}, {1, 8, 3}};
    for (const Case& c : cases)
    {
        PassState state = DefaultState();
        state.stencil.comp = FixedFunctionValue(3.0f);
        state.stencilBack.comp = FixedFunctionValue(5.0f);
        GfxRasterState raster;
        raster.cullMode = c.cull;
        const GfxStencilState stencil = EvaluateStencilState(state, raster, nullptr);
        EXPECT_TRUE(stencil.stencilEnable);
        EXPECT_EQ(stencil.stencilFuncFront, c.front) << "cull " << c.cull;
        EXPECT_EQ(stencil.stencilFuncBack, c.back) << "cull " << c.cull;
    }
    // Default compare values leave the stencil disabled, yet the read mask is still evaluated.
    PassState plain = DefaultState();
    plain.stencilReadMask = FixedFunctionValue(7.0f);
    const GfxStencilState off = EvaluateStencilState(plain, GfxRasterState(), nullptr);
    EXPECT_FALSE(off.stencilEnable);
    EXPECT_EQ(off.stencilFuncFront, 8);
    EXPECT_EQ(off.readMask, 7);
}

TEST_F(PassRenderStateTest, MaterialsWithEqualStateValuesShareOneCacheEntry)
{
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(
        "Shader \"States\" { SubShader { Pass { Blend [_Src] [_Dst] ZTest [_ZT] } Pass { Cull [_Cull] } } }");
    ASSERT_TRUE(shader);
    // Declared values must be in place before the properties are collected, since collection
    // checks names against them. _ZT is left out on purpose.
    shader->defaults->SetFloat(FastPropertyName("_Src"), 1.0f);
    shader->defaults->SetFloat(FastPropertyName("_Dst"), 0.0f);
    shader->defaults->SetFloat(FastPropertyName("_Cull"), 2.0f);
    ShaderPass& blended = *shader->subShaders[0]->passes[0];
    ShaderPass& culled = *shader->subShaders[0]->passes[1];
    // Both passes add to one list on the shader, so a single key covers the state of both: three
    // names from the first pass and one from the second.
    blended.CollectStateProperties(*shader->defaults, shader->stateProperties);
    culled.CollectStateProperties(*shader->defaults, shader->stateProperties);
    ASSERT_EQ(shader->stateProperties.size(), 4u);
    EXPECT_TRUE(blended.stateDependsOnUndeclared) << "_ZT is not declared";
    EXPECT_FALSE(culled.stateDependsOnUndeclared);

    PropertySheet first, second, other;
    // The sheets are separate objects with equal values, so matching keys show that the hash reads
    // values and not sheet identity. Only other differs, with _Dst at 1 instead of 10.
    for (PropertySheet* sheet : {&first, &second, &other})
    {
        sheet->SetFloat(FastPropertyName("_Src"), 5.0f);
        sheet->SetFloat(FastPropertyName("_Dst"), 10.0f);
    }
    other.SetFloat(FastPropertyName("_Dst"), 1.0f);
    const uint32_t firstKey = StateKeyHash(shader->stateProperties, &first);
    EXPECT_EQ(firstKey, StateKeyHash(shader->stateProperties, &second));
    EXPECT_NE(firstKey, StateKeyHash(shader->stateProperties, &other));

    // Called on the shader, it fills the cache of both passes under the one key.
    shader->CreateStatesForKey(firstKey, &first);
    // Counted after the first creation, so a repeat with the same key must leave the number
    // unchanged.
    const int blendsBefore = device.blendCreations;
    shader->CreateStatesForKey(StateKeyHash(shader->stateProperties, &second), &second);
    EXPECT_EQ(blended.stateCache.size(), 1u);
    EXPECT_EQ(device.blendCreations, blendsBefore);
    // The sheet's 5 is used, not the declared default of 1.
    EXPECT_EQ(blended.stateCache[0].blend->sourceState.srcBlend, 5);
    // The declared default of 2 is not consulted here: a property missing from the sheet evaluates
    // to 0.
    EXPECT_EQ(culled.stateCache[0].raster->sourceState.cullMode, 0) << "_Cull is in neither sheet";

    shader->CreateStatesForKey(StateKeyHash(shader->stateProperties, &other), &other);
    EXPECT_EQ(blended.stateCache.size(), 2u);
    // The key alone picks the entry. The sheet passed here has other values, but the first entry
    // is still returned.
    EXPECT_EQ(blended.GetStatesForKey(firstKey, &other), 0);
}

TEST_F(PassRenderStateTest, StateKeysHashOneFloatPerNameWithTheShaderSeed)
{
    // Without state properties there is nothing to hash, so the key is 0 and a null sheet is fine.
    EXPECT_EQ(StateKeyHash({}, nullptr), 0u);
    PropertySheet sheet;
    sheet.SetFloat(FastPropertyName("_A"), 2.0f);
    GetGlobalProperties().SetFloat(FastPropertyName("_B"), 3.0f);
    // One value for each way a name resolves: _A from the sheet, _B from the global properties,
    // and _C, set nowhere, as 0. The order follows the name list, so reordering the names changes
    // the key.
    const float values[3] = {2.0f, 3.0f, 0.0f};
    const std::vector<int> names = {FastPropertyName("_A").index, FastPropertyName("_B").index,
                                    FastPropertyName("_C").index};
    EXPECT_EQ(StateKeyHash(names, &sheet), MurmurHash2A(values, sizeof(values), 0x9747B28C));
    // Beyond the stack buffer the same rule holds.
    std::vector<int> many(1000, FastPropertyName("_A").index);
    std::vector<float> twos(1000, 2.0f);
    EXPECT_EQ(StateKeyHash(many, &sheet), MurmurHash2A(twos.data(), twos.size() * sizeof(float), 0x9747B28C));
}

TEST_F(PassRenderStateTest, TheParameterHashFollowsTheValuesTheProgramsRead)
{
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(
        "Shader \"Params\" { SubShader { Pass { Program \"vp\" { SubProgram \"opengl \" {\n"
        "Vector 0 [_Tint] Matrix 1 [_Warp] \"!!ARBvp1.0 x\" } } } } }");
    ASSERT_TRUE(shader);
    const ShaderPass& pass = *shader->subShaders[0]->passes[0];
    PropertySheet sheet, same, changed;
    for (PropertySheet* s : {&sheet, &same, &changed})
        s->SetVector(FastPropertyName("_Tint"), Vector4f(1, 0, 0, 1));
    changed.SetVector(FastPropertyName("_Tint"), Vector4f(0, 1, 0, 1));
    // The first argument goes into the hash too: 5 and 6 differ for the same sheet. _Warp is set
    // in no sheet, which must not disturb equal results.
    const uint32_t hash = pass.ComputeParameterHash(5, &sheet);
    EXPECT_EQ(hash, pass.ComputeParameterHash(5, &same));
    EXPECT_NE(hash, pass.ComputeParameterHash(5, &changed));
    EXPECT_NE(hash, pass.ComputeParameterHash(6, &sheet));
}

TEST_F(PassRenderStateTest, FixedFunctionValuesReadConstantsOrProperties)
{
    FixedFunctionParam color(0.25f, 0.0f, 0.75f, 1.0f);
    // Only this component is named; the others keep their constants. The lookups below go from
    // unset, giving 0, to the global 0.5, to the sheet's 0.125, which takes precedence.
    color.y.name.Init("_Green");
    PropertySheet sheet;
    EXPECT_EQ(color.Evaluate(&sheet).y, 0.0f);
    GetGlobalProperties().SetFloat(FastPropertyName("_Green"), 0.5f);
    EXPECT_EQ(color.Evaluate(&sheet).y, 0.5f);
    sheet.SetFloat(FastPropertyName("_Green"), 0.125f);
    const Vector4f evaluated = color.Evaluate(&sheet);
    EXPECT_EQ(evaluated.x, 0.25f);
    EXPECT_EQ(evaluated.y, 0.125f);
    EXPECT_EQ(evaluated.z, 0.75f);
    // A name for the whole vector overrides the components, so x becomes 9 instead of 0.25.
    color.whole.Init("_Whole");
    sheet.SetVector(FastPropertyName("_Whole"), Vector4f(9, 8, 7, 6));
    EXPECT_EQ(color.Evaluate(&sheet).x, 9.0f);

    // Keeps the last fog parameters sent to the device, so the test can read what was evaluated.
    struct FogDevice : RecordingGfxDevice
    {
        void EnableFog(const GfxFogParams& fog) override { last = fog; }
        GfxFogParams last;
    } fogDevice;
    SetGfxDevice(&fogDevice);
    FixedFunctionParam fogColor(0.1f, 0.2f, 0.3f, 1.0f);
    SetFixedFunctionFog(kFogLinear, FixedFunctionValue(1.0f), FixedFunctionValue(100.0f), FixedFunctionValue(0.5f),
                        fogColor, nullptr);
    EXPECT_EQ(fogDevice.last.mode, kFogLinear);
    EXPECT_EQ(fogDevice.last.end, 100.0f);
    EXPECT_EQ(fogDevice.last.color[2], 0.3f);
    // fogDevice lives on this stack frame, so it must not stay current after the test.
    SetGfxDevice(&device);
}

TEST_F(PassRenderStateTest, CombinerWordsDecodeTheirThreeArgumentForm)
{
    struct Case
    {
        uint32_t word;
        // Whether the three-argument form may be used. Without it the first row's operation bits
        // decode to 5 instead of 10.
        bool allowed;
        int operation, source2, modifier2;
    };
    // Bit 15 marks the three-argument form, and the two bits at 13 select the operation: 1 gives
    // 8, 2 gives 10, 3 gives 9. The third source sits at bit 8 and its modifier at bit 11, where 3
    // becomes 7 and 0 becomes 1. The last row has bit 15 clear, so its operation 7 is read from
    // bit 8 and the third argument stays 0.
    const Case cases[] = {
        {0x8000u | (2u << 13) | 1u << 8 | (3u << 11), true, 10, 1, 7},
        {0x8000u | (2u << 13), false, 5, 0, 1},
        {0x8000u | (1u << 13) | 2u << 8, true, 8, 2, 1},
        {0x8000u | (3u << 13), true, 9, 0, 1},
        {0x02000000u | (7u << 8) | (1u << 16) | (5u << 18) | 2u | (9u << 2), true, 7, 0, 0},
    };
    for (const Case& c : cases)
    {
        const CombinerWord decoded = DecodeCombinerWord(c.word, c.allowed);
        EXPECT_EQ(decoded.operation, c.operation) << std::hex << c.word;
        EXPECT_EQ(decoded.sources[2], c.source2) << std::hex << c.word;
        EXPECT_EQ(decoded.modifiers[2], c.modifier2) << std::hex << c.word;
    }
    // In the two-argument form the first source and modifier sit at bits 16 and 18, the second at
    // bits 0 and 2. The scale of 2 comes from 0x02000000, which is 2 shifted left by 24.
    const CombinerWord plain = DecodeCombinerWord(cases[4].word, true);
    EXPECT_EQ(plain.sources[0], 1);
    EXPECT_EQ(plain.modifiers[0], 5);
    EXPECT_EQ(plain.sources[1], 2);
    EXPECT_EQ(plain.modifiers[1], 9);
    EXPECT_EQ(plain.scale, 2);

    // Turning off 3D textures must not affect cube maps.
    GetGraphicsCaps().has3DTextures = false;
    EXPECT_FALSE(IsTexEnvDimensionSupported(kTexDim3D));
    EXPECT_TRUE(IsTexEnvDimensionSupported(kTexDimCUBE));
}
