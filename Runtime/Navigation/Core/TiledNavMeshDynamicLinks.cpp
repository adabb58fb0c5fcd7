// Run-time off-mesh links of TiledNavMesh and the state of stored off-mesh
// connections (cost, user value, activation).

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace
{
// Pools start at 4 and double.
constexpr std::int32_t kFirstPoolCapacity = 4;

// Free links, counted up to limit (an add needs at most four).
std::int32_t FreeLinks(const TileDynamicData& dynamic, std::int32_t limit)
{
    // The walk stops at limit, so a result equal to limit means at least that many links are free.
    std::int32_t count = 0;
    for (std::int32_t i = dynamic.linkFree; i != -1 && count < limit; i = std::int32_t(dynamic.links[i].next))
        ++count;
    return count;
}

// Doubles a pool (4 the first time) and puts the new slots, in order, at
// the head of its free list, each made free by freeSlot(slot, next).
template <typename T, typename FreeSlot>
bool GrowPool(T*& items, std::int32_t& capacity, std::int32_t& freeHead, FreeSlot freeSlot)
{
    const std::int32_t oldCapacity = capacity;
    if (oldCapacity > INT32_MAX / 2)
        return false;
    const std::int32_t newCapacity = oldCapacity == 0 ? kFirstPoolCapacity : oldCapacity * 2;
    const std::size_t bytes = NavArrayBytes(std::uint64_t(newCapacity), sizeof(T));
    // The block may move, so references into the pool must not be kept across a growth. On failure
    // the caller's pointer, capacity and free head keep their old values.
    T* grown = bytes ? static_cast<T*>(NAV_REALLOC(items, bytes)) : nullptr;
    if (grown == nullptr)
        return false;
    items = grown;
    capacity = newCapacity;
    // Pushing from the last slot down leaves the lowest at the head: growing from 4 to 8 with an
    // empty free list gives 4, 5, 6, 7.
    for (std::int32_t i = newCapacity - 1; i >= oldCapacity; --i)
    {
        freeSlot(items[i], freeHead);
        freeHead = i;
    }
    return true;
}

// Grows the link pool until it has at least needed free links.
bool ReserveLinks(TileDynamicData& dynamic, std::int32_t needed)
{
    while (FreeLinks(dynamic, needed) < needed)
        if (!GrowPool(dynamic.links, dynamic.linkCapacity, dynamic.linkFree,
                      [](NavMeshLink& link, std::int32_t next) { link.next = std::uint32_t(next); }))
            return false;
    return true;
}

// Grows only when the free list is empty and takes nothing; the caller pops recordFree itself. A
// firstLink of -1 is how DecodeDynamicLink recognises a free record.
bool ReserveRecord(TileDynamicData& dynamic)
{
    return dynamic.recordFree != -1 ||
           GrowPool(dynamic.records, dynamic.recordCapacity, dynamic.recordFree,
                    [](DynamicOffMeshLink& record, std::int32_t next) {
                        record.firstLink = -1;
                        record.next = next;
                    });
}

// Pops the free list's head without checking it, so ReserveLinks must have succeeded beforehand.
// The link comes back in no list; PushLink places it.
std::int32_t TakeLink(TileDynamicData& dynamic, PolyRef ref, int edge, int side)
{
    const std::int32_t index = dynamic.linkFree;
    NavMeshLink& link = dynamic.links[index];
    dynamic.linkFree = std::int32_t(link.next);
    link.side = 0xFF;
    link.bmin = link.bmax = 0;
    link.ref = ref;
    link.edge = std::uint8_t(edge);
    link.side = std::uint8_t(side);
    link.next = kNavMeshNullLink;
    return index;
}

// Overwrites next with the free list's head, so a caller walking a list has to read next before
// giving the link back.
void GiveLink(TileDynamicData& dynamic, std::int32_t index)
{
    dynamic.links[index].next = std::uint32_t(dynamic.linkFree);
    dynamic.linkFree = index;
}

// The head may be a polyFirst entry or a local variable. New links go in front, so a list reads in
// the reverse order of its pushes.
void PushLink(TileDynamicData& dynamic, std::int32_t* head, std::int32_t index)
{
    dynamic.links[index].next = std::uint32_t(*head);
    *head = index;
}

// Unlinks and frees every link of the list at head that matches.
template <typename Match>
bool RemoveLinksFromList(TileDynamicData& dynamic, std::int32_t* head, Match&& match)
{
    bool removed = false;
    // This points to whichever field holds the current index, the head or the previous link's
    // next, so the first link needs no special case. Removing 2 from the list 5, 2, 7 writes 7
    // into link 5's next.
    std::int32_t* at = head;
    while (*at != -1)
    {
        const std::int32_t index = *at;
        NavMeshLink& link = dynamic.links[index];
        if (match(link))
        {
            *at = std::int32_t(link.next);
            GiveLink(dynamic, index);
            removed = true;
        }
        else
            at = reinterpret_cast<std::int32_t*>(&link.next);
    }
    return removed;
}
} // namespace

