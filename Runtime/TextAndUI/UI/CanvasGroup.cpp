/*
 * Holds the alpha and input flags of a user-interface sub-tree and works out the alpha that
 * reaches an element. A changed value, a new parent, loading, and joining or leaving the manager
 * lead to NotifyGroupChanged, which only sends a message; no combined alpha is cached here.
 * GroupAlpha multiplies one stretch of the hierarchy, and Canvas::GetCanvasGroupAlpha chains those
 * stretches from canvas to parent canvas.
 */
#include "Runtime/TextAndUI/UI/CanvasGroup.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/TextAndUI/UI/Canvas.h"

IMPLEMENT_CLASS_HAS_INIT(CanvasGroup)
IMPLEMENT_OBJECT_SERIALIZE(CanvasGroup)

CanvasGroup::CanvasGroup(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Alpha(1.0f), m_Interactable(true), m_BlocksRaycasts(true), m_IgnoreParentGroups(false)
{
}

CanvasGroup::~CanvasGroup() = default;

void CanvasGroup::InitializeClass()
{
    // A new parent can mean other groups above this one, so the combined alpha below may change
    // although no field did.
    RegisterMessageCallback(
        ClassID(CanvasGroup), kOnTransformParentChanged,
        [](Object* receiver, int, MessageData&) { static_cast<CanvasGroup*>(receiver)->NotifyGroupChanged(); }, 0);
}

template <class TransferFunction>
void CanvasGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Alpha, "m_Alpha", kMetaFlagClassBit11);
    transfer.Transfer(m_Interactable, "m_Interactable", kMetaFlagClassBit11);
    transfer.Transfer(m_BlocksRaycasts, "m_BlocksRaycasts", kMetaFlagClassBit11);
    transfer.Transfer(m_IgnoreParentGroups, "m_IgnoreParentGroups", kMetaFlagClassBit11);
    // Three bools can leave a binary stream off its alignment, so padding follows before whatever
    // is stored next.
    transfer.Align();
}

void CanvasGroup::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Only when both bits of 0x5 are set is the message held back: mode 0x1 or 0x4 alone still
    // sends it.
    if ((loadMode & 0x5) != 0x5)
        NotifyGroupChanged();
}

void CanvasGroup::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN fails both comparisons and becomes 0: a stored NaN would poison every alpha below.
    m_Alpha = m_Alpha >= 0.0f ? (m_Alpha <= 1.0f ? m_Alpha : 1.0f) : 0.0f;
}

void CanvasGroup::SetAlpha(float alpha)
{
    // An unchanged value sends nothing, which spares the whole sub-tree a message.
    if (alpha == m_Alpha)
        return;
    m_Alpha = alpha;
    NotifyGroupChanged();
}

#define CANVAS_GROUP_FLAG_SETTER(NAME, FIELD)                                                                        \
    void CanvasGroup::Set##NAME(bool value)                                                                         \
    {                                                                                                                \
        if (value == FIELD)                                                                                          \
            return;                                                                                                  \
        FIELD = value;                                                                                               \
        NotifyGroupChanged();                                                                                        \
    }
CANVAS_GROUP_FLAG_SETTER(Interactable, m_Interactable)
CANVAS_GROUP_FLAG_SETTER(BlocksRaycasts, m_BlocksRaycasts)
CANVAS_GROUP_FLAG_SETTER(IgnoreParentGroups, m_IgnoreParentGroups)
#undef CANVAS_GROUP_FLAG_SETTER

void CanvasGroup::NotifyGroupChanged()
{
    GameObject* go = GetGameObjectPtr();
    if (!go || !go->IsActiveInHierarchy())
        return;
    if (Transform* t = go->GetTransformPtr())
    {
        MessageData data;
        t->SendMessageToHierarchy(kOnCanvasGroupChanged, data);
    }
}

// Starts at 1 and multiplies on the way up. Groups of 0.5 and then 0.8 with inherited 0.5 give
// 0.2; if the 0.8 group ignores its parents, the result is 0.4, without inherited.
float GroupAlpha(Transform* start, Transform* stop, float inherited)
{
    float result = 1.0f;
    for (Transform* t = start; t && t != stop; t = t->GetParent())
    {
        GameObject* go = t->GetGameObjectPtr();
        auto* group = go ? static_cast<CanvasGroup*>(go->FindComponentExactClass(ClassID(CanvasGroup))) : nullptr;
        // A disabled group is passed over whole, so its ignore flag does not end the walk either.
        if (!group || !group->GetEnabled())
            continue;
        result *= group->GetAlpha();
        if (group->GetIgnoreParentGroups())
            return result;
    }
    return result * inherited;
}

float Canvas::GetCanvasGroupAlpha()
{
    const float inherited = m_ParentCanvas ? m_ParentCanvas->GetCanvasGroupAlpha() : 1.0f;
    // The parent canvas's own transform is left out because the recursive call starts at it; a
    // group on that game object would otherwise count twice.
    Transform* stop = m_ParentCanvas ? m_ParentCanvas->GetGameObject().GetTransformPtr() : nullptr;
    return GroupAlpha(GetGameObject().GetTransformPtr(), stop, inherited);
}
