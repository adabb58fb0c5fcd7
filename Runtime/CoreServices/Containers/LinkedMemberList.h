#pragma once
// Lists of members that know where they are listed, so that a member can leave
// its list in constant time (the last link moves into its place).
//
//   LinkedMember: can be in one list; keeps its list and its index there.
//   MultiLinkedMember: can be in several lists; keeps one back-link (list,
//   index) per list entry.
//
// Each member names a target object, to which SendMessage delivers engine
// messages. Destroying a member takes it out of its lists; destroying a list
// unlinks its members. Not thread-safe.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstdint>

class Object;
class ScriptMessage;
class LinkedMemberList;

struct LinkedMemberBase
{
    Object* m_Target = nullptr;
};

struct LinkedMember : LinkedMemberBase
{
    LinkedMemberList* m_List = nullptr;
    int32_t m_Index = -1;

    LinkedMember() = default;
    explicit LinkedMember(Object* target) { m_Target = target; }
    LinkedMember(const LinkedMember&) = delete;
    LinkedMember& operator=(const LinkedMember&) = delete;
    ~LinkedMember();
};

struct MultiLinkedMember : LinkedMemberBase
{
    struct BackLink
    {
        LinkedMemberList* list;
        int32_t index;
    };
    dynamic_array<BackLink> m_BackLinks;

    MultiLinkedMember() = default;
    explicit MultiLinkedMember(Object* target) { m_Target = target; }
    MultiLinkedMember(const MultiLinkedMember&) = delete;
    MultiLinkedMember& operator=(const MultiLinkedMember&) = delete;
    ~MultiLinkedMember();

    // Leaves every list it is in.
    void UnlinkAll();
};

// Delivers one engine message (with an empty payload) to an object; installed
// by the engine-message dispatch, which lives above the core services.
typedef void (*LinkedMemberMessageSender)(Object* target, const ScriptMessage& message);
void SetLinkedMemberMessageSender(LinkedMemberMessageSender sender);

class LinkedMemberList
{
public:
    struct Link
    {
        LinkedMemberBase* member;
        int32_t subIndex;  // -1: a LinkedMember; else the position of the member's back-link
    };

    LinkedMemberList() = default;
    LinkedMemberList(const LinkedMemberList&) = delete;
    LinkedMemberList& operator=(const LinkedMemberList&) = delete;
    ~LinkedMemberList() { Clear(); }

    // Moves the member here from the list it was in.
    void Add(LinkedMember& member);
    void AddMulti(MultiLinkedMember& member);
    // Removes the link at index: the last link takes its place and its member learns the new index.
    void RemoveAt(int32_t index);
    void Unlink(LinkedMember& member);
    void Clear();
    // Sends the message to every member's target, last to first. Members that
    // leave the list meanwhile are neither visited twice nor cause one to be skipped.
    void SendMessage(const ScriptMessage& message);

    size_t size() const { return m_Links.size(); }
    const Link& operator[](size_t index) const { return m_Links[index]; }

private:
    dynamic_array<Link> m_Links;
};
