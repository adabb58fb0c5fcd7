#pragma once
// Projector: projects its material onto the scene through a frustum, like a
// slide projector. Every visible renderer inside the frustum (and not on an
// ignored layer) is drawn once more with the projector's material, with the
// built-in matrices "_Projector" (world to the texture's space),
// "_ProjectorDistance" (distance along the projector over its far plane) and
// "_ProjectorClip" (0 at the near plane, 1 at the far one). It registers as a
// camera renderable at its material's render queue.

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Rendering/RenderLoops/CameraRenderable.h"

class Material;

// The matrices one projector render uses; W is the projector's world-to-local
// matrix without scale.
struct ProjectorMatrices
{
    Matrix4x4f projection;
    Matrix4x4f projector;  // "_Projector"
    Matrix4x4f distance;   // "_ProjectorDistance"
    Matrix4x4f clip;       // "_ProjectorClip"
    Matrix4x4f frustum;    // its six planes bound what is drawn on
};

class Projector : public Behaviour, public CameraRenderable
{
    REGISTER_DERIVED_CLASS(Projector, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Without a material the projector sits here; queue 2000 (the geometry's) moves here too.
    static constexpr int kDefaultQueue = 2501;

    Projector(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void RenderRenderable(const CameraCullResults& results) override { Render(results); }
    void Render(const CameraCullResults& results);

    Matrix4x4f GetProjectionMatrix() const;
    ProjectorMatrices ComputeMatrices(const Matrix4x4f& worldToLocalNoScale) const;
    // The queue the projector registers at.
    int GetRenderQueue() const;

    // The scripts' properties: stored as given, read when the projector next renders.
    float GetNearClipPlane() const { return m_NearClipPlane; }
    void SetNearClipPlane(float value) { m_NearClipPlane = value; }
    float GetFarClipPlane() const { return m_FarClipPlane; }
    void SetFarClipPlane(float value) { m_FarClipPlane = value; }
    float GetFieldOfView() const { return m_FieldOfView; }
    void SetFieldOfView(float value) { m_FieldOfView = value; }
    float GetAspectRatio() const { return m_AspectRatio; }
    void SetAspectRatio(float value) { m_AspectRatio = value; }
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool value) { m_Orthographic = value; }
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float value) { m_OrthographicSize = value; }
    uint32_t GetIgnoreLayers() const { return m_IgnoreLayers.m_Bits; }
    void SetIgnoreLayers(uint32_t layers) { m_IgnoreLayers.m_Bits = layers; }
    InstanceID GetMaterialID() const { return m_Material.GetInstanceID(); }
    // Any object's instance ID may be stored; only a material projects.
    void SetMaterialID(InstanceID id) { m_Material.SetInstanceID(id); }
    Material* GetMaterial() const;

protected:
    ~Projector() override;

private:
    float m_NearClipPlane = 0.1f;
    float m_FarClipPlane = 100.0f;
    float m_FieldOfView = 60.0f;
    float m_AspectRatio = 1.0f;
    bool m_Orthographic = false;
    float m_OrthographicSize = 10.0f;
    PPtr<Material> m_Material;
    HiddenBitField m_IgnoreLayers;
};
