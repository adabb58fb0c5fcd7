/*
 * Ties a scene component to one agent in the navigation crowd: the crowd steers, and this code
 * feeds it parameters, positions and targets and copies the result back to the transform.
 * m_CrowdHandle links the two sides and is -1 while there is no crowd agent, so methods test it
 * before using the crowd. SetDestination and SetPath hand over a goal, PostUpdate decides on
 * stopping and repathing, and WriteBackTransform writes position and heading. Moves from outside
 * arrive through OnTransformChanged. m_StateBits carries the stop, freeze and transform switches
 * between these calls.
 */
#include "Runtime/Navigation/Components/NavMeshAgent.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"
#include "Runtime/Navigation/Components/BoundsFit.h"
#include "Runtime/Navigation/Components/OffMeshLink.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshLayers.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Scene/Transform/TransformTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

IMPLEMENT_CLASS_INIT_ONLY(NavMeshAgent)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshAgent)

namespace
{
// Floor for radius and height, applied again after scaling, so that a zero scale still gives the
// crowd a size above zero.
constexpr float kMinAgentSize = 0.00001f;
// An infinite speed is cut to this value, whose square, 1e30, still fits in a float.
constexpr float kMaxAgentSpeed = 1e15f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
// Doubles as a marker: in m_CurrentYaw it means that the heading must be read from the transform
// before the next turn.
constexpr float kAgentInfinity = std::numeric_limits<float>::infinity();
// Below this squared speed the heading stays: a standing agent does not spin.
constexpr float kMinTurnSpeedSquared = 0.001f;

// The message's integer is the mask of what changed: position, rotation or scale bits.
void OnAgentTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<NavMeshAgent*>(receiver)->OnTransformChanged(data.GetInt());
}

// The agent's own write must not come back to it as a move from outside.
void SetAgentTransformMessages(bool enabled)
{
    // The switch is set for the class, not for one instance: while it is off no agent gets the
    // message, so each switch-off needs its switch-on straight after the send.
    if (MessageDispatchTable* table = GetMessageDispatchTablePtr())
        table->SetMessageCallbackSupported(ClassID(NavMeshAgent), kOnTransformChanged.GetMessageID(), enabled);
}

const NavMesh* LevelNavMeshAsset()
{
    const NavMeshSettings* settings = GetNavMeshSettings();
    return settings ? settings->GetNavMesh() : nullptr;
}

void LogNeedsAgent(const char* operation)
{
    ErrorString(std::string("\"") + operation +
                "\" can only be called on an active agent that has been placed on a NavMesh.");
}

// The angle is used as radians, the unit TurnTowards works in.
float YawOf(const Quaternionf& rotation)
{
    return QuaternionToEuler(rotation).y;
}

// Walking counts only with at least one corner ahead; crossing a link or waiting at one counts
// without corners. HasPath, GetDestination and PostUpdate share this test.
bool IsMovingAlongPath(const CrowdAgent& agent)
{
    return (agent.state == kCrowdAgentWalking && agent.cornerCount > 0) || agent.state == kCrowdAgentOffMesh ||
           agent.state == kCrowdAgentWaitingOffMesh;
}

// Both link getters call this first, so a caller that ignores a false result reads zeros and not
// the data of an earlier link.
void ClearLinkData(OffMeshLinkData& data)
{
    data = OffMeshLinkData{0, 0, 0, 0, Vector3f(0, 0, 0), Vector3f(0, 0, 0)};
}
} // namespace

// The handle and manager index start at -1, meaning not in the crowd and not registered. The
// infinite yaw makes the first WriteBackTransform start from the transform's own rotation.
NavMeshAgent::NavMeshAgent(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Radius(0.5f), m_Speed(3.5f), m_Acceleration(8.0f), m_AvoidancePriority(50),
      m_AngularSpeed(120.0f), m_StoppingDistance(0.0f), m_AutoTraverseOffMeshLink(true), m_AutoBraking(true),
      m_AutoRepath(true), m_Height(2.0f), m_BaseOffset(0.0f), m_WalkableMask(0xFFFFFFFFu),
      m_ObstacleAvoidanceType(4), m_Destination(Vector3f::infinityVec), m_RequestedDestination(Vector3f::infinityVec),
      m_CurrentYaw(kAgentInfinity), m_CrowdHandle(-1), m_LastLinkUserId(0), m_ManagerIndex(-1),
      m_TargetPolyRef(kNavMeshAgentNoTarget), m_StateBits(kUpdatePosition | kUpdateRotation)
{
}

NavMeshAgent::~NavMeshAgent()
{
    // The crowd agent goes first, then the registration, the same order as in RemoveFromManager;
    // after that call both steps find nothing left to do here.
    RemoveCrowdAgent();
    if (m_ManagerIndex >= 0)
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->GetAgents().Remove(*this);
}

void NavMeshAgent::InitializeClass()
{
    RegisterMessageCallback(ClassID(NavMeshAgent), kOnTransformChanged, OnAgentTransformChanged, kIntMessageParameter);
}

template <class TransferFunction>
void NavMeshAgent::Transfer(TransferFunction& transfer)
{
    // Only the settings are stored. Destination, heading, handle and state bits belong to the
    // running agent and are built up again by CreateCrowdAgent and the calls that follow.
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_Acceleration, "m_Acceleration");
    // The string is the stored name, and this one has no prefix; changing it would cut the field
    // off from data already saved.
    transfer.Transfer(m_AvoidancePriority, "avoidancePriority");
    transfer.Transfer(m_AngularSpeed, "m_AngularSpeed");
    transfer.Transfer(m_StoppingDistance, "m_StoppingDistance");
    transfer.Transfer(m_AutoTraverseOffMeshLink, "m_AutoTraverseOffMeshLink");
    transfer.Transfer(m_AutoBraking, "m_AutoBraking");
    transfer.Transfer(m_AutoRepath, "m_AutoRepath");
    // The three bools before this take single bytes, so the stream is padded before the next
    // four-byte value. Moving a field across this line changes the layout.
    transfer.Align();
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_BaseOffset, "m_BaseOffset");
    transfer.Transfer(m_WalkableMask, "m_WalkableMask");
    transfer.Transfer(m_ObstacleAvoidanceType, "m_ObstacleAvoidanceType");
}

