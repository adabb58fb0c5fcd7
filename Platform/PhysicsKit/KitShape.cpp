// Shapes: the library's geometry for boxes, spheres and capsules, their exact
// bounds and ray tests, and the trigger objects that follow triggers.

#include "Platform/PhysicsKit/KitInternal.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr NxReal kPi = 3.14159265358979f;
// The library keeps a collision margin inside boxes; thin boxes take a thinner one.
constexpr NxReal kDefaultBoxMargin = 0.04f;

// Boxes and capsules whose sizes change in place.
class KitBox : public btBoxShape
{
public:
    // The unit size given to the base class is only a placeholder; Resize overwrites both the
    // margin and the dimensions at once, so a new box and a resized one get their size by the same
    // path.
    explicit KitBox(const NxVec3& halfExtents) : btBoxShape(btVector3(1, 1, 1)) { Resize(halfExtents); }
    // The margin is a tenth of the smallest half extent, capped at the default. Half extents (1,
    // 0.5, 0.2) give a margin of 0.02 and a stored core of (0.98, 0.48, 0.18); from a smallest
    // extent of 0.4 upwards the margin stays 0.04. A zero extent gives a zero margin, so the core
    // never turns negative.
    void Resize(const NxVec3& halfExtents)
    {
        const NxReal smallest = std::min(halfExtents.x, std::min(halfExtents.y, halfExtents.z));
        const NxReal margin = std::min(kDefaultBoxMargin, 0.1f * smallest);
        m_collisionMargin = margin;
        // The stored dimensions exclude the margin, so these two fields must change together: core
        // plus margin has to add up to the requested half extents.
        m_implicitShapeDimensions = ToBt(halfExtents) - btVector3(margin, margin, margin);
    }
    // Adds the margin back to the core, which returns the size passed to Resize up to rounding.
    // Bounds, ray tests and mass formulas must use this and not the bare core.
    NxVec3 HalfExtents() const { return ToNx(getHalfExtentsWithMargin()); }
};

class KitCapsule : public btCapsuleShape
{
public:
    KitCapsule(NxReal radius, NxReal height) : btCapsuleShape(radius, height) {}
    // The height runs between the centres of the two round ends, along Y. Radius 0.5 and height 2
    // store (0.5, 1, 0.5), and the whole capsule is 3 long. The margin equals the radius because
    // the library treats a capsule as a segment thickened by its margin.
    void Resize(NxReal radius, NxReal height)
    {
        m_collisionMargin = radius;
        m_implicitShapeDimensions.setValue(radius, 0.5f * height, radius);
    }
};

// Entry and exit of a ray (origin o, unit direction d) through a slab box of
// the given half extents around the origin; false when it misses.
bool RaySlabs(const NxVec3& o, const NxVec3& d, const NxVec3& half, NxReal& enter, NxReal& leave, int& enterAxis)
{
    // The interval starts unbounded and each axis narrows it. An axis of -1 on return means that
    // no slab limited the entry.
    enter = -NX_MAX_REAL;
    leave = NX_MAX_REAL;
    enterAxis = -1;
    for (int axis = 0; axis < 3; ++axis)
    {
        // A ray parallel to this pair of faces would divide by nearly zero. It misses if it starts
        // outside the slab; otherwise this axis sets no limit.
        if (std::fabs(d[axis]) < 1e-12f)
        {
            if (o[axis] < -half[axis] || o[axis] > half[axis])
                return false;
            continue;
        }
        // With a half extent of 1, an origin at -3 and direction +1, the planes are met at 2 and
        // 4. A negative direction yields them in reverse, hence the swap below.
        NxReal t1 = (-half[axis] - o[axis]) / d[axis];
        NxReal t2 = (half[axis] - o[axis]) / d[axis];
        if (t1 > t2)
            std::swap(t1, t2);
        // The box is entered when the last slab is entered, so the largest entry wins and its axis
        // names the face that was hit. On a tie the earlier axis is kept.
        if (t1 > enter)
        {
            enter = t1;
            enterAxis = axis;
        }
        leave = std::min(leave, t2);
        // The ray has left one slab before entering another, so no point of it lies in all three.
        if (enter > leave)
            return false;
    }
    return true;
}

