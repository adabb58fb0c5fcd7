// A humanoid clip described with muscles only gets the goal curves of the
// avatar it names: read back and sampled as the player samples it, each
// goal stands where that avatar's own retarget puts the limb's end.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/MuscleCurveTable.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ClipBuilderSupport.h"
#include "Tests/Animator/HumanoidTestAvatar.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Bakes hand and foot goal curves into humanoid clips that describe only muscles, using a given
// avatar. The first test samples such a clip, retargets it onto the same avatar and compares each
// goal with the bone it belongs to. The others check which goals are baked, which avatars are
// refused, and the route through the data builder, where the avatar is found by name. The fixture
// supplies rigs of different sizes, a generic avatar without a human, and the heap for the
// sampling caches.
class HumanGoalCurves : public HumanoidAvatars
{
protected:
    AnimationClip* NewClip() { return NewAnimationClip(); }
    AnimationClip* BuildAndRead(const nlohmann::json& description, const Avatar* avatar)
    {
        return BuildAndReadClip(description, avatar);
    }

    // Scaling each bone's offset by the same factor changes the rig's size but not its
    // proportions: with 1.4, a bone 0.5 from its parent ends up 0.7 away.
    Avatar& RigAvatar(float scale)
    {
        std::vector<RigBone> bones = HumanoidRigBones();
        for (RigBone& bone : bones)
        {
            bone.x *= scale;
            bone.y *= scale;
            bone.z *= scale;
        }
        BuildAvatar(bones);
        // Building appends to the fixture's list, so the last entry is the avatar just made.
        return *m_Avatars.back();
    }

    // The rig as a generic avatar: no human to bake goals with.
    Avatar* GenericRigAvatar(const char* name)
    {
        Avatar* generic = NewAvatar();
        const std::vector<RigBone> bones = HumanoidRigBones();
        // An empty string means success, and any other text shows up in the failure. EXPECT is
        // needed here because ASSERT returns no value and would not compile in a function that
        // returns a pointer.
        EXPECT_EQ(std::string(AvatarBuilder::BuildAvatar(*generic, RigHierarchy(bones), "Rig", HumanDescription(),
                                                         AvatarBuilder::kGeneric, 0)
                                  .c_str()),
                  "");
        // The refusal messages quote this name, so the tests can look for it.
        generic->SetName(name);
        return generic;
    }

    CountingAllocator heap;
};

// Four poses, one a key: arms, legs, spine and the body's turn all move.
const char* kReach = R"({"type": "humanoid", "frameRate": 30, "curves": [
    {"class": "Animator", "property": "RootT.y", "keys": [[0, 1], [0.5, 0.9], [1, 1.05], [1.5, 1]]},
    {"class": "Animator", "property": "RootT.x", "keys": [[0, 0], [0.5, 0.2], [1, 0.1], [1.5, -0.1]]},
    {"class": "Animator", "property": "RootQ.y", "keys": [[0, 0], [0.5, 0.38], [1, -0.2], [1.5, 0.9]]},
    {"class": "Animator", "property": "RootQ.w", "keys": [[0, 1], [0.5, 0.92], [1, 0.98], [1.5, 0.44]]},
    {"class": "Animator", "property": "Left Arm Down-Up", "keys": [[0, 0], [0.5, 0.8], [1, -0.6], [1.5, 0.3]]},
    {"class": "Animator", "property": "Left Arm Front-Back", "keys": [[0, 0], [0.5, 0.5], [1, 0.2], [1.5, -0.4]]},
    {"class": "Animator", "property": "Left Forearm Stretch", "keys": [[0, 1], [0.5, -0.5], [1, 0.3], [1.5, 0]]},
    {"class": "Animator", "property": "Right Hand Down-Up", "keys": [[0, 0], [0.5, -0.7], [1, 0.7], [1.5, 0.1]]},
    {"class": "Animator", "property": "Left Upper Leg Front-Back", "keys": [[0, 0], [0.5, 0.6], [1, -0.5], [1.5, 0.2]]},
    {"class": "Animator", "property": "Right Lower Leg Stretch", "keys": [[0, 1], [0.5, 0.1], [1, 0.6], [1.5, -0.3]]},
    {"class": "Animator", "property": "Right Foot Up-Down", "keys": [[0, 0], [0.5, 0.9], [1, -0.4], [1.5, 0.5]]},
    {"class": "Animator", "property": "Spine Front-Back", "keys": [[0, 0], [0.5, 0.4], [1, -0.3], [1.5, 0.1]]}]})";

// Tells three cases apart: 0 or more is the clip's curve index, -1 a known curve the clip lacks,
// and -2 a name outside the table.
int32_t GoalCurveOf(const ClipMuscleConstant& muscle, const char* name)
{
    const int32_t index = FindMuscleCurveIndex(ComputeCRC32String(name));
    return index >= 0 ? muscle.m_IndexArray[index] : -2;
}

