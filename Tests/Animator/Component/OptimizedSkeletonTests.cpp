// An optimized humanoid posed through its skeleton: walking on the 24-bone
// rig twice, kept and optimized, whose renderers must see the same bones.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Animator/Component/AnimatorSceneTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
// One copy of the rig in the scene, with a skinned body over every bone.
struct RigCopy
{
    // Stays null until Make has built the copy, which is how TearDown tells a copy that exists
    // from one that a failed setup left out.
    GameObject* root = nullptr;
    // Keyed by the bare bone name, so names must be unique within a rig. Once the hierarchy is
    // optimized away, pointers to removed bones are stale, so the test uses this map only for the
    // kept copy and finds the optimized hand through its root.
    std::map<std::string, Transform*> bones;
    SkinnedMeshRenderer* skin = nullptr;
    Animator* animator = nullptr;
};

// Linear search for the index that GetBoneTransform takes. A name that matches none of the 54
// gives -1, and the test passes the result on unchecked, so spell the name as HumanTrait does.
int HumanBone(const char* name)
{
    for (int bone = 0; bone < 54; ++bone)
        if (HumanTrait::GetBoneName(bone) == name)
            return bone;
    return -1;
}

// The rig with two frames between its root and the hips, as exported
// characters often carry: the second is the human's root, the first an
// ancestor of it that only the avatar's default pose places.
std::vector<RigBone> RigWithFrames()
{
    std::vector<RigBone> rig = HumanoidRigBones();
    for (RigBone& bone : rig)
        if (std::string(bone.name) == "Hips")
        {
            bone.parent = "Skeleton";
            // Takes back the height the two frames add, 0.05 + 0.1 = 0.15, so the hips stand as
            // high as in the plain rig. The 0.02 along x is not taken back, which leaves them
            // slightly to the side.
            bone.y -= 0.15f;
        }
    // The frames go in right after the root and ahead of the hips, because Make looks up a bone's
    // parent among those already created. This relies on the root being the first entry.
    rig.insert(rig.begin() + 1, {{"Armature", "Root", 0.02f, 0.05f, 0, nullptr}, {"Skeleton", "Armature", 0, 0.1f, 0, nullptr}});
    return rig;
}

