/*
 * Draws one mesh per renderer and merges neighbouring entries of a draw run into shared draws
 * where their data agrees. Mesh and transform messages only set dirty flags; the next call to
 * GetMeshForRendering acts on them and yields either the cached mesh or a copy with the scale
 * applied. RenderMultiple takes the entry at the front of the run as head, gathers the entries
 * that can join it, and tries a static or dynamic batch. When the batch is refused, the gathered
 * entries are drawn singly. The looked-up meshes are kept in one array shared by the scans and the
 * dynamic draw.
 */
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Components/MeshDrawing.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(MeshRenderer)

int ClampSubMesh(const Mesh& mesh, int subsetIndex)
{
    // With three sub-meshes, index 7 becomes 2 and index -1 becomes 0. With none, last is -1 and
    // the inner max keeps the clamp range valid, but the result 0 then names no sub-mesh, so
    // callers check the count first.
    const int last = static_cast<int>(mesh.GetSubMeshCount()) - 1;
    return std::clamp(subsetIndex, 0, std::max(last, 0));
}

// Draws one sub-mesh of the mesh's shared buffer.
void DrawMeshRaw(const ChannelAssignments& channels, Mesh& mesh, int subsetIndex)
{
    if (mesh.GetSubMeshCount() == 0)
        return;
    // The buffer is asked for by the channels the pass reads. Without one nothing is drawn and no
    // error is raised.
    VBO* vbo = mesh.GetSharedVBO(channels.GetSourceMask());
    if (!vbo)
        return;
    const SubMesh& subMesh = mesh.GetSubMesh(static_cast<uint32_t>(ClampSubMesh(mesh, subsetIndex)));
    vbo->DrawVBO(channels, subMesh.firstByte, subMesh.indexCount, static_cast<GfxPrimitiveType>(subMesh.topology),
                 subMesh.firstVertex, subMesh.vertexCount);
}

namespace
{
// Dynamic batching limits: small meshes only, and what one batch buffer holds.
constexpr uint32_t kDynamicBatchMaxVertices = 300;
// Limits vertices times channels, so a pass that reads more channels accepts smaller meshes: 3
// channels allow 300 vertices, 6 channels only 150.
constexpr uint32_t kDynamicBatchMaxChannelValues = 900;
constexpr int kBatchMaxVertexTotal = 65535;
constexpr int kBatchMaxIndexTotal = 32000;
// A scaled copy is reused while its scale stays within this of the new one.
constexpr float kScaleReuseEpsilon = 0.00001f;

MeshRenderer& Receiver(Object* receiver)
{
    return *static_cast<MeshRenderer*>(receiver);
}

int CountBits(uint32_t mask)
{
    return __builtin_popcount(mask);
}

bool FitsDynamicBatch(const Mesh& mesh, const SubMesh& subMesh, int neededChannels)
{
    // The batch draw hands vertex and index data to the device mesh by mesh, so compressed streams
    // and meshes without an index buffer are refused. With 4 channels needed, 225 vertices still
    // pass (900 values) and 226 do not.
    return mesh.GetStreamCompression() == 0 && !mesh.GetIndexBuffer().empty() &&
           subMesh.vertexCount <= kDynamicBatchMaxVertices &&
           subMesh.vertexCount * uint32_t(neededChannels) <= kDynamicBatchMaxChannelValues;
}

int IndexCountForBatch(const SubMesh& subMesh, bool firstInGroup)
{
    // Strips are joined with degenerate triangles.
    const bool strip = subMesh.topology == kPrimitiveTriangleStripDeprecated;
    // Joining costs one extra index for the first strip and three for each later one. Strips of 10
    // and 8 indices count as 11 + 11 = 22; other topologies add nothing.
    return int(subMesh.indexCount) + (strip ? (firstInGroup ? 1 : 3) : 0);
}
} // namespace

// The scale flag starts out set, so the first GetMeshForRendering of a renderer outside a static
// batch takes the slow path and looks at the transform's scale.
MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererMesh),
      m_Mesh(0),
      m_CachedMesh(nullptr),
      m_MeshNode(this),
      m_ScaledMesh(nullptr),
      m_ScaledMeshDirty(true),
      m_MeshWasModified(false)
{
}

