// The physics manager's scene queries and the rigid body's sweeps: the
// arguments become the kit's geometry, the kit's hits become RaycastHit records.

#include "Runtime/Physics/Queries/PhysicsQueries.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/MeshCollider.h"
#include "Runtime/Physics/Cooking/MeshCooking.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Components/TerrainCollider.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cfloat>
#include <cmath>

namespace
{
// Rays take the largest float for an infinite reach; sweeps move a finite
// motion, and an infinite one moves this far.
float RayDistance(float distance)
{
    // Only positive infinity is replaced; negative infinity, NaN and finite values pass through as
    // they are.
    return std::isinf(distance) && distance > 0 ? FLT_MAX : distance;
}

float SweepDistance(float distance)
{
    // The callers multiply the direction by this value. An infinite factor would turn a zero
    // component into NaN (0 * inf), so the motion has to be finite.
    return std::isinf(distance) && distance > 0 ? 1000000.0f : distance;
}

Collider* ColliderOf(const NxShape* shape)
{
    // Null comes back for a missing shape and equally for a shape whose userData was not set, so
    // callers test a single pointer.
    return shape ? static_cast<Collider*>(shape->userData) : nullptr;
}

// distance must be the very value that scaled the sweep's motion vector, because the kit reports a
// hit as a fraction of that motion.
void ConvertSweepHit(const NxSweepQueryHit& in, float distance, RaycastHit& out)
{
    out.point = FromNx(in.point);
    out.normal = FromNx(in.normal);
    out.faceID = in.faceID;
    // A fraction of 0.25 on a motion scaled by 8 gives 2. This is a length in world units as long
    // as the caller's direction has length one.
    out.distance = in.t * distance;
    // A sweep hit brings no barycentric coordinates, so uv is set to zero; an out record that is
    // reused would otherwise keep those of an earlier hit.
    out.uv = Vector2f(0, 0);
    out.collider = ColliderOf(in.hitShape);
}

class KeepRayHits : public NxUserRaycastReport
{
public:
    // The vector is held by reference: it must outlive the report, and the hits land directly in
    // the caller's buffer.
    explicit KeepRayHits(std::vector<RaycastHit>& hits) : m_Hits(hits) {}
    // The kit calls this once per hit during the cast; returning true asks it to go on, where
    // false would end the cast early.
    bool onHit(const NxRaycastHit& hit) override
    {
        RaycastHit converted;
        ConvertRaycastHit(hit, converted);
        m_Hits.push_back(converted);
        return true;
    }

private:
    std::vector<RaycastHit>& m_Hits;
};

// Sweep hits gathered on the stack, then copied out.
void KeepSweepHits(const NxSweepQueryHit* hits, NxU32 count, float distance, std::vector<RaycastHit>& out)
{
    // Hits are appended in the order the kit wrote them, with no sorting by distance, and out is
    // not cleared here: the callers do that before they sweep.
    for (NxU32 i = 0; i < count; ++i)
    {
        RaycastHit converted;
        ConvertSweepHit(hits[i], distance, converted);
        out.push_back(converted);
    }
}
}  // namespace

bool PhysicsManager::RaycastAny(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t layerMask)
{
    NxScene* scene = GetMainScene();
    // Without a scene the answer is false, the same as for a ray that meets nothing.
    return scene &&
           scene->raycastAnyShape(NxRay(ToNx(origin), ToNx(direction)), NX_ALL_SHAPES, layerMask, RayDistance(distance));
}

// hit is written only when true is returned; on a miss or without a scene it keeps what the caller
// had in it.
bool PhysicsManager::RaycastClosest(const Vector3f& origin, const Vector3f& direction, float distance,
                                    RaycastHit& hit, uint32_t layerMask)
{
    NxScene* scene = GetMainScene();
    if (!scene)
        return false;
    NxRaycastHit kitHit;
    if (!scene->raycastClosestShape(NxRay(ToNx(origin), ToNx(direction)), NX_ALL_SHAPES, kitHit, layerMask,
                                    RayDistance(distance), 0xFFFFFFFFu))
        return false;
    ConvertRaycastHit(kitHit, hit);
    return true;
}

const std::vector<RaycastHit>& PhysicsManager::RaycastAll(const Vector3f& origin, const Vector3f& direction,
                                                          float distance, uint32_t layerMask)
{
    // Clearing comes before the scene test so that a call without a scene returns an empty list
    // and not the hits of the previous query. The returned reference is to this member, so the
    // next RaycastAll overwrites it; copy it to keep it.
    m_RaycastAllResults.clear();
    if (NxScene* scene = GetMainScene())
    {
        KeepRayHits keep(m_RaycastAllResults);
        scene->raycastAllShapes(NxRay(ToNx(origin), ToNx(direction)), keep, NX_ALL_SHAPES, layerMask,
                                RayDistance(distance), 0xFFFFFFFFu);
    }
    return m_RaycastAllResults;
}

