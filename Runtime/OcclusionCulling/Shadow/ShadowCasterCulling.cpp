/*
 * Finds the objects whose shadows can matter to a camera view that has already been queried.
 * BuildShadowCasterBuffer takes the query's result and a light direction and fills one buffer with
 * the light volume, the light-space receiver map, the far plane and a bit per object seen.
 * CullStaticCastersInSlice then tests one job's share of the baked objects against that buffer,
 * which it only reads, and writes the indices to the list it is given. The build therefore has to
 * be finished before the slices start.
 */
#include "Runtime/OcclusionCulling/Shadow/ShadowCasterCulling.h"

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Shadow/LightSpaceMap.h"

#include <cmath>
#include <cstring>

using namespace occlusion;

namespace
{
Box EmptyBox()
{
    // Inverted on purpose: the first box enclosed replaces all six bounds, and a box that never
    // received anything is still recognised by IsEmpty.
    return {{kFloatMax, kFloatMax, kFloatMax}, {-kFloatMax, -kFloatMax, -kFloatMax}};
}

void Enclose(Box& box, const Box& other)
{
    for (int a = 0; a < 3; ++a)
    {
        box.min[a] = std::fmin(box.min[a], other.min[a]);
        box.max[a] = std::fmax(box.max[a], other.max[a]);
    }
}

bool IsEmpty(const Box& box)
{
    // Written as a negated test so that a not-a-number bound also counts as empty. A flat box,
    // with minimum equal to maximum, does not.
    return !(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z);
}

Box StoredBox(const float* b)
{
    return {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
}

void RowsOf(const Matrix& m, float rows[3][4])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            rows[r][c] = m(r, c);
}

Vec3 Unprojected(const Matrix& inverse, float x, float y, float z)
{
    float h[4];
    TransformPoint4(inverse, {x, y, z}, h);
    const float w = h[3] != 0.0f ? 1.0f / h[3] : 1.0f;
    return {h[0] * w, h[1] * w, h[2] * w};
}

// The view volume's corners with the far ones on the given far plane: along
// each edge from a near corner through the point half way in clip depth, so
// that a volume without a far plane of its own gets one too.
void CornersUpToPlane(const Matrix& inverse, const Plane& far, Vec3 corners[8])
{
    for (int k = 0; k < 4; ++k)
    {
        const float x = (k & 1) ? 1.0f : -1.0f, y = (k & 2) ? 1.0f : -1.0f;
        const Vec3 nearCorner = Unprojected(inverse, x, y, 0.0f);
        const Vec3 inside = Unprojected(inverse, x, y, 0.5f);
        const float dn = far.Distance(nearCorner), di = far.Distance(inside);
        // The distance changes linearly along the edge: with dn = 10 and di = 4, t = 10 / 6, and
        // 10 - 6 t is 0 on the plane. An edge parallel to the plane never meets it, so it ends at
        // the half-way point.
        const float t = dn != di ? dn / (dn - di) : 1.0f;
        // Corner k and corner k + 4 are the two ends of the same edge.
        corners[k] = nearCorner;
        corners[k + 4] = nearCorner + (inside - nearCorner) * t;
    }
}
} // namespace

