/*
 * Walks from the camera's start cells through portals, front to back, reporting objects and
 * clusters and writing depth for the cells it reaches. SearchTilesWith builds a tree of tile slots
 * and queues the start cells with full coverage; TileLoop then descends to the nearest pending
 * tile and lets RunTile work through its cells. FollowPortal passes the part of a cell's coverage
 * seen through a portal on to the cell behind and queues it, and FinishCell uses the gathered
 * coverage for the results. Visit records, cell states, heap and slots are shared through
 * TraversalContext, and the cell states describe one tile at a time. ResetVisits has to run before
 * the search, Finish after the loop, and the coverage store outlives both.
 */
#include "Runtime/OcclusionCulling/Traversal/PortalTraversal.h"

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Query/DebugDrawing.h"
#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ResultWriter.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Traversal/CoverageStore.h"
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalContext.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

#include <cmath>
#include <cstring>

namespace occlusion
{
// ---- The cell heap.
bool PushCell(CellHeap& heap, std::uint16_t key, std::uint16_t cell)
{
    // The smallest key is at position 0 and the children of i are at 2 i + 1 and 2 i + 2. A full
    // heap is left as it was.
    if (heap.count >= kCellHeapEntries)
        return false;
    int i = heap.count++;
    while (i > 0)
    {
        const int parent = (i - 1) / 2;
        // Larger parents move down into the gap until the new key fits; the entry itself is
        // written once, at the end.
        if (heap.keys[parent] <= key)
            break;
        heap.keys[i] = heap.keys[parent];
        heap.cells[i] = heap.cells[parent];
        i = parent;
    }
    heap.keys[i] = key;
    heap.cells[i] = cell;
    return true;
}

namespace
{
// Sinks (key, cell) from position i.
void SinkHeapEntry(CellHeap& heap, int i, std::uint16_t key, std::uint16_t cell)
{
    for (;;)
    {
        const int left = 2 * i + 1, right = left + 1;
        if (left >= heap.count)
            break;
        int child = left;
        // Of two equal children the right one moves up, so cells with equal keys do not come out
        // in the order they were pushed.
        if (right < heap.count && heap.keys[right] <= heap.keys[left])
            child = right;
        if (!(heap.keys[child] < key))
            break;
        heap.keys[i] = heap.keys[child];
        heap.cells[i] = heap.cells[child];
        i = child;
    }
    heap.keys[i] = key;
    heap.cells[i] = cell;
}
} // namespace

int PopCell(CellHeap& heap)
{
    if (heap.count <= 0)
        return -1;
    const int cell = heap.cells[0];
    --heap.count;
    // The last entry refills the root. Its key and cell are passed by value, so the moves inside
    // the heap cannot change them on the way.
    if (heap.count > 0)
        SinkHeapEntry(heap, 0, heap.keys[heap.count], heap.cells[heap.count]);
    return cell;
}

void RemoveHeapEntry(CellHeap& heap, std::uint16_t cell)
{
    // The heap keeps no positions per cell, so the entry is found by a linear search; a cell that
    // is not there changes nothing.
    for (int i = 0; i < heap.count; ++i)
        if (heap.cells[i] == cell)
        {
            --heap.count;
            // If the removed entry was the last one, shortening the heap is all that is needed.
            if (i < heap.count)
            {
                const std::uint16_t key = heap.keys[heap.count], moved = heap.cells[heap.count];
                // The moved entry may belong above its new place as well as below.
                int at = i;
                // With keys 1, 10, 2, 11, 12, 3, removing the 11 moves the 3 from the other branch
                // under the 10, so it has to rise first. Sinking from wherever it stops then
                // covers the opposite case and writes the entry.
                while (at > 0 && heap.keys[(at - 1) / 2] > key)
                {
                    heap.keys[at] = heap.keys[(at - 1) / 2];
                    heap.cells[at] = heap.cells[(at - 1) / 2];
                    at = (at - 1) / 2;
                }
                SinkHeapEntry(heap, at, key, moved);
            }
            return;
        }
}

namespace
{
// Per-cell state: the visit's record index, and its class in the top bits.
constexpr std::uint16_t kStateIndex = 0x3FFF;
// The top two bits are the class and the lower 14 the record, so 0x8005 is record 5 in the heap.
// Class 0 with a record is a visit just created, and a state of 0 means that the cell has no
// visit, which works because record 0 is not handed out.
constexpr std::uint16_t kStateDone = 0x4000;
constexpr std::uint16_t kStateHeap = 0x8000;
constexpr std::uint16_t kStateListed = 0xC000;
constexpr int kClassNew = 0, kClassDone = 1, kClassHeap = 2, kClassListed = 3;

const float kTileColour[4] = {0.8f, 0.2f, 0.8f, 0.7f};
const float kPortalColour[4] = {0.6f, 0.6f, 0.8f, 0.5f};
const float kExternalPortalColour[4] = {0.6f, 0.8f, 0.6f, 0.5f};
const float kVisibleObjectColour[4] = {0.1f, 0.0f, 1.2f, 1.0f};

int StateClass(std::uint16_t state)
{
    return state >> 14;
}

Vec3 EyeOf(const TraversalContext& c)
{
    return {c.eye[0], c.eye[1], c.eye[2]};
}

bool InWorld(const TraversalContext& c, const Vec3& p)
{
    // Points on the boundary are inside. Written as a negated test, a coordinate that is not a
    // number counts as outside.
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= c.worldMin[a] && p[a] <= c.worldMax[a]))
            return false;
    return true;
}

PixelRect JobPixels(const TraversalContext& c)
{
    return JobRect(*c.view);
}

// The shared full mask over the job rectangle.
CoverageRect FullCoverage(const TraversalContext& c, CoverageStore& store)
{
    // The mask is shared, so the rectangle owns no granules, and releasing it only empties it.
    CoverageRect rect = CoverageUnits(JobPixels(c));
    rect.mask = store.fullMask;
    return rect;
}

// Sets the pending bit on every slot from the root to the tile's; its slot, or 0.
std::uint16_t MarkPath(TraversalContext& c, int tile)
{
    const TilePathBits path = TilePath(*c.query, tile);
    // The path's highest bit is used first: a set bit leads to the child in a, a clear one to the
    // child in b. With length 3 and path 110 the way is a, a, b. The tile's own slot gets its
    // pending bit from the callers that queue visits there.
    if (path.length < 0)
        return 0;
    std::uint16_t slot = c.rootSlot;
    for (int i = 0; i < path.length && slot != 0; ++i)
    {
        TileSlot& s = c.slots.slots[slot];
        // A tile slot met before the path ends means the view stops at this coarser node, so the
        // finer tile below cannot be entered. A link of 0 on the way, left once a subtree is
        // finished, has the same result.
        if (s.a & kSlotTile)
            return 0;
        s.a |= kSlotPending;
        slot = ((path.path >> (path.length - 1 - i)) & 1) ? (s.a & kSlotChildMask) : s.b;
    }
    if (slot == 0 || !(c.slots.slots[slot].a & kSlotTile))
        return 0;
    return slot;
}

