// Seeds: a default particle system and one with every module on and curves,
// gradients and random modes of each kind, and two legacy effects (an
// ellipsoid and a mesh emitter, each with an animator), written by the
// engine's own writer behind each selector byte the target reads.

#include "Runtime/Particles/Legacy/EllipsoidParticleEmitter.h"
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

namespace
{
// A legacy effect behind each reader: the selector, then the emitter, the
// animator and the collider each behind its length, and the renderer, as the
// native writer stores them.
bool WriteLegacySeeds(const std::string& folder, const std::string& name, Object& emitter, Object& animator,
                      Object& collider, Object& renderer, int kind)
{
    // The order matches the target's reader table, so the loop index serves both as the selector's
    // low two bits and as the file name's suffix. The target's fourth entry reads natively again
    // and needs no seed.
    static const char* const kReaderNames[] = {"native", "swapped", "typetree"};
    bool ok = true;
    for (uint8_t reader = 0; reader < 3; ++reader)
    {
        // The reader sits in bits 0-1 and the kind in bits 2-3. Kind 1 with reader 2 gives 2 | 4 =
        // 6, which the target splits back into 6 & 3 = 2 and (6 >> 2) & 3 = 1.
        const uint8_t selector = static_cast<uint8_t>(reader | (kind << 2));
        std::vector<uint8_t> seed = {selector};
        for (Object* part : {&emitter, &animator, &collider})
        {
            const std::vector<uint8_t> bytes = StoredRecordSeed(*part, selector);
            // StoredRecordSeed puts a selector byte in front of the record. It is left out of the
            // length and skipped in the copy, because the whole seed carries one selector only.
            const size_t length = bytes.size() - 1;
            // Low byte first, as NextPart reads it: a record of 300 bytes is stored as 0x2C, 0x01
            // and read back as 0x2C | (0x01 << 8) = 300. Two bytes can express lengths up to
            // 65535.
            seed.push_back(static_cast<uint8_t>(length & 0xFF));
            seed.push_back(static_cast<uint8_t>(length >> 8));
            seed.insert(seed.end(), bytes.begin() + 1, bytes.end());
        }
        // The renderer goes last and without a length, since the target hands it whatever follows
        // the collider.
        const std::vector<uint8_t> rendererBytes = StoredRecordSeed(renderer, selector);
        seed.insert(seed.end(), rendererBytes.begin() + 1, rendererBytes.end());
        // A failed write is remembered but does not stop the remaining seeds.
        ok &= WriteSeed(folder, name + "-" + kReaderNames[reader], seed.data(), seed.size());
    }
    return ok;
}
} // namespace

