// Seeds: a physics manager with its own gravity and layer rules, a box, a
// sphere, a capsule, a mesh and a raycast collider, a character controller,
// cloth, a wheel and a terrain collider, the five joints, written by the
// engine's own writer behind each selector byte the target reads.

#include "Runtime/Physics/Components/CharacterController.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Physics/Components/ClothRenderer.h"
#include "Runtime/Physics/Components/SkinnedCloth.h"
#include "Runtime/Physics/Components/TerrainCollider.h"
#include "Runtime/Physics/Components/WheelCollider.h"
#include "Runtime/Physics/Components/ConstantForce.h"
#include "Runtime/Physics/Components/Joints.h"
#include "Runtime/Physics/Components/MeshCollider.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tests/Physics/StoredControllerVersion1.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "Tests/Physics/StoredBodyVersion1.h"

#include <string>

// Past the first fifteen classes a second selector byte picks the class: the
// three reader seeds of such a record.
static bool WriteSecondSelectorSeeds(const std::string& folder, const std::string& name, Object& object,
                                     uint8_t classIndex)
{
    // The position in this array is the reader number, so the order must stay in step with bits
    // 0-1 of the first byte: "controller" with reader 1 becomes the seed "controller-swapped".
    const char* const readers[] = {"-native", "-swapped", "-typetree"};
    bool ok = true;
    for (uint8_t reader = 0; reader < 3; ++reader)
    {
        // Class index 15 sits above the two reader bits, so the three first bytes are 60, 61 and
        // 62.
        std::vector<uint8_t> seed = StoredRecordSeed(object, static_cast<uint8_t>(15 << 2 | reader));
        // The class index goes between the selector byte and the record. For the wheel with reader
        // 2 the seed starts 62, 4 and then the stored bytes, so inserting anywhere else would
        // shift the record.
        seed.insert(seed.begin() + 1, classIndex);
        // Using &= rather than && lets the remaining readers still be written after one fails,
        // while the failure stays in the result.
        ok &= WriteSeed(folder, name + readers[reader], seed);
    }
    return ok;
}

