/*
 * Cuts convex hulls out of a tile's ground polygons and packs what is left into a new tile block.
 * For each hull, CutHulls clips a polygon to the part inside, covers the area around that part
 * with triangles, merges them greedily and welds the results into one vertex list. The steps pass
 * their results on through CarveClipContext: Init readies the hash that LoadTile and WeldVertex
 * fill, then vertices are renumbered and neighbours found. Welding relies on the tile's own points
 * and the new ones being snapped to one grid, so that they compare exactly. An overflow while
 * cutting is only flagged; WriteCarvedTile then refuses the tile.
 */
#include "Runtime/Navigation/Carving/CarveClip.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// A polygon while it is cut: its points and, per point, the edge that ends
// there (a polygon edge index, or kOnPlane | a hull plane index).
constexpr int kMaxWorking = 32;
// The top bit marks a plane and the low seven bits hold its index, so planes (at most 12) and
// polygon edges (0 to 5) share one byte without clashing.
constexpr std::uint8_t kOnPlane = 0x80;
constexpr int kMaxTilePolys = 4096;

struct Working
{
    Vector3f v[kMaxWorking];
    std::uint8_t f[kMaxWorking];
    int count;
};

// Part of a polygon outside the hull, kept as points so that pieces can be merged before any of
// them enters the vertex list. Six points is also CarvePoly's limit.
struct Piece
{
    Vector3f v[6];
    int count;
};

// Twice the signed area of o, a, b on the ground plane, y ignored. Positive is the winding the
// merged polygons must have: o at the origin, a at z = 1 and b at x = 1 give 1; swapping a and b
// gives -1.
float Cross2D(const Vector3f& o, const Vector3f& a, const Vector3f& b)
{
    return (a.z - o.z) * (b.x - o.x) - (b.z - o.z) * (a.x - o.x);
}

