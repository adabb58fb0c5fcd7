#pragma once
// Users of an asset that are not objects (a one-frame renderer drawing a mesh)
// and so hear nothing of engine messages: the asset keeps them in a list and
// tells them when it goes away or its bounds change.
//
//   class Drawer : public AssetUser { ObjectUserList::Node m_Node{this}; ... };
//   mesh.AddIntermediateUser(drawer.m_Node);
//   m_IntermediateUsers.Notify(kAssetUserDeleted);    // in the asset
//
// A user unlinks its node when it stops using the asset (destroying the node
// does); the list never owns its users. Main thread only.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"

enum AssetUserNotification
{
    kAssetUserDeleted = 0,
    kAssetUserBoundsChanged = 1,
};

class AssetUser
{
public:
    // The asset is releasing its data: forget it.
    virtual void OnAssetDeleted() = 0;
    virtual void OnAssetBoundsChanged() {}

protected:
    ~AssetUser() = default;
};

class ObjectUserList
{
public:
    typedef IntrusiveListNode<AssetUser> Node;

    // Moves the node from any list it is in to the end of this one.
    void Add(Node& node)
    {
        node.RemoveFromList();
        m_Users.push_back(node);
    }
    bool empty() const { return m_Users.empty(); }

    // Every user in list order; one may unlink itself (and only itself) meanwhile.
    void Notify(AssetUserNotification mode)
    {
        Node* head = &m_Users.GetHead();
        for (Node* node = head->GetNext(); node != head;)
        {
            Node* next = node->GetNext();
            AssetUser* user = node->GetOwner();
            if (mode == kAssetUserDeleted)
                user->OnAssetDeleted();
            else
                user->OnAssetBoundsChanged();
            node = next;
        }
    }

private:
    IntrusiveList<AssetUser> m_Users;
};
