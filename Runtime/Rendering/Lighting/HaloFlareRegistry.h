#pragma once
// The registries of light halos and lens flares that the render loops draw.
// Lights hand their halo and flare to them; until halos and flares are drawn
// the null registry gives no halo (handle 0) and no flare (handle -1) and says
// once in the log that it is missing.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class HaloFlareRegistry : public Service<HaloFlareRegistry>
{
public:
    static constexpr const char* kServiceName = "The halo and flare registries";
    static constexpr const char* kMissingText =
        "Light halos and lens flares are not built into this player: lights show neither";
    virtual ~HaloFlareRegistry() = default;

    // A new halo's handle; 0 when none can be made.
    virtual int AddHalo()
    {
        ReportMissing("AddHalo");
        return 0;
    }
    virtual void UpdateHalo(int /*handle*/, const Vector3f& /*position*/, ColorRGBA32 /*color*/, float /*size*/,
                            unsigned /*layerMask*/)
    {
    }
    virtual void DeleteHalo(int /*handle*/) {}

    // A new flare's handle; -1 when none can be made.
    virtual int AddFlare()
    {
        ReportMissing("AddFlare");
        return -1;
    }
    virtual void UpdateFlare(int /*handle*/, InstanceID /*flare*/, const Vector3f& /*position*/, bool /*directional*/,
                             float /*brightness*/, const ColorRGBAf& /*color*/, float /*fadeSpeed*/,
                             unsigned /*layerMask*/, unsigned /*ignoreLayers*/)
    {
    }
    virtual void DeleteFlare(int /*handle*/) {}
};
