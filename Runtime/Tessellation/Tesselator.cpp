/*
 * Turns 2D outlines into convex polygons of limited size. tessAddContour collects contours,
 * tessTesselate feeds them to GLU, whose callbacks record triangles as vertex indices, and
 * MergeTriangles joins those across shared edges. Input points take the first indices and vertices
 * made by GLU follow, so an index can travel through GLU as a pointer-sized number and come back
 * unchanged. The getters expose the arrays of the last run, so their pointers last only until the
 * next tessTesselate or tessDeleteTess. Contours stay after a run, and a further run takes them in
 * again.
 */
#include "Runtime/Tessellation/Tesselator.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#include <GL/glu.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

// GLU is used only for its tessellator, so the first outline to tessellate
// opens it rather than every start.
#define ZARVO_GLU_FUNCTIONS(X)                                                                                         \
    X(gluDeleteTess) X(gluNewTess) X(gluTessBeginContour) X(gluTessBeginPolygon) X(gluTessCallback)                    \
        X(gluTessEndContour) X(gluTessEndPolygon) X(gluTessNormal) X(gluTessProperty) X(gluTessVertex)
ZARVO_LIBRARY_FUNCTIONS(GluFunctions, ZARVO_GLU_FUNCTIONS)

struct TESStesselator
{
    // Contours as given: offsets into points (x, y pairs).
    std::vector<double> points;
    // Starts count points, not doubles: after a first contour of 4 points the next one starts at
    // 4, while points holds 8 values.
    std::vector<int> contourStarts;
    std::vector<int> contourCounts;

    // Results.
    std::vector<TESSreal> vertices;  // x, y
    std::vector<TESSindex> elements;
    int elementCount = 0;

    // While GLU runs.
    std::vector<double> coordinates;  // x, y, z of every vertex GLU knows (stable while it runs)
    std::vector<int> triangles;       // three vertex indices each
    std::vector<double> combined;     // vertices GLU made where edges cross
    int currentTriangleVertex = 0;
    // Set by OnError, because a callback has no return value to report through.
    bool failed = false;
};

namespace
{
void GLAPIENTRY OnBegin(GLenum, void*)
{
}

void GLAPIENTRY OnEdgeFlag(GLboolean, void*)
{
    // Present only so that GLU hands out independent triangles.
}

// The pointer is the index given to gluTessVertex or made by OnCombine; three calls in a row make
// one triangle.
void GLAPIENTRY OnVertex(void* vertex, void* polygon)
{
    auto* tess = static_cast<TESStesselator*>(polygon);
    tess->triangles.push_back(static_cast<int>(reinterpret_cast<intptr_t>(vertex)));
}

// GLU calls this where edges cross or vertices are merged, and reports an error if it needs the
// callback and has none. With 8 input points the first new vertex gets index 8. The weights are
// ignored because a vertex carries nothing but its position.
void GLAPIENTRY OnCombine(GLdouble coords[3], void* [4], GLfloat [4], void** out, void* polygon)
{
    auto* tess = static_cast<TESStesselator*>(polygon);
    const int index = static_cast<int>(tess->vertices.size() / 2);
    tess->vertices.push_back(static_cast<TESSreal>(coords[0]));
    tess->vertices.push_back(static_cast<TESSreal>(coords[1]));
    *out = reinterpret_cast<void*>(static_cast<intptr_t>(index));
}

void GLAPIENTRY OnError(GLenum, void* polygon)
{
    static_cast<TESStesselator*>(polygon)->failed = true;
}

// Above 0 for a left turn at b, below 0 for a right turn, 0 for a straight line. The points (0,
// 0), (1, 0), (1, 1) give 1 * 1 - 0 * 0 = 1.
float Cross(const TESSreal* v, int a, int b, int c)
{
    const float abx = v[b * 2] - v[a * 2], aby = v[b * 2 + 1] - v[a * 2 + 1];
    const float bcx = v[c * 2] - v[b * 2], bcy = v[c * 2 + 1] - v[b * 2 + 1];
    return abx * bcy - aby * bcx;
}

// Counter-clockwise and never turning right.
bool IsConvex(const TESSreal* v, const std::vector<int>& polygon)
{
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i)
    {
        // A turn of exactly 0 passes, so points on a straight side may remain in a merged piece.
        if (Cross(v, polygon[i], polygon[(i + 1) % n], polygon[(i + 2) % n]) < 0.0f)
            return false;
    }
    return true;
}

