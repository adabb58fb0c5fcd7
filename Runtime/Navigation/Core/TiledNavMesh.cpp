/*
 * Keeps navigation mesh tiles in a fixed array of slots, links their polygons to each other and
 * answers spatial queries over them. Init sizes the slots and the cell hash table; AddTile,
 * directly or through the tile set loaders, then fills slots, and RemoveTile empties them. A
 * slot's next field chains it either in the free list or in a hash bucket, not in both. Tiles
 * point straight into their data block, and linking writes into that block. References combine
 * salt, slot and polygon index, and the salt changes on removal so that old references stop
 * resolving.
 */
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshTileValidation.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
constexpr NavStatus kInvalidParam = NavStatusFailure | NavStatusInvalidParam;
constexpr NavStatus kOutOfMemory = NavStatusFailure | NavStatusOutOfMemory;
constexpr float kTileLocLimit = 16777216.0f;

// Unsigned wrap-around makes negative cells valid input. Callers mask the result with
// m_LookupMask, and since cells can collide in a bucket, they compare x and y as well.
std::uint32_t HashCell(int x, int y)
{
    return 0x8DA6B343u * std::uint32_t(x) + 0xD8163841u * std::uint32_t(y);
}

// The neighbouring cell in direction side, false when it lies outside the int range.
bool NeighbourCell(int x, int y, int side, int* nx, int* ny)
{
    // Sides run around the cell from +x: 0 is +x, 2 is +y, 4 is -x, 6 is -y, and the odd ones are
    // diagonals. From cell (3, 5), side 3 leads to (2, 6).
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    const std::int64_t cx = std::int64_t(x) + dx[side & 7];
    const std::int64_t cy = std::int64_t(y) + dy[side & 7];
    if (cx < INT_MIN || cx > INT_MAX || cy < INT_MIN || cy > INT_MAX)
        return false;
    *nx = int(cx);
    *ny = int(cy);
    return true;
}

// A stored value turned into an integer without undefined conversions: NaN
// and the infinities of damaged data land on the range's ends.
int ClampedFloor(float v, float lo, float hi)
{
    // Not-a-number fails this comparison and so lands on lo. Both limits must themselves fit an
    // int.
    if (!(v > lo))
        return int(lo);
    if (!(v < hi))
        return int(hi);
    return int(std::floor(v));
}

std::uint16_t QuantizeClamped(float v)
{
    // The negated test sends not-a-number to 0 along with negative values. Otherwise the fraction
    // is dropped, so 5.9 becomes 5.
    if (!(v > 0.0f))
        return 0;
    if (!(v < 65535.0f))
        return 65535;
    return std::uint16_t(v);
}

std::uint8_t UnitToByte(float t)
{
    if (!(t > 0.0f))
        return 0;
    if (!(t < 1.0f))
        return 255;
    // Truncates, so 0.5 becomes 127; 255 is kept for values of 1 and above.
    return std::uint8_t(t * 255.0f);
}

bool OverlapQuantBounds(const std::uint16_t* amin, const std::uint16_t* amax, const std::uint16_t* bmin,
                        const std::uint16_t* bmax)
{
    // The tests are strict, so boxes that merely touch count as overlapping.
    return !(amin[0] > bmax[0] || amax[0] < bmin[0] || amin[1] > bmax[1] || amax[1] < bmin[1] || amin[2] > bmax[2] ||
             amax[2] < bmin[2]);
}

bool OverlapBounds(const float* amin, const float* amax, const float* bmin, const float* bmax)
{
    return !(amin[0] > bmax[0] || amax[0] < bmin[0] || amin[1] > bmax[1] || amax[1] < bmin[1] || amin[2] > bmax[2] ||
             amax[2] < bmin[2]);
}

// The coordinate across a tile border: x for sides 0 and 4, z for sides 2 and 6. Diagonal sides
// give 0, so comparing two such coordinates tells nothing apart.
float SlabCoord(const float* v, int side)
{
    if (side == 0 || side == 4)
        return v[0];
    if (side == 2 || side == 6)
        return v[2];
    return 0.0f;
}

// Hands the collected polygons to the callback in batches.
class PolyBatch
{
public:
    PolyBatch(const NavMeshTile* tile, PolyQueryCallback* callback) : m_Tile(tile), m_Callback(callback) {}
    void Add(const NavMeshPoly* poly, PolyRef ref)
    {
        // A full batch is sent when the next polygon arrives, so the owner has to call Flush once
        // more at the end or the last polygons are lost.
        if (m_Count == TiledNavMesh::kQueryBatch)
            Flush();
        m_Polys[m_Count] = poly;
        m_Refs[m_Count] = ref;
        ++m_Count;
    }
    void Flush()
    {
        if (m_Count > 0)
            m_Callback->Process(m_Tile, m_Polys, m_Refs, m_Count);
        m_Count = 0;
    }

private:
    const NavMeshTile* m_Tile;
    PolyQueryCallback* m_Callback;
    const NavMeshPoly* m_Polys[TiledNavMesh::kQueryBatch];
    PolyRef m_Refs[TiledNavMesh::kQueryBatch];
    int m_Count = 0;
};

// Keeps the closest of the polygons it is handed, across however many batches arrive. The centre
// is borrowed and must outlive the query; m_NearestRef stays 0 when no polygon gave a usable
// distance.
class NearestPolyQuery : public PolyQueryCallback
{
public:
    explicit NearestPolyQuery(const float* center) : m_Center(center) {}
    void Process(const NavMeshTile* tile, const NavMeshPoly* const* polys, const PolyRef* refs, int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            float closest[3];
            ClosestPointOnPolyInTile(tile, polys[i], m_Center, closest);
            const float d = VecDistSqr(m_Center, closest);
            // Strictly less, so of two polygons at equal distance the first one reported wins. A
            // distance that is not a number is passed over as well.
            if (d < m_NearestDistanceSqr)
            {
                m_NearestDistanceSqr = d;
                m_NearestRef = refs[i];
                VecCopy(m_NearestPoint, closest);
            }
        }
    }
    const float* m_Center;
    float m_NearestDistanceSqr = FLT_MAX;
    PolyRef m_NearestRef = 0;
    float m_NearestPoint[3] = {0, 0, 0};
};
} // namespace

