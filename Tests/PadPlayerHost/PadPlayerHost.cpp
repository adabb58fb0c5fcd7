// The player as ZarvoPlayer starts it, with one game pad ("Pad") plugged into
// an in-memory device source in place of the kernel's devices. While the
// player runs, the pad holds its stick right and its first button down,
// reported every 50 ms as a real pad repeats its state, until the process
// ends: however long the player takes to start and open the pad, its reports
// are still coming.

#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"

#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
std::atomic<bool> s_StopReporting{false};
std::thread* s_Reporter = nullptr;

// The reports allocate from the engine's heaps, so the reporter must be gone
// before they are torn down. The player shuts its runtime down itself before
// main returns (and from exit() on a quit), and the heaps go last in that
// shutdown, after every runtime cleanup: stopping here is early enough on
// every way out. An atexit handler would run after the heaps are gone.
void StopReporting()
{
    s_StopReporting = true;
    if (s_Reporter && s_Reporter->joinable())
        s_Reporter->join();
}
RegisterRuntimeInitializeAndCleanup s_StopReportingAtShutdown(nullptr, StopReporting);
} // namespace

int main(int argc, char** argv)
{
    // Never destroyed: the player keeps it installed until the process ends.
    static FakeHidDeviceSource* source = new FakeHidDeviceSource();
    HidSourceDevice pad;
    pad.name = "Pad";
    pad.physicalPath = "usb-0000:00:14.0-1/input0";
    pad.bus = BUS_USB;
    pad.vendor = 0x046d;
    pad.product = 0xc216;
    pad.joystick = true;
    pad.gamePad = true;
    pad.buttons = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST};
    pad.axes = {{ABS_X, 0, 255}, {ABS_Y, 0, 255}};
    source->Plug("pad", pad);
    InstallHidDeviceSource(source);
    s_Reporter = new std::thread([] {
        while (!s_StopReporting)
        {
            source->Send("pad", {{EV_ABS, ABS_X, 255}, {EV_ABS, ABS_Y, 128}, {EV_KEY, BTN_SOUTH, 1},
                                 {EV_SYN, SYN_REPORT, 0}});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    return PlayerMain(GetModuleHandleW(nullptr), argc, argv, 10);
}
