/*
 * Tests how the machine is described: parsers for Linux system files, processor quotas, and the
 * device identifier. The parsers get literal text, while the identifier and quota tests build
 * small imitation file trees. The identifier is a SHA-1 over the hardware serials, or over a GUID
 * kept in the registry when no serial is found. Computing it afresh and asking for the cached one
 * are separate calls, and the cache lasts for the process, so the order in which tests ask for it
 * matters.
 */
#include "Runtime/PlatformServices/SystemInfo/SystemInfo.h"

#include "Platform/Posix/PosixHardwareIdentity.h"
#include "Platform/Posix/PosixSystemInfo.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Hashing/GenerateHash.h"
#include "Tests/PlayerShell/TestSupport/RegistryFixture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <unistd.h>

namespace
{
// Matches the whole text against the form GenerateHash gives: forty lowercase hexadecimal digits.
bool IsDeviceIdentifier(const EngineString& text)
{
    return std::regex_match(text.c_str(), std::regex("[0-9a-f]{40}"));
}
} // namespace

TEST(SystemInfo, ProcessorNamesKeepOnlyTheLastOfEachRunOfWhiteSpace)
{
    struct Case
    {
        const char* raw;
        const char* tidy;
    };
    // Leading white space vanishes entirely. Inside the name a run shrinks to its last character,
    // so " \t " leaves a space, and at the end one character stays as it was, even a tab.
    const Case cases[] = {
        {"  A  B ", "A B "},
        {"Intel(R) Xeon(R)  CPU \t E5-2680", "Intel(R) Xeon(R) CPU E5-2680"},
        {"\t\r\nName", "Name"},
        {"Name\t", "Name\t"},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CollapseProcessorNameWhiteSpace(c.raw), c.tidy) << '"' << c.raw << '"';
}

TEST(SystemInfo, CpuInfoGivesTheFirstModelNameWithItsOwnSpacing)
{
    const char* cpuInfo = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                          "model name\t:   Fast  CPU @ 2.00GHz\nprocessor\t: 1\nmodel name\t: Other\n";
    // One space after the colon is dropped as the separator, so two of the three remain. The
    // "model" line must not be taken for "model name", and the second processor's name is ignored.
    EXPECT_EQ(ParseCpuInfoModelName(cpuInfo), "  Fast  CPU @ 2.00GHz");
    EXPECT_EQ(ParseCpuInfoModelName("processor : 0\nmodel : 1\n"), "");
    EXPECT_EQ(ParseCpuInfoModelName(""), "");
}

