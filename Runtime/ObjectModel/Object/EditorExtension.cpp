/*
 * Supplies EditorExtension's class implementation macro and a constructor that hands label and
 * mode to Object.
 */
#include "Runtime/ObjectModel/Object/EditorExtension.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(EditorExtension)

EditorExtension::EditorExtension(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode)
{
}

EditorExtension::~EditorExtension() = default;