// Each sample goes from curves to a human pose, through the retarget to a local skeleton pose, and
// then to a global one, where goals and bones can be compared.
TEST_F(HumanGoalCurves, GoalsStandWhereTheAvatarsRetargetPutsTheLimbsEnds)
{
    // The order has to match the pose's goal array, because one index g picks both the goal and
    // its bone.
    const int32_t ends[HumanPose::kGoalCount] = {kHumanLeftFoot, kHumanRightFoot, kHumanLeftHand, kHumanRightHand};
    // Two sizes of the rig: the curves are in human scales either way.
    for (const float scale : {1.0f, 1.4f})
    {
        SCOPED_TRACE(scale);
        Avatar& avatar = RigAvatar(scale);
        const Human& human = *avatar.GetAsset()->m_Human;
        // The avatar given here bakes the goals, and the same avatar's human is used for the
        // retarget below.
        AnimationClip* clip = BuildAndRead(nlohmann::json::parse(kReach), &avatar);
        ASSERT_NE(clip->GetMuscleClip(), nullptr);
        const ClipMuscleConstant& muscle = *clip->GetMuscleClip();
        // The description names no goal curve, so an index of 0 or more for each of them shows
        // that the avatar supplied it.
        for (int32_t c = kMuscleCurveGoalFirst; c < kMuscleCurveBodyFirst; ++c)
            EXPECT_GE(muscle.m_IndexArray[c], 0) << GetMuscleCurveName(c);

        const Clip& curves = *muscle.m_Clip;
        StreamedClipCache* cache = CreateStreamedClipCache(curves, heap);
        // The array is sized by the clip's own count, which includes the baked curves.
        std::vector<float> values(GetClipCurveCount(muscle));
        SkeletonPose& local = Pose(human);
        SkeletonPose& global = Pose(human);
        // The keys, and times between them the frames sample.
        for (const float time : {0.0f, 0.5f, 1.0f, 1.5f, 0.25f, 1.2f})
        {
            // The last two times lie between keys and come after 1.5, so the cache is also sampled
            // backwards.
            SCOPED_TRACE(time);
            EvaluateClip(curves, time, *cache, values.data());
            // The first pose holds what the curves give; the second receives the retarget's
            // result, and its goals are the ones checked.
            HumanPose pose, placed;
            // Both poses are set to their defaults first, so nothing left over from uninitialised
            // memory reaches the retarget.
            HumanPoseInit(pose);
            HumanPoseInit(placed);
            CurvesToHumanPose(muscle, values.data(), static_cast<uint32_t>(values.size()), pose);
            RetargetHumanPoseToSkeleton(human, pose, nullptr, xform(), placed, local, global);
            // The retarget's result is turned into global transforms because the goals are
            // compared with positions that include all parent bones.
            SkeletonPoseLocalToGlobal(*human.m_Skeleton, local, global);
            for (int g = 0; g < HumanPose::kGoalCount; ++g)
            {
                // A human bone number is not a skeleton node; this table leads from one to the
                // other.
                const int32_t node = human.m_HumanBoneIndex[ends[g]];
                const xform& goal = placed.m_GoalArray[g].m_X;
                const float4 bone = global.m_X[node].t;
                // The tolerance grows with the rig: 0.002 at scale 1 and 0.0028 at scale 1.4.
                EXPECT_LT(Length3(goal.t - bone), 2e-3f * scale)
                    << "goal " << g << " at " << goal.t.x << " " << goal.t.y << " " << goal.t.z << ", its bone at "
                    << bone.x << " " << bone.y << " " << bone.z;
                // A goal's rotation is that of the bone's axes frame, not the bone's own rotation,
                // so the frame is worked out before comparing.
                const float4 frame = AxesFrameRotation(*human.m_Skeleton, node, global.m_X[node].q);
                // A quaternion and its negative are the same rotation, hence the absolute value. A
                // dot product of 0.9999 allows an angle of about 1.6 degrees.
                EXPECT_GT(std::fabs(Dot(goal.q, frame)), 0.9999f) << "goal " << g;
            }
        }
        DestroyStreamedClipCache(cache, heap);
        DestroyOneObject(clip);
    }
}

