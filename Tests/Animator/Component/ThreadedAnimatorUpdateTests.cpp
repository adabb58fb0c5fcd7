// The animators' frame on the job scheduler's workers against the same frame
// on the main thread alone: two alike crowds, one updated each way, must end
// every frame with the same poses, flags and root motion, bit for bit. On the
// main thread every body carries a renderer, so each animator's changes take
// the main thread's walk with its messages; on the workers most go without. The
// crowd mixes what takes each path through the passes: root motion through a
// generic avatar, animators without one, an animator riding on another's bone
// (written a group later, moved by its own root motion from where its
// animator's change handler saw the head carry it), and
// a renderer on a bone (its changes go out as messages on the main thread).

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/Component/AnimatorSceneTest.h"

#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int kCharacters = 16;
constexpr int kFrames = 40;
constexpr float kDelta = 1.0f / 30;

struct Crowd
{
    std::vector<GameObject*> roots;
    std::vector<Animator*> animators;
    std::vector<Transform*> transforms;  // every transform, depth first
};

void Collect(Transform& t, std::vector<Transform*>& out)
{
    out.push_back(&t);
    for (int i = 0; i < t.GetChildrenCount(); ++i)
        if (Transform* child = t.GetChild(i))
            Collect(*child, out);
}

template <class T>
void Append(std::vector<uint32_t>& words, const T& value)
{
    static_assert(sizeof(T) % 4 == 0, "whole words");
    const size_t at = words.size();
    words.resize(at + sizeof(T) / 4);
    std::memcpy(&words[at], &value, sizeof(T));
}

// Everything a pass leaves that a script or the renderer could read.
std::vector<uint32_t> Snapshot(const Crowd& crowd)
{
    std::vector<uint32_t> words;
    for (const Transform* t : crowd.transforms)
    {
        Append(words, t->GetLocalPosition());
        Append(words, t->GetLocalRotation());
        Append(words, t->GetLocalScale());
        Append(words, t->GetPosition());
        words.push_back(t->GetHasChanged());
        words.push_back(t->IsCacheValid());
        words.push_back(t->GetPendingChangeMask());
    }
    for (const Animator* a : crowd.animators)
    {
        Append(words, a->GetDeltaPosition());
        Append(words, a->GetDeltaRotation());
    }
    return words;
}

// What a frame's readers do between passes: matrices filled, flags read and cleared.
void ReadAndClear(const Crowd& crowd)
{
    Matrix4x4f m;
    for (Transform* t : crowd.transforms)
    {
        t->GetLocalToWorldMatrix(m);
        t->SetHasChanged(false);
    }
}

