#pragma once
// TerrainInstance: the native half of a script Terrain component. It holds
// the terrain's rendering settings and its TerrainData, and caches for each
// camera that draws it the renderers of that data (the height field's
// TerrainRenderer, the trees' TreeRenderer and the details'
// DetailPatchRenderer).
// TerrainManager::CullAllTerrains drives it once per camera culling.
//
//   TerrainInstance* terrain = new TerrainInstance(gameObject);
//   terrain->SetTerrainData(data);
//   terrain->OnEnable();               // a user of the data, the active terrain
//   ...                                // camera culling draws it
//   terrain->OnDisable();
//   delete terrain;
//
// Main thread only (script calls and camera culling).

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <memory>
#include <vector>

class Camera;
class DetailPatchRenderer;
class GameObject;
class Material;
class TerrainData;
class TerrainRenderer;
class TreeRenderer;
struct TreeInstance;

// One camera's renderers of one terrain.
struct TerrainCameraRenderers
{
    InstanceID camera = 0;
    std::unique_ptr<TerrainRenderer> terrain;
    std::unique_ptr<TreeRenderer> trees;
    std::unique_ptr<DetailPatchRenderer> details;
    int lastUsedFrame = 0;

    TerrainCameraRenderers();
    TerrainCameraRenderers(TerrainCameraRenderers&&) noexcept;
    TerrainCameraRenderers& operator=(TerrainCameraRenderers&&) noexcept;
    ~TerrainCameraRenderers();
};

enum TerrainRenderFlags
{
    kTerrainDrawHeightmap = 1,
    kTerrainDrawTrees = 2,
    kTerrainDrawDetails = 4,
    kTerrainDrawAll = 7,
};

class TerrainInstance
{
public:
    // Unused entries go after this many frames without the camera drawing the terrain.
    static constexpr unsigned kUnusedFramesKept = 100;

    explicit TerrainInstance(GameObject* gameObject);
    ~TerrainInstance();
    TerrainInstance(const TerrainInstance&) = delete;
    TerrainInstance& operator=(const TerrainInstance&) = delete;

    GameObject* GetGameObject() const;
    // The game object's world position (0 without one).
    Vector3f GetPosition() const;

    // ---- Settings.
    TerrainData* GetTerrainData() const;
    // Another data flushes the renderers of the old one.
    void SetTerrainData(TerrainData* data);
    Material* GetMaterialTemplate() const;
    void SetMaterialTemplate(Material* material);
    float GetHeightmapPixelError() const { return m_HeightmapPixelError; }
    void SetHeightmapPixelError(float value) { m_HeightmapPixelError = value; }
    int GetHeightmapMaximumLOD() const { return m_HeightmapMaximumLOD; }
    void SetHeightmapMaximumLOD(int value) { m_HeightmapMaximumLOD = value; }
    float GetBasemapDistance() const { return m_BasemapDistance; }
    void SetBasemapDistance(float value) { m_BasemapDistance = value; }
    int GetLightmapIndex() const { return m_LightmapIndex; }
    // Also on every cached renderer.
    void SetLightmapIndex(int index);
    int GetLightmapSize() const { return m_LightmapSize; }
    void SetLightmapSize(int value) { m_LightmapSize = value; }
    float GetTreeDistance() const { return m_TreeDistance; }
    void SetTreeDistance(float value) { m_TreeDistance = value; }
    float GetTreeBillboardDistance() const { return m_TreeBillboardDistance; }
    void SetTreeBillboardDistance(float value) { m_TreeBillboardDistance = value; }
    float GetTreeCrossFadeLength() const { return m_TreeCrossFadeLength; }
    void SetTreeCrossFadeLength(float value) { m_TreeCrossFadeLength = value; }
    int GetTreeMaximumFullLODCount() const { return m_TreeMaximumFullLODCount; }
    void SetTreeMaximumFullLODCount(int value) { m_TreeMaximumFullLODCount = value; }
    float GetDetailObjectDistance() const { return m_DetailObjectDistance; }
    void SetDetailObjectDistance(float value) { m_DetailObjectDistance = value; }
    float GetDetailObjectDensity() const { return m_DetailObjectDensity; }
    // Clamped to 0..1; the detail renderers start again only when the stored value changes.
    void SetDetailObjectDensity(float value);
    bool GetCastShadows() const { return m_CastShadows; }
    void SetCastShadows(bool value) { m_CastShadows = value; }
    bool GetDrawTreesAndFoliage() const { return m_DrawTreesAndFoliage; }
    void SetDrawTreesAndFoliage(bool value) { m_DrawTreesAndFoliage = value; }
    bool GetCollectDetailPatches() const { return m_CollectDetailPatches; }
    void SetCollectDetailPatches(bool value) { m_CollectDetailPatches = value; }
    int GetEditorRenderFlags() const { return m_EditorRenderFlags; }
    void SetEditorRenderFlags(int flags) { m_EditorRenderFlags = flags; }