// Shows first that a partly described goal is left as described, then goes through the avatars the
// builder turns away.
TEST_F(HumanGoalCurves, DescribedGoalsStayAndTheAvatarMustBeAHumanoid)
{
    Avatar& avatar = RigAvatar(1);
    nlohmann::json description = nlohmann::json::parse(kReach);
    // The nested lists become JSON: pairs that begin with a string form an object, while the
    // number pairs stay arrays of time and value. The hand's height is held at 1.25 over the whole
    // clip.
    description["curves"].push_back(
        {{"class", "Animator"}, {"property", "LeftHandT.y"}, {"keys", {{0, 1.25}, {1.5, 1.25}}}});
    AnimationClip* clip = BuildAndRead(description, &avatar);
    ASSERT_NE(clip->GetMuscleClip(), nullptr);
    const ClipMuscleConstant& muscle = *clip->GetMuscleClip();
    EXPECT_GE(GoalCurveOf(muscle, "LeftHandT.y"), 0);
    // One described curve is enough to keep the avatar from filling in the rest of that goal, both
    // its position and its rotation.
    EXPECT_EQ(GoalCurveOf(muscle, "LeftHandT.x"), -1) << "a goal the description names keeps only its curves";
    EXPECT_EQ(GoalCurveOf(muscle, "LeftHandQ.w"), -1);
    // The other hand and the feet are not described, so they are still baked.
    EXPECT_GE(GoalCurveOf(muscle, "RightHandQ.w"), 0);
    EXPECT_GE(GoalCurveOf(muscle, "LeftFootT.y"), 0);
    DestroyOneObject(clip);

    std::string error;
    AnimationClip* refused = NewClip();
    // The description now names an avatar, but none is passed along. The name alone is refused at
    // this level; finding the object is the data builder's part, as the next test shows.
    description["avatar"] = "@RigAvatar";
    EXPECT_FALSE(databuilder::BuildDescribedClip(*refused, description, &error));
    EXPECT_NE(error.find("\"avatar\" names a humanoid Avatar"), std::string::npos) << error;
    Avatar* generic = GenericRigAvatar("Crate");
    // The description is parsed afresh because the other copy now carries an avatar name, and this
    // call has to fail for the avatar object alone.
    EXPECT_FALSE(databuilder::BuildDescribedClip(*refused, nlohmann::json::parse(kReach), &error, generic));
    EXPECT_NE(error.find("'Crate' is no humanoid avatar"), std::string::npos) << error;
    // Here the avatar is a proper humanoid, and the clip's generic type is what makes it refused.
    EXPECT_FALSE(databuilder::BuildDescribedClip(
        *refused, nlohmann::json::parse(R"({"type": "generic", "avatar": "@RigAvatar"})"), &error, &avatar));
    EXPECT_NE(error.find("is for humanoid clips"), std::string::npos) << error;
    DestroyOneObject(refused);
}
// Stores a live avatar and a clip in the builder, decodes the clip as the player would, and then
// tries names that must not resolve.
TEST_F(HumanGoalCurves, TheBuilderReadsTheNamedAvatarBackAndRefusesOtherNames)
{
    Avatar& avatar = RigAvatar(1);
    Avatar* generic = GenericRigAvatar("Crate");
    databuilder::DataBuilder builder;
    builder.AddFile("mainData");
    // The name given here is what a description refers to. The test stops on failure, since the
    // lookups below depend on it.
    ASSERT_NE(builder.AddLiveObject("mainData", "RigAvatar", avatar), nullptr) << builder.GetErrorText();
    ASSERT_NE(builder.AddLiveObject("mainData", "Crate", *generic), nullptr) << builder.GetErrorText();

    nlohmann::json description = nlohmann::json::parse(kReach);
    // The @ marks a reference to an object in the builder; the name without it is among the
    // refusals below.
    description["avatar"] = "@RigAvatar";
    std::string error;
    // No avatar object is passed this time, so the builder has to find it by the name in the
    // description.
    const databuilder::BuilderObject* stored =
        databuilder::AddDescribedClip(builder, "mainData", "Reach", description, &error);
    ASSERT_NE(stored, nullptr) << error;
    // As the player reads it: the goals the avatar's human baked.
    const std::vector<UInt8> encoded = databuilder::EncodeObject(stored->typeTree, stored->value, false);
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    bytes.assign(encoded.data(), encoded.data() + encoded.size());
    AnimationClip* clip = NewClip();
    ReadObjectFromVector(clip, bytes, kNoTransferInstructionFlags);
    ASSERT_NE(clip->GetMuscleClip(), nullptr);
    // Neither of these curves is in the description, so finding them shows that the named avatar
    // was found and used.
    EXPECT_GE(GoalCurveOf(*clip->GetMuscleClip(), "LeftHandT.x"), 0);
    EXPECT_GE(GoalCurveOf(*clip->GetMuscleClip(), "RightFootQ.w"), 0);
    DestroyOneObject(clip);

    // An unknown name, a name without its @, an object that is not an avatar, and an avatar
    // without a human. The clip stored above does exist as Reach, yet it is answered like an
    // unknown name.
    const struct
    {
        const char* avatar;
        const char* message;
    } refusals[] = {{"@Missing", "'Missing' is none"},
                    {"RigAvatar", "(\"@name\")"},
                    {"@Reach", "'Reach' is none"},
                    {"@Crate", "'Crate' is no humanoid avatar"}};
    // Gives each attempt a name of its own, Refused0 to Refused3, so a name used twice cannot be
    // the reason for a refusal.
    int n = 0;
    for (const auto& refusal : refusals)
    {
        // Only the avatar changes between attempts; the rest of the description was accepted
        // above, so the refusal comes from the name.
        description["avatar"] = refusal.avatar;
        EXPECT_EQ(databuilder::AddDescribedClip(builder, "mainData", "Refused" + std::to_string(n++), description, &error),
                  nullptr)
            << refusal.avatar;
        EXPECT_NE(error.find(refusal.message), std::string::npos) << error;
    }
}
} // namespace
