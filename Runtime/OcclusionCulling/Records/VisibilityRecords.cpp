/*
 * Sets up and edits the records that a caller and the occlusion queries exchange. Functions given
 * a raw address align it anew on each call, while the gate functions use their GateStates as it
 * stands. Lists and buffers attached to a result are aligned when stored, so the stored pointers
 * lead straight to the records. The create call has to come before the set and get calls on the
 * same memory. Entries, gate words and buffers are kept by address, not copied, so they must live
 * as long as the record is used.
 */
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"

#include <cstring>

using namespace occlusion;

namespace occlusion
{
void ClearViewRecord(ViewRecord& view)
{
    // The fill covers clip as well, so the identity has to be written after it.
    std::memset(static_cast<void*>(&view), 0, sizeof(view));
    view.clip = IdentityMatrix();
}
} // namespace occlusion

namespace
{
template <class T>
T* Record(void* raw)
{
    return AlignRecord<T>(raw, kRecordAlignment);
}
template <class T>
const T* Record(const void* raw)
{
    return AlignRecord<const T>(const_cast<void*>(raw), kRecordAlignment);
}
} // namespace

VisibilityCamera* CreateVisibilityCamera(void* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    VisibilityCamera* camera = Record<VisibilityCamera>(buffer);
    std::memset(static_cast<void*>(camera), 0, sizeof(*camera));
    camera->clip = IdentityMatrix();
    return camera;
}

void SetVisibilityCameraTransform(void* raw, const float matrix[16], const float eye[3], int depthRange, int rowOrder)
{
    VisibilityCamera* camera = Record<VisibilityCamera>(raw);
    std::memcpy(camera->clip.m, matrix, sizeof(camera->clip.m));
    // The transpose has to come before the depth change, which works on rows 2 and 3.
    if (rowOrder == 0)
        TransposeMatrix(camera->clip);
    // The new z is (z + w) / 2: with w = 2, z values of -2, 0 and 2 become 0, 1 and 2.
    if (depthRange == 1)
        for (int c = 0; c < 4; ++c)
            camera->clip(2, c) = (camera->clip(2, c) + camera->clip(3, c)) * 0.5f;
    camera->eye = {eye[0], eye[1], eye[2]};
    camera->depthRange = depthRange;
}

void SetVisibilityCameraClipPlanes(void* raw, const float* planes, int count)
{
    VisibilityCamera* camera = Record<VisibilityCamera>(raw);
    // A count of 20 becomes 16. A negative count or null planes becomes 0, which drops the planes
    // set earlier.
    count = count < 0 || planes == nullptr ? 0 : count > kMaxExtraClipPlanes ? kMaxExtraClipPlanes : count;
    std::memcpy(camera->extraPlanes, planes, sizeof(Plane) * static_cast<std::size_t>(count));
    camera->extraPlaneCount = count;
}

IndexList* CreateIndexList(void* buffer, int* entries, int capacity, int count)
{
    if (buffer == nullptr)
        return nullptr;
    IndexList* list = Record<IndexList>(buffer);
    *list = {entries, capacity, count};
    return list;
}

void SetIndexListCount(void* list, int count)
{
    Record<IndexList>(list)->count = count;
}

int* GetIndexListEntries(void* list)
{
    return Record<IndexList>(list)->entries;
}

int IndexListCount(const void* raw)
{
    const IndexList* list = Record<IndexList>(raw);
    // With capacity 64 and count 70 the result is 64, the number of entries that were really
    // stored.
    return list->count < list->capacity ? list->count : list->capacity;
}

VisibilityResult* CreateVisibilityResult(void* buffer, IndexList* objects, void* output)
{
    // The buffer must not be null. The cluster list, filter and input start as null and are
    // attached afterwards.
    VisibilityResult* result = Record<VisibilityResult>(buffer);
    *result = {objects ? Record<IndexList>(objects) : nullptr, nullptr,
               output ? AlignRecord<OcclusionBuffer>(output, kBufferAlignment) : nullptr, nullptr, nullptr};
    return result;
}

void SetVisibilityResultClusterList(void* result, IndexList* clusters)
{
    Record<VisibilityResult>(result)->clusters = clusters ? Record<IndexList>(clusters) : nullptr;
}

IndexList* GetVisibilityResultClusterList(void* result)
{
    return Record<VisibilityResult>(result)->clusters;
}

OcclusionBuffer* GetVisibilityResultOutputBuffer(void* result)
{
    return Record<VisibilityResult>(result)->output;
}

OcclusionBuffer* CreateOcclusionBuffer(void* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    OcclusionBuffer* depth = AlignRecord<OcclusionBuffer>(buffer, kBufferAlignment);
    ClearViewRecord(depth->view);
    // Null marks the buffer as not filled yet, which RasteriseReceivers tests. The depth array
    // itself is not cleared.
    depth->depth = nullptr;
    depth->valid = 0;
    depth->maxDepth = 0.0f;
    return depth;
}

void SetQueryDiagnosticsSink(void* query, DiagnosticsSink* sink)
{
    Record<VisibilityQuery>(query)->sink = sink;
}

void SetQueryGateStates(void* query, GateStates* gates)
{
    Record<VisibilityQuery>(query)->gates = gates;
}

void InitGateStates(GateStates* view, std::uint32_t* words, std::size_t bytes, int fill)
{
    view->words = words;
    view->bytes = bytes;
    // Without fill the words keep the bits the caller put there.
    if (fill && words)
        std::memset(words, 0xFF, bytes);
}

void SetGateState(GateStates* view, int gate, bool open)
{
    // Gate 37 is bit 5 of word 1. The gate number is not checked, so it has to lie within the
    // caller's words.
    const std::uint32_t bit = 1u << (static_cast<unsigned>(gate) % 32);
    std::uint32_t& word = view->words[static_cast<unsigned>(gate) / 32];
    word = open ? word | bit : word & ~bit;
}