int BuildShadowCasterBuffer(void* raw, const VisibilityData* data, void* rawResult, const float lightDirection[3],
                            const float* boxes, int count, IndexList* rawVisibleBoxes, const float* maxDistance)
{
    if (raw == nullptr)
        return kQueryInvalidArgument;
    ScopedExceptionMasks masks;
    // Done ahead of the remaining checks, so that a failed build does not leave an earlier build's
    // map or hint behind.
    InitShadowCasterBufferHeader(raw);
    ShadowCasterBuffer& buffer = *AlignRecord<ShadowCasterBuffer>(raw, kBufferAlignment);
    // The arena takes what is left between the end of the record and the used size, counted from
    // the aligned start. The hint bits come from it.
    unsigned char* arenaBegin = AlignRecord<unsigned char>(&buffer + 1, 16);
    InitQueryArena(buffer.arena, arenaBegin, reinterpret_cast<unsigned char*>(&buffer) + kShadowCasterBufferUsedBytes);

    if (data == nullptr || GetVisibilityDataStatus(data) != kVisibilityDataUsable)
        return kQueryNoData;
    const VisibilityResult* result = rawResult ? AlignRecord<VisibilityResult>(rawResult, kRecordAlignment) : nullptr;
    if (result == nullptr || result->output == nullptr)
        return kQueryMissingTile;
    const OcclusionBuffer& camera = *AlignRecord<OcclusionBuffer>(result->output, kBufferAlignment);
    if (lightDirection == nullptr)
        return kQueryInvalidArgument;
    const Vec3 towards = {lightDirection[0], lightDirection[1], lightDirection[2]};
    // The negated comparison also turns away a direction whose length is not a number.
    if (!(Length(towards) > 0.0f))
        return kQueryInvalidArgument;
    // Light space runs away from the light: farther receivers get larger depths.
    const Vec3 along = Normalise(towards) * -1.0f;

    const Matrix& clip = camera.view.clip;
    Matrix inverse;
    InvertMatrix(inverse, clip);
    Plane planes[6];
    const bool closed = ViewVolumePlanesFromMatrix(clip, planes);
    if (maxDistance)
    {
        // In this array the far plane is entry 5, unlike kFarPlane in ViewPlane. Its normal points
        // back to the eye, so stepping against it goes forward: with the eye at the origin, n =
        // (0, 0, -1) and a distance of 100, the plane passes through z = 100 and d is 100. It is
        // replaced before the corners and the light volume are made, so both end at the shadow
        // distance.
        const Vec3 n = planes[5].Normal();
        const Vec3 through = camera.view.eye - n * *maxDistance;
        planes[5].d = -Dot(n, through);
    }
    else if (!closed)
        return kQueryInvalidArgument;
    Vec3 corners[8];
    CornersUpToPlane(inverse, planes[5], corners);

    Plane volume[kMaxLightVolumePlanes];
    const int volumePlanes = LightVolumePlanes(corners, planes, along, volume);
    BuildPlaneSet(buffer.lightVolume, volume, volumePlanes);

    // What the camera sees: its objects' and the visible dynamic boxes' bounds.
    const std::uint32_t objectCount = data->objectCount;
    const float* objectBoxes = Section<float>(*data, data->objectBoxes);
    const IndexList* objects = result->objects ? AlignRecord<IndexList>(result->objects, kRecordAlignment) : nullptr;
    const IndexList* visibleBoxes = rawVisibleBoxes ? AlignRecord<IndexList>(rawVisibleBoxes, kRecordAlignment) : nullptr;
    Box receivers = EmptyBox();
    // IndexListCount leaves out indices that were counted after the list was full and have no
    // stored entry.
    const int objectsSeen = objects ? IndexListCount(objects) : 0;
    for (int i = 0; i < objectsSeen && objectBoxes; ++i)
    {
        const int object = objects->entries[i];
        // Indices outside the data are skipped, since they would read past the stored boxes.
        if (object >= 0 && std::uint32_t(object) < objectCount)
            Enclose(receivers, StoredBox(objectBoxes + 6 * std::size_t(object)));
    }
    const int boxesSeen = visibleBoxes && boxes ? IndexListCount(visibleBoxes) : 0;
    for (int i = 0; i < boxesSeen; ++i)
    {
        const int box = visibleBoxes->entries[i];
        if (box >= 0 && box < count)
            Enclose(receivers, StoredBox(boxes + 6 * std::size_t(box)));
    }
    // Nothing seen is a normal result, not an error. The map stays all 0 and there is no hint,
    // though the light volume is already set.
    if (IsEmpty(receivers))
        return kQueryOK;

    // The light's orthographic view over the receivers within the camera's
    // volume, reaching back towards the light to the baked world's edge so
    // that every static caster in front of a receiver gets a depth of its own.
    buffer.lightView = LightViewMatrix(clip, along);
    float viewRows[3][4];
    RowsOf(buffer.lightView, viewRows);
    Box lightBox = AffineBoxTransform(viewRows, receivers);
    Box reach = EmptyBox();
    // Each corner goes in as a box of no size, so the transform gives its light-view position and
    // reach becomes the bounds of the camera's volume.
    for (const Vec3& corner : corners)
        Enclose(reach, AffineBoxTransform(viewRows, {corner, corner}));
    for (int a = 0; a < 3; ++a)
    {
        // The overlap of receivers and view volume keeps the 128 x 128 texels on what can be seen;
        // a large receiver reaching far outside the view would otherwise make them coarser.
        lightBox.min[a] = std::fmax(lightBox.min[a], reach.min[a]);
        lightBox.max[a] = std::fmin(lightBox.max[a], reach.max[a]);
    }
    if (IsEmpty(lightBox))
        return kQueryOK;
    const Box world = AffineBoxTransform(
        viewRows, {{data->worldMin[0], data->worldMin[1], data->worldMin[2]},
                   {data->worldMax[0], data->worldMax[1], data->worldMax[2]}});
    // Smaller z is nearer the light, so only the minimum moves. The far side stays at the last
    // receiver.
    lightBox.min.z = std::fmin(lightBox.min.z, world.min.z);
    Matrix projection = OrthographicMatrixForBox(lightBox.min, lightBox.max);
    // The light view is applied first and the projection after it. The same rows fill the map here
    // and place the boxes in BoxInFrontOfReceivers, so both agree on the texels.
    CopyAndMultiplyMatrix(buffer.lightRows, projection, buffer.lightView);

    // Adds nothing when the camera buffer has no depths; the dynamic boxes below can still raise
    // the map.
    RasteriseReceivers(buffer.receivers, camera, inverse, buffer.lightRows);
    float lightRows[3][4];
    RowsOf(buffer.lightRows, lightRows);
    for (int i = 0; i < boxesSeen; ++i)
    {
        const int box = visibleBoxes->entries[i];
        if (box < 0 || box >= count)
            continue;
        LightMapRect rect;
        // A visible dynamic box raises its whole rectangle to its farthest depth, so casters in
        // front of any part of it are kept.
        if (ProjectBoxToLightMap(AffineBoxTransform(lightRows, StoredBox(boxes + 6 * std::size_t(box))), rect))
            RaiseLightMapTexels(buffer.receivers, rect);
    }

    buffer.farPlane = MakePlaneEntry(planes[5]);
    if (objects && objectCount > 0)
    {
        // One bit per object, rounded up to whole 32-bit words: 70 objects need 3 words, 12 bytes.
        const std::size_t bytes = (std::size_t(objectCount) + 31) / 32 * 4;
        std::uint32_t* hint = static_cast<std::uint32_t*>(QueryArenaAllocate(buffer.arena, bytes));
        // When the arena has no room the hint stays null, and each object then goes through the
        // light volume and map tests instead.
        if (hint)
        {
            std::memset(hint, 0, bytes);
            for (int i = 0; i < objectsSeen; ++i)
            {
                const int object = objects->entries[i];
                // Object 37 sets bit 5 of word 1, the same place CullStaticCastersInSlice looks it
                // up.
                if (object >= 0 && std::uint32_t(object) < objectCount)
                    hint[std::uint32_t(object) >> 5] |= 1u << (std::uint32_t(object) & 31);
            }
            buffer.casterHint = hint;
        }
    }
    return kQueryOK;
}

