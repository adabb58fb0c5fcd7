/*
 * Turns the alpha channel of a texture rectangle into outlines and, on request, a triangle mesh.
 * GenerateSpriteShape copies the rectangle's pixels out of the texture and BuildSpriteShape runs a
 * generator on them: opaque pixels mark their corners on a lattice, borders are traced one after
 * another, and the accepted ones are fitted with straight segments, simplified, clipped and
 * rounded to whole pixels. Triangulate fills the result, relying on outer borders running
 * counterclockwise and holes clockwise (y up). GenerateSpriteShape then moves the points from
 * pixels to units around the pivot. Tracing uses up the lattice and the search position, so a
 * generator serves one image.
 */
#include "Runtime/Textures/SpriteMeshGenerator.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Tessellation/Tesselator.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Lattice of pixel corners (or pixels), one bit each; outside reads as clear.
class BitMask
{
public:
    BitMask(int width, int height) : m_Width(width), m_Height(height), m_Bits(size_t(width) * size_t(height), 0) {}
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    bool Get(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < m_Width && y < m_Height && m_Bits[size_t(y) * m_Width + x] != 0;
    }
    // Unlike Get, Set and Flip do not check their arguments: x and y must lie inside the mask, or
    // the write lands in another row or past the array.
    void Set(int x, int y, bool value) { m_Bits[size_t(y) * m_Width + x] = value ? 1 : 0; }
    void Flip(int x, int y) { m_Bits[size_t(y) * m_Width + x] ^= 1; }
    // The first set bit in row-major order, from index start on; false when none.
    bool FindFirst(size_t& index) const
    {
        // The start index may equal the size. A failed search leaves it there, so asking again
        // fails at once instead of rescanning.
        const auto found = std::find(m_Bits.begin() + std::ptrdiff_t(index), m_Bits.end(), std::uint8_t(1));
        index = size_t(found - m_Bits.begin());
        return found != m_Bits.end();
    }

private:
    int m_Width, m_Height;
    std::vector<std::uint8_t> m_Bits;
};

