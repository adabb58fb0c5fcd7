// Pass programs: which variants a device keeps, the variant chosen for a
// keyword set, the memo of choices, and what a variant takes from its record.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Tests/Shaders/RuntimeShaderFromText.h"
#include "Tests/Shaders/ShaderRuntimeFixture.h"

#include <string>

namespace
{
// Builds pass programs in two ways and checks the result: by hand from bare keyword masks, to pin
// down scoring and the memo, and from shader text or a parser record, to pin down filtering,
// channels and parameter layouts. What a pass keeps depends on the current device, so the tests
// that load shader text install a local device first and put the fixture's back at the end.
// Programs made by hand are released by the test that made them.
class PassProgramTest : public ShaderRuntimeTest
{
protected:
    // A program whose variants carry these masks, in order (kept: the device is the null renderer).
    static PassProgram* WithMasks(std::initializer_list<uint64_t> masks)
    {
        PassProgram* program = ZARVO_NEW(PassProgram, kMemShader)(1, -1);
        for (uint64_t mask : masks)
            program->AddVariant(ZARVO_NEW(ShaderVariantProgram, kMemShader)(), mask);
        return program;
    }
    // Compares pointers, not masks, so two variants with equal keywords stay distinct. A null or
    // foreign variant gives -1.
    static int IndexOf(const PassProgram& program, const ShaderVariantProgram* variant)
    {
        for (size_t i = 0; i < program.variants.size(); ++i)
            if (program.variants[i] == variant)
                return int(i);
        return -1;
    }
};

// A device of another renderer: it runs the OpenGL texts but has no program classes yet.
class OpenGLRecordingDevice : public RecordingGfxDevice
{
public:
    OpenGLRecordingDevice() { m_Renderer = kGfxRendererOpenGL; }
};

// Three records for one vertex program. Each names a property of its own, so the used properties
// of the pass reveal which records were taken.
const char* const kVariantsShader =
    "Shader \"Variants\" { SubShader { Pass {\n"
    "Program \"vp\" {\n"
    "SubProgram \"opengl \" { Bind \"vertex\" Vertex Bind \"normal\" Normal Vector 4 [_Plain] \"!!ARBvp1.0 plain\" }\n"
    "SubProgram \"opengl \" { Keywords { \"SHADOWS_NATIVE\" } Vector 4 [_NativeOnly] \"!!ARBvp1.0 native\" }\n"
    "SubProgram \"opengl \" { Keywords { \"SHADOWS_DEPTH\" } Matrix 0 [_Shadow] \"!!ARBvp1.0 depth\" }\n"
    "}\n"
    "} } }\n";

// These bits lie above the low 32 and clear of the small numbers the memo test mixes in, so a mask
// cut to 32 bits would lose them.
constexpr uint64_t K1 = 1ull << 40, K2 = 1ull << 41, K3 = 1ull << 42;
} // namespace

TEST_F(PassProgramTest, TheVariantWithTheEnabledKeywordsWinsAndTiesGoToTheFirst)
{
    struct Case
    {
        // Each list is initialised in place inside the table, which keeps its backing array alive
        // as long as the table.
        std::initializer_list<uint64_t> masks;
        uint64_t requested;
        int chosen;
    };
    // A requested keyword that the variant has adds 1, a keyword it has without being asked costs
    // 16, and a requested one it lacks costs nothing. K1 against K1 | K2 gives 1 - 16 = -15. In
    // the last row K1 | K2 scores -32, so the plain variant wins with 0 although it comes second.
    const Case cases[] = {
        {{0, K1, K1 | K2}, K1, 1},           // scores 0, 1, -15
        {{K1, K1 | K2}, K1 | K2 | K3, 1},    // 1, 2
        {{K1, K2}, 0, 0},                    // -16 each: the first
        {{K2, K2}, K2, 0},                   // equal masks: the first
        {{K1 | K2, 0}, K3, 1},               // nothing better than the plain variant
    };
    for (const Case& c : cases)
    {
        // A new program for each row keeps memoised choices from carrying over.
        PassProgram* program = WithMasks(c.masks);
        EXPECT_EQ(IndexOf(*program, program->FindBestVariant(c.requested)), c.chosen);
        EXPECT_EQ(IndexOf(*program, program->FindVariant(c.requested)), c.chosen);
        program->Release();
    }
    PassProgram* empty = WithMasks({});
    EXPECT_EQ(empty->FindVariant(K1), nullptr);
    empty->Release();
}

TEST_F(PassProgramTest, ChoicesAreMemoisedForEveryKeywordSetIncludingAllOnes)
{
    PassProgram* program = WithMasks({0, K1});
    // Odd numbers also carry K1, so both variants get chosen, and the low bits keep the 100 keys
    // distinct.
    for (uint64_t keywords = 0; keywords < 100; ++keywords)
        program->FindVariant(keywords | ((keywords & 1) ? K1 : 0));
    EXPECT_EQ(program->variantCache.GetCount(), 100);
    // With 100 entries, 128 buckets would be more than half full.
    EXPECT_GE(program->variantCache.GetBucketCount(), 256) << "grows before it is half full";
    // A memoised answer is returned even when the variants change afterwards.
    std::swap(program->variantKeywords[0], program->variantKeywords[1]);
    // This set was asked for in the loop, when index 1 held K1. A new search after the swap would
    // give index 0, so 1 shows that the memo answered.
    EXPECT_EQ(IndexOf(*program, program->FindVariant(K1 | 1)), 1);
    // First request for this set, so it is scored with the swapped masks: K1 now sits at index 0
    // and wins by 1 to 0. The second call must find the stored answer.
    EXPECT_EQ(IndexOf(*program, program->FindVariant(~0ull)), 0) << "the all-ones set is a key like any other";
    EXPECT_EQ(IndexOf(*program, program->FindVariant(~0ull)), 0);
    program->Release();
}

