/*
 * Keeps, for each camera, one set of renderers built from the terrain's data, and decides when
 * that set is patched, rebuilt or thrown away. Changes to the data arrive through
 * OnTerrainChanged, which either flushes at once or gathers bits in m_PendingChanges for
 * ApplyPendingChanges to consume at the next culling. New renderers take m_CachedPosition, so
 * UpdateCachedPosition has to run before GetRenderers. Neighbours are plain pointers without
 * ownership; a list of live instances lets the destructor clear them.
 */
#include "Runtime/Terrain/TerrainInstance.h"

#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"

#include <algorithm>

namespace
{
// Every instance alive: one destroyed leaves no neighbour pointing at it.
std::vector<TerrainInstance*>& LiveInstances()
{
    // Built on the first call, so a terrain constructed during static initialisation still finds
    // the list ready.
    static std::vector<TerrainInstance*> instances;
    return instances;
}
} // namespace

// Defaulted here and not in the header: destroying the unique_ptr members needs the complete
// renderer types, which the header only forward declares.
TerrainCameraRenderers::TerrainCameraRenderers() = default;
TerrainCameraRenderers::TerrainCameraRenderers(TerrainCameraRenderers&&) noexcept = default;
TerrainCameraRenderers& TerrainCameraRenderers::operator=(TerrainCameraRenderers&&) noexcept = default;
TerrainCameraRenderers::~TerrainCameraRenderers() = default;

// Only the instance ID is kept, 0 for null; GetGameObject turns it back into a pointer.
TerrainInstance::TerrainInstance(GameObject* gameObject) : m_GameObject(gameObject ? gameObject->GetInstanceID() : 0)
{
    LiveInstances().push_back(this);
}

TerrainInstance::~TerrainInstance()
{
    // A script that destroys the component without disabling it first leaves no list pointing here.
    if (TerrainManager* manager = GetTerrainManager())
        manager->RemoveTerrain(this);
    std::vector<TerrainInstance*>& live = LiveInstances();
    // This instance leaves the list before the walk, so the loop below visits only the others.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // The four tests are independent because one terrain may be set as the neighbour on several
    // sides.
    for (TerrainInstance* other : live)
    {
        if (other->m_Left == this)
            other->m_Left = nullptr;
        if (other->m_Right == this)
            other->m_Right = nullptr;
        if (other->m_Top == this)
            other->m_Top = nullptr;
        if (other->m_Bottom == this)
            other->m_Bottom = nullptr;
    }
    Flush();
}

GameObject* TerrainInstance::GetGameObject() const
{
    // Looked up on each call, since the game object may be gone by now; callers have to handle
    // null.
    return dynamic_object_cast<GameObject>(Object::IDToPointer(m_GameObject));
}

Vector3f TerrainInstance::GetPosition() const
{
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->GetPosition() : Vector3f(0, 0, 0);
}

TerrainData* TerrainInstance::GetTerrainData() const
{
    return m_TerrainData;
}

void TerrainInstance::SetTerrainData(TerrainData* data)
{
    // Compared by instance ID, with null as 0, so setting the same data again keeps the renderers.
    // The flush comes before the assignment because the renderers refer to parts of the old data.
    if (m_TerrainData.GetInstanceID() != (data ? data->GetInstanceID() : 0))
        Flush();
    m_TerrainData = data;
}

Material* TerrainInstance::GetMaterialTemplate() const
{
    return m_MaterialTemplate;
}

void TerrainInstance::SetMaterialTemplate(Material* material)
{
    m_MaterialTemplate = material;
}

void TerrainInstance::SetLightmapIndex(int index)
{
    m_LightmapIndex = index;
    // Existing renderers hold their own copy of the index given at construction; those made later
    // read m_LightmapIndex.
    for (TerrainCameraRenderers& entry : m_Renderers)
    {
        if (entry.terrain)
            entry.terrain->SetLightmapIndex(index);
        if (entry.trees)
            entry.trees->SetLightmapIndex(index);
        if (entry.details)
            entry.details->SetLightmapIndex(index);
    }
}

void TerrainInstance::SetDetailObjectDensity(float value)
{
    // NaN stores 0.
    value = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
    // Compared after clamping: setting 3 while 1 is stored clamps to 1 and returns here, keeping
    // the built patches.
    if (value == m_DetailObjectDensity)
        return;
    // Meshes keep the density they were built with: the detail renderers start again.
    m_DetailObjectDensity = value;
    for (TerrainCameraRenderers& entry : m_Renderers)
        if (entry.details)
            entry.details->ReleaseAllPatches();
}

