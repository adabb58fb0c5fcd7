/*
 * Plays a game object's sound through kit channels: one main channel, fed by the clip or by a
 * script filter when there is no clip, and a list of one-shot channels with their own volume
 * scales. Channels play into a dry group, which normally runs through a wet group holding the
 * filters into one of four groups of the manager. Play and PlayOneShot set a channel up under the
 * DSP lock before it is heard; the per-frame step then refreshes its 3D values. Stop or a
 * channel's end takes the filters out and unlists the source once nothing is left.
 */
#include "Runtime/AudioVideo/Components/AudioSource.h"

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/AudioListener.h"
#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(AudioSource)
IMPLEMENT_OBJECT_SERIALIZE(AudioSource)

namespace
{
constexpr float kDefaultMaxDistance = 500.0f;

bool Finite(float v)
{
    return std::isfinite(v);
}

AudioKit::VECTOR ToKit(const Vector3f& v)
{
    return {v.x, v.y, v.z};
}

// Reports a kit failure with the kit's text (routing and playing go on with what they have).
void LogKitFailure(AudioKit::RESULT result, const Object* context)
{
    if (result != AudioKit::OK)
        ErrorStringObject(AudioKit::ErrorText(result), context ? context->GetInstanceID() : 0);
}

// A curve without keys passes; CheckConsistency fills it with a default afterwards.
bool CurveIsFinite(const AnimationCurve& curve)
{
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        const Keyframe& key = curve.GetKey(i);
        if (!Finite(key.time) || !Finite(key.value) || !Finite(key.inSlope) || !Finite(key.outSlope))
            return false;
    }
    return true;
}

// Replaces the whole curve with one key at time 0, which EvaluateClamped reads as a constant. The
// pan level and spread setters store their values this way.
void SetSingleKey(AnimationCurve& curve, float value)
{
    const Keyframe key(0.0f, value);
    curve.Assign(&key, &key + 1);
}

// DSP clocks in a span of seconds. A time from a script may be anything: what
// is not a number is now, and the far future stops at a clock the kit can hold.
uint64_t ClocksOf(double seconds, int rate)
{
    if (!std::isfinite(seconds) || seconds <= 0.0 || rate <= 0)
        return 0;
    // At 48000 a span of 0.5 seconds gives 24000 clocks. The cap lies below 2^63, so the cast is
    // defined and there is still room to add the current clock without wrapping 64 bits.
    return uint64_t(std::min(seconds * double(rate), 9.0e18));
}

// The curve at x, clamped to the curve's time range (one key: its value).
float EvaluateClamped(AnimationCurve& curve, float x)
{
    if (curve.GetKeyCount() == 1)
        return curve.GetKey(0).value;
    return curve.EvaluateClamp(x);
}
} // namespace

AudioSource::AudioSource(MemoryLabel label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode), m_Node(this), m_ScheduledNode(this), m_PlayOnAwake(true), m_Volume(1.0f),
      m_Pitch(1.0f), m_Loop(false), m_Mute(false), m_Priority(128), m_DopplerLevel(1.0f), m_MinDistance(1.0f),
      m_MaxDistance(kDefaultMaxDistance), m_Pan(0.0f), m_RolloffMode(kRolloffLogarithmic), m_BypassEffects(false),
      m_BypassListenerEffects(false), m_BypassReverbZones(false), m_IgnoreListenerVolume(false),
      m_IgnoreListenerPause(false), m_VelocityUpdateMode(kVelocityUpdateAuto), m_ConeInsideAngle(360.0f),
      m_ConeOutsideAngle(360.0f), m_ConeOutsideVolume(1.0f), m_Channel(nullptr), m_DryGroup(nullptr),
      m_WetGroup(nullptr), m_ScriptFilterDSP(nullptr), m_TimeSamples(0), m_IsPausedByUser(true),
      m_HasScheduledStart(false), m_HasScheduledEnd(false), m_LastPosition(0.0f, 0.0f, 0.0f)
{
    // Pan level 1 and spread 0 at every distance. The rolloff curve stays empty here and gets its
    // keys in CheckConsistency.
    SetSingleKey(m_PanLevelCustomCurve, 1.0f);
    SetSingleKey(m_SpreadCustomCurve, 0.0f);
    if (GetAudioManagerPtr())
        ApplyAllSettings();
}

AudioSource::~AudioSource()
{
    // The filters' units leave the chains with their own components (or with the groups released below).
    m_BeingDestroyed = true;
    // Channels stop before the groups they play into are released. With m_BeingDestroyed already
    // set, GetFilterDSPs returns no units, so this Stop does not walk the game object's other
    // components.
    Stop(true);
    ReleaseGroups();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioSource(this);
    m_Node.RemoveFromList();
    m_ScheduledNode.RemoveFromList();
}

void AudioSource::InitializeClass()
{
    // A filter added later joins the chain at once.
    RegisterMessageCallback(
        ClassID(AudioSource), kOnDidAddComponent,
        [](Object* receiver, int, MessageData&) { static_cast<AudioSource*>(receiver)->AttachFilterDSPs(); },
        ClassID(Component));
}

// ---- Stored data.
void AudioSource::Reset()
{
    Super::Reset();
    m_PlayOnAwake = true;
    m_Volume = 1.0f;
    m_Pitch = 1.0f;
    m_Loop = false;
    m_Mute = false;
    m_Priority = 128;
    m_DopplerLevel = 1.0f;
    m_MinDistance = 1.0f;
    m_MaxDistance = kDefaultMaxDistance;
    m_Pan = 0.0f;
    m_RolloffMode = kRolloffLogarithmic;
    m_BypassEffects = m_BypassListenerEffects = m_BypassReverbZones = false;
    // Emptied so that CheckConsistency below puts in the default keys; the defaults are thus
    // written in one place.
    m_RolloffCustomCurve = AnimationCurve();
    m_PanLevelCustomCurve = AnimationCurve();
    m_SpreadCustomCurve = AnimationCurve();
    CheckConsistency();
}

