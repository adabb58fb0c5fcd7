// A stored 2D physics record. The first byte picks the reader (bits 0-1:
// native or swapped byte order, or the type-tree checked reader with the
// code's own tree), the class (bits 2-4: settings, material, rigid body, box,
// circle, edge or polygon collider, or raw decomposition input; with bit 6
// set a joint instead: distance, spring, hinge, slider, wheel, or a slider or
// wheel of the first stored layout, always read through its old tree) and,
// for colliders, whether their game object carries a rigid body, for joints
// whether they join a second body or the world (bit 5); the rest is the
// record. A joint joins two bodies with colliders, steps, answers its
// measurements and setters, and loses its connected body. Raw decomposition input is a matrix's six floats, then
// paths: a point count byte and that many float pairs each; every piece it
// gives must be convex, of 3 to 8 points and valid for Box2D. Settings are put in
// their slot and applied, a material is mended, a rigid body or collider is
// put on a game object; then the world steps with a falling body (and the
// read one) and interpolates, and every pose written back must be finite, as
// must a collider's bounds.

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Colliders/EdgeCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonDecomposition.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Physics2D/Joints/DistanceJoint2D.h"
#include "Runtime/Physics2D/Joints/HingeJoint2D.h"
#include "Runtime/Physics2D/Joints/SliderJoint2D.h"
#include "Runtime/Physics2D/Joints/SpringJoint2D.h"
#include "Runtime/Physics2D/Joints/WheelJoint2D.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <cstring>
#include <box2d/box2d.h>
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/Queries/PhysicsQuery2D.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
// Compares both sides of the pose, the transform that was written back and the body itself, and
// aborts on NaN or infinity so that the fuzzer records the input. A turn within the 2D plane shows
// only in the quaternion's z and w, hence just those two.
void CheckFinitePose(Rigidbody2D& body)
{
    Vector3f position;
    Quaternionf rotation;
    body.GetGameObject().GetTransform().GetPositionAndRotation(position, rotation);
    const Vector2f bodyPosition = body.GetPosition();
    if (!IsFinite(position.x) || !IsFinite(position.y) || !IsFinite(rotation.z) || !IsFinite(rotation.w) ||
        !IsFinite(bodyPosition.x) || !IsFinite(bodyPosition.y) || !IsFinite(body.GetRotation()))
        abort();
}

// The body goes down with its game object: callers destroy the game object and never the returned
// pointer.
Rigidbody2D* AddBody(GameObject& go)
{
    Rigidbody2D* body = NewResetObject<Rigidbody2D>();
    go.AttachComponent(*body);
    return body;
}

// Every query sweeps through the stored collider, whatever its shape became.
void QueryAcross()
{
    // Infinite distances and filter limits are passed on purpose, so the queries' arithmetic also
    // has to cope with values such as infinity times a zero direction component.
    const float unbounded = std::numeric_limits<float>::infinity();
    const QueryFilter2D everything(-1, -unbounded, unbounded);
    std::vector<RaycastHit2D> hits;
    std::vector<Collider2D*> colliders;
    // The hits are not inspected, as results depend on the input; the calls only have to complete.
    // This ray starts far to the left and runs through the area around the origin, where the
    // stored collider was placed.
    PhysicsQuery2D::RaycastAll(Vector2f(-50.0f, 0.5f), Vector2f(1.0f, 0.0f), unbounded, everything, hits);
    PhysicsQuery2D::LinecastAll(Vector2f(0.5f, 50.0f), Vector2f(0.0f, -50.0f), everything, hits);
    PhysicsQuery2D::CircleCastAll(Vector2f(-50.0f, 0.0f), 0.75f, Vector2f(1.0f, 0.1f), 100.0f, everything, hits);
    // This circle starts over the origin, so it can already overlap shapes before it moves, unlike
    // the cast above that begins 50 units away.
    PhysicsQuery2D::CircleCastAll(Vector2f(0.0f, 0.0f), 3.0f, Vector2f(0.0f, 1.0f), unbounded, everything, hits);
    PhysicsQuery2D::BoxCastAll(Vector2f(0.0f, 50.0f), Vector2f(4.0f, 0.5f), 30.0f, Vector2f(0.0f, -1.0f), 100.0f, everything,
                               hits);
    // The ray runs along depth with a slight slant: from z = -10 it reaches the z = 0 plane after
    // ten units of z, at x = 0.5 + 10 * 0.01 = 0.6.
    PhysicsQuery2D::GetRayIntersectionAll(Vector3f(0.5f, 0.5f, -10.0f), Vector3f(0.01f, 0.0f, 1.0f), unbounded, -1, hits);
    PhysicsQuery2D::OverlapCircleAll(Vector2f(0.0f, 0.0f), 5.0f, everything, colliders);
    PhysicsQuery2D::OverlapAreaAll(Vector2f(-5.0f, -5.0f), Vector2f(5.0f, 5.0f), everything, colliders);
    PhysicsQuery2D::OverlapPointAll(Vector2f(0.0f, 0.0f), everything, colliders);
}

