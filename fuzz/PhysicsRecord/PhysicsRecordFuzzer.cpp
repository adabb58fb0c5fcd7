// A stored physics record. The first byte picks the reader (bits 0-1: native,
// swapped or the type-tree checked reader with the code's own tree) and the
// class (bits 2-5: the physics manager, a box, sphere or capsule collider, a
// rigid body, a constant force, a rigid body of version 1 read through its
// stored tree, a physic material, a mesh collider, given a small mesh when
// its own reference names none, one of the five joints, or a raycast collider); the rest is the record. A manager goes into its slot and is
// finished (its settings reach the kit); a collider is put on a game object
// under a body and beside a static floor, stepped, ray-cast, its bounds asked,
// every scene query run across the world, disabled and enabled again; a body
// (with a constant force) falls onto the floor, is pushed, queried and swept,
// put to sleep, deactivated and activated; a physic
// material becomes the default, is given to a falling ball, which is
// stepped, and instanced for it; a joint (hinge, fixed, spring, character or
// configurable) binds a falling box to the world and then to another box, is
// stepped, given a low break force, changed through its setters, deactivated
// and activated, and outlives the other box; an interactive cloth (selector
// 15, second byte 2; given a small grid when its mesh names none) or a cloth
// renderer beside a default cloth (second byte 3) is built over a box, pulled,
// stepped, drawn, hidden, disabled and enabled; a wheel (second byte 4)
// drives a car; a terrain collider (second byte 5) is built over a real
// terrain data (its data given when the record's names none), ball-dropped on,
// ray-cast, moved, turned, rebuilt without trees, and released by its data
// going; a skinned cloth (second byte 6) on a small skinned mesh is skinned,
// stepped in its cloth scene, given its coefficients back, faded and
// released; all is then destroyed with its game objects.

#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/CharacterController.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Physics/Components/ClothRenderer.h"
#include "Runtime/Physics/Components/SkinnedCloth.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Physics/Components/TerrainCollider.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Physics/Components/WheelCollider.h"
#include "Runtime/Physics/Components/ConstantForce.h"
#include "Runtime/Physics/Components/Joints.h"
#include "Runtime/Physics/Components/MeshCollider.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/Queries/PhysicsQueries.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "Tests/Physics/StoredBodyVersion1.h"
#include "Tests/Physics/StoredControllerVersion1.h"

#include <cmath>
#include <vector>

