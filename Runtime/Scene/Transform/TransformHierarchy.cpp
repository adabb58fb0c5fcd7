// The parent/child structure of Transform: re-parenting and its rules, sibling
// order, and lookups by name and by path.

#include "Runtime/Scene/Transform/Transform.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/GameObjects/RectTransformServices.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <cstring>

namespace
{
// Depth of nested FindChildByPath calls, shared by all of them (main thread only).
int s_FindChildByPathNesting = 0;

// A null Transform, or one without a GameObject, counts as not being destroyed. IsActivating
// treats null the same way, so SetParent can pass a missing old or new parent.
bool IsBeingDestroyed(const Transform* t)
{
    GameObject* go = t != nullptr ? t->GetGameObjectPtr() : nullptr;
    return go != nullptr && go->IsDestroying();
}

bool IsActivating(const Transform* t)
{
    GameObject* go = t != nullptr ? t->GetGameObjectPtr() : nullptr;
    return go != nullptr && go->IsActivating();
}

void SendChildrenChanged(Transform* parent)
{
    if (GameObject* go = parent->GetGameObjectPtr())
    {
        MessageData data;
        go->SendMessage(kOnTransformChildrenChanged, data);
    }
}
} // namespace

// A linear search that resolves entries as it reaches them, so it may load children. It goes by
// index and rereads the size each round because resolving can grow and move the list. The returned
// iterator holds only until the list is next edited.
Transform::TransformList::iterator Transform::FindChildSlot(Transform* child)
{
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        if (ResolveChildAt(i) == child)
            return m_Children.begin() + i;
    }
    return m_Children.end();
}

Transform* Transform::ResolveChildAt(size_t index) const
{
    if (!m_Children[index].IsTagged())
        return m_Children[index].Resolve();
    // Resolving may load the child, and its repair (or that of what it loads
    // in turn) may add a child here and move the list: resolve a copy, and
    // store the result only if the entry is still there.
    TransformRef entry = m_Children[index];
    // Taken before Resolve, which replaces the instance ID in the copy with a pointer. If the list
    // shifted meanwhile, the word found at index differs, and that slot is left to be resolved on
    // a later visit.
    const uintptr_t taggedWord = entry.GetRawWord();
    Transform* child = entry.Resolve();
    if (index < m_Children.size() && m_Children[index].GetRawWord() == taggedWord)
        const_cast<TransformList&>(m_Children)[index] = entry;  // resolution caches, as in place
    return child;
}

void Transform::RemoveChild(Transform* child)
{
    TransformList::iterator it = FindChildSlot(child);
    if (it != m_Children.end())
    {
        m_Children.erase(it);
        // Needed only when an entry was erased. The child's m_Father still names this Transform,
        // so the caller has to relink it, as SetParent does.
        Node().packedLinksValid = 0;
    }
}

Transform* Transform::GetChild(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_Children.size())
        return nullptr;
    return GetLinkedChild(static_cast<size_t>(index));
}

// The slower half of GetLinkedChild, reached when the entry or the child's m_Father still holds an
// instance ID. Both ends are resolved before they are compared, and a child that names another
// parent yields null.
Transform* Transform::GetLinkedChildResolving(size_t index) const
{
    Transform* child = ResolveChildAt(index);
    return child != nullptr && child->m_Father.Resolve() == this ? child : nullptr;
}

Transform* Transform::GetRoot()
{
    Transform* t = this;
    while (Transform* parent = t->GetParent())
        t = parent;
    return t;
}

int Transform::GetDepth()
{
    int depth = 0;
    for (Transform* t = GetParent(); t != nullptr; t = t->GetParent())
        ++depth;
    return depth;
}

// Climbs from t, so the cost is t's depth, not the size of the ancestor's subtree. SetParent
// relies on a null t giving false: moving to the root can't close a loop.
bool IsChildOrSameTransform(const Transform* t, const Transform* ancestor)
{
    for (; t != nullptr; t = t->GetParent())
    {
        if (t == ancestor)
            return true;
    }
    return false;
}

