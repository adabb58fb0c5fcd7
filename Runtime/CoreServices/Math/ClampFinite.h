#pragma once

#include "Runtime/CoreServices/Math/FloatMath.h"

#include <algorithm>

// For stored and scripted values, which are outside input: one that is not a
// number takes the fallback, any other is held within [low, high].
inline float ClampFinite(float value, float low, float high, float fallback)
{
    return IsFinite(value) ? std::clamp(value, low, high) : fallback;
}