// The parameter false runs the plain rig, true the one with frames. SetUp builds one avatar, clip,
// controller and mesh, and both copies share them, so the copies start out alike and differ
// through the optimization.
class OptimizedHumanoid : public AnimatorSceneTest, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        AnimatorSceneTest::SetUp();
        rig = GetParam() ? RigWithFrames() : HumanoidRigBones();
        avatar = New<Avatar>("Human");
        // BuildAvatar reports success with an empty string. A failure here ends SetUp and
        // GoogleTest skips the test body, but TearDown still runs, with both roots null.
        ASSERT_EQ(AvatarBuilder::BuildAvatar(*avatar, RigHierarchy(rig), "Root", RigDescription(rig),
                                             AvatarBuilder::kHumanoid, 0),
                  "");
        // Legs and arms swing, the root walks forward and turns: every stage has work.
        walk = MakeClip("Walk", R"({"type": "humanoid", "loop": true, "curves": [
            {"class": "Animator", "property": "RootT.y", "keys": [[0, 1], [2, 1]]},
            {"class": "Animator", "property": "RootT.z", "keys": [[0, 0, 0.5, 0.5], [2, 1, 0.5, 0.5]]},
            {"class": "Animator", "property": "RootQ.y", "keys": [[0, 0], [2, 0.2]]},
            {"class": "Animator", "property": "RootQ.w", "keys": [[0, 1], [2, 0.98]]},
            {"class": "Animator", "property": "Left Upper Leg Front-Back", "keys": [[0, 0.5], [1, -0.5], [2, 0.5]]},
            {"class": "Animator", "property": "Right Lower Leg Stretch", "keys": [[0, -0.3], [1, 0.4], [2, -0.3]]},
            {"class": "Animator", "property": "Left Arm Down-Up", "keys": [[0, -0.6], [1, 0.2], [2, -0.6]]},
            {"class": "Animator", "property": "Right Forearm Twist In-Out", "keys": [[0, 0.5], [2, -0.5]]},
            {"class": "Animator", "property": "Head Nod Down-Up", "keys": [[0, 0.3], [2, -0.3]]}]})");
        controller = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Walk", "ikPass": false,
            "states": [{"name": "Walk", "clip": "@Walk", "loop": true}]}]})",
                                    {{"@Walk", walk}});
        mesh = New<Mesh>("BodyMesh");
        std::vector<Matrix4x4f> bindPoses;
        std::vector<uint32_t> hashes;
        // Starts at 1 to leave the root out of the skin. Names, hashes and bind poses grow
        // together, so one index means the same bone in the mesh, in the renderer's bone list and
        // in the matrices the test compares.
        for (size_t i = 1; i < rig.size(); ++i)
        {
            boneNames.push_back(rig[i].name);
            // Without bone transforms the optimized renderer has these hashes to find its bones
            // by, so they are taken from paths relative to the root, as the avatar's nodes are.
            hashes.push_back(ComputeCRC32String(PathOf(rig[i].name).c_str()));
            bindPoses.push_back(Matrix4x4f::identity);
        }
        mesh->SetBindposes(bindPoses.data(), int(bindPoses.size()));
        mesh->SetBoneNameHashes(hashes);
        mesh->SetRootBoneNameHash(ComputeCRC32String(PathOf("Hips").c_str()));
    }
    void TearDown() override
    {
        for (RigCopy* copy : {&kept, &optimized})
            if (copy->root)
                DestroyObjectImmediateChecked(copy->root, false);
        AnimatorSceneTest::TearDown();
    }

    // Climbs the parents recursively and joins the names with slashes, stopping below "Root",
    // whose name is left out. Hips gives "Hips" in the plain rig and "Armature/Skeleton/Hips" in
    // the one with frames. A name the rig lacks comes back unchanged.
    std::string PathOf(const std::string& name) const
    {
        for (const RigBone& bone : rig)
            if (name == bone.name)
                return bone.parent == nullptr || std::string(bone.parent) == "Root"
                           ? name
                           : PathOf(bone.parent) + "/" + name;
        return name;
    }

    // Placed and turned away from the origin, so a pose left in the avatar's own space shows.
    void Make(RigCopy& copy)
    {
        for (const RigBone& bone : rig)
        {
            GameObject* go = CreateGameObject(bone.name, "Transform", nullptr);
            copy.bones[bone.name] = &go->GetTransform();
            if (bone.parent)
                go->GetTransform().SetParent(copy.bones[bone.parent], Transform::kLocalPositionStays);
            go->GetTransform().SetLocalPosition(Vector3f(bone.x, bone.y, bone.z));
        }
        copy.root = copy.bones["Root"]->GetGameObjectPtr();
        copy.root->GetTransform().SetPosition(Vector3f(1.5f, 0.25f, -2));
        // A turn of 45 degrees about y: the two numbers are the sine and cosine of 22.5 degrees.
        copy.root->GetTransform().SetRotation(Quaternionf(0, 0.3826834f, 0, 0.9238795f));
        GameObject* body = CreateGameObject("Body", "Transform", "SkinnedMeshRenderer", nullptr);
        body->GetTransform().SetParent(&copy.root->GetTransform(), Transform::kLocalPositionStays);
        copy.skin = body->QueryComponent<SkinnedMeshRenderer>();
        copy.skin->SetMesh(mesh->GetInstanceID());
        std::vector<PPtr<Transform>> bones;
        // Same order as the mesh's hashes and bind poses; a different order would pair bones with
        // the wrong bind pose.
        for (const std::string& name : boneNames)
            bones.push_back(PPtr<Transform>(copy.bones[name]));
        copy.skin->SetBones(bones);
        copy.skin->SetRootBone(PPtr<Transform>(copy.bones["Hips"]));
        // The animator comes last, when the bones and the skin it has to work with already stand.
        AddComponentsByName(*copy.root, "Animator", nullptr);
        copy.animator = copy.root->QueryComponent<Animator>();
        copy.animator->SetAvatar(PPtr<Avatar>(avatar));
        copy.animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
    }

    // Gives one world matrix per entry of boneNames, in that order for either copy, so the results
    // can be compared index by index. A refusal by the renderer fails the test but still returns
    // the array.
    std::vector<Matrix4x4f> BoneMatrices(RigCopy& copy)
    {
        std::vector<Matrix4x4f> out(boneNames.size());
        EXPECT_TRUE(copy.skin->GetBoneWorldMatrices(out.data(), int(out.size())));
        return out;
    }

    std::vector<RigBone> rig;
    std::vector<std::string> boneNames;
    Avatar* avatar = nullptr;
    AnimationClip* walk = nullptr;
    AnimatorController* controller = nullptr;
    Mesh* mesh = nullptr;
    RigCopy kept, optimized;
};

