/*
 * Implements the parts of the graphics device that need no particular graphics API, and plain
 * defaults for calls such a device may leave alone. The larger parts are skinning passes, static
 * and dynamic batching, statistics, the list of live vertex buffers and two immediate-mode shapes.
 * Skinning and batching run as begin, add and end; their state lives in the device between the
 * calls, so two passes of one kind cannot overlap. A batch ends in a draw from a vertex buffer.
 * The functions at the end manage the global device pointers and the thread that owns the real
 * device.
 */
#include "Runtime/GraphicsDevice/GfxDevice.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"

#include <algorithm>
#include <cstring>

#include <atomic>
#include <emmintrin.h>
#include <memory>

namespace
{
// Texture IDs start above the few the engine reserves; compute buffer IDs at 1.
std::atomic<TextureID> s_TextureIDCounter{10};
// CreateComputeBufferID returns the old value plus one, so starting at 0 makes the first ID 1 and
// leaves 0 free.
std::atomic<ComputeBufferID> s_ComputeBufferIDCounter{0};

// What GetGfxDevice returns. It may differ from the real device below, which is set when another
// object does the actual rendering.
GfxDevice* s_GfxDevice = nullptr;
// Written before a worker starts, or by the worker itself before it replays a
// command, so no lock guards them.
GfxDevice* s_RealGfxDevice = nullptr;
// Written by the worker thread when it takes the device, read by any thread.
std::atomic<uint32_t> s_RealGfxDeviceOwner{0};

// Shared by the Record methods of this class, which report the error and change no state.
void LogNoRecording()
{
    ErrorString("GfxDevice does not support recording");
}

// The corners of a regular dodecahedron around the unit sphere: four rings of
// five directions, top ring first.
const float kDodecahedronRings[4][5][2] = {
    {{0.607f, 0.0f}, {0.188f, 0.577f}, {-0.491f, 0.357f}, {-0.491f, -0.357f}, {0.188f, -0.577f}},
    {{0.982f, 0.0f}, {0.304f, 0.934f}, {-0.795f, 0.577f}, {-0.795f, -0.577f}, {0.304f, -0.934f}},
    {{0.795f, 0.577f}, {-0.304f, 0.934f}, {-0.982f, 0.0f}, {-0.304f, -0.934f}, {0.795f, -0.577f}},
    {{0.491f, 0.357f}, {-0.188f, 0.577f}, {-0.607f, 0.0f}, {-0.188f, -0.577f}, {0.491f, -0.357f}},
};
// One height for each ring; the lower two mirror the upper two. Together with the table above it
// puts a corner at distance 1 from the centre: for ring 0, 0.607² + 0.795² is about 1.
const float kDodecahedronRingZ[4] = {0.795f, 0.188f, -0.188f, -0.795f};

// Names a corner by ring and place in the ring. The x and y come from
// kDodecahedronRings[ring][index], the z from kDodecahedronRingZ[ring].
struct Corner
{
    int ring;
    int index;
};

// The 12 faces, each counter-clockwise seen from outside, top pentagon first.
// Ring 0 corner k joins ring 1 corner k; ring 1 corner k touches ring 2
// corners k - 1 and k; ring 2 corner k joins ring 3 corner k.
const Corner kDodecahedronFaces[12][5] = {
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
    {{0, 1}, {0, 0}, {1, 0}, {2, 0}, {1, 1}},
    {{0, 2}, {0, 1}, {1, 1}, {2, 1}, {1, 2}},
    {{0, 3}, {0, 2}, {1, 2}, {2, 2}, {1, 3}},
    {{0, 4}, {0, 3}, {1, 3}, {2, 3}, {1, 4}},
    {{0, 0}, {0, 4}, {1, 4}, {2, 4}, {1, 0}},
    {{1, 0}, {2, 4}, {3, 4}, {3, 0}, {2, 0}},
    {{1, 1}, {2, 0}, {3, 0}, {3, 1}, {2, 1}},
    {{1, 2}, {2, 1}, {3, 1}, {3, 2}, {2, 2}},
    {{1, 3}, {2, 2}, {3, 2}, {3, 3}, {2, 3}},
    {{1, 4}, {2, 3}, {3, 3}, {3, 4}, {2, 4}},
    {{3, 0}, {3, 4}, {3, 3}, {3, 2}, {3, 1}},
};
} // namespace

// Counts the primitives an index count yields and drops incomplete ones. Ten indices give 3
// triangles, 8 strip triangles, 4 triangles from two whole quads, 5 lines, 9 line-strip segments
// or 10 points.
int GetPrimitiveCount(int indexCount, GfxPrimitiveType type)
{
    switch (type)
    {
        case kPrimitiveTriangles: return indexCount / 3;
        case kPrimitiveTriangleStripDeprecated: return indexCount > 2 ? indexCount - 2 : 0;
        // Counted as triangles, two for a quad. Dividing first drops a partial quad: 7 / 4 * 2 is
        // 2, while 7 * 2 / 4 would give 3.
        case kPrimitiveQuads: return indexCount / 4 * 2;
        case kPrimitiveLines: return indexCount / 2;
        case kPrimitiveLineStrip: return indexCount > 1 ? indexCount - 1 : 0;
        case kPrimitivePoints: return indexCount;
    }
    // A topology not listed above counts as no primitives.
    return 0;
}

GfxDevice::GfxDevice()
{
    ResetBaseState();
    TextureHandleTable::Initialize();
}

// Buffers still alive belong to their owners: the list's end only unlinks them.
GfxDevice::~GfxDevice()
{
    // BeginStaticBatching allocates these two blocks on first use and keeps them for later
    // batches. The room for sorting lies inside the ranges block, so it has no free of its own.
    ZARVO_FREE(m_StaticBatch.indices, kMemBatchedGeometry);
    ZARVO_FREE(m_StaticBatch.ranges, kMemBatchedGeometry);
}

// Brings statistics, frame flags and built-in parameter indices to their starting values. The
// batching and skinning state is not touched, so this does not end a pass that is open.
void GfxDevice::ResetBaseState()
{
    m_Stats = GfxDeviceStats();
    m_SavedStats = GfxDeviceStats();
    m_ActiveRenderTextureID = 0;
    m_InsideFrame = false;
    m_IsRecording = false;
    m_IsThreadable = false;
    m_InvertProjectionMatrix = false;
    m_DepthPrepassed = false;
    m_BackBufferDepthFormat = 0;
    // Afterwards each entry points at the same member table and none is null, so the indices can
    // be read through the pointer before a shader has supplied its own.
    for (const BuiltinShaderParamIndices*& indices : m_BuiltinParamIndices)
        indices = &m_NullParamIndices;
}

// Plugin code can change graphics state without the device knowing. The state is invalidated
// before the event and again after it, so that neither side relies on values the other has
// replaced.
void GfxDevice::BeforePluginEvent()
{
    InvalidateState();
}

void GfxDevice::AfterPluginEvent()
{
    InvalidateState();
}

void GfxDevice::SetMaxBufferedFrames(int frames)
{
    m_MaxBufferedFrames = frames;
}