// Puts back the constructor's values for settings, destinations and heading. Handle, manager index
// and target polygon stay, because they describe what the crowd and the manager hold at this
// moment.
void NavMeshAgent::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Speed = 3.5f;
    m_Acceleration = 8.0f;
    m_AvoidancePriority = 50;
    m_AngularSpeed = 120.0f;
    m_StoppingDistance = 0.0f;
    m_AutoTraverseOffMeshLink = true;
    m_AutoBraking = true;
    m_AutoRepath = true;
    m_Height = 2.0f;
    m_BaseOffset = 0.0f;
    m_WalkableMask = 0xFFFFFFFFu;
    m_ObstacleAvoidanceType = 4;
    m_Destination = Vector3f::infinityVec;
    m_RequestedDestination = Vector3f::infinityVec;
    m_CurrentYaw = kAgentInfinity;
    m_StateBits = std::uint8_t((m_StateBits | kUpdatePosition | kUpdateRotation) & ~kFrozen);
}

// Brings every setting with a limited range back into it, whether it came from loading or from a
// direct write. It changes only the fields; UpdateCrowdParams has to follow for a live crowd agent
// to see the result.
void NavMeshAgent::CheckConsistency()
{
    Super::CheckConsistency();
    m_AvoidancePriority = std::clamp(m_AvoidancePriority, 0, 99);
    // Not-a-number fails every comparison: it becomes the lower bound.
    m_Speed = m_Speed >= 0.0f ? std::min(m_Speed, kMaxAgentSpeed) : 0.0f;
    // Only the lower bound is enforced from here to the radius, so an infinite value passes
    // through unchanged.
    m_StoppingDistance = m_StoppingDistance >= 0.0f ? m_StoppingDistance : 0.0f;
    m_Acceleration = m_Acceleration >= 0.0f ? m_Acceleration : 0.0f;
    m_AngularSpeed = m_AngularSpeed >= 0.0f ? m_AngularSpeed : 0.0f;
    m_Height = m_Height >= kMinAgentSize ? m_Height : kMinAgentSize;
    m_Radius = m_Radius >= kMinAgentSize ? m_Radius : kMinAgentSize;
    if (m_ObstacleAvoidanceType < 0 || m_ObstacleAvoidanceType > 4)
        m_ObstacleAvoidanceType = std::clamp(m_ObstacleAvoidanceType, 0, 4);
}

void NavMeshAgent::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The clamp has to come before the push, or the crowd would receive the raw loaded values. The
    // push does nothing while there is no crowd agent.
    CheckConsistency();
    UpdateCrowdParams();
}

void NavMeshAgent::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // For bounds centred on the origin with a y extent of 1, height becomes 2 and base offset 1,
    // which puts the feet at the bottom of the bounds.
    const BoundsFit fit = FitToBounds(GetGameObjectPtr());
    SetRadius(fit.radius);
    SetHeight(fit.height);
    SetBaseOffset(fit.top);
}

// Registration and the crowd agent are separate: without a usable mesh the agent is still
// registered but has no handle, and EnsureInCrowd can try again later.
void NavMeshAgent::AddToManager()
{
    if (NavMeshManager* manager = GetNavMeshManager())
        if (m_ManagerIndex < 0)
            manager->GetAgents().Add(*this);
    CreateCrowdAgent();
}

// Takes the agent out of the crowd before the manager's list, and copes with either being absent
// already.
void NavMeshAgent::RemoveFromManager()
{
    RemoveCrowdAgent();
    if (m_ManagerIndex >= 0)
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->GetAgents().Remove(*this);
}

// Null both without a manager and with a manager that has no crowd. It is looked up anew on each
// call, so no crowd pointer is kept in the component.
CrowdManager* NavMeshAgent::Crowd() const
{
    const NavMeshManager* manager = GetNavMeshManager();
    return manager ? manager->GetCrowd() : nullptr;
}

// A true result means that the handle is set and Crowd() is not null, which is why callers
// dereference Crowd() straight after it without another test. A false result has already logged
// the error under the operation's name.
bool NavMeshAgent::RequireCrowdAgent(const char* operation) const
{
    if (m_CrowdHandle >= 0 && Crowd())
        return true;
    LogNeedsAgent(operation);
    return false;
}

// Turns the component's settings into the crowd's own, in world units. The scale is read here, so
// the result is out of date once the scale changes; OnTransformChanged rebuilds it then.
CrowdAgentParams NavMeshAgent::BuildCrowdParams() const
{
    Vector3f scale(1, 1, 1);
    if (const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr)
        scale = transform->GetLossyScale();
    // The crowd's agent is an upright cylinder with one radius, so the larger horizontal scale
    // wins. A mirrored axis counts by its size: radius 0.5 under scale (2, 1, -3) becomes 1.5.
    const float horizontal = std::max(std::fabs(scale.x), std::fabs(scale.z));
    const float vertical = std::fabs(scale.y);
    CrowdAgentParams params{};
    params.radius = std::max(m_Radius * horizontal, kMinAgentSize);
    params.height = std::max(m_Height * vertical, kMinAgentSize);
    params.maxAcceleration = m_Acceleration;
    params.maxSpeed = m_Speed;
    // The order is reversed for the crowd: 0 becomes 99, 50 becomes 49 and 99 becomes 0.
    params.avoidancePriority = 99 - m_AvoidancePriority;
    // Avoidance type 0 means no avoidance, so it clears the flag as well as being passed on as the
    // type below.
    params.updateFlags = std::uint8_t((m_ObstacleAvoidanceType != 0 ? kCrowdObstacleAvoidance : 0) |
                                      (m_AutoTraverseOffMeshLink ? kCrowdAutoTraverseOffMesh : 0) |
                                      (m_AutoBraking ? kCrowdAutoBraking : 0));
    params.avoidanceType = std::uint8_t(m_ObstacleAvoidanceType & 0xFF);
    params.walkableMask = m_WalkableMask;
    return params;
}

// Sends the whole set, rebuilt from the fields, so one changed field needs no call of its own.
void NavMeshAgent::UpdateCrowdParams()
{
    if (CrowdManager* crowd = Crowd(); crowd && m_CrowdHandle >= 0)
        crowd->SetAgentParams(m_CrowdHandle, BuildCrowdParams());
}