// Exact comparison is enough because the points compared were snapped to the same grid.
bool SamePoint(const Vector3f& a, const Vector3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Empty (false) or the intersection of the polygon with the hull in out.
bool ClipPolygonByHull(const Vector3f* v, int m, const CarveHull& hull, float cellSize, Working& out)
{
    out.count = m;
    for (int i = 0; i < m; ++i)
    {
        out.v[i] = v[i];
        // Edge i runs from point i - 1 to point i; BuildPieces counts on this numbering.
        out.f[i] = std::uint8_t(i);
    }
    for (int p = 0; p < hull.planeCount; ++p)
    {
        if (out.count == 1)
            continue;
        const CarvePlane& plane = hull.planes[p];
        float d[kMaxWorking];
        bool allIn = true, allOut = true;
        for (int i = 0; i < out.count; ++i)
        {
            // Within one cell of the plane counts as on it: such a vertex is kept instead of
            // gaining a crossing right beside it, which snapping could fold onto it.
            d[i] = Dot(plane.normal, out.v[i]) + plane.offset;
            if (std::fabs(d[i]) < cellSize)
                d[i] = 0.0f;
            allIn = allIn && d[i] < 0.0f;
            allOut = allOut && d[i] > 0.0f;
        }
        if (allIn)
            continue;
        // Points on the plane are neither in nor out, so a polygon that merely touches it is not
        // dismissed here but clipped to the points that touch.
        if (allOut)
            return false;
        Working next;
        next.count = 0;
        const std::uint8_t planeFlag = std::uint8_t(kOnPlane | p);
        // One step adds at most two points, a crossing and the vertex itself, hence the stop one
        // short of the array's end.
        for (int i = 0, prev = out.count - 1; i < out.count && next.count < kMaxWorking - 1; prev = i++)
        {
            const float dp = d[prev], dc = d[i];
            if (dp > 0.0f && dc < 0.0f)
            {
                // Coming in from outside, the stretch that ends at the crossing runs along the
                // plane, so it gets the plane's flag. With dp = 3 and dc = -1 the crossing lies
                // 3/4 of the way from prev to i.
                next.v[next.count] = out.v[prev] + (out.v[i] - out.v[prev]) * (dp / (dp - dc));
                next.f[next.count++] = planeFlag;
            }
            else if (dc > 0.0f && dp < 0.0f)
            {
                // Going out, the crossing still ends a part of the edge being cut and keeps that
                // edge's flag.
                next.v[next.count] = out.v[prev] + (out.v[i] - out.v[prev]) * (dp / (dp - dc));
                next.f[next.count++] = out.f[i];
            }
            if (dc <= 0.0f)
            {
                // A vertex on the plane that is reached from outside ends the run along the plane,
                // just as a crossing inwards does.
                next.v[next.count] = out.v[i];
                next.f[next.count++] = dp > 0.0f && dc == 0.0f ? planeFlag : out.f[i];
            }
        }
        if (next.count == 0)
            return false;
        out = next;
    }
    return true;
}

// Tests for an area of exactly zero, in 3D; thin triangles pass.
bool Degenerate(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return SqrMagnitude(Cross(b - a, c - a)) == 0.0f;
}

void EmitTriangle(const CarveClipContext& context, Vector3f a, Vector3f b, Vector3f c, int snapCount,
                  dynamic_array<Piece>& pieces)
{
    if (Degenerate(a, b, c))
        return;
    // The intersection points (the first snapCount) are snapped to the weld grid.
    Vector3f* points[3] = {&a, &b, &c};
    // The other corners are polygon vertices from context.verts, which were snapped when they were
    // stored.
    for (int i = 0; i < snapCount; ++i)
        *points[i] = context.QuantizePoint(*points[i], nullptr);
    // Snapping can pull corners together or into line, so the test is repeated on the points that
    // would be kept.
    if (Degenerate(a, b, c))
        return;
    Piece piece;
    piece.v[0] = a;
    piece.v[1] = b;
    piece.v[2] = c;
    piece.count = 3;
    pieces.push_back(piece);
}

// Covers the polygon minus the intersection I: a triangle on each intersection edge made by a
// plane, out to the polygon vertex farthest beyond it, then fans for the gaps. Take the square (0,
// 0), (0, 4), (4, 4), (4, 0) in x, z with its half below x = 2 inside the hull. The edge at x = 2
// gets a triangle to (4, 4), and the forward fan from (2, 0) adds one over (4, 4) and (4, 0). The
// two can then merge into the remaining half.
void BuildPieces(const CarveClipContext& context, const Vector3f* V, int m, const Working& I, const CarveHull& hull,
                 dynamic_array<Piece>& pieces)
{
    // A polygon edge that still bounds the intersection needs no fan triangle; marking it used
    // also ends a fan that reaches it.
    bool used[6] = {false, false, false, false, false, false};
    for (int j = 0; j < I.count; ++j)
        if (!(I.f[j] & kOnPlane) && I.f[j] < m)
            used[I.f[j]] = true;
    const int k = I.count;
    // The intersection is a single point: a fan from it over the polygon's edges makes it a corner
    // of the pieces. Triangles on edges through the point have no area and are dropped.
    if (k == 1)
    {
        for (int e = 0; e < m; ++e)
            if (!used[e])
                EmitTriangle(context, I.v[0], V[(e + m - 1) % m], V[e], 1, pieces);
        return;
    }
    // The polygon vertices where fans start: in[j] belongs to the plane edge ending at
    // intersection vertex j, out[j] to the one starting there; -1 where there is none.
    int in[kMaxWorking], out[kMaxWorking];
    std::fill(in, in + k, -1);
    std::fill(out, out + k, -1);
    for (int j = 0; j < k; ++j)
    {
        if (!(I.f[j] & kOnPlane))
            continue;
        const CarvePlane& plane = hull.planes[I.f[j] & 0x7F];
        int s = -1;
        float farthest = 0.0f;
        for (int i = 0; i < m; ++i)
        {
            const float d = Dot(plane.normal, V[i]) + plane.offset;
            if (d > farthest)
            {
                farthest = d;
                s = i;
            }
        }
        if (s < 0)
            continue;
        in[j] = s;
        out[(j + k - 1) % k] = s;
        // The intersection's edge is taken backwards, from j to j - 1, because the piece lies on
        // its other side; this keeps the polygon's winding.
        EmitTriangle(context, I.v[j], I.v[(j + k - 1) % k], V[s], 2, pieces);
    }
    // As the flags name edges: edge q is the one that ends at V[q].
    // From each intersection vertex, fans over the polygon's edges that are
    // left: forward from where its plane's farthest vertex is, and backward
    // from where the next plane's is. The backward walk runs for every vertex
    // that has such an end, also one whose own edge lies on no plane: walking
    // only from vertices with a forward start would leave the polygon's
    // corner beyond such a vertex uncovered, and lose its area.
    for (int j = 0; j < k; ++j)
    {
        if (in[j] >= 0)
        {
            int p = in[j];
            // The guard limits the walk to one round, since p never meets out[j] when that is -1.
            for (int guard = 0; p != out[j] && guard < m; ++guard)
            {
                const int q = (p + 1) % m;
                if (used[q])
                    break;
                EmitTriangle(context, I.v[j], V[p], V[q], 1, pieces);
                used[q] = true;
                p = q;
            }
        }
        if (out[j] >= 0 && out[j] != in[j])
        {
            int q = out[j];
            for (int guard = 0; guard < m; ++guard)
            {
                if (used[q])
                    break;
                const int p = (q + m - 1) % m;
                EmitTriangle(context, I.v[j], V[p], V[q], 1, pieces);
                used[q] = true;
                q = p;
                if (q == in[j])
                    break;
            }
        }
    }
}

// Joins two pieces along a shared edge, which they walk in opposite directions: a[i] to a[i + 1]
// is b[j + 1] to b[j]. Two corners are shared, so the result has na + nb - 2 points: a triangle
// and a pentagon give 6 and fit, two pentagons give 8 and do not. Only the first shared edge found
// is tried, and merged is written only on success.
bool MergePolygons(const Piece& a, const Piece& b, Piece& merged)
{
    const int na = a.count, nb = b.count;
    if (na < 3 || nb < 3 || na + nb - 2 > 6)
        return false;
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
        {
            if (!SamePoint(a.v[i], b.v[(j + 1) % nb]) || !SamePoint(a.v[(i + 1) % na], b.v[j]))
                continue;
            // The new corners at both ends of the shared edge must turn strictly the polygons'
            // way, or the result would not be convex. Written as !(x > 0), the test also rejects
            // values that are not numbers.
            if (!(Cross2D(a.v[(i + na - 1) % na], a.v[i], b.v[(j + 2) % nb]) > 0.0f) ||
                !(Cross2D(a.v[(i + 1) % na], a.v[(i + 2) % na], b.v[(j + nb - 1) % nb]) > 0.0f))
                return false;
            Piece out;
            out.count = 0;
            // All of a but a[i], then all of b but b[j]: each shared corner goes in once, a[i] as
            // b[j + 1].
            for (int s = 1; s < na; ++s)
                out.v[out.count++] = a.v[(i + s) % na];
            for (int s = 0; s < nb - 1; ++s)
                out.v[out.count++] = b.v[(j + 1 + s) % nb];
            // Corners that are nearly straight, with a cross product of 0.01 or less, block the
            // merge too.
            for (int s = 0; s < out.count; ++s)
                if (!(Cross2D(out.v[(s + out.count - 1) % out.count], out.v[s], out.v[(s + 1) % out.count]) > 0.01f))
                    return false;
            merged = out;
            return true;
        }
    return false;
}

// Greedy: each piece in turn takes in the later pieces it can, in one pass. Going backwards keeps
// the indices still to be visited valid after an erase.
void MergePieces(dynamic_array<Piece>& pieces)
{
    for (size_t j = 0; j < pieces.size(); ++j)
    {
        Piece current = pieces[j];
        for (size_t k = pieces.size(); k-- > j + 1;)
        {
            Piece merged;
            if (MergePolygons(current, pieces[k], merged))
            {
                current = merged;
                pieces.erase(pieces.begin() + k);
            }
        }
        pieces[j] = current;
    }
}

// The weld grid's index of a coordinate; a damaged tile's coordinates that
// are not numbers, or beyond any level, stay inside what the hash can multiply.
double GridIndex(float v, float cellSize)
{
    const double i = std::floor(double(v) / cellSize + 0.5);
    // At the limit the hash sums to at most (835 + 799 + 1983) · 1e15, about 3.6e18, which a
    // 64-bit integer holds. i == i fails only for a value that is not a number.
    return i == i ? std::clamp(i, -1e15, 1e15) : 0.0;
}

// Zero counts as positive; in BuildCarveHull that component is multiplied by the zero normal
// again, so the choice has no effect.
int Sign(float v)
{
    return v < 0.0f ? -1 : 1;
}
} // namespace

