// The procedural-material system with its queues run step by step on the
// test's thread (the worker is not started, WorkerStep does its work), and
// once with the real worker: linking, rebuild requests and their input
// values, uploads per Update, channel shuffles, the disk cache (under the
// test's own XDG_CACHE_HOME) and the memory budgets.

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/ProceduralMaterials/TestSupport/SubstanceTestPackages.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace substancetest;

namespace
{
// Stands in for the GPU: it copies the bytes of the latest 2D upload, so a test can look at them
// after the call has returned, and counts the uploads. The base class is not called, so these
// uploads do not reach its own override.
class PixelsDevice : public RecordingGfxDevice
{
public:
    void UploadTexture2D(TextureID, int, const uint8_t* pixels, int bytes, int, int, int, int, uint32_t, int, int,
                         int) override
    {
        last.assign(pixels, pixels + bytes);
        ++uploads;
    }
    std::vector<uint8_t> last;
    int uploads = 0;
};

// A constant colour in RGBA8, 4 x 4 with one level.
substance::Graph ConstantGraph(uint32_t base, float r, float g, float b)
{
    substance::Graph graph;
    graph.prototype = "flat";
    // The sizes are log2 values, so {2, 2} means 4 x 4 pixels.
    graph.inputs.push_back(MakeInput(base + 1, "$outputsize", substance::kInputInteger2, {2, 2}, 0, 12));
    graph.inputs.push_back(MakeInput(base + 2, "$randomseed", substance::kInputInteger1, {0}, 0, 1000));
    // No node reads "light". Changing it makes the material's inputs differ while the computed
    // colour stays the same, which the cache and queue tests rely on.
    graph.inputs.push_back(MakeInput(base + 3, "light", substance::kInputFloat1, {0.5f}));
    substance::Output output;
    output.uid = base + 10;
    output.identifier = "diffuse";
    output.mipCount = 1;
    output.nodes.push_back(MakeNode(substance::kNodeConstant, {}, {r, g, b, 1}));
    graph.outputs.push_back(output);
    return graph;
}

// Runs each test against a system of its own, without a worker thread unless the test makes
// another. Objects come from Make, Archive and Material and are destroyed in TearDown; Generate
// plays the part of the worker and then of the frame's Update.
class SubstanceSystemTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The variable is set before the caching manager is released, so that a manager made
        // afterwards finds the test's own folder.
        setenv("XDG_CACHE_HOME", m_CacheHome.Path().c_str(), 1);
        ReleaseCachingManager();
        SetGfxDevice(&device);
        DestroySubstanceSystem();
        // The old system goes first and the switch is set before the new one is created, so the
        // new one comes up without a thread and WorkerStep is the only thing that moves its
        // queues.
        SubstanceSystem::SetStartWorker(false);
        CreateSubstanceSystem();
        system = GetSubstanceSystem();
    }
    void TearDown() override
    {
        // Newest first: Material makes its textures after the material, and the archive is made
        // before both, so the archive is destroyed last.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyOneObject(*it);
        // Counted after the objects are gone but before the system is, so that blocks still held
        // because of a material show up here.
        EXPECT_EQ(SubstanceSystem::LiveEngineBlocks(), 0) << "engine blocks left behind";
        DestroySubstanceSystem();
        // Puts the real worker back for whatever runs next in this process. The switch has to
        // change before the system is created again.
        SubstanceSystem::SetStartWorker(true);
        SubstanceSystem::SetLogicalProcessorsForTests(0);
        CreateSubstanceSystem();
        // The device is a member of the fixture, so the global pointer must be cleared before the
        // fixture is destroyed.
        SetGfxDevice(nullptr);
        ReleaseCachingManager();
        unsetenv("XDG_CACHE_HOME");
    }

    template <class T>
    T* Make()
    {
        auto* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                               kCreateObjectDefault));
        // TearDown destroys everything in this list. A test that destroys an object itself must
        // take it out of the list first, or it would be destroyed twice.
        m_Objects.push_back(object);
        return object;
    }

    SubstanceArchive* Archive(const std::vector<uint8_t>& package)
    {
        auto* archive = Make<SubstanceArchive>();
        // The bytes go in unchecked, so an archive can also hold junk for the failure tests.
        archive->GetPackageDataForWriting().assign(package.data(), package.data() + package.size());
        return archive;
    }

    // A material of the graph with one RAW texture per output, its inputs as the graph declares them.
    ProceduralMaterial* Material(SubstanceArchive* archive, const substance::Graph& graph, int behavior = 1)
    {
        auto* material = Make<ProceduralMaterial>();
        material->SetSubstancePackage(PPtr<SubstanceArchive>(archive));
        material->SetPrototypeName(graph.prototype);
        material->SetLoadingBehavior(behavior);
        std::vector<SubstanceInput> inputs;
        for (size_t i = 0; i < graph.inputs.size(); ++i)
        {
            SubstanceInput input;
            input.name = graph.inputs[i].identifier;
            input.internalType = int(graph.inputs[i].type);
            input.internalIndex = unsigned(i);
            input.internalIdentifier = graph.inputs[i].uid;
            for (int c = 0; c < 4; ++c)
                input.value.scalar[c] = graph.inputs[i].defaultValue[c];
            // Each input is listed as altering every output of the graph, so no texture is left
            // out when one input changes.
            for (const substance::Output& output : graph.outputs)
                input.alteredTexturesUID.insert(output.uid);
            inputs.push_back(input);
        }
        material->GetInputs() = inputs;
        for (const substance::Output& output : graph.outputs)
        {
            auto* texture = Make<ProceduralTexture>();
            texture->SetName(output.identifier.c_str());
            // The output's UID fills both halves: UID 10 becomes 10 * 2^32 + 10 = 42949672970. The
            // cast has to come before the shift, since shifting a 32-bit value by 32 is undefined.
            texture->SetSubstanceTextureUID(UInt64(output.uid) << 32 | output.uid);
            texture->SetFormat(1);
            material->GetTextureReferences().push_back(PPtr<ProceduralTexture>(texture));
        }
        // Comes last, once the package and the textures are attached; TextureOf reads the resolved
        // list, which follows the order of the graph's outputs.
        material->ResolveReferences();
        return material;
    }

    ProceduralTexture* TextureOf(ProceduralMaterial* material, size_t i = 0)
    {
        return material->GetResolvedTextures()[i];
    }

    // Links and computes what is queued, then uploads it.
    void Generate()
    {
        // A single step can both link and compute one material, as the first test below shows.
        // Four are run before the one Update, so work spread over a few steps is finished too.
        for (int step = 0; step < 4; ++step)
            system->WorkerStep();
        system->Update(false);
    }

    TempFolder m_CacheHome;
    PixelsDevice device;
    SubstanceSystem* system = nullptr;
    std::vector<Object*> m_Objects;
};
} // namespace

