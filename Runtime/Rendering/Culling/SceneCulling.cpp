// Scene culling: the renderer lists of a camera (or of a light's shadow
// casters) through the frustum planes, layers, levels of detail and per-layer
// distances, and, when the level has baked visibility data, through the
// occlusion runtime.
#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

#include "Runtime/CoreServices/Memory/StackOrTempBlock.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

CameraCullResults::CameraCullResults()
    : visibleNodes(kMemTempAlloc), objectLightIndices(kMemTempAlloc), objectLightOffsets(kMemTempAlloc),
      shadowCastingLights(kMemTempAlloc), lodMasks(kMemTempAlloc), lodFades(kMemTempAlloc),
      terrainBounds(kMemTempAlloc), terrainRenderers(kMemTempAlloc), intermediateNodes(kMemTempAlloc)
{
    // The initialiser list cannot label the elements of an array member, so each list is replaced
    // here by one made with the temporary label.
    for (dynamic_array<int>& indices : visibleIndices)
        indices = dynamic_array<int>(kMemTempAlloc);
    // CullNodeListsWithOcclusion reaches the occlusion query through this pointer. A copy of the
    // parameters still points at this object and must not outlive it; the deleted copy operations
    // keep the pointer true for the object itself.
    sceneCullParameters.results = this;
}

CameraCullResults::~CameraCullResults() = default;

// The records made here point into memory, objectEntries and clusterEntries, so none of the three
// may be reallocated while the records are in use. The caller must later read the visible static
// indices from the same array it passed as objectEntries.
bool CameraOcclusionQuery::Build(dynamic_array<int>& objectEntries, int staticCount, const VisibilityData* data)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    // One block: the two lists, the result and the depth buffer, each with its alignment slack.
    const size_t listOffset = 0;
    // Rounding an address up to the alignment skips at most kRecordAlignment - 1 bytes, so with
    // that slack a record ends before the next offset wherever the block happens to start.
    const size_t clusterOffset = listOffset + kIndexListBytes + kRecordAlignment - 1;
    const size_t resultOffset = clusterOffset + kIndexListBytes + kRecordAlignment - 1;
    const size_t bufferOffset = resultOffset + kVisibilityResultBytes + kRecordAlignment - 1;
    if (!memory.resize_uninitialized(bufferOffset + kOcclusionBufferBytes + kBufferAlignment - 1))
        return false;
    // Room for every static object, since the runtime writes its answer straight into this
    // storage; the list over it starts with a capacity of staticCount and a count of 0.
    objectEntries.resize_uninitialized(size_t(staticCount));
    // A negative count is raised to 0, because the cast to size_t below would turn it into a huge
    // size.
    const int clusterCount = std::max(0, runtime.GetClusterCount(data));
    if (!clusterEntries.resize_uninitialized(size_t(clusterCount)))
        return false;
    objects = runtime.CreateIndexList(memory.data() + listOffset, objectEntries.data(), staticCount, 0);
    clusters = runtime.CreateIndexList(memory.data() + clusterOffset, clusterEntries.data(), clusterCount, 0);
    buffer = runtime.CreateOcclusionBuffer(memory.data() + bufferOffset);
    // The result record names both the object list and the depth buffer, so it is made only when
    // both exist.
    result = objects && buffer ? runtime.CreateVisibilityResult(memory.data() + resultOffset, objects, buffer)
                               : nullptr;
    // The cluster list is optional: without it the result still stands and Build succeeds.
    if (result && clusters)
        runtime.SetVisibilityResultClusterList(result, clusters);
    return result != nullptr;
}