void TerrainInstance::SetNeighbors(TerrainInstance* left, TerrainInstance* top, TerrainInstance* right,
                                   TerrainInstance* bottom)
{
    // Sets this side only; the neighbours' own links are not touched, so each terrain needs its
    // own call.
    m_Left = left;
    m_Top = top;
    m_Right = right;
    m_Bottom = bottom;
}

float TerrainInstance::SampleHeight(const Vector3f& worldPosition) const
{
    TerrainData* data = GetTerrainData();
    if (!data)
        return 0.0f;
    const Heightmap& heightmap = data->GetHeightmap();
    const Vector3f position = GetPosition();
    const Vector3f size = heightmap.GetSize();
    // Turns the world point into fractions of the terrain's size: with the terrain at x 100 and
    // 200 wide, world x 150 gives 0.25. The fractions are not limited to 0..1 here, and the
    // terrain's y is not added.
    return heightmap.GetInterpolatedHeight((worldPosition.x - position.x) / size.x,
                                           (worldPosition.z - position.z) / size.z);
}

bool TerrainInstance::AddTreeInstance(const TreeInstance& tree)
{
    TerrainData* data = GetTerrainData();
    if (!data)
        return false;
    TreeDatabase& trees = data->GetTreeDatabase();
    // Read before AddTree, because afterwards the list is no longer empty and the first tree could
    // not be told from later ones.
    const bool hadTrees = !trees.GetInstances().empty();
    if (!trees.AddTree(tree))
        return false;
    for (TerrainCameraRenderers& entry : m_Renderers)
    {
        // The first tree gets a new renderer, built from a database that already holds it. Later
        // trees are inserted one by one, which spares a full rebuild.
        if (hadTrees && entry.trees)
            entry.trees->InsertLastTree();
        else
            entry.trees = std::make_unique<TreeRenderer>(trees, m_CachedPosition, m_LightmapIndex);
    }
    return true;
}

int TerrainInstance::RemoveTrees(const Vector2f& position, float radius, int prototype)
{
    TerrainData* data = GetTerrainData();
    // Missing data counts as nothing removed, so the rebuild below is skipped as well.
    const int removed = data ? data->GetTreeDatabase().RemoveTrees(position, radius, prototype) : 0;
    if (removed > 0)
        for (TerrainCameraRenderers& entry : m_Renderers)
            if (entry.trees)
                entry.trees->Rebuild(TreeRenderer::kLeafLimit);
    return removed;
}

void TerrainInstance::ApplyDelayedHeightmapModification()
{
    TerrainData* data = GetTerrainData();
    if (!data)
        return;
    std::vector<int> recomputed;
    // Fills the list with the patches it recomputed; an empty list means no delayed edit was
    // waiting and nothing else has to follow.
    data->GetHeightmap().RecomputeInvalidPatches(recomputed);
    if (recomputed.empty())
        return;
    // Has to come after the recompute, so that the trees are placed on the finished heights.
    data->GetTreeDatabase().RecalculateTreePositions();
    for (TerrainCameraRenderers& entry : m_Renderers)
    {
        if (entry.terrain)
        {
            entry.terrain->RecomputeErrors();
            entry.terrain->RecomputeBounds();
        }
        if (entry.details)
            entry.details->ReleaseAllPatches();
    }
}

// The flags are bits and can arrive combined. Those that don't flush add up until the next
// culling: HeightsChanged followed by TreesChanged leaves both set. A flush queues nothing, since
// renderers made afterwards read the current data.
void TerrainInstance::OnTerrainChanged(int flags)
{
    // The changed patches are marked only while the change is told: they go now.
    if (flags & DetailLayersChanged)
        for (TerrainCameraRenderers& entry : m_Renderers)
            if (entry.details)
                entry.details->ReleaseDirtyPatches();
    // Renderers keep the data's parts by reference: they go before the data does.
    if (flags & (FullRefresh | DataDestroyed))
        Flush();
    else
        m_PendingChanges |= flags;
}

void TerrainInstance::OnEnable()
{
    if (TerrainData* data = GetTerrainData())
        data->AddUser(GetGameObject());
    if (TerrainManager* manager = GetTerrainManager())
        manager->AddTerrainAndSetActive(this);
}

void TerrainInstance::OnDisable()
{
    // Undoes OnEnable, leaving the manager's lists first so that no later culling starts on this
    // terrain.
    if (TerrainManager* manager = GetTerrainManager())
        manager->RemoveTerrain(this);
    if (TerrainData* data = GetTerrainData())
        data->RemoveUser(GetGameObject());
    Flush();
}