TEST_F(SubstanceSystemTest, ARebuildLinksTheMaterialComputesOnTheWorkerAndUploadsInUpdate)
{
    ProceduralMaterial* material = Material(Archive(PackageBytes({ConstantGraph(0, 0.2f, 0.6f, 1.0f)})),
                                            ConstantGraph(0, 0.2f, 0.6f, 1.0f));
    material->RebuildTextures();
    EXPECT_TRUE(material->IsProcessing()) << "waiting in the load queue";
    EXPECT_EQ(material->GetLinkedData(), nullptr);
    // One step takes the request from the load queue, links it and computes it. The pixels then
    // wait, since uploading belongs to Update.
    system->WorkerStep();
    ASSERT_NE(material->GetLinkedData(), nullptr);
    EXPECT_EQ(TextureOf(material)->GetUploadState(), ProceduralTexture::kNothingUploaded) << "uploads wait for Update";
    system->Update(false);
    EXPECT_FALSE(material->IsProcessing());
    ProceduralTexture* texture = TextureOf(material);
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kGeneratedUploaded);
    EXPECT_EQ(texture->GetDataWidth(), 4);
    // RGBA8 levels of 4 x 4, 2 x 2 and 1 x 1 take 64 + 16 + 4 = 84 bytes, although the graph's
    // output declares one level.
    ASSERT_EQ(device.last.size(), 84u) << "the texture asks for a full chain";
    // The first pixel is the constant times 255: 0.2 gives 51, 0.6 gives 153, and 1 gives 255.
    EXPECT_EQ(std::vector<uint8_t>(device.last.begin(), device.last.begin() + 4), (std::vector<uint8_t>{51, 153, 255, 255}));

    // Nothing changed: the next rebuild computes nothing and uploads nothing.
    const int uploads = device.uploads;
    material->RebuildTextures();
    Generate();
    EXPECT_EQ(device.uploads, uploads);
}

