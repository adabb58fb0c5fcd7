/*
 * Keeps an obstacle in the crowd as a cylinder or in the carving registry as a box, and moves it
 * between them when carving is switched. Joining the manager creates the crowd obstacle first,
 * then lets the carving registration take it out again if needed. Transform messages refresh the
 * cylinder and collect dirty bits. NeedsRecarve weighs those bits against the state that
 * RecordCarveState last stored, so the two work as a pair. An index or handle of -1 means not a
 * member, and the join and leave steps test it before acting.
 */
#include "Runtime/Navigation/Components/NavMeshObstacle.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/Navigation/Carving/CarvingRegistry.h"
#include "Runtime/Navigation/Components/BoundsFit.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Scene/Transform/TransformTypes.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_INIT_ONLY(NavMeshObstacle)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshObstacle)

namespace
{
constexpr float kMinObstacleSize = 0.00001f;
// The game object's supported-message bit of "OnDidVelocityChange".
constexpr std::uint32_t kVelocityChangeInterest = 32;

void OnObstacleTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<NavMeshObstacle*>(receiver)->OnTransformChanged(data.GetInt());
}

void OnObstacleVelocityChanged(Object* receiver, int, MessageData& data)
{
    // The message carries a pointer to the velocity; a null one leaves the stored velocity as it
    // was.
    if (const Vector3f* velocity = static_cast<const Vector3f*>(data.GetPointer()))
        static_cast<NavMeshObstacle*>(receiver)->OnVelocityChanged(*velocity);
}

CrowdManager* ObstacleCrowd()
{
    // A crowd counts as usable only while the manager also has a navmesh query, so callers need
    // just one null check.
    const NavMeshManager* manager = GetNavMeshManager();
    return manager && manager->GetNavMeshQuery() ? manager->GetCrowd() : nullptr;
}

CarvingRegistry* Registry()
{
    const NavMeshManager* manager = GetNavMeshManager();
    return manager ? manager->GetCarvingRegistry() : nullptr;
}

// Radians between two rotations.
float AngleBetween(const Quaternionf& a, const Quaternionf& b)
{
    // A quaternion and its negation are the same rotation, hence the absolute value. A quarter
    // turn gives a dot of about 0.707 and a result of about 1.571.
    const float dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    // Rounding can push the dot of two unit quaternions just above 1, where acos would return NaN.
    return 2.0f * std::acos(std::min(dot, 1.0f));
}
} // namespace

// Starts with kCarveRegardless set, because the zeroed last position, rotation and scale are no
// baseline to compare with until RecordCarveState has run.
NavMeshObstacle::NavMeshObstacle(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Radius(0.5f), m_Height(2.0f), m_MoveThreshold(0.0f), m_Carve(false),
      m_ManagerIndex(-1), m_CrowdHandle(-1), m_Velocity(0, 0, 0), m_LastPosition(0, 0, 0),
      m_LastRotation(0, 0, 0, 0), m_LastScale(0, 0, 0), m_CarveExtentSqr(0.0f), m_CarveDirty(kCarveRegardless),
      m_CarvingIndex(-1)
{
}

NavMeshObstacle::~NavMeshObstacle()
{
    RemoveFromCrowd();
    LeaveCarving();
    if (m_ManagerIndex >= 0)
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->GetObstacles().Remove(*this);
}

void NavMeshObstacle::InitializeClass()
{
    RegisterMessageCallback(ClassID(NavMeshObstacle), kOnTransformChanged, OnObstacleTransformChanged,
                            kIntMessageParameter);
    RegisterMessageCallback(ClassID(NavMeshObstacle), kOnDidVelocityChange, OnObstacleVelocityChanged,
                            kVelocityChangeMessageParameter);
}

template <class TransferFunction>
void NavMeshObstacle::Transfer(TransferFunction& transfer)
{
    // Only the four settings are transferred here; handles, indices, velocity and carve state
    // belong to the running instance.
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_MoveThreshold, "m_MoveThreshold");
    transfer.Transfer(m_Carve, "m_Carve");
}

void NavMeshObstacle::Reset()
{
    Super::Reset();
    m_Carve = false;
    m_Radius = 0.5f;
    m_Height = 2.0f;
    m_MoveThreshold = 0.0f;
}

