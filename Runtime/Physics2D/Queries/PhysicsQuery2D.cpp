#include "Runtime/Physics2D/Queries/PhysicsQuery2D.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
constexpr float kFloatMax = 3.4028235e38f;
constexpr float kDegenerateLineSquared = 1.4210855e-14f;  // 2^-46
constexpr float kInfiniteRayLength = 100000.0f;
constexpr float kPointRadius = 0.00001f;
// A cast circle's radius or a cast box's side must exceed this.
constexpr float kSmallestCastExtent = 0.0001f;
constexpr float kDegreesToRadians = 0.017453292f;
// Farther out, Box2D's ray and distance sums overflow and its ray-cast
// assertions can fire; no collider lies beyond 10^6 anyway.
constexpr float kFarthestQueryCoordinate = 1.0e8f;

bool IsQueryPoint(const Vector2f& p)
{
    return IsFinite(p.x) && IsFinite(p.y) && std::fabs(p.x) <= kFarthestQueryCoordinate &&
           std::fabs(p.y) <= kFarthestQueryCoordinate;
}

Collider2D* ColliderOf(b2Fixture* fixture)
{
    return reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
}

float DepthOf(const Collider2D& collider)
{
    uint32_t layer = 0;
    float depth = 0.0f;
    collider.GetQueryKeys(layer, depth);
    return depth;
}

bool HitsTriggers()
{
    const Physics2DSettings* settings = GetPhysics2DSettings();
    return settings && settings->GetRaycastsHitTriggers();
}

bool StartsInColliders()
{
    const Physics2DSettings* settings = GetPhysics2DSettings();
    return settings && settings->GetRaycastsStartInColliders();
}

// The collider of a fixture that passes the filter with its depth, else null.
// Ray casts take any depth, even a collider's infinite or NaN one, when the
// range is unbounded (anyDepth); overlaps always test it.
Collider2D* FilteredCollider(b2Fixture* fixture, const QueryFilter2D& filter, bool triggers, bool anyDepth,
                             float& depth)
{
    if (fixture->IsSensor() && !triggers)
        return nullptr;
    Collider2D* collider = ColliderOf(fixture);
    uint32_t layer = 0;
    if (!collider || !collider->GetQueryKeys(layer, depth))
        return nullptr;
    return filter.LayerPasses(layer) && (anyDepth || filter.DepthPasses(depth)) ? collider : nullptr;
}

// A query finds a handful of colliders: an insertion sort keeps them stable
// without the buffer std::stable_sort allocates on every call.
template <class T, class Less>
void StableSortFew(std::vector<T>& items, Less less)
{
    if (items.size() > 32)
    {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    for (size_t i = 1; i < items.size(); ++i)
    {
        T item = items[i];
        size_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j)
            items[j] = items[j - 1];
        items[j] = item;
    }
}

// Overlapping colliders with the depth the filter read (a transform's world
// position is not free), sorted by it at the end. The buffer is the thread's
// own and reused: queries run by the thousand each frame.
using DepthKeyed = std::vector<std::pair<float, Collider2D*>>;

DepthKeyed& KeyedBuffer()
{
    thread_local DepthKeyed buffer;
    buffer.clear();
    return buffer;
}

bool Contains(const DepthKeyed& keyed, const Collider2D* collider)
{
    for (const auto& entry : keyed)
        if (entry.second == collider)
            return true;
    return false;
}

