// A capture device's file and its frames: the text up to the first 0 byte is
// the device file (its offered sizes and frame rates); the next four bytes
// the requested width and height (two bytes each); the rest are samples, each
// a two-byte length and that many bytes (lengths of any size, the expected
// one included), handed to the device's frame callback and copied out as the
// main thread would.

#include "Runtime/AudioVideo/Video/CaptureManager.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!end)
        return 0;
    FileCaptureDevice device;
    if (!ParseFileCaptureDevice(std::string(reinterpret_cast<const char*>(data), size_t(end - data)), "fuzz", device,
                                nullptr))
        return 0;
    const uint8_t* at = end + 1;
    const uint8_t* const stop = data + size;
    if (stop - at < 4)
        return 0;
    const int requestedWidth = at[0] | (at[1] << 8);
    const int requestedHeight = at[2] | (at[3] << 8);
    at += 4;
    int64_t frameTime = 10000000 / 30;
    int width = 0, height = 0;
    uint32_t subtype = 0;
    if (!CaptureManager::ChooseCaptureFormat(device.capabilities, requestedWidth, requestedHeight, frameTime, width,
                                             height, subtype))
        return 0;
    // A device's own frames of the chosen size are what a frame of the right length looks like.
    if (int64_t(width) * height > (int64_t(1) << 20))
        return 0;
    CaptureDevice slot;
    slot.AllocateFrameBuffers(width, height);
    CaptureCallback& callback = *slot.m_Callback;
    std::vector<uint8_t> texels(size_t(width) * size_t(height) * 4, 0);
    std::vector<uint8_t> sample;
    for (int frame = 0; stop - at >= 2 && frame < 64; ++frame)
    {
        size_t length = size_t(at[0] | (at[1] << 8));
        at += 2;
        // The length 0xffff stands for the expected size, filled from the device's frames.
        if (length == 0xffff && !device.frames.empty())
        {
            sample.resize(size_t(width) * size_t(height) * 4);
            FillFileCaptureFrame(device.frames[size_t(frame) % device.frames.size()], width, height, sample.data());
        }
        else
        {
            length = std::min<size_t>(length, size_t(stop - at));
            sample.assign(at, at + length);
            at += length;
        }
        callback.SampleCB(sample.data(), sample.size());
        if (callback.IsFrameWaiting())
        {
            std::lock_guard<std::mutex> lock(callback.m_Lock);
            CopyBGRXToARGB(callback.m_Buffer.data(), width, height, texels.data(), width * 4);
            callback.m_NewFrame = false;
        }
        callback.ResetEvent();
    }
    return 0;
}