// ---- Visit records.
class CellTraversal
{
public:
    CellTraversal(TraversalContext& context, ResultWriter& writer, CoverageStore& store)
        : m_C(context), m_Scope(*context.scope), m_Writer(writer), m_Store(store), m_Data(*context.data),
          m_View(*context.view), m_Tree(TileTreeOf(*context.data))
    {
        // The depth is null for a query without depth output; exit portals are then dropped and
        // the depth writes left out.
        m_Target.depth = writer.outputDepth;
        m_Target.maximum = 0.0f;
    }

    void ResetVisits()
    {
        // The free list runs downwards from the highest record to 1. Record 0 ends every list and
        // stands for no record. Old coverage is dropped here without being released, which fits a
        // store that has just been reset.
        for (int i = 0; i < kCellVisits; ++i)
            m_C.visits[i] = {static_cast<std::uint16_t>(i - 1 > 0 ? i - 1 : 0), 0, {}};
        m_C.visits[0].next = 0;
        m_C.freeVisits = kCellVisits - 1;
        m_C.deferred = m_C.doneHead = m_C.doneTail = 0;
        m_C.heap.count = 0;
        m_C.outside = {};
    }

    // A record off the free list, or the oldest done one finished early; 0 when none.
    std::uint16_t TakeVisit()
    {
        std::uint16_t v = m_C.freeVisits;
        if (v != 0)
        {
            m_C.freeVisits = m_C.visits[v].next;
        }
        else
        {
            // With the free list empty, the record that has been done longest is reused. The cell
            // being processed is not on the done list yet, so its coverage cannot vanish while its
            // portals are followed. If nothing is done either, the answer is 0 and the caller
            // drops the portal.
            v = m_C.doneHead;
            if (v == 0)
                return 0;
            m_C.doneHead = m_C.visits[v].next;
            if (m_C.doneHead == 0)
                m_C.doneTail = 0;
            const int cell = m_C.visits[v].cell;
            // The old cell's results are written from the coverage it has so far. Its state then
            // returns to 0, so a later portal into it starts a new visit instead of reaching a
            // record that now belongs to another cell.
            FinishCell(v, true);
            m_C.cellStates[cell] = 0;
        }
        m_C.visits[v] = {0, 0, {}};
        return v;
    }

    // The visit queued for cell c of tile t (through its path in the slot
    // tree), or a new one the caller links in: existed tells which. 0 when
    // the path is cut or no record is left.
    std::uint16_t EnterTileForPortal(int tile, int cell, bool& existed, std::uint16_t& slot)
    {
        existed = false;
        slot = MarkPath(m_C, tile);
        if (slot == 0)
            return 0;
        // In a tile slot b heads the queue of visits, whereas in an inner slot it is a child.
        // Finding the cell there merges several portals into one visit.
        for (std::uint16_t v = m_C.slots.slots[slot].b; v != 0; v = m_C.visits[v].next)
            if (m_C.visits[v].cell == cell)
            {
                existed = true;
                return v;
            }
        // The new record stays unlinked, so FollowPortal can free it again without searching the
        // queue when the portal adds nothing.
        const std::uint16_t v = TakeVisit();
        if (v != 0)
            m_C.visits[v].cell = static_cast<std::uint16_t>(cell);
        return v;
    }

    void FreeVisit(std::uint16_t v)
    {
        // The caller has to have taken the record off its list, because next is reused for the
        // free list.
        ReleaseCoverage(m_Store, m_C.visits[v].coverage);
        m_C.visits[v].next = m_C.freeVisits;
        m_C.freeVisits = v;
    }

    // New records go to the tail and TakeVisit takes from the head, so the cells that have waited
    // longest are finished early first.
    void AppendDone(std::uint16_t v)
    {
        m_C.visits[v].next = 0;
        if (m_C.doneTail)
            m_C.visits[m_C.doneTail].next = v;
        else
            m_C.doneHead = v;
        m_C.doneTail = v;
    }

    void UnlinkDone(std::uint16_t v)
    {
        // The list is linked one way, so the predecessor is tracked on the way. Removing the last
        // record moves the tail back to it, or to 0 when the list becomes empty.
        std::uint16_t previous = 0;
        for (std::uint16_t at = m_C.doneHead; at != 0; previous = at, at = m_C.visits[at].next)
            if (at == v)
            {
                const std::uint16_t next = m_C.visits[at].next;
                if (previous)
                    m_C.visits[previous].next = next;
                else
                    m_C.doneHead = next;
                if (m_C.doneTail == v)
                    m_C.doneTail = previous;
                m_C.visits[v].next = 0;
                return;
            }
    }

    // ---- Tiles.
    bool SelectTile(int tile)
    {
        const TileBlock* block = FetchTile(*m_C.query, tile).block;
        const CellRecord* cells = block ? TileSection<CellRecord>(*block, block->cellRecords) : nullptr;
        // The members change only after these checks, so a tile without a block or cell records
        // leaves the previous selection in place.
        if (block == nullptr || cells == nullptr)
            return false;
        m_Tile = tile;
        m_Block = block;
        m_Cells = cells;
        m_CellCount = TileCellCount(*block);
        m_Portals = block->portalRecords ? TileSection<PortalRecord>(*block, block->portalRecords) : nullptr;
        m_TileBox = TileBox(*block);
        m_Tolerance = block->tolerance;
        for (int a = 0; a < 3; ++a)
        {
            const float extent = m_TileBox.max[a] - m_TileBox.min[a];
            // The eye is expressed in the portals' 16-bit steps along the tile box. In a box from
            // 0 to 100, an eye at 25 lies at 25 x 655.35, or about 16384. An axis without extent
            // gets scale 0, which avoids a division by zero.
            const float scale = extent > 0.0f ? 65535.0f / extent : 0.0f;
            m_EyeQ[a] = TruncateClamped((m_C.eye[a] - m_TileBox.min[a]) * scale);
            // The expansion is rounded to the nearest step, not cut, and widens the facing tests
            // below.
            m_ExpansionQ[a] = TruncateClamped(m_View.expansion[0] * scale + 0.5f);
        }
        return true;
    }

