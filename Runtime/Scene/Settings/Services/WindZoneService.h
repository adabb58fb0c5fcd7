#pragma once
// The active wind zones, as the terrain subsystem (which owns WindZone and
// sits above the scene) keeps them. Particle systems with external forces
// ask for them once a frame, on the main thread:
//
//   dynamic_array<WindZoneState> zones;
//   WindZoneService::Get().GetActiveWindZones(zones);
//
// Without terrain there are no wind zones, and the log says so once.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Modules/Service.h"

// One zone: its world position and z axis, and its stored fields.
struct WindZoneState
{
    Vector3f position;
    Vector3f direction;
    int mode = 0;  // 0 directional, 1 spherical
    float radius = 0.0f;
    float windMain = 0.0f;
    float windTurbulence = 0.0f;
    float windPulseMagnitude = 0.0f;
    float windPulseFrequency = 0.0f;
};

class WindZoneService : public Service<WindZoneService>
{
public:
    static constexpr const char* kServiceName = "Terrain";
    static constexpr const char* kMissingText =
        "Wind zones are not built into this player: particle systems feel no wind";
    virtual ~WindZoneService() = default;
    // Replaces out's content with the active zones, in the order of the list of zones.
    virtual void GetActiveWindZones(dynamic_array<WindZoneState>& out)
    {
        ReportMissing("GetActiveWindZones");
        out.clear();
    }
};