// Gives a tile slot one list head per polygon. The new array is allocated before the old one is
// freed, so a failed allocation leaves the slot unchanged. A count of zero needs no array and
// succeeds. The link and record pools are kept for reuse.
bool TiledNavMesh::PrepareDynamicData(TileDynamicData& dynamic, int polyCount) const
{
    std::int32_t* polyFirst = nullptr;
    if (polyCount > 0)
    {
        const std::size_t bytes = NavArrayBytes(std::uint64_t(polyCount), sizeof(std::int32_t));
        polyFirst = bytes ? static_cast<std::int32_t*>(NAV_ALLOC(bytes)) : nullptr;
        if (polyFirst == nullptr)
            return false;
    }
    NAV_FREE(dynamic.polyFirst);
    dynamic.polyFirst = polyFirst;
    dynamic.polyCount = polyCount;
    ResetDynamicData(dynamic);
    return true;
}

// Empties the slot without releasing memory: the list heads become -1 and both pools are threaded
// back into free lists, slot 0 first. Links that other tiles hold into this one are not touched;
// DropDynamicLinksOfTile removes them first, and ClearAllDynamicLinks resets those tiles too.
void TiledNavMesh::ResetDynamicData(TileDynamicData& dynamic) const
{
    for (std::int32_t i = 0; i < dynamic.polyCount; ++i)
        dynamic.polyFirst[i] = -1;
    dynamic.linkFree = -1;
    for (std::int32_t i = dynamic.linkCapacity - 1; i >= 0; --i)
    {
        dynamic.links[i].next = std::uint32_t(dynamic.linkFree);
        dynamic.linkFree = i;
    }
    dynamic.recordFree = -1;
    for (std::int32_t i = dynamic.recordCapacity - 1; i >= 0; --i)
    {
        dynamic.records[i].firstLink = -1;
        dynamic.records[i].next = dynamic.recordFree;
        dynamic.recordFree = i;
    }
    dynamic.firstRecord = -1;
}

void TiledNavMesh::FreeDynamicData(TileDynamicData& dynamic) const
{
    NAV_FREE(dynamic.polyFirst);
    NAV_FREE(dynamic.links);
    NAV_FREE(dynamic.records);
    std::memset(&dynamic, 0, sizeof(dynamic));
    // Zero is a valid pool index, so after the memset the heads need -1 to mean empty.
    dynamic.linkFree = dynamic.recordFree = dynamic.firstRecord = -1;
}

// A run-time link is addressed as a polygon past the tile's real ones: with a polyCount of 120,
// polygon index 123 means record 3. An ordinary polygon, an index beyond the pool or a free record
// gives null, and the output indices are written only on success.
const DynamicOffMeshLink* TiledNavMesh::DecodeDynamicLink(PolyRef ref, int* tileIndex, int* recordIndex) const
{
    const NavMeshTile* tile = GetTileByRef(ref);
    if (tile == nullptr || tile->header == nullptr)
        return nullptr;
    const std::uint32_t polyIndex = DecodePolyIdPoly(ref);
    const std::uint32_t polyCount = std::uint32_t(tile->header->polyCount);
    if (polyIndex < polyCount)
        return nullptr;
    const int index = int(tile - m_Tiles);
    const TileDynamicData& dynamic = m_DynamicData[index];
    const std::uint32_t record = polyIndex - polyCount;
    if (record >= std::uint32_t(dynamic.recordCapacity) || dynamic.records[record].firstLink == -1)
        return nullptr;
    if (tileIndex)
        *tileIndex = index;
    if (recordIndex)
        *recordIndex = int(record);
    return &dynamic.records[record];
}

const DynamicOffMeshLink* TiledNavMesh::GetDynamicOffMeshLink(PolyRef ref) const
{
    return DecodeDynamicLink(ref, nullptr, nullptr);
}

