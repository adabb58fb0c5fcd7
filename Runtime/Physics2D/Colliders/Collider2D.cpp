/*
 * Ties a 2D collider's life to its Box2D fixtures. Activation, loading, moves and property changes
 * lead to Recreate or Create; the derived class's Create asks GetShapeMatrix which body to use and
 * in what space, then hands its shapes to CreateFixtures. DestroyFixtures is the way back, used
 * before each rebuild and on removal. Both ends mark the world as changed and have the rigid body
 * recompute its mass. An empty fixture list is the shared sign that the collider is not in the
 * world, and the queries read it that way.
 */
#include "Runtime/Physics2D/Colliders/Collider2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/CollisionPairTracker.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Scene/Transform/TransformTypes.h"

#include <algorithm>

IMPLEMENT_CLASS_HAS_INIT(Collider2D)

namespace
{
void HandleTransformChanged(Object* receiver, int, MessageData& data)
{
    // The message's integer is the mask of change bits that TransformChanged tests.
    static_cast<Collider2D*>(receiver)->TransformChanged(data.GetInt());
}

void HandleLayersChanged(Object* receiver, int, MessageData&)
{
    static_cast<Collider2D*>(receiver)->LayersChanged();
}

// The rigid body of a game object that may carry fixtures now: not the ignored one, active, with a body.
Rigidbody2D* BodyOf(GameObject* gameObject, const Rigidbody2D* ignore)
{
    if (!gameObject)
        return nullptr;
    auto* body = static_cast<Rigidbody2D*>(gameObject->FindComponentExactClass(ClassID(Rigidbody2D)));
    // A Rigidbody2D that has no Box2D body yet counts as absent, so the search in GetShapeMatrix
    // goes on to the parents.
    if (!body || body == ignore || !gameObject->IsActiveInHierarchy() || !body->GetBody())
        return nullptr;
    return body;
}

Quaternionf ZRotationOf(const Transform& transform)
{
    // Box2D bodies turn about z only, so this is the part of the rotation a body can carry; the
    // rest has to stay in the shape.
    return RotationAboutZ(ZAngleOfRotation(transform.GetRotation()));
}
} // namespace

Collider2D::Collider2D(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_IsTrigger(false), m_ErrorState(kColliderErrorNone), m_Fixtures(kMemDynamicArray)
{
}

Collider2D::~Collider2D()
{
    DestroyFixtures(false);
}

void Collider2D::RefreshQueryKeys(uint64_t now) const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    // Without a transform the keys are marked as missing, and layer and depth are set to 0 so no
    // stale values remain. now is stored with them as the mark of when they were taken.
    m_HasQueryKeys = transform != nullptr;
    m_QueryLayer = gameObject ? gameObject->GetLayer() : 0;
    m_QueryDepth = transform ? transform->GetPosition().z : 0.0f;
    m_QueryKeysCount = now;
}

void Collider2D::InitializeClass()
{
    RegisterMessageCallback(GetClassIDStatic(), kOnTransformChanged, &HandleTransformChanged, kIntMessageParameter);
    RegisterMessageCallback(GetClassIDStatic(), kOnLayersChanged, &HandleLayersChanged, 0);
}

template <class TransferFunction>
void Collider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The order of these calls is the order in the serialized data, and Align pads after the
    // one-byte flag.
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Align();
}
IMPLEMENT_OBJECT_SERIALIZE(Collider2D)

void Collider2D::Reset()
{
    Super::Reset();
    m_Material = PPtr<PhysicsMaterial2D>();
    m_IsTrigger = false;
}

// The common condition for having fixtures: Recreate, CreateFixtures and SetIsTrigger all ask it.
bool Collider2D::CanBuild() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy() && GetEnabled();
}

void Collider2D::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    const GameObject* gameObject = GetGameObjectPtr();
    // Only these load modes build here. Animated properties count as a rebuild of an existing
    // collider, the other two as a fresh start.
    if (gameObject && gameObject->IsActiveInHierarchy() &&
        (loadMode == kDefaultAwakeFromLoad || loadMode == kInstantiateOrCreateFromCodeAwakeFromLoad ||
         loadMode == kDidApplyAnimationProperties))
        Recreate(loadMode == kDidApplyAnimationProperties, nullptr);
}

void Collider2D::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    DestroyFixtures(false);
    if (Physics2DManager* manager = GetPhysics2DManager())
    {
        // Leaving the scene also ends the collider's recorded pairs and its ignored collisions;
        // RemoveFromManager drops the fixtures alone.
        manager->RemoveColliderPairs(*this);
        manager->RemoveIgnoredCollisions(*this);
    }
}

void Collider2D::AddToManager()
{
    // FinishLoading may have built the fixtures already; a second Create would append another set
    // to the list.
    if (m_Fixtures.empty())
        Create(nullptr);
}

