#pragma once
// MeshRenderer: draws the Mesh its GameObject's MeshFilter hands it. It adds
// no stored fields to Renderer. Under a non-uniform scale it draws a private
// copy of the mesh with that scale applied (the loops draw with the scale
// taken out of the matrix), rebuilt only when the scale or the mesh changes.
// Runs of mesh renderers drawn together are grouped into static batches
// (renderers combined ahead of time) or dynamic batches (small meshes
// transformed on the processor), falling back to one draw per entry.
//
//   filter->SetSharedMesh(PPtr<Mesh>(mesh));       // the renderer follows
//   renderer->Render(0, channels);                 // sub-mesh 0 with the current pass

#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"

struct BatchInstanceData;

// Final: the batch walks ask each of thousands of renderers for its static
// batch and mesh, calls that then need no load of a cold object's vtable.
class MeshRenderer final : public Renderer
{
    REGISTER_DERIVED_CLASS(MeshRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshRenderer(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void UpdateLocalAABB() override;
    void SetSubsetIndex(int materialIndex, int subsetIndex) override;
    // Inline: the batch scans ask every entry of a run for it.
    int GetStaticBatchIndex() const override
    {
        Mesh* mesh = GetCachedMesh();
        return !m_SubsetIndices.empty() && mesh ? mesh->GetInstanceID() : 0;
    }
    int GetMeshID() const override;

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    // A run of entries of this class: batched where the rules allow, else one by one.
    void RenderBatch(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels) override
    {
        RenderMultiple(entries, count, channels);
    }
    static void RenderMultiple(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels);
    // Whether entries of this mesh and subset (not statically batched, one transform
    // kind) merge into the same dynamic batches whatever channels a pass binds.
    static bool MergesAlikeUnderAnyChannels(const Mesh& mesh, int subsetIndex);

    void SetSharedMesh(InstanceID mesh);
    InstanceID GetSharedMesh() const { return m_Mesh; }
    // Null once the mesh is gone (a destroyed mesh detaches its users' nodes).
    Mesh* GetCachedMesh() const { return m_MeshNode.IsInList() ? m_CachedMesh : nullptr; }
    void UpdateCachedMesh();
    // The scaled copy or the cached mesh; null without a mesh.
    Mesh* GetMeshForRendering()
    {
        // Without a copy, and with none to make (statically batched, or the
        // scale seen already), it is the cached mesh: inline, as the batch
        // scans ask every entry of a run.
        if (!m_ScaledMesh && (!m_ScaledMeshDirty || !m_SubsetIndices.empty()))
            return GetCachedMesh();
        return GetMeshForRenderingSlow();
    }
    // The hidden scaled copy, when one exists.
    Mesh* GetScaledMesh() const;

    // Message handlers.
    void OnTransformChanged(int changeMask);
    void OnMeshBoundsChanged();
    void OnMeshDeleted();
    void OnMeshChanged();

protected:
    ~MeshRenderer() override;

private:
    // By ID: the engine's teardown may destroy the hidden copy before its renderer.
    struct ScaledMesh
    {
        Matrix4x4f scale;
        InstanceID mesh = 0;
    };

    // Each entry's mesh for rendering, looked up once and in order: a run's
    // scan, its draw and the next run's head share it (the renderers are cold
    // by then).
    struct RunMeshes
    {
        const BatchInstanceData* entries;
        size_t count;
        Mesh** meshes;
        size_t known;
        Mesh* Get(size_t i);
        void PrefetchAhead(size_t i) const;
    };

    void DestroyScaledMesh();
    Mesh* GetMeshForRenderingSlow();
    // The end of the static batch run whose head is entry start (its mesh
    // non-null with sub-meshes, vbo its shared buffer for needed); parts gets
    // each entry's sub-mesh of the head's mesh.
    static size_t ScanStaticBatch(RunMeshes& run, size_t start, VBO* vbo, uint32_t needed, const SubMesh** parts);
    // parts: each entry's sub-mesh of batchMesh, as the run's scan found them;
    // vbo: batchMesh's shared buffer for the channels.
    static bool DrawStaticBatch(Mesh& batchMesh, VBO& vbo, const BatchInstanceData* entries,
                                const SubMesh* const* parts, size_t count, const ChannelAssignments& channels);
    // meshes: each entry's mesh for rendering, as the run was gathered with.
    static bool DrawDynamicBatch(const BatchInstanceData* entries, Mesh* const* meshes, size_t count,
                                 int vertexTotal, int indexTotal, const ChannelAssignments& channels,
                                 uint32_t providedChannels, int topology);

    InstanceID m_Mesh;
    Mesh* m_CachedMesh;
    Mesh::UserNode m_MeshNode;
    ScaledMesh* m_ScaledMesh;
    bool m_ScaledMeshDirty;
    bool m_MeshWasModified;
};
