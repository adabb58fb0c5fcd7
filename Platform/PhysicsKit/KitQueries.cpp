// Scene queries: ray casts, capsule and actor sweeps, sphere and capsule
// overlaps. Candidates come from the library's broadphase (the boxes of the
// collision objects); each candidate shape is then tested exactly: rays by the
// shape's own analytic test, overlaps and sweeps by the library's distance
// routine (GJK, margins included) between convex shapes.

#include "Platform/PhysicsKit/KitInternal.h"

#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The broadphase walks a ray of finite length: longer rays are cut here (the
// exact test still uses the caller's distance), so that no point of the ray overflows.
constexpr NxReal kLongestBroadphaseRay = 1e18f;
// A sweep stops advancing once the gap is this small.
constexpr btScalar kSweepTolerance = 1e-4f;
constexpr int kSweepIterations = 64;
// A touch at the start whose normal is this close to square with the motion
// (the distance routine's normals wobble by about 1e-5) is slid along, not hit.
constexpr btScalar kLeavingSlack = 1e-3f;

bool ShapeTakesPart(const NxShape& shape, NxU32 types, NxU32 activeGroups)
{
    if (!((activeGroups >> shape.getGroup()) & 1u))
        return false;
    if (shape.getFlags() & NX_SF_DISABLE_SCENE_QUERIES)
        return false;
    const NxU32 kind = shape.getActor().isDynamic() ? NX_DYNAMIC_SHAPES : NX_STATIC_SHAPES;
    return (types & kind) != 0;
}

// Calls visit(shape) for every shape of a broadphase object; false from visit stops.
template <class Visit>
bool VisitObjectShapes(const btCollisionObject* object, Visit& visit)
{
    if (object->getUserIndex() == kNxKitTriggerObject)
        return visit(*static_cast<NxShape*>(object->getUserPointer()));
    if (object->getUserIndex() != kNxKitActorObject)
        return true;
    for (NxShape* shape : static_cast<NxActor*>(object->getUserPointer())->solidShapes())
        if (!visit(*shape))
            return false;
    return true;
}

// The shapes of each object a broadphase walk meets, until visit says stop
// (the walks themselves do not stop on request).
template <class Visit>
class ShapeWalk
{
public:
    explicit ShapeWalk(Visit& visit) : m_Visit(visit) {}
    bool Process(const btBroadphaseProxy* proxy)
    {
        if (m_Stopped)
            return false;
        m_Stopped = !VisitObjectShapes(static_cast<const btCollisionObject*>(proxy->m_clientObject), m_Visit);
        return !m_Stopped;
    }

private:
    Visit& m_Visit;
    bool m_Stopped = false;
};

template <class Visit>
class BoxVisitor : public btBroadphaseAabbCallback
{
public:
    explicit BoxVisitor(Visit& visit) : m_Walk(visit) {}
    bool process(const btBroadphaseProxy* proxy) override { return m_Walk.Process(proxy); }

private:
    ShapeWalk<Visit> m_Walk;
};

// Every shape of an object whose box meets [minimum, maximum]. The broadphase's
// box walk keeps its stack on the caller's stack, so threads may walk at once.
template <class Visit>
void ForEachShapeInBox(const NxScene& scene, const btVector3& minimum, const btVector3& maximum, Visit visit)
{
    BoxVisitor<Visit> visitor(visit);
    scene.world().broadphase->aabbTest(minimum, maximum, visitor);
}

template <class Visit>
class RayVisitor : public btBroadphaseRayCallback
{
public:
    RayVisitor(const btVector3& direction, btScalar length, Visit& visit) : m_Walk(visit)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            m_rayDirectionInverse[axis] = direction[axis] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / direction[axis];
            m_signs[axis] = m_rayDirectionInverse[axis] < 0;
        }
        m_lambda_max = length;
    }
    bool process(const btBroadphaseProxy* proxy) override { return m_Walk.Process(proxy); }

private:
    ShapeWalk<Visit> m_Walk;
};

// Every shape of an object whose box the ray crosses within maxDistance. Main thread only.
template <class Visit>
void ForEachShapeOnRay(const NxScene& scene, const NxRay& ray, NxReal maxDistance, Visit visit)
{
    const NxReal length = std::min(maxDistance, kLongestBroadphaseRay);
    const btVector3 from = ToBt(ray.orig);
    const btVector3 to = ToBt(ray.orig + ray.dir * length);
    RayVisitor<Visit> visitor(ToBt(ray.dir), length, visit);
    scene.world().broadphase->rayTest(from, to, visitor);
}