// Finds the closest point by testing the polygon's triangles one after another. The polygon must
// be an element of tile->polys, as its index comes from pointer subtraction.
void ClosestPointOnPolyInTile(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos, float* closest)
{
    const int ip = int(poly - tile->polys);
    // Without detail triangles the polygon is split into a fan around its first vertex: five
    // vertices give (0,1,2), (0,2,3) and (0,3,4).
    const bool fan = (tile->header->flags & kNavMeshTileNoDetailHeights) != 0 || ip >= tile->header->detailMeshCount;
    float best = FLT_MAX;
    const float* v[3];
    auto consider = [&] {
        float pt[3];
        ClosestPointOnTriangle(pt, pos, v[0], v[1], v[2]);
        const float d = VecDistSqr(pos, pt);
        if (d < best)
        {
            VecCopy(closest, pt);
            best = d;
        }
    };
    if (fan)
    {
        v[0] = &tile->verts[poly->verts[0] * 3];
        for (int i = 2; i < poly->vertCount; ++i)
        {
            v[1] = &tile->verts[poly->verts[i - 1] * 3];
            v[2] = &tile->verts[poly->verts[i] * 3];
            consider();
        }
    }
    else
    {
        const NavMeshPolyDetail& detail = tile->detailMeshes[ip];
        for (int j = 0; j < detail.triCount; ++j)
        {
            const NavMeshDetailTri& tri = tile->detailTris[detail.triBase + j];
            for (int k = 0; k < 3; ++k)
            {
                // Corner numbers below vertCount name the polygon's own vertices, and the rest
                // continue into the detail vertices. With vertCount 4 and vertBase 10, corner 6 is
                // detail vertex 10 + (6 - 4) = 12.
                if (tri.v[k] < poly->vertCount)
                    v[k] = &tile->verts[poly->verts[tri.v[k]] * 3];
                else
                    v[k] = &tile->detailVerts[(detail.vertBase + (tri.v[k] - poly->vertCount)) * 3];
            }
            consider();
        }
    }
    if (best == FLT_MAX)
    {
        // No triangle (a two-vertex polygon, or damaged data made them infinite): the nearest vertex.
        VecCopy(closest, &tile->verts[poly->verts[0] * 3]);
        for (int i = 1; i < poly->vertCount; ++i)
        {
            const float* vert = &tile->verts[poly->verts[i] * 3];
            if (VecDistSqr(pos, vert) < VecDistSqr(pos, closest))
                VecCopy(closest, vert);
        }
    }
}

TiledNavMesh::TiledNavMesh()
    : m_DynamicData(nullptr), m_Params(), m_Origin{0, 0, 0}, m_TileWidth(0), m_TileHeight(0), m_SlotCount(0),
      m_LookupSize(0), m_LookupMask(0), m_TileCount(0), m_Lookup(nullptr), m_FreeList(nullptr), m_Tiles(nullptr),
      m_SaltBits(0), m_TileBits(0), m_PolyBits(0), m_ChangeCounter(1), m_MinX(INT_MAX), m_MinY(INT_MAX),
      m_MaxX(INT_MIN), m_MaxY(INT_MIN)
{
}

TiledNavMesh::~TiledNavMesh()
{
    Release();
}

void TiledNavMesh::Release()
{
    // When an allocation in Init fails, m_SlotCount is still 0, so this loop does not read arrays
    // that are null or not yet zeroed. Data of tiles without kNavMeshTileFreeData stays with
    // whoever supplied it.
    for (int i = 0; i < m_SlotCount; ++i)
    {
        if (m_Tiles[i].flags & kNavMeshTileFreeData)
            NAV_FREE(m_Tiles[i].data);
        FreeDynamicData(m_DynamicData[i]);
    }
    NAV_FREE(m_DynamicData);
    NAV_FREE(m_Tiles);
    NAV_FREE(m_Lookup);
    m_DynamicData = nullptr;
    m_Tiles = nullptr;
    m_Lookup = nullptr;
    m_FreeList = nullptr;
    m_SlotCount = 0;
    m_LookupSize = 0;
    m_LookupMask = 0;
    m_TileCount = 0;
    // An inverted range means no tiles: QueryPolygons clips against it and returns before visiting
    // a cell.
    m_MinX = m_MinY = INT_MAX;
    m_MaxX = m_MaxY = INT_MIN;
}

void TiledNavMesh::BumpChangeCounter()
{
    m_ChangeCounter = NextChangeCounter(m_ChangeCounter);
}

// Sets up empty slots and the way references are split into bits. The old contents go first, so a
// failed call leaves the mesh without tiles.
NavStatus TiledNavMesh::Init(const NavMeshParams& params, int slotCount)
{
    Release();
    if (params.maxTiles < 0 || params.maxPolys < 0 || slotCount < 0)
        return kInvalidParam;
    const std::uint32_t tileBits = NavMeshIndexBits(params.maxTiles);
    const std::uint32_t polyBits = NavMeshIndexBits(params.maxPolys);
    // The salt takes what the tile and polygon bits leave of 32, at most 31: 7 tile bits and 10
    // polygon bits leave 15. Fewer than 10 is refused, because a small salt soon repeats and an
    // old reference would match a new tile.
    const int saltBits = 32 - int(tileBits + polyBits) < 31 ? 32 - int(tileBits + polyBits) : 31;
    if (saltBits < 10)
        return kInvalidParam;

    m_Params = params;
    VecCopy(m_Origin, params.origin);
    m_TileWidth = params.tileWidth;
    m_TileHeight = params.tileHeight;
    m_TileBits = tileBits;
    m_PolyBits = polyBits;
    m_SaltBits = std::uint32_t(saltBits);
    // A slot past what the tile bits can name would give references that spill into the salt.
    if (std::uint64_t(slotCount) > (std::uint64_t(1) << tileBits))
        slotCount = int(std::uint64_t(1) << tileBits);

    // About one bucket for four slots, rounded to a power of two so that the mask works: 100 slots
    // give 25, hence 32 buckets and mask 31.
    const int quarter = slotCount / 4;
    const int lookupSize = quarter == 0 ? 1 : int(NextPowerOfTwo(std::uint32_t(quarter)));
    // At least one element is requested even for no slots, so a null pointer below can be read as
    // out of memory.
    const std::uint64_t slots = slotCount ? std::uint64_t(slotCount) : 1;
    m_DynamicData = NAV_ALLOC_ARRAY(TileDynamicData, NavArrayBytes(slots, sizeof(TileDynamicData)));
    m_Tiles = NAV_ALLOC_ARRAY(NavMeshTile, NavArrayBytes(slots, sizeof(NavMeshTile)));
    m_Lookup = NAV_ALLOC_ARRAY(NavMeshTile*, NavArrayBytes(std::uint64_t(lookupSize), sizeof(NavMeshTile*)));
    if (!m_DynamicData || !m_Tiles || !m_Lookup)
    {
        Release();
        return kOutOfMemory;
    }
    std::memset(m_DynamicData, 0, sizeof(TileDynamicData) * std::size_t(slotCount));
    std::memset(m_Tiles, 0, sizeof(NavMeshTile) * std::size_t(slotCount));
    std::memset(m_Lookup, 0, sizeof(NavMeshTile*) * std::size_t(lookupSize));
    // Set only after the arrays are allocated and zeroed, because Release trusts this count when
    // it walks them.
    m_SlotCount = slotCount;
    m_LookupSize = lookupSize;
    m_LookupMask = lookupSize - 1;
    for (int i = 0; i < slotCount; ++i)
        ResetDynamicData(m_DynamicData[i]);
    m_FreeList = nullptr;
    // Built from the last slot down, so the list starts at slot 0 and a new mesh hands out slots
    // in rising order. Salts start at 1 because a salt of 0 is refused by AddTile and would let
    // slot 0 encode as the null reference.
    for (int i = slotCount - 1; i >= 0; --i)
    {
        m_Tiles[i].salt = 1;
        m_Tiles[i].next = m_FreeList;
        m_FreeList = &m_Tiles[i];
    }
    return NavStatusSuccess;
}