TEST_F(SubstanceSystemTest, AValueSetWithARebuildAppliesAndOneWithoutIsDroppedAtTheNextUpdate)
{
    const substance::Graph graph = ConstantGraph(0, 1, 1, 1);
    ProceduralMaterial* material = Material(Archive(PackageBytes({graph})), graph);
    material->RebuildTextures();
    Generate();
    ASSERT_NE(material->GetLinkedData(), nullptr);

    // A set value is only held back at first; the getter keeps returning the applied one, here the
    // default 0.5.
    material->SetInputFloat("light", 0.75f);
    EXPECT_EQ(material->GetInputFloat("light"), 0.5f) << "held for the rebuild";
    // This Update ends the frame in which the value was set. As no rebuild was asked for by then,
    // 0.75 is discarded, and the work done by Generate finds nothing to apply.
    system->Update(false);
    Generate();
    EXPECT_EQ(material->GetInputFloat("light"), 0.5f) << "dropped: no rebuild was asked in that frame";

    material->SetInputFloat("light", 0.25f);
    material->RebuildTextures();
    material->RebuildTextures();
    // Set after both requests but before the frame's Update, so it still joins the queued request
    // and replaces 0.25, which the getter never shows.
    material->SetInputFloat("light", 0.125f);
    system->Update(false);
    EXPECT_EQ(material->GetInputFloat("light"), 0.5f) << "queued, not applied yet";
    // The held values are applied when the worker takes up the request, not in Update.
    system->WorkerStep();
    EXPECT_EQ(material->GetInputFloat("light"), 0.125f) << "the later value went into the one queued request";
    system->Update(false);
    EXPECT_FALSE(material->IsProcessing()) << "the second request added nothing";
}

TEST_F(SubstanceSystemTest, OneUpdateUploadsAtMost41FinishedComputations)
{
    const substance::Graph graph = ConstantGraph(0, 1, 1, 1);
    ProceduralMaterial* material = Material(Archive(PackageBytes({graph})), graph);
    for (int i = 0; i < 50; ++i)
    {
        // The requests are handed over as raw pointers and the test deletes none of them; they
        // belong to the system from AppendFinished on.
        auto* request = new SubstanceRequest();
        request->material = material;
        system->AppendFinished(request);
    }
    system->Update(false);
    // 50 finished requests less the 41 of one Update leave 9 for the next.
    EXPECT_EQ(system->FinishedCount(), 9u);
    system->Update(false);
    EXPECT_EQ(system->FinishedCount(), 0u);

    // Nothing of the current generation: the wait returns at once and counts nothing.
    system->IncrementLoadGeneration();
    // Starts with a total of 5 and nothing done. A wait that found work would have moved one of
    // the two numbers.
    LoadProgress progress(nullptr, 1.0f, 5.0f);
    system->WaitForGeneration(&progress);
    EXPECT_EQ(progress.GetTotal(), 5.0f);
    EXPECT_EQ(progress.GetCurrent(), 0.0f);
}

TEST_F(SubstanceSystemTest, MaterialsOfOneBatchShareAHandleAndAPackageThatCannotLinkFailsAlone)
{
    const substance::Graph graph = GradientGraph(0, 2);
    SubstanceArchive* archive = Archive(PackageBytes({graph}));
    ProceduralMaterial* first = Material(archive, graph);
    ProceduralMaterial* second = Material(archive, graph);
    ProceduralMaterial* third = Material(archive, graph);
    const std::vector<uint8_t> junk = {'Z', 'S', 'B', 'S', 9, 9, 9};
    ProceduralMaterial* broken = Material(Archive(junk), graph);
    for (SubstanceInput& input : broken->GetInputs())
        input.internalIdentifier = 0;
    // The broken material is queued second, so its failure falls in the middle of the batch and
    // must not keep the two behind it from linking.
    for (ProceduralMaterial* material : {first, broken, second, third})
        material->RebuildTextures();
    // A single step deals with the whole batch: the failure and the shared handle are both visible
    // right after it.
    system->WorkerStep();
    EXPECT_EQ(CountLogEntries(LogType_Error, "Failed to initialize substance linker"), 1);
    EXPECT_TRUE(broken->GetFlags() & kProceduralCannotGenerate);
    ASSERT_NE(first->GetLinkedData(), nullptr);
    EXPECT_EQ(second->GetLinkedData(), first->GetLinkedData());
    EXPECT_EQ(third->GetLinkedData(), first->GetLinkedData());
    // One reference for each material that linked from the archive; the broken one has an archive
    // of its own and adds none.
    EXPECT_EQ(first->GetLinkedData()->refCount, 3);
    EXPECT_FALSE(archive->IsPushed()) << "the link state is reset after the batch";
    Generate();
    for (ProceduralMaterial* material : {first, second, third})
        EXPECT_EQ(TextureOf(material)->GetUploadState(), ProceduralTexture::kGeneratedUploaded);
    EXPECT_TRUE(system->GetBudgetHolder() != nullptr);

    // The shared handle goes with its last material.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), first));
    // Already taken off the list, so TearDown will not destroy it again. Its reference goes with
    // it, 3 - 1 = 2, and the handle stays alive for the other two.
    DestroyOneObject(first);
    EXPECT_EQ(second->GetLinkedData()->refCount, 2);
    EXPECT_EQ(system->GetBudgetHolder() == first, false) << "a destroyed material holds no budget";
}

