#pragma once
// SkinnedCloth: lets the vertices of a skinned mesh sway like cloth around
// their animated positions. It sits beside a SkinnedMeshRenderer, which then
// skins in the frame's cloth pass instead of the main pass:
//
//   1. the renderer skins into its own byte buffer (rooted at the root bone's
//      position, in world orientation) and hands it to the cloth (the
//      skinning hook): those vertices become the kit cloth's constraint
//      positions and normals;
//   2. the cloth steps in one of the physics manager's cloth scenes, on a
//      worker, each particle held within its coefficients' limits;
//   3. the step's particles are written back into the renderer's buffer,
//      turned into the root bone's space, and uploaded before drawing.
//
// The root bone's motion becomes air drag and inertia (LateUpdate), and the
// component fades in and out by scaling every maximum distance:
//
//   cloth->SetEnabledFading(false, 1.0f);   // limits shrink to 0, then disabled
//
// Main thread, except the write-back, which runs inside its scene's job and
// touches only this cloth's arrays and the renderer buffer the last hook named.

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Physics/Components/Cloth.h"

#include <vector>

class SkinnedMeshRenderer;

// One simulation vertex's limits around its skinned position (16 bytes, the
// kit's NxClothConstrainCoefficients and the scripts' ClothSkinningCoefficient).
struct ClothConstrainCoefficients
{
    static const char* GetTypeString() { return "ClothConstrainCoefficients"; }

    float maxDistance = 0.05f;
    float maxDistanceBias = 0.0f;
    float collisionSphereRadius = 0.5f;
    float collisionSphereDistance = 0.0f;

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};
static_assert(sizeof(ClothConstrainCoefficients) == 16, "scripts and the kit read 16-byte records");

class SkinnedCloth : public Cloth
{
    REGISTER_DERIVED_CLASS(SkinnedCloth, Cloth)
    DECLARE_OBJECT_SERIALIZE()
public:
    SkinnedCloth(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void LateUpdate() override;
    void SetEnabled(bool enabled) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void Create() override;
    void Cleanup() override;
    void AfterClothSimulation() override;

    // The renderer's freshly skinned vertices (normals and tangents may be
    // null), stride bytes apart; the write-back after the step fills them.
    void SkinningHook(void* positions, void* normals, void* tangents, int stride);

    const std::vector<ClothConstrainCoefficients>& GetCoefficients() const { return m_Coefficients; }
    // False (the error logged, nothing changed) when the count is not one per vertex.
    bool SetCoefficients(const ClothConstrainCoefficients* coefficients, size_t count);
    float GetWorldVelocityScale() const { return m_WorldVelocityScale; }
    void SetWorldVelocityScale(float value) { m_WorldVelocityScale = value; }
    float GetWorldAccelerationScale() const { return m_WorldAccelerationScale; }
    void SetWorldAccelerationScale(float value) { m_WorldAccelerationScale = value; }
    void SetEnabledFading(bool enabled, float interpolationTime);
    float GetFadeValue() const { return m_Fade; }
    // Cloths whose renderer skins in the cloth pass, built or not.
    static int GetLinkedCount() { return s_LinkedCount; }

protected:
    ~SkinnedCloth() override;

private:
    SkinnedMeshRenderer* GetRenderer() const;
    void ApplyCoefficients();
    void LinkRenderer(bool linked);
    void RememberRootBone();
    void TurnIntoRootSpace(unsigned char* positions, unsigned char* normals, unsigned char* tangents, int stride,
                           size_t count) const;

    static int s_LinkedCount;

    float m_WorldVelocityScale;
    float m_WorldAccelerationScale;
    std::vector<ClothConstrainCoefficients> m_Coefficients;

    float m_Fade = 0;
    float m_FadeTarget = 1;
    float m_FadeTime = 0.1f;
    bool m_FirstFrame = true;
    Vector3f m_LastRootPosition = Vector3f(0, 0, 0);
    Vector3f m_LastRootVelocity = Vector3f(0, 0, 0);
    Matrix3x3f m_InverseRootRotation;
    unsigned char* m_TargetPositions = nullptr;
    unsigned char* m_TargetNormals = nullptr;
    unsigned char* m_TargetTangents = nullptr;
    int m_TargetStride = 0;
    BehaviourListNode m_LateUpdateNode;
    InstanceID m_LinkedRenderer = 0;
    uint32_t m_BuiltVertexCount = 0;
};
