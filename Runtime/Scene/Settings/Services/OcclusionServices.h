#pragma once
// What the engine asks of the occlusion culling runtime: the scene settings
// turn a level's baked bytes into loaded visibility data, check it and give
// it back; the renderer scene builds the level's query over it; camera,
// light and shadow-caster culling ask which objects can be seen. The runtime
// sits above the scene and installs its implementation at start-up:
//
//   OcclusionServices::Install(&s_OcclusionServices);
//
// Until then no bytes can be loaded: LoadOcclusionData answers null, so no
// level has data and culling never reaches the query operations, whose null
// bodies give the runtime's answers for "no data".
//
// The runtime allocates nothing of its own: the records below are built in
// memory its caller supplies (the sizes the engine reserves are given with
// each call); every call aligns the caller's raw address itself, so the same
// raw address is passed to every later call on a record.

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstddef>
#include <cstdint>

// Loaded visibility data, owned by the runtime.
struct VisibilityData;
// Records built in caller memory.
struct VisibilityQuery;
struct VisibilityCamera;
struct VisibilityResult;
struct IndexList;
struct OcclusionBuffer;
struct ShadowCasterBuffer;

// The runtime moves a record's raw address up to a multiple of this (its
// records hold pointers), or of 16 for the two depth buffers: the caller
// reserves that much less one in addition.
constexpr size_t kRecordAlignment = alignof(void*);
constexpr size_t kBufferAlignment = 16;
// What the engine reserves for each record, before the alignment slack.
constexpr size_t kVisibilityQueryBytes = 102400;
constexpr size_t kVisibilityCameraBytes = 512;
constexpr size_t kIndexListBytes = 32;
constexpr size_t kVisibilityResultBytes = 48;
constexpr size_t kOcclusionBufferBytes = 67584;
constexpr size_t kShadowCasterBufferBytes = 40963;

// Result codes of the queries.
enum VisibilityQueryCode
{
    kVisibilityQueryDone = 0,
    kVisibilityQueryOutsideVolume = 5,
    kVisibilityQueryNoData = 6,
};

class OcclusionServices : public Service<OcclusionServices>
{
public:
    static constexpr const char* kServiceName = "The occlusion culling runtime";
    static constexpr const char* kMissingText =
        "Occlusion culling is not built into this player: every renderer in a camera's view is drawn, and stored occlusion data is not loaded";
    virtual ~OcclusionServices();

    // Newly allocated data copied from the bytes (the runtime owns the block);
    // null when the bytes do not hold complete data of the runtime's format.
    virtual VisibilityData* LoadOcclusionData(const void* bytes, size_t size);
    // 0 when the runtime can use the data; another value for null, a wrong
    // identification or byte order, another format version, or a misaligned block.
    virtual int ValidateOcclusionData(const VisibilityData* data);
    // Frees loaded data; nothing for null.
    virtual void ReleaseOcclusionData(VisibilityData* data);
    // The byte size of loaded data as its header gives it; 0 for null and for data the runtime marked invalid.
    virtual size_t GetOcclusionDataSize(const VisibilityData* data);
    // The first byte of the loaded block, which GetOcclusionDataSize bytes
    // follow; null for null. Writing a level copies the block from here.
    virtual const void* GetOcclusionDataBytes(const VisibilityData* data);

    // ---- The data's tables.
    virtual int GetStaticObjectCount(const VisibilityData* data);
    // The engine's index for the static object (its renderer's place in the
    // scene settings' list); -1 when the data keeps none.
    virtual int GetObjectUserIndex(const VisibilityData* data, int object);
    virtual int GetGateCount(const VisibilityData* data);
    virtual int GetGateUserIndex(const VisibilityData* data, int gate);
    // Bytes of one bit per gate, in 32-bit words.
    virtual size_t GetGateStateBytes(const VisibilityData* data);
    // The clusters a camera query can report (the capacity of its cluster list).
    virtual int GetClusterCount(const VisibilityData* data);

    // ---- The level's query (kVisibilityQueryBytes) and its gate bits.
    virtual VisibilityQuery* CreateVisibilityQuery(void* buffer, const VisibilityData* data);
    // Bit i of word i / 32 is gate i, 1 = open; the words stay the caller's. Null: every gate open.
    virtual void SetQueryGateStates(VisibilityQuery* query, uint32_t* words, size_t bytes);

    // ---- Records in caller memory.
    virtual VisibilityCamera* CreateVisibilityCamera(void* buffer);
    // The engine passes its column-order world-to-clip matrix with row order 0.
    virtual void SetVisibilityCameraTransform(VisibilityCamera* camera, const float worldToClip[16],
                                              const float eye[3], int depthRange, int rowOrder);
    // At most 16 planes of (a, b, c, d).
    virtual void SetVisibilityCameraClipPlanes(VisibilityCamera* camera, const float* planes, int count);
    virtual IndexList* CreateIndexList(void* buffer, int* entries, int capacity, int count);
    // The smaller of the count and the capacity.
    virtual int IndexListCount(const IndexList* list);
    virtual void SetIndexListCount(IndexList* list, int count);
    virtual OcclusionBuffer* CreateOcclusionBuffer(void* buffer);
    virtual VisibilityResult* CreateVisibilityResult(void* buffer, IndexList* objects, OcclusionBuffer* output);
    virtual void SetVisibilityResultClusterList(VisibilityResult* result, IndexList* clusters);
    virtual IndexList* GetVisibilityResultClusterList(VisibilityResult* result);
    virtual OcclusionBuffer* GetVisibilityResultOutputBuffer(VisibilityResult* result);

    // ---- Queries; each returns a VisibilityQueryCode or another error code.
    virtual int QueryCameraVisibility(VisibilityQuery* query, int flags, VisibilityResult* result,
                                      const VisibilityCamera* camera, float expansion, float lodScale, int job,
                                      int jobCount);
    // 0 hidden, 1 visible, 3 fully visible (flag bit 0 asks for it).
    virtual int TestBoxVisibility(const OcclusionBuffer* buffer, const float minimum[3], const float maximum[3],
                                  int flags);
    // Spheres are (x, y, z, radius); output gets indices of the visible ones among the candidates.
    virtual int QuerySphereVisibility(VisibilityQuery* query, IndexList* output, int flags, const float* spheres,
                                      int count, IndexList* clusters, IndexList* candidates);
    // Boxes are (minimum x, y, z, maximum x, y, z); buffer is the caller's kShadowCasterBufferBytes.
    virtual int BuildShadowCasterBuffer(ShadowCasterBuffer* buffer, const VisibilityData* data,
                                        VisibilityResult* cameraResult, const float lightDirection[3],
                                        const float* boxes, int count, IndexList* visibleBoxes,
                                        const float* maxDistance);
    virtual int CullStaticCastersInSlice(VisibilityQuery* query, ShadowCasterBuffer* buffer, IndexList* output,
                                         int job, int jobCount);
    virtual int CullBoxesAgainstShadowCasterBuffer(ShadowCasterBuffer* buffer, IndexList* output,
                                                   const float* boxes, int count);
};