int CullStaticCastersInSlice(void* rawQuery, void* raw, IndexList* rawOutput, int job, int jobCount)
{
    if (rawQuery == nullptr)
        return kQueryNoData;
    VisibilityQuery* query = AlignRecord<VisibilityQuery>(rawQuery, kRecordAlignment);
    // Taken before the query's data is read and held until the function returns.
    ScopedQueryAccess access(query, 0);
    if (query->data == nullptr)
        return kQueryNoData;
    if (jobCount < 1 || job < 0 || job >= jobCount || raw == nullptr || rawOutput == nullptr)
        return kQueryInvalidArgument;
    const ShadowCasterBuffer& buffer = *AlignRecord<ShadowCasterBuffer>(raw, kBufferAlignment);
    IndexList& output = *AlignRecord<IndexList>(rawOutput, kRecordAlignment);
    const VisibilityData& data = *query->data;
    const std::int64_t total = data.objectCount;
    // Runs of a multiple of 4, enough of them to hold every object.
    std::int64_t run = (total + jobCount - 1) / jobCount;
    // With 10 objects and 4 jobs, 3 per job is rounded up to 4, giving 0..4, 4..8, 8..10 and an
    // empty last slice. Limiting both ends to the total keeps the slices free of gaps and
    // overlaps.
    run = (run + 3) & ~std::int64_t(3);
    const std::int64_t first = std::min<std::int64_t>(total, run * job);
    const std::int64_t end = std::min<std::int64_t>(total, first + run);
    // The list must hold the whole slice even if few objects turn out to cast, which is why the
    // loop appends without a check.
    if (output.capacity < end - first)
        return kQueryInvalidArgument;
    const float* objectBoxes = Section<float>(data, data.objectBoxes);
    int appended = 0;
    for (std::int64_t i = first; i < end && objectBoxes; ++i)
    {
        const Box box = StoredBox(objectBoxes + 6 * std::size_t(i));
        // A null hint makes every object count as not seen.
        const bool seen = buffer.casterHint && (buffer.casterHint[i >> 5] & (1u << (i & 31)));
        // An object the camera sees only has to pass the far plane, which may be nearer than the
        // camera's own when a shadow distance was given. Any other object has to lie in the light
        // volume and in front of a receiver; the plane test runs first and saves the texel scan
        // for objects that fail it.
        const bool casts = seen ? BoxOutsidePlanes(buffer.farPlane, box)
                                : BoxOutsidePlanes(buffer.lightVolume, box) && BoxInFrontOfReceivers(buffer, box);
        if (casts)
            output.entries[appended++] = int(i);
    }
    // Replaces the old count, so the list holds this slice's indices alone, in ascending order.
    output.count = appended;
    return kQueryOK;
}