bool RayValid(const NxRay& ray, NxReal maxDistance)
{
    return ray.orig.isFinite() && ray.dir.isFinite() && !std::isnan(maxDistance) && maxDistance >= 0;
}

bool CapsuleValid(const NxCapsule& capsule)
{
    return capsule.p0.isFinite() && capsule.p1.isFinite() && NxIsFinite(capsule.radius) && capsule.radius >= 0;
}

// A query capsule as the library's shape: a sphere when its ends coincide,
// else a capsule along its segment (the library's capsules lie along Y).
class QueryCapsule
{
public:
    explicit QueryCapsule(const NxCapsule& capsule)
        : m_Sphere(capsule.radius), m_Capsule(capsule.radius, (capsule.p1 - capsule.p0).magnitude())
    {
        const NxVec3 axis = capsule.p1 - capsule.p0;
        const NxReal length = axis.magnitude();
        m_Pose.setIdentity();
        m_Pose.setOrigin(ToBt((capsule.p0 + capsule.p1) * 0.5f));
        m_IsSphere = !(length > 1e-6f);
        if (!m_IsSphere)
        {
            btVector3 up(0, 1, 0);
            btVector3 along = ToBt(axis * (1.0f / length));
            m_Pose.setRotation(shortestArcQuatNormalize2(up, along));
        }
    }
    const btConvexShape* shape() const
    {
        return m_IsSphere ? static_cast<const btConvexShape*>(&m_Sphere) : &m_Capsule;
    }
    const btTransform& pose() const { return m_Pose; }
    void bounds(btVector3& minimum, btVector3& maximum) const { shape()->getAabb(m_Pose, minimum, maximum); }

private:
    btSphereShape m_Sphere;
    btCapsuleShape m_Capsule;
    btTransform m_Pose;
    bool m_IsSphere;
};

struct Closest
{
    btScalar distance;
    btVector3 normalOnB;  // from B toward A
    btVector3 pointOnB;
};

// The gap between two convex shapes (negative when they overlap), margins included.
bool ClosestPoints(const btConvexShape* a, const btTransform& poseA, const btConvexShape* b, const btTransform& poseB,
                   Closest& out)
{
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver depth;
    btGjkPairDetector detector(a, b, &simplex, &depth);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = poseA;
    input.m_transformB = poseB;
    btPointCollector collector;
    detector.getClosestPoints(input, collector, nullptr);
    if (!collector.m_hasResult || !std::isfinite(collector.m_distance))
        return false;
    out.distance = collector.m_distance;
    out.normalOnB = collector.m_normalOnBInWorld;
    out.pointOnB = collector.m_pointInWorld;
    return true;
}

const btConvexShape* ConvexOf(const NxShape& shape)
{
    const btCollisionShape* geometry = shape.collisionShape();
    return geometry && geometry->isConvex() ? static_cast<const btConvexShape*>(geometry) : nullptr;
}

// A triangle of a mesh shape, in world coordinates, as the library's convex shape.
class WorldTriangle : public btTriangleShape
{
public:
    explicit WorldTriangle(const btVector3* corners) : btTriangleShape(corners[0], corners[1], corners[2])
    {
        setMargin(0);
    }
};

bool OverlapsConvex(const NxShape& shape, const btConvexShape* query, const btTransform& pose)
{
    const btConvexShape* own = ConvexOf(shape);
    if (!own)
    {
        // A triangle mesh: any triangle near the query that it touches.
        btVector3 minimum, maximum;
        query->getAabb(pose, minimum, maximum);
        bool touches = false;
        NxKitForEachTriangle(shape, minimum, maximum, [&](const btVector3* corners) {
            if (touches)
                return;
            const WorldTriangle triangle(corners);
            Closest closest;
            touches = ClosestPoints(query, pose, &triangle, btTransform::getIdentity(), closest) &&
                      closest.distance <= 0;
        });
        return touches;
    }
    Closest closest;
    return ClosestPoints(query, pose, own, ToBt(shape.getGlobalPose()), closest) && closest.distance <= 0;
}