// The key has a direction: (1, 2) and (2, 1) differ. Counter-clockwise neighbours run along their
// shared edge in opposite directions, so the piece across an edge is found under the reversed key.
uint64_t EdgeKey(int a, int b)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// Merges neighbouring convex pieces across shared edges while the result stays convex and small enough.
void MergeTriangles(const std::vector<TESSreal>& vertices, std::vector<std::vector<int>>& polygons, int polySize)
{
    // Maps a directed edge to its piece; if two claim one edge, the later entry stands.
    std::unordered_map<uint64_t, int> owner;
    auto enter = [&](int id) {
        const std::vector<int>& p = polygons[id];
        for (size_t k = 0; k < p.size(); ++k)
            owner[EdgeKey(p[k], p[(k + 1) % p.size()])] = id;
    };
    for (int id = 0; id < static_cast<int>(polygons.size()); ++id)
        enter(id);
    for (int id = 0; id < static_cast<int>(polygons.size()); ++id)
    {
        bool merged = true;
        // A merge gives the piece new edges, so the scan starts over on the new outline until a
        // whole pass finds no partner. Pieces already merged into another are empty and skipped.
        while (merged && !polygons[id].empty())
        {
            merged = false;
            const std::vector<int> p = polygons[id];
            for (size_t k = 0; k < p.size() && !merged; ++k)
            {
                const int a = p[k];
                const int b = p[(k + 1) % p.size()];
                auto found = owner.find(EdgeKey(b, a));
                if (found == owner.end() || found->second == id || polygons[found->second].empty())
                    continue;
                const int other = found->second;
                const std::vector<int>& q = polygons[other];
                // Both ends of the shared edge occur in each piece, hence the minus 2: two
                // triangles join to 3 + 3 - 2 = 4 vertices.
                if (static_cast<int>(p.size() + q.size()) - 2 > polySize)
                    continue;
                size_t m = 0;
                while (m < q.size() && !(q[m] == b && q[(m + 1) % q.size()] == a))
                    ++m;
                if (m == q.size())
                    continue;
                // With p = 0 1 2, q = 2 1 3 and a = 1, b = 2, the first loop gives 2 0 1 and the
                // second adds 3, so the joined outline is 2 0 1 3.
                std::vector<int> joined;
                for (size_t i = 0; i < p.size(); ++i)
                    joined.push_back(p[(k + 1 + i) % p.size()]);  // b ... a
                for (size_t i = 2; i < q.size(); ++i)
                    joined.push_back(q[(m + i) % q.size()]);  // after a, up to before b
                if (!IsConvex(vertices.data(), joined))
                    continue;
                // Must come before the neighbour is cleared, because q refers to that same vector.
                // The shared edge has to go too, or later lookups would find an edge that is now
                // inside the piece.
                for (size_t i = 0; i < q.size(); ++i)
                    owner.erase(EdgeKey(q[i], q[(i + 1) % q.size()]));
                for (size_t i = 0; i < p.size(); ++i)
                    owner.erase(EdgeKey(p[i], p[(i + 1) % p.size()]));
                // Emptied rather than removed, so that the ids held in owner still match their
                // places in the list.
                polygons[other].clear();
                polygons[id] = joined;
                enter(id);
                merged = true;
            }
        }
    }
}
} // namespace

TESStesselator* tessNewTess(TESSalloc*)
{
    return new TESStesselator();
}

void tessDeleteTess(TESStesselator* tess)
{
    delete tess;
}

void tessAddContour(TESStesselator* tess, int size, const void* pointer, int stride, int count)
{
    if (!tess || size < 2)
        return;
    tess->contourStarts.push_back(static_cast<int>(tess->points.size() / 2));
    const int taken = pointer && count > 0 ? count : 0;
    tess->contourCounts.push_back(taken);
    for (int i = 0; i < taken; ++i)
    {
        const auto* coords = reinterpret_cast<const TESSreal*>(static_cast<const char*>(pointer) + i * stride);
        tess->points.push_back(coords[0]);
        tess->points.push_back(coords[1]);
    }
}

