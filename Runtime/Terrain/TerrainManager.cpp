/*
 * Answers height, tree and collider queries about a TerrainData passed in as a plain Object, keeps
 * the list of enabled terrains, and culls them for one camera. An object of another class yields
 * null, zero, false or an empty list. Culling runs in passes over all terrains: level of detail
 * first, then links between neighbours, then the constraints across their borders, then rendering.
 * Each pass relies on the one before being complete for every terrain. m_Seen carries the terrains
 * from pass to pass and stays behind as the result.
 */
#include "Runtime/Terrain/TerrainManager.h"

#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"

#include <algorithm>
#include <limits>

namespace
{
// Every caller names the data of a terrain; a collider's stale reference to
// some other class finds nothing here.
TerrainData* DataOf(Object& object)
{
    return dynamic_object_cast<TerrainData>(&object);
}
} // namespace

NxHeightField* TerrainManager::GetHeightField(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetPhysicsShape() : nullptr;
}

int TerrainManager::GetMaterialIndex(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetMaterialIndex() : 0;
}

Vector3f TerrainManager::GetTerrainSize(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetSize() : Vector3f(0, 0, 0);
}

Vector3f TerrainManager::GetHeightmapScale(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetScale() : Vector3f(0, 0, 0);
}

void TerrainManager::AddTerrainCollider(Object& terrainData, Object& collider)
{
    // The heightmap is given the collider's instance ID, not a pointer; RemoveTerrainCollider has
    // to name the same collider to undo this.
    if (TerrainData* data = DataOf(terrainData))
        data->GetHeightmap().AddShape(collider.GetInstanceID());
}

void TerrainManager::RemoveTerrainCollider(Object& terrainData, Object& collider)
{
    if (TerrainData* data = DataOf(terrainData))
        data->GetHeightmap().RemoveShape(collider.GetInstanceID());
}

void TerrainManager::GetTreeInstances(Object& terrainData, dynamic_array<TerrainTreeInstance>& out)
{
    // Cleared before the cast, so a wrong object gives an empty list and not the caller's old
    // contents.
    out.clear();
    TerrainData* data = DataOf(terrainData);
    if (!data)
        return;
    for (const TreeInstance& tree : data->GetTreeDatabase().GetInstances())
    {
        TerrainTreeInstance placed;
        // Copied as the database stores it; neither the terrain's position nor its size is applied
        // here.
        placed.position = tree.position;
        placed.widthScale = tree.widthScale;
        placed.heightScale = tree.heightScale;
        placed.prototypeIndex = tree.index;
        out.push_back(placed);
    }
}

bool TerrainManager::GetInterpolatedHeight(Object& terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                                           float& height)
{
    TerrainData* data = DataOf(terrainData);
    if (!data)
        return false;
    const Heightmap& heightmap = data->GetHeightmap();
    const Vector3f size = heightmap.GetSize();
    // Fractions of the terrain's size: with the terrain at z -50 and 100 deep, a point at z 0
    // gives 0.5, and one at z 60 gives 1.1 and is refused below. On false, height keeps whatever
    // the caller had in it.
    const float nx = (point.x - terrainPosition.x) / size.x;
    const float nz = (point.z - terrainPosition.z) / size.z;
    // NaN (a terrain of no width) fails too.
    if (!(nx >= 0 && nx <= 1 && nz >= 0 && nz <= 1))
        return false;
    // Adds the terrain's y to give a world height, which TerrainInstance::SampleHeight leaves out.
    height = heightmap.GetInterpolatedHeight(nx, nz) + terrainPosition.y;
    return true;
}

void TerrainManager::GetTreePrototypePrefabs(Object& terrainData, dynamic_array<int>& out)
{
    out.clear();
    TerrainData* data = DataOf(terrainData);
    if (!data)
        return;
    // No prototype is skipped, so an ID's place in the list equals its prototype's place in the
    // database.
    for (const TreePrototype& prototype : data->GetTreeDatabase().GetTreePrototypes())
        out.push_back(prototype.prefab.GetInstanceID());
}

void TerrainManager::AddTerrainAndSetActive(TerrainInstance* terrain)
{
    // A terrain listed twice would be culled and rendered twice for each camera. One that is
    // already listed keeps its place.
    if (std::find(m_Terrains.begin(), m_Terrains.end(), terrain) == m_Terrains.end())
        m_Terrains.push_back(terrain);
    m_ActiveTerrain = terrain;
}

