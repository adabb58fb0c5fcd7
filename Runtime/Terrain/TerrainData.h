#pragma once
// TerrainData (class 156): the asset one terrain is made of: its heightmap,
// its splat layers, its detail layers and its trees, as four member parts,
// and the game objects that use it (the terrain's own component, its
// collider), which are told of every change by the message "OnTerrainChanged"
// with a TerrainChangedFlags value.
//
//   TerrainData* data = ...;                       // loaded, or made by a script
//   data->AddUser(gameObject);
//   data->GetHeightmap().SetHeights(0, 0, 2, 2, values, false);  // users get HeightsChanged
//
// Main thread, but for FinishLoadingOnLoaderThread.

#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TreeDatabase.h"

#include <set>

class GameObject;

class TerrainData : public NamedObject
{
    REGISTER_DERIVED_CLASS(TerrainData, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    TerrainData(MemoryLabel label, ObjectCreationMode mode);

    // Make the terrain manager and install it as the terrain interface; clean-up clears it.
    static void InitializeClass();
    static void CleanupClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;
    void CheckConsistency() override;

    SplatDatabase& GetSplatDatabase() { return m_SplatDatabase; }
    TreeDatabase& GetTreeDatabase() { return m_TreeDatabase; }
    const TreeDatabase& GetTreeDatabase() const { return m_TreeDatabase; }
    DetailDatabase& GetDetailDatabase() { return m_DetailDatabase; }
    Heightmap& GetHeightmap() { return m_Heightmap; }
    const Heightmap& GetHeightmap() const { return m_Heightmap; }

    // By instance ID (0 for null); adding twice keeps one, removing one absent does nothing.
    void AddUser(GameObject* user);
    void RemoveUser(GameObject* user);
    bool HasUser(GameObject* user) const;
    const std::set<InstanceID>& GetUsers() const { return m_Users; }
    // "OnTerrainChanged" with flags to every user that resolves, in instance-ID order.
    void UpdateUsers(int flags);

protected:
    ~TerrainData() override;

private:
    SplatDatabase m_SplatDatabase;
    TreeDatabase m_TreeDatabase;
    DetailDatabase m_DetailDatabase;
    Heightmap m_Heightmap;
    std::set<InstanceID> m_Users;
};
