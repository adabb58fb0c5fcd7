/*
 * Keeps a record per carving obstacle and re-cuts the tiles that changes touch. Each obstacle
 * holds its record's index, which Add and Remove must keep in step with the array. Boxes that
 * moved or removed obstacles gave up collect in m_DirtyBoxes until Update finds a mesh. Update
 * then reloads each tile under a changed or dirty box from the asset's data, and CarveTile cuts
 * all the obstacles there afresh, because a cut is never undone by itself.
 */
#include "Runtime/Navigation/Carving/CarvingRegistry.h"

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Carving/CarveClip.h"
#include "Runtime/Navigation/Components/NavMeshObstacle.h"
#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"

#include <algorithm>

namespace
{
bool Overlaps(const MinMaxAABB& a, const MinMaxAABB& b)
{
    return IntersectAABBAABB(AABB(a), AABB(b));
}

// Records are cut by position (x, then z, then y), larger boxes first where
// two stand at one place; equal keys may come in either order.
bool CutsBefore(const CarveRecord& a, const CarveRecord& b)
{
    const Vector3f pa = a.matrix.GetPosition(), pb = b.matrix.GetPosition();
    if (pa.x != pb.x)
        return pa.x < pb.x;
    if (pa.z != pb.z)
        return pa.z < pb.z;
    if (pa.y != pb.y)
        return pa.y < pb.y;
    return SqrMagnitude(a.halfExtents) > SqrMagnitude(b.halfExtents);
}
} // namespace

CarvingRegistry::CarvingRegistry() : m_Records(kMemDynamicArray), m_DirtyBoxes(kMemDynamicArray) {}

void CarvingRegistry::Add(NavMeshObstacle& obstacle)
{
    CarveRecord record{};
    record.obstacle = &obstacle;
    const size_t index = m_Records.size();
    m_Records.push_back(record);
    // The index is handed out only if the array really grew; -1 makes a later Remove do nothing.
    obstacle.SetCarvingIndex(m_Records.size() > index ? int(index) : -1);
}

void CarvingRegistry::Remove(NavMeshObstacle& obstacle)
{
    const int index = obstacle.GetCarvingIndex();
    if (index < 0 || size_t(index) >= m_Records.size() || m_Records[size_t(index)].obstacle != &obstacle)
        return;
    // The tiles under this box stay cut until the next Update restores them.
    m_DirtyBoxes.push_back(m_Records[size_t(index)].bounds);
    // The last record fills the gap. If the removed record is itself the last, the next line gives
    // the obstacle its index back, so -1 has to be set at the end.
    m_Records[size_t(index)] = m_Records.back();
    m_Records[size_t(index)].obstacle->SetCarvingIndex(index);
    m_Records.pop_back();
    obstacle.SetCarvingIndex(-1);
}