    std::uint16_t HeapKey(const CellRecord& cell) const
    {
        std::uint16_t q[6];
        UnpackCellBox(cell, q);
        float sum = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            // Distances count from the tile corner the view comes from: from the lower end when
            // the direction is positive on the axis, else from the upper end to the cell's far
            // side there.
            const float k = m_C.directionPositive[a] ? float(q[a]) : 65535.0f - float(q[a + 3]);
            sum += k * k;
        }
        // The upper half of a float that is not negative sorts like the float itself. A sum of 4
        // gives 0x4080 and one of 65536 gives 0x4780; sums that differ only in the lower bits tie.
        return static_cast<std::uint16_t>(FloatAsWord(sum) >> 16);
    }

    // Answers false when the heap has no room; FollowPortal then moves the visit to the done list.
    bool QueueInHeap(int cell, std::uint16_t v)
    {
        m_C.cellStates[cell] = static_cast<std::uint16_t>(kStateHeap | v);
        return PushCell(m_C.heap, HeapKey(m_Cells[cell]), static_cast<std::uint16_t>(cell));
    }

    // The cells queued for the tile slot, through the heap, front to back.
    void RunTile(int tile, std::uint16_t slot)
    {
        CountStatistic(m_Scope, kStatisticTilesVisited);
        TileSlot& s = m_C.slots.slots[slot];
        // The queue is taken off the slot and the pending bit cleared before any cell runs. From
        // here on, portals inside the tile go through the cell states instead.
        std::uint16_t queue = s.b;
        s.b = 0;
        s.a &= static_cast<std::uint16_t>(~kSlotPending);
        if (!SelectTile(tile))
        {
            RecordQueryError(m_Scope, kQueryMissingTile);
            // Without the tile's data the queued visits cannot produce results, but their records
            // and granules still have to go back for the tiles that follow.
            for (std::uint16_t v = queue, next; v != 0; v = next)
            {
                next = m_C.visits[v].next;
                FreeVisit(v);
            }
            return;
        }
        // The states belong to a single tile, so those of the previous one, or of the start
        // search, must not be seen here.
        std::memset(m_C.cellStates, 0, (kMaxTileCells + 1) * sizeof(std::uint16_t));
        for (std::uint16_t v = queue, next; v != 0; v = next)
        {
            next = m_C.visits[v].next;
            const int cell = m_C.visits[v].cell;
            // The cell numbers came from portals of other tiles, where they could not be compared
            // with this tile's count, so they are checked here. A second visit to the same cell is
            // dropped too.
            if (cell >= m_CellCount || m_C.cellStates[cell] != 0 || !QueueInHeap(cell, v))
            {
                FreeVisit(v);
                continue;
            }
        }
        for (;;)
        {
            int cell;
            std::uint16_t v;
            if (m_C.deferred != 0)
            {
                // Deferred cells come before the heap, the latest first: a cell that gave way to a
                // neighbour resumes as soon as that neighbour is done.
                v = m_C.deferred;
                m_C.deferred = m_C.visits[v].next;
                cell = m_C.visits[v].cell;
            }
            else
            {
                cell = PopCell(m_C.heap);
                if (cell < 0)
                    break;
                v = m_C.cellStates[cell] & kStateIndex;
                // Out of the heap: neither a switch nor a second push may take it now.
                m_C.cellStates[cell] = static_cast<std::uint16_t>(kStateListed | v);
            }
            ProcessCell(cell, v);
        }
        // Every done record, oldest first.
        while (m_C.doneHead != 0)
        {
            // Results wait until heap and deferred list are empty, because a cell that is done can
            // still gain coverage from a later one. Each object is thus tested against all that
            // was gathered, except for records TakeVisit had to finish early.
            const std::uint16_t v = m_C.doneHead;
            m_C.doneHead = m_C.visits[v].next;
            const int cell = m_C.visits[v].cell;
            FinishCell(v, true);
            m_C.cellStates[cell] = 0;
            FreeVisit(v);
        }
        m_C.doneTail = 0;
    }

    void Finish()
    {
        if (m_Target.depth)
        {
            // Pixels seen through an exit portal look out of the world, so they get the farthest
            // depth, 1.
            if (!IsEmpty(m_C.outside))
                WriteDepthUnderCoverage(m_Target, m_C.outside, 1.0f);
            // The output is then limited by the input depth, pixel by pixel over the job's
            // rectangle, after all cells and the outside have been written.
            if (m_Writer.inputDepth)
                MinimumDepthRect(m_Target.depth, m_Writer.inputDepth, JobPixels(m_C));
        }
        ReleaseCoverage(m_Store, m_C.outside);
        if (m_C.slots.overflow)
            RecordQueryError(m_Scope, kQueryOutOfMemory);
    }

    TraversalContext& Context() { return m_C; }

