#include "Runtime/Physics2D/Queries/PhysicsQuery2D.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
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

// Every filtered fixture whose box meets `box`, tested against `shape` (at the
// identity transform); each collider once.
class OverlapCollector final : public b2QueryCallback
{
public:
    OverlapCollector(const b2Shape& shape, const QueryFilter2D& filter, DepthKeyed& out)
        : m_Shape(shape), m_Filter(filter), m_Out(out), m_Triggers(HitsTriggers())
    {
    }

    bool ReportFixture(b2Fixture* fixture) override
    {
        float depth = 0.0f;
        Collider2D* collider = FilteredCollider(fixture, m_Filter, m_Triggers, false, depth);
        if (!collider || Contains(m_Out, collider))
            return true;
        const b2Shape* other = fixture->GetShape();
        const b2Transform& transform = fixture->GetBody()->GetTransform();
        // Circles and polygons have one child: no virtual call for the count.
        const b2Shape::Type type = other->GetType();
        const int children = type == b2Shape::e_circle || type == b2Shape::e_polygon ? 1 : other->GetChildCount();
        for (int child = 0; child < children; ++child)
        {
            if (ShapesOverlap(m_Shape, *other, child, transform))
            {
                m_Out.emplace_back(depth, collider);
                break;
            }
        }
        return true;
    }

private:
    const b2Shape& m_Shape;
    const QueryFilter2D& m_Filter;
    DepthKeyed& m_Out;
    bool m_Triggers;
};

class PointCollector final : public b2QueryCallback
{
public:
    PointCollector(const b2Vec2& point, const QueryFilter2D& filter, DepthKeyed& out)
        : m_Point(point), m_Filter(filter), m_Out(out), m_Triggers(HitsTriggers())
    {
    }

    bool ReportFixture(b2Fixture* fixture) override
    {
        float depth = 0.0f;
        Collider2D* collider = FilteredCollider(fixture, m_Filter, m_Triggers, false, depth);
        if (!collider || Contains(m_Out, collider) ||
            !fixture->GetShape()->TestPoint(fixture->GetBody()->GetTransform(), m_Point))
            return true;
        m_Out.emplace_back(depth, collider);
        return true;
    }

private:
    b2Vec2 m_Point;
    const QueryFilter2D& m_Filter;
    DepthKeyed& m_Out;
    bool m_Triggers;
};

// What testing a fixture reads besides the fixture: its collider's keys, its
// shape (a polygon's vertices, normals and count span three lines; a circle
// needs the first only, and prefetching past an object is harmless) and its
// body's transform.
void PrefetchBeyond(const b2Fixture* fixture)
{
    if (const Collider2D* collider = ColliderOf(const_cast<b2Fixture*>(fixture)))
        collider->PrefetchQueryKeys();
    const char* shape = reinterpret_cast<const char*>(fixture->GetShape());
    __builtin_prefetch(shape);
    __builtin_prefetch(shape + 64);
    __builtin_prefetch(shape + 128);
    __builtin_prefetch(&fixture->GetBody()->GetTransform());
}

// The fixtures b2World::QueryAABB would report, in its order. A fixture, its
// collider, shape and body lie apart in memory: each fixture is asked for when
// the walk meets it, and what lies beyond it once the walk has met the next,
// so that the waits overlap the walk instead of queueing after it.
class BoxWalk
{
public:
    BoxWalk(const b2BroadPhase& broadPhase, std::vector<b2Fixture*>& found) : m_BroadPhase(broadPhase), m_Found(found) {}

    bool QueryCallback(int32 proxyId)
    {
        b2Fixture* fixture = static_cast<const b2FixtureProxy*>(m_BroadPhase.GetUserData(proxyId))->fixture;
        __builtin_prefetch(fixture);
        __builtin_prefetch(&fixture->GetUserData());
        if (!m_Found.empty())
            PrefetchBeyond(m_Found.back());
        m_Found.push_back(fixture);
        return true;
    }

private:
    const b2BroadPhase& m_BroadPhase;
    std::vector<b2Fixture*>& m_Found;
};