bool CarvingRegistry::Update()
{
    const NavMeshSettings* settings = GetNavMeshSettings();
    NavMesh* asset = settings ? settings->GetNavMesh() : nullptr;
    TiledNavMesh* mesh = asset ? asset->GetTiledNavMesh() : nullptr;
    // Dirty boxes are kept on this path and worked off once there is a mesh.
    if (mesh == nullptr)
        return false;
    dynamic_array<size_t> changed(kMemTempAlloc);
    for (size_t i = 0; i < m_Records.size(); ++i)
    {
        CarveRecord& record = m_Records[i];
        if (!record.obstacle->NeedsRecarve())
            continue;
        // The old box is saved before it is overwritten: tiles the obstacle leaves need restoring
        // as much as those it enters.
        m_DirtyBoxes.push_back(record.bounds);
        record.obstacle->RecordCarveState(record);
        record.bounds = MinMaxAABB(TransformAABBByCorners(AABB(Vector3f(0, 0, 0), record.halfExtents), record.matrix));
        changed.push_back(i);
    }
    if (changed.empty() && m_DirtyBoxes.empty())
        return false;

    bool rebuilt = false;
    dynamic_array<const CarveRecord*> gathered(kMemTempAlloc);
    const dynamic_array<std::uint8_t>& blob = asset->GetMeshData();
    for (int slot = 0; slot < mesh->GetMaxTiles(); ++slot)
    {
        const NavMeshTileHeader* header = mesh->GetTile(slot)->header;
        if (header == nullptr)
            continue;
        // Hulls reach the walkable radius beyond their box, so obstacles just past the border
        // count: with bmax x = 10 and r = 0.5, a box starting at 10.3 still touches the tile.
        const float r = header->walkableRadius;
        const MinMaxAABB tileBox(Vector3f(header->bmin[0] - r, header->bmin[1], header->bmin[2] - r),
                                 Vector3f(header->bmax[0] + r, header->bmax[1] + r, header->bmax[2] + r));
        bool touched = false;
        for (size_t i : changed)
            touched = touched || Overlaps(m_Records[i].bounds, tileBox);
        for (const MinMaxAABB& box : m_DirtyBoxes)
            touched = touched || Overlaps(box, tileBox);
        if (!touched)
            continue;
        gathered.clear();
        for (const CarveRecord& record : m_Records)
            if (Overlaps(record.bounds, tileBox))
                gathered.push_back(&record);
        // Remove changes the order of the records; sorting by position keeps the order of the cuts
        // from depending on it.
        std::sort(gathered.begin(), gathered.end(), [](const CarveRecord* a, const CarveRecord* b) { return CutsBefore(*a, *b); });
        rebuilt = true;
        if (NavStatusFailed(mesh->ReloadTileFromSet(blob.data(), int(blob.size()), slot)))
            continue;
        if (!gathered.empty())
            CarveTile(*mesh, slot, gathered.data(), int(gathered.size()));
    }
    m_DirtyBoxes.clear();
    return rebuilt;
}

// Expects the tile freshly restored. On each return before RemoveTile the tile stays in place
// uncut.
void CarvingRegistry::CarveTile(TiledNavMesh& mesh, int slot, const CarveRecord* const* records, int count)
{
    const NavMeshTile* tile = mesh.GetTile(slot);
    if (count == 0 || tile->header == nullptr)
        return;
    const NavMeshTileHeader& header = *tile->header;
    const Vector3f centre((header.bmin[0] + header.bmax[0]) * 0.5f, (header.bmin[1] + header.bmax[1]) * 0.5f,
                          (header.bmin[2] + header.bmax[2]) * 0.5f);
    dynamic_array<CarveHull> hulls(kMemTempAlloc);
    for (int i = 0; i < count; ++i)
    {
        CarveHull hull;
        if (BuildCarveHull(records[i]->matrix.m_Data, records[i]->halfExtents, records[i]->bounds.GetMin(),
                           records[i]->bounds.GetMax(), centre, header.walkableRadius, header.walkableHeight, hull))
            hulls.push_back(hull);
    }
    if (hulls.empty())
        return;
    const float width = header.bmax[0] - header.bmin[0];
    if (!(width > 0.0f))
        return;
    CarveClipContext context;
    // Aims at 16384 grid cells across the tile: a width of 64 gives 256 cells per unit, so a cell
    // of 1/256.
    context.Init(1.0f / std::trunc(16384.0f / width));
    if (!LoadTile(tile, context, centre) || !CutHulls(context, hulls.data(), int(hulls.size())))
        return;
    CompactVertices(context);
    BuildNeighbours(context);
    int size = 0;
    unsigned char* block = WriteCarvedTile(context, *tile, centre, &size, std::int64_t(1) << NavMeshIndexBits(mesh.GetParams().maxPolys));
    if (block == nullptr)
        return;
    // The carved tile takes the restored one's place, reference and salt.
    const PolyRef ref = mesh.GetTileRef(tile);
    // tile and header must not be used past this call, so the new block and the reference are made
    // first.
    mesh.RemoveTile(ref, nullptr, nullptr);
    // Once added, the block is the mesh's to free; only after a failure is it still owned here.
    if (NavStatusFailed(mesh.AddTile(block, size, kNavMeshTileFreeData, ref, nullptr)))
        NAV_FREE(block);
}