MeshRenderer::~MeshRenderer()
{
    // The hidden copy belongs to this renderer alone, and the node must leave the mesh's user list
    // before the memory it sits in is freed.
    DestroyScaledMesh();
    m_MeshNode.RemoveFromList();
}

void MeshRenderer::InitializeClass()
{
    // The transform handler receives the change mask as its integer parameter; the other three
    // ignore their data and only mark state for later.
    RegisterMessageCallback(
        ClassID(MeshRenderer), kOnTransformChanged,
        [](Object* receiver, int, MessageData& data) { Receiver(receiver).OnTransformChanged(data.GetInt()); },
        kIntMessageParameter);
    RegisterMessageCallback(
        ClassID(MeshRenderer), kOnDidModifyMeshBounds,
        [](Object* receiver, int, MessageData&) { Receiver(receiver).OnMeshBoundsChanged(); }, 0);
    RegisterMessageCallback(
        ClassID(MeshRenderer), kOnDidModifyMeshDelete,
        [](Object* receiver, int, MessageData&) { Receiver(receiver).OnMeshDeleted(); }, ClassID(Mesh));
    RegisterMessageCallback(
        ClassID(MeshRenderer), kOnDidModifyMesh,
        [](Object* receiver, int, MessageData&) { Receiver(receiver).OnMeshChanged(); }, 0);
}

// No stored fields of its own: Renderer's under its own root type name.
template <class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(MeshRenderer)

void MeshRenderer::OnTransformChanged(int changeMask)
{
    // Moving or rotating leaves the copy usable; only the scale bit sends the next look-up back to
    // comparing scales.
    if (changeMask & kScaleChanged)
        m_ScaledMeshDirty = true;
    TransformChanged(changeMask);
}

void MeshRenderer::OnMeshBoundsChanged()
{
    // After an earlier update the stored world matrix may have its scale taken out. Marking the
    // transform dirty makes UpdateTransformInfo fetch the full matrix again before it computes the
    // world box from the new bounds.
    m_TransformDirty = true;
    BoundsChanged();
}

void MeshRenderer::OnMeshDeleted()
{
    // The ID in m_Mesh is kept. A scaled copy may outlive its source for a while, but
    // GetMeshForRenderingSlow returns null before it considers the copy.
    m_CachedMesh = nullptr;
    m_MeshNode.RemoveFromList();
}

void MeshRenderer::OnMeshChanged()
{
    // Two flags are needed: the first leads the next look-up past its early return, the second
    // stops it from reusing the copy merely because the scale is unchanged.
    m_ScaledMeshDirty = true;
    m_MeshWasModified = true;
    m_TransformDirty = true;
    BoundsChanged();
}

void MeshRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Resolves the ID held in m_Mesh, which is not among the transferred fields.
    UpdateCachedMesh();
}

void MeshRenderer::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    DestroyScaledMesh();
}

void MeshRenderer::SetSubsetIndex(int materialIndex, int subsetIndex)
{
    Super::SetSubsetIndex(materialIndex, subsetIndex);
    // Once subset indices are set the renderer draws from a static batch, for which no scaled copy
    // is made, so an existing one is dropped.
    DestroyScaledMesh();
}

int MeshRenderer::GetMeshID() const
{
    Mesh* mesh = GetCachedMesh();
    return mesh ? static_cast<int>(mesh->GetMeshID()) : 0;
}

Mesh* MeshRenderer::GetScaledMesh() const
{
    // Goes through the ID each time, so a copy destroyed elsewhere gives null here instead of a
    // dangling pointer.
    return m_ScaledMesh ? dynamic_object_cast<Mesh>(Object::IDToPointer(m_ScaledMesh->mesh)) : nullptr;
}

void MeshRenderer::SetSharedMesh(InstanceID mesh)
{
    m_Mesh = mesh;
    UpdateCachedMesh();
}

