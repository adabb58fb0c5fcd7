/*
 * Keeps one kit effect unit per filter component and feeds it the component's stored values. The
 * base class makes the unit on demand, bypasses it and releases it; each derived constructor picks
 * the unit type, and its PushParameters maps fields to the kit's parameter indexes. Setters store
 * a value and call Update, which does nothing while no unit exists, so the value waits in the
 * field until GetDSP makes a unit and pushes everything. Limits are applied in CheckConsistency,
 * not in the setters or the push.
 */
#include "Runtime/AudioVideo/Components/AudioFilter.h"

#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Components/ReverbPresets.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ClampFinite.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(AudioFilter)
IMPLEMENT_CLASS(AudioLowPassFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioLowPassFilter)
IMPLEMENT_CLASS(AudioHighPassFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioHighPassFilter)
IMPLEMENT_CLASS(AudioEchoFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioEchoFilter)
IMPLEMENT_CLASS(AudioDistortionFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioDistortionFilter)
IMPLEMENT_CLASS(AudioChorusFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioChorusFilter)
IMPLEMENT_CLASS(AudioReverbFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioReverbFilter)

// ---- AudioFilter.
AudioFilter::AudioFilter(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_DSPType(kNoUnit), m_DSP(nullptr)
{
}

// The unit belongs to the filter, so it is released with it. This needs no virtual call, which
// matters because the derived part is already gone here.
AudioFilter::~AudioFilter()
{
    ReleaseDSP();
}

AudioKit::DSP* AudioFilter::GetDSP()
{
    // An existing unit is returned as it is, with no new push. The kNoUnit test covers a filter
    // whose derived constructor has set no type.
    if (m_DSP || m_DSPType == kNoUnit)
        return m_DSP;
    AudioManager* manager = GetAudioManagerPtr();
    // No manager or no kit system gives null without an error; m_DSP stays null, so the next call
    // tries again.
    AudioKit::System* system = manager ? manager->GetFMODSystem() : nullptr;
    if (!system)
        return nullptr;
    const AudioKit::RESULT result = system->createDSPByType(AudioKit::DSP_TYPE(m_DSPType), &m_DSP);
    if (result != AudioKit::OK)
    {
        ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
        // Clearing the pointer after a failure keeps the "null means no unit" rule that Update,
        // ReleaseDSP and RemoveFromManager depend on.
        m_DSP = nullptr;
        return nullptr;
    }
    // The unit can be asked for while the filter is disabled, for instance when a listener gathers
    // its units, so the bypass follows the enabled state from the start.
    m_DSP->setBypass(!GetEnabled());
    // A unit made again after a kit restart must not fall back to the kit's defaults.
    PushParameters(*m_DSP);
    return m_DSP;
}

void AudioFilter::ReleaseDSP()
{
    if (m_DSP)
        m_DSP->release();
    // Null here lets GetDSP build a new unit later and makes a second release harmless.
    m_DSP = nullptr;
}

void AudioFilter::Update()
{
    if (m_DSP)
        PushParameters(*m_DSP);
}

// A refused parameter is logged against this object and the caller goes on, so one bad value does
// not keep the following parameters from being sent.
void AudioFilter::Send(AudioKit::DSP& unit, int index, float value)
{
    const AudioKit::RESULT result = unit.setParameter(index, value);
    if (result != AudioKit::OK)
        ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
}

void AudioFilter::AddToManager()
{
    if (!GetDSP())
        return;
    // GetDSP pushes only when it makes a unit. One kept from an earlier enable needs this push
    // before its bypass is lifted, so that it is heard with the current values.
    Update();
    m_DSP->setBypass(false);
}

// Only the bypass changes: the unit and its place in the sound stay, and AddToManager can switch
// it back on without making another.
void AudioFilter::RemoveFromManager()
{
    if (m_DSP)
        m_DSP->setBypass(true);
}

// Loading can change the fields of a filter that already has a unit, so they are pushed again.
// Without a unit this push does nothing, and no unit is made here.
void AudioFilter::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    Update();
}

AudioFilter* AsAudioFilter(Object& object)
{
    return dynamic_object_cast<AudioFilter>(&object);
}

