/*
 * Drives one kit reverb from a zone's stored fields. Edits of a distance or a single property run
 * through Changed, which limits the values and then pushes them; loading copies the preset's row
 * over the fields and pushes too. AddToManager creates or reuses the kit reverb and switches it
 * on, Update moves it with the game object, and RemoveFromManager switches it off but keeps it for
 * the next activation. Without a kit reverb the fields still change, and Activate sends them once
 * there is one.
 */
#include "Runtime/AudioVideo/Components/AudioReverbZone.h"

#include "Runtime/AudioVideo/Components/ReverbPresets.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ClampFinite.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(AudioReverbZone)
IMPLEMENT_OBJECT_SERIALIZE(AudioReverbZone)

AudioReverbZone::AudioReverbZone(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Node(this), m_MinDistance(10.0f), m_MaxDistance(15.0f), m_ReverbPreset(1), m_Room(0),
      m_RoomHF(0), m_DecayTime(1.0f), m_DecayHFRatio(0.5f), m_Reflections(0), m_ReflectionsDelay(0.0f), m_Reverb(0),
      m_ReverbDelay(0.0f), m_HFReference(5000.0f), m_RoomRolloffFactor(0.0f), m_Diffusion(100.0f), m_Density(100.0f),
      m_LFReference(250.0f), m_RoomLF(0), m_KitReverb(nullptr)
{
    // Preset 1's row replaces the property values set in the list above; the two distances are not
    // part of a row and keep 10 and 15.
    ApplyPreset();
}

AudioReverbZone::~AudioReverbZone()
{
    m_Node.RemoveFromList();
    ReleaseReverb();
}

// Values are taken as stored, with no limits applied here. FinishLoading then writes the preset's
// row over the properties, so the stored ones count with a user preset.
template <class TransferFunction>
void AudioReverbZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_MinDistance, "m_MinDistance");
    transfer.Transfer(m_MaxDistance, "m_MaxDistance");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_Reflections, "m_Reflections");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_Reverb, "m_Reverb");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomRolloffFactor, "m_RoomRolloffFactor");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
}

// Changes the fields and tells the kit nothing: a live reverb gets the new distances at the next
// Update, the properties at the next Push.
void AudioReverbZone::Reset()
{
    Super::Reset();
    m_ReverbPreset = 1;
    m_MinDistance = 10.0f;
    m_MaxDistance = 15.0f;
    ApplyPreset();
}

void AudioReverbZone::CheckConsistency()
{
    Super::CheckConsistency();
    // A field that is not a number takes its default: the generic preset's value.
    const AudioKit::REVERB_PROPERTIES& generic = GetReverbPreset(1);
    m_MinDistance = ClampFinite(m_MinDistance, 0.0f, INFINITY, 10.0f);
    // The minimum has to be limited first, as it is the lower bound here: minimum 20 with maximum
    // 15 gives 20 for both. A maximum that is not a number becomes the larger of 15 and the
    // minimum.
    m_MaxDistance = ClampFinite(m_MaxDistance, m_MinDistance, INFINITY, std::max(15.0f, m_MinDistance));
    // Whole numbers cannot be NaN or infinite, so a plain clamp is enough for them.
    m_Room = std::clamp(m_Room, -10000, 0);
    m_RoomHF = std::clamp(m_RoomHF, -10000, 0);
    m_DecayTime = ClampFinite(m_DecayTime, 0.1f, 20.0f, generic.DecayTime);
    m_DecayHFRatio = ClampFinite(m_DecayHFRatio, 0.1f, 2.0f, generic.DecayHFRatio);
    m_Reflections = std::clamp(m_Reflections, -10000, 1000);
    m_ReflectionsDelay = ClampFinite(m_ReflectionsDelay, 0.0f, 0.3f, generic.ReflectionsDelay);
    m_Reverb = std::clamp(m_Reverb, -10000, 2000);
    m_ReverbDelay = ClampFinite(m_ReverbDelay, 0.0f, 0.1f, generic.ReverbDelay);
    m_HFReference = ClampFinite(m_HFReference, 1000.0f, 20000.0f, generic.HFReference);
    m_RoomRolloffFactor = ClampFinite(m_RoomRolloffFactor, 0.0f, 10.0f, 0.0f);
    m_Diffusion = ClampFinite(m_Diffusion, 0.0f, 100.0f, generic.Diffusion);
    m_Density = ClampFinite(m_Density, 0.0f, 100.0f, generic.Density);
    m_LFReference = ClampFinite(m_LFReference, 20.0f, 1000.0f, generic.LFReference);
    m_RoomLF = std::clamp(m_RoomLF, -10000, 0);
}

