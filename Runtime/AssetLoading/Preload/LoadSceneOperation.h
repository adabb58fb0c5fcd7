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
// (CompleteLevelLoad). Additive: the new objects join the scene. The player
// shell does each of these through LevelCompletionService.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <string>
#include <vector>

class AssetBundle;

class PreloadManagerOperation;

enum LoadOperationMode
{
    kLoadLevel = 0,
    kLoadLevelAdditive = 1,
    kLoadMainData = 2,
    kLoadAssetBundleAssets = 3,
    kLoadResources = 6,
};

// Queues the load; the caller holds the returned reference and releases it.
PreloadManagerOperation* PreloadLevel(const EngineString& levelPath, const EngineString& assetPath, int levelIndex,
                                      LoadOperationMode mode, bool mustCompleteNextFrame);

// Objects without a level (resources, a bundle's assets): read on the loading
// thread in the given order, integrated in the main thread's slices; done once
// all are integrated. No objects give an operation that is done already and
// never queued. The caller holds the returned reference.
PreloadManagerOperation* PreloadObjects(std::vector<InstanceID> instanceIDs, LoadOperationMode mode);
// An operation whose progress is 1 and that is done already; never queued.
PreloadManagerOperation* CreateCompletedLoadOperation();
// The named asset of a bundle and what it needs, as AssetBundle.LoadAsync
// reads them; done at once for an asset with nothing to preload.
PreloadManagerOperation* LoadAssetBundleAssetAsync(const AssetBundle& bundle, const std::string& name);