private:
    bool Perspective() const { return m_C.perspective; }

    // The portal is seen from its front (its cell's side): the eye is on the
    // side it looks out of, or on its plane within the expansion.
    bool FacesEye(const PortalRecord& p) const
    {
        const int axis = PortalAxis(p);
        if (axis > 2)
            return false;
        // Without perspective there is no eye position to compare, so the view direction's sign on
        // the portal's axis decides for all portals alike.
        if (!Perspective())
            return PortalPositive(p) == m_C.directionPositive[axis];
        const int pos = PortalPlane(p), eye = m_EyeQ[axis], e = m_ExpansionQ[axis];
        // With the plane at 20000 and an expansion of 10, a positive portal is followed for an eye
        // up to 20010 and a negative one from 19990 on.
        return PortalPositive(p) ? eye <= pos + e : eye >= pos - e;
    }

    // The target is in front of the cell: the eye is beyond the portal on the target's side.
    bool TargetInFront(const PortalRecord& p) const
    {
        // For a portal on a real axis this is the exact opposite of FacesEye, so each such portal
        // either leads onwards or points at a cell that should come first. An axis above 2 fails
        // both tests.
        const int axis = PortalAxis(p);
        if (axis > 2)
            return false;
        if (!Perspective())
            return PortalPositive(p) != m_C.directionPositive[axis];
        const int pos = PortalPlane(p), eye = m_EyeQ[axis], e = m_ExpansionQ[axis];
        return PortalPositive(p) ? eye > pos + e : eye < pos - e;
    }

    // A cell still in the heap in front of the current one goes first; the
    // current one waits on the deferred list. Two cells each in front of
    // the other: the second switch is refused.
    int SwitchToNeighbour(int cell, std::uint16_t& v)
    {
        // Each pass moves one cell from the heap to the deferred list, so an empty heap ends the
        // chain, and the guard limits it by the number of records.
        for (int guard = 0; guard < kCellVisits && m_C.heap.count > 0; ++guard)
        {
            const CellRecord& record = m_Cells[cell];
            int next = -1;
            for (std::uint32_t i = 0; i < record.portalCount && m_Portals; ++i)
            {
                const PortalRecord& p = m_Portals[record.firstPortal + i];
                if (IsExitPortal(p) || IsBoxPortal(p) || !TargetInFront(p))
                    continue;
                // Only cells of the current tile are considered, since the order among tiles is
                // TileLoop's business.
                if (int(PortalTarget(p)) != m_Tile)
                    continue;
                const int target = int(PortalTargetCell(p));
                if (target >= m_CellCount || target == cell)
                    continue;
                const std::uint16_t state = m_C.cellStates[target];
                // A neighbour still in the heap has coverage waiting and may widen the current
                // cell's, so running it first can spare the current cell a second pass. Cells that
                // are done or were not reached offer nothing to wait for.
                if (StateClass(state) == kClassHeap)
                {
                    next = target;
                    break;
                }
                // This neighbour is itself waiting on the deferred list. Switching to it would go
                // round in a circle, so the current cell runs now.
                if (StateClass(state) == kClassListed)
                {
                    CountStatistic(m_Scope, kStatisticSwitchRefusals);
                    return cell;
                }
            }
            if (next < 0)
                return cell;
            // The current cell goes to the front of the deferred list. The neighbour leaves the
            // heap, or it would be popped a second time, and v is changed together with cell
            // because the caller goes on with both.
            m_C.visits[v].next = m_C.deferred;
            m_C.deferred = v;
            m_C.cellStates[cell] = static_cast<std::uint16_t>(kStateListed | v);
            RemoveHeapEntry(m_C.heap, static_cast<std::uint16_t>(next));
            CountStatistic(m_Scope, kStatisticNeighbourSwitches);
            cell = next;
            v = m_C.cellStates[next] & kStateIndex;
        }
        return cell;
    }

    // The portal's pixels, and its quadrilateral on the screen when the exact
    // footprint can be rasterised; false when it falls outside the view.
    bool PortalFootprint(const PortalRecord& p, PixelRect& rect, PortalEdges& edges, bool& exact) const
    {
        Vec3 corners[8];
        int count;
        exact = false;
        if (IsCellBoxPortal(p))
        {
            const Box box = BoxPortalBox(m_Data, p, m_Tolerance);
            for (int k = 0; k < 8; ++k)
                corners[k] = {k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                              k & 4 ? box.max.z : box.min.z};
            count = 8;
        }
        else
        {
            PortalQuad(p, m_TileBox, m_Tolerance, corners);
            count = 4;
        }
        // The general way works with the corners' bounding box: for box portals, and for expanded
        // views, where the outline alone is not the whole visible area.
        const bool general = IsCellBoxPortal(p) || m_View.expanded;
        if (general)
        {
            Box box = {corners[0], corners[0]};
            for (int k = 1; k < count; ++k)
                for (int a = 0; a < 3; ++a)
                {
                    box.min[a] = std::fmin(box.min[a], corners[k][a]);
                    box.max[a] = std::fmax(box.max[a], corners[k][a]);
                }
            if (!BoxInFrontOfViewPlanes(box))
                return false;
        }
        float clip[8][4];
        bool behind = false, inRange = false;
        for (int k = 0; k < count; ++k)
        {
            TransformPoint4(m_View.clip, corners[k], clip[k]);
            // One corner at or behind the eye plane makes the plain perspective division unusable
            // for the whole portal. Written as a negation, this also catches a w that is not a
            // number.
            behind |= !(clip[k][3] > 0.0f);
            inRange |= clip[k][2] <= clip[k][3] && clip[k][3] >= 0.0f;
        }
        // A flat portal needs at least one corner that is neither beyond the far plane nor behind
        // the eye; the general case was checked against the planes above.
        if (!general && !inRange)
            return false;
        float lo[2] = {kFloatMax, kFloatMax}, hi[2] = {-kFloatMax, -kFloatMax};
        for (int k = 0; k < count; ++k)
        {
            const float w = clip[k][3];
            for (int a = 0; a < 2; ++a)
            {
                const float v = clip[k][a];
                // Behind the eye a corner only says which border the portal reaches.
                const float s = !behind ? v / w : v >= w ? 1.0f : v <= -w ? -1.0f : v / w;
                lo[a] = std::fmin(lo[a], s);
                hi[a] = std::fmax(hi[a], s);
            }
        }
        // Ends are exclusive, hence the extra pixel. Bounds of -0.5 and 0.5 span 32 to 97 here,
        // but 31.5 to 97.5 in the other case, where half a pixel more on both sides leaves room
        // for the outward shift of the edges in MakeEdges.
        if (general || behind)
            rect = {TruncateClamped(64.0f + 64.0f * lo[0]), TruncateClamped(64.0f + 64.0f * lo[1]),
                    TruncateClamped(65.0f + 64.0f * hi[0]), TruncateClamped(65.0f + 64.0f * hi[1])};
        else
            rect = {TruncateClamped(63.5f + 64.0f * lo[0]), TruncateClamped(63.5f + 64.0f * lo[1]),
                    TruncateClamped(65.5f + 64.0f * hi[0]), TruncateClamped(65.5f + 64.0f * hi[1])};
        // Clamping to the job's rectangle keeps the coverage inside the units that the start cells
        // opened.
        rect = ClampRect(rect, JobPixels(m_C));
        if (IsEmpty(rect))
            return false;
        // The outline is usable only if all four corners were divided by a positive w. The
        // coordinates use the same 64 + 64 x / w mapping as the rectangle.
        if (!general && !behind)
        {
            exact = true;
            for (int k = 0; k < 4; ++k)
            {
                edges.x[k] = 64.0f + 64.0f * clip[k][0] / clip[k][3];
                edges.y[k] = 64.0f + 64.0f * clip[k][1] / clip[k][3];
            }
        }
        return true;
    }

    // Not fully outside the eye plane, the far plane or the job's sides.
    bool BoxInFrontOfViewPlanes(const Box& box) const
    {
        const Plane planes[6] = {m_View.eyePlane,          m_View.planes[kFarPlane],   m_View.planes[kRightPlane],
                                 m_View.planes[kLeftPlane], m_View.planes[kTopPlane], m_View.planes[kBottomPlane]};
        for (int i = 0; i < 6; ++i)
        {
            // The far plane is skipped when the view has no valid one.
            if (i == 1 && !m_View.farValid)
                continue;
            // A box passes a plane when the call answers true, and a single refusal drops it. The
            // planes are tested one at a time, so a box near a corner of the view may pass
            // although it is not visible, which costs work but loses nothing.
            if (BoxOutsidePlanes(MakePlaneEntry(planes[i]), GrowBox(box, m_View.expansion[0])) == false)
                return false;
        }
        return true;
    }

    void DrawPortal(const PortalRecord& p, bool external)
    {
        if (!(m_Scope.flags & 0x20) || m_C.query->sink == nullptr)
            return;
        float colour[4];
        // The colour is copied because box portals change its first component, and the shared
        // constants have to stay as they are.
        std::memcpy(colour, external ? kExternalPortalColour : kPortalColour, sizeof(colour));
        if (IsCellBoxPortal(p))
        {
            colour[0] = 1.0f;
            const Box box = BoxPortalBox(m_Data, p, 0.0f);
            DrawDebugBox(m_Scope, box.min, box.max, colour, false);
            return;
        }
        Vec3 quad[4];
        PortalQuad(p, m_TileBox, 0.0f, quad);
        float corners[4][3];
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a)
                corners[k][a] = quad[k][a];
        m_C.query->sink->DrawQuadrilateral(corners, colour);
    }

    void ProcessCell(int cell, std::uint16_t v)
    {
        // The cell may be exchanged for a neighbour. The original is then on the deferred list,
        // and RunTile's loop comes back to it.
        cell = SwitchToNeighbour(cell, v);
        const CellRecord& record = m_Cells[cell];
        for (std::uint32_t i = 0; i < record.portalCount && m_Portals; ++i)
            FollowPortal(m_Portals[record.firstPortal + i], cell, v);
        // The visit joins the done list only after its last portal: TakeVisit may finish any
        // record on that list, and this one's coverage is read until then.
        AppendDone(v);
        m_C.cellStates[cell] = static_cast<std::uint16_t>(kStateDone | v);
        CountStatistic(m_Scope, kStatisticCellsProcessed);
    }

    // An exit portal is one whatever its box bit says: the data's checks
    // vouch for no box record or gate list behind it.
    static bool IsCellBoxPortal(const PortalRecord& p) { return IsBoxPortal(p) && !IsExitPortal(p); }

    void FollowPortal(const PortalRecord& p, int from, std::uint16_t v)
    {
        // Box portals depend on their gates and have no facing side; flat portals, exits among
        // them, must face the eye.
        if (IsCellBoxPortal(p) ? !GatesOpen(*m_C.query, p) : !FacesEye(p))
            return;
        const bool exit = IsExitPortal(p);
        int tile = m_Tile, cell = -1;
        if (exit)
        {
            // An exit only affects the depth output, so without one it is not followed.
            if (PortalExitFace(p) > 5 || m_Target.depth == nullptr)
                return;
        }
        else
        {
            tile = int(PortalTarget(p));
            cell = int(PortalTargetCell(p));
            // Tiles outside the view, and tiles already finished, are not in the set, so portals
            // into them end here.
            if (tile != m_Tile && !InTileSet(m_C, tile))
                return;
            // A cell's portal into itself shows nothing it does not see already.
            if (tile == m_Tile && (cell >= m_CellCount || cell == from))
                return;
        }
        PixelRect rect;
        PortalEdges edges;
        bool exact;
        if (!PortalFootprint(p, rect, edges, exact))
            return;

        // The record of the cell behind, and what it was.
        std::uint16_t target = 0, targetSlot = 0;
        // An exit has no visit record. It keeps the listed class, for which the code below neither
        // frees nor queues anything.
        int kind = kClassListed;
        CoverageRect* coverage;
        if (exit)
        {
            coverage = &m_C.outside;
        }
        else if (tile == m_Tile)
        {
            const std::uint16_t state = m_C.cellStates[cell];
            target = state & kStateIndex;
            kind = StateClass(state);
            if (target == 0)
            {
                target = TakeVisit();
                if (target == 0)
                    return;
                m_C.visits[target].cell = static_cast<std::uint16_t>(cell);
                // The bare record number is class 0, a new visit; the class bits are added once it
                // is queued or done.
                m_C.cellStates[cell] = target;
                kind = kClassNew;
            }
            coverage = &m_C.visits[target].coverage;
        }
        else
        {
            bool existed = false;
            target = EnterTileForPortal(tile, cell, existed, targetSlot);
            if (target == 0)
                return;
            kind = existed ? kClassListed : kClassNew;
            coverage = &m_C.visits[target].coverage;
        }

        // Source and target belong to different records, as a portal into its own cell was turned
        // away above. Growing the target may release its old words, so the two must not be the
        // same.
        const CoverageRect& source = m_C.visits[v].coverage;
        bool added;
        if (!GrowCoverage(m_Store, *coverage, rect))
            added = true;  // the full mask over the grown rectangle: all of it is open
        else if (coverage->mask == m_Store.fullMask)
            added = false;
        else if (exact)
            added = RasterisePortalCoverage(*coverage, edges, rect, source);
        else
            added = OrCoverage(*coverage, rect, source);
        CountStatistic(m_Scope, kStatisticPortalsProcessed);
        if (tile != m_Tile)
            CountStatistic(m_Scope, kStatisticExtPortalsProcessed);
        DrawPortal(p, tile != m_Tile);

        if (!added)
        {
            // A record created for this portal alone is given back, and its cell counts as not
            // reached. The test against new pixels is also what ends cycles of portals.
            if (kind == kClassNew)
            {
                if (tile == m_Tile)
                    m_C.cellStates[cell] = 0;
                FreeVisit(target);
            }
            return;
        }
        if (kind == kClassDone)
        {
            // New pixels have reached a cell whose portals were already followed. It is taken off
            // the done list and queued again, so that its portals pass on the wider coverage.
            CountStatistic(m_Scope, kStatisticCellRevisits);
            UnlinkDone(target);
        }
        // A visit in the heap, deferred, or queued for another tile will see the added pixels when
        // its turn comes, so it is not queued twice.
        if (kind != kClassNew && kind != kClassDone)
            return;
        if (tile == m_Tile)
        {
            if (!QueueInHeap(cell, target))
            {
                // A full heap: the cell's coverage is finished now rather than lost.
                m_C.cellStates[cell] = static_cast<std::uint16_t>(kStateDone | target);
                AppendDone(target);
            }
            return;
        }
        // The visit goes to the front of the other tile's queue; RunTile orders the cells by key
        // later. MarkPath has already flagged the slots above, and with this bit TileLoop can find
        // the tile.
        TileSlot& s = m_C.slots.slots[targetSlot];
        m_C.visits[target].next = s.b;
        s.b = target;
        s.a |= kSlotPending;
    }