void AudioSource::CheckConsistency()
{
    Super::CheckConsistency();
    // Stored values are outside input: what is not a number takes its default,
    // so nothing that is not finite reaches the kit.
    m_Volume = Finite(m_Volume) ? std::clamp(m_Volume, 0.0f, 1.0f) : 1.0f;
    m_Priority = std::clamp(m_Priority, 0, 255);
    m_Pitch = Finite(m_Pitch) ? std::clamp(m_Pitch, -3.0f, 3.0f) : 1.0f;
    m_DopplerLevel = Finite(m_DopplerLevel) ? std::clamp(m_DopplerLevel, 0.0f, 5.0f) : 1.0f;
    m_MinDistance = Finite(m_MinDistance) ? std::max(m_MinDistance, 0.0f) : 1.0f;
    if (!Finite(m_MaxDistance))
        m_MaxDistance = std::max(kDefaultMaxDistance, m_MinDistance + 0.000001f);
    // Keeps the maximum above small minimums: 0 and 0 become 0 and 0.000001, so dividing by the
    // maximum stays defined. From a minimum of 32 up the addend is lost to float rounding and the
    // two can be equal, which GetRolloffGain allows for.
    m_MaxDistance = std::max(m_MaxDistance, m_MinDistance + 0.000001f);
    if (!Finite(m_Pan))
        m_Pan = 0.0f;
    // One bad key drops the whole curve. This has to run before the tests for empty curves, which
    // then supply the default.
    for (AnimationCurve* curve : {&m_RolloffCustomCurve, &m_PanLevelCustomCurve, &m_SpreadCustomCurve})
        if (!CurveIsFinite(*curve))
            *curve = AnimationCurve();
    // Key times are fractions of the maximum distance, so the default falls from full gain at the
    // source to none at the maximum.
    if (m_RolloffCustomCurve.GetKeyCount() == 0)
    {
        const Keyframe keys[2] = {Keyframe(0.0f, 1.0f), Keyframe(1.0f, 0.0f)};
        m_RolloffCustomCurve.Assign(keys, keys + 2);
    }
    if (m_PanLevelCustomCurve.GetKeyCount() == 0)
        SetSingleKey(m_PanLevelCustomCurve, 1.0f);
    if (m_SpreadCustomCurve.GetKeyCount() == 0)
        SetSingleKey(m_SpreadCustomCurve, 0.0f);
    // A lone key is a constant, so it is moved to time 0 and its value limited to 0 to 1. Curves
    // with more keys keep their values as stored.
    for (AnimationCurve* curve : {&m_RolloffCustomCurve, &m_PanLevelCustomCurve, &m_SpreadCustomCurve})
        if (curve->GetKeyCount() == 1)
            SetSingleKey(*curve, std::clamp(curve->GetKey(0).value, 0.0f, 1.0f));
}

void AudioSource::RescaleCurves(float maxDistance)
{
    // The curves once were in world distances. A maximum distance that cannot
    // divide leaves them as stored (the consistency check repairs the distance).
    if (!Finite(maxDistance) || maxDistance <= 0.0f)
        return;
    // Turns world distances into fractions: with a maximum of 500 a key at 250 moves to 0.5. It
    // must run once per load, as a second pass would shrink the curves again.
    for (AnimationCurve* curve : {&m_RolloffCustomCurve, &m_PanLevelCustomCurve, &m_SpreadCustomCurve})
        curve->ScaleTime(1.0f / maxDistance);
}

template <class TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    // The oldest layout has its own fields and order, so it is read entirely by its own method and
    // nothing below may run for it.
    if (transfer.IsVersionAtMost(1))
    {
        TransferOldestLayout(transfer);
        return;
    }
    transfer.Transfer(m_AudioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    transfer.Align();
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Align();
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan, "Pan2D");
    transfer.Transfer(m_RolloffMode, "rolloffMode");
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_RolloffCustomCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCustomCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCustomCurve, "spreadCustomCurve");
    // Version 2 still kept its curve keys in world distances. The maximum distance has been read
    // by now, which the rescaling depends on.
    if (transfer.IsVersion(2))
        RescaleCurves(m_MaxDistance);
}

template <class TransferFunction>
void AudioSource::TransferOldestLayout(TransferFunction& transfer)
{
    float minVolume = 0.0f, maxVolume = 1.0f, rolloffFactor = 0.1f;
    transfer.Transfer(m_AudioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(minVolume, "m_MinVolume");
    transfer.Transfer(maxVolume, "m_MaxVolume");
    transfer.Transfer(rolloffFactor, "m_RolloffFactor");
    transfer.Transfer(m_Loop, "Loop");
    // The old gain curve, rebuilt in keys that double their distance, this
    // layout having no maximum distance of its own.
    const float maxDistance = kDefaultMaxDistance;
    // With a factor of 0.1 and volume 1, distance 11 gives a divisor of 2 and a gain of 0.5.
    // Distance 0 gives 1 / 0.9, which the maximum volume cuts to 1. A factor above 1 can make the
    // divisor zero or negative close to the source, and the gain before volume is then 1. If the
    // two limits cross, the minimum wins.
    const float volume = m_Volume;
    auto gain = [&](float d) {
        const float divisor = (d - 1.0f) * rolloffFactor + 1.0f;
        const float g = (divisor > 0.0f ? 1.0f / divisor : 1.0f) * volume;
        return std::max(std::min(g, maxVolume), minVolume);
    };
    m_RolloffCustomCurve = AnimationCurve();
    m_RolloffCustomCurve.AddKey(Keyframe(0.0f, gain(0.0f)));
    // Keys fall at 0.1, 0.2, 0.4 and so on up to 409.6, dense where the gain changes fastest. The
    // slopes on each side are measured over a tenth of the key's distance, so a key where a volume
    // limit sets in can have different slopes on its two sides.
    for (float t = 0.1f; t < maxDistance; t *= 2.0f)
    {
        const float step = t / 10.0f;
        m_RolloffCustomCurve.AddKey(
            Keyframe(t, gain(t), (gain(t) - gain(t - step)) / step, (gain(t + step) - gain(t)) / step));
    }
    m_RolloffCustomCurve.AddKey(Keyframe(maxDistance, gain(maxDistance)));
    m_RolloffMode = kRolloffCustom;
    m_MaxDistance = maxDistance;
    // Brings the keys to the fractions used by the current layout: the one at 409.6 ends up at
    // 0.8192.
    RescaleCurves(maxDistance);
}

void AudioSource::FinishLoading(ObjectLoadMode loadMode)
{
    const bool active = GetGameObjectPtr() && GetGameObject().IsActiveInHierarchy();
    if (active)
        SetupGroups();
    ApplyAllSettings();
    // Without this the first 3D update would measure the move from an old or zero position: an
    // object loaded at x = 100 would seem to have covered 100 units in one frame, and the Doppler
    // effect would follow that speed.
    if (active && (loadMode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)))
        m_LastPosition = GetGameObject().GetTransform().GetPosition();
    Super::FinishLoading(loadMode);
}