void AudioReverbZone::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The row goes over the loaded fields before the push, so the fields and the kit agree from
    // the start.
    ApplyPreset();
    Push();
}

// A negative index is treated like the user preset: it has no row, so the zone's own fields fill
// the record.
AudioKit::REVERB_PROPERTIES AudioReverbZone::GetProperties(int preset) const
{
    if (preset >= 0 && preset < kReverbPresetCount)
        return GetReverbPreset(preset);
    // Starts from a zeroed record, so a member not set below is 0.
    AudioKit::REVERB_PROPERTIES p{};
    p.Instance = 0;
    p.Environment = -1;
    p.EnvDiffusion = 1.0f;
    p.Room = m_Room;
    p.RoomHF = m_RoomHF;
    p.RoomLF = m_RoomLF;
    p.DecayTime = m_DecayTime;
    p.DecayHFRatio = m_DecayHFRatio;
    p.DecayLFRatio = 1.0f;
    p.Reflections = m_Reflections;
    p.ReflectionsDelay = m_ReflectionsDelay;
    p.Reverb = m_Reverb;
    p.ReverbDelay = m_ReverbDelay;
    p.ModulationTime = 0.25f;
    p.ModulationDepth = 0.0f;
    p.HFReference = m_HFReference;
    p.LFReference = m_LFReference;
    p.Diffusion = m_Diffusion;
    p.Density = m_Density;
    p.Flags = 0x33F;
    return p;
}

// With the user preset the fields stay as they are, so the values of the last row remain as the
// starting point for edits.
void AudioReverbZone::ApplyPreset()
{
    if (m_ReverbPreset < 0 || m_ReverbPreset >= kReverbPresetCount)
        return;
    const AudioKit::REVERB_PROPERTIES& p = GetReverbPreset(m_ReverbPreset);
    m_Room = p.Room;
    m_RoomHF = p.RoomHF;
    m_RoomLF = p.RoomLF;
    m_DecayTime = p.DecayTime;
    m_DecayHFRatio = p.DecayHFRatio;
    m_Reflections = p.Reflections;
    m_ReflectionsDelay = p.ReflectionsDelay;
    m_Reverb = p.Reverb;
    m_ReverbDelay = p.ReverbDelay;
    m_HFReference = p.HFReference;
    m_LFReference = p.LFReference;
    m_Diffusion = p.Diffusion;
    m_Density = p.Density;
    // The kit's record has no room rolloff.
    m_RoomRolloffFactor = 0.0f;
}

// The distances go first, and the properties follow if the kit took them; whichever call fails is
// reported. With a preset row chosen the row itself is sent, not fields edited since.
void AudioReverbZone::Push()
{
    if (!m_KitReverb)
        return;
    // A zone without a game object sits at the origin.
    const Vector3f position =
        GetGameObjectPtr() ? GetGameObject().GetTransform().GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    const AudioKit::VECTOR at{position.x, position.y, position.z};
    AudioKit::RESULT result = m_KitReverb->set3DAttributes(&at, m_MinDistance, m_MaxDistance);
    const AudioKit::REVERB_PROPERTIES properties = GetProperties(m_ReverbPreset);
    if (result == AudioKit::OK)
        result = m_KitReverb->setProperties(&properties);
    if (result != AudioKit::OK)
        ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
}

// Does nothing without a running kit. A reverb made here is reused by later calls until
// ReleaseReverb drops it.
void AudioReverbZone::Activate()
{
    AudioManager* manager = GetAudioManagerPtr();
    AudioKit::System* system = manager ? manager->GetFMODSystem() : nullptr;
    if (!system)
        return;
    if (!m_KitReverb)
    {
        const AudioKit::RESULT result = system->createReverb(&m_KitReverb);
        if (result != AudioKit::OK)
        {
            ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
            // Kept null so that Push and Update return early and the next Activate tries again.
            m_KitReverb = nullptr;
            return;
        }
    }
    m_KitReverb->setActive(true);
    Push();
    system->update();
}

