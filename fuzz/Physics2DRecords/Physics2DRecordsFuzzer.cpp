// A stored 2D physics record. The first byte picks the reader (bits 0-1:
// native or swapped byte order, or the type-tree checked reader with the
// code's own tree), the class (bits 2-4: settings, material, rigid body, box,
// circle, edge or polygon collider, or raw decomposition input) and, for
// colliders, whether their game object carries a rigid body (bit 5); the rest
// is the record. Raw decomposition input is a matrix's six floats, then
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

#include <cstring>
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>

namespace
{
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

Rigidbody2D* AddBody(GameObject& go)
{
    Rigidbody2D* body = NewResetObject<Rigidbody2D>();
    go.AttachComponent(*body);
    return body;
}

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
        stored->MovePosition(Vector2f(1.0f, 1.0f));
        stored->MoveRotation(30.0f);
    }
    Physics2DManager* manager = GetPhysics2DManager();
    for (int i = 0; i < 4; ++i)
    {
        manager->Step();
        manager->Interpolate();
        CheckFinitePose(*falling);
        if (stored)
            CheckFinitePose(*stored);
    }
    DestroyGameObjectHierarchy(*faller);
}

void UseSettings(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    Physics2DSettings* settings = NewResetObject<Physics2DSettings>();
    ReadStoredRecord(*settings, reader, data, size);
    settings->CheckConsistency();
    SetManagerInSlot(kManagerSlotPhysics2DSettings, settings);
    settings->FinishLoading(kDidLoadFromDisk);
    for (int layer = -1; layer <= 32; layer += 11)
        settings->GetIgnoreLayerCollision(layer, 31 - layer);
    StepWith(nullptr);
    // The tuning is process-wide: the next input starts from the defaults.
    settings->Reset();
    settings->ApplyGravity();
    SetManagerInSlot(kManagerSlotPhysics2DSettings, nullptr);
    DestroyOneObject(settings);
}

void UseMaterial(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    PhysicsMaterial2D* material = NewResetObject<PhysicsMaterial2D>();
    ReadStoredRecord(*material, reader, data, size);
    material->CheckConsistency();
    if (!IsFinite(material->GetFriction()) || !IsFinite(material->GetBounciness()) || material->GetFriction() < 0 ||
        material->GetBounciness() < 0)
        abort();
    DestroyOneObject(material);
}

template <class T>
void UseCollider(const uint8_t* data, size_t size, StoredRecordReader reader, bool withBody)
{
    GameObject* go = CreateGameObject("collider", "Transform", nullptr);
    go->GetTransform().SetLocalScale(Vector3f(2.0f, -0.5f, 1.0f));
    Rigidbody2D* body = withBody ? AddBody(*go) : nullptr;
    T* collider = NewResetObject<T>();
    ReadStoredRecord(*collider, reader, data, size);
    collider->CheckConsistency();
    go->AttachComponent(*collider);
    collider->FinishLoading(kDidLoadFromDisk);
    StepWith(body);
    const AABB bounds = collider->GetBounds();
    if (!IsFinite(bounds.GetCenter().x) || !IsFinite(bounds.GetExtent().y))
        abort();
    collider->OverlapPoint(Vector2f(0.0f, 0.0f));
    collider->SetIsTrigger(!collider->GetIsTrigger());
    go->GetTransform().SetPosition(Vector3f(1.0f, -2.0f, 0.0f));
    GetPhysics2DManager()->Step();
    collider->SetEnabled(false);
    collider->SetEnabled(true);
    DestroyGameObjectHierarchy(*go);
}

float ReadFloat(const uint8_t*& data, size_t& size)
{
    float value = 0.0f;
    if (size >= 4)
    {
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
    m.Get(0, 0) = ReadFloat(data, size);
    m.Get(0, 1) = ReadFloat(data, size);
    m.Get(0, 3) = ReadFloat(data, size);
    m.Get(1, 0) = ReadFloat(data, size);
    m.Get(1, 1) = ReadFloat(data, size);
    m.Get(1, 3) = ReadFloat(data, size);
    std::vector<std::vector<Vector2f>> read;
    while (size > 0 && read.size() < 8)
    {
        const size_t count = *data++;
        --size;
        std::vector<Vector2f>& points = read.emplace_back();
        for (size_t i = 0; i < count && size > 0; ++i)
        {
            const float x = ReadFloat(data, size);
            const float y = ReadFloat(data, size);
            points.push_back(Vector2f(x, y));
        }
    }
    Polygon2D paths;
    paths.SetPathCount(static_cast<int>(read.size()));
    for (size_t i = 0; i < read.size(); ++i)
        paths.SetPath(static_cast<int>(i), read[i].data(), read[i].size());
    for (const b2PolygonShape& shape : BuildPolygonShapes(paths, m, nullptr))
    {
        if (shape.m_count < 3 || shape.m_count > 8)
            abort();
        Vector2f points[8];
        for (int i = 0; i < shape.m_count; ++i)
            points[i] = Vector2f(shape.m_vertices[i].x, shape.m_vertices[i].y);
        if (!IsValidPolygonShape(points, shape.m_count))
            abort();
    }
}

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
    body->SetIsKinematic(!body->GetIsKinematic());
    body->SetFixedAngle(!body->GetFixedAngle());
    GetPhysics2DManager()->Step();
    CheckFinitePose(*body);
    DestroyGameObjectHierarchy(*go);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    const bool withBody = (data[0] & 0x20) != 0;
    switch ((data[0] >> 2) & 7)
    {
    case 0: UseSettings(data + 1, size - 1, reader); break;
    case 1: UseMaterial(data + 1, size - 1, reader); break;
    case 3: UseCollider<BoxCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 4: UseCollider<CircleCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 5: UseCollider<EdgeCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 6: UseCollider<PolygonCollider2D>(data + 1, size - 1, reader, withBody); break;
    case 7: UseDecomposition(data + 1, size - 1); break;
    default: UseRigidbody(data + 1, size - 1, reader); break;
    }
    return 0;
}
