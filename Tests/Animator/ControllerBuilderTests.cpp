// The data builder's controllers: the constant its description gives, the
// clip list its leaves number, and the descriptions it refuses.

#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{
// Builds an AnimatorController from a JSON description, then looks at the constant it holds, the
// clip references its leaves were numbered by, and the error text of a refused description. Build
// stores the object in the fixture's controller field, which the test bodies read and TearDown
// destroys, so a test that builds more than once has to destroy each object before the next Build
// overwrites the field. Two tests trace one accepted description each down to its indices and
// hashes; the last runs a table of refused ones.
class ControllerBuilderTest : public SceneTest
{
protected:
    // The object is created and reset before the description is read, so a refused description
    // still leaves a controller behind to destroy. nlohmann's parse throws on malformed text, so a
    // refusal under test must be valid JSON with wrong content.
    bool Build(const char* text, std::vector<std::string>& clips, std::string& error)
    {
        controller = static_cast<AnimatorController*>(
            Object::CreateByClassID(ClassID(AnimatorController), 0, kMemBaseObject, kCreateObjectDefault));
        controller->Reset();
        return databuilder::BuildDescribedController(*controller, nlohmann::json::parse(text), clips, &error);
    }
    void TearDown() override { DestroyOneObject(controller); }

    AnimatorController* controller = nullptr;
};

TEST_F(ControllerBuilderTest, LeavesNumberTheClipListAndNamesAreKept)
{
    std::vector<std::string> clips;
    std::string error;
    ASSERT_TRUE(Build(R"({"parameters": [{"name": "Speed", "type": "float", "default": 0.5}, {"name": "Jump", "type": "trigger"}],
        "layers": [{"name": "Base", "defaultState": "Move", "bodyMask": [0, 31, 58],
            "states": [{"name": "Idle", "clip": "@Idle", "tag": "Rest"},
                       {"name": "Move", "blendTree": {"parameter": "Speed", "children": [
                           {"clip": "@Idle", "threshold": 0}, {"clip": "@Walk", "threshold": 1}]}},
                       {"name": "Turn", "blendTree": {"type": "freeformCartesian", "parameter": "Speed", "parameterY": "Speed",
                           "children": [{"clip": "@Walk", "position": [0, 0]}, {"clip": "@Run", "position": [1, 1]}]}}],
            "transitions": [{"from": "Idle", "to": "Move", "conditions": [{"mode": "if", "parameter": "Jump"}]}],
            "anyStateTransitions": [{"to": "Idle", "conditions": [{"mode": "exitTime", "exitTime": 0.9}]}]}]})",
                      clips, error))
        << error;
    // One entry per leaf in state order, with repeats kept: Idle's clip is entry 0, Move's two
    // children are 1 and 2, Turn's are 3 and 4. A leaf's index is therefore its state's offset
    // plus its place in the tree.
    EXPECT_EQ(clips, (std::vector<std::string>{"@Idle", "@Idle", "@Walk", "@Walk", "@Run"}));
    const ControllerConstant& constant = *controller->GetControllerConstant();
    EngineString problem;
    EXPECT_TRUE(ValidateControllerConstant(constant, problem)) << problem.c_str();
    const StateMachineConstant& machine = *constant.m_StateMachineArray[0];
    EXPECT_EQ(machine.m_DefaultState, 1u);
    EXPECT_EQ(machine.m_StateConstantArray[1]->m_LeafInfoArray[0].m_IndexOffset, 1u);
    EXPECT_EQ(machine.m_StateConstantArray[2]->m_LeafInfoArray[0].m_IndexOffset, 3u);
    // The path ID is the CRC32 of layer name, dot and state name; StringFromID turns the same hash
    // back into text, and does so for tags as well.
    EXPECT_EQ(machine.m_StateConstantArray[0]->m_PathID, ComputeCRC32String("Base.Idle"));
    EXPECT_EQ(controller->StringFromID(ComputeCRC32String("Base.Idle")), "Base.Idle");
    EXPECT_EQ(controller->StringFromID(ComputeCRC32String("Rest")), "Rest");
    EXPECT_EQ(constant.m_DefaultValues->m_FloatValues[0], 0.5f);
    EXPECT_GT(controller->GetControllerSize(), 0u);
    const HumanPoseMask& body = constant.m_LayerArray[0]->m_BodyMask;
    // Bits 0 and 31 land in word0, giving 0x80000001, and bit 58 is bit 58 - 32 = 26 of word1.
    EXPECT_EQ(body.word0, 0x80000001u);
    EXPECT_EQ(body.word1, 1u << 26);
}

