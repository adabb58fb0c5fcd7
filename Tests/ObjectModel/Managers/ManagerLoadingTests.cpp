// Filling the manager table: the global managers from the main data file at
// start-up, validation, and the level managers around a level load.

#include "Runtime/ObjectModel/Managers/ManagerLoading.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tests/ObjectModel/TestSupport/LoadingTestClasses.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <algorithm>
#include <string>
#include <vector>

// Fixture for the whole life of the managers: a test writes a main data file with a chosen set of
// them, or fills slots from code, then calls the loading functions and looks at the table, the
// finish-loading log and the console text. The helpers and the loading functions work on the same
// table, so a test sees whatever its earlier steps left in the slots.
class ManagerLoadingTest : public LoadingTest
{
protected:
    // Takes the class IDs from the table in slot order and drops those in without, so a test can
    // write a main data file that lacks just the managers it names. The table's class IDs must be
    // filled in before this is called.
    static std::vector<int> GlobalManagerClasses(const std::vector<int>& without = {})
    {
        std::vector<int> classes;
        for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
        {
            const int classID = GetManagerTable().classID[slot];
            if (std::find(without.begin(), without.end(), classID) == without.end())
                classes.push_back(classID);
        }
        return classes;
    }

    // A main data file holding one manager of each class (path IDs from 1), made
    // by the data builder and opened under pathName.
    void WriteMainData(const std::string& pathName, const std::vector<int>& classes)
    {
        databuilder::DataBuilder builder;
        builder.AddFile(pathName);
        for (int classID : classes)
            builder.AddObject(pathName, "", classID, nlohmann::json::object());
        // The ASSERT macros leave the function with a bare return, which is why this helper
        // returns void and hands nothing back.
        ASSERT_TRUE(builder.WriteFile(pathName, m_Folder / pathName)) << builder.GetErrorText();
        ASSERT_TRUE(Store().LoadStream(pathName.c_str(), (m_Folder / pathName).c_str()));
    }

    // Gives the slot a manager of the slot's own class with no file behind it. The slot is set
    // explicitly, so the test does not depend on a later search for live managers.
    static Object* CreateFromCodeInSlot(int slot)
    {
        Object* manager = CreateGameManagerFromCode(GetManagerTable().classID[slot]);
        SetManagerInSlot(slot, manager);
        return manager;
    }
};

TEST_F(ManagerLoadingTest, PreloadReadsTheFiveStartUpSettingsFromTheMainData)
{
    WriteMainData("mainData", GlobalManagerClasses());
    EXPECT_EQ(PreloadGlobalManagers("mainData"), "");

    const int preloaded[] = {kManagerSlotPlayerSettings, kManagerSlotInputManager, kManagerSlotBuildSettings,
                             kManagerSlotGraphicsSettings, kManagerSlotQualitySettings};
    // Five records and no more: the other global managers are in the file too but must not be read
    // yet. The loop below indexes this log, so a wrong size has to stop the test.
    ASSERT_EQ(FinishLoadingLog().finished.size(), 5u);
    // The managers must finish in the order of this list. Their position is also the i in the
    // error texts of the next test: player settings are 0, graphics settings 3 and quality
    // settings 4.
    for (int i = 0; i < 5; ++i)
    {
        Object* manager = GetManagerFromSlot(preloaded[i]);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->GetClassID(), GetManagerTable().classID[preloaded[i]]);
        EXPECT_TRUE(manager->IsPersistent());
        EXPECT_EQ(FinishLoadingLog().finished[i].instanceID, manager->GetInstanceID());
        EXPECT_EQ(FinishLoadingLog().finished[i].loadMode, kDidLoadFromDisk);
    }
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotAudioManager));
}

