#pragma once
// Rigidbody: a GameObject's body in the physics simulation. For now only the
// registered component itself: the simulation, its fields and its messages
// come with the physics subsystem; the scene's rules (joints and forces need a
// Rigidbody, 3D and 2D physics do not mix) already apply to it.

#include "Runtime/Scene/GameObjects/Component.h"

class Rigidbody : public Component
{
    REGISTER_DERIVED_CLASS(Rigidbody, Component)
public:
    Rigidbody(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~Rigidbody() override;
};
