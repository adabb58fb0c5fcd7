/*
 * Keeps paired links in step: each half stores the other's index, so moving a link in one array
 * means rewriting one number in its partner.
 */
#include "Runtime/CoreServices/Containers/UserList.h"

void UserList::AddUser(UserList& other)
{
    if (&other == this)
        return;
    // Both sizes are taken before either push: with 2 and 5 links, this side stores 5 and the
    // other stores 2.
    const uint32_t mine = static_cast<uint32_t>(m_Links.size());
    const uint32_t theirs = static_cast<uint32_t>(other.m_Links.size());
    m_Links.push_back(Link{&other, theirs});
    other.m_Links.push_back(Link{this, mine});
}

void UserList::RemoveLinkAt(uint32_t index)
{
    const uint32_t last = static_cast<uint32_t>(m_Links.size()) - 1;
    if (index != last)
    {
        m_Links[index] = m_Links[last];
        // The moved link's partner must learn its new index.
        const Link& moved = m_Links[index];
        moved.other->m_Links[moved.indexInOther].indexInOther = index;
    }
    m_Links.pop_back();
}

void UserList::Clear()
{
    while (!m_Links.empty())
    {
        const Link link = m_Links.back();
        m_Links.pop_back();
        link.other->RemoveLinkAt(link.indexInOther);
    }
    m_Links.clear_dealloc();
}
