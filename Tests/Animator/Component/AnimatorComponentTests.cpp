// The Animator component over a small walker: Walker (the animator) / Body /
// Head, a generic clip moving Body forward 1 m/s (its motion curves from
// Body) and Head up and down, a one-state controller, and a generic avatar
// whose root-motion bone is Body. Its lists and hooks, its root motion, its
// bindings, its culling and its script-facing values.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorBindings.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/Component/AnimatorSceneTest.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The component as data of class version 2 stored it: a physics flag where the update mode is now.
struct StoredAnimatorVersion2
{
    PPtr<Object> gameObject;
    UInt8 enabled = 1;
    PPtr<Object> avatar;
    PPtr<Object> controller;
    int cullingMode = 1;
    bool animatePhysics = true;
    bool applyRootMotion = false;
    static const char* GetTypeString() { return "Animator"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Marks the data as version 2, so the reader takes its path for old records instead of
        // expecting today's fields.
        transfer.SetVersion(2);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // Pads after the single byte of m_Enabled so that the references start aligned; the two
        // flags at the end are padded the same way.
        transfer.Align();
        transfer.Transfer(avatar, "m_Avatar");
        transfer.Transfer(controller, "m_Controller");
        transfer.Transfer(cullingMode, "m_CullingMode");
        transfer.Transfer(animatePhysics, "m_AnimatePhysics");
        transfer.Transfer(applyRootMotion, "m_ApplyRootMotion");
        transfer.Align();
    }
};

// SetUp builds the scene, the clip and the controller but adds no Animator. A test can therefore
// replace `controller` or build an avatar first, and then choose between NewAnimator, which stays
// unbound, and AddAnimator, which binds.
class AnimatorComponent : public AnimatorSceneTest
{
protected:
    void SetUp() override
    {
        AnimatorSceneTest::SetUp();
        // Tests dereference the manager without checking it, so a missing one has to stop the test
        // here.
        ASSERT_NE(AnimatorUpdateManager::Get(), nullptr);
        walker = CreateGameObject("Walker", "Transform", nullptr);
        body = CreateGameObject("Body", "Transform", nullptr);
        head = CreateGameObject("Head", "Transform", nullptr);
        body->GetTransform().SetParent(&walker->GetTransform(), Transform::kLocalPositionStays);
        head->GetTransform().SetParent(&body->GetTransform(), Transform::kLocalPositionStays);
        // The height of 1 equals the clip's first key for the head, so a pose at time 0 leaves the
        // head where the scene has it.
        head->GetTransform().SetLocalPosition(Vector3f(0, 1, 0));
        // The four-number keys carry a slope of 1 on both sides, which makes Body's z a straight
        // line: 0.25 at 0.25 s. The head goes from 1 up to 1.5 at half a second and back. The path
        // "Nowhere" matches no object and gives the bindings an entry without a target.
        clip = MakeClip("Stride", R"({"type": "generic", "loop": true, "rootMotionBone": "Body", "curves": [
            {"path": "Body", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]},
            {"path": "Body/Head", "class": "Transform", "property": "localPosition.y", "keys": [[0, 1], [0.5, 1.5], [1, 1]]},
            {"path": "Nowhere", "class": "Transform", "property": "localPosition.x", "keys": [[0, 0], [1, 5]]}]})");
        controller = OneStateController(clip);
    }
    void TearDown() override
    {
        // Destroying the walker takes Body and Head with it, and happens while what the base
        // fixture set up is still there. Only `walker` is used, since a test may already have
        // destroyed the head.
        DestroyObjectImmediateChecked(walker, false);
        AnimatorSceneTest::TearDown();
    }

    AnimatorController* OneStateController(AnimationClip* played)
    {
        // "@Stride" is a placeholder that the map resolves to the clip passed in, so the state
        // keeps its name whichever clip it plays.
        return MakeController(R"({"layers": [{"name": "Base", "defaultState": "Stride",
            "states": [{"name": "Stride", "clip": "@Stride", "loop": true}]}]})",
                              {{"@Stride", played}});
    }

    Avatar* MakeAvatar(const char* rootMotionBone)
    {
        Avatar* made = New<Avatar>("WalkerAvatar");
        HumanDescription description;
        description.m_RootMotionBoneName = rootMotionBone;
        // BuildAvatar returns its error as text, and an empty one means success. The hierarchy is
        // read from the walker's transforms as they are now, so the objects must be parented
        // before this is called.
        EXPECT_EQ(AvatarBuilder::BuildAvatar(*made, AvatarHierarchy::FromTransform(walker->GetTransform()), "Walker",
                                             description, AvatarBuilder::kGeneric, 0),
                  "");
        return made;
    }

    // Without a controller the animator is neither listed by the manager nor initialised.
    Animator* NewAnimator()
    {
        AddComponentsByName(*walker, "Animator", nullptr);
        return walker->QueryComponent<Animator>();
    }

    Animator& AddAnimator(Avatar* avatar = nullptr)
    {
        Animator* animator = NewAnimator();
        EXPECT_NE(animator, nullptr);
        // The avatar goes in before the controller because setting a controller binds at once; in
        // this order the first binding already knows the root-motion bone.
        if (avatar)
            animator->SetAvatar(PPtr<Avatar>(avatar));
        animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
        return *animator;
    }

    // The height is local, relative to Body, so root motion does not change it. It must not be
    // asked for once a test has destroyed the head.
    float HeadHeight() const { return head->GetTransform().GetLocalPosition().y; }
    Vector3f WalkerPosition() const { return walker->GetTransform().GetPosition(); }

    GameObject* walker = nullptr;
    GameObject* body = nullptr;
    GameObject* head = nullptr;
    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
};

