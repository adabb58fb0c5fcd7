/*
 * Registers the class and constructs the user list with the motion itself as argument.
 */
#include "Runtime/AnimationClips/Clip/Motion.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(Motion)

Motion::Motion(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_UserList(this)
{
}

Motion::~Motion() = default;