// Conservative advancement of a convex shape translated by motion against a
// resting one: each step moves it by the gap over the speed of approach,
// which never passes the first touch. True with the fraction of first touch.
// With leavingMisses a touch at the start that the motion leaves or slides along is no hit.
bool SweepConvex(const btConvexShape* moving, const btTransform& start, const btVector3& motion,
                 const btConvexShape* target, const btTransform& targetPose, btScalar& fraction, btVector3& point,
                 btVector3& normal, bool leavingMisses = false)
{
    btScalar lambda = 0;
    btTransform pose = start;
    for (int iteration = 0; iteration < kSweepIterations; ++iteration)
    {
        Closest closest;
        if (!ClosestPoints(moving, pose, target, targetPose, closest))
            return false;
        if (closest.distance <= kSweepTolerance)
        {
            if (leavingMisses && iteration == 0 && !(-motion.dot(closest.normalOnB) > kLeavingSlack * motion.length()))
                return false;
            fraction = lambda;
            point = closest.pointOnB;
            normal = closest.normalOnB;
            return true;
        }
        const btScalar approach = -motion.dot(closest.normalOnB);
        if (!(approach > 0))
            return false;
        lambda += closest.distance / approach;
        if (!(lambda <= 1))
            return false;
        pose.setOrigin(start.getOrigin() + motion * lambda);
    }
    return false;
}

bool EarlierHit(const NxSweepQueryHit& a, const NxSweepQueryHit& b)
{
    return a.t < b.t;
}

// What a controller's capsule passes through: triggers and shapes or actors that do not collide.
bool PassedByControllers(const NxShape& shape)
{
    return (shape.getFlags() & (NX_TRIGGER_ENABLE | NX_SF_DISABLE_COLLISION)) ||
           shape.getActor().readActorFlag(NX_AF_DISABLE_COLLISION);
}

// Sweeps of one convex shape against the candidates; appends a hit per shape
// met. A controller's sweep (controller) meets only what it collides with,
// query flags aside, and not what it touches at the start and leaves.
void SweepShape(const NxScene& scene, const btConvexShape* moving, const btTransform& start, const btVector3& motion,
                NxU32 types, NxU32 activeGroups, const NxActor* skip, NxShape* sweepShape, void* userData,
                std::vector<NxSweepQueryHit>& found, bool controller = false)
{
    btVector3 minimum, maximum;
    moving->getAabb(start, minimum, maximum);
    btVector3 endMinimum = minimum + motion, endMaximum = maximum + motion;
    minimum.setMin(endMinimum);
    maximum.setMax(endMaximum);
    ForEachShapeInBox(scene, minimum, maximum, [&](NxShape& shape) {
        if (&shape.getActor() == skip)
            return true;
        if (controller ? (!((activeGroups >> shape.getGroup()) & 1u) || PassedByControllers(shape))
                       : !ShapeTakesPart(shape, types, activeGroups))
            return true;
        const btConvexShape* target = ConvexOf(shape);
        btScalar fraction = 2;
        btVector3 point, normal;
        if (target)
        {
            if (!SweepConvex(moving, start, motion, target, ToBt(shape.getGlobalPose()), fraction, point, normal,
                             controller))
                return true;
        }
        else
        {
            // A triangle mesh: its first triangle met.
            NxKitForEachTriangle(shape, minimum, maximum, [&](const btVector3* corners) {
                const WorldTriangle triangle(corners);
                btScalar own;
                btVector3 ownPoint, ownNormal;
                if (SweepConvex(moving, start, motion, &triangle, btTransform::getIdentity(), own, ownPoint,
                                ownNormal, controller) &&
                    own < fraction)
                {
                    fraction = own;
                    point = ownPoint;
                    normal = ownNormal;
                }
            });
            if (fraction > 1)
                return true;
        }
        NxSweepQueryHit hit;
        hit.t = fraction;
        hit.hitShape = &shape;
        hit.sweepShape = sweepShape;
        hit.userData = userData;
        hit.point = ToNx(point);
        hit.normal = ToNx(normal);
        found.push_back(hit);
        return true;
    });
}

NxU32 SweepTypes(NxU32 flags)
{
    NxU32 types = 0;
    if (flags & NX_SF_STATICS)
        types |= NX_STATIC_SHAPES;
    if (flags & NX_SF_DYNAMICS)
        types |= NX_DYNAMIC_SHAPES;
    return types;
}

