// A generic avatar's root-motion bone below its root hands its motion to the
// root and stays in place below it.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Runtime/Animator/Runtime/RootMotion.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
class RootMotionBone : public SceneTest
{
};
} // namespace

TEST_F(RootMotionBone, ABoneTwoLevelsDownMovesTheRootAndStaysInPlaceBelowIt)
{
    AvatarHierarchy hierarchy;
    // Each parent is an index into the nodes already pushed. The hips rest 1 above the root and
    // the mover rests exactly on the hips.
    for (const auto& [name, parent, y] : {std::tuple<const char*, int32_t, float>{"Root", -1, 0}, {"Hips", 0, 1},
                                          {"Mover", 1, 0}})
    {
        AvatarHierarchy::Node node;
        node.name = name;
        node.parent = parent;
        node.local.t = float4{0, y, 0, 0};
        hierarchy.nodes.push_back(node);
    }
    Avatar* avatar =
        static_cast<Avatar*>(Object::CreateByClassID(ClassID(Avatar), 0, kMemBaseObject, kCreateObjectDefault));
    avatar->Reset();
    HumanDescription description;
    description.m_RootMotionBoneName = "Mover";
    ASSERT_EQ(AvatarBuilder::BuildAvatar(*avatar, hierarchy, "Root", description, AvatarBuilder::kGeneric, 0), "");
    // A reference into the avatar's asset, so the avatar is destroyed only after the last use of
    // it.
    const AvatarConstant& constant = *avatar->GetAsset();
    ASSERT_EQ(constant.m_RootMotionSkeleton->m_Count, 3u);

    // The hips and the mover's positions are animated (slots 0 and 1).
    ChainedLinearAllocator memory(4096);
    // One entry for each animated value; both are positions, so the array gets position slots 0
    // and 1.
    const uint32_t types[] = {kPositionType, kPositionType};
    ValueArrayConstant* valueDescription = CreateValueArrayConstantFromTypes(types, 2, memory);
    ValueArray* values = CreateValueArray(*valueDescription, memory);
    values->m_PositionValues[0] = float4{0, 1, 0, 0};
    values->m_PositionValues[1] = float4{1, 0, 2, 0};
    // Three entries for each of the three bones, the position first; -1 means not animated. Bone 1
    // reads position slot 0 and bone 2 slot 1.
    const int32_t indices[] = {-1, -1, -1, 0, -1, -1, 1, -1, -1};
    const SkeletonValueBinding binding{indices, 3};
    SkeletonPose* local = CreateSkeletonPose(*constant.m_RootMotionSkeleton, memory);
    SkeletonPose* global = CreateSkeletonPose(*constant.m_RootMotionSkeleton, memory);
    MotionOutput motion;
    ValueArray* const arrays[3] = {values, nullptr, nullptr};
    // The first array is input and output at once. The mover's global position is (0, 1, 0) + (1,
    // 0, 2) = (1, 1, 2), which becomes the motion; its slot is then rewritten to (0, -1, 0), which
    // cancels the hips' height and puts it at the root. The hips' slot keeps its value.
    EvaluateRootMotionSkeleton(constant, binding, motion, arrays, *local, *global);
    EXPECT_TRUE(Near4(motion.m_MotionX.t, float4{1, 1, 2, 0}, 1e-6f)) << "the mover's global position";
    EXPECT_TRUE(Near4(values->m_PositionValues[1], float4{0, -1, 0, 0}, 1e-6f)) << "at the root, below the hips";
    EXPECT_EQ(values->m_PositionValues[0], (float4{0, 1, 0, 0}));
    EXPECT_EQ(motion.m_MotionStartX.t, (float4{0, 0, 0, 0})) << "no start values given";
    DestroyOneObject(avatar);
}