// Runs the world for four steps with a ball starting at height 1, above whatever the caller has
// placed near the origin. The stored body may be null, for settings or for a collider without a
// body. Callers attach and load their objects first, and the faller is gone again on return.
void StepWith(Rigidbody2D* stored)
{
    GameObject* faller = CreateGameObject("faller", "Transform", nullptr);
    faller->GetTransform().SetPosition(Vector3f(0.0f, 1.0f, 0.0f));
    Rigidbody2D* falling = AddBody(*faller);
    CircleCollider2D* ball = NewResetObject<CircleCollider2D>();
    faller->AttachComponent(*ball);
    falling->SetInterpolation(kRigidbodyInterpolate2DInterpolate);
    falling->AddForce(Vector2f(1.0f, 2.0f), kForceMode2DImpulse);
    if (stored)
    {
        // The move targets are set before the first step, so a stored body is driven by a
        // requested pose as well as by its own record.
        stored->MovePosition(Vector2f(1.0f, 1.0f));
        stored->MoveRotation(30.0f);
    }
    Physics2DManager* manager = GetPhysics2DManager();
    // The poses are checked after every step and interpolation, so a bad value is caught in the
    // round where it first appears.
    for (int i = 0; i < 4; ++i)
    {
        manager->Step();
        manager->Interpolate();
        CheckFinitePose(*falling);
        if (stored)
            CheckFinitePose(*stored);
    }
    // Runs while the faller still exists, so the ball is in the world along with the stored
    // collider.
    QueryAcross();
    DestroyGameObjectHierarchy(*faller);
}

// Reads the record, installs it as the global settings, steps a world without a stored body, then
// undoes all of it so that inputs stay independent of each other.
void UseSettings(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    Physics2DSettings* settings = NewResetObject<Physics2DSettings>();
    ReadStoredRecord(*settings, reader, data, size);
    settings->CheckConsistency();
    SetManagerInSlot(kManagerSlotPhysics2DSettings, settings);
    settings->FinishLoading(kDidLoadFromDisk);
    // The pairs are (-1, 32), (10, 21), (21, 10) and (32, -1): a valid pair in both orders, and
    // indices just outside 0 to 31 on both sides.
    for (int layer = -1; layer <= 32; layer += 11)
        settings->GetIgnoreLayerCollision(layer, 31 - layer);
    StepWith(nullptr);
    // The tuning is process-wide: the next input starts from the defaults.
    settings->Reset();
    settings->ApplyGravity();
    // The slot is emptied before the object is destroyed, so the manager table does not keep a
    // pointer to it.
    SetManagerInSlot(kManagerSlotPhysics2DSettings, nullptr);
    DestroyOneObject(settings);
}

void UseMaterial(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    PhysicsMaterial2D* material = NewResetObject<PhysicsMaterial2D>();
    ReadStoredRecord(*material, reader, data, size);
    material->CheckConsistency();
    // The finite test is needed beside the sign test, because a comparison such as NaN < 0 is
    // false and would let NaN through.
    if (!IsFinite(material->GetFriction()) || !IsFinite(material->GetBounciness()) || material->GetFriction() < 0 ||
        material->GetBounciness() < 0)
        abort();
    DestroyOneObject(material);
}