namespace
{
// How far the box reaches along the normal from its centre.
inline float ProjectedExtent(const Vector3f& normal, const Vector3f& extent)
{
    // The absolute values pick, axis by axis, the corner that lies farthest along the normal. A
    // normal of (0.6, -0.8, 0) and an extent of (1, 2, 3) give 0.6 + 1.6 + 0 = 2.2.
    return std::fabs(normal.x) * extent.x + std::fabs(normal.y) * extent.y + std::fabs(normal.z) * extent.z;
}

// True only when even the corner farthest along the normal is on the negative side. With normal
// (1, 0, 0), distance 5 and centre x -7, an extent of 1 gives -7 + 5 + 1 = -1, behind; an extent
// of 2 gives 0, and a box that just touches the plane is kept.
inline bool BoxBehind(const Plane& plane, const AABB& box)
{
    return Dot(plane.normal, box.m_Center) + plane.distance + ProjectedExtent(plane.normal, box.m_Extent) < 0.0f;
}

// The minimum fills the first three floats and the maximum the last three, so callers can pass out
// and out + 3 as the two corners.
void MinMaxOf(const AABB& box, float out[6])
{
    const Vector3f minimum = box.m_Center - box.m_Extent;
    const Vector3f maximum = box.m_Center + box.m_Extent;
    out[0] = minimum.x;
    out[1] = minimum.y;
    out[2] = minimum.z;
    out[3] = maximum.x;
    out[4] = maximum.y;
    out[5] = maximum.z;
}

// The runtime's camera record of the culling parameters, in the caller's buffer.
VisibilityCamera* BuildVisibilityCamera(const SceneCullingParameters& parameters, void* buffer)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    // The record lives in the caller's buffer, so the returned pointer is good only as long as
    // that buffer is.
    VisibilityCamera* camera = runtime.CreateVisibilityCamera(buffer);
    if (!camera)
        return nullptr;
    // The first six planes are not sent as clip planes; the view itself goes in as the clip matrix
    // below. Only planes from index 6 on are added: a count of 8 sends two, and the array has room
    // for the 10 - 6 = 4 that kMaxCullingPlanes allows.
    if (parameters.cullingPlaneCount > 6)
    {
        float planes[4 * (SceneCullingParameters::kMaxCullingPlanes - 6)];
        const int count = parameters.cullingPlaneCount - 6;
        for (int i = 0; i < count; ++i)
        {
            const Plane& plane = parameters.cullingPlanes[6 + i];
            planes[i * 4 + 0] = plane.normal.x;
            planes[i * 4 + 1] = plane.normal.y;
            planes[i * 4 + 2] = plane.normal.z;
            planes[i * 4 + 3] = plane.distance;
        }
        runtime.SetVisibilityCameraClipPlanes(camera, planes, count);
    }
    const float eye[3] = {parameters.position.x, parameters.position.y, parameters.position.z};
    runtime.SetVisibilityCameraTransform(camera, parameters.worldToClipMatrix.GetPtr(), eye, 0, 0);
    return camera;
}
} // namespace

