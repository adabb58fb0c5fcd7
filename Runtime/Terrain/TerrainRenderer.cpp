/*
 * Splits drawing into two steps: Render queues a small renderer for each drawn patch and material,
 * and the patch's buffer is filled only when that renderer draws. Render takes the materials, then
 * lets the tree report its nodes to a visitor, which calls QueueNode. Later
 * QuadTreeNodeRenderer::Render fetches a buffer and has FillNode bring it up to date. Queued
 * renderers keep plain pointers to the terrain and the node, so both must stay alive, and the tree
 * must not be rebuilt, until the list has drawn them.
 */
#include "Runtime/Terrain/TerrainRenderer.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Transform/TransformTypes.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainPatchGeometry.h"

#include <new>

namespace
{
constexpr int kNodeRendererPoolChunk = 65536;

// Process-wide: several renderers a drawn patch every frame, so after warm-up
// a frame allocates nothing. It outlives every list that holds renderers.
MemoryPool& NodeRendererPool()
{
    // Built on the first call. Its blocks have exactly the size of a QuadTreeNodeRenderer, a limit
    // that operator new checks.
    static MemoryPool pool(false, "QuadTreeNodeRenderer", int(sizeof(QuadTreeNodeRenderer)), kNodeRendererPoolChunk,
                           kMemRenderer);
    return pool;
}
} // namespace

// Buffers of nodes no longer drawn go to the free list; drawn nodes are queued.
class TerrainRenderer::FreeListVisitor : public TerrainQuadTreeVisitor
{
public:
    // With queue false the visitor only collects buffers, as the release paths need; Render passes
    // true.
    explicit FreeListVisitor(TerrainRenderer& owner, bool queue) : m_Owner(owner), m_Queue(queue) {}
    void DrawNode(TerrainQuadTreeNode& node) override
    {
        if (m_Queue)
            m_Owner.QueueNode(node);
    }
    // A recycled buffer still holds its last patch's data, so a node that takes it needs both
    // dirty bits set before FillNode runs.
    void ReleaseBuffer(void* buffer) override { m_Owner.m_FreeBuffers.push_back(static_cast<VBO*>(buffer)); }

private:
    TerrainRenderer& m_Owner;
    bool m_Queue;
};

TerrainRenderer::TerrainRenderer(TerrainData& data, const Vector3f& position, int lightmapIndex)
    : m_Data(&data), m_Position(position), m_LightmapIndex(lightmapIndex),
      m_Materials(std::make_unique<SplatMaterialSet>(data))
{
    m_Tree.Build(data.GetHeightmap(), position);
}

TerrainRenderer::~TerrainRenderer()
{
    // ReleaseAll moves the nodes' buffers to the free list, so it has to run before
    // DeleteFreeBuffers; a buffer arriving there later would not be deleted.
    m_Materials.reset();
    FreeListVisitor visitor(*this, false);
    m_Tree.ReleaseAll(visitor);
    DeleteFreeBuffers();
}

TerrainData* TerrainRenderer::GetData() const
{
    // The data is held through a PPtr and looked up again on each call. The result is null once
    // the object is gone, hence the checks in the callers.
    return m_Data;
}

void TerrainRenderer::SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right,
                                   TerrainRenderer* bottom)
{
    // Each neighbour is kept twice: here for FillNode, which reads its heightmap, and as a tree
    // for the level-of-detail constraints. Both are plain pointers, so they must be set again
    // before a neighbour is destroyed.
    m_Neighbors[TerrainQuadTree::kLeft] = left;
    m_Neighbors[TerrainQuadTree::kTop] = top;
    m_Neighbors[TerrainQuadTree::kRight] = right;
    m_Neighbors[TerrainQuadTree::kBottom] = bottom;
    m_Tree.SetNeighbors(left ? &left->m_Tree : nullptr, top ? &top->m_Tree : nullptr,
                        right ? &right->m_Tree : nullptr, bottom ? &bottom->m_Tree : nullptr);
}

void TerrainRenderer::ComputeLOD(const TerrainLODView& view, int finestLevel, float pixelError, float basemapDistance)
{
    m_Tree.ComputeLOD(view, finestLevel, pixelError, basemapDistance);
}

void TerrainRenderer::RecomputeErrors()
{
    if (TerrainData* data = GetData())
        m_Tree.RecomputeErrors(data->GetHeightmap());
}

void TerrainRenderer::RecomputeBounds()
{
    if (TerrainData* data = GetData())
        m_Tree.RecomputeBounds(data->GetHeightmap(), m_Position);
}

