/*
 * Turns a row of points into a band of vertex pairs, wide across the line of sight.
 * BuildStripVertices takes each point to camera space, derives the segment direction from the next
 * point, and lets CalculateStripOffset give the sideways step to both edges. Width and colour
 * follow the point's index, not the distance along the strip.
 */
#include "Runtime/TextAndUI/Text/StripGeometry.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// The packed blend of two colours at f/256, red and blue lanes together, green and alpha together.
ColorRGBA32 BlendPacked(ColorRGBA32 a, ColorRGBA32 b, uint32_t f)
{
    // Signed arithmetic lets a channel fall as well as rise, and the division truncates towards
    // zero: 255 to 0 at f = 128 gives 255 - 127 = 128. As f stays below 256, the second colour is
    // approached but not quite reached.
    auto lane = [f](uint8_t x, uint8_t y) { return uint8_t(int(x) + ((int(y) - int(x)) * int(f)) / 256); };
    return ColorRGBA32(lane(a.r, b.r), lane(a.g, b.g), lane(a.b, b.b), lane(a.a, b.a));
}

void GrowBounds(float* bounds, const Vector3f& p)
{
    bounds[0] = std::min(bounds[0], p.x);
    bounds[1] = std::min(bounds[1], p.y);
    bounds[2] = std::min(bounds[2], p.z);
    bounds[3] = std::max(bounds[3], p.x);
    bounds[4] = std::max(bounds[4], p.y);
    bounds[5] = std::max(bounds[5], p.z);
}
} // namespace

// The camera is the origin, so position is also the line of sight and the cross product is at
// right angles to it and to the segment. Position (0, 0, -10), direction (1, 0, 0) and half width
// 0.5 give (0, -0.5).
Vector2f CalculateStripOffset(const Vector3f& position, const Vector3f& direction, float halfWidth)
{
    const float x = position.y * direction.z - position.z * direction.y;
    const float y = position.z * direction.x - position.x * direction.z;
    const float length = std::sqrt(x * x + y * y);
    // Written as a negation so that a NaN length also ends here.
    if (!(length > 0.0f))
        return Vector2f(0.0f, 0.0f);
    return Vector2f(x / length * halfWidth, y / length * halfWidth);
}

void BuildStripVertices(StripBuildParams& params, const Vector3f* points, int count)
{
    if (count < 2 || !points || !params.output)
        return;
    const bool swapRedBlue = GetGraphicsCaps().needsToSwizzleVertexColors;
    Vector3f direction;
    for (int i = 0; i < count; ++i)
    {
        const float t = float(i) / float(count - 1);
        const Vector3f p = params.transform.MultiplyPoint3(points[i]);
        // The last point has no next one and keeps the direction of the segment before it.
        if (i < count - 1)
            direction = p - params.transform.MultiplyPoint3(points[i + 1]);
        const float halfWidth = ((1.0f - t) * params.startWidth + t * params.endWidth) * 0.5f;
        const Vector2f offset = CalculateStripOffset(p, direction, halfWidth);
        ColorRGBA32 color;
        if (params.gradient)
        {
            // Maps t to 18 bits: the top two choose one of four gradient spans, the next eight are
            // the blend within it. t = 1 gives entry 3 and blend 255, so entry + 1 stays within
            // the five colours.
            const uint32_t k = uint32_t(t * 262143.0f);
            const uint32_t entry = std::min<uint32_t>(k >> 16, 3);
            color = BlendPacked(params.gradient[entry], params.gradient[entry + 1], (k >> 8) & 255);
        }
        else
        {
            auto channel = [t](uint8_t a, uint8_t b) {
                return uint8_t(FloatToByteClamped((1.0f - t) * float(a) / 255.0f + t * float(b) / 255.0f));
            };
            color = ColorRGBA32(channel(params.startColor.r, params.endColor.r),
                                channel(params.startColor.g, params.endColor.g),
                                channel(params.startColor.b, params.endColor.b),
                                channel(params.startColor.a, params.endColor.a));
        }
        if (swapRedBlue)
            std::swap(color.r, color.b);
        params.output[2 * i] = StripVertex{Vector3f(p.x - offset.x, p.y - offset.y, p.z), color, Vector2f(t, 1.0f)};
        params.output[2 * i + 1] = StripVertex{Vector3f(p.x + offset.x, p.y + offset.y, p.z), color, Vector2f(t, 0.0f)};
        // The bounds take the points as passed in, before the transform and without the strip's
        // width.
        if (params.bounds)
            GrowBounds(params.bounds, points[i]);
    }
    if (params.bounds)
        GrowBounds(params.bounds, points[count - 1]);
}
