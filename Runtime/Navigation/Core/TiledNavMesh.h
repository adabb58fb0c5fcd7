#pragma once
// The run-time navigation mesh: a fixed number of tile slots, each using one
// tile block (NavMeshTypes.h) in place, a hash from tile cell to tiles, and
// the links that join polygons inside a tile, across tile borders and through
// off-mesh connections, stored and made at run time.
//
//   TiledNavMesh mesh;
//   if (NavStatusFailed(mesh.LoadTileSet(blob, size))) ...
//   struct Count : PolyQueryCallback { int n = 0; void Process(...) override { n += count; } } count;
//   mesh.QueryPolygons(center, extents, &count);
//
// Every polygon is named by a PolyRef: salt, tile index and polygon index,
// with as many bits for the tile and polygon as the parameters' maxTiles and
// maxPolys need. A slot's salt grows when its tile is removed, so references
// kept across a removal stop being valid; re-adding a tile with its old
// reference restores them (how carving swaps a tile under agents' feet).
//
// Main thread only, except that crowd workers read the mesh while nothing
// changes it. Every block the mesh allocates carries the label "Navigation".
// Nothing here logs: results are NavStatus words or plain values.

#include "Runtime/Navigation/Core/DynamicOffMeshLink.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/NavStatus.h"

#include <cstdint>

class PolyQueryCallback
{
public:
    virtual ~PolyQueryCallback() {}
    // At most 32 polygons per call, all of one tile.
    virtual void Process(const NavMeshTile* tile, const NavMeshPoly* const* polys, const PolyRef* refs, int count) = 0;
};

// The point of a ground polygon nearest to pos: on its detail triangles, or
// on its own fan (vertex 0, i - 1, i) when the tile's detail meshes give no
// heights. Off-mesh polygons are not ground and have no triangles.
void ClosestPointOnPolyInTile(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos, float* closest);

class TiledNavMesh
{
public:
    // Polygons per query callback batch, tiles examined per cell.
    static constexpr int kQueryBatch = 32;
    static constexpr int kMaxTilesPerCell = 32;

    TiledNavMesh();
    ~TiledNavMesh();
    TiledNavMesh(const TiledNavMesh&) = delete;
    TiledNavMesh& operator=(const TiledNavMesh&) = delete;

    // slotCount slots, all free. Fails with 0x80000008 when the parameters leave
    // fewer than 10 salt bits, 0x80000004 when memory runs out. A mesh that was
    // initialised before drops its tiles first. Slots past what maxTiles' bits
    // can name are never made: their references would overflow into the salt.
    NavStatus Init(const NavMeshParams& params, int slotCount);
    // A tile set blob: header checked, each entry checked to lie inside size,
    // every tile copied and added with its stored reference. A set without
    // tiles succeeds and leaves the mesh uninitialised.
    NavStatus LoadTileSet(const unsigned char* blob, int size);
    // Puts entry slotIndex of the blob back into slot slotIndex (removing what
    // is there); the tile comes back with the slot's next salt.
    NavStatus ReloadTileFromSet(const unsigned char* blob, int size, int slotIndex);

    // Adds a tile block used in place (4-byte aligned, at least dataSize bytes,
    // alive until removed; flags kNavMeshTileFreeData hands it to the mesh).
    // lastRef non-zero puts it in that slot with that salt. The block is checked
    // before anything changes: a damaged one is refused with 0x80000008.
    NavStatus AddTile(unsigned char* data, int dataSize, int flags, PolyRef lastRef, PolyRef* result);
    // Frees the slot. A block the mesh does not own is handed back through data
    // and dataSize (null and 0 otherwise; either may be null).
    NavStatus RemoveTile(PolyRef ref, unsigned char** data, int* dataSize);

    const NavMeshTile* GetTileAt(int x, int y, int layer) const;
    // Tiles of cell (x, y), any layer, most recently added first; at most maxTiles.
    int GetTilesAt(int x, int y, const NavMeshTile** tiles, int maxTiles) const;
    // Tiles of the cell one step from (x, y) in direction side.
    int GetNeighbourTilesAt(int x, int y, int side, const NavMeshTile** tiles, int maxTiles) const;
    void CalcTileLoc(const float* pos, int* tx, int* ty) const;

