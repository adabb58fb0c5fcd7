#pragma once
// Bringing the engine up and down. Start-up runs, on the main thread:
//
//   PlayerInitEngineNoGraphics(dataFolder, dataFolder);   // object store, classes, global managers
//   ... window ...
//   PlayerInitEngineGraphics();                           // device, job scheduler, graphics managers
//   ApplyStoredScreenResolution();
//   LoadFirstLevel();                                     // "mainData" with "sharedassets0.assets"
//   ... frames ...
//   PlayerRequestQuit(true, false);                       // CleanupEngine among its steps
//
// From PlayerInitEngineNoGraphics on, the data folder is the current folder,
// so level and asset file names are relative to it.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

// "library/zarvo default resources" and "Resources/zarvo_builtin_extra".
extern const char* const kDefaultResourcesPathName;
extern const char* const kDefaultResourcesFileName;
extern const char* const kBuiltinExtraResourcesFileName;

bool PlayerInitEngineNoGraphics(const EngineString& dataFolder, const EngineString& resourceFolder);
bool InitializeEngineNoGraphics();
void RegisterBuiltinResourceFiles(const EngineString& dataFolder);

bool PlayerInitEngineGraphics();
bool InitializeEngineGraphics();
bool IsEngineGraphicsInitialized();

void LoadFirstLevel();
bool ApplyStoredScreenResolution();

// Destroys every object (scene first, managers last, in slot order 21 to 1).
void DestroyAllObjects();
void CleanupEngine();

// The engine's version text printed at start: number, blank, build hash in parentheses.
const char* GetEngineVersionText();
// The player's platform code (the scripts' platform query, the hardware statistics).
int GetPlatformCode();
