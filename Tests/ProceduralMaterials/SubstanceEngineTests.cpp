// The procedural-texture engine through its operations, as the procedural
// materials drive it: linking, input and output descriptions, pushes,
// computation with the context's callbacks, formats and budgets.

#include "Platform/Substance/SubstanceEngine.h"
#include "Platform/Substance/SubstanceGenerator.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Tests/ProceduralMaterials/TestSupport/EngineRecorder.h"
#include "Tests/ProceduralMaterials/TestSupport/SubstanceTestPackages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

using namespace substancetest;

namespace
{
// Drives the engine in the order its operations need: StartLinker, one or more calls of Push,
// LinkHandle, then ComputeAndTake and TakeBytes. The context's callbacks write to m_Recorder,
// where tests read what the engine allocated, completed and asked for. Teardown goes from the
// handle back to the context, so nothing is released while something made from it is alive.
class SubstanceEngine : public ::testing::Test
{
protected:
    void SetUp() override { m_Context = MakeRecordingContext(m_Recorder); }
    void TearDown() override
    {
        // A test may stop early or release the handle itself, so what is null is skipped.
        if (m_Handle)
            substanceHandleRelease(m_Handle);
        if (m_Linker)
            substanceLinkerHandleRelease(m_Linker);
        if (m_LinkerContext)
            substanceLinkerContextRelease(m_LinkerContext);
        substanceContextRelease(m_Context);
        // Checked after the last release, when nothing may hold memory any more. An output buffer
        // that a test took but did not pass to TakeBytes shows up here.
        EXPECT_TRUE(m_Recorder.blocks.empty()) << "blocks of the malloc slot left behind";
        // The recorder is a member and dies with the fixture, so the process-wide pointer to it
        // must not outlast the test.
        EngineRecorder::Current() = nullptr;
    }

    // An ASSERT in this and the other helpers leaves the helper, not the test that called it.
    // Calling it a second time overwrites both linker pointers, so the earlier linker has to be
    // released first.
    void StartLinker()
    {
        ASSERT_EQ(substanceLinkerContextInit(&m_LinkerContext, kSubstanceLinkerVersion, 19), 0u);
        // Set before the first push, because renumbering is reported through it as packages come
        // in. The cast is needed since one function type serves callbacks of different signatures.
        ASSERT_EQ(substanceLinkerContextSetCallback(m_LinkerContext, Substance_LinkerCallback_UIDCollision,
                                                    reinterpret_cast<SubstanceCallback>(RecordRenumbered)),
                  0u);
        ASSERT_EQ(substanceLinkerHandleInit(&m_Linker, m_LinkerContext), 0u);
    }