    PolyRef GetTileRef(const NavMeshTile* tile) const;
    // The slot named by ref (possibly free); null for 0, an index past the slots or another salt.
    const NavMeshTile* GetTileByRef(PolyRef ref) const;
    NavStatus GetTileAndPolyByRef(PolyRef ref, const NavMeshTile** tile, const NavMeshPoly** poly) const;
    // Only for references taken from links, which are valid while the mesh stands.
    void GetTileAndPolyByRefUnsafe(PolyRef ref, const NavMeshTile** tile, const NavMeshPoly** poly) const;
    bool IsValidPolyRef(PolyRef ref) const;

    // Ground polygons whose bounds overlap the box, tile by tile (rows of cells
    // by increasing z, then x), in batches of at most 32.
    NavStatus QueryPolygons(const float* center, const float* extents, PolyQueryCallback* callback) const;
    void QueryPolygonsInTile(const NavMeshTile* tile, const float* center, const float* extents,
                             PolyQueryCallback* callback) const;
    // The ground polygon of the tile nearest to center within the box, and its nearest point; 0 when none.
    PolyRef FindNearestPolyInTile(const NavMeshTile* tile, const float* center, const float* extents,
                                  float* nearestPt) const;

    // Off-mesh connections stored in tiles.
    bool GetOffMeshConnectionByRef(PolyRef ref, const NavMeshOffMeshConnection** connection,
                                   const NavMeshPoly** poly) const;
    int GetOffMeshConnectionIndex(PolyRef ref) const;
    // Reference of connection index's polygon in slot tileIndex with its current salt; 0 when there is none.
    PolyRef GetOffMeshConnectionRef(int tileIndex, int index) const;
    NavStatus SetOffMeshConnectionUserID(PolyRef ref, std::uint32_t userId);
    // The two ends of an off-mesh polygon or run-time link in the order it is
    // travelled when entered from prevRef.
    NavStatus GetOffMeshConnectionPolyEndPoints(PolyRef prevRef, PolyRef polyRef, float* start, float* end) const;

    // Run-time off-mesh links (DynamicOffMeshLink.h). An add returns the link's
    // reference, or 0 with nothing changed.
    PolyRef AddDynamicOffMeshLink(const float* start, const float* end, std::uint32_t userId, bool bidirectional,
                                  int area);
    void RemoveDynamicOffMeshLink(PolyRef ref);
    void ClearAllDynamicLinks();
    const DynamicOffMeshLink* GetDynamicOffMeshLink(PolyRef ref) const;
    // The extra links of a polygon of tile, or the own links of a run-time link of tile.
    const NavMeshLink* GetFirstExtraLink(const NavMeshTile* tile, PolyRef ref) const;
    const NavMeshLink* GetNextExtraLink(const NavMeshTile* tile, const NavMeshLink* link) const;
    NavStatus ActivateOffMeshConnection(PolyRef ref, bool activated);
    NavStatus SetOffMeshLinkCostOverride(PolyRef ref, float cost);
    NavStatus GetOffMeshLinkUserID(PolyRef ref, std::uint32_t* userId) const;
    bool GetOffMeshLinkInfo(PolyRef ref, std::uint32_t* userId, int* linkType, int* activated) const;
    // areaCosts has kNavMeshMaxAreas entries. An invalid reference costs FLT_MAX.
    float GetOffMeshLinkCost(PolyRef ref, const float* areaCosts) const;
    bool IsExtraLinkPresent(PolyRef fromRef, PolyRef linkRef) const;
    // Raised by every change of run-time links, link costs and activation; never 0.
    std::uint32_t GetChangeCounter() const { return m_ChangeCounter; }
    // The counter after one more change: 0xFFFFFFFF is followed by 1.
    static std::uint32_t NextChangeCounter(std::uint32_t counter) { return counter == 0xFFFFFFFFu ? 1u : counter + 1; }

    // The portal of a run-time link between from and to (one of them the
    // link): both points are its requested start or end. NavStatusFailure when no such link joins them.
    NavStatus GetDynamicLinkPortal(PolyRef from, PolyRef to, float* left, float* right) const;