TEST(SystemInfo, OsReleaseNamesPreferThePrettyName)
{
    // PRETTY_NAME wins although NAME comes first in the text, and the quotes are stripped.
    EXPECT_EQ(ParseOsReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    // Without a PRETTY_NAME the plain NAME is used; single quotes and a last line without a
    // newline are accepted too.
    EXPECT_EQ(ParseOsReleaseName("ID=arch\nNAME='Arch Linux'"), "Arch Linux");
    EXPECT_EQ(ParseOsReleaseName("garbage\n=\n"), "");

    unsigned version[3];
    // Reading stops at the first dash, so the 18 of the package revision does not become part of
    // the version.
    ParseKernelVersion("6.1.0-18-amd64", version);
    EXPECT_EQ(version[0], 6u);
    EXPECT_EQ(version[1], 1u);
    EXPECT_EQ(version[2], 0u);
    ParseKernelVersion("5.15", version);
    EXPECT_EQ(version[0], 5u);
    EXPECT_EQ(version[1], 15u);
    EXPECT_EQ(version[2], 0u);
    // The array still holds 5 from the call before, so this shows that unreadable text resets it
    // to 0.
    ParseKernelVersion("weird", version);
    EXPECT_EQ(version[0], 0u);
}

TEST(SystemInfo, TheMachineIsDescribedFromTheRunningSystem)
{
    EXPECT_GE(GetProcessorCount(), 1);
    const EngineString os = GetOSName();
    // A name, a further word, three dotted numbers in brackets and perhaps " 64bit"; the actual
    // values depend on the machine.
    const std::regex osPattern(".+ .+ \\([0-9]+\\.[0-9]+\\.[0-9]+\\)( 64bit)?");
    EXPECT_TRUE(std::regex_match(os.c_str(), osPattern)) << os.c_str();
    EXPECT_NE(os.find(" 64bit"), EngineString::npos);  // this player is built for x86-64 only
    EXPECT_FALSE(GetComputerDeviceName().empty());
    const EngineString model = GetDeviceModel();
    EXPECT_TRUE(std::regex_match(model.c_str(), std::regex(".+ \\([0-9]+ MB\\)"))) << model.c_str();
    // The device model starts with the processor's name; the memory size follows it in brackets.
    EXPECT_EQ(model.find(GetProcessorName().c_str()), 0u);
}

// Gives each test a root folder standing for the machine's file system, on top of the registry
// fixture. Tests add the serial files they need beneath it.
class DeviceIdentifierTest : public RegistryFixture
{
protected:
    // The machine running the tests must not lend its serials to them: an
    // empty root makes the registry GUID the identifier's source.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        m_Root = m_Folder / "machine";
        std::filesystem::create_directories(m_Root);
        SetHardwareIdentityRoot(m_Root.c_str());
    }
    void TearDown() override
    {
        // Undone in reverse order of SetUp: the root goes back first, then the registry fixture
        // ends.
        SetHardwareIdentityRoot(nullptr);
        RegistryFixture::TearDown();
    }

    // Creates the parent folders as needed. An existing file is replaced, which tests rely on to
    // change a serial midway.
    void WriteRecord(const std::string& relative, const std::string& text)
    {
        const std::filesystem::path path = std::filesystem::path(m_Root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A disk as sysfs shows it: a device behind it and its number.
    void AddDisk(const std::string& name, const std::string& number)
    {
        std::filesystem::create_directories(std::filesystem::path(m_Root) / "sys/block" / name / "device");
        WriteRecord("sys/block/" + name + "/dev", number + "\n");
    }

    std::string m_Root;
};

// Builds a machine with a serial from every source and checks the joined text, then its hash, then
// the caching.
TEST_F(DeviceIdentifierTest, HardwareSerialsMakeTheIdentifierInTheirOrder)
{
    WriteRecord("sys/class/dmi/id/board_serial", "B1 \n");
    WriteRecord("sys/class/dmi/id/product_serial", "P1\n");
    AddDisk("nvme0n1", "259:0");
    // This disk has its serial in a file of its own; sda below has none and gets it from its udev
    // record, whose name "b8:0" comes from the number in its dev file.
    WriteRecord("sys/block/nvme0n1/device/serial", "  D2\t\n");
    AddDisk("sda", "8:0");
    // The short serial D1 is expected in the text, not the longer ID_SERIAL above it.
    WriteRecord("run/udev/data/b8:0", "S:disk/by-id/ata-x\nE:ID_SERIAL=Maker_D1\nE:ID_SERIAL_SHORT=D1\n");
    // No device behind it: not hardware, not counted.
    std::filesystem::create_directories(std::filesystem::path(m_Root) / "sys/block/loop0");
    WriteRecord("sys/block/loop0/device-less", "");
    WriteRecord("etc/machine-id", "M\n");

    // Board, product, disks, then machine id, each trimmed of white space and joined without
    // separators. nvme0n1 was added first and sorts first by name, yet its D2 comes after sda's
    // D1.
    EXPECT_EQ(ReadHardwareIdentityText(m_Root), "B1P1D1D2M");
    const std::string expected = "B1P1D1D2M";
    // This must be the first request for the cached identifier in the process; an earlier one
    // would have fixed a different hash.
    const EngineString identifier = GetDeviceUniqueIdentifier();
    EXPECT_EQ(identifier, GenerateHash(expected.data(), expected.size()));

    // Read once per run: a serial that changes later does not change it.
    WriteRecord("sys/class/dmi/id/product_serial", "P9\n");
    EXPECT_EQ(GetDeviceUniqueIdentifier(), identifier);
    // Computing afresh sees P9, which proves that the line above was answered from the cache.
    EXPECT_NE(ComputeDeviceUniqueIdentifier(), identifier);
}

TEST_F(DeviceIdentifierTest, UnreadableSerialsAreSkippedAndTheMachineIdAloneIsNotHardware)
{
    WriteRecord("sys/class/dmi/id/board_serial", "B1");
    std::filesystem::permissions(std::filesystem::path(m_Root) / "sys/class/dmi/id/board_serial",
                                 std::filesystem::perms::none);
    WriteRecord("sys/class/dmi/id/product_serial", "P1");
    WriteRecord("etc/machine-id", "M");
    // A test run as root reads the file whatever its mode.
    if (access((m_Root + "/sys/class/dmi/id/board_serial").c_str(), R_OK) != 0)
    {
        // The unreadable board serial adds nothing and does not stop the others from being read.
        EXPECT_EQ(ReadHardwareIdentityText(m_Root), "P1M");
    }

    std::filesystem::remove(std::filesystem::path(m_Root) / "sys/class/dmi/id/board_serial");
    std::filesystem::remove(std::filesystem::path(m_Root) / "sys/class/dmi/id/product_serial");
    // M is still on disk, but without a hardware serial it does not count and the text is empty.
    EXPECT_EQ(ReadHardwareIdentityText(m_Root), "");
    const EngineString guid = GetRegistryDeviceId();
    // With no hardware text the identifier falls back to the hash of the registry GUID, braces
    // included.
    EXPECT_EQ(ComputeDeviceUniqueIdentifier(), GenerateHash(guid.c_str(), guid.size()));
}

TEST(SystemInfo, UdevRecordsGiveTheirPropertyLines)
{
    const char* record = "S:disk/by-id/x\nE:ID_SERIAL_SHORT_X=no\nE:ID_SERIAL_SHORT= 42 \nE:ID_SERIAL_SHORT=later";
    // The key must match in full, so the "_X" line is passed over; the first match wins over
    // "later", and its value is trimmed.
    EXPECT_EQ(ParseUdevProperty(record, "ID_SERIAL_SHORT"), "42");
    // A line without an equals sign has no value.
    EXPECT_EQ(ParseUdevProperty("E:ID_SERIAL_SHORT", "ID_SERIAL_SHORT"), "");
    EXPECT_EQ(ParseUdevProperty("", "ID_SERIAL_SHORT"), "");
}

TEST_F(DeviceIdentifierTest, OneUserKeepsOneIdentifierAndTwoUsersHaveTwo)
{
    const EngineString first = ComputeDeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceIdentifier(first)) << first.c_str();
    EXPECT_EQ(ComputeDeviceUniqueIdentifier(), first);  // as a second run would find it
    const EngineString guid = GetRegistryDeviceId();
    // The form of a random, version 4 GUID in braces: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    const std::regex guidPattern("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(guid.c_str(), guidPattern)) << guid.c_str();
    EXPECT_EQ(first, GenerateHash(guid.c_str(), guid.size()));

    // The other user's store has no GUID yet, so a new one is made and the hash differs.
    UseUserStore("other user");
    const EngineString second = ComputeDeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceIdentifier(second));
    EXPECT_NE(second, first);

    // The process's cache answers the same for the run, whoever asks later.
    const EngineString cached = GetDeviceUniqueIdentifier();
    UseUserStore("user");
    EXPECT_EQ(GetDeviceUniqueIdentifier(), cached);
}