public:
    // Objects against the coverage, the far depth under it, the clusters;
    // then (always) the coverage goes back to the store.
    void FinishCell(std::uint16_t v, bool full)
    {
        CellVisit& visit = m_C.visits[v];
        // The cell number is checked again before it indexes the records, and a visit without
        // coverage yields no results.
        if (full && visit.cell < m_CellCount && !IsEmpty(visit.coverage))
        {
            const CellRecord& cell = m_Cells[visit.cell];
            if (m_Writer.objects)
                ForEachCellObject(m_Data, cell, [&](int object) { TestObject(object, visit.coverage); });
            if (m_Target.depth)
            {
                std::uint16_t q[6];
                UnpackCellBox(cell, q);
                float d = FarthestBoxDepth(m_View, DequantiseBox(q, m_TileBox), m_Tolerance);
                // The depth written is that of the cell's farthest point, limited to 1, the value
                // used for the outside.
                d = d > 1.0f ? 1.0f : d;
                WriteDepthUnderCoverage(m_Target, visit.coverage, d);
            }
            if (m_Writer.clusters)
                ForEachCellCluster(m_Data, *m_Block, cell, [&](int cluster) { ReportCluster(m_Writer, cluster); });
        }
        // Results or not, the granules return to the store; a second release, as in FreeVisit,
        // finds an empty rectangle and does nothing.
        ReleaseCoverage(m_Store, visit.coverage);
    }