bool PhysicsManager::CapsuleCast(const Vector3f& point1, const Vector3f& point2, float radius,
                                 const Vector3f& direction, float distance, RaycastHit& hit, uint32_t layerMask)
{
    NxScene* scene = GetMainScene();
    if (!scene)
        return false;
    // The limit is applied to the variable itself, so that the motion below and the conversion of
    // the hit use the same number. An infinite sweep that hits at fraction 0.5 reports 500000;
    // with the original value it would report infinity.
    distance = SweepDistance(distance);
    NxSweepQueryHit kitHit;
    const NxCapsule capsule(NxSegment(ToNx(point1), ToNx(point2)), radius);
    // Room for one hit and no NX_SF_ALL_HITS flag: the kit gives back the nearest hit, and a count
    // of zero means the way is free.
    if (scene->linearCapsuleSweep(capsule, ToNx(direction * distance), NX_SF_STATICS | NX_SF_DYNAMICS, nullptr, 1,
                                  &kitHit, nullptr, layerMask) == 0)
        return false;
    ConvertSweepHit(kitHit, distance, hit);
    return true;
}

const std::vector<RaycastHit>& PhysicsManager::CapsuleCastAll(const Vector3f& point1, const Vector3f& point2,
                                                              float radius, const Vector3f& direction, float distance,
                                                              uint32_t layerMask)
{
    // Like RaycastAll, this returns a member buffer that is emptied first, even when there is no
    // scene, and refilled by the next call.
    m_CapsuleCastResults.clear();
    NxScene* scene = GetMainScene();
    if (!scene)
        return m_CapsuleCastResults;
    distance = SweepDistance(distance);
    // The buffer is a fixed array on the stack, and its size is also passed to the sweep as the
    // limit, so a call returns at most kMaxSweepHits hits.
    NxSweepQueryHit hits[kMaxSweepHits];
    const NxCapsule capsule(NxSegment(ToNx(point1), ToNx(point2)), radius);
    const NxU32 count = scene->linearCapsuleSweep(capsule, ToNx(direction * distance),
                                                  NX_SF_STATICS | NX_SF_DYNAMICS | NX_SF_ALL_HITS, nullptr,
                                                  kMaxSweepHits, hits, nullptr, layerMask);
    KeepSweepHits(hits, count, distance, m_CapsuleCastResults);
    return m_CapsuleCastResults;
}

bool PhysicsManager::CheckSphere(const Vector3f& center, float radius, uint32_t layerMask)
{
    NxScene* scene = GetMainScene();
    // Stops at a yes or no and gathers no shapes; OverlapSphere is the one that lists colliders.
    return scene && scene->checkOverlapSphere(NxSphere(ToNx(center), radius), NX_ALL_SHAPES, layerMask);
}

bool PhysicsManager::CheckCapsule(const Vector3f& point1, const Vector3f& point2, float radius, uint32_t layerMask)
{
    NxScene* scene = GetMainScene();
    return scene &&
           scene->checkOverlapCapsule(NxCapsule(NxSegment(ToNx(point1), ToNx(point2)), radius), NX_ALL_SHAPES, layerMask);
}

namespace
{
// Keeps the candidates whose own geometry meets the sphere.
class KeepOverlaps : public NxUserEntityReport<NxShape*>
{
public:
    KeepOverlaps(const NxSphere& sphere, std::vector<Collider*>& colliders) : m_Sphere(sphere), m_Colliders(colliders)
    {
    }
    bool onEvent(NxU32 count, NxShape** shapes) override
    {
        // The kit delivers candidates in batches, and each is tested again against the exact
        // sphere. Shapes without a collider are dropped. Nothing filters repeats, so a collider
        // that owns two matching shapes is listed twice.
        for (NxU32 i = 0; i < count; ++i)
            if (shapes[i]->checkOverlapSphere(m_Sphere))
                if (Collider* collider = ColliderOf(shapes[i]))
                    m_Colliders.push_back(collider);
        return true;
    }

private:
    // The sphere is kept by value while the result vector is only referenced, so the vector has to
    // outlive the report.
    NxSphere m_Sphere;
    std::vector<Collider*>& m_Colliders;
};
}  // namespace

const std::vector<Collider*>& PhysicsManager::OverlapSphere(const Vector3f& center, float radius, uint32_t layerMask)
{
    m_OverlapResults.clear();
    if (NxScene* scene = GetMainScene())
    {
        const NxSphere sphere(ToNx(center), radius);
        KeepOverlaps keep(sphere, m_OverlapResults);
        // No result array is given (0, nullptr), so the shapes reach keep instead, and
        // m_OverlapResults is complete once this call returns.
        scene->overlapSphereShapes(sphere, NX_ALL_SHAPES, 0, nullptr, &keep, layerMask);
    }
    return m_OverlapResults;
}