// Returns the new link's reference, or 0 on refusal. It finds a tile and polygon for each end,
// reserves pool slots, then fills a record and hooks it into the polygon lists. The end polygon
// gets a link to the record only when bidirectional, so a one-way link cannot be entered from its
// end.
PolyRef TiledNavMesh::AddDynamicOffMeshLink(const float* start, const float* end, std::uint32_t userId,
                                            bool bidirectional, int area)
{
    if (m_TileCount == 0 || area < 0 || area >= kNavMeshMaxAreas)
        return 0;
    int tx, ty;
    CalcTileLoc(start, &tx, &ty);
    NavMeshTile* startTile = GetTileAtMutable(tx, ty, 0);
    if (startTile == nullptr)
        return 0;
    const NavMeshTileHeader& header = *startTile->header;
    // 0xFF means the end lies within the start tile's bounds; another value is the side on which
    // to look for a neighbour.
    const unsigned char side = ClassifyOffMeshPoint(end, header.bmin, header.bmax);
    NavMeshTile* endTile = startTile;
    if (side != 0xFF)
    {
        endTile = nullptr;
        NavMeshTile* neighbours[kMaxTilesPerCell];
        const int count = GetNeighbourTilesAtMutable(header.x, header.y, side, neighbours, kMaxTilesPerCell);
        for (int i = 0; i < count && endTile == nullptr; ++i)
            if (neighbours[i]->header->layer == 0)
                endTile = neighbours[i];
        if (endTile == nullptr)
            return 0;
    }

    const float radius = header.walkableRadius;
    const float climb = header.walkableClimb;
    const float extents[3] = {radius, climb, radius};
    float startOnMesh[3], endOnMesh[3];
    const PolyRef startPoly = FindNearestPolyInTile(startTile, start, extents, startOnMesh);
    const PolyRef endPoly = FindNearestPolyInTile(endTile, end, extents, endOnMesh);
    if (startPoly == 0 || endPoly == 0)
        return 0;
    // The search box reaches past the walkable radius at its corners: with radius 0.5, an offset
    // of 0.4 on both axes gives 0.32 against 0.25 and is refused. The negated <= tests also refuse
    // NaN.
    if (!(VecDist2DSqr(startOnMesh, start) <= radius * radius) || !(std::fabs(startOnMesh[1] - start[1]) <= climb) ||
        !(VecDist2DSqr(endOnMesh, end) <= radius * radius) || !(std::fabs(endOnMesh[1] - end[1]) <= climb))
        return 0;

    // Everything that can fail comes first, so a refused add changes nothing.
    const int startIndex = int(startTile - m_Tiles);
    const int endIndex = int(endTile - m_Tiles);
    TileDynamicData& startData = m_DynamicData[startIndex];
    TileDynamicData& endData = m_DynamicData[endIndex];
    if (!ReserveRecord(startData))
        return 0;
    const std::int32_t recordIndex = startData.recordFree;
    // The link's reference must fit the polygon bits.
    if (std::uint64_t(header.polyCount) + std::uint64_t(recordIndex) > PolyMask())
        return 0;
    const bool endLinkHere = bidirectional && endIndex == startIndex;
    // Two links belong to the record and one to the start polygon. When both ends share a tile,
    // the fourth must be part of the same request, since a separate one would count a link already
    // promised to the first three.
    if (!ReserveLinks(startData, 3 + (endLinkHere ? 1 : 0)))
        return 0;
    if (bidirectional && !endLinkHere && !ReserveLinks(endData, 1))
        return 0;

    DynamicOffMeshLink& record = startData.records[recordIndex];
    startData.recordFree = record.next;
    record.next = startData.firstRecord;
    startData.firstRecord = recordIndex;
    // RemoveDynamicLinkRecord rebuilds this value from salt, tile index and record index to find
    // the polygons' links, so both must encode it alike.
    const PolyRef ref = GetTileRef(startTile) | PolyRef(std::uint32_t(header.polyCount) + std::uint32_t(recordIndex));

    VecCopy(record.start, start);
    VecCopy(record.end, end);
    record.radius = radius;
    record.costOverride = -1.0f;
    record.bidirectional = bidirectional ? 1 : 0;
    record.side = side;
    record.userId = userId;
    VecCopy(record.startOnMesh, startOnMesh);
    VecCopy(record.endOnMesh, endOnMesh);
    record.linkType = 0;
    record.area = area;
    record.firstLink = -1;

    // Own links, in list order start then end.
    std::int32_t own = -1;
    // Edge 0 marks the start and edge 1 the end, here and in the polygons' links;
    // GetDynamicLinkPortal picks its point by it.
    PushLink(startData, &own, TakeLink(startData, endPoly, 1, 0xFF));
    PushLink(startData, &own, TakeLink(startData, startPoly, 0, 0xFF));
    record.firstLink = own;
    PushLink(startData, &startData.polyFirst[DecodePolyIdPoly(startPoly)], TakeLink(startData, ref, 0, 0xFF));
    if (bidirectional)
    {
        const int backSide = side == 0xFF ? 0xFF : OppositeTile(side);
        PushLink(endData, &endData.polyFirst[DecodePolyIdPoly(endPoly)], TakeLink(endData, ref, 1, backSide));
    }
    BumpChangeCounter();
    return ref;
}

