#pragma once
// The stored records of a baked navigation mesh. A tile set blob is a 40-byte
// NavMeshSetHeader followed by tileCount entries, each an 8-byte
// NavMeshSetTileHeader and dataSize bytes of one tile. A tile is a 104-byte
// NavMeshTileHeader followed by eight sections, back to back, in this order:
//
//   vertices (float x, y, z)        vertCount × 12
//   polygons (NavMeshPoly)          polyCount × 36
//   link slots (NavMeshLink)        maxLinkCount × 12   (run-time state, stored contents ignored)
//   detail meshes                   detailMeshCount × 12 (one per ground polygon)
//   detail vertices (float x, y, z) detailVertCount × 12
//   detail triangles (4 × uint16)   detailTriCount × 8
//   bounding-volume nodes           bvNodeCount × 16
//   off-mesh connections            offMeshConCount × 40
//
// Every record size is a multiple of 4, so a block that starts 4-byte aligned
// has every section aligned: the run-time mesh uses a tile's block in place,
// and the block holds no pointers, so what is stored stays byte-exact on a
// 64-bit player. All values are in the machine's byte order once loaded;
// NavMeshSwap.h converts a blob of the other order.

#include <cstddef>
#include <cstdint>

typedef std::uint32_t PolyRef;

constexpr std::int32_t kNavMeshSetMagic = 0x4D534554;  // stored bytes 54 45 53 4D
constexpr std::int32_t kNavMeshSetVersion = 1;
constexpr std::int32_t kNavMeshMagic = 0x444E4156;     // stored bytes 56 41 4E 44
constexpr std::int32_t kNavMeshVersion = 13;

constexpr int kNavMeshMaxVertsPerPoly = 6;
// Neighbour values of a polygon edge: 0 solid, 1..0x7FFF polygon index + 1,
// kNavMeshExtLink | direction an edge on the tile border.
constexpr std::uint16_t kNavMeshExtLink = 0x8000;
constexpr std::uint32_t kNavMeshNullLink = 0xFFFFFFFFu;
// Off-mesh connection flags bit 0.
constexpr std::uint8_t kNavMeshOffMeshConBidirectional = 1;
// Tile header flags bit 0: the detail meshes give no heights.
constexpr std::uint32_t kNavMeshTileNoDetailHeights = 1;
// NavMeshTile::flags bit 0: the mesh owns the block and frees it on removal.
constexpr int kNavMeshTileFreeData = 1;
// Areas index the 32 costs of the navigation layers (and 1 << area the flags).
constexpr int kNavMeshMaxAreas = 32;

enum NavMeshPolyType
{
    kNavMeshPolyTypeGround = 0,
    kNavMeshPolyTypeOffMeshConnection = 1,
};

struct NavMeshParams
{
    float origin[3];
    float tileWidth;   // along x
    float tileHeight;  // along z
    std::int32_t maxTiles;
    std::int32_t maxPolys;
};

struct NavMeshSetHeader
{
    std::int32_t magic;
    std::int32_t version;
    std::int32_t tileCount;
    NavMeshParams params;
};

struct NavMeshSetTileHeader
{
    PolyRef tileRef;  // 0: an empty entry
    std::int32_t dataSize;
};

struct NavMeshTileHeader
{
    std::int32_t magic;
    std::int32_t version;
    std::int32_t x;      // tile cell column (world x)
    std::int32_t y;      // tile cell row (world z)
    std::int32_t layer;
    std::uint32_t userId;
    std::int32_t polyCount;
    std::int32_t vertCount;
    std::int32_t maxLinkCount;
    std::int32_t detailMeshCount;
    std::int32_t detailVertCount;
    std::int32_t detailTriCount;
    std::int32_t bvNodeCount;
    std::int32_t offMeshConCount;
    std::int32_t offMeshBase;
    std::uint32_t flags;
    float walkableHeight;
    float walkableRadius;
    float walkableClimb;
    float bmin[3];
    float bmax[3];
    float bvQuantFactor;
};

struct NavMeshPoly
{
    std::uint32_t firstLink;  // run time only; rebuilt when the tile is added
    std::uint16_t verts[kNavMeshMaxVertsPerPoly];
    std::uint16_t neis[kNavMeshMaxVertsPerPoly];
    std::uint32_t flags;
    std::uint8_t vertCount;
    std::uint8_t areaAndType;  // bits 0-5 area, bits 6-7 NavMeshPolyType
    std::uint8_t unused[2];

