#pragma once
// The 3D colliders as registered components: the abstract Collider and the
// concrete box, sphere, capsule and mesh colliders. Shapes, sizes and their
// fitting to meshes come with the physics subsystem; the capsule already keeps
// its height, which primitive creation sets through the physics interface.

#include "Runtime/Scene/GameObjects/Component.h"

class Collider : public Component
{
    REGISTER_DERIVED_CLASS(Collider, Component)
public:
    Collider(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~Collider() override;
};

class BoxCollider : public Collider
{
    REGISTER_DERIVED_CLASS(BoxCollider, Collider)
public:
    BoxCollider(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~BoxCollider() override;
};

class SphereCollider : public Collider
{
    REGISTER_DERIVED_CLASS(SphereCollider, Collider)
public:
    SphereCollider(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~SphereCollider() override;
};

class CapsuleCollider : public Collider
{
    REGISTER_DERIVED_CLASS(CapsuleCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    CapsuleCollider(MemoryLabel label, ObjectCreationMode mode);

    // Radius 0.5, height 1, along the y axis, centred.
    void Reset() override;

    float GetHeight() const { return m_Height; }
    void SetHeight(float height) { m_Height = height; }
    float GetRadius() const { return m_Radius; }

protected:
    ~CapsuleCollider() override;

private:
    float m_Radius;
    float m_Height;
    int m_Direction;
};

class MeshCollider : public Collider
{
    REGISTER_DERIVED_CLASS(MeshCollider, Collider)
public:
    MeshCollider(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~MeshCollider() override;
};