private:
    void TestObject(int object, const CoverageRect& coverage)
    {
        // An object can lie in several cells. Once it is settled it is no longer open, and later
        // cells pass over it.
        if (object < 0 || object >= m_Writer.objectCount || !ObjectOpen(m_Writer, object) || m_C.objectBoxes == nullptr)
            return;
        CountStatistic(m_Scope, kStatisticObjectsTested);
        if (!ObjectInDistanceRange(m_C.distances, object))
        {
            // Distance and view volume give the same answer from every cell, so the object is
            // marked without being reported and is not tested again.
            MarkObject(m_Writer, object);
            CountStatistic(m_Scope, kStatisticObjectsOutOfRange);
            return;
        }
        const float* f = m_C.objectBoxes + 6 * std::size_t(object);
        const Box box = {{f[0], f[1], f[2]}, {f[3], f[4], f[5]}};
        if (!BoxIntersectsView(m_View, box))
        {
            MarkObject(m_Writer, object);
            CountStatistic(m_Scope, kStatisticObjectsOutsideFrustum);
            return;
        }
        // The nearest depth is needed only for the comparison with the input depth; without one, 0
        // is passed.
        const float d = m_Writer.inputDepth ? NearestBoxDepth(m_View, box) : 0.0f;
        // A miss leaves the object open on purpose: another cell that holds it may have coverage
        // where this one has none.
        if (!CoverageTest(coverage, ProjectBoxToGrid(m_View, box), m_Writer.inputDepth, d))
            return;
        CountStatistic(m_Scope, kStatisticObjectsVisible);
        ReportObject(m_Writer, object);
        if ((m_Scope.flags & 0x80) && m_C.query->sink)
            DrawDebugBox(m_Scope, box.min, box.max, kVisibleObjectColour, false);
    }

    TraversalContext& m_C;
    QueryAccessScope& m_Scope;
    ResultWriter& m_Writer;
    CoverageStore& m_Store;
    const VisibilityData& m_Data;
    const ViewRecord& m_View;
    TreeDescriptor m_Tree;
    DepthTarget m_Target;
    int m_Tile = -1;
    const TileBlock* m_Block = nullptr;
    const CellRecord* m_Cells = nullptr;
    const PortalRecord* m_Portals = nullptr;
    int m_CellCount = 0;
    Box m_TileBox = {};
    float m_Tolerance = 0.0f;
    // The eye in the selected tile's 16-bit steps; SelectTile sets it anew for each tile.
    int m_EyeQ[3] = {};
    int m_ExpansionQ[3] = {};
};

// ---- Tile search walkers.
struct StartWalk
{
    TileSlotPool* pool;
    // Null selects a search for the eye's position; otherwise the near rectangle's four corners
    // are searched for.
    const Vec3* quad;
    Vec3 eye;

    bool AcceptRoot(WalkerEntry& root) const
    {
        if (quad == nullptr && !PointInBox(eye, EntryBox(root)))
            return false;
        StartFilter filter{pool, quad, 0};
        return NodeCutByQuad(filter, root);
    }
    int Choose(const WalkerEntry&, int axis, float split) const
    {
        if (quad)
            return kLowerChild | kUpperChild;
        // An eye exactly on the split goes to the upper child, so a point search follows a single
        // path.
        return split > eye[axis] ? kLowerChild : kUpperChild;
    }
    bool Accept(const WalkerEntry& parent, WalkerEntry& child, bool upper) const
    {
        StartFilter filter{pool, quad, 0};
        if (!NodeCutByQuad(filter, child))
            return false;
        // The slots are linked during the descent, 1 for the lower child and 2 for the upper,
        // which lets MarkPath find a start tile from the root afterwards.
        if (parent.slot && child.slot)
            SetTileSlotChild(*pool, static_cast<std::uint16_t>(parent.slot), static_cast<std::uint16_t>(child.slot),
                             upper ? 2 : 1);
        return true;
    }
};

// Cells of a tile's cell tree the start reaches: those of leaves the near
// rectangle meets, or the leaf holding the eye.
struct StartCellWalk
{
    const Vec3* quad;
    Vec3 eye;
    bool AcceptRoot(WalkerEntry& root) const
    {
        return quad ? BoxIntersectsQuad(EntryBox(root), quad) : PointInBox(eye, EntryBox(root));
    }
    int Choose(const WalkerEntry&, int axis, float split) const
    {
        if (quad)
            return kLowerChild | kUpperChild;
        return split > eye[axis] ? kLowerChild : kUpperChild;
    }
    bool Accept(const WalkerEntry&, WalkerEntry& child, bool) const
    {
        // Without a rectangle Choose has already picked the one child that holds the eye, so no
        // further test is needed.
        return quad == nullptr || BoxIntersectsQuad(EntryBox(child), quad);
    }
};

// Set in an entry's flags to keep the walk from going below it.
constexpr std::uint8_t kStopHere = 0x80;

// Extends the slot tree of the start search to the rest of the view. Nodes that already have a
// slot keep it, others get one if they pass the view test, and tiles are entered in the tile set
// that FollowPortal consults.
struct FrustumWalk
{
    TraversalContext* c;
    const TreeDescriptor* tree;
    const float* factors;

