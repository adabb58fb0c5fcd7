#pragma once
// PhysicMaterial: friction and bounciness of colliders, an asset that owns one
// material of the physics kit's main scene.

#include "Runtime/ObjectModel/Names/NamedObject.h"

#include <cstdint>

class PhysicMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicMaterial, NamedObject)
public:
    PhysicMaterial(MemoryLabel label, ObjectCreationMode mode);

    // The kit's index of this material in the main scene (0: the scene's default).
    uint16_t GetMaterialIndex() const { return m_MaterialIndex; }

protected:
    ~PhysicMaterial() override;

private:
    uint16_t m_MaterialIndex = 0;
};
