// The time, input and tag settings as the player gets them: objects of a
// "mainData" file made by the data builder, loaded through the object store.

#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TypeNodeFactory.h"
#include "Tests/ObjectModel/TestSupport/TestDataFolder.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

using nlohmann::json;

namespace
{
// An input axis as version 1 data stored it.
struct InputAxisVersion1
{
    // These fields are a subset of today's axis: there is no type, dead zone or negative key, so
    // the reader has to cope without them.
    EngineString m_Name;
    EngineString positiveButton;
    float gravity = 0;
    float sensitivity = 0;
    static const char* GetTypeString() { return "InputAxis"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The names must equal those of the current InputAxis, because old fields find their place
        // by name.
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(positiveButton, "positiveButton");
        transfer.Transfer(gravity, "gravity");
        transfer.Transfer(sensitivity, "sensitivity");
    }
};
} // namespace

// Makes the struct known to the data builder under this name, so that a JSON layout can use it, as
// "vector<InputAxisVersion1>" does below.
DATABUILDER_REGISTER_TYPE("InputAxisVersion1", InputAxisVersion1)

class MainDataSettingsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The folder has to be in place before any test writes mainData into it. An empty result
        // means it could not be set up, and the test stops there.
        m_Folder = UseAsDataFolder(m_Data);
        ASSERT_FALSE(m_Folder.empty());
        CreateObjectStore();
    }
    void TearDown() override
    {
        DestroyLiveObjectsAndStore();
    }

    // Writes mainData and opens it as the player does.
    void OpenMainData(databuilder::DataBuilder& builder)
    {
        // The file must be written completely before the store opens it. The name "mainData" given
        // to the store is the one LoadManager later uses to look up instance IDs.
        ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
        ASSERT_TRUE(GetObjectStore()->LoadStream("mainData", (m_Folder + "/mainData").c_str()));
    }

    // Loads a builder object through the store and puts it in its manager slot.
    template <class T>
    T* LoadManager(databuilder::DataBuilder& builder, const char* name, int slot)
    {
        // Goes from the builder's name to the object's path ID, from there to an instance ID in
        // the store, and dereferencing that ID loads the object.
        const databuilder::BuilderObject* described = builder.FindObject(name);
        // A fatal assertion can't be used in a function that returns a value, so the check is
        // followed by an explicit return.
        EXPECT_NE(described, nullptr);
        if (!described)
            return nullptr;
        Object* object = PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor("mainData", described->pathID));
        // The cast gives null when the loaded object is of another class, which the next check
        // reports with the builder's name for it.
        T* manager = dynamic_object_cast<T>(object);
        EXPECT_NE(manager, nullptr) << name;
        SetManagerInSlot(slot, manager);
        return manager;
    }

    TempFolder m_Data{"scene-maindata"};
    std::string m_Folder;
};