// Takes the output folder as its one argument. Exits with 2 on a wrong argument count, 1 if a seed
// could not be written and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    ParticleSystem* system = static_cast<ParticleSystem*>(
        Object::CreateByClassID(ClassID(ParticleSystem), 0, kMemBaseObject, kCreateObjectDefault));
    system->Reset();
    // Must come before the changes below, because the same object is altered in place for the
    // second seed.
    bool ok = WriteStoredRecordSeeds(folder, "default", *system, 0);

    system->GetSettings().lengthInSec = 2.5f;
    system->GetSettings().randomSeed = 1234;
    InitialModule& initial = system->GetInitialModule();
    initial.startLifetime.SetState(MinMaxCurveState::RandomBetweenTwoConstants);
    initial.startLifetime.GetMinCurve().AddKey(Keyframe(0.0f, 2.0f));
    initial.startSpeed.SetState(MinMaxCurveState::Curve);
    initial.startSpeed.GetMaxCurve().AddKey(Keyframe(0.3f, 4.0f, 1.0f, 1.0f));
    initial.startSize.SetState(MinMaxCurveState::RandomBetweenTwoCurves);
    initial.startSize.GetMinCurve().AddKey(Keyframe(0.5f, 0.2f));
    initial.startColor.SetState(MinMaxGradientState::RandomBetweenTwoColors);
    initial.startColor.minColor = ColorRGBA32(0, 0, 0, 255);
    EmissionModule& emission = system->GetEmissionModule();
    // The second burst at 1.0 s lies within the 2.5 s length set above; the first keeps the time
    // that Reset gave it.
    emission.burstCount = 2;
    emission.burstTime[1] = 1.0f;
    system->GetColorModule().gradient.SetState(MinMaxGradientState::RandomBetweenTwoGradients);
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f}, {ColorRGBAf(0, 0, 1, 1), 1.0f}};
    system->GetColorModule().gradient.maxGradient.SetColorKeys(colors, 2);
    // The casts give the braced list a single element type, which the range-based loop needs to
    // deduce it from pointers to different module classes.
    for (ParticleSystemModule* module :
         {static_cast<ParticleSystemModule*>(&system->GetSizeModule()), static_cast<ParticleSystemModule*>(&system->GetColorModule()),
          static_cast<ParticleSystemModule*>(&system->GetUVModule()), static_cast<ParticleSystemModule*>(&system->GetVelocityModule()),
          static_cast<ParticleSystemModule*>(&system->GetClampVelocityModule()),
          static_cast<ParticleSystemModule*>(&system->GetCollisionModule())})
        module->SetEnabled(true);
    system->GetUVModule().tilesY = 4;
    system->GetUVModule().rowIndex = 2;
    ok &= WriteStoredRecordSeeds(folder, "modules", *system, 0);
    DestroyOneObject(system);

    // Legacy effects: a one-shot ellipsoid with a colour-animating, autodestructing
    // animator, and a systematic mesh emitter with a swirling animator.
    auto* ellipsoid = NewResetObject<EllipsoidParticleEmitter>();
    // These components are only serialized, so they are not attached to a game object.
    ellipsoid->m_OneShot = true;
    ellipsoid->m_MinEmitterRange = 0.5f;
    ellipsoid->m_TangentVelocity = Vector3f(1, 2, 3);
    ellipsoid->m_RndVelocity = Vector3f(1, 1, 1);
    ellipsoid->m_RndRotation = true;
    auto* animator = NewResetObject<ParticleAnimator>();
    animator->SetAutodestruct(true);
    animator->m_Force = Vector3f(0, -9.81f, 0);
    animator->m_RndForce = Vector3f(1, 1, 1);
    animator->m_SizeGrow = 0.5f;
    animator->m_Damping = 0.8f;
    auto* collider = NewResetObject<WorldParticleCollider>();
    collider->m_SendCollisionMessage = true;
    collider->m_MinKillVelocity = 0.5f;
    auto* renderer = NewResetObject<ParticleRenderer>();
    renderer->SetRenderMode(3);
    renderer->SetUVAnimationXTile(2);
    renderer->SetUVAnimationYTile(2);
    ok &= WriteLegacySeeds(folder, "ellipsoid", *ellipsoid, *animator, *collider, *renderer, 1);
    auto* mesh = NewResetObject<MeshParticleEmitter>();
    mesh->m_Systematic = true;
    mesh->m_MaxNormalVelocity = 2.0f;
    mesh->m_UseWorldSpace = false;
    // The animator, collider and renderer are reused, so the force, size growth, damping, kill
    // velocity and 2 by 2 tiles set for the ellipsoid are stored in the mesh seeds too. Only what
    // is set again here differs.
    animator->SetAutodestruct(false);
    animator->m_WorldRotationAxis = Vector3f(0, 1, 0);
    animator->m_LocalRotationAxis = Vector3f(1, 0, 0);
    collider->m_CollisionEnergyLoss = 0.1f;
    renderer->SetRenderMode(2);
    ok &= WriteLegacySeeds(folder, "mesh", *mesh, *animator, *collider, *renderer, 2);
    // With no game object to take them down, each component is destroyed on its own, after the
    // last seed that uses it.
    DestroyOneObject(ellipsoid);
    DestroyOneObject(mesh);
    DestroyOneObject(animator);
    DestroyOneObject(collider);
    DestroyOneObject(renderer);
    return ok ? 0 : 1;
}
