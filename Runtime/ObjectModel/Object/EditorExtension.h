#pragma once
// EditorExtension: the common base of game objects, components and named
// objects. In the player it adds nothing to Object; it is a concrete class, the
// simplest object that can be created by class ID.

#include "Runtime/ObjectModel/Object/Object.h"

class EditorExtension : public Object
{
    REGISTER_DERIVED_CLASS(EditorExtension, Object)
public:
    EditorExtension(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~EditorExtension() override;
};
