/*
 * Keeps each link and its member pointing at each other: a link names the member, and the member
 * (or one of its back-links) names the list and the index. Any removal that fills a hole with the
 * last entry therefore also rewrites the partner of the entry that moved. Messages go out through
 * a function that SetLinkedMemberMessageSender must install first; until then SendMessage only
 * logs an error.
 */
#include "Runtime/CoreServices/Containers/LinkedMemberList.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <atomic>

namespace
{
std::atomic<LinkedMemberMessageSender> s_MessageSender{nullptr};
}

void SetLinkedMemberMessageSender(LinkedMemberMessageSender sender)
{
    s_MessageSender.store(sender);
}

LinkedMember::~LinkedMember()
{
    if (m_List)
        m_List->Unlink(*this);
}

MultiLinkedMember::~MultiLinkedMember()
{
    UnlinkAll();
}

void MultiLinkedMember::UnlinkAll()
{
    // From the last back-link down: each removal may move one of this member's
    // other links, whose back-link RemoveAt then repairs before it is read.
    while (!m_BackLinks.empty())
    {
        const BackLink last = m_BackLinks.back();
        // RemoveAt leaves this member's back-link in place, so it is popped afterwards; popping is
        // also what ends the loop.
        last.list->RemoveAt(last.index);
        m_BackLinks.pop_back();
    }
    m_BackLinks.clear_dealloc();
}

void LinkedMemberList::Add(LinkedMember& member)
{
    if (member.m_List)
        member.m_List->Unlink(member);
    member.m_List = this;
    member.m_Index = static_cast<int32_t>(m_Links.size());
    m_Links.push_back(Link{&member, -1});
}

void LinkedMemberList::AddMulti(MultiLinkedMember& member)
{
    // Both halves store a position in the other array: a member with two back-links joining a list
    // of five gets subIndex 2 here and index 5 in its back-link.
    m_Links.push_back(Link{&member, static_cast<int32_t>(member.m_BackLinks.size())});
    member.m_BackLinks.push_back(MultiLinkedMember::BackLink{this, static_cast<int32_t>(m_Links.size()) - 1});
}

void LinkedMemberList::RemoveAt(int32_t index)
{
    const int32_t last = static_cast<int32_t>(m_Links.size()) - 1;
    if (index < 0 || index > last)
        return;
    if (index != last)
    {
        // With four links, removing index 1 copies link 3 into slot 1 and tells its member so. The
        // removed member's own fields stay untouched; Unlink and UnlinkAll clear those.
        const Link moved = m_Links[last];
        m_Links[index] = moved;
        if (moved.subIndex == -1)
            static_cast<LinkedMember*>(moved.member)->m_Index = index;
        else
            static_cast<MultiLinkedMember*>(moved.member)->m_BackLinks[moved.subIndex].index = index;
    }
    m_Links.pop_back();
}

void LinkedMemberList::Unlink(LinkedMember& member)
{
    if (member.m_List == this)
        RemoveAt(member.m_Index);
    member.m_List = nullptr;
    member.m_Index = -1;
}

void LinkedMemberList::Clear()
{
    // The links stay in the array until the loop ends, because a later one may still need repair.
    // If a member is listed here twice, dropping its back-link 0 moves back-link 1 down, and the
    // later link's subIndex becomes 0 before the loop reads it.
    for (size_t i = 0; i < m_Links.size(); ++i)
    {
        const Link link = m_Links[i];
        if (link.subIndex == -1)
        {
            LinkedMember* member = static_cast<LinkedMember*>(link.member);
            member->m_List = nullptr;
            member->m_Index = -1;
            continue;
        }
        // The member forgets this entry: its last back-link moves into the
        // entry's place, and that back-link's list link learns the new position.
        MultiLinkedMember* member = static_cast<MultiLinkedMember*>(link.member);
        const int32_t lastBackLink = static_cast<int32_t>(member->m_BackLinks.size()) - 1;
        if (link.subIndex != lastBackLink)
        {
            const MultiLinkedMember::BackLink moved = member->m_BackLinks[lastBackLink];
            member->m_BackLinks[link.subIndex] = moved;
            moved.list->m_Links[moved.index].subIndex = link.subIndex;
        }
        member->m_BackLinks.pop_back();
    }
    m_Links.clear_dealloc();
}

void LinkedMemberList::SendMessage(const ScriptMessage& message)
{
    // Loaded once, so a whole pass uses the same sender even if another is installed meanwhile.
    const LinkedMemberMessageSender sender = s_MessageSender.load();
    if (!sender)
    {
        ErrorString("LinkedMemberList::SendMessage: engine messages cannot be delivered before the message dispatch exists");
        return;
    }
    size_t index = m_Links.size();
    while (index > 0)
    {
        --index;
        sender(m_Links[index].member->m_Target, message);
        // A handler may shrink the list below the index; if it clears the list, the index becomes
        // 0 and the walk ends.
        if (index > m_Links.size())
            index = m_Links.size();
    }
}
