/*
 * Keeps the surface values of a scene's materials. A description is a plain value with usable
 * defaults; each material holds its own copy, and the getters and setters work directly on that
 * copy, so a whole load and a single change end in the same place. Construction is private and
 * open to the scene, which supplies the index and back pointer.
 */
#pragma once
// Surface materials of a scene, by index: index 0 is the scene's default
// material, which always exists; the others are made with createMaterial.

#include "Platform/PhysicsKit/NxFoundation.h"

class NxScene;

enum NxCombineMode
{
    NX_CM_AVERAGE = 0,
    NX_CM_MIN = 1,
    NX_CM_MULTIPLY = 2,
    NX_CM_MAX = 3,
    // Count of the modes, not a mode itself: valid ones run from 0 to 3.
    NX_CM_N_VALUES = 4,
};

enum NxMaterialFlag
{
    // Bits to be combined: anisotropic with friction disabled is 1 | 16 = 17. The mesh flags share
    // the NX_MF_ prefix and some values, and as plain NxU32 the two sets mix unnoticed.
    NX_MF_ANISOTROPIC = 1 << 0,
    NX_MF_DISABLE_FRICTION = 1 << 4,
    NX_MF_DISABLE_STRONG_FRICTION = 1 << 5,
};

class NxMaterialDesc
{
public:
    NxReal dynamicFriction = 0;
    NxReal staticFriction = 0;
    NxReal restitution = 0;
    NxReal dynamicFrictionV = 0;
    NxReal staticFrictionV = 0;
    // Already unit length, so setting the anisotropic flag alone meets isValid's rule for the
    // direction.
    NxVec3 dirOfAnisotropy = NxVec3(1, 0, 0);
    NxU32 flags = 0;
    NxCombineMode frictionCombineMode = NX_CM_AVERAGE;
    NxCombineMode restitutionCombineMode = NX_CM_AVERAGE;

    void setToDefault() { *this = NxMaterialDesc(); }
    // Frictions at least 0, restitution in [0, 1], a unit anisotropy direction
    // when anisotropic, known combine modes, every value finite.
    bool isValid() const;
};

class NxMaterial
{
public:
    NxMaterialIndex getMaterialIndex() const { return m_Index; }
    NxScene& getScene() const { return *m_Scene; }

    // An invalid description is refused with an error and changes nothing.
    void loadFromDesc(const NxMaterialDesc& desc);
    void saveToDesc(NxMaterialDesc& desc) const { desc = m_Desc; }

    // The single-value setters store what they get; keeping to isValid's ranges is the caller's
    // part.
    void setDynamicFriction(NxReal value) { m_Desc.dynamicFriction = value; }
    NxReal getDynamicFriction() const { return m_Desc.dynamicFriction; }
    void setStaticFriction(NxReal value) { m_Desc.staticFriction = value; }
    NxReal getStaticFriction() const { return m_Desc.staticFriction; }
    void setRestitution(NxReal value) { m_Desc.restitution = value; }
    NxReal getRestitution() const { return m_Desc.restitution; }
    void setDynamicFrictionV(NxReal value) { m_Desc.dynamicFrictionV = value; }
    NxReal getDynamicFrictionV() const { return m_Desc.dynamicFrictionV; }
    void setStaticFrictionV(NxReal value) { m_Desc.staticFrictionV = value; }
    NxReal getStaticFrictionV() const { return m_Desc.staticFrictionV; }
    void setDirOfAnisotropy(const NxVec3& direction) { m_Desc.dirOfAnisotropy = direction; }
    NxVec3 getDirOfAnisotropy() const { return m_Desc.dirOfAnisotropy; }
    void setFlags(NxU32 flags) { m_Desc.flags = flags; }
    NxU32 getFlags() const { return m_Desc.flags; }
    void setFrictionCombineMode(NxCombineMode mode) { m_Desc.frictionCombineMode = mode; }
    NxCombineMode getFrictionCombineMode() const { return m_Desc.frictionCombineMode; }
    void setRestitutionCombineMode(NxCombineMode mode) { m_Desc.restitutionCombineMode = mode; }
    NxCombineMode getRestitutionCombineMode() const { return m_Desc.restitutionCombineMode; }

private:
    friend class NxScene;
    NxMaterial(NxScene& scene, NxMaterialIndex index, const NxMaterialDesc& desc)
        : m_Scene(&scene), m_Index(index), m_Desc(desc)
    {
    }

    NxScene* m_Scene;
    // Position in the scene's material list. Released entries become null there, so releasing 1
    // leaves material 2 at index 2.
    NxMaterialIndex m_Index;
    NxMaterialDesc m_Desc;
};
