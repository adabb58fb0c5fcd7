#pragma once
// Camera-facing strips, shared by the line, trail and legacy particle
// renderers: the offset that widens a segment into a band facing the camera,
// and a whole strip of two vertices per point with interpolated width and
// colour.
//
//   StripBuildParams params;          // output, bounds, colours, widths, points-to-camera matrix
//   BuildStripVertices(params, points, count);

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

struct StripVertex
{
    Vector3f position;  // camera space
    ColorRGBA32 color;  // red and blue exchanged for devices that want it
    Vector2f uv;
};
static_assert(sizeof(StripVertex) == 24, "24-byte strip vertices");

struct StripBuildParams
{
    StripVertex* output = nullptr;  // two vertices per point
    float* bounds = nullptr;        // minimum x, y, z then maximum x, y, z; only grown
    const ColorRGBA32* gradient = nullptr;  // 5 colours, or none
    ColorRGBA32 startColor;
    ColorRGBA32 endColor;
    Matrix4x4f transform;  // the points' space to camera space
    float startWidth = 1.0f;
    float endWidth = 1.0f;
};

// The x and y of position x direction, made halfWidth long; (0, 0) when that has no length.
Vector2f CalculateStripOffset(const Vector3f& position, const Vector3f& direction, float halfWidth);
// Writes 2 * count vertices and grows the bounds by the points; fewer than 2
// points write nothing (a strip needs a direction).
void BuildStripVertices(StripBuildParams& params, const Vector3f* points, int count);