void TerrainInstance::Flush()
{
    // Invalidates every pointer that GetRenderers or FindRenderers has handed out.
    m_Renderers.clear();
}

bool TerrainInstance::IsOnCameraLayer(const Camera& camera) const
{
    GameObject* gameObject = GetGameObject();
    return gameObject && (camera.GetCullingMask() & gameObject->GetLayerMask()) != 0;
}

TerrainCameraRenderers* TerrainInstance::FindRenderers(Camera& camera)
{
    if (!IsOnCameraLayer(camera))
        return nullptr;
    // The result points into m_Renderers and holds only until that vector changes. lastUsedFrame
    // stays as it is, so being looked up as a neighbour does not keep an entry alive.
    for (TerrainCameraRenderers& entry : m_Renderers)
        if (entry.camera == camera.GetInstanceID())
            return &entry;
    return nullptr;
}

TerrainCameraRenderers* TerrainInstance::GetRenderers(Camera& camera, int frame)
{
    if (!IsOnCameraLayer(camera))
        return nullptr;
    for (TerrainCameraRenderers& entry : m_Renderers)
        if (entry.camera == camera.GetInstanceID())
        {
            if (entry.terrain && entry.terrain->GetData())
            {
                entry.lastUsedFrame = frame;
                return &entry;
            }
            // The data went away under the renderers: none of them is of use.
            Flush();
            // Flush has emptied the vector being walked, so the loop must end here; a new entry is
            // made below if there is data.
            break;
        }
    TerrainData* data = GetTerrainData();
    if (!data)
        return nullptr;
    TerrainCameraRenderers entry;
    entry.camera = camera.GetInstanceID();
    entry.terrain = std::make_unique<TerrainRenderer>(*data, m_CachedPosition, m_LightmapIndex);
    entry.trees = std::make_unique<TreeRenderer>(data->GetTreeDatabase(), m_CachedPosition, m_LightmapIndex);
    entry.details = std::make_unique<DetailPatchRenderer>(*data, m_CachedPosition, m_LightmapIndex);
    entry.lastUsedFrame = frame;
    // May reallocate the vector, so entry pointers obtained earlier for other cameras are no
    // longer valid.
    m_Renderers.push_back(std::move(entry));
    return &m_Renderers.back();
}

void TerrainInstance::DropUnusedRenderers(int frame)
{
    auto stale = [frame](const TerrainCameraRenderers& entry) {
        // With frame 250, an entry last used at 150 is 100 frames old and stays, while one from
        // 149 goes. The unsigned difference also drops entries from a higher frame number: 0 minus
        // 5 wraps to a huge value.
        return !Object::IDToPointer(entry.camera) ||
               unsigned(frame) - unsigned(entry.lastUsedFrame) > kUnusedFramesKept;
    };
    m_Renderers.erase(std::remove_if(m_Renderers.begin(), m_Renderers.end(), stale), m_Renderers.end());
}

void TerrainInstance::ApplyPendingChanges()
{
    // Taken and cleared before the work, so a change reported during the loop waits for the next
    // culling and is not lost.
    const int changes = m_PendingChanges;
    m_PendingChanges = 0;
    for (TerrainCameraRenderers& entry : m_Renderers)
    {
        if (!entry.terrain)
            continue;
        if (changes & HeightsChangedLODDeferred)
            entry.terrain->RecomputeErrors();
        // One rebuild serves both bits: trees have to follow new heights as well as a changed tree
        // list.
        if ((changes & (HeightsChanged | TreesChanged)) && entry.trees)
            entry.trees->Rebuild(TreeRenderer::kLeafLimit);
        if ((changes & HeightsChanged) && entry.details)
            entry.details->ReleaseAllPatches();
        if (changes & HeightsChanged)
            entry.terrain->ReloadAll();
    }
}

bool TerrainInstance::UpdateCachedPosition()
{
    const Vector3f position = GetPosition();
    // An exact comparison, so the smallest move counts. The cache starts at the origin, so the
    // first call for an object placed elsewhere also returns true.
    if (position.x == m_CachedPosition.x && position.y == m_CachedPosition.y && position.z == m_CachedPosition.z)
        return false;
    m_CachedPosition = position;
    // The renderers were given the old position when constructed, so they are dropped and
    // GetRenderers makes new ones.
    Flush();
    return true;
}