void NavMeshObstacle::CheckConsistency()
{
    Super::CheckConsistency();
    // The comparison is written so that NaN fails it and becomes the minimum too; the threshold
    // below turns NaN and negatives into 0 the same way.
    m_Radius = m_Radius >= kMinObstacleSize ? m_Radius : kMinObstacleSize;
    m_Height = m_Height >= kMinObstacleSize ? m_Height : kMinObstacleSize;
    m_MoveThreshold = m_MoveThreshold > 0.0f ? m_MoveThreshold : 0.0f;
}

Transform* NavMeshObstacle::OwnTransform() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->GetTransformPtr() : nullptr;
}

void NavMeshObstacle::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    const BoundsFit fit = FitToBounds(GetGameObjectPtr());
    SetRadius(fit.radius);
    SetHeight(fit.height);
}

std::uint32_t NavMeshObstacle::GetTransformChangeInterest()
{
    return kVelocityChangeInterest;
}

void NavMeshObstacle::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading may have changed m_Carve, but an obstacle outside the manager must not join the
    // registry; AddToManager does that later.
    if (m_ManagerIndex >= 0)
        UpdateCarvingRegistration();
    UpdateCrowdShape();
}

void NavMeshObstacle::AddToManager()
{
    if (NavMeshManager* manager = GetNavMeshManager())
        if (m_ManagerIndex < 0)
            manager->GetObstacles().Add(*this);
    CreateCrowdObstacle();
    UpdateCarvingRegistration();
}

void NavMeshObstacle::RemoveFromManager()
{
    RemoveFromCrowd();
    if (m_ManagerIndex >= 0)
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->GetObstacles().Remove(*this);
    LeaveCarving();
}

void NavMeshObstacle::LeaveCarving()
{
    if (m_CarvingIndex < 0)
        return;
    if (CarvingRegistry* registry = Registry())
        registry->Remove(*this);
    // Cleared even when the registry is already gone, so that no stale index survives. Unlike
    // UpdateCarvingRegistration, leaving this way creates no crowd obstacle.
    m_CarvingIndex = -1;
}

void NavMeshObstacle::UpdateCrowdShape()
{
    CrowdManager* crowd = ObstacleCrowd();
    const Transform* transform = OwnTransform();
    if (!crowd || m_CrowdHandle < 0 || !transform)
        return;
    const Vector3f position = transform->GetPosition();
    const Vector3f scale = transform->GetLossyScale();
    crowd->SetObstaclePosition(m_CrowdHandle, &position.x);
    // A cylinder has one radius, so the larger horizontal scale wins, and mirrored scales count by
    // size. Radius 0.5 and height 2 under scale (2, 1, -3) give radius 1.5 and height 2.
    crowd->SetObstacleSize(m_CrowdHandle, m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.z)),
                           m_Height * std::fabs(scale.y));
}

void NavMeshObstacle::CreateCrowdObstacle()
{
    CrowdManager* crowd = ObstacleCrowd();
    if (!crowd || m_CrowdHandle >= 0)
        return;
    int handle = -1;
    if (!crowd->AddObstacle(handle))
        return;
    // Stored only after AddObstacle succeeded, so a failed attempt leaves -1 and can be repeated.
    // The velocity may have been set before there was a crowd, so it is handed over now.
    m_CrowdHandle = handle;
    crowd->SetObstacleVelocity(m_CrowdHandle, &m_Velocity.x);
    UpdateCrowdShape();
}

void NavMeshObstacle::EnsureInCrowd()
{
    if (m_CrowdHandle < 0)
        CreateCrowdObstacle();
    m_CarveDirty |= kCarveRegardless;
}

void NavMeshObstacle::RemoveFromCrowd()
{
    if (m_CrowdHandle >= 0)
        if (CrowdManager* crowd = ObstacleCrowd())
            crowd->RemoveObstacle(m_CrowdHandle);
    // Forgotten even without a crowd, since a handle kept here would stop CreateCrowdObstacle from
    // making a new one.
    m_CrowdHandle = -1;
}

void NavMeshObstacle::UpdateCarvingRegistration()
{
    CarvingRegistry* registry = Registry();
    if (!registry)
        return;
    if (m_Carve)
    {
        if (m_CarvingIndex < 0)
        {
            registry->Add(*this);
            RemoveFromCrowd();
        }
    }
    else if (m_CarvingIndex >= 0)
    {
        registry->Remove(*this);
        // The index must be reset here for a later switch back to carving to register again.
        m_CarvingIndex = -1;
        CreateCrowdObstacle();
    }
    m_CarveDirty |= kCarveRegardless;
}

