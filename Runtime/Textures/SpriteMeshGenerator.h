#pragma once
// Tight sprite meshes: a polygon that follows the opaque pixels of a sprite's
// rectangle, so fewer transparent pixels are drawn than with the quad. The
// opaque pixels are widened by the extrude, every outer contour and hole is
// traced on the pixel-corner lattice, straight runs are fitted, the outline is
// pushed out by a pixel and its vertex count reduced without cutting into the
// opaque area, then GLU's tessellator triangulates it.
//
//   std::vector<SpriteVertex> vertices; std::vector<std::uint16_t> indices; Rectf covered; Vector4f uvTransform;
//   GenerateSpriteShape(texture, 100, rect, offset, -1, 0, true, 1, 1, nullptr, &vertices, &indices, &covered, &uvTransform);
//
// Every output is written only when given (and only on success). The texture
// must keep its pixels in memory.

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Textures/Sprite.h"

#include <cstdint>
#include <vector>

class Texture2D;

// detail: negative for automatic, else 0 (fewest vertices) .. 1 (the fitted
// outline). pivotOffset is the pivot relative to the rectangle's centre, in
// pixels. The covered rectangle is in pixels relative to the rectangle's
// whole-pixel corner; outlines are in world units around the pivot.
void GenerateSpriteShape(const Texture2D* texture, float pixelsToUnits, const Rectf& rect, const Vector2f& pivotOffset,
                         float detail, std::uint8_t alphaThreshold, bool holeDetection, unsigned extrude, int mode,
                         std::vector<std::vector<Vector2f>>* outlines, std::vector<SpriteVertex>* vertices,
                         std::vector<std::uint16_t>* indices, Rectf* coveredRect, Vector4f* uvTransform);

// The same over a block of pixels (width x height RGBA bytes, row after row,
// bottom row first), in buffer pixels: no pivot, no scale. For the tools and
// the tests that look at the outline itself.
struct SpriteShape
{
    struct Outline
    {
        std::vector<Vector2f> points;
        bool hole = false;
        float area = 0;   // of the traced contour, before fitting
        Rectf bounds;     // of the pushed outline, inside the buffer
    };
    std::vector<Outline> outlines;
    std::vector<Vector2f> vertices;        // whole units
    std::vector<std::uint32_t> indices;    // triangles, as the tessellator gives them
};
// reduction: negative for automatic, else 0 .. 1 (1 - detail).
SpriteShape BuildSpriteShape(const std::uint8_t* rgba, int width, int height, float reduction,
                             std::uint8_t alphaThreshold, bool holeDetection, unsigned extrude, bool triangulate);
