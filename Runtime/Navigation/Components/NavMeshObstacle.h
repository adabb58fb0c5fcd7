#pragma once
// NavMeshObstacle (class 208): something agents keep away from. A
// non-carving obstacle is a moving cylinder of the crowd, which local
// avoidance steers around; a carving one (m_Carve) is a record of the
// navigation manager's carving registry instead, and tracks its own movement
// so that it is carved again only once it moved, turned or was scaled past
// its move threshold:
//
//   obstacle->SetCarving(true);            // into the carving registry, out of the crowd
//   obstacle->SetCarvingMoveThreshold(0.5f);
//
// Without a crowd or registry it waits, registered, and joins a crowd that
// becomes ready. Main thread only.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

#include <cstdint>

struct CarveRecord;
class Transform;

class NavMeshObstacle : public Behaviour
{
    REGISTER_DERIVED_CLASS(NavMeshObstacle, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // carveDirty bits.
    enum : std::uint32_t
    {
        kMoved = 0x01,
        kRotated = 0x02,
        kScaled = 0x04,
        kCarveRegardless = 0x08,
    };

    NavMeshObstacle(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void Reset() override;
    // An obstacle added at run time fits itself to its game object's bounds.
    void ResetForNewInstance() override;
    // Velocity messages of a rigidbody on the game object.
    std::uint32_t GetTransformChangeInterest() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- The manager's and the registry's steps.
    void CreateCrowdObstacle();
    // When a crowd becomes ready.
    void EnsureInCrowd();
    // The crowd goes: its obstacle with it.
    void RemoveFromCrowd();
    void UpdateCarvingRegistration();
    bool NeedsRecarve() const;
    void RecordCarveState(CarveRecord& record);
    void OnTransformChanged(int mask);
    void OnVelocityChanged(const Vector3f& velocity);

    // ---- Script-facing.
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    Vector3f GetVelocity() const { return m_Velocity; }
    void SetVelocity(const Vector3f& velocity);
    bool GetCarving() const { return m_Carve; }
    void SetCarving(bool carve);
    float GetCarvingMoveThreshold() const { return m_MoveThreshold; }
    void SetCarvingMoveThreshold(float threshold) { m_MoveThreshold = threshold; }

    int GetCrowdHandle() const { return m_CrowdHandle; }
    std::uint32_t GetCarveDirty() const { return m_CarveDirty; }
    // The carve box's half-extents: the game object's local bounds' extent, else (radius, height, radius).
    Vector3f GetCarveHalfExtents() const;

    int GetRegistryIndex() const { return m_ManagerIndex; }
    void SetRegistryIndex(int index) { m_ManagerIndex = index; }
    int GetCarvingIndex() const { return m_CarvingIndex; }
    void SetCarvingIndex(int index) { m_CarvingIndex = index; }

protected:
    // Leaves the crowd, the registry and the manager.
    ~NavMeshObstacle() override;

private:
    Transform* OwnTransform() const;
    void UpdateCrowdShape();
    void LeaveCarving();

    float m_Radius;
    float m_Height;
    float m_MoveThreshold;
    bool m_Carve;

    int m_ManagerIndex;
    int m_CrowdHandle;
    Vector3f m_Velocity;
    Vector3f m_LastPosition;
    Quaternionf m_LastRotation;
    Vector3f m_LastScale;
    float m_CarveExtentSqr;
    std::uint32_t m_CarveDirty;
    int m_CarvingIndex;
};
