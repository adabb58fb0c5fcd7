// Skinned meshes on an animator's skeleton and the optimized hierarchy, over
// a small character: Walker (the animator) / Body / Head and Body / Arm /
// Hand, with Skin (a skinned mesh renderer) under Walker; a generic avatar
// over all of it and a clip that moves Body forward. The exposed transforms
// an optimized animator binds once, and a clip sampled on it.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/Animator/Component/AvatarRootSearch.h"
#include "Runtime/Animator/Component/SkinnedMeshAnimation.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/Component/AnimatorSceneTest.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
uint32_t PathHash(const char* path)
{
    return ComputeCRC32String(path);
}

// Compares element by element, so a failure names the element that is off. A tolerance of 0
// demands equal values.
void ExpectMatrixNear(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m_Data[i], b.m_Data[i], tolerance) << "element " << i;
}

// Each test starts from the full hierarchy of six transforms, with the animator set up but not yet
// evaluated; tests that need the optimized form strip it themselves. After that, the fields for
// bones that were not exposed point to removed objects and must not be used.
class SkinnedSkeleton : public AnimatorSceneTest
{
protected:
    void SetUp() override
    {
        AnimatorSceneTest::SetUp();
        walker = Make("Walker", nullptr);
        body = Make("Body", walker);
        head = Make("Head", body);
        arm = Make("Arm", body);
        hand = Make("Hand", arm);
        skin = CreateGameObject("Skin", "Transform", "SkinnedMeshRenderer", nullptr);
        skin->GetTransform().SetParent(&walker->GetTransform(), Transform::kLocalPositionStays);
        // The offsets are set before the avatar is built, since it takes its default pose from
        // this hierarchy. Added up from Walker, Body stands at (0, 1, 0), Head at (0, 1.5, 0), Arm
        // at (0.5, 1.25, 0) and Hand at (1, 1.25, 0), the numbers the tests expect.
        body->GetTransform().SetLocalPosition(Vector3f(0, 1, 0));
        head->GetTransform().SetLocalPosition(Vector3f(0, 0.5f, 0));
        arm->GetTransform().SetLocalPosition(Vector3f(0.5f, 0.25f, 0));
        hand->GetTransform().SetLocalPosition(Vector3f(0.5f, 0, 0));
        avatar = New<Avatar>("WalkerAvatar");
        HumanDescription description;
        // Skin already hangs below Walker at this point, so it becomes a node of the skeleton as
        // well, which the match counts rely on.
        ASSERT_EQ(AvatarBuilder::BuildAvatar(*avatar, AvatarHierarchy::FromTransform(walker->GetTransform()),
                                             "Walker", description, AvatarBuilder::kGeneric, 0),
                  "");
        // With slope 1 from 0 to 1 over one second, Body's z equals the clip time. The tests read
        // elapsed time straight from positions: 0.25 s means z = 0.25.
        clip = MakeClip("Stride", R"({"type": "generic", "loop": true, "curves": [
            {"path": "Body", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]}]})");
        controller = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Stride",
            "states": [{"name": "Stride", "clip": "@Stride", "loop": true}]}]})",
                                    {{"@Stride", clip}});
        AddComponentsByName(*walker, "Animator", nullptr);
        animator = walker->QueryComponent<Animator>();
        animator->SetAvatar(PPtr<Avatar>(avatar));
        animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
        mesh = New<Mesh>("SkinMesh");
        const Matrix4x4f bindPoses[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
        mesh->SetBindposes(bindPoses, 2);
        // Bone 0 is Body and bone 1 is Hand, in the same order as the transforms given to the
        // renderer below. The hashes find the bones when the transforms are gone.
        mesh->SetBoneNameHashes({PathHash("Body"), PathHash("Body/Arm/Hand")});
        mesh->SetRootBoneNameHash(PathHash("Body"));
        renderer = skin->QueryComponent<SkinnedMeshRenderer>();
        renderer->SetMesh(mesh->GetInstanceID());
        renderer->SetBones({PPtr<Transform>(&body->GetTransform()), PPtr<Transform>(&hand->GetTransform())});
        renderer->SetRootBone(PPtr<Transform>(&body->GetTransform()));
        ASSERT_TRUE(SkinnedBoneService::IsInstalled()) << "the animator module installs the skeleton service";
    }
    void TearDown() override
    {
        // Destroying Walker takes everything below it along, including objects that single tests
        // add there, so those need no cleanup of their own.
        DestroyObjectImmediateChecked(walker, false);
        AnimatorSceneTest::TearDown();
    }

    GameObject* Make(const char* name, GameObject* parent)
    {
        GameObject* go = CreateGameObject(name, "Transform", nullptr);
        if (parent)
            go->GetTransform().SetParent(&parent->GetTransform(), Transform::kLocalPositionStays);
        return go;
    }

    // Counts the given transform too, so the untouched character gives 6.
    int CountTransforms(Transform& t) const
    {
        int count = 1;
        for (int i = 0; i < t.GetChildrenCount(); ++i)
            count += CountTransforms(*t.GetChild(i));
        return count;
    }

    GameObject* walker = nullptr;
    GameObject* body = nullptr;
    GameObject* head = nullptr;
    GameObject* arm = nullptr;
    GameObject* hand = nullptr;
    GameObject* skin = nullptr;
    Avatar* avatar = nullptr;
    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
    Animator* animator = nullptr;
    Mesh* mesh = nullptr;
    SkinnedMeshRenderer* renderer = nullptr;
};