CarveClipContext::CarveClipContext()
    : polys(kMemTempAlloc), sources(kMemTempAlloc), verts(kMemTempAlloc), chain(kMemTempAlloc), cellSize(1.0f),
      overflowed(false)
{
    std::fill(bucketHeads, bucketHeads + kBuckets, kEnd);
}

// Has to run before LoadTile: it gives chain its full length, so that vertices can be linked by
// index without growing it, and drops what an earlier tile left.
void CarveClipContext::Init(float cellBase)
{
    // Makes a whole number of cells per unit: a base of 0.3 has 3.33, cut to 3, which widens the
    // cell to 1/3.
    cellSize = 1.0f / std::trunc(1.0f / cellBase);
    std::fill(bucketHeads, bucketHeads + kBuckets, kEnd);
    chain.resize_uninitialized(kMaxVerts);
    std::fill(chain.begin(), chain.end(), kEnd);
    polys.clear();
    sources.clear();
    verts.clear();
    overflowed = false;
}

// Rounds to the nearest grid point: 0.3 on a grid of 0.25 gives floor(1.2 + 0.5) = 1, so 0.25. The
// mask keeps 12 bits, one of the 4096 buckets. A null hash is skipped.
Vector3f CarveClipContext::QuantizePoint(const Vector3f& p, std::uint32_t* hash) const
{
    const double ix = GridIndex(p.x, cellSize), iy = GridIndex(p.y, cellSize), iz = GridIndex(p.z, cellSize);
    if (hash)
        *hash = std::uint32_t(std::int64_t(ix) * 835 + std::int64_t(iz) * 799 - std::int64_t(iy) * 1983) & 0xFFFu;
    return Vector3f(float(ix * cellSize), float(iy * cellSize), float(iz * cellSize));
}