// Undoes an add for a live record: first the polygon lists at its ends, found through its own
// links, then those links, then its place in the tile's record list. The change counter is left to
// the callers, so DropDynamicLinksOfTile can bump it once for many records.
void TiledNavMesh::RemoveDynamicLinkRecord(int tileIndex, int recordIndex)
{
    TileDynamicData& dynamic = m_DynamicData[tileIndex];
    DynamicOffMeshLink& record = dynamic.records[recordIndex];
    const NavMeshTile& tile = m_Tiles[tileIndex];
    const PolyRef ref =
        EncodePolyId(tile.salt, std::uint32_t(tileIndex), std::uint32_t(tile.header->polyCount + recordIndex));
    // The record's own links must still be intact here, as they tell which polygons to clean. A
    // one-way link's end polygon holds no matching link, so nothing is removed there.
    for (std::int32_t i = record.firstLink; i != -1; i = std::int32_t(dynamic.links[i].next))
    {
        const PolyRef target = dynamic.links[i].ref;
        const NavMeshTile* targetTile = GetTileByRef(target);
        if (targetTile == nullptr || targetTile->header == nullptr)
            continue;
        TileDynamicData& targetData = m_DynamicData[targetTile - m_Tiles];
        const std::uint32_t polyIndex = DecodePolyIdPoly(target);
        if (polyIndex >= std::uint32_t(targetData.polyCount))
            continue;
        RemoveLinksFromList(targetData, &targetData.polyFirst[polyIndex],
                            [ref](const NavMeshLink& link) { return link.ref == ref; });
    }
    while (record.firstLink != -1)
    {
        const std::int32_t index = record.firstLink;
        record.firstLink = std::int32_t(dynamic.links[index].next);
        GiveLink(dynamic, index);
    }
    for (std::int32_t* at = &dynamic.firstRecord; *at != -1; at = &dynamic.records[*at].next)
        if (*at == recordIndex)
        {
            *at = record.next;
            break;
        }
    // The free list reuses next, so the unlinking above has to read it first.
    record.next = dynamic.recordFree;
    dynamic.recordFree = recordIndex;
}

// A reference that names no live run-time link is ignored and leaves the change counter alone.
void TiledNavMesh::RemoveDynamicOffMeshLink(PolyRef ref)
{
    int tileIndex, recordIndex;
    if (DecodeDynamicLink(ref, &tileIndex, &recordIndex) == nullptr)
        return;
    RemoveDynamicLinkRecord(tileIndex, recordIndex);
    BumpChangeCounter();
}

