#pragma once
// NavMeshAgent (class 195): moves its game object over the level's
// navigation mesh. While it is enabled on an active game object it owns one
// agent of the navigation manager's crowd and translates between the two: it
// hands the crowd its parameters, the crowd plans and steers, and every frame
// the agent writes the crowd's position and a turned heading back to its
// transform:
//
//   agent->SetDestination(Vector3f(10, 0, 4));   // false when no polygon is near
//   agent->SetStoppingDistance(1.0f);            // brakes inside 1 of the goal
//   agent->Stop(true);                           // the transform stays until Resume
//
// The agent's feet are the world position of its local point
// (0, -baseOffset, 0). Operations that need the crowd agent log "... can only
// be called on an active agent that has been placed on a NavMesh." without
// one. Main thread only.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>

struct CrowdAgentParams;
struct NavMeshHit;
struct NavMeshPath;
class CrowdManager;

// The off-mesh link an agent is crossing or will cross next, as scripts read
// it (the managed OffMeshLinkData has these fields in this order); all zero
// when there is none.
struct OffMeshLinkData
{
    std::int32_t valid;
    std::int32_t activated;
    std::int32_t instanceId;
    std::int32_t linkType;
    Vector3f startPos;
    Vector3f endPos;
};

class NavMeshAgent : public Behaviour
{
    REGISTER_DERIVED_CLASS(NavMeshAgent, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // stateBits.
    enum : std::uint8_t
    {
        kUpdatePosition = 0x01,
        kUpdateRotation = 0x02,
        kWithinStoppingDistance = 0x04,
        kStopped = 0x08,
        kFrozen = 0x10,
        kHasDestination = 0x20,
    };

    NavMeshAgent(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void Reset() override;
    // An agent added at run time fits itself to its game object's bounds.
    void ResetForNewInstance() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- The manager's steps.
    void CreateCrowdAgent();
    // After a tile rebuild and when a crowd becomes ready.
    void EnsureInCrowd();
    // The crowd goes: forget the crowd agent without touching the crowd.
    void ForgetCrowdAgent();
    // After the crowd update: braking at the stopping distance and auto-repath.
    void PostUpdate();
    // After every agent's PostUpdate: the crowd's position and heading to the transform.
    void WriteBackTransform(float deltaTime);
    // "OnTransformChanged" from anyone but the agent itself.
    void OnTransformChanged(int mask);

    // ---- Destinations and paths.
    bool SetDestination(const Vector3f& target);
    Vector3f GetDestination() const;
    void ResetPath();
    bool SetPath(const NavMeshPath& path);
    void CopyPathTo(NavMeshPath& path) const;
    bool HasPath() const;
    bool PathPending() const;
    int GetPathStatus() const;
    bool IsPathStale() const;
    float GetRemainingDistance() const;
    Vector3f GetPathEndPosition() const;

    // ---- Motion.
    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetDesiredVelocity() const;
    Vector3f GetNextPosition() const;
    void SetNextPosition(const Vector3f& position);
    Vector3f GetSteeringTarget() const;
    void Move(const Vector3f& offset);
    bool Warp(const Vector3f& position);
    void Stop(bool stopUpdates);
    void Resume();

    // ---- Off-mesh links.
    bool IsOnOffMeshLink() const;
    void ActivateCurrentOffMeshLink(bool activated);
    void CompleteOffMeshLink();
    bool GetCurrentOffMeshLinkData(OffMeshLinkData& data) const;
    bool GetNextOffMeshLinkData(OffMeshLinkData& data) const;

    // ---- Costs and queries from where the agent stands.
    void SetLayerCost(int layer, float cost);
    float GetLayerCost(int layer) const;
    int CalculatePolygonPath(const Vector3f& target, NavMeshPath& path) const;
    bool DistanceToEdge(NavMeshHit& hit) const;
    bool Raycast(const Vector3f& target, NavMeshHit& hit) const;
    bool SamplePathPosition(std::int32_t areaMask, float maxDistance, NavMeshHit& hit) const;

    // ---- Properties.
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed);
    float GetAcceleration() const { return m_Acceleration; }
    void SetAcceleration(float acceleration);
    float GetAngularSpeed() const { return m_AngularSpeed; }
    void SetAngularSpeed(float degreesPerSecond);
    int GetAvoidancePriority() const { return m_AvoidancePriority; }
    void SetAvoidancePriority(int priority);
    int GetObstacleAvoidanceType() const { return m_ObstacleAvoidanceType; }
    void SetObstacleAvoidanceType(int type);
    bool GetAutoTraverseOffMeshLink() const { return m_AutoTraverseOffMeshLink; }
    void SetAutoTraverseOffMeshLink(bool value);
    bool GetAutoBraking() const { return m_AutoBraking; }
    void SetAutoBraking(bool value);
    bool GetAutoRepath() const { return m_AutoRepath; }
    void SetAutoRepath(bool value) { m_AutoRepath = value; }
    std::uint32_t GetWalkableMask() const { return m_WalkableMask; }
    void SetWalkableMask(std::uint32_t mask);
    float GetStoppingDistance() const { return m_StoppingDistance; }
    void SetStoppingDistance(float distance) { m_StoppingDistance = distance; }
    float GetBaseOffset() const { return m_BaseOffset; }
    void SetBaseOffset(float offset);
    bool GetUpdatePosition() const { return (m_StateBits & kUpdatePosition) != 0; }
    void SetUpdatePosition(bool value);
    bool GetUpdateRotation() const { return (m_StateBits & kUpdateRotation) != 0; }
    void SetUpdateRotation(bool value);

    // What the crowd gets for this agent now.
    CrowdAgentParams BuildCrowdParams() const;
    int GetCrowdHandle() const { return m_CrowdHandle; }
    PolyRef GetTargetPolyRef() const { return m_TargetPolyRef; }
    std::uint8_t GetStateBits() const { return m_StateBits; }
    float GetCurrentYaw() const { return m_CurrentYaw; }
    // The transform position that puts the agent's feet on a world point.
    Vector3f TransformPositionForFeet(const Vector3f& feet) const;
    Vector3f GetFeetPosition() const;

    int GetRegistryIndex() const { return m_ManagerIndex; }
    void SetRegistryIndex(int index) { m_ManagerIndex = index; }

    // One rotation step toward the velocity (radians); a free function so
    // that its arithmetic is checked alone.
    static float TurnTowards(float currentYaw, float vx, float vz, float angularSpeedDegrees, float deltaTime);

protected:
    // Leaves the crowd and the manager.
    ~NavMeshAgent() override;

private:
    CrowdManager* Crowd() const;
    // The crowd agent, or null after logging that operation needs one.
    bool RequireCrowdAgent(const char* operation) const;
    void UpdateCrowdParams();
    // A parameter the crowd agent holds: stored, checked, handed on.
    template <class T>
    void SetParameter(T& field, T value)
    {
        field = value;
        CheckConsistency();
        UpdateCrowdParams();
    }
    void RemoveCrowdAgent();
    // The transform's feet onto the crowd agent's position.
    void MoveTransformToCrowd(bool notify);

    float m_Radius;
    float m_Speed;
    float m_Acceleration;
    int m_AvoidancePriority;
    float m_AngularSpeed;
    float m_StoppingDistance;
    bool m_AutoTraverseOffMeshLink;
    bool m_AutoBraking;
    bool m_AutoRepath;
    float m_Height;
    float m_BaseOffset;
    std::uint32_t m_WalkableMask;
    int m_ObstacleAvoidanceType;

    Vector3f m_Destination;
    Vector3f m_RequestedDestination;
    float m_CurrentYaw;
    int m_CrowdHandle;
    std::uint32_t m_LastLinkUserId;
    int m_ManagerIndex;
    PolyRef m_TargetPolyRef;  // kNoTarget: none
    std::uint8_t m_StateBits;
};

// targetPolyRef without a request on the current mesh (-1 stored in 32 bits).
constexpr PolyRef kNavMeshAgentNoTarget = PolyRef(0xFFFFFFFFu);
