#pragma once
// A float parameter that a script sets with a damping time: each step moves it
// part of the way towards the target, so a value set every frame eases in.

#include <cmath>

struct DampedFloat
{
    float m_DampTime = 0.0f;  // seconds; 0 or below sets the target at once
    float m_Value = 0.0f;
};

// value += (target − value) × |dt| / (damp time + |dt|): a step as long as the
// damp time goes half-way. A negative dt damps like its absolute value.
inline void DampFloat(DampedFloat& damped, float target, float dt)
{
    if (damped.m_DampTime > 0.0f)
    {
        const float step = std::fabs(dt);
        damped.m_Value += (target - damped.m_Value) * step / (damped.m_DampTime + step);
    }
    else
        damped.m_Value = target;
}