int tessTesselate(TESStesselator* tess, int windingRule, int elementType, int polySize, int vertexSize,
                  const TESSreal*)
{
    if (!tess || elementType != TESS_POLYGONS || polySize < 3 || vertexSize < 2)
        return 0;
    tess->vertices.clear();
    tess->elements.clear();
    tess->triangles.clear();
    tess->elementCount = 0;
    tess->failed = false;
    // GLU's sweep has no answer for points that are not numbers.
    for (double value : tess->points)
        if (!std::isfinite(value))
            return 0;
    const size_t pointCount = tess->points.size() / 2;
    for (size_t i = 0; i < pointCount; ++i)
    {
        tess->vertices.push_back(static_cast<TESSreal>(tess->points[i * 2]));
        tess->vertices.push_back(static_cast<TESSreal>(tess->points[i * 2 + 1]));
    }
    tess->coordinates.assign(pointCount * 3, 0.0);
    for (size_t i = 0; i < pointCount; ++i)
    {
        tess->coordinates[i * 3] = tess->points[i * 2];
        tess->coordinates[i * 3 + 1] = tess->points[i * 2 + 1];
    }

    // Indexed by TessWindingRule, so the order must match that enum; a value outside it is taken
    // as odd.
    static const GLenum kRules[] = {GLU_TESS_WINDING_ODD, GLU_TESS_WINDING_NONZERO, GLU_TESS_WINDING_POSITIVE,
                                    GLU_TESS_WINDING_NEGATIVE, GLU_TESS_WINDING_ABS_GEQ_TWO};
    const GluFunctions* glu = GluFunctions::Open("libGLU.so.1", "no outline can be tessellated");
    if (!glu)
        return 0;
    GLUtesselator* tessellator = glu->gluNewTess();
    if (!tessellator)
        return 0;
    typedef void(GLAPIENTRY * Callback)();
    glu->gluTessCallback(tessellator, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(OnBegin));
    glu->gluTessCallback(tessellator, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(OnEdgeFlag));
    glu->gluTessCallback(tessellator, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(OnVertex));
    glu->gluTessCallback(tessellator, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(OnCombine));
    glu->gluTessCallback(tessellator, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(OnError));
    glu->gluTessProperty(tessellator, GLU_TESS_WINDING_RULE,
                         kRules[windingRule >= 0 && windingRule <= TESS_WINDING_ABS_GEQ_TWO ? windingRule : 0]);
    // With the normal fixed at +z, counter-clockwise contours wind positively. Otherwise GLU works
    // out a normal from the points, and the rules that depend on sign would hang on its choice.
    glu->gluTessNormal(tessellator, 0.0, 0.0, 1.0);
    glu->gluTessBeginPolygon(tessellator, tess);
    for (size_t c = 0; c < tess->contourStarts.size(); ++c)
    {
        if (tess->contourCounts[c] == 0)
            continue;
        glu->gluTessBeginContour(tessellator);
        for (int i = 0; i < tess->contourCounts[c]; ++i)
        {
            const int index = tess->contourStarts[c] + i;
            glu->gluTessVertex(tessellator, &tess->coordinates[index * 3],
                               reinterpret_cast<void*>(static_cast<intptr_t>(index)));
        }
        glu->gluTessEndContour(tessellator);
    }
    glu->gluTessEndPolygon(tessellator);
    glu->gluDeleteTess(tessellator);
    // After an error the triangles may be incomplete, so none are used. The vertices stay filled,
    // so results are meaningful only after a return of 1.
    if (tess->failed || tess->triangles.size() % 3 != 0)
    {
        tess->triangles.clear();
        return 0;
    }

    std::vector<std::vector<int>> polygons;
    polygons.reserve(tess->triangles.size() / 3);
    for (size_t i = 0; i + 2 < tess->triangles.size(); i += 3)
    {
        std::vector<int> triangle = {tess->triangles[i], tess->triangles[i + 1], tess->triangles[i + 2]};
        // The normal is +z: counter-clockwise, but a sliver may come out flat or turned.
        if (Cross(tess->vertices.data(), triangle[0], triangle[1], triangle[2]) < 0.0f)
            std::swap(triangle[1], triangle[2]);
        polygons.push_back(triangle);
    }
    MergeTriangles(tess->vertices, polygons, polySize);
    for (const std::vector<int>& polygon : polygons)
    {
        if (polygon.empty())
            continue;
        // An element takes polySize places whatever its length, so element e starts at e *
        // polySize. A quad with polySize 8 is written as 4 indices and 4 TESS_UNDEF.
        for (int i = 0; i < polySize; ++i)
            tess->elements.push_back(i < static_cast<int>(polygon.size()) ? polygon[i] : TESS_UNDEF);
        ++tess->elementCount;
    }
    return 1;
}

// Counts the input points, whether or not an element uses them, plus the vertices OnCombine added.
int tessGetVertexCount(TESStesselator* tess)
{
    return tess ? static_cast<int>(tess->vertices.size() / 2) : 0;
}

const TESSreal* tessGetVertices(TESStesselator* tess)
{
    return tess ? tess->vertices.data() : nullptr;
}

int tessGetElementCount(TESStesselator* tess)
{
    return tess ? tess->elementCount : 0;
}

const TESSindex* tessGetElements(TESStesselator* tess)
{
    return tess ? tess->elements.data() : nullptr;
}