void TerrainManager::RemoveTerrain(TerrainInstance* terrain)
{
    m_Terrains.erase(std::remove(m_Terrains.begin(), m_Terrains.end(), terrain), m_Terrains.end());
    // The result of the last culling is purged too, because the terrain may be about to be
    // destroyed and GetSeenTerrains would hand out a dangling pointer.
    m_Seen.erase(std::remove(m_Seen.begin(), m_Seen.end(), terrain), m_Seen.end());
    // No other enabled terrain is promoted; there is no active one until the next
    // AddTerrainAndSetActive.
    if (m_ActiveTerrain == terrain)
        m_ActiveTerrain = nullptr;
}

void TerrainManager::SetLightmapIndexOnAllTerrains(int index)
{
    // Reaches listed terrains only; one that is enabled later keeps the index it already had.
    for (TerrainInstance* terrain : m_Terrains)
        terrain->SetLightmapIndex(index);
}

void TerrainManager::UnloadTerrainsFromGfxDevice()
{
    // Only the height renderers' vertex buffers go. The cache entries stay, so the renderers
    // themselves need not be made again.
    for (TerrainInstance* terrain : m_Terrains)
        for (TerrainCameraRenderers& entry : terrain->GetCachedRenderers())
            if (entry.terrain)
                entry.terrain->UnloadVertexBuffers();
}

namespace
{
// What level of detail needs of the camera: the viewport's height in pixels
// turns the pixel error into a distance.
TerrainLODView ViewOf(const Camera& camera)
{
    TerrainLODView view;
    view.position = camera.GetPosition();
    view.fieldOfView = camera.GetFov();
    view.nearClip = camera.GetNear();
    // At least one pixel, so that a collapsed viewport does not bring a height of 0 into the level
    // of detail calculation.
    view.viewportHeight = std::max(camera.GetScreenViewportRect(true).height, 1.0f);
    return view;
}

TerrainRenderer* HeightRendererOf(TerrainInstance* terrain, Camera& camera)
{
    // FindRenderers never creates an entry, so a neighbour this camera does not draw comes back as
    // null, the same as having no neighbour.
    TerrainCameraRenderers* entry = terrain ? terrain->FindRenderers(camera) : nullptr;
    return entry ? entry->terrain.get() : nullptr;
}
} // namespace