void SortByDepthInto(DepthKeyed& keyed, std::vector<Collider2D*>& colliders)
{
    StableSortFew(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    colliders.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        colliders[i] = keyed[i].second;
}

// Whether a shape at the identity transform touches a fixture's child. A
// circle against a circle or a polygon takes Box2D's own contact test for the
// pair, which answers as its distance routine does without iterating.
bool ShapesOverlap(const b2Shape& shape, const b2Shape& other, int child, const b2Transform& otherTransform)
{
    const b2Transform identity(b2Vec2(0.0f, 0.0f), b2Rot(0.0f));
    if (shape.GetType() == b2Shape::e_circle)
    {
        const auto& circle = static_cast<const b2CircleShape&>(shape);
        b2Manifold manifold;
        if (other.GetType() == b2Shape::e_circle)
        {
            b2CollideCircles(&manifold, &static_cast<const b2CircleShape&>(other), otherTransform, &circle, identity);
            return manifold.pointCount > 0;
        }
        if (other.GetType() == b2Shape::e_polygon)
        {
            b2CollidePolygonAndCircle(&manifold, &static_cast<const b2PolygonShape&>(other), otherTransform, &circle,
                                      identity);
            return manifold.pointCount > 0;
        }
    }
    return b2TestOverlap(&shape, 0, &other, child, identity, otherTransform);
}

// Whether a shape at the identity transform touches any child of a fixture.
// Kept out of the tree walk's loop, as is filling a record: both are rare there.
[[gnu::noinline]] bool FixtureOverlaps(const b2Shape& shape, const b2Fixture& fixture)
{
    const b2Shape* other = fixture.GetShape();
    const b2Transform& transform = fixture.GetBody()->GetTransform();
    // Circles and polygons have one child: no virtual call for the count.
    const b2Shape::Type type = other->GetType();
    const int children = type == b2Shape::e_circle || type == b2Shape::e_polygon ? 1 : other->GetChildCount();
    for (int child = 0; child < children; ++child)
        if (ShapesOverlap(shape, *other, child, transform))
            return true;
    return false;
}

// What an overlap needs of one broad-phase proxy's fixture, in one cache line
// found by the proxy's id, the key the tree walk hands out: the fixture's
// collider, layer, depth and trigger flag, and for a circle or a rectangle its
// place in the world. Without it a candidate costs a wait for each of its
// fixture, collider, shape and body, which lie apart in memory.
enum class RecordShape : uint8_t
{
    kOther,  // tested through the fixture
    kCircle,
    kBox,
};

struct alignas(64) ProxyRecord
{
    uint32_t epoch;  // the table's epoch when filled; 0: never
    RecordShape shape;
    bool sensor;
    bool hasKeys;  // the fixture has a collider with a transform
    bool alone;    // the collider's only proxy: a query cannot meet it twice
    uint32_t layer;
    float depth;
    Collider2D* collider;
    b2Fixture* fixture;
    // A circle: its centre in the world and radius. A box: the centre of its
    // core rectangle in the world, the rectangle's x axis and half sides, the
    // polygon's skin radius, and the slack: how far the polygon may lie from
    // the rectangle, rounding included.
    float x, y;
    float axisX, axisY;
    float halfX, halfY;
    float radius;
    float slack;
};
static_assert(sizeof(ProxyRecord) == 64, "one cache line, without padding (records are compared bytewise)");

// Rounding allowance, relative to the coordinates a box test involves (2^-16, about 128 float epsilons).
constexpr float kRoundingShare = 1.0f / 65536.0f;
// Absolute allowance: above b2_epsilon, below which Box2D counts a circle centre on the polygon as inside.
constexpr float kRoundingFloor = 1.0e-6f;

// A quadrilateral within this share of its shorter half side of a rectangle is
// tested as that rectangle (beyond it Box2D's circle test, which takes a
// corner whenever the circle lies past the end of the most separating side,
// can differ from the true distance by more than the allowance).
constexpr float kBoxShapeShare = 1.0e-3f;

void FillBox(ProxyRecord& record, const b2PolygonShape& polygon, const b2Transform& transform)
{
    b2Vec2 corners[4];
    for (int i = 0; i < 4; ++i)
        corners[i] = b2Mul(transform, polygon.m_vertices[i]);
    const b2Vec2 centre = 0.5f * (corners[0] + corners[2]);
    const b2Vec2 side = corners[1] - corners[0];
    const float length = side.Length();
    if (!(length > 0.0f) || !IsFinite(length))
        return;
    const b2Vec2 axis = (1.0f / length) * side;
    const b2Vec2 up(-axis.y, axis.x);
    const float halfX = 0.5f * length;
    const float halfY = 0.5f * std::fabs(b2Dot(up, corners[3] - corners[0]));
    // Box2D keeps a polygon counter-clockwise: the rectangle's corners in that order.
    const float idealX[4] = {-halfX, halfX, halfX, -halfX};
    const float idealY[4] = {-halfY, -halfY, halfY, halfY};
    float apart = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const b2Vec2 d = corners[i] - centre;
        apart = std::max(apart, std::fabs(b2Dot(d, axis) - idealX[i]) + std::fabs(b2Dot(d, up) - idealY[i]));
    }
    // Every point of the polygon lies within `apart` of the rectangle and back,
    // so a distance to one is within `apart` of the distance to the other.
    if (!(apart <= kBoxShapeShare * std::min(halfX, halfY)))
        return;
    const float scale = std::fabs(centre.x) + std::fabs(centre.y) + halfX + halfY + std::fabs(transform.p.x) +
                        std::fabs(transform.p.y) + polygon.m_radius;
    if (!IsFinite(scale))
        return;
    record.shape = RecordShape::kBox;
    record.x = centre.x;
    record.y = centre.y;
    record.axisX = axis.x;
    record.axisY = axis.y;
    record.halfX = halfX;
    record.halfY = halfY;
    record.radius = polygon.m_radius;
    record.slack = apart + kRoundingShare * scale + kRoundingFloor;
}

[[gnu::noinline]] void FillRecord(ProxyRecord& record, const b2BroadPhase& broadPhase, int32 proxyId, uint32_t epoch)
{
    std::memset(&record, 0, sizeof record);
    record.epoch = epoch;
    b2Fixture* fixture = static_cast<const b2FixtureProxy*>(broadPhase.GetUserData(proxyId))->fixture;
    record.fixture = fixture;
    record.sensor = fixture->IsSensor();
    record.collider = ColliderOf(fixture);
    record.hasKeys = record.collider && record.collider->GetQueryKeys(record.layer, record.depth);
    const b2Shape* shape = fixture->GetShape();
    const b2Shape::Type type = shape->GetType();
    record.alone = record.collider && record.collider->GetShapeCount() == 1 &&
                   (type == b2Shape::e_circle || type == b2Shape::e_polygon);
    const b2Transform& transform = fixture->GetBody()->GetTransform();
    if (type == b2Shape::e_circle)
    {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        // b2CollideCircles' own sum: the test below repeats it bit for bit.
        const b2Vec2 centre = b2Mul(transform, circle->m_p);
        record.shape = RecordShape::kCircle;
        record.x = centre.x;
        record.y = centre.y;
        record.radius = circle->m_radius;
    }
    else if (type == b2Shape::e_polygon && static_cast<const b2PolygonShape*>(shape)->m_count == 4)
        FillBox(record, *static_cast<const b2PolygonShape*>(shape), transform);
}

// The thread's records, indexed by proxy id. A record is good while its epoch
// is the table's; the epoch moves on whenever the scene change count, the
// world's change count or the world itself differs from the last query's, so
// after any change each record is filled again when a query first meets it.
class ProxyRecords
{
public:
    void Begin(const b2World& world)
    {
        const uint64_t scene = SceneChangeCount::Current();
        const uint64_t changes = GetPhysics2DWorldChangeCount();
        if (scene == m_Scene && changes == m_Changes && &world == m_World)
            return;
        m_Scene = scene;
        m_Changes = changes;
        m_World = &world;
        if (++m_Epoch == 0)
        {
            for (ProxyRecord& record : m_Records)
                record.epoch = 0;
            m_Epoch = 1;
        }
    }

