/*
 * Answers questions about the machine by asking the system and shaping the replies into engine
 * strings. The computer name and the device model go through Cached, which computes each once. The
 * device identifier is a hash of the hardware text or, where that is empty, of a GUID kept in the
 * registry. Its root folder and cached result share one mutex, and changing the root clears the
 * result, so the next request hashes again.
 */
#include "Runtime/PlatformServices/SystemInfo/SystemInfo.h"

#include "Platform/Posix/PosixHardwareIdentity.h"
#include "Platform/Posix/PosixSystemInfo.h"
#include "Platform/Windows/WinCom.h"
#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinReg.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/Hashing/GenerateHash.h"
#include "Runtime/PlatformServices/SystemInfo/PhysicalMemory.h"
#include "Runtime/PlatformServices/Text/FormatMessageString.h"

#include <cstdio>
#include <mutex>
#include <new>

namespace
{
bool IsNameWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

EngineString FormatRegistryGuid(const _GUID& guid)
{
    // The text takes 38 characters, 32 digits, 4 hyphens and 2 braces, plus the terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return EngineString(text);
}

bool ReadDeviceId(EngineString& id)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDeviceIdRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char value[128] = {};
    DWORD type = 0;
    // One byte less than the buffer, so the zeroed last byte still ends the text when the stored
    // value has no terminator.
    DWORD size = sizeof(value) - 1;
    const bool found = RegQueryValueExA(key, "DeviceId", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ;
    // Closed before the result is examined, so both outcomes release the key.
    RegCloseKey(key);
    if (!found)
        return false;
    id = value;
    return !id.empty();
}

bool StoreDeviceId(const EngineString& id)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kDeviceIdRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes its terminator, hence the 1 added.
    const LSTATUS status = RegSetValueExA(key, "DeviceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                          static_cast<DWORD>(id.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// A value computed once; never destroyed, so it stays usable at exit.
struct CachedValue
{
    std::once_flag once;
    EngineString value;
};

// Each instantiation has its own static storage, so every use needs its own Which. call_once makes
// simultaneous first callers wait for one compute; later callers get a copy of the stored value.
template <int Which, typename Compute>
EngineString Cached(Compute compute)
{
    // Placement new into static storage means no destructor is registered to run at exit.
    alignas(CachedValue) static unsigned char s_Storage[sizeof(CachedValue)];
    static CachedValue* s_Cache = new (s_Storage) CachedValue();
    std::call_once(s_Cache->once, [&] { s_Cache->value = compute(); });
    return s_Cache->value;
}
} // namespace

int GetProcessorCount()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

bool GetOSVersionInfo(OperatingSystemRelease& release)
{
    return ReadOperatingSystemRelease(release);
}

EngineString GetOSName()
{
    OperatingSystemRelease release;
    if (!GetOSVersionInfo(release))
        return EngineString("unknown Windows version");
    // Only the low 16 bits of the third version number are printed.
    return FormatMessageString("%1!s! %2!s! (%3!u!.%4!u!.%5!u!)%6!s!", release.distribution.c_str(),
                               release.kernelRelease.c_str(), release.kernelVersion[0], release.kernelVersion[1],
                               release.kernelVersion[2] & 0xFFFFu, release.is64Bit ? " 64bit" : "");
}

EngineString GetComputerDeviceName()
{
    return Cached<0>([] {
        const std::string host = ReadHostName();
        return EngineString(host.empty() ? "." : host.c_str());
    });
}

EngineString CollapseProcessorNameWhiteSpace(const char* name)
{
    EngineString tidy;
    for (const char* c = name; *c; ++c)
    {
        // A white space character is dropped at the start or when another follows it, so "A\t B"
        // keeps the blank and loses the tab. One at the very end stays, because the terminator
        // after it is not white space.
        if (IsNameWhiteSpace(*c) && (tidy.empty() || IsNameWhiteSpace(c[1])))
            continue;
        tidy += *c;
    }
    return tidy;
}

EngineString GetProcessorName()
{
    const std::string model = ReadProcessorModelName();
    return CollapseProcessorNameWhiteSpace(model.empty() ? "Unknown" : model.c_str());
}

EngineString GetDeviceModel()
{
    return Cached<1>([] { return Format("%s (%d MB)", GetProcessorName().c_str(), GetPhysicalMemoryMB()); });
}

EngineString GetRegistryDeviceId()
{
    EngineString id;
    if (ReadDeviceId(id))
        return id;
    _GUID guid = {};
    if (FAILED(CoCreateGuid(&guid)))
    {
        // Without the kernel's random source there is nothing unique to offer.
        ErrorString("Could not create a device identifier: the system's random source failed");
        return EngineString("{00000000-0000-0000-0000-000000000000}");
    }
    id = FormatRegistryGuid(guid);
    // A failed store only warns: the new GUID is still returned.
    if (!StoreDeviceId(id))
        WarningString(Format("Could not store the device identifier under HKEY_CURRENT_USER\\%s; "
                             "it lasts for this run only",
                             kDeviceIdRegistryKey));
    return id;
}

namespace
{
// Never destroyed, so a late caller at exit still finds them.
std::mutex& IdentityLock()
{
    static std::mutex* s_Lock = new std::mutex();
    return *s_Lock;
}
std::string& IdentityRoot()
{
    static std::string* s_Root = new std::string("/");
    return *s_Root;
}
EngineString& CachedIdentifier()
{
    static EngineString* s_Identifier = new EngineString();
    return *s_Identifier;
}

// Takes the root as an argument and leaves the mutex alone, because GetDeviceUniqueIdentifier
// calls it with the lock held and std::mutex cannot be locked twice by one thread.
EngineString IdentifierUnder(const std::string& root)
{
    const std::string hardware = ReadHardwareIdentityText(root);
    if (!hardware.empty())
        return GenerateHash(hardware.data(), hardware.size());
    const EngineString id = GetRegistryDeviceId();
    return GenerateHash(id.c_str(), id.size());
}
} // namespace

EngineString ComputeDeviceUniqueIdentifier()
{
    std::string root;
    {
        // The root is copied so the lock is released before the hardware is read. The cached
        // identifier is neither used nor changed here.
        std::lock_guard<std::mutex> lock(IdentityLock());
        root = IdentityRoot();
    }
    return IdentifierUnder(root);
}

EngineString GetDeviceUniqueIdentifier()
{
    // Held through the computation, so threads asking at the same time wait for one result instead
    // of each reading the hardware.
    std::lock_guard<std::mutex> lock(IdentityLock());
    EngineString& cached = CachedIdentifier();
    // An empty string marks an identifier not computed yet or forgotten after a root change.
    if (cached.empty())
        cached = IdentifierUnder(IdentityRoot());
    return cached;
}

void SetHardwareIdentityRoot(const char* root)
{
    std::lock_guard<std::mutex> lock(IdentityLock());
    // Null and "" both select "/". Root and cache change under the same lock, so no caller sees
    // the old identifier with the new root.
    IdentityRoot() = root && root[0] ? root : "/";
    CachedIdentifier().clear();
}
