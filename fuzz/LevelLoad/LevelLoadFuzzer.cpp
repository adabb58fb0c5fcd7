// Level files as the player loads them: the input is the file "level1" of
// the data folder, loaded as an additive level by the preload manager (its
// objects read on the loading thread, then registered and finished in script
// order on the main thread), so that what a level's objects do to each other
// while they finish is reached too. Then everything the load made is
// destroyed and the file is unloaded and forgotten, so that each input starts
// from the same engine.

#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/LoadedObjects.h"

#include <cstdio>
#include <vector>

namespace
{
const char kLevelFile[] = "level1";

bool WriteLevel(const uint8_t* data, size_t size)
{
    const std::string path = GetFuzzScratchFolder() + "/" + kLevelFile;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    // What the engine holds before the level, kept when the level's objects go.
    static const std::vector<InstanceID> s_Baseline = SortedObjectIDs();
    if (!WriteLevel(data, size))
        return 0;

    PreloadManagerOperation* load = PreloadLevel(kLevelFile, "", 2, kLoadLevelAdditive, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    load->Release();

    DestroyObjectsSince(s_Baseline);
    ObjectStore& store = *GetObjectStore();
    store.UnloadStream(kLevelFile);
    store.ForgetFile(kLevelFile);
    return 0;
}
