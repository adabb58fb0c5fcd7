// Texture data as an asset stores it (a header naming the format, size,
// levels, kind and upload options, then the bytes, whatever their length)
// uploaded through the Direct3D 9 device's texture manager over the device
// model, then bound and deleted. Whatever the bytes, the uploads stay within
// the data and within every level they lock: the model reports any misuse,
// and a report here is a fault.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Textures/TextureModule.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
class FuzzScreen : public ScreenManagerInterface
{
public:
    int GetWidth() const override { return 64; }
    int GetHeight() const override { return 64; }
    HWND__* GetWindow() const override { return reinterpret_cast<HWND__*>(uintptr_t(0x1000)); }
};

GfxDeviceD3D9* Device()
{
    static GfxDeviceD3D9* device = [] {
        static FuzzScreen screen;
        ScreenManagerInterface::Install(&screen);
        CreateTextureModule();
        D3D9ModelSetRecording(false);
        return static_cast<GfxDeviceD3D9*>(CreateD3D9GfxDevice(false));
    }();
    return device;
}

const int kFormats[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 34, 35, 36};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 8)
        return 0;
    GfxDeviceD3D9* device = Device();
    if (!device)
        __builtin_trap();
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.hasS3TCCompression = (data[7] & 1) != 0;
    caps.maxTextureSize = (data[7] & 2) ? 16 : 4096;
    caps.has3DTextures = true;
    const int format = kFormats[data[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
    const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
    const int mips = 1 + data[3] % 8, skip = data[4] % 4;
    const int usage = data[5] % 3, colorSpace = data[6] % 3;
    const std::vector<uint8_t> bytes(data + 8, data + size);
    const int length = int(bytes.size());
    const uint8_t* pixels = bytes.empty() ? data : bytes.data();
    const TextureID id = 77;
    device->BeginFrame();
    switch ((data[7] >> 2) % 4)
    {
        case 0: device->UploadTexture2D(id, kTexDim2D, pixels, length, width, height, format, mips, 0, skip, usage, colorSpace); break;
        case 1: device->UploadTextureCube(id, pixels, length, length / 6, width, format, mips, 0, colorSpace); break;
        case 2: device->UploadTexture3D(id, pixels, length, width % 16 + 1, height % 16 + 1, 1 + skip, format, mips, 0); break;
        default:
            device->UploadTexture2D(id, kTexDim2D, pixels, length, 64, 64, format, 1, 0, 0, 0, 0);
            device->UploadTextureSubData2D(id, pixels, length, mips % 2, width % 32, height % 32, width % 33, height % 33,
                                           format, colorSpace);
            break;
    }
    device->SetTextureParams(id, kTexDim2D, data[4] % 3, data[5] % 2, 1 + data[6] % 8, mips > 1, colorSpace);
    device->SetTexture(kShaderFragment, 0, 0, id, kTexDim2D, 0.0f);
    device->DeleteTexture(id);
    device->EndFrame();
    const std::vector<std::string> errors = D3D9ModelErrors();
    if (!errors.empty())
    {
        std::fprintf(stderr, "%s\n", errors.front().c_str());
        __builtin_trap();
    }
    return 0;
}