// b2World::QueryAABB for a collector that keeps every fixture: the walk
// gathers them (and asks for their memory), then each is tested in its order.
template <class Collector>
void QueryBox(const b2World& world, const b2AABB& box, Collector& collector)
{
    thread_local std::vector<b2Fixture*> found;
    found.clear();
    const b2BroadPhase& broadPhase = world.GetContactManager().m_broadPhase;
    BoxWalk walk(broadPhase, found);
    broadPhase.Query(&walk, box);
    if (!found.empty())
        PrefetchBeyond(found.back());
    for (b2Fixture* fixture : found)
        collector.ReportFixture(fixture);
}

// Every fixture along the ray, never clipping it; each collider at its nearest hit.
class RayCollector : public b2RayCastCallback
{
public:
    RayCollector(const Vector2f& start, const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits)
        : m_Start(start), m_Filter(filter), m_Hits(hits), m_Triggers(HitsTriggers()), m_AnyDepth(filter.AnyDepth())
    {
    }

    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override
    {
        float depth = 0.0f;
        Collider2D* collider = FilteredCollider(fixture, m_Filter, m_Triggers, m_AnyDepth, depth);
        if (!collider)
            return -1.0f;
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
                return 1.0f;
            }
        }
        m_Hits.push_back(hit);
        return 1.0f;
    }

private:
    Vector2f m_Start;
    const QueryFilter2D& m_Filter;
    std::vector<RaycastHit2D>& m_Hits;
    bool m_Triggers;
    bool m_AnyDepth;
};

// One walk of the broad phase's tree along a segment in place of a point
// query at its start followed by b2World::RayCast: each fixture the segment
// crosses reaches the ray collector as b2World::RayCast hands it, and, when
// casts start in colliders, the point collector sees every fixture whose box
// holds the start. Both walks visit the tree's leaves in the same order, and
// a box that holds the start is never pruned from the segment's walk.
class SegmentWalk
{
public:
    SegmentWalk(const b2BroadPhase& broadPhase, RayCollector& rays, PointCollector* inside)
        : m_BroadPhase(broadPhase), m_Rays(rays), m_Inside(inside)
    {
    }

    float RayCastCallback(const b2RayCastInput& input, int32 proxyId)
    {
        const auto* proxy = static_cast<const b2FixtureProxy*>(m_BroadPhase.GetUserData(proxyId));
        b2Fixture* fixture = proxy->fixture;
        if (m_Inside)
            m_Inside->ReportFixture(fixture);
        b2RayCastOutput output;
        if (!fixture->RayCast(&output, input, proxy->childIndex))
            return input.maxFraction;
        const float fraction = output.fraction;
        const b2Vec2 point = (1.0f - fraction) * input.p1 + fraction * input.p2;
        return m_Rays.ReportFixture(fixture, point, output.normal, fraction);
    }

private:
    const b2BroadPhase& m_BroadPhase;
    RayCollector& m_Rays;
    PointCollector* m_Inside;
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
    DepthKeyed& keyed = KeyedBuffer();
    PointCollector collector(p, filter, keyed);
    b2AABB box;
    box.lowerBound = p;
    box.upperBound = p;
    QueryBox(*world, box, collector);
    SortByDepthInto(keyed, colliders);
    return static_cast<int>(colliders.size());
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
    DepthKeyed& keyed = KeyedBuffer();
    OverlapCollector collector(circle, filter, keyed);
    QueryBox(*world, box, collector);
    SortByDepthInto(keyed, colliders);
    return static_cast<int>(colliders.size());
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
    DepthKeyed& keyed = KeyedBuffer();
    OverlapCollector collector(area, filter, keyed);
    QueryBox(*world, box, collector);
    SortByDepthInto(keyed, colliders);
    return static_cast<int>(colliders.size());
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
        const b2Vec2 p1(start.x, start.y);
        PointCollector holders(p1, filter, keyed);
        RayCollector rays(start, filter, hits);
        const b2BroadPhase& broadPhase = world->GetContactManager().m_broadPhase;
        SegmentWalk walk(broadPhase, rays, startsInside ? &holders : nullptr);
        b2RayCastInput input;
        input.maxFraction = 1.0f;
        input.p1 = p1;
        input.p2 = b2Vec2(end.x, end.y);
        broadPhase.RayCast(&walk, input);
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