    const ProxyRecord& Get(const b2BroadPhase& broadPhase, int32 proxyId)
    {
        const size_t index = static_cast<size_t>(proxyId);
        if (index >= m_Records.size())
            m_Records.resize(std::max(index + 1, m_Records.size() * 2));
        ProxyRecord& record = m_Records[index];
        if (record.epoch != m_Epoch)
            FillRecord(record, broadPhase, proxyId, m_Epoch);
#ifndef NDEBUG
        else
            CheckStillTrue(record, broadPhase, proxyId);
#endif
        return record;
    }

private:
#ifndef NDEBUG
    // A record kept across a change that did not move a count means a change
    // of the world that is not noted: checked builds refuse to go on.
    void CheckStillTrue(const ProxyRecord& record, const b2BroadPhase& broadPhase, int32 proxyId) const
    {
        ProxyRecord fresh;
        FillRecord(fresh, broadPhase, proxyId, m_Epoch);
        if (std::memcmp(&fresh, &record, sizeof fresh) != 0)
        {
            AssertString("A 2D query found a stale fixture record: a change of the 2D world was not noted");
            std::abort();
        }
    }
#endif

    std::vector<ProxyRecord> m_Records;
    uint64_t m_Scene = 0;
    uint64_t m_Changes = 0;
    const b2World* m_World = nullptr;
    uint32_t m_Epoch = 0;
};

ProxyRecords& TheProxyRecords(const b2World& world)
{
    thread_local ProxyRecords records;
    records.Begin(world);
    return records;
}

// The circle of an overlap against one record. A circle fixture takes
// b2CollideCircles' test; a box is decided at once unless the circle's edge
// lies within the rounding allowance of it, where Box2D's own test decides.
class CircleTest
{
public:
    explicit CircleTest(const b2CircleShape& circle) : m_Circle(circle) {}

    bool operator()(const ProxyRecord& record) const
    {
        const b2Vec2 c = m_Circle.m_p;
        const float reach = record.radius + m_Circle.m_radius;
        if (record.shape == RecordShape::kCircle)
        {
            const float dx = c.x - record.x;
            const float dy = c.y - record.y;
            return !(dx * dx + dy * dy > reach * reach);
        }
        if (record.shape == RecordShape::kBox)
        {
            const float dx = c.x - record.x;
            const float dy = c.y - record.y;
            const float outX = std::max(std::fabs(dx * record.axisX + dy * record.axisY) - record.halfX, 0.0f);
            const float outY = std::max(std::fabs(dy * record.axisX - dx * record.axisY) - record.halfY, 0.0f);
            const float squared = outX * outX + outY * outY;
            const float allowance = record.slack + kRoundingShare * (std::fabs(c.x) + std::fabs(c.y) + reach);
            const float inside = reach - allowance;
            if (inside > 0.0f && squared < inside * inside)
                return true;
            const float outside = reach + allowance;
            if (squared > outside * outside)
                return false;
        }
        return FixtureOverlaps(m_Circle, *record.fixture);
    }

private:
    const b2CircleShape& m_Circle;
};

class ShapeTest
{
public:
    explicit ShapeTest(const b2Shape& shape) : m_Shape(shape) {}
    bool operator()(const ProxyRecord& record) const { return FixtureOverlaps(m_Shape, *record.fixture); }

private:
    const b2Shape& m_Shape;
};

class PointTest
{
public:
    explicit PointTest(const b2Vec2& point) : m_Point(point) {}
    bool operator()(const ProxyRecord& record) const
    {
        return record.fixture->GetShape()->TestPoint(record.fixture->GetBody()->GetTransform(), m_Point);
    }

private:
    b2Vec2 m_Point;
};

// The broad phase's tree, as its query template sees it: Box2D keeps the
// nodes private, and the specialization below is the one place that reads
// them. The nodes change only inside Box2D; a walk reads them afresh.
struct TreeNodes
{
    const b2TreeNode* nodes = nullptr;
    int32 root = b2_nullNode;
};
} // namespace

template <>
inline void b2DynamicTree::Query<TreeNodes>(TreeNodes* tree, const b2AABB&) const
{
    tree->nodes = m_nodes;
    tree->root = m_root;
}

namespace
{
TreeNodes NodesOf(const b2BroadPhase& broadPhase)
{
    TreeNodes tree;
    broadPhase.Query(&tree, b2AABB());
    return tree;
}

// b2DynamicTree's walks (Query, and RayCast for a callback that never
// shortens the ray), handing the visitor the same leaves in the same order:
// they push a node's first child, then its second, and pop the second. This
// one tests both children's boxes where it meets their parent, so the two
// loads overlap and a child that misses is never stacked. A tree of 1,000
// leaves is some 20 levels deep; deeper ones stack on the heap.
template <class Accepts, class Visitor>
void WalkTree(const TreeNodes& tree, const Accepts& accepts, Visitor& visitor)
{
    const b2TreeNode* nodes = tree.nodes;
    if (tree.root == b2_nullNode || !accepts(nodes[tree.root].aabb))
        return;
    constexpr int kInlineDepth = 128;
    int32 inlineStack[kInlineDepth];
    std::vector<int32> deepStack;
    int32* stack = inlineStack;
    // A walk stacks at most one node per level below the root.
    const int32 height = nodes[tree.root].height;
    if (height >= kInlineDepth)
    {
        deepStack.resize(static_cast<size_t>(height) + 1);
        stack = deepStack.data();
    }
    int count = 0;
    int32 id = tree.root;
    for (;;)
    {
        const b2TreeNode& node = nodes[id];
        if (node.IsLeaf())
        {
            if (!visitor.Visit(id, node.aabb) || count == 0)
                return;
            id = stack[--count];
            continue;
        }
        const int32 first = node.child1;
        const int32 second = node.child2;
        const bool firstMeets = accepts(nodes[first].aabb);
        const bool secondMeets = accepts(nodes[second].aabb);
        if (secondMeets)
        {
            if (firstMeets)
                stack[count++] = first;
            id = second;
        }
        else if (firstMeets)
            id = first;
        else if (count > 0)
            id = stack[--count];
        else
            return;
    }
}

// b2DynamicTree::Query's test of a node.
class BoxMeets
{
public:
    explicit BoxMeets(const b2AABB& box) : m_Box(box) {}
    bool operator()(const b2AABB& node) const { return b2TestOverlap(node, m_Box); }

private:
    b2AABB m_Box;
};

// b2DynamicTree::RayCast's test of a node, its sums as they are there, for
// a segment of the input's full length.
class SegmentMeets
{
public:
    explicit SegmentMeets(const b2RayCastInput& input) : m_P1(input.p1)
    {
        b2Vec2 r = input.p2 - input.p1;
        r.Normalize();
        m_V = b2Cross(1.0f, r);
        m_AbsV = b2Abs(m_V);
        const b2Vec2 t = input.p1 + input.maxFraction * (input.p2 - input.p1);
        m_Box.lowerBound = b2Min(input.p1, t);
        m_Box.upperBound = b2Max(input.p1, t);
    }

