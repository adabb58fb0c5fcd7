/*
 * Keeps the shared registry of screen elements: an element queues its instance ID on joining or
 * leaving, and the registry applies the queue when asked. While no registry exists, joins and
 * leaves are dropped.
 */
#include "Runtime/TextAndUI/GUI/GUIElement.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(GUIElement)
IMPLEMENT_OBJECT_SERIALIZE(GUIElement)

namespace
{
GUIElementRegistry* s_Registry = nullptr;
} // namespace

GUIElement::GUIElement(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

GUIElement::~GUIElement() = default;

template <class TransferFunction>
void GUIElement::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void GUIElement::AddToManager()
{
    if (s_Registry)
        s_Registry->QueueAdd(GetInstanceID());
}

void GUIElement::RemoveFromManager()
{
    if (s_Registry)
        s_Registry->QueueRemove(GetInstanceID());
}

bool GUIElement::HitTest(const Vector2f& point, const Rectf& cameraRect)
{
    const Rectf rect = GetScreenRect(cameraRect);
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

void GUIElementRegistry::ApplyPendingChanges()
{
    // Order decides the outcome: a leave followed by a join ends inside the set, the reverse
    // outside. Repeated joins are harmless, since a set keeps one entry.
    for (const auto& [add, id] : m_Pending)
        if (add)
            m_Elements.insert(id);
        else
            m_Elements.erase(id);
    m_Pending.clear();
}

GUIElementRegistry* GetGUIElementRegistry()
{
    return s_Registry;
}

void CreateGUIElementRegistry()
{
    if (!s_Registry)
        s_Registry = new GUIElementRegistry();
}

void DestroyGUIElementRegistry()
{
    delete s_Registry;
    s_Registry = nullptr;
}