Vector3f NavMeshAgent::GetFeetPosition() const
{
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    // The offset goes through the full transform, so rotation and scale act on it: with offset 1
    // and a y scale of 2 an upright agent's feet are 2 below its pivot.
    return transform ? transform->TransformPoint(Vector3f(0, -m_BaseOffset, 0)) : Vector3f(0, 0, 0);
}

Vector3f NavMeshAgent::TransformPositionForFeet(const Vector3f& feet) const
{
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!transform)
        return feet;
    // Adds the world vector from feet to pivot, the reverse of GetFeetPosition. With the pivot at
    // y 5 and the feet at y 4, a crowd position at y 3 puts the pivot at y 4.
    return feet + (transform->GetPosition() - transform->TransformPoint(Vector3f(0, -m_BaseOffset, 0)));
}

// Copies the crowd's position to the transform. WriteBackTransform passes false because it sends
// one message of its own for position and rotation together; calls from outside the frame update
// pass true.
void NavMeshAgent::MoveTransformToCrowd(bool notify)
{
    CrowdManager* crowd = Crowd();
    Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!crowd || m_CrowdHandle < 0 || !transform)
        return;
    const float* npos = crowd->GetAgent(m_CrowdHandle)->npos;
    const Vector3f position = TransformPositionForFeet(Vector3f(npos[0], npos[1], npos[2]));
    if (notify)
        transform->SetPosition(position);
    else
        transform->SetPositionNoNotify(position);
}

// Places the agent on the mesh at its feet. On failure it logs a warning and leaves the handle at
// -1, so callers read success from the handle. An agent that already has a handle is left alone.
void NavMeshAgent::CreateCrowdAgent()
{
    const NavMeshManager* manager = GetNavMeshManager();
    CrowdManager* crowd = manager ? manager->GetCrowd() : nullptr;
    if (m_CrowdHandle >= 0)
        return;
    if (!crowd || !manager->GetNavMeshQuery())
    {
        WarningStringObject("Failed to create agent because there is no valid NavMesh", GetInstanceID());
        return;
    }
    // The crowd works with the point on the ground, not with the pivot, so the base offset is
    // taken off first.
    const Vector3f feet = GetFeetPosition();
    int handle = -1;
    if (!crowd->AddAgent(handle, &feet.x, BuildCrowdParams()))
    {
        WarningStringObject("Failed to create agent because it is not close enough to the NavMesh", GetInstanceID());
        return;
    }
    m_CrowdHandle = handle;
    const CrowdAgent& agent = *crowd->GetAgent(handle);
    // The new agent starts with its own place as destination. The corridor's position is used
    // rather than the feet, since that is the point the crowd settled on.
    m_TargetPolyRef = agent.corridor.GetFirstPoly();
    const float* pos = agent.corridor.GetPos();
    m_Destination = m_RequestedDestination = Vector3f(pos[0], pos[1], pos[2]);
    // The object may have been turned while it was out of the crowd, so the old heading is
    // dropped.
    m_CurrentYaw = kAgentInfinity;
    float costs[NavMeshLayers::kLayerCount];
    const NavMeshLayers* layers = GetNavMeshLayers();
    // Each new crowd agent gets the project's layer costs, or 1 for every layer when there are no
    // layer settings.
    for (int area = 0; area < NavMeshLayers::kLayerCount; ++area)
        costs[area] = layers ? layers->GetLayerCost(area) : 1.0f;
    crowd->SetAgentAreaCosts(handle, costs, NavMeshLayers::kLayerCount);
}

void NavMeshAgent::RemoveCrowdAgent()
{
    if (m_CrowdHandle >= 0)
        if (CrowdManager* crowd = Crowd())
            crowd->RemoveAgent(m_CrowdHandle);
    // Cleared even when the crowd is already gone, so that an old handle is not used on a later
    // crowd.
    m_CrowdHandle = -1;
    m_TargetPolyRef = kNavMeshAgentNoTarget;
}

// Drops the handle without a call to the crowd, unlike RemoveCrowdAgent, which gives the agent
// back first.
void NavMeshAgent::ForgetCrowdAgent()
{
    m_CrowdHandle = -1;
    m_TargetPolyRef = kNavMeshAgentNoTarget;
}

// Brings the agent into line with the present mesh: it is created if it has no crowd agent, put
// back on the mesh if it has one, and removed if no place is found for it. With auto repath on,
// the last requested destination is then asked for again.
void NavMeshAgent::EnsureInCrowd()
{
    CrowdManager* crowd = Crowd();
    if (m_CrowdHandle < 0 || !crowd)
    {
        // Cleared first because CreateCrowdAgent returns at once while a handle is set, which
        // would keep a handle whose crowd is gone.
        m_CrowdHandle = -1;
        CreateCrowdAgent();
        return;
    }
    // Without a known target polygon SetDestination has to make a full request; it could otherwise
    // just adjust the end of the old corridor.
    m_TargetPolyRef = kNavMeshAgentNoTarget;
    if (!crowd->ReplaceAgentOnMesh(m_CrowdHandle))
    {
        RemoveCrowdAgent();
        return;
    }
    if (m_AutoRepath && (m_StateBits & kHasDestination))
    {
        // SetDestination wakes a stopped agent and turns its position updates on. Both bits are
        // saved here and put back afterwards, so that a change of mesh does not set a stopped
        // agent walking.
        const std::uint8_t kept = m_StateBits & (kStopped | kUpdatePosition);
        SetDestination(m_RequestedDestination);
        m_StateBits = std::uint8_t((m_StateBits & ~kStopped) | (kept & kStopped));
        SetUpdatePosition((kept & kUpdatePosition) != 0);
    }
}

