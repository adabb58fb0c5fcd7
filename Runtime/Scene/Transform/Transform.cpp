// Transform's life cycle, serialization, repair after loading and change
// notification. The hierarchy operations live in TransformHierarchy.cpp and
// the pose arithmetic in TransformPose.cpp.

#include "Runtime/Scene/Transform/Transform.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

IMPLEMENT_CLASS(Transform)

Transform::Transform(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode)
    , m_Children(kMemDynamicArray)
{
    const uint32_t index = TransformStore::Allocate(this);
    m_Hot = &TransformStore::GetData(index);
    Node().pendingChangeMask = kTRSChanged;
}

Transform::~Transform()
{
    // The parent is not told: it may be gone already when a hierarchy is freed
    // together, and a living parent's links were cut before destruction.
    TransformStore::Release(m_Hot->selfIndex);
    // dynamic_array frees owned storage with its own label and leaves borrowed storage alone.
}

template <class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferFunction::IsReading())
        SceneChangeCount::Bump();
    transfer.Transfer(m_Hot->localRotation, "m_LocalRotation", kMetaFlagClassBit11);
    transfer.Transfer(m_Hot->localPosition, "m_LocalPosition", kMetaFlagClassBit11);
    transfer.Transfer(m_Hot->localScale, "m_LocalScale", kMetaFlagClassBit11);
    if constexpr (TransferFunction::IsReading())
        RecalculateTransformType();
    // Copying re-links transforms itself; the stored links would point at the original.
    if (transfer.SkipsGameObjectLinks())
        return;
    // Reading or remapping may change both links.
    InvalidateParentPackedLinks();
    Node().packedLinksValid = 0;
    transfer.Transfer(m_Children, "m_Children", kMetaFlagGameObjectLink);
    transfer.Transfer(m_Father, "m_Father", kMetaFlagClassBit16 | kMetaFlagHidden);
}
IMPLEMENT_OBJECT_SERIALIZE(Transform)

void Transform::Reset()
{
    Super::Reset();
    SceneChangeCount::Bump();
    m_Hot->localRotation = Quaternionf::identity();
    m_Hot->localPosition = Vector3f::zero;
    m_Hot->localScale = Vector3f::one;
    RecalculateTransformType();
    Node().cacheValid = 0;
    Node().hasChanged = 1;
    if (GetGameObjectPtr() != nullptr)
        SendTransformChanged(kTRSChanged);
}

void Transform::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Stored data can hold a parent loop; it is cut before anything walks the
    // hierarchy, since the loader finishes objects without checking them first.
    if ((loadMode & kDidLoadFromDisk) != 0)
        BreakParentCycle();
    InvalidateCachesRecursive();
    // Objects integrated from a file are announced by their loader as a batch;
    // everything made or copied at run time announces itself.
    if ((loadMode & kDidLoadFromDisk) == 0)
    {
        RecalculateTransformType();
        SendTransformChanged(kTRSChanged | kFinishLoadingChange);
    }
}

uint32_t Transform::GetTransformChangeInterest()
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr && go->WillHandleMessage(kOnTransformChanged) ? kTransformChangeListenerBit : 0;
}

void Transform::SetTransformChangeInterest(uint32_t mask)
{
    Node().changeListenerFlag = static_cast<uint8_t>(mask & kTransformChangeListenerBit);
}

// ---- Repair after loading.

namespace
{
void ZeroIfNotFinite(float& f)
{
    if (!IsFinite(f))
        f = 0.0f;
}
} // namespace

bool Transform::BreakParentCycle()
{
    // Brent's cycle detection on the parent chain: linear time, no memory.
    Transform* tortoise = this;
    Transform* hare = GetParent();
    int power = 1;
    int length = 1;
    while (hare != nullptr && hare != tortoise)
    {
        if (power == length)
        {
            tortoise = hare;
            power *= 2;
            length = 0;
        }
        hare = hare->GetParent();
        ++length;
    }
    if (hare == nullptr)
        return false;

    // The first Transform of the loop as met from here, then the one whose
    // parent link closes the loop back to it.
    tortoise = this;
    hare = this;
    for (int i = 0; i < length; ++i)
        hare = hare->GetParent();
    while (tortoise != hare)
    {
        tortoise = tortoise->GetParent();
        hare = hare->GetParent();
    }
    Transform* loopStart = tortoise;
    Transform* closing = loopStart;
    for (int i = 0; i < length - 1; ++i)
        closing = closing->GetParent();

    ErrorStringObject("CheckConsistency: Transform parent links form a cycle; the link to the parent was cut",
                      closing->GetInstanceID());
    loopStart->RemoveChild(closing);
    closing->InvalidateParentPackedLinks();
    closing->m_Father.SetObject(nullptr);
    return true;
}

