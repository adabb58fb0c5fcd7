#pragma once
// What the Animator component suites share: the scene with its message
// handlers, and assets made in memory (clips and controllers from the data
// builder's descriptions) that the fixture destroys after the test, after the
// game objects the test made.
//
//   AnimationClip* clip = MakeClip("Walk", R"({"type": "generic", "curves": [...]})");
//   AnimatorController* controller = MakeController(R"({"layers": [...]})", {{"@Walk", clip}});

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

class AnimatorSceneTest : public SceneTest
{
protected:
    // The message IDs exist before the classes register their handlers, as the player starts.
    void SetUp() override
    {
        StartEngineRuntime();
        CreateMessageDispatchTable();
        SceneTest::SetUp();
        if (!GetMessageDispatchTable().IsSupportMatrixBuilt())
            BuildMessageDispatchSupport();
    }
    void TearDown() override
    {
        for (Object* object : assets)
            DestroyOneObject(object);
    }

    template <class T>
    T* New(const char* name)
    {
        T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                             kCreateObjectDefault));
        object->Reset();
        object->SetName(name);
        assets.insert(assets.begin(), object);
        return object;
    }

    AnimationClip* MakeClip(const char* name, const char* description)
    {
        AnimationClip* made = New<AnimationClip>(name);
        std::string error;
        EXPECT_TRUE(databuilder::BuildDescribedClip(*made, nlohmann::json::parse(description), &error)) << error;
        return made;
    }

    // The described controller, its clip list's references ("@Name") replaced by the clips given.
    AnimatorController* MakeController(const char* description, const std::map<std::string, AnimationClip*>& clips)
    {
        AnimatorController* made = New<AnimatorController>("Controller");
        std::vector<std::string> slots;
        std::string error;
        EXPECT_TRUE(databuilder::BuildDescribedController(*made, nlohmann::json::parse(description), slots, &error))
            << error;
        for (const std::string& slot : slots)
        {
            const auto found = clips.find(slot);
            made->GetAnimationClipsForEditing().push_back(
                PPtr<AnimationClip>(found != clips.end() ? found->second : nullptr));
        }
        made->FinishLoading(kDefaultAwakeFromLoad);
        return made;
    }

    std::vector<Object*> assets;
};
