/*
 * Checks how collider components become shapes in the physics scene and how those shapes answer
 * queries. A test builds game objects with Make, changes a transform or a component, and reads the
 * resulting kit shape back through ShapeOf. No test here steps the simulation, so each expected
 * change must reach the shape directly from the setter, the transform or the component that was
 * added. The fixture supplies the scene, the physics settings and the captured log, so a test that
 * swaps the main scene has to put it back.
 */
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cmath>
#include <limits>

namespace
{

// A box of version 1, which stored half sizes.
struct StoredOldBox
{
    PPtr<Object> gameObject;
    PPtr<Object> material;
    bool isTrigger = false;
    bool enabled = true;
    // Three different half sizes, so that a swapped axis would show. Doubled, they give the size
    // (1, 2, 4) that the test expects.
    Vector3f extents = Vector3f(0.5f, 1, 2);
    Vector3f center = Vector3f(0, 0, 0);

    static const char* GetTypeString() { return "BoxCollider"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version number ends up in the type tree, where it lets a reader tell this layout
        // from a later one.
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(material, "m_Material");
        transfer.Transfer(isTrigger, "m_IsTrigger");
        transfer.Transfer(enabled, "m_Enabled");
        // The two flags before this leave the stream off a four-byte boundary, and the padding
        // restores it for the floats that follow. The writer must pad exactly where the reader
        // expects it, or the values after it shift.
        transfer.Align();
        transfer.Transfer(extents, "m_Extents");
        transfer.Transfer(center, "m_Center");
    }
};

// Compares axis by axis, so a failure shows which component is off.
void ExpectNear(const NxVec3& actual, const Vector3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-5f)
{
    // Converts to the kit's vector so that both overloads share one comparison.
    ExpectNear(NxVec3(actual.x, actual.y, actual.z), expected, tolerance);
}
} // namespace

// The kit reports a box by its half sizes and a capsule by the length between its two cap centres,
// so the expected numbers differ from the component's own size and height.
TEST_F(PhysicsTest, PrimitiveSizesCarryTheWorldScale)
{
    GameObject* box = Make("Box", Vector3f(0, 0, 0), "BoxCollider");
    box->GetTransform().SetLocalScale(Vector3f(2, -3, 0.5f));
    // A unit box has half sizes of 0.5. Scaled by (2, -3, 0.5) that gives (1, 1.5, 0.25), with the
    // sign of the mirrored axis dropped.
    ExpectNear(ShapeOf(box)->isBox()->getDimensions(), Vector3f(1, 1.5f, 0.25f));

    GameObject* sphere = Make("Sphere", Vector3f(5, 0, 0), "SphereCollider");
    sphere->GetTransform().SetLocalScale(Vector3f(1, 4, 2));
    // A sphere can't be stretched, so the largest scale of the three axes counts: 0.5 * 4 = 2.
    EXPECT_FLOAT_EQ(ShapeOf(sphere)->isSphere()->getRadius(), 2.0f);

    GameObject* capsule = Make("Capsule", Vector3f(10, 0, 0), "CapsuleCollider");
    CapsuleCollider* collider = Get<CapsuleCollider>(capsule);
    collider->SetRadius(0.5f);
    collider->SetHeight(1.0f);
    EXPECT_FLOAT_EQ(ShapeOf(capsule)->isCapsule()->getRadius(), 0.5f);
    // The total height of 1 less the two caps of 0.5 leaves nothing, and the height is held at a
    // tiny positive value instead of zero.
    EXPECT_FLOAT_EQ(ShapeOf(capsule)->isCapsule()->getHeight(), 0.00001f);
    collider->SetHeight(3.0f);
    // 3 - 2 * 0.5 = 2.
    EXPECT_FLOAT_EQ(ShapeOf(capsule)->isCapsule()->getHeight(), 2.0f);

    // Whatever the direction, the height takes the y scale and the radius the larger of x and z.
    collider->SetDirection(0);
    // The radius becomes 0.5 * 5 = 2.5. The height stays 3 * 1, and 3 - 2 * 2.5 is negative, so
    // the lower bound applies again.
    capsule->GetTransform().SetLocalScale(Vector3f(1, 1, 5));
    EXPECT_FLOAT_EQ(ShapeOf(capsule)->isCapsule()->getRadius(), 2.5f);
    EXPECT_FLOAT_EQ(collider->GetScaledHeight(), 0.00001f);
}