    // Left (lower x), top (higher z), right (higher x), bottom (lower z); null where none.
    void SetNeighbors(TerrainInstance* left, TerrainInstance* top, TerrainInstance* right, TerrainInstance* bottom);
    TerrainInstance* GetLeftNeighbor() const { return m_Left; }
    TerrainInstance* GetTopNeighbor() const { return m_Top; }
    TerrainInstance* GetRightNeighbor() const { return m_Right; }
    TerrainInstance* GetBottomNeighbor() const { return m_Bottom; }

    // ---- Queries and edits.
    // The height under a world point, relative to the terrain's position; 0 without data.
    float SampleHeight(const Vector3f& worldPosition) const;
    // False when the tree database refuses the tree; else every cached tree renderer takes it.
    bool AddTreeInstance(const TreeInstance& tree);
    // Every cached tree renderer is rebuilt when any went.
    int RemoveTrees(const Vector2f& position, float radius, int prototype);
    // Recomputes the patches a delayed height edit left invalid, and what hangs on them.
    void ApplyDelayedHeightmapModification();

    // ---- Life cycle.
    void OnTerrainChanged(int flags);
    void OnEnable();
    void OnDisable();
    // Every cached renderer destroyed.
    void Flush();

    // ---- Camera culling (TerrainManager).
    // The camera's entry, made when missing; null when the camera's culling
    // mask leaves the terrain's layer out or there is no data to draw.
    TerrainCameraRenderers* GetRenderers(Camera& camera, int frame);
    // The camera's existing entry only (a neighbour's renderer), after the same layer test.
    TerrainCameraRenderers* FindRenderers(Camera& camera);
    // Drops entries of cameras gone or unused for more than kUnusedFramesKept frames.
    void DropUnusedRenderers(int frame);
    // Applies the changes heard since the last culling, then forgets them.
    void ApplyPendingChanges();
    // A moved game object rebuilds every renderer at the new place; true when it moved.
    bool UpdateCachedPosition();
    int GetPendingChanges() const { return m_PendingChanges; }
    const std::vector<TerrainCameraRenderers>& GetCachedRenderers() const { return m_Renderers; }
    std::vector<TerrainCameraRenderers>& GetCachedRenderers() { return m_Renderers; }

private:
    bool IsOnCameraLayer(const Camera& camera) const;

    PPtr<TerrainData> m_TerrainData;
    Vector3f m_CachedPosition = Vector3f(0, 0, 0);
    InstanceID m_GameObject = 0;
    float m_HeightmapPixelError = 5.0f;
    int m_HeightmapMaximumLOD = 0;
    float m_BasemapDistance = 1000.0f;
    int m_LightmapIndex = -1;
    int m_LightmapSize = 1024;
    float m_TreeDistance = 5000.0f;
    float m_TreeBillboardDistance = 50.0f;
    float m_TreeCrossFadeLength = 5.0f;
    int m_TreeMaximumFullLODCount = 50;
    float m_DetailObjectDistance = 80.0f;
    float m_DetailObjectDensity = 1.0f;
    bool m_CastShadows = true;
    bool m_DrawTreesAndFoliage = true;
    bool m_CollectDetailPatches = true;
    PPtr<Material> m_MaterialTemplate;
    TerrainInstance* m_Left = nullptr;
    TerrainInstance* m_Right = nullptr;
    TerrainInstance* m_Bottom = nullptr;
    TerrainInstance* m_Top = nullptr;
    int m_EditorRenderFlags = kTerrainDrawAll;
    int m_PendingChanges = 0;
    std::vector<TerrainCameraRenderers> m_Renderers;
};