// Each error text carries two numbers: the slot after the # sign and the position in the preload
// order after i=. Graphics settings sit in slot 6 but are read fourth, hence #6 and i=3. With two
// settings missing only the earlier one is reported, as the noPlayer case shows.
TEST_F(ManagerLoadingTest, PreloadStopsAtTheFirstMissingSetting)
{
    const struct
    {
        const char* pathName;
        std::vector<int> without;
        const char* error;
    } cases[] = {
        {"noQuality", {ClassID(QualitySettings)}, "Could..... not preload global game manager #11   i=4"},
        {"noPlayer", {ClassID(PlayerSettings), ClassID(QualitySettings)},
         "Could..... not preload global game manager #0   i=0"},
        {"noGraphics", {ClassID(GraphicsSettings)}, "Could..... not preload global game manager #6   i=3"},
    };
    for (const auto& c : cases)
    {
        // Each case opens a file under its own name, and the slots are not reset in between.
        WriteMainData(c.pathName, GlobalManagerClasses(c.without));
        EXPECT_EQ(PreloadGlobalManagers(c.pathName), c.error);
    }
    // Slots before the failing one keep their managers; the failing one is empty.
    EXPECT_TRUE(IsManagerSlotSet(kManagerSlotBuildSettings));
    // The first case had filled this slot, as it failed only at i=4. Finding it empty shows that
    // the last case, failing at i=3, cleared the old manager instead of leaving it in place.
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotGraphicsSettings));
    // A main data file that is not open holds nothing.
    EXPECT_EQ(PreloadGlobalManagers("neverOpened"), "Could..... not preload global game manager #0   i=0");
}

// Runs the two start-up steps in order: the preload, then the load of the global managers. The
// audio manager is not among the five preloaded ones, so its absence passes the first step and the
// second has to make up for it.
TEST_F(ManagerLoadingTest, AMissingGlobalManagerIsCreatedFromCodeAndFillsItsSlot)
{
    WriteMainData("mainData", GlobalManagerClasses({ClassID(AudioManager)}));
    ASSERT_EQ(PreloadGlobalManagers("mainData"), "");
    ConsoleCapture capture;
    const EngineString result = PlayerLoadGlobalManagers("mainData");
    const std::string printed = capture.Stop();

    EXPECT_EQ(result, "");
    // The class ID, not the slot.
    EXPECT_NE(printed.find("Loading manager failed, creating from code 11\n"), std::string::npos);
    // The search starts one character past the first match, so it would find a second fallback
    // line. Finding none proves that a single manager was made from code.
    EXPECT_EQ(printed.find("creating from code", printed.find("code 11") + 1), std::string::npos);
    Object* audio = GetManagerFromSlot(kManagerSlotAudioManager);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetClassID(), ClassID(AudioManager));
    EXPECT_STREQ(audio->GetName(), "AudioManager");
    EXPECT_FALSE(audio->IsPersistent());
    int audioFinished = 0;
    for (const FinishLoadingRecord& record : FinishLoadingLog().finished)
    {
        if (record.instanceID != audio->GetInstanceID())
            continue;
        ++audioFinished;
        // A manager made from code has not been read from disk, so it is finished with the default
        // mode and not with kDidLoadFromDisk.
        EXPECT_EQ(record.loadMode, kDefaultAwakeFromLoad);
    }
    EXPECT_EQ(audioFinished, 1);
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
    {
        ASSERT_TRUE(IsManagerSlotSet(slot)) << slot;
        // The audio manager alone has no file behind it; the others came from the main data and
        // are persistent.
        EXPECT_EQ(GetManagerFromSlot(slot)->IsPersistent(), slot != kManagerSlotAudioManager) << slot;
    }

    // From now on stored objects get IDs above 10000 and run-time objects below -10000.
    EXPECT_EQ(Store().GetInstanceIDFor("level0", 1), 10002);
    // Run-time IDs count downwards: the first one after the reserved range is -10002, the mirror
    // of the 10002 just given to a stored object.
    Object* runtime = NewTestObject<TestTexture2D>();
    EXPECT_EQ(runtime->GetInstanceID(), -10002);
}

