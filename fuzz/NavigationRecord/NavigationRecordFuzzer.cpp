// A stored navigation record. The first byte picks the reader (bits 0-1:
// native or swapped byte order, or the type-tree checked reader with the
// code's own tree) and the record (bits 2-4: a NavMesh, the level's
// NavMeshSettings, the project's NavMeshLayers, an OffMeshLink, a
// NavMeshAgent or a NavMeshObstacle; the values past those a NavMesh); the
// rest is the record.
// A mesh is built and handed to the navigation manager, asked every script
// query between points across its tiles' bounds, triangulated, and run for
// a few frames before it goes; settings finish loading as a level's do;
// layers answer names and costs and refuse areas outside 0..31; a link is
// put on a game object between two floors of a level mesh, activated,
// updated by the manager, switched, moved and costed, then deactivated and
// destroyed, and it must never leave a run-time link behind. An agent is put
// on a game object over the same floors with a link between them, enabled,
// sent to the other floor, driven through its operations for a few frames,
// disabled and destroyed, and must leave no crowd agent behind. An obstacle
// is put beside the agent's way, moved, turned, scaled, switched between
// carving and not, disabled and destroyed, leaving no crowd obstacle or
// carving record behind.

#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"
#include "Runtime/Navigation/Carving/CarvingRegistry.h"
#include "Runtime/Navigation/Components/NavMeshAgent.h"
#include "Runtime/Navigation/Components/NavMeshObstacle.h"
#include "Runtime/Navigation/Components/OffMeshLink.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshLayers.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Feeds one stored record to the asset, manager or component it describes, exercises that object
// and aborts when a result breaks a rule. The entry point decodes the first byte, then either
// handles the record inline or calls a Use function. The agent, obstacle and link cases share one
// floor mesh that outlives the input, put fresh NavMeshSettings in the manager slot, run frames
// between changes and take everything down again. Because the floor mesh and the managers persist
// from one input to the next, a case has to undo its own setup before it returns.
void CheckPath(const NavMeshPath& path)
{
    // Query sizes its corner buffer from kMaxPolygons, so a count above that would not fit it.
    if (path.polygonCount < 0 || path.polygonCount > NavMeshPath::kMaxPolygons || path.status < 0 || path.status > 2)
        std::abort();
}

void CheckTriangulation(const dynamic_array<Vector3f>& vertices, const dynamic_array<std::int32_t>& indices,
                        const dynamic_array<std::int32_t>& areas)
{
    // There is one area per triangle: two triangles need 6 indices and 2 areas. An empty
    // triangulation passes, as 0 equals 0.
    if (indices.size() != areas.size() * 3)
        std::abort();
    // An index equal to the vertex count is already out of range: with 4 vertices, 0 to 3 pass and
    // 4 aborts.
    for (std::int32_t index : indices)
        if (index < 0 || size_t(index) >= vertices.size())
            std::abort();
    for (std::int32_t area : areas)
        if (area < 0 || area >= kNavMeshMaxAreas)
            std::abort();
}

// Time advances before the manager, so the manager's update runs in the new frame. The manager is
// used without a null test; the entry point returns early when there is none.
void Frames(int count)
{
    TimeManager& time = EnsureTimeManager();
    for (int i = 0; i < count; ++i)
    {
        time.Update();
        GetNavMeshManager()->Update();
    }
}