TEST_F(PassProgramTest, TheNullDeviceKeepsEveryVariantWithItsRecord)
{
    GfxDeviceNull nullDevice;
    SetGfxDevice(&nullDevice);
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(kVariantsShader);
    ASSERT_TRUE(shader);
    ShaderPass& pass = *shader->subShaders[0]->passes[0];
    ASSERT_NE(pass.programs[1], nullptr);
    const PassProgram& program = *pass.programs[1];
    EXPECT_EQ(program.variants.size(), 3u);
    EXPECT_TRUE(program.hasShadowVariants);
    EXPECT_FALSE(pass.programFailed);
    EXPECT_EQ(pass.programs[1]->stage, 1);
    // Vertex and normal, and the position alone for the records that bind nothing.
    EXPECT_EQ(pass.programChannels, 0x3u);
    // With bindings, slot 3 reads source 1, the normal. A record without any still feeds slot 1
    // from source 0.
    EXPECT_EQ(program.variants[0]->channels.GetSourceForSlot(3), 1);
    EXPECT_EQ(program.variants[1]->channels.GetSourceForSlot(1), 0);
    EXPECT_TRUE(pass.usedProperties.Contains(FastPropertyName("_NativeOnly")));
    // Two vectors of 16 bytes and a matrix of 68: a 4-byte count and 16 floats.
    EXPECT_EQ(pass.usedProperties.size, 16 + 16 + 68);
    EXPECT_EQ(program.variants[2]->parameters[0], program.variants[2]->parameters[3]);
    EXPECT_EQ(program.variants[2]->parameters[0]->GetValueParams().size(), 1u);
    EXPECT_EQ(pass.GetStatesForKey(0, nullptr), 0);
    // The shader goes while the device it was built on is still current, and only then does the
    // fixture's device return.
    shader.reset();
    SetGfxDevice(&device);
}

TEST_F(PassProgramTest, NativeShadowVariantsNeedNativeShadowMapsAndFailingStagesFailThePass)
{
    OpenGLRecordingDevice openGL;
    SetGfxDevice(&openGL);
    for (bool native : {false, true})
    {
        GetGraphicsCaps().hasNativeShadowMap = native;
        std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(kVariantsShader);
        ASSERT_TRUE(shader);
        const ShaderPass& pass = *shader->subShaders[0]->passes[0];
        // The property comes and goes with its record although neither round keeps a variant, so
        // capability filtering shows even when program creation fails.
        EXPECT_EQ(pass.usedProperties.Contains(FastPropertyName("_NativeOnly")), native);
        // No OpenGL program class exists here yet, so no variant works on this device.
        EXPECT_EQ(pass.programs[1], nullptr);
        EXPECT_TRUE(pass.programFailed);
    }
    SetGfxDevice(&device);
}

TEST_F(PassProgramTest, AVariantTakesItsConstantBuffersAndReportsProgramMessages)
{
    ParserSubProgram record;
    record.text = "not a program";
    record.AddConstantBuffer("$Globals", 20);
    // Lands in the constant buffer added just before it, as the single value checked below.
    record.AddVectorParam(ParserSubProgram::kFloat, 0, 4, "_InBuffer");
    record.AddConstantBufferBinding("$Globals", 3);
    record.AddTextureParam(0, "_MainTex", 2, 0);
    record.AddBufferParam(1, "_Points");
    ShaderCompileMessages messages;
    // Creating the variant replaces this message instead of adding to it, hence the count of one
    // below.
    messages.AddError("an earlier message", 1, false, 0);
    UsedProperties used;
    ShaderVariantProgram* variant = CreateShaderVariant(record, messages, used);
    ASSERT_EQ(messages.GetMessages().size(), 1u);
    // The report quotes the first ten characters of the text. The parameters are still taken from
    // the record.
    EXPECT_EQ(messages.GetMessages()[0].message, "Unrecognized program string: not a prog ...");
    const ProgramParameterLayout& layout = *variant->parameters[0];
    ASSERT_EQ(layout.GetConstantBuffers().size(), 1u);
    EXPECT_EQ(layout.GetConstantBuffers()[0].bindIndex, 3);
    EXPECT_EQ(layout.GetConstantBuffers()[0].values.size(), 1u);
    EXPECT_EQ(layout.GetTextureParams().size(), 1u);
    EXPECT_EQ(layout.GetBufferParams().size(), 1u);
    EXPECT_TRUE(used.Contains(FastPropertyName("_InBuffer")));
    EXPECT_EQ(variant->channels.GetSourceForSlot(1), 0);
    ZARVO_DELETE(variant, kMemShader);
}
