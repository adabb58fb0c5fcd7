// Asset and level files. The input is opened as an asset file of the data
// folder, and used the way the player uses one: every object of a class this
// build registers is loaded on demand (which finishes it and repairs what it
// references), then everything the load made is destroyed and the file is
// unloaded and forgotten, so that each input starts from the same engine.

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/LoadedObjects.h"

#include <vector>

namespace
{
const char kFileName[] = "fuzz.assets";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    // What the engine holds before the file, kept when the file's objects go.
    static const std::vector<InstanceID> s_Baseline = SortedObjectIDs();

    ObjectStore& store = *GetObjectStore();
    if (!store.LoadMemoryStream(kFileName, data, 0, size))
        return 0;
    if (AssetFile* file = store.GetAssetFile(kFileName))
    {
        dynamic_array<LocalIdentifierInFileType> pathIDs(kMemTempAlloc);
        file->GetAllPathIDs(pathIDs);
        for (LocalIdentifierInFileType pathID : pathIDs)
        {
            const ClassInfo* info = ClassRegistry::FindClassInfo(file->GetClassID(pathID));
            if (!info || !info->factory || info->isAbstract)
                continue;
            PPtr<Object>::Dereference(store.GetInstanceIDFor(kFileName, static_cast<SInt32>(pathID)));
        }
    }

    DestroyObjectsSince(s_Baseline);
    store.UnloadStream(kFileName);
    store.ForgetFile(kFileName);
    return 0;
}