    // Can be called repeatedly before LinkHandle; the packages then end up in one linked handle.
    void Push(const std::vector<uint8_t>& package)
    {
        ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, package.data(), package.size()), 0u)
            << substanceLinkerHandleLastError(m_Linker);
    }

    // The linked data comes from the linker and is not freed here. The linker stays alive until
    // the handle is released, so the data can be used for as long as the handle exists.
    void LinkHandle()
    {
        const void* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(substanceLinkerHandleLink(m_Linker, &data, &size), 0u);
        ASSERT_EQ(substanceHandleInit(&m_Handle, m_Context, data, size, nullptr), 0u);
    }

    void LinkOne(const substance::Graph& graph)
    {
        StartLinker();
        Push(PackageBytes({graph}));
        LinkHandle();
    }

    // There is no count to ask for, so the index rises until the engine refuses it. A UID's
    // position in the result is the index by which the handle knows that input.
    std::vector<unsigned> InputUIDs()
    {
        std::vector<unsigned> uids;
        SubstanceInputDesc desc;
        for (unsigned i = 0; substanceHandleGetInputDesc(m_Handle, i, &desc) == 0; ++i)
            uids.push_back(desc.inputId);
        return uids;
    }

    // Works like InputUIDs, for outputs; both give the handle's own order, which the tests compare
    // directly.
    std::vector<unsigned> OutputUIDs()
    {
        std::vector<unsigned> uids;
        EngineOutputDesc desc;
        for (unsigned i = 0; substanceHandleGetOutputDesc(m_Handle, i, &desc) == 0; ++i)
            uids.push_back(desc.outputId);
        return uids;
    }

    // Inputs are pushed by index, while the tests know them by UID. The index depends on what was
    // linked, so it is looked up on the current handle. A missing UID is recorded as a failure,
    // and the value returned is then no valid index.
    unsigned IndexOfInput(unsigned uid)
    {
        std::vector<unsigned> uids = InputUIDs();
        for (unsigned i = 0; i < uids.size(); ++i)
            if (uids[i] == uid)
                return i;
        ADD_FAILURE() << "no input " << uid;
        return ~0u;
    }

    // Computes the outputs and takes them; the caller frees the buffers.
    std::vector<SubstanceOutput> ComputeAndTake(const std::vector<unsigned>& uids)
    {
        EXPECT_EQ(substanceHandlePushOutputs(m_Handle, Substance_PushOutput_ByUID, uids.data(), unsigned(uids.size()), 0), 0u);
        EXPECT_EQ(substanceHandleCompute(m_Handle, 0), 0u) << substanceHandleLastError(m_Handle);
        substanceHandleEndComputation(m_Handle);
        std::vector<SubstanceOutput> outputs;
        for (unsigned uid : uids)
        {
            // Zeroed first, so an output that could not be taken has a null buffer, which
            // TakeBytes turns into an empty result. Outputs are taken one by one in the order of
            // uids, so computed[i] belongs to uids[i].
            SubstanceOutput output{};
            EXPECT_EQ(substanceHandleGetOutputs(m_Handle, Substance_PushOutput_ByUID, uid, 1, &output), 0u);
            outputs.push_back(output);
        }
        return outputs;
    }

    // Copies an output's buffer and frees it, so it can be called once per output. The bytes cover
    // the whole mip chain, level 0 first.
    std::vector<uint8_t> TakeBytes(const SubstanceOutput& output)
    {
        std::vector<uint8_t> bytes;
        if (!output.buffer)
            return bytes;
        // The length is what the engine asked of the malloc slot. A buffer that did not come from
        // that slot makes at() throw.
        const size_t size = m_Recorder.blocks.at(output.buffer);
        bytes.assign(static_cast<uint8_t*>(output.buffer), static_cast<uint8_t*>(output.buffer) + size);
        RecordFree(output.buffer);
        return bytes;
    }

    // Has to outlive m_Context, whose callbacks write to it; TearDown releases the context while
    // this member still exists.
    EngineRecorder m_Recorder;
    SubstanceContext* m_Context = nullptr;
    SubstanceLinkerContext* m_LinkerContext = nullptr;
    SubstanceLinkerHandle* m_Linker = nullptr;
    SubstanceHandle* m_Handle = nullptr;
};

// Repeats the gradient and levels arithmetic for one column. The gradient is sampled at the
// texel's centre: with a width of 64, column 0 gives 0.5 / 64 = 0.0078 and column 63 gives 0.992.
// Levels then stretches the range from kLevelsLow to kLevelsHigh over 0 to 1.
uint8_t ExpectedGradientTexel(int x, int width)
{
    const float t = (float(x) + 0.5f) / float(width);
    float v = (t - kLevelsLow) / (kLevelsHigh - kLevelsLow);
    // Columns outside the levels range fall below 0 or above 1, and converting such a value to a
    // byte would not be defined. Adding a half then rounds to nearest: 0.5 becomes 127.5 + 0.5 =
    // 128.
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return uint8_t(v * 255.0f + 0.5f);
}
} // namespace

