#pragma once

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Modules/Service.h"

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
// library; their class installs the answer.
class ActiveColorSpaceService : public Service<ActiveColorSpaceService>
{
public:
    static constexpr const char* kServiceName = "The player settings";
    static constexpr const char* kMissingText =
        "The player settings are not built into this program: the colour space stays unknown";
    virtual ~ActiveColorSpaceService() = default;
    virtual int GetActiveColorSpace()
    {
        ReportMissing("GetActiveColorSpace");
        return kUninitializedColorSpace;
    }
};

// The player settings' colour space, kUninitializedColorSpace before they are loaded.
int QueryActiveColorSpace();

// r, g and b converted to linear when the active colour space is linear; alpha kept.
ColorRGBAf GammaToActiveColorSpace(const ColorRGBAf& color);
