/*
 * Covers two lists whose members know where they are linked. IntrusiveList threads through a node
 * inside each item, so linking and unlinking work on the item itself. LinkedMemberList keeps an
 * array of links, and each member stores the list and index of its link, or several such pairs for
 * a MultiLinkedMember. Removing a link moves the last one into the gap, so the moved member's
 * index has to be repaired; ExpectConsistent checks this after each kind of change. Message
 * delivery is tested with receivers that unlink members during the walk.
 */
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Containers/LinkedMemberList.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
struct Item
{
    // The node is given the address of its own Item, which is how the list gets from a node back
    // to the value.
    explicit Item(int v) : value(v), node(this) {}
    int value;
    IntrusiveListNode<Item> node;
};

std::vector<int> ListValues(IntrusiveList<Item>& list)
{
    std::vector<int> values;
    for (Item& item : list)
        values.push_back(item.value);
    return values;
}

// LinkedMemberList targets are engine objects; any address stands for one here.
Object* Target(int i)
{
    // Each target is the address of one byte and is not read through, so index 0 to 15 is the
    // valid range. TargetIndex recovers the number by subtracting the address of target 0.
    static char objects[16];
    return reinterpret_cast<Object*>(&objects[i]);
}
int TargetIndex(Object* target)
{
    return static_cast<int>(reinterpret_cast<char*>(target) - reinterpret_cast<char*>(Target(0)));
}

std::vector<int> Targets(const LinkedMemberList& list)
{
    std::vector<int> targets;
    for (size_t i = 0; i < list.size(); ++i)
        targets.push_back(TargetIndex(list[i].member->m_Target));
    return targets;
}

// Checks that every back-reference points at its link.
void ExpectConsistent(const LinkedMemberList& list)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const LinkedMemberList::Link& link = list[i];
        // A subIndex of -1 marks a plain LinkedMember, which holds a single back-reference. Any
        // other value is the position in the m_BackLinks of a MultiLinkedMember. The casts below
        // depend on this mark.
        if (link.subIndex == -1)
        {
            const LinkedMember* member = static_cast<const LinkedMember*>(link.member);
            EXPECT_EQ(member->m_List, &list);
            EXPECT_EQ(member->m_Index, static_cast<int32_t>(i));
        }
        else
        {
            const MultiLinkedMember* member = static_cast<const MultiLinkedMember*>(link.member);
            ASSERT_LT(static_cast<size_t>(link.subIndex), member->m_BackLinks.size());
            EXPECT_EQ(member->m_BackLinks[link.subIndex].list, &list);
            EXPECT_EQ(member->m_BackLinks[link.subIndex].index, static_cast<int32_t>(i));
        }
    }
}

// The message sender is a plain function without a context argument, so the test passes it the
// list and the members through these statics and reads the visiting order back from them.
std::vector<int> s_Visited;
LinkedMemberList* s_ListUnderTest = nullptr;
std::vector<std::unique_ptr<LinkedMember>>* s_Members = nullptr;
// Stands in for message delivery: it records the receiver, then changes the list while SendMessage
// is still walking over it.
void SendAndRemoveVisited(Object* target, const ScriptMessage&)
{
    const int index = TargetIndex(target);
    s_Visited.push_back(index);
    // The receiver leaves the list; member 5 also takes member 0 out with it,
    // which moves member 4 to the front.
    s_ListUnderTest->Unlink(*(*s_Members)[index]);
    if (index == 5)
        s_ListUnderTest->Unlink(*(*s_Members)[0]);
}
} // namespace