// Flips the device projection in place and records the direction for shaders in the x of the
// projection parameters. The matrix is not rebuilt from a source, so the stored flag has to match
// what has been done to it.
void GfxDevice::SetInvertProjectionMatrix(bool invert)
{
    // Needed for correctness and not just speed: the negations below toggle, so a second call with
    // the same value would undo the first.
    if (m_InvertProjectionMatrix == invert)
        return;
    m_InvertProjectionMatrix = invert;
    m_BuiltinParamValues.GetWritableVectorParam(kShaderVecProjectionParams).x = invert ? -1.0f : 1.0f;
    // Elements 5 and 13 change sign, the y scale and the y translation of a matrix stored by
    // columns.
    Matrix4x4f& deviceProjection = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj);
    deviceProjection[5] = -deviceProjection[5];
    deviceProjection[13] = -deviceProjection[13];
}

void GfxDevice::RecordSetBlendState(const DeviceBlendState*, const GfxRecordedFloat&)
{
    LogNoRecording();
}

// Splits the packed transform type: the low two bits are the mode and bit 2 is the backface flag.
// A value of 6, binary 110, gives mode 2 with backface set.
void GfxDevice::SetWorldMatrixAndType(const float matrix[16], int transformType)
{
    SetWorldMatrix(matrix);
    SetNormalizationBackface(transformType & 3, ((transformType >> 2) & 1) != 0);
}

void GfxDevice::SetInverseScale(float invScale)
{
    // The scale goes into w and the other three components are written as zero, so the parameter
    // cannot carry anything else.
    m_BuiltinParamValues.SetInstanceVectorParam(Vector4f(0.0f, 0.0f, 0.0f, invScale));
}

void GfxDevice::RecordSetMaterial(const GfxRecordedVector&, const GfxRecordedVector&, const GfxRecordedVector&,
                                  const GfxRecordedVector&, const GfxRecordedFloat&)
{
    LogNoRecording();
}

void GfxDevice::RecordSetColor(const GfxRecordedVector&)
{
    LogNoRecording();
}

void GfxDevice::SetTextureName(TextureID, const char*)
{
}

void GfxDevice::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    // Replaces the whole block; properties from an earlier call that the new block lacks do not
    // stay behind.
    m_MaterialProperties = block;
}

GpuProgram* GfxDevice::CreateGpuProgram(const EngineString&, GpuProgramCreateResult&)
{
    // Program kinds are recognised by the GPU program code, which this player
    // does not have yet: report the failure rather than hand out an empty program.
    ErrorString("Cannot create GPU program: this player has no GPU program support yet");
    return nullptr;
}

void GfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    // A GpuProgram is always one of the program classes that this device
    // created; without them no program can exist to reach here.
    if (program)
        ErrorString("DestroyGpuProgram: no GPU program support in this player");
}

int GfxDevice::RegisterConstantBuffer(int, int)
{
    return -1;
}

void GfxDevice::RecordEnableFog(int, const GfxRecordedFloat&, const GfxRecordedFloat&, const GfxRecordedFloat&,
                                const GfxRecordedVector&)
{
    LogNoRecording();
}

// Accepts null. The buffer leaves the live list before it is destroyed, so no walk over the list
// can reach a dead object.
void GfxDevice::DeleteVBO(VBO* vbo)
{
    if (!vbo)
        return;
    VBO::UnlinkFromDevice(vbo);
    delete vbo;
}

// Puts a buffer on the live list, which the calls for all VBOs below walk. Unlinking first means
// that registering a buffer again moves it to the front instead of linking its one node twice.
void GfxDevice::OnCreateVBO(VBO* vbo)
{
    if (!vbo)
        return;
    VBO::UnlinkFromDevice(vbo);
    m_LiveVBOs.push_front(vbo->m_LiveListNode);
}

void GfxDevice::ReleaseDynamicStreamsOfAllVBOs()
{
    for (VBO& vbo : m_LiveVBOs)
        vbo.ReleaseDynamicStreams();
}

void GfxDevice::RecreateAllVBOsAfterContextLoss()
{
    for (VBO& vbo : m_LiveVBOs)
        vbo.RecreateAfterContextLoss();
}

void GfxDevice::ReservedOperationOnAllVBOs()
{
    for (VBO& vbo : m_LiveVBOs)
        vbo.ReservedOperation();
    GetDynamicVBO().RecreateAfterContextLoss();
}

// Walks the list to count it, so the cost grows with the number of buffers.
size_t GfxDevice::GetLiveVBOCount() const
{
    size_t count = 0;
    for (const VBO& vbo : m_LiveVBOs)
    {
        (void)vbo;
        ++count;
    }
    return count;
}

// One skinned mesh of a pass. It is held by unique_ptr because a running job keeps the address of
// info: the vector may move its pointers, but the object itself stays where it is until
// EndSkinning clears the list.
struct GfxDevice::SkinJob
{
    SkinMeshInfo info;
    VBO* vbo = nullptr;  // mapped until the pass ends; null when the record has its own destination
};

namespace
{
// Entry point handed to the scheduler. SkinMesh also calls it directly when a job cannot be
// submitted, so both paths skin in the same way.
uint32_t RunSkinJob(void* userData)
{
    CpuSkinningService::Get().Skin(*static_cast<SkinMeshInfo*>(userData));
    return 0;
}
} // namespace

// Opens a pass for at most maxSkinCount meshes. While a pass has a job group, a second begin is
// ignored and the first limit stands.
void GfxDevice::BeginSkinning(int maxSkinCount)
{
    if (m_SkinJobGroup >= 0 || maxSkinCount <= 0)
        return;
    JobScheduler* scheduler = GetJobScheduler();
    // A group of -1 means there is none. The pass still works, with SkinMesh doing the skinning on
    // the calling thread.
    m_SkinJobGroup = scheduler ? scheduler->BeginGroup(maxSkinCount) : -1;
    m_SkinJobLimit = maxSkinCount;
    m_SkinJobs.reserve(size_t(maxSkinCount));
}

// Queues one mesh and returns whether it was accepted. The contents of skin are moved out at the
// start, so the caller should not rely on them afterwards. With a vbo the result goes into its
// mapped stream 0, without one into the destination the record already names.
bool GfxDevice::SkinMesh(SkinMeshInfo& skin, VBO* vbo)
{
    auto job = std::make_unique<SkinJob>();
    job->info = std::move(skin);
    // More jobs than the pass was opened for would overflow its group.
    if (int(m_SkinJobs.size()) >= m_SkinJobLimit)
    {
        ErrorString(Format("SkinMesh: more than the %d skinned meshes this pass was begun for", m_SkinJobLimit));
        return false;
    }
    if (vbo)
    {
        // The buffer stays mapped after this method returns, since the job may still be writing to
        // it. EndSkinning unmaps it.
        VertexStreamMapping mapping;
        if (!vbo->MapVertexStream(mapping, 0))
            return false;
        // The job writes vertexCount vertices of the record's stride.
        if (mapping.data == nullptr || mapping.stride != job->info.outStride ||
            mapping.vertexCount < job->info.vertexCount)
        {
            // The job is about to be dropped, so EndSkinning will not see this buffer and the
            // mapping has to be given back here.
            vbo->UnmapVertexStream(0);
            return false;
        }
        job->info.outVertices = mapping.data;
        job->vbo = vbo;
    }
    // Reached with a null destination when no vbo was given and the record has none either.
    if (!job->info.outVertices)
        return false;
    // Taken before the move below empties job. The address remains valid, because moving a
    // unique_ptr does not move what it points to.
    SkinMeshInfo* info = &job->info;
    // Stored before it is submitted, so the record is already owned by the pass when a worker
    // starts on it.
    m_SkinJobs.push_back(std::move(job));
    JobScheduler* scheduler = GetJobScheduler();
    // Skins at once on this thread when there is no group or no scheduler, or when the scheduler
    // turns the job down. Either way the mesh is done by the end of the pass.
    if (m_SkinJobGroup < 0 || !scheduler || !scheduler->SubmitJob(m_SkinJobGroup, RunSkinJob, info, nullptr))
        RunSkinJob(info);
    return true;
}