// ---- Low-pass: 0 cutoff, 1 resonance Q; the curve drives the cutoff by distance from a source on the game object.
AudioLowPassFilter::AudioLowPassFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_CutoffFrequency(5000.0f), m_LowpassResonanceQ(1.0f), m_CurveInWorldDistance(false)
{
    // Set in the body because the base constructor has put kNoUnit here; until this line GetDSP
    // would return null.
    m_DSPType = AudioKit::DSP_TYPE_LOWPASS;
}

template <class TransferFunction>
void AudioLowPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version has to be set before the IsVersionAtMost test below, which compares the version
    // of the data being read.
    transfer.SetVersion(3);
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_LowpassResonanceQ, "m_LowpassResonanceQ");
    transfer.Transfer(m_LowpassLevelCustomCurve, "lowpassLevelCustomCurve");
    // Only a mark is set here. The rescale needs the maximum distance of a source on the game
    // object, so it waits for FinishLoading.
    if (transfer.IsVersionAtMost(2))
        m_CurveInWorldDistance = true;
}

void AudioLowPassFilter::Reset()
{
    Super::Reset();
    m_CutoffFrequency = 5000.0f;
    m_LowpassResonanceQ = 1.0f;
    // The curve is left empty on purpose: CheckConsistency then fills in one key made from the
    // cutoff, with a value of 1 - 5000 / 22000, about 0.773.
    m_LowpassLevelCustomCurve = AnimationCurve();
    CheckConsistency();
}

void AudioLowPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The cutoff is limited before the curve is looked at, because the replacement key below is
    // computed from it and must come from a finite value within the range.
    m_CutoffFrequency = ClampFinite(m_CutoffFrequency, 10.0f, 22000.0f, 5000.0f);
    m_LowpassResonanceQ = ClampFinite(m_LowpassResonanceQ, 1.0f, 10.0f, 1.0f);
    // One non-finite time, value or slope in any key condemns the whole curve; keys are not
    // repaired one by one.
    bool finite = true;
    for (int i = 0; i < m_LowpassLevelCustomCurve.GetKeyCount(); ++i)
    {
        const Keyframe& key = m_LowpassLevelCustomCurve.GetKey(i);
        finite = finite && std::isfinite(key.time) && std::isfinite(key.value) && std::isfinite(key.inSlope) &&
                 std::isfinite(key.outSlope);
    }
    if (!finite || m_LowpassLevelCustomCurve.GetKeyCount() == 0)
    {
        // The replacement is a single key at distance 0. SetCutoffFromCurve ignores curves of one
        // key, so this stand-alone key leaves the cutoff under the control of its own field.
        const Keyframe key(0.0f, 1.0f - m_CutoffFrequency / 22000.0f);
        m_LowpassLevelCustomCurve.Assign(&key, &key + 1);
    }
}

void AudioLowPassFilter::FinishLoading(ObjectLoadMode loadMode)
{
    // Old data kept the curve in world distance: now it is in distance over the source's maximum.
    if (m_CurveInWorldDistance)
    {
        // Cleared before the source is looked up, so the curve is scaled at most once for each
        // load that set the mark, even when no source is found.
        m_CurveInWorldDistance = false;
        AudioSource* source = GetGameObjectPtr() ? GetGameObject().QueryComponent<AudioSource>() : nullptr;
        const float maximum = source ? source->GetMaxDistance() : 0.0f;
        // Key times are divided by the maximum: with a maximum of 500, a key at 250 moves to 0.5.
        // With no source, or a maximum that is zero, negative or not finite, the times stay as
        // they were.
        if (std::isfinite(maximum) && maximum > 0.0f)
            m_LowpassLevelCustomCurve.ScaleTime(1.0f / maximum);
    }
    // Comes last because the base pushes the parameters once loading is finished.
    Super::FinishLoading(loadMode);
}

// Called through UpdateLowPassFromCurve. The result overwrites the stored cutoff, so with a curve
// of two or more keys a cutoff set by a script lasts only until the next call.
void AudioLowPassFilter::SetCutoffFromCurve(float x)
{
    if (m_LowpassLevelCustomCurve.GetKeyCount() <= 1)
        return;
    const float level = m_LowpassLevelCustomCurve.EvaluateClamp(x);
    if (!std::isfinite(level))
        return;
    // Level 0 opens the filter to 22000, level 1 closes it to 10, and 0.5 gives 11005: a higher
    // level means a lower cutoff.
    m_CutoffFrequency = 22000.0f - 21990.0f * level;
    Update();
}

void AudioLowPassFilter::SetCutoffFrequency(float value)
{
    m_CutoffFrequency = value;
    Update();
}

