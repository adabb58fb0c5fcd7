#pragma once
// Generic root motion through a bone: a generic avatar whose root-motion bone
// lies below its root hands that bone's motion to the root. For the current,
// start and stop values of a step, the chain from the root down to the bone
// is read from the values (the default pose for what is not animated), the
// bone's global transform becomes the motion transform (m_MotionX,
// m_MotionStartX, m_MotionStopX), and the bone is left where the root is, so
// the chain written back stays in place below the moving root.

struct AvatarConstant;
struct MotionOutput;
struct SkeletonPose;
struct SkeletonValueBinding;
struct ValueArray;

// values: the current, start and stop values (any may be null); local and
// global: poses of the root-motion skeleton. Nothing without a root-motion chain.
void EvaluateRootMotionSkeleton(const AvatarConstant& avatar, const SkeletonValueBinding& binding,
                                MotionOutput& motion, ValueArray* const values[3], SkeletonPose& local,
                                SkeletonPose& global);
