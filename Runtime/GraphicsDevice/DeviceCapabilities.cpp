/*
 * Keeps the process-wide record of what the graphics device can do and answers questions based on
 * it. A device fills the fields first and then calls SetupDerivedCaps, which works out deferred
 * support from them and is not rerun by itself when they change. The antialiasing clamp reads the
 * shared record, while the vendor lookup uses just its own table.
 */
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/SystemInfo/PhysicalMemory.h"

#include <algorithm>
#include <cstring>

DeviceCapabilities::DeviceCapabilities()
{
    // Devices fill formats 0-14; until one does, the classic formats count as supported.
    for (int i = 0; i <= 14; ++i)
        supportsTextureFormat[i] = true;
    // The device-default formats always resolve to something the device renders to.
    supportsRenderTextureFormat[kRTFormatDefault] = true;
    supportsRenderTextureFormat[kRTFormatDefaultHDR] = true;
}

// A short input leaves the remaining values as they were, and a long one is cut off. The loop
// treats everything from hasAnisoFilter to the end as one-byte bools, so fields of other types
// must be declared before it.
void DeviceCapabilityValues::AssignBytes(const void* bytes, size_t size)
{
    // An empty answer has no bytes to point at.
    if (!bytes || size == 0)
        return;
    if (size > sizeof(DeviceCapabilityValues))
        size = sizeof(DeviceCapabilityValues);
    uint8_t* self = reinterpret_cast<uint8_t*>(this);
    std::memcpy(self, bytes, size);
    // Only 0 and 1 are bools: anything else read as one is undefined.
    for (size_t i = offsetof(DeviceCapabilityValues, hasAnisoFilter); i < sizeof(DeviceCapabilityValues); ++i)
        self[i] = self[i] != 0 ? 1 : 0;
}

// A memory size of 0 passes the test, 449 fails and 450 passes.
bool DeviceCapabilities::SupportsDeferred(int physicalMemoryMB) const
{
    return shaderCaps >= 30 && hasRenderToTexture && supportsRenderTextureFormat[kRTFormatDepth] &&
           hasRenderTargetStencil && hasTwoSidedStencil && (physicalMemoryMB == 0 || physicalMemoryMB >= 450);
}

void DeviceCapabilities::SetupDerivedCaps()
{
    hasDeferredSupport = SupportsDeferred(GetPhysicalMemoryMB());
}

DeviceCapabilities& GetGraphicsCaps()
{
    // Built on first use, so static initialisers that read it see the construction values.
    static DeviceCapabilities caps;
    return caps;
}

int ClampAntiAliasingToVideoMemory(int width, int height, int bytesA, int bytesB, int bytesC, int samples)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasMultiSample)
        return 0;
    const long long videoKB = static_cast<long long>(caps.videoMemoryMB * 1024.0f);
    // The budget is the smallest of video memory less 16 MB, 256 MB, and half of video memory.
    // With 256 MB that is 131072 KB.
    const long long budgetKB = std::min({videoKB - 16384, 262144LL, static_cast<long long>(videoKB * 0.5)});
    for (;;)
    {
        // bytesA and bytesC count per sample, bytesB once. At 1920x1080 with 4 bytes each, 8
        // samples cost 137700 KB, over a 131072 KB budget; 4 samples cost 72900 KB and are kept.
        const long long costSamples = std::max(samples, 1);
        const long long costKB =
            ((static_cast<long long>(bytesA) + bytesC) * costSamples + bytesB) * width * height / 1024;
        if (costKB < budgetKB)
            break;
        samples /= 2;
        if (samples <= 1)
            break;
    }
    // A single sample is reported as 0, the same answer as for no multisampling.
    return samples <= 1 ? 0 : samples;
}

namespace
{
struct VendorRow
{
    uint32_t id;
    const char* name;
};

// Order matters, because GetVendorString can be limited to the first rows.
const VendorRow kVendors[kVendorTableRowCount] = {
    {0x0000, "REFERENCE"}, {0x3D3D, "3dLabs"}, {0x102B, "Matrox"},   {0x5333, "S3"},
    {0x1039, "SIS"},       {0x18CA, "XGI"},    {0x8086, "Intel"},    {0x1002, "ATI"},
    {0x10DE, "NVIDIA"},    {0x1023, "Trident"}, {0x104A, "Imagination Technologies"},
    {0x1106, "VIA/S3"},    {0x121A, "3dfx"},   {0x1AB8, "Parallels"}, {0x1414, "Microsoft"},
    {0x15AD, "VMWare"},    {0x4D4F4351, "Qualcomm"}, {0x4144564E, "NVIDIA"},
};
} // namespace

// With rowCount 16 the ID 0x4D4F4351 in row 16 is not reached, and the result is "Unknown
// (ID=4d4f4351)".
EngineString GetVendorString(uint32_t vendorID, int rowCount)
{
    rowCount = std::clamp(rowCount, 0, kVendorTableRowCount);
    for (int i = 0; i < rowCount; ++i)
        if (kVendors[i].id == vendorID)
            return EngineString(kVendors[i].name);
    return Format("Unknown (ID=%x)", vendorID);
}