// Every query of the scripts between points across the bounds of the mesh's tiles.
void Query(NavMesh& asset)
{
    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    dynamic_array<std::int32_t> indices(kMemTempAlloc), areas(kMemTempAlloc);
    asset.Triangulate(vertices, indices, areas);
    CheckTriangulation(vertices, indices, areas);

    const TiledNavMesh* mesh = asset.GetTiledNavMesh();
    // The triangulation above is checked even for an asset without a built mesh; the point queries
    // need tiles and stop here.
    if (mesh == nullptr)
        return;
    QueryFilter filter;
    int tiles = 0;
    // Only slots in use count towards the limit of 4. With 5 points a tile has 25 ordered pairs,
    // so one call makes at most 100 path requests however many tiles the record holds.
    for (int t = 0; t < mesh->GetMaxTiles() && tiles < 4; ++t)
    {
        const NavMeshTileHeader* header = mesh->GetTile(t)->header;
        if (header == nullptr)
            continue;
        ++tiles;
        const Vector3f lo(header->bmin[0], header->bmin[1], header->bmin[2]);
        const Vector3f hi(header->bmax[0], header->bmax[1], header->bmax[2]);
        // For bounds (0, 0, 0) to (10, 1, 10) these are (1, 0.1, 1), (5, 0.5, 5), (9, 0.9, 9), the
        // corner (10, 0, 0) and (13, 1, 13), which lies outside the tile.
        const Vector3f points[] = {lo + (hi - lo) * 0.1f, lo + (hi - lo) * 0.5f, lo + (hi - lo) * 0.9f,
                                   Vector3f(hi.x, lo.y, lo.z), hi + Vector3f(3, 0, 3)};
        for (const Vector3f& from : points)
        {
            // Both loops run over the same points, so queries from a point to itself are included.
            for (const Vector3f& to : points)
            {
                NavMeshPath path;
                if (asset.CalculatePath(path, from, to, filter) > 0)
                {
                    // The two extra places leave room for the start and the end. The limit passed
                    // follows the path's own count: 3 polygons allow 5 corners.
                    Vector3f corners[NavMeshPath::kMaxPolygons + 2];
                    const int count = asset.CalculateCorners(path, corners, path.polygonCount + 2);
                    if (count < 0 || count > path.polygonCount + 2)
                        std::abort();
                }
                // Checked whether or not a path was found, so a failed calculation must also leave
                // a valid count and status.
                CheckPath(path);
                NavMeshHit hit;
                asset.Raycast(hit, from, to, filter);
            }
            NavMeshHit hit;
            asset.SamplePosition(hit, from, 2.0f, filter);
            asset.FindClosestEdge(hit, from, filter);
        }
    }
}

// Loading is finished first, so the mesh and height provider handed to the manager are the ones
// the record produced. The manager is given pointers that belong to the asset, and the caller
// destroys the asset right after this returns.
void UseNavMesh(NavMesh& asset)
{
    asset.FinishLoading(kDidLoadFromDisk);
    NavMeshManager& manager = *GetNavMeshManager();
    manager.SetNavMesh(asset.GetTiledNavMesh(), asset.GetHeightProvider());
    Query(asset);
    if (CrowdManager* crowd = manager.GetCrowd())
    {
        // An agent on the mesh, if any polygon lies near its middle, sent across it.
        const NavMeshTileHeader* header = nullptr;
        // Stops at the first slot that has a header; if none has one, no agent is added but the
        // frames below still run.
        for (int t = 0; t < asset.GetTiledNavMesh()->GetMaxTiles() && !header; ++t)
            header = asset.GetTiledNavMesh()->GetTile(t)->header;
        if (header)
        {
            // The empty braces zero the fields that are not set below.
            CrowdAgentParams params{};
            params.radius = 0.3f;
            params.height = 2.0f;
            params.maxAcceleration = 8.0f;
            params.maxSpeed = 3.5f;
            params.updateFlags = kCrowdObstacleAvoidance | kCrowdAutoBraking;
            params.walkableMask = 0xFFFFFFFFu;
            // The middle of the tile in x and z, at the lowest height of its bounds.
            const float start[3] = {(header->bmin[0] + header->bmax[0]) * 0.5f, header->bmin[1],
                                    (header->bmin[2] + header->bmax[2]) * 0.5f};
            int agent = -1;
            if (crowd->AddAgent(agent, start, params))
            {
                // Stays 0 when no polygon lies within the query extents of the tile's upper
                // corner, and then no move is requested.
                PolyRef ref = 0;
                float nearest[3];
                crowd->GetNavMeshQuery()->FindNearestPoly(header->bmax, crowd->GetQueryExtents(), QueryFilter(),
                                                          &ref, nearest);
                if (ref)
                    crowd->RequestMoveTarget(agent, ref, nearest);
            }
        }
        Frames(3);
    }
    // Detaches the mesh from the manager while the asset still exists; without this the manager
    // would keep pointers to a destroyed one.
    manager.SetNavMesh(nullptr, nullptr);
}
// Two floors 2 apart (x 0..4 and 6..10), the level's mesh while a link record runs.
NavMesh* LinkFloors()
{
    databuilder::NavMeshTileDescription tile;
    tile.boundsMin = Vector3f(0, 0, 0);
    tile.boundsMax = Vector3f(10, 1, 10);
    // The gap from x 4 to x 6 has no polygon, so the floors are not neighbours and only an
    // off-mesh link can join them.
    for (float x0 : {0.0f, 6.0f})
    {
        databuilder::NavMeshPolygonDescription floor;
        floor.vertices = {Vector3f(x0, 0, 0), Vector3f(x0, 0, 4), Vector3f(x0 + 4, 0, 4), Vector3f(x0 + 4, 0, 0)};
        tile.polygons.push_back(floor);
    }
    databuilder::NavMeshTileSetDescription set;
    set.origin = Vector3f(0, 0, 0);
    set.tileWidth = set.tileHeight = 10.0f;
    set.tiles.push_back(tile);
    std::string error;
    const std::vector<unsigned char> blob = databuilder::WriteNavMeshTileSet(set, databuilder::NavMeshByteOrder::Little, &error);
    NavMesh* asset = NewResetObject<NavMesh>();
    // The bytes have to be set before Create, which builds the mesh from them.
    asset->SetMeshData(blob.data(), blob.size());
    asset->Create();
    return asset;
}

