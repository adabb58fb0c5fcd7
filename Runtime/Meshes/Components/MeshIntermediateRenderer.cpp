/*
 * Creates pooled renderers that each draw one sub-mesh without a game object. An Add function
 * allocates the renderer, Initialize fixes its matrix, bounds, material and layer, and AddToList
 * passes it to the given list or to the scene, which then owns it. At draw time Render applies the
 * property block and draws the sub-mesh, or does nothing if the mesh has gone in the meantime. The
 * mesh's user list reports that loss through OnAssetDeleted, so the stored mesh pointer must be
 * set together with the list node.
 */
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"

#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Meshes/Components/MeshDrawing.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Transform/TransformTypes.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <cmath>

namespace
{
constexpr int kPoolChunkSize = 65536;

// Process-wide: a frame's renderers churn through them, so after warm-up a
// frame allocates nothing. They outlive every list that holds renderers.
MemoryPool& RendererPool(bool sorted)
{
    // A pool hands out blocks of one size, so each of the two classes has its own. The statics are
    // built on the first call.
    static MemoryPool plain(false, "MeshIntermediateRenderer", int(sizeof(MeshIntermediateRenderer)), kPoolChunkSize,
                            kMemRenderer);
    static MemoryPool withOrder(false, "MeshIntermediateRendererWithDistanceSortingOrder",
                                int(sizeof(MeshIntermediateRendererWithDistanceSortingOrder)), kPoolChunkSize,
                                kMemRenderer);
    return sorted ? withOrder : plain;
}

// The shape class of the matrix's scale, and 1 / its uniform factor (1 without one).
void ClassifyScale(const Matrix4x4f& m, int& transformType, float& invScale)
{
    // The lengths of the matrix's three axis columns are the scale factors. Lengths carry no sign,
    // so mirroring has to be found from the determinant.
    Vector3f scale(Magnitude(Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0))),
                   Magnitude(Vector3f(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1))),
                   Magnitude(Vector3f(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2))));
    const float determinant = m.Get(0, 0) * (m.Get(1, 1) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 1)) -
                              m.Get(0, 1) * (m.Get(1, 0) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 0)) +
                              m.Get(0, 2) * (m.Get(1, 0) * m.Get(2, 1) - m.Get(1, 1) * m.Get(2, 0));
    // Putting the sign on x alone makes a mirrored matrix fail the equality test below. A scale of
    // (-2, -2, -2) gives lengths 2, 2, 2 and determinant -8, so x becomes -2 and the result is
    // non-uniform with the odd-negative flag. A scale of (-1, -1, 1) has a positive determinant
    // and counts as no scale, being a plain rotation.
    if (determinant < 0.0f)
        scale.x = -scale.x;
    constexpr float kTolerance = 0.00001f;
    invScale = 1.0f;
    if (std::fabs(scale.x - scale.y) < kTolerance && std::fabs(scale.y - scale.z) < kTolerance)
    {
        if (std::fabs(scale.x - 1.0f) < kTolerance)
            transformType = kNoScale;
        else if (scale.x < 0.0f)
            transformType = kNonUniformScale | kOddNegativeScale;
        else
        {
            // A scale of (2, 2, 2) ends here with invScale 0.5, while (1, 2, 1) fails the equality
            // test and keeps invScale at 1.
            transformType = kUniformScale;
            invScale = 1.0f / scale.x;
        }
        return;
    }
    transformType = kNonUniformScale | (determinant < 0.0f ? kOddNegativeScale : 0);
}

// Takes over the renderer: a given list comes first, then the scene, and with neither the renderer
// is deleted and the caller gets null. The scene is passed the world box, so Initialize must have
// run before this.
MeshIntermediateRenderer* AddToList(MeshIntermediateRenderer* renderer, int layer, IntermediateRenderers* list)
{
    if (list)
    {
        list->Add(renderer, layer);
        return renderer;
    }
    SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
    if (scene)
    {
        scene->AddIntermediateRenderer(renderer, renderer->GetWorldAABB());
        return renderer;
    }
    delete renderer;  // no scene draws it
    return nullptr;
}
} // namespace

MeshIntermediateRenderer::MeshIntermediateRenderer() : RendererBase(kRendererIntermediate)
{
}

MeshIntermediateRenderer::~MeshIntermediateRenderer()
{
    m_IsVisibleInScene = false;
    // This can point at m_Properties, a member that is destroyed before the base class destructor
    // runs, so the pointer is cleared first.
    m_CustomProperties = nullptr;
    // Leaving the mesh's user list keeps the mesh from later calling OnAssetDeleted on a freed
    // renderer.
    m_MeshNode.RemoveFromList();
}

void MeshIntermediateRenderer::OnAssetDeleted()
{
    // The renderer stays in the list that owns it; with a null mesh, Render returns without
    // drawing.
    m_MeshNode.RemoveFromList();
    m_Mesh = nullptr;
}

void* MeshIntermediateRenderer::Allocate(size_t size, bool sorted)
{
    MemoryPool& pool = RendererPool(sorted);
    // A request larger than the pool's block gets null, which the operators turn into bad_alloc.
    // That covers a larger derived class that inherits operator new without a pool of its own.
    return size <= size_t(pool.GetBlockSize()) ? pool.Allocate() : nullptr;
}

