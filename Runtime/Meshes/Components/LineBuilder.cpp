/*
 * Turns a polyline into a triangle strip that faces the camera. Build3DLine moves the points into
 * camera space and writes two vertices for each, pushed apart across the line; DrawRibbon supplies
 * the camera matrix and a chunk of the dynamic vertex buffer, then draws the strip with the
 * camera-to-world matrix as its world matrix.
 */
#include "Runtime/Meshes/Components/LineBuilder.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
uint8_t Lerp8(uint8_t start, uint8_t end, float t)
{
    return static_cast<uint8_t>(FloatToByteClamped((start / 255.0f) * (1.0f - t) + (end / 255.0f) * t));
}

ColorRGBA32 TwoColorAt(const LineParameters& line, float t)
{
    return ColorRGBA32(Lerp8(line.startColor.r, line.endColor.r, t), Lerp8(line.startColor.g, line.endColor.g, t),
                       Lerp8(line.startColor.b, line.endColor.b, t), Lerp8(line.startColor.a, line.endColor.a, t));
}

// Five colours over 0..1 in 18 bits: the top two pick the pair, the next eight the blend.
ColorRGBA32 TableColorAt(const ColorRGBA32* table, float t)
{
    // At t = 0.5 this is 131071, so the pair is 1 and 2 and the blend 255 of 256, almost the third
    // colour. At t = 1 the pair is 3 and 4, again at 255, so a channel going from 0 to 255 ends at
    // 254. The table needs five entries.
    const int v = static_cast<int>(t * 262143.0f);
    const int k = std::min(v >> 16, 3);
    const int f = (v & 0xFFFF) >> 8;
    const auto blend = [f](uint8_t from, uint8_t to) {
        return static_cast<uint8_t>(int(from) + (int(to) - int(from)) * f / 256);
    };
    const ColorRGBA32& a = table[k];
    const ColorRGBA32& b = table[k + 1];
    return ColorRGBA32(blend(a.r, b.r), blend(a.g, b.g), blend(a.b, b.b), blend(a.a, b.a));
}
} // namespace

void Build3DLine(LineParameters& line, const Vector3f* points, int count)
{
    // The caller's buffer must hold 2 * count vertices. At least two points are needed, for a
    // direction and for the division by count - 1.
    if (count < 2 || !line.outVertices)
        return;
    const bool swapRedBlue = GetGraphicsCaps().needsToSwizzleVertexColors;
    const float last = float(count - 1);
    LineVertex* out = line.outVertices;
    Vector3f next = line.cameraMatrix.MultiplyPoint3(points[0]);
    Vector3f direction;
    for (int i = 0; i < count; ++i)
    {
        const Vector3f point = next;
        // The last point keeps the direction of the segment before it.
        if (i + 1 < count)
        {
            next = line.cameraMatrix.MultiplyPoint3(points[i + 1]);
            direction = point - next;
        }
        const float t = float(i) / last;
        const float halfWidth = (line.startWidth * (1.0f - t) + line.endWidth * t) * 0.5f;
        // The camera sits at the origin, so the point is also the line of sight, and the cross
        // product is perpendicular to it and to the segment. For point (0, 0, -10) and next (1, 0,
        // -10) it is (0, 10, 0); a half width of 0.5 then gives the offset (0, 0.5).
        const Vector3f across = Cross(point, direction);
        float offsetX = 0.0f, offsetY = 0.0f;
        const float length = std::sqrt(across.x * across.x + across.y * across.y);
        // Repeated points, or a segment running straight at the camera, give no sideways
        // direction. The offset stays zero and both vertices coincide, instead of a division by
        // zero.
        if (length > 0.0f)
        {
            offsetX = across.x / length * halfWidth;
            offsetY = across.y / length * halfWidth;
        }
        ColorRGBA32 color = line.colorTable ? TableColorAt(line.colorTable, t) : TwoColorAt(line, t);
        if (swapRedBlue)
            std::swap(color.r, color.b);
        out[0] = LineVertex{Vector3f(point.x - offsetX, point.y - offsetY, point.z), color, t, 1.0f};
        out[1] = LineVertex{Vector3f(point.x + offsetX, point.y + offsetY, point.z), color, t, 0.0f};
        out += 2;
        // Takes the original points, not the camera-space ones, and leaves the line's width out.
        if (line.bounds)
            line.bounds->Encapsulate(points[i]);
    }
    if (line.bounds)
        line.bounds->Encapsulate(points[count - 1]);
}

bool DrawRibbon(LineParameters& line, const Vector3f* points, int count, MinMaxAABB& bounds,
                const MaterialPropertyBlock* properties, const ChannelAssignments& channels)
{
    Matrix4x4f worldToCamera, cameraToWorld;
    if (count < 2 || !IsGfxDevice() ||
        !RenderManagerServices::Get().GetCurrentCameraMatrices(worldToCamera, cameraToWorld))
        return false;
    GfxDevice& device = GetGfxDevice();
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // The chunk is written directly as LineVertex, so kLineChannels must describe exactly that
    // layout. Without a chunk nothing is drawn and the bounds stay untouched.
    if (!buffer.GetChunk(kLineChannels, 2 * count, 0, kChunkTriangleStrip, &vertices, &indices))
        return false;
    line.outVertices = static_cast<LineVertex*>(vertices);
    line.bounds = &bounds;
    line.cameraMatrix = worldToCamera;
    Build3DLine(line, points, count);
    // The pointers are valid only for this call: the vertex memory goes back to the buffer and the
    // bounds belong to the caller.
    line.outVertices = nullptr;
    line.bounds = nullptr;
    buffer.ReleaseChunk(2 * count, 0);
    // The vertices are in the camera's space: with its own view they land in place.
    device.SetWorldMatrix(cameraToWorld.GetPtr());
    if (properties)
        device.SetMaterialProperties(*properties);
    buffer.DrawChunk(channels);
    return true;
}