void AudioLowPassFilter::SetLowpassResonanceQ(float value)
{
    m_LowpassResonanceQ = value;
    Update();
}

void AudioLowPassFilter::PushParameters(AudioKit::DSP& unit)
{
    Send(unit, 0, m_CutoffFrequency);
    Send(unit, 1, m_LowpassResonanceQ);
}

// ---- High-pass: 0 cutoff, 1 resonance Q.
AudioHighPassFilter::AudioHighPassFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_CutoffFrequency(5000.0f), m_HighpassResonanceQ(1.0f)
{
    // Replaces the base's kNoUnit, as in the other filters.
    m_DSPType = AudioKit::DSP_TYPE_HIGHPASS;
}

template <class TransferFunction>
void AudioHighPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_HighpassResonanceQ, "m_HighpassResonanceQ");
}

// Restores the constructor's values. They are not pushed here; an existing unit gets them at the
// next Update.
void AudioHighPassFilter::Reset()
{
    Super::Reset();
    m_CutoffFrequency = 5000.0f;
    m_HighpassResonanceQ = 1.0f;
    CheckConsistency();
}

// A finite cutoff of 5 becomes 10 and one of 30000 becomes 22000; the last argument of each call
// is the filter's default.
void AudioHighPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_CutoffFrequency = ClampFinite(m_CutoffFrequency, 10.0f, 22000.0f, 5000.0f);
    m_HighpassResonanceQ = ClampFinite(m_HighpassResonanceQ, 1.0f, 10.0f, 1.0f);
}

void AudioHighPassFilter::SetCutoffFrequency(float value)
{
    m_CutoffFrequency = value;
    Update();
}

void AudioHighPassFilter::SetHighpassResonanceQ(float value)
{
    m_HighpassResonanceQ = value;
    Update();
}

void AudioHighPassFilter::PushParameters(AudioKit::DSP& unit)
{
    Send(unit, 0, m_CutoffFrequency);
    Send(unit, 1, m_HighpassResonanceQ);
}

// ---- Echo: 0 delay ms, 1 decay ratio, 3 dry mix, 4 wet mix.
AudioEchoFilter::AudioEchoFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_Delay(500), m_DecayRatio(0.5f), m_WetMix(1.0f), m_DryMix(1.0f)
{
    m_DSPType = AudioKit::DSP_TYPE_ECHO;
}

template <class TransferFunction>
void AudioEchoFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_DecayRatio, "m_DecayRatio");
    transfer.Transfer(m_WetMix, "m_WetMix");
    transfer.Transfer(m_DryMix, "m_DryMix");
}

void AudioEchoFilter::Reset()
{
    Super::Reset();
    m_Delay = 500;
    m_DecayRatio = 0.5f;
    m_WetMix = 1.0f;
    m_DryMix = 1.0f;
    CheckConsistency();
}

void AudioEchoFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The limits carry the u suffix because std::clamp needs all three arguments to be of one
    // type, and the delay is unsigned. A stored 0 becomes 10.
    m_Delay = std::clamp(m_Delay, 10u, 5000u);
    m_DecayRatio = ClampFinite(m_DecayRatio, 0.0f, 1.0f, 0.5f);
    m_WetMix = ClampFinite(m_WetMix, 0.0f, 1.0f, 1.0f);
    m_DryMix = ClampFinite(m_DryMix, 0.0f, 1.0f, 1.0f);
}

void AudioEchoFilter::SetDelay(unsigned int value)
{
    m_Delay = value;
    Update();
}

void AudioEchoFilter::SetDecayRatio(float value)
{
    m_DecayRatio = value;
    Update();
}

void AudioEchoFilter::SetWetMix(float value)
{
    m_WetMix = value;
    Update();
}

void AudioEchoFilter::SetDryMix(float value)
{
    m_DryMix = value;
    Update();
}

void AudioEchoFilter::PushParameters(AudioKit::DSP& unit)
{
    // The kit takes each parameter as a float, so the whole-number delay is converted. Index 2 is
    // not sent and keeps whatever the unit has.
    Send(unit, 0, float(m_Delay));
    Send(unit, 1, m_DecayRatio);
    Send(unit, 3, m_DryMix);
    Send(unit, 4, m_WetMix);
}

// ---- Distortion: 0 level.
AudioDistortionFilter::AudioDistortionFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_DistortionLevel(0.5f)
{
    m_DSPType = AudioKit::DSP_TYPE_DISTORTION;
}

