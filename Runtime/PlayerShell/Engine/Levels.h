#pragma once
// Levels: which level is loaded, the objects that survive a level change, the
// file names of a level, and what happens when a level load completes.
//
// Level files are relative to the data folder: level 0 is "mainData", level n
// is "level" + (n - 1), with the shared assets "sharedassets<n>.assets"; a
// level streamed in by name is "BuildPlayer-<name>" with
// "BuildPlayer-<name>.sharedAssets".
//
//   EngineString file, shared;
//   int index;
//   if (GetLevelFileNames("Intro", -1, file, shared, index))   // "mainData", "sharedassets0.assets", 0
//       ...queue the load...
//
// The load itself runs on the preload manager (LoadSceneOperation.h in asset
// loading); when it completes, the main thread calls IntegrateLevelSingle (or
// Additive) or, for a level that replaces the old one, ProcessLoadedLevel,
// through the LevelCompletionService installed here. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class ActivationQueue;
class Object;

struct LevelRecord
{
    int levelIndex = 0;  // negative for a level loaded by its "BuildPlayer-" name
    dynamic_array<InstanceID> keptObjects;  // DontDestroyOnLoad
    bool loadedByName = false;
    EngineString levelName;
    EngineString pendingLevelName;
};

LevelRecord& GetLevelRecord();
// Index 0, nothing kept, no names.
void ResetLevelRecord(int levelIndex);

// index -1: by name. False (logged) when the level is not in the build.
bool GetLevelFileNames(const EngineString& name, int index, EngineString& levelFile, EngineString& sharedFile,
                       int& levelIndex);

// The error of a level that is not in the build or whose file cannot be read.
void LogLevelCannotBeLoaded(const EngineString& name, int index);

void ProcessLoadedLevel(int levelIndex, ActivationQueue& loadedObjects, const EngineString& levelFile);
void IntegrateLoadedLevel(const EngineString& levelFile, ActivationQueue& loadedObjects);
void IntegrateLevelSingle(ActivationQueue& loadedObjects);
void IntegrateLevelAdditive(const EngineString& levelFile, ActivationQueue& loadedObjects);
void UnloadSceneObjects();

// The scripts' questions.
int GetLoadedLevel();
EngineString GetLoadedLevelName();
int GetLevelCount();
bool IsLoadingLevel();
bool CanStreamedLevelBeLoaded(const EngineString& name);
void DontDestroyOnLoad(Object* object);