// One body serves all four collider classes; T needs the collider calls used below. With a body
// the collider is attached to a game object that already has one, without it the collider stands
// alone.
template <class T>
void UseCollider(const uint8_t* data, size_t size, StoredRecordReader reader, bool withBody)
{
    GameObject* go = CreateGameObject("collider", "Transform", nullptr);
    // The scale is uneven and mirrored: local (1, 1) becomes (2, -0.5). The single negative factor
    // reverses the winding of a polygon's points, and the unequal factors would stretch a circle.
    go->GetTransform().SetLocalScale(Vector3f(2.0f, -0.5f, 1.0f));
    Rigidbody2D* body = withBody ? AddBody(*go) : nullptr;
    T* collider = NewResetObject<T>();
    ReadStoredRecord(*collider, reader, data, size);
    collider->CheckConsistency();
    go->AttachComponent(*collider);
    collider->FinishLoading(kDidLoadFromDisk);
    StepWith(body);
    // Taken after the steps, so the bounds reflect the collider as the world has used it.
    const AABB bounds = collider->GetBounds();
    if (!IsFinite(bounds.GetCenter().x) || !IsFinite(bounds.GetExtent().y))
        abort();
    collider->OverlapPoint(Vector2f(0.0f, 0.0f));
    // The trigger flag is flipped and the transform moved from outside physics before one more
    // step, which makes the world take up both changes on a live collider.
    collider->SetIsTrigger(!collider->GetIsTrigger());
    go->GetTransform().SetPosition(Vector3f(1.0f, -2.0f, 0.0f));
    GetPhysics2DManager()->Step();
    // Turning the collider off and on again takes it through removal and re-creation before its
    // game object is destroyed.
    collider->SetEnabled(false);
    collider->SetEnabled(true);
    DestroyGameObjectHierarchy(*go);
}

// Takes four bytes in the host's byte order and moves the caller's cursor on. With fewer than four
// left it returns 0 and sets the size to 0, which also ends the callers' loops: from 6 bytes the
// first call leaves 2, and the second drops them. NaN and infinity pass through unchanged.
float ReadFloat(const uint8_t*& data, size_t& size)
{
    float value = 0.0f;
    if (size >= 4)
    {
        // Copied rather than cast, because the cursor can stand at an address not aligned for a
        // float.
        std::memcpy(&value, data, 4);
        data += 4;
        size -= 4;
    }
    else
        size = 0;
    return value;
}

void UseDecomposition(const uint8_t* data, size_t size)
{
    Matrix4x4f m;
    // The six reads fill the part of the matrix that acts on 2D points, two factors and an offset
    // for x, then the same for y. Their order is the input format, so changing it changes what
    // stored inputs mean.
    m.Get(0, 0) = ReadFloat(data, size);
    m.Get(0, 1) = ReadFloat(data, size);
    m.Get(0, 3) = ReadFloat(data, size);
    m.Get(1, 0) = ReadFloat(data, size);
    m.Get(1, 1) = ReadFloat(data, size);
    m.Get(1, 3) = ReadFloat(data, size);
    std::vector<std::vector<Vector2f>> read;
    // Each round consumes at least the count byte, so the loop ends even when every count is 0.
    // Such a count gives an empty path, which is kept and passed on.
    while (size > 0 && read.size() < 8)
    {
        const size_t count = *data++;
        --size;
        std::vector<Vector2f>& points = read.emplace_back();
        // A count larger than the data is cut short. With count 3 and 20 bytes left, two full
        // pairs use 16 bytes, and the third point takes its x from the last 4 and gets y = 0.
        for (size_t i = 0; i < count && size > 0; ++i)
        {
            // Read into locals first, since C++ does not fix the order in which function arguments
            // are evaluated and x must come before y.
            const float x = ReadFloat(data, size);
            const float y = ReadFloat(data, size);
            points.push_back(Vector2f(x, y));
        }
    }
    Polygon2D paths;
    paths.SetPathCount(static_cast<int>(read.size()));
    for (size_t i = 0; i < read.size(); ++i)
        paths.SetPath(static_cast<int>(i), read[i].data(), read[i].size());
    // An input that yields no pieces passes, as only the pieces that come out are judged.
    for (const b2PolygonShape& shape : BuildPolygonShapes(paths, m, nullptr))
    {
        // Has to precede the copy, which writes into an array of 8 points.
        if (shape.m_count < 3 || shape.m_count > 8)
            abort();
        Vector2f points[8];
        for (int i = 0; i < shape.m_count; ++i)
            points[i] = Vector2f(shape.m_vertices[i].x, shape.m_vertices[i].y);
        if (!IsValidPolygonShape(points, shape.m_count))
            abort();
    }
}

// The first stored layouts: a slider's angle from the vertical, a suspension's axis.
struct OldSuspension
{
    // The values matter little: the struct exists so that its Transfer can describe field names,
    // types and order for a type tree. The strings and their order are the stored format.
    float dampingRatio = 0.7f;
    float frequency = 2.0f;
    Vector2f axis{0.0f, 1.0f};
    static const char* GetTypeString() { return "JointSuspension2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
        transfer.Transfer(axis, "m_LocalAxis");
    }
};

