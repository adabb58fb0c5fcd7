/*
 * Tests the one-time hardware report of a player, from its form text to the POST that leaves. The
 * form tests call the escaping, form and flag functions directly with fixed values. The sender
 * tests write consent, address and salt to the registry, run a sender against a loopback server
 * that records requests in a file, and then read that file and the "done" mark. The server must be
 * running before the address can be built, since its port is part of it.
 */
#include "Runtime/PlayerShell/HardwareStats/HardwareStatsSender.h"

#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/PlayerShell/Registry/StandaloneRegistryValues.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Hashing/MD5Hash.h"
#include "Runtime/PlatformServices/Processor/CPUFeatures.h"
#include "Tests/AssetLoading/WebServer/LoopbackServer.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"
#include "Tests/PlayerShell/TestSupport/RegistryFixture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/WaitFor.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Gives the digest as lower-case hex, two digits a byte, the form in which the check value is
// sent. The buffer has a third place for the terminating zero.
std::string Md5Text(const std::string& text)
{
    uint8_t digest[kMD5HashSize];
    EXPECT_TRUE(ComputeMD5Hash(text.data(), text.size(), digest));
    std::string hex;
    char pair[3];
    for (uint8_t byte : digest)
    {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

class HardwareStatsTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        StartLogCapture();
        SetArguments({"ZarvoPlayer"});
        m_Record = m_Folder / "posts.txt";
        m_Server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--record", m_Record});
        ASSERT_GT(m_Server->Port(), 0);
        m_Address = "http://127.0.0.1:" + std::to_string(m_Server->Port()) + "/HWStats.cgi";
    }
    // The strings' pointers are kept in a member because SetupArgv is given the bare array, which
    // must not vanish when this method returns.
    void SetArguments(std::vector<const char*> arguments)
    {
        m_Arguments = std::move(arguments);
        SetupArgv(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }
    // A null optIn writes no value at all, which stands for a user who was never asked and differs
    // from a stored "no".
    void Configure(const char* optIn, const std::string& address, const char* salt = "0123456789012345678901234567")
    {
        if (optIn)
            WriteRegistryString("StandaloneStatsOptIn", optIn);
        WriteRegistryString("StandaloneStatsAddress", address.c_str());
        WriteRegistryString("StandaloneStatsSalt", salt);
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    static void WaitUntilDone(WWW& request)
    {
        ASSERT_TRUE(WaitFor([&] { return request.IsDone(); }));
        EXPECT_EQ(request.GetError(), "");
    }

    std::unique_ptr<LoopbackServer> m_Server;
    std::string m_Record;
    std::string m_Address;
    std::vector<const char*> m_Arguments;
};
} // namespace

TEST(HardwareStatsForm, ValuesAreEscapedByteByByte)
{
    struct Case
    {
        const char* text;
        const char* escaped;
    };
    // Spaces become "+", other escaped bytes "%" and two lower-case hex digits. Escaping works on
    // UTF-8 bytes, so the one letter "ü" gives two escapes, %c3%bc.
    const Case cases[] = {
        {"GeForce GTX & Co = fast", "GeForce+GTX+%26+Co+%3d+fast"},
        {"@&;:<=>?\"'/\\!#%+", "%40%26%3b%3a%3c%3d%3e%3f%22%27%2f%5c%21%23%25%2b"},
        {"Zürich", "Z%c3%bcrich"},
        {"tab\there\x7f", "tab%09here%7f"},
        {"a-b_c.d~e(f)*$,[]{}|^`", "a-b_c.d~e(f)*$,[]{}|^`"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeFormValue(c.text), c.escaped) << c.text;
}

TEST(HardwareStatsForm, TheFieldsComeInTheServicesOrderWithTheirCheckValue)
{
    HardwareStatsValues values;
    values.os = "Linux 6.1 (6.1.0) 64bit";
    values.cpu = "Fast CPU";
    values.gfxName = "R&D = GPU";
    values.gfxVendor = "Vendor";
    values.gfxVersion = "OpenGL 4.5";
    values.gfxDriver = "1.2";
    values.cpuCount = 8;
    values.ramMB = 16000;
    values.vramMB = 2048;
    values.screenWidth = 1920;
    values.screenHeight = 1080;
    values.platform = 2;
    values.flags = 0x42;
    values.appId = "Café Co.Game";
    values.zarvoVersion = "4.6.3d1";
    values.buildVersion = "4.6.2f1";
    const std::string salt = "0123456789012345678901234567";
    // The check value covers the salt followed by the system, processor, and graphics name, vendor
    // and version, joined without separators and before escaping: "R&D = GPU" goes in as it
    // stands. The driver and later fields are not part of it.
    const std::string hash = Md5Text(salt + "Linux 6.1 (6.1.0) 64bitFast CPUR&D = GPUVendorOpenGL 4.5");
    // Flags are written in decimal, so 0x42 appears as 66.
    EXPECT_EQ(std::string(BuildHardwareStatsForm(values, salt.c_str()).c_str()),
              "os=Linux+6.1+(6.1.0)+64bit&cpu=Fast+CPU&gfxname=R%26D+%3d+GPU&gfxvendor=Vendor&gfxversion=OpenGL+4.5"
              "&gfxdriver=1.2&cpucount=8&ram=16000&vram=2048&screen=1920+x+1080&platform=2&flags=66&hash=" +
                  hash + "&appId=Caf%c3%a9+Co.Game&zarvo=4.6.3d1&build=4.6.2f1");
}

TEST(HardwareStatsForm, FlagsNameTheProcessorsFeaturesAndTheDevicesNativeTargets)
{
    CPUFeatures none = {};
    DeviceCapabilities caps;
    // 0x40 is set even with no features; the first argument adds 0x02.
    EXPECT_EQ(ComputeHardwareStatsFlags(false, none, caps), 0x40);
    EXPECT_EQ(ComputeHardwareStatsFlags(true, none, caps), 0x42);

    CPUFeatures all = {};
    all.sse2 = all.sse3 = all.ssse3 = all.sse41 = all.sse42 = all.avx = all.avx2 = all.avx512f = all.f16c = all.fma = 1;
    all.sse = 1;  // SSE alone has no bit
    caps.hasNativeDepthTexture = true;
    caps.hasNativeShadowMap = true;
    EXPECT_EQ(ComputeHardwareStatsFlags(true, all, caps), 0x42 | 0x80 | 0x100 | 0x200 | 0x400 | 0x1000 | 0x2000 |
                                                             0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x1000000 |
                                                             0x2000000);
}

TEST_F(HardwareStatsTest, AnOptedInUserSendsOneFormPostMarkedBeforeItLeaves)
{
    Configure("yes", m_Address);
    HardwareStatsSender sender;
    sender.SendIfNeeded();
    // Checked before the wait, so the mark can't depend on the server's answer.
    EXPECT_EQ(ReadRegistryString("StandaloneStatsDone"), "yes");
    ASSERT_NE(sender.GetPendingRequest(), nullptr);
    WaitUntilDone(*sender.GetPendingRequest());

    // Neither this run nor a later one sends again.
    sender.SendIfNeeded();
    // A new sender has no memory of the first, so only the mark in the registry can hold it back.
    HardwareStatsSender laterRun;
    laterRun.SendIfNeeded();
    EXPECT_EQ(laterRun.GetPendingRequest(), nullptr);
    // A second Release must do no harm and leave no pending request.
    sender.Release();
    sender.Release();
    EXPECT_EQ(sender.GetPendingRequest(), nullptr);

    const std::string posts = ReadWholeFile(m_Record);
    // The record has to begin with the POST line; searching again from position 1 skips that match
    // and would find a second request.
    EXPECT_EQ(posts.find("POST /HWStats.cgi\n"), 0u) << posts;
    EXPECT_EQ(posts.find("POST ", 1), std::string::npos) << posts;  // one request only
    EXPECT_NE(posts.find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos) << posts;
    // The blank line ends the headers, so this shows that the body starts with the os field.
    EXPECT_NE(posts.find("\n\nos="), std::string::npos) << posts;
    for (const char* field : {"&cpu=", "&gfxname=", "&gfxvendor=", "&gfxversion=", "&gfxdriver=", "&cpucount=",
                              "&ram=", "&vram=", "&screen=", "&platform=2&flags=", "&hash=", "&appId=", "&zarvo=",
                              "&build="})
        EXPECT_NE(posts.find(field), std::string::npos) << field;
}

// Each case spoils one condition for sending and keeps the others, so a request or mark points to
// the check that failed to stop it.
TEST_F(HardwareStatsTest, NothingIsSentOrMarkedWithoutConsentConfigurationOrAPerson)
{
    struct Case
    {
        const char* what;
        const char* optIn;
        std::string address;
        const char* salt;
        const char* option;
    };
    const Case cases[] = {
        {"no answer", nullptr, m_Address, "salt", nullptr},
        {"declined", "no", m_Address, "salt", nullptr},
        {"no address", "yes", "", "salt", nullptr},
        {"not a web address", "yes", "file:///etc/passwd", "salt", nullptr},
        {"no salt", "yes", m_Address, "", nullptr},
        {"batch mode", "yes", m_Address, "salt", "-batchmode"},
        {"automated", "yes", m_Address, "salt", "-automated"},
    };
    for (const Case& c : cases)
    {
        // Each case has a user store of its own, so that a value or mark from an earlier one can't
        // decide its result.
        UseUserStore(c.what);
        Configure(c.optIn, c.address, c.salt);
        if (c.option)
            SetArguments({"ZarvoPlayer", c.option});
        else
            SetArguments({"ZarvoPlayer"});
        // The sender is made after the registry and command line are set up for the case.
        HardwareStatsSender sender;
        sender.SendIfNeeded();
        EXPECT_EQ(sender.GetPendingRequest(), nullptr) << c.what;
        EXPECT_EQ(ReadRegistryString("StandaloneStatsDone"), "") << c.what;
    }
    // The server's record file must not exist after any of the cases, so no request reached it.
    EXPECT_FALSE(FileExists(m_Record));
    EXPECT_TRUE(LogContains("no http or https address and salt are configured"));
}