    bool operator()(const b2AABB& node) const
    {
        if (!b2TestOverlap(node, m_Box))
            return false;
        const b2Vec2 c = node.GetCenter();
        const b2Vec2 h = node.GetExtents();
        const float separation = b2Abs(b2Dot(m_V, m_P1 - c)) - b2Dot(m_AbsV, h);
        return !(separation > 0.0f);
    }

private:
    b2Vec2 m_P1;
    b2Vec2 m_V;
    b2Vec2 m_AbsV;
    b2AABB m_Box;
};

// b2World::QueryAABB's walk, in its order, over the proxies' records: each
// filtered collider once, at the first of its fixtures the test accepts.
template <class Test>
class RecordWalk
{
public:
    RecordWalk(const b2BroadPhase& broadPhase, ProxyRecords& records, const QueryFilter2D& filter, const Test& test,
               DepthKeyed& out)
        : m_BroadPhase(broadPhase), m_Records(records), m_Filter(filter), m_Test(test), m_Out(out),
          m_Triggers(HitsTriggers())
    {
    }

    bool Visit(int32 proxyId, const b2AABB&)
    {
        const ProxyRecord& record = m_Records.Get(m_BroadPhase, proxyId);
        if (!record.hasKeys || (record.sensor && !m_Triggers) || !m_Filter.LayerPasses(record.layer) ||
            !m_Filter.DepthPasses(record.depth) || (!record.alone && Contains(m_Out, record.collider)))
            return true;
        if (m_Test(record))
            m_Out.emplace_back(record.depth, record.collider);
        return true;
    }

private:
    const b2BroadPhase& m_BroadPhase;
    ProxyRecords& m_Records;
    const QueryFilter2D& m_Filter;
    const Test& m_Test;
    DepthKeyed& m_Out;
    bool m_Triggers;
};

// The colliders the test accepts among the fixtures whose boxes meet `box`, by depth.
template <class Test>
int OverlapBox(const b2World& world, const b2AABB& box, const QueryFilter2D& filter, const Test& test,
               std::vector<Collider2D*>& colliders)
{
    DepthKeyed& keyed = KeyedBuffer();
    const b2BroadPhase& broadPhase = world.GetContactManager().m_broadPhase;
    RecordWalk<Test> walk(broadPhase, TheProxyRecords(world), filter, test, keyed);
    WalkTree(NodesOf(broadPhase), BoxMeets(box), walk);
    SortByDepthInto(keyed, colliders);
    return static_cast<int>(colliders.size());
}

// Each collider along the ray at its nearest hit.
class RayCollector
{
public:
    RayCollector(const Vector2f& start, std::vector<RaycastHit2D>& hits) : m_Start(start), m_Hits(hits) {}

    void Report(Collider2D* collider, const b2Vec2& point, const b2Vec2& normal, float fraction)
    {
        RaycastHit2D hit;
        hit.point = Vector2f(point.x, point.y);
        hit.centroid = hit.point;
        hit.normal = Vector2f(normal.x, normal.y);
        hit.fraction = fraction;
        hit.distance = fraction > 0.0f ? Magnitude(hit.point - m_Start) : 0.0f;
        hit.collider = collider;
        for (RaycastHit2D& known : m_Hits)
        {
            if (known.collider == collider)
            {
                if (fraction < known.fraction)
                    known = hit;
                return;
            }
        }
        m_Hits.push_back(hit);
    }

private:
    Vector2f m_Start;
    std::vector<RaycastHit2D>& m_Hits;
};

// One walk of the broad phase's tree along a segment in place of a point
// query at its start followed by b2World::RayCast: each fixture the segment
// crosses that passes the filter reaches the ray collector as b2World::RayCast
// hands it, and, when casts start in colliders, each whose box holds the start
// is point-tested. Both walks visit the tree's leaves in the same order, and
// a box that holds the start is never pruned from the segment's walk. Each
// fixture is read through its proxy's record. Ray casts take any depth, even
// a collider's infinite or NaN one, when the range is unbounded; the point
// test always tests it.
class SegmentWalk
{
public:
    SegmentWalk(const b2BroadPhase& broadPhase, ProxyRecords& records, const b2RayCastInput& input,
                const QueryFilter2D& filter, RayCollector& rays, DepthKeyed* inside)
        : m_BroadPhase(broadPhase), m_Records(records), m_Input(input), m_Filter(filter), m_Rays(rays),
          m_Inside(inside), m_Triggers(HitsTriggers()), m_AnyDepth(filter.AnyDepth())
    {
        m_Start.lowerBound = input.p1;
        m_Start.upperBound = input.p1;
    }