// Settles after the crowd's step whether the agent should stand or walk, then whether its path
// must be found again. The state bits it sets are what WriteBackTransform reads.
void NavMeshAgent::PostUpdate()
{
    CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return;
    const float remaining = crowd->GetRemainingDistance(m_CrowdHandle);
    const CrowdAgent& agent = *crowd->GetAgent(m_CrowdHandle);
    // The comparison is strict: stopping distance 2 with 1.5 left is within, while a stopping
    // distance of 0 with 0 left is not.
    const bool within = m_StoppingDistance > remaining && m_TargetPolyRef != kNavMeshAgentNoTarget &&
                        IsMovingAlongPath(agent);
    m_StateBits = std::uint8_t(within ? (m_StateBits | kWithinStoppingDistance) : (m_StateBits & ~kWithinStoppingDistance));
    // The freeze set by Stop ends here, on the first update after the stop bit is cleared, and
    // rotation is written again from then on.
    if (!(m_StateBits & kStopped))
        m_StateBits &= std::uint8_t(~kFrozen);
    // Stop only sets a bit; this is where the crowd is told, again on each update, so that leaving
    // the stopping distance lets the agent walk on.
    if (m_StateBits & (kWithinStoppingDistance | kStopped))
        crowd->StopAgent(m_CrowdHandle);
    else
        crowd->ResumeAgent(m_CrowdHandle);

    if (m_AutoRepath && (m_StateBits & kHasDestination))
    {
        const bool valid = agent.corridor.IsValid();
        const bool onLink = agent.state == kCrowdAgentOffMesh;
        // An invalid corridor is replaced at once. A partial one is kept until it is stale and
        // nearly walked to its end, such as 0.4 left for a radius of 0.5, and not while the agent
        // is crossing a link.
        if (!valid || (!onLink && agent.corridor.IsPartial() && agent.corridor.IsStale() &&
                       agent.params.radius >= remaining))
        {
            // Makes SetDestination request a new path instead of adjusting the corridor that was
            // just rejected.
            m_TargetPolyRef = kNavMeshAgentNoTarget;
            SetDestination(m_RequestedDestination);
        }
    }
}

// Gives the next heading in radians for a velocity, turning the short way and slowing as the gap
// closes. The result is not wrapped to one turn, which does no harm because the difference is
// wrapped on each call.
float NavMeshAgent::TurnTowards(float currentYaw, float vx, float vz, float angularSpeedDegrees, float deltaTime)
{
    const float speed2 = vx * vx + vz * vz;
    // Written as a negated test so that a velocity that is not a number also keeps the present
    // heading.
    if (!(speed2 > kMinTurnSpeedSquared))
        return currentYaw;
    // Heading 0 looks along z, hence x before z: velocity (1, 0) gives a quarter turn, about 1.57.
    float delta = std::atan2(vx, vz) - currentYaw;
    // Wraps the difference to one turn, and the test below moves it to between minus and plus half
    // a turn. From 3.0 to -3.0 the raw -6.0 becomes about 0.28, a small turn onward instead of
    // almost a full one back.
    delta -= std::floor(delta / kTwoPi) * kTwoPi;
    if (delta > kPi)
        delta -= kTwoPi;
    const float maxRate = angularSpeedDegrees / 360.0f * kTwoPi;
    // The rate grows with speed and with the angle left, up to the agent's limit. At speed 3 with
    // 0.5 to go it is 2 radians a second, just under the 2.09 that 120 degrees allows.
    const float rate = (std::sqrt(speed2) + 1.0f) * std::fabs(delta);
    const float step = std::min(rate, maxRate) * deltaTime;
    // The step is capped at the angle left, so a long frame ends on the wanted heading and does
    // not swing past it.
    return currentYaw + (delta < 0.0f ? -1.0f : 1.0f) * std::min(std::fabs(delta), step);
}

// Writes the crowd's result to the transform without messages, then sends a single message with
// the combined mask. With both update switches off nothing is written and nothing is sent.
void NavMeshAgent::WriteBackTransform(float deltaTime)
{
    CrowdManager* crowd = Crowd();
    Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!crowd || m_CrowdHandle < 0 || !transform)
        return;
    int changed = 0;
    if (m_StateBits & kUpdatePosition)
    {
        MoveTransformToCrowd(false);
        changed |= kPositionChanged;
    }
    if ((m_StateBits & kUpdateRotation) && !(m_StateBits & kFrozen))
    {
        // First turn since creation or since a rotation from outside: start from what the
        // transform shows.
        if (m_CurrentYaw == kAgentInfinity)
            m_CurrentYaw = YawOf(transform->GetRotation());
        const float* vel = crowd->GetAgent(m_CrowdHandle)->vel;
        m_CurrentYaw = TurnTowards(m_CurrentYaw, vel[0], vel[2], m_AngularSpeed, deltaTime);
        // A rotation about the y axis alone, built from half the angle; pitch and roll on the
        // transform are replaced.
        transform->SetRotationNoNotify(Quaternionf(0, std::sin(m_CurrentYaw * 0.5f), 0, std::cos(m_CurrentYaw * 0.5f)));
        changed |= kRotationChanged;
    }
    if (changed != 0)
    {
        // If this message came back, OnTransformChanged would give the crowd its own position
        // again and mark the heading as unknown on each write.
        SetAgentTransformMessages(false);
        transform->SendTransformChanged(changed);
        SetAgentTransformMessages(true);
    }
}

// Carries changes made by others into the crowd, one part for each bit of the mask. Without a
// crowd agent nothing needs to be carried, because CreateCrowdAgent reads the transform itself.
void NavMeshAgent::OnTransformChanged(int mask)
{
    CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return;
    if (mask & kPositionChanged)
    {
        const Vector3f feet = GetFeetPosition();
        crowd->SetAgentPosition(m_CrowdHandle, &feet.x);
    }
    // The heading is only marked here and read when the next turn needs it, so several rotations
    // in a frame cost one conversion.
    if (mask & kRotationChanged)
        m_CurrentYaw = kAgentInfinity;
    // Radius and height are sent to the crowd in world units, so they have to be scaled again.
    if (mask & kScaleChanged)
    {
        CheckConsistency();
        UpdateCrowdParams();
    }
}

// ---- Destinations and paths.