// Mode 1 skips the base class's step as well as the release, so the source keeps its groups.
void AudioSource::Deactivate(DeactivationMode mode)
{
    if (mode != 1)
    {
        Super::Deactivate(mode);
        ReleaseGroups();
    }
}

// The pointers are cleared even if the kit reports a failure, and the next SetupGroups makes new
// groups.
void AudioSource::ReleaseGroups()
{
    for (AudioKit::ChannelGroup** group : {&m_DryGroup, &m_WetGroup})
    {
        if (*group)
            LogKitFailure((*group)->release(), this);
        *group = nullptr;
    }
}

// ---- Settings.
template <class F>
void AudioSource::ForEachChannel(F&& f)
{
    // The main channel is passed with a null shot, which is how a callback tells it from a
    // one-shot. Callbacks must not add or remove shots, as the list is being walked.
    if (m_Channel)
        f(m_Channel, nullptr);
    for (OneShot* shot : m_OneShots)
        f(shot->channel, shot);
}

// A value that is not finite is ignored and the old volume stays. Each one-shot keeps its own
// scale on top: source volume 0.5 with scale 0.4 plays at 0.2.
void AudioSource::SetVolume(float volume)
{
    if (!Finite(volume))
        return;
    m_Volume = std::clamp(volume, 0.0f, 1.0f);
    ForEachChannel([&](AudioKit::Channel* channel, OneShot* shot) {
        channel->setVolume(shot ? m_Volume * shot->volumeScale : m_Volume);
    });
}

void AudioSource::SetPitch(float pitch)
{
    if (!Finite(pitch))
    {
        if (std::isnan(pitch))
            ErrorStringObject("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!", GetInstanceID());
        else
            ErrorStringObject("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!", GetInstanceID());
        return;
    }
    // Not limited here, whereas CheckConsistency holds stored pitches to -3 to 3.
    m_Pitch = pitch;
    // Without a clip the main channel plays a script filter's unit, which has no sound to take a
    // base frequency from.
    if (m_Channel && !m_AudioClip.IsNull())
        ApplyPitch(m_Channel, m_Pitch);
    for (OneShot* shot : m_OneShots)
        ApplyPitch(shot->channel, m_Pitch);
}

// Starts from the sound's default frequency rather than the channel's current one, so repeated
// calls do not build up: 44100 at pitch 2 is 88200 however often it is applied. A channel without
// a sound is left alone.
void AudioSource::ApplyPitch(AudioKit::Channel* channel, float pitch)
{
    AudioKit::Sound* sound = nullptr;
    float frequency = 0.0f;
    if (channel->getCurrentSound(&sound) != AudioKit::OK || !sound ||
        sound->getDefaults(&frequency, nullptr, nullptr, nullptr) != AudioKit::OK)
        return;
    channel->setFrequency(frequency * pitch);
}

void AudioSource::SetDopplerLevel(float level)
{
    if (!Finite(level))
        return;
    m_DopplerLevel = std::clamp(level, 0.0f, 5.0f);
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->set3DDopplerLevel(m_DopplerLevel); });
}

void AudioSource::SetPriority(int priority)
{
    m_Priority = std::clamp(priority, 0, 255);
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->setPriority(m_Priority); });
}

void AudioSource::SetMute(bool mute)
{
    m_Mute = mute;
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->setMute(m_Mute); });
}

// A minimum above the maximum pulls the maximum up with it, so the pair sent to the kit stays in
// order. The two may be equal.
void AudioSource::SetMinDistance(float distance)
{
    if (!Finite(distance))
        return;
    m_MinDistance = std::max(distance, 0.0f);
    m_MaxDistance = std::max(m_MaxDistance, m_MinDistance);
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->set3DMinMaxDistance(m_MinDistance, m_MaxDistance); });
}

// Here the minimum stands and the new maximum gives way: 5 with a minimum of 10 becomes 10.
void AudioSource::SetMaxDistance(float distance)
{
    if (!Finite(distance))
        return;
    m_MaxDistance = std::max(distance, m_MinDistance);
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->set3DMinMaxDistance(m_MinDistance, m_MaxDistance); });
}

void AudioSource::SetPan(float pan)
{
    if (!Finite(pan))
        return;
    m_Pan = std::clamp(pan, -1.0f, 1.0f);
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->setPan(m_Pan); });
}

void AudioSource::SetLoop(bool loop)
{
    m_Loop = loop;
    if (m_Channel)
        m_Channel->setMode(m_Loop ? AudioKit::MODE_LOOP_NORMAL : AudioKit::MODE_LOOP_OFF);
    // One-shots are kept from looping whatever the source's setting: a looping shot would not end,
    // and its record is freed when the channel ends or the source stops them.
    for (OneShot* shot : m_OneShots)
        shot->channel->setMode(AudioKit::MODE_LOOP_OFF);
}

// Reads the first key, so for a curve with several keys this is the level at its start and not the
// one in use at the listener's distance.
float AudioSource::GetPanLevel() const
{
    return m_PanLevelCustomCurve.GetKeyCount() ? m_PanLevelCustomCurve.GetKey(0).value : 1.0f;
}

