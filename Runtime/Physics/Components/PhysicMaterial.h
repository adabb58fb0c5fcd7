#pragma once
// PhysicMaterial: friction and bounciness of colliders, an asset that owns one
// material of the physics kit's main scene. The manager's default material
// also gives its values to the scene's material 0, which every shape without
// a material of its own uses.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

#include <cstdint>

class Collider;
class NxMaterial;
class NxMaterialDesc;

class PhysicMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicMaterial, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    PhysicMaterial(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    bool ReleaseMainThreadResources() override;

    // The kit's index of this material in the main scene (0: the scene's default).
    uint16_t GetMaterialIndex() const { return m_MaterialIndex < 0 ? 0 : static_cast<uint16_t>(m_MaterialIndex); }
    NxMaterial* GetEngineMaterial() const { return m_Material; }

    float GetDynamicFriction() const { return m_DynamicFriction; }
    float GetStaticFriction() const { return m_StaticFriction; }
    float GetBounciness() const { return m_Bounciness; }
    float GetDynamicFriction2() const { return m_DynamicFriction2; }
    float GetStaticFriction2() const { return m_StaticFriction2; }
    Vector3f GetFrictionDirection2() const { return m_FrictionDirection2; }
    // Combine modes in the scripts' numbering: 0 average, 1 multiply, 2 minimum, 3 maximum.
    int GetFrictionCombine() const;
    int GetBounceCombine() const;
    InstanceID GetOwner() const { return m_Owner; }

    // Out-of-range values are logged and corrected.
    void SetDynamicFriction(float value);
    void SetStaticFriction(float value);
    void SetBounciness(float value);
    void SetDynamicFriction2(float value);
    void SetStaticFriction2(float value);
    void SetFrictionDirection2(const Vector3f& direction);
    void SetFrictionCombine(int mode);
    void SetBounceCombine(int mode);

    // When this is the physics manager's default material: its values into the scene's material 0.
    void CopyToSceneDefaultIfDefault();

    // The material a collider uses for itself: the shared one when it already
    // is the collider's own, else a new copy (defaults without a shared one).
    static PhysicMaterial* GetInstantiated(PhysicMaterial* shared, Collider& owner);

    // Scene recreation: the engine material's values, then the material gone
    // from the old scene; later made again in the new one.
    void SaveAndRelease(NxMaterialDesc& desc);
    void RecreateFrom(const NxMaterialDesc& desc);

protected:
    ~PhysicMaterial() override;

private:
    void ApplyAnisotropy();
    void ReleaseEngineMaterial();

    float m_DynamicFriction;
    float m_StaticFriction;
    float m_Bounciness;
    int m_FrictionCombine;
    int m_BounceCombine;
    Vector3f m_FrictionDirection2;
    float m_DynamicFriction2;
    float m_StaticFriction2;
    int m_MaterialIndex;
    NxMaterial* m_Material;
    InstanceID m_Owner;
};