void Transform::CheckConsistency()
{
    SceneChangeCount::Bump();
    Super::CheckConsistency();

    for (int i = 0; i < 4; ++i)
        ZeroIfNotFinite(m_Hot->localRotation[i]);
    for (int i = 0; i < 3; ++i)
    {
        ZeroIfNotFinite(m_Hot->localPosition[i]);
        ZeroIfNotFinite(m_Hot->localScale[i]);
    }
    m_Hot->localRotation = NormalizeSafe(m_Hot->localRotation);
    RecalculateTransformType();

    // Every walk up the hierarchy trusts the parent chain to end.
    BreakParentCycle();

    if (Transform* parent = GetParent())
    {
        if (parent->FindChildSlot(this) == parent->m_Children.end())
        {
            parent->m_Children.push_back(TransformRef(this));
            parent->Node().packedLinksValid = 0;
        }
    }

    size_t i = 0;
    while (i < m_Children.size())
    {
        Transform* child = ResolveChildAt(i);
        if (child == nullptr)
        {
            ErrorStringObject("CheckConsistency: Transform child can't be loaded", GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            Node().packedLinksValid = 0;
            continue;
        }
        if (child->m_Father.GetInstanceID() != GetInstanceID())
        {
            ErrorStringObject("CheckConsistency: Transform child has another parent", child->GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            Node().packedLinksValid = 0;
            continue;
        }
        bool removedDuplicate = false;
        for (size_t j = i + 1; j < m_Children.size();)
        {
            if (ResolveChildAt(j) == child)
            {
                m_Children.erase(m_Children.begin() + j);
                Node().packedLinksValid = 0;
                removedDuplicate = true;
            }
            else
            {
                ++j;
            }
        }
        if (removedDuplicate)
            ErrorStringObject(
                "CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links from parent",
                child->GetInstanceID());
        ++i;
    }
}

// ---- Notification.

namespace
{
void SendWithoutParameter(GameObject* go, const ScriptMessage& message)
{
    MessageData data;
    go->SendMessage(message, data);
}

// Whether a change must walk below node: a leaf whose links hold ends the
// walk without a call or a level of its own.
bool MayHaveChildren(const TransformNode& node)
{
    return !node.packedLinksValid || node.firstChild != TransformNode::kNoLink;
}
} // namespace

void Transform::SendTransformChanged(int mask)
{
    SceneChangeCount::Bump();
    TransformStore::PrefetchAhead(*m_Hot);
    TransformNode& node = Node();
    mask |= node.pendingChangeMask;
    node.pendingChangeMask = 0;
    node.cacheValid = 0;
    node.hasChanged = 1;

    if (node.changeListenerFlag != 0 || (mask & kParentChanged) != 0)
    {
        // Apart, so that the usual change, which sends nothing, needs no frame.
        SendTransformChangedMessages(node, mask);
        return;
    }
    if (MayHaveChildren(node))
        SendTransformChangedToChildren(m_Hot->selfIndex, node, mask | kPositionChanged);
}

void Transform::SendTransformChangedMessages(TransformNode& node, int mask)
{
    if (GameObject* go = GetGameObjectPtr())
    {
        if (node.changeListenerFlag != 0)
        {
            MessageData data;
            data.SetInt(mask);
            go->SendMessage(kOnTransformChanged, data);
        }
        if ((mask & (kParentChanged | kSiblingOrderChanged)) != 0)
        {
            go->ReevaluateActivation();
            SendWithoutParameter(go, kOnTransformParentChanged);
        }
    }
    if (MayHaveChildren(node))
        SendTransformChangedToChildren(m_Hot->selfIndex, node, mask | kPositionChanged);
}

struct Transform::ChangeWalkLevel
{
    TransformNode* node;
    TransformNode* child;
    uint32_t index;
    uint32_t position;
    int childMask;
};

void Transform::SendTransformChangedToChildren(uint32_t index, TransformNode& node, int childMask)
{
    // A loop with its own stack instead of a call per level: a deep chain
    // would otherwise pay a call and a frame of saved registers for every
    // descendant. The steps, and the order of every read and message, are
    // those of a walk that recursed into each child in turn. The level being
    // walked stays in registers; only the levels above it are on the stack.
    //
    // A level left for its only child, with the child's mask its own, has
    // nothing to do once that child is done, as long as no handler has run
    // meanwhile (only a handler edits a list or its links). Such a level is
    // not stored: chains, the usual hierarchy, then cost no stack work.
    // Before anything that may run a handler, the skipped levels are stored
    // (StoreSkippedWalkLevels), so the walk then resumes each as it would.
    constexpr int kLevels = 32;
    ChangeWalkLevel above[kLevels];
    // Bit d set: the level at depth d is in above[d]; levels at depths
    // below the current one whose bit is clear were skipped.
    uint32_t stored = 0;
    int depth = 0;

    TransformNode* levelNode = &node;
    uint32_t levelIndex = index;
    int levelMask = childMask;
    uint32_t position = 0;
    if (!node.packedLinksValid && !TransformStore::GetOwner(index)->PackChildLinks())
    {
        TransformStore::GetOwner(index)->SendTransformChangedToLinkedChildren(0, childMask);
        return;
    }
    uint32_t link = node.firstChild;
    TransformNode* child = nullptr;
    TransformNode* nearNode = &node;
    uint32_t nearIndex = index;
    for (;;)
    {
        if (link == TransformNode::kNoLink)
        {
            // This level is done: resume the nearest stored one above after
            // its child (the skipped ones in between have nothing left).
            for (;;)
            {
                if (stored == 0)
                    return;
                depth = 31 - __builtin_clz(stored);
                stored &= ~(1u << depth);
                const ChangeWalkLevel& level = above[depth];
                levelNode = level.node;
                child = level.child;
                levelIndex = level.index;
                position = level.position;
                levelMask = level.childMask;
                if (levelNode->packedLinksValid)
                    break;
                // A handler below changed this list: go on from the next entry
                // of the list itself, as a walk without packed links would.
                StoreSkippedWalkLevels(above, stored, depth, levelNode, levelIndex, levelMask);
                TransformStore::GetOwner(levelIndex)->SendTransformChangedToLinkedChildren(position + 1, levelMask);
            }
            link = child->nextSibling;
            ++position;
            continue;
        }

        // Siblings and children are mostly made together, often right after
        // the Transform met last: that node is the next one, an address that
        // does not wait for the link's load (only the check does, and it is
        // predicted), so a chain's nodes are fetched one after another without
        // each waiting for the last. Another link into the same chunk is
        // reached from this level's node, without the chunk table.
        if (__builtin_expect(link == nearIndex + 1 && (link & (TransformStore::kChunkSize - 1)) != 0, 1))
            child = nearNode + 1;
        else if (((link ^ levelIndex) >> TransformStore::kChunkShift) == 0)
            child = levelNode + static_cast<int32_t>(link - levelIndex);
        else
            child = &TransformStore::GetNode(link);
        nearNode = child;
        nearIndex = link;
        const int mask = levelMask | child->pendingChangeMask;
        if (child->changeListenerFlag != 0 || (mask & kParentChanged) != 0)
        {
            // Messages go out here: the full path, through the object.
            StoreSkippedWalkLevels(above, stored, depth, levelNode, levelIndex, levelMask);
            TransformStore::GetOwner(link)->SendTransformChanged(levelMask);
        }
        else
        {
            // What SendTransformChanged does when it has nothing to send.
            child->pendingChangeMask = 0;
            child->cacheValid = 0;
            child->hasChanged = 1;
            if (MayHaveChildren(*child))
            {
                const int grandchildMask = mask | kPositionChanged;
                if (depth == kLevels)
                {
                    // Deeper than the stack: this branch gets a walk of its own.
                    StoreSkippedWalkLevels(above, stored, depth, levelNode, levelIndex, levelMask);
                    SendTransformChangedToChildren(link, *child, grandchildMask);
                }
                else if (child->packedLinksValid || TransformStore::GetOwner(link)->PackChildLinks())
                {
                    if (position != 0 || child->nextSibling != TransformNode::kNoLink || grandchildMask != levelMask)
                    {
                        above[depth] = ChangeWalkLevel{levelNode, child, levelIndex, position, levelMask};
                        stored |= 1u << depth;
                    }
                    ++depth;
                    levelNode = child;
                    levelIndex = link;
                    levelMask = grandchildMask;
                    position = 0;
                    link = child->firstChild;
                    continue;
                }
                else
                {
                    StoreSkippedWalkLevels(above, stored, depth, levelNode, levelIndex, levelMask);
                    TransformStore::GetOwner(link)->SendTransformChangedToLinkedChildren(0, grandchildMask);
                }
            }
        }
        if (!levelNode->packedLinksValid)
        {
            // As above: the list changed under this level, which ends here.
            StoreSkippedWalkLevels(above, stored, depth, levelNode, levelIndex, levelMask);
            TransformStore::GetOwner(levelIndex)->SendTransformChangedToLinkedChildren(position + 1, levelMask);
            link = TransformNode::kNoLink;
            continue;
        }
        link = child->nextSibling;
        ++position;
    }
}

void Transform::StoreSkippedWalkLevels(ChangeWalkLevel* levels, uint32_t& stored, int depth, TransformNode* node,
                                       uint32_t index, int childMask)
{
    // node, index and childMask are those of the level at depth. A skipped
    // level is its only child's parent, walked with the child's mask, the
    // child being its first entry; no handler has run since it was skipped,
    // so the parent links still say which Transform that is.
    // depth may be the stack's full 32 levels.
    if (stored == static_cast<uint32_t>((uint64_t{1} << depth) - 1))
        return;
    for (int d = depth - 1; d >= 0; --d)
    {
        if ((stored & (1u << d)) == 0)
        {
            const Transform* parent =
                reinterpret_cast<const Transform*>(TransformStore::GetOwner(index)->m_Father.GetRawWord());
            levels[d] = ChangeWalkLevel{&parent->Node(), node, parent->m_Hot->selfIndex, 0, childMask};
            stored |= 1u << d;
        }
        node = levels[d].node;
        index = levels[d].index;
        childMask = levels[d].childMask;
    }
}

void Transform::SendTransformChangedToLinkedChildren(size_t first, int childMask)
{
    // A handler may change the hierarchy: the list is read afresh at each step.
    for (size_t i = first; i < m_Children.size(); ++i)
    {
        if (Transform* child = GetLinkedChild(i))
            child->SendTransformChanged(childMask);
    }
}

// ---- Packed child links.

void Transform::InvalidateParentPackedLinks()
{
    // Called wherever the parent link changes.
    SceneChangeCount::Bump();
    // A tagged parent link was never packed: packing needs both links resolved.
    if (!m_Father.IsTagged() && m_Father.GetRawWord() != 0)
        reinterpret_cast<Transform*>(m_Father.GetRawWord())->Node().packedLinksValid = 0;
}

bool Transform::PackChildLinks()
{
    // Only a list that GetLinkedChild would walk in full, without loading
    // anything, is packed; any other is walked entry by entry (and repaired by
    // CheckConsistency), and packed once it qualifies.
    const size_t count = m_Children.size();
    for (size_t i = 0; i < count; ++i)
    {
        const TransformRef& entry = m_Children[i];
        if (entry.IsTagged() || entry.GetRawWord() == 0)
            return false;
        Transform* child = reinterpret_cast<Transform*>(entry.GetRawWord());
        if (child->m_Father.IsTagged() || reinterpret_cast<Transform*>(child->m_Father.GetRawWord()) != this)
            return false;
        child->Node().packMark = 0;
    }
    // A child listed twice has a single sibling link: walk such a list entry by entry.
    for (size_t i = 0; i < count; ++i)
    {
        TransformNode& child = reinterpret_cast<Transform*>(m_Children[i].GetRawWord())->Node();
        if (child.packMark != 0)
            return false;
        child.packMark = 1;
    }
    uint32_t* link = &Node().firstChild;
    for (size_t i = 0; i < count; ++i)
    {
        const Transform* child = reinterpret_cast<Transform*>(m_Children[i].GetRawWord());
        *link = child->m_Hot->selfIndex;
        link = &child->Node().nextSibling;
    }
    *link = TransformNode::kNoLink;
    Node().packedLinksValid = 1;
    return true;
}

void Transform::SendPendingTransformChanges()
{
    if (Node().pendingChangeMask != 0)
    {
        SendTransformChanged(0);
        return;
    }
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        if (Transform* child = GetLinkedChild(i))
            child->SendPendingTransformChanges();
    }
}

namespace
{
// Deeper hierarchies below an animated transform are announced on the main
// thread: the check recurses, and a worker's stack is not the main thread's.
constexpr int kQuietWalkDepth = 64;

// A child's node, without the chunk table when it shares its parent's chunk.
TransformNode& LinkedNode(TransformNode& parent, uint32_t parentIndex, uint32_t link)
{
    if (((link ^ parentIndex) >> TransformStore::kChunkShift) == 0)
        return *(&parent + static_cast<int32_t>(link - parentIndex));
    return TransformStore::GetNode(link);
}
} // namespace

bool Transform::SendPendingTransformChangesQuietly()
{
    // Along the packed links only: they list exactly the children the object
    // walk would visit, in its order, without touching the objects.
    if (!CanSendPendingChangesQuietly(m_Hot->selfIndex, Node(), 0, false))
        return false;
    SendPendingChangesQuietly(m_Hot->selfIndex, Node());
    return true;
}

bool Transform::PackedForQuietWalk(uint32_t index, TransformNode& node)
{
    // Packing follows only resolved links, and a list it refuses is walked
    // object by object, which may load: that walk is the main thread's.
    return node.packedLinksValid || TransformStore::GetOwner(index)->PackChildLinks();
}

bool Transform::CanSendPendingChangesQuietly(uint32_t index, TransformNode& node, int depth, bool changed)
{
    // From a transform with a pending change on, the walk visits every node
    // below it, and none may take SendTransformChanged's message path; a
    // parent change pending above a node reaches the node's mask too, so each
    // node's own is enough.
    changed = changed || node.pendingChangeMask != 0;
    if (changed && (node.changeListenerFlag != 0 || (node.pendingChangeMask & kParentChanged) != 0))
        return false;
    if (!MayHaveChildren(node))
        return true;
    if (depth == kQuietWalkDepth || !PackedForQuietWalk(index, node))
        return false;
    for (uint32_t link = node.firstChild; link != TransformNode::kNoLink;)
    {
        TransformNode& child = LinkedNode(node, index, link);
        if (!CanSendPendingChangesQuietly(link, child, depth + 1, changed))
            return false;
        link = child.nextSibling;
    }
    return true;
}

void Transform::SendPendingChangesQuietly(uint32_t index, TransformNode& node)
{
    if (node.pendingChangeMask != 0)
    {
        // SendTransformChanged(0) without the count; nothing below sends a message.
        const int mask = node.pendingChangeMask;
        node.pendingChangeMask = 0;
        node.cacheValid = 0;
        node.hasChanged = 1;
        if (MayHaveChildren(node))
            SendTransformChangedToChildren(index, node, mask | kPositionChanged);
        return;
    }
    if (!MayHaveChildren(node))
        return;
    for (uint32_t link = node.firstChild; link != TransformNode::kNoLink;)
    {
        TransformNode& child = LinkedNode(node, index, link);
        SendPendingChangesQuietly(link, child);
        link = child.nextSibling;
    }
}

void Transform::InvalidateCachesRecursive()
{
    SceneChangeCount::Bump();
    Node().cacheValid = 0;
    Node().hasChanged = 1;
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        if (Transform* child = GetLinkedChild(i))
            child->InvalidateCachesRecursive();
    }
}

void Transform::SendMessageToHierarchy(const ScriptMessage& message, MessageData& data)
{
    if (GameObject* go = GetGameObjectPtr())
        go->SendMessage(message, data);
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        if (Transform* child = GetLinkedChild(i))
            child->SendMessageToHierarchy(message, data);
    }
}

void Transform::SendBeforeParentChangedToHierarchy()
{
    MessageData data;
    SendMessageToHierarchy(kOnBeforeTransformParentChanged, data);
}