// Replaces a distance curve with a constant. No channel is touched here; Update3D sends the level
// at its next run.
void AudioSource::SetPanLevel(float level)
{
    if (Finite(level))
        SetSingleKey(m_PanLevelCustomCurve, std::clamp(level, 0.0f, 1.0f));
}

float AudioSource::GetSpread() const
{
    return 360.0f * (m_SpreadCustomCurve.GetKeyCount() ? m_SpreadCustomCurve.GetKey(0).value : 0.0f);
}

// Stored as a fraction of the full circle: 90 degrees becomes 0.25. GetSpread and Update3D
// multiply by 360 again.
void AudioSource::SetSpread(float degrees)
{
    if (Finite(degrees))
        SetSingleKey(m_SpreadCustomCurve, std::clamp(degrees, 0.0f, 360.0f) / 360.0f);
}

// The flag helps choose the manager's group, so a change has to go through the routing again.
void AudioSource::SetIgnoreListenerVolume(bool ignore)
{
    if (ignore == m_IgnoreListenerVolume)
        return;
    m_IgnoreListenerVolume = ignore;
    SetupGroups();
}

void AudioSource::SetBypassEffects(bool bypass)
{
    m_BypassEffects = bypass;
    SetupGroups();
}

void AudioSource::SetBypassListenerEffects(bool bypass)
{
    m_BypassListenerEffects = bypass;
    SetupGroups();
}

void AudioSource::SetBypassReverbZones(bool bypass)
{
    m_BypassReverbZones = bypass;
    SetupGroups();
}

AudioClip* AudioSource::GetAudioClip() const
{
    return m_AudioClip;
}

// Setting the same clip again does not interrupt it. A different one stops the main channel and
// the one-shots before the reference changes.
void AudioSource::SetAudioClip(AudioClip* clip)
{
    if (m_AudioClip.GetInstanceID() == (clip ? clip->GetInstanceID() : 0))
        return;
    Stop(true);
    m_AudioClip = clip;
}

// Sends the stored values through the setters, so a new channel gets the same limits and calls as
// a later change. The cone has no setter here and goes to the channels directly. It also rebuilds
// the routing, so callers need not do that first.
void AudioSource::ApplyAllSettings()
{
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) {
        channel->set3DConeSettings(m_ConeInsideAngle, m_ConeOutsideAngle, m_ConeOutsideVolume);
    });
    SetupGroups();
    SetDopplerLevel(m_DopplerLevel);
    SetPitch(m_Pitch);
    SetPriority(m_Priority);
    SetMinDistance(m_MinDistance);
    SetMaxDistance(m_MaxDistance);
    SetPan(m_Pan);
    SetVolume(m_Volume);
    SetLoop(m_Loop);
    SetMute(m_Mute);
    if (AudioClip* clip = m_AudioClip; clip && m_Channel)
        m_Channel->setMode(clip->Is3D() ? AudioKit::MODE_3D : AudioKit::MODE_2D);
}

// ---- Routing.
void AudioSource::SetupGroups()
{
    // May be called at any time and again: the groups are created if missing, then hung in place
    // according to the current flags. Without a kit system it leaves everything as it is.
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || !manager->GetFMODSystem())
        return;
    AudioKit::System* system = manager->GetFMODSystem();
    if (!m_DryGroup)
        LogKitFailure(system->createChannelGroup("Dry Group", &m_DryGroup), this);
    if (!m_WetGroup)
        LogKitFailure(system->createChannelGroup("Wet Group", &m_WetGroup), this);
    // Two flags pick one of four groups. With both off, the source passes the listener's filters
    // and follows the listener's volume.
    AudioKit::ChannelGroup* target = m_BypassListenerEffects
                                         ? (m_IgnoreListenerVolume ? manager->GetChannelGroupNoFXIgnoreVolume()
                                                                   : manager->GetChannelGroupNoFXUseVolume())
                                         : (m_IgnoreListenerVolume ? manager->GetChannelGroupFXIgnoreVolume()
                                                                   : manager->GetChannelGroupFXUseVolume());
    if (target && m_DryGroup && m_WetGroup)
    {
        // Normally dry runs into wet and wet into the target. With effects bypassed the dry group
        // goes straight to the target, past the wet group where the filters sit.
        if (m_BypassEffects)
            LogKitFailure(target->addGroup(m_DryGroup), this);
        else
        {
            LogKitFailure(m_WetGroup->addGroup(m_DryGroup), this);
            LogKitFailure(target->addGroup(m_WetGroup), this);
        }
    }
    // The built-in filters' units are switched as well as routed around; script filters' units are
    // not touched by this loop.
    if (GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (AudioKit::DSP* unit = GetBuiltinFilterDSP(gameObject->GetComponentAtIndex(i), true))
                unit->setActive(!m_BypassEffects);
    // -10000 millibels is -100 dB, the same floor the reverb zones use for their room level, so a
    // bypassing source adds practically nothing to the reverb.
    AudioKit::REVERB_CHANNELPROPERTIES reverb{0, m_BypassReverbZones ? -10000 : 0, 0, nullptr};
    ForEachChannel([&](AudioKit::Channel* channel, OneShot*) { channel->setReverbProperties(&reverb); });
}

// Lists the units in component order, which Play relies on when it takes the first one. The create
// flag reaches the script filters alone. Returns false when there is nothing to list, also while
// the source is being destroyed.
bool AudioSource::GetFilterDSPs(std::vector<AudioKit::DSP*>& units, bool create)
{
    units.clear();
    GameObject* gameObject = m_BeingDestroyed ? nullptr : GetGameObjectPtr();
    if (!gameObject)
        return false;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Component& component = gameObject->GetComponentAtIndex(i);
        AudioKit::DSP* unit = GetBuiltinFilterDSP(component, true);
        if (!unit)
            unit = GetScriptFilterDSPOf(component, create);
        if (unit)
            units.push_back(unit);
    }
    return !units.empty();
}