// Gives the kept indices in ascending order. With no planes there are no groups, nothing can be
// behind, and every box is kept.
void FrustumCullBoxes(const SceneCullingParameters& parameters, const AABB* boxes, size_t count,
                      dynamic_array<int>& visible)
{
    // Cleared before the early return, so an empty input leaves an empty list and not the indices
    // of an earlier cull.
    visible.resize_uninitialized(0);
    if (count == 0 || !visible.resize_uninitialized(count))
        return;
    // The planes four to a group, one component per register, so that a box
    // meets four planes at once; the last group is filled out with planes
    // nothing lies behind. Each sum is taken in the order BoxBehind takes it.
    constexpr int kMaxGroups = (SceneCullingParameters::kMaxCullingPlanes + 3) / 4;
    const int planeCount = std::clamp(parameters.cullingPlaneCount, 0, SceneCullingParameters::kMaxCullingPlanes);
    // Rounded up to whole groups: 6 planes give (6 + 3) / 4 = 2 groups, that is 8 lanes, of which
    // the last two are filler.
    const int groups = (planeCount + 3) / 4;
    alignas(16) float lanes[kMaxGroups][7][4];
    for (int p = 0; p < groups * 4; ++p)
    {
        const bool real = p < planeCount;
        // A filler lane refers to plane 0 only to have something valid to bind to; none of its
        // values are used.
        const Plane& plane = parameters.cullingPlanes[real ? p : 0];
        // Points at this plane's column in its group, where a step of 4 floats moves to the next
        // component. Plane 5 starts at lanes[1][0][1], and its lane[4], the normal's y, is
        // lanes[1][1][1].
        float* lane = &lanes[p / 4][0][p % 4];
        lane[0] = real ? plane.normal.x : 0.0f;
        lane[4] = real ? plane.normal.y : 0.0f;
        lane[8] = real ? plane.normal.z : 0.0f;
        // A filler plane has a zero normal and a distance of 1, so its sum is 0 + 1 + 0 = 1 for a
        // finite box and never falls below zero.
        lane[12] = real ? plane.distance : 1.0f;
        // Rows 4 to 6 hold the absolute normal that ProjectedExtent would compute, worked out once
        // here and not again for each box.
        lane[16] = real ? std::fabs(plane.normal.x) : 0.0f;
        lane[20] = real ? std::fabs(plane.normal.y) : 0.0f;
        lane[24] = real ? std::fabs(plane.normal.z) : 0.0f;
    }
    const __m128 zero = _mm_setzero_ps();
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const AABB& box = boxes[i];
        const __m128 cx = _mm_set1_ps(box.m_Center.x), cy = _mm_set1_ps(box.m_Center.y),
                     cz = _mm_set1_ps(box.m_Center.z);
        const __m128 ex = _mm_set1_ps(box.m_Extent.x), ey = _mm_set1_ps(box.m_Extent.y),
                     ez = _mm_set1_ps(box.m_Extent.z);
        __m128 behind = zero;
        for (int g = 0; g < groups; ++g)
        {
            const float(*lane)[4] = lanes[g];
            __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(lane[0]), cx), _mm_mul_ps(_mm_load_ps(lane[1]), cy)),
                                      _mm_mul_ps(_mm_load_ps(lane[2]), cz));
            along = _mm_add_ps(along, _mm_load_ps(lane[3]));
            const __m128 reach =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(lane[4]), ex), _mm_mul_ps(_mm_load_ps(lane[5]), ey)),
                           _mm_mul_ps(_mm_load_ps(lane[6]), ez));
            // Gathers the verdicts of all groups; a single set lane is enough to reject the box.
            // The comparison is strict, as in BoxBehind, so a touching box stays.
            behind = _mm_or_ps(behind, _mm_cmplt_ps(_mm_add_ps(along, reach), zero));
        }
        // The index is always written and the slot is kept only if the box passes, which avoids a
        // branch per box. If box 0 is behind and box 1 is not, slot 0 first gets 0 and is then
        // overwritten with 1. Since kept never exceeds i, the write stays within the list.
        visible[kept] = int(i);
        kept += _mm_movemask_ps(behind) == 0 ? 1 : 0;
    }
    visible.resize_uninitialized(kept);
}

// No frustum plane is tested here: lists 1 to 4 of the occlusion path rest on the buffer's answer
// alone before they are filtered.
void OcclusionBufferCullBoxes(const AABB* boxes, size_t count, const OcclusionBuffer* buffer,
                              dynamic_array<int>& visible)
{
    visible.resize_uninitialized(0);
    OcclusionServices& runtime = OcclusionServices::Get();
    for (size_t i = 0; i < count; ++i)
    {
        float corners[6];
        MinMaxOf(boxes[i], corners);
        if (runtime.TestBoxVisibility(buffer, corners, corners + 3, 0) != 0)
            visible.push_back(int(i));
    }
}

bool IsCulledByLayerDistance(const SceneCullingParameters& parameters, const AABB& box, int layer)
{
    // The mask keeps the index within the 32 entries whatever layer is passed.
    const float distance = parameters.layerCullDistances[layer & 31];
    switch (parameters.layerCullDistanceMode)
    {
    case kCullDistancePlanar:
    {
        // Plane 5 supplies the direction, so without six planes there is no far plane to move and
        // nothing is culled.
        if (parameters.cullingPlaneCount < 6)
            return false;
        // The far plane moved to the layer's own distance.
        return BoxBehind(Plane(parameters.cullingPlanes[5].normal, distance), box);
    }
    case kCullDistanceSpherical:
        // Squares are compared to save the root. With a distance of 10, a centre (6, 8, 0) from
        // the eye gives 100 and stays, while (6, 8, 1) gives 101 and is culled. Only the centre
        // counts, not the box's size.
        return distance != 0.0f && SqrMagnitude(box.m_Center - parameters.position) > distance * distance;
    default:
        return false;
    }
}