TEST_F(SkinnedSkeleton, PathHashesAppendTheFirstNameWithoutASlash)
{
    // The running state stays unfinished so that more names can be added to it. Finishing it gives
    // the hash of the path so far, and the slash is put in only when a name came before.
    const uint32_t hips = AppendPathName(Crc32Start(), "Hips");
    EXPECT_EQ(Crc32Finish(hips), ComputeCRC32String("Hips"));
    EXPECT_EQ(Crc32Finish(AppendPathName(hips, "Spine")), ComputeCRC32String("Hips/Spine"));
    EXPECT_EQ(std::strlen("Hips/Spine"), 10u);
}

TEST_F(SkinnedSkeleton, TheChildSearchStartsAtTheGivenPositionAndWraps)
{
    std::vector<GameObject*> same;
    // Children may share a name, and then the start index decides which one is found. Start 4 lies
    // past the three children and wraps to 4 % 3 = 1.
    for (int i = 0; i < 3; ++i)
        same.push_back(Make("Twin", head));
    Transform& parent = head->GetTransform();
    const uint32_t wanted = PathHash("Twin");
    uint32_t state = 0;
    // All three match: the first examined is the one found.
    for (int start : {0, 1, 2, 4})
        EXPECT_EQ(FindTransformByPathHash(parent, Crc32Start(), wanted, state, start),
                  &same[size_t(start % 3)]->GetTransform())
            << "start " << start;
    // The search also hands back the unfinished hash of the path it matched, from which a caller
    // can go on to deeper names.
    EXPECT_EQ(Crc32Finish(state), wanted);
    // Starting at 2 must still look at the children before it and then stop: no match gives null,
    // not an endless round.
    EXPECT_EQ(FindTransformByPathHash(parent, Crc32Start(), PathHash("Nobody"), state, 2), nullptr);
}

TEST_F(SkinnedSkeleton, ScoresCountFoundNodesLevelByLevelAndTheRootSearchPicksTheBest)
{
    const AvatarConstant& constant = *avatar->GetAsset();
    const Skeleton& skeleton = *constant.m_AvatarSkeleton;
    // Every node but the root (Body, Head, Arm, Hand, Skin) is found below Walker.
    EXPECT_EQ(CountSkeletonMatches(walker->GetTransform(), skeleton, 0, Crc32Start()), 5);
    // Paths are hashed from the candidate down. Below Body they begin with "Head" or "Arm", which
    // no node directly under the skeleton's root has, so the count is 0 although those bones exist
    // deeper in the skeleton.
    EXPECT_EQ(CountSkeletonMatches(body->GetTransform(), skeleton, 0, Crc32Start()), 0);
    EXPECT_EQ(FindAvatarRoot(skeleton, constant.m_SkeletonNameIDArray.data.Get(), walker->GetTransform(), true),
              &walker->GetTransform());
    // By names: Body's children Head and Arm are nodes' names (as is Walker's Body and Skin).
    EXPECT_EQ(CountNameMatches(body->GetTransform(), skeleton, constant.m_SkeletonNameIDArray.data.Get()), 2);
    // Walker also has two children with node names, Body and Skin, so its score does not beat
    // Body's 2. The search must still settle on Walker.
    EXPECT_EQ(FindAvatarRoot(skeleton, constant.m_SkeletonNameIDArray.data.Get(), walker->GetTransform(), false),
              &walker->GetTransform());
    std::vector<Transform*> all;
    // The order is depth first, parents before children: Walker, Body, Head, Arm, Hand, Skin.
    CollectHierarchy(walker->GetTransform(), all);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[1], &body->GetTransform());
    EXPECT_EQ(all[2], &head->GetTransform());
    EXPECT_EQ(all[4], &hand->GetTransform());
    EXPECT_EQ(all[5], &skin->GetTransform());
}