// The refusals come first, so a refused call has sent no message and edited no link. After them
// the order is fixed: announce, record the world pose, swap the links, write the pose back, then
// notify.
bool Transform::SetParent(Transform* newParent, int options)
{
    if (IsBeingDestroyed(this) || (newParent != nullptr && IsBeingDestroyed(newParent)))
        return false;

    Transform* oldParent = GetParent();
    if (IsActivating(oldParent) || IsActivating(newParent))
    {
        ErrorStringObject("Cannot change GameObject hierarchy while activating or deactivating the parent.",
                          GetInstanceID());
        return false;
    }

    // Parenting under oneself or a descendant would close a loop.
    if (IsChildOrSameTransform(newParent, this))
        return false;

    // The options are bits, and silence wins over pose keeping: 8 | 1 = 9 skips the whole message
    // and pose block, so the local pose stays as it was.
    const bool silent = (options & kSetParentSilent) != 0;
    if (!silent)
        SendBeforeParentChangedToHierarchy();

    // A handler of the message above may have moved this Transform.
    oldParent = GetParent();

    // Recorded after the handlers have run, so their changes count, and before m_Father changes,
    // because the world queries walk the parent chain.
    Vector3f worldPosition;
    Quaternionf worldRotation;
    GetPositionAndRotation(worldPosition, worldRotation);
    const Matrix3x3f worldRotationAndScale = GetWorldRotationAndScale();
    // A RectTransform keeps its layout rectangle too; its layer records and restores it.
    const bool isRectTransform = GetClassID() == ClassID(RectTransform);
    Vector3f layoutPosition;
    Rectf layoutRect;
    if (isRectTransform)
        RectTransformServices::Get().RecordWorldLayout(*this, layoutPosition, layoutRect);

    // Erasing before appending leaves a single entry even when the parent stays the same. With
    // children A, B, C, re-parenting A to that parent gives B, C, A.
    if (oldParent != nullptr)
        oldParent->RemoveChild(this);
    if (newParent != nullptr)
    {
        newParent->m_Children.push_back(TransformRef(this));
        newParent->Node().packedLinksValid = 0;
    }
    // Has to precede SetObject: it finds the parent through m_Father, which would already name the
    // new one afterwards.
    InvalidateParentPackedLinks();
    m_Father.SetObject(newParent);

    if (!silent)
    {
        if (options & kWorldPositionStays)
        {
            // These writes don't notify, so listeners hear of the move once, from
            // SendTransformChanged, when position, rotation and scale are all in place.
            SetPositionAndRotationNoNotify(worldPosition, worldRotation);
            SetWorldRotationAndScaleNoNotify(worldRotationAndScale);
            if (isRectTransform)
                RectTransformServices::Get().RestoreWorldLayout(*this, layoutPosition, layoutRect);
            SendTransformChanged(kParentChanged);
        }
        else
        {
            // The local values are kept under a different parent, so the world pose can change in
            // all its parts, and the mask says so.
            SendTransformChanged(kParentChanged | kTRSChanged);
        }
        if (oldParent != nullptr)
            SendChildrenChanged(oldParent);
        if (newParent != nullptr)
            SendChildrenChanged(newParent);
    }

    // A silent move skips SendTransformChanged, so this call is what clears the subtree's matrices
    // computed under the old parent.
    InvalidateCachesRecursive();
    return true;
}

void Transform::DetachChildren()
{
    // A copy: each successful SetParent edits the list, a refused one does not.
    TransformList children(m_Children);
    // Indexing the live list would miss children. With A, B, C, detaching A shifts B to index 0,
    // and the next step at index 1 would take C.
    for (size_t i = 0; i < children.size(); ++i)
    {
        if (Transform* child = children[i].Resolve())
            child->SetParent(nullptr, kWorldPositionStays);
    }
}

