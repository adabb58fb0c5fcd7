#pragma once
// The records that pass between the runtime and its caller, built in memory
// the caller provides. Every call moves the caller's raw address up to the
// next multiple of kRecordAlignment (camera, lists, result, query) or of
// kBufferAlignment (the two depth buffers) itself, so the caller passes the
// same raw address to every call on a record and reserves the slack:
//
//   alignas(8) unsigned char raw[occlusion::kIndexListBytes];
//   IndexList* list = CreateIndexList(raw, entries, 64, 0);
//
// The records hold pointers, so on this 64-bit player they are our own
// layouts within the sizes below, which the engine reserves; the baked data
// itself holds none.

#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Query/QueryArena.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"

#include <cstddef>
#include <cstdint>

namespace occlusion
{
constexpr std::size_t kRecordAlignment = alignof(void*);
constexpr std::size_t kBufferAlignment = 16;
// The caller's bytes for each record, slack for its alignment included.
constexpr std::size_t kVisibilityQueryBytes = 102400;
constexpr std::size_t kVisibilityCameraBytes = 512;
constexpr std::size_t kIndexListBytes = 32;
constexpr std::size_t kVisibilityResultBytes = 48;
constexpr std::size_t kOcclusionBufferBytes = 67584;
constexpr std::size_t kShadowCasterBufferBytes = 40963;
// A ShadowCasterBuffer uses this much from its first 16-byte boundary.
constexpr std::size_t kShadowCasterBufferUsedBytes = 40960;

constexpr int kMaxExtraClipPlanes = 16;
constexpr int kShadowMapSize = 128;

template <class T>
inline T* AlignRecord(void* raw, std::size_t alignment)
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
    return reinterpret_cast<T*>((address + alignment - 1) & ~std::uintptr_t(alignment - 1));
}
} // namespace occlusion

// The camera of a query: its world-to-clip transform (rows), extra clip planes and eye.
struct VisibilityCamera
{
    occlusion::Matrix clip;  // identity after construction
    occlusion::Plane extraPlanes[occlusion::kMaxExtraClipPlanes];
    occlusion::Vec3 eye;
    int extraPlaneCount;
    // 1: clip depth runs 0..w, the transform was given for -w..w.
    int depthRange;
};

// An output list of indices over the caller's array. A writer counts every
// index it appends but stores only those below the capacity, so count may
// pass capacity after an overflow; IndexListCount gives the smaller.
struct IndexList
{
    int* entries;
    int capacity;
    int count;
};

struct OcclusionBuffer;

// Where distances for level of detail are measured from, and their scale:
// the per-object distance ranges take the distance from position (when
// usePosition is set, else from the eye) times scale (when it lies strictly
// between 0 and 1, else 1).
struct LevelOfDetailParameters
{
    float position[3];
    float scale;
    int usePosition;
};

// What a camera query fills and reads; each may be null.
struct VisibilityResult
{
    IndexList* objects;
    IndexList* clusters;
    OcclusionBuffer* output;
    IndexList* filter;      // objects known beforehand
    OcclusionBuffer* input; // depths to test objects against
};

// One bit per gate of the data, bit i of word i / 32 is gate i; 1 = open.
// The caller owns the words (GetGateStateBytes gives their size).
struct GateStates
{
    std::uint32_t* words;
    std::size_t bytes;
};

// How far the view reaches at every pixel of the 128 x 128 grid, written by a
// camera query: depth is clip z / w, 0 where nothing is visible, 1 where the
// view leaves the baked volume. The query's ViewRecord heads it, so box tests
// need nothing else. Pixels lie in 4 x 4 blocks of 16 floats: pixel (x, y) is
// depth[512 * (y / 4) + 16 * (x / 4) + 4 * (y % 4) + x % 4].
struct alignas(16) OcclusionBuffer
{
    occlusion::ViewRecord view;
    float* depth;  // this buffer's own array once filled, else null
    std::uint8_t valid;
    float maxDepth; // the largest depth written
    alignas(16) float depthArray[occlusion::kGridSize * occlusion::kGridSize];
};

