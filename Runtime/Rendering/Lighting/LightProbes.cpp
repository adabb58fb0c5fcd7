/*
 * Finds the probe-cloud cell that holds a position and blends that cell's corner coefficients
 * there. GetInterpolatedLightProbe picks a start cell and calls FindTetrahedron, which steps from
 * cell to cell, with GetTetrahedronWeights supplying both the stop test and the direction. The
 * weights come from each cell's matrix, which BuildLightProbeCells computes beforehand together
 * with the neighbour links the walk follows. Builder and lookup must agree on the corner order and
 * on the -1 or -2 hull marker.
 */
#include "Runtime/Rendering/Lighting/LightProbes.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/RendererBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

IMPLEMENT_CLASS(LightProbes)
IMPLEMENT_OBJECT_SERIALIZE(LightProbes)

template <class TransferFunction>
void LightProbeCoefficients::Transfer(TransferFunction& transfer)
{
    // Built once per transfer type and never freed, so the c_str pointers handed out below stay
    // valid until the process ends.
    static const std::string* const kNames = [] {
        auto* names = new std::string[kSHFloatCount];
        for (int i = 0; i < kSHFloatCount; ++i)
            names[i] = "sh[" + std::to_string(i) + "]";
        return names;
    }();
    for (int i = 0; i < kSHFloatCount; ++i)
        transfer.Transfer(sh[i], kNames[i].c_str());
}

template <class TransferFunction>
void Tetrahedron::Transfer(TransferFunction& transfer)
{
    static const char* const kIndices[4] = {"indices[0]", "indices[1]", "indices[2]", "indices[3]"};
    static const char* const kNeighbors[4] = {"neighbors[0]", "neighbors[1]", "neighbors[2]", "neighbors[3]"};
    for (int i = 0; i < 4; ++i)
        transfer.Transfer(indices[i], kIndices[i]);
    for (int i = 0; i < 4; ++i)
        transfer.Transfer(neighbors[i], kNeighbors[i]);
    transfer.Transfer(matrix, "matrix");
}

LightProbes::LightProbes(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

LightProbes::~LightProbes() = default;

template <class TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_BakedPositions, "bakedPositions");
    transfer.Transfer(m_BakedCoefficients, "bakedCoefficients");
    transfer.Transfer(m_Tetrahedra, "tetrahedra");
    transfer.Transfer(m_HullRays, "hullRays");
}

void LightProbes::Reset()
{
    Super::Reset();
    m_BakedPositions.clear();
    m_BakedCoefficients.clear();
    m_Tetrahedra.clear();
    m_HullRays.clear();
}

void LightProbes::SetData(const dynamic_array<Vector3f>& positions,
                          const dynamic_array<LightProbeCoefficients>& coefficients,
                          const dynamic_array<Tetrahedron>& tetrahedra, const dynamic_array<Vector3f>& hullRays)
{
    m_BakedPositions = positions;
    m_BakedCoefficients = coefficients;
    m_Tetrahedra = tetrahedra;
    m_HullRays = hullRays;
}

bool LightProbes::SetBakedCoefficients(const float* data, int count)
{
    // count is in floats, not sets: 2 probes need exactly 54. The product is taken in 64 bits so a
    // large probe count cannot overflow into a match.
    const int probes = GetProbeCount();
    if (!data || count < 0 || int64_t(count) != int64_t(probes) * kSHFloatCount)
    {
        ErrorString(Format("Number of coefficient sets (%i) has to be equal to current light probe count (%i).",
                           count / kSHFloatCount, probes));
        return false;
    }
    m_BakedCoefficients.resize_uninitialized(size_t(probes));
    for (int i = 0; i < probes; ++i)
        std::copy(data + i * kSHFloatCount, data + (i + 1) * kSHFloatCount, m_BakedCoefficients[size_t(i)].sh);
    return true;
}

namespace
{
// Twice the signed area of (a, b, c) in the plane that drops axis.
float SignedArea2D(const Vector3f& a, const Vector3f& b, const Vector3f& c, int axis)
{
    // The sign of the result depends on the dropped axis, so only ratios of areas taken with the
    // same axis serve as weights.
    const int u = axis == 0 ? 1 : 0;
    const int v = axis == 2 ? 1 : 2;
    return (b[u] - a[u]) * (c[v] - a[v]) - (c[u] - a[u]) * (b[v] - a[v]);
}
} // namespace