// Works in place: kept never passes i, so an entry is read before its slot can be overwritten.
// Every index must already be valid for both nodes and bounds, since neither is checked here;
// callers that take indices from the runtime remove the bad ones first.
void FilterVisibleNodes(dynamic_array<int>& indices, const SceneNode* nodes, const AABB* bounds,
                        const SceneCullingParameters& parameters)
{
    size_t kept = 0;
    for (size_t i = 0; i < indices.size(); ++i)
    {
        const int index = indices[i];
        const SceneNode& node = nodes[index];
        const int layer = node.layer & 31;
        if ((parameters.cullingMask & (1u << layer)) == 0 || !node.renderer || node.removalPending)
            continue;
        // A zero mask means that no LOD level governs the node, so the level test is skipped.
        if (node.lodIndexMask != 0)
        {
            const size_t group = size_t(node.lodGroupIndex);
            // A group beyond the table, or a missing table, counts as drawing no level, so its
            // nodes are dropped.
            const uint8_t current = group < parameters.lodGroupCount && parameters.lodMasks ? parameters.lodMasks[group] : 0;
            // One shared bit is enough. A node mask of 2 against a current mask of 6 shares bit 1
            // and stays; against a current mask of 1 it shares nothing and goes.
            if ((node.lodIndexMask & current & 0xFFu) == 0)
                continue;
        }
        if (IsCulledByLayerDistance(parameters, bounds[index], layer))
            continue;
        indices[kept++] = index;
    }
    indices.resize_uninitialized(kept);
}

void CullNodeListsWithoutOcclusion(const SceneCullingParameters& parameters, dynamic_array<int>* visible)
{
    for (int list = 0; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = parameters.renderers[list];
        FrustumCullBoxes(parameters, renderers.bounds, renderers.count, visible[list]);
        // An empty list was already cleared by FrustumCullBoxes, and its node and box pointers may
        // be null, so the filter is not called.
        if (renderers.count > 0)
            FilterVisibleNodes(visible[list], renderers.nodes, renderers.bounds, parameters);
    }
}