// Pass false for active when a component is still to be attached: the caller then reads the
// record, attaches the component and activates the object once it is complete. The transform is
// attached first, so it is component 0. The caller releases the object with DestroyGameObject.
GameObject* NewGameObjectAt(const Vector3f& position, bool active)
{
    GameObject* gameObject = NewResetObject<GameObject>();
    Transform* transform = NewResetObject<Transform>();
    gameObject->AttachComponent(*transform);
    transform->SetPosition(position);
    if (active)
        gameObject->Activate();
    return gameObject;
}

// Each component is detached before it is destroyed, so the object never lists a dead one. Index 0
// is taken every time because the list shrinks with each pass; the transform, attached first, goes
// first.
void DestroyGameObject(GameObject* gameObject)
{
    while (gameObject->GetComponentCount() > 0)
    {
        Component* component = &gameObject->GetComponentAtIndex(0);
        gameObject->DetachComponentAtIndex(0);
        DestroyOneObject(component);
    }
    DestroyOneObject(gameObject);
}

// Built on first use and kept for the life of the process. Agent, obstacle and link records all
// run on this one mesh, so a link left on it would still be there for the next input.
NavMesh* Floors()
{
    static NavMesh* floors = LinkFloors();
    return floors;
}

// The agent starts at x 1 and is sent to x 9, so its way leads over the link from x 3.5 to x 6.5.
// The record is read before the component is attached to a still inactive object, so activation
// already sees the stored values. The game objects are destroyed while the settings are still in
// their slot.
void UseNavMeshAgent(StoredRecordReader reader, const uint8_t* data, size_t size)
{
    NavMesh* floors = Floors();
    NavMeshSettings* settings = NewResetObject<NavMeshSettings>();
    SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
    settings->SetNavMesh(floors);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    GameObject* start = NewGameObjectAt(Vector3f(3.5f, 0, 2), true);
    GameObject* end = NewGameObjectAt(Vector3f(6.5f, 0, 2), true);
    GameObject* linkHolder = NewGameObjectAt(Vector3f(5, 0, 2), false);
    OffMeshLink* link = NewResetObject<OffMeshLink>();
    linkHolder->AttachComponent(*link);
    // Both ends are set before the holder is activated, so the link is complete when it is
    // enabled.
    link->SetStartTransform(&start->GetTransform());
    link->SetEndTransform(&end->GetTransform());
    linkHolder->Activate();

    GameObject* holder = NewGameObjectAt(Vector3f(1, 0, 2), false);
    NavMeshAgent* agent = NewResetObject<NavMeshAgent>();
    ReadStoredRecord(*agent, reader, data, size);
    holder->AttachComponent(*agent);
    agent->FinishLoading(kDidLoadFromDisk);
    holder->Activate();
    agent->SetDestination(Vector3f(9, 0, 2));
    Frames(3);
    NavMeshHit hit;
    // The mask -1 has every bit set, so no layer is excluded.
    agent->SamplePathPosition(-1, 4.0f, hit);
    agent->Raycast(Vector3f(9, 0, 2), hit);
    agent->DistanceToEdge(hit);
    // The low six bits give 0 to 63, and subtracting 16 gives -16 to 47, so areas on both sides of
    // 0..31 are tried. A mask of 5 asks for area -11, a full mask for 47.
    agent->SetLayerCost(int(agent->GetWalkableMask() & 63) - 16, 2.0f);
    agent->GetLayerCost(agent->GetAvoidancePriority());
    NavMeshPath path;
    agent->CalculatePolygonPath(Vector3f(8, 0, 1), path);
    CheckPath(path);
    // Overwrites the path calculated above with the agent's current one, so the second check
    // covers the copy.
    agent->CopyPathTo(path);
    CheckPath(path);
    agent->Stop(true);
    Frames(2);
    // Hands back the path copied before the stop, after two frames have passed.
    agent->SetPath(path);
    agent->Resume();
    agent->Move(Vector3f(0.5f, 0, 0));
    // The link calls are made whether or not the agent has reached the link, so they must cope
    // with there being no current one.
    OffMeshLinkData linkData;
    agent->GetNextOffMeshLinkData(linkData);
    agent->GetCurrentOffMeshLinkData(linkData);
    agent->ActivateCurrentOffMeshLink(false);
    agent->SetBaseOffset(agent->GetBaseOffset() + 0.5f);
    // The scale differs in x and z, so a size taken from the horizontal scale has two values to
    // choose between.
    holder->GetTransform().SetLocalScale(Vector3f(2, 1, 3));
    Frames(3);
    agent->CompleteOffMeshLink();
    agent->ActivateCurrentOffMeshLink(true);
    // The target lies on the second floor, so the agent gets there without crossing the link.
    agent->Warp(Vector3f(7, 0, 3));
    Frames(2);
    // No frame runs between the two calls, so the agent leaves and comes back within a single
    // frame.
    agent->SetEnabled(false);
    agent->SetEnabled(true);
    Frames(1);
    DestroyGameObject(holder);
    DestroyGameObject(linkHolder);
    DestroyGameObject(start);
    DestroyGameObject(end);
    // Whatever the record said, the crowd keeps no agent of a destroyed component.
    if (GetNavMeshManager()->GetAgents().size() != 0 ||
        (GetNavMeshManager()->GetCrowd() && GetNavMeshManager()->GetCrowd()->GetAgentCount() != 0))
        std::abort();
    // The slot is emptied before the settings are destroyed, so the manager table never points at
    // a dead object.
    SetManagerInSlot(kManagerSlotNavMeshSettings, nullptr);
    DestroyOneObject(settings);
}