// Most blocks follow one pattern: make a reset object, change a few values so the record differs
// from the defaults, write it, then destroy it. The writers take a live object, so destruction
// comes last. The class index passed with each record has to agree with the one the target
// decodes, otherwise the bytes are read as another class. Indices 0 to 14 fit the first byte; the
// rest go through WriteSecondSelectorSeeds.
int main(int argc, char** argv)
{
    // A wrong argument count gives 2, which keeps it apart from the 1 returned when a seed could
    // not be written.
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    PhysicsManager* physics = NewResetObject<PhysicsManager>();
    physics->SetGravity(Vector3f(0, -20, 0));
    physics->IgnoreLayerCollision(8, 9, true);
    ok &= WriteStoredRecordSeeds(folder, "manager", *physics, 0);
    DestroyOneObject(physics);

    BoxCollider* box = NewResetObject<BoxCollider>();
    box->SetSize(Vector3f(1, 2, 3));
    box->SetCenter(Vector3f(0, 0.5f, 0));
    // The class index is shifted past the two reader bits, which are left at zero here: the box,
    // index 1, passes 4.
    ok &= WriteStoredRecordSeeds(folder, "box", *box, 1 << 2);
    DestroyOneObject(box);

    SphereCollider* sphere = NewResetObject<SphereCollider>();
    sphere->SetRadius(0.75f);
    ok &= WriteStoredRecordSeeds(folder, "sphere", *sphere, 2 << 2);
    DestroyOneObject(sphere);

    CapsuleCollider* capsule = NewResetObject<CapsuleCollider>();
    capsule->SetHeight(3.0f);
    capsule->SetDirection(2);
    capsule->SetTrigger(true);
    ok &= WriteStoredRecordSeeds(folder, "capsule", *capsule, 3 << 2);
    DestroyOneObject(capsule);

    RaycastCollider* ray = NewResetObject<RaycastCollider>();
    ray->SetCenter(Vector3f(0, 1, 0));
    // A length below zero is passed on purpose of the record's content: whatever the setter keeps
    // of it is what the seed stores.
    ray->SetLength(-2.0f);
    // 14 is the highest index used directly in the first byte, giving 56, because 15 announces a
    // second selector byte.
    ok &= WriteStoredRecordSeeds(folder, "raycast", *ray, 14 << 2);
    DestroyOneObject(ray);

    CharacterController* controller = NewResetObject<CharacterController>();
    controller->SetRadius(0.4f);
    controller->SetStepOffset(0.5f);
    controller->SetCenter(Vector3f(0, 1, 0));
    // This 0 is the second byte and counts separately from the manager's 0 in the first byte, so
    // the two do not clash.
    ok &= WriteSecondSelectorSeeds(folder, "controller", *controller, 0);
    DestroyOneObject(controller);

    WheelCollider* wheel = NewResetObject<WheelCollider>();
    wheel->SetRadius(0.4f);
    wheel->SetSuspensionDistance(0.3f);
    // Only spring and damper are assigned; anything else in the struct keeps what its construction
    // gave it.
    JointSpring suspension;
    suspension.spring = 35000;
    suspension.damper = 4500;
    wheel->SetSuspensionSpring(suspension);
    ok &= WriteSecondSelectorSeeds(folder, "wheel", *wheel, 4);
    DestroyOneObject(wheel);

    // A terrain collider without trees; its data reference names nothing the target has.
    TerrainCollider* terrain = NewResetObject<TerrainCollider>();
    terrain->SetCreateTreeColliders(false);
    ok &= WriteSecondSelectorSeeds(folder, "terrain", *terrain, 5);
    DestroyOneObject(terrain);
    // Cloth records: a tearable, pressured cloth, and a renderer that keeps simulating out of view.
    InteractiveCloth* cloth = NewResetObject<InteractiveCloth>();
    cloth->SetTearFactor(0.5f);
    cloth->SetPressure(2);
    cloth->SetBendingStiffness(0.5f);
    cloth->SetRandomAcceleration(Vector3f(1, 0, 1));
    ClothRenderer* clothRenderer = NewResetObject<ClothRenderer>();
    clothRenderer->SetPauseWhenNotVisible(false);
    // The cloth and its renderer are alive together but stored as separate records, with second
    // bytes 2 and 3.
    ok &= WriteSecondSelectorSeeds(folder, "cloth", *cloth, 2);
    ok &= WriteSecondSelectorSeeds(folder, "cloth-renderer", *clothRenderer, 3);
    DestroyOneObject(cloth);
    DestroyOneObject(clothRenderer);
    // A skinned cloth with its own drag and a random push; its coefficients
    // come with the grid it is built on.
    SkinnedCloth* skinnedCloth = NewResetObject<SkinnedCloth>();
    skinnedCloth->SetWorldVelocityScale(0.25f);
    skinnedCloth->SetRandomAcceleration(Vector3f(0, 0, 2));
    ok &= WriteSecondSelectorSeeds(folder, "skinned-cloth", *skinnedCloth, 6);
    DestroyOneObject(skinnedCloth);
    {
        // The older controller layout is a local value run through the binary writer by hand
        // instead of through the seed helpers. The braces keep these writer objects out of the way
        // of the same names declared later for the body.
        StoredControllerVersion1 oldController;
        dynamic_array<UInt8> stored(kMemTempAlloc);
        MemoryCacheWriter memory(stored);
        StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
        write.GetCache().Open(&memory);
        write.Transfer(oldController, "Base");
        // The writer works through a cache, so it has to be finished before the stored bytes are
        // copied into the seed.
        write.GetCache().FinishWriting();
        // The braces make a two-element list, 60 and 1: the second-byte escape with reader 0, then
        // an index of its own beside the current controller's 0. Only this one reader gets a seed.
        std::vector<uint8_t> seed = {15 << 2, 1};
        seed.insert(seed.end(), stored.begin(), stored.end());
        ok &= WriteSeed(folder, "controller-version1", seed);
    }

    Rigidbody* body = NewResetObject<Rigidbody>();
    body->SetMass(3.0f);
    body->SetInterpolation(1);
    body->SetCollisionDetectionMode(1);
    ok &= WriteStoredRecordSeeds(folder, "body", *body, 4 << 2);
    DestroyOneObject(body);

    // The older body layout takes the same manual path as the older controller, but its index fits
    // the first byte, so no second selector is needed.
    StoredBodyVersion1 old;
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    write.Transfer(old, "Base");
    write.GetCache().FinishWriting();
    // Parentheses matter here: this is one element of value 24, index 6 with reader 0. The current
    // body uses index 4, so the two layouts stay apart.
    std::vector<uint8_t> version1(1, 6 << 2);
    version1.insert(version1.end(), bytes.begin(), bytes.end());
    ok &= WriteSeed(folder, "body-version1", version1);

    ConstantForce* force = NewResetObject<ConstantForce>();
    force->SetForce(Vector3f(0, 20, 0));
    force->SetRelativeTorque(Vector3f(1, 0, 0));
    ok &= WriteStoredRecordSeeds(folder, "force", *force, 5 << 2);
    DestroyOneObject(force);

    PhysicMaterial* material = NewResetObject<PhysicMaterial>();
    material->SetName("Rubber");
    material->SetBounciness(0.8f);
    material->SetBounceCombine(3);
    material->SetFrictionDirection2(Vector3f(0, 0, 1));
    material->SetDynamicFriction2(0.1f);
    ok &= WriteStoredRecordSeeds(folder, "material", *material, 7 << 2);
    DestroyOneObject(material);

    MeshCollider* mesh = NewResetObject<MeshCollider>();
    // No mesh is assigned in this block, so what the seed adds to a reset collider is the two
    // flags.
    mesh->SetConvex(true);
    mesh->SetSmoothSphereCollisions(true);
    ok &= WriteStoredRecordSeeds(folder, "mesh", *mesh, 8 << 2);
    DestroyOneObject(mesh);

    HingeJoint* hinge = NewResetObject<HingeJoint>();
    JointLimits limits;
    // The limits span 430, more than a full turn in degrees, with the minimum still below the
    // maximum.
    limits.min = -400;
    limits.max = 30;
    hinge->SetLimits(limits);
    hinge->SetUseLimits(true);
    hinge->SetBreakForce(50);
    ok &= WriteStoredRecordSeeds(folder, "hinge", *hinge, 9 << 2);
    DestroyOneObject(hinge);

    FixedJoint* fixed = NewResetObject<FixedJoint>();
    fixed->SetBreakTorque(10);
    ok &= WriteStoredRecordSeeds(folder, "fixed", *fixed, 10 << 2);
    DestroyOneObject(fixed);

    SpringJoint* spring = NewResetObject<SpringJoint>();
    // The minimum, 3, is above the maximum, 1, so the setters are given a reversed range.
    spring->SetMinDistance(3);
    spring->SetMaxDistance(1);
    ok &= WriteStoredRecordSeeds(folder, "spring", *spring, 11 << 2);
    DestroyOneObject(spring);

    CharacterJoint* character = NewResetObject<CharacterJoint>();
    SoftJointLimit swing;
    // Only the limit is assigned, and 200 is more than half a turn in degrees.
    swing.limit = 200;
    character->SetSwing1Limit(swing);
    ok &= WriteStoredRecordSeeds(folder, "character", *character, 12 << 2);
    DestroyOneObject(character);

    ConfigurableJoint* configurable = NewResetObject<ConfigurableJoint>();
    configurable->SetMotion(3, 1);
    SoftJointLimit twist;
    twist.limit = 40;
    // The enumerator picks which limit slot is filled; the other slots keep their reset values, as
    // do the drives other than the one set below.
    configurable->SetLimit(ConfigurableJoint::kHighAngularXLimit, twist);
    JointDrive drive;
    drive.mode = 1;
    drive.positionSpring = 10;
    configurable->SetDrive(ConfigurableJoint::kSlerpDrive, drive);
    configurable->SetRotationDriveMode(1);
    configurable->SetProjectionMode(1);
    ok &= WriteStoredRecordSeeds(folder, "configurable", *configurable, 13 << 2);
    DestroyOneObject(configurable);
    // Every write has been attempted by now, so 1 means at least one seed is missing, not that the
    // run stopped early.
    return ok ? 0 : 1;
}