// The first entry of a ray into a sphere (centre c); false when it misses or starts inside.
bool RaySphere(const NxVec3& o, const NxVec3& d, const NxVec3& c, NxReal r, NxReal& t)
{
    const NxVec3 m = o - c;
    // Because d has unit length, the quadratic's leading coefficient is 1 and is left out. For o =
    // (-3, 0, 0), d = (1, 0, 0) and r = 1 at the origin, b = -3, cc = 8, the discriminant is 1 and
    // t = 3 - 1 = 2.
    const NxReal b = m.dot(d);
    const NxReal cc = m.magnitudeSquared() - r * r;
    // Starting on the surface counts as inside and reports no hit.
    if (cc <= 0)
        return false;
    // The origin is outside here, so a ray heading away from the centre can't reach the sphere.
    if (b > 0)
        return false;
    const NxReal discriminant = b * b - cc;
    if (discriminant < 0)
        return false;
    t = -b - std::sqrt(discriminant);
    return t >= 0;
}

// A ray against a capsule along local Y (half height h between the centres
// of its ends, radius r), in the capsule's frame; the normal of the hit.
bool RayCapsule(const NxVec3& o, const NxVec3& d, NxReal h, NxReal r, NxReal& t, NxVec3& normal)
{
    // Inside: no hit.
    const NxReal clampedY = std::max(-h, std::min(h, o.y));
    // Measures from the origin to the nearest point of the capsule's inner segment; within r of it
    // the ray starts inside.
    if ((o - NxVec3(0, clampedY, 0)).magnitudeSquared() <= r * r)
        return false;
    bool hit = false;
    t = NX_MAX_REAL;
    // The side: the infinite cylinder in x and z.
    const NxReal a = d.x * d.x + d.z * d.z;
    // A ray along Y never crosses the side, and a would be a zero divisor. Only the ends can be
    // hit then.
    if (a > 1e-12f)
    {
        const NxReal b = o.x * d.x + o.z * d.z;
        const NxReal c = o.x * o.x + o.z * o.z - r * r;
        const NxReal discriminant = b * b - a * c;
        if (discriminant >= 0)
        {
            // The nearer root. Here a is not 1, since only the x and z parts of d count, but the
            // result is still a distance along the full ray.
            const NxReal candidate = (-b - std::sqrt(discriminant)) / a;
            const NxReal y = o.y + candidate * d.y;
            // The cylinder is infinite, so a crossing beyond the end centres is dropped and left
            // to the spheres below.
            if (candidate >= 0 && y >= -h && y <= h)
            {
                t = candidate;
                normal = NxVec3(o.x + candidate * d.x, 0, o.z + candidate * d.z);
                hit = true;
            }
        }
    }
    // The two ends.
    for (NxReal end : {-h, h})
    {
        NxReal candidate;
        const NxVec3 centre(0, end, 0);
        // The spheres are tested whole, although half of each lies within the capsule. An entry
        // through a hidden half comes no earlier than the entry through the real surface, so
        // keeping the smallest t picks the right one.
        if (RaySphere(o, d, centre, r, candidate) && candidate < t)
        {
            t = candidate;
            normal = o + d * candidate - centre;
            hit = true;
        }
    }
    if (hit)
        normal.normalize();
    return hit;
}
} // namespace

