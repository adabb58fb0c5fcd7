#pragma once
// Transform: a GameObject's place in space (local rotation, position and
// scale relative to the parent) and in the scene hierarchy (its parent,
// m_Father, and its ordered children, m_Children). A GameObject keeps its
// Transform at index 0 of its component list.
//
// Parent and children are lazy references: the instance ID until first use,
// the resolved address afterwards; every walk resolves entries in place.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <cstdint>

class Transform : public Component
{
    REGISTER_DERIVED_CLASS(Transform, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<LazyObjectPtr<Transform>> TransformList;

    Transform(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;

    // The parent (resolved in place), null for a root.
    Transform* GetParent() const;
    int GetChildrenCount() const { return static_cast<int>(m_Children.size()); }
    // The child at index (resolved in place); null when it cannot be resolved.
    Transform* GetChild(int index) const;
    // Erases the child's entry if present; no notification, the child's parent is untouched.
    void RemoveChild(Transform* child);

    // The raw hierarchy links, for the code that repairs or merges hierarchies.
    TransformList& GetChildrenInternal() { return m_Children; }
    LazyObjectPtr<Transform>& GetParentPtrInternal() { return m_Father; }

    const Quaternionf& GetLocalRotation() const { return m_LocalRotation; }
    const Vector3f& GetLocalPosition() const { return m_LocalPosition; }
    const Vector3f& GetLocalScale() const { return m_LocalScale; }

    // Pose changes that send nothing: each adds its bit (1 position, 2
    // rotation, 8 scale) to the pending change mask, for a later notification.
    void SetLocalPositionWithoutNotification(const Vector3f& position);
    void SetLocalRotationWithoutNotification(const Quaternionf& rotation);
    void SetLocalScaleWithoutNotification(const Vector3f& scale);
    // Recomputes the transform type from the local scale.
    void RecalculateTransformType();
    uint8_t GetPendingChangeMask() const { return m_PendingChangeMask; }

    // The change-listener flag (8 when a component handles "OnTransformChanged").
    uint8_t GetChangeListenerFlagInternal() const { return m_ChangeListenerFlag; }
    void SetChangeListenerFlagInternal(uint8_t flag) { m_ChangeListenerFlag = flag; }

protected:
    ~Transform() override;

    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    // TransformChangeMask bits of changes made without notification.
    uint8_t m_PendingChangeMask;
    // 8 when some component of the GameObject handles "OnTransformChanged".
    uint8_t m_ChangeListenerFlag;
    // TransformShapeFlags of the own local scale.
    uint8_t m_TransformType;
    TransformList m_Children;
    LazyObjectPtr<Transform> m_Father;
};
