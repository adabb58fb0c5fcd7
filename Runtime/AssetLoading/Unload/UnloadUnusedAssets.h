#pragma once
// Frees every asset nothing in the running game can reach any more: a
// stop-the-world mark-and-sweep over the live objects, on the main thread.
//
// Roots: scene components (scene game objects and transforms are never
// candidates), behaviours on game objects, asset bundles and objects with
// hide flag 4 (don't unload); the global managers and, with scripts included,
// every engine object a script's static field reaches. Marking follows object
// references; textures, meshes, scripts and the resource table are marked but
// never scanned, so a resource stays only while something else holds it.
//
//   UnloadUnusedAssets(true);                // prints what it unloaded and how long each phase took
//   GetPreloadManager().AddToQueue(CreateUnloadUnusedAssetsOperation());   // Resources.UnloadUnusedAssets

#include <cstddef>

class PreloadManagerOperation;

struct UnloadUnusedAssetsResult
{
    int unloaded = 0;
    int loadedNow = 0;
    // Positive instance IDs were looked up through a flat array, not the hash index.
    bool usedDenseIndex = false;
    // Milliseconds of the run and of each phase.
    double totalMs = 0, findLiveObjectsMs = 0, createObjectMappingMs = 0, markObjectsMs = 0, deleteObjectsMs = 0;
};

UnloadUnusedAssetsResult UnloadUnusedAssets(bool includeScripts);

// The largest unmarked positive instance ID that still maps through the flat array.
constexpr int kLargestDenselyIndexedInstanceID = 63999;

// An operation whose main-thread step unloads, with scripts included; the
// caller holds the returned reference.
PreloadManagerOperation* CreateUnloadUnusedAssetsOperation();