bool NavMeshAgent::SetDestination(const Vector3f& target)
{
    if (!RequireCrowdAgent("SetDestination"))
        return false;
    CrowdManager& crowd = *Crowd();
    // Recorded before the search, so a target that is off the mesh now is still tried again by
    // PostUpdate or EnsureInCrowd with auto repath on, even though this call returns false.
    m_RequestedDestination = target;
    m_StateBits |= kHasDestination;
    PolyRef ref = 0;
    Vector3f nearest(0, 0, 0);
    crowd.GetNavMeshQuery()->FindNearestPoly(&target.x, crowd.GetQueryExtents(), *crowd.GetAgentFilter(m_CrowdHandle),
                                             &ref, &nearest.x);
    if (ref == 0)
        return false;
    const CrowdAgent& agent = *crowd.GetAgent(m_CrowdHandle);
    // A target that moves within the same polygon, such as a followed object, only shifts the end
    // of the corridor and needs no new search. A stale corridor is excluded because it has to be
    // found again.
    if (m_TargetPolyRef != kNavMeshAgentNoTarget && ref == m_TargetPolyRef && !agent.corridor.IsStale())
    {
        if (!crowd.AdjustMoveTarget(m_CrowdHandle, ref, &nearest.x))
            return false;
        m_Destination = nearest;
        // A new destination also wakes a stopped agent. SetUpdatePosition brings the crowd agent
        // to the transform if position updates were off.
        if (m_StateBits & kStopped)
        {
            m_StateBits &= std::uint8_t(~kStopped);
            SetUpdatePosition(true);
        }
        return true;
    }
    if (!crowd.RequestMoveTarget(m_CrowdHandle, ref, &nearest.x))
        return false;
    // Destination and target polygon change only once the crowd has accepted the request, so after
    // a refusal they still describe the earlier target.
    m_Destination = nearest;
    m_TargetPolyRef = ref;
    if (m_StateBits & kStopped)
    {
        m_StateBits &= std::uint8_t(~kStopped);
        SetUpdatePosition(true);
    }
    return true;
}

Vector3f NavMeshAgent::GetDestination() const
{
    const CrowdManager* crowd = Crowd();
    if (crowd && m_CrowdHandle >= 0 && m_TargetPolyRef != kNavMeshAgentNoTarget)
    {
        const CrowdAgent& agent = *crowd->GetAgent(m_CrowdHandle);
        // While a new request is pending the corridor may still lead to the earlier target, so the
        // stored destination is the answer until then.
        if (IsMovingAlongPath(agent) && !agent.pending)
        {
            const float* target = agent.corridor.GetTarget();
            return Vector3f(target[0], target[1], target[2]);
        }
    }
    return m_Destination;
}

void NavMeshAgent::ResetPath()
{
    if (!RequireCrowdAgent("ResetPath"))
        return;
    Crowd()->ResetMoveTarget(m_CrowdHandle);
    // The destination bit has to go as well, or auto repath would bring the path back.
    m_StateBits &= std::uint8_t(~(kWithinStoppingDistance | kStopped | kHasDestination));
    m_TargetPolyRef = kNavMeshAgentNoTarget;
}

bool NavMeshAgent::SetPath(const NavMeshPath& path)
{
    if (!RequireCrowdAgent("SetPath"))
        return false;
    CrowdManager& crowd = *Crowd();
    // The old path is dropped before the new one is checked, so a rejected path leaves the agent
    // with none.
    crowd.ResetMoveTarget(m_CrowdHandle);
    // Clearing the destination bit keeps auto repath from replacing the given path with one to an
    // earlier requested destination.
    m_StateBits &= std::uint8_t(~(kWithinStoppingDistance | kStopped | kHasDestination));
    m_TargetPolyRef = kNavMeshAgentNoTarget;
    const int count = std::min(path.polygonCount, NavMeshPath::kMaxPolygons);
    if (path.status == kPathInvalid || count <= 0)
        return false;
    crowd.SetAgentPath(m_CrowdHandle, &path.source.x, &path.target.x, path.polygons, count,
                       path.status == kPathPartial);
    const PolyRef last = crowd.GetAgent(m_CrowdHandle)->corridor.GetLastPoly();
    // The corridor must end on the path's last polygon. If it does not, the target stays unset and
    // HasPath answers false.
    if (last != path.polygons[count - 1])
        return false;
    m_TargetPolyRef = last;
    return true;
}

void NavMeshAgent::CopyPathTo(NavMeshPath& path) const
{
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
    {
        path.polygonCount = 0;
        path.status = kPathInvalid;
        return;
    }
    const PathCorridor& corridor = crowd->GetAgent(m_CrowdHandle)->corridor;
    // A corridor longer than the array is cut at its far end, while the target copied below is
    // still the corridor's own.
    const int count = std::min(corridor.GetPathCount(), NavMeshPath::kMaxPolygons);
    std::copy(corridor.GetPath(), corridor.GetPath() + count, path.polygons);
    path.polygonCount = count;
    const float* pos = corridor.GetPos();
    const float* target = corridor.GetTarget();
    path.source = Vector3f(pos[0], pos[1], pos[2]);
    path.target = Vector3f(target[0], target[1], target[2]);
    path.status = !corridor.IsValid() ? kPathInvalid : corridor.IsPartial() ? kPathPartial : kPathComplete;
    ++path.stamp;
}

// The target test matters after ResetPath, which clears it at once, whatever state the crowd agent
// is still in.
bool NavMeshAgent::HasPath() const
{
    const CrowdManager* crowd = Crowd();
    return crowd && m_CrowdHandle >= 0 && m_TargetPolyRef != kNavMeshAgentNoTarget &&
           IsMovingAlongPath(*crowd->GetAgent(m_CrowdHandle));
}

bool NavMeshAgent::PathPending() const
{
    const CrowdManager* crowd = Crowd();
    return crowd && m_CrowdHandle >= 0 && crowd->GetAgent(m_CrowdHandle)->pending != 0;
}

int NavMeshAgent::GetPathStatus() const
{
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return kPathInvalid;
    const PathCorridor& corridor = crowd->GetAgent(m_CrowdHandle)->corridor;
    // Validity is asked first, so a corridor that is both invalid and partial reports invalid.
    return !corridor.IsValid() ? kPathInvalid : corridor.IsPartial() ? kPathPartial : kPathComplete;
}

bool NavMeshAgent::IsPathStale() const
{
    const CrowdManager* crowd = Crowd();
    return crowd && m_CrowdHandle >= 0 && crowd->GetAgent(m_CrowdHandle)->corridor.IsStale();
}

float NavMeshAgent::GetRemainingDistance() const
{
    // Infinity rather than 0, so that a caller testing for arrival does not take a missing agent
    // for one that has arrived.
    if (!RequireCrowdAgent("GetRemainingDistance"))
        return kAgentInfinity;
    return Crowd()->GetRemainingDistance(m_CrowdHandle);
}