namespace
{
NavStatus ReadSetHeader(const unsigned char* blob, int size, NavMeshSetHeader* header)
{
    if (blob == nullptr || size < int(sizeof(NavMeshSetHeader)))
        return kInvalidParam;
    // Copied out rather than read in place, since the blob may have no particular alignment.
    std::memcpy(header, blob, sizeof(*header));
    if (header->magic != kNavMeshSetMagic)
        return NavStatusFailure | NavStatusWrongMagic;
    if (header->version != kNavMeshSetVersion)
        return NavStatusFailure | NavStatusWrongVersion;
    return NavStatusSuccess;
}

// The entry at offset at, when it and its data lie inside the blob.
bool ReadSetEntry(const unsigned char* blob, int size, std::int64_t at, NavMeshSetTileHeader* entry)
{
    // Compared as what is left of the blob, in 64 bits, so an offset beyond the end gives a
    // negative remainder and fails.
    if (size - at < std::int64_t(sizeof(*entry)))
        return false;
    std::memcpy(entry, blob + at, sizeof(*entry));
    return entry->dataSize >= 0 && entry->dataSize <= size - at - std::int64_t(sizeof(*entry));
}
} // namespace

// Gives the tile a copy of its own, so the blob can be released after loading and links written to
// the tile do not change it.
NavStatus TiledNavMesh::AddTileFromSet(const unsigned char* blob, std::int64_t at, const NavMeshSetTileHeader& entry,
                                       PolyRef lastRef)
{
    unsigned char* data = static_cast<unsigned char*>(NAV_ALLOC(std::size_t(entry.dataSize)));
    if (data == nullptr)
        return kOutOfMemory;
    std::memcpy(data, blob + at + sizeof(entry), std::size_t(entry.dataSize));
    // AddTile takes the data over only when it succeeds; its failures all come before the slot is
    // filled, so the copy is still ours to free.
    const NavStatus status = AddTile(data, entry.dataSize, kNavMeshTileFreeData, lastRef, nullptr);
    if (NavStatusFailed(status))
        NAV_FREE(data);
    return status;
}

// Replaces the whole mesh with the tiles of a set. Damage found in the header leaves the present
// mesh untouched, while a failure after Init returns with the tiles added up to then.
NavStatus TiledNavMesh::LoadTileSet(const unsigned char* blob, int size)
{
    NavMeshSetHeader header;
    const NavStatus read = ReadSetHeader(blob, size, &header);
    if (NavStatusFailed(read))
        return read;
    if (header.tileCount < 0)
        return kInvalidParam;
    if (header.tileCount == 0)
    {
        Release();
        return NavStatusSuccess;
    }
    // Every entry takes at least its 8-byte header: a count the blob cannot hold is damage.
    if (std::int64_t(header.tileCount) > (std::int64_t(size) - int(sizeof(header))) / int(sizeof(NavMeshSetTileHeader)))
        return kInvalidParam;
    const NavStatus status = Init(header.params, header.tileCount);
    if (NavStatusFailed(status))
        return status;

    std::int64_t at = sizeof(NavMeshSetHeader);
    for (int i = 0; i < header.tileCount; ++i)
    {
        NavMeshSetTileHeader entry;
        if (!ReadSetEntry(blob, size, at, &entry))
            return kInvalidParam;
        // Empty entries are passed over, yet their size still counts below, or the following
        // entries would be read from the wrong place. Handing tileRef on puts the tile in its
        // saved slot with its saved salt, so references stored with the set keep working.
        if (entry.tileRef != 0 && entry.dataSize != 0)
        {
            const NavStatus added = AddTileFromSet(blob, at, entry, entry.tileRef);
            if (NavStatusFailed(added))
                return added;
        }
        at += std::int64_t(sizeof(entry)) + entry.dataSize;
    }
    return NavStatusSuccess;
}

NavStatus TiledNavMesh::ReloadTileFromSet(const unsigned char* blob, int size, int slotIndex)
{
    NavMeshSetHeader header;
    const NavStatus read = ReadSetHeader(blob, size, &header);
    if (NavStatusFailed(read))
        return read;
    if (slotIndex < 0)
        return NavStatusFailure;
    // An empty slot makes RemoveTile fail, which is fine here and ignored. From this point the old
    // tile is gone, even if the set turns out to have no replacement.
    if (slotIndex < m_SlotCount)
        RemoveTile(EncodePolyId(m_Tiles[slotIndex].salt, std::uint32_t(slotIndex), 0), nullptr, nullptr);
    if (slotIndex >= header.tileCount)
        return NavStatusFailure;

    std::int64_t at = sizeof(NavMeshSetHeader);
    NavMeshSetTileHeader entry;
    // Entries vary in size, so the one wanted is reached by stepping over those before it. The
    // check above has made sure that slotIndex is below the set's count.
    for (int i = 0;; ++i)
    {
        if (!ReadSetEntry(blob, size, at, &entry))
            return kInvalidParam;
        if (i == slotIndex)
            break;
        at += std::int64_t(sizeof(entry)) + entry.dataSize;
    }
    if (entry.tileRef == 0 || entry.dataSize == 0)
        return NavStatusFailure;
    // With no reference given, AddTile takes the head of the free list. That is the slot
    // RemoveTile has just put there, now with its next salt, so references to the old tile do not
    // match the reloaded one.
    return AddTileFromSet(blob, at, entry, 0);
}