// cell must be in range; it is not checked here. t is written only for a hull cell with the
// position on its outer side.
bool LightProbes::GetTetrahedronWeights(int cell, const Vector3f& position, float weights[4], float& t) const
{
    const Tetrahedron& tet = m_Tetrahedra[size_t(cell)];
    for (int i = 0; i < 3; ++i)
        if (!IsProbe(tet.indices[i]))
            return false;
    if (tet.indices[3] < -2)
        return false;
    const Matrix3x4f& m = tet.matrix;
    if (!tet.IsHull())
    {
        if (!IsProbe(tet.indices[3]))
            return false;
        // The matrix is the inverse of the edges from corner 3, so its product with d gives three
        // weights, and the fourth makes the sum 1. With edges of length 2 along the axes, d = (1,
        // 0, 0) gives weights 0.5, 0, 0 and 0.5.
        const Vector3f d = position - m_BakedPositions[size_t(tet.indices[3])];
        weights[0] = m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
        weights[1] = m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
        weights[2] = m.Get(2, 0) * d.x + m.Get(2, 1) * d.y + m.Get(2, 2) * d.z;
        weights[3] = 1.0f - weights[0] - weights[1] - weights[2];
        return true;
    }

    for (int i = 0; i < 3; ++i)
        if (size_t(tet.indices[i]) >= m_HullRays.size())
            return false;
    const Vector3f& p0 = m_BakedPositions[size_t(tet.indices[0])];
    const Vector3f& p1 = m_BakedPositions[size_t(tet.indices[1])];
    const Vector3f& p2 = m_BakedPositions[size_t(tet.indices[2])];
    // Relies on the corner order set by BuildLightProbeCells: corners at (0,0,0), (1,0,0), (0,1,0)
    // give (0, 0, -1), so the outer side is toward negative z.
    const Vector3f outward = Cross(p2 - p0, p1 - p0);
    if (Dot(position - p0, outward) < 0.0f)
    {
        // Inside the hull: the inner neighbour across the triangle.
        weights[0] = weights[1] = weights[2] = 0.0f;
        // The only negative weight, so FindTetrahedron leaves through face 3.
        weights[3] = -1.0f;
        return true;
    }

    // The equation's coefficients in falling powers of t: for marker -1 those of t², t and 1 after
    // a t³ factor of 1, for -2 the whole quadratic.
    float k[3];
    for (int r = 0; r < 3; ++r)
        k[r] = m.Get(r, 0) * position.x + m.Get(r, 1) * position.y + m.Get(r, 2) * position.z + m.Get(r, 3);
    if (tet.indices[3] == -1)
        t = SolveCubicOneRoot(k[0], k[1], k[2]);
    else
    {
        float r1 = 0.0f, r2 = 0.0f;
        t = SolveQuadratic(k[0], k[1], k[2], r1, r2) > 0 ? r1 : 0.0f;
    }

    const Vector3f q0 = p0 + m_HullRays[size_t(tet.indices[0])] * t;
    const Vector3f q1 = p1 + m_HullRays[size_t(tet.indices[1])] * t;
    const Vector3f q2 = p2 + m_HullRays[size_t(tet.indices[2])] * t;
    const Vector3f n = Cross(q1 - q0, q2 - q0);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Drop the largest component of the normal, where the projection cannot collapse to a line
    // unless the triangle itself has. A normal of (0.1, 0.9, 0.3) drops y.
    const int axis = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
    const float area = SignedArea2D(q0, q1, q2, axis);
    if (area == 0.0f || !std::isfinite(area))
    {
        // There is no usable area to divide by, so the corners share equally and the walk ends
        // here.
        weights[0] = weights[1] = weights[2] = 1.0f / 3.0f;
        weights[3] = 0.0f;
        return true;
    }
    // Each weight is the area left when position replaces that corner, over the whole area. For
    // (0,0), (2,0), (0,2) and position (0.5, 0.5) the weights are 2/4, 1/4 and the remaining 1/4.
    // Beyond a side the weight is negative, which sends the walk to the neighbour there.
    weights[0] = SignedArea2D(position, q1, q2, axis) / area;
    weights[1] = SignedArea2D(q0, position, q2, axis) / area;
    weights[2] = 1.0f - weights[0] - weights[1];
    weights[3] = 0.0f;
    return true;
}

