// The audio module: audio, movies and web cameras. It announces itself to the
// module registry from a static initialiser; at engine start it registers its
// internal-call tables and publishes its interface, through which the player
// loop, pausing, level loading, web requests and script behaviours reach it.

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/ScriptAudioFilter.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/AudioVideo/Module/AudioModule.h"
#include "Runtime/AudioVideo/Video/VideoTexture.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/AudioModuleInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <atomic>
#include <cstring>

namespace
{
// Says once which operation the module does not have yet.
void ReportNotYetBuilt(const char* operation)
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        WarningString(Format("The audio module has no %s yet: the operation does nothing", operation));
}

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
    MovieTexture* CreateMovieTextureFromWWW(WWW&) override
    {
        ReportNotYetBuilt("movie textures from web requests");
        return nullptr;
    }
    AudioClip* CreateAudioClipFromWWW(WWW&, bool, bool, bool, int) override
    {
        ReportNotYetBuilt("audio clips from web requests");
        return nullptr;
    }
    AudioClip* CreateAudioClipFromMemory(WWW&) override
    {
        ReportNotYetBuilt("audio clips from web requests");
        return nullptr;
    }
    bool IsAudioTypeExtension(const char* extension) override { return IsAudioTypeFileExtension(extension); }
    AudioKit::DSP* GetScriptFilterDSP(ScriptAudioFilter* filter) override { return filter ? filter->GetDSP() : nullptr; }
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
    static AudioModule module;
    SetAudioInterface(&module);
}

int AudioTypeFromExtension(const char* extension)
{
    char lower[8] = {};
    for (size_t i = 0; extension && extension[i] && i + 1 < sizeof(lower); ++i)
        lower[i] = (extension[i] >= 'A' && extension[i] <= 'Z') ? char(extension[i] - 'A' + 'a') : extension[i];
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

bool IsAudioTypeFileExtension(const char* extension)
{
    const int type = AudioTypeFromExtension(extension);
    return type != 0 && type != 13;
}