// Puts a tile into a slot and links it to its surroundings in both directions. The data is used in
// place and written to, so it must stay alive and writable until the tile is removed; the mesh
// frees it only with kNavMeshTileFreeData.
NavStatus TiledNavMesh::AddTile(unsigned char* data, int dataSize, int flags, PolyRef lastRef, PolyRef* result)
{
    const NavStatus valid = ValidateNavMeshTile(data, dataSize, PolyMask() + 1);
    if (NavStatusFailed(valid))
        return valid;
    const NavMeshTileHeader* header = reinterpret_cast<const NavMeshTileHeader*>(data);
    // A cell holds one tile per layer; a second is refused, as GetTileAt could return just one of
    // them.
    if (GetTileAt(header->x, header->y, header->layer))
        return NavStatusFailure;

    // Find the slot, and everything that can fail, before anything changes.
    NavMeshTile* tile = nullptr;
    NavMeshTile* previousFree = nullptr;
    if (lastRef != 0)
    {
        const std::uint32_t tileIndex = DecodePolyIdTile(lastRef);
        if (tileIndex >= std::uint32_t(m_SlotCount))
            return kOutOfMemory;
        if (DecodePolyIdSalt(lastRef) == 0)
            return kInvalidParam;
        NavMeshTile* target = &m_Tiles[tileIndex];
        // Walking the free list serves two ends: it proves that the slot is unused, and it finds
        // the entry before it, which is needed to unhook a slot from the middle. A slot in use
        // ends as out of memory.
        for (NavMeshTile* free = m_FreeList; free; previousFree = free, free = free->next)
            if (free == target)
            {
                tile = target;
                break;
            }
        if (tile == nullptr)
            return kOutOfMemory;
    }
    else
    {
        tile = m_FreeList;
        if (tile == nullptr)
            return kOutOfMemory;
    }
    TileDynamicData& dynamic = m_DynamicData[tile - m_Tiles];
    // The last step that can fail, done while the slot is still in the free list, so an early
    // return leaves the mesh's lists as they were.
    if (!PrepareDynamicData(dynamic, header->polyCount))
        return kOutOfMemory;

    // previousFree is null when the slot is the head of the list, which is also the case when no
    // reference was given.
    if (previousFree)
        previousFree->next = tile->next;
    else
        m_FreeList = tile->next;
    tile->next = nullptr;
    // Has to come before linking, because GetTileRef builds the references stored in links from
    // this salt.
    if (lastRef != 0)
        tile->salt = DecodePolyIdSalt(lastRef);

    const std::uint32_t bucket = HashCell(header->x, header->y) & std::uint32_t(m_LookupMask);
    tile->next = m_Lookup[bucket];
    m_Lookup[bucket] = tile;

    NavMeshTileLayout layout;
    ComputeNavMeshTileLayout(*header, &layout);
    tile->header = reinterpret_cast<NavMeshTileHeader*>(data);
    tile->verts = reinterpret_cast<float*>(data + layout.verts);
    tile->polys = reinterpret_cast<NavMeshPoly*>(data + layout.polys);
    tile->links = reinterpret_cast<NavMeshLink*>(data + layout.links);
    tile->detailMeshes = reinterpret_cast<NavMeshPolyDetail*>(data + layout.detailMeshes);
    tile->detailVerts = reinterpret_cast<float*>(data + layout.detailVerts);
    tile->detailTris = reinterpret_cast<NavMeshDetailTri*>(data + layout.detailTris);
    // A null tree makes QueryPolygonsInTile test the polygons one by one.
    tile->bvTree = header->bvNodeCount ? reinterpret_cast<NavMeshBVNode*>(data + layout.bvTree) : nullptr;
    tile->offMeshCons = reinterpret_cast<NavMeshOffMeshConnection*>(data + layout.offMeshCons);

    const int linkCount = header->maxLinkCount;
    // Chains the link records into a free list in index order, whatever they held before: three
    // links become 0, 1, 2, end.
    tile->linksFreeList = linkCount > 0 ? 0 : kNavMeshNullLink;
    for (int i = 0; i < linkCount; ++i)
        tile->links[i].next = i + 1 < linkCount ? std::uint32_t(i + 1) : kNavMeshNullLink;

    tile->flags = flags;
    tile->data = data;
    tile->dataSize = dataSize;

    // Must run before the off-mesh step, as it resets firstLink of each polygon and would drop
    // links made earlier.
    ConnectIntLinks(tile);
    BaseOffMeshLinks(tile);
    NavMeshTile* neighbours[kMaxTilesPerCell];
    // The new tile is already in the lookup, so it is among the results and has to be skipped. The
    // others are further layers of the same cell.
    int count = GetTilesAtMutable(header->x, header->y, neighbours, kMaxTilesPerCell);
    for (int j = 0; j < count; ++j)
    {
        if (neighbours[j] == tile)
            continue;
        // Links are one-way and stored in the tile they start from, so both tiles need a call.
        // Side -1 accepts border edges of whatever direction.
        ConnectExtLinks(tile, neighbours[j], -1);
        ConnectExtLinks(neighbours[j], tile, -1);
        ConnectExtOffMeshLinks(tile, neighbours[j], -1);
        ConnectExtOffMeshLinks(neighbours[j], tile, -1);
    }
    for (int side = 0; side < 8; ++side)
    {
        count = GetNeighbourTilesAtMutable(header->x, header->y, side, neighbours, kMaxTilesPerCell);
        for (int j = 0; j < count; ++j)
        {
            ConnectExtLinks(tile, neighbours[j], side);
            // Seen from the neighbour, this tile lies on the opposite side.
            ConnectExtLinks(neighbours[j], tile, OppositeTile(side));
            ConnectExtOffMeshLinks(tile, neighbours[j], side);
            ConnectExtOffMeshLinks(neighbours[j], tile, OppositeTile(side));
        }
    }
    if (result)
        *result = GetTileRef(tile);

    ++m_TileCount;
    // The occupied range only grows here and RemoveTile does not shrink it. A range that is too
    // wide costs time in a query but loses no tile.
    m_MinX = header->x < m_MinX ? header->x : m_MinX;
    m_MinY = header->y < m_MinY ? header->y : m_MinY;
    m_MaxX = header->x > m_MaxX ? header->x : m_MaxX;
    m_MaxY = header->y > m_MaxY ? header->y : m_MaxY;
    return NavStatusSuccess;
}

// Takes a tile out of the mesh and returns its slot to the free list. Data the mesh does not own
// is handed back through data and dataSize; owned data is freed and they become null and 0.
NavStatus TiledNavMesh::RemoveTile(PolyRef ref, unsigned char** data, int* dataSize)
{
    if (ref == 0)
        return kInvalidParam;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    if (tileIndex >= std::uint32_t(m_SlotCount))
        return kInvalidParam;
    NavMeshTile* tile = &m_Tiles[tileIndex];
    // A reference with an outdated salt is refused, so removing the same tile twice cannot hit a
    // later tenant of the slot.
    if (tile->salt != DecodePolyIdSalt(ref) || tile->header == nullptr)
        return kInvalidParam;

    DropDynamicLinksOfTile(tile);

    const int x = tile->header->x, y = tile->header->y;
    const std::uint32_t bucket = HashCell(x, y) & std::uint32_t(m_LookupMask);
    // Walking the pointers that lead to tiles, rather than the tiles, lets the head of the bucket
    // and a later entry be unhooked in the same way.
    for (NavMeshTile **at = &m_Lookup[bucket]; *at; at = &(*at)->next)
        if (*at == tile)
        {
            *at = tile->next;
            break;
        }

    NavMeshTile* neighbours[kMaxTilesPerCell];
    // The tile has left the lookup, so this returns just the other layers. Links into it have to
    // go before the slot is reused, since they name the slot.
    int count = GetTilesAtMutable(x, y, neighbours, kMaxTilesPerCell);
    for (int j = 0; j < count; ++j)
        UnconnectLinks(neighbours[j], tile);
    for (int side = 0; side < 8; ++side)
    {
        count = GetNeighbourTilesAtMutable(x, y, side, neighbours, kMaxTilesPerCell);
        for (int j = 0; j < count; ++j)
            UnconnectLinks(neighbours[j], tile);
    }

    if (tile->flags & kNavMeshTileFreeData)
    {
        NAV_FREE(tile->data);
        if (data)
            *data = nullptr;
        if (dataSize)
            *dataSize = 0;
    }
    else
    {
        if (data)
            *data = tile->data;
        if (dataSize)
            *dataSize = tile->dataSize;
    }

    tile->header = nullptr;
    tile->flags = 0;
    tile->linksFreeList = 0;
    tile->polys = nullptr;
    tile->verts = nullptr;
    tile->links = nullptr;
    tile->detailMeshes = nullptr;
    tile->detailVerts = nullptr;
    tile->detailTris = nullptr;
    tile->bvTree = nullptr;
    tile->offMeshCons = nullptr;
    tile->data = nullptr;
    tile->dataSize = 0;
    // A new salt makes references to the removed tile fail. It wraps inside its bits and skips 0:
    // with 10 salt bits, 1023 + 1 masks to 0 and becomes 1.
    tile->salt = (tile->salt + 1) & SaltMask();
    if (tile->salt == 0)
        tile->salt = 1;
    // Goes to the head, so the next AddTile without a reference reuses this slot.
    tile->next = m_FreeList;
    m_FreeList = tile;
    --m_TileCount;
    return NavStatusSuccess;
}

NavMeshTile* TiledNavMesh::GetTileAtMutable(int x, int y, int layer)
{
    // There is no lookup table before Init or after Release; both cases read as no tile.
    if (m_Lookup == nullptr)
        return nullptr;
    for (NavMeshTile* tile = m_Lookup[HashCell(x, y) & std::uint32_t(m_LookupMask)]; tile; tile = tile->next)
        if (tile->header && tile->header->x == x && tile->header->y == y && tile->header->layer == layer)
            return tile;
    return nullptr;
}