// Closes the pass in a fixed order: wait for the jobs, unmap the buffers they wrote to, then free
// the records. Unmapping or freeing earlier would pull memory from under a running job.
void GfxDevice::EndSkinning()
{
    if (m_SkinJobGroup >= 0)
    {
        if (JobScheduler* scheduler = GetJobScheduler())
            scheduler->WaitForGroup(m_SkinJobGroup);
    }
    m_SkinJobGroup = -1;
    // With the limit at zero, SkinMesh refuses meshes until the next BeginSkinning.
    m_SkinJobLimit = 0;
    for (const std::unique_ptr<SkinJob>& job : m_SkinJobs)
    {
        if (job->vbo)
            job->vbo->UnmapVertexStream(0);
    }
    m_SkinJobs.clear();
}

namespace
{
// Copies count indices with offset added, eight, four and two at a time:
// each 16-bit lane wraps on its own, as a GPU reads them. Nothing past the
// source's count is read.
void CopyIndicesRebased(uint16_t* dst, const uint16_t* src, int count, uint16_t offset)
{
    const __m128i add = _mm_set1_epi16(static_cast<short>(offset));
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), add));
    // At most seven indices are left after the loop, so the steps of four, two and one each run
    // once at most. A count of 15 is copied as 8 + 4 + 2 + 1.
    if (i + 4 <= count)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i),
                         _mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), add));
        i += 4;
    }
    if (i + 2 <= count)
    {
        int32_t pair;
        // Moves two indices as one 32-bit value. Going through memcpy keeps this valid when src is
        // aligned to 2 bytes only.
        std::memcpy(&pair, src + i, sizeof(pair));
        pair = _mm_cvtsi128_si32(_mm_add_epi16(_mm_cvtsi32_si128(pair), add));
        std::memcpy(dst + i, &pair, sizeof(pair));
        i += 2;
    }
    if (i < count)
        dst[i] = static_cast<uint16_t>(src[i] + offset);
}

// Appends a strip after the indices already in dst (count of them): two
// degenerate triangles join it to the previous one, and an odd strip gets its
// last index again so the next one starts with the same winding. Returns the
// new count.
int AppendStrip(uint16_t* dst, int count, const uint16_t* src, int stripCount, uint16_t offset)
{
    // The first strip of a batch has nothing to be joined to, and an empty strip has no first
    // index to join with.
    const bool stitch = count > 0 && stripCount > 0;
    if (stitch)
    {
        // With 4 indices ending in 3, joining the strip 0, 1, 2 with an offset of 4 writes 3, 4,
        // then 4, 5, 6, and repeats the 6 because the strip is odd. The count goes from 4 to 10.
        dst[count] = dst[count - 1];
        dst[count + 1] = static_cast<uint16_t>(src[0] + offset);
        count += 2;
    }
    CopyIndicesRebased(dst + count, src, stripCount, offset);
    count += stripCount;
    if (stitch && (stripCount & 1))
    {
        dst[count] = dst[count - 1];
        ++count;
    }
    return count;
}

// Room a strip may need beyond its own indices when it is joined.
constexpr int kStripJoinIndices = 3;

// Tells whether a range lies inside the index data. An odd byte offset is refused because it would
// split a 16-bit index. The sum is made in 64 bits so that it cannot overflow: byte 12 with 6
// indices needs a data.count of at least 12.
bool IndexRangeIsInside(const IndexBufferData& data, int firstIndexByte, int indexCount)
{
    if (!data.indices || firstIndexByte < 0 || indexCount < 0 || (firstIndexByte & 1))
        return false;
    return static_cast<int64_t>(firstIndexByte / 2) + indexCount <= data.count;
}

int ChunkModeForTopology(GfxPrimitiveType topology)
{
    switch (topology)
    {
        case kPrimitiveTriangleStripDeprecated: return kChunkIndexedTriangleStrip;
        case kPrimitiveQuads: return kChunkQuadsAsTriangles;
        case kPrimitiveLines: return kChunkIndexedLines;
        case kPrimitivePoints: return kChunkIndexedPoints;
        default: return kChunkIndexedTriangles;
    }
}

const float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

// Adds a finished batch to the statistics with the ticks spent since its begin call. When
// statistics are off it returns before reading the timer.
void GfxDevice::AddBatchStatistics(uint64_t startTicks, int primitives, int vertices, int calls)
{
    if (!m_Stats.IsActive())
        return;
    m_Stats.AddBatch(primitives, vertices, calls);
    m_Stats.GetWritableDrawStats().batchTicks += static_cast<int64_t>(GetElapsedTicks(startTicks));
}

// Starts a static batch. The device keeps a pointer to channels, not a copy, so the caller's
// object must live until EndStaticBatching. Two buffers are allocated by the first batch and
// reused by later ones.
void GfxDevice::BeginStaticBatching(const ChannelAssignments& channels, GfxPrimitiveType topology)
{
    StaticBatch& batch = m_StaticBatch;
    if (!batch.indices)
        batch.indices = static_cast<uint16_t*>(
            ZARVO_MALLOC_ALIGNED(kMemBatchedGeometry, kMaxStaticBatchIndices * sizeof(uint16_t), 32));
    // The ranges, as many again for sorting them, and their sort keys.
    if (!batch.ranges)
        batch.ranges = static_cast<uint64_t*>(ZARVO_MALLOC_ALIGNED(
            kMemBatchedGeometry, kMaxStaticBatchRanges * (2 * sizeof(uint64_t) + sizeof(uint32_t)), 16));
    batch.startTicks = GetPerformanceTicks();
    batch.channels = &channels;
    batch.topology = topology;
    batch.indexCount = 0;
    batch.vertexCount = 0;
    batch.meshCount = 0;
    // The largest value, so that the first mesh's firstVertex wins the minimum in StaticBatchMesh.
    batch.firstVertex = 0xFFFFFFFFu;
    batch.vertexEnd = 0;
    batch.rangeCount = 0;
    batch.rangeSource = nullptr;
    // A strip's pieces are joined by extra indices: those are copied as they come.
    batch.rangesPending = batch.ranges != nullptr && topology != kPrimitiveTriangleStripDeprecated;
    // Without the index buffer the batch stays inactive and the later calls do nothing. Missing
    // ranges are no such obstacle: indices are then copied as they come.
    batch.active = batch.indices != nullptr;
}