// Without NX_SF_ALL_HITS the first touch only; the rest in order of touch, up to maxHits.
NxU32 DeliverSweepHits(std::vector<NxSweepQueryHit>& found, NxU32 flags, NxU32 maxHits, NxSweepQueryHit* hits,
                       NxUserEntityReport<NxSweepQueryHit>* report)
{
    std::stable_sort(found.begin(), found.end(), EarlierHit);
    size_t count = found.size();
    if (!(flags & NX_SF_ALL_HITS))
        count = std::min<size_t>(count, 1);
    if (hits)
        count = std::min<size_t>(count, maxHits);
    if (hits)
        std::copy(found.begin(), found.begin() + count, hits);
    if (report && count)
        report->onEvent(static_cast<NxU32>(count), found.data());
    return static_cast<NxU32>(count);
}
}  // namespace

// ---- Rays.

bool NxScene::raycastAnyShape(const NxRay& ray, NxShapesType types, NxU32 activeGroups, NxReal maxDistance) const
{
    if (!RayValid(ray, maxDistance))
        return false;
    bool found = false;
    ForEachShapeOnRay(*this, ray, maxDistance, [&](NxShape& shape) {
        NxRaycastHit hit;
        if (ShapeTakesPart(shape, types, activeGroups) && shape.raycast(ray, maxDistance, 0, hit, true))
            found = true;
        return !found;
    });
    return found;
}

NxShape* NxScene::raycastClosestShape(const NxRay& ray, NxShapesType types, NxRaycastHit& hit, NxU32 activeGroups,
                                      NxReal maxDistance, NxU32 hintFlags) const
{
    if (!RayValid(ray, maxDistance))
        return nullptr;
    NxShape* closest = nullptr;
    NxReal reach = maxDistance;
    ForEachShapeOnRay(*this, ray, maxDistance, [&](NxShape& shape) {
        NxRaycastHit candidate;
        if (ShapeTakesPart(shape, types, activeGroups) && shape.raycast(ray, reach, hintFlags, candidate, false) &&
            (!closest || candidate.distance < hit.distance))
        {
            hit = candidate;
            closest = &shape;
            reach = candidate.distance;
        }
        return true;
    });
    return closest;
}

NxU32 NxScene::raycastAllShapes(const NxRay& ray, NxUserRaycastReport& report, NxShapesType types,
                                NxU32 activeGroups, NxReal maxDistance, NxU32 hintFlags) const
{
    if (!RayValid(ray, maxDistance))
        return 0;
    thread_local std::vector<NxRaycastHit> hits;
    hits.clear();
    ForEachShapeOnRay(*this, ray, maxDistance, [&](NxShape& shape) {
        NxRaycastHit hit;
        if (ShapeTakesPart(shape, types, activeGroups) && shape.raycast(ray, maxDistance, hintFlags, hit, false))
            hits.push_back(hit);
        return true;
    });
    std::stable_sort(hits.begin(), hits.end(),
                     [](const NxRaycastHit& a, const NxRaycastHit& b) { return a.distance < b.distance; });
    // The report may query again: it is handed a copy.
    const std::vector<NxRaycastHit> sorted(hits);
    NxU32 reported = 0;
    for (const NxRaycastHit& hit : sorted)
    {
        ++reported;
        if (!report.onHit(hit))
            break;
    }
    return reported;
}

// ---- Sweeps.

NxU32 NxScene::linearCapsuleSweep(const NxCapsule& capsule, const NxVec3& motion, NxU32 flags, void* userData,
                                  NxU32 maxHits, NxSweepQueryHit* hits, NxUserEntityReport<NxSweepQueryHit>* report,
                                  NxU32 activeGroups) const
{
    if (!CapsuleValid(capsule) || !motion.isFinite())
        return 0;
    const QueryCapsule query(capsule);
    std::vector<NxSweepQueryHit> found;
    SweepShape(*this, query.shape(), query.pose(), ToBt(motion), SweepTypes(flags), activeGroups, nullptr, nullptr,
               userData, found);
    return DeliverSweepHits(found, flags, maxHits, hits, report);
}

bool NxKitSweepControllerCapsule(const NxScene& scene, const NxCapsule& capsule, const NxVec3& motion,
                                 NxU32 activeGroups, const NxActor* skip, NxSweepQueryHit& hit)
{
    if (!CapsuleValid(capsule) || !motion.isFinite())
        return false;
    const QueryCapsule query(capsule);
    std::vector<NxSweepQueryHit> found;
    SweepShape(scene, query.shape(), query.pose(), ToBt(motion), NX_ALL_SHAPES, activeGroups, skip, nullptr, nullptr,
               found, true);
    if (found.empty())
        return false;
    hit = *std::min_element(found.begin(), found.end(), EarlierHit);
    return true;
}

