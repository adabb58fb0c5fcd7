/*
 * Checks the registry helpers that read and write single values: which types and sizes a read
 * accepts, the order in which the hives are searched, and how strings are expanded and limited.
 * The tests put raw values in place through the fixture, some in shapes the helpers must refuse,
 * and then read them back through the helpers. The by-value readers search several hives and
 * answer a default, while ReadRegistryDword and ReadRegistryStringValueFromHive look in one hive
 * and report whether they succeeded.
 */
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlayerShell/Registry/RegistryHelpers.h"
#include "Tests/PlayerShell/TestSupport/RegistryFixture.h"

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace
{
class RegistryHelpersTest : public RegistryFixture
{
};
const char kKey[] = "Software\\Test";
} // namespace

TEST_F(RegistryHelpersTest, DwordReadsTakeOnlyFourByteDwordsAndBinaries)
{
    const uint64_t eight = 0x1122334455667788ull;
    const uint32_t four = 0xAABBCCDDu;
    const uint16_t two = 7;
    WriteValue(HKEY_CURRENT_USER, kKey, "dword", REG_DWORD, &four, 4);
    WriteValue(HKEY_CURRENT_USER, kKey, "binary4", REG_BINARY, &four, 4);
    WriteValue(HKEY_CURRENT_USER, kKey, "qword", REG_QWORD, &eight, 8);
    WriteValue(HKEY_CURRENT_USER, kKey, "dword8", REG_DWORD, &eight, 8);
    WriteValue(HKEY_CURRENT_USER, kKey, "binary2", REG_BINARY, &two, 2);
    // Three letters and the terminator make four bytes, so only the type can rule this value out.
    WriteText(HKEY_CURRENT_USER, kKey, "text", "abc");  // also 4 bytes
    const struct
    {
        const char* name;
        bool read;
    } cases[] = {{"dword", true},   {"binary4", true}, {"qword", false}, {"dword8", false},
                 {"binary2", false}, {"text", false},   {"missing", false}};
    for (const auto& c : cases)
    {
        // A starting value that no stored value matches: a failed read must leave it at 1, so that
        // a caller can preset its default.
        DWORD value = 1;
        EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kKey, c.name, value), c.read) << c.name;
        EXPECT_EQ(value, c.read ? four : 1u) << c.name;
    }
    // Here the whole key is missing, not just a value in an existing key.
    DWORD value = 0;
    EXPECT_FALSE(ReadRegistryDword(HKEY_CURRENT_USER, "Software\\Missing", "dword", value));
}

TEST_F(RegistryHelpersTest, ValueReadersFallBackFromTheUserToTheMachineAndTheClassesRoot)
{
    // The callback writes through HKEY_CURRENT_USER even though the values are meant for the
    // machine hive; the fixture offers what it wrote as that hive. The user's own values are
    // therefore written after both fills.
    FillReadOnlyHive(HKEY_LOCAL_MACHINE, "machine", [] {
        WriteDword(HKEY_CURRENT_USER, kKey, "both", 1);
        WriteDword(HKEY_CURRENT_USER, kKey, "machineOnly", 2);
        WriteText(HKEY_CURRENT_USER, kKey, "name", "machine");
    });
    FillReadOnlyHive(HKEY_CLASSES_ROOT, "classes", [] {
        WriteText(HKEY_CURRENT_USER, kKey, "classesOnly", "classes");
        WriteDword(HKEY_CURRENT_USER, kKey, "classesDword", 3);
    });
    WriteDword(HKEY_CURRENT_USER, kKey, "both", 10);
    WriteText(HKEY_CURRENT_USER, kKey, "userName", "user");

    // The machine holds 1 and the user 10 under this name, so the user's value wins.
    EXPECT_EQ(ReadRegistryDwordValue(kKey, "both", -1), 10);
    EXPECT_EQ(ReadRegistryDwordValue(kKey, "machineOnly", -1), 2);
    // The classes root is searched for strings only.
    EXPECT_EQ(ReadRegistryDwordValue(kKey, "classesDword", -1), -1);
    EXPECT_EQ(ReadRegistryStringValue(kKey, "userName", "d"), "user");
    // Only the machine has "name", and the search must get past the user's existing key of the
    // same path to reach it.
    EXPECT_EQ(ReadRegistryStringValue(kKey, "name", "d"), "machine");
    EXPECT_EQ(ReadRegistryStringValue(kKey, "classesOnly", "d"), "classes");
    EXPECT_EQ(ReadRegistryStringValue(kKey, "nowhere", "d"), "d");
}