// The library's geometry for a valid description of a primitive kind.
btCollisionShape* NxKitCreateCollisionShape(const NxShapeDesc& desc)
{
    // The type decides each downcast, so it must match the description's real class. The caller
    // owns the result. An unlisted type gives null, which must not reach the NxShape constructor,
    // as that uses its geometry unchecked.
    switch (desc.getType())
    {
    case NX_SHAPE_BOX:
        return new KitBox(static_cast<const NxBoxShapeDesc&>(desc).dimensions);
    case NX_SHAPE_SPHERE:
        return new btSphereShape(static_cast<const NxSphereShapeDesc&>(desc).radius);
    case NX_SHAPE_CAPSULE:
    {
        const auto& capsule = static_cast<const NxCapsuleShapeDesc&>(desc);
        return new KitCapsule(capsule.radius, capsule.height);
    }
    case NX_SHAPE_MESH:
    case NX_SHAPE_CONVEX:
        return NxKitCreateMeshGeometry(desc);
    case NX_SHAPE_HEIGHTFIELD:
        return NxKitCreateHeightFieldGeometry(desc);
    case NX_SHAPE_WHEEL:
        // Never in the world: it only answers the wheel's bounds.
        return new btSphereShape(static_cast<const NxWheelShapeDesc&>(desc).radius);
    default:
        return nullptr;
    }
}

// ---- The shape.

NxShape::NxShape(NxActor& actor, const NxShapeDesc& desc, btCollisionShape* shape)
    : m_Actor(&actor), m_Type(desc.getType()), m_Shape(shape), m_LocalPose(desc.localPose), m_Flags(desc.shapeFlags),
      m_Group(desc.group), m_Material(desc.materialIndex), m_Name(desc.name)
{
    userData = desc.userData;
    // Lets code that holds only the library's geometry find its way back to this shape.
    m_Shape->setUserPointer(this);
    takeMesh(desc);
    // Goes through the setter so that the skeleton's reference is counted; the destructor gives it
    // back.
    if (desc.ccdSkeleton)
        setCCDSkeleton(desc.ccdSkeleton);
}

// The order matters: the trigger object points at m_Shape, so it leaves the world and is deleted
// first. The geometry in turn is deleted before dropMesh lets go of the mesh.
NxShape::~NxShape()
{
    NxScene& scene = m_Actor->getScene();
    if (m_TriggerObject)
    {
        scene.world().world->removeCollisionObject(m_TriggerObject);
        delete m_TriggerObject;
    }
    scene.forgetShape(*this);
    scene.getPhysicsSDK().dropSkeletonReference(m_Skeleton);
    delete m_Shape;
    dropMesh();
}

// Valid groups are 0 to 31. A real change refreshes the actor's filter word before the scene is
// told that filters changed; setting the current group again costs nothing.
void NxShape::setGroup(NxCollisionGroup group)
{
    if (group >= 32)
    {
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxShape::setGroup: group >= 32");
        return;
    }
    if (group == m_Group)
        return;
    m_Group = group;
    m_Actor->refreshFilterWord();
    m_Actor->getScene().filtersChanged();
}

void NxShape::setFlag(NxShapeFlag flag, bool value)
{
    // The old trigger state and flags are kept so that only the work a change calls for is done.
    // Setting a flag that is already set returns early.
    const bool wasTrigger = isTrigger();
    const NxU32 before = m_Flags;
    if (value)
        m_Flags |= flag;
    else
        m_Flags &= ~static_cast<NxU32>(flag);
    if (m_Flags == before)
        return;
    if (wasTrigger != isTrigger())
    {
        // The trigger object is created or removed before the actor rebuilds, so the rebuild sees
        // the shape in its new role.
        updateTriggerObject();
        m_Actor->rebuildCollision();
    }
    // The exclusive or leaves just the bits that changed, so this runs both when collision is
    // turned off and when it is turned back on.
    if ((before ^ m_Flags) & NX_SF_DISABLE_COLLISION)
    {
        m_Actor->refreshFilterWord();
        m_Actor->getScene().filtersChanged();
    }
}