// Needs at least one cell, as cell 0 is read when start is out of range; GetInterpolatedLightProbe
// returns earlier when there are none.
int LightProbes::FindTetrahedron(const Vector3f& position, int start, float weights[4], float& t,
                                 int* stepsTaken) const
{
    const int count = GetCellCount();
    int index = (start >= 0 && start < count) ? start : 0;
    int oneBack = -1, twoBack = -1;
    int ignored = 0;
    int& steps = stepsTaken ? *stepsTaken : ignored;
    steps = 0;
    for (;;)
    {
        if (!GetTetrahedronWeights(index, position, weights, t))
            return -1;
        if (weights[0] >= 0.0f && weights[1] >= 0.0f && weights[2] >= 0.0f && weights[3] >= 0.0f)
            return index;
        // Back where the walk was two moves ago: two neighbours each send it to the other, as
        // rounding near a shared face can cause. Stopping accepts this cell though a weight is
        // still negative.
        if (index == twoBack)
            return index;
        // Leave through the face opposite the corner with the smallest weight; a tie goes to the
        // higher index. Weights 0.6, -0.3, 0.9, -0.2 choose face 1.
        int face = 3;
        if (weights[0] < weights[1] && weights[0] < weights[2] && weights[0] < weights[3])
            face = 0;
        else if (weights[1] < weights[2] && weights[1] < weights[3])
            face = 1;
        else if (weights[2] < weights[3])
            face = 2;
        const int next = m_Tetrahedra[size_t(index)].neighbors[face];
        if (next < 0 || next >= count)
            return -1;
        twoBack = oneBack;
        oneBack = index;
        index = next;
        // Caps the walk at one move per cell, which ends longer cycles that the two-back test
        // misses. The weights are recomputed because index has just moved on, and the cell is
        // taken even if some are negative.
        if (++steps >= count)
            return GetTetrahedronWeights(index, position, weights, t) ? index : -1;
    }
}

void LightProbes::GetInterpolatedLightProbe(const Vector3f& position, RendererBase* renderer,
                                            float out[kSHFloatCount], int& cell, float weights[4], float& t) const
{
    std::memset(out, 0, sizeof(float) * kSHFloatCount);
    weights[0] = weights[1] = weights[2] = weights[3] = 0.0f;
    t = 0.0f;
    const int count = GetCellCount();
    if (count == 0)
    {
        cell = -1;
        return;
    }
    if ((cell < 0 || cell >= count) && renderer)
        cell = renderer->GetLightProbeCellHint();
    // A negative start means none is known; one past the cells names a cell
    // of other data and is not trusted.
    int found = cell >= count ? -1 : FindTetrahedron(position, cell, weights, t);
    if (found < 0)
        weights[0] = weights[1] = weights[2] = weights[3] = 0.0f;
    cell = found;
    // A failed walk stores -1, so the next lookup that uses the hint starts from cell 0.
    if (renderer)
        renderer->SetLightProbeCellHint(found);
    if (found < 0)
        return;

    // One pass over the corners' sets, which the walk checked are probes; a
    // hull cell's fourth corner repeats its first with weight 0.
    const Tetrahedron& tet = m_Tetrahedra[size_t(found)];
    const LightProbeCoefficients* sets = m_BakedCoefficients.data();
    const float* c0 = sets[tet.indices[0]].sh;
    const float* c1 = sets[tet.indices[1]].sh;
    const float* c2 = sets[tet.indices[2]].sh;
    const float* c3 = tet.IsHull() ? c0 : sets[tet.indices[3]].sh;
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = tet.IsHull() ? 0.0f : weights[3];
    float blended[kSHFloatCount];
    for (int k = 0; k < kSHFloatCount; ++k)
        blended[k] = w0 * c0[k] + w1 * c1[k] + w2 * c2[k] + w3 * c3[k];
    std::memcpy(out, blended, sizeof(blended));
}

