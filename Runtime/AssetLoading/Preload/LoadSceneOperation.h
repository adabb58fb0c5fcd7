#pragma once
// A level load on the preload manager's thread: the level's shared-asset file
// is read and integrated in the manager's time slices, then the level file's
// scene objects (not its global managers) are read into an activation queue
// that the main thread finishes in one step, which also makes the level
// current:
//
//   PreloadManagerOperation* load = PreloadLevel("mainData", "sharedassets0.assets", 0,
//                                                kLoadMainData, true);
//   GetPreloadManager().WaitForAllAsyncOperationsToComplete();
//   load->Release();
//
// Main data: integrated as a single level (the global managers are loaded
// already). A single level: the old scene goes, the new one comes
// (ProcessLoadedLevel). Additive: the new objects join the scene. The player
// shell does each of these through LevelCompletionService.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

class PreloadManagerOperation;

enum LoadOperationMode
{
    kLoadLevel = 0,
    kLoadLevelAdditive = 1,
    kLoadMainData = 2,
};

// Queues the load; the caller holds the returned reference and releases it.
PreloadManagerOperation* PreloadLevel(const EngineString& levelPath, const EngineString& assetPath, int levelIndex,
                                      LoadOperationMode mode, bool mustCompleteNextFrame);
