#pragma once
// Motion: what an animation state plays. Its users (animators, legacy states)
// are linked both ways, so a modified motion can tell them to rebind and a
// destroyed one lets go of them.

#include "Runtime/CoreServices/Containers/UserList.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

class Motion : public NamedObject
{
    REGISTER_DERIVED_CLASS(Motion, NamedObject)
public:
    Motion(MemoryLabel label, ObjectCreationMode mode);

    // Links the user's list and the motion's both ways.
    virtual void AddObjectUser(UserList& user) { m_UserList.AddUser(user); }
    UserList& GetUserList() { return m_UserList; }

protected:
    ~Motion() override;

    UserList m_UserList;
};