// The second time manager comes from the file. The load names the class in its error, empties the
// slot instead of picking one of the two, and leaves the ID range unreserved.
TEST_F(ManagerLoadingTest, LoadingGlobalManagersFailsOnDuplicatesAndReservesNothing)
{
    WriteMainData("mainData", GlobalManagerClasses());
    // One more time manager alive than the table can take.
    CreateGameManagerFromCode(ClassID(TimeManager));
    ConsoleCapture capture;
    const EngineString result = PlayerLoadGlobalManagers("mainData");
    capture.Stop();

    EXPECT_EQ(result, "PlayerLoadGlobalManagers:  Too many instances of TimeManager\n");
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotTimeManager));
    // Without the reservation a stored object gets a low ID, not the 10002 seen after a successful
    // load.
    EXPECT_LT(Store().GetInstanceIDFor("level0", 1), 10000);
}

// Validation goes by the managers that are alive, not by what the slots hold: a slot is filled
// when its class has one instance and emptied when it has none or several. Only the global classes
// add text to the result.
TEST_F(ManagerLoadingTest, ValidationReportsMissingAndDuplicateGlobalManagersOnly)
{
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
        CreateFromCodeInSlot(slot);
    CreateGameManagerFromCode(ClassID(TimeManager));
    // Destroying the manager also empties its slot, so validation finds no audio manager alive.
    DestroyOneObject(GetManagerFromSlot(kManagerSlotAudioManager));
    // Two of a level manager are not a start-up problem.
    CreateGameManagerFromCode(ClassID(RenderSettings));
    Object* render = CreateGameManagerFromCode(ClassID(RenderSettings));
    Object* scene = CreateGameManagerFromCode(ClassID(SceneSettings));
    // The slot is set on purpose: the check below then shows that validation empties it because of
    // the second instance.
    SetManagerInSlot(kManagerSlotRenderSettings, render);

    EXPECT_EQ(ValidateManagerTable(), " Missing AudioManager Too many instances of TimeManager");
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotAudioManager));
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotTimeManager));
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotRenderSettings));
    // The test never put this manager in its slot; validation found it as the only live instance.
    EXPECT_EQ(GetManagerFromSlot(kManagerSlotSceneSettings), scene);
    EXPECT_TRUE(IsManagerSlotSet(kManagerSlotPlayerSettings));
}

// Follows the end of a level load: objects made for the loading thread are queued and registered,
// then the table is resolved. That step finishes the queued managers and gives each slot a
// manager, either a live one or one made from code.
TEST_F(ManagerLoadingTest, ALevelLoadFinishesItsManagersFirstAndRefillsEverySlot)
{
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
        CreateFromCodeInSlot(slot);
    Object* halo = CreateGameManagerFromCode(ClassID(HaloManager));
    Object* otherHalo = CreateGameManagerFromCode(ClassID(HaloManager));
    // Creating managers from code may leave records of its own. Clearing the log makes index 0 the
    // first object finished by the resolve step.
    FinishLoadingLog().finished.clear();

    // The level brought its scene settings and a texture, read on the loading thread.
    ActivationQueue queue(kMemTempAlloc);
    Object* scene = Object::CreateByClassID(ClassID(SceneSettings), 10002, kMemBaseObject, kCreateObjectFromNonMainThread);
    Object* texture = Object::CreateByClassID(ClassID(Texture2D), 10004, kMemBaseObject, kCreateObjectFromNonMainThread);
    // The texture goes in first, so the scene settings can be finished first only because of their
    // priority, not because of the order of adding.
    queue.Add(texture);
    queue.Add(scene);
    queue.RegisterAll();
    ConsoleCapture capture;
    ResolveManagerTableAfterLoad(queue);
    const std::string printed = capture.Stop();

    ASSERT_GE(FinishLoadingLog().finished.size(), 1u);
    EXPECT_EQ(FinishLoadingLog().finished[0].instanceID, 10002);
    EXPECT_EQ(FinishLoadingLog().finished[0].loadMode, kDidLoadThreaded);
    // Only the manager group is drained; the texture stays queued in its own group.
    EXPECT_EQ(queue.GetCount(ActivationQueue::kGameManagerPriority), 0u);
    EXPECT_EQ(queue.GetCount(ActivationQueue::kAssetPriority), 1u);
    EXPECT_EQ(GetManagerFromSlot(kManagerSlotSceneSettings), scene);

    // Missing level managers are made from code without a word; duplicates are logged.
    Object* render = GetManagerFromSlot(kManagerSlotRenderSettings);
    ASSERT_NE(render, nullptr);
    EXPECT_STREQ(render->GetName(), "RenderSettings");
    EXPECT_EQ(printed.find("Loading manager failed"), std::string::npos);
    // std::min compares the pointers: of the two live managers the one at the lower address is
    // expected, whichever was made first. A duplicate still fills the slot here, whereas
    // ValidateManagerTable leaves the slot of a duplicated class empty.
    EXPECT_EQ(GetManagerFromSlot(kManagerSlotHaloManager), std::min(halo, otherHalo));
    EXPECT_TRUE(LogContains("Multiple managers are loaded of type: HaloManager"));
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        EXPECT_TRUE(IsManagerSlotSet(slot)) << slot;
}

