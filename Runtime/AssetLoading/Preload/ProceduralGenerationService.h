#pragma once
// What loads ask of procedural materials (a higher library): each load starts
// a new load generation, and does not count as done before the procedural
// materials it loaded are generated. The procedural materials' module
// installs it.
//
// Without it no procedural material exists to wait for, so the null bodies
// answer "done" without a word: that is the right answer, not a missing feature.

#include "Runtime/CoreServices/Modules/Service.h"

class LoadProgress;

class ProceduralGenerationService : public Service<ProceduralGenerationService>
{
public:
    static constexpr const char* kServiceName = "procedural generation";
    virtual ~ProceduralGenerationService() = default;

    // At the start of a load's work: materials made from now on belong to this load.
    virtual void StartLoadGeneration() {}
    virtual bool IsGenerationDone() { return true; }
    // Uploads finished procedural textures (discard: drop queued rebuilds, at loader shutdown).
    virtual void Update(bool /*discardRequests*/) {}
    // Blocks until the current generation is generated, counting its materials into the progress.
    virtual void WaitForGeneration(LoadProgress* /*progress*/) {}
};
