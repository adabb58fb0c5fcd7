/*
 * Reports the listener's position, velocity and axes to the audio manager and puts the filter
 * units of its game object into the manager's effect group. Enabling it records the starting
 * position, registers it and attaches the units; a component added later triggers the attachment
 * again. Update and FixedUpdate both resolve the velocity mode first, so a given mode lets just
 * one of them report.
 */
#include "Runtime/AudioVideo/Components/AudioListener.h"

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(AudioListener)
IMPLEMENT_OBJECT_SERIALIZE(AudioListener)

AudioListener::AudioListener(MemoryLabel label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode), m_Node(this), m_LastPosition(0.0f, 0.0f, 0.0f), m_VelocityUpdateMode(kVelocityUpdateAuto)
{
}

// Removal is repeated here for a listener destroyed while still registered, and the node is
// unlinked so that no list keeps pointing into freed memory.
AudioListener::~AudioListener()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioListener(this);
    m_Node.RemoveFromList();
}

void AudioListener::InitializeClass()
{
    // A filter added while the listener already exists would otherwise stay out of the group until
    // the next AddToManager.
    RegisterMessageCallback(
        ClassID(AudioListener), kOnDidAddComponent,
        [](Object* receiver, int, MessageData&) { static_cast<AudioListener*>(receiver)->AttachFilterDSPs(); },
        ClassID(Component));
}

template <class TransferFunction>
void AudioListener::Transfer(TransferFunction& transfer)
{
    // No field of its own is stored, so the velocity mode is not part of the saved data.
    Super::Transfer(transfer);
}

void AudioListener::AddToManager()
{
    // Taken before any update, so the first velocity is not measured from the origin or from where
    // the listener was last disabled.
    m_LastPosition = GetGameObject().GetTransform().GetPosition();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioListener(this);
    AttachFilterDSPs();
}

void AudioListener::RemoveFromManager()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioListener(this);
}

void AudioListener::Update()
{
    if (ResolveVelocityUpdateMode(m_VelocityUpdateMode) == kVelocityUpdateDynamic)
        Update3D();
}

void AudioListener::FixedUpdate()
{
    if (ResolveVelocityUpdateMode(m_VelocityUpdateMode) == kVelocityUpdateFixed)
        Update3D();
}

void AudioListener::Update3D()
{
    Transform& transform = GetGameObject().GetTransform();
    const Vector3f position = transform.GetPosition();
    // Distance moved times the inverse time step: 0.1 units in 0.02 seconds gives 0.1 * 50 = 5
    // units per second. Without a time manager the plain distance is used.
    Vector3f velocity = (position - m_LastPosition) * (GetTimeManager() ? GetTimeManager()->GetInvDeltaTime() : 1.0f);
    if (!std::isfinite(velocity.x) || !std::isfinite(velocity.y) || !std::isfinite(velocity.z))
        velocity = Vector3f(0.0f, 0.0f, 0.0f);
    // The second argument is the direction used when the transformed axis cannot be normalized.
    const Vector3f forward = NormalizeOrDefault(transform.TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)), Vector3f(0.0f, 0.0f, 1.0f));
    const Vector3f up = NormalizeOrDefault(transform.TransformDirection(Vector3f(0.0f, 1.0f, 0.0f)), Vector3f(0.0f, 1.0f, 0.0f));
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetListenerAttributes(position, velocity, forward, up);
    // Stored after the velocity is computed; any earlier and the difference would be zero.
    m_LastPosition = position;
}

void AudioListener::AttachFilterDSPs()
{
    AudioManager* manager = GetAudioManagerPtr();
    AudioKit::ChannelGroup* group = manager ? manager->GetChannelGroupFXIgnoreVolume() : nullptr;
    GameObject* gameObject = GetGameObjectPtr();
    if (!group || !gameObject)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Component& component = gameObject->GetComponentAtIndex(i);
        // Units are made even for disabled filters, which start bypassed, so enabling one later
        // needs no new attachment.
        AudioKit::DSP* unit = GetBuiltinFilterDSP(component, true);
        if (!unit)
            unit = GetScriptFilterDSPOf(component, true);
        if (!unit)
            continue;
        // This method runs repeatedly over the same components, so a unit is taken from its
        // present place before it is added. If the removal fails, it is not added, and the error
        // is logged.
        AudioKit::RESULT result = unit->remove();
        if (result == AudioKit::OK)
            result = group->addDSP(unit, nullptr);
        if (result != AudioKit::OK)
            ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
    }
}

void AudioListener::ReleaseFilterDSPs()
{
    ReleaseBuiltinFilterDSPs(GetGameObjectPtr());
    ReleaseScriptFilters(GetGameObjectPtr());
}
