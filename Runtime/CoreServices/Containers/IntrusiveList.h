#pragma once
// IntrusiveList: a circular doubly linked list whose nodes live inside the
// listed objects, so listing needs no allocation. A node knows its owner:
//
//   class GameObject { IntrusiveListNode<GameObject> m_ActiveListNode{this}; ... };
//   IntrusiveList<GameObject> active;
//   active.push_front(go->m_ActiveListNode);
//   for (GameObject& go : active) ...
//   go->m_ActiveListNode.RemoveFromList();
//
// A node in no list has null links. The list's head is a node of the same
// shape; an empty list's head points at itself. Destroying a list unlinks its
// nodes (their links become null) but destroys no object; destroying a node
// removes it from its list. Not thread-safe.

#include <cstddef>

template <typename T>
class IntrusiveList;

template <typename T>
class IntrusiveListNode
{
public:
    explicit IntrusiveListNode(T* owner = nullptr) : m_Prev(nullptr), m_Next(nullptr), m_Owner(owner) {}
    ~IntrusiveListNode() { RemoveFromList(); }
    IntrusiveListNode(const IntrusiveListNode&) = delete;
    IntrusiveListNode& operator=(const IntrusiveListNode&) = delete;

    bool IsInList() const { return m_Prev != nullptr; }
    void RemoveFromList()
    {
        if (!IsInList())
            return;
        m_Prev->m_Next = m_Next;
        m_Next->m_Prev = m_Prev;
        m_Prev = nullptr;
        m_Next = nullptr;
    }
    // Links this node right after / before another node that is in a list.
    void InsertAfter(IntrusiveListNode& position)
    {
        RemoveFromList();
        m_Prev = &position;
        m_Next = position.m_Next;
        m_Next->m_Prev = this;
        position.m_Next = this;
    }
    void InsertBefore(IntrusiveListNode& position) { InsertAfter(*position.m_Prev); }

    T* GetOwner() const { return m_Owner; }
    void SetOwner(T* owner) { m_Owner = owner; }
    IntrusiveListNode* GetPrev() const { return m_Prev; }
    IntrusiveListNode* GetNext() const { return m_Next; }

private:
    friend class IntrusiveList<T>;
    IntrusiveListNode* m_Prev;
    IntrusiveListNode* m_Next;
    T* m_Owner;
};

template <typename T>
class IntrusiveList
{
public:
    typedef IntrusiveListNode<T> Node;

    template <typename NodeT, typename OwnerT>
    class IteratorT
    {
    public:
        explicit IteratorT(NodeT* node) : m_Node(node) {}
        OwnerT& operator*() const { return *m_Node->GetOwner(); }
        OwnerT* operator->() const { return m_Node->GetOwner(); }
        NodeT* GetNode() const { return m_Node; }
        IteratorT& operator++()
        {
            m_Node = m_Node->GetNext();
            return *this;
        }
        IteratorT& operator--()
        {
            m_Node = m_Node->GetPrev();
            return *this;
        }
        bool operator==(const IteratorT& other) const { return m_Node == other.m_Node; }
        bool operator!=(const IteratorT& other) const { return m_Node != other.m_Node; }

    private:
        NodeT* m_Node;
    };
    typedef IteratorT<Node, T> iterator;
    typedef IteratorT<const Node, T> const_iterator;

    IntrusiveList()
    {
        m_Root.m_Prev = &m_Root;
        m_Root.m_Next = &m_Root;
    }
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;

    ~IntrusiveList()
    {
        // The members stay alive; they only stop counting as listed.
        Node* node = m_Root.m_Next;
        while (node != &m_Root)
        {
            Node* next = node->m_Next;
            node->m_Prev = nullptr;
            node->m_Next = nullptr;
            node = next;
        }
        m_Root.m_Prev = nullptr;
        m_Root.m_Next = nullptr;
    }

    bool empty() const { return m_Root.m_Next == &m_Root; }
    size_t size_slow() const
    {
        size_t count = 0;
        for (const Node* node = m_Root.m_Next; node != &m_Root; node = node->m_Next)
            ++count;
        return count;
    }

    void push_front(Node& node) { node.InsertAfter(m_Root); }
    void push_back(Node& node) { node.InsertBefore(m_Root); }
    static void erase(Node& node) { node.RemoveFromList(); }
    // Unlinks every member.
    void clear()
    {
        while (!empty())
            m_Root.m_Next->RemoveFromList();
    }

    T& front() const { return *m_Root.m_Next->GetOwner(); }
    T& back() const { return *m_Root.m_Prev->GetOwner(); }

    iterator begin() { return iterator(m_Root.m_Next); }
    iterator end() { return iterator(&m_Root); }
    const_iterator begin() const { return const_iterator(m_Root.m_Next); }
    const_iterator end() const { return const_iterator(&m_Root); }

    Node& GetHead() { return m_Root; }

private:
    Node m_Root;
};
