/*
 * Collects the instance IDs that a resource path's entries depend on into one set and hands them
 * to PreloadObjects as a single operation.
 */
#include "Runtime/AssetLoading/Preload/ResourceLoadOperation.h"

#include "Runtime/AssetLoading/Managers/ResourceManager.h"
#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"

#include <set>
#include <vector>

PreloadManagerOperation* LoadResourceAsync(const std::string& path)
{
    // A set gives each ID once, even when entries share dependencies, and in ascending order.
    std::set<InstanceID> instanceIDs;
    if (ResourceManager* manager = GetResourceManager())
    {
        const ResourceManager::Range range = path.empty() ? manager->GetAll() : manager->GetPathRange(path);
        for (auto it = range.first; it != range.second; ++it)
            manager->GatherDependencies(it->second.GetInstanceID(), instanceIDs);
    }
    // A null entry names nothing to load.
    instanceIDs.erase(0);
    return PreloadObjects(std::vector<InstanceID>(instanceIDs.begin(), instanceIDs.end()), kLoadResources);
}