TEST_F(RegistryHelpersTest, StringReadsExpandOnlyExpandableStrings)
{
    // Set before the reads, as the variable is replaced when a value is read, not when it is
    // written.
    setenv("ZARVO_TEST_DRIVE", "/mnt/c", 1);
    WriteText(HKEY_CURRENT_USER, kKey, "expand", "%ZARVO_TEST_DRIVE%\\Windows", REG_EXPAND_SZ);
    WriteText(HKEY_CURRENT_USER, kKey, "plain", "%ZARVO_TEST_DRIVE%\\Windows");
    // The literal's own terminator follows the written one, which gives the double zero that ends
    // a multi-string. Reading stops at the first zero, so only "first" comes back.
    const char multi[] = "first\0second\0";
    WriteValue(HKEY_CURRENT_USER, kKey, "multi", REG_MULTI_SZ, multi, sizeof(multi));
    // No data at all, not even a terminator: this counts as not found, unlike a stored empty
    // string with its zero byte.
    WriteValue(HKEY_CURRENT_USER, kKey, "empty", REG_SZ, "", 0);
    const DWORD number = 5;
    WriteValue(HKEY_CURRENT_USER, kKey, "number", REG_DWORD, &number, 4);
    // Exactly the limit without a terminating zero, and one byte over it.
    const std::string full(2048, 'x');
    WriteValue(HKEY_CURRENT_USER, kKey, "full", REG_SZ, full.data(), 2048);
    // The text is the same 2048 letters, but here the terminator is stored as well. The limit
    // counts stored bytes, so 2049 is refused outright and not cut short.
    WriteValue(HKEY_CURRENT_USER, kKey, "over", REG_SZ, full.c_str(), 2049);

    const struct
    {
        const char* name;
        bool found;
        std::string text;
    } cases[] = {
        {"expand", true, "/mnt/c\\Windows"},
        {"plain", true, "%ZARVO_TEST_DRIVE%\\Windows"},
        {"multi", true, "first"},
        {"empty", false, ""},
        {"number", false, ""},
        {"full", true, full},
        {"over", false, ""},
    };
    for (const auto& c : cases)
    {
        EngineString text;
        EXPECT_EQ(ReadRegistryStringValueFromHive(HKEY_CURRENT_USER, kKey, c.name, text), c.found) << c.name;
        // What a failed read leaves in the text is deliberately not tested, so callers shouldn't
        // build on it.
        if (c.found)
        {
            EXPECT_EQ(std::string(text.c_str()), c.text) << c.name;
        }
    }
}

TEST_F(RegistryHelpersTest, TheStringWriterReportsWhetherTheValueWasWritten)
{
    EXPECT_TRUE(WriteRegistryStringValue("Software\\Zarvo\\ZarvoStandalone", "StandaloneStatsDone", "yes"));
    EXPECT_EQ(ReadRegistryStringValue("Software\\Zarvo\\ZarvoStandalone", "StandaloneStatsDone", ""), "yes");
    // A folder takes the place of the values file, so the next write has nowhere to go and must
    // answer false.
    fs::remove(UserHiveFolder() + "/software/zarvo/zarvostandalone/.values");
    fs::create_directory(UserHiveFolder() + "/software/zarvo/zarvostandalone/.values");
    EXPECT_FALSE(WriteRegistryStringValue("Software\\Zarvo\\ZarvoStandalone", "StandaloneStatsDone", "no"));
    // A key path that starts with a backslash is refused, and the writer reports this as false
    // too.
    EXPECT_FALSE(WriteRegistryStringValue("\\Bad", "x", "y"));
}