void* MeshIntermediateRenderer::operator new(size_t size)
{
    void* block = Allocate(size, false);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void MeshIntermediateRenderer::operator delete(void* block, size_t)
{
    if (block)
        RendererPool(false).Deallocate(block);
}

// This pair hides the inherited one, which would take the block from the plain pool, sized for the
// base class. The destructor is virtual, so deleting through a base pointer still picks the
// matching operator delete and returns the block to the sorted pool.
void* MeshIntermediateRendererWithDistanceSortingOrder::operator new(size_t size)
{
    void* block = Allocate(size, true);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void MeshIntermediateRendererWithDistanceSortingOrder::operator delete(void* block, size_t)
{
    if (block)
        RendererPool(true).Deallocate(block);
}

void MeshIntermediateRenderer::Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                          Material* material, int layer, bool castShadows, bool receiveShadows,
                                          int subMeshIndex)
{
    m_Mesh = mesh;
    // Joining the mesh's user list is what brings the OnAssetDeleted call. Without a mesh, the
    // node leaves any list an earlier Initialize put it in.
    if (mesh)
        mesh->AddIntermediateUser(m_MeshNode);
    else
        m_MeshNode.RemoveFromList();
    // For a mesh with three sub-meshes, index 5 or -1 becomes 0. Without a mesh the index is kept
    // as given, as there is nothing to check it against.
    if (mesh && (subMeshIndex < 0 || subMeshIndex >= int(mesh->GetSubMeshCount())))
        subMeshIndex = 0;
    m_SubMeshIndex = subMeshIndex;
    // The material is kept as an ID, not a pointer, so this renderer holds no pointer that could
    // dangle if the material is destroyed before the draw. Zero stands for no material.
    m_Material = material ? material->GetInstanceID() : 0;
    m_Layer = layer >= 0 && layer <= 31 ? layer : 0;
    m_CastShadows = castShadows;
    m_ReceiveShadows = receiveShadows;
    m_TransformInfo.worldMatrix = matrix;
    ClassifyScale(matrix, m_TransformInfo.transformType, m_TransformInfo.invScale);
    m_TransformInfo.localAABB = localBounds;
    m_TransformInfo.worldAABB = TransformAABBByMatrix(localBounds, matrix);
    RendererBecameVisible();
    // Both boxes and the matrix are final at this point, and UpdateTransformInfo is empty in this
    // class, so the flags are cleared to show that nothing is left to compute.
    m_TransformDirty = false;
    m_BoundsDirty = false;
}

void MeshIntermediateRenderer::SetPropertyBlock(const MaterialPropertyBlock& block)
{
    m_Properties = block;
    // The pointer refers to the renderer's own copy, so it stays valid for the renderer's
    // lifetime. The hash is updated last, once the new block is in place.
    m_CustomProperties = &m_Properties;
    UpdateCustomPropertiesHash();
}

MaterialReference MeshIntermediateRenderer::GetMaterial(int) const
{
    return m_Material;
}

void MeshIntermediateRenderer::Render(int, const ChannelAssignments& channels)
{
    if (!m_Mesh || !IsGfxDevice())
        return;
    // The properties must reach the device before the draw call that uses them.
    if (m_CustomProperties)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    DrawMeshRaw(channels, *m_Mesh, m_SubMeshIndex);
}

MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, Material* material,
                                                      int layer, bool castShadows, bool receiveShadows,
                                                      int subMeshIndex, IntermediateRenderers* list)
{
    // Without a mesh the renderer is still created and queued with a zero box, but its Render
    // draws nothing.
    const AABB bounds = mesh ? mesh->GetBounds() : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    return AddMeshIntermediateRendererWithBounds(matrix, mesh, bounds, material, layer, castShadows, receiveShadows,
                                                 subMeshIndex, list);
}

MeshIntermediateRenderer* AddMeshIntermediateRendererWithBounds(const Matrix4x4f& matrix, Mesh* mesh,
                                                                const AABB& localBounds, Material* material,
                                                                int layer, bool castShadows, bool receiveShadows,
                                                                int subMeshIndex, IntermediateRenderers* list)
{
    MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
    renderer->Initialize(matrix, mesh, localBounds, material, layer, castShadows, receiveShadows, subMeshIndex);
    // The layer is read back from the renderer because Initialize may have changed it: a requested
    // layer of 40 is queued as 0.
    return AddToList(renderer, renderer->GetLayer(), list);
}

MeshIntermediateRenderer* AddMeshIntermediateRendererWithDistanceSortingOrder(
    const Matrix4x4f& matrix, Mesh* mesh, int16_t distanceSortingOrder, const AABB& localBounds, Material* material,
    int layer, bool castShadows, bool receiveShadows, int subMeshIndex, IntermediateRenderers* list)
{
    auto* renderer = new MeshIntermediateRendererWithDistanceSortingOrder();
    // The order is set before AddToList, so it is already in place when the list receives the
    // renderer.
    renderer->SetDistanceSortingOrder(distanceSortingOrder);
    renderer->Initialize(matrix, mesh, localBounds, material, layer, castShadows, receiveShadows, subMeshIndex);
    return AddToList(renderer, renderer->GetLayer(), list);
}