Vector3f NavMeshAgent::GetPathEndPosition() const
{
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return Vector3f(0, 0, 0);
    const float* target = crowd->GetAgent(m_CrowdHandle)->corridor.GetTarget();
    return Vector3f(target[0], target[1], target[2]);
}

// ---- Motion.

Vector3f NavMeshAgent::GetVelocity() const
{
    // Three velocities are in use: actualVelocity here, nvel for the desired velocity, and vel for
    // the heading in WriteBackTransform.
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return Vector3f(0, 0, 0);
    const float* v = crowd->GetAgent(m_CrowdHandle)->actualVelocity;
    return Vector3f(v[0], v[1], v[2]);
}

void NavMeshAgent::SetVelocity(const Vector3f& velocity)
{
    if (CrowdManager* crowd = Crowd(); crowd && m_CrowdHandle >= 0)
        crowd->SetAgentVelocity(m_CrowdHandle, &velocity.x);
}

Vector3f NavMeshAgent::GetDesiredVelocity() const
{
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return Vector3f(0, 0, 0);
    const float* v = crowd->GetAgent(m_CrowdHandle)->nvel;
    return Vector3f(v[0], v[1], v[2]);
}

// Gives the crowd's position as a pivot position, so it can be compared with the transform. The
// two can drift apart while position updates are off.
Vector3f NavMeshAgent::GetNextPosition() const
{
    const CrowdManager* crowd = Crowd();
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!crowd || m_CrowdHandle < 0)
        return transform ? transform->GetPosition() : Vector3f(0, 0, 0);
    const float* npos = crowd->GetAgent(m_CrowdHandle)->npos;
    return TransformPositionForFeet(Vector3f(npos[0], npos[1], npos[2]));
}

void NavMeshAgent::SetNextPosition(const Vector3f& position)
{
    CrowdManager* crowd = Crowd();
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!crowd || m_CrowdHandle < 0 || !transform)
        return;
    // Takes off the offset that TransformPositionForFeet adds, so a value from GetNextPosition can
    // be passed back. The transform is not touched here; WriteBackTransform moves it if position
    // updates are on.
    const Vector3f feet = position - transform->TransformVector(Vector3f(0, m_BaseOffset, 0));
    crowd->MoveAgent(m_CrowdHandle, &feet.x);
}

Vector3f NavMeshAgent::GetSteeringTarget() const
{
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
    {
        const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
        return transform ? transform->GetPosition() : Vector3f(0, 0, 0);
    }
    const float* target = crowd->GetSteeringTarget(m_CrowdHandle);
    return Vector3f(target[0], target[1], target[2]);
}

void NavMeshAgent::Move(const Vector3f& offset)
{
    if (!RequireCrowdAgent("Move"))
        return;
    CrowdManager& crowd = *Crowd();
    // The offset is added to the crowd's position, not the transform's, so with position updates
    // off the moves still add up.
    const float* npos = crowd.GetAgent(m_CrowdHandle)->npos;
    const Vector3f to = Vector3f(npos[0], npos[1], npos[2]) + offset;
    crowd.MoveAgent(m_CrowdHandle, &to.x);
    if (m_StateBits & kUpdatePosition)
        MoveTransformToCrowd(true);
}

bool NavMeshAgent::Warp(const Vector3f& position)
{
    // The order matters: with the handle gone, the move below does not reach the crowd through
    // OnTransformChanged, and CreateCrowdAgent then finds the mesh afresh from the new place. The
    // transform stays moved even when that fails and the result is false.
    RemoveCrowdAgent();
    if (Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr)
        transform->SetPosition(position);
    CreateCrowdAgent();
    return m_CrowdHandle >= 0;
}

// Keeps the path, so Resume can carry on along it. With stopUpdates the velocity is zeroed and
// neither position nor rotation is written any more; without it the agent is halted by the next
// PostUpdate and the transform is still updated.
void NavMeshAgent::Stop(bool stopUpdates)
{
    if (!RequireCrowdAgent("Stop"))
        return;
    m_StateBits |= kStopped;
    if (stopUpdates)
    {
        const float zero[3] = {0, 0, 0};
        Crowd()->SetAgentVelocity(m_CrowdHandle, zero);
        m_StateBits = std::uint8_t((m_StateBits & ~kUpdatePosition) | kFrozen);
    }
}

void NavMeshAgent::Resume()
{
    if (!RequireCrowdAgent("Resume"))
        return;
    m_StateBits &= std::uint8_t(~kStopped);
    // If Stop had turned position updates off, this also sets the crowd agent to where the
    // transform is now.
    SetUpdatePosition(true);
}

// ---- Off-mesh links.

bool NavMeshAgent::IsOnOffMeshLink() const
{
    const CrowdManager* crowd = Crowd();
    return crowd && m_CrowdHandle >= 0 && crowd->GetAgent(m_CrowdHandle)->state == kCrowdAgentOffMesh;
}

// Switches the link the agent is crossing on or off. Switching off notes the link's id in
// m_LastLinkUserId, and switching on uses that note up, so a second activation in a row takes the
// path for connections without an id.
void NavMeshAgent::ActivateCurrentOffMeshLink(bool activated)
{
    if (!IsOnOffMeshLink())
        return;
    const CrowdManager& crowd = *Crowd();
    const PolyRef linkRef = crowd.GetCurrentOffMeshLinkRef(m_CrowdHandle);
    std::uint32_t id = 0;
    if (activated)
    {
        id = m_LastLinkUserId;
        m_LastLinkUserId = 0;
    }
    else
    {
        const TiledNavMesh* mesh = crowd.GetNavMesh();
        // A failed lookup counts as no id, which leads to the settings branch below.
        if (!mesh || NavStatusFailed(mesh->GetOffMeshLinkUserID(linkRef, &id)))
            id = 0;
        m_LastLinkUserId = id;
    }
    // An id that belongs to a live OffMeshLink goes through that component; everything else is
    // switched in the level's settings by its polygon reference.
    OffMeshLink* link = id != 0 ? dynamic_object_cast<OffMeshLink>(Object::IDToPointer(InstanceID(id))) : nullptr;
    if (link)
        link->SetActivated(activated);
    else if (NavMeshSettings* settings = GetNavMeshSettings())
        settings->SetOffMeshConnectionActivated(linkRef, activated);
}

