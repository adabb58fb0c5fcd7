#pragma once
// DetailPatchRenderer: a terrain's grass and detail meshes for one camera.
// Each frame it builds (once) and keeps the meshes of the detail patches near
// the camera, one per patch and render kind, and queues the visible ones into
// the camera's intermediate renderers with the kind's detail material and the
// frame's waving and camera values.
//
//   DetailPatchRenderer details(*data, terrainPosition, lightmapIndex);
//   details.Render(camera, 80.0f, layer, 1.0f, true);   // queued for the camera's render
//   details.ReleaseDirtyPatches();                      // after DetailLayersChanged
//
// Main thread only (camera culling).

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstddef>
#include <map>
#include <memory>

class Camera;
class Material;
class Mesh;
class TerrainData;

// The detail patch maps' nodes come from one process-wide pool of blocks.
void* AllocateDetailPatchNode(size_t size);
void FreeDetailPatchNode(void* block, size_t size);

template <class T>
struct DetailPatchNodeAllocator
{
    using value_type = T;
    DetailPatchNodeAllocator() = default;
    template <class U>
    DetailPatchNodeAllocator(const DetailPatchNodeAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateDetailPatchNode(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeDetailPatchNode(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const DetailPatchNodeAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const DetailPatchNodeAllocator<U>&) const noexcept { return false; }
};

class DetailPatchRenderer
{
public:
    static constexpr int kKindCount = 3;

    struct PatchEntry
    {
        Mesh* mesh = nullptr;
        bool visible = false;
        // The build made no mesh: never drawn nor built again until released.
        bool empty = false;
        bool built = false;
        int lastUsedFrame = 0;
        int x = 0, y = 0;
    };
    using PatchCache = std::map<int, PatchEntry, std::less<int>, DetailPatchNodeAllocator<std::pair<const int, PatchEntry>>>;

    DetailPatchRenderer(TerrainData& data, const Vector3f& position, int lightmapIndex);
    ~DetailPatchRenderer();
    DetailPatchRenderer(const DetailPatchRenderer&) = delete;
    DetailPatchRenderer& operator=(const DetailPatchRenderer&) = delete;

    // One frame for the camera; the terrain calls it only for distances above 0.001.
    void Render(Camera& camera, float viewDistance, int layer, float density, bool collectUnusedPatches);
    // Entries of patches whose layers changed go, with their meshes.
    void ReleaseDirtyPatches();
    void ReleaseAllPatches();

    void SetLightmapIndex(int index) { m_LightmapIndex = index; }
    void SetTerrainPosition(const Vector3f& position) { m_Position = position; }

    // The camera's up and right in the plane of its screen (zero looking straight up or down).
    static void CameraVectors(const Camera& camera, Vector3f& up, Vector3f& right);

    const PatchCache& GetCache(int kind) const { return m_Caches[kind]; }
    Material* GetMaterial(int kind) const;
    float GetWavingTime() const { return m_WavingTime; }

private:
    PatchEntry& GetPatchEntry(int x, int y, int kind, float density);
    void Release(PatchEntry& entry);

    InstanceID m_Materials[kKindCount] = {0, 0, 0};
    PPtr<TerrainData> m_Data;
    Vector3f m_TerrainSize = Vector3f(0, 0, 0);
    int m_LightmapIndex = -1;
    PatchCache m_Caches[kKindCount];
    Vector3f m_Position = Vector3f(0, 0, 0);
    int m_Frame = 0;
    float m_WavingTime = 0;
};