    bool Visit(int32 proxyId, const b2AABB& box)
    {
        const ProxyRecord& record = m_Records.Get(m_BroadPhase, proxyId);
        if (!record.hasKeys || (record.sensor && !m_Triggers) || !m_Filter.LayerPasses(record.layer))
            return true;
        const bool depthPasses = m_Filter.DepthPasses(record.depth);
        b2Fixture* fixture = record.fixture;
        // The point query at the start meets only the boxes that hold it.
        if (m_Inside && depthPasses && b2TestOverlap(box, m_Start) &&
            (record.alone || !Contains(*m_Inside, record.collider)) &&
            fixture->GetShape()->TestPoint(fixture->GetBody()->GetTransform(), m_Input.p1))
            m_Inside->emplace_back(record.depth, record.collider);
        if (!depthPasses && !m_AnyDepth)
            return true;
        // A fixture alone on its collider is a circle or a polygon: one child.
        const int32 child =
            record.alone ? 0 : static_cast<const b2FixtureProxy*>(m_BroadPhase.GetUserData(proxyId))->childIndex;
        b2RayCastOutput output;
        if (!fixture->RayCast(&output, m_Input, child))
            return true;
        const float fraction = output.fraction;
        const b2Vec2 point = (1.0f - fraction) * m_Input.p1 + fraction * m_Input.p2;
        m_Rays.Report(record.collider, point, output.normal, fraction);
        return true;
    }

private:
    const b2BroadPhase& m_BroadPhase;
    ProxyRecords& m_Records;
    b2RayCastInput m_Input;
    const QueryFilter2D& m_Filter;
    RayCollector& m_Rays;
    DepthKeyed* m_Inside;
    b2AABB m_Start;
    bool m_Triggers;
    bool m_AnyDepth;
};

int CopyHits(const std::vector<RaycastHit2D>& hits, RaycastHit2D* out, int capacity)
{
    const int count = std::min(static_cast<int>(hits.size()), capacity);
    std::copy(hits.begin(), hits.begin() + count, out);
    return count;
}

// Fixtures whose boxes meet the sweep's bounds and pass the filter; a fixture
// of several children is reported once per child proxy, so it is kept once.
class SweepCandidates : public b2QueryCallback
{
public:
    SweepCandidates(const QueryFilter2D& filter, std::vector<b2Fixture*>& out)
        : m_Filter(filter), m_Out(out), m_Triggers(HitsTriggers()), m_AnyDepth(filter.AnyDepth())
    {
    }

    bool ReportFixture(b2Fixture* fixture) override
    {
        float depth = 0.0f;
        if (FilteredCollider(fixture, m_Filter, m_Triggers, m_AnyDepth, depth) &&
            (m_Out.empty() || m_Out.back() != fixture))
            m_Out.push_back(fixture);
        return true;
    }

private:
    const QueryFilter2D& m_Filter;
    std::vector<b2Fixture*>& m_Out;
    bool m_Triggers;
    bool m_AnyDepth;
};

struct SweepCandidate
{
    b2Fixture* fixture;
    int child;
    float t;
};

b2Vec2 ToB2(const Vector2f& v)
{
    return b2Vec2(v.x, v.y);
}

// The contact manifold between the cast shape and one child of a fixture's
// shape, taken in the order a Box2D contact between the two would take them
// (polygon before circle, edge before either), so the world normal runs from
// the first to the second. castIsFirst tells which one the cast shape is.
bool CastManifold(const b2Shape& cast, const b2Transform& castXf, const b2Shape& other, int child,
                  const b2Transform& otherXf, b2WorldManifold& world, bool& castIsFirst)
{
    b2Manifold manifold;
    manifold.pointCount = 0;
    const bool castIsCircle = cast.GetType() == b2Shape::e_circle;
    // Only the one that the cast shape is may be formed.
    auto castCircle = [&cast] { return static_cast<const b2CircleShape*>(&cast); };
    auto castPolygon = [&cast] { return static_cast<const b2PolygonShape*>(&cast); };
    b2EdgeShape edge;
    const b2Shape* target = &other;
    switch (other.GetType())
    {
    case b2Shape::e_circle:
        castIsFirst = true;
        if (castIsCircle)
            b2CollideCircles(&manifold, castCircle(), castXf, static_cast<const b2CircleShape*>(&other), otherXf);
        else
            b2CollidePolygonAndCircle(&manifold, castPolygon(), castXf, static_cast<const b2CircleShape*>(&other), otherXf);
        break;
    case b2Shape::e_polygon:
        castIsFirst = !castIsCircle;
        if (castIsCircle)
            b2CollidePolygonAndCircle(&manifold, static_cast<const b2PolygonShape*>(&other), otherXf, castCircle(), castXf);
        else
            b2CollidePolygons(&manifold, castPolygon(), castXf, static_cast<const b2PolygonShape*>(&other), otherXf);
        break;
    case b2Shape::e_chain:
        static_cast<const b2ChainShape&>(other).GetChildEdge(&edge, child);
        target = &edge;
        [[fallthrough]];
    case b2Shape::e_edge:
        castIsFirst = false;
        if (castIsCircle)
            b2CollideEdgeAndCircle(&manifold, static_cast<const b2EdgeShape*>(target), otherXf, castCircle(), castXf);
        else
            b2CollideEdgeAndPolygon(&manifold, static_cast<const b2EdgeShape*>(target), otherXf, castPolygon(), castXf);
        break;
    default:
        return false;
    }
    if (manifold.pointCount == 0)
        return false;
    if (castIsFirst)
        world.Initialize(&manifold, castXf, cast.m_radius, otherXf, target->m_radius);
    else
        world.Initialize(&manifold, otherXf, target->m_radius, castXf, cast.m_radius);
    return true;
}

// Sweeps the shape (at the local origin, turned by angle) from start to end.
int SweepAll(const b2Shape& shape, float angle, const Vector2f& start, const Vector2f& end, const QueryFilter2D& filter,
             std::vector<RaycastHit2D>& hits)
{
    hits.clear();
    b2World* world = GetPhysics2DWorld();
    if (!world)
        return 0;
    const b2Rot rotation(angle);
    b2AABB bounds;
    b2AABB atEnd;
    shape.ComputeAABB(&bounds, b2Transform(ToB2(start), rotation), 0);
    shape.ComputeAABB(&atEnd, b2Transform(ToB2(end), rotation), 0);
    bounds.Combine(atEnd);
    std::vector<b2Fixture*> fixtures;
    SweepCandidates collect(filter, fixtures);
    world->QueryAABB(&collect, bounds);
    std::sort(fixtures.begin(), fixtures.end());
    fixtures.erase(std::unique(fixtures.begin(), fixtures.end()), fixtures.end());

    b2TOIInput input;
    input.proxyA.Set(&shape, 0);
    input.sweepA.localCenter.SetZero();
    input.sweepA.c0 = ToB2(start);
    input.sweepA.c = ToB2(end);
    input.sweepA.a0 = angle;
    input.sweepA.a = angle;
    input.sweepA.alpha0 = 0.0f;
    input.tMax = 1.0f;
    std::vector<SweepCandidate> candidates;
    for (b2Fixture* fixture : fixtures)
    {
        const b2Body& body = *fixture->GetBody();
        input.sweepB.localCenter = body.GetLocalCenter();
        input.sweepB.c0 = body.GetWorldCenter();
        input.sweepB.c = input.sweepB.c0;
        input.sweepB.a0 = body.GetAngle();
        input.sweepB.a = input.sweepB.a0;
        input.sweepB.alpha0 = 0.0f;
        SweepCandidate best{fixture, -1, 2.0f};
        const b2Shape* other = fixture->GetShape();
        for (int child = 0; child < other->GetChildCount(); ++child)
        {
            input.proxyB.Set(other, child);
            b2TOIOutput output;
            b2TimeOfImpact(&output, &input);
            if (output.state == b2TOIOutput::e_touching && output.t < best.t)
            {
                best.child = child;
                best.t = output.t;
            }
        }
        if (best.child >= 0)
            candidates.push_back(best);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SweepCandidate& a, const SweepCandidate& b) { return a.t < b.t; });