void NavMeshAgent::CompleteOffMeshLink()
{
    if (!RequireCrowdAgent("CompleteOffMeshLink"))
        return;
    Crowd()->FinishOffMeshTraversal(m_CrowdHandle);
}

bool NavMeshAgent::GetCurrentOffMeshLinkData(OffMeshLinkData& data) const
{
    ClearLinkData(data);
    if (!IsOnOffMeshLink())
        return false;
    const CrowdManager& crowd = *Crowd();
    // The ends come from the crossing now under way, whereas GetNextOffMeshLinkData has to ask the
    // mesh for them.
    const OffMeshAnimation& animation = *crowd.GetAgentAnimation(m_CrowdHandle);
    const TiledNavMesh* mesh = crowd.GetNavMesh();
    std::uint32_t userId = 0;
    int linkType = 0, active = 0;
    if (!mesh || animation.linkRef == 0 || !mesh->GetOffMeshLinkInfo(animation.linkRef, &userId, &linkType, &active))
        return false;
    data.valid = 1;
    data.activated = active;
    data.instanceId = std::int32_t(userId);
    data.linkType = linkType;
    data.startPos = Vector3f(animation.startPos[0], animation.startPos[1], animation.startPos[2]);
    data.endPos = Vector3f(animation.endPos[0], animation.endPos[1], animation.endPos[2]);
    return true;
}

bool NavMeshAgent::GetNextOffMeshLinkData(OffMeshLinkData& data) const
{
    ClearLinkData(data);
    const CrowdManager* crowd = Crowd();
    if (!crowd || m_CrowdHandle < 0)
        return false;
    const PathCorridor& corridor = crowd->GetAgent(m_CrowdHandle)->corridor;
    const TiledNavMesh* mesh = crowd->GetNavMesh();
    if (!mesh || !corridor.IsValid() || corridor.GetPathCount() < 2)
        return false;
    const PolyRef* path = corridor.GetPath();
    // Starts at 1 because the lookup of the end points needs the polygon before the link, which
    // tells from which side it is entered. Only the first link on the corridor is reported.
    for (int i = 1; i < corridor.GetPathCount(); ++i)
    {
        std::uint32_t userId = 0;
        int linkType = 0, active = 0;
        if (!mesh->GetOffMeshLinkInfo(path[i], &userId, &linkType, &active))
            continue;
        if (NavStatusFailed(mesh->GetOffMeshConnectionPolyEndPoints(path[i - 1], path[i], &data.startPos.x,
                                                                    &data.endPos.x)))
        {
            // The failed call may have written one of the positions, so they are cleared again.
            ClearLinkData(data);
            return false;
        }
        data.valid = 1;
        data.activated = active;
        data.instanceId = std::int32_t(userId);
        data.linkType = linkType;
        return true;
    }
    return false;
}

// ---- Costs and queries.

void NavMeshAgent::SetLayerCost(int layer, float cost)
{
    // The cost is held by the crowd agent, not by the component: CreateCrowdAgent fills the costs
    // from the layers, so a change made here is lost after a Warp.
    if (!RequireCrowdAgent("SetLayerCost"))
        return;
    // A negative layer is as far out of bounds as 32.
    if (layer < 0 || layer >= NavMeshLayers::kLayerCount)
    {
        ErrorString("Index out of bounds");
        return;
    }
    Crowd()->SetAgentAreaCost(m_CrowdHandle, layer, cost);
}

float NavMeshAgent::GetLayerCost(int layer) const
{
    if (!RequireCrowdAgent("GetLayerCost"))
        return 0.0f;
    if (layer < 0 || layer >= NavMeshLayers::kLayerCount)
    {
        ErrorString("Index out of bounds");
        return 0.0f;
    }
    return Crowd()->GetAgentFilter(m_CrowdHandle)->GetAreaCost(layer);
}

int NavMeshAgent::CalculatePolygonPath(const Vector3f& target, NavMeshPath& path) const
{
    if (!RequireCrowdAgent("CalculatePolygonPath"))
        return 0;
    // An infinite or not-a-number target, such as a destination that was not yet set, is turned
    // away before the search.
    if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z))
        return 0;
    const NavMesh* asset = LevelNavMeshAsset();
    if (!asset)
        return 0;
    const CrowdManager& crowd = *Crowd();
    // Starts from the corridor's position, which lies on the mesh, and uses the agent's own
    // filter; the edge and ray queries below do the same. The agent's current path is not changed.
    const float* pos = crowd.GetAgent(m_CrowdHandle)->corridor.GetPos();
    return asset->CalculatePath(path, Vector3f(pos[0], pos[1], pos[2]), target, *crowd.GetAgentFilter(m_CrowdHandle));
}

bool NavMeshAgent::DistanceToEdge(NavMeshHit& hit) const
{
    if (!RequireCrowdAgent("DistanceToEdge"))
        return false;
    const NavMesh* asset = LevelNavMeshAsset();
    if (!asset)
        return false;
    const CrowdManager& crowd = *Crowd();
    const float* pos = crowd.GetAgent(m_CrowdHandle)->corridor.GetPos();
    return asset->FindClosestEdge(hit, Vector3f(pos[0], pos[1], pos[2]), *crowd.GetAgentFilter(m_CrowdHandle));
}

bool NavMeshAgent::Raycast(const Vector3f& target, NavMeshHit& hit) const
{
    if (!RequireCrowdAgent("Raycast"))
        return false;
    const NavMesh* asset = LevelNavMeshAsset();
    if (!asset)
        return false;
    const CrowdManager& crowd = *Crowd();
    const float* pos = crowd.GetAgent(m_CrowdHandle)->corridor.GetPos();
    return asset->Raycast(hit, Vector3f(pos[0], pos[1], pos[2]), target, *crowd.GetAgentFilter(m_CrowdHandle));
}