void Transform::RemoveFromParent(bool notify)
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return;
    const bool hasGameObject = GetGameObjectPtr() != nullptr;
    if (notify && hasGameObject)
        SendBeforeParentChangedToHierarchy();

    // Trying the last entry first makes removing children from last to first cheap: one comparison
    // and a pop instead of a search from the front.
    TransformList& siblings = parent->m_Children;
    if (!siblings.empty() && siblings.back().Resolve() == this)
        siblings.pop_back();
    else
        parent->RemoveChild(this);
    // The pop above bypasses RemoveChild, so the packed links must be marked stale here, before
    // the messages start a walk.
    parent->Node().packedLinksValid = 0;

    if (notify && hasGameObject)
    {
        SendTransformChanged(kParentChanged);
        SendChildrenChanged(parent);
    }
}

// ---- Sibling order.

int Transform::GetSiblingIndex()
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return 0;
    // When the parent's list has no entry for this Transform, the slot is end() and the result
    // equals the child count.
    return static_cast<int>(parent->FindChildSlot(this) - parent->m_Children.begin());
}

void Transform::SetAsLastSibling()
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return;
    TransformList& siblings = parent->m_Children;
    // The size test also keeps back() off an empty list. A Transform that is already last returns
    // here without a message.
    if (siblings.size() < 2 || siblings.back().Resolve() == this)
        return;
    TransformList::iterator slot = parent->FindChildSlot(this);
    if (slot == siblings.end())
        return;
    siblings.erase(slot);
    parent->Node().packedLinksValid = 0;
    siblings.push_back(TransformRef(this));
    SendTransformChanged(kSiblingOrderChanged);
}

void Transform::SetAsFirstSibling()
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return;
    TransformList& siblings = parent->m_Children;
    if (siblings.size() < 2 || siblings.front().Resolve() == this)
        return;
    TransformList::iterator slot = parent->FindChildSlot(this);
    if (slot == siblings.end())
        return;
    siblings.erase(slot);
    parent->Node().packedLinksValid = 0;
    siblings.insert(siblings.begin(), TransformRef(this));
    SendTransformChanged(kSiblingOrderChanged);
}

// The index is the final position, counted after this entry is taken out. With A, B, C, D, moving
// B to 2 erases it to A, C, D and inserts it to give A, C, B, D. Values outside the list are
// clamped to first or last.
void Transform::SetSiblingIndex(int index)
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return;
    TransformList& siblings = parent->m_Children;
    const int count = static_cast<int>(siblings.size());
    if (index <= 0)
    {
        SetAsFirstSibling();
        return;
    }
    if (index >= count - 1)
    {
        SetAsLastSibling();
        return;
    }
    TransformList::iterator slot = parent->FindChildSlot(this);
    if (slot == siblings.end())
        return;
    siblings.erase(slot);
    parent->Node().packedLinksValid = 0;
    // Here index lies between 1 and count - 2, and count - 1 entries remain after the erase, so
    // the insert position is in range.
    siblings.insert(siblings.begin() + index, TransformRef(this));
    SendTransformChanged(kSiblingOrderChanged);
}

// ---- Lookups.

namespace
{
// Ties the count to a call's lifetime, so every return path restores it. Copying is deleted
// because a copy would decrement without having incremented.
struct PathNestingScope
{
    PathNestingScope() { ++s_FindChildByPathNesting; }
    ~PathNestingScope() { --s_FindChildByPathNesting; }
    PathNestingScope(const PathNestingScope&) = delete;
    PathNestingScope& operator=(const PathNestingScope&) = delete;
};
} // namespace