TEST_F(SkinnedSkeleton, BindingNeedsAnOptimizedAnimatorAndReportsAMissingBoneOnce)
{
    SkinnedBoneService& service = SkinnedBoneService::Get();
    const uint32_t hashes[2] = {PathHash("Body/Arm"), PathHash("Body/Tail")};
    // Filled with 7 so that the values checked below are known to have been written by the
    // service.
    uint16_t nodes[2] = {7, 7};
    StartLogCapture();
    // While the animator keeps its transform hierarchy the request is refused quietly, since this
    // is a normal state and not a mismatch.
    EXPECT_FALSE(service.BindBonesToSkeleton(*animator, hashes, 1, nodes));
    EXPECT_TRUE(CapturedLog().empty());
    // The flag alone switches the mode; the transforms stay in the scene. Rebind then sets the
    // animator up for the new mode.
    animator->SetHasTransformHierarchy(false);
    animator->Rebind();
    ASSERT_TRUE(service.BindBonesToSkeleton(*animator, hashes, 1, nodes));
    EXPECT_EQ(nodes[0], uint16_t(FindSkeletonNode(*avatar->GetAsset()->m_AvatarSkeleton, hashes[0])));
    // With a count of 2 the unknown "Body/Tail" is included. One missing bone makes the whole call
    // false and its entry 0xFFFF, which marks that there is no node.
    EXPECT_FALSE(service.BindBonesToSkeleton(*animator, hashes, 2, nodes));
    EXPECT_EQ(nodes[1], 0xFFFF);
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "The input bones do not match the skeleton of the Avatar(WalkerAvatar).\nPlease check if "
                              "the Avatar is generated in optimized mode, or if the Avatar is valid for the attached "
                              "SkinnedMeshRenderer."),
              1);
}

TEST_F(SkinnedSkeleton, BeforeItsFirstEvaluationTheDefaultPoseStandsAtTheAnimator)
{
    walker->GetTransform().SetPosition(Vector3f(1, 2, 3));
    const Skeleton& skeleton = *avatar->GetAsset()->m_AvatarSkeleton;
    const uint16_t nodes[1] = {uint16_t(FindSkeletonNode(skeleton, PathHash("Body/Arm/Hand")))};
    Matrix4x4f out[1];
    // No pose has been evaluated yet, so this pointer is null, while GetBoneTransforms still
    // answers from the avatar's default pose.
    ASSERT_EQ(SkinnedBoneService::Get().GetGlobalSpaceSkeletonPose(*animator), nullptr);
    ASSERT_TRUE(SkinnedBoneService::Get().GetBoneTransforms(*animator, nodes, 1, out));
    // The hand's default place (1, 1.25, 0) plus the animator's (1, 2, 3) gives (2, 3.25, 3).
    EXPECT_NEAR(out[0].GetPosition().x, 2.0f, 1e-5f);
    EXPECT_NEAR(out[0].GetPosition().y, 3.25f, 1e-5f);
    EXPECT_NEAR(out[0].GetPosition().z, 3.0f, 1e-5f);
}

