/*
 * Keeps one record in the halo manager in step with a component's transform, colour and size.
 * AddToManager obtains the handle, UpdateHalo pushes the current values, and RemoveFromManager
 * gives the record back. A handle of 0 means no record, and the transform and loading paths test
 * for it before they push.
 */
#include "Runtime/Rendering/Lighting/Halo.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Managers/HaloManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"

IMPLEMENT_CLASS_HAS_INIT(Halo)
IMPLEMENT_OBJECT_SERIALIZE(Halo)
IMPLEMENT_CLASS(HaloLayer)

Halo::Halo(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

Halo::~Halo() = default;

HaloLayer::~HaloLayer() = default;

void Halo::InitializeClass()
{
    RegisterMessageCallback(GetClassIDStatic(), kOnTransformChanged, &Halo::HandleTransformChanged,
                            kIntMessageParameter);
}

// Static because the message table calls it with a plain receiver. It is registered for this
// class, which is what makes the cast valid.
void Halo::HandleTransformChanged(Object* receiver, int, MessageData&)
{
    Halo* halo = static_cast<Halo*>(receiver);
    if (halo->m_Handle != 0)
        halo->UpdateHalo();
}

template <class TransferFunction>
void Halo::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Color, "m_Color", kMetaFlagClassBit11);
    transfer.Transfer(m_Size, "m_Size", kMetaFlagClassBit11);
}

void Halo::Reset()
{
    Super::Reset();
    m_Color = ColorRGBA32(128, 128, 128, 255);
    m_Size = 5.0f;
}

void Halo::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Only a reload of a registered halo needs a push here; after a load from disk none is made.
    if ((loadMode & kDidLoadFromDisk) == 0 && m_Handle != 0)
        UpdateHalo();
}

// The handle must be stored before UpdateHalo, which passes it on. Without a manager it stays as
// it was.
void Halo::AddToManager()
{
    HaloManager* manager = GetHaloManager();
    if (!manager)
        return;
    m_Handle = manager->AddHalo();
    UpdateHalo();
}

// Clearing the handle even when the manager is gone makes a second call do nothing.
void Halo::RemoveFromManager()
{
    if (m_Handle == 0)
        return;
    if (HaloManager* manager = GetHaloManager())
        manager->RemoveHalo(m_Handle);
    m_Handle = 0;
}

void Halo::UpdateHalo()
{
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->GetTransformPtr() : nullptr;
    HaloManager* manager = GetHaloManager();
    if (!transform || !manager)
        return;
    manager->UpdateHalo(m_Handle, transform->GetPosition(), m_Color, m_Size, go->GetLayerMask());
}
