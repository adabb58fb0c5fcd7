// The shadow-caster buffer's record and the test of boxes against its
// receiver map.

#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <cstring>

using namespace occlusion;

// Writes the start state that BuildShadowCasterBuffer then fills in, so a build that returns early
// still leaves a map of zeros and no caster hint. The address must not be null: it is aligned and
// written to without a check.
void InitShadowCasterBufferHeader(void* raw)
{
    ShadowCasterBuffer* buffer = AlignRecord<ShadowCasterBuffer>(raw, kBufferAlignment);
    buffer->lightRows = IdentityMatrix();
    buffer->lightView = IdentityMatrix();
    const std::uint32_t lanes[2][4] = {{~0u, ~0u, 0u, 0u}, {0u, 0u, ~0u, 0u}};
    std::memcpy(buffer->selectMasks, lanes, sizeof(lanes));
    for (int i = 0; i < 4; ++i)
    {
        buffer->texelScale[i] = 64.0f;
        buffer->texelLimit[i] = 128.0f;
        buffer->depthLimit[i] = 65535.0f;
    }
    buffer->lightVolume.count = 0;
    // A zero normal with d = 1 gives every point the value 1, so this placeholder has no negative
    // side until the real far plane replaces it.
    buffer->farPlane = MakePlaneEntry({0.0f, 0.0f, 0.0f, 1.0f});
    buffer->casterHint = nullptr;
    InitQueryArena(buffer->arena, nullptr, nullptr);
    // RaiseLightMapTexels can only raise a texel, so an old value left here would stay in the map
    // as a receiver.
    std::memset(buffer->receivers, 0, sizeof(buffer->receivers));
}

namespace
{
int ClampToInt(float v, float limit)
{
    // Also for not-a-number: the comparisons fail and the value becomes 0.
    if (!(v > 0.0f))
        return 0;
    return v < limit ? static_cast<int>(v) : static_cast<int>(limit);
}
} // namespace

bool occlusion::BoxInFrontOfReceivers(const ShadowCasterBuffer& buffer, const Box& box)
{
    const float rows[3][4] = {{buffer.lightRows(0, 0), buffer.lightRows(0, 1), buffer.lightRows(0, 2), buffer.lightRows(0, 3)},
                              {buffer.lightRows(1, 0), buffer.lightRows(1, 1), buffer.lightRows(1, 2), buffer.lightRows(1, 3)},
                              {buffer.lightRows(2, 0), buffer.lightRows(2, 1), buffer.lightRows(2, 2), buffer.lightRows(2, 3)}};
    const Box light = AffineBoxTransform(rows, box);
    // Light-space x from -0.5 to 0.25 gives x0 = 32 and x1 = 81, so texels 32 to 80 are read. The
    // added 1 keeps the texel the maximum falls in, and the limit of 128 keeps the scan inside the
    // map.
    const int x0 = ClampToInt(light.min.x * buffer.texelScale[0] + buffer.texelScale[0], buffer.texelLimit[0]);
    const int x1 = ClampToInt(1.0f + buffer.texelScale[0] + light.max.x * buffer.texelScale[0], buffer.texelLimit[0]);
    const int y0 = ClampToInt(light.min.y * buffer.texelScale[1] + buffer.texelScale[1], buffer.texelLimit[1]);
    const int y1 = ClampToInt(1.0f + buffer.texelScale[1] + light.max.y * buffer.texelScale[1], buffer.texelLimit[1]);
    // Scales by 65535 while the map is written with 65536, so a box at a receiver's own depth does
    // not come out behind it: z = 0.5 gives 32767 here and 32768 in the map.
    const int depth = ClampToInt(light.min.z * buffer.depthLimit[2], buffer.depthLimit[2]);
    for (int y = y0; y < y1; ++y)
    {
        const std::uint16_t* row = buffer.receivers + y * kShadowMapSize;
        for (int x = x0; x < x1; ++x)
            if (row[x] >= depth)
                return true;
    }
    return false;
}

int CullBoxesAgainstShadowCasterBuffer(void* raw, IndexList* output, const float* boxes, int count)
{
    if (boxes == nullptr || count <= 0)
        return 0;
    IndexList* list = AlignRecord<IndexList>(output, kRecordAlignment);
    // Asking for one entry per box up front lets the loop append without checking the capacity
    // again.
    if (list->capacity < count)
        return 3;
    const ShadowCasterBuffer& buffer = *AlignRecord<ShadowCasterBuffer>(raw, kBufferAlignment);
    int appended = 0;
    for (int i = 0; i < count; ++i)
    {
        const float* b = boxes + 6 * i;
        const Box box = {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
        // True is the answer that keeps a box here; only kept boxes go on to the texel scan.
        if (!BoxOutsidePlanes(buffer.lightVolume, box))
            continue;
        if (BoxInFrontOfReceivers(buffer, box))
            list->entries[appended++] = i;
    }
    list->count = appended;
    return 0;
}