namespace
{
// Shared by the destroy hook, which is a plain function without user data, and the test that reads
// the list afterwards.
std::vector<int>& DestroyedClasses()
{
    static std::vector<int> classes;
    return classes;
}

void DestroyAndRecord(Object* manager)
{
    // The class ID has to be read before the destruction, as the manager is gone afterwards.
    DestroyedClasses().push_back(manager->GetClassID());
    DestroyOneObject(manager);
}
} // namespace

TEST_F(ManagerLoadingTest, DestroyingTheLevelManagersEmptiesTheirSlotsOnly)
{
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        CreateFromCodeInSlot(slot);
    // A manager in two slots is destroyed once.
    SetManagerInSlot(kManagerSlotHaloManager, GetManagerFromSlot(kManagerSlotRenderSettings));
    // IDs are kept instead of pointers, because the pointers dangle once the managers are
    // destroyed. The ID of the render settings is in the list twice.
    std::vector<InstanceID> levelManagers;
    for (int slot = kGlobalManagerSlotCount; slot < kManagerSlotCount; ++slot)
        levelManagers.push_back(GetManagerFromSlot(slot)->GetInstanceID());

    // The scene's destruction rules install themselves; without them managers go plainly.
    SetGameManagerDestroyFunction(DestroyAndRecord);
    DestroyLevelManagers();
    // Taking the hook out keeps the second DestroyLevelManagers below off the record and sends it
    // down the plain path.
    SetGameManagerDestroyFunction(nullptr);

    // The order counts in this comparison. The render settings appear once although two slots held
    // them, and HaloManager is absent because no slot pointed at it any more.
    EXPECT_EQ(DestroyedClasses(), (std::vector<int>{ClassID(SceneSettings), ClassID(RenderSettings),
                                                    ClassID(LightmapSettings), ClassID(NavMeshSettings)}));
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        EXPECT_EQ(IsManagerSlotSet(slot), slot < kGlobalManagerSlotCount) << slot;
    for (InstanceID instanceID : levelManagers)
        EXPECT_EQ(Object::IDToPointer(instanceID), nullptr);
    // The halo manager left the table when the render settings took its slot; it still lives.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(HaloManager)), 1);

    for (int slot = kGlobalManagerSlotCount; slot < kManagerSlotCount; ++slot)
        CreateFromCodeInSlot(slot);
    DestroyLevelManagers();
    // The managers of the second round are all gone, the new halo manager included. The one still
    // counted is the halo manager that lost its slot in the first round.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(LevelGameManager)), 1);
}