TEST_F(AnimatorComponent, IsListedOnlyWhileEnabledActiveAndHoldingAController)
{
    AnimatorUpdateManager& manager = *AnimatorUpdateManager::Get();
    Animator& animator = *NewAnimator();
    EXPECT_FALSE(animator.IsInManagerList()) << "no controller reference";
    animator.SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
    EXPECT_TRUE(animator.IsInManagerList());
    EXPECT_TRUE(animator.IsInitialized()) << "another controller rebinds at once";
    ASSERT_EQ(manager.GetNormalList().size(), 1u);

    animator.SetEnabled(false);
    EXPECT_FALSE(animator.IsInManagerList());
    animator.SetEnabled(true);
    // Listing and binding are separate states: deactivation ends both, and Activate puts the
    // animator back in the list because it still refers to a controller.
    walker->Deactivate(0);
    EXPECT_FALSE(animator.IsInManagerList());
    EXPECT_FALSE(animator.IsInitialized()) << "deactivation drops the bindings";
    walker->Activate();
    EXPECT_TRUE(animator.IsInManagerList());

    // Normal to AnimatePhysics moves it to the fixed-step list.
    animator.SetUpdateMode(Animator::kUpdateAnimatePhysics);
    // An animator is in one list at a time, so the change must take it out of the normal list as
    // well as add it to the other; otherwise it would be updated twice.
    EXPECT_TRUE(manager.GetNormalList().empty());
    ASSERT_EQ(manager.GetPhysicsList().size(), 1u);
    EXPECT_EQ(animator.PhysicsListIndex(), 0);
    EXPECT_EQ(GetPlayerLoopHooks().AnimatorFixedPrePhysics, &AnimatorUpdateManager::FixedPrePhysics);

    // An empty reference is enough to leave the list, although the component is still enabled and
    // its object active.
    animator.SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>());
    EXPECT_FALSE(animator.IsInManagerList());
}