// Looks for the snapped point in its bucket and otherwise appends it as the new head of that
// chain. One bucket is enough to search, since equal grid indices give equal hashes.
std::uint16_t CarveClipContext::WeldVertex(const Vector3f& p)
{
    std::uint32_t hash = 0;
    const Vector3f snapped = QuantizePoint(p, &hash);
    for (std::uint16_t i = bucketHeads[hash]; i != kEnd; i = chain[i])
        if (SamePoint(verts[i], snapped))
            return i;
    if (verts.size() >= size_t(kMaxVerts))
    {
        overflowed = true;
        return 0;
    }
    const std::uint16_t index = std::uint16_t(verts.size());
    verts.push_back(snapped);
    chain[index] = bucketHeads[hash];
    bucketHeads[hash] = index;
    return index;
}

// Expects a context fresh from Init: vertex i of the tile has to become vertex i here, because the
// polygons' indices are copied unchanged.
bool LoadTile(const NavMeshTile* tile, CarveClipContext& context, const Vector3f& centre)
{
    if (tile == nullptr || tile->header == nullptr)
        return false;
    const NavMeshTileHeader& header = *tile->header;
    if (header.vertCount > CarveClipContext::kMaxVerts)
    {
        context.overflowed = true;
        return false;
    }
    context.verts.reserve(size_t(header.vertCount) * 2);
    for (int i = 0; i < header.vertCount; ++i)
    {
        const Vector3f p(tile->verts[i * 3] - centre.x, tile->verts[i * 3 + 1] - centre.y, tile->verts[i * 3 + 2] - centre.z);
        // Not searched (indices stay the tile's), but found by the pieces
        // welded later, so that they join the polygons they border.
        std::uint32_t hash = 0;
        context.verts.push_back(context.QuantizePoint(p, &hash));
        context.chain[size_t(i)] = context.bucketHeads[hash];
        context.bucketHeads[hash] = std::uint16_t(i);
    }
    for (int i = 0; i < header.polyCount; ++i)
    {
        const NavMeshPoly& source = tile->polys[i];
        // Other types stay out of the cutting; WriteCarvedTile copies the off-mesh connections
        // from the tile itself.
        if (source.GetType() != kNavMeshPolyTypeGround)
            continue;
        CarvePoly poly{};
        poly.vertCount = source.vertCount;
        for (int v = 0; v < source.vertCount; ++v)
            poly.verts[v] = source.verts[v];
        context.polys.push_back(poly);
        context.sources.push_back(i);
    }
    return true;
}

