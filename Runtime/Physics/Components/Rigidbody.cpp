#include "Runtime/Physics/Components/Rigidbody.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(Rigidbody)

Rigidbody::Rigidbody(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

Rigidbody::~Rigidbody() = default;
