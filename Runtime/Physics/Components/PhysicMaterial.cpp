/*
 * Keeps surface properties in serialized fields and mirrors them into an engine material in the
 * main physics scene. The fields are the source: setters store a value first and then push a form
 * the kit accepts, while FinishLoading pushes the whole set and creates the engine material if
 * there is none. CopyToSceneDefaultIfDefault carries the result on to the scene's own default when
 * this object is the manager's default material. GetInstantiated makes copies owned by one
 * collider, and SaveAndRelease followed by RecreateFrom carries a material across the loss of its
 * engine object.
 */
#include "Runtime/Physics/Components/PhysicMaterial.h"

#include "Platform/PhysicsKit/NxMaterial.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"

#include <algorithm>
#include <cmath>
#include <string>

IMPLEMENT_CLASS(PhysicMaterial)
IMPLEMENT_OBJECT_SERIALIZE(PhysicMaterial)

namespace
{
constexpr float kDefaultFriction = 0.4f;
constexpr float kAnisotropyMinLength = 0.1f;

// Scripts number the modes average, multiply, minimum, maximum; files and
// the kit average, minimum, multiply, maximum.
int ScriptToStored(int mode)
{
    switch (mode)
    {
        case 1:
            return NX_CM_MULTIPLY;
        case 2:
            return NX_CM_MIN;
        case 3:
            return NX_CM_MAX;
        // Zero and any unknown number, such as 7, mean average.
        default:
            return NX_CM_AVERAGE;
    }
}

// Undoes ScriptToStored: script mode 1 is stored as NX_CM_MULTIPLY and comes back as 1. A stored
// value out of range reads as 0, average, which agrees with what KitMode hands the kit.
int StoredToScript(int mode)
{
    switch (mode)
    {
        case NX_CM_MIN:
            return 2;
        case NX_CM_MULTIPLY:
            return 1;
        case NX_CM_MAX:
            return 3;
        default:
            return 0;
    }
}

// A file may hold anything: the kit gets values it accepts, the fields keep theirs.
NxReal Friction(float value)
{
    // Infinity would pass the comparison with zero, so it needs the finite test; NaN, infinity and
    // negative values all become 0.
    return std::isfinite(value) && value > 0 ? value : 0;
}

NxCombineMode KitMode(int stored)
{
    return stored >= NX_CM_AVERAGE && stored < NX_CM_N_VALUES ? static_cast<NxCombineMode>(stored) : NX_CM_AVERAGE;
}

// message: the property's whole message, with the material's name and the value.
float CheckedFriction(const PhysicMaterial& material, const char* message, float value)
{
    // NaN compares false here, so it is returned and stored without an error; Friction then turns
    // it into 0 for the kit.
    if (value < 0)
    {
        ErrorString(Format(message, material.GetName(), value));
        return 0;
    }
    return value;
}
} // namespace

PhysicMaterial::PhysicMaterial(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_DynamicFriction(kDefaultFriction), m_StaticFriction(kDefaultFriction),
      m_Bounciness(0), m_FrictionCombine(NX_CM_AVERAGE), m_BounceCombine(NX_CM_AVERAGE), m_FrictionDirection2(0, 0, 0),
      m_DynamicFriction2(0), m_StaticFriction2(0), m_MaterialIndex(-1), m_Material(nullptr), m_Owner(0)
{
}

PhysicMaterial::~PhysicMaterial()
{
    ReleaseEngineMaterial();
}

template <class TransferFunction>
void PhysicMaterial::Transfer(TransferFunction& transfer)
{
    // m_MaterialIndex, m_Material and m_Owner are runtime state and are not transferred, so a
    // newly loaded material belongs to no collider.
    Super::Transfer(transfer);
    transfer.Transfer(m_DynamicFriction, "dynamicFriction", kMetaFlagClassBit11);
    transfer.Transfer(m_StaticFriction, "staticFriction", kMetaFlagClassBit11);
    transfer.Transfer(m_Bounciness, "bounciness", kMetaFlagClassBit11);
    transfer.Transfer(m_FrictionCombine, "frictionCombine");
    transfer.Transfer(m_BounceCombine, "bounceCombine");
    transfer.Transfer(m_FrictionDirection2, "frictionDirection2");
    transfer.Transfer(m_DynamicFriction2, "dynamicFriction2");
    transfer.Transfer(m_StaticFriction2, "staticFriction2");
}

// Resets the fields alone. An existing engine material keeps its old values until FinishLoading
// pushes the new ones.
void PhysicMaterial::Reset()
{
    Super::Reset();
    m_DynamicFriction = kDefaultFriction;
    m_StaticFriction = kDefaultFriction;
    m_Bounciness = 0;
    m_FrictionCombine = NX_CM_AVERAGE;
    m_BounceCombine = NX_CM_AVERAGE;
    m_FrictionDirection2 = Vector3f(0, 0, 0);
    m_DynamicFriction2 = 0;
    m_StaticFriction2 = 0;
}

void PhysicMaterial::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    NxMaterialDesc desc;
    desc.dynamicFriction = Friction(m_DynamicFriction);
    desc.staticFriction = Friction(m_StaticFriction);
    desc.restitution = std::isfinite(m_Bounciness) ? std::clamp(m_Bounciness, 0.0f, 1.0f) : 0.0f;
    desc.dynamicFrictionV = Friction(m_DynamicFriction2);
    desc.staticFrictionV = Friction(m_StaticFriction2);
    // A placeholder direction with no flags; ApplyAnisotropy below sets the real ones from
    // m_FrictionDirection2, so it has to run after the desc is loaded.
    desc.dirOfAnisotropy = NxVec3(1, 0, 0);
    desc.flags = 0;
    desc.frictionCombineMode = KitMode(m_FrictionCombine);
    desc.restitutionCombineMode = KitMode(m_BounceCombine);
    // An existing engine material is updated in place, which keeps its index; only a new one gets
    // an index from the scene.
    if (m_Material)
    {
        m_Material->loadFromDesc(desc);
    }
    else if (NxScene* scene = GetMainScene())
    {
        m_Material = scene->createMaterial(desc);
        if (m_Material)
            m_MaterialIndex = m_Material->getMaterialIndex();
    }
    ApplyAnisotropy();
    CopyToSceneDefaultIfDefault();
}

