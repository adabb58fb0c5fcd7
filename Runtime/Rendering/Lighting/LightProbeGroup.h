#pragma once
// LightProbeGroup: where probes were placed when the level was baked. The
// player keeps only the component's enabled flag; the baked probes live in the
// level's LightProbes.

#include "Runtime/Mono/Behaviours/Behaviour.h"

class LightProbeGroup : public Behaviour
{
    REGISTER_DERIVED_CLASS(LightProbeGroup, Behaviour)
public:
    LightProbeGroup(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void AddToManager() override {}
    void RemoveFromManager() override {}

protected:
    ~LightProbeGroup() override;
};