TEST_F(SubstanceEngine, AGradientThroughLevelsComputesItsArithmeticWithAFullMipChain)
{
    LinkOne(GradientGraph(100));
    // The graph numbers its UIDs from the base it is given: inputs at 101 and 102, the output at
    // 110.
    EXPECT_EQ(InputUIDs(), (std::vector<unsigned>{101, 102}));
    EXPECT_EQ(OutputUIDs(), (std::vector<unsigned>{110}));
    SubstanceInputDesc desc;
    EXPECT_NE(substanceHandleGetInputDesc(m_Handle, 2, &desc), 0u) << "past the last input";

    SubstanceOutput early{};
    EXPECT_NE(substanceHandleGetOutputs(m_Handle, Substance_PushOutput_ByUID, 110, 1, &early), 0u)
        << "nothing is computed yet";
    const unsigned uid = 110;
    // A hint announces an output without requesting it: the compute call succeeds, yet nothing
    // completes and there is nothing to take.
    ASSERT_EQ(substanceHandlePushOutputs(m_Handle, Substance_PushOutput_ByUID | Substance_Push_Hint, &uid, 1, 0), 0u);
    ASSERT_EQ(substanceHandleCompute(m_Handle, 0), 0u);
    EXPECT_TRUE(m_Recorder.completed.empty()) << "a hint computes nothing";
    EXPECT_NE(substanceHandleGetOutputs(m_Handle, Substance_PushOutput_ByUID, 110, 1, &early), 0u);

    const SubstanceOutput output = ComputeAndTake({110})[0];
    // Completion is reported by the output's index on the handle, 0, and not by its UID 110.
    EXPECT_EQ(m_Recorder.completed, (std::vector<unsigned>{0}));
    EXPECT_EQ(output.level0Width, 64);
    EXPECT_EQ(output.level0Height, 64);
    EXPECT_EQ(output.pixelFormat, Substance_PF_RGBA);
    // A count of 0 stands for the full chain, as the size of the bytes shows below.
    EXPECT_EQ(output.mipmapCount, 0);
    SubstanceOutput again{};
    EXPECT_NE(substanceHandleGetOutputs(m_Handle, Substance_PushOutput_ByUID, 110, 1, &again), 0u)
        << "a taken output is gone";
    const std::vector<uint8_t> bytes = TakeBytes(output);
    // 64 x 64 down to 1 x 1: seven levels.
    ASSERT_EQ(bytes.size(), substance::ImageBytes(64, 64, 7, substance::kOutputRGBA8));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const uint8_t* texel = &bytes[size_t(y * 64 + x) * 4];
            const uint8_t expected = ExpectedGradientTexel(x, 64);
            ASSERT_EQ(texel[0], expected) << x << "," << y;
            ASSERT_EQ(texel[1], expected);
            ASSERT_EQ(texel[2], expected);
            ASSERT_EQ(texel[3], 255);
        }
    // Level 1 averages pairs of columns.
    const uint8_t* level1 = &bytes[64 * 64 * 4];
    // The gradient has the same value in every row, so a 2 x 2 block holds each of its two columns
    // twice. Adding 2 before dividing by 4 rounds to nearest: columns of 10 and 11 give (20 + 22 +
    // 2) / 4 = 11.
    EXPECT_EQ(level1[0], (2 * ExpectedGradientTexel(0, 64) + 2 * ExpectedGradientTexel(1, 64) + 2) / 4);
    EXPECT_EQ(level1[31 * 4], (2 * ExpectedGradientTexel(62, 64) + 2 * ExpectedGradientTexel(63, 64) + 2) / 4);
}

TEST_F(SubstanceEngine, CollidingUIDsAreRenumberedAndEachChangeReported)
{
    StartLinker();
    Push(PackageBytes({GradientGraph(100)}));
    // The same package again: every UID collides.
    Push(PackageBytes({GradientGraph(100)}));
    // Pairs of old and new UID. The highest UID of the first package is 110, so the new ones go on
    // from 111: first the two inputs, then the output at 113.
    const std::vector<std::pair<unsigned, unsigned>> inputs = {{101, 111}, {102, 112}};
    const std::vector<std::pair<unsigned, unsigned>> outputs = {{110, 113}};
    // The recorder files the changes by kind: 1 for inputs, 0 for outputs.
    EXPECT_EQ(m_Recorder.renumbered[1], inputs);
    EXPECT_EQ(m_Recorder.renumbered[0], outputs);
    LinkHandle();
    EXPECT_EQ(InputUIDs(), (std::vector<unsigned>{101, 102, 111, 112}));
    EXPECT_EQ(OutputUIDs(), (std::vector<unsigned>{110, 113}));
    // Both copies compute, each with its own inputs.
    const int32_t smaller[2] = {3, 3};
    // UID 111 is the second copy's size input. The exponent 3 makes that copy 2^3 = 8 wide, while
    // the first stays at 64, which shows that the inputs are not shared.
    ASSERT_EQ(substanceHandlePushSetInput(m_Handle, 0, IndexOfInput(111), substance::kInputInteger2, smaller, 0), 0u);
    const std::vector<SubstanceOutput> computed = ComputeAndTake({110, 113});
    EXPECT_EQ(computed[0].level0Width, 64);
    EXPECT_EQ(computed[1].level0Width, 8);
    for (const SubstanceOutput& output : computed)
        TakeBytes(output);
}