TEST_F(SkinnedSkeleton, TheJobComposesBaseTimesBoneTimesBindPoseAlikeInBothRoutines)
{
    const Skeleton& skeleton = *avatar->GetAsset()->m_AvatarSkeleton;
    CountingAllocator allocator;
    SkeletonPose* pose = CreateSkeletonPose(skeleton, allocator);
    ASSERT_NE(pose, nullptr);
    for (uint32_t i = 0; i < pose->m_X.count; ++i)
    {
        // Node index i goes into x, so a matrix built from the wrong node shows at once.
        pose->m_X[i].t = float4{float(i), 1, 2, 0};
        pose->m_X[i].q = float4{0, 0.6f, 0, 0.8f * 1.5f};  // not unit: the job normalises
        // The uneven scale makes the order of the factors matter; with a uniform one some wrong
        // orders would give the same matrix.
        pose->m_X[i].s = float4{1, 2, 1, 1};
    }
    // Deliberately not in skeleton order: output 0 must come from node 2 and output 1 from node 1,
    // each with the bind pose at the output's index.
    const uint16_t nodes[2] = {2, 1};
    Matrix4x4f bind[2];
    bind[0].SetTranslate(Vector3f(0, -1, 0));
    bind[1].SetScale(Vector3f(2, 2, 2));
    Matrix4x4f base;
    base.SetTranslate(Vector3f(5, 0, 0));
    Matrix4x4f vector[2], plain[2];
    SkinnedBoneJobData data{pose, nodes, base, 2, bind, vector};
    EXPECT_EQ(SkinnedBoneJob(&data), 0u);
    // The same inputs go through the scalar routine, with only the output replaced, so both
    // results can be compared.
    data.output = plain;
    SkinnedBoneJobScalar(&data);
    for (int i = 0; i < 2; ++i)
    {
        // For output 0 the origin goes to (0, -1, 0) by the bind pose, to (0, -2, 0) by the scale,
        // stays there under the turn about y, moves to (2, -1, 2) by node 2's position and to (7,
        // -1, 2) by the base.
        const Matrix4x4f expected = base * XformToMatrix(pose->m_X[nodes[i]]) * bind[i];
        ExpectMatrixNear(vector[i], expected, 1e-5f);
        // Zero tolerance: the two routines must agree exactly, not just closely, so that the
        // choice between them cannot change a picture.
        ExpectMatrixNear(vector[i], plain[i], 0.0f);
    }
    Quaternionf q;
    Vector3f t, s;
    SplitXform(pose->m_X[0], t, q, s);
    // The stored values give 0.36 + 1.44 = 1.8, so a sum of 1 shows that splitting normalises too.
    EXPECT_NEAR(q.y * q.y + q.w * q.w, 1.0f, 1e-5f);
    DestroySkeletonPose(pose, allocator);
}

TEST_F(SkinnedSkeleton, OptimizingKeepsRenderersAndExposedBonesAndDeoptimizingRebuildsTheRest)
{
    const int before = CountTransforms(walker->GetTransform());
    const Vector3f handWorld = hand->GetTransform().GetPosition();
    // A name that no bone has must be passed over without disturbing the one that exists.
    const char* exposed[] = {"Body/Arm/Hand", "NoSuchBone"};
    OptimizeTransformHierarchy(*walker, exposed, 2);
    EXPECT_FALSE(animator->GetHasTransformHierarchy());
    Transform& root = walker->GetTransform();
    ASSERT_EQ(root.GetChildrenCount(), 2) << "Skin and the exposed Hand, directly under the root";
    EXPECT_EQ(root.FindChildByPath("Hand"), &hand->GetTransform());
    EXPECT_EQ(root.FindChildByPath("Skin"), &skin->GetTransform());
    EXPECT_NEAR(hand->GetTransform().GetPosition().x, handWorld.x, 1e-5f);
    // The renderer lets go of its transform references, since the bones behind them are removed,
    // and finds its bones in the skeleton from here on.
    EXPECT_TRUE(renderer->GetBones().empty());
    EXPECT_EQ(static_cast<Transform*>(renderer->GetRootBone()), nullptr);
    EXPECT_NEAR(skin->GetTransform().GetPosition().y, 1.0f, 1e-5f) << "placed where its root bone was";
    EXPECT_TRUE(renderer->UsesAnimatorBones());
    // One entry for each bone of the mesh, Body and Hand.
    EXPECT_EQ(renderer->GetBoneMapping().size(), 2u);

    // Evaluated: the skeleton pose drives the bones and the exposed hand.
    animator->EvaluateNow(0.5f);
    ASSERT_NE(SkinnedBoneService::Get().GetGlobalSpaceSkeletonPose(*animator), nullptr);
    Matrix4x4f bones[2];
    // Half a second in, Body has moved to z = 0.5 and carries Hand with it, while Hand keeps its x
    // of 0.5 + 0.5 = 1.
    ASSERT_TRUE(renderer->GetBoneWorldMatrices(bones, 2));
    EXPECT_NEAR(bones[0].GetPosition().z, 0.5f, 1e-4f) << "Body moved by the clip";
    EXPECT_NEAR(hand->GetTransform().GetPosition().z, 0.5f, 1e-4f);
    EXPECT_NEAR(bones[1].GetPosition().x, 1.0f, 1e-4f);

    OptimizeTransformHierarchy(*walker, exposed, 2);
    EXPECT_EQ(root.GetChildrenCount(), 2) << "a second optimization changes nothing";

    DeoptimizeTransformHierarchy(*walker);
    EXPECT_TRUE(animator->GetHasTransformHierarchy());
    EXPECT_EQ(CountTransforms(root), before);
    Transform* rebuiltHand = root.FindChildByPath("Body/Arm/Hand");
    EXPECT_EQ(rebuiltHand, &hand->GetTransform()) << "the kept transform is reused";
    // Looked up by path because the head field still points to the object that optimizing removed.
    // This one is new and takes its offset from the avatar.
    Transform* rebuiltHead = root.FindChildByPath("Body/Head");
    ASSERT_NE(rebuiltHead, nullptr);
    EXPECT_NEAR(rebuiltHead->GetLocalPosition().y, 0.5f, 1e-5f) << "at the default pose";
    // The references come back in the mesh's bone order, so index 1 is the hand again.
    ASSERT_EQ(renderer->GetBones().size(), 2u);
    EXPECT_EQ(static_cast<Transform*>(renderer->GetBones()[1]), rebuiltHand);
    EXPECT_EQ(static_cast<Transform*>(renderer->GetRootBone()), root.FindChildByPath("Body"));
}