const NavMeshTile* TiledNavMesh::GetTileAt(int x, int y, int layer) const
{
    // The search changes nothing, so one non-const version serves both kinds of caller.
    return const_cast<TiledNavMesh*>(this)->GetTileAtMutable(x, y, layer);
}

// Collects the layers of a cell, the latest added first. When there are more than maxTiles, the
// rest are dropped without notice.
int TiledNavMesh::GetTilesAtMutable(int x, int y, NavMeshTile** tiles, int maxTiles)
{
    if (m_Lookup == nullptr)
        return 0;
    int count = 0;
    for (NavMeshTile* tile = m_Lookup[HashCell(x, y) & std::uint32_t(m_LookupMask)]; tile && count < maxTiles;
         tile = tile->next)
        if (tile->header && tile->header->x == x && tile->header->y == y)
            tiles[count++] = tile;
    return count;
}

int TiledNavMesh::GetTilesAt(int x, int y, const NavMeshTile** tiles, int maxTiles) const
{
    return const_cast<TiledNavMesh*>(this)->GetTilesAtMutable(x, y, const_cast<NavMeshTile**>(tiles), maxTiles);
}

int TiledNavMesh::GetNeighbourTilesAtMutable(int x, int y, int side, NavMeshTile** tiles, int maxTiles)
{
    int nx, ny;
    if (!NeighbourCell(x, y, side, &nx, &ny))
        return 0;
    return GetTilesAtMutable(nx, ny, tiles, maxTiles);
}

int TiledNavMesh::GetNeighbourTilesAt(int x, int y, int side, const NavMeshTile** tiles, int maxTiles) const
{
    return const_cast<TiledNavMesh*>(this)->GetNeighbourTilesAtMutable(x, y, side, const_cast<NavMeshTile**>(tiles),
                                                                       maxTiles);
}

// Turns a position into a cell, x giving tx and z giving ty. With origin 0 and tile width 16, x =
// -1 gives floor(-0.0625) = -1. A zero tile size divides to infinity or not-a-number, which the
// clamp still turns into a defined cell.
void TiledNavMesh::CalcTileLoc(const float* pos, int* tx, int* ty) const
{
    *tx = ClampedFloor((pos[0] - m_Origin[0]) / m_TileWidth, -kTileLocLimit, kTileLocLimit);
    *ty = ClampedFloor((pos[2] - m_Origin[2]) / m_TileHeight, -kTileLocLimit, kTileLocLimit);
}

PolyRef TiledNavMesh::GetTileRef(const NavMeshTile* tile) const
{
    if (tile == nullptr)
        return 0;
    // The polygon part is 0, so callers get a polygon's reference by or-ing its index into this
    // value. The tile must be an element of m_Tiles.
    return EncodePolyId(tile->salt, std::uint32_t(tile - m_Tiles), 0);
}

const NavMeshTile* TiledNavMesh::GetTileByRef(PolyRef ref) const
{
    if (ref == 0)
        return nullptr;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    if (tileIndex >= std::uint32_t(m_SlotCount))
        return nullptr;
    const NavMeshTile* tile = &m_Tiles[tileIndex];
    // Only the salt is compared, so an empty slot can be returned too; its header is then null.
    if (tile->salt != DecodePolyIdSalt(ref))
        return nullptr;
    return tile;
}

NavStatus TiledNavMesh::GetTileAndPolyByRef(PolyRef ref, const NavMeshTile** tile, const NavMeshPoly** poly) const
{
    if (ref == 0)
        return NavStatusFailure;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    const std::uint32_t polyIndex = DecodePolyIdPoly(ref);
    if (tileIndex >= std::uint32_t(m_SlotCount))
        return kInvalidParam;
    const NavMeshTile* found = &m_Tiles[tileIndex];
    // The header test is needed besides the salt, as an empty slot already carries the salt of its
    // next tile. The outputs are written only on success.
    if (found->salt != DecodePolyIdSalt(ref) || found->header == nullptr)
        return kInvalidParam;
    if (polyIndex >= std::uint32_t(found->header->polyCount))
        return kInvalidParam;
    *tile = found;
    *poly = &found->polys[polyIndex];
    return NavStatusSuccess;
}

// Skips the slot, salt and polygon checks, so the reference must be known to be valid at the time
// of the call.
void TiledNavMesh::GetTileAndPolyByRefUnsafe(PolyRef ref, const NavMeshTile** tile, const NavMeshPoly** poly) const
{
    const NavMeshTile* found = &m_Tiles[DecodePolyIdTile(ref)];
    *tile = found;
    *poly = &found->polys[DecodePolyIdPoly(ref)];
}

bool TiledNavMesh::IsValidPolyRef(PolyRef ref) const
{
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    return GetTileAndPolyByRef(ref, &tile, &poly) == NavStatusSuccess;
}

// Takes a link from the tile's own fixed pool. When it is used up the result is kNavMeshNullLink,
// and callers leave that connection out rather than fail.
std::uint32_t TiledNavMesh::AllocLink(NavMeshTile* tile)
{
    const std::uint32_t link = tile->linksFreeList;
    if (link != kNavMeshNullLink)
        tile->linksFreeList = tile->links[link].next;
    return link;
}

// The link must already be out of its polygon's chain, because its next field now serves the free
// list.
void TiledNavMesh::FreeLink(NavMeshTile* tile, std::uint32_t link)
{
    tile->links[link].next = tile->linksFreeList;
    tile->linksFreeList = link;
}

// Links polygons that share an edge inside the tile. Off-mesh connection polygons just get an
// empty chain here, which BaseOffMeshLinks fills.
void TiledNavMesh::ConnectIntLinks(NavMeshTile* tile)
{
    const PolyRef base = GetTileRef(tile);
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        NavMeshPoly& poly = tile->polys[i];
        poly.firstLink = kNavMeshNullLink;
        if (poly.GetType() == kNavMeshPolyTypeOffMeshConnection)
            continue;
        // From the last edge down, pushing at the head: the list ends up in edge order.
        for (int j = poly.vertCount - 1; j >= 0; --j)
        {
            // neis holds the neighbour's index plus one: 5 means polygon 4 and 0 means no
            // neighbour. Edges with kNavMeshExtLink lie on the tile border and are left to
            // ConnectExtLinks.
            if (poly.neis[j] == 0 || (poly.neis[j] & kNavMeshExtLink))
                continue;
            const std::uint32_t index = AllocLink(tile);
            if (index == kNavMeshNullLink)
                continue;
            NavMeshLink& link = tile->links[index];
            link.ref = base | PolyRef(poly.neis[j] - 1);
            link.edge = std::uint8_t(j);
            // 0xFF marks a link that does not cross to a neighbouring cell.
            link.side = 0xFF;
            link.bmin = link.bmax = 0;
            link.next = poly.firstLink;
            poly.firstLink = index;
        }
    }
}