// The obstacle stands at the middle of the first floor. Frames run between the groups of changes
// so that the manager works on each new state, and the counts at the end must be zero whatever the
// record held.
void UseNavMeshObstacle(StoredRecordReader reader, const uint8_t* data, size_t size)
{
    NavMesh* floors = Floors();
    NavMeshSettings* settings = NewResetObject<NavMeshSettings>();
    SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
    settings->SetNavMesh(floors);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    GameObject* holder = NewGameObjectAt(Vector3f(2, 0, 2), false);
    NavMeshObstacle* obstacle = NewResetObject<NavMeshObstacle>();
    ReadStoredRecord(*obstacle, reader, data, size);
    holder->AttachComponent(*obstacle);
    obstacle->FinishLoading(kDidLoadFromDisk);
    holder->Activate();
    Frames(2);
    Transform& transform = holder->GetTransform();
    transform.SetPosition(Vector3f(2.5f, 0, 2.5f));
    // A turn of 45 degrees about the y axis: the parts are the sine and cosine of half the angle,
    // 22.5 degrees.
    transform.SetRotation(Quaternionf(0, 0.38268343f, 0, 0.92387953f));
    transform.SetLocalScale(Vector3f(2, 3, 2));
    obstacle->SetVelocity(Vector3f(1, 0, 0));
    Frames(2);
    // Flipped here and flipped back after a frame, so both modes run whatever the record chose and
    // its own choice returns.
    obstacle->SetCarving(!obstacle->GetCarving());
    Frames(1);
    obstacle->SetCarving(!obstacle->GetCarving());
    obstacle->SetRadius(obstacle->GetRadius() * 2.0f);
    obstacle->SetHeight(obstacle->GetHeight() + 1.0f);
    Frames(1);
    // Enabled again before the destruction, so destroying the object has to remove a live
    // obstacle.
    obstacle->SetEnabled(false);
    obstacle->SetEnabled(true);
    DestroyGameObject(holder);
    NavMeshManager& manager = *GetNavMeshManager();
    // The crowd and the carving registry may be null, so each is tested before its count is read.
    if (manager.GetObstacles().size() != 0 || (manager.GetCrowd() && manager.GetCrowd()->GetObstacleCount() != 0) ||
        (manager.GetCarvingRegistry() && manager.GetCarvingRegistry()->GetRecordCount() != 0))
        std::abort();
    SetManagerInSlot(kManagerSlotNavMeshSettings, nullptr);
    DestroyOneObject(settings);
}