bool PhysicMaterial::ReleaseMainThreadResources()
{
    ReleaseEngineMaterial();
    return true;
}

// Clearing the pointer makes a second call do nothing, so the destructor can follow
// ReleaseMainThreadResources.
void PhysicMaterial::ReleaseEngineMaterial()
{
    // The manager releases every material before their scene goes, so a
    // material that still has one belongs to the main scene.
    if (m_Material && GetMainSceneIfMade())
        GetMainSceneIfMade()->releaseMaterial(*m_Material);
    m_Material = nullptr;
}

void PhysicMaterial::ApplyAnisotropy()
{
    if (!m_Material)
        return;
    // The kit gets a unit vector: (0, 0, 2) has length 2 and becomes (0, 0, 1) with the flag on,
    // while (0.05, 0, 0) is under the 0.1 minimum and turns anisotropy off. An infinite length
    // passes the minimum, so it is tested apart; dividing by it would give NaN. Other flag bits
    // are kept.
    const float length = Magnitude(m_FrictionDirection2);
    const NxU32 flags = m_Material->getFlags();
    // NaN fails the comparison too: a damaged direction turns anisotropy off.
    if (!(length >= kAnisotropyMinLength) || !std::isfinite(length))
    {
        m_Material->setDirOfAnisotropy(NxVec3(0, 0, 0));
        m_Material->setFlags(flags & ~static_cast<NxU32>(NX_MF_ANISOTROPIC));
    }
    else
    {
        m_Material->setDirOfAnisotropy(ToNx(m_FrictionDirection2 / length));
        m_Material->setFlags(flags | NX_MF_ANISOTROPIC);
    }
}

// Reads the values back from the engine material, not from the fields, so callers must update
// m_Material first or the scene default receives the old values.
void PhysicMaterial::CopyToSceneDefaultIfDefault()
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    NxScene* scene = GetMainSceneIfMade();
    if (!manager || !scene || !m_Material || manager->GetDefaultMaterial() != this)
        return;
    NxMaterialDesc desc;
    m_Material->saveToDesc(desc);
    // Index 0 is the scene's built-in default material, used by shapes that name no other.
    scene->getMaterialFromIndex(0)->loadFromDesc(desc);
}

int PhysicMaterial::GetFrictionCombine() const
{
    return StoredToScript(m_FrictionCombine);
}

int PhysicMaterial::GetBounceCombine() const
{
    return StoredToScript(m_BounceCombine);
}

void PhysicMaterial::SetDynamicFriction(float value)
{
    m_DynamicFriction = CheckedFriction(*this, "Physics material %s cannot have dynamicFriction = %f", value);
    if (m_Material)
        m_Material->setDynamicFriction(Friction(m_DynamicFriction));
}

void PhysicMaterial::SetStaticFriction(float value)
{
    m_StaticFriction = CheckedFriction(*this, "Physics material %s cannot have staticFriction = %f", value);
    if (m_Material)
        m_Material->setStaticFriction(Friction(m_StaticFriction));
}

