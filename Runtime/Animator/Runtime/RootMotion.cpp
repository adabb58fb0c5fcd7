/*
 * Extracts a bone's motion for up to three sets of values, using the caller's two poses as scratch
 * space that is overwritten on each pass. Every pass reads the chain, converts it to global space,
 * takes the bone's transform, and writes the corrected chain back into the same values.
 */
#include "Runtime/Animator/Runtime/RootMotion.h"

#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"

void EvaluateRootMotionSkeleton(const AvatarConstant& avatar, const SkeletonValueBinding& binding,
                                MotionOutput& motion, ValueArray* const values[3], SkeletonPose& local,
                                SkeletonPose& global)
{
    const Skeleton* chain = avatar.m_RootMotionSkeleton.Get();
    const SkeletonPose* defaults = avatar.m_DefaultPose.Get();
    // With fewer than two bones there is no bone distinct from the root, and poses shorter than
    // the chain could not hold it.
    if (chain == nullptr || defaults == nullptr || chain->m_Count < 2 || avatar.m_RootMotionBoneIndex < 0 ||
        local.m_X.count < chain->m_Count || global.m_X.count < chain->m_Count)
        return;
    xform* targets[3] = {&motion.m_MotionX, &motion.m_MotionStartX, &motion.m_MotionStopX};
    const uint32_t count = chain->m_Count;
    const int32_t bone = static_cast<int32_t>(count - 1);
    const int32_t* map = avatar.m_RootMotionSkeletonIndexArray.begin();
    const uint32_t mapCount = avatar.m_RootMotionSkeletonIndexArray.count;
    for (int which = 0; which < 3; ++which)
    {
        ValueArray* v = values[which];
        // A missing set leaves its motion transform untouched.
        if (v == nullptr)
            continue;
        // The chain from the values, parents first, the default pose where nothing is bound.
        ValueArrayToSkeletonPoseChain(*chain, *defaults, *v, binding, map, mapCount, local, bone, -1);
        SkeletonPoseLocalToGlobal(*chain, local, global);
        // The bone's motion goes to the root; the bone takes the root's place below it.
        *targets[which] = global.m_X[count - 1];
        // In a two-bone chain with the root at x = 1 and the bone at x = 4, the motion receives 4
        // and the bone ends at 1, a local offset of 0.
        global.m_X[count - 1] = global.m_X[0];
        SkeletonPoseGlobalToLocal(*chain, global, local);
        // Must follow the conversion, which fills the root's local transform as well.
        local.m_X[0] = xform();
        SkeletonPoseChainToValueArray(*chain, local, binding, map, mapCount, *v, bone, -1);
    }
}