TEST_F(AnimatorComponent, NormalHooksRunWhilePausedByAZeroTimeScale)
{
    struct Case
    {
        // A zero delta runs the animators only when the time scale is 0 and real time has passed.
        // The second row meets this; the third has no real time either, and the fourth has a scale
        // of 0.5, so its zero delta is not a pause.
        float delta, timeScale, unscaled;
        bool runs;
    } cases[] = {
        {0.1f, 1, 0.1f, true},
        {0, 0, 0.1f, true},   // paused: Normal gets 0, UnscaledTime the real delta
        {0, 0, 0, false},
        {0, 0.5f, 0.1f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnimatorUpdateManager::ShouldUpdateAnimators(c.delta, c.timeScale, c.unscaled), c.runs)
            << c.delta << " " << c.timeScale << " " << c.unscaled;
}

TEST_F(AnimatorComponent, TheStatePassMovesTheRootAndThePosePassWritesTheBones)
{
    // Naming Body as the root-motion bone turns its position curve into the walker's motion.
    Animator& animator = AddAnimator(MakeAvatar("Body"));
    ASSERT_TRUE(animator.IsInitialized());
    EXPECT_TRUE(animator.HasRootMotion());
    // One call runs the state pass and then the pose pass. At 1 m/s a quarter of a second moves
    // the root by 0.25.
    animator.EvaluateNow(0.25f);
    EXPECT_NEAR(animator.GetDeltaPosition().z, 0.25f, 1e-4f);
    EXPECT_NEAR(WalkerPosition().z, 0.25f, 1e-4f) << "moved by deltaPosition";
    EXPECT_NEAR(animator.GetRootPosition().z, 0.25f, 1e-4f) << "m_AvatarX follows the transform";
    // At 0.25 s the head is on its way from 1 to 1.5. The bound is loose because the test does not
    // depend on the exact shape of the curve between the keys.
    EXPECT_GT(HeadHeight(), 1.1f) << "the head rises through the first half";
    // If the pose pass wrote Body's curve too, Body would stand 0.25 ahead of a walker that has
    // already moved 0.25, and the motion would count twice.
    EXPECT_NEAR(body->GetTransform().GetLocalPosition().z, 0, 1e-4f) << "the root-motion bone stays below the root";

    animator.SetApplyRootMotion(false);
    // The clip advances to 0.5 s, but the walker keeps the 0.25 it gained from the first step.
    animator.EvaluateNow(0.25f);
    EXPECT_NEAR(WalkerPosition().z, 0.25f, 1e-4f) << "without root motion the walker stays";
}

TEST_F(AnimatorComponent, UpdateOfZeroPosesAFreshAnimatorAndKeepsItsFirstEvaluation)
{
    Animator& animator = AddAnimator();
    // The reference is read again after each evaluation, so it counts on the binding record
    // keeping the same evaluation memory throughout.
    const EvaluationMemory& memory = *animator.GetBindingRecord().evaluationMemory;
    animator.EvaluateNow(0);
    // A zero step poses the animator without using up its first evaluation, so the first step with
    // real time still counts as the first.
    EXPECT_TRUE(memory.m_FirstEval);
    EXPECT_NEAR(HeadHeight(), 1.0f, 1e-4f);
    animator.EvaluateNow(0.25f);
    EXPECT_FALSE(memory.m_FirstEval);

    // Update's unscaled delta is 0: an UnscaledTime animator does not advance.
    animator.SetUpdateMode(Animator::kUpdateUnscaledTime);
    const float before = HeadHeight();
    animator.EvaluateNow(0.1f);
    EXPECT_FLOAT_EQ(HeadHeight(), before);
}

TEST_F(AnimatorComponent, AnUninitialisedAnimatorAnswersDefaultsAndIgnoresWrites)
{
    Animator& animator = *NewAnimator();
    EXPECT_FALSE(animator.IsInitialized());
    // The write is dropped, not kept for later: the next line reads the default position, not (1,
    // 2, 3).
    animator.SetRootPosition(Vector3f(1, 2, 3));
    EXPECT_EQ(animator.GetRootPosition(), Vector3f(0, 0, 0));
    EXPECT_EQ(animator.GetRootRotation(), Quaternionf::identity());
    EXPECT_EQ(animator.GetGravityWeight(), 0);
    // Scale defaults to 1, the neutral factor, where the weight above defaults to 0.
    EXPECT_EQ(animator.GetHumanScale(), 1);
    EXPECT_EQ(animator.GetBoneTransform(0), nullptr);
    EXPECT_FALSE(animator.IsBoneTransform(&walker->GetTransform()));
    // With nothing bound the avatar root falls back to the animator's own transform, not to null.
    EXPECT_EQ(animator.GetAvatarRoot(), &walker->GetTransform());
}

TEST_F(AnimatorComponent, ChangesOfTheControllerOrItsClipsDropTheBindingsOfEveryUser)
{
    Animator& animator = AddAnimator();
    ASSERT_TRUE(animator.IsInitialized());
    // Kept only to compare addresses: the same pointer after the second set shows that nothing was
    // rebuilt. It is not followed after the bindings are dropped.
    const GenericBindings* before = animator.GetBindingRecord().genericBindings;
    animator.SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
    EXPECT_EQ(animator.GetBindingRecord().genericBindings, before) << "the same controller again does nothing";

    controller->NotifyUsers();
    EXPECT_FALSE(animator.IsInitialized());
    // Dropping the bindings does not rebuild them; the next evaluation does. The animator has to
    // be bound again here, or the check after the clip's change would pass without testing
    // anything.
    animator.EvaluateNow(0.1f);
    EXPECT_TRUE(animator.IsInitialized()) << "rebound by the next update";
    // The clip knows nothing of the animator directly: the notice goes from the clip to the
    // controller that uses it, and from there to the animator.
    clip->NotifyClipChanged();
    EXPECT_FALSE(animator.IsInitialized()) << "a clip's change reaches the animator through its controller";
}

TEST_F(AnimatorComponent, WritesSkipUnboundPathsAndDestroyedTargets)
{
    Animator& animator = AddAnimator();
    // The reference is used again after the head is destroyed, so the destruction has to update
    // this table in place.
    const GenericBindings& bindings = *animator.GetBindingRecord().genericBindings;
    int unbound = 0;
    // A path that matches nothing keeps its entry with a null transform, so every write has to
    // check for null.
    for (const BoundTransform& entry : bindings.transforms)
        unbound += entry.transform == nullptr;
    EXPECT_EQ(unbound, 1) << "\"Nowhere\" names no transform";
    // The clip's curves drive Body and what lies below it, and none has an empty path, so the
    // walker's own transform is not bound.
    EXPECT_FALSE(HasRootTransformBindings(bindings));

    // Only the address is kept, to look for it in the table; the transform itself is gone after
    // the next line.
    const Transform* gone = &head->GetTransform();
    DestroyObjectImmediateChecked(head, false);
    head = nullptr;
    for (const BoundTransform& entry : bindings.transforms)
        EXPECT_NE(entry.transform, gone);
    animator.EvaluateNow(0.1f); // the sanitizer sees any write into the freed transform
}

TEST_F(AnimatorComponent, ConstantChannelsEqualToTheScenesAreNotWritten)
{
    // The head's x stays 0 in the clip and in the scene; its z is 0.0001 off the scene's.
    AnimationClip* constants = MakeClip("Constants", R"({"type": "generic", "curves": [
        {"path": "Body", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0], [1, 1]]},
        {"path": "Body/Head", "class": "Transform", "property": "localRotation.x", "keys": [[0, 0], [1, 0]]},
        {"path": "Body/Head", "class": "Transform", "property": "localRotation.y", "keys": [[0, 0], [1, 0]]},
        {"path": "Body/Head", "class": "Transform", "property": "localRotation.z", "keys": [[0, 0], [1, 0]]},
        {"path": "Body/Head", "class": "Transform", "property": "localRotation.w", "keys": [[0, 1], [1, 1]]}]})");
    // Replaces the fixture's controller before AddAnimator hands it to the animator.
    controller = OneStateController(constants);
    Animator& animator = AddAnimator();
    // The one entry is Body, whose z changes. The head's four rotation curves hold (0, 0, 0, 1)
    // throughout, which is the rotation it has in the scene.
    EXPECT_EQ(animator.GetBindingRecord().genericBindings->transforms.size(), 1u) << "the equal rotation is left out";

    // The scene's values are compared when the bindings are made, so the changed rotation has no
    // effect until Rebind. A difference of 0.0001 is enough to count as unequal, which brings the
    // entries to two, Body and the head.
    head->GetTransform().SetLocalRotation(Quaternionf(0.0001f, 0, 0, 1));
    animator.Rebind();
    EXPECT_EQ(animator.GetBindingRecord().genericBindings->transforms.size(), 2u) << "the differing one is written";
}