// Without a wet group there is no chain to join, so a filter added before the groups exist waits
// for the next Play or PlayOneShot.
void AudioSource::AttachFilterDSPs()
{
    if (!m_WetGroup)
        return;
    std::vector<AudioKit::DSP*> units;
    GetFilterDSPs(units, true);
    for (AudioKit::DSP* unit : units)
    {
        // This unit is the sound source of the main channel and not a filter on the way, so it
        // must stay out of the group's chain.
        if (unit == m_ScriptFilterDSP)
            continue;
        // Taken out before it is added, so attaching again does not leave a unit in the chain
        // twice.
        LogKitFailure(unit->remove(), this);
        LogKitFailure(m_WetGroup->addDSP(unit, nullptr), this);
    }
}

// Passes false so that no script filter's unit is made just to be removed.
void AudioSource::RemoveFilterDSPs()
{
    std::vector<AudioKit::DSP*> units;
    GetFilterDSPs(units, false);
    for (AudioKit::DSP* unit : units)
        LogKitFailure(unit->remove(), this);
}

// ---- Playback.
bool AudioSource::ListenerPausesMe() const
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager && manager->GetPause() && !m_IgnoreListenerPause;
}

// A delay of 0 starts at once, a positive one is a time on the DSP clock counted from its origin,
// and a negative one is a wait from now; StartScheduled tells them apart. A value that is not
// finite counts as 0.
void AudioSource::Play(double delay)
{
    if (!std::isfinite(delay))
        delay = 0.0;
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || manager->IsAudioDisabled())
        return;
    if (!GetEnabled() || !IsActive())
    {
        WarningStringObject("Can not play a disabled audio source", GetInstanceID());
        return;
    }
    SetupGroups();
    AudioClip* clip = m_AudioClip;
    // A clip that is not ready leaves things as they were: a channel already playing goes on.
    if (clip && !clip->IsReadyToPlay())
        return;

    if (m_Channel)
    {
        // The dry group may have been released and made anew since the channel started, so the
        // channel is put into the current one.
        m_Channel->setChannelGroup(m_DryGroup);
        bool paused = false;
        if (m_Channel->getPaused(&paused) == AudioKit::OK && paused)
        {
            // A paused source resumes where it was.
            ApplyAllSettings();
            // A listener pause still holds the source, so a resume during it leaves the channel
            // paused and lists the source as such. The delay plays no part in a resume.
            const bool listenerPaused = ListenerPausesMe();
            m_Channel->setPaused(listenerPaused);
            if (clip)
                m_Channel->setMode(clip->Is3D() ? AudioKit::MODE_3D : AudioKit::MODE_2D);
            manager->AddAudioSource(this, listenerPaused);
            return;
        }
        // A running source starts over, while its one-shots play on.
        Stop(false);
    }

    if (clip)
        m_Channel = clip->CreateChannel(this);
    else
    {
        // Without a clip the first filter unit decides. If it belongs to a built-in filter there
        // is nothing to generate sound, so a warning is given; with no units at all the method
        // ends quietly further down.
        std::vector<AudioKit::DSP*> units;
        if (GetFilterDSPs(units, true))
        {
            ScriptAudioFilter* filter = GetScriptFilterOfUnit(units.front());
            if (!filter)
            {
                WarningStringObject(Format("Only custom filters can be played. Please add a custom filter or an "
                                           "audioclip to the audiosource (%s).",
                                           GetGameObjectPtr() ? GetGameObject().GetName() : ""),
                                    GetInstanceID());
                return;
            }
            SetScriptFilterPlayingSource(filter, this);
            // Has to be set before AttachFilterDSPs runs, which skips this unit. It is then taken
            // out of any chain it was in, because playDSP makes it the start of a channel.
            m_ScriptFilterDSP = units.front();
            LogKitFailure(m_ScriptFilterDSP->remove(), this);
            LogKitFailure(manager->GetFMODSystem()->playDSP(AudioKit::CHANNEL_FREE, m_ScriptFilterDSP, true, &m_Channel),
                          this);
            if (m_Channel)
                LogKitFailure(m_Channel->setMode(AudioKit::MODE_3D), this);
        }
    }
    if (!m_Channel)
        return;

    // The filters go into the source's group before its channel starts: with
    // the mixer between the two, a filter that adds or makes sound would be
    // heard alone first (on a busy machine for many blocks).
    AudioKit::System* system = manager->GetFMODSystem();
    // Each way out from here on has to pass unlockDSP, or the mixer stays held.
    system->lockDSP();
    m_Channel->setChannelGroup(m_DryGroup);
    AttachFilterDSPs();
    // A plain pointer with its lowest bit clear marks the main channel; one-shots set that bit.
    // AudioSourceRolloffCallback depends on the difference.
    m_Channel->setUserData(this);
    ApplyAllSettings();
    // The first block should already have the right place and pan level, so the 3D values go in
    // while the channel is still silent.
    Update3D(m_Channel);
    if (clip)
        clip->OnChannelStarted(m_Channel);
    // Starts at the position kept by SetTime or SetTimeSamples, which can be set before there is a
    // channel.
    m_Channel->setPosition(m_TimeSamples, AudioKit::TIMEUNIT_PCM);

    manager->ScheduleAudioSource(this, delay);
    m_IsPausedByUser = false;
    const bool listenerPaused = ListenerPausesMe();
    // A delayed start stays paused until the manager's update has put its
    // start on the DSP clock, so no buffer of it sounds early.
    m_Channel->setPaused(listenerPaused || delay != 0.0);
    system->unlockDSP();
    manager->AddAudioSource(this, listenerPaused);
}

void AudioSource::StartScheduled()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || !m_Channel)
        return;
    // With a rate of 48000, a delay of 2 starts 96000 clocks after the origin and a delay of -2
    // starts 96000 clocks after the current clock. The kit takes the 64-bit clock as two 32-bit
    // halves.
    if (m_PlayDelay != 0.0)
    {
        const int rate = manager->GetOutputSampleRate();
        const uint64_t start = m_PlayDelay > 0.0 ? manager->GetDSPClockOrigin() + ClocksOf(m_PlayDelay, rate)
                                                 : manager->GetDSPClock() + ClocksOf(-m_PlayDelay, rate);
        m_Channel->setDelay(AudioKit::DELAYTYPE_DSPCLOCK_START, unsigned(start >> 32), unsigned(start));
        m_HasScheduledStart = true;
    }
    // Asked again here because the user or the listener may have paused since Play. Without that,
    // a delayed start would undo the pause.
    const bool paused = m_IsPausedByUser || ListenerPausesMe();
    m_Channel->setPaused(paused);
    manager->AddAudioSource(this, paused);
}