// Brings the trigger object in line with isTrigger(): creates it if it is needed and absent,
// deletes it if it is present and no longer needed, and otherwise does nothing. Repeated calls are
// therefore harmless.
void NxShape::updateTriggerObject()
{
    btDiscreteDynamicsWorld& world = *m_Actor->getScene().world().world;
    if (isTrigger() && !m_TriggerObject)
    {
        m_TriggerObject = new btCollisionObject();
        // The object borrows the shape's own geometry, so a size changed in place applies to it
        // too, once its bounds are refreshed.
        m_TriggerObject->setCollisionShape(m_Shape);
        m_TriggerObject->setUserPointer(this);
        m_TriggerObject->setUserIndex(kNxKitTriggerObject);
        int group = btBroadphaseProxy::StaticFilter;
        // A trigger on a static actor skips other static objects, since neither side would move.
        int mask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter;
        int flags = btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_STATIC_OBJECT;
        if (m_Actor->isDynamic())
        {
            // A trigger that moves with a body is looked at every step.
            flags = btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_KINEMATIC_OBJECT;
            group = btBroadphaseProxy::KinematicFilter;
            mask = btBroadphaseProxy::AllFilter;
            m_TriggerObject->setActivationState(DISABLE_DEACTIVATION);
        }
        else
        {
            // A trigger on a static actor starts asleep, as it has no motion of its own to follow.
            m_TriggerObject->setActivationState(ISLAND_SLEEPING);
        }
        m_TriggerObject->setCollisionFlags(flags);
        // Placed before it is added, because the world takes the object's first bounds from its
        // transform. It has no broadphase handle yet, so placeTrigger skips the bounds update
        // here.
        placeTrigger();
        world.addCollisionObject(m_TriggerObject, group, mask);
    }
    else if (!isTrigger() && m_TriggerObject)
    {
        world.removeCollisionObject(m_TriggerObject);
        delete m_TriggerObject;
        m_TriggerObject = nullptr;
    }
}

// Moves the trigger object to the shape's current global pose. It does nothing for a shape without
// one, so callers needn't check.
void NxShape::placeTrigger()
{
    if (!m_TriggerObject)
        return;
    m_TriggerObject->setWorldTransform(ToBt(getGlobalPose()));
    // Kept equal to the world transform so that the library doesn't see leftover motion from the
    // old place.
    m_TriggerObject->setInterpolationWorldTransform(m_TriggerObject->getWorldTransform());
    // The handle exists only while the object is in the world; without it there are no bounds to
    // update.
    if (m_TriggerObject->getBroadphaseHandle())
        m_Actor->getScene().world().world->updateSingleAabb(m_TriggerObject);
}

void NxShape::setLocalPose(const NxMat34& pose)
{
    if (!pose.isFinite())
    {
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxShape::setLocalPose: pose is not finite");
        return;
    }
    m_LocalPose = pose;
    // A trigger has an object of its own, so moving that is enough. For other shapes the actor has
    // to rebuild its collision.
    if (m_TriggerObject)
        placeTrigger();
    else
        m_Actor->rebuildCollision();
}

void NxShape::setLocalPosition(const NxVec3& position)
{
    // Only the translation is replaced; the local rotation stays. The finite check is left to
    // setLocalPose.
    NxMat34 pose = m_LocalPose;
    pose.t = position;
    setLocalPose(pose);
}

NxMat34 NxShape::getGlobalPose() const
{
    return m_Actor->getGlobalPose() * m_LocalPose;
}

void NxShape::setGlobalPose(const NxMat34& pose)
{
    if (!pose.isFinite())
    {
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxShape::setGlobalPose: pose is not finite");
        return;
    }
    // Solves actor * local = pose for the local pose. With an unrotated actor at x = 5, a global x
    // of 7 becomes a local x of 2. The actor itself does not move.
    setLocalPose(m_Actor->getGlobalPose().getInverseRT() * pose);
}

void NxShape::setGlobalPosition(const NxVec3& position)
{
    NxMat34 pose = getGlobalPose();
    pose.t = position;
    setGlobalPose(pose);
}