Vector3f NavMeshObstacle::GetCarveHalfExtents() const
{
    AABB bounds;
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject && CalculateLocalAABB(*gameObject, bounds))
        return bounds.GetExtent();
    return Vector3f(m_Radius, m_Height, m_Radius);
}

// Tests the change since the last recorded carve, without clearing any bits, so slow drift adds up
// until it passes the threshold. Move, turn and scale are tested separately, never summed, and
// squared lengths avoid square roots.
bool NavMeshObstacle::NeedsRecarve() const
{
    if (m_CarveDirty == 0)
        return false;
    if (m_CarveDirty & kCarveRegardless)
        return true;
    const Transform* transform = OwnTransform();
    if (!transform)
        return false;
    const float t2 = m_MoveThreshold * m_MoveThreshold;
    if ((m_CarveDirty & kMoved) && SqrMagnitude(transform->GetPosition() - m_LastPosition) > t2)
        return true;
    if (m_CarveDirty & kRotated)
    {
        const float angle = AngleBetween(transform->GetRotation(), m_LastRotation);
        // Angle times radius is the arc a corner travels; scale length times extent length is an
        // upper bound for that radius. With half-extents and scale all 1, the bound is 3, so a
        // threshold of 0.5 is passed beyond about 0.167 radians.
        if (t2 < SqrMagnitude(m_LastScale) * m_CarveExtentSqr * angle * angle)
            return true;
    }
    // Scale change times extent bounds how far a corner shifts. With half-extents of 1 and
    // threshold 0.5, growing x from 1 to 1.3 gives 0.27 against 0.25 and carves again; 1.1 gives
    // 0.03 and does not.
    if ((m_CarveDirty & kScaled) && t2 < SqrMagnitude(m_LastScale - transform->GetLossyScale()) * m_CarveExtentSqr)
        return true;
    return false;
}

void NavMeshObstacle::RecordCarveState(CarveRecord& record)
{
    Transform* transform = OwnTransform();
    if (transform)
    {
        transform->GetLocalToWorldMatrix(record.matrix);
        m_LastPosition = transform->GetPosition();
        m_LastRotation = transform->GetRotation();
        m_LastScale = transform->GetLossyScale();
    }
    else
        record.matrix.SetIdentity();
    record.halfExtents = GetCarveHalfExtents();
    // The record now matches the obstacle, so pending changes are dropped and later ones are
    // measured from the values stored above.
    m_CarveDirty = 0;
    m_CarveExtentSqr = SqrMagnitude(record.halfExtents);
}

void NavMeshObstacle::OnTransformChanged(int mask)
{
    if (mask & kPositionChanged)
        m_CarveDirty |= kMoved;
    if (mask & kRotationChanged)
        m_CarveDirty |= kRotated;
    if (mask & kScaleChanged)
        m_CarveDirty |= kScaled;
    // Rotation is left out because the crowd gets only a position, radius and height.
    if (m_CrowdHandle >= 0 && (mask & (kPositionChanged | kScaleChanged)))
        UpdateCrowdShape();
}

void NavMeshObstacle::OnVelocityChanged(const Vector3f& velocity)
{
    SetVelocity(velocity);
}

void NavMeshObstacle::SetRadius(float radius)
{
    m_Radius = radius >= kMinObstacleSize ? radius : kMinObstacleSize;
    UpdateCrowdShape();
}

void NavMeshObstacle::SetHeight(float height)
{
    m_Height = height >= kMinObstacleSize ? height : kMinObstacleSize;
    UpdateCrowdShape();
}

void NavMeshObstacle::SetVelocity(const Vector3f& velocity)
{
    // Kept even without a crowd obstacle, so that CreateCrowdObstacle can pass it on later.
    m_Velocity = velocity;
    if (CrowdManager* crowd = ObstacleCrowd(); crowd && m_CrowdHandle >= 0)
        crowd->SetObstacleVelocity(m_CrowdHandle, &m_Velocity.x);
}

void NavMeshObstacle::SetCarving(bool carve)
{
    if (carve == m_Carve)
        return;
    m_Carve = carve;
    // A disabled obstacle cuts nothing: it joins the registry when it joins the manager.
    if (m_ManagerIndex >= 0)
        UpdateCarvingRegistration();
}