    bool AcceptRoot(WalkerEntry& root) const
    {
        root.slot = c->rootSlot;
        // In a tree that is a single leaf the root is the tile, and no call to Accept would enter
        // it.
        if (NodeCode(*tree, root.node) == kLeafCode)
            SetTileBit(*c, root.node, true);
        return c->rootSlot != 0;
    }
    int Choose(const WalkerEntry& entry, int, float) const
    {
        return (entry.flags & kStopHere) ? 0 : kLowerChild | kUpperChild;
    }
    bool Accept(const WalkerEntry& parent, WalkerEntry& child, bool upper) const
    {
        TileSlotPool& pool = c->slots;
        const TileSlot& p = pool.slots[parent.slot];
        const bool leaf = NodeCode(*tree, child.node) == kLeafCode;
        // A tile slot uses b for its queue of visits, so it must be ruled out before b is read as
        // the upper child.
        const std::uint16_t existing = (p.a & kSlotTile) ? 0 : upper ? p.b : (p.a & kSlotChildMask);
        if (existing)
        {
            child.slot = existing;
            // Slots of the start search are taken without a view test, since the traversal begins
            // in them.
            if (leaf || (pool.slots[existing].a & kSlotTile))
            {
                SetTileBit(*c, child.node, true);
                child.flags |= kStopHere;
            }
            return true;
        }
        const TileBlock* block = TileBlockOf(*c->query, child.node);
        // The view test needs the tolerance from the node's block; a node without a block is
        // accepted untested.
        if (block)
        {
            const Box box = GrowBox(EntryBox(child), block->tolerance);
            if (!BoxInView(box))
                return false;
        }
        const std::uint16_t slot = TakeTileSlot(pool);
        // With no slot left the branch is dropped; SearchTilesWith looks at the overflow flag
        // afterwards and reports the failure.
        if (slot == 0)
            return false;
        SetTileSlotChild(pool, static_cast<std::uint16_t>(parent.slot), slot, upper ? 2 : 1);
        child.slot = slot;
        if (leaf)
        {
            SetTileBit(*c, child.node, true);
            child.flags |= kStopHere;
            return true;
        }
        // A distant inner node stands in for all tiles below it. With a factor of 2 and a distance
        // of 50 this happens when the box is more than 100 from the eye.
        if (block && c->lodDistance > 0.0f && factors)
        {
            float squared = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                // The gap is zero on an axis where the eye lies within the box, so an eye inside
                // has distance 0 and always goes deeper unless the factors are negative.
                const float gap = c->eye[a] < child.min[a] ? child.min[a] - c->eye[a]
                                  : c->eye[a] > child.max[a] ? c->eye[a] - child.max[a]
                                                             : 0.0f;
                squared += gap * gap;
            }
            if (factors[child.node] * c->lodDistance < std::sqrt(squared))
            {
                SetTileBit(*c, child.node, true);
                child.flags |= kStopHere;
                return true;
            }
        }
        // Continued into: an inner slot once its children are linked.
        return true;
    }

    // The eye plane in place of the near plane, then far and the job's sides.
    bool BoxInView(const Box& box) const
    {
        const ViewRecord& view = *c->view;
        const Box grown = GrowBox(box, view.expansion[0]);
        const Plane planes[6] = {view.eyePlane,          view.planes[kFarPlane],   view.planes[kRightPlane],
                                 view.planes[kLeftPlane], view.planes[kTopPlane], view.planes[kBottomPlane]};
        for (int i = 0; i < 6; ++i)
        {
            if (i == 1 && !view.farValid)
                continue;
            if (!BoxOutsidePlanes(MakePlaneEntry(planes[i]), grown))
                return false;
        }
        return true;
    }
};
} // namespace