template <class TransferFunction>
void AudioDistortionFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DistortionLevel, "m_DistortionLevel");
}

void AudioDistortionFilter::Reset()
{
    Super::Reset();
    m_DistortionLevel = 0.5f;
    CheckConsistency();
}

void AudioDistortionFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // A level of 1.5 becomes 1, and a negative one becomes 0.
    m_DistortionLevel = ClampFinite(m_DistortionLevel, 0.0f, 1.0f, 0.5f);
}

void AudioDistortionFilter::SetDistortionLevel(float value)
{
    m_DistortionLevel = value;
    Update();
}

void AudioDistortionFilter::PushParameters(AudioKit::DSP& unit)
{
    Send(unit, 0, m_DistortionLevel);
}

// ---- Chorus: 0 dry, 1-3 wet mixes, 4 delay ms, 5 rate Hz, 6 depth.
namespace
{
// The three tables run parallel to m_Values and to the kit's parameter indexes. A change of order
// in one has to be made in all of them and in Transfer.
constexpr float kChorusDefaults[7] = {0.5f, 0.5f, 0.5f, 0.5f, 40.0f, 0.8f, 0.03f};
constexpr float kChorusLow[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f};
constexpr float kChorusHigh[7] = {1.0f, 1.0f, 1.0f, 1.0f, 100.0f, 20.0f, 1.0f};
} // namespace

AudioChorusFilter::AudioChorusFilter(MemoryLabel label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_DSPType = AudioKit::DSP_TYPE_CHORUS;
    std::copy(std::begin(kChorusDefaults), std::end(kChorusDefaults), m_Values);
}

template <class TransferFunction>
void AudioChorusFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Stored names are tied to array slots here, so moving a slot without its name would load old
    // data into the wrong parameter.
    transfer.Transfer(m_Values[0], "m_DryMix");
    transfer.Transfer(m_Values[1], "m_WetMix1");
    transfer.Transfer(m_Values[2], "m_WetMix2");
    transfer.Transfer(m_Values[3], "m_WetMix3");
    transfer.Transfer(m_Values[4], "m_Delay");
    transfer.Transfer(m_Values[5], "m_Rate");
    transfer.Transfer(m_Values[6], "m_Depth");
}

void AudioChorusFilter::Reset()
{
    Super::Reset();
    std::copy(std::begin(kChorusDefaults), std::end(kChorusDefaults), m_Values);
    CheckConsistency();
}

void AudioChorusFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // For example, a delay of 250 in slot 4 is cut to 100, the entry in kChorusHigh.
    for (int i = 0; i < 7; ++i)
        m_Values[i] = ClampFinite(m_Values[i], kChorusLow[i], kChorusHigh[i], kChorusDefaults[i]);
}

void AudioChorusFilter::SetValue(int index, float value)
{
    // A bad index is dropped silently, which keeps the write inside the array; GetValue makes no
    // such check.
    if (index < 0 || index >= 7)
        return;
    m_Values[index] = value;
    Update();
}

void AudioChorusFilter::PushParameters(AudioKit::DSP& unit)
{
    for (int i = 0; i < 7; ++i)
        Send(unit, i, m_Values[i]);
}

// ---- Reverb: the fields and the SFX reverb unit's parameter each goes to (-1: not sent).
namespace
{
// One row holds what the constructor, Transfer, Reset, CheckConsistency and PushParameters need to
// know about a field, so those can all be plain loops.
struct ReverbField
{
    const char* name;
    float defaultValue, low, high;
    int parameter;
};
// Rows must follow the order of the Field enum, since both index m_Values. The last row's infinite
// limits leave any finite value unchanged. Parameters 0 to 13 each appear exactly once, which
// PushParameters relies on.
constexpr ReverbField kReverbFields[AudioReverbFilter::kFieldCount] = {
    {"m_DryLevel", 0.0f, -10000.0f, 0.0f, 0},
    {"m_Room", 0.0f, -10000.0f, 0.0f, 1},
    {"m_RoomHF", 0.0f, -10000.0f, 0.0f, 2},
    {"m_RoomRolloff", 10.0f, -10000.0f, 0.0f, -1},
    {"m_DecayTime", 1.0f, 0.1f, 20.0f, 3},
    {"m_DecayHFRatio", 0.5f, 0.1f, 2.0f, 4},
    {"m_ReflectionsLevel", -10000.0f, -10000.0f, 1000.0f, 5},
    {"m_ReverbLevel", 0.0f, -10000.0f, 2000.0f, 7},
    {"m_ReverbDelay", 0.04f, 0.0f, 0.1f, 8},
    {"m_Diffusion", 100.0f, 0.0f, 100.0f, 9},
    {"m_Density", 100.0f, 0.0f, 100.0f, 10},
    {"m_HFReference", 5000.0f, 20.0f, 20000.0f, 11},
    {"m_RoomLF", 0.0f, -10000.0f, 0.0f, 12},
    {"m_LFReference", 250.0f, 20.0f, 10000.0f, 13},
    {"m_ReflectionsDelay", 0.0f, -INFINITY, INFINITY, 6},
};
} // namespace