void Collider2D::RemoveFromManager()
{
    DestroyFixtures(false);
}

// rebuilding tells the pair tracking that the same collider comes straight back. ignore names a
// rigid body that must not be chosen, so the shapes go to the next one up or to the ground. A
// collider that may not build loses its fixtures, and that is not reported as a rebuild.
void Collider2D::Recreate(bool rebuilding, const Rigidbody2D* ignore)
{
    if (CanBuild())
    {
        DestroyFixtures(rebuilding);
        Create(ignore);
    }
    else
        DestroyFixtures(false);
}

void Collider2D::DestroyFixtures(bool rebuilding)
{
    if (!m_Fixtures.empty())
    {
        Physics2DManager* manager = GetPhysics2DManager();
        if (manager)
            manager->InvalidateColliderPairs(*this, rebuilding ? kColliderPairRebuilt : kColliderPairNone);
        // Without a world (module shut down) Box2D freed the fixtures already.
        b2Body* body = m_Fixtures[0]->GetBody();
        if (GetPhysics2DWorld())
        {
            for (b2Fixture* fixture : m_Fixtures)
                fixture->GetBody()->DestroyFixture(fixture);
            NotePhysics2DWorldChanged();
            // Called once after the loop, not per fixture. The ground body has no Rigidbody2D and
            // so no mass to recompute.
            if (Rigidbody2D* rigidbody = GetRigidbody2D(*body))
                rigidbody->RecomputeMassData();
        }
        m_Fixtures.clear_dealloc();
    }
    // Reset even when there were no fixtures, because a failed Create leaves an error and an empty
    // list.
    m_ErrorState = kColliderErrorNone;
}

void Collider2D::CreateFixtures(b2FixtureDef& def, b2Body* body, const dynamic_array<b2Shape*>* shapes)
{
    // body may be null, for instance when there is no ground body to attach to; the fixture list
    // then stays empty.
    if (!body || !CanBuild())
        return;
    float friction = 0.4f;
    float bounciness = 0.0f;
    const PhysicsMaterial2D* material = m_Material;
    // The collider's own material comes first, then the project's default, and the constants above
    // apply when neither exists.
    if (!material)
        if (const Physics2DSettings* settings = GetPhysics2DSettings())
            material = settings->GetDefaultMaterial();
    if (material)
    {
        friction = material->GetFriction();
        bounciness = material->GetBounciness();
    }
    def.friction = friction;
    def.restitution = bounciness;
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    // Every collider's density is kColliderDensity (1), which only our mass
    // data reads: Box2D sees 0, so it never computes inertia of its own
    // (which it asserts positive, and rounding can make it not).
    def.density = 0.0f;
    def.isSensor = m_IsTrigger;
    // With a list, def.shape is replaced for each fixture and the other settings are shared.
    // Without one, the caller has already set def.shape.
    if (shapes)
    {
        m_Fixtures.reserve(shapes->size());
        for (b2Shape* shape : *shapes)
        {
            def.shape = shape;
            m_Fixtures.push_back(body->CreateFixture(&def));
        }
    }
    else
        m_Fixtures.push_back(body->CreateFixture(&def));
    NotePhysics2DWorldChanged();
    if (Rigidbody2D* rigidbody = GetRigidbody2D(*body))
        rigidbody->RecomputeMassData();
}

void Collider2D::GetShapeMatrix(b2Body*& body, Matrix4x4f& matrix, const Rigidbody2D* ignore) const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    // With no transform there is nothing to place the shape by: it goes to the ground body
    // unchanged.
    if (!transform)
    {
        body = GetPhysics2DGroundBody();
        matrix.SetIdentity();
        return;
    }
    Matrix4x4f local;
    transform->GetLocalToWorldMatrix(local);
    if (Rigidbody2D* own = BodyOf(gameObject, ignore))
    {
        // Riding on its own body: only the scale (and rotations about x and y) stays.
        Matrix4x4f inverseRotation;
        inverseRotation.SetTRInverse(Vector3f(), ZRotationOf(*transform));
        local.SetPosition(Vector3f());
        // The body already carries position and z angle, so both are taken out. A transform turned
        // 30 degrees about z with scale (2, 1) leaves just the scale (2, 1); keeping the rotation
        // would apply it twice.
        MultiplyMatrices4x4(&inverseRotation, &local, &matrix);
        body = own->GetBody();
        return;
    }
    // Walks upwards and stops at the first ancestor with a usable body, so the nearest one wins.
    for (Transform* parent = transform->GetParent(); parent; parent = parent->GetParent())
    {
        if (Rigidbody2D* ancestor = BodyOf(parent->GetGameObjectPtr(), ignore))
        {
            Matrix4x4f inversePose;
            // The child's world matrix becomes relative to the ancestor's pose: with an unrotated
            // parent at (5, 0) and the child at (7, 1), the shape sits at (2, 1) on the body.
            inversePose.SetTRInverse(parent->GetPosition(), ZRotationOf(*parent));
            MultiplyMatrices4x4(&inversePose, &local, &matrix);
            body = ancestor->GetBody();
            return;
        }
    }
    // No body in the hierarchy: the shape is fixed to the ground by its world matrix.
    matrix = local;
    body = GetPhysics2DGroundBody();
}