NxU32 NxActor::linearSweep(const NxVec3& motion, NxU32 flags, void* userData, NxU32 maxHits, NxSweepQueryHit* hits,
                           NxUserEntityReport<NxSweepQueryHit>* report) const
{
    if (!motion.isFinite())
        return 0;
    std::vector<NxSweepQueryHit> found;
    for (NxShape* own : m_ChildShapes)
    {
        const btConvexShape* moving = ConvexOf(*own);
        if (!moving)
            continue;
        std::vector<NxSweepQueryHit> ownHits;
        SweepShape(*m_Scene, moving, ToBt(own->getGlobalPose()), ToBt(motion), SweepTypes(flags), 0xffffffffu, this,
                   own, userData, ownHits);
        // Several own shapes may meet one shape: it counts once, at its first touch.
        for (const NxSweepQueryHit& hit : ownHits)
        {
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const NxSweepQueryHit& kept) { return kept.hitShape == hit.hitShape; });
            if (same == found.end())
                found.push_back(hit);
            else if (hit.t < same->t)
                *same = hit;
        }
    }
    return DeliverSweepHits(found, flags, maxHits, hits, report);
}

// ---- Overlaps.

bool NxShape::checkOverlapSphere(const NxSphere& sphere) const
{
    if (!sphere.center.isFinite() || !NxIsFinite(sphere.radius) || sphere.radius < 0)
        return false;
    const btSphereShape query(sphere.radius);
    btTransform pose;
    pose.setIdentity();
    pose.setOrigin(ToBt(sphere.center));
    return OverlapsConvex(*this, &query, pose);
}

bool NxShape::checkOverlapCapsule(const NxCapsule& capsule) const
{
    if (!CapsuleValid(capsule))
        return false;
    const QueryCapsule query(capsule);
    return OverlapsConvex(*this, query.shape(), query.pose());
}

bool NxScene::checkOverlapSphere(const NxSphere& sphere, NxShapesType types, NxU32 activeGroups) const
{
    return checkOverlapCapsule(NxCapsule(NxSegment(sphere.center, sphere.center), sphere.radius), types,
                               activeGroups);
}

bool NxScene::checkOverlapCapsule(const NxCapsule& capsule, NxShapesType types, NxU32 activeGroups) const
{
    if (!CapsuleValid(capsule))
        return false;
    const QueryCapsule query(capsule);
    btVector3 minimum, maximum;
    query.bounds(minimum, maximum);
    bool found = false;
    ForEachShapeInBox(*this, minimum, maximum, [&](NxShape& shape) {
        if (ShapeTakesPart(shape, types, activeGroups) && OverlapsConvex(shape, query.shape(), query.pose()))
            found = true;
        return !found;
    });
    return found;
}

NxU32 NxScene::overlapSphereShapes(const NxSphere& sphere, NxShapesType types, NxU32 maxShapes, NxShape** shapes,
                                   NxUserEntityReport<NxShape*>* report, NxU32 activeGroups) const
{
    if (!sphere.center.isFinite() || !NxIsFinite(sphere.radius) || sphere.radius < 0)
        return 0;
    NxBounds3 bounds;
    bounds.min = sphere.center - NxVec3(sphere.radius);
    bounds.max = sphere.center + NxVec3(sphere.radius);
    return overlapAABBShapes(bounds, types, maxShapes, shapes, report, activeGroups);
}

NxU32 NxScene::overlapAABBShapes(const NxBounds3& bounds, NxShapesType types, NxU32 maxShapes, NxShape** shapes,
                                 NxUserEntityReport<NxShape*>* report, NxU32 activeGroups) const
{
    if (!bounds.min.isFinite() || !bounds.max.isFinite() || bounds.isEmpty())
        return 0;
    NxU32 count = 0;
    ForEachShapeInBox(*this, ToBt(bounds.min), ToBt(bounds.max), [&](NxShape& shape) {
        if (shapes && count >= maxShapes)
            return false;
        if (!ShapeTakesPart(shape, types, activeGroups))
            return true;
        NxBounds3 own;
        shape.getWorldBounds(own);
        for (int axis = 0; axis < 3; ++axis)
            if (own.min[axis] > bounds.max[axis] || own.max[axis] < bounds.min[axis])
                return true;
        if (shapes)
            shapes[count] = &shape;
        ++count;
        if (report)
        {
            NxShape* entity = &shape;
            return report->onEvent(1, &entity);
        }
        return true;
    });
    return count;
}