void NxShape::setCCDSkeleton(NxCCDSkeleton* skeleton)
{
    if (skeleton == m_Skeleton)
        return;
    NxPhysicsSDK& sdk = m_Actor->getScene().getPhysicsSDK();
    // The new skeleton is counted before the old one is released, and the member is switched in
    // between, so it never points at a skeleton whose reference has been dropped. Null detaches
    // the current skeleton.
    if (skeleton)
        ++skeleton->m_References;
    NxCCDSkeleton* old = m_Skeleton;
    m_Skeleton = skeleton;
    sdk.dropSkeletonReference(old);
    m_Actor->rebuildCollision();
}

// The size setters call this after resizing the geometry in place. The geometry pointer stays the
// same, so nothing else would tell the world that its stored bounds are out of date.
void NxShape::geometryChanged()
{
    if (m_TriggerObject)
        placeTrigger();
    else
        m_Actor->rebuildCollision();
}

// The tightest axis-aligned box in world space. Boxes, spheres and capsules are computed here from
// their true sizes; the remaining kinds take the library's own bounds.
void NxShape::getWorldBounds(NxBounds3& bounds) const
{
    const NxMat34 pose = getGlobalPose();
    NxVec3 extent;
    switch (m_Type)
    {
    case NX_SHAPE_BOX:
    {
        const NxVec3 half = static_cast<const KitBox*>(m_Shape)->HalfExtents();
        // Each world axis sums the absolute reach of the three box axes. Half extents (2, 1, 1)
        // turned 45 degrees about Z reach 0.707 * 2 + 0.707 * 1, about 2.12, along x.
        for (int row = 0; row < 3; ++row)
            extent[row] = std::fabs(pose.M(row, 0)) * half.x + std::fabs(pose.M(row, 1)) * half.y +
                          std::fabs(pose.M(row, 2)) * half.z;
        break;
    }
    case NX_SHAPE_SPHERE:
        extent = NxVec3(static_cast<const btSphereShape*>(m_Shape)->getRadius());
        break;
    case NX_SHAPE_CAPSULE:
    {
        const auto* capsule = static_cast<const btCapsuleShape*>(m_Shape);
        const NxReal half = capsule->getHalfHeight();
        const NxReal radius = capsule->getRadius();
        // Only column 1 counts, since the capsule's segment lies along local Y; the round ends add
        // the radius in every direction.
        for (int row = 0; row < 3; ++row)
            extent[row] = std::fabs(pose.M(row, 1)) * half + radius;
        break;
    }
    default:
    {
        btVector3 minimum, maximum;
        m_Shape->getAabb(ToBt(pose), minimum, maximum);
        bounds.min = ToNx(minimum);
        bounds.max = ToNx(maximum);
        return;
    }
    }
    bounds.min = pose.t - extent;
    bounds.max = pose.t + extent;
}

