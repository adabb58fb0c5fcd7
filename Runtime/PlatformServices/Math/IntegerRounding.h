#pragma once
// Float to integer rounding of the player shell (mouse and window coordinates).

#include <cmath>

// The largest integer not above x.
inline int FloorfToInt(float x)
{
    return static_cast<int>(std::floor(x));
}

// FloorfToInt of x + 0.5, the sum taken in single precision: halves go up
// (2.5 gives 3, -2.5 gives -2).
inline int RoundfToInt(float x)
{
    const float sum = x + 0.5f;
    return FloorfToInt(sum);
}
