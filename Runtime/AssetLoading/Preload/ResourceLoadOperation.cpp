#include "Runtime/AssetLoading/Preload/ResourceLoadOperation.h"

#include "Runtime/AssetLoading/Managers/ResourceManager.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"

#include <set>

namespace
{
class ResourceLoadOperation : public PreloadManagerOperation
{
public:
    explicit ResourceLoadOperation(const std::set<InstanceID>& instanceIDs)
        : m_InstanceIDs(instanceIDs.begin(), instanceIDs.end())
    {
        if (m_InstanceIDs.empty())
            SetFinished();
    }

    void Perform() override
    {
        ObjectStore& store = *GetObjectStore();
        LoadProgress progress(&GetProgressValue(), 1.0f, static_cast<float>(m_InstanceIDs.size()));
        store.LoadObjectsThreaded(m_InstanceIDs.data(), static_cast<int>(m_InstanceIDs.size()), &progress);
        store.AllowIntegrationAndWait();
        SetFinished();
    }

private:
    // Ascending: the order the set gave them.
    std::vector<InstanceID> m_InstanceIDs;
};
} // namespace

PreloadManagerOperation* LoadResourceAsync(const std::string& path)
{
    std::set<InstanceID> instanceIDs;
    if (ResourceManager* manager = GetResourceManager())
    {
        const ResourceManager::Range range = path.empty() ? manager->GetAll() : manager->GetPathRange(path);
        for (auto it = range.first; it != range.second; ++it)
            manager->GatherDependencies(it->second.GetInstanceID(), instanceIDs);
    }
    // A null entry names nothing to load.
    instanceIDs.erase(0);
    ResourceLoadOperation* operation = ZARVO_NEW(ResourceLoadOperation, kMemManager)(instanceIDs);
    if (!operation->IsDone())
        GetPreloadManager().AddToQueue(operation);
    return operation;
}