TEST_F(MainDataSettingsTest, TimeInputAndTagSettingsLoadFromMainData)
{
    databuilder::DataBuilder builder;
    builder.AddFile("mainData");
    // The property names are the stored field names, spaces included, and not the names of C++
    // members.
    ASSERT_NE(builder.AddObject("mainData", "time", "TimeManager",
                                {{"Fixed Timestep", 0.01}, {"Maximum Allowed Timestep", 0.25}, {"m_TimeScale", 0.5}}),
              nullptr)
        << builder.GetErrorText();
    // altPositiveButton is left out on purpose of the check below, which expects 0 for it.
    const json thrust = {{"m_Name", "Thrust"},     {"positiveButton", "space"}, {"negativeButton", "left shift"},
                         {"gravity", 2},           {"dead", 0.001},             {"sensitivity", 4},
                         {"type", 0}};
    const json stick = {{"m_Name", "Steer"}, {"type", 2}, {"axis", 1}, {"joyNum", 2}, {"dead", 0.19}, {"sensitivity", 1},
                        {"invert", true}};
    ASSERT_NE(builder.AddObject("mainData", "input", "InputManager", {{"m_Axes", json::array({thrust, stick})}}),
              nullptr)
        << builder.GetErrorText();
    // List order decides the sorting value, not the IDs: "Back" stands before "Default", so it
    // must sort below it.
    const json back = {{"name", "Back"}, {"userID", 3}, {"uniqueID", 1001}};
    const json middle = {{"name", "Default"}, {"userID", 0}, {"uniqueID", 0}};
    ASSERT_NE(builder.AddObject("mainData", "tags", "TagManager",
                                {{"tags", json::array({"Enemy", ""})},
                                 {"User Layer 8", "Terrain"},
                                 {"m_SortingLayers", json::array({back, middle})}}),
              nullptr)
        << builder.GetErrorText();
    OpenMainData(builder);

    TimeManager* time = LoadManager<TimeManager>(builder, "time", kManagerSlotTimeManager);
    InputManager* input = LoadManager<InputManager>(builder, "input", kManagerSlotInputManager);
    TagManager* tags = LoadManager<TagManager>(builder, "tags", kManagerSlotTagManager);
    ASSERT_TRUE(time && input && tags);

    EXPECT_EQ(time->GetFixedDeltaTime(), 0.01f);
    // Derived from the loaded step, 1 / 0.01 = 100, and not itself among the values given to the
    // builder.
    EXPECT_EQ(time->GetFixedTimeState().invDeltaTime, 100.0f);  // finished after loading
    EXPECT_EQ(time->GetMaximumDeltaTime(), 0.25f);
    EXPECT_EQ(time->GetTimeScale(), 0.5f);

    ASSERT_EQ(input->GetAxes().size(), 2u);
    const InputAxis& loaded = input->GetAxes()[0];
    EXPECT_EQ(loaded.GetName(), "Thrust");
    EXPECT_EQ(loaded.positiveButton, StringToKeyCode("space"));
    EXPECT_EQ(loaded.negativeButton, StringToKeyCode("left shift"));
    EXPECT_EQ(loaded.altPositiveButton, 0);

    // The loaded settings drive the frame: 0.1 s frames at time scale 0.5.
    ManualClock clock;
    // The clock is in place before the reset, so the time manager starts from controlled time. The
    // updates before the capture rate is set get the first frames out of the way.
    time->ResetTime();
    time->Update();
    time->Update();
    // A capture rate of 10 fixes each frame at 1 / 10 = 0.1 s. With the time scale of 0.5 the
    // frame's scaled delta is 0.05 s.
    time->SetCaptureFramerate(10);
    input->SetKeyState(StringToKeyCode("space"), true);
    // Joystick 2 and axis 1 match the joyNum and axis of "Steer"; a value set on another pair
    // would not reach it.
    input->SetJoystickAxisValue(2, 1, 0.595f);
    time->Update();
    // Must follow the time update, since the axis movement below uses that frame's delta time.
    input->UpdateAxes();
    // The held key moves the axis from 0 by sensitivity times scaled delta: 4 * 0.05 = 0.2.
    EXPECT_NEAR(input->GetAxis("Thrust"), 4 * 0.05f, 1e-5f);
    // The dead zone is cut off and the rest stretched to the full range: (0.595 - 0.19) / (1 -
    // 0.19) = 0.405 / 0.81 = 0.5. Invert then turns it into -0.5.
    EXPECT_NEAR(input->GetAxis("Steer"), -0.5f, 1e-5f);
    EXPECT_TRUE(input->GetButtonDown("Thrust"));

    // Tags from the settings are numbered from 20000 in list order, and "Enemy" is the first.
    EXPECT_EQ(StringToTag("Enemy"), 20000);
    EXPECT_EQ(StringToLayer("Terrain"), 8);
    // The value is the layer's position relative to "Default": index 0 minus index 1 gives -1.
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(1001), -1);
}

TEST_F(MainDataSettingsTest, OldInputSettingsReadThroughTheirStoredLayout)
{
    databuilder::DataBuilder builder;
    builder.AddFile("mainData");
    // Version 1 data: no submit or cancel axes, and axes without most of today's fields.
    const json layout = json::parse(R"([
        {"name": "m_Axes", "type": "vector<InputAxisVersion1>", "value": [
            {"m_Name": "Fire", "positiveButton": "mouse 0", "gravity": 1000, "sensitivity": 1000},
            {"m_Name": "Brake", "positiveButton": "Space", "gravity": 3, "sensitivity": 3}]}
    ])");
    // The object is stored with the layout given here in place of the class's current one, so
    // loading has to go through the conversion for old data.
    ASSERT_NE(builder.AddLayoutObject("mainData", "input", "InputManager", layout), nullptr) << builder.GetErrorText();
    OpenMainData(builder);

    InputManager* input = LoadManager<InputManager>(builder, "input", kManagerSlotInputManager);
    ASSERT_NE(input, nullptr);
    const InputManager::InputAxes& axes = input->GetAxes();
    // Two stored axes plus the two "Submit" and one "Cancel" that old data gains. The added ones
    // come after the stored ones, which keep their order.
    ASSERT_EQ(axes.size(), 5u);
    EXPECT_EQ(axes[0].GetName(), "Fire");
    EXPECT_EQ(axes[0].positiveButton, StringToKeyCode("mouse 0"));
    EXPECT_EQ(axes[0].sensitivity, 1000.0f);
    EXPECT_EQ(axes[1].GetName(), "Brake");
    EXPECT_EQ(axes[1].positiveButton, 0);  // "Space" is no key name
    EXPECT_EQ(axes[2].GetName(), "Submit");
    EXPECT_EQ(axes[3].GetName(), "Submit");
    EXPECT_EQ(axes[4].GetName(), "Cancel");
}
