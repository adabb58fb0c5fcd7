#include "Runtime/Scene/GameObjects/Component.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(Component)

Component::Component(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode)
{
}

Component::~Component() = default;

GameObject* Component::GetGameObjectPtr() const
{
    return m_GameObject.Resolve();
}

InstanceID Component::GetGameObjectInstanceID() const
{
    return m_GameObject.GetInstanceID();
}

void Component::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    m_GameObject.Resolve();
    // Read from a file (load modes 1 and 3): make sure the GameObject lists it.
    if (loadMode & kDidLoadFromDisk)
        CheckConsistency();
}

namespace
{
// Only a Transform the repair made at run time may be replaced here. A stored
// one can be in the middle of its own loading further up the stack (a parent
// link resolved on demand loads this component), and destroying it there
// would leave that frame writing into freed memory.
bool HasFreshTransformBesides(GameObject& gameObject, const Component& stored)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* other = gameObject.GetComponentPtrAtIndex(i);
        if (other && other != &stored && other->IsDerivedFrom(ClassID(Transform)) && !other->IsPersistent())
            return true;
    }
    return false;
}
} // namespace

void Component::CheckConsistency()
{
    Super::CheckConsistency();
    GameObject* gameObject = m_GameObject.Resolve();
    if (!gameObject)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        if (gameObject->GetComponentPtrAtIndex(i) == this)
            return;
    }
    ErrorStringObject(Format("CheckConsistency: GameObject does not reference component %s. Fixing.",
                             GetClassName().c_str()),
                      gameObject->GetInstanceID());
    gameObject->AttachComponent(*this);
    // The game object's own repair may already have given it a fresh Transform;
    // this stored one carries the pose and the place in the hierarchy, so it is
    // the one kept. Two Transforms would leave one of them out of every walk.
    if (IsDerivedFrom(ClassID(Transform)) && HasFreshTransformBesides(*gameObject, *this))
        gameObject->EnsureSingleTransformFirst(true, true);
}

const char* Component::GetName() const
{
    if (GameObject* gameObject = m_GameObject.Resolve())
        return gameObject->GetName();
    return GetClassName().c_str();
}

void Component::SetName(const char* name)
{
    if (GameObject* gameObject = m_GameObject.Resolve())
        gameObject->SetName(name);
}

uint32_t Component::GetTransformChangeInterest()
{
    return 0;
}

void Component::SetTransformChangeInterest(uint32_t)
{
}

void Component::WillBeDestroyed()
{
}

void Component::Deactivate(DeactivationMode)
{
}

bool Component::IsActive() const
{
    GameObject* gameObject = m_GameObject.Resolve();
    return gameObject && gameObject->IsActiveInHierarchy();
}

void Component::SendMessage(const ScriptMessage& message, MessageData& data)
{
    if (GameObject* gameObject = m_GameObject.Resolve())
        gameObject->SendMessage(message, data);
}

template <class TransferFunction>
void Component::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Copying skips the link: the copy keeps the GameObject it has.
    if (transfer.SkipsGameObjectLinks())
        return;
    transfer.Transfer(m_GameObject, "m_GameObject", kMetaFlagGameObjectLink);
}

IMPLEMENT_OBJECT_SERIALIZE(Component)