TEST_F(PhysicsTest, ABoxOfVersionOneDoublesItsStoredExtents)
{
    GameObject* box = Make("Box", Vector3f(0, 0, 0), "BoxCollider");
    StoredOldBox stored;
    TypeTree tree;
    // The tree describes the old layout under the name of the real component. The safe read
    // matches the bytes against this tree, which is how it can notice the old version and convert
    // the extents.
    BuildValueTypeTree(stored, tree, "BoxCollider");
    ByteVector bytes(kMemTempAlloc);
    WriteValueInto(stored, bytes);
    ReadObjectSafe(*Get<BoxCollider>(box), tree, bytes);
    EXPECT_EQ(Get<BoxCollider>(box)->GetSize(), Vector3f(1, 2, 4));
}

// The fit happens when the collider is added, so the mesh and its bounds have to be in place on
// the MeshFilter first.
TEST_F(PhysicsTest, ANewCapsuleFitsTheMeshBounds)
{
    GameObject* gameObject = Make("Fitted", Vector3f(0, 0, 0), "MeshFilter");
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    // The AABB takes a centre and half sizes. The capsule gets the larger of x and z as its
    // radius, 0.3, and twice the y half size as its height, 2. The box gets all three doubled:
    // (0.6, 2, 0.4).
    mesh->SetBounds(AABB(Vector3f(0, 0.5f, 0), Vector3f(0.3f, 1, 0.2f)));
    Get<MeshFilter>(gameObject)->SetSharedMesh(mesh);
    AddComponentsByName(*gameObject, "CapsuleCollider", "BoxCollider", nullptr);
    CapsuleCollider* capsule = Get<CapsuleCollider>(gameObject);
    EXPECT_FLOAT_EQ(capsule->GetRadius(), 0.3f);
    EXPECT_FLOAT_EQ(capsule->GetHeight(), 2.0f);
    EXPECT_EQ(capsule->GetCenter(), Vector3f(0, 0.5f, 0));
    EXPECT_EQ(Get<BoxCollider>(gameObject)->GetSize(), Vector3f(0.6f, 2, 0.4f));
    // The test made the mesh itself, so it also destroys it.
    DestroyObjectImmediateChecked(mesh, true);
}

TEST_F(PhysicsTest, SkeletonsForContinuousDetectionHaveTheirShapesCorners)
{
    GameObject* box = Make("Box", Vector3f(0, 0, 0), "BoxCollider");
    GameObject* sphere = Make("Sphere", Vector3f(5, 0, 0), "SphereCollider");
    GameObject* capsule = Make("Capsule", Vector3f(10, 0, 0), "CapsuleCollider");
    const struct
    {
        GameObject* gameObject;
        // The expected counts are those of closed triangle surfaces, where triangles = 2 *
        // (vertices - 2): 8 corners give 12, 6 give 8 and 10 give 16.
        NxU32 vertices, triangles;
    } cases[] = {{box, 8, 12}, {sphere, 6, 8}, {capsule, 10, 16}};
    for (const auto& c : cases)
    {
        AddComponentsByName(*c.gameObject, "Rigidbody", nullptr);
        // Mode 1 is set after the shape already exists, so the skeleton has to be added to a live
        // shape.
        Get<Rigidbody>(c.gameObject)->SetCollisionDetectionMode(1);
        NxCCDSkeleton* skeleton = ShapeOf(c.gameObject)->getCCDSkeleton();
        // The skeleton is dereferenced next, so a missing one must end the test here.
        ASSERT_NE(skeleton, nullptr) << c.gameObject->GetName();
        EXPECT_EQ(skeleton->getNbVertices(), c.vertices);
        EXPECT_EQ(skeleton->getNbTriangles(), c.triangles);
    }
    // Half the box: corners at 0.25.
    EXPECT_FLOAT_EQ(ShapeOf(box)->getCCDSkeleton()->getVertices()[0].x, -0.25f);
    // Going back to mode 0 must also take the skeleton off the shape.
    Get<Rigidbody>(box)->SetCollisionDetectionMode(0);
    EXPECT_EQ(ShapeOf(box)->getCCDSkeleton(), nullptr);
}

