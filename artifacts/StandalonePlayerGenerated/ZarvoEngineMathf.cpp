/*
 * Answers the power-of-two and colour space questions of scripts. The integer calls work on the
 * unsigned form of the value, the float calls pass straight to the shared math helpers, and
 * RegisterMathfBindings publishes them through two tables paired by position.
 */
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// Ties go up: 6 is as near 4 as 8 and gives 8.
int32_t Mathf_ClosestPowerOfTwo(int32_t value)
{
    const uint32_t x = static_cast<uint32_t>(value);
    const uint32_t next = NextPowerOfTwo(x);
    const uint32_t previous = next >> 1;
    // Compares the distances to both neighbours: 5 is 1 above 4 and 3 below 8, so 4 wins.
    return static_cast<int32_t>(x - previous < next - x ? previous : next);
}

int32_t Mathf_NextPowerOfTwo(int32_t value)
{
    return static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(value)));
}

// Scripts have always been told that 0 is a power of two.
bool Mathf_IsPowerOfTwo(int32_t value)
{
    const uint32_t x = static_cast<uint32_t>(value);
    // Subtracting one flips the lowest set bit and those below it, so the result is zero when no
    // other bit is set: 8 & 7 is 0, but 12 & 11 is 8.
    return (x & (x - 1)) == 0;
}

float Mathf_GammaToLinearSpace(float value)
{
    return GammaToLinearSpace(value);
}

float Mathf_LinearToGammaSpace(float value)
{
    return LinearToGammaSpace(value);
}

const char* const s_MathfNames[] = {
    "ZarvoEngine.Mathf::ClosestPowerOfTwo",
    "ZarvoEngine.Mathf::GammaToLinearSpace",
    "ZarvoEngine.Mathf::LinearToGammaSpace",
    "ZarvoEngine.Mathf::IsPowerOfTwo",
    "ZarvoEngine.Mathf::NextPowerOfTwo",
    nullptr,
};

const void* const s_MathfFunctions[] = {
    NativeFunction(Mathf_ClosestPowerOfTwo),
    NativeFunction(Mathf_GammaToLinearSpace),
    NativeFunction(Mathf_LinearToGammaSpace),
    NativeFunction(Mathf_IsPowerOfTwo),
    NativeFunction(Mathf_NextPowerOfTwo),
};

static_assert(sizeof(s_MathfNames) / sizeof(s_MathfNames[0]) == sizeof(s_MathfFunctions) / sizeof(s_MathfFunctions[0]) + 1);
} // namespace

void RegisterMathfBindings()
{
    RegisterInternalCallTable(s_MathfNames, s_MathfFunctions);
}
