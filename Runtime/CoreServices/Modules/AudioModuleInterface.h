#pragma once
// The audio module's interface: the operations through which the player
// loop, pausing, level loading, web requests and script behaviours reach
// audio and video without linking them. The audio module (Runtime/AudioVideo)
// creates its implementation when it registers and publishes it with
// SetAudioInterface (ModuleInterfaces.h); without it GetAudioInterface()
// answers null and callers skip the operation:
//
//   if (AudioModuleInterface* audio = GetAudioInterface())
//       audio->Update();

class AudioClip;
class MovieTexture;
class MonoBehaviour;
class ScriptAudioFilter;
class WWW;
namespace AudioKit
{
class DSP;
}

class AudioModuleInterface
{
public:
    virtual ~AudioModuleInterface() = default;

    // The listener pause (the player's pause and focus handling).
    virtual void SetPause(bool pause) = 0;
    // The player loop's fixed step and its per-frame step after the scripts' late update.
    virtual void FixedUpdate() = 0;
    virtual void Update() = 0;
    // Video textures: re-create device textures, advance once per frame, pause for a level change.
    virtual void ReloadAllVideoTextures() = 0;
    virtual void UpdateAllVideoTextures() = 0;
    virtual void PauseAllVideoTextures() = 0;
    // Web requests' movie and audio clip properties; null when none can be made.
    virtual MovieTexture* CreateMovieTextureFromWWW(WWW& request) = 0;
    virtual AudioClip* CreateAudioClipFromWWW(WWW& request, bool threeD, bool stream, bool compressed, int type) = 0;
    virtual AudioClip* CreateAudioClipFromMemory(WWW& request) = 0;
    // Whether a file extension names a type of sound the player reads from the web.
    virtual bool IsAudioTypeExtension(const char* extension) = 0;
    // A script behaviour's "OnAudioFilterRead" as a filter unit.
    virtual AudioKit::DSP* GetScriptFilterDSP(ScriptAudioFilter* filter) = 0;
    virtual ScriptAudioFilter* CreateScriptFilter(MonoBehaviour& behaviour) = 0;
    virtual AudioKit::DSP* GetExistingScriptFilterDSP(ScriptAudioFilter* filter) = 0;
    virtual void SetDSPBypass(AudioKit::DSP* unit, bool bypass) = 0;
    // The behaviour's end: its filter and unit go.
    virtual void DestroyScriptFilter(ScriptAudioFilter* filter) = 0;
    // The audio manager's settings applied again (its load-completion step with the mode).
    virtual void ApplyAudioSettings(int loadMode) = 0;
};