namespace
{
// Reads the record into a manager of its own and lends it the global slot for a short run, so code
// that looks the manager up there finds the record's settings. The kit's own manager is put back
// and reset before returning, because later inputs share it.
void UseManager(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    PhysicsManager* physics = NewResetObject<PhysicsManager>();
    ReadStoredRecord(*physics, reader, data, size);
    physics->CheckConsistency();
    // The old occupant is fetched before the slot is overwritten; otherwise there would be nothing
    // to restore. It may be null, which is why the reset at the end is guarded.
    Object* previous = GetManagerFromSlot(kManagerSlotPhysicsManager);
    SetManagerInSlot(kManagerSlotPhysicsManager, physics);
    // Finishing comes after the slot is set, so whatever it looks up through the slot is this
    // manager and not the previous one.
    physics->FinishLoading(kDidLoadFromDisk);
    GameObject* ball = CreateGameObject("ball", "Transform", "SphereCollider", "Rigidbody", nullptr);
    ball->GetTransform().SetPosition(Vector3f(0, 2, 0));
    for (int i = 0; i < 3; ++i)
        physics->FixedUpdate();
    physics->GetIgnoreLayerCollision(3, 4);
    // The ball goes while the manager it was stepped under still holds the slot. Restoring the
    // slot first would have it torn down under a different manager.
    DestroyGameObjectHierarchy(*ball);
    SetManagerInSlot(kManagerSlotPhysicsManager, previous);
    DestroyOneObject(physics);
    // Back to the kit's own values for the next input.
    if (previous)
        static_cast<PhysicsManager*>(previous)->Reset();
}

// Every scene query across the world the record made.
void QueryScene(PhysicsManager& physics)
{
    RaycastHit hit;
    const Vector3f down(0, -1, 0);
    // ~0u sets every bit of the layer mask, so no layer is filtered out of these queries.
    physics.RaycastAny(Vector3f(0.3f, 20, 0.2f), down, INFINITY, ~0u);
    physics.RaycastClosest(Vector3f(0.3f, 20, 0.2f), down, INFINITY, hit, ~0u);
    physics.RaycastAll(Vector3f(-20, 3, 0), Vector3f(1, 0, 0), 100, ~0u);
    // Both end points are equal, so the capsule shrinks to a sphere of radius 0.5. The sweep below
    // uses a true capsule, with ends 2 units apart, moving sideways.
    physics.CapsuleCast(Vector3f(0, 20, 0), Vector3f(0, 20, 0), 0.5f, down, INFINITY, hit, ~0u);
    physics.CapsuleCastAll(Vector3f(-20, 2, 0), Vector3f(-20, 4, 0), 0.3f, Vector3f(1, 0, 0), 100, ~0u);
    physics.CheckSphere(Vector3f(0, 3, 0), 1.5f, ~0u);
    physics.CheckCapsule(Vector3f(-1, 3, 0), Vector3f(1, 3, 0), 0.5f, ~0u);
    physics.OverlapSphere(Vector3f(0, 2, 0), 4, ~0u);
}

// Runs one collider class through its life on a child of a rigid body. The class must derive from
// Collider, since the new object is cast without a check. The record is read and made consistent
// before the collider is attached, so attaching starts from the stored values rather than the
// reset ones.
void UseCollider(int classID, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* floor = CreateGameObject("floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetLocalScale(Vector3f(10, 1, 10));
    GameObject* body = CreateGameObject("body", "Transform", "Rigidbody", nullptr);
    body->GetTransform().SetPosition(Vector3f(0, 3, 0));
    // The collider sits on a child with no body of its own, so the rigid body has to be found on
    // the parent.
    GameObject* holder = CreateGameObject("holder", "Transform", nullptr);
    holder->GetTransform().SetParent(&body->GetTransform());

    auto* collider = static_cast<Collider*>(NewResetObject(classID));
    ReadStoredRecord(*collider, reader, data, size);
    collider->CheckConsistency();
    Mesh* wedge = nullptr;
    auto* meshCollider = dynamic_object_cast<MeshCollider>(collider);
    // The cast gives null for the other collider classes, so wedge stays null for them, and also
    // for a mesh collider whose stored reference resolves to a mesh.
    if (meshCollider && !meshCollider->GetSharedMesh())
    {
        wedge = NewResetObject<Mesh>();
        const Vector3f points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        wedge->SetVertices(points, 4);
        const uint32_t triangles[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
        wedge->SetTriangles(triangles, 12, 0);
        meshCollider->SetSharedMesh(wedge->GetInstanceID());
    }
    holder->AttachComponent(*collider);

    PhysicsManager& physics = GetPhysicsManager();
    for (int i = 0; i < 3; ++i)
        physics.FixedUpdate();
    RaycastHit hit;
    collider->Raycast(Ray(Vector3f(0, 20, 0), Vector3f(0, -1, 0)), 100.0f, hit);
    collider->GetWorldBounds();
    QueryScene(physics);
    float distance = 0;
    collider->ClosestPointOnBounds(Vector3f(1, 1, 1), distance);
    // Switching off and on again makes the collider leave the scene and come back with the
    // record's values still in it.
    collider->SetEnabled(false);
    collider->SetEnabled(true);
    // The scale differs on each axis, (2, 0.5, 1), which a sphere or capsule cannot follow
    // exactly; the next step runs with the collider already resized.
    holder->GetTransform().SetLocalScale(Vector3f(2, 0.5f, 1));
    physics.FixedUpdate();
    // Destroying the body takes the holder and the collider with it. The wedge is destroyed last,
    // so the collider never outlives the mesh it refers to.
    DestroyGameObjectHierarchy(*body);
    DestroyGameObjectHierarchy(*floor);
    if (wedge)
        DestroyOneObject(wedge);
}
// Reads an old layout by pairing the raw bytes with a type tree built from StoredBodyVersion1, so
// the fields are matched against the stored layout and not the one Rigidbody has now. The chosen
// reader plays no part here.
void ReadVersion1Body(Rigidbody& body, const uint8_t* data, size_t size)
{
    // The tree is built on the first call and kept for the life of the process, since it depends
    // only on the type and not on the input. The proxy walks a sample record to note its fields;
    // the sample is no longer needed once the lambda returns.
    static TypeTree* tree = [] {
        auto* built = new TypeTree();
        StoredBodyVersion1 stored;
        ProxyTransfer proxy(*built, kReadWriteFromSerializedFile, &stored, static_cast<int>(sizeof(stored)));
        proxy.TransferWithTypeString(stored, "Base", "Rigidbody");
        return built;
    }();
    MemoryCacheReader memory(data, size, 256, "FuzzStream");
    SafeBinaryRead read;
    // The same size bounds both the read and the memory behind it, so the stream covers just the
    // record and not the selector bytes before it.
    read.Start(*tree, 0, size, kReadWriteFromSerializedFile).Open(&memory, 0, size);
    body.TransferWithSafeBinaryRead(read);
    // The cache is finished after the transfer and while the memory reader it was opened on is
    // still alive.
    read.GetCache().Finish();
}

// A character controller read from the record (or as version 1), walked into
// a box on the floor, teleported, scaled and switched off and on again.
void UseController(bool version1, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* floor = CreateGameObject("floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetLocalScale(Vector3f(10, 1, 10));
    // With unit boxes the near face of the crate is at x = 1, and the walker starts at x = 0. The
    // four Move calls alone ask for 4 * 0.3 = 1.2 units, so the walk is aimed into the crate.
    GameObject* crate = CreateGameObject("crate", "Transform", "BoxCollider", nullptr);
    crate->GetTransform().SetPosition(Vector3f(1.5f, 1, 0));
    GameObject* holder = CreateGameObject("walker", "Transform", nullptr);
    holder->GetTransform().SetPosition(Vector3f(0, 2, 0));

    auto* controller = NewResetObject<CharacterController>();
    if (version1)
    {
        // As for the old rigid body, the tree is built once from a sample record and then serves
        // each later version 1 input.
        static TypeTree* tree = [] {
            auto* built = new TypeTree();
            StoredControllerVersion1 stored;
            ProxyTransfer proxy(*built, kReadWriteFromSerializedFile, &stored, static_cast<int>(sizeof(stored)));
            proxy.TransferWithTypeString(stored, "Base", "CharacterController");
            return built;
        }();
        MemoryCacheReader memory(data, size, 256, "FuzzStream");
        SafeBinaryRead read;
        read.Start(*tree, 0, size, kReadWriteFromSerializedFile).Open(&memory, 0, size);
        controller->TransferWithSafeBinaryRead(read);
        read.GetCache().Finish();
    }
    else
    {
        ReadStoredRecord(*controller, reader, data, size);
    }
    // Both ways of reading meet here, so an old record goes through the same check, attach and
    // finish sequence as a current one.
    controller->CheckConsistency();
    holder->AttachComponent(*controller);
    controller->FinishLoading(kDidLoadFromDisk);

    PhysicsManager& physics = GetPhysicsManager();
    for (int i = 0; i < 4; ++i)
    {
        controller->SimpleMove(Vector3f(2, 0, 0));
        controller->Move(Vector3f(0.3f, -0.1f, 0.1f));
        physics.FixedUpdate();
    }
    RaycastHit hit;
    controller->Raycast(Ray(Vector3f(0, 20, 0), Vector3f(0, -1, 0)), 100.0f, hit);
    controller->GetWorldBounds();
    QueryScene(physics);
    // The transform is set directly instead of through Move, so the controller has to take up a
    // position and a scale it did not reach by walking.
    holder->GetTransform().SetPosition(Vector3f(-1, 3, 0));
    holder->GetTransform().SetLocalScale(Vector3f(2, 0.5f, 1));
    // The new limit and centre are offsets from the stored ones, so the setters receive values
    // that depend on the record and not fixed numbers.
    controller->SetSlopeLimit(controller->GetSlopeLimit() + 10);
    controller->SetCenter(controller->GetCenter() + Vector3f(0, 0.5f, 0));
    controller->SetTrigger(true);
    controller->Move(Vector3f(0, -5, 0));
    controller->SetEnabled(false);
    controller->SetEnabled(true);
    physics.FixedUpdate();
    DestroyGameObjectHierarchy(*holder);
    DestroyGameObjectHierarchy(*crate);
    DestroyGameObjectHierarchy(*floor);
}

// Covers three kinds: 5 reads a constant force and leaves the body at its reset values, 6 reads
// the body through the version 1 tree, and anything else reads the body with the chosen reader.
// From there on they share one path, with force null unless the kind is 5.
void UseBody(int kind, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* floor = CreateGameObject("floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetLocalScale(Vector3f(10, 1, 10));
    GameObject* crate = CreateGameObject("crate", "Transform", "BoxCollider", nullptr);
    crate->GetTransform().SetPosition(Vector3f(0, 3, 0));

    auto* body = NewResetObject<Rigidbody>();
    ConstantForce* force = nullptr;
    if (kind == 5)
    {
        force = NewResetObject<ConstantForce>();
        ReadStoredRecord(*force, reader, data, size);
        force->CheckConsistency();
    }
    else if (kind == 6)
    {
        ReadVersion1Body(*body, data, size);
    }
    else
    {
        ReadStoredRecord(*body, reader, data, size);
    }
    body->CheckConsistency();
    // The body goes on before the force, because a constant force acts on the rigid body of its
    // own game object.
    crate->AttachComponent(*body);
    if (force)
        crate->AttachComponent(*force);

    PhysicsManager& physics = GetPhysicsManager();
    for (int i = 0; i < 4; ++i)
    {
        // The force is updated by hand ahead of each step, so its push counts in that same step.
        if (force)
            force->FixedUpdate();
        physics.FixedUpdate();
    }
    RaycastHit hit;
    body->AddForce(Vector3f(0, 5, 0), kForceModeImpulse);
    body->AddExplosionForce(10, Vector3f(0, 0, 0), 5, 1, kForceModeForce);
    body->MovePosition(Vector3f(1, 2, 3));
    physics.FixedUpdate();
    QueryScene(physics);
    body->SweepTest(Vector3f(0, -1, 0), INFINITY, hit);
    // The direction has length one: 0.36 + 0.64 = 1.
    body->SweepTestAll(Vector3f(0.6f, 0, 0.8f), 50);
    // The body is put to sleep first, so the switch off and on again starts from a sleeping body
    // and not a moving one.
    body->Sleep();
    crate->SetActive(false);
    crate->SetActive(true);
    physics.FixedUpdate();
    physics.InterpolateRigidbodies();
    DestroyGameObjectHierarchy(*crate);
    DestroyGameObjectHierarchy(*floor);
}
// Tries one material in two roles, as the scene default and as the ball's own, then repeats the
// step with an instance made for the ball's collider. The material has to outlive both roles,
// which sets the order of the clean-up.
void UseMaterial(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    auto* material = NewResetObject<PhysicMaterial>();
    ReadStoredRecord(*material, reader, data, size);
    material->CheckConsistency();
    material->FinishLoading(kDidLoadFromDisk);
    PhysicsManager& physics = GetPhysicsManager();
    // The default is set before the floor and the ball exist, so the floor, which gets no material
    // of its own, is created with the record's material as the default.
    physics.SetDefaultMaterial(material);

    GameObject* floor = CreateGameObject("floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetLocalScale(Vector3f(10, 1, 10));
    GameObject* ball = CreateGameObject("ball", "Transform", "SphereCollider", "Rigidbody", nullptr);
    // With a radius of 0.5 the ball reaches down to y = 0.1, below the floor's top at 0.5, so they
    // touch from the first step and the material takes part at once.
    ball->GetTransform().SetPosition(Vector3f(0, 0.6f, 0));
    Collider& collider = *ball->QueryComponent<Collider>();
    collider.SetMaterial(material);
    for (int i = 0; i < 4; ++i)
        physics.FixedUpdate();
    PhysicMaterial* instance = PhysicMaterial::GetInstantiated(material, collider);
    collider.SetMaterial(instance);
    // These write the material's own values into the instance, so the setters run with whatever
    // numbers the record held.
    instance->SetBounciness(material->GetBounciness());
    instance->SetFrictionDirection2(material->GetFrictionDirection2());
    physics.FixedUpdate();
    // The default is cleared before the material is destroyed, so the manager is not left pointing
    // at it; the objects using it go next.
    physics.SetDefaultMaterial(nullptr);
    DestroyGameObjectHierarchy(*ball);
    DestroyGameObjectHierarchy(*floor);
    // The call above may hand back the material itself. Without this test the same object would
    // then be destroyed twice.
    if (instance != material)
        DestroyOneObject(instance);
    DestroyOneObject(material);
}
// Runs one joint class through binding, changing, breaking and losing its partner. The class must
// derive from Joint, since the new object is cast without a check. A step can destroy the joint,
// so each later stage that uses it first asks whether it still lives.
void UseJoint(int classID, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* floor = CreateGameObject("floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetLocalScale(Vector3f(10, 1, 10));
    GameObject* crate = CreateGameObject("crate", "Transform", "BoxCollider", "Rigidbody", nullptr);
    crate->GetTransform().SetPosition(Vector3f(0, 3, 0));
    GameObject* other = CreateGameObject("other", "Transform", "BoxCollider", "Rigidbody", nullptr);
    other->GetTransform().SetPosition(Vector3f(1.5f, 3, 0));

    auto* joint = static_cast<Joint*>(NewResetObject(classID));
    ReadStoredRecord(*joint, reader, data, size);
    joint->CheckConsistency();
    crate->AttachComponent(*joint);
    joint->FinishLoading(kDidLoadFromDisk);
    // The instance ID is taken while the joint is known to exist. Later the pointer is only
    // compared with what the ID resolves to and is not followed until they agree, because a broken
    // joint leaves it dangling.
    const InstanceID id = joint->GetInstanceID();

    PhysicsManager& physics = GetPhysicsManager();
    for (int i = 0; i < 3; ++i)
        physics.FixedUpdate();
    // The joint may have broken and gone.
    if (Object::IDToPointer(id) == joint)
    {
        joint->SetConnectedBody(other->QueryComponent<Rigidbody>());
        joint->SetAnchor(joint->GetAnchor() + Vector3f(0, 0.5f, 0));
        joint->SetAxis(Vector3f(0, 1, 0));
        joint->SetEnableCollision(!joint->GetEnableCollision());
        // Each class gets the setters only it has. A fixed joint matches none of the casts and
        // goes straight on to the break force.
        if (auto* hinge = dynamic_object_cast<HingeJoint>(joint))
        {
            hinge->SetUseMotor(true);
            hinge->SetLimits(hinge->GetLimits());
            hinge->GetAngle();
        }
        else if (auto* spring = dynamic_object_cast<SpringJoint>(joint))
            spring->SetMaxDistance(spring->GetMaxDistance() + 1);
        else if (auto* character = dynamic_object_cast<CharacterJoint>(joint))
            character->SetTargetRotation(character->GetTargetRotation());
        else if (auto* configurable = dynamic_object_cast<ConfigurableJoint>(joint))
        {
            configurable->SetMotion(0, 0);
            configurable->SetSwapBodies(!configurable->GetSwapBodies());
        }
        // The break force is lowered last, so the changes above are made on a whole joint; this
        // step may then break it, hence the second lookup below.
        joint->SetBreakForce(1);
        physics.FixedUpdate();
    }
    if (Object::IDToPointer(id) == joint)
    {
        crate->SetActive(false);
        crate->SetActive(true);
    }
    // The partner goes while the joint may still name it, and a step runs in that state. Only then
    // is a surviving joint created again, now without its other body.
    DestroyGameObjectHierarchy(*other);
    physics.FixedUpdate();
    if (Object::IDToPointer(id) == joint)
        joint->Create();
    physics.FixedUpdate();
    DestroyGameObjectHierarchy(*crate);
    DestroyGameObjectHierarchy(*floor);
}
// A wheel read from the record on a car body over a floor, driven, steered,
// braked, rescaled and switched off and on again.
void UseWheel(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* floor = CreateGameObject("floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetLocalScale(Vector3f(20, 1, 20));
    GameObject* car = CreateGameObject("car", "Transform", "BoxCollider", "Rigidbody", nullptr);
    car->GetTransform().SetPosition(Vector3f(0, 1.5f, 0));
    GameObject* holder = CreateGameObject("wheel", "Transform", nullptr);
    // The local position is kept while the parent is set and then given outright, so the wheel
    // ends at (0.5, 1.1, 0.5) in the world, under one corner of the car at height 1.5.
    holder->GetTransform().SetParent(&car->GetTransform(), Transform::kLocalPositionStays);
    holder->GetTransform().SetLocalPosition(Vector3f(0.5f, -0.4f, 0.5f));

    auto* wheel = NewResetObject<WheelCollider>();
    ReadStoredRecord(*wheel, reader, data, size);
    wheel->CheckConsistency();
    holder->AttachComponent(*wheel);
    wheel->FinishLoading(kDidLoadFromDisk);

    PhysicsManager& physics = GetPhysicsManager();
    // Torque and steering are set before the first step, so all four steps run with the wheel
    // driven and turned.
    wheel->SetMotorTorque(300);
    wheel->SetSteerAngle(25);
    for (int i = 0; i < 4; ++i)
        physics.FixedUpdate();
    WheelHit hit;
    wheel->GetGroundHit(hit);
    wheel->GetRpm();
    wheel->SetBrakeTorque(1000);
    physics.FixedUpdate();
    QueryScene(physics);
    holder->GetTransform().SetLocalScale(Vector3f(2, 0.5f, 1));
    // The mass is doubled from the stored value, after the holder was rescaled, so the wheel is
    // off and on again with both changes in place.
    wheel->SetMass(wheel->GetMass() * 2);
    wheel->SetEnabled(false);
    wheel->SetEnabled(true);
    physics.FixedUpdate();
    DestroyGameObjectHierarchy(*car);
    DestroyGameObjectHierarchy(*floor);
}
// A terrain collider read from the record over a sloped 33 x 33 terrain with
// three trees (one of a prototype the list lacks).
void UseTerrain(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    auto* terrainData = NewResetObject<TerrainData>();
    Heightmap& heightmap = terrainData->GetHeightmap();
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(16, 60, 16));
    std::vector<float> heights(33 * 33);
    // The index splits into column i % 33 and row i / 33. Sample 0 is 0 and the last one, column
    // 32 and row 32, is 0.32 + 0.48 = 0.8, so the ground rises along both axes.
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = float(i % 33) * 0.01f + float(i / 33) * 0.015f;
    heightmap.SetHeights(0, 0, 33, 33, heights.data(), false);
    GameObject* tree = CreateGameObject("tree", "Transform", "CapsuleCollider", nullptr);
    // The object serves only as a prototype, so it is switched off to keep its own capsule out of
    // the scene.
    tree->SetActive(false);
    TreePrototype withCapsule, without;
    withCapsule.prefab = tree;
    // The list has indices 0 and 1. Tree b names the second, which has no prefab, and tree c names
    // 7, past the end, so building the tree colliders has to cope with both.
    terrainData->GetTreeDatabase().GetTreePrototypes() = {withCapsule, without};
    TreeInstance a, b, c;
    a.position = Vector3f(0.5f, 0, 0.5f);
    a.widthScale = 2;
    a.heightScale = 0.5f;
    b.position = Vector3f(0.2f, 0, 0.7f);
    b.index = 1;
    c.position = Vector3f(0.3f, 0, 0.3f);
    c.index = 7;
    terrainData->GetTreeDatabase().GetInstances() = {a, b, c};
    GameObject* holder = CreateGameObject("terrain", "Transform", nullptr);
    // Half the 16 unit width is taken off x and z, which puts the middle of the terrain under the
    // ball at x = 0, z = 0.
    holder->GetTransform().SetPosition(Vector3f(-8, -2, -8));
    GameObject* ball = CreateGameObject("ball", "Transform", "SphereCollider", "Rigidbody", nullptr);
    ball->GetTransform().SetPosition(Vector3f(0, 30, 0));

    auto* collider = NewResetObject<TerrainCollider>();
    ReadStoredRecord(*collider, reader, data, size);
    collider->CheckConsistency();
    holder->AttachComponent(*collider);
    collider->FinishLoading(kDidLoadFromDisk);
    // The fallback comes after finishing, so the collider first finishes with the reference the
    // record gave it and then receives data through its setter.
    if (!collider->GetTerrainData())
        collider->SetTerrainData(terrainData->GetInstanceID());

    PhysicsManager& physics = GetPhysicsManager();
    for (int i = 0; i < 4; ++i)
        physics.FixedUpdate();
    RaycastHit hit;
    // The texture coordinate is asked for only after a hit, since the collider, point and face it
    // needs come from that hit.
    if (collider->Raycast(Ray(Vector3f(0, 50, 0), Vector3f(0, -1, 0)), 100.0f, hit))
        CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, 0);
    collider->GetWorldBounds();
    QueryScene(physics);
    holder->GetTransform().SetPosition(Vector3f(-6, -1, -7));
    // This is a turn of 45 degrees about y: 0.3827 and 0.9239 are the sine and cosine of 22.5
    // degrees, half the angle.
    holder->GetTransform().SetRotation(Quaternionf(0, 0.38268343f, 0, 0.92387953f));
    holder->GetTransform().SetLocalScale(Vector3f(2, 0.5f, 1));
    collider->SetCreateTreeColliders(!collider->GetCreateTreeColliders());
    collider->SetEnabled(false);
    collider->SetEnabled(true);
    physics.FixedUpdate();
    // The data is destroyed while the collider is still attached, so the collider must let go of
    // it, and the step that follows runs in that state. The prototype goes last, after the data
    // that referred to it.
    DestroyOneObject(terrainData);
    physics.FixedUpdate();
    DestroyGameObjectHierarchy(*ball);
    DestroyGameObjectHierarchy(*holder);
    DestroyGameObjectHierarchy(*tree);
}
} // namespace

// A 4 x 4 grid with normals, facing up.
Mesh* ClothGrid()
{
    // The caller owns the mesh and destroys it after the objects that use it.
    Mesh* grid = NewResetObject<Mesh>();
    Vector3f points[16], normals[16];
    for (int i = 0; i < 16; ++i)
    {
        // Points run along x first, then z: point 6 is column 2 of row 1, at (0.4, 0, 0.2).
        points[i] = Vector3f((i % 4) * 0.2f, 0, (i / 4) * 0.2f);
        normals[i] = Vector3f(0, 1, 0);
    }
    grid->SetVertices(points, 16);
    grid->SetNormals(normals, 16);
    std::vector<uint32_t> triangles;
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t column = 0; column < 3; ++column)
        {
            // Each cell gives two triangles; the first cell gives 0, 4, 1 and 1, 4, 5. Rows and
            // columns stop at 3 because a + 5 must still be a point of the grid, so nine cells
            // make 54 indices.
            const uint32_t a = row * 4 + column;
            triangles.insert(triangles.end(), {a, a + 4, a + 1, a + 1, a + 4, a + 5});
        }
    grid->SetTriangles(triangles.data(), static_cast<uint32_t>(triangles.size()), 0);
    return grid;
}

// Builds a cloth and its renderer on one object, with only one of the two read from the record;
// the other keeps its reset values. That lets each record be tried beside a plain partner.
void UseCloth(bool rendererRecord, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* box = CreateGameObject("box", "Transform", "BoxCollider", nullptr);
    GameObject* holder = CreateGameObject("cloth", "Transform", nullptr);
    // The grid is 0.6 wide, so the shift of -0.3 centres it on the box, and y = 0.5 lays it on the
    // top face of a unit box.
    holder->GetTransform().SetPosition(Vector3f(-0.3f, 0.5f, -0.3f));
    auto* cloth = NewResetObject<InteractiveCloth>();
    ClothRenderer* renderer = nullptr;
    if (rendererRecord)
    {
        renderer = NewResetObject<ClothRenderer>();
        ReadStoredRecord(*renderer, reader, data, size);
        renderer->CheckConsistency();
    }
    else
    {
        ReadStoredRecord(*cloth, reader, data, size);
        cloth->CheckConsistency();
    }
    Mesh* grid = nullptr;
    // A cloth read from a renderer record's branch was only reset, so it too comes through this
    // test before it is attached.
    if (!cloth->GetMesh())
    {
        grid = ClothGrid();
        cloth->SetMesh(grid);
    }
    // The cloth is attached and finished before the renderer, which draws the cloth found on the
    // same object.
    holder->AttachComponent(*cloth);
    cloth->FinishLoading(kDidLoadFromDisk);
    if (!renderer)
        renderer = NewResetObject<ClothRenderer>();
    holder->AttachComponent(*renderer);
    renderer->FinishLoading(kDidLoadFromDisk);

    PhysicsManager& physics = GetPhysicsManager();
    cloth->AttachToCollider(box->QueryComponent<BoxCollider>(), true, true);
    for (int i = 0; i < 4; ++i)
    {
        // The last argument runs through 0, 1, 2 and 0 again over the four rounds. Within a round
        // the force and the cloth update come before the step, and the renderer picks up its data
        // after it.
        cloth->AddForceAtPosition(Vector3f(0, -800, 0), Vector3f(0, 0.5f, 0), 1, i % 3);
        cloth->FixedUpdate();
        physics.FixedUpdate();
        renderer->UpdateClothData();
        renderer->FillBuffer(~0u);
        renderer->GetTransformInfo();
    }
    renderer->RendererBecameInvisible();
    physics.FixedUpdate();
    renderer->RendererBecameVisible();
    cloth->SetEnabled(false);
    cloth->SetEnabled(true);
    cloth->DetachFromCollider(box->QueryComponent<BoxCollider>());
    // Turns tearing on or off, whichever the cloth did not have, so the last step runs in the
    // opposite state.
    cloth->SetTearFactor(cloth->GetTearFactor() > 0 ? 0 : 1);
    physics.FixedUpdate();
    DestroyGameObjectHierarchy(*holder);
    DestroyGameObjectHierarchy(*box);
    // The grid exists only if the cloth had no mesh, and it goes after the holder, whose cloth
    // refers to it.
    if (grid)
        DestroyOneObject(grid);
}

namespace
{
// Builds a skinned renderer on the small grid first and then attaches the cloth read from the
// record, so the cloth finds a mesh and bones on its object. The frames are then driven by hand in
// place of the renderer and the main loop.
void UseSkinnedCloth(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    Mesh* grid = ClothGrid();
    Matrix4x4f pose;
    pose.SetIdentity();
    // One identity bind pose matches the single bone set below, which is the holder's own
    // transform.
    grid->SetBindposes(&pose, 1);
    // The braces zero the whole array, so each vertex names bone 0; the loop then gives that bone
    // the full weight.
    BoneInfluence influences[16] = {};
    for (BoneInfluence& influence : influences)
        influence.weight[0] = 1;
    grid->SetBoneWeights(influences, 16);
    GameObject* holder = CreateGameObject("cape", "Transform", "SkinnedMeshRenderer", nullptr);
    holder->GetTransform().SetPosition(Vector3f(0, 1, 0));
    auto* skinned = holder->QueryComponent<SkinnedMeshRenderer>();
    skinned->SetBones({PPtr<Transform>(&holder->GetTransform())});
    skinned->SetMesh(grid->GetInstanceID());
    auto* cloth = NewResetObject<SkinnedCloth>();
    ReadStoredRecord(*cloth, reader, data, size);
    cloth->CheckConsistency();
    holder->AttachComponent(*cloth);
    cloth->FinishLoading(kDidLoadFromDisk);

    // The renderer's side of the hook, with a buffer of our own: position,
    // normal and tangent per vertex.
    struct Vertex
    {
        Vector3f position, normal;
        Vector4f tangent;
    };
    std::vector<Vertex> vertices(16);
    PhysicsManager& physics = GetPhysicsManager();
    TimeManager& time = EnsureTimeManager();
    for (int frame = 0; frame < 4; ++frame)
    {
        // The holder moves 0.1 along x each frame, so the cloth has motion to follow.
        holder->GetTransform().SetPosition(Vector3f(0.1f * frame, 1, 0));
        // The buffer is refilled each frame, so the hook starts from the undeformed grid and not
        // from what the previous frame left there.
        for (int i = 0; i < 16; ++i)
            vertices[i] = {Vector3f((i % 4) * 0.2f, 0, (i / 4) * 0.2f), Vector3f(0, 1, 0), Vector4f(1, 0, 0, 1)};
        time.Update();
        cloth->LateUpdate();
        // The three pointers lead into the first vertex, and the stride steps to the next.
        // Position, normal and tangent are interleaved, so the stride has to be the size of the
        // whole Vertex.
        cloth->SkinningHook(&vertices[0].position, &vertices[0].normal, &vertices[0].tangent, int(sizeof(Vertex)));
        physics.BeginClothUpdate();
        // Begin and end are called as a pair, and only after the end does the cloth take up the
        // results.
        physics.EndClothUpdate();
        cloth->AfterClothSimulation();
    }
    // This is a copy, so the cloth is not handed a pointer into its own list while it sets the
    // coefficients. The call after it passes none at all.
    const std::vector<ClothConstrainCoefficients> coefficients = cloth->GetCoefficients();
    cloth->SetCoefficients(coefficients.data(), coefficients.size());
    cloth->SetCoefficients(nullptr, 0);
    // The fade out is short, 0.01, and moves on through the time and late updates below; the fade
    // back in then takes zero time.
    cloth->SetEnabledFading(false, 0.01f);
    for (int frame = 0; frame < 3; ++frame)
    {
        time.Update();
        cloth->LateUpdate();
    }
    cloth->SetEnabledFading(true, 0);
    // The renderer loses its mesh while the cloth still lives, and the hook is then called without
    // normals or tangents.
    skinned->SetMesh(0);
    cloth->SkinningHook(&vertices[0].position, nullptr, nullptr, int(sizeof(Vertex)));
    physics.BeginClothUpdate();
    physics.EndClothUpdate();
    DestroyGameObjectHierarchy(*holder);
    // The scene left without cloths goes at the next update.
    physics.BeginClothUpdate();
    physics.EndClothUpdate();
    DestroyOneObject(grid);
}
} // namespace

// Takes the input apart into reader, class and record. Byte 0x22, for example, has 2 in bits 0-1,
// the type-tree checked reader, and 0x22 >> 2 = 8, a mesh collider. The Use functions clean up
// their own objects, so one engine serves all inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    EnsurePhysicsManagers();
    if (size < 1)
        return 0;
    // The mask below can give 3, so the table needs a fourth entry; it repeats the native reader.
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    static const int kColliders[] = {ClassID(BoxCollider), ClassID(SphereCollider), ClassID(CapsuleCollider)};
    const int kind = (data[0] >> 2) & 15;
    if (kind >= 1 && kind <= 3)
        UseCollider(kColliders[kind - 1], data + 1, size - 1, reader);
    else if (kind == 8)
        UseCollider(ClassID(MeshCollider), data + 1, size - 1, reader);
    else if (kind == 14)
        UseCollider(ClassID(RaycastCollider), data + 1, size - 1, reader);
    else if (kind >= 4 && kind <= 6)
        UseBody(kind, data + 1, size - 1, reader);
    else if (kind == 7)
        UseMaterial(data + 1, size - 1, reader);
    else if (kind >= 9 && kind <= 13)
    {
        // Kinds 9 to 13 map to entries 0 to 4, so the order here is part of the input format:
        // moving an entry changes what stored inputs mean.
        static const int kJoints[] = {ClassID(HingeJoint), ClassID(FixedJoint), ClassID(SpringJoint),
                                      ClassID(CharacterJoint), ClassID(ConfigurableJoint)};
        UseJoint(kJoints[kind - 9], data + 1, size - 1, reader);
    }
    else if (kind == 15 && size >= 2)
    {
        // A second selector byte for the classes past the first fifteen.
        switch (data[1] & 7)
        {
        case 0:
        case 1:
            // The value 1 asks for the version 1 layout and 0 for the current one; the chosen
            // reader matters only for 0.
            UseController((data[1] & 7) == 1, data + 2, size - 2, reader);
            break;
        case 2:
        case 3:
            UseCloth((data[1] & 7) == 3, data + 2, size - 2, reader);
            break;
        case 4:
            UseWheel(data + 2, size - 2, reader);
            break;
        case 5:
            UseTerrain(data + 2, size - 2, reader);
            break;
        case 6:
            UseSkinnedCloth(data + 2, size - 2, reader);
            break;
        default:
            break;
        }
    }
    else
        UseManager(data + 1, size - 1, reader);
    // Kind 0 ends in the manager branch, and so does kind 15 when no second byte follows, in which
    // case the manager is read from an empty record.
    return 0;
}