// Turns the recorded ranges into real indices at the start of the batch buffer. It runs when a
// mesh cannot be recorded as a range, or at the end if the ranges cannot be drawn from the source.
// Later calls return at once, because the flag is cleared.
void GfxDevice::CopyPendingStaticRanges(StaticBatch& batch)
{
    if (!batch.rangesPending)
        return;
    batch.rangesPending = false;
    const uint16_t* source = static_cast<const uint16_t*>(batch.rangeSource);
    uint16_t* out = batch.indices;
    for (int i = 0; i < batch.rangeCount; ++i)
    {
        // The upper half of an entry is a byte offset, halved here to an index; the lower half is
        // the number of indices.
        const uint32_t first = uint32_t(batch.ranges[i] >> 32) / 2, count = uint32_t(batch.ranges[i]);
        std::memcpy(out, source + first, size_t(count) * sizeof(uint16_t));
        out += count;
    }
}

namespace
{
// Out of the per-mesh path, which then keeps no registers for them.
__attribute__((noinline, cold)) void ReportStaticBatchRangeOutside(const IndexBufferData& indices, int firstIndexByte,
                                                                   int indexCount)
{
    ErrorString(Format("StaticBatchMesh: indices %d-%d are outside the mesh's %d", firstIndexByte / 2,
                       firstIndexByte / 2 + indexCount, indices.count));
}

__attribute__((noinline, cold)) void ReportStaticBatchFull(int indexCount)
{
    ErrorString(Format("StaticBatchMesh: %d more indices do not fit the batch of %d", indexCount,
                       GfxDevice::kMaxStaticBatchIndices));
}
} // namespace

// Adds one mesh and returns the batch's index total. A refused mesh leaves the total as it was.
// Where possible just the index range is noted, in the hope that the end of the batch can draw
// straight from the source and copy nothing.
int GfxDevice::StaticBatchMesh(int firstVertex, int vertexCount, const IndexBufferData& indices, int firstIndexByte,
                               int indexCount)
{
    StaticBatch& batch = m_StaticBatch;
    if (!batch.active)
        return batch.indexCount;
    if (!IndexRangeIsInside(indices, firstIndexByte, indexCount) || firstVertex < 0 || vertexCount < 0)
    {
        ReportStaticBatchRangeOutside(indices, firstIndexByte, indexCount);
        return batch.indexCount;
    }
    // Leaves room for three joining indices whatever the topology, so AppendStrip cannot run past
    // the buffer. The sum is in 64 bits because indexCount comes from the caller.
    if (static_cast<int64_t>(batch.indexCount) + indexCount + kStripJoinIndices > kMaxStaticBatchIndices)
    {
        ReportStaticBatchFull(indexCount);
        return batch.indexCount;
    }
    batch.vertexCount += vertexCount;
    batch.firstVertex = std::min(batch.firstVertex, static_cast<uint32_t>(firstVertex));
    // The end is exclusive: a mesh with firstVertex 40 and 8 vertices raises it to 48.
    batch.vertexEnd = std::max(batch.vertexEnd, static_cast<uint32_t>(firstVertex) + static_cast<uint32_t>(vertexCount));
    const uint16_t* source = static_cast<const uint16_t*>(indices.indices) + firstIndexByte / 2;
    // A range can be recorded as long as nothing has been copied yet, it comes from the same index
    // data as the first, and the table has room. The first mesh that fails this switches the rest
    // of the batch to copying.
    if (batch.rangesPending && (batch.rangeCount == 0 || indices.indices == batch.rangeSource) &&
        batch.rangeCount < kMaxStaticBatchRanges)
    {
        batch.rangeSource = indices.indices;
        // The byte offset goes into the upper 32 bits and the count into the lower. Offset 12 with
        // 6 indices becomes 0x0000000C00000006.
        batch.ranges[batch.rangeCount++] = uint64_t(uint32_t(firstIndexByte)) << 32 | uint32_t(indexCount);
        // Counted as if copied, so the size check holds for recorded ranges too, and a later copy
        // lands right behind them.
        batch.indexCount += indexCount;
    }
    else if (batch.topology == kPrimitiveTriangleStripDeprecated)
        batch.indexCount = AppendStrip(batch.indices, batch.indexCount, source, indexCount, 0);
    else
    {
        // The earlier ranges have to be written first: they fill the buffer up to indexCount,
        // which is where this mesh goes. After the first time the call does nothing.
        CopyPendingStaticRanges(batch);
        std::memcpy(batch.indices + batch.indexCount, source, static_cast<size_t>(indexCount) * sizeof(uint16_t));
        batch.indexCount += indexCount;
    }
    ++batch.meshCount;
    return batch.indexCount;
}

// Draws the batch and adds it to the statistics. It tries to merge the recorded ranges into one
// that the vertex buffer already holds; failing that, it draws from the copied indices. A batch
// without meshes sets no matrix and draws nothing.
void GfxDevice::EndStaticBatching(VBO& vbo, const float matrix[16], int transformType, uint32_t)
{
    StaticBatch& batch = m_StaticBatch;
    if (!batch.active)
        return;
    batch.active = false;
    if (batch.meshCount == 0)
        return;
    SetWorldMatrixAndType(matrix, transformType);
    bool fromSource = false;
    if (batch.rangesPending)
    {
        uint64_t* ranges = batch.ranges;
        int count = batch.rangeCount;
        // Sorting changes the order in which the meshes are drawn, so it is done only when that
        // order does not matter.
        if (count > 1 && DrawOrderIsFree())
        {
            // In the order of their first bytes: the mesh's own.
            uint64_t* sorted = ranges + kMaxStaticBatchRanges;
            // The block from BeginStaticBatching holds the ranges, the same number again for the
            // sorted copy, and then the 32-bit keys, so sorting allocates no range storage here.
            uint32_t* firstBytes = reinterpret_cast<uint32_t*>(sorted + kMaxStaticBatchRanges);
            for (int i = 0; i < count; ++i)
                firstBytes[i] = uint32_t(ranges[i] >> 32);
            // The ranks are positions in the unsorted table, lowest first byte first, so the
            // ranges are gathered through them into the second part of the block.
            const uint32_t* ranks = batch.sorter.Sort(firstBytes, size_t(count), false).GetRanks();
            for (int i = 0; i < count; ++i)
                sorted[i] = ranges[ranks[i]];
            std::memcpy(ranges, sorted, size_t(count) * sizeof(uint64_t));
        }
        // Ranges that follow each other in the source become one.
        int joined = 0;
        for (int i = 1; i < count; ++i)
        {
            const uint64_t previous = ranges[joined];
            // Compares the end of the previous range with the start of this one, in bytes. Offset
            // 12 with 6 indices ends at 12 + 6 * 2 = 24, so a range starting at 24 joins it.
            // Adding the new count changes the lower half and leaves the start alone.
            if ((previous >> 32) + uint32_t(previous) * 2 == (ranges[i] >> 32))
                ranges[joined] = previous + uint32_t(ranges[i]);
            else
                ranges[++joined] = ranges[i];
        }
        batch.rangeCount = count = joined + 1;
        const uint32_t firstByte = uint32_t(ranges[0] >> 32), indexCount = uint32_t(ranges[0]);
        // A single range that the buffer already holds needs no copy and is drawn from its own
        // index buffer. Gaps between ranges, or indices the buffer lacks, lead to the copy below.
        if (count == 1 && vbo.HoldsIndexRange(firstByte, indexCount))
        {
            batch.rangesPending = false;
            vbo.DrawVBO(*batch.channels, firstByte, indexCount, batch.topology, batch.firstVertex, batch.vertexCount);
            fromSource = true;
        }
        else
            CopyPendingStaticRanges(batch);
    }
    if (!fromSource)
        vbo.DrawCustomIndexed(*batch.channels, batch.indices, batch.indexCount, batch.topology, batch.firstVertex,
                              batch.vertexEnd, batch.vertexCount);
    // The index count is the same on both paths, since recorded ranges were added to it as they
    // came.
    AddBatchStatistics(batch.startTicks, GetPrimitiveCount(batch.indexCount, batch.topology), batch.vertexCount,
                       batch.meshCount);
}