    int GetArea() const { return areaAndType & 0x3F; }
    int GetType() const { return areaAndType >> 6; }
    void SetArea(int area) { areaAndType = std::uint8_t((areaAndType & 0xC0) | (area & 0x3F)); }
    void SetType(int type) { areaAndType = std::uint8_t((areaAndType & 0x3F) | (type << 6)); }
};

struct NavMeshLink
{
    PolyRef ref;          // the polygon across the link
    std::uint32_t next;   // next link of the polygon, or next free slot; kNavMeshNullLink ends
    std::uint8_t edge;    // edge the link leaves through (off-mesh polygons: 0 start, 1 end)
    std::uint8_t side;    // 0xFF inside the tile, else the direction of the neighbouring tile
    std::uint8_t bmin;    // shared part of the edge, 0..255 along it
    std::uint8_t bmax;
};

struct NavMeshPolyDetail
{
    std::uint32_t vertBase;
    std::uint32_t triBase;
    std::uint16_t vertCount;
    std::uint16_t triCount;
};

// Three vertex indices and one value the run time does not read. An index
// below the polygon's vertCount names polygon vertex verts[index]; a larger one
// detail vertex vertBase + (index - vertCount).
struct NavMeshDetailTri
{
    std::uint16_t v[4];
};

struct NavMeshBVNode
{
    std::uint16_t bmin[3];  // quantised: (coordinate - tile bmin) × bvQuantFactor
    std::uint16_t bmax[3];
    std::int32_t i;         // >= 0: leaf of polygon i; < 0: inner node whose subtree spans -i nodes
};

struct NavMeshOffMeshConnection
{
    float pos[6];          // start x, y, z, then end x, y, z
    float rad;
    float costOverride;    // exactly -1: none
    std::uint16_t poly;    // the connection's off-mesh polygon in this tile
    std::uint8_t flags;    // kNavMeshOffMeshConBidirectional
    std::uint8_t side;     // direction of the tile holding the end, 0xFF this tile
    std::uint32_t userId;
};

static_assert(sizeof(NavMeshSetHeader) == 40, "stored layout");
static_assert(sizeof(NavMeshSetTileHeader) == 8, "stored layout");
static_assert(sizeof(NavMeshTileHeader) == 104, "stored layout");
static_assert(sizeof(NavMeshPoly) == 36, "stored layout");
static_assert(sizeof(NavMeshLink) == 12, "stored layout");
static_assert(sizeof(NavMeshPolyDetail) == 12, "stored layout");
static_assert(sizeof(NavMeshDetailTri) == 8, "stored layout");
static_assert(sizeof(NavMeshBVNode) == 16, "stored layout");
static_assert(sizeof(NavMeshOffMeshConnection) == 40, "stored layout");

// Where each section of a tile starts, from its header's counts. Valid only
// when every count is non-negative; totalSize is exact (64-bit), so a damaged
// count can never wrap it into a plausible size.
struct NavMeshTileLayout
{
    std::uint64_t verts;
    std::uint64_t polys;
    std::uint64_t links;
    std::uint64_t detailMeshes;
    std::uint64_t detailVerts;
    std::uint64_t detailTris;
    std::uint64_t bvTree;
    std::uint64_t offMeshCons;
    std::uint64_t totalSize;
};

// False when a count is negative.
bool ComputeNavMeshTileLayout(const NavMeshTileHeader& header, NavMeshTileLayout* layout);

// Bits of a PolyRef that hold indices 0 .. count - 1: the tile bits of
// maxTiles, the polygon bits of maxPolys (0 for a count of 0 or 1).
std::uint32_t NavMeshIndexBits(std::int32_t count);

// One tile slot of the run-time mesh: the block and pointers to its sections.
struct NavMeshTile
{
    std::uint32_t salt;
    std::uint32_t linksFreeList;
    NavMeshTileHeader* header;  // null while the slot is free
    NavMeshPoly* polys;
    float* verts;
    NavMeshLink* links;
    NavMeshPolyDetail* detailMeshes;
    float* detailVerts;
    NavMeshDetailTri* detailTris;
    NavMeshBVNode* bvTree;      // null without a tree
    NavMeshOffMeshConnection* offMeshCons;
    unsigned char* data;
    int dataSize;
    int flags;
    NavMeshTile* next;          // lookup bucket or free list
};

// Directions of tile neighbours and border edges: 0 +x, 1 +x +z, 2 +z,
// 3 -x +z, 4 -x, 5 -x -z, 6 -z, 7 +x -z.
inline int OppositeTile(int side)
{
    return (side + 4) & 7;
}
