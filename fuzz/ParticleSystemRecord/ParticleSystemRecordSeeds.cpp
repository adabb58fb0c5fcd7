// Seeds: a default particle system and one with every module on and curves,
// gradients and random modes of each kind, written by the engine's own
// writer behind each selector byte the target reads.

#include "Runtime/Particles/ParticleSystem.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    ParticleSystem* system = static_cast<ParticleSystem*>(
        Object::CreateByClassID(ClassID(ParticleSystem), 0, kMemBaseObject, kCreateObjectDefault));
    system->Reset();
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
    emission.burstCount = 2;
    emission.burstTime[1] = 1.0f;
    system->GetColorModule().gradient.SetState(MinMaxGradientState::RandomBetweenTwoGradients);
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f}, {ColorRGBAf(0, 0, 1, 1), 1.0f}};
    system->GetColorModule().gradient.maxGradient.SetColorKeys(colors, 2);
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
    return ok ? 0 : 1;
}