namespace
{
// Out of the per-mesh path: formatting a message there made every mesh pay
// for the registers it needs.
[[gnu::cold, gnu::noinline]] void ReportDynamicBatchChannel(int channel, bool pastTheData)
{
    if (pastTheData)
        ErrorString(Format("DynamicBatchMesh: channel %d reaches past the mesh's vertex data", channel));
    else
        ErrorString(Format("DynamicBatchMesh: the mesh has no channel %d that the batch draws", channel));
}
} // namespace

// Resets the batch and asks the dynamic vertex buffer for a chunk large enough for the given
// limits. Returns false if there is none, and the batch then refuses meshes. As with static
// batches, channels is kept by pointer and must live until the end call.
bool GfxDevice::BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, int maxVertices,
                                     int maxIndices, GfxPrimitiveType topology)
{
    DynamicBatch& batch = m_DynamicBatch;
    batch = DynamicBatch();
    batch.startTicks = GetPerformanceTicks();
    batch.channels = &channels;
    batch.channelMask = channelMask;
    batch.topology = topology;
    batch.vertexCapacity = maxVertices;
    // Quads are stored as triangles, six indices for four. A limit of 8 quad indices becomes 8 / 4
    // * 6 = 12.
    batch.indexCapacity = topology == kPrimitiveQuads ? maxIndices / 4 * 6 : maxIndices;
    batch.stride = GetDefaultVertexStride(channelMask);
    // The position bit is added for this choice alone. A batch whose own mask lacks positions is
    // still refused when a mesh or sprite is added.
    batch.transform = ChooseVertexTransform(channelMask | (1u << kShaderChannelVertex));
    static_assert(sizeof(batch.channelList) == kShaderChannelCount, "one place per channel");
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (channelMask & (1u << channel))
        {
            // Lists the channels in ascending order with their sizes, so checking a mesh walks the
            // channels in use and not all of them.
            batch.channelList[batch.channelCount] = int8_t(channel);
            batch.channelBytes[batch.channelCount++] = int8_t(GetDefaultChannelByteSize(channel));
        }
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // No chunk: the caller draws its meshes one by one.
    batch.active = GetDynamicVBO().GetChunk(channelMask, maxVertices, batch.indexCapacity,
                                            ChunkModeForTopology(topology), &vertices, &indices);
    batch.vertices = static_cast<uint8_t*>(vertices);
    batch.indices = indices;
    return batch.active;
}

// Checks that the mesh has each channel the batch draws and that the last vertex read ends inside
// its data, then keeps the source pointers for the transform. The result is remembered, so meshes
// sharing a buffer and vertex range are checked once in a row.
bool GfxDevice::CheckDynamicBatchChannels(const VertexBufferData& vertices, int firstVertex, int vertexCount)
{
    DynamicBatch& batch = m_DynamicBatch;
    // The remembered check is dropped first. DynamicBatchMesh accepts no negative firstVertex, so
    // -1 cannot match and a failed check is not mistaken for a good one.
    batch.checkedBuffer = nullptr;
    batch.checkedFirstVertex = -1;
    const uint64_t lastVertex = static_cast<uint64_t>(firstVertex + vertexCount - 1);
    for (int i = 0; i < batch.channelCount; ++i)
    {
        const int channel = batch.channelList[i];
        const uint8_t* data = vertices.ChannelData(channel);
        if (!data)
        {
            ReportDynamicBatchChannel(channel, false);
            return false;
        }
        const int stride = vertices.ChannelStride(channel);
        // A description that runs past its own data would make the transform
        // read beyond the mesh.
        const uint64_t end = static_cast<uint64_t>(data - vertices.buffer) + lastVertex * stride +
                             static_cast<uint64_t>(batch.channelBytes[i]);
        // The end is the channel's offset, plus the last vertex times the stride, plus the
        // channel's size. At offset 12, stride 32 and 12 bytes, ten vertices need 12 + 9 * 32 + 12
        // = 312 bytes. With no vertices nothing is read and the test is skipped.
        if (vertexCount > 0 && end > vertices.bufferSize)
        {
            ReportDynamicBatchChannel(channel, true);
            return false;
        }
        // Already moved on to firstVertex, so the transform starts at element 0 of these pointers.
        batch.checkedSources.data[channel] = data + static_cast<size_t>(firstVertex) * stride;
        batch.checkedSources.stride[channel] = stride;
    }
    batch.checkedBuffer = vertices.buffer;
    batch.checkedBufferSize = vertices.bufferSize;
    batch.checkedFirstVertex = firstVertex;
    batch.checkedVertexCount = vertexCount;
    return true;
}