// The record supplies the link's own values, while the two ends are set here, so the link joins
// the floors whatever the record named. The link is taken down twice, once by deactivating the
// holder and once by destroying it, and the mesh is checked after each.
void UseOffMeshLink(StoredRecordReader reader, const uint8_t* data, size_t size)
{
    NavMesh* floors = Floors();
    NavMeshSettings* settings = NewResetObject<NavMeshSettings>();
    settings->SetNavMesh(floors);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
    GameObject* start = NewGameObjectAt(Vector3f(3.5f, 0, 2), true);
    GameObject* end = NewGameObjectAt(Vector3f(6.5f, 0, 2), true);
    GameObject* holder = NewGameObjectAt(Vector3f(5, 0, 2), false);

    OffMeshLink* link = NewResetObject<OffMeshLink>();
    ReadStoredRecord(*link, reader, data, size);
    holder->AttachComponent(*link);
    link->SetStartTransform(&start->GetTransform());
    link->SetEndTransform(&end->GetTransform());
    link->FinishLoading(kDidLoadFromDisk);
    holder->Activate();
    Frames(2);
    // Two flips pass through both states and end on the record's value.
    link->SetActivated(!link->GetActivated());
    link->SetActivated(!link->GetActivated());
    link->SetCostOverride(link->GetCostOverride() + 1.0f);
    // A record that holds layer 31 asks for 32 here, one past the last.
    link->SetNavMeshLayer(link->GetNavMeshLayer() + 1);
    link->GetOccupied();
    // Moved before automatic updates are switched on, so the next frames have a change to follow.
    // The new end is still on the second floor.
    end->GetTransform().SetPosition(Vector3f(8.5f, 0, 3));
    link->SetAutoUpdatePositions(true);
    Frames(2);
    link->Refresh();
    // Read before the deactivation, which must reset it to 0; the old value is needed to ask the
    // mesh whether the link is gone. A value of 0 here means there was no run-time link, and the
    // mesh is not asked.
    const PolyRef last = link->GetRuntimeLinkRef();
    holder->Deactivate(kNormalDeactivate);
    if (link->GetRuntimeLinkRef() != 0 || (last != 0 && floors->GetTiledNavMesh()->GetDynamicOffMeshLink(last)))
        std::abort();
    // Activated again so that the destruction below meets an enabled link.
    holder->Activate();
    DestroyGameObject(holder);
    DestroyGameObject(start);
    DestroyGameObject(end);
    SetManagerInSlot(kManagerSlotNavMeshSettings, nullptr);
    DestroyOneObject(settings);
    // Whatever the record said, the mesh keeps no run-time link of a destroyed component.
    const TiledNavMesh* mesh = floors->GetTiledNavMesh();
    // LinkFloors writes a single tile, so tile 0 holds every record. The array may be null; in a
    // record that is not in use, firstLink is -1.
    if (mesh && mesh->GetTileDynamicData(0)->records)
        for (int i = 0; i < mesh->GetTileDynamicData(0)->recordCapacity; ++i)
            if (mesh->GetTileDynamicData(0)->records[i].firstLink != -1)
                std::abort();
}
} // namespace

