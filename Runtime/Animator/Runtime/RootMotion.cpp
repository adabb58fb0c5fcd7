#include "Runtime/Animator/Runtime/RootMotion.h"

#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"

namespace
{
// The avatar node of chain node i and its slot for part in the values, -1.
int32_t ChainSlot(const AvatarConstant& avatar, const SkeletonValueBinding& binding, uint32_t i, uint32_t part,
                  uint32_t valueCount)
{
    if (i >= avatar.m_RootMotionSkeletonIndexArray.count)
        return -1;
    const int32_t node = avatar.m_RootMotionSkeletonIndexArray[i];
    if (node < 0 || binding.indices == nullptr || static_cast<uint32_t>(node) >= binding.nodeCount)
        return -1;
    const int32_t slot = binding.indices[static_cast<uint32_t>(node) * 3 + part];
    return slot >= 0 && static_cast<uint32_t>(slot) < valueCount ? slot : -1;
}
} // namespace

void EvaluateRootMotionSkeleton(const AvatarConstant& avatar, const SkeletonValueBinding& binding,
                                MotionOutput& motion, ValueArray* const values[3], SkeletonPose& local,
                                SkeletonPose& global)
{
    const Skeleton* chain = avatar.m_RootMotionSkeleton.Get();
    const SkeletonPose* defaults = avatar.m_DefaultPose.Get();
    if (chain == nullptr || defaults == nullptr || chain->m_Count < 2 || avatar.m_RootMotionBoneIndex < 0 ||
        local.m_X.count < chain->m_Count || global.m_X.count < chain->m_Count)
        return;
    xform* targets[3] = {&motion.m_MotionX, &motion.m_MotionStartX, &motion.m_MotionStopX};
    const uint32_t count = chain->m_Count;
    const uint32_t bone = count - 1;
    for (int which = 0; which < 3; ++which)
    {
        ValueArray* v = values[which];
        if (v == nullptr)
            continue;
        // The chain from the values, parents first, the default pose where nothing is bound.
        for (uint32_t i = 0; i < count; ++i)
        {
            const int32_t node = i < avatar.m_RootMotionSkeletonIndexArray.count ? avatar.m_RootMotionSkeletonIndexArray[i] : -1;
            xform x = node >= 0 && static_cast<uint32_t>(node) < defaults->m_X.count ? defaults->m_X[static_cast<uint32_t>(node)]
                                                                                    : xform();
            if (const int32_t t = ChainSlot(avatar, binding, i, 0, v->m_PositionValues.count); t >= 0)
                x.t = v->m_PositionValues[static_cast<uint32_t>(t)];
            if (const int32_t q = ChainSlot(avatar, binding, i, 1, v->m_QuaternionValues.count); q >= 0)
                x.q = v->m_QuaternionValues[static_cast<uint32_t>(q)];
            if (const int32_t s = ChainSlot(avatar, binding, i, 2, v->m_ScaleValues.count); s >= 0)
                x.s = v->m_ScaleValues[static_cast<uint32_t>(s)];
            local.m_X[i] = x;
        }
        SkeletonPoseLocalToGlobal(*chain, local, global);
        // The bone's motion goes to the root; the bone takes the root's place below it.
        *targets[which] = global.m_X[bone];
        global.m_X[bone] = global.m_X[0];
        SkeletonPoseGlobalToLocal(*chain, global, local);
        local.m_X[0] = xform();
        for (uint32_t i = 0; i < count; ++i)
        {
            const xform& x = local.m_X[i];
            if (const int32_t t = ChainSlot(avatar, binding, i, 0, v->m_PositionValues.count); t >= 0)
                v->m_PositionValues[static_cast<uint32_t>(t)] = x.t;
            if (const int32_t q = ChainSlot(avatar, binding, i, 1, v->m_QuaternionValues.count); q >= 0)
                v->m_QuaternionValues[static_cast<uint32_t>(q)] = x.q;
            if (const int32_t s = ChainSlot(avatar, binding, i, 2, v->m_ScaleValues.count); s >= 0)
                v->m_ScaleValues[static_cast<uint32_t>(s)] = x.s;
        }
    }
}