TEST_F(PhysicsTest, BoundsOfADisabledColliderAreAZeroBoxAtItsTransform)
{
    GameObject* parent = Make("Parent", Vector3f(1, 2, 3));
    parent->GetTransform().SetLocalScale(Vector3f(2, 2, 2));
    GameObject* child = Make("Child", Vector3f(1, 2, 3), "SphereCollider");
    // With the local position kept, the child is then placed at local (1, 0, 0). The parent's
    // scale of 2 turns that into world (1 + 2 * 1, 2, 3) = (3, 2, 3), and the radius into 0.5 * 2
    // = 1.
    child->GetTransform().SetParent(&parent->GetTransform(), Transform::kLocalPositionStays);
    child->GetTransform().SetLocalPosition(Vector3f(1, 0, 0));
    SphereCollider* sphere = Get<SphereCollider>(child);
    AABB bounds = sphere->GetWorldBounds();
    ExpectNear(bounds.GetCenter(), Vector3f(3, 2, 3));
    ExpectNear(bounds.GetExtent(), Vector3f(1, 1, 1));

    sphere->SetEnabled(false);
    EXPECT_EQ(sphere->GetShape(), nullptr);
    // There is no shape left to ask, so the bounds fall back to the transform's position with no
    // extent.
    bounds = sphere->GetWorldBounds();
    ExpectNear(bounds.GetCenter(), Vector3f(3, 2, 3));
    EXPECT_EQ(bounds.GetExtent(), Vector3f(0, 0, 0));
}

// The actor group of a static collider depends on which messages the scripts on its game object
// want. The reporter component stands in for such a script, with its wishes set through bits.
TEST_F(PhysicsTest, AStaticCollidersActorGroupFollowsItsScripts)
{
    GameObject* wall = Make("Wall", Vector3f(0, 0, 0), "BoxCollider");
    AddComponentsByName(*wall, "WorldParticleCollider", nullptr);
    auto* reporter = static_cast<InterestReporter*>(wall->FindComponentExactClass(ClassID(WorldParticleCollider)));
    const struct
    {
        uint32_t bits;
        // Bit 1 decides before bit 2: both together give group 2, the same as bit 1 alone.
        NxActorGroup group;
    } cases[] = {{1, 2}, {2, 1}, {0, 0}, {3, 2}};
    for (const auto& c : cases)
    {
        reporter->bits = c.bits;
        // Changing bits on the reporter does not reach the game object by itself. Recomputing the
        // mask is what passes the change on to the actor.
        wall->UpdateSupportedMessageMask();
        EXPECT_EQ(ShapeOf(wall)->getActor().getGroup(), c.group) << c.bits;
    }
}

TEST_F(PhysicsTest, IllegalSizesPosesAndAMissingSceneAreReported)
{
    GameObject* box = Make("Box", Vector3f(0, 0, 0), "BoxCollider");
    Get<BoxCollider>(box)->SetSize(Vector3f(std::numeric_limits<float>::infinity(), 1, 1));
    // Switching the collider off and on makes it build its shape anew from the infinite size. The
    // attempt must be refused with a message and leave no shape.
    Get<Collider>(box)->SetEnabled(false);
    Get<Collider>(box)->SetEnabled(true);
    EXPECT_TRUE(LogContains(
        "This collider has some illegal parameters. Choose 'Reset' in the component popup menu to fix it."));
    EXPECT_EQ(ShapeOf(box), nullptr);

    // A pose beyond the floats: a far child of a hugely scaled body.
    GameObject* body = Make("Body", Vector3f(0, 5, 0), "Rigidbody");
    body->GetTransform().SetLocalScale(Vector3f(1e30f, 1, 1));
    GameObject* child = Make("Child", Vector3f(0, 0, 0));
    child->GetTransform().SetParent(&body->GetTransform(), Transform::kLocalPositionStays);
    // The world x would be 1e30 * 1e30 = 1e60, far above the largest float of about 3.4e38, so it
    // becomes infinity. The collider is added only afterwards, so that its creation meets this
    // pose.
    child->GetTransform().SetLocalPosition(Vector3f(1e30f, 0, 0));
    AddComponentsByName(*child, "SphereCollider", nullptr);
    EXPECT_TRUE(LogContains("Invalid parameter because it was infinity or nan."));
    EXPECT_EQ(ShapeOf(child), nullptr);

    NxScene* scene = GetMainScene();
    // The scene is missing only while the capsule is made. It is put back before the check, so
    // whatever runs later finds it again.
    physics_module_detail::SetMainScene(nullptr);
    Make("Lost", Vector3f(0, 0, 0), "CapsuleCollider");
    physics_module_detail::SetMainScene(scene);
    EXPECT_TRUE(LogContains("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?"));
}