    for (const SweepCandidate& candidate : candidates)
    {
        Collider2D* collider = ColliderOf(candidate.fixture);
        auto known = std::find_if(hits.begin(), hits.end(), [collider](const RaycastHit2D& h) { return h.collider == collider; });
        if (known != hits.end() && !(known->fraction > candidate.t))
            continue;
        const Vector2f centre = start + (end - start) * candidate.t;
        b2WorldManifold manifold;
        bool castIsFirst = false;
        if (!CastManifold(shape, b2Transform(ToB2(centre), rotation), *candidate.fixture->GetShape(), candidate.child,
                          candidate.fixture->GetBody()->GetTransform(), manifold, castIsFirst))
            continue;
        RaycastHit2D hit;
        hit.centroid = centre;
        hit.point = Vector2f(manifold.points[0].x, manifold.points[0].y);
        hit.normal = castIsFirst ? Vector2f(-manifold.normal.x, -manifold.normal.y)
                                 : Vector2f(manifold.normal.x, manifold.normal.y);
        hit.fraction = candidate.t;
        hit.distance = candidate.t > 0.0f ? Magnitude(hit.point - start) : 0.0f;
        hit.collider = collider;
        if (known != hits.end())
            *known = hit;
        else
            hits.push_back(hit);
    }
    return static_cast<int>(hits.size());
}

// The end of a sweep from origin; false when it cannot be swept. An infinite
// distance sweeps 100000, as does one whose end overflows.
bool SweepEnd(const Vector2f& origin, const Vector2f& direction, float distance, Vector2f& end, bool& infinite)
{
    if (!IsQueryPoint(origin) || !IsFinite(direction.x) || !IsFinite(direction.y) || std::isnan(distance))
        return false;
    const Vector2f unit = direction.Normalize();
    infinite = distance == std::numeric_limits<float>::infinity();
    end = origin + unit * (infinite ? kInfiniteRayLength : distance);
    if (!IsFinite(Magnitude(end - origin)) || !IsQueryPoint(end))
        end = origin + unit * kInfiniteRayLength;
    return true;
}

void ScaleFractions(std::vector<RaycastHit2D>& hits)
{
    for (RaycastHit2D& hit : hits)
        hit.fraction *= kInfiniteRayLength;
}

Collider2D* First(const std::vector<Collider2D*>& colliders)
{
    return colliders.empty() ? nullptr : colliders.front();
}
} // namespace

QueryFilter2D::QueryFilter2D(int mask, float minimum, float maximum) : layerMask(mask)
{
    if (minimum == -std::numeric_limits<float>::infinity())
        minimum = -kFloatMax;
    if (maximum == std::numeric_limits<float>::infinity())
        maximum = kFloatMax;
    if (!(minimum < maximum))
        std::swap(minimum, maximum);
    minDepth = minimum;
    maxDepth = maximum;
}

bool QueryFilter2D::Passes(const Collider2D& collider) const
{
    float depth = 0.0f;
    return Passes(collider, depth);
}

bool QueryFilter2D::Passes(const Collider2D& collider, float& depth) const
{
    uint32_t layer = 0;
    return collider.GetQueryKeys(layer, depth) && LayerPasses(layer) && DepthPasses(depth);
}