TEST_F(SkinnedSkeleton, AFailedMappingIsTriedAgainOnlyWhenTheAnimatorRebinds)
{
    const char* exposed[] = {"Hand"};
    OptimizeTransformHierarchy(*walker, exposed, 1);
    mesh->SetBoneNameHashes({PathHash("Body"), PathHash("Body/Tail")});
    // The mesh was changed behind the renderer's back, so it has to be told, or it would keep the
    // mapping made from the old hashes.
    renderer->OnMeshChanged();
    StartLogCapture();
    const std::string mismatch = "The input bones do not match the skeleton of the Avatar(WalkerAvatar).";
    Matrix4x4f skinMatrices[2];
    for (int frame = 0; frame < 3; ++frame)
    {
        // Asking for the mapping may trigger the attempt to build it. Over three rounds the error
        // must appear once, so a failure is remembered and does not flood the log.
        EXPECT_TRUE(renderer->GetBoneMapping().empty());
        ASSERT_TRUE(renderer->GetSkinMatrices(Matrix4x4f::identity, skinMatrices, 2)) << "the rest pose";
        // Without a mapping the renderer still delivers usable matrices, here plain identity,
        // instead of refusing to draw.
        ExpectMatrixNear(skinMatrices[1], Matrix4x4f::identity, 0.0f);
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, mismatch), 1);
    // A rebind may bring another skeleton, so it clears the remembered failure. The hashes are
    // still wrong, which makes the second attempt fail and raises the count to 2.
    animator->Rebind();
    EXPECT_TRUE(renderer->GetBoneMapping().empty());
    EXPECT_EQ(CountLogEntries(LogType_Error, mismatch), 2);
}

TEST_F(SkinnedSkeleton, WithoutAnAnimatorOrAvatarOptimizingChangesNothing)
{
    animator->SetAvatar(PPtr<Avatar>());
    const char* exposed[] = {"Hand"};
    OptimizeTransformHierarchy(*walker, exposed, 1);
    EXPECT_TRUE(animator->GetHasTransformHierarchy());
    EXPECT_EQ(CountTransforms(walker->GetTransform()), 6);
    // Body carries no animator itself, and the one on its parent is not used in its place.
    OptimizeTransformHierarchy(*body, exposed, 1);
    EXPECT_EQ(CountTransforms(walker->GetTransform()), 6);
}
} // namespace

namespace
{
TEST_F(SkinnedSkeleton, DeoptimizingLeavesABoneTheSkeletonLacksWithoutTransform)
{
    // Set before optimizing, because deoptimizing restores the bone list from the mesh's hashes.
    mesh->SetBoneNameHashes({PathHash("Body"), PathHash("Body/Tail")});
    renderer->OnMeshChanged();
    const char* exposed[] = {"Hand"};
    OptimizeTransformHierarchy(*walker, exposed, 1);
    DeoptimizeTransformHierarchy(*walker);
    // The list keeps its full length with a null at index 1. Dropping the entry would shift later
    // bones onto the wrong bind poses.
    ASSERT_EQ(renderer->GetBones().size(), 2u);
    EXPECT_EQ(static_cast<Transform*>(renderer->GetBones()[0]), walker->GetTransform().FindChildByPath("Body"));
    EXPECT_EQ(static_cast<Transform*>(renderer->GetBones()[1]), nullptr);
}
} // namespace