TEST_F(PhysicsTest, ColliderRaycastHitsTheTopFaceAndFollowsTheTransform)
{
    GameObject* box = Make("Box", Vector3f(0, 1, 0), "BoxCollider");
    box->GetTransform().SetLocalScale(Vector3f(2, 2, 2));
    Collider* collider = Get<Collider>(box);
    const Ray down(Vector3f(0, 10, 0), Vector3f(0, -1, 0));
    RaycastHit hit;
    // An infinite length is a valid ray length here. The box is centred at y = 1 with a half size
    // of 1, so the ray from y = 10 meets the top face at y = 2 after 8 units.
    ASSERT_TRUE(collider->Raycast(down, std::numeric_limits<float>::infinity(), hit));
    ExpectNear(hit.point, Vector3f(0, 2, 0));
    ExpectNear(hit.normal, Vector3f(0, 1, 0));
    EXPECT_NEAR(hit.distance, 8.0f, 1e-5f);
    EXPECT_EQ(hit.collider, collider);
    // A length of 7 ends one unit short of the face.
    EXPECT_FALSE(collider->Raycast(down, 7.0f, hit));

    // A move of the transform counts for the next query without a simulation step: the top face is
    // now at 3 + 1 = 4.
    box->GetTransform().SetPosition(Vector3f(0, 3, 0));
    ASSERT_TRUE(collider->Raycast(down, 100.0f, hit));
    ExpectNear(hit.point, Vector3f(0, 4, 0));

    collider->SetEnabled(false);
    EXPECT_FALSE(collider->Raycast(down, 100.0f, hit));
}

// The same ray and collider are used twice, and only the trigger flag differs, so the global
// setting must affect triggers alone.
TEST_F(PhysicsTest, TriggersIgnoreRaysWhenRaysDoNotHitTriggers)
{
    physics->SetRaycastsHitTriggers(false);
    GameObject* zone = Make("Zone", Vector3f(0, 0, 0), "SphereCollider");
    Collider* collider = Get<Collider>(zone);
    collider->SetTrigger(true);
    const Ray down(Vector3f(0, 10, 0), Vector3f(0, -1, 0));
    RaycastHit hit;
    EXPECT_FALSE(collider->Raycast(down, 100.0f, hit));
    collider->SetTrigger(false);
    EXPECT_TRUE(collider->Raycast(down, 100.0f, hit));
}

// Managed code reads this struct by its memory layout, so the order and sizes of the fields are
// fixed. Two vectors of 12 bytes, two 4-byte fields and an 8-byte uv put the collider at 40, and
// its 8 bytes bring the total to 48.
TEST_F(PhysicsTest, RaycastHitMatchesTheManagedLayout)
{
    EXPECT_EQ(offsetof(RaycastHit, point), 0u);
    EXPECT_EQ(offsetof(RaycastHit, normal), 12u);
    EXPECT_EQ(offsetof(RaycastHit, faceID), 24u);
    EXPECT_EQ(offsetof(RaycastHit, distance), 28u);
    EXPECT_EQ(offsetof(RaycastHit, uv), 32u);
    EXPECT_EQ(offsetof(RaycastHit, collider), 40u);
    EXPECT_EQ(sizeof(RaycastHit), 48u);
}