// A first byte of 13, binary 01101, gives reader 1, the swapped order, and record 3, the link. The
// top three bits are ignored. A single byte is valid input and stands for an empty record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    EnsureTimeManager();
    // Made on the first call and kept in the slot from then on; the layers case swaps its own in
    // for a while and puts these back.
    static NavMeshLayers* layers = [] {
        NavMeshLayers* made = NewResetObject<NavMeshLayers>();
        SetManagerInSlot(kManagerSlotNavMeshLayers, made);
        return made;
    }();
    if (size < 1 || GetNavMeshManager() == nullptr)
        return 0;
    // Four entries cover every value of the two bits, so the index needs no range test; 3 reads in
    // native order, like 0.
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    switch ((data[0] >> 2) & 7)
    {
    case 1:
    {
        NavMeshSettings* settings = NewResetObject<NavMeshSettings>();
        ReadStoredRecord(*settings, reader, data + 1, size - 1);
        settings->FinishLoading(kDidLoadFromDisk);
        // The record may name no mesh, and then only the frames run.
        if (NavMesh* asset = settings->GetNavMesh())
            Query(*asset);
        Frames(2);
        DestroyOneObject(settings);
        break;
    }
    case 2:
    {
        NavMeshLayers* stored = NewResetObject<NavMeshLayers>();
        ReadStoredRecord(*stored, reader, data + 1, size - 1);
        stored->FinishLoading(kDidLoadFromDisk);
        SetManagerInSlot(kManagerSlotNavMeshLayers, stored);
        // Starts one below the first area and ends one past the last, so both refused neighbours
        // are asked.
        for (int area = -1; area <= NavMeshLayers::kLayerCount; ++area)
        {
            const float cost = stored->GetLayerCost(area);
            // Adding 1 to an infinity or NaN would change nothing, so such a cost is replaced by
            // 1.
            stored->SetLayerCost(area, std::isfinite(cost) ? cost + 1.0f : 1.0f);
            // Names can repeat, and the lookup may then give the lower area: if 3 and 7 share a
            // name, asking with 7's name may return 3. A higher result would mean that this area's
            // own match was passed over.
            if (area >= 0 && area < NavMeshLayers::kLayerCount &&
                stored->GetNavMeshLayerFromName(stored->GetLayer(area).name) > area)
                std::abort();
        }
        // The shared layers return to the slot before the stored ones are destroyed.
        SetManagerInSlot(kManagerSlotNavMeshLayers, layers);
        DestroyOneObject(stored);
        break;
    }
    case 3:
        UseOffMeshLink(reader, data + 1, size - 1);
        break;
    case 4:
        UseNavMeshAgent(reader, data + 1, size - 1);
        break;
    case 5:
        UseNavMeshObstacle(reader, data + 1, size - 1);
        break;
    // Takes record values 0, 6 and 7.
    default:
    {
        NavMesh* asset = NewResetObject<NavMesh>();
        ReadStoredRecord(*asset, reader, data + 1, size - 1);
        UseNavMesh(*asset);
        DestroyOneObject(asset);
        break;
    }
    }
    return 0;
}