// The light-space receiver map of shadow-caster culling and what the box
// tests need of it (filled by BuildShadowCasterBuffer).
struct alignas(16) ShadowCasterBuffer
{
    // World to light space (rows 0-2 are used) and the light's view rotation.
    occlusion::Matrix lightRows;
    occlusion::Matrix lightView;
    // Lanes x, y (texels) and lane z (depth) of a light-space vector.
    std::uint32_t selectMasks[2][4];
    // Light-space x, y to texels (64 + 64 x, within 0..128), z to 16-bit depths.
    float texelScale[4];
    float texelLimit[4];
    float depthLimit[4];
    // The part of space whose shadows can reach the visible region.
    occlusion::PlaneSet lightVolume;
    // The camera's far plane (at the shadow distance when one was given).
    occlusion::PlaneEntry farPlane;
    // One bit per data object the camera sees, or null.
    std::uint32_t* casterHint;
    occlusion::QueryArena arena;
    // Row after row: the farthest light-space depth of a visible receiver; 0 = none.
    alignas(16) std::uint16_t receivers[occlusion::kShadowMapSize * occlusion::kShadowMapSize];
};

struct VisibilityQuery;
class DiagnosticsSink;

// ---- Camera.
// Null buffer: null, nothing built.
VisibilityCamera* CreateVisibilityCamera(void* buffer);
// Copies the 16 floats (transposed first when rowOrder is 0, as the engine's
// column-order matrices come); with depthRange 1 row 2 becomes the average of
// rows 2 and 3.
void SetVisibilityCameraTransform(void* camera, const float matrix[16], const float eye[3], int depthRange,
                                  int rowOrder);
// At most 16 planes (a, b, c, d): further ones are dropped.
void SetVisibilityCameraClipPlanes(void* camera, const float* planes, int count);

// ---- Index lists.
IndexList* CreateIndexList(void* buffer, int* entries, int capacity, int count);
void SetIndexListCount(void* list, int count);
int* GetIndexListEntries(void* list);
int IndexListCount(const void* list);

// ---- Results and depth buffers.
// Clears the five words, then stores the object list and the output buffer.
VisibilityResult* CreateVisibilityResult(void* buffer, IndexList* objects, void* output);
void SetVisibilityResultClusterList(void* result, IndexList* clusters);
IndexList* GetVisibilityResultClusterList(void* result);
OcclusionBuffer* GetVisibilityResultOutputBuffer(void* result);
// Clears the header (null buffer: null).
OcclusionBuffer* CreateOcclusionBuffer(void* buffer);

// ---- Gates and query attachments.
void SetQueryDiagnosticsSink(void* query, DiagnosticsSink* sink);
// Null: every gate open.
void SetQueryGateStates(void* query, GateStates* gates);
// With fill set, first opens every gate (all bytes 0xFF).
void InitGateStates(GateStates* view, std::uint32_t* words, std::size_t bytes, int fill);
void SetGateState(GateStates* view, int gate, bool open);

// ---- Shadow casters.
// Identity transforms, an empty map and light volume, the constant vectors.
void InitShadowCasterBufferHeader(void* buffer);
// Appends the index of every box (minimum x, y, z, maximum x, y, z) that lies
// in the light volume and in front of a visible receiver somewhere under its
// light-space rectangle. 0 done (also for no boxes), 3 when the list cannot
// hold one entry per box (then it is left as it was).
int CullBoxesAgainstShadowCasterBuffer(void* buffer, IndexList* output, const float* boxes, int count);

namespace occlusion
{
// Whether some texel under the box's light-space rectangle holds a receiver
// at or beyond the box's nearest depth.
bool BoxInFrontOfReceivers(const ShadowCasterBuffer& buffer, const Box& box);

static_assert(sizeof(VisibilityCamera) + kRecordAlignment - 1 <= kVisibilityCameraBytes, "the camera fits");
static_assert(sizeof(IndexList) + kRecordAlignment - 1 <= kIndexListBytes, "an index list fits");
static_assert(sizeof(VisibilityResult) + kRecordAlignment - 1 <= kVisibilityResultBytes, "a result fits");
static_assert(sizeof(OcclusionBuffer) + kBufferAlignment - 1 <= kOcclusionBufferBytes, "a depth buffer fits");
static_assert(sizeof(ShadowCasterBuffer) <= kShadowCasterBufferUsedBytes,
              "a shadow-caster buffer fits in the 40,960 bytes from its boundary");
} // namespace occlusion