TEST(IntrusiveList, LinksMembersInPlaceAndUnlinksThemWhenDestroyed)
{
    Item a(1), b(2), c(3);
    // Held by pointer so that the list can be destroyed while its items are still alive.
    auto list = std::make_unique<IntrusiveList<Item>>();
    EXPECT_TRUE(list->empty());
    list->push_back(b.node);
    list->push_front(a.node);
    list->push_back(c.node);
    EXPECT_EQ(ListValues(*list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(&list->front(), &a);
    EXPECT_EQ(&list->back(), &c);

    b.node.RemoveFromList();
    EXPECT_FALSE(b.node.IsInList());
    EXPECT_EQ(ListValues(*list), (std::vector<int>{1, 3}));
    list->push_front(c.node);  // moving a member relinks it
    EXPECT_EQ(ListValues(*list), (std::vector<int>{3, 1}));
    {
        Item temporary(9);
        list->push_back(temporary.node);
        EXPECT_EQ(list->size_slow(), 3u);
    }  // a destroyed member leaves its list
    EXPECT_EQ(ListValues(*list), (std::vector<int>{3, 1}));

    list->push_back(b.node);
    // Destroying the list must detach the items without destroying them: their links become null
    // and their values stay as they were.
    list.reset();
    for (Item* item : {&a, &b, &c})
    {
        EXPECT_EQ(item->node.GetPrev(), nullptr);
        EXPECT_EQ(item->node.GetNext(), nullptr);
        EXPECT_EQ(item->value, item == &a ? 1 : (item == &b ? 2 : 3));
    }
}

TEST(LinkedMemberList, RemovalMovesTheLastLinkAndRepairsItsMember)
{
    LinkedMember a(Target(0)), b(Target(1)), c(Target(2));
    MultiLinkedMember m(Target(3));
    LinkedMemberList first, second;
    first.Add(a);
    first.AddMulti(m);
    first.Add(b);
    second.AddMulti(m);
    first.Add(c);
    first.AddMulti(m);
    // The multi member is linked at indices 1 and 4 of this list and once in the other, which
    // makes three back-links. The second copy sits last, so the next removal has to move it.
    EXPECT_EQ(Targets(first), (std::vector<int>{0, 3, 1, 2, 3}));
    EXPECT_EQ(m.m_BackLinks.size(), 3u);
    ExpectConsistent(first);
    ExpectConsistent(second);

    first.Unlink(a);  // m's second entry moves to index 0
    EXPECT_EQ(a.m_List, nullptr);
    EXPECT_EQ(a.m_Index, -1);
    EXPECT_EQ(Targets(first), (std::vector<int>{3, 3, 1, 2}));
    ExpectConsistent(first);

    second.Add(c);  // moves from the first list
    // A LinkedMember can be in one list at a time, so adding it elsewhere unlinks it first. It was
    // the last link of the first list, so nothing there has to move.
    EXPECT_EQ(c.m_List, &second);
    EXPECT_EQ(Targets(first), (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(Targets(second), (std::vector<int>{3, 2}));
    ExpectConsistent(first);
    ExpectConsistent(second);

    first.Clear();
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(b.m_List, nullptr);
    // Clearing one list drops the two back-links that pointed into it and keeps the third, which
    // belongs to the other list.
    ASSERT_EQ(m.m_BackLinks.size(), 1u);
    EXPECT_EQ(m.m_BackLinks[0].list, &second);
    ExpectConsistent(second);

    // Removes index 0 of the second list, so the remaining link moves from 1 to 0 and its member's
    // index must follow.
    m.UnlinkAll();
    EXPECT_EQ(Targets(second), (std::vector<int>{2}));
    ExpectConsistent(second);
}

TEST(LinkedMemberList, DestroyingMembersOrListsLeavesNoDanglingLinks)
{
    auto list = std::make_unique<LinkedMemberList>();
    LinkedMember kept(Target(0));
    list->Add(kept);
    {
        LinkedMember gone(Target(1));
        MultiLinkedMember multi(Target(2));
        list->Add(gone);
        list->AddMulti(multi);
        list->AddMulti(multi);
    }
    // The inner members unlinked themselves on destruction, including both links of the multi
    // member, and the link that was there before is untouched.
    EXPECT_EQ(Targets(*list), (std::vector<int>{0}));
    ExpectConsistent(*list);
    list.reset();
    EXPECT_EQ(kept.m_List, nullptr);
}

TEST(LinkedMemberList, SendMessageVisitsEveryMemberOnceWhileMembersLeave)
{
    std::vector<std::unique_ptr<LinkedMember>> members;
    LinkedMemberList list;
    for (int i = 0; i < 8; ++i)
    {
        members.push_back(std::make_unique<LinkedMember>(Target(i)));
        list.Add(*members.back());
    }
    s_ListUnderTest = &list;
    s_Members = &members;
    SetLinkedMemberMessageSender(SendAndRemoveVisited);
    // The sender above ignores the message, so any address can stand in for one.
    list.SendMessage(*reinterpret_cast<const ScriptMessage*>(Target(0)));
    // The sender is global state. It is put back to null because the next test relies on none
    // being installed.
    SetLinkedMemberMessageSender(nullptr);
    // Last to first; member 0 left before its turn, member 4 is met at its new place.
    EXPECT_EQ(s_Visited, (std::vector<int>{7, 6, 5, 3, 2, 1, 4}));
    EXPECT_EQ(list.size(), 0u);
}

TEST(LinkedMemberList, SendMessageWithoutMessageDispatchIsAnError)
{
    StartLogCapture();
    LinkedMember member(Target(0));
    LinkedMemberList list;
    list.Add(member);
    // Without a sender the call must return after logging an error instead of calling through a
    // null function.
    list.SendMessage(*reinterpret_cast<const ScriptMessage*>(Target(0)));
    EXPECT_TRUE(LogContains("engine messages cannot be delivered"));
}