namespace
{
bool EnterTileForStart(TraversalContext& c, CellTraversal& cells, CoverageStore& store, int tile, std::uint16_t slot,
                       const Vec3* quad)
{
    QueryAccessScope& scope = *c.scope;
    const TileBlock* block = TileBlockOf(*c.query, tile);
    if (block == nullptr || block->cellRecords == 0 || TileCellCount(*block) == 0)
    {
        RecordQueryError(scope, kQueryMissingTile);
        return false;
    }
    if (slot == 0)
        return false;
    // Here the states only keep a cell that several leaves share from being queued twice; RunTile
    // clears them again.
    std::memset(c.cellStates, 0, (kMaxTileCells + 1) * sizeof(std::uint16_t));
    TreeWalker* walker = static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
    if (walker == nullptr)
    {
        RecordQueryError(scope, kQueryOutOfMemory);
        return false;
    }
    const TreeDescriptor tree = CellTreeOf(*block);
    StartCellWalk variant{quad, EyeOf(c)};
    StartTreeWalk(*walker, tree, variant);
    const Vec3 eye = EyeOf(c);
    const bool draw = (scope.flags & 0x10) && c.query->sink;
    bool queued = false;
    WalkerEntry leaf;
    while (TreeWalkStep(*walker, variant, leaf))
    {
        // The cell on the eye's side of the leaf's planes.
        const int cell = LeafToCell(*block, leaf.node - TreeRank(tree, leaf.node), eye);
        if (cell < 0 || cell >= TileCellCount(*block) || c.cellStates[cell] >= kStateDone)
            continue;
        const std::uint16_t v = cells.TakeVisit();
        if (v == 0)
            break;
        CellVisit& visit = c.visits[v];
        visit.cell = static_cast<std::uint16_t>(cell);
        // Nothing narrows the view in a start cell, so the whole job rectangle is open.
        visit.coverage = FullCoverage(c, store);
        TileSlot& s = c.slots.slots[slot];
        // The visits wait in the tile slot's queue, the same place where portals from other tiles
        // put theirs.
        visit.next = s.b;
        s.b = v;
        c.cellStates[cell] = static_cast<std::uint16_t>(kStateListed | v);
        queued = true;
        if (draw)
            DrawTileCells(scope, *block, cell);
    }
    QueryArenaRelease(scope.scratch, walker);
    if (draw)
    {
        const Box box = TileBox(*block);
        DrawDebugBox(scope, box.min, box.max, kTileColour, false);
    }
    if (queued)
        c.slots.slots[slot].a |= kSlotPending;
    return queued;
}

bool SearchTilesWith(TraversalContext& c, CellTraversal& cells, CoverageStore& store, bool nearRectangle)
{
    QueryAccessScope& scope = *c.scope;
    const VisibilityData& data = *c.data;
    ResetTileSlots(c.slots);
    c.rootSlot = 0;
    const TreeDescriptor tree = TileTreeOf(data);
    const Vec3 eye = EyeOf(c);
    Vec3 quad[4];
    if (nearRectangle)
    {
        NearRectangle(*c.view, quad);
        // All four corners have to lie in the world, as the search begins in every tile the
        // rectangle meets.
        for (const Vec3& corner : quad)
            if (!InWorld(c, corner))
            {
                RecordQueryError(scope, kQueryOutsideVolume);
                return false;
            }
    }
    else if (!InWorld(c, eye))
    {
        RecordQueryError(scope, kQueryOutsideVolume);
        return false;
    }

    TreeWalker* walker = static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
    if (walker == nullptr)
    {
        RecordQueryError(scope, kQueryOutOfMemory);
        return false;
    }
    StartWalk start{&c.slots, nearRectangle ? quad : nullptr, eye};
    StartTreeWalk(*walker, tree, start);
    // The root's entry has to be read now, before the first step takes it off the walker's stack.
    if (walker->count > 0)
        c.rootSlot = static_cast<std::uint16_t>(walker->stack[0].slot);
    bool found = false;
    WalkerEntry leaf;
    while (TreeWalkStep(*walker, start, leaf))
        if (EnterTileForStart(c, cells, store, leaf.node, static_cast<std::uint16_t>(leaf.slot),
                              nearRectangle ? quad : nullptr))
        {
            found = true;
            // Marks the slots above the tile, without which TileLoop would not descend to it.
            MarkPath(c, leaf.node);
        }
    if (walker->overflow || c.slots.overflow)
        RecordQueryError(scope, kQueryOutOfMemory);
    if (!found || scope.error != kQueryOK)
    {
        RecordQueryError(scope, kQueryOutsideVolume);
        QueryArenaRelease(scope.scratch, walker);
        return false;
    }

    FrustumWalk frustum{&c, &tree, Section<float>(data, data.distanceFactors)};
    // The second walk reuses the walker's memory and keeps the slots made so far. All its work
    // happens in Accept, so the loop has nothing to do with the leaves.
    StartTreeWalk(*walker, tree, frustum);
    while (TreeWalkStep(*walker, frustum, leaf))
    {
    }
    // Both flags are gathered before the release, since one lies in the walker.
    const bool overflow = walker->overflow || c.slots.overflow;
    QueryArenaRelease(scope.scratch, walker);
    if (overflow)
    {
        RecordQueryError(scope, kQueryOutOfMemory);
        return false;
    }

    // The root below, and on top a placeholder the loop pops first.
    c.tileStackCount = 0;
    TileStackEntry root = {};
    for (int a = 0; a < 3; ++a)
    {
        root.min[a] = c.worldMin[a];
        root.max[a] = c.worldMax[a];
    }
    root.node = 0;
    root.slot = c.rootSlot;
    c.tileStack[c.tileStackCount++] = root;
    TileStackEntry placeholder = {};
    placeholder.node = -1;
    // The loop begins by popping an entry and cutting its link in the one below. This slot is no
    // child of the root, so that first round leaves the root's links alone.
    placeholder.slot = TakeTileSlot(c.slots);
    c.tileStack[c.tileStackCount++] = placeholder;
    return true;
}

void TileLoop(TraversalContext& c, CellTraversal& cells)
{
    QueryAccessScope& scope = *c.scope;
    const TreeDescriptor tree = TileTreeOf(*c.data);
    TileSlotPool& pool = c.slots;
    for (;;)
    {
        const TileStackEntry popped = c.tileStack[--c.tileStackCount];
        // Popping the root means that no pending tile is left.
        if (c.tileStackCount == 0)
            return;
        TileStackEntry& below = c.tileStack[c.tileStackCount - 1];
        TileSlot& parent = pool.slots[below.slot];
        if (!(parent.a & kSlotTile))
        {
            // The finished child is unlinked from its parent, so MarkPath can no longer reach it
            // and later portals back into that subtree are dropped. A tile slot is left alone
            // because its b is not a child.
            if ((parent.a & kSlotChildMask) == popped.slot)
                parent.a &= static_cast<std::uint16_t>(~kSlotChildMask);
            else if (parent.b == popped.slot)
                parent.b = 0;
        }
        // Down to the nearest pending tile.
        for (;;)
        {
            TileStackEntry& top = c.tileStack[c.tileStackCount - 1];
            const TileSlot& s = pool.slots[top.slot];
            if (top.slot == 0 || (s.a & kSlotTile) || top.node < 0)
                break;
            const int axis = NodeCode(tree, top.node);
            if (axis == kLeafCode)
                break;
            const Box box = {{top.min[0], top.min[1], top.min[2]}, {top.max[0], top.max[1], top.max[2]}};
            const float split = SplitPosition(tree, top.node, axis, box);
            const std::uint16_t first = s.a & kSlotChildMask, second = s.b;
            const bool firstCounts = first && (pool.slots[first].a & kSlotPending);
            const bool secondCounts = second && (pool.slots[second].a & kSlotPending);
            bool upper;
            // When both sides have work the nearer goes first: with the split at 10 and the eye at
            // 4 that is the lower child. Without perspective, a positive direction starts with the
            // lower side.
            if (firstCounts && secondCounts)
                upper = c.perspective ? !(split > c.eye[axis]) : !c.directionPositive[axis];
            else if (firstCounts || secondCounts)
                upper = secondCounts;
            else
                break;
            if (c.tileStackCount == kTileStackEntries)
            {
                RecordQueryError(scope, kQueryOutOfMemory);
                return;
            }
            // The child's box is the parent's, cut at the split. Boxes are derived on the way down
            // because the next split position is computed from them.
            TileStackEntry child = top;
            if (upper)
                child.min[axis] = split;
            else
                child.max[axis] = split;
            child.node = ChildNode(tree, top.node, upper);
            child.slot = upper ? second : first;
            c.tileStack[c.tileStackCount++] = child;
        }
        const TileStackEntry& top = c.tileStack[c.tileStackCount - 1];
        const TileSlot& s = pool.slots[top.slot];
        if (top.slot != 0 && top.node >= 0 && (s.a & kSlotTile) && (s.a & kSlotPending))
        {
            cells.RunTile(top.node, top.slot);
            // The tile leaves the set once it has run, so portals of later tiles do not queue
            // visits there.
            SetTileBit(c, top.node, false);
        }
        // A missing tile only leaves a gap, and the traversal goes on; any other error ends it.
        if (scope.error != kQueryOK && scope.error != kQueryMissingTile)
            return;
    }
}
} // namespace

int RunPortalTraversal(TraversalContext& c, ResultWriter& writer, bool nearRectangle)
{
    QueryAccessScope& scope = *c.scope;
    // The depth starts at 0 over the job's rectangle, before anything can fail, so pixels no cell
    // reaches keep 0 and an early return leaves defined values.
    if (writer.outputDepth)
        FillDepthRect(writer.outputDepth, JobRect(*c.view), 0.0f);
    // A view without perspective has no eye point to start from, so the search uses the near
    // rectangle.
    if (!c.perspective)
        nearRectangle = true;
    CoverageStore* store = CreateCoverageStore(scope);
    if (store == nullptr)
    {
        RecordQueryError(scope, kQueryOutOfMemory);
        return scope.error;
    }
    CellTraversal cells(c, writer, *store);
    cells.ResetVisits();
    if (SearchTilesWith(c, cells, *store, nearRectangle))
    {
        TileLoop(c, cells);
        cells.Finish();
    }
    // The masks of the visits point into this store, so it is released only after Finish has
    // written the outside depth.
    QueryArenaRelease(scope.scratch, store);
    return scope.error;
}
} // namespace occlusion
