/*
 * Computes the wind on a box from the zones in a process-wide list. AddToManager links a zone and
 * RemoveFromManager or the destructor unlinks it, so being in the list is what makes a zone count.
 * EvaluateWindZones reads the clock once and adds up each linked zone's EvaluateWind, which takes
 * position and direction from the game object's transform at that moment. The service object near
 * the end hands out the same list as raw settings instead of computed wind.
 */
#include "Runtime/Terrain/WindZone.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Modules/WindZoneList.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Settings/Services/WindZoneService.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(WindZone)
IMPLEMENT_OBJECT_SERIALIZE(WindZone)

WindZone::WindZone(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Mode(kUniform), m_Radius(20.0f), m_WindMain(1.0f), m_WindTurbulence(1.0f),
      m_WindPulseMagnitude(0.5f), m_WindPulseFrequency(0.01f), m_Node(this)
{
}

WindZone::~WindZone()
{
    // The node is part of the zone, so leaving it linked would keep a pointer to freed memory in
    // the list.
    m_Node.RemoveFromList();
}

template <class TransferFunction>
void WindZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_WindMain, "m_WindMain");
    transfer.Transfer(m_WindTurbulence, "m_WindTurbulence");
    transfer.Transfer(m_WindPulseMagnitude, "m_WindPulseMagnitude");
    transfer.Transfer(m_WindPulseFrequency, "m_WindPulseFrequency");
}

void WindZone::AddToManager()
{
    // Unlinking first lets the call repeat without the node being linked twice.
    m_Node.RemoveFromList();
    GetWindZoneList().push_front(m_Node);
}

void WindZone::RemoveFromManager()
{
    m_Node.RemoveFromList();
}

Vector3f WindZone::GetPosition() const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->GetPosition() : Vector3f(0, 0, 0);
}

// Without a transform, or when the turned axis has no length, the answer is +z, so there is no
// division by zero.
Vector3f WindZone::GetDirection() const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    const Vector3f direction = transform ? transform->TransformDirection(Vector3f(0, 0, 1)) : Vector3f(0, 0, 1);
    const float length = Magnitude(direction);
    return length > 0.0f ? direction / length : Vector3f(0, 0, 1);
}

Vector4f WindZone::EvaluateWind(const AABB& bounds, float time) const
{
    const Vector3f center = bounds.GetCenter();
    const Vector3f extent = bounds.GetExtent();
    // A quarter of the box's height above its centre.
    const Vector3f sample(center.x, center.y + extent.y * 0.5f, center.z);
    // The box's x and z shift the phase by 0.1 per unit, so boxes in different places are at
    // different points of the pulse.
    const float phase = m_WindPulseFrequency * (time * 3.1415927f) + sample.x * 0.1f + sample.z * 0.1f;
    // The three cosines run at different speeds, so their sum varies unevenly. With magnitude 0.5
    // and phase 0 the pulse is 1 + 0.5 * 0.333 * 3 = 1.4995.
    const float pulse =
        1.0f + m_WindPulseMagnitude * 0.333f * (std::cos(phase * 0.375f) + std::cos(phase) + std::cos(phase * 0.05f));
    if (m_Mode == kUniform)
    {
        const Vector3f wind = GetDirection() * (m_WindMain * pulse);
        return Vector4f(wind.x, wind.y, wind.z, m_WindTurbulence * pulse);
    }
    const Vector3f position = GetPosition();
    // The distance is measured to the box, not to the sample point: radius 20 and a box 10 away
    // give 1 - 100 / 400 = 0.75, and a zone inside the box gives 1.
    float attenuation = 1.0f - CalculateSqrDistance(position, bounds) / (m_Radius * m_Radius);
    // NaN (a radius of 0 with the zone in the box) adds nothing either.
    if (!(attenuation > 0.0f))
        return Vector4f(0, 0, 0, 0);
    attenuation *= pulse;
    // Points away from the zone, so with a positive pulse a positive main wind blows outward and a
    // negative one pulls inward.
    const Vector3f toward = sample - position;
    const float length = Magnitude(toward);
    // At the zone's own position there is no direction to blow in: turbulence only.
    const Vector3f direction = length > 0.0f ? toward / length : Vector3f(0, 0, 0);
    const Vector3f wind = direction * (m_WindMain * attenuation);
    return Vector4f(wind.x, wind.y, wind.z, m_WindTurbulence * attenuation);
}

Vector4f EvaluateWindZones(const AABB& bounds)
{
    const TimeManager* time = GetTimeManager();
    const float now = time ? float(time->GetTimeSinceLevelLoad()) : 0.0f;
    Vector4f sum(0, 0, 0, 0);
    for (const WindZone& zone : GetWindZoneList())
    {
        const Vector4f wind = zone.EvaluateWind(bounds, now);
        sum.x += wind.x;
        sum.y += wind.y;
        sum.z += wind.z;
        sum.w += wind.w;
    }
    return sum;
}

namespace
{
// Particle systems' external forces read the zones through the scene's wind-zone service.
class TerrainWindZones : public WindZoneService
{
public:
    void GetActiveWindZones(dynamic_array<WindZoneState>& out) override
    {
        out.clear();
        for (const WindZone& zone : GetWindZoneList())
        {
            WindZoneState state;
            state.position = zone.GetPosition();
            state.direction = zone.GetDirection();
            // The same split as in EvaluateWind: a mode of 5 is reported as 1.
            state.mode = zone.GetMode() == WindZone::kUniform ? 0 : 1;
            state.radius = zone.GetRadius();
            state.windMain = zone.GetWindMain();
            state.windTurbulence = zone.GetWindTurbulence();
            state.windPulseMagnitude = zone.GetWindPulseMagnitude();
            state.windPulseFrequency = zone.GetWindPulseFrequency();
            out.push_back(state);
        }
    }
};

TerrainWindZones s_WindZones;
} // namespace

void WindZone::InitializeClass()
{
    WindZoneService::Install(&s_WindZones);
}

void WindZone::CleanupClass()
{
    WindZoneService::Install(nullptr);
}
