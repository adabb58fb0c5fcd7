#pragma once
// AudioManager (manager slot 3): the game's audio settings and the owner of
// the audio kit's System. It starts and stops the kit, routes every sound
// through a tree of four channel groups, implements the listener's volume and
// pause, and keeps the DSP clock origin behind the scripts' DSP time. Main
// thread only; the player loop drives it through the audio module interface.
//
//   master ── "FX_IgnoreVol" ── "FX_UseVol"        (listener effects; the listener volume below)
//          └─ "NoFX_IgnoreVol" ── "NoFX_UseVol"    (no listener effects)
//
// Without a System (never started, or its start failed) every operation that
// needs the kit does nothing.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AudioKit
{
class System;
class Sound;
class Channel;
class ChannelGroup;
struct CREATESOUNDEXINFO;
enum RESULT : int;
}

class AudioClip;
class WWW;
class AudioListener;
class AudioReverbZone;
class AudioSource;
class ScriptAudioBufferCache;
class GameObject;

class AudioManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(AudioManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioManager(MemoryLabel label, ObjectCreationMode mode);

    // ---- Object.
    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    // ---- The kit.
    // Starts it; false (the System left as far as it got) when a step failed.
    bool InitFMOD();
    void CloseFMOD();
    // Closes and starts the kit again, and gives every object its kit objects back.
    void ReloadFMODSounds();
    AudioKit::System* GetFMODSystem() const { return m_FMODSystem; }
    // The managed arrays of the script filters and clips, made on first use, gone at kit close.
    ScriptAudioBufferCache& GetScriptBufferCache();
    bool IsAudioStarted() const { return m_FMODSystem != nullptr; }

    // ---- Settings.
    void SetOutputSampleRate(int rate);
    int GetOutputSampleRate() const;
    void SetSpeakerMode(int speakerMode);
    int GetSpeakerMode() const { return m_DefaultSpeakerMode; }
    int GetDriverCaps() const { return m_DriverCaps; }
    int GetDriverSpeakerMode() const { return m_DriverSpeakerMode; }
    // The DSP buffer as the kit uses it; false when the kit refused (its text logged).
    bool GetDSPBufferSize(unsigned int& length, int& count) const;
    // Restarts the kit with another DSP buffer (length clamped to 64..4096).
    void SetDSPBufferSize(int length, int count);
    bool IsAudioDisabled() const { return m_DisableAudio; }
    float GetDopplerFactor() const { return m_DopplerFactor; }
    float GetRolloffScale() const { return m_RolloffScale; }

    // ---- The listener's pause and volume, and DSP time.
    void SetPause(bool pause);
    bool GetPause() const { return m_IsPaused; }
    // Seconds of the kit's DSP clock since its origin; stands still through a pause.
    double GetDSPTime() const;
    void SetVolume(float volume);
    float GetVolume() const { return m_ListenerVolume; }
    // The current DSP clock (0 without a System).
    uint64_t GetDSPClock() const;
    uint64_t GetDSPClockOrigin() const { return m_DSPClockOrigin; }

    // ---- The player loop's steps.
    void Update();
    void FixedUpdate();

    // ---- Sources and listeners.
    // 1 (fixed step) when the game object or an ancestor has a rigid body, else 2 (every frame).
    static int GetAutomaticUpdateMode(GameObject& gameObject);
    // Lists the source as playing or as paused by the listener.
    void AddAudioSource(AudioSource* source, bool paused);
    // Lists the source for its start in the next update, with its delay.
    void ScheduleAudioSource(AudioSource* source, double delay);
    void RemoveAudioSource(AudioSource* source);
    void AddAudioListener(AudioListener* listener);
    void RemoveAudioListener(AudioListener* listener);
    AudioListener* GetFirstAudioListener() const;
    void AddAudioReverbZone(AudioReverbZone* zone);
    void RemoveAudioReverbZone(AudioReverbZone* zone);
    // The kit's listener 0.
    void SetListenerAttributes(const Vector3f& position, const Vector3f& velocity, const Vector3f& forward,
                               const Vector3f& up);
    bool IsSourceActive(const AudioSource& source) const;
    bool IsSourcePaused(const AudioSource& source) const;
    bool IsSourceScheduled(const AudioSource& source) const;

    // ---- Sounds.
    // System::createSound with the engine's conventions (UTF-16 file names,
    // loop off); null with the kit's error kept as the last error.
    AudioKit::Sound* CreateFMODSound(const void* nameOrData, AudioKit::CREATESOUNDEXINFO info, unsigned int mode,
                                     AudioClip* clip);
    // A sound of a web request's bytes, read through file callbacks while they
    // arrive (a stream) or once they are all there.
    AudioKit::Sound* CreateFMODSoundFromWWW(WWW* request, bool threeD, int type, int format, int frequency,
                                            int channels, bool stream, bool compressed, AudioClip* clip);
    // The sound track of the clip's movie: a 16-bit stream that reads the
    // clip's PCM queue and waits (not ready) until enough is queued.
    AudioKit::Sound* CreateFMODSoundFromMovie(AudioClip* clip, bool threeD);

    // ---- Recording (needs the user's permission for the microphone).
    // The record drivers' names, made unique ("Mic", "Mic 1", ...).
    std::vector<std::string> GetRecordDevices();
    // The driver of a listed name; 0 for a name not listed.
    int GetRecordDeviceID(const std::string& name);
    void GetRecordDeviceCaps(int device, int* minFrequency, int* maxFrequency);
    // The new clip's instance ID ("Microphone"), or 0.
    int StartRecord(int device, bool loop, int lengthSeconds, int frequency);
    void EndRecord(int device);
    bool IsRecording(int device);
    unsigned int GetRecordPosition(int device);
    // On a free voice, paused when asked or while the listener is paused.
    AudioKit::Channel* PlayFMODSound(AudioKit::Sound* sound, bool paused);
    const EngineString& GetLastError() const { return m_LastErrorText; }
    int GetLastErrorCode() const { return m_LastErrorCode; }

    // The groups sounds play through.
    AudioKit::ChannelGroup* GetChannelGroupFXIgnoreVolume() const { return m_FXIgnoreVolume; }
    AudioKit::ChannelGroup* GetChannelGroupFXUseVolume() const { return m_FXUseVolume; }
    AudioKit::ChannelGroup* GetChannelGroupNoFXIgnoreVolume() const { return m_NoFXIgnoreVolume; }
    AudioKit::ChannelGroup* GetChannelGroupNoFXUseVolume() const { return m_NoFXUseVolume; }

    // The kit's device-list callback (a default device that changed is taken up).
    static AudioKit::RESULT OnSystemCallback(AudioKit::System* system, int type);

protected:
    ~AudioManager() override;

private:
    // Logs message followed by the kit's text when result is not OK, keeping both as the last error.
    bool Check(AudioKit::RESULT result, const char* message);
    void ApplySettings();
    // The sources', listeners', filters' and zones' kit objects, at a kit close and after a restart.
    void ReleaseComponentKitObjects();
    void RestoreComponentKitObjects();
    // The listener pause of the playing sources; resuming moves their scheduled times by the pause.
    void PauseSources();
    void ResumeSources(uint64_t pausedClocks);
    void UpdateComponents();
    void FixedUpdateComponents();

    // Stored.
    float m_Volume;
    float m_RolloffScale;
    float m_SpeedOfSound;
    float m_DopplerFactor;
    int m_DefaultSpeakerMode;
    int m_DSPBufferSize;
    bool m_DisableAudio;

    // Run time.
    float m_ListenerVolume;
    bool m_IsPaused;
    AudioKit::System* m_FMODSystem;
    AudioKit::ChannelGroup* m_MasterGroup;
    AudioKit::ChannelGroup* m_FXIgnoreVolume;
    AudioKit::ChannelGroup* m_FXUseVolume;
    AudioKit::ChannelGroup* m_NoFXIgnoreVolume;
    AudioKit::ChannelGroup* m_NoFXUseVolume;
    int m_SpeakerMode;
    int m_DriverCaps;
    int m_DriverSpeakerMode;
    EngineString m_LastErrorText;
    std::map<std::string, int> m_RecordDevices;
    int m_LastErrorCode;
    uint64_t m_DSPClockOrigin;
    uint64_t m_DSPClockAtPause;
    IntrusiveList<AudioSource> m_ActiveSources;
    IntrusiveList<AudioSource> m_PausedSources;
    IntrusiveList<AudioSource> m_ScheduledSources;
    IntrusiveList<AudioListener> m_Listeners;
    IntrusiveList<AudioReverbZone> m_ReverbZones;
    std::unique_ptr<ScriptAudioBufferCache> m_ScriptBufferCache;
    std::mutex m_ScriptBufferCacheMutex;
};

// The manager of slot 3; null while the slot is empty.
AudioManager* GetAudioManagerPtr();
AudioManager& GetAudioManager();