// The query must come first: it fills both the static object list and the depth buffer that the
// other four lists are tested against. The parameters are not const because a fallback changes
// their flags.
void CullNodeListsWithOcclusion(SceneCullingParameters& parameters, dynamic_array<int>* visible)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    alignas(16) uint8_t cameraMemory[kVisibilityCameraBytes + kRecordAlignment - 1];
    // If no camera record can be made, the code below treats it as being outside the volume and
    // falls back without a warning.
    VisibilityCamera* camera = BuildVisibilityCamera(parameters, cameraMemory);
    const int code = camera ? runtime.QueryCameraVisibility(parameters.visibilityQuery, parameters.queryFlags | 2,
                                                             parameters.visibilityResult, camera, 0.0f, -1.0f, 0, 1)
                            : int(kVisibilityQueryOutsideVolume);
    if (code != kVisibilityQueryDone)
    {
        // A failed query's lists and depths are no answer: this frame culls
        // without them, lights included. Outside the baked volume is a
        // camera's ordinary state; any other failure is told once per level.
        if (code != kVisibilityQueryOutsideVolume)
        {
            SceneRendererRegistry* registry = GetSceneRendererRegistryPtr();
            // The registry remembers whether the level has been warned about; without a registry
            // each failure is reported.
            if (!registry || registry->TakeOcclusionFailureWarning())
                WarningString(Format("The occlusion culling query failed (code %d): cameras cull without occlusion "
                                     "while it fails.",
                                     code));
        }
        // Plain culling does not read these flags. They are cleared for whoever uses the
        // parameters next, so that nothing later relies on the failed query's result.
        parameters.occlusionDataPresent = false;
        parameters.useOcclusionCulling = false;
        parameters.useLightOcclusionCulling = false;
        CullNodeListsWithoutOcclusion(parameters, visible);
        return;
    }
    // The static list's storage is the result's object list.
    CameraCullResults* results = parameters.results;
    IndexList* objects = results ? results->occlusionQuery.objects : nullptr;
    const int count = objects ? runtime.IndexListCount(objects) : 0;
    const RendererCullingList& statics = parameters.renderers[kCullListStatic];
    // The runtime has already written the indices into this storage, so the resize only sets the
    // size and must keep the contents. That holds only if this is the array Build was given. The
    // limit of statics.count guards against a count larger than the list.
    visible[kCullListStatic].resize_uninitialized(size_t(std::min<int64_t>(count, int64_t(statics.count))));
    // Indices the runtime wrote beyond the static nodes would name nothing here.
    size_t kept = 0;
    // The cast to unsigned lets one comparison catch negative indices too: -1 becomes 4294967295
    // and fails.
    for (size_t i = 0; i < visible[kCullListStatic].size(); ++i)
        if (unsigned(visible[kCullListStatic][i]) < statics.count)
            visible[kCullListStatic][kept++] = visible[kCullListStatic][i];
    visible[kCullListStatic].resize_uninitialized(kept);
    if (statics.count > 0)
        FilterVisibleNodes(visible[kCullListStatic], statics.nodes, statics.bounds, parameters);
    // The filter shortened the array behind the runtime's back, so the new count is written to the
    // list record. The visibility result names this list and is used again when shadow casters are
    // culled.
    if (objects)
        runtime.SetIndexListCount(objects, int(visible[kCullListStatic].size()));

    // The depths come from the query above, so they may be read only after it has succeeded.
    OcclusionBuffer* buffer = runtime.GetVisibilityResultOutputBuffer(parameters.visibilityResult);
    for (int list = 1; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = parameters.renderers[list];
        OcclusionBufferCullBoxes(renderers.bounds, renderers.count, buffer, visible[list]);
        if (renderers.count > 0)
            FilterVisibleNodes(visible[list], renderers.nodes, renderers.bounds, parameters);
    }
}