    PolyRef EncodePolyId(std::uint32_t salt, std::uint32_t tileIndex, std::uint32_t polyIndex) const
    {
        return (salt << (m_PolyBits + m_TileBits)) | (tileIndex << m_PolyBits) | polyIndex;
    }
    std::uint32_t DecodePolyIdSalt(PolyRef ref) const { return (ref >> (m_PolyBits + m_TileBits)) & SaltMask(); }
    std::uint32_t DecodePolyIdTile(PolyRef ref) const { return (ref >> m_PolyBits) & TileMask(); }
    std::uint32_t DecodePolyIdPoly(PolyRef ref) const { return ref & PolyMask(); }

    const NavMeshParams& GetParams() const { return m_Params; }
    int GetMaxTiles() const { return m_SlotCount; }
    int GetTileCount() const { return m_TileCount; }
    // Slot i, free or not.
    const NavMeshTile* GetTile(int i) const { return &m_Tiles[i]; }
    const TileDynamicData* GetTileDynamicData(int i) const { return &m_DynamicData[i]; }

private:
    std::uint32_t SaltMask() const { return (1u << m_SaltBits) - 1; }
    std::uint32_t TileMask() const { return (1u << m_TileBits) - 1; }
    std::uint32_t PolyMask() const { return (1u << m_PolyBits) - 1; }
    NavMeshTile* GetTileAtMutable(int x, int y, int layer);
    int GetTilesAtMutable(int x, int y, NavMeshTile** tiles, int maxTiles);
    int GetNeighbourTilesAtMutable(int x, int y, int side, NavMeshTile** tiles, int maxTiles);
    void Release();
    void BumpChangeCounter();
    // A copy of the set entry at offset at, added as the mesh's own block.
    NavStatus AddTileFromSet(const unsigned char* blob, std::int64_t at, const NavMeshSetTileHeader& entry,
                             PolyRef lastRef);

    // Links inside the block.
    std::uint32_t AllocLink(NavMeshTile* tile);
    void FreeLink(NavMeshTile* tile, std::uint32_t link);
    void ConnectIntLinks(NavMeshTile* tile);
    void BaseOffMeshLinks(NavMeshTile* tile);
    void ConnectExtLinks(NavMeshTile* tile, NavMeshTile* target, int side);
    void ConnectExtOffMeshLinks(NavMeshTile* tile, NavMeshTile* target, int side);
    void UnconnectLinks(NavMeshTile* tile, const NavMeshTile* target);
    int FindConnectingPolys(const float* va, const float* vb, const NavMeshTile* tile, int side, PolyRef* connections,
                            float* areas, int maxConnections) const;
    template <typename Visit>
    void VisitCellsInRange(int minx, int miny, int maxx, int maxy, Visit&& visit) const;

    // Run-time link side data (TiledNavMeshDynamicLinks.cpp).
    bool PrepareDynamicData(TileDynamicData& dynamic, int polyCount) const;
    void ResetDynamicData(TileDynamicData& dynamic) const;
    void FreeDynamicData(TileDynamicData& dynamic) const;
    void DropDynamicLinksOfTile(const NavMeshTile* tile);
    const DynamicOffMeshLink* DecodeDynamicLink(PolyRef ref, int* tileIndex, int* recordIndex) const;
    void RemoveDynamicLinkRecord(int tileIndex, int recordIndex);

    TileDynamicData* m_DynamicData;
    NavMeshParams m_Params;
    float m_Origin[3];
    float m_TileWidth;
    float m_TileHeight;
    int m_SlotCount;
    int m_LookupSize;
    int m_LookupMask;
    int m_TileCount;
    NavMeshTile** m_Lookup;
    NavMeshTile* m_FreeList;
    NavMeshTile* m_Tiles;
    std::uint32_t m_SaltBits;
    std::uint32_t m_TileBits;
    std::uint32_t m_PolyBits;
    std::uint32_t m_ChangeCounter;
    int m_MinX, m_MinY, m_MaxX, m_MaxY;
};
