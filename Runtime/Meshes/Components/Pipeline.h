#pragma once
// Pipeline: a stored component without data or behaviour of its own; games
// that hold one load and keep it.

#include "Runtime/Scene/GameObjects/Component.h"

class Pipeline : public Component
{
    REGISTER_DERIVED_CLASS(Pipeline, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Pipeline(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

protected:
    ~Pipeline() override = default;
};