TEST_F(AnimatorComponent, ABasedOnRenderersAnimatorWithoutRenderersIsNeverPosed)
{
    Animator& animator = AddAnimator(MakeAvatar("Body"));
    animator.SetCullingMode(Animator::kCullBasedOnRenderers);
    // Visibility in this mode comes from renderers, and with none in the hierarchy there is
    // nothing to report it.
    EXPECT_FALSE(animator.IsVisible());
    animator.EvaluateNow(0.25f);
    EXPECT_NEAR(WalkerPosition().z, 0.25f, 1e-4f) << "the state pass still moves the root";
    // 1.0 is the height from the scene; a pose at 0.25 s would have lifted the head above 1.1, as
    // the test of the two passes shows.
    EXPECT_FLOAT_EQ(HeadHeight(), 1.0f) << "but nothing is posed";

    // A renderer added to its game object rebuilds the list.
    AddComponentsByName(*walker, "MeshRenderer", nullptr);
    ASSERT_EQ(animator.GetCullingRenderers().size(), 1u);
    EXPECT_FALSE(animator.IsVisible()) << "until the renderer reports";
    // This mode needs no renderers, so the animator is visible at once and the list is emptied.
    animator.SetCullingMode(Animator::kCullAlwaysAnimate);
    EXPECT_TRUE(animator.IsVisible());
    EXPECT_TRUE(animator.GetCullingRenderers().empty());
}
} // namespace