// An empty path is this Transform, a leading "/" searches the scene, and ".." steps to the parent.
// Otherwise the first name is matched against the children and the rest is handed to the match.
// The nesting count includes this call, so the 2001st nested one returns null.
Transform* Transform::FindChildByPath(const char* path)
{
    PathNestingScope scope;
    if (s_FindChildByPathNesting > kMaxPathNesting || path == nullptr)
        return nullptr;
    if (*path == '\0')
        return this;
    if (path[0] == '/')
        return FindGameObjectByPath(path);
    // Only a whole ".." component climbs. A name such as "..x" falls through and is matched
    // against the children.
    if (path[0] == '.' && path[1] == '.')
    {
        if (path[2] == '/')
        {
            Transform* parent = GetParent();
            return parent != nullptr ? parent->FindChildByPath(path + 3) : nullptr;
        }
        if (path[2] == '\0')
            return GetParent();
    }

    const char* slash = std::strchr(path, '/');
    const size_t length = slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        Transform* child = GetLinkedChild(i);
        GameObject* go = child != nullptr ? child->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        const char* name = go->GetName();
        // The component isn't terminated inside path, so lengths are compared first: for
        // "Arm/Hand" the length is 3, which rejects "Army" before any bytes are compared.
        if (std::strlen(name) != length || std::memcmp(name, path, length) != 0)
            continue;
        if (slash == nullptr)
            return child;
        // A failed branch doesn't end the search: if two children are named "Arm" and only the
        // second has "Hand", the loop goes on to it. A trailing slash, as in "Arm/", passes an
        // empty path and returns Arm itself.
        if (Transform* found = child->FindChildByPath(slash + 1))
            return found;
    }
    return nullptr;
}

// Depth first, testing itself before its children, so a deep match under the first child wins over
// a direct second child of the same name.
Transform* Transform::FindDescendantByName(const char* name)
{
    GameObject* go = GetGameObjectPtr();
    if (go != nullptr && std::strcmp(go->GetName(), name) == 0)
        return this;
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        Transform* child = GetLinkedChild(i);
        if (child == nullptr)
            continue;
        if (Transform* found = child->FindDescendantByName(name))
            return found;
    }
    return nullptr;
}

void AppendPathComponent(EngineString& path, const char* name)
{
    if (!path.empty())
        path += '/';
    path += name;
}

// With a null root, or one that isn't above t, the walk runs to the top and includes the topmost
// name. When t is root the path is empty. For Hand below Arm below root it grows from "Hand" to
// "Arm/Hand".
EngineString CalculateTransformPath(const Transform* t, const Transform* root)
{
    EngineString path;
    for (; t != nullptr && t != root; t = t->GetParent())
    {
        // Built back to front: each name goes before what is already there.
        const char* name = t->GetName();
        if (path.empty())
            path = name;
        else
            path.insert(0, EngineString(name) + "/");
    }
    return path;
}

namespace
{
// The GameObject of list whose name is the first component of path (which ends
// at componentLength), searched oldest link first as the tag searches do.
Transform* FindInActiveList(IntrusiveList<GameObject>* list, const char* path, size_t componentLength,
                            bool rootsOnly)
{
    if (list == nullptr || list->empty())
        return nullptr;
    IntrusiveList<GameObject>::iterator it = list->end();
    // Stepping back before reading is valid because the list isn't empty. A continue jumps to the
    // loop condition, so a rejected first element still ends the search.
    do
    {
        --it;
        GameObject& go = *it;
        const char* name = go.GetName();
        if (std::strlen(name) != componentLength || std::memcmp(name, path, componentLength) != 0)
            continue;
        Transform* transform = go.GetTransformPtr();
        if (transform == nullptr || (rootsOnly && transform->GetParent() != nullptr))
            continue;
        // For "Arm/Hand" the component length is 3, so the remaining path starts at offset 4, just
        // past the slash.
        Transform* found =
            path[componentLength] == '\0' ? transform : transform->FindChildByPath(path + componentLength + 1);
        // The result itself has to be active, since a path may lead from an active object to an
        // inactive child. If it isn't, the search goes on with the next object of that name.
        if (found != nullptr && found->IsActive())
            return found;
    } while (it != list->begin());
    return nullptr;
}
} // namespace

Transform* FindGameObjectByPath(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const bool rootsOnly = path[0] == '/';
    if (rootsOnly)
        ++path;
    // Reached with an empty path or a lone "/": there is no name to look for.
    if (*path == '\0')
        return nullptr;
    const char* slash = std::strchr(path, '/');
    const size_t length = slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
    // Tagged objects are searched to the end before untagged ones, so a tagged match wins when
    // both lists hold one.
    if (Transform* found = FindInActiveList(GetActiveTaggedGameObjects(), path, length, rootsOnly))
        return found;
    return FindInActiveList(GetActiveUntaggedGameObjects(), path, length, rootsOnly);
}