TEST_F(SubstanceSystemTest, FixedSizeAndSeedAreNeitherPushedNorRequiredAndUsageThreeShufflesChannels)
{
    const substance::Graph graph = ConstantGraph(0, 0.2f, 0.6f, 1.0f);
    ProceduralMaterial* material = Material(Archive(PackageBytes({graph})), graph);
    material->SetFlags(kProceduralFixedSizeAndSeed);
    // 3 selects the shuffled channel layout for this texture; it is set before the rebuild so that
    // the computed pixels go through the shuffle.
    TextureOf(material)->SetLightmapFormat(3);
    material->RebuildTextures();
    Generate();
    ASSERT_NE(material->GetLinkedData(), nullptr) << "linked without the two inputs on the handle";
    ASSERT_EQ(TextureOf(material)->GetUploadState(), ProceduralTexture::kGeneratedUploaded);
    // Red, green and blue the inverted green (1 - 0.6), alpha the red.
    ASSERT_GE(device.last.size(), 4u);
    // In bytes: green 0.6 is 153 and 255 - 153 = 102, while red 0.2 is 51.
    EXPECT_EQ(std::vector<uint8_t>(device.last.begin(), device.last.begin() + 4), (std::vector<uint8_t>{102, 102, 102, 51}));
}

TEST_F(SubstanceSystemTest, ASecondStartReadsTheCacheAndADamagedFileIsDeletedAndComputed)
{
    const substance::Graph blue = ConstantGraph(0, 0, 0, 1);
    ProceduralMaterial* material = Material(Archive(PackageBytes({blue})), blue, 4);
    // The hash is what ties a material to its cached files. The later materials get the same byte,
    // so they look in the same folder although their package differs.
    material->GetHash().bytes[0] = 7;
    EXPECT_FALSE(material->IsCachedDataAvailable());
    material->RebuildTextures();
    Generate();
    ASSERT_EQ(TextureOf(material)->GetUploadState(), ProceduralTexture::kGeneratedUploaded);
    EXPECT_TRUE(material->GetFlags() & kProceduralCacheSaved);
    EXPECT_TRUE(material->IsCachedDataAvailable());
    const std::string folder = material->GetCacheFolder();
    // The file is named after the output's UID, 0 + 10 for this graph.
    const std::string file = folder + "/10.cache";
    ASSERT_TRUE(std::filesystem::exists(file));
    // A header of 16 bytes, then the 84 bytes of the 4 x 4 chain (64 + 16 + 4).
    EXPECT_EQ(std::filesystem::file_size(file), 16u + 84u);

    // The next start has a package that would compute red: the cache answers blue.
    const substance::Graph red = ConstantGraph(0, 1, 0, 0);
    ProceduralMaterial* again = Material(Archive(PackageBytes({red})), red, 4);
    again->GetHash().bytes[0] = 7;
    again->RebuildTextures();
    Generate();
    ASSERT_EQ(TextureOf(again)->GetUploadState(), ProceduralTexture::kGeneratedUploaded);
    // Blue can only have come from the file, as this material's own package computes red.
    EXPECT_EQ(std::vector<uint8_t>(device.last.begin(), device.last.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

    // A changed input neither reads nor writes the cache.
    again->SetInputFloat("light", 0.9f);
    again->RebuildTextures();
    Generate();
    // "light" has no influence on the colour, so the change from blue to red shows that the
    // package was computed and the cached file passed over.
    EXPECT_TRUE(again->GetFlags() & kProceduralInputsChangedSinceCache);
    EXPECT_EQ(std::vector<uint8_t>(device.last.begin(), device.last.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    // Damaged files: cut short, or a size that is not the shape's.
    for (int damage = 0; damage < 2; ++damage)
    {
        SCOPED_TRACE(damage);
        // Filled from the file on each pass. The second pass therefore damages the file that the
        // first pass's new material wrote, not the one already cut short.
        std::vector<char> bytes(16 + 84, 0);
        {
            // The inner block closes the reader before the same file is truncated and written
            // below.
            std::ifstream in(file, std::ios::binary);
            in.read(bytes.data(), std::streamsize(bytes.size()));
        }
        // 40 bytes keep the header and only 24 of the 84 pixel bytes.
        if (damage == 0)
            bytes.resize(40);
        else
        {
            // Byte 12 is the low byte of the stored size, so 84 becomes 200. The file is stretched
            // to 16 + 200 bytes to agree with it, which leaves the shape, needing 84, as the only
            // thing that contradicts the size.
            bytes[12] = char(200);
            bytes.resize(16 + 200);
        }
        // The stream is a temporary and closes at the end of the statement, so the damaged bytes
        // are on disk before the next check.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_FALSE(material->IsCachedDataAvailable());
        // A new material has nothing generated yet and no changed inputs, so it tries the cache
        // first and must fall back to computing.
        ProceduralMaterial* third = Material(Archive(PackageBytes({red})), red, 4);
        third->GetHash().bytes[0] = 7;
        third->RebuildTextures();
        Generate();
        EXPECT_EQ(std::vector<uint8_t>(device.last.begin(), device.last.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}))
            << "computed";
        EXPECT_TRUE(third->IsCachedDataAvailable()) << "and cached again";
    }
}

TEST_F(SubstanceSystemTest, BudgetsFollowTheCacheSizeAndProcessorUsage)
{
    uint8_t bytes[32];
    SubstanceSystem::FillProcessorBytes(2, 1, bytes);
    EXPECT_EQ(bytes[0], 9) << "one processor: half of it is still processor 0";
    EXPECT_EQ(bytes[1], 1);
    SubstanceSystem::FillProcessorBytes(1, 8, bytes);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_EQ(bytes[1], 1);
    // Usage 2 covers half the processors: of 8, the bytes 0 to 3 get 9 and byte 4 onwards is
    // expected to be 1. With one processor the half would round down to none, so processor 0 is
    // kept. Usage 1 marks processor 0 alone, and usage 3 also marks byte 31, well past the 8
    // processors.
    SubstanceSystem::FillProcessorBytes(2, 8, bytes);
    EXPECT_EQ(bytes[3], 9);
    EXPECT_EQ(bytes[4], 1);
    SubstanceSystem::FillProcessorBytes(3, 8, bytes);
    EXPECT_EQ(bytes[31], 9);

    constexpr uint32_t kMiB = 1048576u;
    // Indexed by the cache size setting. The last two are no larger steps: 3 gives 0 and 4 gives a
    // single byte, which the processing budget replaces with 128 MiB.
    const uint32_t budgets[5] = {128 * kMiB, 256 * kMiB, 512 * kMiB, 0, 1};
    for (int size = 0; size < 5; ++size)
        EXPECT_EQ(SubstanceSystem::BudgetBytes(size, false), budgets[size]) << size;
    EXPECT_EQ(SubstanceSystem::BudgetBytes(4, true), 128 * kMiB) << "processing never gets one byte";

    ProceduralMaterial* material = Make<ProceduralMaterial>();
    material->SetCacheSize(0);
    EXPECT_EQ(material->GetProcessingCacheSize(), 1) << "the processing budget is a step larger";

    system->SetProcessorUsage(2);
    EXPECT_EQ(system->GetWorkerPriority(), kNormalPriority);
    system->SetProcessorUsage(3);
    EXPECT_EQ(system->GetWorkerPriority(), kNormalPriority);
    // Only usage 1 lowers the worker's priority. It is set after 3, so the change back down is
    // covered as well.
    system->SetProcessorUsage(1);
    EXPECT_EQ(system->GetWorkerPriority(), kLowPriority);
    EXPECT_EQ(ProceduralMaterial::GetProcessorUsage(), 1);
}

TEST_F(SubstanceSystemTest, OnTheWorkerARebuildImmediatelyReturnsGeneratedTexturesAndDestructionWaits)
{
    // Replaces the system SetUp made by one with a real thread. The fixture's pointer has to be
    // fetched again, as the old system is gone.
    DestroySubstanceSystem();
    SubstanceSystem::SetStartWorker(true);
    CreateSubstanceSystem();
    system = GetSubstanceSystem();
    const substance::Graph graph = StoneGraph(0, 4);
    ProceduralMaterial* material = Material(Archive(PackageBytes({graph})), graph);
    // Needed for reading pixels back at the end of this part; it is set before the rebuild that
    // produces them.
    material->SetFlags(kProceduralReadable);
    EXPECT_FALSE(material->RebuildTexturesImmediately()) << "false even when rebuilt";
    EXPECT_FALSE(material->IsProcessing());
    for (ProceduralTexture* texture : material->GetResolvedTextures())
        EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kGeneratedUploaded) << texture->GetName();
    ColorRGBA32 corner[1];
    EXPECT_TRUE(TextureOf(material)->GetPixels32(0, 0, 1, 1, corner));

    // Destroyed while its rebuild may be computing: it waits, and nothing of it is uploaded later.
    material->SetInputFloat("$randomseed", 9);
    material->RebuildTextures();
    system->Update(false);
    // Counted after the Update that follows the request, so whatever that Update uploaded itself
    // is not held against the destroyed material.
    const int uploads = device.uploads;
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), material));
    // The worker may be using the material's data at this moment, so destruction has to wait for
    // it. The three Updates afterwards would show a finished result that was left in the queue.
    DestroyOneObject(material);
    for (int frame = 0; frame < 3; ++frame)
        system->Update(false);
    EXPECT_EQ(device.uploads, uploads);
}

