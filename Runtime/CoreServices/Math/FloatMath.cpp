#include "Runtime/CoreServices/Math/FloatMath.h"

bool CompareApproximatelyULPs(float a, float b, int maxUnits)
{
    const std::uint32_t ia = FloatAsBits(a);
    const std::uint32_t ib = FloatAsBits(b);
    if ((ia ^ ib) & 0x80000000u)
        return a == b;

    // Negative floats order backwards by their bit pattern; mirroring them below
    // zero gives one integer line on which neighbouring floats are one apart.
    auto ordered = [](std::uint32_t bits) -> std::int64_t {
        const std::int64_t magnitude = bits & 0x7fffffffu;
        return (bits & 0x80000000u) ? -magnitude : magnitude;
    };
    std::int64_t diff = ordered(ia) - ordered(ib);
    if (diff < 0)
        diff = -diff;
    return diff <= maxUnits;
}

bool FloatsNearlyEqual(float a, float b)
{
    const float diff = Abs(b - a);
    const float tolerance = FloatMax(1e-6f * FloatMax(Abs(a), Abs(b)), 0.00008f);
    return diff < tolerance;
}

int SolveQuadratic(float a, float b, float c, float& r1, float& r2)
{
    if (Abs(a) < 0.00001f)
    {
        if (Abs(b) > 0.00001f)
        {
            r1 = -c / b;
            return 1;
        }
        return 0;
    }
    const float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f)
        return 0;
    const float s = std::sqrt(disc);
    const float k = 0.5f / a;
    r1 = (s - b) * k;
    r2 = (-b - s) * k;
    return 2;
}

float SolveCubicOneRoot(float b, float c, float d)
{
    // Depressed cubic y^3 + p*y + q with x = y - b/3, in double precision so
    // that nearly repeated roots do not lose the root altogether.
    const double bb = b;
    const double p = c - bb * bb / 3.0;
    const double q = 2.0 * bb * bb * bb / 27.0 - bb * c / 3.0 + d;
    const double shift = bb / 3.0;
    const double discriminant = q * q / 4.0 + p * p * p / 27.0;
    if (discriminant >= 0.0 || p >= 0.0)
    {
        const double root = std::sqrt(discriminant > 0.0 ? discriminant : 0.0);
        return static_cast<float>(std::cbrt(-q / 2.0 + root) + std::cbrt(-q / 2.0 - root) - shift);
    }
    const double r = std::sqrt(-p / 3.0);
    double cosine = -q / (2.0 * r * r * r);
    cosine = cosine < -1.0 ? -1.0 : (cosine > 1.0 ? 1.0 : cosine);
    return static_cast<float>(2.0 * r * std::cos(std::acos(cosine) / 3.0) - shift);
}
