#pragma once
// The record "OnAnimatorMoveBuiltin" carries (kAnimatorMoveMessageParameter):
// the animator's root motion of this frame. The receiver that applies it sets
// applied, so that only one component moves the object.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

struct AnimatorMoveData
{
    Vector3f deltaPosition = Vector3f(0, 0, 0);
    Quaternionf targetRotation = Quaternionf::identity();
    float gravityWeight = 0;
    bool applied = false;
};
