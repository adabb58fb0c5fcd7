/*
 * Checks described navigation tiles and turns them into the bytes of a tile or a whole tile set,
 * in either byte order. BuildTile does the checking and derives what a description leaves out:
 * welded vertices, neighbours, detail triangles, a bounding volume tree and the number of link
 * slots. WriteTile then puts the finished records out in a fixed order through a ByteSink.
 * WriteNavMeshTileSet builds its tiles before it writes a byte, because the header and the polygon
 * references depend on the largest tile. On failure the writers return an empty vector, with the
 * reason in error.
 */
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace databuilder
{
namespace
{
// An edge end this close to a side of the tile lies on it.
constexpr float kBorderTolerance = 0.001f;

// Writes every field of a record in the chosen byte order.
class ByteSink
{
public:
    explicit ByteSink(NavMeshByteOrder order) : m_Big(order == NavMeshByteOrder::Big) {}

    void U8(std::uint8_t v) { m_Bytes.push_back(v); }
    void U16(std::uint16_t v)
    {
        // The row is picked by m_Big, little-endian first: 0x1234 becomes 34 12 in little order
        // and 12 34 in big.
        const int shift[2][2] = {{0, 8}, {8, 0}};
        for (int i = 0; i < 2; ++i)
            m_Bytes.push_back(std::uint8_t(v >> shift[m_Big][i]));
    }
    void U32(std::uint32_t v)
    {
        const int shift[2][4] = {{0, 8, 16, 24}, {24, 16, 8, 0}};
        for (int i = 0; i < 4; ++i)
            m_Bytes.push_back(std::uint8_t(v >> shift[m_Big][i]));
    }
    void I32(std::int32_t v) { U32(std::uint32_t(v)); }
    void F32(float v)
    {
        // The float's bits are copied into an integer, so floats go through the same byte ordering
        // as U32.
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Zeros(std::size_t count) { m_Bytes.insert(m_Bytes.end(), count, 0); }
    std::vector<unsigned char>& Bytes() { return m_Bytes; }

private:
    bool m_Big;
    std::vector<unsigned char> m_Bytes;
};

// A tile's records in memory, with indices resolved and counts known. BuildTile fills it and
// WriteTile reads it; the header's counts must match the vectors, as they tell a reader where each
// block ends.
struct BuiltTile
{
    NavMeshTileHeader header{};
    std::vector<float> verts;
    std::vector<NavMeshPoly> polys;
    std::vector<NavMeshPolyDetail> details;
    std::vector<float> detailVerts;
    std::vector<NavMeshDetailTri> detailTris;
    std::vector<NavMeshBVNode> nodes;
    std::vector<NavMeshOffMeshConnection> connections;
};

// Writes field by field instead of copying whole structs, so that the byte order can be chosen.
// The order of the blocks and of the fields is the format: header, vertices, polygons, links,
// details, detail vertices, detail triangles, tree nodes, connections.
void WriteTile(const BuiltTile& tile, ByteSink& out)
{
    const NavMeshTileHeader& h = tile.header;
    for (std::int32_t v : {h.magic, h.version, h.x, h.y, h.layer})
        out.I32(v);
    out.U32(h.userId);
    for (std::int32_t v : {h.polyCount, h.vertCount, h.maxLinkCount, h.detailMeshCount, h.detailVertCount,
                           h.detailTriCount, h.bvNodeCount, h.offMeshConCount, h.offMeshBase})
        out.I32(v);
    out.U32(h.flags);
    for (float v : {h.walkableHeight, h.walkableRadius, h.walkableClimb, h.bmin[0], h.bmin[1], h.bmin[2], h.bmax[0],
                    h.bmax[1], h.bmax[2], h.bvQuantFactor})
        out.F32(v);
    for (float v : tile.verts)
        out.F32(v);
    for (const NavMeshPoly& poly : tile.polys)
    {
        out.U32(0);  // firstLink: built when the tile is added
        for (std::uint16_t v : poly.verts)
            out.U16(v);
        for (std::uint16_t v : poly.neis)
            out.U16(v);
        out.U32(poly.flags);
        out.U8(poly.vertCount);
        out.U8(poly.areaAndType);
        // Two zero bytes fill up the group of four that vertCount and areaAndType begin.
        out.U8(0);
        out.U8(0);
    }
    // Only the room for links is written, as zeros; its size comes from the maxLinkCount that
    // BuildTile counted.
    out.Zeros(std::size_t(h.maxLinkCount) * sizeof(NavMeshLink));
    for (const NavMeshPolyDetail& detail : tile.details)
    {
        out.U32(detail.vertBase);
        out.U32(detail.triBase);
        out.U16(detail.vertCount);
        out.U16(detail.triCount);
    }
    for (float v : tile.detailVerts)
        out.F32(v);
    for (const NavMeshDetailTri& tri : tile.detailTris)
        for (std::uint16_t v : tri.v)
            out.U16(v);
    for (const NavMeshBVNode& node : tile.nodes)
    {
        for (std::uint16_t v : node.bmin)
            out.U16(v);
        for (std::uint16_t v : node.bmax)
            out.U16(v);
        out.I32(node.i);
    }
    for (const NavMeshOffMeshConnection& con : tile.connections)
    {
        for (float v : con.pos)
            out.F32(v);
        out.F32(con.rad);
        out.F32(con.costOverride);
        out.U16(con.poly);
        out.U8(con.flags);
        out.U8(con.side);
        out.U32(con.userId);
    }
}

// Twice the signed area in x/z; the player's polygons have a negative one.
// Measured from the first vertex, so that far from the origin it still counts.
float SignedArea2D(const std::vector<Vector3f>& v)
{
    // Sums a fan of triangles around the first vertex. The square (0,0), (0,1), (1,1), (1,0) in
    // x/z gives -1 - 1 = -2, so it already has the wanted winding. Fewer than three vertices give
    // 0.
    float area = 0.0f;
    for (std::size_t i = 1; i + 1 < v.size(); ++i)
    {
        const float ax = v[i].x - v[0].x, az = v[i].z - v[0].z;
        const float bx = v[i + 1].x - v[0].x, bz = v[i + 1].z - v[0].z;
        area += ax * bz - bx * az;
    }
    return area;
}

// Expects the negative winding, so BuildTile calls it after reversing. Each corner's turn is then
// a cross product of at most 0.
bool IsConvex(const std::vector<Vector3f>& v)
{
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const Vector3f& a = v[i];
        const Vector3f& b = v[(i + 1) % n];
        const Vector3f& c = v[(i + 2) % n];
        const float ux = b.x - a.x, uz = b.z - a.z, wx = c.x - b.x, wz = c.z - b.z;
        // Turning the wrong way by more than rounding can explain (collinear vertices pass).
        const float cross = ux * wz - uz * wx;
        // The limit scales with both edge lengths, so it bounds the sine of the turn and works
        // alike for tiny and huge polygons.
        if (cross > 1e-5f * std::sqrt((ux * ux + uz * uz) * (wx * wx + wz * wz)))
            return false;
    }
    return true;
}

// Rounds a box's lower side down, and QuantizeUp the upper side up, so that the quantised box
// never shrinks below the real one. Both clamp before the cast, because converting a float outside
// 0 to 65535 is undefined.
std::uint16_t QuantizeDown(float v)
{
    const float q = std::floor(v);
    return std::uint16_t(q < 0.0f ? 0.0f : (q > 65535.0f ? 65535.0f : q));
}

std::uint16_t QuantizeUp(float v)
{
    const float q = std::ceil(v);
    return std::uint16_t(q < 0.0f ? 0.0f : (q > 65535.0f ? 65535.0f : q));
}

// A ground polygon's quantised box and its index. Subdivide reorders these items, so the index has
// to travel with the box.
struct BVItem
{
    std::uint16_t bmin[3];
    std::uint16_t bmax[3];
    int poly;
};

// Depth first: an inner node's i is minus the number of nodes of its subtree.
void Subdivide(std::vector<BVItem>& items, int begin, int end, std::vector<NavMeshBVNode>& nodes)
{
    // The node's place is taken before its children are added, so a parent comes ahead of its
    // subtree.
    const int at = int(nodes.size());
    nodes.push_back(NavMeshBVNode{});
    // A leaf holds the polygon's index, which is 0 or more, so the sign of i tells leaves from
    // inner nodes. The range must not be empty, or the splitting would not end here.
    if (end - begin == 1)
    {
        NavMeshBVNode& node = nodes[at];
        std::memcpy(node.bmin, items[begin].bmin, sizeof(node.bmin));
        std::memcpy(node.bmax, items[begin].bmax, sizeof(node.bmax));
        node.i = items[begin].poly;
        return;
    }
    std::uint16_t bmin[3] = {65535, 65535, 65535}, bmax[3] = {0, 0, 0};
    for (int i = begin; i < end; ++i)
        for (int a = 0; a < 3; ++a)
        {
            bmin[a] = std::min(bmin[a], items[i].bmin[a]);
            bmax[a] = std::max(bmax[a], items[i].bmax[a]);
        }
    // Splits along the longest axis of the common box; on a tie the earlier axis stays.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (bmax[a] - bmin[a] > bmax[axis] - bmin[axis])
            axis = a;
    // A stable sort keeps items with equal minimums in their order, so the same input gives the
    // same bytes.
    std::stable_sort(items.begin() + begin, items.begin() + end,
                     [axis](const BVItem& l, const BVItem& r) { return l.bmin[axis] < r.bmin[axis]; });
    // Halving by count leaves at least one item on each side, as two or more are left here.
    const int split = begin + (end - begin) / 2;
    Subdivide(items, begin, split, nodes);
    Subdivide(items, split, end, nodes);
    // Looked up again by index, since the recursive calls grow the vector and may move its nodes.
    NavMeshBVNode& node = nodes[at];
    std::memcpy(node.bmin, bmin, sizeof(bmin));
    std::memcpy(node.bmax, bmax, sizeof(bmax));
    // Lets a reader skip the subtree by adding the count. Three polygons make 5 nodes: the root
    // has -5, a leaf follows, then an inner node with -3 and its two leaves.
    node.i = -(int(nodes.size()) - at);
}

// Gives the reason if the caller wants one, and returns false for the bool functions to pass on.
bool Fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Ground polygons come first, then one polygon per off-mesh connection, and the vertices follow
// the same order. The steps build on each other: welding gives the indices, these give the
// neighbours, and the y bounds must be final before connections are classified and the tree is
// quantised. extraLinks are slots to add to those counted here.
bool BuildTile(const NavMeshTileDescription& desc, int extraLinks, BuiltTile* out, std::string* error)
{
    const std::string where = "tile (" + std::to_string(desc.x) + ", " + std::to_string(desc.y) + ", layer " +
                              std::to_string(desc.layer) + "): ";
    const int groundCount = int(desc.polygons.size());
    const int connectionCount = int(desc.offMeshConnections.size());
    // A neighbour is stored as polygon index plus one, so 32767 polygons keep it at or below
    // 0x7FFF and the top bit of the 16 stays unused.
    if (groundCount + connectionCount > 0x7FFF)
        return Fail(error, where + "more than 32767 polygons");

    // Polygons in the player's winding, with their vertices welded.
    std::vector<std::vector<Vector3f>> polygons(groundCount);
    std::vector<bool> reversed(groundCount, false);
    std::vector<std::vector<int>> indices(groundCount);
    std::map<std::tuple<float, float, float>, int> welded;
    for (int p = 0; p < groundCount; ++p)
    {
        const NavMeshPolygonDescription& poly = desc.polygons[p];
        const std::string which = where + "polygon " + std::to_string(p) + ": ";
        if (poly.vertices.size() < 3 || poly.vertices.size() > std::size_t(kNavMeshMaxVertsPerPoly))
            return Fail(error, which + "a polygon has 3 to 6 vertices");
        if (poly.area < 0 || poly.area >= kNavMeshMaxAreas)
            return Fail(error, which + "area " + std::to_string(poly.area) + " is not 0 to 31");
        polygons[p] = poly.vertices;
        const float area = SignedArea2D(polygons[p]);
        // The area is measured before the winding is settled, because a polygon without one has no
        // direction to correct.
        if (std::fabs(area) < 1e-9f)
            return Fail(error, which + "it has no area in x and z");
        if (area > 0.0f)
        {
            std::reverse(polygons[p].begin(), polygons[p].end());
            // Remembered because detail triangles still refer to the corners in their described
            // order.
            reversed[p] = true;
        }
        if (!IsConvex(polygons[p]))
            return Fail(error, which + "it is not convex");
        for (const Vector3f& v : polygons[p])
        {
            // emplace keeps the entry of a corner already seen, so the index is either the old one
            // or the next free one. Only coordinates that compare equal are welded, so corners
            // slightly apart remain separate and their edges are not joined.
            auto inserted = welded.emplace(std::make_tuple(v.x, v.y, v.z), int(welded.size()));
            indices[p].push_back(inserted.first->second);
        }
    }
    const int groundVerts = int(welded.size());
    if (groundVerts + 2 * connectionCount > 65535)
        return Fail(error, where + "more than 65535 vertices");
    // Room for both ends of each connection is reserved after the ground vertices and stays 0
    // until the connections are handled.
    out->verts.assign(std::size_t(groundVerts + 2 * connectionCount) * 3, 0.0f);
    // The map iterates by coordinate and not by index, so each vertex goes to the slot its entry
    // names.
    for (const auto& entry : welded)
    {
        float* v = &out->verts[std::size_t(entry.second) * 3];
        v[0] = std::get<0>(entry.first);
        v[1] = std::get<1>(entry.first);
        v[2] = std::get<2>(entry.first);
    }

    // Bounds: x and z as described, y widened to every vertex.
    float bmin[3] = {desc.boundsMin.x, desc.boundsMin.y, desc.boundsMin.z};
    float bmax[3] = {desc.boundsMax.x, desc.boundsMax.y, desc.boundsMax.z};
    // Written as negated comparisons so that NaN bounds are refused too; a width of 0 passes.
    if (!(bmin[0] <= bmax[0]) || !(bmin[2] <= bmax[2]))
        return Fail(error, where + "its bounds are empty");

    // Neighbours across shared edges; unshared edges on a side of the tile face that side.
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> edges;
    // The smaller index goes first in the key, so two polygons that run along an edge in opposite
    // directions meet in the same entry.
    for (int p = 0; p < groundCount; ++p)
        for (std::size_t j = 0; j < indices[p].size(); ++j)
        {
            const int a = indices[p][j], b = indices[p][(j + 1) % indices[p].size()];
            edges[std::make_pair(std::min(a, b), std::max(a, b))].push_back(std::make_pair(p, int(j)));
        }
    out->polys.assign(std::size_t(groundCount + connectionCount), NavMeshPoly{});
    // An upper bound for the links the tile may need. A grid of 2 by 2 squares has 8 inner polygon
    // edges at 1 slot and 8 on the sides at 4, which makes 40.
    int linkCount = extraLinks;
    for (int p = 0; p < groundCount; ++p)
    {
        NavMeshPoly& poly = out->polys[p];
        const NavMeshPolygonDescription& source = desc.polygons[p];
        const int n = int(indices[p].size());
        poly.vertCount = std::uint8_t(n);
        poly.SetArea(source.area);
        poly.SetType(kNavMeshPolyTypeGround);
        // Flags of 0 count as not given and become one bit for the area: area 3 gives 8.
        poly.flags = source.flags ? source.flags : 1u << source.area;
        for (int j = 0; j < n; ++j)
        {
            poly.verts[j] = std::uint16_t(indices[p][j]);
            const int a = indices[p][j], b = indices[p][(j + 1) % n];
            // Takes the first other polygon on the edge. If polygons 0, 1 and 2 share one, 0
            // points to 1, and both 1 and 2 point to 0.
            for (const auto& other : edges[std::make_pair(std::min(a, b), std::max(a, b))])
                if (other.first != p)
                {
                    // Stored plus one, so that 0 can mean no neighbour.
                    poly.neis[j] = std::uint16_t(other.first + 1);
                    break;
                }
            if (poly.neis[j] != 0)
            {
                linkCount += 1;
                continue;
            }
            const float* va = &out->verts[std::size_t(a) * 3];
            const float* vb = &out->verts[std::size_t(b) * 3];
            // Both ends must lie on the side; an edge that merely touches it with one corner does
            // not face it.
            auto on = [](float u, float w, float side) {
                return std::fabs(u - side) < kBorderTolerance && std::fabs(w - side) < kBorderTolerance;
            };
            // The numbers are the directions of IsCellInDirection: 0 is +x, 2 is +z, 4 is -x and 6
            // is -z. An unshared edge on none of the sides keeps 0 and gets no link slot.
            int side = -1;
            if (on(va[0], vb[0], bmax[0]))
                side = 0;
            else if (on(va[2], vb[2], bmax[2]))
                side = 2;
            else if (on(va[0], vb[0], bmin[0]))
                side = 4;
            else if (on(va[2], vb[2], bmin[2]))
                side = 6;
            if (side >= 0)
            {
                poly.neis[j] = std::uint16_t(kNavMeshExtLink | side);
                linkCount += 4;  // at most four polygons of a neighbour meet one edge
            }
        }
    }

    // Detail meshes: the described triangles, or the polygon's fan.
    out->details.resize(std::size_t(groundCount));
    for (int p = 0; p < groundCount; ++p)
    {
        const NavMeshPolygonDescription& source = desc.polygons[p];
        const int n = int(indices[p].size());
        NavMeshPolyDetail& detail = out->details[p];
        detail.vertBase = std::uint32_t(out->detailVerts.size() / 3);
        detail.triBase = std::uint32_t(out->detailTris.size());
        // The fan uses the polygon's own corners, so no detail vertices are added. A square gives
        // (0, 1, 2) and (0, 2, 3).
        if (source.detailTriangles.empty())
        {
            detail.vertCount = 0;
            detail.triCount = std::uint16_t(n - 2);
            for (int i = 2; i < n; ++i)
            {
                NavMeshDetailTri tri{};
                tri.v[0] = 0;
                tri.v[1] = std::uint16_t(i - 1);
                // The middle edge of a fan triangle is on the outline each time, which is the 4. A
                // square's triangles get 5 and 0x14, and a lone triangle, with all its edges on
                // the outline, gets 0x15.
                tri.v[2] = std::uint16_t(i);
                // Which triangle edges lie on the polygon's edges (2 bits each).
                tri.v[3] = std::uint16_t(4 | (i == 2 ? 1 : 0) | (i == n - 1 ? 0x10 : 0));
                out->detailTris.push_back(tri);
            }
            continue;
        }
        const int extra = int(source.detailVertices.size());
        // Corners and extra vertices share one 16-bit index range, so their sum is limited and not
        // just the extra count.
        if (extra > 65535 - n || source.detailTriangles.size() > 65535)
            return Fail(error, where + "polygon " + std::to_string(p) + ": too many detail vertices or triangles");
        detail.vertCount = std::uint16_t(extra);
        detail.triCount = std::uint16_t(source.detailTriangles.size());
        for (const Vector3f& v : source.detailVertices)
        {
            out->detailVerts.push_back(v.x);
            out->detailVerts.push_back(v.y);
            out->detailVerts.push_back(v.z);
        }
        for (std::size_t t = 0; t < source.detailTriangles.size(); ++t)
        {
            NavMeshDetailTri tri{};
            for (int k = 0; k < 3; ++k)
            {
                int index = source.detailTriangles[t][k];
                // Indices below n name the polygon's corners, and those from n on its extra detail
                // vertices.
                if (index < 0 || index >= n + extra)
                    return Fail(error, where + "polygon " + std::to_string(p) + ": detail index " +
                                           std::to_string(index) + " names no vertex");
                // Polygon vertices were put in the player's winding.
                if (reversed[p] && index < n)
                    index = n - 1 - index;
                tri.v[k] = std::uint16_t(index);
            }
            // The flags may be a shorter list than the triangles; those without an entry get 0.
            tri.v[3] = t < source.detailTriangleFlags.size() ? source.detailTriangleFlags[t] : 0;
            out->detailTris.push_back(tri);
        }
    }
    // Stops at the ground vertices, because the connection slots behind them still hold zeros that
    // would pull the bounds to y = 0.
    for (std::size_t i = 0; i < out->verts.size() / 3 && i < std::size_t(groundVerts); ++i)
    {
        bmin[1] = std::min(bmin[1], out->verts[i * 3 + 1]);
        bmax[1] = std::max(bmax[1], out->verts[i * 3 + 1]);
    }
    for (std::size_t i = 0; i < out->detailVerts.size() / 3; ++i)
    {
        bmin[1] = std::min(bmin[1], out->detailVerts[i * 3 + 1]);
        bmax[1] = std::max(bmax[1], out->detailVerts[i * 3 + 1]);
    }

    // Off-mesh connections: polygons after the ground ones, two vertices each at the end.
    for (int k = 0; k < connectionCount; ++k)
    {
        const NavMeshOffMeshConnectionDescription& source = desc.offMeshConnections[k];
        if (source.area < 0 || source.area >= kNavMeshMaxAreas)
            return Fail(error, where + "off-mesh connection " + std::to_string(k) + ": area is not 0 to 31");
        if (source.linkType < 0 || source.linkType > 0xFFFF)
            return Fail(error, where + "off-mesh connection " + std::to_string(k) + ": link type is not 16 bits");
        // With 10 ground vertices, connection 0 owns vertices 10 and 11 and connection 1 owns 12
        // and 13.
        const int first = groundVerts + 2 * k;
        const float ends[6] = {source.start.x, source.start.y, source.start.z,
                               source.end.x,   source.end.y,   source.end.z};
        std::memcpy(&out->verts[std::size_t(first) * 3], ends, sizeof(ends));
        NavMeshPoly& poly = out->polys[std::size_t(groundCount + k)];
        poly.vertCount = 2;
        poly.verts[0] = std::uint16_t(first);
        poly.verts[1] = std::uint16_t(first + 1);
        poly.verts[5] = std::uint16_t(source.linkType);  // where stored connections keep their link type
        poly.SetArea(source.area);
        poly.SetType(kNavMeshPolyTypeOffMeshConnection);
        poly.flags = source.flags ? source.flags : 1u << source.area;
        NavMeshOffMeshConnection con{};
        std::memcpy(con.pos, ends, sizeof(ends));
        con.rad = source.radius;
        // Any negative override is written as -1, so there is a single value for none.
        con.costOverride = source.costOverride < 0.0f ? -1.0f : source.costOverride;
        con.poly = std::uint16_t(groundCount + k);
        con.flags = source.bidirectional ? kNavMeshOffMeshConBidirectional : 0;
        // Classifies the end point, pos[3] to pos[5], against this tile's bounds, so the y
        // widening above has to be done by now.
        con.side = ClassifyOffMeshPoint(&con.pos[3], bmin, bmax);
        con.userId = source.userId;
        out->connections.push_back(con);
        linkCount += 4;  // both ends to their landings and back
    }

    // A factor given by the description wins; 0, a negative value or NaN asks for one to be
    // derived.
    float quant = desc.bvQuantFactor;
    if (!(quant > 0.0f))
    {
        const float extent = std::max({bmax[0] - bmin[0], bmax[1] - bmin[1], bmax[2] - bmin[2]});
        // One factor serves all axes, so the longest sets it. An extent of 2 gives 32767 and maps
        // its far end to 65534, one below the limit to leave room for rounding up. A single point
        // has no extent and gets 1.
        quant = extent > 0.0f ? 65534.0f / extent : 1.0f;
    }
    // Only ground polygons enter the tree; connections are left out, and without ground polygons
    // there are no nodes.
    if (desc.boundingVolumeTree && groundCount > 0)
    {
        std::vector<BVItem> items(static_cast<std::size_t>(groundCount));
        for (int p = 0; p < groundCount; ++p)
        {
            // Starts inside out, with the low corner at the tile's maximum, so that the first
            // vertex already sets the box.
            float lo[3] = {bmax[0], bmax[1], bmax[2]}, hi[3] = {bmin[0], bmin[1], bmin[2]};
            auto grow = [&](const float* v) {
                VecMin(lo, v);
                VecMax(hi, v);
            };
            for (int j = 0; j < out->polys[p].vertCount; ++j)
                grow(&out->verts[std::size_t(out->polys[p].verts[j]) * 3]);
            // Detail vertices may rise above or dip below the flat polygon, so they widen its box
            // as well.
            const NavMeshPolyDetail& detail = out->details[p];
            for (int j = 0; j < detail.vertCount; ++j)
                grow(&out->detailVerts[(std::size_t(detail.vertBase) + j) * 3]);
            for (int a = 0; a < 3; ++a)
            {
                items[p].bmin[a] = QuantizeDown((lo[a] - bmin[a]) * quant);
                items[p].bmax[a] = QuantizeUp((hi[a] - bmin[a]) * quant);
            }
            items[p].poly = p;
        }
        Subdivide(items, 0, groundCount, out->nodes);
    }

    NavMeshTileHeader& h = out->header;
    h.magic = kNavMeshMagic;
    h.version = kNavMeshVersion;
    h.x = desc.x;
    h.y = desc.y;
    h.layer = desc.layer;
    h.userId = desc.userId;
    h.polyCount = groundCount + connectionCount;
    h.vertCount = int(out->verts.size() / 3);
    // WriteTile reserves exactly this many link records, so the additions to linkCount above
    // decide the size of the block.
    h.maxLinkCount = linkCount;
    h.detailMeshCount = groundCount;
    h.detailVertCount = int(out->detailVerts.size() / 3);
    h.detailTriCount = int(out->detailTris.size());
    h.bvNodeCount = int(out->nodes.size());
    h.offMeshConCount = connectionCount;
    h.offMeshBase = groundCount;
    h.flags = desc.detailHeights ? 0 : kNavMeshTileNoDetailHeights;
    h.walkableHeight = desc.walkableHeight;
    h.walkableRadius = desc.walkableRadius;
    h.walkableClimb = desc.walkableClimb;
    std::memcpy(h.bmin, bmin, sizeof(bmin));
    std::memcpy(h.bmax, bmax, sizeof(bmax));
    h.bvQuantFactor = quant;
    return true;
}

// The cell a tile's off-mesh connection ends in lies in direction side of its own.
bool IsCellInDirection(const NavMeshTileDescription& from, int side, const NavMeshTileDescription& to)
{
    // Eight directions in steps of 45 degrees, from +x towards +z: from cell (2, 3), side 0 is (3,
    // 3) and side 3 is (1, 4). The sums are made in 64 bits, so a cell at the end of the int range
    // cannot overflow.
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    return std::int64_t(from.x) + dx[side] == to.x && std::int64_t(from.y) + dy[side] == to.y;
}
} // namespace

// Makes a flat tile of squares times squares quads at height y0, placed by its cell. Cell (1, 0)
// with size 10 and 2 squares spans x from 10 to 20 in steps of 5.
NavMeshTileDescription MakeSquareGridTile(int x, int y, float size, int squares, float y0)
{
    NavMeshTileDescription tile;
    tile.x = x;
    tile.y = y;
    const float x0 = float(x) * size, z0 = float(y) * size, step = size / float(squares);
    tile.boundsMin = Vector3f(x0, y0, z0);
    tile.boundsMax = Vector3f(x0 + size, y0, z0 + size);
    for (int j = 0; j < squares; ++j)
        for (int i = 0; i < squares; ++i)
        {
            const float ax = x0 + float(i) * step, az = z0 + float(j) * step;
            NavMeshPolygonDescription poly;
            // The corners run in the winding with a negative area, so BuildTile keeps their order.
            poly.vertices = {Vector3f(ax, y0, az), Vector3f(ax, y0, az + step), Vector3f(ax + step, y0, az + step),
                             Vector3f(ax + step, y0, az)};
            tile.polygons.push_back(poly);
        }
    return tile;
}

// Writes a tile on its own, without a set header or reference. No neighbours are known here, so
// slots for links from other tiles must already be in extraLinkCount.
std::vector<unsigned char> WriteNavMeshTile(const NavMeshTileDescription& tile, NavMeshByteOrder order,
                                            std::string* error)
{
    BuiltTile built;
    if (!BuildTile(tile, tile.extraLinkCount, &built, error))
        return {};
    ByteSink sink(order);
    WriteTile(built, sink);
    // Bytes returns a reference, so the move hands the buffer over instead of copying it.
    return std::move(sink.Bytes());
}

std::vector<unsigned char> WriteNavMeshTileSet(const NavMeshTileSetDescription& set, NavMeshByteOrder order,
                                               std::string* error)
{
    if (!(set.tileWidth > 0.0f) || !(set.tileHeight > 0.0f))
    {
        Fail(error, "a tile set needs a tile width and height above 0");
        return {};
    }
    const int tileCount = int(set.tiles.size());
    std::vector<BuiltTile> built(set.tiles.size());
    int largest = 0;
    for (int i = 0; i < tileCount; ++i)
    {
        const NavMeshTileDescription& tile = set.tiles[i];
        // A cell may hold several tiles only if their layers differ, so this is checked against
        // the earlier ones before the tile is built.
        for (int j = 0; j < i; ++j)
            if (set.tiles[j].x == tile.x && set.tiles[j].y == tile.y && set.tiles[j].layer == tile.layer)
            {
                Fail(error, "tiles " + std::to_string(j) + " and " + std::to_string(i) +
                                " share their cell and layer");
                return {};
            }
        // Link slots for the neighbours' two-way connections that land here.
        int landing = tile.extraLinkCount;
        for (int j = 0; j < tileCount; ++j)
        {
            if (j == i)
                continue;
            const NavMeshTileDescription& other = set.tiles[j];
            for (const NavMeshOffMeshConnectionDescription& con : other.offMeshConnections)
            {
                // A one-way connection takes no slot in the tile where it lands; a two-way one
                // needs a link for the way back.
                if (!con.bidirectional)
                    continue;
                const float bmin[3] = {other.boundsMin.x, other.boundsMin.y, other.boundsMin.z};
                const float bmax[3] = {other.boundsMax.x, other.boundsMax.y, other.boundsMax.z};
                const float end[3] = {con.end.x, con.end.y, con.end.z};
                const unsigned char side = ClassifyOffMeshPoint(end, bmin, bmax);
                // 0xFF means the end stays within the other tile's bounds, so it can land on a
                // tile of another layer in the same cell. Otherwise it counts for the neighbour
                // cell in that direction.
                if (side == 0xFF ? (other.x == tile.x && other.y == tile.y) : IsCellInDirection(other, side, tile))
                    ++landing;
            }
        }
        // landing already includes the tile's own extraLinkCount.
        if (!BuildTile(tile, landing, &built[i], error))
            return {};
        largest = std::max(largest, built[i].header.polyCount);
    }

    int maxTiles = set.maxTiles > 0 ? set.maxTiles : std::max(1, tileCount);
    int maxPolys = set.maxPolys;
    // A reference packs salt, tile index and polygon index into 32 bits, so what the two indices
    // leave over is the salt.
    auto saltBits = [](int tiles, int polys) {
        return 32 - int(NavMeshIndexBits(tiles) + NavMeshIndexBits(polys));
    };
    if (maxPolys <= 0)
    {
        // Run-time links take the polygon indices after a tile's own.
        maxPolys = largest + 1024;
        // If the spare 1024 would push the salt below 10 bits, the room for run-time links is
        // given up and only the largest tile's polygons must fit.
        if (saltBits(maxTiles, maxPolys) < 10)
            maxPolys = std::max(1, largest);
    }
    // Tested again, since explicit limits or a large number of tiles can still leave too little.
    if (saltBits(maxTiles, maxPolys) < 10)
    {
        Fail(error, "maxTiles " + std::to_string(maxTiles) + " and maxPolys " + std::to_string(maxPolys) +
                        " leave fewer than 10 salt bits");
        return {};
    }
    const std::uint32_t tileBits = NavMeshIndexBits(maxTiles);
    const std::uint32_t polyBits = NavMeshIndexBits(maxPolys);
    // Limits given by the caller may be too small: the last tile index must fit its bits, and the
    // largest tile must fit maxPolys.
    if (std::uint64_t(tileCount) > (std::uint64_t(1) << tileBits) || largest > maxPolys)
    {
        Fail(error, "maxTiles or maxPolys are smaller than the tiles need");
        return {};
    }

    ByteSink sink(order);
    // The set header is ten fields of four bytes, 40 in all. The tiles follow in the order of the
    // description.
    sink.I32(kNavMeshSetMagic);
    sink.I32(kNavMeshSetVersion);
    sink.I32(tileCount);
    sink.F32(set.origin.x);
    sink.F32(set.origin.y);
    sink.F32(set.origin.z);
    sink.F32(set.tileWidth);
    sink.F32(set.tileHeight);
    sink.I32(maxTiles);
    sink.I32(maxPolys);
    for (int i = 0; i < tileCount; ++i)
    {
        // Salt 1, the tile's index and polygon 0. With 2 tile bits and 11 polygon bits, tile 3
        // gives 8192 + 6144 = 14336. At least 10 salt bits were ensured above, so the shift stays
        // within 32 bits.
        const PolyRef ref = (1u << (polyBits + tileBits)) | (std::uint32_t(i) << polyBits);
        // Written to a sink of its own first, because the tile's length goes ahead of its bytes.
        ByteSink tile(order);
        WriteTile(built[i], tile);
        sink.U32(ref);
        sink.I32(int(tile.Bytes().size()));
        sink.Bytes().insert(sink.Bytes().end(), tile.Bytes().begin(), tile.Bytes().end());
    }
    return std::move(sink.Bytes());
}
} // namespace databuilder
