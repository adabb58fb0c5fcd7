#pragma once
// RectTransform: the Transform of user-interface objects, whose pose is an
// anchored rectangle. For now the registered component itself, so that the
// scene's rules for it (it replaces a Transform, it is never destroyed on its
// own) apply; anchors and layout come with the user-interface subsystem.

#include "Runtime/Scene/Transform/Transform.h"

class RectTransform : public Transform
{
    REGISTER_DERIVED_CLASS(RectTransform, Transform)
public:
    RectTransform(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~RectTransform() override;
};
