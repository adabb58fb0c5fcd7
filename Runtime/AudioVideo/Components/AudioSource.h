#pragma once
// AudioSource (class 82): plays a clip at its game object's position. Its
// channel and its one-shot channels play through two groups of its own: the
// dry group (the channels) inside the wet group (the filter units of its game
// object), which hangs under one of the audio manager's four groups.
//
// Settings push at once to every channel the source plays; the 3D update
// (each frame, or each fixed step for a source under a rigid body) places
// the channels, and the kit asks the source's roll-off for their gains.
// Main thread only.

#include "Runtime/AudioVideo/Components/AudioBehaviour.h"
#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <vector>

namespace AudioKit
{
class Channel;
class ChannelGroup;
class DSP;
}

class AudioClip;
class AudioSource;

// A channel of PlayOneShot: it plays its clip once at a volume scale.
struct OneShot
{
    AudioKit::Channel* channel = nullptr;
    PPtr<AudioClip> clip;
    float volumeScale = 1.0f;
    AudioSource* source = nullptr;
};

class AudioSource : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioSource, AudioBehaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum RolloffMode
    {
        kRolloffLogarithmic = 0,
        kRolloffLinear = 1,
        kRolloffCustom = 2,
    };

    AudioSource(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    // ---- Object and component.
    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // The per-frame and fixed-step 3D updates (from the audio manager).
    void Update() override;
    void FixedUpdate() override;

    // ---- Playback.
    // delay 0: now; negative: that many seconds after the next audio update;
    // positive: the DSP time (AudioSettings.dspTime's scale) to start at.
    void Play(double delay = 0.0);
    void PlayOneShot(AudioClip& clip, float volumeScale);
    void Pause();
    void Stop(bool stopOneShots);
    bool IsPlaying() const;
    float GetTime() const;
    void SetTime(float seconds);
    unsigned int GetTimeSamples() const;
    void SetTimeSamples(unsigned int samples);
    void SetScheduledStartTime(double time);
    void SetScheduledEndTime(double time);
    void GetOutputData(float* data, int count, int channel) const;
    void GetSpectrumData(float* data, int count, int channel, int window) const;

    // ---- Settings.
    AudioClip* GetAudioClip() const;
    PPtr<AudioClip> GetAudioClipReference() const { return m_AudioClip; }
    void SetAudioClip(AudioClip* clip);
    float GetVolume() const { return m_Volume; }
    void SetVolume(float volume);
    float GetPitch() const { return m_Pitch; }
    void SetPitch(float pitch);
    bool GetLoop() const { return m_Loop; }
    void SetLoop(bool loop);
    bool GetMute() const { return m_Mute; }
    void SetMute(bool mute);
    int GetPriority() const { return m_Priority; }
    void SetPriority(int priority);
    float GetDopplerLevel() const { return m_DopplerLevel; }
    void SetDopplerLevel(float level);
    float GetMinDistance() const { return m_MinDistance; }
    void SetMinDistance(float distance);
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMaxDistance(float distance);
    float GetPan() const { return m_Pan; }
    void SetPan(float pan);
    int GetRolloffMode() const { return m_RolloffMode; }
    void SetRolloffMode(int mode) { m_RolloffMode = mode; }
    // The first key of the pan-level curve; setting replaces the curve by that one key.
    float GetPanLevel() const;
    void SetPanLevel(float level);
    // Degrees, 0 to 360 (stored as a fraction of 360).
    float GetSpread() const;
    void SetSpread(float degrees);
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    void SetPlayOnAwake(bool play) { m_PlayOnAwake = play; }
    bool GetIgnoreListenerVolume() const { return m_IgnoreListenerVolume; }
    void SetIgnoreListenerVolume(bool ignore);
    bool GetIgnoreListenerPause() const { return m_IgnoreListenerPause; }
    void SetIgnoreListenerPause(bool ignore) { m_IgnoreListenerPause = ignore; }
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    void SetVelocityUpdateMode(int mode) { m_VelocityUpdateMode = mode; }
    bool GetBypassEffects() const { return m_BypassEffects; }
    void SetBypassEffects(bool bypass);
    bool GetBypassListenerEffects() const { return m_BypassListenerEffects; }
    void SetBypassListenerEffects(bool bypass);
    bool GetBypassReverbZones() const { return m_BypassReverbZones; }
    void SetBypassReverbZones(bool bypass);
    AnimationCurve& GetCustomRolloffCurve() { return m_RolloffCustomCurve; }
    AnimationCurve& GetPanLevelCurve() { return m_PanLevelCustomCurve; }
    AnimationCurve& GetSpreadCurve() { return m_SpreadCustomCurve; }

    // ---- For the manager, the clips and the kit.
    // Gain 0..1 at a distance from the listener, by the roll-off mode.
    float GetRolloffGain(float distance) const;
    // A stream instance the source played ended (its clip reuses it).
    void OnChannelEnded(AudioKit::Channel* channel);
    // Moves the DSP-clock start and end of the channel later (after a listener pause).
    void ShiftScheduledTimes(uint64_t clocks);
    // Started by the manager's update: the delay handed to it at the last play.
    void StartScheduled();
    // Kit close: every channel, group and filter unit goes.
    void ReleaseFMODObjects();
    // The listener pause: pauses (or resumes) what plays.
    void PauseForListener();
    void ResumeOneShotsForListener(bool listenerPaused);
    void AttachFilterDSPs();
    AudioKit::Channel* GetChannel() const { return m_Channel; }
    size_t GetOneShotCount() const { return m_OneShots.size(); }
    bool HasScheduledStart() const { return m_HasScheduledStart; }

    IntrusiveListNode<AudioSource> m_Node;           // active or paused list
    IntrusiveListNode<AudioSource> m_ScheduledNode;  // scheduled list
    double m_PlayDelay = 0.0;

protected:
    ~AudioSource() override;

private:
    void ApplyAllSettings();
    void SetupGroups();
    // The units of the game object's filters and script filters, in component order.
    bool GetFilterDSPs(std::vector<AudioKit::DSP*>& units, bool create);
    void RemoveFilterDSPs();
    void UpdateChannels();
    bool Update3D(AudioKit::Channel* channel);
    int ResolvedUpdateMode();
    void ApplyPitch(AudioKit::Channel* channel, float pitch);
    bool ListenerPausesMe() const;
    void ReleaseGroups();
    void RescaleCurves(float maxDistance);
    template <class TransferFunction>
    void TransferOldestLayout(TransferFunction& transfer);
    // Every channel the source plays, one-shots with their record.
    template <class F>
    void ForEachChannel(F&& f);

    // Stored.
    PPtr<AudioClip> m_AudioClip;
    bool m_PlayOnAwake;
    float m_Volume;
    float m_Pitch;
    bool m_Loop;
    bool m_Mute;
    int m_Priority;
    float m_DopplerLevel;
    float m_MinDistance;
    float m_MaxDistance;
    float m_Pan;
    int m_RolloffMode;
    bool m_BypassEffects;
    bool m_BypassListenerEffects;
    bool m_BypassReverbZones;
    AnimationCurve m_RolloffCustomCurve;
    AnimationCurve m_PanLevelCustomCurve;
    AnimationCurve m_SpreadCustomCurve;

    // Run time.
    bool m_IgnoreListenerVolume;
    bool m_IgnoreListenerPause;
    int m_VelocityUpdateMode;
    float m_ConeInsideAngle;
    float m_ConeOutsideAngle;
    float m_ConeOutsideVolume;
    AudioKit::Channel* m_Channel;
    std::vector<OneShot*> m_OneShots;
    AudioKit::ChannelGroup* m_DryGroup;
    AudioKit::ChannelGroup* m_WetGroup;
    AudioKit::DSP* m_ScriptFilterDSP;
    // Set by the destructor: the game object's other components may already be gone.
    bool m_BeingDestroyed = false;
    unsigned int m_TimeSamples;
    bool m_IsPausedByUser;
    bool m_HasScheduledStart;
    bool m_HasScheduledEnd;
    Vector3f m_LastPosition;
};

// The kit's roll-off callback: the gain of a source's channel at a distance.
float AudioSourceRolloffCallback(AudioKit::Channel* channel, float distance);