struct Point
{
    int x, y;
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

// A corner of an outline with its outward normal and the bookkeeping of Simplify. kind is -1 for a
// corner that sticks out and 1 for one in a dent; it decides whether removal moves the neighbours
// by push along their normals or simply joins them.
struct OutlinePoint
{
    float x = 0, y = 0;
    float nx = 0, ny = 0;
    int kind = 1;
    // Costs inherited from removed neighbours. They are added when candidates are ranked: a point
    // of cost 2 next to a removed one of cost 3 ranks as 5, which spreads the removals along the
    // outline instead of eating away one spot.
    float accumulated = 0;
    float cost = -1;    // negative: not removable
    float push = 0;
};

float Cross(float ax, float ay, float bx, float by)
{
    return ax * by - ay * bx;
}

bool NearZero(float value)
{
    return CompareApproximatelyULPs(value, 0.0f, 10);
}

Vector2f Normalized(float x, float y)
{
    const float length = std::sqrt(x * x + y * y);
    // Coincident points or opposite edge normals give a zero length; the zero vector returned then
    // leaves the point where it is when it is pushed.
    return length > 0 ? Vector2f(x / length, y / length) : Vector2f(0, 0);
}

float TriangleArea(float ax, float ay, float bx, float by, float cx, float cy)
{
    return std::fabs(Cross(bx - ax, by - ay, cx - ax, cy - ay)) * 0.5f;
}

// Parametric crossing; parallel and collinear segments never cross.
bool SegmentsCross(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy)
{
    const float rx = bx - ax, ry = by - ay, sx = dx - cx, sy = dy - cy;
    const float denominator = Cross(rx, ry, sx, sy);
    // Also keeps the divisions below away from zero.
    if (std::fabs(denominator) < 0.00001f)
        return false;
    const float t = Cross(cx - ax, cy - ay, sx, sy) / denominator;
    const float u = Cross(cx - ax, cy - ay, rx, ry) / denominator;
    // Both ends are included, so segments that merely touch count as crossing. ChordCrosses must
    // therefore leave out the edges that share an end with the chord.
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

// Smallest positive root, or the larger one; false without a usable root.
bool SolveForPush(float a, float b, float c, float& t)
{
    // Without a quadratic term the equation is b * t + c = 0; without a linear term either there
    // is nothing to solve.
    if (std::fabs(a) < 0.00001f)
    {
        if (std::fabs(b) <= 0.00001f)
            return false;
        t = -c / b;
        return true;
    }
    const float discriminant = b * b - 4 * a * c;
    if (discriminant < 0)
        return false;
    const float root = std::sqrt(discriminant);
    const float t1 = (-b - root) / (2 * a), t2 = (-b + root) / (2 * a);
    const float low = std::min(t1, t2), high = std::max(t1, t2);
    // Roots 2 and 5 give 2, the shorter push; roots -1 and 3 give 3. Two negative roots give a
    // negative t with a true result, so the caller has to check the sign itself.
    t = (low > 0 && high > 0) ? low : high;
    return true;
}

// One closed border. points is the working list, and fitted keeps the state after FitSegments,
// from which Simplify starts over on each call. The order of the points carries meaning: normals
// are taken to the right of the direction of travel, which is away from the opaque side for
// counterclockwise outer borders and clockwise holes alike.
class Outline
{
public:
    std::vector<OutlinePoint> points;
    std::vector<OutlinePoint> fitted;
    bool hole = false;
    float area = 0;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    int Count() const { return int(points.size()); }
    int Wrap(int i) const
    {
        const int n = Count();
        return ((i % n) + n) % n;
    }

    void FitSegments(float pushDistance);
    void ComputeNormal(int i);
    void ComputeBounds(int width, int height);
    // Keeps the part inside 0..width x 0..height.
    void ClipTo(float width, float height);
    void Simplify(float reduction);
    std::vector<Vector2f> WithoutCollinearPoints() const;

private:
    void Classify(int i);
    void ComputeCutCost(int i);
    void ComputePushCost(int i);
    bool RemoveCheapest();
    bool ChordCrosses(float ax, float ay, float bx, float by, int skipA, int skipB) const;

    // Indices into points whose kind and cost are out of date. RemoveCheapest fills it and
    // Simplify empties it; it has to be renumbered whenever a point is erased.
    std::vector<int> m_Work;
};

int DirectionCode(const OutlinePoint& a, const OutlinePoint& b)
{
    // Numbers the eight step directions around the circle, so that codes differing by 1 modulo 8
    // are 45 degrees apart. A step right (a.x - b.x < 0, equal y) gives index -3 + 4 = 1 and code
    // 1; right and up gives index 2 and code 2; up gives index 5 and code 3. Equal points give -1.
    static const int kTable[9] = {0, 1, 2, 7, -1, 3, 6, 5, 4};
    auto sign = [](float v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    return kTable[sign(a.x - b.x) * 3 - sign(a.y - b.y) + 4];
}

// Replaces the staircase of a traced border by straight segments in two stages: cut it into runs
// that could be one digitised line, then split each run where it strays from its chord. Finally
// the points are pushed outwards. Fewer than three points are left as they are, without normals or
// push.
void Outline::FitSegments(float pushDistance)
{
    const int n = Count();
    if (n < 3)
        return;
    std::vector<int> codes(n);
    for (int i = 0; i < n; ++i)
        codes[i] = DirectionCode(points[i], points[(i + 1) % n]);

    // Runs of steps in at most two neighbouring directions.
    std::vector<int> runStarts{0};
    int runCode = codes[0], otherCode = -2;
    for (int i = 1; i < n; ++i)
    {
        const int code = codes[i];
        const bool neighbour = code == runCode || code == (runCode + 1) % 8 || code == (runCode + 7) % 8;
        // A run accepts its first direction and one neighbour of it, whichever comes first. Codes
        // 1, 1, 2, 1 stay together; a following 0 is next to 1 as well, but 2 has already taken
        // the second place, so a new run starts.
        const bool fits = neighbour && (code == runCode || otherCode == -2 || code == otherCode);
        if (fits)
        {
            if (code != runCode)
                otherCode = code;
            continue;
        }
        runStarts.push_back(i);
        runCode = code;
        otherCode = -2;
    }

    // Within each run the points furthest from the chord are kept until every
    // other point lies within half a step of it.
    std::vector<OutlinePoint> kept;
    std::vector<std::pair<int, int>> stack;
    auto at = [&](int i) -> const OutlinePoint& { return points[size_t(i % n)]; };
    for (size_t r = 0; r < runStarts.size(); ++r)
    {
        const int start = runStarts[r];
        // The last run ends at index n, which wraps to point 0, so the outline closes.
        const int end = r + 1 < runStarts.size() ? runStarts[r + 1] : runStarts[0] + n;
        stack.assign(1, {start, end});
        while (!stack.empty())
        {
            const auto [s, e] = stack.back();
            stack.pop_back();
            const OutlinePoint& p1 = at(s);
            const OutlinePoint& p2 = at(e);
            const float a = p1.y - p2.y, b = p2.x - p1.x, k = -a * p1.x - b * p1.y;
            float furthest = -1;
            int split = -1;
            for (int i = s + 1; i < e; ++i)
            {
                const float distance = std::fabs(a * at(i).x + b * at(i).y + k);
                if (distance > furthest)
                {
                    furthest = distance;
                    split = i;
                }
            }
            // The distance is not divided by the chord's length, so it is compared with half the
            // chord's larger extent, which amounts to half a pixel measured along the other axis.
            // For the chord (0, 0) to (4, 1), a = -1 and b = 4; the point (2, 0) gives 2, equal to
            // the limit 4 / 2, and is dropped.
            if (split < 0 || furthest <= std::max(std::fabs(a), std::fabs(b)) / 2)
            {
                // Only the end of an accepted chord is stored, since its start is the end of the
                // chord before it. This works because the chords are accepted in outline order.
                kept.push_back(p2);
                continue;
            }
            // The first half is handled first: pushed last.
            stack.push_back({split, e});
            stack.push_back({s, split});
        }
    }
    points = std::move(kept);
    // All normals are computed before any point moves; in a single loop, later normals would be
    // taken from neighbours already shifted.
    for (int i = 0; i < Count(); ++i)
        ComputeNormal(i);
    for (OutlinePoint& point : points)
    {
        point.x += pushDistance * point.nx;
        point.y += pushDistance * point.ny;
    }
}

void Outline::ComputeNormal(int i)
{
    const OutlinePoint& p = points[Wrap(i - 1)];
    OutlinePoint& c = points[i];
    const OutlinePoint& n = points[Wrap(i + 1)];
    // The direction of the incoming edge turned clockwise: (dx, dy) becomes (dy, -dx). For the
    // corner (0, 0) of a counterclockwise square the two edge normals are (-1, 0) and (0, -1), and
    // their normalised sum points to about (-0.71, -0.71), out of the square.
    const Vector2f first = Normalized(-(p.y - c.y), p.x - c.x);
    const Vector2f second = Normalized(-(c.y - n.y), c.x - n.x);
    const Vector2f normal = Normalized(first.x + second.x, first.y + second.y);
    c.nx = normal.x;
    c.ny = normal.y;
}

// Called on the fitted outline before Simplify, so the bounds do not depend on the reduction. The
// push may have moved points past the image, hence the clamping. Without points the bounds stay
// zero.
void Outline::ComputeBounds(int width, int height)
{
    if (points.empty())
        return;
    minX = maxX = points[0].x;
    minY = maxY = points[0].y;
    for (const OutlinePoint& point : points)
    {
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
    }
    minX = std::clamp(minX, 0.0f, float(width));
    maxX = std::clamp(maxX, 0.0f, float(width));
    minY = std::clamp(minY, 0.0f, float(height));
    maxY = std::clamp(maxY, 0.0f, float(height));
}

void Outline::ClipTo(float width, float height)
{
    // One half-plane at a time: x >= 0, x <= width, y >= 0, y <= height.
    struct Edge
    {
        bool vertical;
        float limit;
        bool keepBelow;
    };
    const Edge edges[] = {{true, 0, false}, {true, width, true}, {false, 0, false}, {false, height, true}};
    for (const Edge& edge : edges)
    {
        if (points.empty())
            return;
        auto value = [&](const OutlinePoint& p) { return edge.vertical ? p.x : p.y; };
        // A point exactly on the limit is inside for both kinds of edge. If one end is inside and
        // the other is not, their values differ, so the division for the cut cannot be by zero.
        auto inside = [&](const OutlinePoint& p) { return edge.keepBelow ? value(p) <= edge.limit : value(p) >= edge.limit; };
        std::vector<OutlinePoint> clipped;
        for (size_t i = 0; i < points.size(); ++i)
        {
            const OutlinePoint& a = points[i];
            const OutlinePoint& b = points[(i + 1) % points.size()];
            if (inside(a))
                clipped.push_back(a);
            if (inside(a) != inside(b))
            {
                // With the limit x <= 8, the edge from (6, 2) to (10, 6) gives t = 0.5 and the cut
                // (8, 4). The clipped coordinate is set to the limit itself rather than
                // interpolated, so rounding cannot leave it slightly outside.
                const float t = (edge.limit - value(a)) / (value(b) - value(a));
                OutlinePoint cut = a;
                cut.x = edge.vertical ? edge.limit : a.x + t * (b.x - a.x);
                cut.y = edge.vertical ? a.y + t * (b.y - a.y) : edge.limit;
                clipped.push_back(cut);
            }
        }
        points = std::move(clipped);
    }
}

void Outline::Classify(int i)
{
    ComputeNormal(i);
    const OutlinePoint& p = points[Wrap(i - 1)];
    const OutlinePoint& n = points[Wrap(i + 1)];
    OutlinePoint& c = points[i];
    const float a = p.y - n.y, b = n.x - p.x, k = -a * p.x - b * p.y;
    // The cross product of the chord from the previous to the next point with the step to this
    // one: negative when the point lies to the right of the chord, which is the outer side. For
    // (0, 0), (1, 0), (1, 1) it is -1, a corner that sticks out. Points exactly on the chord are
    // decided by the chord's direction.
    const float side = a * c.x + b * c.y + k;
    const bool flag = a == 0 ? b < 0 : a < 0;
    c.kind = (side < 0 || (side == 0 && !flag)) ? -1 : 1;
}

// A point in a dent: taking it out moves the outline outwards only.
void Outline::ComputeCutCost(int i)
{
    const OutlinePoint& p = points[Wrap(i - 1)];
    const OutlinePoint& n = points[Wrap(i + 1)];
    OutlinePoint& c = points[i];
    // The same cross product as in Classify, twice the area of the triangle that gets filled.
    // Previous (0, 0), point (2, 1) and next (4, 0) give 4 for a triangle of area 2.
    const float q = (c.y - p.y) * (n.x - p.x) - (p.y - n.y) * (p.x - c.x);
    if (q <= 0 && !NearZero(q))
    {
        c.cost = -1;
        return;
    }
    c.cost = q;
    c.push = 0;
}

// A point that sticks out: its neighbours move out along their normals until
// the chord between them passes through it.
void Outline::ComputePushCost(int i)
{
    OutlinePoint& c = points[i];
    c.cost = -1;
    // The two neighbours on either side and the point itself must be five different points.
    if (Count() < 5)
        return;
    const OutlinePoint& pp = points[Wrap(i - 2)];
    const OutlinePoint& p = points[Wrap(i - 1)];
    const OutlinePoint& n = points[Wrap(i + 1)];
    const OutlinePoint& nn = points[Wrap(i + 2)];
    const float dot = p.nx * n.nx + p.ny * n.ny;
    // Neighbours whose normals are at a right angle or more apart would move away from each other,
    // and parallel normals would shift the chord without turning it; such points stay.
    if (dot < 0 || NearZero(dot) || CompareApproximatelyULPs(dot, 1.0f, 10))
        return;
    // cross(N + t nN - (P + t nP), C - (P + t nP)) = 0, a quadratic in t.
    const float d0x = n.x - p.x, d0y = n.y - p.y, dnx = n.nx - p.nx, dny = n.ny - p.ny;
    const float e0x = c.x - p.x, e0y = c.y - p.y;
    const float qa = -Cross(dnx, dny, p.nx, p.ny);
    const float qb = Cross(dnx, dny, e0x, e0y) - Cross(d0x, d0y, p.nx, p.ny);
    const float qc = Cross(d0x, d0y, e0x, e0y);
    float t = 0;
    if (!SolveForPush(qa, qb, qc, t) || !std::isfinite(t) || !(t > 0 || NearZero(t)))
        return;
    const float mpx = p.x + t * p.nx, mpy = p.y + t * p.ny, mnx = n.x + t * n.nx, mny = n.y + t * n.ny;
    // The area gained, as four triangles: two between the old and new outline on the previous
    // point's side and two on the next one's, with the points two steps away staying put.
    c.cost = TriangleArea(pp.x, pp.y, mpx, mpy, p.x, p.y) + TriangleArea(mpx, mpy, c.x, c.y, p.x, p.y) +
             TriangleArea(c.x, c.y, mnx, mny, n.x, n.y) + TriangleArea(mnx, mny, nn.x, nn.y, n.x, n.y);
    c.push = t;
}

bool Outline::ChordCrosses(float ax, float ay, float bx, float by, int skipA, int skipB) const
{
    const int n = Count();
    for (int e = 0; e < n; ++e)
    {
        const int f = (e + 1) % n;
        if (e == skipA || e == skipB || f == skipA || f == skipB)
            continue;
        if (SegmentsCross(ax, ay, bx, by, points[e].x, points[e].y, points[f].x, points[f].y))
            return true;
    }
    return false;
}

// Takes out the one removable point with the lowest total cost and moves or joins its neighbours.
// A candidate that would make the outline cross itself is passed over and the next cheapest is
// tried; false means that none can go. Exactly one point is removed on success, and m_Work then
// names the points to evaluate again.
bool Outline::RemoveCheapest()
{
    const int n = Count();
    std::vector<std::uint8_t> tried(size_t(n), 0);
    for (;;)
    {
        int best = -1;
        float bestCost = std::numeric_limits<float>::infinity();
        for (int i = 0; i < n; ++i)
        {
            if (tried[i] || points[i].cost < 0)
                continue;
            const float cost = points[i].cost + points[i].accumulated;
            if (best < 0 || cost < bestCost)
            {
                best = i;
                bestCost = cost;
            }
        }
        if (best < 0)
            return false;
        tried[best] = 1;
        const int i = best, prev = Wrap(i - 1), next = Wrap(i + 1);
        OutlinePoint& p = points[prev];
        OutlinePoint& q = points[next];
        const float cost = points[i].cost;
        if (points[i].kind < 0)
        {
            const int before = Wrap(i - 2), after = Wrap(i + 2);
            const float t = points[i].push;
            const float mpx = p.x + t * p.nx, mpy = p.y + t * p.ny, mnx = q.x + t * q.nx, mny = q.y + t * q.ny;
            // Three new segments appear when the neighbours move: the chord between them and the
            // edges to the points beyond. All three are tested before anything is written, so a
            // refused candidate leaves the outline unchanged.
            if (ChordCrosses(mpx, mpy, mnx, mny, prev, next) ||
                ChordCrosses(points[before].x, points[before].y, mpx, mpy, before, prev) ||
                ChordCrosses(mnx, mny, points[after].x, points[after].y, next, after))
            {
                // Stays refused until a change nearby puts the point back into m_Work and its cost
                // is computed anew.
                points[i].cost = -1;
                continue;
            }
            p.x = mpx;
            p.y = mpy;
            q.x = mnx;
            q.y = mny;
            m_Work.insert(m_Work.end(), {before, prev, next, after});
        }
        else
        {
            if (ChordCrosses(p.x, p.y, q.x, q.y, prev, next))
            {
                points[i].cost = -1;
                continue;
            }
            // The previous point's neighbour changes too: its kind and cost are
            // recomputed with the following one's.
            m_Work.insert(m_Work.end(), {prev, next});
        }
        // Must come before the erase, which invalidates the references p and q.
        p.accumulated += cost;
        q.accumulated += cost;
        points.erase(points.begin() + i);
        m_Work.erase(std::remove(m_Work.begin(), m_Work.end(), i), m_Work.end());
        // Indices behind the erased point move down by one. Removing point 4 of 6 by a push queues
        // 2, 3, 5 and 0, which become 2, 3, 4 and 0 and are then sorted.
        for (int& index : m_Work)
            if (index > i)
                --index;
        std::sort(m_Work.begin(), m_Work.end());
        m_Work.erase(std::unique(m_Work.begin(), m_Work.end()), m_Work.end());
        return true;
    }
}

void Outline::Simplify(float reduction)
{
    points = fitted;
    reduction = std::clamp(reduction, 0.0f, 1.0f);
    const int count = Count();
    if (count < 5)
        return;
    // At least five points are kept, which ComputePushCost needs as well. A reduction of 0.75
    // takes 40 points to 10; a reduction of 1 goes down to 5. It is a goal, not a guarantee: the
    // loop ends early when no point can be removed.
    const int target = std::max(int((1.0f - reduction) * float(count)), 5);
    m_Work.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        m_Work[i] = i;
    while (target < Count())
    {
        // The first pass evaluates every point; later passes evaluate just the neighbourhood of
        // the last removal.
        for (int i : m_Work)
        {
            Classify(i);
            if (points[i].kind < 0)
                ComputePushCost(i);
            else
                ComputeCutCost(i);
        }
        m_Work.clear();
        if (!RemoveCheapest())
            break;
    }
    m_Work.clear();
}

float DistanceToSegment(const OutlinePoint& point, const OutlinePoint& a, const OutlinePoint& b)
{
    const float abx = b.x - a.x, aby = b.y - a.y;
    const float lengthSquared = abx * abx + aby * aby;
    float t = lengthSquared > 0 ? ((point.x - a.x) * abx + (point.y - a.y) * aby) / lengthSquared : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float dx = a.x + t * abx - point.x, dy = a.y + t * aby - point.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Works on a copy and repeats until a whole pass removes nothing, because taking out one point can
// bring others into line. Duplicates go too, being at distance 0 from a segment that ends on them.
// An outline that is entirely straight shrinks to two points.
std::vector<Vector2f> Outline::WithoutCollinearPoints() const
{
    std::vector<OutlinePoint> left = points;
    bool removed = true;
    while (removed && left.size() >= 3)
    {
        removed = false;
        for (size_t i = 0; i < left.size() && left.size() >= 3;)
        {
            const size_t n = left.size();
            if (DistanceToSegment(left[i], left[(i + n - 1) % n], left[(i + 1) % n]) <= 0.0001f)
            {
                left.erase(left.begin() + std::ptrdiff_t(i));
                removed = true;
            }
            else
                ++i;
        }
    }
    std::vector<Vector2f> result;
    result.reserve(left.size());
    for (const OutlinePoint& point : left)
        result.emplace_back(point.x, point.y);
    return result;
}

class SpriteMeshGenerator
{
public:
    // One more than the pixels in each direction: a row of 4 pixels has 5 corners.
    SpriteMeshGenerator(int width, int height) : m_Remaining(width + 1, height + 1), m_Original(width + 1, height + 1) {}

    void BuildOutlines(const std::uint8_t* rgba, int width, int height, float reduction, std::uint8_t threshold,
                       bool holeDetection, unsigned extrude, float pushDistance);
    bool Triangulate(std::vector<Vector2f>& vertices, std::vector<std::uint32_t>& indices) const;

    std::vector<Outline> outlines;

private:
    bool FindNextContour(std::vector<Point>& contour, bool& hole, float& area);
    void EraseContour(const std::vector<Point>& contour);
    float ComputeAutoDetail(float factor, float area) const;

    BitMask m_Remaining;
    BitMask m_Original;
    // The search can resume here because the start of a contour is the first set point in row
    // order: tracing, flipping and clearing touch nothing before it.
    size_t m_SearchFrom = 0;
};

void SpriteMeshGenerator::BuildOutlines(const std::uint8_t* rgba, int width, int height, float reduction,
                                        std::uint8_t threshold, bool holeDetection, unsigned extrude,
                                        float pushDistance)
{
    BitMask pixels(width, height);
    // Strictly greater: with threshold 0 any alpha from 1 up is opaque, and with 255 nothing is.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.Set(x, y, rgba[(size_t(y) * width + x) * 4 + 3] > threshold);
    if (extrude != 0)
    {
        // City-block distance to the nearest opaque pixel, in two passes.
        const int far = width + height;
        std::vector<int> distance(size_t(width) * size_t(height));
        auto at = [&](int x, int y) -> int& { return distance[size_t(y) * width + x]; };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                int d = pixels.Get(x, y) ? 0 : far;
                if (x > 0)
                    d = std::min(d, at(x - 1, y) + 1);
                if (y > 0)
                    d = std::min(d, at(x, y - 1) + 1);
                at(x, y) = d;
            }
        // The first pass knows about opaque pixels reached through smaller x and y, this one adds
        // the other two directions. A distance is final once visited here, so the mask can be
        // rewritten in the same loop. With extrude 1 a lone pixel away from the edges becomes a
        // plus of five.
        for (int y = height - 1; y >= 0; --y)
            for (int x = width - 1; x >= 0; --x)
            {
                int d = at(x, y);
                if (x + 1 < width)
                    d = std::min(d, at(x + 1, y) + 1);
                if (y + 1 < height)
                    d = std::min(d, at(x, y + 1) + 1);
                at(x, y) = d;
                pixels.Set(x, y, unsigned(d) <= extrude);
            }
    }
    // Marking all four corners joins pixels that touch diagonally and closes gaps one pixel wide;
    // a 2 x 2 gap keeps a single clear corner in its middle. m_Remaining is consumed by the
    // tracing, while m_Original stays as it is to tell holes from solid parts.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels.Get(x, y))
                for (int cy = y; cy <= y + 1; ++cy)
                    for (int cx = x; cx <= x + 1; ++cx)
                    {
                        m_Remaining.Set(cx, cy, true);
                        m_Original.Set(cx, cy, true);
                    }

    const float totalPixels = float(width) * float(height);
    float areaSum = 0;
    std::vector<Point> contour;
    bool hole = false;
    float area = 0;
    while (FindNextContour(contour, hole, area))
    {
        // A skipped hole has already been erased from the lattice, so the search goes on to any
        // solid part inside it. With automatic detail, holes smaller than a quarter of the image
        // are ignored and do not reduce areaSum.
        if (hole && (!holeDetection || (reduction < 0 && area < totalPixels / 4)))
            continue;
        areaSum += hole ? -area : area;
        Outline outline;
        outline.hole = hole;
        outline.area = area;
        outline.points.resize(contour.size());
        for (size_t i = 0; i < contour.size(); ++i)
        {
            outline.points[i].x = float(contour[i].x);
            outline.points[i].y = float(contour[i].y);
        }
        outline.FitSegments(pushDistance);
        outline.ComputeBounds(width, height);
        outline.fitted = outline.points;
        outlines.push_back(std::move(outline));
    }
    // Needs the point counts of all fitted outlines, so it cannot run until tracing is complete
    // and must come before the first Simplify.
    if (reduction < 0)
        reduction = ComputeAutoDetail(1000.0f / 2457600.0f, areaSum);
    for (Outline& outline : outlines)
    {
        outline.Simplify(reduction);
        // A few points around a small shape reach far past it: the texels
        // beyond the rectangle belong to someone else (another sprite of an atlas).
        outline.ClipTo(float(width), float(height));
        for (OutlinePoint& point : outline.points)
        {
            point.x = std::floor(point.x + 0.5f);
            point.y = std::floor(point.y + 0.5f);
        }
    }
}

float SpriteMeshGenerator::ComputeAutoDetail(float factor, float area) const
{
    float complexity = 0;
    for (const Outline& outline : outlines)
        complexity += outline.hole ? 2.0f : float(outline.Count() - 2);
    if (!(complexity > 0))
        return 0;
    // The reduction grows with the number of points per opaque area. An area of 65536 gives 65536
    // * 1000 / 2457600 = 26.67; one outer outline of 102 points has complexity 100, so the
    // reduction is about 0.73 and Simplify aims for 27 points.
    return std::clamp(1.0f - factor * area / complexity, 0.0f, 1.0f);
}

// Walks around the next set region, keeping to its border, and erases it from m_Remaining before
// returning. The result is a closed contour, counterclockwise for solid parts and clockwise for
// holes, with its area made positive. Regions too small to keep are consumed on the way.
bool SpriteMeshGenerator::FindNextContour(std::vector<Point>& contour, bool& hole, float& area)
{
    static const int kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    static const int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    const int width = m_Remaining.Width();
    // A closed trace visits every (point, arrival) pair at most once.
    const size_t stepLimit = size_t(width) * size_t(m_Remaining.Height()) * 8 + 8;
    while (m_Remaining.FindFirst(m_SearchFrom))
    {
        const Point start{int(m_SearchFrom % size_t(width)), int(m_SearchFrom / size_t(width))};
        // A point set in m_Remaining but clear in m_Original can only have been turned on by
        // EraseContour inverting the inside of an enclosing contour, so it belongs to a hole.
        hole = !m_Original.Get(start.x, start.y);
        contour.assign(1, start);
        area = 0;
        // The point to the left of the start is clear or outside the mask, which makes it a valid
        // place to begin looking around from.
        Point previous{start.x - 1, start.y}, current = start;
        bool closed = false;
        for (size_t step = 0; step < stepLimit; ++step)
        {
            int back = 0;
            while (kDx[back] != previous.x - current.x || kDy[back] != previous.y - current.y)
                ++back;
            bool found = false;
            Point next{};
            // Looks around the current point counterclockwise, beginning just past the one it came
            // from. That one is tried last (k = 8), so a trace that runs into a dead end turns
            // back along a line one point wide.
            for (int k = 1; k <= 8 && !found; ++k)
            {
                const int d = (back + k) % 8;
                next = {current.x + kDx[d], current.y + kDy[d]};
                found = m_Remaining.Get(next.x, next.y);
            }
            if (!found)
            {
                // A lone point: nothing encloses anything.
                closed = contour.size() == 1;
                break;
            }
            // Signed area by the shoelace formula. It is added before the test for the start, so
            // the closing edge is counted.
            area += float(current.x * next.y - next.x * current.y) * 0.5f;
            if (next == start)
            {
                closed = true;
                break;
            }
            contour.push_back(next);
            previous = current;
            current = next;
        }
        if (closed)
            EraseContour(contour);
        else
            for (const Point& point : contour)
                m_Remaining.Set(point.x, point.y, false);
        // A solid block of 2 x 2 pixels has area 4 and is kept; a strip of 1 x 3 has area 3 and is
        // dropped.
        if (!closed || std::fabs(area) < 4.0f)
            continue;
        if ((!hole && area < 0) || (hole && area > 0))
            std::reverse(contour.begin(), contour.end());
        area = std::fabs(area);
        return true;
    }
    return false;
}

// Inverts every lattice point strictly inside the contour (what was set there
// is consumed; a hole's clear points become a set region of their own) and
// clears the contour itself. Rows are crossed by the contour's non-horizontal
// steps, each counted on its lower row, so the crossings of a row pair up.
void SpriteMeshGenerator::EraseContour(const std::vector<Point>& contour)
{
    const size_t n = contour.size();
    if (n >= 2)
    {
        int minY = contour[0].y, maxY = contour[0].y;
        for (const Point& point : contour)
        {
            minY = std::min(minY, point.y);
            maxY = std::max(maxY, point.y);
        }
        std::vector<std::vector<int>> crossings(size_t(maxY - minY + 1));
        for (size_t i = 0; i < n; ++i)
        {
            const Point& a = contour[i];
            const Point& b = contour[(i + 1) % n];
            if (a.y == b.y)
                continue;
            const Point& low = a.y < b.y ? a : b;
            crossings[size_t(low.y - minY)].push_back(low.x);
        }
        for (size_t row = 0; row < crossings.size(); ++row)
        {
            std::vector<int>& xs = crossings[row];
            std::sort(xs.begin(), xs.end());
            const int y = minY + int(row);
            // For a solid 5 x 5 block of points, row 1 has the crossings 0 and 4, and points 1 to
            // 3 are inverted. An island inside a hole is inverted twice, once with the outer
            // contour and once with the hole's, so it is set again and gets an outline of its own.
            for (size_t k = 0; k + 1 < xs.size(); k += 2)
                for (int x = xs[k] + 1; x < xs[k + 1]; ++x)
                    m_Remaining.Flip(x, y);
        }
    }
    // Comes after the inversion, which can switch contour points lying between two crossings back
    // on.
    for (const Point& point : contour)
        m_Remaining.Set(point.x, point.y, false);
}

bool SpriteMeshGenerator::Triangulate(std::vector<Vector2f>& vertices, std::vector<std::uint32_t>& indices) const
{
    TESStesselator* tess = tessNewTess(nullptr);
    if (!tess)
        return false;
    for (const Outline& outline : outlines)
    {
        const std::vector<Vector2f> points = outline.WithoutCollinearPoints();
        if (!points.empty())
            tessAddContour(tess, 2, points.data(), int(sizeof(Vector2f)), int(points.size()));
    }
    const TESSreal normal[3] = {0, 0, 1};
    // With the nonzero rule an outer border counts +1 and a hole inside it -1, so the hole sums to
    // 0 and stays empty, while an island in that hole is back at 1 and is filled. This depends on
    // the directions set by FindNextContour.
    if (!tessTesselate(tess, TESS_WINDING_NONZERO, TESS_POLYGONS, 3, 2, normal))
    {
        tessDeleteTess(tess);
        return false;
    }
    const TESSreal* tessVertices = tessGetVertices(tess);
    const TESSindex* elements = tessGetElements(tess);
    const int elementCount = tessGetElementCount(tess);
    for (int e = 0; e < elementCount; ++e)
    {
        for (int corner = 0; corner < 3; ++corner)
        {
            const TESSindex source = elements[e * 3 + corner];
            const float x = tessVertices[source * 2], y = tessVertices[source * 2 + 1];
            size_t found = 0;
            // Corners at the same position share one vertex. The search is linear, so the time
            // grows with the square of the vertex count.
            while (found < vertices.size() &&
                   !(std::fabs(vertices[found].x - x) <= 0.00001f && std::fabs(vertices[found].y - y) <= 0.00001f))
                ++found;
            if (found == vertices.size())
                vertices.emplace_back(x, y);
            indices.push_back(std::uint32_t(found));
        }
    }
    // The vertex and element arrays belong to the tessellator and must not be read after this.
    tessDeleteTess(tess);
    // The outlines are already on whole pixels, but the tessellator adds vertices of its own where
    // edges cross.
    for (Vector2f& vertex : vertices)
    {
        vertex.x = std::floor(vertex.x + 0.5f);
        vertex.y = std::floor(vertex.y + 0.5f);
    }
    return true;
}

constexpr float kPushDistance = 1.0f;
} // namespace

// Null pixels or an empty size give an empty shape. If triangulation fails, the outlines are still
// returned, with no vertices or indices.
SpriteShape BuildSpriteShape(const std::uint8_t* rgba, int width, int height, float reduction,
                             std::uint8_t alphaThreshold, bool holeDetection, unsigned extrude, bool triangulate)
{
    SpriteShape shape;
    if (!rgba || width <= 0 || height <= 0)
        return shape;
    SpriteMeshGenerator generator(width, height);
    generator.BuildOutlines(rgba, width, height, reduction, alphaThreshold, holeDetection, extrude, kPushDistance);
    for (const Outline& outline : generator.outlines)
    {
        SpriteShape::Outline& out = shape.outlines.emplace_back();
        out.points = outline.WithoutCollinearPoints();
        out.hole = outline.hole;
        out.area = outline.area;
        out.bounds = Rectf(outline.minX, outline.minY, outline.maxX - outline.minX, outline.maxY - outline.minY);
    }
    if (triangulate && !generator.outlines.empty())
        generator.Triangulate(shape.vertices, shape.indices);
    return shape;
}

// The output pointers are optional. A null texture or unreadable pixels leave all of them
// untouched; when no triangles result, vertices and indices keep their old contents while the
// other outputs are still written. pixelsToUnits is a divisor and must not be 0.
void GenerateSpriteShape(const Texture2D* texture, float pixelsToUnits, const Rectf& rect, const Vector2f& pivotOffset,
                         float detail, std::uint8_t alphaThreshold, bool holeDetection, unsigned extrude, int mode,
                         std::vector<std::vector<Vector2f>>* outlines, std::vector<SpriteVertex>* vertices,
                         std::vector<std::uint16_t>* indices, Rectf* coveredRect, Vector4f* uvTransform)
{
    (void)mode;  // one simplification is known
    if (!texture)
        return;
    const int textureWidth = texture->GetDataWidth(), textureHeight = texture->GetDataHeight();
    const SpritePixelRect pixelRect = GetSpritePixelRect(rect, textureWidth, textureHeight);
    const int w = pixelRect.Width(), h = pixelRect.Height();

    std::vector<ColorRGBA32> whole(size_t(std::max(textureWidth, 0)) * size_t(std::max(textureHeight, 0)));
    if (textureWidth <= 0 || textureHeight <= 0 || !texture->GetPixels32(0, whole.data(), whole.size()))
    {
        ErrorStringObject("Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                          "make the texture readable?",
                          texture->GetInstanceID());
        return;
    }
    std::vector<std::uint8_t> buffer(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4);
    // A rectangle with no pixels (outside the texture, or of no width) has nothing to copy.
    for (int y = 0; w > 0 && y < h; ++y)
        std::memcpy(&buffer[size_t(y) * w * 4], &whole[size_t(pixelRect.y0 + y) * textureWidth + pixelRect.x0],
                    size_t(w) * 4);
    // Frees the copy of the whole texture before the outlines are built; swapping with an empty
    // vector releases the memory, which clear would not.
    std::vector<ColorRGBA32>().swap(whole);

    // Detail and reduction run in opposite directions: detail 1 or more gives reduction 0, 0.25
    // gives 0.75, and a negative detail asks for the automatic value.
    float reduction = detail < 0 ? -1.0f : 1.0f - std::min(detail, 1.0f);
    // An extrude of 0 is raised to 1.
    const unsigned effectiveExtrude = std::clamp(extrude, 1u, 32u);
    const bool triangulate = vertices != nullptr || indices != nullptr;
    const SpriteShape shape = w > 0 && h > 0 ? BuildSpriteShape(buffer.data(), w, h, reduction, alphaThreshold,
                                                                  holeDetection, effectiveExtrude, triangulate)
                                             : SpriteShape();

    const float fx = rect.x - float(pixelRect.x0), fy = rect.y - float(pixelRect.y0);
    // The pivot in pixels from the corner of the copied rectangle; pivotOffset is measured from
    // the centre. For a rectangle (10, 20, 64, 32) inside the texture with offset 0 and 100 pixels
    // per unit, cx is 32 and the transform's x part is (100, 42). The left edge lies at -0.32, and
    // -0.32 * 100 + 42 gives texture pixel 10.
    const float cx = float(w) / 2 + pivotOffset.x - fx, cy = float(h) / 2 + pivotOffset.y - fy;
    const float p = pixelsToUnits;
    if (uvTransform)
        *uvTransform = Vector4f(p, rect.x + cx, p, rect.y + cy);
    if (outlines)
    {
        outlines->clear();
        for (const SpriteShape::Outline& outline : shape.outlines)
        {
            std::vector<Vector2f>& out = outlines->emplace_back();
            for (const Vector2f& point : outline.points)
                out.emplace_back((point.x - cx) / p, (point.y - cy) / p);
        }
    }
    if (!shape.indices.empty() && (vertices || indices))
    {
        // Guards the narrowing of the indices to 16 bits below. Outlines, covered rectangle and
        // transform are delivered even then.
        if (shape.vertices.size() > Sprite::kMaxVertices)
            ErrorStringObject(Format("Sprite outline generation made %zu vertices, more than 16-bit indices reach: "
                                     "the mesh is left as it was.",
                                     shape.vertices.size()),
                              texture->GetInstanceID());
        else
        {
            if (indices)
            {
                // Reading the list backwards turns the winding of each triangle around: 0 1 2, 2 1
                // 3 becomes 3 1 2, 2 1 0.
                indices->assign(shape.indices.rbegin(), shape.indices.rend());
            }
            if (vertices)
            {
                vertices->clear();
                for (const Vector2f& vertex : shape.vertices)
                    vertices->push_back({Vector3f((vertex.x - cx) / p, (vertex.y - cy) / p, 0), Vector2f(0, 0)});
            }
        }
    }
    // The union of the outline bounds, relative to the corner of the copied rectangle and not to
    // the texture. Bounds (0, 0, 10, 10) and (20, 5, 10, 10) give (0, 0, 30, 15). Without outlines
    // the whole copied rectangle counts as covered.
    if (coveredRect)
    {
        if (shape.outlines.empty())
            *coveredRect = Rectf(0, 0, float(w), float(h));
        else
        {
            float minX = shape.outlines[0].bounds.x, minY = shape.outlines[0].bounds.y;
            float maxX = minX + shape.outlines[0].bounds.width, maxY = minY + shape.outlines[0].bounds.height;
            for (const SpriteShape::Outline& outline : shape.outlines)
            {
                minX = std::min(minX, outline.bounds.x);
                minY = std::min(minY, outline.bounds.y);
                maxX = std::max(maxX, outline.bounds.x + outline.bounds.width);
                maxY = std::max(maxY, outline.bounds.y + outline.bounds.height);
            }
            *coveredRect = Rectf(minX, minY, maxX - minX, maxY - minY);
        }
    }
}
