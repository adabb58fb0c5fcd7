// The capability query of a client without a device: the input is what the
// far side of its shared memory block answers, chunk after chunk: a 32-bit
// length word, then that many bytes (up to the chunk's capacity; zeros once
// the input runs out). Once the input is spent every chunk is answered empty,
// which ends the answer. The client must take at most the record's plain
// part, leave the strings alone, and leave a record whose every flag reads
// as a bool.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Tests/GraphicsDevice/ReadbackFarSide.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr uint32_t kBlockBytes = 64 * 1024;
alignas(8) uint8_t s_Block[kBlockBytes];

size_t FieldBytes()
{
    return offsetof(DeviceCapabilityValues, driverWorkaroundFlags) + sizeof(DeviceCapabilityValues::driverWorkaroundFlags);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static const DeviceCapabilities s_Initial = GetGraphicsCaps();
    GetGraphicsCaps() = s_Initial;
    std::memset(s_Block, 0, sizeof(s_Block));

    size_t at = 0;
    auto answer = [&](uint8_t* bytes, uint32_t capacity) -> uint32_t {
        if (size - at < sizeof(uint32_t))
            return 0;
        uint32_t length;
        std::memcpy(&length, data + at, sizeof(length));
        at += sizeof(length);
        // "Not answered yet" would only make the client wait out its limit.
        if (length == kGfxReadbackPending)
            length = kGfxReadbackPending - 1;
        const size_t filled = std::min<size_t>(std::min(length, capacity), size - at);
        std::memcpy(bytes, data + at, filled);
        std::memset(bytes + filled, 0, std::min(length, capacity) - filled);
        at += filled;
        return length;
    };
    GfxDeviceClient client(true, true, kBlockBytes, s_Block);
    ReadbackFarSide far(s_Block, kBlockBytes, true, answer);
    client.SetReadbackPump([&] { far.Step(); });
    const bool answered = client.QueryCapabilities();

    const DeviceCapabilities& caps = GetGraphicsCaps();
    const std::vector<uint8_t>& received = client.GetReadbackBuffer();
    if (received.size() > sizeof(DeviceCapabilityValues) || far.command != kGfxCmd_QueryCapabilities)
        std::abort();
    if (caps.rendererString != s_Initial.rendererString || caps.vendorString != s_Initial.vendorString)
        std::abort();
    if (!answered && std::memcmp(&caps, &s_Initial, FieldBytes()) != 0)
        std::abort();
    // What was received is the record's first bytes, its flags read as bools.
    const size_t taken = std::min(received.size(), FieldBytes());
    const size_t firstFlag = offsetof(DeviceCapabilityValues, hasAnisoFilter);
    for (size_t i = 0; answered && i < taken; ++i)
    {
        const uint8_t expected = i < firstFlag ? received[i] : (received[i] != 0 ? 1 : 0);
        if (reinterpret_cast<const uint8_t*>(&caps)[i] != expected)
            std::abort();
    }
    // Using the record reads every flag.
    int supported = 0;
    for (int format = -1; format <= kRenderTextureFormatCount; ++format)
        supported += caps.SupportsRenderTextureFormat(format) ? 1 : 0;
    for (bool flag : caps.supportsTextureFormat)
        supported += flag ? 1 : 0;
    supported += caps.SupportsDeferred(1024) ? 1 : 0;
    supported += caps.hasComputeShaders + caps.hasRenderToTexture + caps.driverWorkaroundFlags[0];
    if (supported < 0)
        std::abort();

    GetGraphicsCaps() = s_Initial;
    return 0;
}
