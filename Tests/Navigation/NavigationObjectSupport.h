#pragma once
// The navigation's engine objects in tests: the engine started as far as the
// settings managers (which makes the navigation manager), NavMesh assets over
// the writer's tiles, and a level of a floor, a ramp up to a platform and an
// island.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshLayers.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

namespace navtest
{
template <class T>
T* NewObject()
{
    return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// A NavMesh asset holding blob, built.
inline NavMesh* NewNavMesh(const std::vector<unsigned char>& blob)
{
    NavMesh* asset = NewObject<NavMesh>();
    asset->Reset();
    asset->SetMeshData(blob.data(), blob.size());
    asset->Create();
    return asset;
}

// A polygon at the heights of its corners.
inline NavMeshPolygonDescription Quad(Vector3f a, Vector3f b, Vector3f c, Vector3f d, int area = 0)
{
    NavMeshPolygonDescription poly;
    poly.vertices = {a, b, c, d};
    poly.area = area;
    return poly;
}

// In one tile of 16: a floor (x 0..6, z 0..4, y 0), a ramp up to y 1 (x 6..8),
// a platform (x 8..10, y 1), and an island (x 12..14, z 0..2, y 0) that
// nothing joins.
inline NavMeshTileDescription RampLevelTile()
{
    NavMeshTileDescription tile;
    tile.boundsMin = Vector3f(0, 0, 0);
    tile.boundsMax = Vector3f(16, 1, 16);
    for (float z = 0; z < 4; z += 2)
    {
        for (float x = 0; x < 6; x += 2)
            tile.polygons.push_back(
                Quad(Vector3f(x, 0, z), Vector3f(x, 0, z + 2), Vector3f(x + 2, 0, z + 2), Vector3f(x + 2, 0, z)));
        tile.polygons.push_back(Quad(Vector3f(6, 0, z), Vector3f(6, 0, z + 2), Vector3f(8, 1, z + 2), Vector3f(8, 1, z)));
        tile.polygons.push_back(
            Quad(Vector3f(8, 1, z), Vector3f(8, 1, z + 2), Vector3f(10, 1, z + 2), Vector3f(10, 1, z), 2));
    }
    tile.polygons.push_back(Quad(Vector3f(12, 0, 0), Vector3f(12, 0, 2), Vector3f(14, 0, 2), Vector3f(14, 0, 0)));
    return tile;
}

inline NavMeshTileSetDescription RampLevel()
{
    return SetOf(16.0f, {RampLevelTile()});
}

// The engine as far as the managers, a time manager and NavMeshLayers in their slots.
class NavigationObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneManagers();
        // Agents hear of their transforms' moves.
        BuildMessageDispatchSupport();
        StartLogCapture();
        layers = CreateManagerInSlot<NavMeshLayers>(kManagerSlotNavMeshLayers);
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        time->SetCaptureFramerate(30);
        ASSERT_NE(GetNavMeshManager(), nullptr);
    }
    void TearDown() override
    {
        GetNavMeshManager()->DestroyCrowd();
        DestroyOneObject(time);
        DestroyOneObject(layers);
    }

    NavMeshLayers* layers = nullptr;
    TimeManager* time = nullptr;
};
} // namespace navtest
