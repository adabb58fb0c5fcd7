#pragma once
// Transform: a GameObject's pose relative to its parent and its place in the
// scene hierarchy. Each Transform keeps its local rotation, position and scale,
// its parent (m_Father) and its children in sibling order (m_Children).
//
//   Transform* t = go->GetTransform();
//   t->SetParent(other, Transform::kWorldPositionStays); // keeps the world pose
//   t->SetLocalPosition(Vector3f(0, 1, 0));              // "OnTransformChanged" with kPositionChanged
//   Matrix4x4f m;
//   t->GetLocalToWorldMatrix(m);                         // cached until the next change reaches t
//   Transform* hand = t->FindChildByPath("Arm/Hand");
//
// Hierarchy links are lazy references: a loaded hierarchy holds instance IDs
// until a walk first meets them and resolves them in place. The parent chain
// never forms a cycle: re-parenting refuses to make one, and a stored hierarchy
// that contains one has its closing link cut when it is checked after loading.
//
// Changes are announced through SendTransformChanged: it clears the matrix
// caches of the subtree, sets the has-changed flags, and sends
// "OnTransformChanged" (with a TransformChangeMask) to GameObjects whose
// components listen, plus "OnTransformParentChanged" below a re-parented or
// re-ordered Transform. Everything here runs on the main thread.
//
// The pose and the cached matrix live in the packed TransformStore, the flags
// in its dense node array beside a copy of the child links as store indices,
// which a change walk follows without touching the Transform objects. The copy is rebuilt from m_Children
// when a walk finds it stale; every edit of m_Children or of a child's m_Father
// marks it stale (the raw accessors below do it when called).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/Transform/TransformStore.h"
#include "Runtime/Scene/Transform/TransformTypes.h"

class Matrix3x3f;
class GameObject;
class ScriptMessage;
struct MessageData;

class Transform : public Component
{
    REGISTER_DERIVED_CLASS(Transform, Component)
    DECLARE_OBJECT_SERIALIZE()

public:
    typedef LazyObjectPtr<Transform> TransformRef;
    typedef dynamic_array<TransformRef> TransformList;

    // Options of SetParent.
    enum SetParentOption
    {
        kNoSetParentOption = 0,
        // Keep the world pose: the local pose is recomputed under the new parent.
        kWorldPositionStays = 1,
        // Keep the local pose (the same as 0; scripts pass it explicitly).
        kLocalPositionStays = 2,
        // Only the links and caches change: no messages, no pose adjustment.
        kSetParentSilent = 8,
    };

    // Longest chain of uncached ancestors that one cached matrix query walks
    // with its fixed path; the rest is computed by the walk-up routine.
    static constexpr int kMaxCachedAncestors = 30;
    // Deepest nesting FindChildByPath follows.
    static constexpr int kMaxPathNesting = 2000;
    // The bit of the GameObject's supported-message mask that means "some
    // component listens for OnTransformChanged".
    static constexpr uint32_t kTransformChangeListenerBit = 8;

    Transform(MemoryLabel label, ObjectCreationMode mode);

    // ---- Object and Component.
    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void Reset() override;
    uint32_t GetTransformChangeInterest() override;
    void SetTransformChangeInterest(uint32_t mask) override;

    // ---- Hierarchy.
    // False, changing nothing, when this or the new parent's GameObject is being
    // destroyed, while an involved GameObject is (de)activating (logged), or when
    // the new parent is this Transform or one of its descendants.
    bool SetParent(Transform* newParent, int options = kWorldPositionStays);
    // SetParent(null, kWorldPositionStays) on every child, in order.
    void DetachChildren();
    // Leaves the parent's child list (m_Father is kept); used when destroying.
    void RemoveFromParent(bool notify);
    // Erases child's entry if present; nothing else changes.
    void RemoveChild(Transform* child);
    // The position of child's entry, or end().
    TransformList::iterator FindChildSlot(Transform* child);