// ---- Rigid body sweeps.

bool Rigidbody::SweepTest(const Vector3f& direction, float distance, RaycastHit& hit)
{
    // A body without an actor has no shapes to sweep; hit is left untouched, as on a miss.
    if (!m_Actor)
        return false;
    distance = SweepDistance(distance);
    NxSweepQueryHit kitHit;
    if (m_Actor->linearSweep(ToNx(direction * distance), NX_SF_STATICS | NX_SF_DYNAMICS, nullptr, 1, &kitHit,
                             nullptr) == 0)
        return false;
    ConvertSweepHit(kitHit, distance, hit);
    return true;
}

const std::vector<RaycastHit>& Rigidbody::SweepTestAll(const Vector3f& direction, float distance)
{
    // One buffer serves every rigid body, so a returned list is valid only until the next
    // SweepTestAll on any of them.
    static std::vector<RaycastHit> results;
    results.clear();
    if (!m_Actor)
        return results;
    distance = SweepDistance(distance);
    NxSweepQueryHit hits[PhysicsManager::kMaxSweepHits];
    const NxU32 count = m_Actor->linearSweep(ToNx(direction * distance), NX_SF_STATICS | NX_SF_DYNAMICS | NX_SF_ALL_HITS,
                                             nullptr, PhysicsManager::kMaxSweepHits, hits, nullptr);
    // The limited distance is passed on, not the caller's, for the same reason as in
    // CapsuleCastAll: the fractions refer to the motion actually swept.
    KeepSweepHits(hits, count, distance, results);
    return results;
}

// ---- Texture coordinates.

Vector2f CalculateRaycastTexCoord(const Collider* collider, const Vector2f& uv, const Vector3f& point, uint32_t faceID,
                                  int textureChannel)
{
    // A terrain maps its area onto the unit square, seen from above.
    if (const auto* terrain = dynamic_object_cast<const TerrainCollider>(collider))
    {
        const GameObject* gameObject = terrain->GetGameObjectPtr();
        const Vector3f origin = gameObject ? gameObject->GetTransform().GetPosition() : Vector3f(0, 0, 0);
        const Vector3f& inverseSize = terrain->GetInverseTerrainSize();
        // Only the position of the terrain counts, not its rotation or scale. With the origin at x
        // = 100 and a width of 500 (inverse 0.002), a hit at x = 350 maps to 250 * 0.002 = 0.5.
        return Vector2f((point.x - origin.x) * inverseSize.x, (point.z - origin.z) * inverseSize.z);
    }
    const MeshCollider* meshCollider = dynamic_object_cast<const MeshCollider>(collider);
    Mesh* mesh = meshCollider ? meshCollider->GetSharedMesh() : nullptr;
    // Covers a null collider, a collider of another kind and a mesh collider with no mesh
    // assigned.
    if (!mesh)
        return Vector2f(0, 0);
    // The mesh may have changed since it was cooked: a face or corner it no longer has maps to the origin.
    uint32_t corners[3];
    if (!GetCollisionTriangle(*mesh, faceID, corners))
        return Vector2f(0, 0);
    const uint32_t channels = mesh->GetAvailableChannels();
    // Any value other than 1 selects set 0. The bit tests below then look at what the mesh really
    // has: first the chosen set, then set 0, and (0, 0) if both are absent.
    int channel = textureChannel == 1 ? kShaderChannelTexCoord1 : kShaderChannelTexCoord0;
    if (!(channels & (1u << channel)))
        channel = kShaderChannelTexCoord0;
    if (!(channels & (1u << channel)))
        return Vector2f(0, 0);
    const StridedPointer uvs = mesh->GetChannelBegin(channel);
    if (!uvs.data)
        return Vector2f(0, 0);
    // Each corner index is checked before any is used, because At reads the vertex data directly.
    for (uint32_t corner : corners)
        if (corner >= mesh->GetVertexCount())
            return Vector2f(0, 0);
    const Vector2f& a = uvs.At<Vector2f>(corners[0]);
    const Vector2f& b = uvs.At<Vector2f>(corners[1]);
    const Vector2f& c = uvs.At<Vector2f>(corners[2]);
    // uv.x weighs the second corner, uv.y the third, and the first takes the rest, so the weights
    // add up to one. For uv (0.25, 0.5) the result is 0.25 a + 0.25 b + 0.5 c.
    return a * (1.0f - uv.x - uv.y) + b * uv.x + c * uv.y;
}
