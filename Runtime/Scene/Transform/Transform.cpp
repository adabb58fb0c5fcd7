// Transform's life cycle, serialization, repair after loading and change
// notification. The hierarchy operations live in TransformHierarchy.cpp and
// the pose arithmetic in TransformPose.cpp.

#include "Runtime/Scene/Transform/Transform.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

IMPLEMENT_CLASS(Transform)

Transform::Transform(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode)
    , m_Children(kMemDynamicArray)
    , m_CachedTransformType(0)
    , m_CacheValid(0)
    , m_HasChanged(0)
    , m_PendingChangeMask(kTRSChanged)
    , m_TransformType(0)
    , m_ChangeListenerFlag(0)
    , m_LocalPosition(Vector3f::zero)
    , m_LocalScale(Vector3f::zero)
{
}

Transform::~Transform()
{
    // dynamic_array frees owned storage with its own label and leaves borrowed storage alone.
}

template <class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", kMetaFlagClassBit11);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", kMetaFlagClassBit11);
    transfer.Transfer(m_LocalScale, "m_LocalScale", kMetaFlagClassBit11);
    if constexpr (TransferFunction::IsReading())
        RecalculateTransformType();
    // Copying re-links transforms itself; the stored links would point at the original.
    if (transfer.SkipsGameObjectLinks())
        return;
    transfer.Transfer(m_Children, "m_Children", kMetaFlagGameObjectLink);
    transfer.Transfer(m_Father, "m_Father", kMetaFlagClassBit16 | kMetaFlagHidden);
}
IMPLEMENT_OBJECT_SERIALIZE(Transform)

void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf::identity();
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::one;
    RecalculateTransformType();
    m_CacheValid = 0;
    m_HasChanged = 1;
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
    m_ChangeListenerFlag = static_cast<uint8_t>(mask & kTransformChangeListenerBit);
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
    closing->m_Father.SetObject(nullptr);
    return true;
}

void Transform::CheckConsistency()
{
    Super::CheckConsistency();

    for (int i = 0; i < 4; ++i)
        ZeroIfNotFinite(m_LocalRotation[i]);
    for (int i = 0; i < 3; ++i)
    {
        ZeroIfNotFinite(m_LocalPosition[i]);
        ZeroIfNotFinite(m_LocalScale[i]);
    }
    m_LocalRotation = NormalizeSafe(m_LocalRotation);
    RecalculateTransformType();

    // Every walk up the hierarchy trusts the parent chain to end.
    BreakParentCycle();

    if (Transform* parent = GetParent())
    {
        if (parent->FindChildSlot(this) == parent->m_Children.end())
            parent->m_Children.push_back(TransformRef(this));
    }

    size_t i = 0;
    while (i < m_Children.size())
    {
        Transform* child = ResolveChildAt(i);
        if (child == nullptr)
        {
            ErrorStringObject("CheckConsistency: Transform child can't be loaded", GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        if (child->m_Father.GetInstanceID() != GetInstanceID())
        {
            ErrorStringObject("CheckConsistency: Transform child has another parent", child->GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        bool removedDuplicate = false;
        for (size_t j = i + 1; j < m_Children.size();)
        {
            if (ResolveChildAt(j) == child)
            {
                m_Children.erase(m_Children.begin() + j);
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
} // namespace

void Transform::SendTransformChanged(int mask)
{
    mask |= m_PendingChangeMask;
    m_PendingChangeMask = 0;
    m_CacheValid = 0;
    m_HasChanged = 1;

    if (m_ChangeListenerFlag != 0 || (mask & kParentChanged) != 0)
    {
        if (GameObject* go = GetGameObjectPtr())
        {
            if (m_ChangeListenerFlag != 0)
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
    }

    // A handler may change the hierarchy: the list is read afresh at each step.
    const int childMask = mask | kPositionChanged;
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        if (Transform* child = GetLinkedChild(i))
            child->SendTransformChanged(childMask);
    }
}

void Transform::SendPendingTransformChanges()
{
    if (m_PendingChangeMask != 0)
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

void Transform::InvalidateCachesRecursive()
{
    m_CacheValid = 0;
    m_HasChanged = 1;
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
