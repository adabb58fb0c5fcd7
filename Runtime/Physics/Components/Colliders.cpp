/*
 * Registers five collider classes with the object system and defines their construction and
 * destruction. Only the capsule has state here: its radius, height and direction are set by the
 * constructor, restored by Reset and stored by Transfer, so a new setting has to be added in all
 * three places.
 */
#include "Runtime/Physics/Components/Colliders.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(Collider)
IMPLEMENT_CLASS(BoxCollider)
IMPLEMENT_CLASS(SphereCollider)
IMPLEMENT_CLASS(CapsuleCollider)
IMPLEMENT_CLASS(MeshCollider)

Collider::Collider(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

Collider::~Collider() = default;

BoxCollider::BoxCollider(MemoryLabel label, ObjectCreationMode mode) : Collider(label, mode)
{
}

BoxCollider::~BoxCollider() = default;

SphereCollider::SphereCollider(MemoryLabel label, ObjectCreationMode mode) : Collider(label, mode)
{
}

SphereCollider::~SphereCollider() = default;

CapsuleCollider::CapsuleCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Height(1.0f), m_Direction(1)
{
}

CapsuleCollider::~CapsuleCollider() = default;

// Repeats the constructor's values; change both together, or a reset capsule will differ from a
// newly constructed one.
void CapsuleCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Height = 1.0f;
    m_Direction = 1;
}

template <class TransferFunction>
void CapsuleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Direction, "m_Direction");
}
IMPLEMENT_OBJECT_SERIALIZE(CapsuleCollider)

MeshCollider::MeshCollider(MemoryLabel label, ObjectCreationMode mode) : Collider(label, mode)
{
}

MeshCollider::~MeshCollider() = default;
