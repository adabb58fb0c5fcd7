#include "Runtime/Physics/Components/PhysicMaterial.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(PhysicMaterial)

PhysicMaterial::PhysicMaterial(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

PhysicMaterial::~PhysicMaterial() = default;
