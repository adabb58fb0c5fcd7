// Linked into a test build of the player: its OpenGL kind makes the logging
// device, which the threaded client runs in front of as it would in front of
// a real device. Each present says on which thread it arrived.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"

namespace
{
class PlayerLoggingDevice : public LoggingGfxDevice
{
public:
    // The window takes the null device's path: nothing here needs a display.
    PlayerLoggingDevice() { m_Renderer = kGfxRendererNull; }

    void PresentFrame() override
    {
        LoggingGfxDevice::PresentFrame();
        PrintConsole("Logging device: frame %d presented on \"%s\" after %d calls\n",
                     static_cast<int>(presentThreads.size()), presentThreads.back().c_str(),
                     static_cast<int>(calls.size()));
        // Each frame's calls are counted, not kept, so a long run stays small.
        calls.clear();
    }
};

GfxDevice* CreateLoggingDevice(bool)
{
    FillNullDeviceCaps(GetGraphicsCaps());
    PrintConsole("Logging device: created for kind 0\n");
    return ZARVO_NEW(PlayerLoggingDevice, kMemGfxDevice)();
}

struct InstallLoggingDevice
{
    InstallLoggingDevice() { SetGfxDeviceCreateFunction(kGfxRendererOpenGL, CreateLoggingDevice); }
} s_Install;
} // namespace