// Appends a mesh with its vertices moved by matrix and its indices rebased onto the batch. Returns
// the number of vertices added, or 0 on refusal. The checks come before the first write, so a
// refused mesh leaves the batch's vertices and indices as they were.
int GfxDevice::DynamicBatchMesh(const float matrix[16], const VertexBufferData& vertices, int firstVertex,
                                int vertexCount, const IndexBufferData& indices, int firstIndexByte, int indexCount)
{
    DynamicBatch& batch = m_DynamicBatch;
    if (!batch.active)
        return 0;
    const bool quads = batch.topology == kPrimitiveQuads;
    const int writtenIndices = quads ? indexCount / 4 * 6 : indexCount;
    // Includes the indices that may join a strip to the one before it, and is held in 64 bits so a
    // large count cannot wrap below the capacity.
    const int64_t neededIndices = static_cast<int64_t>(batch.indexCount) + writtenIndices +
                                  (batch.topology == kPrimitiveTriangleStripDeprecated ? kStripJoinIndices : 0);
    if (firstVertex < 0 || vertexCount < 0 || static_cast<int64_t>(firstVertex) + vertexCount > vertices.vertexCount ||
        !IndexRangeIsInside(indices, firstIndexByte, indexCount))
    {
        ErrorString("DynamicBatchMesh: the vertex or index range is outside the mesh");
        return 0;
    }
    if (static_cast<int64_t>(batch.vertexCount) + vertexCount > batch.vertexCapacity ||
        neededIndices > batch.indexCapacity || (writtenIndices > 0 && !batch.indices))
    {
        ErrorString("DynamicBatchMesh: the mesh does not fit the batch");
        return 0;
    }
    // Skips the channel check when buffer, size and vertex range are those of the last good check;
    // checkedSources then still fits this mesh.
    if ((vertices.buffer != batch.checkedBuffer || vertices.bufferSize != batch.checkedBufferSize ||
         firstVertex != batch.checkedFirstVertex || vertexCount != batch.checkedVertexCount) &&
        !CheckDynamicBatchChannels(vertices, firstVertex, vertexCount))
        return 0;
    if (!(batch.channelMask & (1u << kShaderChannelVertex)))
    {
        ErrorString("DynamicBatchMesh: the batch draws no positions");
        return 0;
    }

    // May wrap on purpose. With 10 vertices in the batch and firstVertex 100 it is -90, or 65446
    // in 16 bits; the mesh's index 100 then becomes 65546, which wraps to 10.
    const uint16_t offset = static_cast<uint16_t>(batch.vertexCount - firstVertex);
    const uint16_t* source = static_cast<const uint16_t*>(indices.indices) + firstIndexByte / 2;
    uint16_t* out = batch.indices + batch.indexCount;
    if (quads)
    {
        uint16_t* end = ConvertQuadIndicesToTriangles(out, writtenIndices * 2, source, indexCount / 4);
        // The conversion keeps the mesh's own numbering, so the offset is added to its output in a
        // second pass.
        for (uint16_t* index = out; index != end; ++index)
            *index = static_cast<uint16_t>(*index + offset);
        batch.indexCount += writtenIndices;
    }
    else if (batch.topology == kPrimitiveTriangleStripDeprecated)
        batch.indexCount = AppendStrip(batch.indices, batch.vertexCount > 0 ? batch.indexCount : 0, source,
                                       indexCount, offset);
    else
    {
        CopyIndicesRebased(out, source, indexCount, offset);
        batch.indexCount += indexCount;
    }

    uint8_t* vertexOut = batch.vertices + static_cast<size_t>(batch.vertexCount) * batch.stride;
    // Writes the vertices in the batch's layout, read through the pointers the channel check
    // stored. The positions are in the batch's space from here on.
    batch.transform(batch.checkedSources, vertexOut, matrix, vertexCount);
    batch.vertexCount += vertexCount;
    ++batch.meshCount;
    return vertexCount;
}

// Hands back the chunk with the sizes really used and draws it. The release has to come before the
// draw, which takes just the channels and relies on those sizes.
void GfxDevice::EndDynamicBatching(int transformType)
{
    DynamicBatch& batch = m_DynamicBatch;
    if (!batch.active)
        return;
    batch.active = false;
    StreamingVertexBuffer& buffer = GetDynamicVBO();
    buffer.ReleaseChunk(batch.vertexCount, batch.indexCount);
    // The vertices were transformed as they were added, so applying a mesh matrix again would move
    // them twice.
    SetWorldMatrixAndType(kIdentityMatrix, transformType);
    buffer.DrawChunk(*batch.channels);
    // Quads were expanded into triangles.
    const int primitives = batch.topology == kPrimitiveQuads ? batch.indexCount / 3
                                                             : GetPrimitiveCount(batch.indexCount, batch.topology);
    // Two quads are 12 stored indices and 12 / 3 = 4 triangles. The quad rule of GetPrimitiveCount
    // would treat them as unexpanded and give 6.
    AddBatchStatistics(batch.startTicks, primitives, batch.vertexCount, batch.meshCount);
}

int GfxDevice::GetDynamicBatchIndexCount() const
{
    return m_DynamicBatch.indexCount;
}

int GfxDevice::GetStaticBatchIndexCount() const
{
    return m_StaticBatch.indexCount;
}

// Appends a sprite of interleaved positions and texture coordinates, with one colour for all its
// vertices. Returns the vertices added, or 0 on refusal. Unlike a mesh it must go into a batch of
// triangles, and its indices are examined one by one.
int GfxDevice::DynamicBatchSprite(const float matrix[16], const void* spriteVertices, int vertexCount,
                                  const uint16_t* indices, int indexCount, uint32_t color)
{
    DynamicBatch& batch = m_DynamicBatch;
    if (!batch.active)
        return 0;
    constexpr int kSpriteVertexSize = 20;  // position, uv
    if (vertexCount < 0 || indexCount < 0 || (vertexCount > 0 && !spriteVertices) || (indexCount > 0 && !indices) ||
        batch.topology != kPrimitiveTriangles)
    {
        ErrorString("DynamicBatchSprite: the sprite's vertices or indices are missing, or the batch is not of triangles");
        return 0;
    }
    if (static_cast<int64_t>(batch.vertexCount) + vertexCount > batch.vertexCapacity ||
        static_cast<int64_t>(batch.indexCount) + indexCount > batch.indexCapacity || (indexCount > 0 && !batch.indices))
    {
        ErrorString("DynamicBatchSprite: the sprite does not fit the batch");
        return 0;
    }
    // Runs before anything is written. An index past the sprite would, once rebased, point at
    // vertices that belong to another mesh of the batch or to none.
    for (int i = 0; i < indexCount; ++i)
    {
        if (indices[i] >= vertexCount)
        {
            ErrorString("DynamicBatchSprite: an index is past the sprite's vertices");
            return 0;
        }
    }
    if (!(batch.channelMask & (1u << kShaderChannelVertex)))
    {
        ErrorString("DynamicBatchSprite: the batch draws no positions");
        return 0;
    }
    // Sprites carry no normals or tangents, so these constants stand in when the batch draws those
    // channels. A stride of 0 below makes all vertices read the same value.
    static const float kNormal[3] = {0, 0, -1};
    static const float kTangent[4] = {1, 0, 0, -1};
    const uint8_t* source = static_cast<const uint8_t*>(spriteVertices);
    auto wanted = [&](int channel) { return (batch.channelMask & (1u << channel)) != 0; };
    // A sprite's indices count from its own first vertex, so the offset is simply the number of
    // vertices already in the batch.
    CopyIndicesRebased(batch.indices + batch.indexCount, indices, indexCount,
                       static_cast<uint16_t>(batch.vertexCount));
    batch.indexCount += indexCount;
    uint8_t* vertexOut = batch.vertices + static_cast<size_t>(batch.vertexCount) * batch.stride;
    // Channels the batch does not draw are passed as null. Texture coordinates begin 12 bytes in,
    // behind three position floats.
    TransformVerticesInterleaved(source, kSpriteVertexSize,
                                 wanted(kShaderChannelNormal) ? reinterpret_cast<const uint8_t*>(kNormal) : nullptr, 0,
                                 wanted(kShaderChannelColor) ? reinterpret_cast<const uint8_t*>(&color) : nullptr, 0,
                                 wanted(kShaderChannelTexCoord0) ? source + 12 : nullptr, kSpriteVertexSize, nullptr, 0,
                                 wanted(kShaderChannelTangent) ? reinterpret_cast<const uint8_t*>(kTangent) : nullptr,
                                 0, vertexOut, matrix, vertexCount);
    batch.vertexCount += vertexCount;
    ++batch.meshCount;
    return vertexCount;
}

