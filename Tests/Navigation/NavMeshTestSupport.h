#pragma once
// Meshes for the navigation tests, made by the data builder's tile writer.

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace navtest
{
using databuilder::NavMeshByteOrder;
using databuilder::NavMeshOffMeshConnectionDescription;
using databuilder::NavMeshPolygonDescription;
using databuilder::NavMeshTileDescription;
using databuilder::NavMeshTileSetDescription;

inline NavMeshTileDescription SquareTile(int x, int y, float size, int squares, float y0 = 0.0f)
{
    return databuilder::MakeSquareGridTile(x, y, size, squares, y0);
}

inline NavMeshTileSetDescription SetOf(float size, std::vector<NavMeshTileDescription> tiles)
{
    NavMeshTileSetDescription set;
    set.tileWidth = set.tileHeight = size;
    set.tiles = std::move(tiles);
    return set;
}

inline std::vector<unsigned char> WriteSet(const NavMeshTileSetDescription& set,
                                           NavMeshByteOrder order = NavMeshByteOrder::Little)
{
    std::string error;
    std::vector<unsigned char> blob = databuilder::WriteNavMeshTileSet(set, order, &error);
    EXPECT_FALSE(blob.empty()) << error;
    return blob;
}

inline std::vector<unsigned char> WriteTile(const NavMeshTileDescription& tile,
                                            NavMeshByteOrder order = NavMeshByteOrder::Little)
{
    std::string error;
    std::vector<unsigned char> bytes = databuilder::WriteNavMeshTile(tile, order, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// A copy of the bytes in a block the mesh frees (add it with kNavMeshTileFreeData).
inline unsigned char* NewTileBlock(const std::vector<unsigned char>& bytes)
{
    unsigned char* block = static_cast<unsigned char*>(NAV_ALLOC(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Adds a copy the mesh owns; the status of AddTile (the copy is freed when refused).
inline NavStatus AddTileCopy(TiledNavMesh& mesh, const std::vector<unsigned char>& bytes, PolyRef lastRef = 0,
                             PolyRef* result = nullptr)
{
    unsigned char* block = NewTileBlock(bytes);
    const NavStatus status = mesh.AddTile(block, int(bytes.size()), kNavMeshTileFreeData, lastRef, result);
    if (NavStatusFailed(status))
        NAV_FREE(block);
    return status;
}

// The parameters a set of tiles of the given size would store.
inline NavMeshParams ParamsFor(float size, int maxTiles = 16, int maxPolys = 1024)
{
    NavMeshParams params{};
    params.tileWidth = params.tileHeight = size;
    params.maxTiles = maxTiles;
    params.maxPolys = maxPolys;
    return params;
}

inline NavMeshTileHeader& HeaderOf(std::vector<unsigned char>& bytes)
{
    return *reinterpret_cast<NavMeshTileHeader*>(bytes.data());
}

inline NavMeshTileLayout LayoutOf(const std::vector<unsigned char>& bytes)
{
    NavMeshTileLayout layout;
    EXPECT_TRUE(ComputeNavMeshTileLayout(*reinterpret_cast<const NavMeshTileHeader*>(bytes.data()), &layout));
    return layout;
}

inline NavMeshPoly* PolysOf(std::vector<unsigned char>& bytes)
{
    return reinterpret_cast<NavMeshPoly*>(bytes.data() + LayoutOf(bytes).polys);
}

class CollectPolys : public PolyQueryCallback
{
public:
    void Process(const NavMeshTile*, const NavMeshPoly* const*, const PolyRef* refs, int count) override
    {
        batches.push_back(count);
        found.insert(found.end(), refs, refs + count);
    }
    std::vector<int> batches;
    std::vector<PolyRef> found;
};

// Every link of a polygon's list in its tile block.
inline std::vector<NavMeshLink> LinksOf(const NavMeshTile* tile, int poly)
{
    std::vector<NavMeshLink> links;
    for (std::uint32_t i = tile->polys[poly].firstLink; i != kNavMeshNullLink; i = tile->links[i].next)
        links.push_back(tile->links[i]);
    return links;
}

// Links of every polygon of tile that lead into slot tileIndex.
inline int CountLinksInto(const TiledNavMesh& mesh, const NavMeshTile* tile, std::uint32_t tileIndex)
{
    int count = 0;
    for (int p = 0; p < tile->header->polyCount; ++p)
        for (const NavMeshLink& link : LinksOf(tile, p))
            count += mesh.DecodePolyIdTile(link.ref) == tileIndex ? 1 : 0;
    return count;
}
} // namespace navtest
