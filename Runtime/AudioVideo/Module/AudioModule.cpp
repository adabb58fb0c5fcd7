// The audio module: audio, movies and web cameras. It announces itself to the
// module registry from a static initialiser; at engine start it registers its
// internal-call tables and publishes its interface, through which the player
// loop, pausing, level loading, web requests and script behaviours reach it.

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/ScriptAudioFilter.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/AudioVideo/Module/AudioModule.h"
#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/AudioVideo/Video/VideoTexture.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/AudioModuleInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <cstring>

namespace
{
// Makes a clip by its class ID and resets it before a caller can touch it. Null when the creation
// fails, which both clip makers below pass on to their callers.
AudioClip* NewClip()
{
    auto* clip = static_cast<AudioClip*>(
        Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    if (clip)
        clip->Reset();
    return clip;
}

// The class keeps no state: the calls that need the audio manager look it up each time, so a call
// that comes while the manager's slot is empty does nothing.
class AudioModule : public AudioModuleInterface
{
public:
    void SetPause(bool pause) override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->SetPause(pause);
    }
    void FixedUpdate() override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->FixedUpdate();
    }
    void Update() override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->Update();
    }
    void ReloadAllVideoTextures() override { ::ReloadAllVideoTextures(); }
    void UpdateAllVideoTextures() override { ::UpdateAllVideoTextures(); }
    void PauseAllVideoTextures() override { ::PauseAllVideoTextures(); }
    MovieTexture* CreateMovieTextureFromWWW(WWW& request) override
    {
        auto* movie = static_cast<MovieTexture*>(
            Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
        if (!movie)
            return nullptr;
        movie->Reset();
        // The request is attached after Reset, so the reset cannot undo it.
        movie->SetStreamingWWW(&request);
        return movie;
    }
    AudioClip* CreateAudioClipFromWWW(WWW& request, bool threeD, bool stream, bool compressed, int type) override
    {
        AudioClip* clip = NewClip();
        if (!clip)
            return nullptr;
        // The 3D flag is set first, so it is already in place while the clip is initialised from
        // the request.
        clip->Set3D(threeD);
        if (!clip->InitFromWWW(&request, nullptr, stream, compressed, type))
        {
            // A clip that could not be initialised is destroyed here, so the caller gets either a
            // usable clip or null and has nothing to clean up.
            DestroyOneObject(clip);
            return nullptr;
        }
        return clip;
    }
    AudioClip* CreateAudioClipFromMemory(WWW& request) override
    {
        AudioClip* clip = NewClip();
        if (!clip)
            return nullptr;
        clip->SetName(GetURLFileName(request.GetUrl()).c_str());
        // A request without data passes a size of 0, so a null pointer never comes with a length.
        // The data is taken as Ogg Vorbis whatever the URL's extension says.
        const std::uint8_t* data = request.GetData();
        if (!clip->InitFromMemory(data, data ? request.GetSize() : 0, false, false, 1, false,
                                  AudioKit::SOUND_TYPE_OGGVORBIS, AudioKit::SOUND_FORMAT_PCM16))
        {
            DestroyOneObject(clip);
            return nullptr;
        }
        return clip;
    }
    bool IsAudioTypeExtension(const char* extension) override { return IsAudioTypeFileExtension(extension); }
    AudioKit::DSP* GetScriptFilterDSP(ScriptAudioFilter* filter) override { return filter ? filter->GetDSP() : nullptr; }
    // The caller holds the raw pointer and gives it back through DestroyScriptFilter, which
    // deletes it.
    ScriptAudioFilter* CreateScriptFilter(MonoBehaviour& behaviour) override { return new ScriptAudioFilter(behaviour); }
    AudioKit::DSP* GetExistingScriptFilterDSP(ScriptAudioFilter* filter) override
    {
        return filter ? filter->GetExistingDSP() : nullptr;
    }
    void SetDSPBypass(AudioKit::DSP* unit, bool bypass) override
    {
        if (unit)
            unit->setBypass(bypass);
    }
    void DestroyScriptFilter(ScriptAudioFilter* filter) override { delete filter; }
    void ApplyAudioSettings(int loadMode) override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->FinishLoading(ObjectLoadMode(loadMode));
    }
};

void RegisterAudioClasses(ClassRegistrationContext&)
{
    // The audio classes come with the class table; their start-up callbacks with their code.
}

// The module's table (Bindings/Audio.bindings) is generated into the script
// bindings, which install it for the module to run.
void RegisterAudioInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModuleAudio);
}

struct AnnounceAudioModule
{
    AnnounceAudioModule() { SetStaticModuleRegistration(kStaticModuleAudio, RegisterAudioModule); }
} s_AnnounceAudioModule;
} // namespace

void RegisterAudioModule()
{
    RegisterModuleCallbacks({RegisterAudioClasses, RegisterAudioInternalCalls});
    // A function-local static is built on the first call and lives until the program ends, so the
    // published pointer stays valid while the engine runs.
    static AudioModule module;
    SetAudioInterface(&module);
}

int AudioTypeFromExtension(const char* extension)
{
    char lower[8] = {};
    // Copies at most 7 characters, so the last byte of the zeroed array still ends the string.
    // Only A to Z are folded: "OGG" becomes "ogg" and gives 14.
    for (size_t i = 0; extension && extension[i] && i + 1 < sizeof(lower); ++i)
        lower[i] = (extension[i] >= 'A' && extension[i] <= 'Z') ? char(extension[i] - 'A' + 'a') : extension[i];
    // An extension of 8 or more characters gives 0 instead of being compared in its shortened
    // form; null gives 0 here too.
    if (!extension || std::strlen(extension) >= sizeof(lower))
        return 0;
    struct Entry
    {
        const char* extension;
        int type;
    };
    static const Entry kTypes[] = {{"ogg", 14}, {"mp2", 13}, {"mp3", 13}, {"wav", 20},
                                   {"it", 10},  {"xm", 21},  {"s3m", 17}, {"mod", 12}};
    for (const Entry& entry : kTypes)
        if (std::strcmp(lower, entry.extension) == 0)
            return entry.type;
    return 0;
}

// The query or fragment is cut off before the path is split, because it may hold slashes itself:
// "music/theme.ogg?from=a/b" must give "theme.ogg" and not "b". A null URL counts as an empty one.
EngineString GetURLFileName(const char* url)
{
    EngineString path(url ? url : "");
    const size_t query = path.find_first_of("?#");
    if (query != EngineString::npos)
        path.resize(query);
    return GetPathFileName(path);
}

// Works on the file name alone, so a dot in a folder name or in the query is not taken for the
// start of the extension.
EngineString GetURLFileExtension(const char* url)
{
    return GetPathExtension(GetURLFileName(url));
}

// Both the unknown type 0 and the MPEG type 13 are refused: "WAV" gives 20 and passes, "mp3" gives
// 13 and does not.
bool IsAudioTypeFileExtension(const char* extension)
{
    const int type = AudioTypeFromExtension(extension);
    return type != 0 && type != 13;
}
