// The engine's side of the runtime: the one file of the library that
// includes engine headers. Every call goes straight to the runtime's entry
// point; the records stay in the engine's memory.
#include "Runtime/OcclusionCulling/OcclusionModule.h"

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Query/CameraQuery.h"
#include "Runtime/OcclusionCulling/Query/SphereQuery.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Shadow/ShadowCasterCulling.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"

// Both sides declare these record sizes on their own: the engine's constants are global, the
// runtime's sit in the occlusion namespace. The Create calls below take a raw buffer and no size,
// so nothing at run time could notice a buffer reserved too small. A change to one side alone has
// to stop the build here.
static_assert(kVisibilityQueryBytes == occlusion::kVisibilityQueryBytes && kVisibilityCameraBytes == occlusion::kVisibilityCameraBytes &&
                  kIndexListBytes == occlusion::kIndexListBytes &&
                  kVisibilityResultBytes == occlusion::kVisibilityResultBytes &&
                  kOcclusionBufferBytes == occlusion::kOcclusionBufferBytes &&
                  kShadowCasterBufferBytes == occlusion::kShadowCasterBufferBytes,
              "the engine reserves what the runtime's records take");

namespace
{
// Holds no state of its own: each override hands its arguments to a free function of the runtime
// and returns the answer unchanged. Most overrides share their name with the function they call,
// so the leading :: is essential. Without it the name would resolve to the member itself and the
// call would recurse without end.
class OcclusionRuntime final : public OcclusionServices
{
public:
    VisibilityData* LoadOcclusionData(const void* bytes, size_t size) override
    {
        // A null pointer or a size of zero gives null here, without reaching the loader.
        return bytes && size ? LoadVisibilityDataFromMemory(bytes, size, nullptr) : nullptr;
    }
    int ValidateOcclusionData(const VisibilityData* data) override { return GetVisibilityDataStatus(data); }
    void ReleaseOcclusionData(VisibilityData* data) override { ReleaseVisibilityData(data, nullptr); }
    size_t GetOcclusionDataSize(const VisibilityData* data) override { return GetVisibilityDataSize(data); }
    // The data handle is itself the address of the bytes, so nothing is copied.
    // GetOcclusionDataSize gives the length that belongs to this pointer.
    const void* GetOcclusionDataBytes(const VisibilityData* data) override { return data; }

    int GetStaticObjectCount(const VisibilityData* data) override { return ::GetStaticObjectCount(data); }
    int GetObjectUserIndex(const VisibilityData* data, int object) override
    {
        return ::GetObjectUserIndex(data, object);
    }
    int GetGateCount(const VisibilityData* data) override { return ::GetGateCount(data); }
    int GetGateUserIndex(const VisibilityData* data, int gate) override { return ::GetGateUserIndex(data, gate); }
    size_t GetGateStateBytes(const VisibilityData* data) override { return ::GetGateStateBytes(data); }
    int GetClusterCount(const VisibilityData* data) override { return ::GetClusterCount(data); }

    VisibilityQuery* CreateVisibilityQuery(void* buffer, const VisibilityData* data) override
    {
        return ::CreateVisibilityQuery(buffer, data);
    }
    // Wraps the caller's words in a GateStates record and attaches it to the query. Call it
    // between queries, not during one: an open query has claimed nearly all of the arena as its
    // scratch, and when it ends it sets the arena back to where that scratch began.
    void SetQueryGateStates(VisibilityQuery* query, uint32_t* words, size_t bytes) override
    {
        if (query == nullptr)
            return;
        // Null words detach the gate states from the query; the size is then ignored.
        if (words == nullptr)
        {
            ::SetQueryGateStates(query, nullptr);
            return;
        }
        // The query keeps a view of the words, for its whole life, at the
        // start of its arena: the calls' scratch begins after it.
        GateStates* view = query->gates;
        // A view that is still attached is filled again in place, so changing the gate states
        // every frame takes arena memory only for the first call.
        if (view == nullptr)
            view = static_cast<GateStates*>(occlusion::QueryArenaAllocate(query->arena, sizeof(GateStates)));
        // The arena had no room for the view. The query then stays as it was, with no gate states
        // attached, and the caller is not told.
        if (view == nullptr)
            return;
        // The view is filled in before it is attached. It refers to the caller's words, so those
        // must stay alive as long as the query uses them.
        InitGateStates(view, words, bytes, 0);
        ::SetQueryGateStates(query, view);
    }