TEST_F(DeviceIdentifierTest, AStoredIdentifierIsUsedAsItStands)
{
    // This GUID is not of the version 4 form the engine makes itself, yet it is kept and hashed
    // unchanged.
    WriteText(HKEY_CURRENT_USER, kDeviceIdRegistryKey, "DeviceId", "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(GetRegistryDeviceId(), "{11111111-2222-3333-4444-555555555555}");
    const char* text = "{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(ComputeDeviceUniqueIdentifier(), GenerateHash(text, strlen(text)));
}

TEST_F(DeviceIdentifierTest, AnIdentifierThatCannotBeStoredIsRandomNeverAllZero)
{
    // A file where the registry's folder should be: nothing can be stored.
    const std::string blocked = m_Folder / "blocked";
    std::ofstream(blocked) << "not a folder";
    // Folders cannot be created beneath a regular file, so each attempt to store the GUID fails.
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    StartLogCapture();

    const char* zero = "{00000000-0000-0000-0000-000000000000}";
    const EngineString zeroHash = GenerateHash(zero, strlen(zero));
    const EngineString first = ComputeDeviceUniqueIdentifier();
    const EngineString second = ComputeDeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceIdentifier(first));
    EXPECT_NE(first, zeroHash);
    // With nothing stored, each computation makes a new GUID; the two hashes would match if the
    // first had been kept.
    EXPECT_NE(second, first);
    EXPECT_TRUE(LogContains("it lasts for this run only"));
}