void TerrainManager::CullAllTerrains(Object& cameraObject, uint32_t cullingMask)
{
    // Cleared before the camera test, so a call with some other object leaves an empty result.
    m_Seen.clear();
    Camera* camera = dynamic_object_cast<Camera>(&cameraObject);
    if (!camera)
        return;
    const TimeManager* time = GetTimeManager();
    const int frame = time ? time->GetFrameCount() : 0;
    const TerrainLODView view = ViewOf(*camera);

    // A script run by the culling may enable or disable terrains: walk a copy.
    const std::vector<TerrainInstance*> terrains = m_Terrains;
    for (TerrainInstance* terrain : terrains)
    {
        GameObject* gameObject = terrain->GetGameObject();
        // Tests the mask passed in, while GetRenderers tests the camera's own mask. If the two
        // differ, a terrain can be in m_Seen and still have no entry, which is why the later
        // passes check again.
        if (!gameObject || (cullingMask & gameObject->GetLayerMask()) == 0)
            continue;
        m_Seen.push_back(terrain);
        // The order matters: a move flushes everything, stale entries go next, and the pending
        // changes are then applied only to the renderers that remain. GetRenderers comes last, so
        // a new entry is built from the current position and data and needs no further update.
        terrain->UpdateCachedPosition();
        terrain->DropUnusedRenderers(frame);
        terrain->ApplyPendingChanges();
        TerrainCameraRenderers* entry = terrain->GetRenderers(*camera, frame);
        if (!entry)
            continue;
        // Not null here: GetRenderers returns an old entry only after checking its data, and
        // builds a new one only when there is data.
        TerrainData* data = entry->terrain->GetData();
        data->GetSplatDatabase().RecalculateBasemapIfDirty();
        const int flags = terrain->GetEditorRenderFlags();
        if (flags & kTerrainDrawHeightmap)
        {
            // The height field alone draws its splats at every distance.
            const float basemapDistance =
                flags == kTerrainDrawHeightmap ? std::numeric_limits<float>::max() : terrain->GetBasemapDistance();
            // With flags of kTerrainDrawHeightmap alone the basemap distance is the largest float;
            // with kTerrainDrawAll it is the terrain's own, 1000 by default.
            entry->terrain->ComputeLOD(view, terrain->GetHeightmapMaximumLOD(), terrain->GetHeightmapPixelError(),
                                       basemapDistance);
        }
    }

    // A separate pass, because a neighbour further down the list may have had no entry for this
    // camera until the first loop finished.
    for (TerrainInstance* terrain : m_Seen)
    {
        TerrainRenderer* renderer = HeightRendererOf(terrain, *camera);
        if (renderer && (terrain->GetEditorRenderFlags() & kTerrainDrawHeightmap))
            renderer->SetNeighbors(HeightRendererOf(terrain->GetLeftNeighbor(), *camera),
                                   HeightRendererOf(terrain->GetTopNeighbor(), *camera),
                                   HeightRendererOf(terrain->GetRightNeighbor(), *camera),
                                   HeightRendererOf(terrain->GetBottomNeighbor(), *camera));
    }
    // Waits until every seen terrain has its level of detail and its links; in one loop with the
    // linking, early terrains would be adjusted against neighbours not yet linked.
    for (TerrainInstance* terrain : m_Seen)
    {
        TerrainRenderer* renderer = HeightRendererOf(terrain, *camera);
        if (renderer && (terrain->GetEditorRenderFlags() & kTerrainDrawHeightmap))
            renderer->EnforceNeighbourConstraints();
    }
    // The tree renderers' imposter camera renders (and so culls) inside this
    // loop: its own, empty, culling must not clear the list walked here.
    const std::vector<TerrainInstance*> seen = m_Seen;
    for (TerrainInstance* terrain : seen)
    {
        // Fetched again and not kept from the first loop, since anything that changes a terrain's
        // cache in between invalidates entry pointers.
        TerrainCameraRenderers* entry = terrain->GetRenderers(*camera, frame);
        if (!entry)
            continue;
        // Needs no null test: GetRenderers has just returned an entry, which it does only when the
        // game object exists.
        GameObject* gameObject = terrain->GetGameObject();
        const int layer = int(gameObject->GetLayer());
        const int flags = terrain->GetEditorRenderFlags();
        if (flags & kTerrainDrawHeightmap)
            entry->terrain->Render(&camera->GetIntermediateRenderers(), layer, terrain->GetCastShadows(),
                                   terrain->GetMaterialTemplate());
        // A detail distance of 0.001 or less switches details off altogether; the tree distance
        // below works the same way.
        if ((flags & kTerrainDrawDetails) && terrain->GetDrawTreesAndFoliage() &&
            terrain->GetDetailObjectDistance() > 0.001f && entry->details)
            entry->details->Render(*camera, terrain->GetDetailObjectDistance(), layer,
                                   terrain->GetDetailObjectDensity(), terrain->GetCollectDetailPatches());
        if ((flags & kTerrainDrawTrees) && terrain->GetDrawTreesAndFoliage() && terrain->GetTreeDistance() > 0.001f &&
            entry->trees)
        {
            LightManager* lightManager = GetLightManagerPtr();
            // Without a light manager the trees are still rendered, with an empty list of lights.
            const std::vector<Light*> lights =
                lightManager ? lightManager->GetLights(kLightDirectional, layer) : std::vector<Light*>();
            entry->trees->Render(*camera, lights, terrain->GetTreeBillboardDistance(), terrain->GetTreeDistance(),
                                 terrain->GetTreeCrossFadeLength(), terrain->GetTreeMaximumFullLODCount(), layer);
        }
    }
    // Puts back this camera's list, which a nested culling has cleared, so that GetSeenTerrains
    // reports the outer culling.
    m_Seen = seen;
}

void TerrainManager::CollectTreeRenderers(Object& cameraObject, dynamic_array<SceneNode>& nodes,
                                          dynamic_array<AABB>& bounds)
{
    Camera* camera = dynamic_object_cast<Camera>(&cameraObject);
    if (!camera)
        return;
    for (TerrainInstance* terrain : m_Terrains)
    {
        // The same conditions under which CullAllTerrains renders trees, so switched-off trees are
        // not collected either. Written as a negated comparison, the distance test also skips NaN.
        if (!(terrain->GetEditorRenderFlags() & kTerrainDrawTrees) || !terrain->GetDrawTreesAndFoliage() ||
            !(terrain->GetTreeDistance() > 0.001f))
            continue;
        // Only looks up an existing entry, so a camera that has not yet culled this terrain
        // contributes nothing. Nothing is cleared here: the same two arrays are handed to each
        // terrain's tree renderer in turn.
        TerrainCameraRenderers* entry = terrain->FindRenderers(*camera);
        if (entry && entry->trees)
            entry->trees->CollectTreeRenderers(nodes, bounds);
    }
}
