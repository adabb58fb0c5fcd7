#pragma once
// Whether a Behaviour's enabled flag is set. Behaviours live in the scripting
// bridge, above the scene; Behaviour's class start-up installs the answer.
// A Camera is a Behaviour, so a scene without that library has no camera
// whose flag could be asked.

#include "Runtime/CoreServices/Modules/Service.h"

class Component;

class BehaviourEnabledService : public Service<BehaviourEnabledService>
{
public:
    static constexpr const char* kServiceName = "The behaviours' enabled flag";
    static constexpr const char* kMissingText =
        "Behaviours are not built into this program: every component counts as enabled";
    virtual ~BehaviourEnabledService() = default;

    virtual bool IsEnabled(Component& /*behaviour*/)
    {
        ReportMissing("IsEnabled");
        return true;
    }
};
