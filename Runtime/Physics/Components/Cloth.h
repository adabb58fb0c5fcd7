#pragma once
// Cloth: the behaviour under the cloth components. It owns one kit cloth and
// everything around it: the parameters with their checks, the engine mesh
// turned into the simulation mesh (welded points; seams kept apart for
// drawing), cooking, the receive buffers the kit writes each step, the
// per-step acceleration, sleeping while disabled or out of view, and the
// render arrays the cloth renderer draws.
//
//   cloth->SetBendingStiffness(2);      // logged, 1 applied
//   cloth->SetPausedByVisibility(true); // asleep until visible again
//
// Layouts. When the mesh's welded duplicates differ in UVs or colours (seams),
// the renderer draws the mesh's own vertices, each taking the position and
// normal of its simulation vertex (the remap); otherwise it draws the
// simulation arrays directly. Vertices the kit makes by tearing get render
// vertices of their own, and the triangles across the tear are redirected to
// them, so no drawn index reaches past the render vertex count.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Physics/Components/Collider.h"

#include <cstdint>
#include <vector>

class NxCloth;
class NxClothDesc;
class NxClothMesh;
class NxScene;

class Cloth : public Behaviour
{
    REGISTER_DERIVED_CLASS(Cloth, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Cloth(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void FixedUpdate() override;
    void SetEnabled(bool enabled) override;

    // ---- In slot order.
    virtual void ProcessMeshData();
    virtual void Pause();
    virtual void Resume();
    virtual void Create() = 0;
    virtual void Cleanup();
    // After the step of the cloth scene holding this cloth, inside that
    // scene's job (a worker thread): touches only this cloth's own data.
    virtual void AfterClothSimulation() {}

    void SetPausedByVisibility(bool paused);

    // ---- Parameters: out-of-range values are logged and corrected.
    float GetBendingStiffness() const { return m_BendingStiffness; }
    void SetBendingStiffness(float value);
    float GetStretchingStiffness() const { return m_StretchingStiffness; }
    void SetStretchingStiffness(float value);
    float GetDamping() const { return m_Damping; }
    void SetDamping(float value);
    float GetThickness() const { return m_Thickness; }
    void SetThickness(float value);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetUseGravity(bool value);
    bool GetSelfCollision() const { return m_SelfCollision; }
    void SetSelfCollision(bool value);
    const Vector3f& GetExternalAcceleration() const { return m_ExternalAcceleration; }
    void SetExternalAcceleration(const Vector3f& value);
    const Vector3f& GetRandomAcceleration() const { return m_RandomAcceleration; }
    void SetRandomAcceleration(const Vector3f& value);

    // ---- What scripts, tests and the renderer read.
    NxCloth* GetKitCloth() const { return m_Cloth; }
    const std::vector<Vector3f>& GetSimulationPositions() const { return m_Positions; }
    const std::vector<Vector3f>& GetSimulationNormals() const { return m_Normals; }
    const std::vector<Vector3f>& GetRenderPositions() const { return *m_ViewPositions; }
    const std::vector<Vector3f>& GetRenderNormals() const { return *m_ViewNormals; }
    const std::vector<uint16_t>& GetRenderIndices() const { return *m_ViewIndices; }
    const std::vector<Vector4f>& GetTangents() const { return m_Tangents; }
    const std::vector<Vector2f>& GetUv0() const { return m_Uv0; }
    const std::vector<Vector2f>& GetUv1() const { return m_Uv1; }
    std::vector<ColorRGBA32>& GetColors() { return m_Colors; }
    bool UsesRemappedLayout() const { return !m_Remap.empty(); }
    uint32_t GetProcessedVertexCount() const { return m_ProcessedVertexCount; }
    uint32_t GetEngineVertexCount() const { return m_EngineVertexCount; }
    void ConsumeEngineData() { m_EngineVertexCount = 0; }
    uint32_t GetRenderVertexCount() const { return m_RenderVertexCount; }
    uint32_t GetProcessedIndexCount() const { return m_ProcessedIndexCount; }
    uint32_t GetRenderIndexCount() const { return m_RenderIndexCount; }
    bool IsPaused() const { return !GetEnabled() || m_PausedByVisibility; }

    // Room for tearing: the vertex capacity never passes what 16-bit indices name.
    static constexpr uint32_t kMaxClothVertices = 0x10000;

protected:
    ~Cloth() override;

    bool SetupMeshData(bool worldSpace, bool keepRemap, int tearCapacity);
    void FillClothDesc(NxClothDesc& desc, bool tearable);
    NxClothMesh* CookClothMesh(bool tearable);
    void ChangeClothFlag(uint32_t flag, bool on);
    void ApplyPauseState();
    // A draw of the cloth generator within the half extents (the random acceleration).
    static Vector3f RandomClothAcceleration(const Vector3f& halfExtents);

    PPtr<Mesh> m_Mesh;
    NxCloth* m_Cloth = nullptr;
    NxScene* m_ClothScene = nullptr;
    bool m_PausedByVisibility = false;
    bool m_PausedByComponent = false;
    bool m_ParametersDirty = false;

    float m_BendingStiffness;
    float m_StretchingStiffness;
    float m_Damping;
    float m_Thickness;
    bool m_UseGravity;
    bool m_SelfCollision;
    Vector3f m_ExternalAcceleration;
    Vector3f m_RandomAcceleration;

private:
    // Skinned cloth reads and writes the simulation arrays through its remap.
    friend class SkinnedCloth;
    void ApplyParameters();

    uint32_t m_ProcessedVertexCount = 0;
    uint32_t m_EngineVertexCount = 0;
    uint32_t m_RenderVertexCount = 0;
    uint32_t m_ProcessedIndexCount = 0;
    uint32_t m_EngineIndexCount = 0;
    uint32_t m_RenderIndexCount = 0;
    std::vector<Vector3f> m_Positions, m_Normals;
    std::vector<uint16_t> m_Indices;
    std::vector<Vector3f> m_RenderPositions, m_RenderNormals;
    std::vector<uint16_t> m_RenderIndices;
    std::vector<uint16_t> m_Remap;
    std::vector<Vector4f> m_Tangents;
    std::vector<Vector2f> m_Uv0, m_Uv1;
    std::vector<ColorRGBA32> m_Colors;
    std::vector<uint16_t> m_Parents;
    uint32_t m_ParentCount = 0;
    std::vector<Vector3f>* m_ViewPositions;
    std::vector<Vector3f>* m_ViewNormals;
    std::vector<uint16_t>* m_ViewIndices;
};

// One collider the cloth is attached to when it is built.
struct ClothAttachment
{
    static const char* GetTypeString() { return "ClothAttachment"; }

    PPtr<Collider> collider;
    bool twoWayInteraction = false;
    bool tearable = false;

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// InteractiveCloth: a free cloth made from a mesh, simulated in world space
// in the main scene, colliding, attachable, inflatable and tearable.
class InteractiveCloth : public Cloth
{
    REGISTER_DERIVED_CLASS(InteractiveCloth, Cloth)
    DECLARE_OBJECT_SERIALIZE()
public:
    InteractiveCloth(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void ProcessMeshData() override;
    void Pause() override;
    void Resume() override;
    void Create() override;

    Mesh* GetMesh() const { return m_Mesh; }
    void SetMesh(Mesh* mesh);
    float GetFriction() const { return m_Friction; }
    void SetFriction(float value);
    float GetDensity() const { return m_Density; }
    void SetDensity(float value);
    float GetPressure() const { return m_Pressure; }
    void SetPressure(float value);
    float GetCollisionResponse() const { return m_CollisionResponse; }
    void SetCollisionResponse(float value);
    float GetTearFactor() const { return m_TearFactor; }
    void SetTearFactor(float value);
    float GetAttachmentTearFactor() const { return m_AttachmentTearFactor; }
    void SetAttachmentTearFactor(float value);
    float GetAttachmentResponse() const { return m_AttachmentResponse; }
    void SetAttachmentResponse(float value);
    bool IsTeared() const { return m_Torn; }
    std::vector<ClothAttachment>& GetAttachedColliders() { return m_AttachedColliders; }

    // mode in the kit's numbering (force 0, impulse 1, velocity change 2, acceleration 5).
    void AddForceAtPosition(const Vector3f& force, const Vector3f& position, float radius, int mode);
    void AttachToCollider(Collider* collider, bool tearable, bool twoWayInteraction);
    void DetachFromCollider(Collider* collider);

protected:
    ~InteractiveCloth() override;

private:
    void CheckTearing();

    BehaviourListNode m_FixedUpdateNode;
    float m_Friction;
    float m_Density;
    float m_Pressure;
    float m_CollisionResponse;
    float m_AttachmentTearFactor;
    float m_AttachmentResponse;
    float m_TearFactor;
    std::vector<ClothAttachment> m_AttachedColliders;
    bool m_Torn = false;
    PPtr<Mesh> m_BuiltMesh;
};
