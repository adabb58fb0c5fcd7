/*
 * Implements the script random calls on one shared generator, fetched through
 * GetScriptRandomGenerator. The calls turn raw draws into numbers, points and rotations, and
 * vector or quaternion results are written through an out pointer. Since the state is shared, the
 * number and order of draws in each function are part of its behaviour: changing them shifts every
 * later result for a given seed.
 */
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Written as float constants so that sequences match the stored seeds of
// recorded games bit for bit.
constexpr float kTwoPi = 6.2831855f;
// Exponent of the cube root used for points inside the unit sphere.
constexpr float kOneThird = 0.33333334f;

// Equal slices of height on a sphere have equal area, so an evenly drawn z and an evenly drawn
// angle give an even spread over the surface. A first draw of 0.25 gives z = 0.5 and a ring radius
// of about 0.866. The draw for z must come before the one for the angle.
Vector3f RandomOnUnitSphere(Xorshift128& random)
{
    const float z = 1.0f - 2.0f * random.GetFloat();
    // The clamp keeps a negative argument, and so a NaN, out of the square root.
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = (1.0f - random.GetFloat()) * kTwoPi;
    return Vector3f(r * std::cos(phi), r * std::sin(phi), z);
}

// Zero-length input gives the identity instead of NaNs.
Quaternionf NormalizeSafe(const Quaternionf& q)
{
    const float magnitude = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated comparison so that a NaN magnitude also takes the identity path.
    if (!(magnitude > 1e-6f))
        return Quaternionf();
    return Quaternionf(q.x / magnitude, q.y / magnitude, q.z / magnitude, q.w / magnitude);
}

// A quaternion and its negation describe the same rotation, so flipping all four signs changes
// only the representation.
Quaternionf WithPositiveW(const Quaternionf& q)
{
    return q.w < 0.0f ? Quaternionf(-q.x, -q.y, -q.z, -q.w) : q;
}

// Reads the generator's present x word as a signed number; no separate copy of the last seed is
// kept here.
int32_t Random_get_seed()
{
    return static_cast<int32_t>(GetScriptRandomGenerator().x);
}

void Random_set_seed(int32_t seed)
{
    GetScriptRandomGenerator().SetSeed(static_cast<uint32_t>(seed));
}

// The draw weights min, not max: with min 10, max 20 and u = 0.25 the result is 17.5. Reversed
// bounds work as well.
float Random_Range(float min, float max)
{
    const float u = GetScriptRandomGenerator().GetFloat();
    return (1.0f - u) * max + u * min;
}

int32_t Random_RandomRangeInt(int32_t min, int32_t max)
{
    // Equal bounds return without a draw, which leaves the sequence where it was and keeps the
    // modulo below from dividing by zero.
    if (min == max)
        return min;
    // The span of two ints may exceed INT32_MAX: it is taken unsigned.
    const uint32_t draw = GetScriptRandomGenerator().Get();
    // min can be returned, max cannot. For min -2, max 3 and a draw of 12, the span is 5, 12 % 5
    // is 2, and the result is 0.
    if (min < max)
        return static_cast<int32_t>(static_cast<uint32_t>(min) + draw % (static_cast<uint32_t>(max) - static_cast<uint32_t>(min)));
    // With reversed bounds the offset counts down from min, and max is still excluded: min 3, max
    // -2 and a draw of 12 give 1.
    return static_cast<int32_t>(static_cast<uint32_t>(min) - draw % (static_cast<uint32_t>(min) - static_cast<uint32_t>(max)));
}

float Random_get_value()
{
    return GetScriptRandomGenerator().GetFloat();
}

void Random_INTERNAL_get_insideUnitSphere(Vector3f* value)
{
    Xorshift128& random = GetScriptRandomGenerator();
    // The direction takes its two draws in a statement of its own, so the radius draw surely comes
    // third. Volume grows with the cube of the radius, hence the cube root: a draw of 0.125 gives
    // radius 0.5.
    const Vector3f onSphere = RandomOnUnitSphere(random);
    *value = onSphere * std::pow(random.GetFloat(), kOneThird);
}

void Random_GetRandomUnitCircle(Vector2f* value)
{
    Xorshift128& random = GetScriptRandomGenerator();
    const float phi = (1.0f - random.GetFloat()) * kTwoPi;
    // Area grows with the square of the radius, so the square root keeps points from crowding the
    // centre. A draw of 0.75 gives radius 0.5.
    const float radius = std::sqrt(1.0f - random.GetFloat());
    *value = Vector2f(std::cos(phi) * radius, std::sin(phi) * radius);
}

void Random_INTERNAL_get_onUnitSphere(Vector3f* value)
{
    *value = RandomOnUnitSphere(GetScriptRandomGenerator());
}

void Random_INTERNAL_get_rotationUniform(Quaternionf* value)
{
    Xorshift128& random = GetScriptRandomGenerator();
    const float u1 = random.GetFloat();
    const float u2 = random.GetFloat();
    const float u3 = random.GetFloat();
    const float g = std::sqrt(1.0f - u1);
    const float h = std::sqrt(u1);
    const float a1 = (1.0f - u2) * kTwoPi;
    const float a2 = (1.0f - u3) * kTwoPi;
    *value = WithPositiveW(Quaternionf(std::sin(a1) * g, std::cos(a1) * g, std::sin(a2) * h, std::cos(a2) * h));
}

// Draws a point in a four-dimensional cube and scales it to unit length. Directions towards the
// cube's corners come up more often, so the spread is less even than in the uniform variant, and
// it uses four draws instead of three.
void Random_INTERNAL_get_rotation(Quaternionf* value)
{
    Xorshift128& random = GetScriptRandomGenerator();
    const float u1 = random.GetFloat();
    const float u2 = random.GetFloat();
    const float u3 = random.GetFloat();
    const float u4 = random.GetFloat();
    *value = WithPositiveW(NormalizeSafe(Quaternionf(1.0f - 2.0f * u1, 1.0f - 2.0f * u2, 1.0f - 2.0f * u3, 1.0f - 2.0f * u4)));
}

const char* const s_RandomNames[] = {
    "ZarvoEngine.Random::get_seed",
    "ZarvoEngine.Random::set_seed",
    "ZarvoEngine.Random::Range",
    "ZarvoEngine.Random::RandomRangeInt",
    "ZarvoEngine.Random::get_value",
    "ZarvoEngine.Random::INTERNAL_get_insideUnitSphere",
    "ZarvoEngine.Random::GetRandomUnitCircle",
    "ZarvoEngine.Random::INTERNAL_get_onUnitSphere",
    "ZarvoEngine.Random::INTERNAL_get_rotationUniform",
    "ZarvoEngine.Random::INTERNAL_get_rotation",
    nullptr,
};

const void* const s_RandomFunctions[] = {
    NativeFunction(Random_get_seed),
    NativeFunction(Random_set_seed),
    NativeFunction(Random_Range),
    NativeFunction(Random_RandomRangeInt),
    NativeFunction(Random_get_value),
    NativeFunction(Random_INTERNAL_get_insideUnitSphere),
    NativeFunction(Random_GetRandomUnitCircle),
    NativeFunction(Random_INTERNAL_get_onUnitSphere),
    NativeFunction(Random_INTERNAL_get_rotationUniform),
    NativeFunction(Random_INTERNAL_get_rotation),
};

static_assert(sizeof(s_RandomNames) / sizeof(s_RandomNames[0]) == sizeof(s_RandomFunctions) / sizeof(s_RandomFunctions[0]) + 1);
} // namespace

void RegisterRandomBindings()
{
    RegisterInternalCallTable(s_RandomNames, s_RandomFunctions);
}