// Adds a channel beside the main one, so several shots can overlap. The source owns the record and
// deletes it in Stop, OnChannelEnded or UpdateChannels.
void AudioSource::PlayOneShot(AudioClip& clip, float volumeScale)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || manager->IsAudioDisabled())
        return;
    if (!GetEnabled() || !IsActive())
    {
        WarningStringObject("Can not play a disabled audio source", GetInstanceID());
        return;
    }
    SetupGroups();
    auto* shot = new OneShot();
    shot->clip = &clip;
    shot->volumeScale = volumeScale;
    shot->source = this;
    shot->channel = clip.CreateChannel(this);
    // As in Play: the filters and the shot are heard from the same block.
    AudioKit::System* system = manager->GetFMODSystem();
    system->lockDSP();
    AttachFilterDSPs();
    // A clip that gives no channel leaves no record behind, and the lock taken above is given back
    // first.
    if (!shot->channel)
    {
        system->unlockDSP();
        delete shot;
        return;
    }
    // A record from new is aligned to more than one byte, so the lowest bit of its address is free
    // to mark it as a one-shot.
    shot->channel->setUserData(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(shot) | 1));
    shot->channel->setChannelGroup(m_DryGroup);
    const AudioKit::VECTOR position = ToKit(GetGameObject().GetTransform().GetPosition());
    // A shot starts with no velocity, so no Doppler shift applies until an update measures the
    // motion.
    const AudioKit::VECTOR still{0, 0, 0};
    shot->channel->set3DAttributes(&position, &still);
    // Listed before the settings are applied, as ApplyAllSettings reaches one-shots through this
    // list; otherwise the volume scale would not get to the channel.
    m_OneShots.push_back(shot);
    ApplyAllSettings();
    const bool listenerPaused = ListenerPausesMe();
    shot->channel->setPaused(listenerPaused);
    system->unlockDSP();
    manager->AddAudioSource(this, listenerPaused);
}

// Holds the main channel alone; one-shots play on. The flag is set even without a channel.
void AudioSource::Pause()
{
    m_IsPausedByUser = true;
    if (m_Channel)
        m_Channel->setPaused(true);
}

// With stopOneShots false, running shots keep their channels and the filters they are heard
// through. The scheduled marks are dropped with the main channel, as they describe its delays.
void AudioSource::Stop(bool stopOneShots)
{
    m_HasScheduledStart = false;
    m_HasScheduledEnd = false;
    if (m_Channel)
        m_Channel->stop();
    m_Channel = nullptr;
    if (stopOneShots)
    {
        for (OneShot* shot : m_OneShots)
        {
            shot->channel->stop();
            delete shot;
        }
        m_OneShots.clear();
    }
    // Detaches the unit that served as sound source and tells its filter that no source plays it
    // now. Clearing the pointer lets AttachFilterDSPs treat the unit as an ordinary filter again.
    if (m_ScriptFilterDSP)
    {
        LogKitFailure(m_ScriptFilterDSP->remove(), this);
        if (ScriptAudioFilter* filter = GetScriptFilterOfUnit(m_ScriptFilterDSP))
            SetScriptFilterPlayingSource(filter, nullptr);
        m_ScriptFilterDSP = nullptr;
    }
    // The filters leave the chain, and the source leaves the manager, when neither kind of channel
    // is left.
    if (m_OneShots.empty())
    {
        RemoveFilterDSPs();
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->RemoveAudioSource(this);
    }
}

// Matches the ended channel against the main one first, then the one-shots. A channel found in
// neither, such as one already replaced, is ignored, so a late report cannot end newer playback.
void AudioSource::OnChannelEnded(AudioKit::Channel* channel)
{
    if (channel == m_Channel)
    {
        m_HasScheduledStart = false;
        m_Channel = nullptr;
    }
    else
    {
        auto found = std::find_if(m_OneShots.begin(), m_OneShots.end(),
                                  [&](const OneShot* shot) { return shot->channel == channel; });
        if (found == m_OneShots.end())
            return;
        (*found)->channel->stop();
        delete *found;
        m_OneShots.erase(found);
    }
    // The same closing step as in Stop: with the last channel gone, the filters come out and the
    // source is unlisted.
    if (!m_Channel && m_OneShots.empty())
    {
        RemoveFilterDSPs();
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->RemoveAudioSource(this);
    }
}

// Concerns the main channel; one-shots do not count. Unless the user paused it, an existing
// channel counts as playing even while a delayed start or the listener holds it. After a user
// pause the kit's own state decides.
bool AudioSource::IsPlaying() const
{
    bool paused = false;
    if (!m_Channel || m_Channel->getPaused(&paused) != AudioKit::OK)
        return false;
    if (!m_IsPausedByUser)
        return true;
    bool playing = false;
    m_Channel->isPlaying(&playing);
    return playing && !paused;
}

float AudioSource::GetTime() const
{
    if (m_Channel)
    {
        unsigned int milliseconds = 0;
        m_Channel->getPosition(&milliseconds, AudioKit::TIMEUNIT_MS);
        return float(milliseconds) / 1000.0f;
    }
    AudioClip* clip = m_AudioClip;
    // Before there is a channel, the kept sample position is converted: 22050 samples at 44100 are
    // 0.5 seconds. Without a clip or a valid frequency the time is 0.
    return clip && clip->GetFrequency() > 0 ? float(m_TimeSamples) / float(clip->GetFrequency()) : 0.0f;
}

