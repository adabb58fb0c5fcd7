#pragma once
// The mesh filter hands its mesh to a legacy mesh particle emitter on the
// same game object, which lives in the particles library above this one:
//
//   LegacyParticleMeshService::Get().SetEmitterMesh(*emitter, mesh.GetInstanceID());
//
// The filter asks only when such an emitter is there; without the particles
// library the emitter keeps its own mesh, and the log says so once.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class Component;

class LegacyParticleMeshService : public Service<LegacyParticleMeshService>
{
public:
    static constexpr const char* kServiceName = "Particles";
    static constexpr const char* kMissingText =
        "Legacy particles are not built into this player: mesh particle emitters keep their own mesh";
    virtual ~LegacyParticleMeshService() = default;
    // Gives the emitter the mesh when it differs from its own.
    virtual void SetEmitterMesh(Component& /*emitter*/, InstanceID /*mesh*/) { ReportMissing("SetEmitterMesh"); }
};
