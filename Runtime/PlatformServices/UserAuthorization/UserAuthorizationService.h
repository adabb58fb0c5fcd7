#pragma once
// Whether the user allowed the web camera (1) or the microphone (2) this run:
// the player shell keeps the answer of its dialog, the devices' users below
// it ask here. Main thread only.

#include "Runtime/CoreServices/Modules/Service.h"

class UserAuthorizationService : public Service<UserAuthorizationService>
{
public:
    static constexpr const char* kServiceName = "user authorization";
    static constexpr const char* kMissingText =
        "Asking the user for permission is not built into this program: the web camera and the microphone stay "
        "unauthorized";
    virtual ~UserAuthorizationService() = default;

    virtual bool HasUserAuthorization(int /*modes*/)
    {
        ReportMissing("HasUserAuthorization");
        return false;
    }
};
