// A joint's muscle space: limits, signs and the encodings between a bone's
// local rotation and its muscles, and the avatar queries' names for them.

#include "Runtime/Animator/Avatar/AxesConversions.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float4 AboutZ(float angle)
{
    return float4{0, 0, std::sin(angle / 2), std::cos(angle / 2)};
}

// Limits (-π/4, π/2) on every axis, identity frames, signs 1.
Axes Frame(uint32_t type)
{
    Axes axes;
    axes.m_Type = type;
    axes.m_Limit.m_Min = float4{-kPI / 4, -kPI / 4, -kPI / 4, 0};
    axes.m_Limit.m_Max = float4{kHalfPI, kHalfPI, kHalfPI, 0};
    return axes;
}

TEST(MuscleSpace, MusclesReachTheLimitsAndComeBack)
{
    for (uint32_t type : {0u, 1u, 2u})
    {
        const Axes axes = Frame(type);
        const float4 up = MusclesToRotation(axes, float4{0, 0, 1, 0});
        const float4 down = MusclesToRotation(axes, float4{0, 0, -1, 0});
        EXPECT_TRUE(SameRotation(up, AboutZ(kHalfPI), 2e-3f)) << type;
        EXPECT_TRUE(SameRotation(down, AboutZ(-kPI / 4), 2e-3f)) << type;
        EXPECT_TRUE(Near4(RotationToMuscles(axes, up), float4{0, 0, 1, 0}, 3e-3f)) << type;
        EXPECT_TRUE(Near4(RotationToMuscles(axes, down), float4{0, 0, -1, 0}, 3e-3f)) << type;
        // The avatar's names are the same conversions, in their argument order.
        EXPECT_EQ(MusclesToRotation(float4{0, 0, 1, 0}, axes), up);
        EXPECT_EQ(RotationToMuscles(up, axes), RotationToMuscles(axes, up));
    }
    // A mixed rotation inside the limits round-trips through the twist and swing encodings.
    for (uint32_t type : {1u, 2u})
    {
        const Axes axes = Frame(type);
        const float4 muscles{0.3f, -0.6f, 0.8f, 0};
        EXPECT_TRUE(Near4(RotationToMuscles(axes, MusclesToRotation(axes, muscles)), muscles, 3e-3f)) << type;
    }
}

TEST(MuscleSpace, SignsFramesAndPinnedAxes)
{
    Axes axes = Frame(1);
    axes.m_Sgn.z = -1;
    EXPECT_TRUE(SameRotation(MusclesToRotation(axes, float4{0, 0, 1, 0}), AboutZ(-kHalfPI), 2e-3f));
    axes.m_Sgn.z = -0.0f;  // the sign bit decides
    EXPECT_TRUE(SameRotation(MusclesToRotation(axes, float4{0, 0, 1, 0}), AboutZ(-kHalfPI), 2e-3f));

    // A limit of 0 pins its axis: angle and muscle 0 whatever the other gives.
    Axes pinned = Frame(1);
    pinned.m_Limit.m_Min.y = pinned.m_Limit.m_Max.y = 0;
    const float4 rotation = MusclesToRotation(pinned, float4{0.5f, 1, 0.5f, 0});
    EXPECT_EQ(MusclesToRotation(pinned, float4{0.5f, -1, 0.5f, 0}), rotation);
    EXPECT_EQ(RotationToMuscles(pinned, AboutZ(0.3f)).y, 0.0f);

    // Pre- and post-rotations: conj(PreQ) ⊗ local ⊗ PostQ is what the muscles measure.
    Axes turned = Frame(1);
    turned.m_PreQ = Normalize(float4{0.2f, 0, 0, 1});
    turned.m_PostQ = Normalize(float4{0, 0.3f, 0, 1});
    const float4 local = MusclesToRotation(turned, float4{0.2f, 0.1f, -0.4f, 0});
    EXPECT_TRUE(SameRotation(RotationToAxesSpace(turned, local),
                             ZYRollToQuat(HalfTan(LimitProject(turned.m_Limit, float4{0.2f, 0.1f, -0.4f, 0}))), 1e-5f));
    EXPECT_TRUE(SameRotation(AxesSpaceToRotation(turned, RotationToAxesSpace(turned, local)), local, 1e-5f));

    // Type 0 at a half turn about x: w is 0, the muscles are very large but finite.
    const float4 flipped = RotationToMuscles(Frame(0), float4{1, 0, 0, 0});
    EXPECT_TRUE(std::isfinite(flipped.x));
    EXPECT_GT(std::fabs(flipped.x), 1.5f);

    // The default frame: Euler angles, the muscles are the angles themselves.
    const Axes euler;
    const float4 angles{0.3f, -0.2f, 0.5f, 0};
    EXPECT_TRUE(SameRotation(MusclesToRotation(euler, angles), EulerToQuat(angles), 1e-6f));
    EXPECT_TRUE(Near4(RotationToMuscles(euler, EulerToQuat(angles)), angles, 1e-5f));
}