void TerrainRenderer::ReloadAll()
{
    // Released ahead of the data check, so that a terrain whose data is gone still gives up its
    // buffers.
    FreeListVisitor visitor(*this, false);
    m_Tree.ReleaseAll(visitor);
    TerrainData* data = GetData();
    if (!data)
        return;
    // Destroys the old materials before new ones are made. The assignment below alone would
    // construct the new set first and destroy the old one after it.
    m_Materials->DestroyMaterials();
    m_Materials = std::make_unique<SplatMaterialSet>(*data);
    m_Tree.Build(data->GetHeightmap(), m_Position);
}

void TerrainRenderer::UnloadVertexBuffers()
{
    FreeListVisitor visitor(*this, false);
    m_Tree.ReleaseBuffersAndMarkDirty(visitor);
    DeleteFreeBuffers();
}

void TerrainRenderer::DeleteFreeBuffers()
{
    // The list is emptied even without a device, when DeleteVBO can't be called, so TakeBuffer
    // can't hand out a pointer from an earlier device.
    if (!m_FreeBuffers.empty() && IsGfxDevice())
        for (VBO* buffer : m_FreeBuffers)
            GetGfxDevice().DeleteVBO(buffer);
    m_FreeBuffers.clear();
}

void TerrainRenderer::Render(IntermediateRenderers* list, int layer, bool castShadows, Material* materialTemplate)
{
    m_List = list;
    m_Layer = layer;
    m_CastShadows = castShadows;
    // Zeroed first, so that near patches queue nothing if the call below leaves the count alone.
    m_PassCount = 0;
    m_PassMaterials = m_Materials->AcquirePassMaterials(materialTemplate, &m_PassCount);
    m_BaseMapMaterial = m_Materials->AcquireBaseMapMaterial(materialTemplate);
    FreeListVisitor visitor(*this, true);
    m_Tree.UpdateDrawnNodes(visitor);
    // The list is borrowed for this call only. The material pointers are read only by QueueNode,
    // which runs inside UpdateDrawnNodes above.
    m_List = nullptr;
}

// A near patch gets one renderer for each splat pass, a far one a single renderer with the base
// map: with m_PassCount 2, that is two against one. The renderers of a patch share its node, so
// the first to draw fills the buffer for the others.
void TerrainRenderer::QueueNode(TerrainQuadTreeNode& node)
{
    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    const bool isNear = node.flags & kTerrainNodeNear;
    const int count = isNear ? m_PassCount : 1;
    for (int i = 0; i < count; ++i)
    {
        Material* material = isNear ? m_PassMaterials[i] : m_BaseMapMaterial;
        auto* renderer = new QuadTreeNodeRenderer();
        // Takes the bounds the node has now. FillNode may replace them at draw time, which counts
        // from the next queueing on.
        renderer->Initialize(matrix, node.localBounds, material, m_Layer, m_CastShadows, true);
        renderer->Setup(this, &node);
        renderer->SetLightmapIndex(m_LightmapIndex);
        if (m_List)
            m_List->Add(renderer, renderer->GetLayer());
        else if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
            scene->AddIntermediateRenderer(renderer, renderer->GetWorldAABB());
        else
            delete renderer; // no scene draws it
    }
}

// The buffer returned last is reused first. A null result means there is no device, and the node
// renderer then skips its draw.
VBO* TerrainRenderer::TakeBuffer()
{
    if (!m_FreeBuffers.empty())
    {
        VBO* buffer = m_FreeBuffers.back();
        m_FreeBuffers.pop_back();
        return buffer;
    }
    return IsGfxDevice() ? GetGfxDevice().CreateVBO() : nullptr;
}