void MeshRenderer::UpdateCachedMesh()
{
    // Dereferenced, not only looked up: a mesh of another file (a built-in
    // primitive) may not be loaded yet when the filter hands it over.
    Mesh* mesh = PPtr<Mesh>::DereferenceChecked(m_Mesh);
    // Compares with GetCachedMesh rather than the raw pointer, so a mesh that has detached its
    // users counts as none. Handing over the same mesh again changes nothing and keeps the static
    // batch.
    if (mesh == GetCachedMesh())
        return;
    // A renderer whose mesh changes leaves its static batch.
    if (GetCachedMesh())
        ClearSubsetIndices();
    m_ScaledMeshDirty = true;
    m_MeshWasModified = true;
    m_CachedMesh = mesh;
    m_TransformDirty = true;
    BoundsChanged();
    // The node can sit in one mesh's user list at a time, so it leaves the old list before joining
    // the new one. Until it is linked again, GetCachedMesh answers null even though m_CachedMesh
    // is set.
    m_MeshNode.RemoveFromList();
    if (mesh)
        mesh->AddObjectUser(m_MeshNode);
}

void MeshRenderer::DestroyScaledMesh()
{
    // The record and the mesh object are separate allocations, the record holding just the ID, so
    // each is released on its own.
    if (!m_ScaledMesh)
        return;
    DestroyOneObject(GetScaledMesh());
    delete m_ScaledMesh;
    m_ScaledMesh = nullptr;
    m_ScaledMeshDirty = false;
}

Mesh* MeshRenderer::GetMeshForRenderingSlow()
{
    Mesh* cached = GetCachedMesh();
    if (!cached)
        return nullptr;
    // A record without a living object means the copy was destroyed from outside; a null record
    // simply means that none was made.
    Mesh* scaledCopy = GetScaledMesh();
    if (m_ScaledMesh && !scaledCopy)
    {
        // Destroyed under us: made again below when still needed.
        delete m_ScaledMesh;
        m_ScaledMesh = nullptr;
        m_ScaledMeshDirty = true;
    }
    // A statically batched renderer leaves here with the dirty flag still set, so its scale is
    // looked at once it has left the batch.
    if (!m_ScaledMeshDirty || !m_SubsetIndices.empty())
        return scaledCopy ? scaledCopy : cached;

    m_ScaledMeshDirty = false;
    Matrix4x4f matrix;
    Matrix4x4f scale;
    float uniformScale = 1.0f;
    const uint8_t type = GetTransform().GetLocalToWorldMatrixSplitScale(matrix, scale, uniformScale);
    // Without non-uniform scale the original mesh serves, since uniform scale is handled through
    // the inverse scale. A mesh whose vertex data is not in memory cannot be copied, so it is
    // drawn as it is.
    if ((type & kNonUniformScale) == 0 || !cached->GetVertexData().GetDataPtr())
    {
        DestroyScaledMesh();
        m_MeshWasModified = false;
        return cached;
    }

    // The dirty flag says that the scale may have changed, not that it did. All 16 matrix elements
    // are compared: a change from 2.0 to 2.000005 keeps the copy, a change to 2.001 rebuilds it.
    if (scaledCopy && !m_MeshWasModified)
    {
        bool same = true;
        for (int i = 0; i < 16 && same; ++i)
            same = std::fabs(m_ScaledMesh->scale.GetPtr()[i] - scale.GetPtr()[i]) <= kScaleReuseEpsilon;
        if (same)
            return scaledCopy;
    }

    // An existing copy is refilled in place and keeps its ID; a new object is created only when
    // there is none.
    if (!scaledCopy)
    {
        scaledCopy =
            static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        if (!scaledCopy)
            return cached;
        scaledCopy->Reset();
        scaledCopy->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        // Keeps the copy hidden and out of saved scenes, since it can be rebuilt from the source
        // mesh.
        scaledCopy->SetHideFlags(kHideAndDontSave);
        m_ScaledMesh = new ScaledMesh();
        m_ScaledMesh->mesh = scaledCopy->GetInstanceID();
    }
    m_MeshWasModified = false;
    // The scale stored here is what the next comparison runs against, so it has to match the data
    // written below.
    m_ScaledMesh->scale = scale;
    // Starts from the source mesh, not from the previous copy; otherwise successive scales would
    // multiply.
    scaledCopy->CopyTransformed(*cached, scale);
    return scaledCopy;
}