void PhysicMaterial::SetBounciness(float value)
{
    // Out of range values are reported and clamped, so 1.5 is stored as 1. NaN fails both
    // comparisons and stays in the field, which is why the push below tests for a finite value.
    if (value < 0 || value > 1)
    {
        ErrorString(Format("Physics material %s cannot have bounciness = %f", GetName(), value));
        value = std::clamp(value, 0.0f, 1.0f);
    }
    m_Bounciness = value;
    if (m_Material)
        m_Material->setRestitution(std::isfinite(value) ? value : 0.0f);
    CopyToSceneDefaultIfDefault();
}

void PhysicMaterial::SetDynamicFriction2(float value)
{
    m_DynamicFriction2 = CheckedFriction(*this, "Physics material %s cannot have dynamicFriction2 = %f", value);
    if (m_Material)
        m_Material->setDynamicFrictionV(Friction(m_DynamicFriction2));
    CopyToSceneDefaultIfDefault();
}

void PhysicMaterial::SetStaticFriction2(float value)
{
    m_StaticFriction2 = CheckedFriction(*this, "Physics material %s cannot have staticFriction2 = %f", value);
    if (m_Material)
        m_Material->setStaticFrictionV(Friction(m_StaticFriction2));
    CopyToSceneDefaultIfDefault();
}

void PhysicMaterial::SetFrictionDirection2(const Vector3f& direction)
{
    // The direction is stored as given, not normalized; ApplyAnisotropy scales only the copy it
    // sends to the kit.
    m_FrictionDirection2 = direction;
    ApplyAnisotropy();
    CopyToSceneDefaultIfDefault();
}

void PhysicMaterial::SetFrictionCombine(int mode)
{
    m_FrictionCombine = ScriptToStored(mode);
    if (m_Material)
        m_Material->setFrictionCombineMode(KitMode(m_FrictionCombine));
    CopyToSceneDefaultIfDefault();
}

void PhysicMaterial::SetBounceCombine(int mode)
{
    m_BounceCombine = ScriptToStored(mode);
    if (m_Material)
        m_Material->setRestitutionCombineMode(KitMode(m_BounceCombine));
    CopyToSceneDefaultIfDefault();
}

// Returns a material that the owner can change without affecting other users of shared. A repeated
// call with the returned instance gives it back unchanged, because m_Owner matches. An instance
// owned by another collider is copied again, and if creation fails the result is shared itself,
// which may be null.
PhysicMaterial* PhysicMaterial::GetInstantiated(PhysicMaterial* shared, Collider& owner)
{
    if (shared && shared->m_Owner == owner.GetInstanceID())
        return shared;
    auto* instance = static_cast<PhysicMaterial*>(
        Object::CreateByClassID(ClassID(PhysicMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    if (!instance)
        return shared;
    // Gives every field its default first; with no shared material these are the values the
    // instance keeps.
    instance->Reset();
    if (shared)
    {
        instance->SetName((std::string(shared->GetName()) + " (Instance)").c_str());
        instance->m_DynamicFriction = shared->m_DynamicFriction;
        instance->m_StaticFriction = shared->m_StaticFriction;
        instance->m_Bounciness = shared->m_Bounciness;
        instance->m_FrictionCombine = shared->m_FrictionCombine;
        instance->m_BounceCombine = shared->m_BounceCombine;
        instance->m_FrictionDirection2 = shared->m_FrictionDirection2;
        instance->m_DynamicFriction2 = shared->m_DynamicFriction2;
        instance->m_StaticFriction2 = shared->m_StaticFriction2;
    }
    else
    {
        instance->SetName("Default (Instance)");
    }
    instance->m_Owner = owner.GetInstanceID();
    // Must come after the copies, since it builds the engine material from the fields.
    instance->FinishLoading(kDefaultAwakeFromLoad);
    return instance;
}

// First half of a pair with RecreateFrom: desc outlives the engine material. With no engine
// material it is set to defaults, so the caller still has a filled desc to pass on.
void PhysicMaterial::SaveAndRelease(NxMaterialDesc& desc)
{
    if (!m_Material)
    {
        desc.setToDefault();
        return;
    }
    m_Material->saveToDesc(desc);
    ReleaseEngineMaterial();
}

// Overwrites m_Material without releasing it, so the old engine material must be gone already, as
// SaveAndRelease leaves it.
void PhysicMaterial::RecreateFrom(const NxMaterialDesc& desc)
{
    NxScene* scene = GetMainScene();
    m_Material = scene ? scene->createMaterial(desc) : nullptr;
    if (m_Material)
    {
        m_MaterialIndex = m_Material->getMaterialIndex();
    }
    else
    {
        ErrorString(Format("Invalid physics material %s", GetName()));
        // Index 0 stands in for the missing material, so shapes fall back to the scene default.
        m_MaterialIndex = 0;
    }
    // Loads the fields over whatever desc supplied, so they win where the two differ. If creation
    // failed above, this tries once more with the values made acceptable to the kit, and success
    // replaces index 0.
    FinishLoading(kDefaultAwakeFromLoad);
}