    Transform* GetParent() const { return m_Father.Resolve(); }
    Transform* GetRoot();
    int GetDepth();
    int GetChildrenCount() const { return static_cast<int>(m_Children.size()); }
    // The index-th child, resolved in place; null when out of range, unloadable,
    // or when the entry names a Transform whose parent is another one.
    Transform* GetChild(int index) const;
    // The same without the range check. Every walk down the hierarchy goes
    // through it: entries that break the parent/child pairing (stored data not
    // yet repaired by CheckConsistency) are never followed, so a walk down from
    // a Transform outside a parent loop always ends.
    Transform* GetLinkedChild(size_t index) const
    {
        // Inline for the common case, resolved entries both ways: walks that
        // cannot follow the packed links take this step for every Transform.
        const TransformRef& entry = m_Children[index];
        if (!entry.IsTagged())
        {
            Transform* child = reinterpret_cast<Transform*>(entry.GetRawWord());
            if (child == nullptr || !child->m_Father.IsTagged())
                return child != nullptr && reinterpret_cast<Transform*>(child->m_Father.GetRawWord()) == this
                           ? child
                           : nullptr;
        }
        return GetLinkedChildResolving(index);
    }
    // Entry index's child, loaded on demand; safe against the list moving meanwhile.
    Transform* ResolveChildAt(size_t index) const;
    // The raw hierarchy links, for the code that repairs or merges hierarchies.
    // Edit them right after the call: the packed child links are marked stale
    // when these are called, and a walk in between would pack them again.
    TransformList& GetChildrenInternal()
    {
        Node().packedLinksValid = 0;
        return m_Children;
    }
    const TransformList& GetChildrenInternal() const { return m_Children; }
    TransformRef& GetParentPtrInternal()
    {
        InvalidateParentPackedLinks();
        return m_Father;
    }
    const TransformRef& GetParentPtrInternalConst() const { return m_Father; }

    int GetSiblingIndex();
    void SetAsFirstSibling();
    void SetAsLastSibling();
    void SetSiblingIndex(int index);

    // Path lookups; null when nothing matches (see the .cpp for the path rules).
    Transform* FindChildByPath(const char* path);
    Transform* FindDescendantByName(const char* name);

    // ---- Local pose.
    const Vector3f& GetLocalPosition() const { return m_Hot->localPosition; }
    const Quaternionf& GetLocalRotation() const { return m_Hot->localRotation; }
    const Vector3f& GetLocalScale() const { return m_Hot->localScale; }
    void SetLocalPosition(const Vector3f& position);
    void SetLocalRotation(const Quaternionf& rotation);
    void SetLocalScale(const Vector3f& scale);
    void SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    void SetLocalEulerAngles(const Vector3f& degrees);
    Vector3f GetLocalEulerAngles() const;

    // Write without notifying; the change is announced by SendPendingTransformChanges.
    void SetLocalPositionDeferred(const Vector3f& position);
    void SetLocalRotationDeferred(const Quaternionf& rotation);
    void SetLocalScaleDeferred(const Vector3f& scale);
    void SendPendingTransformChanges();
    // For a job that wrote this hierarchy with the Uncounted setters: the
    // announcement SendPendingTransformChanges makes, when it would send no
    // message (nothing at or below a changed transform listens, no parent
    // change is pending) and every link it follows is resolved. The scene
    // change is not counted: the caller counts one on the main thread.
    // False, having announced nothing, when it would send one; the main
    // thread then sends it.
    bool SendPendingTransformChangesQuietly();

    // ---- World queries (walk the parent chain; never touch the caches).
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const;
    // The chain type comes with the walk.
    uint8_t GetPositionRotationAndType(Vector3f& position, Quaternionf& rotation) const;
    Matrix3x3f GetWorldRotationAndScale() const;
    Matrix3x3f GetWorldScale() const;
    Vector3f GetLossyScale() const;