TEST_F(ControllerBuilderTest, SynchronisedLayersPlayTheirSourcesMachine)
{
    std::vector<std::string> clips;
    std::string error;
    ASSERT_TRUE(Build(R"({"layers": [
        {"name": "Base", "states": [{"name": "Idle", "clip": "@Idle"}, {"name": "Walk", "clip": "@Walk"}]},
        {"name": "Hurt", "weight": 0.5, "syncedLayer": {"source": "Base", "affectsTiming": true,
                                                        "states": {"Walk": {"clip": "@Limp"}}}}]})",
                      clips, error))
        << error;
    EXPECT_EQ(clips, (std::vector<std::string>{"@Idle", "@Walk", "@Limp"}));
    const ControllerConstant& constant = *controller->GetControllerConstant();
    // The synced layer adds no machine; it becomes motion set 1 of Base's machine, so a state
    // carries one tree index per set.
    ASSERT_EQ(constant.m_StateMachineArray.count, 1u);
    const StateMachineConstant& machine = *constant.m_StateMachineArray[0];
    EXPECT_EQ(machine.m_MotionSetCount, 2u);
    const StateConstant& idle = *machine.m_StateConstantArray[0];
    const StateConstant& walk = *machine.m_StateConstantArray[1];
    // Idle has no clip of its own in the synced layer, which -1 marks, while Walk's replacement is
    // its second tree, index 1, and its leaf takes the next free clip number, 2.
    EXPECT_EQ(idle.m_BlendTreeConstantIndexArray[1], -1);
    EXPECT_EQ(walk.m_BlendTreeConstantIndexArray[1], 1);
    EXPECT_EQ(walk.m_LeafInfoArray[1].m_IndexOffset, 2u);
    const LayerConstant& hurt = *constant.m_LayerArray[1];
    EXPECT_EQ(hurt.m_StateMachineIndex, 0u);
    EXPECT_EQ(hurt.m_StateMachineMotionSetIndex, 1u);
    EXPECT_TRUE(hurt.m_SyncedLayerAffectsTiming);
    EXPECT_EQ(hurt.m_DefaultWeight, 0.5f);
    EngineString problem;
    EXPECT_TRUE(ValidateControllerConstant(constant, problem)) << problem.c_str();
}

TEST_F(ControllerBuilderTest, DescriptionsThePlayerWouldRefuseAreRefused)
{
    struct Case
    {
        const char* description;
        // A fragment searched for anywhere in the message, so the wording around it may change.
        const char* error;
    };
    // The synced layer is refused for its order alone: Base exists but comes after S. In the last
    // tree both children sit at (1, 1).
    const Case cases[] = {
        {R"({"layers": [{"name": "L", "states": [{"name": "A", "clip": "@A"}],
             "transitions": [{"from": "A", "to": "B"}]}]})", "\"to\" names no state"},
        {R"({"layers": [{"name": "L", "states": [{"name": "A", "blendTree": {"parameter": "Speed",
             "children": [{"clip": "@A", "threshold": 0}]}}]}]})", "names no float parameter"},
        {R"({"layers": [{"name": "L", "states": [{"name": "A", "clip": "A"}]}]})", "\"@name\""},
        {R"({"layers": [{"name": "L", "states": [{"name": "A", "clip": "@A"}, {"name": "A", "clip": "@B"}]}]})",
         "two states are named 'A'"},
        {R"({"layers": [{"name": "L", "states": []}]})", "non-empty"},
        {R"({"parameters": [{"name": "P", "type": "vector"}]})", "\"type\""},
        {R"({"layers": [{"name": "S", "syncedLayer": {"source": "Base"}},
             {"name": "Base", "states": [{"name": "A", "clip": "@A"}]}]})", "no earlier layer"},
        {R"({"layers": [{"name": "L", "states": [{"name": "A", "blendTree": {"type": "freeformCartesian",
             "children": [{"clip": "@A", "position": [1, 1]}, {"clip": "@B", "position": [1, 1]}]}}]}]})",
         "share a position"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> clips;
        std::string error;
        EXPECT_FALSE(Build(c.description, clips, error)) << c.description;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Destroyed per case because the next Build overwrites the pointer; nulling it keeps
        // TearDown from destroying the last object a second time.
        DestroyOneObject(controller);
        controller = nullptr;
    }
}
} // namespace
