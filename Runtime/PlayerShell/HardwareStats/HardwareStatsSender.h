#pragma once
// The once-per-user hardware report: operating system, processor, graphics
// device, memory, screen, processor features and the game's identity, posted
// as a form to a statistics service in the background right after the
// graphics device is up, through a web request (WWW, certificates verified).
// Nothing waits for the answer and nothing is retried.
//
// It is sent only when the user opted in and the service is configured, all
// under the player's registry key (kStandaloneRegistryKey):
//   "StandaloneStatsOptIn"   "yes" to send
//   "StandaloneStatsAddress" the service's http or https address
//   "StandaloneStatsSalt"    the check value's salt the service expects
// and never in batch mode or an automated run. "StandaloneStatsDone" is set
// before the report leaves, so a user is asked at most once.

#include "Runtime/CoreServices/Strings/EngineString.h"

struct CPUFeatures;
struct DeviceCapabilities;
class WWW;

struct HardwareStatsValues
{
    EngineString os, cpu, gfxName, gfxVendor, gfxVersion, gfxDriver;
    int cpuCount = 0;
    int ramMB = 0;
    int vramMB = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int platform = 0;
    int flags = 0;
    EngineString appId;       // "<company>.<product>"
    EngineString zarvoVersion;
    EngineString buildVersion;  // "0.0.0" without build settings
};

// Form escaping: a space becomes "+"; control bytes, bytes above 126 and
// @&;:<=>?"'/\!#%+ become "%" and two lowercase hexadecimal digits.
EngineString EscapeFormValue(const EngineString& text);

int ComputeHardwareStatsFlags(bool hasBuildSettings, const CPUFeatures& cpu, const DeviceCapabilities& caps);
// What the running player and its device say.
HardwareStatsValues CollectHardwareStats();
// The form body, fields in the service's order, with the check value made
// from the salt.
EngineString BuildHardwareStatsForm(const HardwareStatsValues& values, const EngineString& salt);

class HardwareStatsSender
{
public:
    // Once, after the graphics device is up.
    void SendIfNeeded();
    // At quit: lets go of the request.
    void Release();
    // The report's request while it is kept; null before one is sent.
    WWW* GetPendingRequest() const { return m_Request; }

private:
    WWW* m_Request = nullptr;
};

HardwareStatsSender& GetHardwareStatsSender();
