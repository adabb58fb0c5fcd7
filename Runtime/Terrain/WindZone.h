#pragma once
// WindZone (class 182): a component that makes vegetation sway. While it is
// enabled on an active game object it is linked at the front of the
// process-wide list of wind zones (GetWindZoneList); the wind on a box is the
// sum of every linked zone's EvaluateWind: x, y, z the wind in world space, w
// the turbulence. Uniform zones (mode 0) blow along their +z axis; any other
// mode is radial, fading to nothing at the radius.
//
//   Vector4f wind = EvaluateWindZones(treeBounds);   // (0, 0, 0, 0) without zones
//
// Main thread only. The fields are stored as given: nothing checks them.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

class AABB;

class WindZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(WindZone, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum Mode
    {
        kUniform = 0,
        kRadial = 1,
    };

    WindZone(MemoryLabel label, ObjectCreationMode mode);

    // Installs the zones as the wind-zone service that particle systems read; clean-up clears it.
    static void InitializeClass();
    static void CleanupClass();

    void AddToManager() override;
    void RemoveFromManager() override;

    // The zone's wind on a world-space box at the given time in seconds.
    Vector4f EvaluateWind(const AABB& bounds, float time) const;

    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; }
    float GetRadius() const { return m_Radius; }
    void SetRadius(float value) { m_Radius = value; }
    float GetWindMain() const { return m_WindMain; }
    void SetWindMain(float value) { m_WindMain = value; }
    float GetWindTurbulence() const { return m_WindTurbulence; }
    void SetWindTurbulence(float value) { m_WindTurbulence = value; }
    float GetWindPulseMagnitude() const { return m_WindPulseMagnitude; }
    void SetWindPulseMagnitude(float value) { m_WindPulseMagnitude = value; }
    float GetWindPulseFrequency() const { return m_WindPulseFrequency; }
    void SetWindPulseFrequency(float value) { m_WindPulseFrequency = value; }

    // The zone's world position and its +z axis in world space (normalised).
    Vector3f GetPosition() const;
    Vector3f GetDirection() const;

    IntrusiveListNode<WindZone>& GetListNode() { return m_Node; }

protected:
    ~WindZone() override;

private:
    int m_Mode;
    float m_Radius;
    float m_WindMain;
    float m_WindTurbulence;
    float m_WindPulseMagnitude;
    float m_WindPulseFrequency;
    IntrusiveListNode<WindZone> m_Node;
};

// The sum of every linked zone's wind on the box, at the time since the level
// was loaded; (0, 0, 0, 0) without zones.
Vector4f EvaluateWindZones(const AABB& bounds);