// Ties off-mesh connections to the ground polygons of their own tile. The start is tried for each
// connection, the end only where side is 0xFF; an end in another cell is handled by
// ConnectExtOffMeshLinks.
void TiledNavMesh::BaseOffMeshLinks(NavMeshTile* tile)
{
    const PolyRef base = GetTileRef(tile);
    const NavMeshTileHeader& header = *tile->header;
    for (int i = 0; i < header.offMeshConCount; ++i)
    {
        const NavMeshOffMeshConnection& con = tile->offMeshCons[i];
        NavMeshPoly& poly = tile->polys[con.poly];
        const float extents[3] = {con.rad, header.walkableClimb, con.rad};
        const int ends = con.side == 0xFF ? 2 : 1;
        for (int k = 0; k < ends; ++k)
        {
            const float* pos = &con.pos[k * 3];
            float nearest[3];
            const PolyRef landing = FindNearestPolyInTile(tile, pos, extents, nearest);
            if (landing == 0)
                continue;
            // The search uses a box, whose corners reach beyond the radius. With radius 1, a point
            // 0.8 away on both axes passes the box but has 1.28 > 1 and is refused.
            if (VecDist2DSqr(nearest, pos) > con.rad * con.rad)
                continue;
            // The connection's vertex moves onto the mesh, and it is this vertex that
            // GetOffMeshConnectionPolyEndPoints returns.
            VecCopy(&tile->verts[poly.verts[k] * 3], nearest);

            std::uint32_t index = AllocLink(tile);
            if (index != kNavMeshNullLink)
            {
                NavMeshLink& link = tile->links[index];
                link.ref = landing;
                // The edge number records which end the link belongs to: 0 for the start, 1 for
                // the end.
                link.edge = std::uint8_t(k);
                link.side = 0xFF;
                link.bmin = link.bmax = 0;
                link.next = poly.firstLink;
                poly.firstLink = index;
            }
            // The link from the ground into the connection is made at the start in all cases, but
            // at the end only when it may be travelled both ways.
            if (k == 1 && !(con.flags & kNavMeshOffMeshConBidirectional))
                continue;
            index = AllocLink(tile);
            if (index != kNavMeshNullLink)
            {
                NavMeshPoly& landingPoly = tile->polys[DecodePolyIdPoly(landing)];
                NavMeshLink& link = tile->links[index];
                link.ref = base | PolyRef(con.poly);
                link.edge = 0xFF;
                link.side = 0xFF;
                link.bmin = link.bmax = 0;
                link.next = landingPoly.firstLink;
                landingPoly.firstLink = index;
            }
        }
    }
}

// Finds polygons of tile whose border edge on the given side meets the edge va-vb. For each, areas
// receives the low and high ends of the shared stretch. At most maxConnections are returned.
int TiledNavMesh::FindConnectingPolys(const float* va, const float* vb, const NavMeshTile* tile, int side,
                                      PolyRef* connections, float* areas, int maxConnections) const
{
    float amin[2], amax[2];
    CalcSlabEndPoints(va, vb, side, amin, amax);
    const float apos = SlabCoord(va, side);
    const std::uint16_t marker = std::uint16_t(kNavMeshExtLink | side);
    const PolyRef base = GetTileRef(tile);
    int count = 0;
    for (int i = 0; i < tile->header->polyCount && count < maxConnections; ++i)
    {
        const NavMeshPoly& poly = tile->polys[i];
        const int nv = poly.vertCount;
        for (int j = 0; j < nv; ++j)
        {
            if (poly.neis[j] != marker)
                continue;
            const float* vc = &tile->verts[poly.verts[j] * 3];
            const float* vd = &tile->verts[poly.verts[(j + 1) % nv] * 3];
            // Both edges have to lie on the same border line, within 0.01. On diagonal sides both
            // coordinates are 0, so the test passes there.
            if (std::fabs(apos - SlabCoord(vc, side)) > 0.01f)
                continue;
            float bmin[2], bmax[2];
            CalcSlabEndPoints(vc, vd, side, bmin, bmax);
            // Besides overlapping along the border, the edges must be close in height; the tile's
            // walkableClimb is the tolerance.
            if (!OverlapSlabs(amin, amax, bmin, bmax, 0.01f, tile->header->walkableClimb))
                continue;
            areas[count * 2 + 0] = MaxFloat(amin[0], bmin[0]);
            areas[count * 2 + 1] = MinFloat(amax[0], bmax[0]);
            connections[count++] = base | PolyRef(i);
            // One matching edge is enough, so a polygon appears once in the results.
            break;
        }
    }
    return count;
}

// Links the border edges of tile to polygons of target, in this direction only. An edge can meet
// several polygons across the border, and up to four of them get a link each.
void TiledNavMesh::ConnectExtLinks(NavMeshTile* tile, NavMeshTile* target, int side)
{
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        NavMeshPoly& poly = tile->polys[i];
        const int nv = poly.vertCount;
        for (int j = 0; j < nv; ++j)
        {
            if (!(poly.neis[j] & kNavMeshExtLink))
                continue;
            // The low byte of a border edge's neighbour value is the side it faces.
            const int dir = poly.neis[j] & 0xFF;
            if (side != -1 && dir != side)
                continue;
            const float* va = &tile->verts[poly.verts[j] * 3];
            const float* vb = &tile->verts[poly.verts[(j + 1) % nv] * 3];
            PolyRef found[4];
            float areas[8];
            const int count = FindConnectingPolys(va, vb, target, OppositeTile(dir), found, areas, 4);
            for (int k = 0; k < count; ++k)
            {
                const std::uint32_t index = AllocLink(tile);
                if (index == kNavMeshNullLink)
                    continue;
                NavMeshLink& link = tile->links[index];
                link.ref = found[k];
                link.edge = std::uint8_t(j);
                link.side = std::uint8_t(dir);
                link.bmin = link.bmax = 0;
                link.next = poly.firstLink;
                poly.firstLink = index;
                // The stretch of the edge the neighbour covers, as 0..255 along va -> vb.
                const int along = (dir == 0 || dir == 4) ? 2 : (dir == 2 || dir == 6) ? 0 : -1;
                if (along >= 0)
                {
                    // For an edge from z = 10 to 20 with a shared stretch of 12.5 to 15, the
                    // fractions are 0.25 and 0.5, stored as 63 and 127. Diagonal links skip this
                    // and keep 0 and 0.
                    float tmin = (areas[k * 2 + 0] - va[along]) / (vb[along] - va[along]);
                    float tmax = (areas[k * 2 + 1] - va[along]) / (vb[along] - va[along]);
                    // An edge running toward lower coordinates gives the fractions in reverse.
                    // From 20 to 10, the same stretch gives 0.75 and 0.5, and bmin must stay the
                    // smaller one.
                    if (tmin > tmax)
                    {
                        const float swap = tmin;
                        tmin = tmax;
                        tmax = swap;
                    }
                    link.bmin = UnitToByte(tmin);
                    link.bmax = UnitToByte(tmax);
                }
            }
        }
    }
}