    VisibilityCamera* CreateVisibilityCamera(void* buffer) override { return ::CreateVisibilityCamera(buffer); }
    void SetVisibilityCameraTransform(VisibilityCamera* camera, const float worldToClip[16], const float eye[3],
                                      int depthRange, int rowOrder) override
    {
        ::SetVisibilityCameraTransform(camera, worldToClip, eye, depthRange, rowOrder);
    }
    void SetVisibilityCameraClipPlanes(VisibilityCamera* camera, const float* planes, int count) override
    {
        ::SetVisibilityCameraClipPlanes(camera, planes, count);
    }
    IndexList* CreateIndexList(void* buffer, int* entries, int capacity, int count) override
    {
        return ::CreateIndexList(buffer, entries, capacity, count);
    }
    // A missing list counts as empty, so callers can ask for the count without a check of their
    // own.
    int IndexListCount(const IndexList* list) override { return list ? ::IndexListCount(list) : 0; }
    void SetIndexListCount(IndexList* list, int count) override
    {
        // Setting the count of a missing list does nothing.
        if (list)
            ::SetIndexListCount(list, count);
    }
    OcclusionBuffer* CreateOcclusionBuffer(void* buffer) override { return ::CreateOcclusionBuffer(buffer); }
    VisibilityResult* CreateVisibilityResult(void* buffer, IndexList* objects, OcclusionBuffer* output) override
    {
        return ::CreateVisibilityResult(buffer, objects, output);
    }
    void SetVisibilityResultClusterList(VisibilityResult* result, IndexList* clusters) override
    {
        // This and the two getters below accept a null result: the setter then does nothing and
        // the getters return null.
        if (result)
            ::SetVisibilityResultClusterList(result, clusters);
    }
    IndexList* GetVisibilityResultClusterList(VisibilityResult* result) override
    {
        return result ? ::GetVisibilityResultClusterList(result) : nullptr;
    }
    OcclusionBuffer* GetVisibilityResultOutputBuffer(VisibilityResult* result) override
    {
        return result ? ::GetVisibilityResultOutputBuffer(result) : nullptr;
    }

    // The engine's interface has no level-of-detail parameter block, so null goes in that place,
    // between lodScale and job. The return value is the runtime's error code, where 0 means done.
    // To split one view, call this once per job index from 0 to jobCount - 1, each with a query of
    // its own.
    int QueryCameraVisibility(VisibilityQuery* query, int flags, VisibilityResult* result,
                              const VisibilityCamera* camera, float expansion, float lodScale, int job,
                              int jobCount) override
    {
        return ::QueryCameraVisibility(query, flags, result, camera, expansion, lodScale, nullptr, job, jobCount);
    }
    int TestBoxVisibility(const OcclusionBuffer* buffer, const float minimum[3], const float maximum[3],
                          int flags) override
    {
        return ::TestBoxVisibility(buffer, minimum, maximum, flags);
    }
    int QuerySphereVisibility(VisibilityQuery* query, IndexList* output, int flags, const float* spheres, int count,
                              IndexList* clusters, IndexList* candidates) override
    {
        return ::QuerySphereVisibility(query, output, flags, spheres, count, clusters, candidates);
    }
    int BuildShadowCasterBuffer(ShadowCasterBuffer* buffer, const VisibilityData* data,
                                VisibilityResult* cameraResult, const float lightDirection[3], const float* boxes,
                                int count, IndexList* visibleBoxes, const float* maxDistance) override
    {
        return ::BuildShadowCasterBuffer(buffer, data, cameraResult, lightDirection, boxes, count, visibleBoxes,
                                         maxDistance);
    }
    int CullStaticCastersInSlice(VisibilityQuery* query, ShadowCasterBuffer* buffer, IndexList* output, int job,
                                 int jobCount) override
    {
        return ::CullStaticCastersInSlice(query, buffer, output, job, jobCount);
    }
    int CullBoxesAgainstShadowCasterBuffer(ShadowCasterBuffer* buffer, IndexList* output, const float* boxes,
                                           int count) override
    {
        return ::CullBoxesAgainstShadowCasterBuffer(buffer, output, boxes, count);
    }
};

// The one instance, in static storage: Install receives its address and not a copy, so it has to
// exist for as long as it is installed. As it has no fields, installing it again after an
// uninstall needs no reset.
OcclusionRuntime s_OcclusionRuntime;
} // namespace

void CreateOcclusionModule()
{
    OcclusionServices::Install(&s_OcclusionRuntime);
}

void DestroyOcclusionModule()
{
    // Only the installed pointer is cleared. The runtime object stays, and data that was loaded
    // through it is not released here; that takes ReleaseOcclusionData.
    OcclusionServices::Install(nullptr);
}
