/*
 * Answers ray casts for other modules with instance IDs instead of pointers. The batch call asks
 * the scene once for the shapes near all segments together, then tests each segment against the
 * candidates' boxes and casts only at those it may touch, keeping the nearest solid hit. The
 * single cast goes through the physics manager instead. Both work only with a scene that already
 * exists, and the per-shape casts of the batch take turns through a lock shared by all callers.
 */
#include "Runtime/Physics/Queries/PhysicsRaycastService.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"

#include <cmath>
#include <limits>

namespace
{
// Gives flat boxes some thickness: a segment along an axis has no extent on the other two, and
// rounding could otherwise make it miss a box it touches.
constexpr float kPadding = 0.00001f;
constexpr float kShortestSegment = 0.000001f;

struct PaddedBox
{
    Vector3f center;
    Vector3f extent;
};

bool Overlap(const PaddedBox& a, const PaddedBox& b)
{
    // Two boxes meet when, on each axis, their centres are no farther apart than the sum of their
    // half sizes; touching counts as meeting.
    return std::fabs(a.center.x - b.center.x) <= a.extent.x + b.extent.x &&
           std::fabs(a.center.y - b.center.y) <= a.extent.y + b.extent.y &&
           std::fabs(a.center.z - b.center.z) <= a.extent.z + b.extent.z;
}

// A collider without a rigid body reports its own ID as the body's, so the result always names an
// object.
int BodyOrColliderID(const Collider& collider)
{
    if (Rigidbody* body = collider.GetAttachedRigidbody())
        return body->GetInstanceID();
    return collider.GetInstanceID();
}
}  // namespace

void PhysicsRaycastService::Lock()
{
    // fetch_add returns the count before the call: 0 means the lock was free, anything else means
    // sleep. Should the holder signal before this thread reaches the wait, the semaphore keeps the
    // signal.
    if (m_Waiting.fetch_add(1) != 0)
        m_Semaphore.WaitForSignal();
}

void PhysicsRaycastService::Unlock()
{
    // A previous count of 1 means nobody else is waiting. With 3, two are, and one signal lets
    // exactly one in. Every Lock needs its Unlock, or the waiters sleep on.
    if (m_Waiting.fetch_sub(1) != 1)
        m_Semaphore.Signal();
}

size_t PhysicsRaycastService::CollideSegments(const RaycastQuery* queries, size_t count, RaycastResult* results,
                                              uint32_t layerMask, bool staticOnly)
{
    // Worker threads ask too, so they never make the scene: without one
    // there is nothing to hit.
    NxScene* scene = GetMainSceneIfMade();
    if (!scene || !queries || !results || count == 0)
        return 0;

    NxBounds3 all;
    for (size_t i = 0; i < count; ++i)
    {
        // A single NaN or infinite end would spoil the box shared by all the queries, so such a
        // query is left out here and again in the main loop.
        if (!IsFinite(queries[i].start) || !IsFinite(queries[i].end))
            continue;
        all.include(ToNx(queries[i].start));
        all.include(ToNx(queries[i].end));
    }
    if (all.isEmpty())
        return 0;
    all.min -= NxVec3(kPadding);
    all.max += NxVec3(kPadding);

    // Both arrays are freed at the end of the function; a return added between here and there has
    // to free them too.
    auto* shapes = static_cast<NxShape**>(ZARVO_MALLOC(kMemTempAlloc, sizeof(NxShape*) * kMaxCandidates));
    auto* boxes = static_cast<PaddedBox*>(ZARVO_MALLOC(kMemTempAlloc, sizeof(PaddedBox) * kMaxCandidates));
    const NxU32 found = scene->overlapAABBShapes(all, staticOnly ? NX_STATIC_SHAPES : NX_ALL_SHAPES, kMaxCandidates,
                                                 shapes, nullptr, layerMask);
    for (NxU32 i = 0; i < found; ++i)
    {
        NxBounds3 bounds;
        shapes[i]->getWorldBounds(bounds);
        boxes[i].center = FromNx((bounds.min + bounds.max) * 0.5f);
        boxes[i].extent = FromNx((bounds.max - bounds.min) * 0.5f) + Vector3f(kPadding, kPadding, kPadding);
    }

    size_t written = 0;
    // Testing found here, not with an early return, lets an empty result still reach the frees
    // below.
    for (size_t index = 0; index < count && found > 0; ++index)
    {
        const RaycastQuery& query = queries[index];
        if (!IsFinite(query.start) || !IsFinite(query.end))
            continue;
        const Vector3f delta = query.end - query.start;
        const float length = Magnitude(delta);
        // Guards the division by length below. Written as a negation, it also skips a NaN length.
        if (!(length > kShortestSegment))
            continue;
        const Vector3f direction = delta / length;
        PaddedBox segment;
        segment.center = query.start + direction * (length * 0.5f);
        // Abs keeps half sizes positive when the segment runs backwards: from (0, 0, 0) to (4, 0,
        // -2) the centre is (2, 0, -1) and the extent (2, 0, 1), plus padding.
        segment.extent = Abs(direction * (length * 0.5f)) + Vector3f(kPadding, kPadding, kPadding);

        const NxRay ray(ToNx(query.start), ToNx(direction));
        // Infinity stands for no hit yet; the isfinite test after the loop relies on it.
        float best = std::numeric_limits<float>::infinity();
        RaycastResult result;
        for (NxU32 i = 0; i < found; ++i)
        {
            if (!Overlap(segment, boxes[i]))
                continue;
            NxRaycastHit hit;
            // Held for one shape at a time, so that other threads can get in between casts.
            Lock();
            const bool hitIt = shapes[i]->raycast(ray, length, NX_RAYCAST_IMPACT | NX_RAYCAST_NORMAL, hit, false);
            Unlock();
            if (!hitIt)
                continue;
            const float squared = SqrMagnitude(FromNx(hit.worldImpact) - query.start);
            const Collider* collider = static_cast<const Collider*>(shapes[i]->userData);
            // A trigger never stands in for a solid surface.
            if (squared < best && collider && !collider->GetIsTrigger())
            {
                best = squared;
                result.point = FromNx(hit.worldImpact);
                result.normal = FromNx(hit.worldNormal);
                result.colliderInstanceID = collider->GetInstanceID();
                result.bodyInstanceID = BodyOrColliderID(*collider);
            }
        }
        if (std::isfinite(best))
        {
            // Misses leave no record, so results are packed and need the index: if query 1 of
            // three misses, the two records carry 0 and 2. The caller's array needs room for count
            // records.
            result.queryIndex = static_cast<int>(index);
            results[written++] = result;
        }
    }
    ZARVO_FREE(boxes, kMemTempAlloc);
    ZARVO_FREE(shapes, kMemTempAlloc);
    return written;
}

bool PhysicsRaycastService::Raycast(const Vector3f& origin, const Vector3f& direction, float distance,
                                    uint32_t layerMask, RaycastHitRecord& hit)
{
    PhysicsManager* physics = GetPhysicsManagerPtr();
    RaycastHit found;
    // The scene is tested before RaycastClosest runs, because that goes through GetMainScene. A
    // hit without a collider has no ID to report and counts as a miss.
    if (!physics || !GetMainSceneIfMade() || !physics->RaycastClosest(origin, direction, distance, found, layerMask) || !found.collider)
        return false;
    hit.point = found.point;
    hit.normal = found.normal;
    hit.colliderInstanceID = found.collider->GetInstanceID();
    hit.bodyInstanceID = BodyOrColliderID(*found.collider);
    return true;
}