// Static casters are culled by the runtime into list 0, while lists 1 to 4 are joined into one run
// of boxes, culled together and split up again. It needs the visibility result of a camera query
// that succeeded, because the caster buffer is built from what that camera saw.
void CullShadowCastersWithOcclusion(const SceneCullingParameters& parameters, const dynamic_array<int>* cameraVisible,
                                    dynamic_array<int>* shadowVisible)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    alignas(16) uint8_t cameraMemory[kVisibilityCameraBytes + kRecordAlignment - 1];
    BuildVisibilityCamera(parameters, cameraMemory);

    // Lists 1 to 4 as one: their camera-visible entries and all their boxes.
    size_t offsets[kCullListCount] = {};
    size_t boxCount = 0;
    size_t candidateCount = 0;
    for (int list = 1; list < kCullListCount; ++list)
    {
        // Each list starts where the one before it ended. Counts of 10, 0, 5 and 3 for lists 1 to
        // 4 give offsets 0, 10, 10 and 15, and 18 boxes in all.
        offsets[list] = boxCount;
        boxCount += parameters.renderers[list].count;
        candidateCount += cameraVisible[list].size();
    }
    dynamic_array<int> candidates(kMemTempAlloc);
    candidates.reserve(candidateCount);
    dynamic_array<float> boxes(kMemTempAlloc);
    boxes.resize_uninitialized(boxCount * 6);
    for (int list = 1; list < kCullListCount; ++list)
    {
        // Camera-visible indices are shifted by their list's offset so that they name boxes in the
        // joined array.
        for (int index : cameraVisible[list])
            candidates.push_back(int(offsets[list]) + index);
        const RendererCullingList& renderers = parameters.renderers[list];
        for (size_t i = 0; i < renderers.count; ++i)
            MinMaxOf(renderers.bounds[i], &boxes[(offsets[list] + i) * 6]);
    }

    // One index per box; fewer than 500 boxes (at most 1999 bytes) fit on the stack.
    StackOrTempBlock boxStorage(boxCount * sizeof(int) + 3);
    int* boxIndices = static_cast<int*>(boxStorage.Get());

    const size_t staticCount = parameters.renderers[kCullListStatic].count;
    shadowVisible[kCullListStatic].resize_uninitialized(staticCount);
    alignas(16) uint8_t listMemory[3][kIndexListBytes + kRecordAlignment - 1];
    // The runtime writes the static casters directly into the output list's storage, which was
    // sized above for all of them; the list starts empty.
    IndexList* staticCasters =
        runtime.CreateIndexList(listMemory[0], shadowVisible[kCullListStatic].data(), int(staticCount), 0);
    IndexList* boxList = boxIndices ? runtime.CreateIndexList(listMemory[1], boxIndices, int(boxCount), 0) : nullptr;
    // Unlike the two output lists this one is input, so its count is set to its full size from the
    // start.
    IndexList* candidateList =
        runtime.CreateIndexList(listMemory[2], candidates.data(), int(candidates.size()), int(candidates.size()));

    dynamic_array<uint8_t> casterMemory(kMemTempAlloc);
    bool built = false;
    if (boxList && casterMemory.resize_uninitialized(kShadowCasterBufferBytes + kBufferAlignment - 1))
    {
        const float direction[3] = {parameters.lightDirection.x, parameters.lightDirection.y,
                                    parameters.lightDirection.z};
        ShadowCasterBuffer* buffer = reinterpret_cast<ShadowCasterBuffer*>(casterMemory.data());
        runtime.BuildShadowCasterBuffer(buffer, parameters.sceneOcclusionData, parameters.visibilityResult, direction,
                                        boxes.data(), int(boxCount), candidateList, nullptr);
        runtime.CullStaticCastersInSlice(parameters.visibilityQuery, buffer, staticCasters, 0, 1);
        runtime.CullBoxesAgainstShadowCasterBuffer(buffer, boxList, boxes.data(), int(boxCount));
        built = true;
    }

    // A buffer that could not be had culls nothing by occlusion: every caster stays a candidate.
    const int staticFound = built && staticCasters ? runtime.IndexListCount(staticCasters) : 0;
    shadowVisible[kCullListStatic].resize_uninitialized(size_t(std::clamp(staticFound, 0, int(staticCount))));
    for (int list = 1; list < kCullListCount; ++list)
        shadowVisible[list].resize_uninitialized(0);
    const int boxFound = built && boxList ? std::clamp(runtime.IndexListCount(boxList), 0, int(boxCount)) : 0;
    for (int i = 0; i < boxFound; ++i)
    {
        // A negative index becomes a huge value in this cast, so the check below drops it as well.
        const size_t combined = size_t(boxIndices[i]);
        if (combined >= boxCount)
            continue;
        // Searches from the last list down for the first offset not above the index. With offsets
        // 0, 10, 10 and 15, box 12 passes over list 4 and lands in list 3 as index 2. Going
        // downwards also passes over the empty list 2, which shares offset 10 with list 3.
        int list = kCullListCount - 1;
        while (list > 1 && offsets[list] > combined)
            --list;
        shadowVisible[list].push_back(int(combined - offsets[list]));
    }

    // The occlusion answer knows nothing of layers, LOD levels or pending removal, so all five
    // lists still go through the same filter as the camera's. The range check has to come before
    // it, as the filter indexes the nodes directly.
    for (int list = 0; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = parameters.renderers[list];
        // Runtime answers beyond a list name nothing of it.
        size_t kept = 0;
        for (size_t i = 0; i < shadowVisible[list].size(); ++i)
            if (unsigned(shadowVisible[list][i]) < renderers.count)
                shadowVisible[list][kept++] = shadowVisible[list][i];
        shadowVisible[list].resize_uninitialized(kept);
        if (renderers.count > 0)
            FilterVisibleNodes(shadowVisible[list], renderers.nodes, renderers.bounds, parameters);
    }
}