namespace
{
// Map key for a shared face or edge. Sorting makes the corner order irrelevant, so both cells that
// meet there build the same key: 7, 2, 5 and 5, 7, 2 both become 2, 5, 7.
struct FaceKey
{
    int a, b, c;  // sorted; c = -1 for a hull cell's side (an edge)
    bool operator<(const FaceKey& o) const
    {
        return a != o.a ? a < o.a : (b != o.b ? b < o.b : c < o.c);
    }
};

FaceKey MakeFace(int x, int y, int z)
{
    int v[3] = {x, y, z};
    std::sort(v, v + 3);
    return {v[0], v[1], v[2]};
}

FaceKey MakeEdge(int x, int y)
{
    return {std::min(x, y), std::max(x, y), -1};
}

// Fails when the three columns lie in one plane, as then no inverse exists.
bool InvertColumns(const Vector3f& c0, const Vector3f& c1, const Vector3f& c2, Matrix3x4f& out)
{
    // Rows of the inverse are the cross products of the columns over the determinant.
    const Vector3f r0 = Cross(c1, c2), r1 = Cross(c2, c0), r2 = Cross(c0, c1);
    const float det = Dot(c0, r0);
    if (det == 0.0f || !std::isfinite(det))
        return false;
    const Vector3f rows[3] = {r0 / det, r1 / det, r2 / det};
    for (int r = 0; r < 3; ++r)
    {
        out.Get(r, 0) = rows[r].x;
        out.Get(r, 1) = rows[r].y;
        out.Get(r, 2) = rows[r].z;
        out.Get(r, 3) = 0.0f;
    }
    return true;
}

// The ray parameter t where the position lies in the plane of the triangle
// moved along its rays: dot(pos - q0(t), cross(q1(t) - q0(t), q2(t) - q0(t))) = 0,
// a cubic in t whose coefficients are affine in the position.
void HullEquation(const Vector3f p[3], const Vector3f r[3], Tetrahedron& cell)
{
    // The moved edges are a + da*t and b + db*t, so their cross product is c0 + c1*t + c2*t^2. Its
    // dot product with position - p[0] - r[0]*t gives the rows below and one t^3 term, k3, which
    // does not depend on the position.
    const Vector3f a = p[1] - p[0], b = p[2] - p[0];
    const Vector3f da = r[1] - r[0], db = r[2] - r[0];
    const Vector3f c0 = Cross(a, b);
    const Vector3f c1 = Cross(a, db) + Cross(da, b);
    const Vector3f c2 = Cross(da, db);
    // coefficient of t^3, then of t^2, t, 1 as (normal, offset) over the position
    const float k3 = -Dot(r[0], c2);
    const Vector3f normals[3] = {c2, c1, c0};
    const float offsets[3] = {-Dot(p[0], c2) - Dot(r[0], c1), -Dot(p[0], c1) - Dot(r[0], c0), -Dot(p[0], c0)};
    // Dividing by k3 makes the t^3 factor 1, so three rows can hold the rest: k3 = 0.5 scales them
    // by 2. Near zero that division would blow up, so the cell is kept as an unscaled quadratic.
    const bool cubic = std::fabs(k3) > 0.00001f;
    const float scale = cubic ? 1.0f / k3 : 1.0f;
    for (int row = 0; row < 3; ++row)
    {
        cell.matrix.Get(row, 0) = normals[row].x * scale;
        cell.matrix.Get(row, 1) = normals[row].y * scale;
        cell.matrix.Get(row, 2) = normals[row].z * scale;
        cell.matrix.Get(row, 3) = offsets[row] * scale;
    }
    cell.indices[3] = cubic ? -1 : -2;
}
} // namespace