bool CutHulls(CarveClipContext& context, const CarveHull* hulls, int hullCount)
{
    bool cut = false;
    dynamic_array<Piece> pieces(kMemTempAlloc);
    for (int h = 0; h < hullCount; ++h)
    {
        // Pieces are appended behind the first n polygons, so this hull is not tried on its own
        // pieces, but the next one is.
        const size_t n = context.polys.size();
        size_t removed = 0;
        for (size_t b = 0; b < n && !context.overflowed; ++b)
        {
            const CarvePoly poly = context.polys[b];
            Vector3f V[6];
            for (int i = 0; i < poly.vertCount; ++i)
                V[i] = context.verts[poly.verts[i]];
            Working intersection;
            if (!ClipPolygonByHull(V, poly.vertCount, hulls[h], context.cellSize, intersection))
                continue;
            cut = true;
            pieces.clear();
            BuildPieces(context, V, poly.vertCount, intersection, hulls[h], pieces);
            MergePieces(pieces);
            // Read before the slot is overwritten; the pieces inherit it, which lets
            // WriteCarvedTile find their area in the tile.
            const std::int32_t source = context.sources[b];
            // The cut polygon's slot takes the first one still kept, so the removed ones form a
            // prefix that is erased in one go. If polygon 2 is the first cut, polygon 0 moves to
            // slot 2 and slot 0 is freed. What moves has already been tried with this hull.
            context.polys[b] = context.polys[removed];
            context.sources[b] = context.sources[removed];
            ++removed;
            // A polygon wholly inside the hull leaves no pieces and simply vanishes.
            for (const Piece& piece : pieces)
            {
                CarvePoly added{};
                added.vertCount = std::uint8_t(piece.count);
                added.generated = 1;
                for (int i = 0; i < piece.count; ++i)
                    added.verts[i] = context.WeldVertex(piece.v[i]);
                context.polys.push_back(added);
                context.sources.push_back(source);
            }
        }
        context.polys.erase(context.polys.begin(), context.polys.begin() + removed);
        context.sources.erase(context.sources.begin(), context.sources.begin() + removed);
    }
    return cut;
}

// Renumbers vertices in order of first use and drops those no polygon names. bucketHeads and chain
// keep the old numbers, so no welding may follow without a new Init.
void CompactVertices(CarveClipContext& context)
{
    dynamic_array<std::int32_t> remap(kMemTempAlloc);
    remap.resize(context.verts.size(), -1);
    dynamic_array<Vector3f> kept(kMemTempAlloc);
    for (CarvePoly& poly : context.polys)
        for (int i = 0; i < poly.vertCount; ++i)
        {
            std::int32_t& to = remap[poly.verts[i]];
            if (to < 0)
            {
                to = std::int32_t(kept.size());
                kept.push_back(context.verts[poly.verts[i]]);
            }
            poly.verts[i] = std::uint16_t(to);
        }
    context.verts.swap(kept);
}