TEST_F(SubstanceEngine, AShuffledOutputTakesChannelsOfOtherOutputsMapped)
{
    StartLinker();
    substance::Graph graph = GradientGraph(100, 3);
    // Red a gradient, green its inverse: the shuffle below swaps them about.
    graph.outputs[0].nodes = {MakeNode(substance::kNodeGradient, {}, {0, 0, 1, 0, 1, 1, 0, 0, 1})};
    Push(PackageBytes({graph}));
    // Usage mode 3 of a texture: green inverted in red, green and blue, red in alpha.
    struct Channel
    {
        uint32_t uid, channel;
        float from, to;
    };
    // Four channel records of 16 bytes, 64 in all, then a 32-bit flag at offset 64. They are
    // copied in as raw bytes, so the order and size of Channel's fields must stay as they are.
    uint8_t description[68];
    // One entry per channel of the result, in the order red, green, blue, alpha. Each names a
    // source output and its channel, and the values that the source's 0 and 1 map to: from 1 to 0
    // inverts, from 0 to 1 leaves the value alone.
    const Channel channels[4] = {{110, 1, 1, 0}, {110, 1, 1, 0}, {110, 1, 1, 0}, {110, 0, 0, 1}};
    std::memcpy(description, channels, 64);
    const uint32_t flag = 1;
    std::memcpy(description + 64, &flag, 4);
    unsigned shuffled = 0;
    ASSERT_EQ(substanceLinkerHandleCreateOutputCompShuffle(m_Linker, &shuffled, 0, 1, 2, description), 0u);
    // The linker picks the new output's UID, so the test keeps the returned value and does not
    // assume a number.
    EXPECT_NE(shuffled, 110u);
    unsigned refused = 0;
    EXPECT_NE(substanceLinkerHandleCreateOutputCompShuffle(m_Linker, &refused, 7, 1, 2, description), 0u)
        << "format code 7 is none of RGBA8, DXT1, DXT5";
    EXPECT_NE(substanceLinkerHandleSelectOutputs(m_Linker, Substance_Linker_Select_Select, 999), 0u);
    // Unselecting everything and then selecting 110 leaves the shuffled output in the link as
    // well, although it is not selected by its UID.
    ASSERT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, Substance_Linker_Select_UnselectAll, 0), 0u);
    ASSERT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, Substance_Linker_Select_Select, 110), 0u);
    LinkHandle();
    EXPECT_EQ(OutputUIDs(), (std::vector<unsigned>{110, shuffled}));

    const std::vector<SubstanceOutput> computed = ComputeAndTake({110, shuffled});
    EXPECT_EQ(computed[1].mipmapCount, 1);
    const std::vector<uint8_t> source = TakeBytes(computed[0]);
    const std::vector<uint8_t> result = TakeBytes(computed[1]);
    // One level of 8 x 8 texels, 256 bytes, in line with the mip count of 1 above.
    ASSERT_EQ(result.size(), 8u * 8 * 4);
    for (size_t p = 0; p < 64; ++p)
    {
        // A source green of 200 should give 55. One step of tolerance allows for the rounding of
        // the inverse; the alpha is passed on unchanged and has to match exactly.
        const uint8_t inverseGreen = uint8_t(255 - source[p * 4 + 1]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(result[p * 4 + c], inverseGreen, 1) << p;
        EXPECT_EQ(result[p * 4 + 3], source[p * 4]) << p;
    }
}

