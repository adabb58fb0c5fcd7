#include "Runtime/Physics2D/Components/Rigidbody2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(Rigidbody2D)

Rigidbody2D::Rigidbody2D(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

Rigidbody2D::~Rigidbody2D() = default;