// Neighbours walk their shared edge in opposite directions: the side with a < b goes into a sorted
// list, and the other looks it up with the ends swapped. If polygon 0 has edge 4 to 7 and polygon
// 2 has 7 to 4, they get neis 3 and 1. Matching is by vertex index alone, hence the welding
// before.
void BuildNeighbours(CarveClipContext& context)
{
    struct Edge
    {
        std::uint16_t a, b;
        std::int32_t poly, edge;
    };
    dynamic_array<Edge> edges(kMemTempAlloc);
    for (size_t p = 0; p < context.polys.size(); ++p)
    {
        CarvePoly& poly = context.polys[p];
        for (int e = 0; e < poly.vertCount; ++e)
        {
            poly.neis[e] = 0;
            const std::uint16_t a = poly.verts[e], b = poly.verts[(e + 1) % poly.vertCount];
            if (a < b)
                edges.push_back({a, b, std::int32_t(p), e});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.a != r.a ? l.a < r.a : l.b < r.b; });
    for (size_t p = 0; p < context.polys.size(); ++p)
    {
        CarvePoly& poly = context.polys[p];
        for (int e = 0; e < poly.vertCount; ++e)
        {
            const std::uint16_t a = poly.verts[e], b = poly.verts[(e + 1) % poly.vertCount];
            if (a <= b)
                continue;
            const Edge key{b, a, 0, 0};
            auto found = std::lower_bound(edges.begin(), edges.end(), key, [](const Edge& l, const Edge& r) {
                return l.a != r.a ? l.a < r.a : l.b < r.b;
            });
            if (found == edges.end() || found->a != b || found->b != a)
                continue;
            poly.neis[e] = std::uint16_t(found->poly + 1);
            context.polys[size_t(found->poly)].neis[found->edge] = std::uint16_t(p + 1);
        }
    }
}

