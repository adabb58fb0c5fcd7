#pragma once
// The table of assets that scripts load by path at run time, stored with the
// global managers in mainData. Paths are stored in lower case; several entries
// may share one. Objects that need others list them all, so that a script's
// load brings a usable object:
//
//   ResourceManager* resources = GetResourceManager();
//   auto range = resources->GetPathRange("Prefabs/Enemy");      // finds "prefabs/enemy"
//   for (auto it = range.first; it != range.second; ++it)
//       if (Object* object = it->second)                         // loads on demand
//           resources->PreloadDependencies(object->GetInstanceID());
//
// The manager keeps references only: unloading unused assets may drop the
// objects it lists, which come back from their files on the next load.

#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ResourceManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ResourceManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::multimap<std::string, PPtr<Object>> Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    struct Dependency
    {
        PPtr<Object> object;
        std::vector<PPtr<Object>> dependencies;

        static const char* GetTypeString() { return "ResourceManager_Dependency"; }
        template <class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(object, "m_Object");
            transfer.Transfer(dependencies, "m_Dependencies");
        }
    };

    ResourceManager(MemoryLabel label, ObjectCreationMode mode);

    // The entries stored under the path, compared in lower case (ASCII).
    Range GetPathRange(const std::string& path) const;
    // Every entry, in path order.
    Range GetAll() const { return Range(m_Container.begin(), m_Container.end()); }

    // The ID and everything it depends on, directly or not, without loading anything.
    void GatherDependencies(InstanceID instanceID, std::set<InstanceID>& gathered) const;
    // Loads what the ID depends on (to any depth); the set holds the IDs whose
    // dependencies were visited.
    void CollectDependencies(InstanceID instanceID, std::set<InstanceID>& visited) const;
    void PreloadDependencies(InstanceID instanceID) const;

    // For building a table in code (the data builder and tests); keeps the
    // dependency list sorted as the lookups need.
    void AddResource(const std::string& path, Object* object);
    void SetDependencies(Object* object, const std::vector<PPtr<Object>>& dependencies);

protected:
    ~ResourceManager() override;

private:
    const Dependency* FindDependency(InstanceID instanceID) const;
    void SortDependencies();

    Container m_Container;
    // Sorted by the object's instance ID after every read.
    std::vector<Dependency> m_DependentAssets;
};

// The manager of its slot; null before mainData is loaded.
ResourceManager* GetResourceManager();

// Whether a resource path lies in a folder: the folder's characters match
// (ASCII letters in any case) and the path ends there or goes on below it. An
// empty folder holds every path.
bool IsPathInFolder(const std::string& path, const std::string& folder);