void AudioSource::SetTime(float seconds)
{
    if (!Finite(seconds) || seconds < 0.0f)
        seconds = 0.0f;
    // Calculated in double because float cannot hold 4294967295 exactly and would round it up past
    // the range of the cast.
    if (m_Channel)
        m_Channel->setPosition(unsigned(std::min(double(seconds) * 1000.0, 4294967295.0)), AudioKit::TIMEUNIT_MS);
    AudioClip* clip = m_AudioClip;
    // Kept as samples for the next Play: 1.5 seconds at 44100 is 66150. Without a clip there is no
    // rate to convert with, so the position falls back to 0.
    m_TimeSamples = clip ? unsigned(std::min(double(seconds) * double(clip->GetFrequency()), 4294967295.0)) : 0;
}

unsigned int AudioSource::GetTimeSamples() const
{
    if (!m_Channel)
        return m_TimeSamples;
    unsigned int samples = 0;
    m_Channel->getPosition(&samples, AudioKit::TIMEUNIT_PCM);
    return samples;
}

// Stored as well as sent, so the next Play starts here too.
void AudioSource::SetTimeSamples(unsigned int samples)
{
    if (m_Channel)
        m_Channel->setPosition(samples, AudioKit::TIMEUNIT_PCM);
    m_TimeSamples = samples;
}

// The time counts from the DSP clock's origin: 0.5 at a rate of 48000 is the origin plus 24000
// clocks. A time of 0 or less gives the origin itself. Needs a channel, so it has no effect before
// Play.
void AudioSource::SetScheduledStartTime(double time)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!m_Channel || !manager || !std::isfinite(time))
        return;
    m_HasScheduledStart = true;
    const uint64_t clock = manager->GetDSPClockOrigin() + ClocksOf(time, manager->GetOutputSampleRate());
    m_Channel->setDelay(AudioKit::DELAYTYPE_DSPCLOCK_START, unsigned(clock >> 32), unsigned(clock));
}

void AudioSource::SetScheduledEndTime(double time)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!m_Channel || !manager || !std::isfinite(time))
        return;
    // The mark tells ShiftScheduledTimes that this channel has an end to move.
    m_HasScheduledEnd = true;
    const uint64_t clock = manager->GetDSPClockOrigin() + ClocksOf(time, manager->GetOutputSampleRate());
    m_Channel->setDelay(AudioKit::DELAYTYPE_DSPCLOCK_END, unsigned(clock >> 32), unsigned(clock));
}

// Moves the start and the end by the same number of clocks, so the time between them is unchanged.
// A delay that was not set is skipped.
void AudioSource::ShiftScheduledTimes(uint64_t clocks)
{
    if (!m_Channel)
        return;
    for (const auto& [has, type] : {std::pair{m_HasScheduledStart, AudioKit::DELAYTYPE_DSPCLOCK_START},
                                    std::pair{m_HasScheduledEnd, AudioKit::DELAYTYPE_DSPCLOCK_END}})
    {
        unsigned int hi = 0, lo = 0;
        if (!has || m_Channel->getDelay(type, &hi, &lo) != AudioKit::OK)
            continue;
        // Joined into 64 bits before adding, so a carry reaches the upper half: high 0 and low
        // 0xFFFFFFFF plus 1 gives high 1 and low 0.
        const uint64_t moved = ((uint64_t(hi) << 32) | lo) + clocks;
        m_Channel->setDelay(type, unsigned(moved >> 32), unsigned(moved));
    }
}

void AudioSource::GetOutputData(float* data, int count, int channel) const
{
    if (m_Channel && data)
        m_Channel->getWaveData(data, count, channel);
}

void AudioSource::GetSpectrumData(float* data, int count, int channel, int window) const
{
    if (m_Channel && data)
        m_Channel->getSpectrum(data, count, channel, AudioKit::DSP_FFT_WINDOW(window));
}

void AudioSource::PauseForListener()
{
    if (m_IgnoreListenerPause)
        return;
    // Pause sets the user flag too, so IsPlaying turns false while the listener is paused. The
    // one-shots have no such flag and are held directly.
    if (IsPlaying())
    {
        Pause();
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->AddAudioSource(this, true);
    }
    for (OneShot* shot : m_OneShots)
        shot->channel->setPaused(true);
}

// Deals with the shots alone; the main channel is not resumed here. A source that ignores the
// listener's pause has its shots running in either case.
void AudioSource::ResumeOneShotsForListener(bool listenerPaused)
{
    for (OneShot* shot : m_OneShots)
        shot->channel->setPaused(listenerPaused && !m_IgnoreListenerPause);
}

void AudioSource::ReleaseFMODObjects()
{
    // Channels go first, then the filters' units, then the groups that held them, so nothing is
    // released while a channel still plays through it.
    Stop(true);
    ReleaseBuiltinFilterDSPs(GetGameObjectPtr());
    ReleaseScriptFilters(GetGameObjectPtr());
    ReleaseGroups();
}

void AudioSource::AddToManager()
{
    // The IsPlaying test keeps a source that already plays from starting over.
    if (m_PlayOnAwake && IsApplicationPlaying() && !IsPlaying() && IsActive() && GetEnabled())
        Play(0.0);
}

// One-shots are cut off as well, since nothing may sound from a source that is no longer managed.
void AudioSource::RemoveFromManager()
{
    Stop(true);
}

// ---- 3D.
int AudioSource::ResolvedUpdateMode()
{
    return ResolveVelocityUpdateMode(m_VelocityUpdateMode);
}

// The resolved mode lets either this step or FixedUpdate do the work, so the channels are not
// updated by both.
void AudioSource::Update()
{
    if (ResolvedUpdateMode() == kVelocityUpdateDynamic)
        UpdateChannels();
}

void AudioSource::FixedUpdate()
{
    if (ResolvedUpdateMode() == kVelocityUpdateFixed)
        UpdateChannels();
}