namespace
{
// Optimized with the hand and the head exposed (the head keeps the walker the
// avatar root when the hand moves elsewhere); Body moves 1 along z per second.
void OptimizeExposingHandAndHead(GameObject& walker)
{
    const char* exposed[] = {"Body/Arm/Hand", "Body/Head"};
    OptimizeTransformHierarchy(walker, exposed, 2);
}

TEST_F(SkinnedSkeleton, ARenamedOrMovedExposedTransformFollowsItsBoneUntilTheNextBinding)
{
    OptimizeExposingHandAndHead(*walker);
    auto handZ = [&] { return hand->GetTransform().GetPosition().z; };
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; the objects
        // they change come in as arguments.
        void (*change)(GameObject& hand, GameObject& walker);
    };
    const Case cases[] = {
        {"renamed", [](GameObject& h, GameObject&) { h.SetName("Wrist"); }},
        {"moved below another kept transform",
         [](GameObject& h, GameObject& w) {
             GameObject* holder = CreateGameObject("Holder", "Transform", nullptr);
             holder->GetTransform().SetParent(&w.GetTransform(), Transform::kLocalPositionStays);
             holder->GetTransform().SetLocalPosition(Vector3f(0, 5, 0));
             // Keeping the world position leaves the hand's z alone, so the check after the move
             // measures the binding and not the new parent.
             h.GetTransform().SetParent(&holder->GetTransform(), Transform::kWorldPositionStays);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rebinding also restarts the clip, so both cases run through the same times: 0.25 before
        // the change and 0.5 after it.
        animator->Rebind();
        animator->EvaluateNow(0.25f);
        EXPECT_NEAR(handZ(), 0.25f, 1e-4f);
        c.change(*hand, *walker);
        animator->EvaluateNow(0.25f);
        EXPECT_NEAR(handZ(), 0.5f, 1e-4f) << "bound once: still placed";
        EXPECT_TRUE(animator->IsBoneTransform(&hand->GetTransform()));
        // The next binding looks again: neither a renamed nor a nested transform is exposed.
        animator->Rebind();
        EXPECT_FALSE(animator->IsBoneTransform(&hand->GetTransform()));
        animator->EvaluateNow(0.25f);
        // The clip restarted and stands at 0.25 again. A hand still bound would have gone back
        // there; staying at 0.5 shows that it was left alone.
        EXPECT_NEAR(handZ(), 0.5f, 1e-5f) << "no longer placed";
        // Undoes both kinds of change, whichever was made, so the next case starts with an exposed
        // hand.
        hand->SetName("Hand");
        hand->GetTransform().SetParent(&walker->GetTransform(), Transform::kWorldPositionStays);
    }

    // A transform named as a node after the binding waits for the next one.
    animator->Rebind();
    // This local hides the fixture's arm, whose object was removed by optimizing.
    Transform& arm = Make("Arm", walker)->GetTransform();
    animator->EvaluateNow(0.25f);
    EXPECT_EQ(arm.GetPosition().z, 0.0f);
    animator->Rebind();
    animator->EvaluateNow(0.25f);
    EXPECT_NEAR(arm.GetPosition().z, 0.25f, 1e-4f);
    EXPECT_NEAR(head->GetTransform().GetPosition().z, 0.25f, 1e-4f);

    // A destroyed exposed transform leaves the bindings; the next pose skips it.
    DestroyObjectImmediateChecked(hand, false);
    // Cleared because the object is gone; handZ reads this field and must not be called from here
    // on.
    hand = nullptr;
    animator->EvaluateNow(0.25f);
    EXPECT_NEAR(arm.GetPosition().z, 0.5f, 1e-4f);
}

TEST_F(SkinnedSkeleton, SamplingAClipPosesTheSkeletonAndTheExposedTransforms)
{
    OptimizeExposingHandAndHead(*walker);
    animator->EvaluateNow(0.25f);
    ASSERT_TRUE(animator->SampleMotion(*clip, 0.75f));
    EXPECT_NEAR(hand->GetTransform().GetPosition().z, 0.75f, 1e-4f);
    const SkeletonPose* pose = animator->GetGlobalSkeletonPose();
    ASSERT_NE(pose, nullptr);
    const int32_t bodyNode = FindSkeletonNode(*avatar->GetAsset()->m_AvatarSkeleton, PathHash("Body"));
    ASSERT_GE(bodyNode, 0);
    // Body hangs directly from the skeleton's root, so its z in the global pose is the clip's own
    // value.
    EXPECT_NEAR(pose->m_X[uint32_t(bodyNode)].t.z, 0.75f, 1e-4f) << "what skinned meshes read";
    // The animator's own clock was left alone: its next step goes on from 0.25.
    animator->EvaluateNow(0.25f);
    EXPECT_NEAR(hand->GetTransform().GetPosition().z, 0.5f, 1e-4f);
}
} // namespace

namespace
{
// A stored avatar is outside input: a node hanging from a later one (or from
// none) would send the whole-pose conversion out of the pose.
TEST_F(SkinnedSkeleton, AnOptimizedAnimatorOverADamagedSkeletonPosesNothing)
{
    const Skeleton& skeleton = *avatar->GetAsset()->m_AvatarSkeleton;
    const int32_t handNode = FindSkeletonNode(skeleton, PathHash("Body/Arm/Hand"));
    ASSERT_GT(handNode, 0);
    StartLogCapture();
    // The skeleton has six nodes, so 99 lies outside it; -1 means no parent, and the last case
    // makes the node its own parent. All three break the rule that a parent's index is below its
    // child's.
    for (const int32_t parent : {99, -1, handNode})
    {
        SCOPED_TRACE(parent);
        // Writes straight into the avatar's own data, so the old parent is put back before the
        // next round. Keep the checks in this loop to EXPECT: a failing ASSERT would leave the
        // test with the skeleton still damaged.
        Node& node = const_cast<Node&>(skeleton.m_Node.Get()[handNode]);
        const int32_t kept = node.m_ParentId;
        node.m_ParentId = parent;
        EXPECT_FALSE(SkeletonParentsComeFirst(skeleton));
        animator->SetHasTransformHierarchy(false);
        animator->Rebind();
        const uint16_t nodes[1] = {uint16_t(handNode)};
        Matrix4x4f out[1];
        EXPECT_FALSE(SkinnedBoneService::Get().GetBoneTransforms(*animator, nodes, 1, out)) << "no default pose";
        animator->EvaluateNow(0.25f);
        EXPECT_EQ(SkinnedBoneService::Get().GetGlobalSpaceSkeletonPose(*animator), nullptr);
        node.m_ParentId = kept;
        EXPECT_TRUE(SkeletonParentsComeFirst(skeleton));
    }
    // Each binding says why the avatar does not play.
    EXPECT_EQ(CountLogEntries(LogType_Error, "The Avatar 'WalkerAvatar' is damaged and will not play: "
                                             "m_AvatarSkeleton has a node whose parent does not come before it"),
              3);
}
} // namespace

namespace
{
// An optimized character is still moved by its root's own curves, and its
// skeleton with it.
TEST_F(SkinnedSkeleton, RootCurvesStillMoveAnOptimizedCharacter)
{
    OptimizeExposingHandAndHead(*walker);
    // An empty path addresses the animator's own transform. x equals the clip time, while y and z
    // are held at 0.
    AnimationClip* slide = MakeClip("Slide", R"({"type": "generic", "loop": true, "curves": [
        {"path": "", "class": "Transform", "property": "localPosition.x", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]},
        {"path": "", "class": "Transform", "property": "localPosition.y", "keys": [[0, 0], [1, 0]]},
        {"path": "", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0], [1, 0]]}]})");
    AnimatorController* sliding = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Slide",
        "states": [{"name": "Slide", "clip": "@Slide", "loop": true}]}]})",
                                                 {{"@Slide", slide}});
    // The controller is swapped after optimizing, so the new clip's curves must be bound without
    // the original hierarchy.
    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(sliding));
    ASSERT_TRUE(animator->IsInitialized());
    animator->EvaluateNow(0.25f);
    animator->EvaluateNow(0.25f);
    EXPECT_NEAR(walker->GetTransform().GetPosition().x, 0.5f, 1e-4f);
    // Root at 0.5 plus the hand's offset of 1 gives 1.5: the exposed hand travels along with the
    // character.
    EXPECT_NEAR(hand->GetTransform().GetPosition().x, 1.5f, 1e-4f) << "the hand's bone one along x from the root";
}
} // namespace