// Vertices and indices have separate dirty bits, so a changed stitch mask alone costs only new
// indices. When data or buffer is missing the bits stay set, and the work is done on a later draw.
void TerrainRenderer::FillNode(TerrainQuadTreeNode& node)
{
    TerrainData* data = GetData();
    auto* buffer = static_cast<VBO*>(node.vertexBuffer);
    if (!data || !buffer)
        return;
    if (node.flags & kTerrainNodeVerticesDirty)
    {
        // A side without a neighbour, or whose neighbour has lost its data, stays null.
        HeightmapNeighbors neighbors;
        auto heightmapOf = [](TerrainRenderer* renderer) -> const Heightmap* {
            TerrainData* other = renderer ? renderer->GetData() : nullptr;
            return other ? &other->GetHeightmap() : nullptr;
        };
        neighbors.left = heightmapOf(m_Neighbors[TerrainQuadTree::kLeft]);
        neighbors.right = heightmapOf(m_Neighbors[TerrainQuadTree::kRight]);
        neighbors.top = heightmapOf(m_Neighbors[TerrainQuadTree::kTop]);
        neighbors.bottom = heightmapOf(m_Neighbors[TerrainQuadTree::kBottom]);
        TerrainPatchVertex vertices[TerrainPatchGeometry::kVertexCount];
        node.localBounds = TerrainPatchGeometry::FillVertices(data->GetHeightmap(), node.x, node.y, node.level,
                                                              neighbors, vertices);
        TerrainPatchGeometry::UploadVertices(*buffer, vertices);
        // The draw record carries results to QuadTreeNodeRenderer::Render: slot 4 is written with
        // the vertices, slots 0 to 3 with the indices. It stays in the node, so a clean patch
        // draws without any refill.
        node.drawRecord[4] = TerrainPatchGeometry::kVertexCount;
        node.flags &= std::uint8_t(~kTerrainNodeVerticesDirty);
    }
    if (node.flags & kTerrainNodeIndicesDirty)
    {
        node.drawRecord[0] = 0;
        node.drawRecord[1] = TerrainPatchGeometry::UploadIndices(*buffer, node.stitchMask);
        node.drawRecord[2] = kPrimitiveTriangleStripDeprecated;
        node.drawRecord[3] = 0;
        node.flags &= std::uint8_t(~kTerrainNodeIndicesDirty);
    }
}

QuadTreeNodeRenderer::QuadTreeNodeRenderer() : RendererBase(kRendererIntermediate)
{
}

QuadTreeNodeRenderer::~QuadTreeNodeRenderer()
{
    m_IsVisibleInScene = false;
    m_CustomProperties = nullptr;
}

void* QuadTreeNodeRenderer::operator new(size_t size)
{
    MemoryPool& pool = NodeRendererPool();
    // A larger derived class would inherit this operator; it gets an exception instead of a block
    // too small for it.
    if (size > size_t(pool.GetBlockSize()))
        throw std::bad_alloc();
    return pool.Allocate();
}

void QuadTreeNodeRenderer::operator delete(void* block, size_t)
{
    if (block)
        NodeRendererPool().Deallocate(block);
}

void QuadTreeNodeRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localBounds, Material* material,
                                      int layer, bool castShadows, bool receiveShadows)
{
    // Kept as an instance ID, not a pointer, because the draw comes later than the queueing; 0
    // stands for no material.
    m_Material = material ? material->GetInstanceID() : 0;
    // Layers run from 0 to 31; anything outside, such as -1 or 32, becomes 0.
    m_Layer = layer >= 0 && layer <= 31 ? layer : 0;
    m_CastShadows = castShadows;
    m_ReceiveShadows = receiveShadows;
    m_TransformInfo.worldMatrix = matrix;
    // A translation only.
    m_TransformInfo.transformType = kNoScale;
    m_TransformInfo.invScale = 1.0f;
    m_TransformInfo.localAABB = localBounds;
    m_TransformInfo.worldAABB = TransformAABBByMatrix(localBounds, matrix);
    RendererBecameVisible();
    // Transform and bounds are complete at this point and UpdateTransformInfo does nothing, so
    // both flags must end up clear.
    m_TransformDirty = false;
    m_BoundsDirty = false;
}

MaterialReference QuadTreeNodeRenderer::GetMaterial(int) const
{
    return m_Material;
}

void QuadTreeNodeRenderer::Render(int, const ChannelAssignments& channels)
{
    if (!m_Terrain || !m_Node || !IsGfxDevice())
        return;
    // Attached this late so that a queued patch that is never drawn takes no buffer.
    if (!m_Node->vertexBuffer)
        m_Node->vertexBuffer = m_Terrain->TakeBuffer();
    auto* buffer = static_cast<VBO*>(m_Node->vertexBuffer);
    if (!buffer)
        return;
    m_Terrain->FillNode(*m_Node);
    if (m_CustomProperties)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    buffer->DrawVBO(channels, std::uint32_t(m_Node->drawRecord[0]) * 2, std::uint32_t(m_Node->drawRecord[1]),
                    GfxPrimitiveType(m_Node->drawRecord[2]), std::uint32_t(m_Node->drawRecord[3]),
                    std::uint32_t(m_Node->drawRecord[4]));
}