void MeshRenderer::UpdateLocalAABB()
{
    AABB& local = m_TransformInfo.localAABB;
    Mesh* cached = GetCachedMesh();
    if (!cached)
    {
        // Without a mesh the box is a single point at the local origin.
        local = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        return;
    }
    const int subMeshCount = static_cast<int>(cached->GetSubMeshCount());
    // Outside a static batch the renderer covers the whole mesh. Inside one, the mesh holds other
    // renderers' geometry too, so only this renderer's own sub-meshes are joined below.
    if (m_SubsetIndices.empty() || subMeshCount == 0)
    {
        local = cached->GetBounds();
        return;
    }
    MinMaxAABB box;
    for (int i = 0; i < std::max(GetMaterialCount(), 1); ++i)
    {
        // Stored subset indices are outside data: keep them inside the mesh.
        const int subset = GetSubsetIndex(i);
        // With four sub-meshes and stored indices 1 and 9, the 9 is skipped and the box is that of
        // sub-mesh 1. If no index is usable, the whole mesh's bounds are taken after the loop.
        if (subset < 0 || subset >= subMeshCount)
            continue;
        const AABB& part = cached->GetSubMesh(uint32_t(subset)).localAABB;
        box.Encapsulate(part.GetMin());
        box.Encapsulate(part.GetMax());
    }
    local = box.IsValid() ? AABB(box) : cached->GetBounds();
}

void MeshRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    Mesh* mesh = GetMeshForRendering();
    if (!mesh || !IsGfxDevice())
        return;
    if (m_CustomProperties)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    DrawMeshRaw(channels, *mesh, subsetIndex);
}

// ---- Runs of entries

bool MeshRenderer::DrawStaticBatch(Mesh& batchMesh, VBO& vbo, const BatchInstanceData* entries,
                                   const SubMesh* const* parts, size_t count, const ChannelAssignments& channels)
{
    // A single entry gains nothing from batching; false tells the caller to draw it in its
    // one-by-one loop.
    if (count < 2)
        return false;
    GfxDevice& device = GetGfxDevice();
    IndexBufferData indices;
    batchMesh.GetIndexBufferSource(indices);
    // The first part's topology stands for the whole batch, which is why the scan stops at a part
    // with another one.
    device.BeginStaticBatching(channels, static_cast<GfxPrimitiveType>(parts[0]->topology));
    for (size_t i = 0; i < count; ++i)
    {
        const SubMesh& subMesh = *parts[i];
        device.StaticBatchMesh(int(subMesh.firstVertex), int(subMesh.vertexCount), indices, int(subMesh.firstByte),
                               int(subMesh.indexCount));
    }
    // Entry 0's matrix and type are used for the merged draw, so the entries must share one
    // transform.
    device.EndStaticBatching(vbo, entries[0].xform.GetPtr(), entries[0].xformType, batchMesh.GetAvailableChannels());
    batchMesh.SetCurrentCPUFence(device.InsertCPUFence());
    return true;
}