// Removes the run-time links that start or end in a tile. The tile must still have its header,
// whose coordinates find the neighbours. Searching the eight sides is enough because
// AddDynamicOffMeshLink joins a tile only to itself or to a neighbour.
void TiledNavMesh::DropDynamicLinksOfTile(const NavMeshTile* tile)
{
    const std::uint32_t tileIndex = std::uint32_t(tile - m_Tiles);
    TileDynamicData& own = m_DynamicData[tileIndex];
    bool dropped = own.firstRecord != -1;
    NavMeshTile* neighbours[kMaxTilesPerCell];
    for (int side = 0; side < 8; ++side)
    {
        const int count =
            GetNeighbourTilesAtMutable(tile->header->x, tile->header->y, side, neighbours, kMaxTilesPerCell);
        for (int n = 0; n < count; ++n)
        {
            const int neighbourIndex = int(neighbours[n] - m_Tiles);
            TileDynamicData& data = m_DynamicData[neighbourIndex];
            // A neighbour's link ending in this tile would lead into a free slot: it goes whole.
            for (std::int32_t r = data.firstRecord; r != -1;)
            {
                // Removal reuses next for the free list, so the successor is read beforehand.
                const std::int32_t next = data.records[r].next;
                bool endsHere = false;
                for (std::int32_t i = data.records[r].firstLink; i != -1; i = std::int32_t(data.links[i].next))
                    endsHere = endsHere || DecodePolyIdTile(data.links[i].ref) == tileIndex;
                if (endsHere)
                {
                    RemoveDynamicLinkRecord(neighbourIndex, r);
                    dropped = true;
                }
                r = next;
            }
            // The neighbour's extra links to this tile's run-time links.
            for (std::int32_t p = 0; p < data.polyCount; ++p)
                RemoveLinksFromList(data, &data.polyFirst[p], [this, tileIndex](const NavMeshLink& link) {
                    return DecodePolyIdTile(link.ref) == tileIndex;
                });
        }
    }
    // Freed only after the neighbours are done, because removing their bidirectional links also
    // edits this tile's polygon lists. The count must be zero before ResetDynamicData, which would
    // otherwise write through the null pointer.
    NAV_FREE(own.polyFirst);
    own.polyFirst = nullptr;
    own.polyCount = 0;
    ResetDynamicData(own);
    if (dropped)
        BumpChangeCounter();
}

// All slots are reset in one pass, so links across tile borders need no separate removal. Each
// slot is checked before its reset clears firstRecord.
void TiledNavMesh::ClearAllDynamicLinks()
{
    bool dropped = false;
    for (int i = 0; i < m_SlotCount; ++i)
    {
        dropped = dropped || m_DynamicData[i].firstRecord != -1;
        ResetDynamicData(m_DynamicData[i]);
    }
    if (dropped)
        BumpChangeCounter();
}

// Starts a walk over a polygon's run-time links or, for an index past the polygons, over the two
// links a run-time link owns. Only the polygon bits of ref are read, so tile must be the one ref
// belongs to. The result points into the tile's link pool, which an add can move.
const NavMeshLink* TiledNavMesh::GetFirstExtraLink(const NavMeshTile* tile, PolyRef ref) const
{
    if (tile == nullptr || tile < m_Tiles || tile >= m_Tiles + m_SlotCount)
        return nullptr;
    const TileDynamicData& dynamic = m_DynamicData[tile - m_Tiles];
    const std::uint32_t polyIndex = DecodePolyIdPoly(ref);
    std::int32_t head = -1;
    if (polyIndex < std::uint32_t(dynamic.polyCount))
        head = dynamic.polyFirst[polyIndex];
    else
    {
        const std::uint32_t record = polyIndex - std::uint32_t(dynamic.polyCount);
        if (record < std::uint32_t(dynamic.recordCapacity))
            head = dynamic.records[record].firstLink;
    }
    return head == -1 ? nullptr : &dynamic.links[head];
}

// The next index refers to the pool of the tile the walk began on, so that same tile must be
// passed throughout, even when link->ref leads into another one.
const NavMeshLink* TiledNavMesh::GetNextExtraLink(const NavMeshTile* tile, const NavMeshLink* link) const
{
    if (link == nullptr || link->next == kNavMeshNullLink)
        return nullptr;
    return &m_DynamicData[tile - m_Tiles].links[link->next];
}

// Active sets the flag bit of the polygon's area, so area 2 gives 1 << 2 = 4; inactive clears all
// flags. GetOffMeshLinkInfo reads the state back as flags != 0.
NavStatus TiledNavMesh::ActivateOffMeshConnection(PolyRef ref, bool activated)
{
    const NavMeshPoly* poly;
    if (!GetOffMeshConnectionByRef(ref, nullptr, &poly))
        return NavStatusFailure;
    const_cast<NavMeshPoly*>(poly)->flags = activated ? 1u << poly->GetArea() : 0u;
    BumpChangeCounter();
    return NavStatusSuccess;
}

NavStatus TiledNavMesh::SetOffMeshLinkCostOverride(PolyRef ref, float cost)
{
    // Negative costs and NaN become exactly -1, which GetOffMeshLinkCost takes as no override; 0
    // is a real override.
    const float value = cost >= 0.0f ? cost : -1.0f;
    int tileIndex, recordIndex;
    const NavMeshOffMeshConnection* connection;
    if (DecodeDynamicLink(ref, &tileIndex, &recordIndex))
        m_DynamicData[tileIndex].records[recordIndex].costOverride = value;
    else if (GetOffMeshConnectionByRef(ref, &connection, nullptr))
        const_cast<NavMeshOffMeshConnection*>(connection)->costOverride = value;
    else
        return NavStatusFailure;
    BumpChangeCounter();
    return NavStatusSuccess;
}