void GfxDevice::AddBatchingStats(int batchedTris, int batchedVerts, int batchedCalls)
{
    m_Stats.AddBatch(batchedTris, batchedVerts, batchedCalls);
}

void GfxDevice::SetRenderTargetsWithFlags(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                          int mipLevel, int cubeFace, uint32_t)
{
    // The flags are dropped here and the call is the same as one without them.
    SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
}

void GfxDevice::ClearActiveSurfacesClearedFlag()
{
}

void GfxDevice::ClearSurfaceClearedFlag(RenderSurfaceHandle)
{
}

void GfxDevice::ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle)
{
}

RenderSurfaceHandle GfxDevice::GetBackBufferColorSurface()
{
    return m_BackBufferColor;
}

RenderSurfaceHandle GfxDevice::GetBackBufferDepthSurface()
{
    return m_BackBufferDepth;
}

void GfxDevice::SetBackBufferColorSurface(RenderSurfaceBase* surface)
{
    m_BackBufferColor = RenderSurfaceHandle(surface);
}

void GfxDevice::SetBackBufferDepthSurface(RenderSurfaceBase* surface)
{
    m_BackBufferDepth = RenderSurfaceHandle(surface);
}

// Both sides are held against the one render texture limit; the last two arguments play no part.
bool GfxDevice::IsRenderTargetSizeSupported(int width, int height, int, int)
{
    const int maxSize = GetGraphicsCaps().maxRenderTextureSize;
    return width <= maxSize && height <= maxSize;
}

void GfxDevice::SetSurfaceFlags(RenderSurfaceHandle, uint32_t, uint32_t)
{
}

// The counter is atomic, so threads can create IDs at the same time without a lock. It starts at
// 10 and the result is one more than the old value, so the first ID is 11. FreeTextureID does
// nothing, so a freed ID is not handed out again.
TextureID GfxDevice::CreateTextureID()
{
    return s_TextureIDCounter.fetch_add(1) + 1;
}

void GfxDevice::FreeTextureID(TextureID)
{
}

intptr_t GfxDevice::CreateExternalTextureFromNative(intptr_t nativeTexture)
{
    return nativeTexture;
}

void GfxDevice::UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture)
{
    TextureHandleTable::UpdateTexture(texture, nativeTexture);
}

SparseTextureInfo GfxDevice::CreateSparseTexture(TextureID, int, int, int, int, int)
{
    return SparseTextureInfo();
}

void GfxDevice::UploadSparseTextureTile(TextureID, int, int, int, const uint8_t*, int, int)
{
}

void GfxDevice::PresentFrameWithStereo(RenderSurfaceHandle)
{
    PresentFrame();
}

bool GfxDevice::HandleInvalidState()
{
    return true;
}

void GfxDevice::ResetDynamicResources()
{
}

// The three fence methods fit together: fences are all 0 and waiting on one returns at once, so
// callers need no special case for a device without them.
uint32_t GfxDevice::InsertCPUFence()
{
    return 0;
}

uint32_t GfxDevice::GetNextCPUFence()
{
    return 0;
}

void GfxDevice::WaitOnCPUFence(uint32_t)
{
}

void GfxDevice::AcquireThreadOwnership()
{
}

void GfxDevice::ReleaseThreadOwnership()
{
}

