#pragma once
// Rigidbody2D: a GameObject's body in the 2D physics simulation. For now only
// the registered component itself; the 2D simulation comes with its subsystem.

#include "Runtime/Scene/GameObjects/Component.h"

class Rigidbody2D : public Component
{
    REGISTER_DERIVED_CLASS(Rigidbody2D, Component)
public:
    Rigidbody2D(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~Rigidbody2D() override;
};
