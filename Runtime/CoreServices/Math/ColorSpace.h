#pragma once

#include "Runtime/CoreServices/Math/ColorRGBAf.h"

// sRGB (gamma) and linear colour conversions, one channel at a time.

// Values at or below 0.04045 (negative ones included) are divided by 12.92.
float GammaToLinearSpace(float value);
// Values at or below 0 give 0.
float LinearToGammaSpace(float value);

enum ColorSpace
{
    kUninitializedColorSpace = -1, // no player settings yet
    kGammaColorSpace = 0,
    kLinearColorSpace = 1,
};

// The active colour space belongs to the player settings, which live above this
// library; they install the query when they come into being.
using ActiveColorSpaceQuery = int (*)();
void SetActiveColorSpaceQuery(ActiveColorSpaceQuery query);
// The installed query's answer, or kUninitializedColorSpace when none is installed.
int QueryActiveColorSpace();

// r, g and b converted to linear when the active colour space is linear; alpha kept.
ColorRGBAf GammaToActiveColorSpace(const ColorRGBAf& color);