// Looks ahead along the corners by up to maxDistance and reports the first place the narrowed mask
// does not allow. True means it was stopped there; false means nothing was in the way or there was
// nothing to search.
bool NavMeshAgent::SamplePathPosition(std::int32_t areaMask, float maxDistance, NavMeshHit& hit) const
{
    if (!RequireCrowdAgent("SamplePathPosition"))
        return false;
    const CrowdManager& crowd = *Crowd();
    const CrowdAgent& agent = *crowd.GetAgent(m_CrowdHandle);
    // A copy, so the narrower mask ends with this call. The mask can only take layers away, since
    // it is combined with what the agent may already walk on.
    QueryFilter filter = *crowd.GetAgentFilter(m_CrowdHandle);
    filter.SetIncludeFlags(filter.GetIncludeFlags() & std::uint32_t(areaMask));
    const float* pos = agent.corridor.GetPos();
    Vector3f start(pos[0], pos[1], pos[2]);

    // The flags of where the agent is: its link while it crosses one, else its first polygon.
    const TiledNavMesh* mesh = crowd.GetNavMesh();
    const PolyRef current =
        agent.state == kCrowdAgentOffMesh ? crowd.GetCurrentOffMeshLinkRef(m_CrowdHandle) : agent.corridor.GetFirstPoly();
    std::uint32_t currentFlags = 0;
    const NavMeshTile* tile = nullptr;
    const NavMeshPoly* poly = nullptr;
    if (mesh && current && NavStatusSucceeded(mesh->GetTileAndPolyByRef(current, &tile, &poly)))
        currentFlags = poly->flags;
    else if (const DynamicOffMeshLink* link = mesh && current ? mesh->GetDynamicOffMeshLink(current) : nullptr)
        currentFlags = 1u << (link->area & 31);

    if (agent.cornerCount == 0 || !(maxDistance > 0.0f))
    {
        hit = NavMeshHit{Vector3f(agent.npos[0], agent.npos[1], agent.npos[2]), Vector3f(0, 0, 0), 0.0f, currentFlags, 0};
        return false;
    }
    std::uint32_t firstFlags = 0;
    if (mesh && NavStatusSucceeded(mesh->GetTileAndPolyByRef(agent.corridor.GetFirstPoly(), &tile, &poly)))
        firstFlags = poly->flags;
    // The agent already stands on an excluded layer, so the hit is at its own position with
    // distance 0.
    if (!filter.PassFlags(firstFlags))
    {
        hit = NavMeshHit{start, Vector3f(0, 0, 0), 0.0f, currentFlags, 1};
        return true;
    }
    const NavMesh* asset = LevelNavMeshAsset();
    if (!asset)
    {
        ResetNavMeshHit(hit);
        return false;
    }
    float travelled = 0.0f;
    for (int i = 0; i < agent.cornerCount; ++i)
    {
        const Vector3f corner(agent.cornerVerts[i * 3], agent.cornerVerts[i * 3 + 1], agent.cornerVerts[i * 3 + 2]);
        const float length = Magnitude(corner - start);
        const float budget = maxDistance - travelled;
        // Each leg uses up some of the distance. With 5 to go and legs of 3 and 4, the first is
        // walked whole, and the second has a budget of 2 and ends halfway along.
        const bool last = budget <= length;
        const Vector3f end = last && length > 0.0f ? start + (corner - start) * (budget / length) : corner;
        if (asset->Raycast(hit, start, end, filter))
        {
            // The ray measures from the start of its own leg, so the legs before it are added.
            hit.distance += travelled;
            return true;
        }
        if (last)
        {
            hit.distance = maxDistance;
            return false;
        }
        travelled += length;
        start = corner;
    }
    return false;
}

// ---- Properties.

void NavMeshAgent::SetRadius(float radius)
{
    SetParameter(m_Radius, radius >= kMinAgentSize ? radius : kMinAgentSize);
}

void NavMeshAgent::SetHeight(float height)
{
    SetParameter(m_Height, height >= kMinAgentSize ? height : kMinAgentSize);
}

void NavMeshAgent::SetSpeed(float speed)
{
    SetParameter(m_Speed, speed >= 0.0f ? std::min(speed, kMaxAgentSpeed) : 0.0f);
}

void NavMeshAgent::SetAcceleration(float acceleration)
{
    SetParameter(m_Acceleration, acceleration);
}

void NavMeshAgent::SetAngularSpeed(float degreesPerSecond)
{
    SetParameter(m_AngularSpeed, degreesPerSecond);
}

void NavMeshAgent::SetAvoidancePriority(int priority)
{
    SetParameter(m_AvoidancePriority, priority);
}

void NavMeshAgent::SetObstacleAvoidanceType(int type)
{
    SetParameter(m_ObstacleAvoidanceType, type);
}

void NavMeshAgent::SetAutoTraverseOffMeshLink(bool value)
{
    SetParameter(m_AutoTraverseOffMeshLink, value);
}

void NavMeshAgent::SetAutoBraking(bool value)
{
    SetParameter(m_AutoBraking, value);
}

void NavMeshAgent::SetWalkableMask(std::uint32_t mask)
{
    // An unchanged mask is not passed on, so setting it each frame costs nothing.
    if (mask == m_WalkableMask)
        return;
    SetParameter(m_WalkableMask, mask);
}

void NavMeshAgent::SetBaseOffset(float offset)
{
    // The offset is not one of the crowd's parameters: the feet stay where they are and the pivot
    // moves. From 0 to 1 at unit scale, an upright object rises by 1.
    m_BaseOffset = offset;
    if ((m_StateBits & kUpdatePosition) && m_CrowdHandle >= 0)
        MoveTransformToCrowd(true);
}

void NavMeshAgent::SetUpdatePosition(bool value)
{
    const bool was = GetUpdatePosition();
    m_StateBits = std::uint8_t(value ? (m_StateBits | kUpdatePosition) : (m_StateBits & ~kUpdatePosition));
    // Only the change from off to on moves the crowd agent. Without it the next write would pull
    // the object to wherever the crowd agent had gone in the meantime.
    if (value && !was)
        if (CrowdManager* crowd = Crowd(); crowd && m_CrowdHandle >= 0)
        {
            const Vector3f feet = GetFeetPosition();
            crowd->SetAgentPosition(m_CrowdHandle, &feet.x);
        }
}

void NavMeshAgent::SetUpdateRotation(bool value)
{
    m_StateBits = std::uint8_t(value ? (m_StateBits | kUpdateRotation) : (m_StateBits & ~kUpdateRotation));
    // Turning starts from the rotation the object has now, not from a heading kept since updates
    // were last on.
    if (value)
        if (const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr)
            m_CurrentYaw = YawOf(transform->GetRotation());
}
