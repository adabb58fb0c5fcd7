// Seeds: default 2D settings, settings with zero gravity and an ignored layer
// pair, a material and a kinematic, interpolating rigid body, written by the
// engine's own writer behind each selector byte the target reads.

#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
template <class T>
T* NewObject()
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

std::vector<uint8_t> Write(Object& object, uint8_t selector)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    write.GetCache().FinishWriting();
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The swapped reader starts from the native bytes: there is no swapped writer.
bool WriteAll(const std::string& folder, const std::string& name, Object& object, uint8_t classBits)
{
    return WriteSeed(folder, name + "-native", Write(object, classBits)) &&
           WriteSeed(folder, name + "-swapped", Write(object, classBits | 1)) &&
           WriteSeed(folder, name + "-typetree", Write(object, classBits | 2));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    Physics2DSettings* settings = NewObject<Physics2DSettings>();
    ok &= WriteAll(folder, "settings-default", *settings, 0);
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    settings->IgnoreLayerCollision(3, 5, true);
    settings->SetTimeToSleep(0.1f);
    ok &= WriteAll(folder, "settings-weightless", *settings, 0);

    PhysicsMaterial2D* material = NewObject<PhysicsMaterial2D>();
    material->SetName("Rubber");
    material->SetBounciness(0.8f);
    ok &= WriteAll(folder, "material", *material, 4);

    Rigidbody2D* body = NewObject<Rigidbody2D>();
    ok &= WriteAll(folder, "rigidbody-default", *body, 8);
    body->SetMass(3.0f);
    body->SetIsKinematic(true);
    body->SetInterpolation(kRigidbodyInterpolate2DExtrapolate);
    body->SetSleepMode(kRigidbodySleepStartAsleep);
    ok &= WriteAll(folder, "rigidbody-kinematic", *body, 8);
    return ok ? 0 : 1;
}