// Tests the ray in the shape's own frame and turns the result back to world space. The direction
// must have unit length, as t serves as the distance. The two unnamed parameters have no effect,
// and hit is written only on success.
bool NxShape::raycast(const NxRay& ray, NxReal maxDistance, NxU32, NxRaycastHit& hit, bool) const
{
    if (!ray.orig.isFinite() || !ray.dir.isFinite() || !NxIsFinite(maxDistance) || maxDistance < 0)
        return false;
    if (m_Flags & NX_SF_DISABLE_RAYCASTING)
        return false;
    const NxMat34 pose = getGlobalPose();
    const NxMat34 inverse = pose.getInverseRT();
    // The ray in the shape's frame, where every primitive test is exact.
    const NxVec3 o = inverse * ray.orig;
    // A direction takes only the rotation, not the translation. Rotation keeps lengths, so t means
    // the same in both frames.
    const NxVec3 d = inverse.M * ray.dir;
    NxReal t = 0;
    NxVec3 localNormal;
    NxU32 face = 0;
    NxReal u = 0, v = 0;
    NxMaterialIndex material = m_Material;
    switch (m_Type)
    {
    case NX_SHAPE_BOX:
    {
        const NxVec3 half = static_cast<const KitBox*>(m_Shape)->HalfExtents();
        NxReal enter, leave;
        int axis;
        // A negative entry means that the ray starts inside the box or that the box lies behind
        // it; neither is a hit.
        if (!RaySlabs(o, d, half, enter, leave, axis) || enter < 0 || axis < 0)
            return false;
        t = enter;
        // The normal opposes the ray: travelling towards +x hits the -x face. The other two
        // components must still be zero from the declaration.
        localNormal[axis] = d[axis] > 0 ? -1.0f : 1.0f;
        break;
    }
    case NX_SHAPE_SPHERE:
    {
        const NxReal radius = static_cast<const btSphereShape*>(m_Shape)->getRadius();
        if (!RaySphere(o, d, NxVec3(), radius, t))
            return false;
        localNormal = o + d * t;
        localNormal.normalize();
        break;
    }
    case NX_SHAPE_CAPSULE:
    {
        const auto* capsule = static_cast<const btCapsuleShape*>(m_Shape);
        if (!RayCapsule(o, d, capsule->getHalfHeight(), capsule->getRadius(), t, localNormal))
            return false;
        break;
    }
    case NX_SHAPE_MESH:
    case NX_SHAPE_CONVEX:
        if (!NxKitRaycastMesh(*this, o, d, maxDistance, t, localNormal, face, u, v))
            return false;
        break;
    case NX_SHAPE_HEIGHTFIELD:
        // Unlike the mesh test, this one also receives the material, so a height field can replace
        // the shape's own index.
        if (!NxKitRaycastHeightField(*this, o, d, maxDistance, t, localNormal, face, u, v, material))
            return false;
        break;
    default:
        return false;
    }
    // The primitive tests know no limit, so it is applied here for all kinds. A hit at exactly
    // maxDistance counts.
    if (t > maxDistance)
        return false;
    hit = NxRaycastHit();
    hit.faceID = face;
    hit.internalFaceID = face;
    hit.u = u;
    hit.v = v;
    hit.shape = const_cast<NxShape*>(this);
    hit.distance = t;
    hit.worldImpact = ray.orig + ray.dir * t;
    hit.worldNormal = pose.M * localNormal;
    hit.materialIndex = material;
    return true;
}

NxReal NxShape::volume() const
{
    switch (m_Type)
    {
    case NX_SHAPE_BOX:
    {
        const NxVec3 half = static_cast<const KitBox*>(m_Shape)->HalfExtents();
        // Each full side is twice its half extent, hence the factor 8.
        return 8.0f * half.x * half.y * half.z;
    }
    case NX_SHAPE_SPHERE:
    {
        const NxReal r = static_cast<const btSphereShape*>(m_Shape)->getRadius();
        return 4.0f / 3.0f * kPi * r * r * r;
    }
    case NX_SHAPE_CAPSULE:
    {
        const auto* capsule = static_cast<const btCapsuleShape*>(m_Shape);
        const NxReal r = capsule->getRadius();
        // A cylinder plus two half spheres that make one whole sphere. Radius 1 and half height 1
        // give 2 pi + 4/3 pi, about 10.47.
        return kPi * r * r * 2.0f * capsule->getHalfHeight() + 4.0f / 3.0f * kPi * r * r * r;
    }
    default:
    {
        NxVec3 centre, inertia;
        return NxKitMeshVolume(*this, centre, inertia);
    }
    }
}

NxVec3 NxShape::volumeCentre() const
{
    NxVec3 centre, inertia;
    NxKitMeshVolume(*this, centre, inertia);
    return centre;
}