TEST_F(SubstanceEngine, DXTOutputsDecodeCloseToTheUncompressedOutput)
{
    StartLinker();
    substance::Graph graph = StoneGraph(100, 5);
    graph.outputs[0].format = substance::kOutputRGBA8;
    // Copies of one output share the same nodes, so the images differ by their encoding alone and
    // can be compared texel by texel.
    substance::Output dxt1 = graph.outputs[0], dxt5 = graph.outputs[0];
    dxt1.uid = 120, dxt1.format = substance::kOutputDXT1;
    dxt5.uid = 121, dxt5.format = substance::kOutputDXT5;
    // Alpha of the DXT5 output varies: the noise goes into it.
    dxt5.nodes.push_back(MakeNode(substance::kNodeChannelShuffle, {4, 1}, {0, 1, 2, 4}));
    // Copied after the shuffle node was added, so this uncompressed output has the same varying
    // alpha as the DXT5 one and serves as its reference.
    substance::Output plain5 = dxt5;
    plain5.uid = 122, plain5.format = substance::kOutputRGBA8;
    graph.outputs = {graph.outputs[0], dxt1, dxt5, plain5};
    Push(PackageBytes({graph}));
    LinkHandle();
    const std::vector<SubstanceOutput> computed = ComputeAndTake({110, 120, 121, 122});
    const std::vector<uint8_t> plain = TakeBytes(computed[0]);
    const std::vector<uint8_t> blocks1 = TakeBytes(computed[1]);
    const std::vector<uint8_t> blocks5 = TakeBytes(computed[2]);
    const std::vector<uint8_t> plainAlpha = TakeBytes(computed[3]);
    // 32 x 32 down to 1 x 1 makes six levels.
    ASSERT_EQ(blocks1.size(), substance::ImageBytes(32, 32, 6, substance::kOutputDXT1));
    ASSERT_EQ(blocks5.size(), substance::ImageBytes(32, 32, 6, substance::kOutputDXT5));
    for (const auto& [blocks, reference, format] :
         {std::tuple{&blocks1, &plain, 10}, std::tuple{&blocks5, &plainAlpha, 12}})
    {
        std::vector<uint8_t> decoded(32 * 32 * 4);
        // The buffer holds the whole chain, but the size asked for is that of level 0, so the
        // comparison covers that level alone.
        ASSERT_TRUE(DecompressNativeTextureFormat(format, 32, 32, blocks->data(), blocks->size(), 32, 32,
                                                  decoded.data(), decoded.size()));
        double error = 0;
        int worst = 0;
        // Alpha bytes count like the colour ones, both in the mean and in the largest difference.
        for (size_t i = 0; i < decoded.size(); ++i)
        {
            const int difference = std::abs(int(decoded[i]) - int((*reference)[i]));
            error += difference;
            worst = std::max(worst, difference);
        }
        // A DXT block holds two 5:6:5 end points and two steps between them.
        EXPECT_LT(error / double(decoded.size()), 6.0) << "format " << format;
        EXPECT_LT(worst, 64) << "format " << format;
    }
}

TEST_F(SubstanceEngine, AnInputFixedInTheLinkIgnoresLaterPushes)
{
    // The seed's effect: the same graph computed with seed 7 pushed.
    substance::Graph graph = StoneGraph(100, 4);
    LinkOne(graph);
    const int32_t seven = 7;
    ASSERT_EQ(substanceHandlePushSetInput(m_Handle, 0, IndexOfInput(102), substance::kInputInteger1, &seven, 0), 0u);
    const std::vector<uint8_t> seededSeven = TakeBytes(ComputeAndTake({111})[0]);
    const int32_t zero = 0;
    ASSERT_EQ(substanceHandlePushSetInput(m_Handle, 0, IndexOfInput(102), substance::kInputInteger1, &zero, 0), 0u);
    const std::vector<uint8_t> seededZero = TakeBytes(ComputeAndTake({111})[0]);
    ASSERT_NE(seededSeven, seededZero) << "the seed changes the noise";
    // The second half needs a new link, so the first one is taken down in TearDown's order. The
    // handle is set to null because it is made last: if linking fails, TearDown must not release
    // the old one again. StartLinker sets the two linker pointers anew.
    substanceHandleRelease(m_Handle);
    m_Handle = nullptr;
    substanceLinkerHandleRelease(m_Linker);
    substanceLinkerContextRelease(m_LinkerContext);

    StartLinker();
    Push(PackageBytes({graph}));
    // The linker takes four components whatever the input's type; the seed uses the first.
    const int32_t fixed[4] = {7, 0, 0, 0};
    ASSERT_EQ(substanceLinkerHandleSetConstantInput(m_Linker, 102, fixed), 0u);
    EXPECT_NE(substanceLinkerHandleSetConstantInput(m_Linker, 999, fixed), 0u);
    LinkHandle();
    const std::vector<unsigned> inputs = InputUIDs();
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), 102u), 0) << "a fixed input is not on the handle";
    // Offers a zero to every input that is left, whatever its type, so the return codes are not
    // checked. If a push still reached the seed, the noise would be that of seed 0, which was
    // shown above to differ.
    for (unsigned i = 0; i < inputs.size(); ++i)
        substanceHandlePushSetInput(m_Handle, 0, i, substance::kInputInteger1, &zero, 0);
    EXPECT_EQ(TakeBytes(ComputeAndTake({111})[0]), seededSeven);
}

