/*
 * Maps lower-cased asset paths to objects and keeps, per object, a list of the objects it depends
 * on. Two walks follow those lists from an instance ID: one gathers IDs, the other also
 * dereferences the dependencies. The lists are searched by instance ID, so each change to them is
 * followed by a sort.
 */
#include "Runtime/AssetLoading/Managers/ResourceManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>

IMPLEMENT_CLASS(ResourceManager)

namespace
{
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool DependencyBefore(const ResourceManager::Dependency& entry, InstanceID instanceID)
{
    return entry.object.GetInstanceID() < instanceID;
}
} // namespace

ResourceManager::ResourceManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

ResourceManager::~ResourceManager() = default;

template <class TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_DependentAssets, "m_DependentAssets");
    // The file's order is by path ID; the lookups binary-search by instance ID.
    if constexpr (TransferFunction::IsReading())
        SortDependencies();
}
IMPLEMENT_OBJECT_SERIALIZE(ResourceManager)

void ResourceManager::SortDependencies()
{
    // Stable, so entries for the same object keep their order, and FindDependency returns the
    // first.
    std::stable_sort(m_DependentAssets.begin(), m_DependentAssets.end(),
                     [](const Dependency& a, const Dependency& b) { return a.object < b.object; });
}

// Only the argument is lowered, Textures/Rock becoming textures/rock; keys read by Transfer must
// be lower case already to be found.
ResourceManager::Range ResourceManager::GetPathRange(const std::string& path) const
{
    std::string key(path);
    std::transform(key.begin(), key.end(), key.begin(), AsciiLower);
    return m_Container.equal_range(key);
}

const ResourceManager::Dependency* ResourceManager::FindDependency(InstanceID instanceID) const
{
    auto found = std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), instanceID, DependencyBefore);
    return found != m_DependentAssets.end() && found->object.GetInstanceID() == instanceID ? &*found : nullptr;
}

// Adds the start ID and IDs without an entry too. The insert comes before the recursion, which
// ends cycles: A to B to A gives A and B.
void ResourceManager::GatherDependencies(InstanceID instanceID, std::set<InstanceID>& gathered) const
{
    if (!gathered.insert(instanceID).second)
        return;
    if (const Dependency* entry = FindDependency(instanceID))
        for (const PPtr<Object>& dependency : entry->dependencies)
            GatherDependencies(dependency.GetInstanceID(), gathered);
}

// Marks only IDs that have an entry, before going deeper, so cycles end. With A depending on B and
// B without an entry, B is dereferenced and visited holds just A.
void ResourceManager::CollectDependencies(InstanceID instanceID, std::set<InstanceID>& visited) const
{
    if (visited.count(instanceID))
        return;
    const Dependency* entry = FindDependency(instanceID);
    if (!entry)
        return;
    visited.insert(instanceID);
    for (const PPtr<Object>& dependency : entry->dependencies)
    {
        DereferenceInstanceID(dependency.GetInstanceID());
        CollectDependencies(dependency.GetInstanceID(), visited);
    }
}

void ResourceManager::PreloadDependencies(InstanceID instanceID) const
{
    std::set<InstanceID> visited;
    CollectDependencies(instanceID, visited);
}

void ResourceManager::AddResource(const std::string& path, Object* object)
{
    std::string key(path);
    std::transform(key.begin(), key.end(), key.begin(), AsciiLower);
    m_Container.emplace(key, PPtr<Object>(object));
}

void ResourceManager::SetDependencies(Object* object, const std::vector<PPtr<Object>>& dependencies)
{
    Dependency entry;
    entry.object = object;
    entry.dependencies = dependencies;
    m_DependentAssets.push_back(entry);
    SortDependencies();
}

ResourceManager* GetResourceManager()
{
    return static_cast<ResourceManager*>(GetManagerFromSlot(kManagerSlotResourceManager));
}

// Ignores ASCII case and matches whole folder names: UI holds ui/Button but not UIOld/Button. An
// empty folder holds every path, and a path equal to the folder counts as inside.
bool IsPathInFolder(const std::string& path, const std::string& folder)
{
    if (path.size() < folder.size())
        return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (AsciiLower(path[i]) != AsciiLower(folder[i]))
            return false;
    if (folder.empty() || path.size() == folder.size())
        return true;
    // The index is in range, since equal lengths returned above; a folder given with its closing
    // slash has matched the separator already.
    return path[folder.size()] == '/' || folder.back() == '/';
}
