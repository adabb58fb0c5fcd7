// Seeds: default 2D settings, settings with zero gravity and an ignored layer
// pair, a material, a kinematic, interpolating rigid body, and a box and a
// circle collider with and without a rigid body, written by the engine's own
// writer behind each selector byte the target reads.

#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Colliders/EdgeCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Physics2D/Joints/DistanceJoint2D.h"
#include "Runtime/Physics2D/Joints/HingeJoint2D.h"
#include "Runtime/Physics2D/Joints/SliderJoint2D.h"
#include "Runtime/Physics2D/Joints/SpringJoint2D.h"
#include "Runtime/Physics2D/Joints/WheelJoint2D.h"

#include <cstring>
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// Adds the four bytes of a float exactly as this machine holds them, so a reader of native bytes
// on a machine of the same byte order gets the value back. On a little-endian machine 0.5f becomes
// 00 00 00 3F.
void AppendFloat(std::vector<uint8_t>& bytes, float value)
{
    uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    // Results are joined with &=, which does not short-circuit: a failed write leaves ok false,
    // yet the remaining seeds are still written and the exit code tells at the end.
    bool ok = true;

    Physics2DSettings* settings = NewResetObject<Physics2DSettings>();
    ok &= WriteStoredRecordSeeds(folder, "settings-default", *settings, 0);
    // The same object is written again after three changes, so the two settings seeds differ only
    // through these setters.
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    settings->IgnoreLayerCollision(3, 5, true);
    settings->SetTimeToSleep(0.1f);
    ok &= WriteStoredRecordSeeds(folder, "settings-weightless", *settings, 0);

    PhysicsMaterial2D* material = NewResetObject<PhysicsMaterial2D>();
    material->SetName("Rubber");
    material->SetBounciness(0.8f);
    // The class is held from bit 2 up, so 4 is kind 1 and the 8 below is kind 2; both leave bits
    // 0-1 zero.
    ok &= WriteStoredRecordSeeds(folder, "material", *material, 4);

    Rigidbody2D* body = NewResetObject<Rigidbody2D>();
    ok &= WriteStoredRecordSeeds(folder, "rigidbody-default", *body, 8);
    body->SetMass(3.0f);
    body->SetIsKinematic(true);
    body->SetInterpolation(kRigidbodyInterpolate2DExtrapolate);
    body->SetSleepMode(kRigidbodySleepStartAsleep);
    ok &= WriteStoredRecordSeeds(folder, "rigidbody-kinematic", *body, 8);
    BoxCollider2D* box = NewResetObject<BoxCollider2D>();
    ok &= WriteStoredRecordSeeds(folder, "box", *box, 3 << 2);
    // Bit 5 asks for a rigid body: (3 << 2) | 0x20 is 0x2C, while the object written is the same
    // as for the plain box.
    ok &= WriteStoredRecordSeeds(folder, "box-on-body", *box, (3 << 2) | 0x20);
    CircleCollider2D* circle = NewResetObject<CircleCollider2D>();
    ok &= WriteStoredRecordSeeds(folder, "circle", *circle, 4 << 2);
    ok &= WriteStoredRecordSeeds(folder, "circle-on-body", *circle, (4 << 2) | 0x20);
    EdgeCollider2D* edge = NewResetObject<EdgeCollider2D>();
    const Vector2f line[] = {{-2, 0}, {0, 1}, {2, 0}};
    edge->SetPoints(line, 3);
    ok &= WriteStoredRecordSeeds(folder, "edge", *edge, 5 << 2);
    PolygonCollider2D* polygon = NewResetObject<PolygonCollider2D>();
    // An L shape whose corner at (1, 1) turns inwards, so the outline is not convex.
    const Vector2f l[] = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}};
    polygon->SetPoints(l, 6);
    ok &= WriteStoredRecordSeeds(folder, "polygon-on-body", *polygon, (6 << 2) | 0x20);

    // Joints (selector bit 6, kind in bits 2-4), joining a second body (bit 5).
    std::vector<Object*> joints;
    // Writes the joint as it stands at the call, so its setters must run first, and keeps it in
    // the list for the clean-up below. Kind 4, for example, gives selector 0x70.
    auto joint = [&](Object* object, const char* name, int kind) {
        joints.push_back(object);
        ok &= WriteStoredRecordSeeds(folder, name, *object, static_cast<uint8_t>(0x40 | 0x20 | (kind << 2)));
    };
    auto* distance = NewResetObject<DistanceJoint2D>();
    distance->SetMaxDistanceOnly(true);
    joint(distance, "rope", 0);
    auto* spring = NewResetObject<SpringJoint2D>();
    spring->SetFrequency(3.0f);
    joint(spring, "spring", 1);
    auto* hinge = NewResetObject<HingeJoint2D>();
    hinge->SetLimits(JointAngleLimit2D());
    joint(hinge, "hinge", 2);
    auto* slider = NewResetObject<SliderJoint2D>();
    slider->SetMotor(JointMotor2D());
    joint(slider, "slider", 3);
    auto* wheel = NewResetObject<WheelJoint2D>();
    wheel->SetMotor(JointMotor2D());
    joint(wheel, "wheel", 4);
    // The first layouts are read through their own trees: the native bytes of a few fields.
    std::vector<uint8_t> oldSlider{0x40 | 0x20 | (5 << 2), 0, 0, 0, 0};
    // WriteSeed gets no selector argument, so the first byte of the vector is the selector, here
    // 0x74. With four zero bytes and five floats the seed is 25 bytes long.
    for (float value : {0.5f, 0.0f, 0.0f, 0.0f, 30.0f})
        AppendFloat(oldSlider, value);
    ok &= WriteSeed(folder, "slider-version1", oldSlider);
    std::vector<uint8_t> oldWheel{0x40 | 0x20 | (6 << 2), 0, 0, 0, 0};
    for (float value : {0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 2.0f, 1.0f, 0.0f})
        AppendFloat(oldWheel, value);
    ok &= WriteSeed(folder, "wheel-version1", oldWheel);

    // Raw decomposition input: the identity's six floats, a frame (outline and hole).
    std::vector<uint8_t> raw(1, 7 << 2);
    // The layout is selector 0x1C, 24 bytes of matrix, then for each path a count byte and its
    // points as x, y pairs. Two paths of four points make 1 + 24 + 33 + 33 = 91 bytes.
    for (float value : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        AppendFloat(raw, value);
    raw.push_back(4);
    for (float value : {0.0f, 0.0f, 10.0f, 0.0f, 10.0f, 10.0f, 0.0f, 10.0f})
        AppendFloat(raw, value);
    raw.push_back(4);
    // The hole runs clockwise, the outline above counter-clockwise.
    for (float value : {3.0f, 3.0f, 3.0f, 7.0f, 7.0f, 7.0f, 7.0f, 3.0f})
        AppendFloat(raw, value);
    ok &= WriteSeed(folder, "decomposition-frame", raw);

    // The casts give the braced list one element type, without which the loop could not deduce it.
    for (Object* object : {static_cast<Object*>(settings), static_cast<Object*>(material), static_cast<Object*>(body),
                           static_cast<Object*>(box), static_cast<Object*>(circle), static_cast<Object*>(edge),
                           static_cast<Object*>(polygon)})
        DestroyOneObject(object);
    for (Object* object : joints)
        DestroyOneObject(object);
    return ok ? 0 : 1;
}
