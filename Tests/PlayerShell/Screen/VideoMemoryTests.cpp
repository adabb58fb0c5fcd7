/*
 * Checks the video memory size reported for a monitor, and the source it came from, against a
 * made-up display, made-up kernel device folders and a filled machine hive. The tests pass the
 * root of an adapter folder to GetVideoMemorySizeMB, which answers from the adapter, else from the
 * registry, else with a fallback. SetUp installs the display before it asks for the monitor
 * handle, and TearDown takes the display out again before the registry fixture goes.
 */
#include "Platform/Windows/WinDisplay.h"
#include "Runtime/PlayerShell/Screen/VideoMemory.h"
#include "Tests/PlayerShell/TestSupport/RegistryFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
class VideoMemoryTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        const DisplayFixture displays{{MakeDisplayFixtureOutput(0, 0, 1920, 1080, true)}};
        InstallDisplayFixture(&displays);
        m_Monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    }
    void TearDown() override
    {
        InstallDisplayFixture(nullptr);
        RegistryFixture::TearDown();
    }

    // A kernel display-device folder with one adapter and one output.
    std::string Adapter(const char* name, uint64_t vram, uint64_t gtt, const char* status = "connected")
    {
        const std::string root = m_Folder / name;
        // Both folders have to exist before the files are written: an ofstream does not create
        // folders, and its failure would go unnoticed here.
        std::filesystem::create_directories(root + "/card0/device");
        std::filesystem::create_directories(root + "/card0-HDMI-A-1");
        std::ofstream(root + "/card0/device/mem_info_vram_total") << vram << "\n";
        std::ofstream(root + "/card0/device/mem_info_gtt_total") << gtt << "\n";
        std::ofstream(root + "/card0-HDMI-A-1/status") << status << "\n";
        return root;
    }

    void InstallDriver(const char* driver, DWORD bytes)
    {
        // The values are written through HKEY_CURRENT_USER inside the callback and are then read
        // as the machine hive. The device map names the driver's key by its kernel path;
        // GetDisplayDriverInfo returns that key without the leading "\Registry\Machine\".
        FillReadOnlyHive(HKEY_LOCAL_MACHINE, "machine", [&] {
            WriteText(HKEY_CURRENT_USER, "HARDWARE\\DEVICEMAP\\VIDEO", "\\Device\\Video0",
                      "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{X}\\0000");
            const char* key = "SYSTEM\\CurrentControlSet\\Control\\Video\\{X}\\0000";
            WriteDword(HKEY_CURRENT_USER, key, "HardwareInformation.MemorySize", bytes);
            WriteText(HKEY_CURRENT_USER, key, "InstalledDisplayDrivers", driver);
        });
    }

    HMONITOR m_Monitor = nullptr;
};

constexpr uint64_t kMB = 1024 * 1024;
} // namespace

TEST_F(VideoMemoryTest, AdapterSizesAddHalfTheSharedMemoryToSmallCards)
{
    // 256 MB gets half of the 2048 MB shared memory on top, 256 + 1024 = 1280, while 1024 MB gets
    // nothing. A card with no memory of its own counts the whole 512 MB shared, not half.
    const struct
    {
        uint64_t vram;
        uint64_t gtt;
        uint32_t expected;
    } cases[] = {
        {256 * kMB, 2048 * kMB, 1280},
        {1024 * kMB, 2048 * kMB, 1024},
        {6144 * kMB, 0, 6144},    // beyond 32 bits of bytes
        {0, 512 * kMB, 512},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The counter gives each case its own root, so no case reads the files of the one before.
        const std::string root = Adapter(("drm" + std::to_string(n++)).c_str(), c.vram, c.gtt);
        const char* source = nullptr;
        EXPECT_EQ(GetVideoMemorySizeMB(m_Monitor, &source, root.c_str()), c.expected) << c.vram;
        EXPECT_STREQ(source, "DXGI");
    }
}

TEST_F(VideoMemoryTest, WithoutAnAdapterTheRegistryThenTheFallbackAnswer)
{
    // The adapter has 256 MB, but its output is disconnected, so it does not count. The registry
    // is still empty, which leaves the 64 MB fallback.
    const std::string disconnected = Adapter("drm", 256 * kMB, 0, "disconnected");
    const char* source = nullptr;
    EXPECT_EQ(GetVideoMemorySizeMB(m_Monitor, &source, disconnected.c_str()), 64u);
    EXPECT_STREQ(source, "fallback");

    // The driver name "vga" is not accepted as a source: its 256 MB are ignored and the fallback
    // stays.
    InstallDriver("vga", 256 * kMB);
    EXPECT_EQ(GetVideoMemorySizeMB(m_Monitor, &source, disconnected.c_str()), 64u);
    EXPECT_STREQ(source, "fallback");

    InstallDriver("vendordrv", 512 * kMB);
    EXPECT_EQ(GetVideoMemorySizeMB(m_Monitor, &source, disconnected.c_str()), 512u);
    EXPECT_STREQ(source, "registry");
    // A monitor no display drives never reaches the adapter.
    const std::string adapter = Adapter("drm2", 2048 * kMB, 0);
    EXPECT_EQ(GetVideoMemorySizeMB(nullptr, &source, adapter.c_str()), 512u);

    EngineString key, driver;
    // Starts at 1 so that the 0 checked below shows the version is cleared even when the call
    // returns false.
    uint32_t version[2] = {1, 1};
    EXPECT_FALSE(GetDisplayDriverInfo(&key, &driver, version));    // no version resource on this system
    EXPECT_EQ(key, "SYSTEM\\CurrentControlSet\\Control\\Video\\{X}\\0000");
    EXPECT_EQ(driver, "vendordrv");
    EXPECT_EQ(version[0], 0u);
}
