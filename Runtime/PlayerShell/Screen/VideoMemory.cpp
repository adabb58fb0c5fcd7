/*
 * Works out one megabyte figure for an adapter and reads the file version of the first display
 * driver. The adapter query and the registry lookup signal failure by false or 0, which lets
 * GetVideoMemorySizeMB fall through to the next source and still return a nonzero size. The
 * registry lookup and the driver information share one helper that turns a device number into the
 * driver's key. No result is kept here between calls, so each call queries again.
 */
#include "Runtime/PlayerShell/Screen/VideoMemory.h"

#include "Platform/Posix/PosixGraphicsAdapter.h"
#include "Platform/Windows/WinDisplay.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlayerShell/Diagnostics/ModuleVersionInfo.h"
#include "Runtime/PlayerShell/Registry/RegistryHelpers.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"

#include <string>

namespace
{
constexpr const char* kVideoDeviceMapKey = "HARDWARE\\DEVICEMAP\\VIDEO";
constexpr const char* kControlSet = "CurrentControlSet";
constexpr uint32_t kFallbackMegabytes = 64;
// Below this much dedicated memory, half of the shared memory counts too.
constexpr uint64_t kSmallDedicatedMegabytes = 512;

// "SYSTEM\CurrentControlSet\..." for the n-th video device; empty when the map has none.
std::string DriverKeyOfDevice(int n)
{
    // Only the last character is replaced, so n must be a single digit; the callers pass 0 to 7.
    std::string valueName = "\\Device\\Video0";
    valueName.back() = static_cast<char>('0' + n);
    const EngineString value = ReadRegistryStringValue(kVideoDeviceMapKey, valueName.c_str(), "");
    const std::string text(value.c_str());
    const size_t at = text.find(kControlSet);
    // Whatever precedes the control set is cut off:
    // "\Registry\Machine\System\CurrentControlSet\Services\x" becomes
    // "SYSTEM\CurrentControlSet\Services\x", which the registry helpers can open.
    if (text.empty() || at == std::string::npos)
        return std::string();
    return "SYSTEM\\" + text.substr(at);
}
} // namespace

bool QueryDxgiAdapterMemory(HMONITOR monitor, uint64_t& dedicatedVideo, uint64_t& dedicatedSystem,
                            uint64_t& sharedSystem, const char* drmRoot)
{
    // Cleared before the first check, so that a failed call leaves zeros and not the caller's old
    // values.
    dedicatedVideo = dedicatedSystem = sharedSystem = 0;
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoA(monitor, &info))
        return false;
    GraphicsAdapterMemory memory;
    if (!QueryGraphicsAdapterMemory(drmRoot, memory))
        return false;
    dedicatedVideo = memory.dedicatedVideo;
    dedicatedSystem = memory.dedicatedSystem;
    sharedSystem = memory.sharedSystem;
    return true;
}

// The first device with both a nonzero size and a driver other than "vga" decides; a device number
// without a key is skipped, not taken as the end of the map.
uint32_t QueryRegistryVideoMemory()
{
    for (int n = 0; n < 8; ++n)
    {
        const std::string driverKey = DriverKeyOfDevice(n);
        if (driverKey.empty())
            continue;
        const uint32_t bytes =
            static_cast<uint32_t>(ReadRegistryDwordValue(driverKey.c_str(), "HardwareInformation.MemorySize", 0));
        if (bytes == 0)
            continue;
        const EngineString driver = ReadRegistryStringValue(driverKey.c_str(), "InstalledDisplayDrivers", "");
        // The standard VGA driver's size says nothing about the adapter.
        if (driver == "vga")
            continue;
        // The shift rounds down: 268435456 bytes give 256, and less than 1 MB gives 0, which the
        // caller reads as nothing found.
        return bytes >> 20;
    }
    return 0;
}

uint32_t GetVideoMemorySizeMB(HMONITOR monitor, const char** source, const char* drmRoot)
{
    uint64_t dedicatedVideo = 0, dedicatedSystem = 0, sharedSystem = 0;
    if (QueryDxgiAdapterMemory(monitor, dedicatedVideo, dedicatedSystem, sharedSystem, drmRoot))
    {
        uint64_t size = dedicatedVideo >> 20;
        // A shift by 21 is megabytes halved: 128 MB dedicated with 1024 MB shared counts as 128 +
        // 512 = 640 MB.
        if (size != 0 && size < kSmallDedicatedMegabytes)
            size += sharedSystem >> 21;
        // An adapter without dedicated video memory is judged by its dedicated system memory, and
        // failing that by the whole shared amount, not half.
        if (size == 0)
            size = dedicatedSystem >> 20;
        if (size == 0)
            size = sharedSystem >> 20;
        if (size != 0)
        {
            if (source)
                *source = "DXGI";
            return static_cast<uint32_t>(size);
        }
    }
    if (const uint32_t size = QueryRegistryVideoMemory())
    {
        if (source)
            *source = "registry";
        return size;
    }
    if (source)
        *source = "fallback";
    return kFallbackMegabytes;
}

// The outputs are filled as the steps succeed, so keyPath and driverName may be set although the
// result is false; version stays 0 until the last check has passed.
bool GetDisplayDriverInfo(EngineString* keyPath, EngineString* driverName, uint32_t version[2])
{
    version[0] = version[1] = 0;
    const std::string driverKey = DriverKeyOfDevice(0);
    if (driverKey.empty())
        return false;
    if (keyPath)
        *keyPath = driverKey.c_str();
    const EngineString driver = ReadRegistryStringValue(driverKey.c_str(), "InstalledDisplayDrivers", "");
    if (driver.empty())
        return false;
    if (driverName)
        *driverName = driver;
    const std::string file = std::string(driver.c_str()) + ".dll";
    // A name longer than the buffer names no file the loader would find.
    char16_t wide[ModuleVersionInfo::kTextCapacity] = {};
    size_t count = 0;
    if (file.size() >= ModuleVersionInfo::kTextCapacity || !UTF8ToUTF16(file.c_str(), file.size(), wide, count))
        return false;
    wide[count] = 0;
    const ModuleVersion fileVersion = ModuleVersionInfo(wide).GetFileVersion();
    if (fileVersion.major == 0 || fileVersion.minor == 0)
        return false;
    // Version 9.18 packs to 0x00090012.
    version[0] = static_cast<uint32_t>(fileVersion.major) << 16 | fileVersion.minor;
    version[1] = static_cast<uint32_t>(fileVersion.build) << 16 | fileVersion.privatePart;
    return true;
}
