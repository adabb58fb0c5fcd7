#include "Runtime/Animator/Core/MuscleSpace.h"

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Skeleton.h"

#include <cmath>

// The conversions run per bone of every humanoid pose, twice: they stay in
// lanes from end to end (a float4 crossing a call travels as two halves).
namespace
{
using namespace simd;

inline v4 ProjectLanes(v4 m, v4 low, v4 high)
{
    const v4 zero = _mm_setzero_ps();
    // m < 0: low·(−m) for a negative low, m for a positive one, 0 for 0.
    const v4 below = Select(_mm_cmplt_ps(low, zero), _mm_mul_ps(low, _mm_sub_ps(zero, m)),
                            _mm_and_ps(_mm_cmpgt_ps(low, zero), m));
    // m ≥ 0: high·m for a positive high, m for a negative one, 0 for 0.
    const v4 above = Select(_mm_cmpgt_ps(high, zero), _mm_mul_ps(high, m), _mm_and_ps(_mm_cmplt_ps(high, zero), m));
    return Select(_mm_cmplt_ps(m, zero), below, above);
}

inline v4 UnprojectLanes(v4 a, v4 low, v4 high)
{
    const v4 zero = _mm_setzero_ps();
    // The divisions of the lanes a limit does not select are computed and dropped.
    const v4 below = Select(_mm_cmplt_ps(low, zero), _mm_div_ps(a, _mm_sub_ps(zero, low)),
                            _mm_and_ps(_mm_cmpgt_ps(low, zero), a));
    const v4 above = Select(_mm_cmpgt_ps(high, zero), _mm_div_ps(a, high), _mm_and_ps(_mm_cmplt_ps(high, zero), a));
    return Select(_mm_cmplt_ps(a, zero), below, above);
}

inline v4 ToAxesSpace(const Axes& axes, v4 q)
{
    return Normalize4(QuatMul(QuatMul(QuatConj(Load(axes.m_PreQ)), q), Load(axes.m_PostQ)));
}

inline v4 FromAxesSpace(const Axes& axes, v4 r)
{
    return Normalize4(QuatMul(QuatMul(Load(axes.m_PreQ), r), QuatConj(Load(axes.m_PostQ))));
}

// The encodings leave w at 0, where both of these give 0: only x, y and z are
// computed (a quarter of the trigonometry of every conversion).
inline v4 DoubleAtanXYZ(const float4& v)
{
    return Set(2.0f * std::atan(v.x), 2.0f * std::atan(v.y), 2.0f * std::atan(v.z), 0.0f);
}

inline float4 HalfTanXYZ(v4 angles)
{
    const float4 a = Store(angles);
    return float4{HalfTanLane(a.x), HalfTanLane(a.y), HalfTanLane(a.z), 0.0f};
}
} // namespace

float4 LimitProject(const Limit& limit, const float4& muscles)
{
    return Store(ProjectLanes(Load(muscles), Load(limit.m_Min), Load(limit.m_Max)));
}

float4 LimitUnproject(const Limit& limit, const float4& angles)
{
    return Store(UnprojectLanes(Load(angles), Load(limit.m_Min), Load(limit.m_Max)));
}

float4 RotationToAxesSpace(const Axes& axes, const float4& q)
{
    return Store(ToAxesSpace(axes, Load(q)));
}

float4 AxesSpaceToRotation(const Axes& axes, const float4& r)
{
    return Store(FromAxesSpace(axes, Load(r)));
}

float4 RotationToMuscles(const Axes& axes, const float4& q)
{
    const float4 r = Store(ToAxesSpace(axes, Load(q)));
    const v4 sign = SignOf(Load(axes.m_Sgn));
    v4 angles;
    switch (axes.m_Type)
    {
    case 1: angles = DoubleAtanXYZ(Store(_mm_mul_ps(sign, Load(QuatToZYRoll(r))))); break;
    case 2: angles = DoubleAtanXYZ(Store(_mm_mul_ps(Load(QuatToZYRollReversed(r)), sign))); break;
    case 3: angles = Load(QuatToEuler(r)); break;
    default: angles = DoubleAtanXYZ(Store(_mm_mul_ps(Load(QuatToTanHalf(r)), sign))); break;
    }
    return Store(UnprojectLanes(angles, Load(axes.m_Limit.m_Min), Load(axes.m_Limit.m_Max)));
}

float4 MusclesToRotation(const Axes& axes, const float4& muscles)
{
    v4 r;
    if (axes.m_Type == 3)
        r = Load(EulerToQuat(muscles));
    else
    {
        const v4 angles = ProjectLanes(Load(muscles), Load(axes.m_Limit.m_Min), Load(axes.m_Limit.m_Max));
        const float4 halves = Store(_mm_mul_ps(SignOf(Load(axes.m_Sgn)), Load(HalfTanXYZ(angles))));
        switch (axes.m_Type)
        {
        case 1: r = Load(ZYRollToQuat(halves)); break;
        case 2: r = Load(ZYRollToQuatReversed(halves)); break;
        default: r = Load(TanHalfToQuat(halves)); break;
        }
    }
    return Store(FromAxesSpace(axes, r));
}

float4 GetBoneMuscles(const Skeleton& skeleton, const SkeletonPose& localPose, uint32_t node)
{
    const int32_t axesId = skeleton.m_Node.Get()[node].m_AxesId;
    const float4& rotation = localPose.m_X[node].q;
    if (axesId == -1)
        return QuatToTanHalf(rotation);
    return RotationToMuscles(skeleton.m_AxesArray.Get()[axesId], rotation);
}

void SetBoneMuscles(const Skeleton& skeleton, SkeletonPose& localPose, const float4& muscles, uint32_t node)
{
    const int32_t axesId = skeleton.m_Node.Get()[node].m_AxesId;
    localPose.m_X[node].q =
        axesId == -1 ? TanHalfToQuat(muscles) : MusclesToRotation(skeleton.m_AxesArray.Get()[axesId], muscles);
}