float Distance(const Vector3f& a, const Vector3f& b)
{
    return Magnitude(a - b);
}

TEST_P(OptimizedHumanoid, ItsRenderersSeeTheBonesTheKeptHierarchyHas)
{
    Make(kept);
    Make(optimized);
    // The path leaves out the frames, although in the second rig the hand lies below
    // Armature/Skeleton. The same entry must expose it in both rigs.
    const char* exposed[] = {"Hips/Spine/Chest/LeftShoulder/LeftUpperArm/LeftLowerArm/LeftHand"};
    OptimizeTransformHierarchy(*optimized.root, exposed, 1);
    ASSERT_FALSE(optimized.animator->GetHasTransformHierarchy());
    ASSERT_EQ(optimized.root->GetTransform().GetChildrenCount(), 2) << "Body and the exposed hand";
    Transform* hand = optimized.root->GetTransform().FindChildByPath("LeftHand");
    ASSERT_NE(hand, nullptr);
    ASSERT_TRUE(optimized.skin->UsesAnimatorBones());

    std::vector<Matrix4x4f> previous;
    for (int frame = 0; frame < 6; ++frame)
    {
        SCOPED_TRACE(frame);
        // Both copies take the same steps, six of 0.15 s, so they reach 0.9 s and stay inside the
        // first loop of the two-second clip.
        kept.animator->EvaluateNow(0.15f);
        optimized.animator->EvaluateNow(0.15f);
        const std::vector<Matrix4x4f> want = BoneMatrices(kept);
        const std::vector<Matrix4x4f> got = BoneMatrices(optimized);
        for (size_t b = 0; b < want.size(); ++b)
            for (int e = 0; e < 16; ++e)
                ASSERT_NEAR(got[b].m_Data[e], want[b].m_Data[e], 2e-4f) << boneNames[b] << " element " << e;
        if (!previous.empty())
        {
            // Two frozen poses would also match each other, so the largest bone movement since the
            // last frame must be noticeable. The first frame has nothing to compare with.
            float moved = 0;
            for (size_t b = 0; b < want.size(); ++b)
                moved = std::max(moved, Distance(want[b].GetPosition(), previous[b].GetPosition()));
            EXPECT_GT(moved, 0.01f) << "the walk moves the bones from frame to frame";
        }
        previous = want;
        EXPECT_LT(Distance(hand->GetPosition(), kept.bones["LeftHand"]->GetPosition()), 2e-4f);
        EXPECT_LT(Distance(optimized.skin->GetTransform().GetPosition(), kept.bones["Hips"]->GetPosition()), 2e-4f)
            << "the renderer follows its root bone";
    }
    // The vector is the root's starting place with the hips one unit above it. Bone swings alone
    // would leave the hips near it, so the distance shows that the root travelled.
    EXPECT_GT(Distance(kept.bones["Hips"]->GetPosition(), Vector3f(1.5f, 1.25f, -2)), 0.05f) << "root motion";

    // The bone queries answer with what was exposed.
    EXPECT_EQ(optimized.animator->GetBoneTransform(HumanBone("LeftHand")), hand);
    // Head is a human bone of the avatar, but its transform was not exposed, so the answer is
    // null.
    EXPECT_EQ(optimized.animator->GetBoneTransform(HumanBone("Head")), nullptr);
    EXPECT_TRUE(optimized.animator->IsBoneTransform(hand));
    EXPECT_FALSE(optimized.animator->IsBoneTransform(&optimized.skin->GetTransform())) << "named as no node";
}

// Bool yields false, then true; the lambda turns them into readable test name suffixes.
INSTANTIATE_TEST_SUITE_P(Rigs, OptimizedHumanoid, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "WithFrames" : "Plain"; });
} // namespace