TEST_F(SubstanceSystemTest, StoppingRebuildsDropsQueuedOnesAndLetsComputedOnesUpload)
{
    const substance::Graph graph = ConstantGraph(0, 1, 1, 1);
    ProceduralMaterial* material = Material(Archive(PackageBytes({graph})), graph);
    material->RebuildTextures();
    system->WorkerStep();
    // The computation is done and only its upload is outstanding. Clearing the queue removes
    // waiting requests, not finished ones.
    ProceduralMaterial::ClearRebuildQueue();
    system->Update(false);
    EXPECT_EQ(TextureOf(material)->GetUploadState(), ProceduralTexture::kGeneratedUploaded) << "computed before the stop";

    material->SetInputFloat("light", 0.25f);
    material->RebuildTextures();
    // This time the request has not reached the worker, so it goes, and 0.25 goes with it.
    ProceduralMaterial::ClearRebuildQueue();
    Generate();
    EXPECT_FALSE(material->IsProcessing());
    EXPECT_EQ(material->GetInputFloat("light"), 0.5f) << "the queued request and its value were dropped";
}

TEST_F(SubstanceSystemTest, AnAnimatedMaterialAdvancesItsTimeInUpdateByItsRate)
{
    auto* time = Make<TimeManager>();
    time->Reset();
    time->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(kManagerSlotTimeManager, time);
    const substance::Graph graph = ConstantGraph(0, 1, 1, 1);
    ProceduralMaterial* material = Material(Archive(PackageBytes({graph})), graph);
    // The graph declares no "$time", so the input is appended by hand, with type 0 for a single
    // float.
    SubstanceInput clock;
    clock.name = "$time";
    clock.internalType = 0;
    material->GetInputs().push_back(clock);
    material->SetFlags(kProceduralAnimated);
    system->AddAnimatedMaterial(material);
    const struct
    {
        double now;
        // The time expected after an Update at that moment. 0.03 is too soon for a step, 0.05 is
        // enough; 0.08 is only 0.03 past the last step, and 0.1 is 0.05 past it. When the clock
        // goes back to 0.02, the input follows at once.
        float expected;
    } frames[] = {{0.03, 0.0f}, {0.05, 0.05f}, {0.08, 0.05f}, {0.1, 0.1f}, {0.02, 0.02f}};
    for (const auto& frame : frames)
    {
        time->SetTime(frame.now);
        system->Update(false);
        // No worker step runs in this loop, so unlike "light" the new time can be read straight
        // after Update.
        EXPECT_FLOAT_EQ(material->GetInputFloat("$time"), frame.expected) << frame.now;
    }
    EXPECT_TRUE(material->IsProcessing()) << "each step asked for a rebuild";
    // The slot must be emptied before TearDown destroys the manager, or it would point at a dead
    // object.
    SetManagerInSlot(kManagerSlotTimeManager, nullptr);
}
