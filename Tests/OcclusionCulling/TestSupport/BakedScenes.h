#pragma once
// Scenes for the baker and the runtime's tests, and a query over baked bytes.

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include <memory>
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