bool MeshRenderer::DrawDynamicBatch(const BatchInstanceData* entries, Mesh* const* meshes, size_t count,
                                    int vertexTotal, int indexTotal, const ChannelAssignments& channels,
                                    uint32_t providedChannels, int topology)
{
    if (count < 2)
        return false;
    GfxDevice& device = GetGfxDevice();
    // Each mesh is stamped with this fence in the loop, ahead of the InsertCPUFence call at the
    // end. The refusal just below returns before any mesh is stamped.
    const uint32_t fence = device.GetNextCPUFence();
    if (!device.BeginDynamicBatching(channels, providedChannels, vertexTotal, indexTotal,
                                     static_cast<GfxPrimitiveType>(topology)))
        return false;
    int lastType = entries[0].xformType;
    for (size_t i = 0; i < count; ++i)
    {
        Mesh* mesh = meshes[i];
        if (!mesh)
            continue;
        VertexBufferData vertices;
        mesh->GetVertexBufferData(vertices, channels.GetSourceMask());
        IndexBufferData indices;
        mesh->GetIndexBufferDescription(indices);
        mesh->SetCurrentCPUFence(fence);
        // Clamped in the same way as when the run was gathered, so the parts added here match the
        // vertex and index totals given to BeginDynamicBatching.
        const SubMesh& subMesh = mesh->GetSubMesh(uint32_t(ClampSubMesh(*mesh, entries[i].subsetIndex)));
        device.DynamicBatchMesh(entries[i].xform.GetPtr(), vertices, int(subMesh.firstVertex),
                                int(subMesh.vertexCount), indices, int(subMesh.firstByte), int(subMesh.indexCount));
        lastType = entries[i].xformType;
    }
    device.SetInverseScale(1.0f);
    // The vertices were transformed with their scale: draw as scaled, not as uniformly scaled.
    if (lastType & kUniformScale)
        lastType = (lastType & ~kUniformScale) | kNonUniformScale;
    device.EndDynamicBatching(lastType);
    device.InsertCPUFence();
    return true;
}

bool MeshRenderer::MergesAlikeUnderAnyChannels(const Mesh& mesh, int subsetIndex)
{
    // An index outside the mesh is rejected here rather than clamped as the draw would do.
    if (mesh.GetSubMeshCount() == 0 || subsetIndex < 0 || uint32_t(subsetIndex) >= mesh.GetSubMeshCount())
        return false;
    // Fits with every channel bound: no pass's channel count splits a run another pass merges.
    const SubMesh& subMesh = mesh.GetSubMesh(uint32_t(subsetIndex));
    return FitsDynamicBatch(mesh, subMesh, kShaderChannelCount) && int(subMesh.indexCount) < kBatchMaxIndexTotal &&
           subMesh.topology != kPrimitiveLineStrip;
}

// A few entries ahead of entry i: the fields the look-up reads.
__attribute__((always_inline)) inline void MeshRenderer::RunMeshes::PrefetchAhead(size_t i) const
{
    // Written as a sum because count is unsigned: subtracting the distance from a shorter run
    // would wrap round to a huge number.
    if (i + kRendererPrefetchAhead < count)
    {
        const auto* ahead = static_cast<const MeshRenderer*>(entries[i + kRendererPrefetchAhead].renderer);
        __builtin_prefetch(&ahead->m_SubsetIndices);
        __builtin_prefetch(&ahead->m_CachedMesh);
        __builtin_prefetch(&ahead->m_ScaledMeshDirty);
    }
}

__attribute__((always_inline)) inline Mesh* MeshRenderer::RunMeshes::Get(size_t i)
{
    // Slots below known are filled and the rest of the array is uninitialised, so gaps are filled
    // in order up to i. Asking for an entry again returns the stored mesh.
    for (; known <= i; ++known)
    {
        PrefetchAhead(known);
        meshes[known] = static_cast<MeshRenderer*>(entries[known].renderer)->GetMeshForRendering();
    }
    return meshes[i];
}