AudioReverbFilter::AudioReverbFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_ReverbPreset(kReverbPresetUser)
{
    m_DSPType = AudioKit::DSP_TYPE_SFXREVERB;
    for (int i = 0; i < kFieldCount; ++i)
        m_Values[i] = kReverbFields[i].defaultValue;
}

template <class TransferFunction>
void AudioReverbFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Names come from the table, so renaming a row also changes the key under which its value is
    // stored.
    for (int i = 0; i < kFieldCount; ++i)
        transfer.Transfer(m_Values[i], kReverbFields[i].name);
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
}

void AudioReverbFilter::Reset()
{
    Super::Reset();
    for (int i = 0; i < kFieldCount; ++i)
        m_Values[i] = kReverbFields[i].defaultValue;
    m_ReverbPreset = kReverbPresetUser;
    CheckConsistency();
}

void AudioReverbFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The room rolloff's stored default (10) lies outside its own limits: it is limited like the rest.
    for (int i = 0; i < kFieldCount; ++i)
        m_Values[i] = ClampFinite(m_Values[i], kReverbFields[i].low, kReverbFields[i].high,
                            std::clamp(kReverbFields[i].defaultValue, kReverbFields[i].low, kReverbFields[i].high));
}

// A value set in a field that the current preset covers is replaced again during the Update at the
// end of this call.
void AudioReverbFilter::SetValue(Field field, float value)
{
    if (field < 0 || field >= kFieldCount)
        return;
    m_Values[field] = value;
    Update();
}

void AudioReverbFilter::SetPreset(int preset)
{
    m_ReverbPreset = preset;
    // Needed even though the push applies the preset too: with no unit, Update does nothing, and
    // GetValue would still return the old fields.
    ApplyPreset();
    Update();
}

void AudioReverbFilter::ApplyPreset()
{
    // An index outside the preset table leaves the fields alone, so the values set by hand are the
    // ones sent.
    if (m_ReverbPreset < 0 || m_ReverbPreset >= kReverbPresetCount)
        return;
    // The dry level, the room rolloff and the reflections delay are not taken from the preset and
    // keep their own values.
    const AudioKit::REVERB_PROPERTIES& p = GetReverbPreset(m_ReverbPreset);
    m_Values[kRoom] = float(p.Room);
    m_Values[kRoomHF] = float(p.RoomHF);
    m_Values[kRoomLF] = float(p.RoomLF);
    m_Values[kDecayTime] = p.DecayTime;
    m_Values[kDecayHFRatio] = p.DecayHFRatio;
    m_Values[kReflectionsLevel] = float(p.Reflections);
    m_Values[kReverbLevel] = float(p.Reverb);
    m_Values[kReverbDelay] = p.ReverbDelay;
    m_Values[kHFReference] = p.HFReference;
    m_Values[kLFReference] = p.LFReference;
    m_Values[kDiffusion] = p.Diffusion;
    m_Values[kDensity] = p.Density;
}

void AudioReverbFilter::PushParameters(AudioKit::DSP& unit)
{
    // A chosen preset overrides what scripts set in its fields.
    ApplyPreset();
    // Stored order differs from kit order: the reflections delay is the last field but parameter
    // 6. The values are sorted into kit order first, then sent from 0 to 13; the room rolloff,
    // marked -1, is left out.
    float byParameter[14] = {};
    for (int i = 0; i < kFieldCount; ++i)
        if (kReverbFields[i].parameter >= 0)
            byParameter[kReverbFields[i].parameter] = m_Values[i];
    for (int p = 0; p < 14; ++p)
        Send(unit, p, byParameter[p]);
}
