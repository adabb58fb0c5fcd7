// Start-up reaches engine initialisation, the first level and the quit
// negotiation through its hook table; this module answers them.

#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

namespace
{
bool InitEngineNoGraphics(const EngineString& dataFolder, const EngineString& resourceFolder)
{
    return PlayerInitEngineNoGraphics(dataFolder, resourceFolder);
}

// Answers false while there are no player settings, so a caller sees no demand for a single
// instance.
bool GetForceSingleInstance()
{
    PlayerSettings* settings = GetPlayerSettings();
    return settings && settings->GetForceSingleInstance();
}

// With no player settings the name comes back empty, which a caller cannot tell from a game whose
// stored name is empty.
EngineString GetProductName()
{
    PlayerSettings* settings = GetPlayerSettings();
    return settings ? settings->GetProductName() : EngineString();
}

// The static object declared with this type runs the constructor during static initialisation, so
// the table gets filled without a call from anywhere else.
struct FillEngineStartupHooks
{
    FillEngineStartupHooks()
    {
        // Must stay a reference: the assignments below have to land in the shared table, not in a
        // local copy.
        PlayerStartupHooks& hooks = GetPlayerStartupHooks();
        hooks.initEngineNoGraphics = InitEngineNoGraphics;
        hooks.initEngineGraphics = PlayerInitEngineGraphics;
        hooks.applyStoredScreenResolution = ApplyStoredScreenResolution;
        hooks.loadFirstLevel = LoadFirstLevel;
        hooks.sendApplicationStateMessages = SendApplicationStateMessages;
        hooks.requestQuit = PlayerRequestQuit;
        hooks.getForceSingleInstance = GetForceSingleInstance;
        hooks.getProductName = GetProductName;
    }
} s_FillEngineStartupHooks;
} // namespace
