#pragma once
// PhysicsManager: the game's 3D physics settings (gravity, default material,
// thresholds, solver iterations, the 32 x 32 layer collision matrix) and the
// fixed step of the main scene. It lives in manager slot 9; the physics kit
// itself (SDK, main and inactive scenes) is started by the class's start-up
// callback, InitializePhysics, and reached through PhysicsModule.h.
//
// Each fixed step: one simulation of the main scene, the write-back of awake
// bodies' poses to their transforms (parents before children, through the 64
// depth lists), then the recorded contact, trigger and joint-break reports go
// to scripts. After the fixed steps of a frame the interpolated bodies are
// drawn between their last two simulated poses.
//
//   PhysicsManager& physics = GetPhysicsManager();
//   physics.SetGravity(Vector3f(0, -20, 0));           // wakes every dynamic body
//   physics.IgnoreLayerCollision(8, 9, true);
//
// Settings that the kit holds (skin width, thresholds, sleep velocities) are
// read and written through the kit, so the data written back is what the kit
// uses. Main thread only.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Platform/PhysicsKit/NxMaterial.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"

#include <utility>
#include "Runtime/Physics/Managers/PhysicsReports.h"
#include "Runtime/Physics/Queries/RaycastHit.h"

#include <cstdint>
#include <vector>

class Collider;
class NxScene;
class Rigidbody;
class SkinnedMeshRenderer;
struct RaycastHit;

// A rigid body whose transform is drawn between simulated poses; owned by the body.
struct InterpolationRecord
{
    explicit InterpolationRecord(Rigidbody* owner) : node(this), body(owner) {}
    IntrusiveListNode<InterpolationRecord> node;
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf::identity();
    Rigidbody* body;
    bool skipThisFrame = true;
};

class PhysicsManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(PhysicsManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kLayerCount = 32;
    static constexpr int kDepthListCount = 64;

    PhysicsManager(MemoryLabel label, ObjectCreationMode mode);

    // ---- Object.
    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    // The main scene was just made: it gets the settings, the default material
    // and the report callbacks.
    void AdoptMainScene();

    // ---- Settings (the script properties of Physics).
    const Vector3f& GetGravity() const { return m_Gravity; }
    // The same vector again changes nothing; a new one wakes every dynamic body.
    void SetGravity(const Vector3f& gravity);
    float GetMinPenetrationForPenalty() const;
    void SetMinPenetrationForPenalty(float value);
    float GetBounceThreshold() const;
    void SetBounceThreshold(float value);
    float GetSleepVelocity() const;
    void SetSleepVelocity(float value);
    float GetSleepAngularVelocity() const;
    void SetSleepAngularVelocity(float value);
    float GetMaxAngularVelocity() const;
    void SetMaxAngularVelocity(float value);
    int GetSolverIterationCount() const { return m_SolverIterationCount; }
    // Kept in 1..100; only with the kit. Bodies made afterwards use it.
    void SetSolverIterationCount(int count);
    bool GetRaycastsHitTriggers() const { return m_RaycastsHitTriggers; }
    void SetRaycastsHitTriggers(bool value) { m_RaycastsHitTriggers = value; }
    PhysicMaterial* GetDefaultMaterial() const;
    // Its values go to the scene's material 0 at once (null: the built-in ones).
    void SetDefaultMaterial(PhysicMaterial* material);

    // ---- Collision filtering.
    void IgnoreLayerCollision(int layer1, int layer2, bool ignore);
    bool GetIgnoreLayerCollision(int layer1, int layer2) const;
    void IgnoreCollision(Collider& collider1, Collider& collider2, bool ignore);
    // Word i of the matrix; words a short stored matrix lacks count as all ones.
    uint32_t GetLayerCollisionMask(int layer) const;
    void ApplyLayerCollisionMatrix();
    void ApplyDefaultMaterial();

    // ---- Scene queries of the main scene (Queries/PhysicsQueries.cpp). The
    // direction is unit length; an infinite distance reaches as far as a float
    // goes for rays and 1000000 for capsule casts. Bit i of a layer mask takes
    // colliders on layer i. The all-hits forms answer a buffer of their own,
    // valid until the next call of the same query. Main thread only.
    bool RaycastAny(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t layerMask);
    bool RaycastClosest(const Vector3f& origin, const Vector3f& direction, float distance, RaycastHit& hit,
                        uint32_t layerMask);
    // Nearest first.
    const std::vector<RaycastHit>& RaycastAll(const Vector3f& origin, const Vector3f& direction, float distance,
                                              uint32_t layerMask);
    bool CapsuleCast(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction,
                     float distance, RaycastHit& hit, uint32_t layerMask);
    // At most kMaxSweepHits, in order of touch.
    const std::vector<RaycastHit>& CapsuleCastAll(const Vector3f& point1, const Vector3f& point2, float radius,
                                                  const Vector3f& direction, float distance, uint32_t layerMask);
    bool CheckSphere(const Vector3f& center, float radius, uint32_t layerMask);
    bool CheckCapsule(const Vector3f& point1, const Vector3f& point2, float radius, uint32_t layerMask);
    // One entry per overlapping shape.
    const std::vector<Collider*>& OverlapSphere(const Vector3f& center, float radius, uint32_t layerMask);
    static constexpr int kMaxSweepHits = 128;

    // ---- The frame's steps.
    void FixedUpdate();
    void PausedUpdate();
    void ResetInterpolatedTransforms();
    void InterpolateRigidbodies();
    // After a level load: the scene's boxes follow what was loaded.
    void Refresh();
    // After a level unload: a scene left empty is made again, with the materials.
    void RecreateSceneIfEmpty();
    // Every live material's engine material released from the main scene;
    // with saved, each material and its values, in order, to be made again.
    static void ReleasePhysicMaterials(std::vector<std::pair<PhysicMaterial*, NxMaterialDesc>>* saved);

    // ---- Reports of the main scene.
    void InstallReportCallbacks();
    void RemoveReportCallbacks();
    // Sends the recorded trigger, collision and joint-break messages and empties
    // the records; immediate destruction is refused meanwhile.
    void ProcessReports();
    // What the scene recorded since the last ProcessReports.
    PhysicsReportRecords& GetReportRecords() { return m_Reports; }

    // ---- Cloth scenes: skinned cloth is stepped in scenes of its own, one job
    // per scene on the job scheduler's workers, before rendering.
    // The least loaded scene (by particles; the first on ties), made on demand;
    // null without the kit.
    NxScene* GetClothScene();
    // The skinned meshes' cloth pass, then one job per scene holding cloths;
    // scenes left without cloths are released.
    void BeginClothUpdate();
    // Waits for every job, then uploads the cloth pass's vertices.
    void EndClothUpdate();
    // The smoothed frame time the cloth scenes step by.
    float GetClothDeltaTime() const { return m_ClothDeltaTime; }
    // 1 on one processor, else 4 per processor up to 32.
    static int ClothScenePoolSize(int processors);

    // ---- Bookkeeping of other physics classes.
    // Depth 63 or more logs the depth error and uses 63.
    void SetRigidbodyDepth(int depth, Rigidbody& body);
    void RemoveRigidbodyFromDepthList(Rigidbody& body);
    void AddInterpolationRecord(InterpolationRecord& record) { m_InterpolatedBodies.push_back(record.node); }
    // While physics moves transforms, colliders (and during interpolation
    // rigid bodies) do not react to "OnTransformChanged".
    void SetColliderTransformMessagesEnabled(bool enabled);
    // Read on every transform change of a body: kept where no lookup is needed.
    static bool GetColliderTransformMessagesEnabled() { return s_ColliderTransformMessages; }

protected:
    ~PhysicsManager() override;

private:
    typedef IntrusiveList<InterpolationRecord> InterpolationList;

    void WriteBackAwakeBodies();
    void CollectColliderClassIDs();
    void SetRigidbodyTransformMessagesEnabled(bool enabled);

    Vector3f m_Gravity;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    int m_SolverIterationCount;
    bool m_RaycastsHitTriggers;
    std::vector<uint32_t> m_LayerCollisionMatrix;
    PhysicsReportRecords m_Reports;

    static inline bool s_ColliderTransformMessages = true;
    std::vector<int> m_ColliderClassIDs;
    InterpolationList m_InterpolatedBodies;
    std::vector<RaycastHit> m_RaycastAllResults;
    std::vector<RaycastHit> m_CapsuleCastResults;
    std::vector<Collider*> m_OverlapResults;
    IntrusiveList<Rigidbody> m_DepthLists[kDepthListCount];

    float m_ClothDeltaTime = 0;
    int m_ClothJobGroup = -1;
    std::vector<SkinnedMeshRenderer*> m_ClothRenderers;
    // Per job: the scene and the step's values, read by a worker.
    struct ClothSceneJob
    {
        NxScene* scene;
        Vector3f gravity;
        float ratio;
        float deltaTime;
    };
    std::vector<ClothSceneJob> m_ClothJobs;
    static uint32_t SimulateClothScene(void* job);
};

// The manager in slot 9, or null before the global managers are loaded.
PhysicsManager* GetPhysicsManagerPtr();
PhysicsManager& GetPhysicsManager();
