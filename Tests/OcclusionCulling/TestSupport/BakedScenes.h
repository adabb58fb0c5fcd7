#pragma once
// Scenes for the baker and the runtime's tests, and a query over baked bytes.

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include <memory>
#include <string>
#include <vector>

namespace occltest
{
inline databuilder::BakeBox Bounds(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return {{x0, y0, z0}, {x1, y1, z1}};
}

// Two 10 x 4 x 10 rooms side by side along x, their shared face (x = 10) walled
// by three occluder boxes around a 2 wide, 3 high doorway (z 4..6, y 0..3).
inline databuilder::OcclusionBakeDescription TwoRooms()
{
    databuilder::OcclusionBakeDescription scene;
    scene.cells = {Bounds(0, 0, 0, 10, 4, 10), Bounds(10, 0, 0, 20, 4, 10)};
    scene.occluders = {Bounds(9.9f, 0, 0, 10.1f, 4, 4), Bounds(9.9f, 0, 6, 10.1f, 4, 10), Bounds(9.9f, 3, 4, 10.1f, 4, 6)};
    return scene;
}

// count cells of 4 x 3 x 4 in rows of ten along x, rows stacked along z.
inline databuilder::OcclusionBakeDescription Grid(int count, int cellsPerTile)
{
    databuilder::OcclusionBakeDescription scene;
    for (int i = 0; i < count; ++i)
    {
        const float x = 4.0f * float(i % 10), z = 4.0f * float(i / 10);
        scene.cells.push_back(Bounds(x, 0, z, x + 4, 3, z + 4));
    }
    scene.cellsPerTile = cellsPerTile;
    return scene;
}

// A row of three cells with a gap before the third, and a second row behind
// the first two: gaps, shared faces and splits to locate points in.
inline databuilder::OcclusionBakeDescription Gaps(int cellsPerTile, int cellTreeDepth)
{
    databuilder::OcclusionBakeDescription scene;
    scene.cells = {Bounds(0, 0, 0, 4, 3, 4), Bounds(4, 0, 0, 8, 3, 4), Bounds(10, 0, 0, 14, 3, 4), Bounds(0, 0, 4, 4, 3, 8),
                   Bounds(4, 0, 4, 8, 3, 8)};
    scene.cellsPerTile = cellsPerTile;
    scene.cellTreeDepth = cellTreeDepth;
    return scene;
}

// The four rooms of the camera tests, 4 high, walled all round by occluder
// boxes (floor, ceiling, outer walls):
//   A [0, 10] x [0, 10] (x, z) holds the cameras;
//   B [10, 20] beside it along x, through a doorway z 4..6, y 0..3, with a
//     window z 4..6, y 1..3 in its far wall x = 20 (the only way out);
//   C [10, 20] along z behind a door x 4..6, y 0..3 that gate 0 covers;
//   D [-10, 0] along x behind a solid wall.
// Objects: kA in A, kB in B (seen through the doorway), kBHidden in B beside
// the doorway, kC in C behind the door, kD in D, and kTiny in A, small
// enough to fall between the pixel-centre rays of RoomsCameraDown.
struct Rooms
{
    enum Cell
    {
        kRoomA,
        kRoomB,
        kRoomC,
        kRoomD,
    };
    enum Object
    {
        kA,
        kB,
        kBHidden,
        kC,
        kD,
        kTiny,
    };
};
inline databuilder::OcclusionBakeDescription RoomsScene(const occlusion::Vec3& tiny)
{
    databuilder::OcclusionBakeDescription scene;
    scene.cells = {Bounds(0, 0, 0, 10, 4, 10), Bounds(10, 0, 0, 20, 4, 10), Bounds(0, 0, 10, 10, 4, 20),
                   Bounds(-10, 0, 0, 0, 4, 10)};
    scene.occluders = {
        // Floor and ceiling.
        Bounds(-10, -0.1f, 0, 20, 0.1f, 20), Bounds(-10, 3.9f, 0, 20, 4.1f, 20),
        // A and B: the doorway.
        Bounds(9.9f, 0, 0, 10.1f, 4, 4), Bounds(9.9f, 0, 6, 10.1f, 4, 10), Bounds(9.9f, 3, 4, 10.1f, 4, 6),
        // A and C: the door's frame.
        Bounds(0, 0, 9.9f, 4, 4, 10.1f), Bounds(6, 0, 9.9f, 10, 4, 10.1f), Bounds(4, 3, 9.9f, 6, 4, 10.1f),
        // A and D: solid.
        Bounds(-0.1f, 0, 0, 0.1f, 4, 10),
        // The outer walls, B's window left open.
        Bounds(-10, 0, -0.1f, 20, 4, 0.1f), Bounds(-10.1f, 0, 0, -9.9f, 4, 10), Bounds(-10, 0, 9.9f, 0, 4, 10.1f),
        Bounds(10, 0, 9.9f, 20, 4, 10.1f), Bounds(9.9f, 0, 10, 10.1f, 4, 20), Bounds(0, 0, 19.9f, 10, 4, 20.1f),
        Bounds(-0.1f, 0, 10, 0.1f, 4, 20), Bounds(19.9f, 0, 0, 20.1f, 1, 10), Bounds(19.9f, 3, 0, 20.1f, 4, 10),
        Bounds(19.9f, 1, 0, 20.1f, 3, 4), Bounds(19.9f, 1, 6, 20.1f, 3, 10)};
    scene.gates = {Bounds(4, 0, 9.9f, 6, 3, 10.1f)};
    const float t = 0.003f;
    scene.objects = {Bounds(6, 0.5f, 6.5f, 7, 1.5f, 7.5f),       Bounds(14, 0.5f, 4.5f, 15, 1.0f, 5.5f),
                     Bounds(11, 0.5f, 0.5f, 12, 1.5f, 1.5f), Bounds(4.5f, 0.5f, 12, 5.5f, 1.5f, 13),
                     Bounds(-5, 0.5f, 4, -4, 1.5f, 6),       Bounds(tiny.x - t, tiny.y - t, tiny.z - t, tiny.x + t, tiny.y + t, tiny.z + t)};
    scene.cellsPerTile = 2;
    return scene;
}

// A corridor of four 5 x 3 x 3 cells along x over two tiles, walled but for
// its far end x = 20; one object in each cell.
inline databuilder::OcclusionBakeDescription Corridor()
{
    databuilder::OcclusionBakeDescription scene;
    for (int i = 0; i < 4; ++i)
    {
        const float x = 5.0f * float(i);
        scene.cells.push_back(Bounds(x, 0, 0, x + 5, 3, 3));
        scene.objects.push_back(Bounds(x + 2, 0.5f, 0.5f, x + 3, 1.0f, 1.0f));
    }
    scene.occluders = {Bounds(0, -0.1f, 0, 20, 0.1f, 3), Bounds(0, 2.9f, 0, 20, 3.1f, 3), Bounds(0, 0, -0.1f, 20, 3, 0.1f),
                       Bounds(0, 0, 2.9f, 20, 3, 3.1f), Bounds(-0.1f, 0, 0, 0.1f, 3, 3)};
    scene.cellsPerTile = 2;
    return scene;
}

// A grid of n x n rooms of 4 x 3 x 4, each wall between two rooms with a
// doorway 1 wide and 2 high in its middle; the outer walls closed. Room
// x, z is cell and first object z n + x; its first object stands on the
// floor in its middle, any others in a row of small crates beside it.
inline databuilder::OcclusionBakeDescription RoomGrid(int n, int cellsPerTile, int objectsPerRoom = 1)
{
    databuilder::OcclusionBakeDescription scene;
    const float size = 4.0f, height = 3.0f, t = 0.05f;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
        {
            const float x0 = size * float(x), z0 = size * float(z);
            scene.cells.push_back(Bounds(x0, 0, z0, x0 + size, height, z0 + size));
            scene.objects.push_back(Bounds(x0 + 1.5f, 0.2f, z0 + 1.5f, x0 + 2.5f, 1.2f, z0 + 2.5f));
        }
    for (int k = 1; k < objectsPerRoom; ++k)
        for (int room = 0; room < n * n; ++room)
        {
            const float x0 = size * float(room % n), z0 = size * float(room / n);
            const float u = 0.2f + 3.4f * float(k % 10) / 10.0f, v = 0.2f + 3.4f * float(k / 10 % 10) / 10.0f;
            const float h = 0.1f + 0.2f * float(k / 100 % 10);
            scene.objects.push_back(Bounds(x0 + u, h, z0 + v, x0 + u + 0.2f, h + 0.2f, z0 + v + 0.2f));
        }
    const float extent = size * float(n);
    // Floor, ceiling and the outer walls.
    scene.occluders.push_back(Bounds(0, -t, 0, extent, t, extent));
    scene.occluders.push_back(Bounds(0, height - t, 0, extent, height + t, extent));
    scene.occluders.push_back(Bounds(-t, 0, 0, t, height, extent));
    scene.occluders.push_back(Bounds(extent - t, 0, 0, extent + t, height, extent));
    scene.occluders.push_back(Bounds(0, 0, -t, extent, height, t));
    scene.occluders.push_back(Bounds(0, 0, extent - t, extent, height, extent + t));
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const float w = size * float(i), a = size * float(j);
            // The wall x = w between rooms along z a .. a + 4, its doorway z a + 1.5 .. a + 2.5, y 0..2.
            scene.occluders.push_back(Bounds(w - t, 0, a, w + t, height, a + 1.5f));
            scene.occluders.push_back(Bounds(w - t, 0, a + 2.5f, w + t, height, a + size));
            scene.occluders.push_back(Bounds(w - t, 2, a + 1.5f, w + t, height, a + 2.5f));
            // The wall z = w likewise along x.
            scene.occluders.push_back(Bounds(a, 0, w - t, a + 1.5f, height, w + t));
            scene.occluders.push_back(Bounds(a + 2.5f, 0, w - t, a + size, height, w + t));
            scene.occluders.push_back(Bounds(a + 1.5f, 2, w - t, a + 2.5f, height, w + t));
        }
    scene.cellsPerTile = cellsPerTile;
    return scene;
}

// Loaded data and a query over it, with an access scope open for the test.
class LoadedQuery
{
public:
    explicit LoadedQuery(const std::vector<std::uint8_t>& bytes)
        : data(LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), nullptr)),
          m_Memory(new unsigned char[occlusion::kVisibilityQueryBytes]),
          query(CreateVisibilityQuery(m_Memory.get(), data))
    {
        occlusion::BeginQueryAccess(scope, query, 0);
    }
    ~LoadedQuery()
    {
        occlusion::EndQueryAccess(scope);
        ReleaseVisibilityData(data, nullptr);
    }
    LoadedQuery(const LoadedQuery&) = delete;
    LoadedQuery& operator=(const LoadedQuery&) = delete;

    VisibilityData* data;

private:
    std::unique_ptr<unsigned char[]> m_Memory;

public:
    VisibilityQuery* query;
    occlusion::QueryAccessScope scope;
};
} // namespace occltest