NavStatus TiledNavMesh::GetOffMeshLinkUserID(PolyRef ref, std::uint32_t* userId) const
{
    const NavMeshOffMeshConnection* connection;
    if (const DynamicOffMeshLink* record = GetDynamicOffMeshLink(ref))
        *userId = record->userId;
    else if (GetOffMeshConnectionByRef(ref, &connection, nullptr))
        *userId = connection->userId;
    else
        return NavStatusFailure;
    return NavStatusSuccess;
}

// Run-time links have no activation state and report 1 as long as they exist. When false is
// returned, no output has been written.
bool TiledNavMesh::GetOffMeshLinkInfo(PolyRef ref, std::uint32_t* userId, int* linkType, int* activated) const
{
    const NavMeshOffMeshConnection* connection;
    const NavMeshPoly* poly;
    if (const DynamicOffMeshLink* record = GetDynamicOffMeshLink(ref))
    {
        *userId = record->userId;
        *linkType = record->linkType;
        *activated = 1;
        return true;
    }
    if (!GetOffMeshConnectionByRef(ref, &connection, &poly))
        return false;
    // Stored connections keep their link type in the sixth vertex slot.
    *userId = connection->userId;
    *linkType = poly->verts[5];
    *activated = poly->flags != 0 ? 1 : 0;
    return true;
}

// An override replaces the area cost outright instead of scaling it. areaCosts is indexed by area,
// so it needs an entry for each area in use. A reference that resolves to nothing costs FLT_MAX.
float TiledNavMesh::GetOffMeshLinkCost(PolyRef ref, const float* areaCosts) const
{
    if (const DynamicOffMeshLink* record = GetDynamicOffMeshLink(ref))
        return record->costOverride != -1.0f ? record->costOverride : areaCosts[record->area];
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (GetTileAndPolyByRef(ref, &tile, &poly) != NavStatusSuccess)
        return FLT_MAX;
    const NavMeshOffMeshConnection* connection;
    if (poly->GetType() == kNavMeshPolyTypeOffMeshConnection && GetOffMeshConnectionByRef(ref, &connection, nullptr) &&
        connection->costOverride != -1.0f)
        return connection->costOverride;
    return areaCosts[poly->GetArea()];
}

// Tells whether a polygon still has its link onto a run-time link; other pairs are not judged and
// return true. The lambda looks only at the index range, so a removed link still counts as a
// run-time one, and the search of fromRef's list then returns false.
bool TiledNavMesh::IsExtraLinkPresent(PolyRef fromRef, PolyRef linkRef) const
{
    auto isRunTimeLink = [this](PolyRef ref) {
        const NavMeshTile* tile = GetTileByRef(ref);
        return tile && tile->header && DecodePolyIdPoly(ref) >= std::uint32_t(tile->header->polyCount);
    };
    if (!isRunTimeLink(linkRef) || isRunTimeLink(fromRef))
        return true;
    const NavMeshTile* tile = GetTileByRef(fromRef);
    if (tile == nullptr || tile->header == nullptr)
        return false;
    for (const NavMeshLink* link = GetFirstExtraLink(tile, fromRef); link; link = GetNextExtraLink(tile, link))
        if (link->ref == linkRef)
            return true;
    return false;
}

// Gives the crossing between a polygon and a run-time link as one point, written to both left and
// right. Either argument may be the link: from when leaving it, to when entering it. The point is
// the start or end as passed to the add, not the position found on the mesh.
NavStatus TiledNavMesh::GetDynamicLinkPortal(PolyRef from, PolyRef to, float* left, float* right) const
{
    const NavMeshTile* tile = GetTileByRef(from);
    if (tile == nullptr || tile->header == nullptr)
        return NavStatusFailure;
    const DynamicOffMeshLink* record = GetDynamicOffMeshLink(from);
    if (record == nullptr)
        record = GetDynamicOffMeshLink(to);
    if (record == nullptr)
        return NavStatusFailure;
    for (const NavMeshLink* link = GetFirstExtraLink(tile, from); link; link = GetNextExtraLink(tile, link))
    {
        if (link->ref != to)
            continue;
        const float* point = link->edge == 0 ? record->start : record->end;
        VecCopy(left, point);
        VecCopy(right, point);
        return NavStatusSuccess;
    }
    return NavStatusFailure;
}