// Lands the far ends of target's connections on the ground of tile. The roles differ from
// ConnectExtLinks: target owns the connections, and tile is where they arrive.
void TiledNavMesh::ConnectExtOffMeshLinks(NavMeshTile* tile, NavMeshTile* target, int side)
{
    // A connection names the side it leaves by, seen from target, hence the opposite of side. 0xFF
    // selects connections that stay within the cell, for tiles on other layers.
    const std::uint8_t wanted = side == -1 ? 0xFF : std::uint8_t(OppositeTile(side));
    const PolyRef targetBase = GetTileRef(target);
    for (int i = 0; i < target->header->offMeshConCount; ++i)
    {
        const NavMeshOffMeshConnection& con = target->offMeshCons[i];
        if (con.side != wanted)
            continue;
        NavMeshPoly& targetPoly = target->polys[con.poly];
        const float extents[3] = {con.rad, target->header->walkableClimb, con.rad};
        const float* end = &con.pos[3];
        float nearest[3];
        const PolyRef landing = FindNearestPolyInTile(tile, end, extents, nearest);
        if (landing == 0)
            continue;
        if (VecDist2DSqr(nearest, end) > con.rad * con.rad)
            continue;
        // Done before the links are made, so the end vertex moves onto the landing polygon even if
        // no link is left.
        VecCopy(&target->verts[targetPoly.verts[1] * 3], nearest);

        std::uint32_t index = AllocLink(target);
        if (index != kNavMeshNullLink)
        {
            NavMeshLink& link = target->links[index];
            link.ref = landing;
            link.edge = 1;
            link.side = wanted;
            link.bmin = link.bmax = 0;
            link.next = targetPoly.firstLink;
            targetPoly.firstLink = index;
        }
        if (!(con.flags & kNavMeshOffMeshConBidirectional))
            continue;
        // The way back starts on the ground, so this link comes from the pool of tile, while the
        // one above came from target's.
        index = AllocLink(tile);
        if (index != kNavMeshNullLink)
        {
            NavMeshPoly& landingPoly = tile->polys[DecodePolyIdPoly(landing)];
            NavMeshLink& link = tile->links[index];
            link.ref = targetBase | PolyRef(con.poly);
            link.edge = 0xFF;
            link.side = std::uint8_t(side == -1 ? 0xFF : side);
            link.bmin = link.bmax = 0;
            link.next = landingPoly.firstLink;
            landingPoly.firstLink = index;
        }
    }
}

// Removes the links of tile that lead into target and returns them to the pool. Links the other
// way round are not touched; RemoveTile drops those with the tile's data.
void TiledNavMesh::UnconnectLinks(NavMeshTile* tile, const NavMeshTile* target)
{
    // Every link into target goes, whatever its side: off-mesh landings
    // between layers of one cell carry side 0xFF too.
    if (tile == target)
        return;
    const std::uint32_t targetIndex = std::uint32_t(target - m_Tiles);
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        NavMeshPoly& poly = tile->polys[i];
        std::uint32_t* at = &poly.firstLink;
        while (*at != kNavMeshNullLink)
        {
            const std::uint32_t index = *at;
            NavMeshLink& link = tile->links[index];
            // Comparing the slot is enough, because a slot holds one tile at a time.
            if (DecodePolyIdTile(link.ref) == targetIndex)
            {
                *at = link.next;
                // The chain already points past the link here. FreeLink overwrites its next field,
                // so the order of these two steps matters.
                FreeLink(tile, index);
            }
            else
                at = &link.next;
        }
    }
}

template <typename Visit>
void TiledNavMesh::VisitCellsInRange(int minx, int miny, int maxx, int maxy, Visit&& visit) const
{
    // Rows by increasing y, cells by increasing x. Tiles far apart make the
    // box's cells many more than the tiles: then the occupied cells are found
    // from the slots, in the same order, rather than probing every cell.
    const std::int64_t cells = (std::int64_t(maxx) - minx + 1) * (std::int64_t(maxy) - miny + 1);
    // With 10 tiles the limit is 104 cells. Below it, probing empty cells is cheaper than scanning
    // the slots again for each cell found.
    if (cells <= std::int64_t(m_TileCount) * 4 + 64)
    {
        for (int y = miny; y <= maxy; ++y)
        {
            for (int x = minx; x <= maxx; ++x)
            {
                visit(x, y);
                // Leaves before ++x could overflow when the range ends at INT_MAX.
                if (x == INT_MAX)
                    break;
            }
            if (y == INT_MAX)
                break;
        }
        return;
    }
    // Starts just before the first cell, so that (minx, miny) itself qualifies. In 64 bits minx -
    // 1 cannot overflow.
    std::int64_t lastY = std::int64_t(miny), lastX = std::int64_t(minx) - 1;
    for (;;)
    {
        bool found = false;
        std::int64_t bestY = 0, bestX = 0;
        for (int i = 0; i < m_SlotCount; ++i)
        {
            const NavMeshTileHeader* header = m_Tiles[i].header;
            if (header == nullptr || header->x < minx || header->x > maxx || header->y < miny || header->y > maxy)
                continue;
            const std::int64_t hy = header->y, hx = header->x;
            // Only cells strictly after the last one visited count, so a cell with several layers
            // is visited once. Each round then picks the smallest of them by y, then x.
            if (hy < lastY || (hy == lastY && hx <= lastX))
                continue;
            if (!found || hy < bestY || (hy == bestY && hx < bestX))
            {
                found = true;
                bestY = hy;
                bestX = hx;
            }
        }
        if (!found)
            return;
        visit(int(bestX), int(bestY));
        lastY = bestY;
        lastX = bestX;
    }
}

// Reports polygons near a box given by its centre and half sizes. The result is success even when
// nothing is found.
NavStatus TiledNavMesh::QueryPolygons(const float* center, const float* extents, PolyQueryCallback* callback) const
{
    float bmin[3], bmax[3];
    VecSub(bmin, center, extents);
    VecAdd(bmax, center, extents);
    int minx, miny, maxx, maxy;
    CalcTileLoc(bmin, &minx, &miny);
    CalcTileLoc(bmax, &maxx, &maxy);
    // Clipping to the occupied range keeps a huge box from visiting empty cells. Without tiles the
    // range is inverted, and the next test returns.
    minx = minx > m_MinX ? minx : m_MinX;
    miny = miny > m_MinY ? miny : m_MinY;
    maxx = maxx < m_MaxX ? maxx : m_MaxX;
    maxy = maxy < m_MaxY ? maxy : m_MaxY;
    if (miny > maxy || minx > maxx)
        return NavStatusSuccess;
    VisitCellsInRange(minx, miny, maxx, maxy, [&](int x, int y) {
        const NavMeshTile* tiles[kMaxTilesPerCell];
        const int count = GetTilesAt(x, y, tiles, kMaxTilesPerCell);
        for (int i = 0; i < count; ++i)
            QueryPolygonsInTile(tiles[i], center, extents, callback);
    });
    return NavStatusSuccess;
}