bool QueryFilter2D::AnyDepth() const
{
    return minDepth <= -kFloatMax && maxDepth >= kFloatMax;
}

namespace PhysicsQuery2D
{
int OverlapPointAll(const Vector2f& point, const QueryFilter2D& filter, std::vector<Collider2D*>& colliders)
{
    colliders.clear();
    b2World* world = GetPhysics2DWorld();
    if (!world || !IsQueryPoint(point))
        return 0;
    const b2Vec2 p(point.x, point.y);
    b2AABB box;
    box.lowerBound = p;
    box.upperBound = p;
    return OverlapBox(*world, box, filter, PointTest(p), colliders);
}

Collider2D* OverlapPoint(const Vector2f& point, const QueryFilter2D& filter)
{
    std::vector<Collider2D*> colliders;
    OverlapPointAll(point, filter, colliders);
    return First(colliders);
}

int OverlapCircleAll(const Vector2f& centre, float radius, const QueryFilter2D& filter, std::vector<Collider2D*>& colliders)
{
    colliders.clear();
    b2World* world = GetPhysics2DWorld();
    if (!world || !IsQueryPoint(centre) || !IsFinite(radius))
        return 0;
    if (radius < kPointRadius)
        return OverlapPointAll(centre, filter, colliders);
    b2CircleShape circle;
    circle.m_p.Set(centre.x, centre.y);
    circle.m_radius = std::min(radius, kFarthestQueryCoordinate);
    // The circle's box at the identity transform, as b2CircleShape::ComputeAABB gives it, without its call.
    b2AABB box;
    box.lowerBound.Set(circle.m_p.x - circle.m_radius, circle.m_p.y - circle.m_radius);
    box.upperBound.Set(circle.m_p.x + circle.m_radius, circle.m_p.y + circle.m_radius);
    return OverlapBox(*world, box, filter, CircleTest(circle), colliders);
}

Collider2D* OverlapCircle(const Vector2f& centre, float radius, const QueryFilter2D& filter)
{
    std::vector<Collider2D*> colliders;
    OverlapCircleAll(centre, radius, filter, colliders);
    return First(colliders);
}

int OverlapAreaAll(const Vector2f& cornerA, const Vector2f& cornerB, const QueryFilter2D& filter,
                   std::vector<Collider2D*>& colliders)
{
    colliders.clear();
    b2World* world = GetPhysics2DWorld();
    if (!world || !IsQueryPoint(cornerA) || !IsQueryPoint(cornerB))
        return 0;
    const Vector2f low = MinPerComponent(cornerA, cornerB);
    const Vector2f high = MaxPerComponent(cornerA, cornerB);
    const Vector2f half = (high - low) * 0.5f;
    const Vector2f middle = (low + high) * 0.5f;
    b2PolygonShape area;
    area.SetAsBox(half.x, half.y, b2Vec2(middle.x, middle.y), 0.0f);
    area.m_radius = b2_polygonRadius;
    b2AABB box;
    box.lowerBound.Set(low.x, low.y);
    box.upperBound.Set(high.x, high.y);
    return OverlapBox(*world, box, filter, ShapeTest(area), colliders);
}

Collider2D* OverlapArea(const Vector2f& cornerA, const Vector2f& cornerB, const QueryFilter2D& filter)
{
    std::vector<Collider2D*> colliders;
    OverlapAreaAll(cornerA, cornerB, filter, colliders);
    return First(colliders);
}

int LinecastAll(const Vector2f& start, const Vector2f& end, const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits)
{
    hits.clear();
    b2World* world = GetPhysics2DWorld();
    if (!world || !IsQueryPoint(start) || !IsQueryPoint(end))
        return 0;
    const Vector2f d = end - start;
    const bool degenerate = !(SqrMagnitude(d) > kDegenerateLineSquared);
    const bool startsInside = StartsInColliders();
    // The colliders holding the start come first, by depth, at fraction 0,
    // facing back along the line; a later hit on one of them is not listed.
    thread_local std::vector<Collider2D*> inside;
    inside.clear();
    if (degenerate)
    {
        if (startsInside)
            OverlapPointAll(start, filter, inside);
    }
    else
    {
        DepthKeyed& keyed = KeyedBuffer();
        RayCollector rays(start, hits);
        const b2BroadPhase& broadPhase = world->GetContactManager().m_broadPhase;
        b2RayCastInput input;
        input.maxFraction = 1.0f;
        input.p1 = b2Vec2(start.x, start.y);
        input.p2 = b2Vec2(end.x, end.y);
        SegmentWalk walk(broadPhase, TheProxyRecords(*world), input, filter, rays, startsInside ? &keyed : nullptr);
        WalkTree(NodesOf(broadPhase), SegmentMeets(input), walk);
        SortByDepthInto(keyed, inside);
    }
    if (!inside.empty())
    {
        // Ray hits on colliders holding the start are dropped; the rest keep their order behind the holders.
        const Vector2f back = degenerate ? Vector2f(0.0f, 0.0f) : (start - end).Normalize();
        hits.erase(std::remove_if(hits.begin(), hits.end(),
                                  [](const RaycastHit2D& h) {
                                      return std::find(inside.begin(), inside.end(), h.collider) != inside.end();
                                  }),
                   hits.end());
        RaycastHit2D hit;
        hit.centroid = start;
        hit.point = start;
        hit.normal = back;
        hits.insert(hits.begin(), inside.size(), hit);
        for (size_t i = 0; i < inside.size(); ++i)
            hits[i].collider = inside[i];
    }
    StableSortFew(hits, [](const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; });
    return static_cast<int>(hits.size());
}

int Linecast(const Vector2f& start, const Vector2f& end, const QueryFilter2D& filter, RaycastHit2D* out, int capacity)
{
    if (capacity <= 0 || !out)
        return 0;
    std::vector<RaycastHit2D> hits;
    LinecastAll(start, end, filter, hits);
    return CopyHits(hits, out, capacity);
}

int RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, const QueryFilter2D& filter,
               std::vector<RaycastHit2D>& hits)
{
    hits.clear();
    Vector2f end;
    bool infinite = false;
    if (!SweepEnd(origin, direction, distance, end, infinite))
        return 0;
    LinecastAll(origin, end, filter, hits);
    if (infinite)
        ScaleFractions(hits);
    return static_cast<int>(hits.size());
}