// Out of line, its state in locals: the scan runs over every entry of a
// batch, and the walk's own state would spill its registers.
size_t MeshRenderer::ScanStaticBatch(RunMeshes& run, size_t start, VBO* vbo, uint32_t needed, const SubMesh** parts)
{
    // A copy the compiler keeps in registers.
    RunMeshes local = run;
    const BatchInstanceData* entries = run.entries;
    const size_t count = run.count;
    const BatchInstanceData& head = entries[start];
    const int xformType = head.xformType;
    const int batchID = static_cast<MeshRenderer*>(head.renderer)->GetStaticBatchIndex();
    Mesh* mesh = local.Get(start);
    // The head's mesh has sub-meshes, and the batch draws from it.
    const SubMesh* subMeshes = &mesh->GetSubMesh(0);
    const int lastSubMesh = static_cast<int>(mesh->GetSubMeshCount()) - 1;
    const SubMesh& first = subMeshes[std::clamp(head.subsetIndex, 0, lastSubMesh)];
    const int topology = first.topology;
    const uint32_t provided = mesh->GetSharedVBOChannels() & needed;
    // Every part has the head's topology: one join cost for all.
    const int joinIndices = IndexCountForBatch(first, false) - int(first.indexCount);
    parts[start] = &first;
    int indexTotal = IndexCountForBatch(first, true);
    size_t end = start + 1;
    for (; end < count; ++end)
    {
        const BatchInstanceData& next = entries[end];
        auto& renderer = static_cast<MeshRenderer&>(*next.renderer);
        // The entries before end are looked up already (the head's look-up,
        // the previous passes of this loop): this one is known, or the next.
        Mesh* nextMesh;
        int nextBatchID;
        if (end < local.known)
        {
            nextMesh = local.meshes[end];
            nextBatchID = renderer.GetStaticBatchIndex();
        }
        else
        {
            local.PrefetchAhead(end);
            // Both read the same fields, before the store of the mesh (which
            // could alias them) so that they share the loads. The look-up
            // leaves those fields as they are.
            nextBatchID = renderer.GetStaticBatchIndex();
            nextMesh = renderer.GetMeshForRendering();
            local.meshes[end] = nextMesh;
            local.known = end + 1;
        }
        // The merged draw has one transform type and one combined mesh, so an entry that differs
        // in either ends the run, as does one without a mesh.
        if (next.xformType != xformType || nextBatchID != batchID || !nextMesh)
            break;
        // The batch draws the head's mesh's sub-mesh; the limit counts the entry's own.
        const SubMesh* part = &subMeshes[std::clamp(next.subsetIndex, 0, lastSubMesh)];
        const SubMesh* own = part;
        // A batch's renderers normally share the head's combined mesh, and
        // with it the buffer and channels the head's look-up settled.
        if (nextMesh != mesh)
        {
            if (nextMesh->GetSubMeshCount() == 0)
                break;
            own = &nextMesh->GetSubMesh(uint32_t(ClampSubMesh(*nextMesh, next.subsetIndex)));
            // A different mesh can join only if it resolves to the very same buffer and supplies
            // the same share of the needed channels.
            if (own->topology != topology || nextMesh->GetSharedVBO(needed) != vbo ||
                (nextMesh->GetSharedVBOChannels() & needed) != provided)
                break;
        }
        else if (own->topology != topology)
            break;
        // The entry that crosses the limit stays out and becomes the next head. Triangle lists of
        // 20000 and 9000 indices make 29000; a further 6000 would give 35000, above 32000, so the
        // run ends after two.
        indexTotal += int(own->indexCount) + joinIndices;
        if (indexTotal > kBatchMaxIndexTotal)
            break;
        parts[end] = part;
    }
    // The loop advanced only the local copy's counter. Without this write-back the next Get would
    // look up the same renderers again.
    run.known = local.known;
    return end;
}

