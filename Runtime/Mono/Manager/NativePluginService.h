#pragma once
// Where the scripting runtime finds a managed import's native library: the
// player shell answers with the game's own plug-in when the data folder has
// one, and loads it so that it learns of the graphics device. Without the
// shell the name is loaded as it stands, through the system's search.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

class NativePluginService : public Service<NativePluginService>
{
public:
    static constexpr const char* kServiceName = "native plug-ins";
    static constexpr const char* kMissingText =
        "The game's own native plug-ins are not built into this program: a script's native library is looked up by the system by its name";
    virtual ~NativePluginService() = default;
    // The plug-in's path, or the name unchanged when the game has no such plug-in.
    virtual EngineString LoadNativePlugin(const char* name)
    {
        ReportMissing("LoadNativePlugin");
        return EngineString(name);
    }
};
