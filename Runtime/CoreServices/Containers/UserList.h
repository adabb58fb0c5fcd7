#pragma once
// Two-way links between objects that use one another (a clip and the states
// that play it, a controller and its animators): each side keeps a list of
// (other list, index of the back-link there), so either side can drop every
// link in time proportional to its own links when it dies.
//
//   clip.GetUserList().AddUser(animator.GetUserList());
//   clip.GetUserList().SendMessage(kOnDidModifyMotion, data);   // every linked owner
//   animator.GetUserList().Clear();                             // both sides forget

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstdint>

class Object;
class ScriptMessage;
struct MessageData;

class UserList
{
public:
    struct Link
    {
        UserList* other;
        uint32_t indexInOther;
    };

    explicit UserList(Object* owner) : m_Owner(owner) {}
    ~UserList() { Clear(); }
    UserList(const UserList&) = delete;
    UserList& operator=(const UserList&) = delete;

    Object* GetOwner() const { return m_Owner; }
    size_t GetSize() const { return m_Links.size(); }
    const Link& GetLink(size_t index) const { return m_Links[index]; }

    // A list is never linked to itself: that call does nothing.
    void AddUser(UserList& other);
    // Removes every link from both sides and frees the array.
    void Clear();
    // Sends the message to the owner of every linked list, last link first; a
    // user that unlinks itself (or others) while handling it is tolerated.
    // Owners whose class does not handle the message are skipped. Defined with
    // the message dispatch (Runtime/Scene/Messages/UserListMessages.cpp).
    void SendMessage(const ScriptMessage& message, MessageData& data);

private:
    // Removes link index by moving the last link into its place.
    void RemoveLinkAt(uint32_t index);

    Object* m_Owner;
    dynamic_array<Link> m_Links;
};