TEST_F(SubstanceEngine, ABudgetBelowTheNeedsCallsTheOutOfMemorySlotAndAFailedMallocFails)
{
    LinkOne(StoneGraph(100, 5));
    EngineResourceSettings settings{};
    // Far too little: a single 32 x 32 image at four bytes a texel takes 4096 bytes. Going over
    // the budget is reported through the slot, but the computation still succeeds, as
    // ComputeAndTake expects.
    settings.memoryBudget = 1024;
    ASSERT_EQ(substanceHandleApplyResourceSettings(m_Handle, 0, &settings, nullptr, 0), 0u);
    TakeBytes(ComputeAndTake({110})[0]);
    EXPECT_EQ(m_Recorder.outOfMemoryCalls, 1);
    settings.memoryBudget = 0;
    substanceHandleApplyResourceSettings(m_Handle, 0, &settings, nullptr, 0);
    TakeBytes(ComputeAndTake({110})[0]);
    // The recorder's count runs on over both computations, so staying at 1 means the second made
    // no call.
    EXPECT_EQ(m_Recorder.outOfMemoryCalls, 1) << "no budget, no call";

    m_Recorder.failAllocations = true;
    const unsigned uid = 110;
    ASSERT_EQ(substanceHandlePushOutputs(m_Handle, Substance_PushOutput_ByUID, &uid, 1, 0), 0u);
    // Unlike a small budget, a refused allocation makes the computation fail, and no output is
    // left to take.
    EXPECT_NE(substanceHandleCompute(m_Handle, 0), 0u);
    SubstanceOutput output{};
    EXPECT_NE(substanceHandleGetOutputs(m_Handle, Substance_PushOutput_ByUID, 110, 1, &output), 0u);
    m_Recorder.failAllocations = false;
}

TEST_F(SubstanceEngine, ImageInputsAreAskedForThroughTheirSlotAtTheOutputSize)
{
    LinkOne(StoneGraph(100, 3));
    m_Recorder.imageColour[0] = 200, m_Recorder.imageColour[3] = 255;
    const std::vector<SubstanceOutput> computed = ComputeAndTake({112});
    // The slot is given the input's index, not its UID, and is called once for the whole
    // computation.
    EXPECT_EQ(m_Recorder.askedImages, (std::vector<unsigned>{IndexOfInput(104)}));
    std::vector<uint8_t> blocks = TakeBytes(computed[0]);
    std::vector<uint8_t> decoded(8 * 8 * 4);
    // Output 112 is compressed, so level 0, 8 x 8 from the exponent 3, is decoded before its
    // colour is read. The tolerance of 6 leaves room for the block encoding.
    ASSERT_TRUE(DecompressNativeTextureFormat(12, 8, 8, blocks.data(), blocks.size(), 8, 8, decoded.data(),
                                              decoded.size()));
    // Red 200 plus a quarter of the checker's 0 or 255.
    EXPECT_NEAR(decoded[0], 200, 6);
    EXPECT_NEAR(decoded[1], 0, 6);
}

