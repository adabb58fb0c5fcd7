// Seeds: a physics manager with its own gravity and layer rules, and a box, a
// sphere and a capsule collider, written by the engine's own writer behind
// each selector byte the target reads.

#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// The swapped reader starts from the native bytes.
bool WriteAll(const std::string& folder, const std::string& name, Object& object, uint8_t classBits)
{
    return WriteSeed(folder, name + "-native", WriteStoredRecord(object, classBits)) &&
           WriteSeed(folder, name + "-swapped", WriteStoredRecord(object, classBits | 1)) &&
           WriteSeed(folder, name + "-typetree", WriteStoredRecord(object, classBits | 2));
}

template <class T>
T* NewObject()
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    PhysicsManager* physics = NewObject<PhysicsManager>();
    physics->SetGravity(Vector3f(0, -20, 0));
    physics->IgnoreLayerCollision(8, 9, true);
    ok &= WriteAll(folder, "manager", *physics, 0);
    DestroyOneObject(physics);

    BoxCollider* box = NewObject<BoxCollider>();
    box->SetSize(Vector3f(1, 2, 3));
    box->SetCenter(Vector3f(0, 0.5f, 0));
    ok &= WriteAll(folder, "box", *box, 1 << 2);
    DestroyOneObject(box);

    SphereCollider* sphere = NewObject<SphereCollider>();
    sphere->SetRadius(0.75f);
    ok &= WriteAll(folder, "sphere", *sphere, 2 << 2);
    DestroyOneObject(sphere);

    CapsuleCollider* capsule = NewObject<CapsuleCollider>();
    capsule->SetHeight(3.0f);
    capsule->SetDirection(2);
    capsule->SetTrigger(true);
    ok &= WriteAll(folder, "capsule", *capsule, 3 << 2);
    DestroyOneObject(capsule);
    return ok ? 0 : 1;
}