namespace
{
TEST_F(AnimatorComponent, AVersion2RecordThatAnimatedPhysicsReadsAsAnimatePhysics)
{
    Animator& animator = *NewAnimator();
    // Both rounds read into the same animator, so the second must overwrite the AnimatePhysics
    // left by the first; a false flag that was merely skipped would fail.
    for (const bool physics : {true, false})
    {
        StoredAnimatorVersion2 data;
        data.animatePhysics = physics;
        TypeTree tree;
        // The type tree describes the old layout. The safe read matches the stored fields against
        // it, where a plain read would take the bytes in today's order.
        BuildValueTypeTree(data, tree, "Animator");
        ByteVector bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueInto(data, bytes));
        ReadObjectSafe(animator, tree, bytes);
        EXPECT_EQ(animator.GetUpdateMode(), physics ? Animator::kUpdateAnimatePhysics : Animator::kUpdateNormal);
        // The stored 1 is the value of this mode, so culling carries over from version 2
        // unchanged.
        EXPECT_EQ(animator.GetCullingMode(), Animator::kCullBasedOnRenderers);
        EXPECT_FALSE(animator.GetApplyRootMotion());
    }
}

TEST_F(AnimatorComponent, TheStoredFieldsComeBackAndUnknownModesReadAsTheDefaults)
{
    Animator& animator = *NewAnimator();
    animator.SetUpdateMode(Animator::kUpdateUnscaledTime);
    animator.SetApplyRootMotion(false);
    animator.SetAllowConstantClipSamplingOptimization(false);
    const ByteVector bytes = WriteObject(animator);
    // The copy is created without a game object, so the walker's destruction does not reach it and
    // the test has to destroy it at the end.
    Animator& copy = *static_cast<Animator*>(
        Object::CreateByClassID(ClassID(Animator), 0, kMemBaseObject, kCreateObjectDefault));
    ReadObject(copy, bytes);
    EXPECT_EQ(copy.GetUpdateMode(), Animator::kUpdateUnscaledTime);
    EXPECT_FALSE(copy.GetApplyRootMotion());
    EXPECT_FALSE(copy.GetAllowConstantClipSamplingOptimization());
    EXPECT_TRUE(copy.GetHasTransformHierarchy());

    // 7 is none of the update modes. The copy still holds kUpdateUnscaledTime from the first read,
    // so ending at kUpdateNormal shows that the unknown value was replaced by the default and the
    // old one was not left in place.
    animator.SetUpdateMode(7);
    ReadObject(copy, WriteObject(animator));
    EXPECT_EQ(copy.GetUpdateMode(), Animator::kUpdateNormal);
    DestroyOneObject(&copy);
}
} // namespace