void AudioSource::UpdateChannels()
{
    if (!GetEnabled() || !IsActive())
        return;
    // The index moves on when a shot stays. Erasing brings the next shot to the same index, so
    // advancing then would skip it.
    for (size_t i = 0; i < m_OneShots.size();)
    {
        OneShot* shot = m_OneShots[i];
        bool playing = false;
        if (shot->channel->isPlaying(&playing) == AudioKit::OK && playing && Update3D(shot->channel))
        {
            ++i;
            continue;
        }
        shot->channel->stop();
        delete shot;
        m_OneShots.erase(m_OneShots.begin() + ptrdiff_t(i));
    }
    if (m_Channel)
    {
        bool paused = false;
        const AudioKit::RESULT result = m_Channel->getPaused(&paused);
        // The kit has dropped the channel, so the pointer is cleared before anything else uses it.
        // A paused channel is kept but gets no 3D update until it runs again.
        if (result == AudioKit::ERR_INVALID_HANDLE)
        {
            m_HasScheduledStart = false;
            m_Channel = nullptr;
        }
        else if (!paused)
            Update3D(m_Channel);
    }
}

// Returns false when the kit no longer knows the channel, on which UpdateChannels drops a
// one-shot.
bool AudioSource::Update3D(AudioKit::Channel* channel)
{
    bool playing = false;
    if (channel->isPlaying(&playing) == AudioKit::ERR_INVALID_HANDLE)
        return false;
    Transform& transform = GetGameObject().GetTransform();
    const Vector3f position = transform.GetPosition();
    // Speed is the move since the last update times the inverse frame time: 0.1 units at 50 steps
    // per second is 5 units per second. A rigidbody's own velocity replaces the estimate when the
    // physics module is there.
    Vector3f velocity = (position - m_LastPosition) * (GetTimeManager() ? GetTimeManager()->GetInvDeltaTime() : 1.0f);
    if (Component* body = GetGameObject().FindComponentDerivedFrom(ClassID(Rigidbody)))
        if (PhysicsModuleInterface* physics = GetPhysicsInterface())
            velocity = physics->GetRigidbodyVelocity(*body);
    // A time step near zero can make the estimate infinite or NaN, which must not reach the kit.
    if (!Finite(velocity.x) || !Finite(velocity.y) || !Finite(velocity.z))
        velocity = Vector3f(0.0f, 0.0f, 0.0f);
    const Vector3f euler = QuaternionToEuler(transform.GetRotation());
    const float length = std::sqrt(euler.x * euler.x + euler.y * euler.y + euler.z * euler.z);
    AudioKit::VECTOR orientation = length > 0.0001f ? ToKit(euler / length) : AudioKit::VECTOR{0, 0, 1};
    channel->set3DConeOrientation(&orientation);
    const AudioKit::VECTOR kitPosition = ToKit(position);
    const AudioKit::VECTOR kitVelocity = ToKit(velocity);
    channel->set3DAttributes(&kitPosition, &kitVelocity);

    AudioManager* manager = GetAudioManagerPtr();
    if (AudioListener* listener = manager ? manager->GetFirstAudioListener() : nullptr)
    {
        const Vector3f offset = position - listener->GetLastPosition();
        const float distance = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
        // The curves are read at the distance as a share of the maximum: 125 of 500 is 0.25. A
        // spread value of 0.5 there is sent as 180 degrees. Without a listener the channel keeps
        // its last levels.
        const float x = m_MaxDistance > 0.0f ? distance / m_MaxDistance : 0.0f;
        channel->set3DPanLevel(EvaluateClamped(m_PanLevelCustomCurve, x));
        if (!m_AudioClip.IsNull())
            channel->set3DSpread(EvaluateClamped(m_SpreadCustomCurve, x) * 360.0f);
        UpdateLowPassFromCurve(GetGameObject(), x);
    }
    // Stored after the velocity is taken, as the starting point for the next measurement.
    m_LastPosition = position;
    return true;
}

float AudioSource::GetRolloffGain(float distance) const
{
    const float minimum = m_MinDistance;
    const float maximum = m_MaxDistance;
    float gain = 1.0f;
    switch (m_RolloffMode)
    {
    case kRolloffLogarithmic:
    {
        AudioManager* manager = GetAudioManagerPtr();
        const float scale = manager ? manager->GetRolloffScale() : 1.0f;
        // The scale stretches the part beyond the minimum: minimum 1, distance 11 and scale 2
        // count as distance 21, so the gain is 1/21 and not 1/11. Inside the minimum it has no
        // effect.
        if (minimum < distance && scale != 1.0f)
            distance = minimum + scale * (distance - minimum);
        // Closer than the minimum the quotient exceeds 1 and the clamp at the end cuts it to full
        // gain. The floor avoids a division by zero; a minimum of 0 gives silence everywhere.
        gain = minimum / std::max(distance, 0.000001f);
        break;
    }
    case kRolloffLinear:
    {
        // With minimum 1 and maximum 501, distance 126 gives 375 / 500 = 0.75. Past the maximum
        // the value is negative and ends as 0. Equal distances leave no range to divide by and
        // give full gain.
        const float range = maximum - minimum;
        gain = range <= 0.0f ? 1.0f : (maximum - distance) / range;
        break;
    }
    case kRolloffCustom:
        gain = maximum > 0.0f ? const_cast<AnimationCurve&>(m_RolloffCustomCurve).Evaluate(distance / maximum) : 1.0f;
        break;
    default: break;
    }
    // A result that is not finite turns into silence rather than full volume.
    return Finite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;
}

// Finds the source behind a channel by the lowest bit of its user data: set means a one-shot
// record, whose source is read after clearing the bit, and clear means the source itself. Without
// user data the gain is 0. The record must outlive its channel's use of this callback.
float AudioSourceRolloffCallback(AudioKit::Channel* channel, float distance)
{
    void* userData = nullptr;
    if (!channel || channel->getUserData(&userData) != AudioKit::OK || !userData)
        return 0.0f;
    const uintptr_t bits = reinterpret_cast<uintptr_t>(userData);
    const AudioSource* source = (bits & 1) ? reinterpret_cast<const OneShot*>(bits & ~uintptr_t(1))->source
                                           : static_cast<const AudioSource*>(userData);
    return source ? source->GetRolloffGain(distance) : 0.0f;
}