TEST_F(PhysicsTest, AStaticColliderReparentedUnderABodyMovesOntoItsActor)
{
    GameObject* body = Make("Body", Vector3f(0, 5, 0), "Rigidbody");
    GameObject* box = Make("Box", Vector3f(1, 5, 0), "BoxCollider");
    // The actor of a static collider carries no Rigidbody in userData, while the actor of a body
    // points back to its component.
    EXPECT_EQ(ShapeOf(box)->getActor().userData, nullptr);
    box->GetTransform().SetParent(&body->GetTransform());
    ASSERT_NE(ShapeOf(box), nullptr);
    EXPECT_EQ(ShapeOf(box)->getActor().userData, Get<Rigidbody>(body));
    EXPECT_EQ(Get<Collider>(box)->GetAttachedRigidbody(), Get<Rigidbody>(body));
    // The box keeps its place in the world, so its pose on the body's actor is (1, 5, 0) - (0, 5,
    // 0).
    ExpectNear(ShapeOf(box)->getLocalPose().t, Vector3f(1, 0, 0));
}

TEST_F(PhysicsTest, ARaycastColliderIsASweptCapsulePointingDownFromItsCentre)
{
    struct Case
    {
        const char* what;
        float length, scaleY;
        float height;
        // Half the scaled length below the origin: 2 * 3 = 6 gives a centre at y = -3. A negative
        // length keeps a positive height and puts the centre above instead.
        Vector3f middle;  // the capsule's centre in the world, the game object at the origin
    } cases[] = {
        {"length 2", 2, 1, 2, {0, -1, 0}},
        {"scaled by 3 in y", 2, 3, 6, {0, -3, 0}},
        {"scaled by 0 in y", 2, 0, 0.00001f, {0, 0, 0}},
        {"a negative length", -2, 1, 2, {0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        GameObject* ray = Make("Ray", Vector3f(0, 0, 0), "RaycastCollider");
        RaycastCollider* collider = Get<RaycastCollider>(ray);
        // The scale and the length are changed on a live shape, so both must update the capsule
        // without a Recreate.
        ray->GetTransform().SetLocalScale(Vector3f(1, c.scaleY, 1));
        collider->SetLength(c.length);
        NxCapsuleShape* capsule = ShapeOf(ray)->isCapsule();
        ASSERT_NE(capsule, nullptr) << c.what;
        EXPECT_FLOAT_EQ(capsule->getHeight(), c.height) << c.what;
        EXPECT_FLOAT_EQ(capsule->getRadius(), 0.00001f) << c.what;
        EXPECT_EQ(capsule->getFlags(), static_cast<NxU32>(NX_SWEPT_SHAPE)) << c.what;
        ExpectNear(ShapeOf(ray)->getGlobalPosition(), c.middle, 1e-4f);
        DestroyObjectImmediateChecked(ray, false);
    }

    // The trigger flag when the shape is made sets the radius; a later change keeps it until then.
    GameObject* trigger = Make("Trigger", Vector3f(0, 0, 0), "RaycastCollider");
    RaycastCollider* triggerCollider = Get<RaycastCollider>(trigger);
    triggerCollider->SetTrigger(true);
    EXPECT_FLOAT_EQ(ShapeOf(trigger)->isCapsule()->getRadius(), 0.00001f);
    triggerCollider->Recreate();
    EXPECT_FLOAT_EQ(ShapeOf(trigger)->isCapsule()->getRadius(), 0.05f);

    // A body leaves the ray out of its mass: a ray off to the side does not move the centre of mass.
    GameObject* body = Make("Body", Vector3f(5, 0, 0), "Rigidbody", "BoxCollider");
    GameObject* wheelRay = Make("WheelRay", Vector3f(8, 0, 0), "RaycastCollider");
    wheelRay->GetTransform().SetParent(&body->GetTransform());
    // Without this the check of the centre of mass would prove nothing, as a ray that never joined
    // the body could not move it either.
    ASSERT_EQ(Get<RaycastCollider>(wheelRay)->GetAttachedRigidbody(), body->QueryComponent<Rigidbody>());
    ExpectNear(body->QueryComponent<Rigidbody>()->GetActor()->getCMassLocalPosition(), Vector3f(0, 0, 0));
}
