#include "Runtime/Scene/Transform/Transform.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(Transform)

Transform::Transform(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_LocalRotation(Quaternionf::identity()), m_LocalPosition(0.0f, 0.0f, 0.0f),
      m_LocalScale(0.0f, 0.0f, 0.0f), m_PendingChangeMask(0x0b), m_ChangeListenerFlag(0), m_TransformType(0),
      m_Children(kMemDynamicArray)
{
}

Transform::~Transform() = default;

void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf::identity();
    m_LocalPosition = Vector3f(0.0f, 0.0f, 0.0f);
    m_LocalScale = Vector3f(1.0f, 1.0f, 1.0f);
}

Transform* Transform::GetParent() const
{
    return m_Father.Resolve();
}

Transform* Transform::GetChild(int index) const
{
    if (index < 0 || index >= GetChildrenCount())
        return nullptr;
    return m_Children[index].Resolve();
}

void Transform::RemoveChild(Transform* child)
{
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        if (m_Children[i].Resolve() == child)
        {
            m_Children.erase(m_Children.begin() + i);
            return;
        }
    }
}

void Transform::SetLocalPositionWithoutNotification(const Vector3f& position)
{
    m_LocalPosition = position;
    m_PendingChangeMask |= 0x01;
}

void Transform::SetLocalRotationWithoutNotification(const Quaternionf& rotation)
{
    m_LocalRotation = rotation;
    m_PendingChangeMask |= 0x02;
}

void Transform::SetLocalScaleWithoutNotification(const Vector3f& scale)
{
    m_LocalScale = scale;
    m_PendingChangeMask |= 0x08;
}

void Transform::RecalculateTransformType()
{
    // The shape flags belong to the matrix code; until it exists every scale counts as general.
    m_TransformType = 0;
}

template <class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", kMetaFlagClassBit11);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", kMetaFlagClassBit11);
    transfer.Transfer(m_LocalScale, "m_LocalScale", kMetaFlagClassBit11);
    if (transfer.SkipsGameObjectLinks())
        return;
    transfer.Transfer(m_Children, "m_Children", kMetaFlagGameObjectLink);
    transfer.Transfer(m_Father, "m_Father", kMetaFlagHidden | kMetaFlagClassBit16);
}

IMPLEMENT_OBJECT_SERIALIZE(Transform)