// Draws a cube or a sphere-like solid around (x, y, z) through the immediate calls. For the cube,
// scale is half the edge: 0.5 gives edges of length 1.
void GfxDevice::ImmediateShape(float x, float y, float z, float scale, int shape)
{
    if (shape == kImmediateShapeCube)
    {
        const float s = scale;
        // Each face: four (u, v) corners in the face's plane, counter-clockwise from outside.
        const float cornersA[4][2] = {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
        const float cornersB[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        // Six faces of four corners, 24 vertices in all. The two corner tables run in opposite
        // directions, so that opposite faces both wind outwards.
        ImmediateBegin(kPrimitiveQuads);
        ImmediateNormal(0.0f, 0.0f, 0.0f);
        for (const auto& c : cornersA) // z - s
            ImmediateVertex(x + c[0] * s, y + c[1] * s, z - s);
        for (const auto& c : cornersB) // z + s
            ImmediateVertex(x + c[0] * s, y + c[1] * s, z + s);
        for (const auto& c : cornersA) // x - s, (y, z)
            ImmediateVertex(x - s, y + c[0] * s, z + c[1] * s);
        for (const auto& c : cornersB) // x + s
            ImmediateVertex(x + s, y + c[0] * s, z + c[1] * s);
        for (const auto& c : cornersB) // y - s, (x, z)
            ImmediateVertex(x + c[0] * s, y - s, z + c[1] * s);
        for (const auto& c : cornersA) // y + s
            ImmediateVertex(x + c[0] * s, y + s, z + c[1] * s);
        ImmediateEnd();
        return;
    }
    if (shape == kImmediateShapeSphere)
    {
        // A dodecahedron whose faces touch the sphere of radius scale.
        const float radius = 1.258408f * scale;
        // Face centres lie about 0.795 from the middle of the unit solid, and 0.795 × 1.258408 is
        // about 1. That is why the factor makes the faces, and not the corners, sit at distance
        // scale.
        ImmediateBegin(kPrimitiveTriangles);
        ImmediateNormal(0.0f, 0.0f, 0.0f);
        for (const auto& face : kDodecahedronFaces)
        {
            for (int triangle = 0; triangle < 3; ++triangle)
            {
                // Fans a pentagon out from its first corner: 0-1-2, 0-2-3 and 0-3-4. Twelve faces
                // give 36 triangles and 108 vertices.
                const Corner corners[3] = {face[0], face[triangle + 1], face[triangle + 2]};
                for (const Corner& c : corners)
                {
                    const float* d = kDodecahedronRings[c.ring][c.index];
                    ImmediateVertex(x + radius * d[0], y + radius * d[1], z + radius * kDodecahedronRingZ[c.ring]);
                }
            }
        }
        ImmediateEnd();
        return;
    }
    LogMessage("Unknown ImmediateShape", 0, __FILE__, __LINE__, kLogModeOutOfMemory, 0, 0);
}

// False tells the caller that no recording was started.
bool GfxDevice::BeginRecording()
{
    return false;
}

bool GfxDevice::EndRecording(GfxDisplayList**)
{
    return false;
}

void GfxDevice::AfterDrawCall()
{
}

void GfxDevice::SetActiveContext(void*)
{
}

void GfxDevice::ResetFrameStats()
{
    m_Stats.ResetCounters();
}

void GfxDevice::BeginFrameStats()
{
    m_Stats.BeginFrameTimer();
}

void GfxDevice::EndFrameStats()
{
    m_Stats.EndRenderFrameTimer();
}

// There is one place to save to, so a second save overwrites the first and pairs of save and
// restore cannot be nested.
void GfxDevice::SaveDrawStats()
{
    GfxStatsSnapshotCopy(m_SavedStats, m_Stats);
    // The main-thread counters are copied in a step of their own after the snapshot.
    // RestoreDrawStats takes the same two steps the other way round, and the pair has to stay
    // matched.
    m_SavedStats.CopyMainThreadCounters(m_Stats);
}

void GfxDevice::RestoreDrawStats()
{
    GfxStatsSnapshotCopy(m_Stats, m_SavedStats);
    m_Stats.CopyMainThreadCounters(m_SavedStats);
}

void GfxDevice::SynchronizeStats()
{
}

int GfxDevice::GetCurrentTargetWidth() const
{
    return 0;
}

int GfxDevice::GetCurrentTargetHeight() const
{
    return 0;
}

void GfxDevice::SetCurrentTargetSize(int, int)
{
}

void GfxDevice::SetCurrentWindowSize(int, int)
{
}

void GfxDevice::UnbindContextObjects()
{
}

int GfxDevice::GetDefaultRTFormat() const
{
    return 0;
}

int GfxDevice::GetDefaultHDRRTFormat() const
{
    return 2;
}

void* GfxDevice::GetNativeGfxDevice()
{
    return nullptr;
}

void* GfxDevice::GetNativeTexturePointer(TextureID)
{
    return nullptr;
}

intptr_t GfxDevice::GetNativeTextureID(TextureID texture)
{
    return TextureHandleTable::GetNativeTexture(texture);
}

void GfxDevice::IssuePluginEvent(int eventID)
{
    // Without a device the event is dropped silently.
    if (!IsGfxDevice())
        return;
    GetPluginRenderEvents().PluginsRenderEvent(eventID);
}

ComputeBufferID GfxDevice::CreateComputeBufferID()
{
    return s_ComputeBufferIDCounter.fetch_add(1) + 1;
}

void GfxDevice::FreeComputeBufferID(ComputeBufferID)
{
}

void GfxDevice::SetComputeBufferData(ComputeBufferID, const void*, size_t)
{
}

// The destination is left untouched, so the caller must not take what it holds for data from the
// buffer.
void GfxDevice::GetComputeBufferData(ComputeBufferID, void*, size_t)
{
}

void GfxDevice::CopyComputeBufferCount(ComputeBufferID, ComputeBufferID, uint32_t)
{
}

void GfxDevice::SetRandomWriteTargetTexture(int, TextureID)
{
}

void GfxDevice::SetRandomWriteTargetBuffer(int, ComputeBufferID)
{
}

void GfxDevice::ClearRandomWriteTargets()
{
}

ComputeProgramHandle GfxDevice::CreateComputeProgram(const uint8_t*, size_t)
{
    // A default handle, as no program is created.
    return ComputeProgramHandle();
}

void GfxDevice::DestroyComputeProgram(ComputeProgramHandle&)
{
}

void GfxDevice::CreateComputeConstantBuffers(unsigned, const uint32_t*, ConstantBufferHandle*)
{
}

void GfxDevice::DestroyComputeConstantBuffers(unsigned, ConstantBufferHandle*)
{
}

void GfxDevice::CreateComputeBuffer(ComputeBufferID, size_t, size_t, uint32_t)
{
}

void GfxDevice::DestroyComputeBuffer(ComputeBufferID)
{
}

void GfxDevice::UpdateComputeConstantBuffers(unsigned, ConstantBufferHandle*, uint32_t, size_t, const uint8_t*,
                                             const uint32_t*, const uint32_t*, const int*)
{
}

void GfxDevice::UpdateComputeResources(unsigned, const TextureID*, const int*, unsigned, const unsigned*, unsigned,
                                       const ComputeBufferID*, const int*, const unsigned*, unsigned,
                                       const ComputeBufferID*, const int*)
{
}

void GfxDevice::DispatchComputeProgram(ComputeProgramHandle, unsigned, unsigned, unsigned)
{
}

void GfxDevice::DrawNullGeometry(GfxPrimitiveType, int, int)
{
}

void GfxDevice::DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID, uint32_t)
{
}

void GfxDevice::SetStereoTarget(int)
{
}

// Dereferences the pointer without a test, so SetGfxDevice must have been called with a device.
// Code that may run earlier asks IsGfxDevice first.
GfxDevice& GetGfxDevice()
{
    return *s_GfxDevice;
}

// Falls back to the ordinary device when no separate real one is set, so callers need not know
// whether rendering is threaded. One of the two must exist.
GfxDevice& GetRealGfxDevice()
{
    return s_RealGfxDevice ? *s_RealGfxDevice : *s_GfxDevice;
}

// Also makes the calling thread the owner, so a worker that takes over later has to call
// SetRealGfxDeviceThreadOwner itself.
void SetRealGfxDevice(GfxDevice* device)
{
    s_RealGfxDevice = device;
    SetRealGfxDeviceThreadOwner();
}

bool IsRealGfxDevice()
{
    return s_RealGfxDevice != nullptr;
}

void SetRealGfxDeviceThreadOwner()
{
    // Relaxed order is enough for the number itself, which is just compared with a thread's own
    // ID. It does not make other data written by the old owner visible.
    s_RealGfxDeviceOwner.store(Thread::GetCurrentThreadID(), std::memory_order_relaxed);
}

// True for any thread when there is no real device, as there is then nothing to hand over.
bool IsRealGfxDeviceThreadOwner()
{
    return !s_RealGfxDevice || s_RealGfxDeviceOwner.load(std::memory_order_relaxed) == Thread::GetCurrentThreadID();
}

bool IsGfxDevice()
{
    return s_GfxDevice != nullptr;
}

// Takes ownership for the length of a scope. It acts only if take is set and a real device exists,
// and prefers the ordinary device, so that a threaded client gets the request where there is one.
GfxDeviceOwnershipScope::GfxDeviceOwnershipScope(bool take)
    : m_Device(take && IsRealGfxDevice() ? (IsGfxDevice() ? &GetGfxDevice() : &GetRealGfxDevice()) : nullptr)
{
    if (m_Device)
        m_Device->AcquireThreadOwnership();
}

GfxDeviceOwnershipScope::~GfxDeviceOwnershipScope()
{
    // Uses the pointer stored by the constructor, so the release goes to the device that was
    // acquired even if the globals have changed since.
    if (m_Device)
        m_Device->ReleaseThreadOwnership();
}

void SetGfxDevice(GfxDevice* device)
{
    // Stores the pointer and nothing more: the previous device is not deleted, and ownership stays
    // with the caller.
    s_GfxDevice = device;
}

// Binds a texture with its sampler and mip bias to the fragment stage of the real device, then its
// transform. Without an ordinary device it does nothing, even if a real one is set.
void ApplyTexEnvData(int unit, int samplerUnit, const TexEnvData& data)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetRealGfxDevice();
    device.SetTexture(kShaderFragment, unit, samplerUnit, data.textureID, data.GetDimension(), data.mipBias);
    // Units from 8 upwards get their texture but no transform.
    if (unit < 8)
        device.SetTextureTransform(unit, data.GetDimension(), data.GetTexGen(), data.IsIdentityMatrix(), data.matrix);
}
