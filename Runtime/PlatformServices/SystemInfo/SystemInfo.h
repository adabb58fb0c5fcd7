#pragma once
// What a game may ask about the machine: processors, the system's name, the
// computer's name, a device model text and a stable, anonymous device
// identifier. Texts are UTF-8. The values that cannot change during a run
// are computed on the first call and kept; any thread may call.
//
//   LogString(Format("Running on %s", GetOSName().c_str()));
//
// Memory (PhysicalMemory.h), the language (SystemLanguage.h) and the system
// folders (Files/SystemFolders.h) have headers of their own.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

struct OperatingSystemRelease;

// Logical processors; 1 when the system would not say.
int GetProcessorCount();

// The version record GetOSName describes: the distribution and the kernel's
// release numbers. False when the system would not say.
bool GetOSVersionInfo(OperatingSystemRelease& release);

// The distribution, the kernel's release and version, and " 64bit" on a
// 64-bit machine: "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64 (6.1.0) 64bit".
// "unknown Windows version" when the system would not say, the text the
// hardware report's receiver knows.
EngineString GetOSName();

// The host name; "." when there is none.
EngineString GetComputerDeviceName();

// The processor's model name with its white space tidied
// (CollapseProcessorNameWhiteSpace); "Unknown" when the system would not say.
EngineString GetProcessorName();
// Drops leading white space and shrinks every run of white space to its last
// character: "  A  B " gives "A B ".
EngineString CollapseProcessorNameWhiteSpace(const char* name);

// "<processor name> (<memory> MB)". Cached.
EngineString GetDeviceModel();

// 40 lowercase hexadecimal digits: the SHA-1 of the machine's hardware
// serials (ReadHardwareIdentityText: board, product, disks, then the machine
// ID), or of the user's device GUID (GetRegistryDeviceId) where the hardware
// tells nothing. Cached, so one run gives one identifier and reads the files
// once. Only the digest leaves: no serial is logged or stored.
EngineString GetDeviceUniqueIdentifier();
// The same, computed afresh: what a new run would get.
EngineString ComputeDeviceUniqueIdentifier();
// Where the hardware records are read ("/" unless changed; a fixture folder
// in tests). Changing it forgets the cached identifier.
void SetHardwareIdentityRoot(const char* root);

constexpr const char* kDeviceIdRegistryKey = "Software\\Zarvo Technologies";
// The GUID in registry form ("{8-4-4-4-12}", upper case) stored once per user
// as "DeviceId" under kDeviceIdRegistryKey. Where none can be stored, a random
// GUID that lasts only for the run: an all-zero one would make every such
// machine the same device.
EngineString GetRegistryDeviceId();