struct OldJointLayout
{
    // Not transferred itself; it selects which of the two layouts Transfer describes and which
    // type name it gives.
    bool slider = true;
    bool collideConnected = false;
    Vector2f anchor;
    Vector2f connectedAnchor;
    float angle = 0.0f;
    OldSuspension suspension;
    bool useMotor = false;
    JointMotor2D motor;
    bool useLimits = false;
    JointTranslationLimits2D limits;
    // An instance method, unlike the one in the suspension, because the name depends on the flag.
    const char* GetTypeString() const { return slider ? "SliderJoint2D" : "WheelJoint2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(collideConnected, "m_CollideConnected");
        // Pads after the single-byte flag so that the next field starts on a boundary. The padding
        // belongs to the layout, here and after the two flags below.
        transfer.Align();
        transfer.Transfer(anchor, "m_Anchor");
        transfer.Transfer(connectedAnchor, "m_ConnectedAnchor");
        // The layouts part here: a slider stores one angle, a wheel a whole nested suspension.
        // They share the motor, and only the slider adds limits.
        if (slider)
            transfer.Transfer(angle, "m_Angle");
        else
            transfer.Transfer(suspension, "m_Suspension");
        transfer.Transfer(useMotor, "m_UseMotor");
        transfer.Align();
        transfer.Transfer(motor, "m_Motor");
        if (slider)
        {
            transfer.Transfer(useLimits, "m_UseLimits");
            transfer.Align();
            transfer.Transfer(limits, "m_TranslationLimits");
        }
    }
};

// Describes the old layout as a type tree, then lets the joint read the bytes against that tree,
// so fields are matched to the older record and not read in the joint's present order. The layout
// object receives none of the input.
void ReadOldJoint(Joint2D& joint, bool slider, const uint8_t* data, size_t size)
{
    OldJointLayout layout;
    // Must be set before the proxy walks the layout, since it decides which fields end up in the
    // tree.
    layout.slider = slider;
    TypeTree tree;
    ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &layout, static_cast<int>(sizeof(layout)));
    proxy.TransferWithTypeString(layout, "Base", layout.GetTypeString());
    MemoryCacheReader memory(data, size, 256, "MemoryStream");
    SafeBinaryRead read;
    read.Start(tree, 0, size, kReadWriteFromSerializedFile).Open(&memory, 0, size);
    joint.TransferWithSafeBinaryRead(read);
    read.GetCache().Finish();
}

// Builds two bodies with colliders, loads the joint onto the first, and then uses it through
// stepping, setters and the loss of the second body. Poses and the shared ground body are checked
// on the way.
void UseJoint(const uint8_t* data, size_t size, StoredRecordReader reader, int kind, bool connected)
{
    // Eight entries, so that any three-bit kind is a valid index. Kinds 5 and 6 repeat slider and
    // wheel for the old layout, and 7 repeats the hinge.
    static const int kClasses[] = {ClassID(DistanceJoint2D), ClassID(SpringJoint2D), ClassID(HingeJoint2D),
                                   ClassID(SliderJoint2D), ClassID(WheelJoint2D), ClassID(SliderJoint2D),
                                   ClassID(WheelJoint2D), ClassID(HingeJoint2D)};
    GameObject* go = CreateGameObject("joint", "Transform", nullptr);
    go->GetTransform().SetLocalScale(Vector3f(1.5f, -0.5f, 1.0f));
    Rigidbody2D* body = AddBody(*go);
    go->AttachComponent(*NewResetObject<BoxCollider2D>());
    GameObject* other = CreateGameObject("other", "Transform", nullptr);
    other->GetTransform().SetPosition(Vector3f(1.0f, -1.0f, 0.0f));
    Rigidbody2D* otherBody = AddBody(*other);
    other->AttachComponent(*NewResetObject<CircleCollider2D>());

    // The cast is unchecked, so every class in the table must derive from AnchoredJoint2D.
    auto* joint = static_cast<AnchoredJoint2D*>(NewResetObject(kClasses[kind]));
    if (kind == 5 || kind == 6)
        ReadOldJoint(*joint, kind == 5, data, size);
    else
        ReadStoredRecord(*joint, reader, data, size);
    joint->CheckConsistency();
    // The stored reference is an arbitrary instance ID: the input only picks whether there is one.
    joint->SetConnectedBody(connected ? otherBody->GetInstanceID() : 0);
    // Attached only now, when its own body exists and the connected one has been chosen.
    go->AttachComponent(*joint);
    joint->FinishLoading(kDidLoadFromDisk);
    StepWith(body);
    // StepWith checks only the faller and the body it is given, so the other end of the joint is
    // checked here.
    CheckFinitePose(*otherBody);
    joint->GetReactionForce(0.02f);
    joint->GetReactionTorque(0.02f);
    joint->SetAnchor(Vector2f(0.5f, 0.5f));
    joint->SetCollideConnected(!joint->GetCollideConnected());
    // Chosen by class and not by kind, so joints read through the old layout get the same calls as
    // current ones.
    const int classID = kClasses[kind];
    if (classID == ClassID(SliderJoint2D))
    {
        auto* slider = static_cast<SliderJoint2D*>(static_cast<Joint2D*>(joint));
        slider->GetLimitState();
        slider->GetMotorForce(0.02f);
        slider->SetAngle(slider->GetAngle() + 45.0f);
    }
    else if (classID == ClassID(WheelJoint2D))
    {
        auto* wheel = static_cast<WheelJoint2D*>(static_cast<Joint2D*>(joint));
        wheel->GetMotorTorque(0.02f);
        wheel->SetSuspension(wheel->GetSuspension());
    }
    else if (classID == ClassID(HingeJoint2D))
        static_cast<HingeJoint2D*>(static_cast<Joint2D*>(joint))->GetLimitState();
    else if (classID == ClassID(DistanceJoint2D))
    {
        auto* distance = static_cast<DistanceJoint2D*>(static_cast<Joint2D*>(joint));
        distance->SetMaxDistanceOnly(!distance->GetMaxDistanceOnly());
    }
    // The mass changes while the joint is live, and the step after it runs with this and all the
    // setter changes above.
    otherBody->SetMass(otherBody->GetMass() * 2.0f);
    GetPhysics2DManager()->Step();
    CheckFinitePose(*body);
    // A joint's NaN impulse reaches even the static ground body, and with it every later input.
    const b2Vec2 ground = GetPhysics2DGroundBody()->GetPosition();
    if (!IsFinite(ground.x) || !IsFinite(ground.y))
        abort();
    // The connected body goes first, while the joint's own game object is still alive, so the
    // joint can be examined afterwards.
    DestroyGameObjectHierarchy(*other);
    GetPhysics2DManager()->Step();
    // Tested only when connected: a joint to the world does not depend on the destroyed body and
    // may remain.
    if (connected && joint->GetJoint())
        abort();  // the connected body's loss takes the joint
    DestroyGameObjectHierarchy(*go);
}

