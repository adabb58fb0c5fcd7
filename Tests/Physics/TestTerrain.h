#pragma once
// A terrain of the tests' own, installed through the terrain interface as the
// terrain module would install its own: terrain data (an object of class
// TerrainData) holding a grid of 16-bit heights, holes, the physic material's
// index, the heightmap's scale, placed trees and their prototypes' prefabs.
// Its height field is made on first use through the physics module's slot
// and released with the data; destroying the data tells its colliders
// ("OnTerrainChanged" with 256), as the terrain does.
//
//   TestTerrainInterface terrain;                 // installed until it goes
//   TestTerrainData* data = MakeTestTerrainData(17, 17, Vector3f(2, 600, 2));
//   data->SetHeights([](int row, int column) { return 1000; });
//   collider->SetTerrainData(data->GetInstanceID());

#include "Runtime/CoreServices/Modules/TerrainInterface.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

#include <cstdint>
#include <functional>
#include <vector>

class NxHeightField;

class TestTerrainData : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTerrainData, NamedObject, ClassID(TerrainData))
public:
    TestTerrainData(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    // rows x columns samples, all at height 0; the height field is made again at its next use.
    void Resize(int rows, int columns);
    void SetHeights(const std::function<int16_t(int row, int column)>& height);
    void SetHole(int row, int column);
    void InvalidateHeightField();

    // Null when the physics module refuses the samples.
    NxHeightField* GetHeightField();
    Vector3f GetSize() const;

    int rows = 0;
    int columns = 0;
    std::vector<int16_t> heights;
    std::vector<bool> holes;
    Vector3f scale = Vector3f(1, 1, 1);
    int materialIndex = 0;
    std::vector<TerrainTreeInstance> trees;
    std::vector<int> prototypePrefabs;
    // The colliders built on the heightmap, by instance ID.
    std::vector<int> colliders;

protected:
    ~TestTerrainData() override;

private:
    NxHeightField* m_HeightField = nullptr;
};

// A reset, registered terrain data of rows x columns samples at the heightmap scale.
TestTerrainData* MakeTestTerrainData(int rows, int columns, const Vector3f& scale);

// Installs itself for its lifetime.
class TestTerrainInterface : public TerrainInterface
{
public:
    TestTerrainInterface();
    ~TestTerrainInterface() override;

    NxHeightField* GetHeightField(Object& terrainData) override;
    int GetMaterialIndex(Object& terrainData) override;
    Vector3f GetTerrainSize(Object& terrainData) override;
    Vector3f GetHeightmapScale(Object& terrainData) override;
    void AddTerrainCollider(Object& terrainData, Object& collider) override;
    void RemoveTerrainCollider(Object& terrainData, Object& collider) override;
    void GetTreeInstances(Object& terrainData, dynamic_array<TerrainTreeInstance>& out) override;
    void GetTreePrototypePrefabs(Object& terrainData, dynamic_array<int>& out) override;
};