TEST(SystemInfo, AControlGroupsQuotaBoundsTheUsableProcessors)
{
    const struct
    {
        long long quota, period;
    } quotas[] = {{-1, 100000}, {0, 100000}, {100000, 0}, {100000, 100000}, {150000, 100000}, {50000, 100000},
                  {1600000, 100000}};
    // The quota is divided by the period and rounded up: 150000 / 100000 gives 2 and 50000 /
    // 100000 gives 1. A quota of -1 or 0, or a period of 0, gives 0, which means no limit.
    const int expected[] = {0, 0, 0, 1, 2, 1, 16};
    for (size_t i = 0; i < std::size(quotas); ++i)
        EXPECT_EQ(QuotaProcessors(quotas[i].quota, quotas[i].period), expected[i]) << i;

    // A v2 group under a parent that grants less than it, and a v1 cpu
    // hierarchy with a quota of its own; the tightest one counts.
    TempFolder root;
    const std::string v2 = root.Path() + "/game/player";
    std::filesystem::create_directories(v2);
    std::ofstream(root.Path() + "/game/cpu.max") << "300000 100000\n";
    std::ofstream(v2 + "/cpu.max") << "max 100000\n";
    // The player's own group says "max", so the parent's 300000 / 100000 = 3 applies.
    EXPECT_EQ(ReadCgroupProcessorQuota(root.Path(), "0::/game/player\n"), 3);
    std::filesystem::create_directories(root.Path() + "/cpu,cpuacct/box");
    std::ofstream(root.Path() + "/cpu,cpuacct/box/cpu.cfs_quota_us") << "250000\n";
    std::ofstream(root.Path() + "/cpu,cpuacct/box/cpu.cfs_period_us") << "100000\n";
    // The v1 group grants 2.5 processors, rounded up to 3, the same as the v2 limit; the memory
    // line plays no part.
    EXPECT_EQ(ReadCgroupProcessorQuota(root.Path(), "4:memory:/box\n2:cpu,cpuacct:/box\n0::/game/player\n"), 3);
    std::ofstream(root.Path() + "/cpu,cpuacct/box/cpu.cfs_quota_us") << "120000\n";
    // Now the v1 group's 1.2 rounds up to 2, which is tighter than the v2 limit of 3.
    EXPECT_EQ(ReadCgroupProcessorQuota(root.Path(), "2:cpu,cpuacct:/box\n0::/game/player\n"), 2);
    // No quota anywhere, and a path that tries to climb out.
    EXPECT_EQ(ReadCgroupProcessorQuota(root.Path(), "0::/\n"), 0);
    EXPECT_EQ(ReadCgroupProcessorQuota(root.Path(), "0::/../../etc\n"), 0);
    EXPECT_GE(GetUsableProcessorCount(), 1);
}