void Collider2D::SetIsTrigger(bool trigger)
{
    if (trigger == m_IsTrigger)
        return;
    m_IsTrigger = trigger;
    // An inactive or disabled collider only stores the flag; CreateFixtures reads it when the
    // fixtures are next made.
    if (CanBuild())
        Recreate(true, nullptr);
}

PhysicsMaterial2D* Collider2D::GetSharedMaterial() const
{
    return m_Material;
}

void Collider2D::SetSharedMaterial(InstanceID material)
{
    // Only the reference changes here. Friction and bounciness are read in CreateFixtures, so the
    // next rebuild takes them over.
    if (m_Material.GetInstanceID() != material)
        m_Material.SetInstanceID(material);
}

Rigidbody2D* Collider2D::GetAttachedRigidbody() const
{
    // The answer comes from the fixtures, not from the hierarchy, so a collider without fixtures
    // has no attached body.
    if (m_Fixtures.empty())
        return nullptr;
    b2Body* body = m_Fixtures[0]->GetBody();
    return body->GetType() == b2_staticBody ? nullptr : GetRigidbody2D(*body);
}

AABB Collider2D::GetBounds() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    const Vector3f position = transform ? transform->GetPosition() : Vector3f();
    // Without fixtures the bounds are a point at the transform's position.
    if (m_Fixtures.empty())
        return AABB(position, Vector3f());
    b2AABB total;
    bool first = true;
    for (b2Fixture* fixture : m_Fixtures)
    {
        const b2Shape* shape = fixture->GetShape();
        const b2Transform& pose = fixture->GetBody()->GetTransform();
        for (int child = 0; child < shape->GetChildCount(); ++child)
        {
            b2AABB box;
            shape->ComputeAABB(&box, pose, child);
            // Box2D widens the boxes of edges and polygons by the shape's radius. Taking it off
            // again gives the real outline: with a radius of 0.01, a box 1 wide is computed as
            // 1.02 and comes back as 1.
            if (shape->GetType() == b2Shape::e_edge || shape->GetType() == b2Shape::e_polygon)
            {
                const b2Vec2 skin(shape->m_radius, shape->m_radius);
                box.lowerBound += skin;
                box.upperBound -= skin;
            }
            // b2AABB does not initialise itself, so the first box has to be assigned before others
            // can be combined with it.
            if (first)
                total = box;
            else
                total.Combine(box);
            first = false;
        }
    }
    // Fixtures whose shapes have no children (an empty chain) bound nothing.
    if (first)
        return AABB(position, Vector3f());
    const b2Vec2 center = total.GetCenter();
    const b2Vec2 extents = total.GetExtents();
    // The box is flat: it takes its z from the transform and has no depth.
    return AABB(Vector3f(center.x, center.y, position.z), Vector3f(extents.x, extents.y, 0.0f));
}

bool Collider2D::OverlapPoint(const Vector2f& point) const
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy() || !IsFinite(point.x) || !IsFinite(point.y))
        return false;
    // One fixture containing the point is enough. A collider without fixtures contains no point.
    for (b2Fixture* fixture : m_Fixtures)
    {
        if (fixture->GetShape()->TestPoint(fixture->GetBody()->GetTransform(), b2Vec2(point.x, point.y)))
            return true;
    }
    return false;
}

void Collider2D::Refilter()
{
    if (!m_Fixtures.empty())
        m_Fixtures[0]->Refilter();
}

void Collider2D::TransformChanged(int mask)
{
    const Physics2DManager* manager = GetPhysics2DManager();
    // Before the collider is added there is nothing to move, and the manager can switch these
    // messages off for a time.
    if (!IsAddedToManager() || (manager && !manager->AreTransformMessagesEnabled()))
        return;
    if (mask & kParentChanged)
    {
        // After a change of parent the body may be another one. If so, the rebuild here covers any
        // movement too, and the return avoids doing it twice.
        if (GetAttachedRigidbody() != FindRigidbody2D(GetGameObjectPtr(), nullptr))
        {
            Recreate(true, nullptr);
            return;
        }
    }
    // The transform is baked into the shape's vertices when it is created, so a move, turn or
    // scaling needs new fixtures.
    if (mask & (kScaleChanged | kPositionChanged | kRotationChanged))
        Recreate(true, nullptr);
}
