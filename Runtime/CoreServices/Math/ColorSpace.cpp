/*
 * Converts single channels between gamma and linear with piecewise curves, and whole colours
 * depending on the active colour space.
 */
#include "Runtime/CoreServices/Math/ColorSpace.h"

#include <cmath>

float GammaToLinearSpace(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    // From 1 upwards a plain power replaces the offset curve; both give 1 at 1.
    return std::pow(value, 2.4f);
}

float LinearToGammaSpace(float value)
{
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return 12.92f * value;
    if (value <= 1.0f)
        return 1.055f * std::pow(value, 0.41666f) - 0.055f;
    return std::pow(value, 0.41666f);
}

int QueryActiveColorSpace()
{
    return ActiveColorSpaceService::Get().GetActiveColorSpace();
}

ColorRGBAf GammaToActiveColorSpace(const ColorRGBAf& color)
{
    // An unknown colour space counts as gamma here: the colour comes back unchanged.
    if (QueryActiveColorSpace() != kLinearColorSpace)
        return color;
    return ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
}