void MeshRenderer::RenderMultiple(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels)
{
    if (count == 0 || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    // Read before the loop because a dynamic batch sets the device's inverse scale to 1; the
    // single draws below put this value back.
    const float invScale = device.GetBuiltinParamValues().GetInstanceVectorParam().w;
    // The first entry's block is applied to the entire run, so a caller should pass together only
    // entries that share their properties.
    const MaterialPropertyBlock* block = static_cast<MeshRenderer*>(entries[0].renderer)->GetCustomProperties();
    if (block)
        device.SetMaterialProperties(*block);
    BuildSettings* build = GetBuildSettings();
    const bool dynamicBatching = build && build->GetEnableDynamicBatching();
    const uint32_t needed = channels.GetSourceMask();
    const int neededCount = CountBits(needed);
    dynamic_array<Mesh*> meshes(kMemTempAlloc);
    if (!meshes.resize_uninitialized(count))
        return;
    RunMeshes run{entries, count, meshes.data(), 0};
    // Made at the first static batch: each entry's sub-mesh for the draw.
    dynamic_array<const SubMesh*> parts(kMemTempAlloc);

    size_t start = 0;
    while (start < count)
    {
        const BatchInstanceData& head = entries[start];
        auto* headRenderer = static_cast<MeshRenderer*>(head.renderer);
        Mesh* mesh = run.Get(start);
        VBO* vbo = mesh ? mesh->GetSharedVBO(needed) : nullptr;
        // An entry with nothing to draw is stepped over and never becomes a head.
        if (!mesh || !vbo || mesh->GetSubMeshCount() == 0)
        {
            ++start;
            continue;
        }
        const SubMesh& subMesh = mesh->GetSubMesh(uint32_t(ClampSubMesh(*mesh, head.subsetIndex)));
        const int topology = subMesh.topology;
        const uint32_t provided = mesh->GetSharedVBOChannels() & needed;
        const int batchID = headRenderer->GetStaticBatchIndex();
        size_t end = start + 1;

        if (batchID != 0)
        {
            // Sized for the whole run and indexed by the entry's position in it, so later static
            // batches reuse the same array.
            if (parts.empty() && !parts.resize_uninitialized(count))
                return;
            end = ScanStaticBatch(run, start, vbo, needed, parts.data());
            if (DrawStaticBatch(*mesh, *vbo, entries + start, parts.data() + start, end - start, channels))
            {
                start = end;
                continue;
            }
        }
        else if (dynamicBatching && FitsDynamicBatch(*mesh, subMesh, neededCount) &&
                 int(subMesh.indexCount) < kBatchMaxIndexTotal && topology != kPrimitiveLineStrip)
        {
            // The totals begin with the head and grow only for accepted entries, so they describe
            // exactly the entries from start up to end.
            int vertexTotal = int(subMesh.vertexCount);
            int indexTotal = IndexCountForBatch(subMesh, true);
            while (end < count)
            {
                const BatchInstanceData& next = entries[end];
                auto* renderer = static_cast<MeshRenderer*>(next.renderer);
                Mesh* nextMesh = run.Get(end);
                if (next.xformType != head.xformType || renderer->GetStaticBatchIndex() != 0 || !nextMesh ||
                    nextMesh->GetSubMeshCount() == 0)
                    break;
                const SubMesh& part = nextMesh->GetSubMesh(uint32_t(ClampSubMesh(*nextMesh, next.subsetIndex)));
                if (part.topology != topology || !FitsDynamicBatch(*nextMesh, part, neededCount))
                    break;
                // Tested before adding, so an entry that does not fit leaves the totals untouched.
                // With 31990 indices gathered, a 12-index list would reach 32002 and ends the run.
                if (vertexTotal + int(part.vertexCount) > kBatchMaxVertexTotal ||
                    indexTotal + IndexCountForBatch(part, false) > kBatchMaxIndexTotal)
                    break;
                // The batch is begun with a single set of provided channels, so each mesh must
                // supply the same ones as the head.
                if (!nextMesh->GetSharedVBO(needed) || (nextMesh->GetSharedVBOChannels() & needed) != provided)
                    break;
                vertexTotal += int(part.vertexCount);
                indexTotal += IndexCountForBatch(part, false);
                ++end;
            }
            if (DrawDynamicBatch(entries + start, meshes.data() + start, end - start, vertexTotal, indexTotal,
                                 channels, provided, topology))
            {
                start = end;
                continue;
            }
        }

        // One draw per entry.
        for (size_t i = start; i < end; ++i)
        {
            auto* renderer = static_cast<MeshRenderer*>(entries[i].renderer);
            Mesh* single = renderer->GetMeshForRendering();
            if (!single || !single->GetSharedVBO(needed))
                continue;
            if (block)
                device.SetMaterialProperties(*block);
            // Scale, matrix and properties are set for each draw, since a batch drawn earlier in
            // this call may have left other values on the device.
            device.SetInverseScale(invScale);
            device.SetWorldMatrixAndType(entries[i].xform.GetPtr(), entries[i].xformType);
            DrawMeshRaw(channels, *single, entries[i].subsetIndex);
        }
        // The end lies at least one past start, so the walk moves forward even when nothing could
        // be drawn.
        start = end;
    }
}