void AudioReverbZone::ReleaseReverb()
{
    if (m_KitReverb)
        m_KitReverb->release();
    // A null pointer lets the next Activate make a new reverb.
    m_KitReverb = nullptr;
}

// The zone joins the manager's list even when Activate could make no reverb.
void AudioReverbZone::AddToManager()
{
    Activate();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioReverbZone(this);
}

void AudioReverbZone::RemoveFromManager()
{
    // Switched off, not released: the next AddToManager turns the same reverb on again.
    if (m_KitReverb)
        m_KitReverb->setActive(false);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioReverbZone(this);
}

// Sends position and distances and drops the result; changed properties need a Push.
void AudioReverbZone::Update()
{
    if (!m_KitReverb || !GetGameObjectPtr())
        return;
    const Vector3f position = GetGameObject().GetTransform().GetPosition();
    const AudioKit::VECTOR at{position.x, position.y, position.z};
    m_KitReverb->set3DAttributes(&at, m_MinDistance, m_MaxDistance);
}

// The limits come first, or values out of range would reach the kit. They also work across fields:
// a minimum of 20 set while the maximum is 15 raises the maximum to 20.
void AudioReverbZone::Changed()
{
    CheckConsistency();
    Push();
}

void AudioReverbZone::SetMinDistance(float value)
{
    m_MinDistance = value;
    Changed();
}

// A maximum below the minimum is raised to it: 5 with a minimum of 10 is stored as 10.
void AudioReverbZone::SetMaxDistance(float value)
{
    m_MaxDistance = value;
    Changed();
}

// A double holds an int or a float exactly, so one return type serves both kinds. A value outside
// the enum reads as 0.
double AudioReverbZone::GetField(Field field) const
{
    switch (field)
    {
    case kRoom: return m_Room;
    case kRoomHF: return m_RoomHF;
    case kRoomLF: return m_RoomLF;
    case kDecayTime: return m_DecayTime;
    case kDecayHFRatio: return m_DecayHFRatio;
    case kReflections: return m_Reflections;
    case kReflectionsDelay: return m_ReflectionsDelay;
    case kReverb: return m_Reverb;
    case kReverbDelay: return m_ReverbDelay;
    case kHFReference: return m_HFReference;
    case kLFReference: return m_LFReference;
    case kRoomRolloffFactor: return m_RoomRolloffFactor;
    case kDiffusion: return m_Diffusion;
    case kDensity: return m_Density;
    }
    return 0.0;
}

void AudioReverbZone::SetField(Field field, double value)
{
    // Whole-millibel fields: anything past an int's range is past the limits anyway.
    const int whole = std::isfinite(value) ? int(std::clamp(value, -1e9, 1e9)) : 0;
    // A NaN passes through here, and CheckConsistency replaces it with the field's default. Whole
    // fields drop the fraction: -150.7 is stored as -150.
    const float real = float(value);
    switch (field)
    {
    case kRoom: m_Room = whole; break;
    case kRoomHF: m_RoomHF = whole; break;
    case kRoomLF: m_RoomLF = whole; break;
    case kDecayTime: m_DecayTime = real; break;
    case kDecayHFRatio: m_DecayHFRatio = real; break;
    case kReflections: m_Reflections = whole; break;
    case kReflectionsDelay: m_ReflectionsDelay = real; break;
    case kReverb: m_Reverb = whole; break;
    case kReverbDelay: m_ReverbDelay = real; break;
    case kHFReference: m_HFReference = real; break;
    case kLFReference: m_LFReference = real; break;
    case kRoomRolloffFactor: m_RoomRolloffFactor = real; break;
    case kDiffusion: m_Diffusion = real; break;
    case kDensity: m_Density = real; break;
    }
    Changed();
}

// An unchanged index returns early, so fields edited under it are kept.
void AudioReverbZone::SetPreset(int preset)
{
    if (preset == m_ReverbPreset)
        return;
    m_ReverbPreset = preset;
    ApplyPreset();
}