// The diagonal of the inertia tensor for a mass of 1, so it has to be scaled by the real mass.
NxVec3 NxShape::unitInertia() const
{
    switch (m_Type)
    {
    case NX_SHAPE_BOX:
    {
        const NxVec3 h = static_cast<const KitBox*>(m_Shape)->HalfExtents();
        // With half extents the usual 1/12 becomes 1/3. Half extents (1, 2, 3) give (13/3, 10/3,
        // 5/3).
        return NxVec3(h.y * h.y + h.z * h.z, h.x * h.x + h.z * h.z, h.x * h.x + h.y * h.y) * (1.0f / 3.0f);
    }
    case NX_SHAPE_SPHERE:
    {
        const NxReal r = static_cast<const btSphereShape*>(m_Shape)->getRadius();
        return NxVec3(0.4f * r * r);
    }
    case NX_SHAPE_CAPSULE:
    {
        // A cylinder and two half spheres, each share of mass by its volume.
        const auto* capsule = static_cast<const btCapsuleShape*>(m_Shape);
        const NxReal r = capsule->getRadius();
        const NxReal h = capsule->getHalfHeight();
        const NxReal cylinder = kPi * r * r * 2.0f * h;
        const NxReal ends = 4.0f / 3.0f * kPi * r * r * r;
        const NxReal total = cylinder + ends;
        // A zero radius leaves no volume to share the mass by, and the divisions below would fail.
        if (total <= 0)
            return NxVec3();
        const NxReal mc = cylinder / total;
        const NxReal ms = ends / total;
        // The half spheres sit off centre, so h * h + 0.75 * h * r moves their inertia out to the
        // ends; each one's centre of mass lies 3/8 r beyond its flat face. For r = 1 and h = 1 the
        // shares are 0.6 and 0.4, which gives 0.35 + 0.86 = 1.21 across and 0.46 along.
        const NxReal across = mc * (r * r / 4.0f + h * h / 3.0f) + ms * (0.4f * r * r + h * h + 0.75f * h * r);
        const NxReal along = mc * r * r / 2.0f + ms * 0.4f * r * r;
        return NxVec3(across, along, across);
    }
    default:
    {
        NxVec3 centre, inertia;
        NxKitMeshVolume(*this, centre, inertia);
        return inertia;
    }
    }
}

// ---- The kinds' own sizes.

void NxBoxShape::setDimensions(const NxVec3& halfExtents)
{
    // Zero extents are accepted. Negative or non-finite ones are reported and the old size stays.
    if (!halfExtents.isFinite() || halfExtents.x < 0 || halfExtents.y < 0 || halfExtents.z < 0)
    {
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxBoxShape::setDimensions: invalid dimensions");
        return;
    }
    static_cast<KitBox*>(m_Shape)->Resize(halfExtents);
    // Must follow the resize, since it refreshes the bounds from the new size.
    geometryChanged();
}

NxVec3 NxBoxShape::getDimensions() const
{
    return static_cast<const KitBox*>(m_Shape)->HalfExtents();
}

void NxSphereShape::setRadius(NxReal radius)
{
    if (!NxIsFinite(radius) || radius < 0)
    {
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxSphereShape::setRadius: invalid radius");
        return;
    }
    static_cast<btSphereShape*>(m_Shape)->setUnscaledRadius(radius);
    geometryChanged();
}

NxReal NxSphereShape::getRadius() const
{
    return static_cast<const btSphereShape*>(m_Shape)->getRadius();
}

void NxCapsuleShape::setDimensions(NxReal radius, NxReal height)
{
    if (!NxIsFinite(radius) || !NxIsFinite(height) || radius < 0 || height < 0)
    {
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxCapsuleShape::setDimensions: invalid dimensions");
        return;
    }
    static_cast<KitCapsule*>(m_Shape)->Resize(radius, height);
    geometryChanged();
}

void NxCapsuleShape::setRadius(NxReal radius)
{
    // Passes the current height along, so that both values go through the same check and resize.
    setDimensions(radius, getHeight());
}

void NxCapsuleShape::setHeight(NxReal height)
{
    setDimensions(getRadius(), height);
}

NxReal NxCapsuleShape::getRadius() const
{
    return static_cast<const btCapsuleShape*>(m_Shape)->getRadius();
}

NxReal NxCapsuleShape::getHeight() const
{
    // The geometry stores half the distance between the end centres, so this returns the height as
    // it was set, without the round ends.
    return 2.0f * static_cast<const btCapsuleShape*>(m_Shape)->getHalfHeight();
}