class ThreadedAnimatorUpdate : public AnimatorSceneTest
{
protected:
    void SetUp() override
    {
        AnimatorSceneTest::SetUp();
        clip = MakeClip("Stride", R"({"type": "generic", "loop": true, "rootMotionBone": "Body", "curves": [
            {"path": "Body", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]},
            {"path": "Body/Head", "class": "Transform", "property": "localPosition.y", "keys": [[0, 1], [0.4, 1.5], [1, 1]]},
            {"path": "Body/Arm", "class": "Transform", "property": "localRotation.x", "keys": [[0, 0], [0.5, 0.4], [1, 0]]},
            {"path": "Body/Arm", "class": "Transform", "property": "localRotation.w", "keys": [[0, 1], [0.5, 0.9], [1, 1]]},
            {"path": "Body/Arm/Hand", "class": "Transform", "property": "localScale.y", "keys": [[0, 1], [0.7, 1.3], [1, 1]]}]})");
        controller = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Stride",
            "states": [{"name": "Stride", "clip": "@Stride", "loop": true}]}]})",
                                    {{"@Stride", clip}});
    }
    void TearDown() override
    {
        DestroyJobScheduler();
        for (Crowd* crowd : {&single, &threaded})
            for (GameObject* root : crowd->roots)
                DestroyObjectImmediateChecked(root, false);
        AnimatorSceneTest::TearDown();
    }

    // Walker / Body / (Head, Arm / Hand), its animator playing the stride.
    GameObject* Character(const std::string& name, Transform* parent, int index, bool rootMotion)
    {
        GameObject* root = CreateGameObject(name.c_str(), "Transform", nullptr);
        if (parent)
            root->GetTransform().SetParent(parent, Transform::kLocalPositionStays);
        root->GetTransform().SetLocalPosition(Vector3f(static_cast<float>(index), 0, 0));
        GameObject* body = CreateGameObject("Body", "Transform", nullptr);
        body->GetTransform().SetParent(&root->GetTransform(), Transform::kLocalPositionStays);
        for (const char* part : {"Head", "Arm"})
        {
            GameObject* child = CreateGameObject(part, "Transform", nullptr);
            child->GetTransform().SetParent(&body->GetTransform(), Transform::kLocalPositionStays);
            if (std::string(part) == "Arm")
            {
                GameObject* hand = CreateGameObject("Hand", "Transform", nullptr);
                hand->GetTransform().SetParent(&child->GetTransform(), Transform::kLocalPositionStays);
            }
        }
        AddComponentsByName(*root, "Animator", nullptr);
        Animator* animator = root->QueryComponent<Animator>();
        if (rootMotion)
        {
            Avatar* avatar = New<Avatar>("StrideAvatar");
            HumanDescription description;
            description.m_RootMotionBoneName = "Body";
            EXPECT_EQ(AvatarBuilder::BuildAvatar(*avatar, AvatarHierarchy::FromTransform(root->GetTransform()),
                                                 name.c_str(), description, AvatarBuilder::kGeneric, 0),
                      "");
            animator->SetAvatar(PPtr<Avatar>(avatar));
        }
        animator->SetSpeed(0.5f + 0.13f * static_cast<float>(index));
        animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
        return root;
    }

    // heardEverywhere: a renderer on every body, which hears its changes.
    void BuildCrowd(Crowd& crowd, bool heardEverywhere)
    {
        for (int i = 0; i < kCharacters; ++i)
        {
            GameObject* root = Character("Walker" + std::to_string(i), nullptr, i, i % 2 == 0);
            if (heardEverywhere)
                AddComponentsByName(*root->GetTransform().FindChildByPath("Body")->GetGameObjectPtr(), "MeshRenderer",
                                    nullptr);
            crowd.roots.push_back(root);
            crowd.animators.push_back(root->QueryComponent<Animator>());
            Transform* head = root->GetTransform().FindChildByPath("Body/Head");
            if (i == 3)
            {
                // Its root motion starts from where the head carried it: a
                // change the rider's animator hears as a message.
                GameObject* rider = Character("Rider", head, 0, true);
                EXPECT_TRUE(rider->GetTransform().HasTransformChangeListener());
                if (heardEverywhere)
                    AddComponentsByName(*rider->GetTransform().FindChildByPath("Body")->GetGameObjectPtr(),
                                        "MeshRenderer", nullptr);
                crowd.animators.push_back(rider->QueryComponent<Animator>());
            }
            if (i == 5)
                AddComponentsByName(*head->GetGameObjectPtr(), "MeshRenderer", nullptr);
        }
        for (GameObject* root : crowd.roots)
            Collect(root->GetTransform(), crowd.transforms);
    }

    static void Frame(Crowd& crowd)
    {
        AnimatorUpdateManager& manager = *AnimatorUpdateManager::Get();
        manager.UpdateAnimators(crowd.animators.data(), crowd.animators.size(), kDelta, true, false, 0);
        manager.UpdateAnimators(crowd.animators.data(), crowd.animators.size(), kDelta, false, true, 0);
    }

    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
    Crowd single;
    Crowd threaded;
};

TEST_F(ThreadedAnimatorUpdate, FourWorkersLeaveEveryFrameAsTheMainThreadAlone)
{
    BuildCrowd(single, true);
    BuildCrowd(threaded, false);
    ASSERT_EQ(single.transforms.size(), threaded.transforms.size());

    std::vector<std::vector<uint32_t>> frames;
    DestroyJobScheduler();
    ReadAndClear(single);
    for (int f = 0; f < kFrames; ++f)
    {
        Frame(single);
        frames.push_back(Snapshot(single));
        ReadAndClear(single);
    }

    CreateJobScheduler(4);
    ASSERT_EQ(4, GetJobScheduler()->GetWorkerCount());
    ReadAndClear(threaded);
    for (int f = 0; f < kFrames; ++f)
    {
        Frame(threaded);
        const std::vector<uint32_t> now = Snapshot(threaded);
        ASSERT_EQ(frames[f].size(), now.size());
        for (size_t w = 0; w < now.size(); ++w)
            ASSERT_EQ(frames[f][w], now[w]) << "frame " << f << ", word " << w;
        ReadAndClear(threaded);
    }
    // The walkers moved, and the rider rode along.
    EXPECT_GT(threaded.roots[0]->GetTransform().GetPosition().z, 0.5f);
    EXPECT_TRUE(CapturedLog().empty());
}
} // namespace