    Vector3f TransformPoint(const Vector3f& point) const;
    Vector3f TransformVector(const Vector3f& vector) const;
    Vector3f TransformDirection(const Vector3f& direction) const;
    Vector3f InverseTransformPoint(const Vector3f& point) const;
    Vector3f InverseTransformVector(const Vector3f& vector) const;
    Vector3f InverseTransformDirection(const Vector3f& direction) const;

    // ---- World setters.
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void SetRotationUnnormalized(const Quaternionf& rotation);
    void SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionAndRotationThunk(const Vector3f& position, const Quaternionf& rotation)
    {
        SetPositionAndRotation(position, rotation);
    }
    void SetPositionAndRotationUnnormalized(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionAndRotationNoNotify(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionNoNotify(const Vector3f& position);
    void SetRotationNoNotify(const Quaternionf& rotation);
    void SetWorldRotationAndScaleNoNotify(const Matrix3x3f& rotationAndScale);
    // Angles in radians.
    void RotateAroundLocal(const Vector3f& localAxis, float angle);
    void RotateAround(const Vector3f& worldAxis, float angle);
    void SetPositionForLocalPoint(const Vector3f& worldTarget, const Vector3f& localPoint);
    Vector3f CalculatePositionForLocalPoint(const Vector3f& worldTarget, const Vector3f& localPoint) const;

    // ---- Matrices.
    Matrix4x4f& GetLocalToWorldMatrix(Matrix4x4f& out)
    {
        CalculateLocalToWorldMatrixCached(out);
        return out;
    }
    // Fills the caches of this Transform and its uncached ancestors; returns the chain type.
    uint8_t CalculateLocalToWorldMatrixCached(Matrix4x4f& out);
    // Fills only this Transform's cache; for chains deeper than the fixed path.
    uint8_t CalculateLocalToWorldMatrixDeep(Matrix4x4f& out);
    Matrix4x4f GetWorldToLocalMatrix() const;
    Matrix4x4f GetLocalToWorldMatrixNoScale() const;
    Matrix4x4f GetWorldToLocalMatrixNoScale() const;
    uint8_t GetWorldScaleMatrix(Matrix4x4f& out);
    uint8_t GetLocalToWorldMatrixSplitScale(Matrix4x4f& out, Matrix4x4f& scaleOut, float& uniformScale) const;
    // The local matrix: with scale unless the transform type is 0.
    Matrix4x4f GetLocalMatrix() const;
    // Recomputes bit 4 of type as the parity of mirrors over start and all its ancestors.
    static uint8_t CombineTransformTypeUpHierarchy(const Transform* start, uint8_t type);

    // ---- State.
    uint8_t GetTransformType() const { return m_Hot->transformType; }
    void RecalculateTransformType() { m_Hot->transformType = ComputeTransformType(m_Hot->localScale); }
    bool IsCacheValid() const { return Node().cacheValid != 0; }
    uint8_t GetCachedChainType() const { return m_Hot->cachedTransformType; }
    bool GetHasChanged() const { return Node().hasChanged != 0; }
    void SetHasChanged(bool changed) { Node().hasChanged = changed ? 1 : 0; }
    uint8_t GetPendingChangeMask() const { return Node().pendingChangeMask; }
    bool HasTransformChangeListener() const { return Node().changeListenerFlag != 0; }
    // Used when a GameObject merges one transform into another.
    uint8_t GetChangeListenerFlagInternal() const { return Node().changeListenerFlag; }
    void SetChangeListenerFlagInternal(uint8_t flag) { Node().changeListenerFlag = flag; }
    // Whether the packed child links are current (for tests).
    bool HasPackedChildLinks() const { return Node().packedLinksValid != 0; }
    // Store the value and add its bit to the pending change mask, unconditionally
    // (a merge hands over a pose that must be announced later).
    void SetLocalPositionWithoutNotification(const Vector3f& position);
    void SetLocalRotationWithoutNotification(const Quaternionf& rotation);
    void SetLocalScaleWithoutNotification(const Vector3f& scale);
    // The same without counting a scene change, for jobs that write many
    // transforms at once (a shared count bumped from every worker would make
    // them wait on one another): the caller counts one on the main thread
    // after the job, before anything reads the poses.
    void SetLocalPositionUncounted(const Vector3f& position);
    void SetLocalRotationUncounted(const Quaternionf& rotation);
    void SetLocalScaleUncounted(const Vector3f& scale);

    // ---- Notification.
    void SendTransformChanged(int mask);
    void InvalidateCachesRecursive();
    // To this Transform's GameObject, then every descendant's, depth first, children in sibling order.
    void SendMessageToHierarchy(const ScriptMessage& message, MessageData& data);
    // "OnBeforeTransformParentChanged" to this GameObject and every descendant's, depth first.
    void SendBeforeParentChangedToHierarchy();

public:
    // A level's objects are finished one by one, and a component finished before
    // its Transform may walk the stored parent chain: the loader cuts stored
    // parent loops of every loaded Transform before it finishes any object.
    bool CutStoredParentCycle() { return BreakParentCycle(); }

protected:
    ~Transform() override;

private:
    Transform* GetLinkedChildResolving(size_t index) const;
    void ComputeLocalMatrix(Matrix4x4f& out) const;
    // CalculateLocalToWorldMatrixCached below an uncached parent: the rare
    // case, kept apart so that the usual ones need no room for its path.
    __attribute__((noinline)) uint8_t CalculateLocalToWorldMatrixUncachedParent(Matrix4x4f& out);
    void StoreCachedMatrix(const Matrix4x4f& matrix, uint8_t chainType);
    // Cuts m_Father when the stored parent chain loops; true when it did.
    bool BreakParentCycle();
    Vector3f InverseTransformPointNoScaleCheck(const Vector3f& point, bool subtractPosition) const;
    void SetPositionAndRotationInternal(const Vector3f& position, const Quaternionf& rotation, bool normalize);
    Transform* FindChildByPathNested(const char* path);

    // ---- Packed child links (Transform.cpp).
    // Marks the parent's packed links stale: this one is about to leave them.
    void InvalidateParentPackedLinks();
    // Packs m_Children when every entry is resolved and linked back once; false otherwise.
    bool PackChildLinks();
    // The children's part of SendTransformChanged: along the packed links
    // while they hold, else along m_Children from entry first.
    static void SendTransformChangedToChildren(uint32_t index, TransformNode& node, int childMask);
    // One level of that walk, kept while the walk is below it (Transform.cpp).
    struct ChangeWalkLevel;
    static void StoreSkippedWalkLevels(ChangeWalkLevel* levels, uint32_t& stored, int depth, TransformNode* node,
                                       uint32_t index, int childMask);
    // The rest of SendTransformChanged once it has messages to send.
    __attribute__((noinline)) void SendTransformChangedMessages(TransformNode& node, int mask);
    void SendTransformChangedToLinkedChildren(size_t first, int childMask);
    // SendPendingTransformChangesQuietly's two halves: whether the walk stays
    // quiet (packing the links it will follow), then the walk itself.
    static bool CanSendPendingChangesQuietly(uint32_t index, TransformNode& node, int depth, bool changed);
    static bool PackedForQuietWalk(uint32_t index, TransformNode& node);
    static void SendPendingChangesQuietly(uint32_t index, TransformNode& node);

    TransformNode& Node() const { return TransformStore::GetNode(*m_Hot); }

    // The store's record first, beside the parent link: a matrix query reads both.
    TransformHotData* m_Hot;
    TransformRef m_Father;
    TransformList m_Children;
};

// True when ancestor is t itself or one of t's ancestors; false for a null t.
bool IsChildOrSameTransform(const Transform* t, const Transform* ancestor);
// The names from t up to (not including) root, root side first, joined with "/".
EngineString CalculateTransformPath(const Transform* t, const Transform* root);
void AppendPathComponent(EngineString& path, const char* name);
// Searches the scene's active GameObjects by path; a leading "/" restricts the first name to roots.
Transform* FindGameObjectByPath(const char* path);