TEST(MuscleSpace, LimitMappings)
{
    Limit limit;
    limit.m_Min = float4{-0.5f, 0.25f, 0, -2};
    limit.m_Max = float4{1.5f, -0.75f, 0, 3};
    // -1 reaches the minimum, +1 the maximum; a limit of the other sign passes through, 0 pins.
    EXPECT_TRUE(Near4(MapIntoLimit(limit, float4{-1, -1, -1, -1}), float4{-0.5f, -1, 0, -2}, 0));
    EXPECT_TRUE(Near4(MapIntoLimit(limit, float4{1, 1, 1, 1}), float4{1.5f, 1, 0, 3}, 0));
    EXPECT_TRUE(Near4(LimitProject(limit, float4{0.5f, -0.5f, 0.5f, -0.5f}), float4{0.75f, -0.5f, 0, -1}, 0));
    EXPECT_TRUE(Near4(MapOutOfLimit(limit, float4{-0.5f, -1, 0.7f, 3}), float4{-1, -1, 0, 1}, 0));
    EXPECT_TRUE(Near4(LimitUnproject(limit, float4{0.75f, 0.5f, -0.2f, -1}), float4{0.5f, 0.5f, 0, -0.5f}, 0));
}

TEST(MuscleSpace, BonesWithAndWithoutAJointFrame)
{
    CountingAllocator memory;
    Skeleton* skeleton = CreateSkeleton(2, 1, memory);
    skeleton->m_Node.Get()[1] = Node{0, 0};
    skeleton->m_AxesArray.Get()[0] = Frame(1);
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, memory);

    // No frame: the tangents of the half angles, and back.
    const float4 rotation = Normalize(float4{0.2f, -0.1f, 0.4f, 1});
    pose->m_X[0].q = rotation;
    pose->m_X[0].t = float4{1, 2, 3, 0};
    const float4 tangents = GetBoneMuscles(*skeleton, *pose, 0);
    EXPECT_TRUE(Near4(tangents, float4{rotation.x / rotation.w, rotation.y / rotation.w, rotation.z / rotation.w, 0}, 1e-6f));
    pose->m_X[0].q = QuatIdentity();
    SetBoneMuscles(*skeleton, *pose, tangents, 0);
    EXPECT_TRUE(SameRotation(pose->m_X[0].q, rotation, 1e-6f));
    EXPECT_TRUE(Near4(pose->m_X[0].t, float4{1, 2, 3, 0}, 0));

    SetBoneMuscles(*skeleton, *pose, float4{0, 0, 1, 0}, 1);
    EXPECT_TRUE(SameRotation(pose->m_X[1].q, AboutZ(kHalfPI), 2e-3f));
    EXPECT_TRUE(Near4(GetBoneMuscles(*skeleton, *pose, 1), float4{0, 0, 1, 0}, 3e-3f));
    DestroySkeletonPose(pose, memory);
    DestroySkeleton(skeleton, memory);
}
} // namespace