bool BuildCarveHull(const float* m, const Vector3f& halfExtents, const Vector3f& boundsMin, const Vector3f& boundsMax,
                    const Vector3f& centre, float F, float H, CarveHull& hull)
{
    // About 0.985: a box axis within 10 degrees of a world axis covers it, and that axis gets no
    // bevels.
    const float cos10 = std::cos(0.17453293f);
    const Vector3f p = Vector3f(m[12], m[13], m[14]) - centre;
    bool covered[3] = {false, false, false};
    hull.planeCount = 0;
    const float half[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
    for (int k = 0; k < 3; ++k)
    {
        const Vector3f a(m[k * 4], m[k * 4 + 1], m[k * 4 + 2]);
        const float length = Magnitude(a);
        // A flattened axis has no direction to normalise; written this way, the test also fails a
        // length that is not a number.
        if (!(length >= 0.0001f))
            return false;
        const Vector3f R = a * half[k];
        const Vector3f n = a / length;
        for (int side = -1; side <= 1; side += 2)
        {
            const Vector3f normal = n * float(side);
            // Moves the face out along its normal by |x| F + |y| H + |z| F. A top face at height 1
            // with H = 2 gets offset -3, so inside is below 3.
            const Vector3f E(float(Sign(normal.x)) * F, float(Sign(normal.y)) * H, float(Sign(normal.z)) * F);
            const Vector3f point = p + R * float(side) + E;
            hull.planes[hull.planeCount++] = {normal, -Dot(normal, point)};
        }
        covered[0] = covered[0] || std::fabs(n.x) > cos10;
        covered[1] = covered[1] || std::fabs(n.y) > cos10;
        covered[2] = covered[2] || std::fabs(n.z) > cos10;
    }
    const Vector3f lo = boundsMin - centre, hi = boundsMax - centre;
    // Bevels cut off what slanted, pushed-out faces enclose beyond the grown bounds. With lo.x =
    // -2 and F = 0.5 the offset is -2.5, so inside means x > -2.5. Six faces and at most six
    // bevels just fit kMaxPlanes.
    if (!covered[0])
    {
        hull.planes[hull.planeCount++] = {Vector3f(-1, 0, 0), lo.x - F};
        hull.planes[hull.planeCount++] = {Vector3f(1, 0, 0), -(hi.x + F)};
    }
    if (!covered[1])
    {
        hull.planes[hull.planeCount++] = {Vector3f(0, -1, 0), lo.y - H};
        hull.planes[hull.planeCount++] = {Vector3f(0, 1, 0), -hi.y};
    }
    if (!covered[2])
    {
        hull.planes[hull.planeCount++] = {Vector3f(0, 0, -1), lo.z - F};
        hull.planes[hull.planeCount++] = {Vector3f(0, 0, 1), -(hi.z + F)};
    }
    return true;
}

// Counts first, then fills one block laid out from the new header, so the counts must match what
// the later loops write. Carved polygons come first, the connections' polygons after them. The
// caller owns the returned block; *size stays 0 on failure.
unsigned char* WriteCarvedTile(const CarveClipContext& context, const NavMeshTile& tile, const Vector3f& centre,
                               int* size, std::int64_t maxPolys)
{
    *size = 0;
    const NavMeshTileHeader& old = *tile.header;
    const int n = int(context.polys.size());
    if (std::int64_t(n) + old.offMeshConCount > maxPolys)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "NavMesh carving failed. Too many polygons created (%i where maximum is %i)",
                      n + old.offMeshConCount, int(std::min<std::int64_t>(maxPolys, 0x7FFFFFFF)));
        ErrorString(text);
        return nullptr;
    }
    if (n > kMaxTilePolys)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "NavMesh carving failed. Too many polygons created (%i where maximum is %i)", n,
                      kMaxTilePolys);
        ErrorString(text);
        return nullptr;
    }
    const int c = old.offMeshConCount;
    const int V = int(context.verts.size());
    if (V + 2 * c > CarveClipContext::kMaxVerts || context.overflowed)
    {
        ErrorString("NavMesh carving failed. Too many vertices created");
        return nullptr;
    }
    const bool keepDetail = (old.flags & 1u) != 0;
    NavMeshTileHeader header = old;
    header.polyCount = n + c;
    header.vertCount = V + 2 * c;
    int linkCount = 4 * c;
    int detailVerts = 0, detailTris = 0;
    for (int i = 0; i < n; ++i)
    {
        const CarvePoly& poly = context.polys[size_t(i)];
        linkCount += poly.vertCount;
        const NavMeshPolyDetail& source = tile.detailMeshes[context.sources[size_t(i)]];
        // A piece carving made gets a fan of its own, whatever the tile's
        // detail meshes say: its source's triangles name vertices it lacks.
        if (!poly.generated)
        {
            detailVerts += source.vertCount;
            detailTris += source.triCount;
        }
        else
            detailTris += poly.vertCount - 2;
    }
    header.maxLinkCount = linkCount;
    header.detailMeshCount = n;
    header.detailVertCount = detailVerts;
    header.detailTriCount = detailTris;
    header.bvNodeCount = 0;
    header.offMeshConCount = c;
    header.offMeshBase = n;
    NavMeshTileLayout layout;
    if (!ComputeNavMeshTileLayout(header, &layout) || layout.totalSize > 0x7FFFFFFF)
        return nullptr;
    unsigned char* block = NAV_ALLOC_ARRAY(unsigned char, size_t(layout.totalSize));
    if (block == nullptr)
        return nullptr;
    // Zeroes what is not set below, such as the ground polygons' firstLink.
    std::memset(block, 0, size_t(layout.totalSize));
    std::memcpy(block, &header, sizeof(header));
    float* verts = reinterpret_cast<float*>(block + layout.verts);
    NavMeshPoly* polys = reinterpret_cast<NavMeshPoly*>(block + layout.polys);
    NavMeshPolyDetail* details = reinterpret_cast<NavMeshPolyDetail*>(block + layout.detailMeshes);
    float* detailVertsOut = reinterpret_cast<float*>(block + layout.detailVerts);
    NavMeshDetailTri* tris = reinterpret_cast<NavMeshDetailTri*>(block + layout.detailTris);
    NavMeshOffMeshConnection* cons = reinterpret_cast<NavMeshOffMeshConnection*>(block + layout.offMeshCons);

    for (int i = 0; i < V; ++i)
    {
        const Vector3f p = context.verts[size_t(i)] + centre;
        verts[i * 3] = p.x;
        verts[i * 3 + 1] = p.y;
        verts[i * 3 + 2] = p.z;
    }
    // The connections' end points are the tile's last 2c vertices, copied without centring or
    // snapping. With 100 vertices and 2 connections, 96 to 99 become V to V + 3.
    for (int k = 0; k < 2 * c; ++k)
        std::memcpy(&verts[(V + k) * 3], &tile.verts[(old.vertCount - 2 * c + k) * 3], 3 * sizeof(float));

    const float eps = 0.01f;
    for (int i = 0; i < n; ++i)
    {
        const CarvePoly& poly = context.polys[size_t(i)];
        const NavMeshPoly& source = tile.polys[context.sources[size_t(i)]];
        NavMeshPoly& out = polys[i];
        out.vertCount = poly.vertCount;
        out.SetArea(source.GetArea());
        out.SetType(kNavMeshPolyTypeGround);
        // One bit per area: area 3 gives 8. The mask keeps the shift below 32.
        out.flags = 1u << (source.GetArea() & 31);
        for (int e = 0; e < poly.vertCount; ++e)
        {
            out.verts[e] = poly.verts[e];
            out.neis[e] = poly.neis[e];
            if (poly.neis[e] != 0)
                continue;
            const float* a = &verts[poly.verts[e] * 3];
            const float* b = &verts[poly.verts[(e + 1) % poly.vertCount] * 3];
            // An open edge with both ends within 0.01 of one tile side is marked as a border to
            // the next tile: 0x8000 plus 0 for +x, 2 for +z, 4 for -x and 6 for -z. Otherwise it
            // stays 0.
            if (std::fabs(a[0] - old.bmax[0]) < eps && std::fabs(b[0] - old.bmax[0]) < eps)
                out.neis[e] = 0x8000;
            else if (std::fabs(a[2] - old.bmax[2]) < eps && std::fabs(b[2] - old.bmax[2]) < eps)
                out.neis[e] = 0x8002;
            else if (std::fabs(a[0] - old.bmin[0]) < eps && std::fabs(b[0] - old.bmin[0]) < eps)
                out.neis[e] = 0x8004;
            else if (std::fabs(a[2] - old.bmin[2]) < eps && std::fabs(b[2] - old.bmin[2]) < eps)
                out.neis[e] = 0x8006;
        }
    }
    for (int k = 0; k < c; ++k)
    {
        const NavMeshOffMeshConnection& con = tile.offMeshCons[k];
        NavMeshPoly& out = polys[n + k];
        // Copied whole for its area, type and flags; the link and vertex numbers refer to the old
        // block and are replaced.
        out = tile.polys[con.poly];
        out.firstLink = 0;
        out.verts[0] = std::uint16_t(V + 2 * k);
        out.verts[1] = std::uint16_t(V + 2 * k + 1);
        cons[k] = con;
        cons[k].poly = std::uint16_t(n + k);
    }

    int vertBase = 0, triBase = 0;
    for (int i = 0; i < n; ++i)
    {
        const CarvePoly& poly = context.polys[size_t(i)];
        const NavMeshPolyDetail& source = tile.detailMeshes[context.sources[size_t(i)]];
        NavMeshPolyDetail& detail = details[i];
        detail.vertBase = std::uint32_t(vertBase);
        detail.triBase = std::uint32_t(triBase);
        if (!poly.generated)
        {
            // An uncut polygon kept its corners in their order, so its detail triangles still fit
            // after a plain copy.
            detail.vertCount = source.vertCount;
            detail.triCount = source.triCount;
            std::memcpy(&detailVertsOut[vertBase * 3], &tile.detailVerts[source.vertBase * 3],
                        size_t(source.vertCount) * 3 * sizeof(float));
            for (int t = 0; t < source.triCount; ++t)
            {
                tris[triBase + t] = tile.detailTris[source.triBase + std::uint32_t(t)];
                if (keepDetail)
                    tris[triBase + t].v[3] = 0;
            }
            vertBase += source.vertCount;
            triBase += source.triCount;
        }
        else
        {
            detail.vertCount = 0;
            detail.triCount = std::uint16_t(poly.vertCount - 2);
            // A fan from corner 0. The fourth value marks edges on the polygon's outline: 4 for v
            // - 1 to v, 1 for the first triangle's 0 to 1, 0x10 for the last one's return to 0. A
            // quad gets (0, 1, 2) with 5 and (0, 2, 3) with 0x14.
            for (int v = 2; v < poly.vertCount; ++v)
            {
                NavMeshDetailTri& to = tris[triBase++];
                to.v[0] = 0;
                to.v[1] = std::uint16_t(v - 1);
                to.v[2] = std::uint16_t(v);
                to.v[3] = std::uint16_t(4 + (v == 2 ? 1 : 0) + (v == poly.vertCount - 1 ? 0x10 : 0));
            }
        }
    }
    *size = int(layout.totalSize);
    return block;
}