// Collects polygons whose bounds overlap the box, through the bounding volume tree when the tile
// has one. Bounds are looser than shapes, so a reported polygon may itself lie outside the box.
void TiledNavMesh::QueryPolygonsInTile(const NavMeshTile* tile, const float* center, const float* extents,
                                       PolyQueryCallback* callback) const
{
    float qmin[3], qmax[3];
    VecSub(qmin, center, extents);
    VecAdd(qmax, center, extents);
    PolyBatch batch(tile, callback);
    const PolyRef base = GetTileRef(tile);
    const NavMeshTileHeader& header = *tile->header;
    if (tile->bvTree)
    {
        const float* tbmin = header.bmin;
        const float* tbmax = header.bmax;
        const float factor = header.bvQuantFactor;
        std::uint16_t bmin[3], bmax[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            const float lo = ClampFloat(qmin[axis], tbmin[axis], tbmax[axis]) - tbmin[axis];
            const float hi = ClampFloat(qmax[axis], tbmin[axis], tbmax[axis]) - tbmin[axis];
            // The box is widened to hide rounding: the low end goes down to an even number, the
            // high end up to an odd one. With factor 10, an offset of 0.53 gives 5.3, so 4 as the
            // low end, and 6.3, so 7 as the high end.
            bmin[axis] = std::uint16_t(QuantizeClamped(factor * lo) & 0xFFFE);
            bmax[axis] = std::uint16_t(QuantizeClamped(factor * hi + 1.0f) | 1);
        }
        int n = 0;
        const int end = header.bvNodeCount;
        while (n < end)
        {
            const NavMeshBVNode& node = tile->bvTree[n];
            const bool overlap = OverlapQuantBounds(bmin, bmax, node.bmin, node.bmax);
            // Leaves hold a polygon index. Inner nodes hold a negative number whose size is the
            // distance to the next node outside their subtree.
            const bool leaf = node.i >= 0;
            if (leaf && overlap)
                batch.Add(&tile->polys[node.i], base | PolyRef(node.i));
            // Nodes are stored parent first, so one step forward enters the subtree. A missed
            // inner node is jumped over with its children: at n = 3 with i = -6, the walk goes on
            // at 9.
            if (overlap || leaf)
                ++n;
            else
                n += -node.i;
        }
    }
    else
    {
        for (int i = 0; i < header.polyCount; ++i)
        {
            const NavMeshPoly& poly = tile->polys[i];
            // Connection polygons are left out, so off-mesh ends cannot land on another connection
            // by this path.
            if (poly.GetType() != kNavMeshPolyTypeGround)
                continue;
            float pmin[3], pmax[3];
            VecCopy(pmin, &tile->verts[poly.verts[0] * 3]);
            VecCopy(pmax, pmin);
            for (int j = 1; j < poly.vertCount; ++j)
            {
                VecMin(pmin, &tile->verts[poly.verts[j] * 3]);
                VecMax(pmax, &tile->verts[poly.verts[j] * 3]);
            }
            if (OverlapBounds(qmin, qmax, pmin, pmax))
                batch.Add(&poly, base | PolyRef(i));
        }
    }
    batch.Flush();
}

// Returns the closest polygon among those whose bounds overlap the box, or 0, in which case
// nearestPt is not written. The point can lie outside the box, which is why the off-mesh code
// checks the radius afterwards.
PolyRef TiledNavMesh::FindNearestPolyInTile(const NavMeshTile* tile, const float* center, const float* extents,
                                            float* nearestPt) const
{
    NearestPolyQuery query(center);
    QueryPolygonsInTile(tile, center, extents, &query);
    if (nearestPt && query.m_NearestRef)
        VecCopy(nearestPt, query.m_NearestPoint);
    return query.m_NearestRef;
}

// Resolves a reference to its connection record. Either output may be null when the caller does
// not need it.
bool TiledNavMesh::GetOffMeshConnectionByRef(PolyRef ref, const NavMeshOffMeshConnection** connection,
                                             const NavMeshPoly** poly) const
{
    const NavMeshTile* tile;
    const NavMeshPoly* found;
    if (GetTileAndPolyByRef(ref, &tile, &found) != NavStatusSuccess)
        return false;
    if ((found->areaAndType & 0xC0) != 0x40)
        return false;
    // Connection polygons follow each other from offMeshBase in the order of the records: with
    // base 40, polygon 42 belongs to record 2.
    const int index = int(DecodePolyIdPoly(ref)) - tile->header->offMeshBase;
    if (index < 0 || index >= tile->header->offMeshConCount)
        return false;
    if (connection)
        *connection = &tile->offMeshCons[index];
    if (poly)
        *poly = found;
    return true;
}

int TiledNavMesh::GetOffMeshConnectionIndex(PolyRef ref) const
{
    const NavMeshOffMeshConnection* connection;
    if (!GetOffMeshConnectionByRef(ref, &connection, nullptr))
        return -1;
    const NavMeshTile* tile = &m_Tiles[DecodePolyIdTile(ref)];
    return int(connection - tile->offMeshCons);
}

// The reverse of GetOffMeshConnectionIndex: builds the reference from slot and record number, with
// the slot's present salt. An empty slot or a number out of range gives 0.
PolyRef TiledNavMesh::GetOffMeshConnectionRef(int tileIndex, int index) const
{
    if (tileIndex < 0 || tileIndex >= m_SlotCount)
        return 0;
    const NavMeshTile& tile = m_Tiles[tileIndex];
    if (tile.header == nullptr || index < 0 || index >= tile.header->offMeshConCount)
        return 0;
    return EncodePolyId(tile.salt, std::uint32_t(tileIndex), std::uint32_t(tile.header->offMeshBase + index));
}

NavStatus TiledNavMesh::SetOffMeshConnectionUserID(PolyRef ref, std::uint32_t userId)
{
    const NavMeshOffMeshConnection* connection;
    if (!GetOffMeshConnectionByRef(ref, &connection, nullptr))
        return NavStatusFailure;
    // Writes into the tile's data block, so the value goes away with the tile.
    const_cast<NavMeshOffMeshConnection*>(connection)->userId = userId;
    return NavStatusSuccess;
}

// Gives the two ends of a connection in the order of travel when coming from prevRef. Dynamic
// links are tried first, then connections stored in tiles.
NavStatus TiledNavMesh::GetOffMeshConnectionPolyEndPoints(PolyRef prevRef, PolyRef polyRef, float* start,
                                                          float* end) const
{
    if (polyRef == 0)
        return NavStatusFailure;
    int tileIndex, recordIndex;
    if (const DynamicOffMeshLink* record = DecodeDynamicLink(polyRef, &tileIndex, &recordIndex))
    {
        const TileDynamicData& dynamic = m_DynamicData[tileIndex];
        // The link that leads back to prevRef shows which end was entered: edge 0 keeps the order,
        // edge 1 swaps it. If no link leads there, the call fails.
        for (std::int32_t i = record->firstLink; i != -1; i = std::int32_t(dynamic.links[i].next))
        {
            const NavMeshLink& link = dynamic.links[i];
            if (link.ref != prevRef)
                continue;
            if (link.edge == 0)
            {
                VecCopy(start, record->startOnMesh);
                VecCopy(end, record->endOnMesh);
                return NavStatusSuccess;
            }
            if (link.edge == 1)
            {
                VecCopy(start, record->endOnMesh);
                VecCopy(end, record->startOnMesh);
                return NavStatusSuccess;
            }
            return NavStatusFailure;
        }
        return NavStatusFailure;
    }
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (GetTileAndPolyByRef(polyRef, &tile, &poly) != NavStatusSuccess)
        return NavStatusFailure;
    if (poly->GetType() != kNavMeshPolyTypeOffMeshConnection)
        return NavStatusFailure;
    int first = 0, second = 1;
    for (std::uint32_t i = poly->firstLink; i != kNavMeshNullLink; i = tile->links[i].next)
    {
        // Only the link at the start is looked at. If it leads to prevRef, travel runs from vertex
        // 0 to 1; if it leads elsewhere, the other end was entered and the order is reversed. With
        // no link at the start, the stored order stands.
        if (tile->links[i].edge == 0)
        {
            if (tile->links[i].ref != prevRef)
            {
                first = 1;
                second = 0;
            }
            break;
        }
    }
    VecCopy(start, &tile->verts[poly->verts[first] * 3]);
    VecCopy(end, &tile->verts[poly->verts[second] * 3]);
    return NavStatusSuccess;
}