bool BuildLightProbeCells(const dynamic_array<Vector3f>& positions, const dynamic_array<Vector3f>& hullRays,
                          dynamic_array<Tetrahedron>& cells)
{
    const int probes = int(positions.size());
    for (Tetrahedron& cell : cells)
    {
        const int corners = cell.indices[3] < 0 ? 3 : 4;
        for (int i = 0; i < corners; ++i)
            if (cell.indices[i] < 0 || cell.indices[i] >= probes)
                return false;
        if (corners == 3)
            for (int i = 0; i < 3; ++i)
                if (size_t(cell.indices[i]) >= hullRays.size())
                    return false;
    }

    // Inner faces by their three corners; hull sides by their edge.
    std::map<FaceKey, int> innerFaces, hullTriangles, hullEdges;
    // Hull triangles go in first so the inner pass can find them wherever hull cells stand in the
    // array.
    for (size_t i = 0; i < cells.size(); ++i)
    {
        const int* v = cells[i].indices;
        if (!cells[i].IsHull())
            continue;
        hullTriangles[MakeFace(v[0], v[1], v[2])] = int(i);
    }
    for (size_t i = 0; i < cells.size(); ++i)
    {
        Tetrahedron& cell = cells[i];
        int* v = cell.indices;
        if (cell.IsHull())
            continue;
        // A face that finds no partner keeps the neighbour value the cell came with, -1 in a fresh
        // cell.
        for (int f = 0; f < 4; ++f)
        {
            const FaceKey key = MakeFace(v[(f + 1) % 4], v[(f + 2) % 4], v[(f + 3) % 4]);
            auto found = innerFaces.find(key);
            if (found != innerFaces.end())
            {
                Tetrahedron& other = cells[size_t(found->second)];
                // The corner not in the key is the one opposite the face, so its slot gets the
                // link back.
                for (int g = 0; g < 4; ++g)
                    if (other.indices[g] != key.a && other.indices[g] != key.b && other.indices[g] != key.c)
                        other.neighbors[g] = int(i);
                cell.neighbors[f] = found->second;
            }
            else
                innerFaces[key] = int(i);
            auto hull = hullTriangles.find(key);
            if (hull != hullTriangles.end())
            {
                cell.neighbors[f] = hull->second;
                Tetrahedron& outer = cells[size_t(hull->second)];
                outer.neighbors[3] = int(i);
                // Face the triangle away from the inner cell's opposite corner.
                const Vector3f& q0 = positions[size_t(outer.indices[0])];
                const Vector3f n = Cross(positions[size_t(outer.indices[2])] - q0,
                                         positions[size_t(outer.indices[1])] - q0);
                if (Dot(positions[size_t(v[f])] - q0, n) > 0.0f)
                    std::swap(outer.indices[1], outer.indices[2]);
            }
        }
        const Vector3f& p3 = positions[size_t(v[3])];
        // A flat cell fails the build, leaving the cells handled so far already changed.
        if (!InvertColumns(positions[size_t(v[0])] - p3, positions[size_t(v[1])] - p3, positions[size_t(v[2])] - p3,
                           cell.matrix))
            return false;
    }
    // Runs after the inner pass has settled each triangle's corner order: neighbors[f] belongs to
    // corner f, so a later swap of corners 1 and 2 would leave two links crossed.
    for (size_t i = 0; i < cells.size(); ++i)
    {
        Tetrahedron& cell = cells[i];
        if (!cell.IsHull())
            continue;
        const int* v = cell.indices;
        for (int f = 0; f < 3; ++f)
        {
            // Side f joins the two corners other than f: in 4, 7, 9 side 0 is the edge 7-9. Two
            // hull cells sharing it link to each other.
            const FaceKey key = MakeEdge(v[(f + 1) % 3], v[(f + 2) % 3]);
            auto found = hullEdges.find(key);
            if (found != hullEdges.end())
            {
                Tetrahedron& other = cells[size_t(found->second)];
                for (int g = 0; g < 3; ++g)
                    if (other.indices[g] != key.a && other.indices[g] != key.b)
                        other.neighbors[g] = int(i);
                cell.neighbors[f] = found->second;
            }
            else
                hullEdges[key] = int(i);
        }
        const Vector3f p[3] = {positions[size_t(v[0])], positions[size_t(v[1])], positions[size_t(v[2])]};
        const Vector3f r[3] = {hullRays[size_t(v[0])], hullRays[size_t(v[1])], hullRays[size_t(v[2])]};
        HullEquation(p, r, cell);
    }
    return true;
}
