#pragma once
// How a finished level load becomes the scene: the player shell owns the level
// record, the scene's managers and the messages a level change sends, and it
// links asset loading, so the load reaches it here. Main thread only.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

class ActivationQueue;

class LevelCompletionService : public Service<LevelCompletionService>
{
public:
    static constexpr const char* kServiceName = "level loading";
    static constexpr const char* kMissingText =
        "Level changes are not built into this program: a loaded level's objects stay as they were loaded, without joining the scene";
    virtual ~LevelCompletionService() = default;

    // A single level: the old scene goes, the new one comes (unused assets
    // unloaded, scripts included).
    virtual void CompleteLevelLoad(int /*levelIndex*/, const EngineString& /*levelFile*/,
                                   ActivationQueue& /*loadedObjects*/)
    {
        ReportMissing("CompleteLevelLoad");
    }
    // The new objects join the scene.
    virtual void CompleteAdditiveLevelLoad(const EngineString& /*levelFile*/, ActivationQueue& /*loadedObjects*/)
    {
        ReportMissing("CompleteAdditiveLevelLoad");
    }
    // The main data: the global managers are loaded already.
    virtual void CompleteMainDataLoad(ActivationQueue& /*loadedObjects*/) { ReportMissing("CompleteMainDataLoad"); }
    virtual void LogLevelCannotBeLoaded(const EngineString& /*levelFile*/, int /*levelIndex*/)
    {
        ReportMissing("LogLevelCannotBeLoaded");
    }
};