int Raycast(const Vector2f& origin, const Vector2f& direction, float distance, const QueryFilter2D& filter,
            RaycastHit2D* out, int capacity)
{
    if (capacity <= 0 || !out)
        return 0;
    std::vector<RaycastHit2D> hits;
    RaycastAll(origin, direction, distance, filter, hits);
    return CopyHits(hits, out, capacity);
}

int CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                  const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits)
{
    hits.clear();
    Vector2f end;
    bool infinite = false;
    if (!(radius > kSmallestCastExtent) || !IsFinite(radius) || !SweepEnd(origin, direction, distance, end, infinite))
        return 0;
    b2CircleShape circle;
    circle.m_p.SetZero();
    circle.m_radius = std::min(radius, kFarthestQueryCoordinate);
    SweepAll(circle, 0.0f, origin, end, filter, hits);
    if (infinite)
        ScaleFractions(hits);
    return static_cast<int>(hits.size());
}

int CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
               const QueryFilter2D& filter, RaycastHit2D* out, int capacity)
{
    if (capacity <= 0 || !out)
        return 0;
    std::vector<RaycastHit2D> hits;
    CircleCastAll(origin, radius, direction, distance, filter, hits);
    return CopyHits(hits, out, capacity);
}

int BoxCastAll(const Vector2f& origin, const Vector2f& size, float angleDegrees, const Vector2f& direction,
               float distance, const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits)
{
    hits.clear();
    Vector2f end;
    bool infinite = false;
    if (!(size.x > kSmallestCastExtent) || !(size.y > kSmallestCastExtent) || !IsFinite(size.x) || !IsFinite(size.y) ||
        !IsFinite(angleDegrees) || !SweepEnd(origin, direction, distance, end, infinite))
        return 0;
    b2PolygonShape box;
    box.SetAsBox(std::min(size.x, kFarthestQueryCoordinate) * 0.5f, std::min(size.y, kFarthestQueryCoordinate) * 0.5f);
    box.m_radius = b2_polygonRadius;
    // Whole turns are dropped so a huge angle keeps its precision in Box2D's sine and cosine.
    const float angle = std::fmod(angleDegrees, 360.0f) * kDegreesToRadians;
    SweepAll(box, angle, origin, end, filter, hits);
    if (infinite)
        ScaleFractions(hits);
    return static_cast<int>(hits.size());
}

int BoxCast(const Vector2f& origin, const Vector2f& size, float angleDegrees, const Vector2f& direction, float distance,
            const QueryFilter2D& filter, RaycastHit2D* out, int capacity)
{
    if (capacity <= 0 || !out)
        return 0;
    std::vector<RaycastHit2D> hits;
    BoxCastAll(origin, size, angleDegrees, direction, distance, filter, hits);
    return CopyHits(hits, out, capacity);
}

int GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance, int layerMask,
                          std::vector<RaycastHit2D>& hits)
{
    hits.clear();
    if (!IsFinite(origin.x) || !IsFinite(origin.y) || !IsFinite(origin.z) || !IsFinite(direction.x) ||
        !IsFinite(direction.y) || !IsFinite(direction.z) || std::isnan(distance))
        return 0;
    const Vector3f unit = NormalizeOrDefault(direction, Vector3f(0.0f, 0.0f, 0.0f));
    const bool infinite = distance == std::numeric_limits<float>::infinity();
    const float length = infinite ? kInfiniteRayLength : distance;
    const float scale = infinite ? 1.0f : 1.0f / length;
    const Vector3f end = origin + unit * length;
    if (!(std::fabs(end.z - origin.z) >= 1e-6f))
        return 0;
    std::vector<RaycastHit2D> planar;
    LinecastAll(Vector2f(origin.x, origin.y), Vector2f(end.x, end.y), QueryFilter2D(layerMask, origin.z, end.z), planar);
    const bool forward = end.z > origin.z;
    std::stable_sort(planar.begin(), planar.end(), [forward](const RaycastHit2D& a, const RaycastHit2D& b) {
        return forward ? DepthOf(*a.collider) < DepthOf(*b.collider) : DepthOf(*a.collider) > DepthOf(*b.collider);
    });
    const Ray ray(origin, unit);
    for (const RaycastHit2D& found : planar)
    {
        if (std::fabs(unit.z) < 1e-6f)
            continue;
        float t = 0.0f;
        const Plane plane(Vector3f(0.0f, 0.0f, 1.0f), -DepthOf(*found.collider));
        if (!IntersectRayPlane(ray, plane, t) || !(t > 0.0f))
            continue;
        const Vector2f p(origin.x + unit.x * t, origin.y + unit.y * t);
        if (!found.collider->OverlapPoint(p))
            continue;
        RaycastHit2D hit = found;
        hit.point = p;
        hit.distance = t * scale;
        hit.fraction = t * scale;
        hits.push_back(hit);
    }
    return static_cast<int>(hits.size());
}

int GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance, int layerMask,
                       RaycastHit2D* out, int capacity)
{
    if (capacity <= 0 || !out)
        return 0;
    std::vector<RaycastHit2D> hits;
    GetRayIntersectionAll(origin, direction, distance, layerMask, hits);
    return CopyHits(hits, out, capacity);
}
} // namespace PhysicsQuery2D
