#pragma once
// The physics forms of a mesh that mesh colliders share: one triangle mesh and
// one convex mesh, cooked through the physics module on first request, or on
// the loading thread when the mesh's usage flags ask. Once the geometry changes
// under a form it is stale for good and colliders cook their own.

#include <cstdint>

class Mesh;

class MeshCollisionCache
{
public:
    enum Kind
    {
        kTriangleMesh = 0,
        kConvexMesh = 1,
    };
    // m_MeshUsageFlags bits asking for a form at load.
    static constexpr int kCookConvexOnLoad = 2;
    static constexpr int kCookTrianglesOnLoad = 4;

    MeshCollisionCache() = default;
    MeshCollisionCache(const MeshCollisionCache&) = delete;
    MeshCollisionCache& operator=(const MeshCollisionCache&) = delete;

    void* GetTriangleMesh(Mesh& mesh);
    void* GetConvexMesh(Mesh& mesh);
    void MarkDirty();
    bool IsDirty() const { return m_Dirty; }
    // Before the main thread sees the mesh: the handles hold cooked data until FinishLoading.
    void PrepareOnLoadingThread(Mesh& mesh, int usageFlags);
    void FinishLoading(int loadMode);
    void Release();

private:
    void* m_ConvexMesh = nullptr;
    void* m_TriangleMesh = nullptr;
    bool m_Dirty = false;
};