// The body has no collider of its own here, so this covers a bare body's record, motion and mode
// changes.
void UseRigidbody(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* go = CreateGameObject("body", "Transform", nullptr);
    Rigidbody2D* body = NewResetObject<Rigidbody2D>();
    ReadStoredRecord(*body, reader, data, size);
    body->CheckConsistency();
    go->AttachComponent(*body);
    body->FinishLoading(kDidLoadFromDisk);
    body->SetVelocity(Vector2f(3.0f, 0.0f));
    StepWith(body);
    // Both flags are flipped on a body that has already moved, followed by a step and a new check
    // of its pose.
    body->SetIsKinematic(!body->GetIsKinematic());
    body->SetFixedAngle(!body->GetFixedAngle());
    GetPhysics2DManager()->Step();
    CheckFinitePose(*body);
    DestroyGameObjectHierarchy(*go);
}
} // namespace

// Decodes the first byte and hands the rest to one of the Use functions. Broken expectations end
// in abort; an empty input is simply ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    // The fourth entry repeats the native reader so that both bits can index the table without a
    // range check.
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    // For example, 0x35 is reader 1 (swapped), class 5 (edge) and bit 5 set, so an edge collider
    // with a body. 0x55 also has reader 1 and number 5, but bit 6 makes it an old-layout slider
    // joined to the world, where the reader is not used.
    const StoredRecordReader reader = kReaders[data[0] & 3];
    const bool withBody = (data[0] & 0x20) != 0;
    // Tested before the switch, because joints reuse bits 2-4 with a different meaning.
    if (data[0] & 0x40)
    {
        UseJoint(data + 1, size - 1, reader, (data[0] >> 2) & 7, withBody);
        return 0;
    }
    switch ((data[0] >> 2) & 7)
    {
    case 0: UseSettings(data + 1, size - 1, reader); break;
    case 1: UseMaterial(data + 1, size - 1, reader); break;
    case 3: UseCollider<BoxCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 4: UseCollider<CircleCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 5: UseCollider<EdgeCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 6: UseCollider<PolygonCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 7: UseDecomposition(data + 1, size - 1); break;
    // Reached by 2 alone, since the mask limits the value to 0 to 7 and the other seven have
    // cases.
    default: UseRigidbody(data + 1, size - 1, reader); break;
    }
    return 0;
}
