#pragma once
// The polygon tessellator of sprite meshes and 2D polygon colliders, with the
// libtess2 calls their code is written against. GLU's tessellator does the
// sweep (contours with holes and crossings, the winding rules, new vertices
// where edges cross); with element type TESS_POLYGONS a pass of our own then
// merges neighbouring triangles across shared edges while the piece stays
// convex and within polySize vertices.
//
//   TESStesselator* tess = tessNewTess(nullptr);
//   tessAddContour(tess, 2, points, sizeof(float) * 2, count);    // one call per path
//   if (tessTesselate(tess, TESS_WINDING_ODD, TESS_POLYGONS, 8, 2, nullptr))
//       for (int e = 0; e < tessGetElementCount(tess); ++e)
//           ... tessGetElements(tess)[e * 8 + i], TESS_UNDEF after the last vertex ...
//   tessDeleteTess(tess);
//
// Only 2 coordinates per vertex are supported (the z of a 3-coordinate input is dropped).

typedef float TESSreal;
typedef int TESSindex;
struct TESStesselator;
struct TESSalloc;

enum TessWindingRule
{
    TESS_WINDING_ODD,
    TESS_WINDING_NONZERO,
    TESS_WINDING_POSITIVE,
    TESS_WINDING_NEGATIVE,
    TESS_WINDING_ABS_GEQ_TWO,
};

enum TessElementType
{
    TESS_POLYGONS,
};

constexpr TESSindex TESS_UNDEF = ~0;

// alloc is accepted for the interface's sake; the engine's heap serves.
TESStesselator* tessNewTess(TESSalloc* alloc);
void tessDeleteTess(TESStesselator* tess);
// stride in bytes; a count of 0 adds an empty contour.
void tessAddContour(TESStesselator* tess, int size, const void* pointer, int stride, int count);
// 1 on success (possibly with no elements), 0 on failure.
int tessTesselate(TESStesselator* tess, int windingRule, int elementType, int polySize, int vertexSize,
                  const TESSreal* normal);
int tessGetVertexCount(TESStesselator* tess);
const TESSreal* tessGetVertices(TESStesselator* tess);
int tessGetElementCount(TESStesselator* tess);
const TESSindex* tessGetElements(TESStesselator* tess);