TEST_F(SubstanceEngine, TheSameDataAndInputsGiveTheSameBytesOnEveryRunAndThread)
{
    const std::vector<uint8_t> package = PackageBytes({StoneGraph(100, 5)});
    // Goes through the whole life of a linker and a handle with nothing shared but the package
    // bytes, so equal results cannot come from state kept in a handle. Return codes are not
    // checked here; a mistake shows up in the comparisons at the end.
    const auto run = [&package](std::vector<std::vector<uint8_t>>& out) {
        EngineRecorder recorder;
        SubstanceContext* context = MakeRecordingContext(recorder);
        SubstanceLinkerContext* linkerContext = nullptr;
        SubstanceLinkerHandle* linker = nullptr;
        substanceLinkerContextInit(&linkerContext, kSubstanceLinkerVersion, 19);
        substanceLinkerHandleInit(&linker, linkerContext);
        substanceLinkerHandlePushAssemblyMemory(linker, package.data(), package.size());
        const void* data = nullptr;
        size_t size = 0;
        substanceLinkerHandleLink(linker, &data, &size);
        SubstanceHandle* handle = nullptr;
        substanceHandleInit(&handle, context, data, size, nullptr);
        const unsigned uids[3] = {110, 111, 112};
        substanceHandlePushOutputs(handle, Substance_PushOutput_ByUID, uids, 3, 0);
        substanceHandleCompute(handle, 0);
        for (unsigned uid : uids)
        {
            SubstanceOutput output{};
            substanceHandleGetOutputs(handle, Substance_PushOutput_ByUID, uid, 1, &output);
            const auto* bytes = static_cast<const uint8_t*>(output.buffer);
            // Copied before the free, and sized by this run's own recorder, which is the current
            // one while the run lasts.
            out.emplace_back(bytes, bytes + recorder.blocks.at(output.buffer));
            RecordFree(output.buffer);
        }
        substanceHandleRelease(handle);
        substanceLinkerHandleRelease(linker);
        substanceLinkerContextRelease(linkerContext);
        substanceContextRelease(context);
    };
    // The recorder is process-wide: the runs take turns, on different threads.
    std::vector<std::vector<uint8_t>> first, second, third;
    // Each run makes its own recorder current and destroys it on return. The fixture's recorder is
    // put back afterwards, so that TearDown frees its context through the recorder that saw the
    // allocations.
    EngineRecorder* own = EngineRecorder::Current();
    run(first);
    // Joined before the next run starts, so two runs do not use the current recorder at once.
    std::thread([&] { run(second); }).join();
    std::thread([&] { run(third); }).join();
    EngineRecorder::Current() = own;
    // Comes first because empty results would also be equal to each other.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
}

TEST_F(SubstanceEngine, GreyNodesGiveGreyOpaqueTexelsWhereverTheyEndTheGraph)
{
    substance::Graph graph = GradientGraph(100, 4);
    // Noise alone, and noise added to itself (a blend that leaves grey behind).
    graph.outputs[0].nodes = {MakeNode(substance::kNodeValueNoise, {}, {4, 2, 0})};
    // The copy keeps the noise as node 0, and the blend takes it for both of its sources at an
    // opacity of 0.5. The first output still ends at the noise, which gives the value to compare
    // with.
    substance::Output added = graph.outputs[0];
    added.uid = 111;
    added.nodes.push_back(MakeNode(substance::kNodeBlend, {0, 0}, {substance::kBlendAdd, 0.5f}));
    graph.outputs.push_back(added);
    LinkOne(graph);
    const std::vector<SubstanceOutput> computed = ComputeAndTake({110, 111});
    const std::vector<uint8_t> noise = TakeBytes(computed[0]);
    const std::vector<uint8_t> brighter = TakeBytes(computed[1]);
    bool varies = false;
    for (size_t p = 0; p < 16 * 16; ++p)
    {
        ASSERT_EQ(noise[p * 4], noise[p * 4 + 1]);
        ASSERT_EQ(noise[p * 4], noise[p * 4 + 2]);
        ASSERT_EQ(noise[p * 4 + 3], 255);
        // Without this, an image of one flat grey would pass the checks above.
        varies = varies || noise[p * 4] != noise[0];
        // v + (2v - v) / 2, rounded once at the end.
        const int expected = std::min(255, int(noise[p * 4]) * 3 / 2);
        ASSERT_NEAR(brighter[p * 4], expected, 1) << p;
        // The same sum on an alpha of 1 gives 1 + (2 - 1) / 2 = 1.5, so 255 is reached by
        // clamping.
        ASSERT_EQ(brighter[p * 4 + 3], 255) << "an alpha above 1 is clamped";
    }
    EXPECT_TRUE(varies);
}
