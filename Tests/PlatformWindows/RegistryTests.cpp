/*
 * Exercises the Windows registry calls against a store kept as folders and files, then the
 * expansion of environment strings and the version-information calls. The registry tests share a
 * fixture that points XDG_CONFIG_HOME at a temporary folder, so a key made through the API can
 * also be checked as a directory on disk, with its values in a .values file. Small helpers wrap
 * the byte-level calls and hand back raw error codes or a plain yes or no. Handles are opened,
 * used and closed within a test, and some are kept past a close or a deletion to see how stale
 * ones answer.
 */
#include "Platform/Windows/WinEnvironment.h"
#include "Platform/Windows/WinReg.h"
#include "Platform/Windows/WinVersion.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Every test gets a store of its own: the user's configuration folder is a
// fresh temporary folder.
class RegistryTest : public ::testing::Test
{
protected:
    // Has to run before the first registry call of a test, since the store is found through this
    // variable. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override
    {
        ASSERT_FALSE(m_Config.empty());
        // The final 1 overwrites: within one process the variable still holds the folder of the
        // test before.
        setenv("XDG_CONFIG_HOME", m_Config.c_str(), 1);
    }
    // Built from m_Config and not from the variable, so it still names the first store after a
    // test has pointed XDG_CONFIG_HOME elsewhere. Key folders below it are in lower case:
    // Software\T is found at software/t.
    std::string HiveFolder() const { return m_Config + "/zarvo-registry/HKEY_CURRENT_USER"; }

    // A failure is recorded but does not stop the test, and the handle may then be null; callers
    // that cannot go on assert it themselves. The caller closes the handle.
    HKEY Create(const char* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS) << path;
        return key;
    }

    // Must stay declared above m_Config: members are initialised in order of declaration, and
    // m_Config reads its path from this one.
    TempFolder m_ConfigFolder{"registry-test"};
    std::string m_Config = m_ConfigFolder.Path();
};

// Passes the four bytes of the number as they lie in memory. The error code is returned unchecked,
// because several tests expect the write to be refused.
LONG SetDword(HKEY key, const char* name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The length includes the terminating null, so a text of 6 bytes is stored as 7.
LONG SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// True only if the call succeeds, the type is REG_DWORD and exactly four bytes came back. A value
// labelled REG_DWORD but holding eight bytes therefore answers false, as does a missing one.
bool QueryDword(HKEY key, const char* name, DWORD& value)
{
    DWORD type = 0, size = sizeof(value);
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(value);
}

// Counts the index up from 0 until a call does not succeed. Any error ends the list just as the
// end of the values does, so a short list can also mean a failed call.
std::vector<std::string> ValueNames(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index)
    {
        char name[256];
        // Reset on each turn: the call takes the buffer's capacity here and replaces it with the
        // length of the name. Without the reset, the second name would have only the first one's
        // length to fit in.
        DWORD length = sizeof(name);
        if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // The length excludes the terminating null, and the default value comes out as an empty
        // string.
        names.emplace_back(name, length);
    }
    return names;
}
} // namespace

TEST_F(RegistryTest, ValuesKeepTheirTypesAndBytesAndReportTheSizeTheyNeed)
{
    HKEY key = Create("Software\\Acme\\Game");
    ASSERT_TRUE(key);
    const BYTE binary[3] = {1, 0, 255};
    const double wide = 2.5;
    EXPECT_EQ(SetDword(key, "Width", 1280), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
    // The type says DWORD and the length says 8: kept as given.
    EXPECT_EQ(RegSetValueExA(key, "Wide", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wide), 8), ERROR_SUCCESS);
    EXPECT_EQ(SetText(key, "Name", "h\xC3\xA9llo"), ERROR_SUCCESS);
    // A null name addresses the key's default value, which is read back below under the name "".
    EXPECT_EQ(SetText(key, nullptr, "default"), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Opened anew, so the values must come from the store and not from the handle that wrote them.
    // KEY_READ also sets up the refused deletion at the end.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Acme\\Game", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD width = 0;
    EXPECT_TRUE(QueryDword(key, "Width", width));
    EXPECT_EQ(width, 1280u);

    DWORD type = 0, size = 0;
    // With no data buffer the call only reports type and size. The text has five letters, one of
    // them two bytes long in UTF-8, so 6 bytes plus the null make 7.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 7u);
    char small[4];
    size = sizeof(small);
    // Four bytes cannot hold seven: the call fails, yet size now says 7, which lets a caller retry
    // with a buffer that fits.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    char text[16];
    size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "h\xC3\xA9llo");
    size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "default");

    BYTE bytes[8] = {};
    size = sizeof(bytes);
    // The zero in the middle of the three bytes shows that binary data is not cut at a null.
    EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(memcmp(bytes, binary, 3), 0);
    DWORD four = 0;
    // Eight bytes are stored under this name, so a four-byte read cannot succeed even though the
    // type matches.
    EXPECT_FALSE(QueryDword(key, "Wide", four));

    // The names come in the order they were first written, with the default value last because it
    // was set last.
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Width", "Blob", "Wide", "Name", ""}));
    EXPECT_EQ(RegDeleteValueA(key, "Blob"), ERROR_ACCESS_DENIED);  // a read handle
    RegCloseKey(key);
    EXPECT_TRUE(fs::is_regular_file(HiveFolder() + "/software/acme/game/.values"));
}

TEST_F(RegistryTest, NamesIgnoreTheCaseOfLettersAndKeepTheirFirstSpelling)
{
    HKEY key = Create("Software\\ACME");
    EXPECT_EQ(SetDword(key, "Volume", 3), ERROR_SUCCESS);
    // Finds the value written as "Volume" and replaces its 3 with 7; the check of the names below
    // would show a second entry if it had been added instead.
    EXPECT_EQ(SetDword(key, "VOLUME", 7), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\acme", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    DWORD volume = 0;
    EXPECT_TRUE(QueryDword(key, "volume", volume));
    EXPECT_EQ(volume, 7u);
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Volume"});
    EXPECT_EQ(RegDeleteValueA(key, "vOlUmE"), ERROR_SUCCESS);
    EXPECT_TRUE(ValueNames(key).empty());
    RegCloseKey(key);
}

// Uses names that mean something to a Linux path or to the store itself, such as ".values". Each
// key stores its own position in the list, so two names that fell together would show up as a
// wrong number when read back.
TEST_F(RegistryTest, KeyNamesFromGameDataNeverLeaveTheStore)
{
    const char* names[] = {"..", ".", "../../escape", "a/b", "/etc", "%2e%2e", "%2E%2E", "~x", ".hidden",
                           "C:", "x\x01y", ".values", "zz~0123456789abcdef"};
    const size_t count = sizeof(names) / sizeof(names[0]);
    for (size_t i = 0; i < count; ++i)
    {
        const std::string path = std::string("Software\\T\\") + names[i];
        HKEY key = Create(path.c_str());
        ASSERT_TRUE(key) << names[i];
        EXPECT_EQ(SetDword(key, "index", static_cast<DWORD>(i)), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // "%2e%2e" and "%2E%2E" are one key, as on Windows; every other name is a
    // key of its own, directly below T.
    size_t children = 0;
    // Looks one level deep and counts folders only. If "../../escape" were followed as a path from
    // software/t, it would land two levels up and be missing from this count.
    for (const auto& entry : fs::directory_iterator(HiveFolder() + "/software/t"))
        children += entry.is_directory();
    // Thirteen names, two of which are the same key, leave 12 folders.
    EXPECT_EQ(children, count - 1);
    for (size_t i = 0; i < count; ++i)
    {
        const std::string path = std::string("Software\\T\\") + names[i];
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << names[i];
        // 99 is no position in the list, so a query that leaves the variable alone cannot pass for
        // a right answer.
        DWORD index = 99;
        EXPECT_TRUE(QueryDword(key, "index", index));
        // Position 5 reads 6, because the name at position 6 is the same key and was written
        // later.
        EXPECT_EQ(index, i == 5 ? 6u : static_cast<DWORD>(i)) << names[i];
        RegCloseKey(key);
    }
    // Nothing was made beside the store.
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(m_Config))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"zarvo-registry"});
    for (const auto& entry : fs::recursive_directory_iterator(m_Config))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

TEST_F(RegistryTest, PathSyntaxAndNameLengthsFollowWindows)
{
    HKEY key = nullptr;
    // A leading backslash is refused, and so is an empty name between two backslashes; a single
    // trailing one, as in the third call, is dropped.
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "\\Software", &key), static_cast<LONG>(ERROR_BAD_PATHNAME));
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\\\X", &key), static_cast<LONG>(ERROR_BAD_PATHNAME));
    key = Create("Software\\Trailing\\");
    EXPECT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Trailing", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // 255 two-byte characters fit a key name; their encoding does not fit a
    // file name, so two names that share a long beginning must still differ.
    std::string longName;
    // Makes 510 bytes of UTF-8, while a Linux file name holds at most 255.
    for (int i = 0; i < 255; ++i)
        longName += "\xC3\xA9";
    // Drops the last two-byte character and adds a one-byte one: still 255 characters, and the
    // same as longName for the first 508 bytes. Folder names made by plain cutting would be equal.
    std::string otherName = longName.substr(0, longName.size() - 2) + "e";
    key = Create(("Software\\" + longName).c_str());
    EXPECT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    key = Create(("Software\\" + otherName).c_str());
    EXPECT_EQ(SetDword(key, "v", 2), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\" + longName).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_TRUE(QueryDword(key, "v", value));
    // Would be 2 if the second name had been led to the first one's folder.
    EXPECT_EQ(value, 1u);
    RegCloseKey(key);

    // One character more makes 256, which is over the limit for a key name.
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, ("Software\\" + longName + "x").c_str(), &key),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    key = Create("Software");
    // Tests both sides of the limit: one character beyond it is refused, exactly at it the value
    // is written and read back.
    const std::string longValueName(kRegistryMaxValueNameLength + 1, 'v');
    EXPECT_EQ(SetDword(key, longValueName.c_str(), 1), static_cast<LONG>(ERROR_INVALID_PARAMETER));
    const std::string longestValueName(kRegistryMaxValueNameLength, 'v');
    EXPECT_EQ(SetDword(key, longestValueName.c_str(), 1), ERROR_SUCCESS);
    EXPECT_TRUE(QueryDword(key, longestValueName.c_str(), value));
    RegCloseKey(key);
}

TEST_F(RegistryTest, MissingKeysValuesAndHandlesAnswerWithTheirErrors)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // The hive itself always opens; it is empty until something is written.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof(value);
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    key = Create("Software\\Somebody");
    // With each output pointer null the call only asks whether the value exists, and a missing one
    // is still reported.
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "x"), ERROR_FILE_NOT_FOUND);
    char name[8];
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    // A buffer without a size is a wrong call, and that answer comes before the missing value is
    // reported.
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), nullptr),
              ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The local variable still holds the old handle after the close, so the registry itself has to
    // recognise that it is no longer open.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // The address of a local variable was never handed out as a key and must be turned away as a
    // handle.
    EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(&value), "x", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MachineHivesAreReadOnlyAndEmptyUntilATestGivesThemAFolder)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &key), ERROR_ACCESS_DENIED);

    // A user store written here becomes the machine hive of the next store.
    key = Create("HARDWARE\\DESCRIPTION");
    EXPECT_EQ(SetText(key, "ProcessorNameString", "Test CPU"), ERROR_SUCCESS);
    RegCloseKey(key);
    // Taken as a string now, because this folder is about to serve as the machine hive.
    const std::string machine = HiveFolder();
    ASSERT_TRUE(RegistrySetReadOnlyHiveFolder(HKEY_LOCAL_MACHINE, machine.c_str()));
    const std::string otherUser = m_Config + "/other";
    // Moves the user's store to a folder with nothing in it. From here on the key can be found
    // only through HKEY_LOCAL_MACHINE, which the next two opens confirm.
    setenv("XDG_CONFIG_HOME", otherUser.c_str(), 1);

    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "HARDWARE\\DESCRIPTION", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION", 0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    char text[32];
    DWORD size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(key, "ProcessorNameString", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "Test CPU");
    EXPECT_EQ(SetDword(key, "x", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // Write access is refused when the key is opened, not just when a value is set.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "HARDWARE"), ERROR_ACCESS_DENIED);
    // The folder was given to one hive only; the classes root does not see it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "HARDWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RegistrySetReadOnlyHiveFolder(HKEY_CURRENT_USER, machine.c_str()));
}

TEST_F(RegistryTest, DeletingAKeyTakesItsWholeTreeAndNeverFollowsALink)
{
    // Kept open until the end of the test, to be used once its key has been deleted from above.
    HKEY deep = Create("Software\\Company\\Product\\Deep");
    EXPECT_EQ(SetDword(deep, "v", 1), ERROR_SUCCESS);
    HKEY sibling = Create("Software\\Company\\Other");
    EXPECT_EQ(SetDword(sibling, "v", 2), ERROR_SUCCESS);
    RegCloseKey(sibling);

    const std::string outside = m_Config + "/outside";
    fs::create_directory(outside);
    std::ofstream(outside + "/keep.txt") << "keep";
    // Puts a link inside the key's folder that leads out of the store. A recursive deletion that
    // followed it would remove keep.txt as well.
    fs::create_directory_symlink(outside, HiveFolder() + "/software/company/product/link");

    HKEY company = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Company", 0, DELETE, &company), ERROR_SUCCESS);
    // An empty name would mean the opened key itself, and that is refused.
    EXPECT_EQ(SHDeleteKeyA(company, ""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SHDeleteKeyA(company, "Product"), ERROR_SUCCESS);
    EXPECT_EQ(SHDeleteKeyA(company, "Product"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(company);

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Company\\Product", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Company\\Other", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_TRUE(QueryDword(key, "v", value));
    RegCloseKey(key);

    // A handle left open on the deleted key cannot bring it back.
    EXPECT_EQ(SetDword(deep, "v", 3), static_cast<LONG>(ERROR_KEY_DELETED));
    EXPECT_EQ(RegCreateKeyA(deep, "Again", &key), static_cast<LONG>(ERROR_KEY_DELETED));
    RegCloseKey(deep);
    // rfind with position 0 looks only at the start of the name, so 0 means it begins with .trash-
    // and the deletion left something behind.
    for (const auto& entry : fs::directory_iterator(m_Config + "/zarvo-registry"))
        EXPECT_NE(entry.path().filename().string().rfind(".trash-", 0), 0u) << entry.path();
}

TEST_F(RegistryTest, ADamagedValuesFileIsReadAsFarAsItIsWholeAndKeptAsideOnTheNextWrite)
{
    HKEY key = Create("Software\\Damaged");
    EXPECT_EQ(SetDword(key, "first", 1), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, "second", 2), ERROR_SUCCESS);
    const std::string file = HiveFolder() + "/software/damaged/.values";
    const auto wholeSize = fs::file_size(file);
    // Cuts two bytes off the end, where the value written last lies: "second" is broken while
    // "first" is still whole.
    fs::resize_file(file, wholeSize - 2);

    DWORD value = 0;
    EXPECT_TRUE(QueryDword(key, "first", value));
    EXPECT_FALSE(QueryDword(key, "second", value));
    // The write starts from what could still be read, so "first" survives beside "third", and the
    // cut file is set aside under another name.
    EXPECT_EQ(SetDword(key, "third", 3), ERROR_SUCCESS);
    EXPECT_TRUE(QueryDword(key, "first", value));
    EXPECT_TRUE(QueryDword(key, "third", value));
    EXPECT_EQ(fs::file_size(HiveFolder() + "/software/damaged/.values.damaged"), wholeSize - 2);

    // A writer that stopped before its rename left its temporary file behind.
    const std::string leftover = HiveFolder() + "/software/damaged/.values.a1b2c3";
    std::ofstream(leftover) << "half";
    // An ordinary write to the key also clears away the abandoned temporary file.
    EXPECT_EQ(SetDword(key, "third", 33), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(leftover));

    // Bytes that are no values file at all read as no values, and are kept too.
    std::ofstream(file, std::ios::trunc) << "not a registry";
    EXPECT_FALSE(QueryDword(key, "first", value));
    EXPECT_EQ(SetDword(key, "fourth", 4), ERROR_SUCCESS);
    // Nothing could be saved from the foreign bytes, so the new file starts with this value alone.
    // The copy set aside now holds those bytes instead of the earlier cut file.
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{"fourth"});
    std::ifstream kept(HiveFolder() + "/software/damaged/.values.damaged");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a registry");
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriteThatCannotReachTheDiskReportsItsError)
{
    HKEY key = Create("Software\\Blocked");
    // A folder where the values file belongs: it can be neither read nor replaced.
    fs::create_directory(HiveFolder() + "/software/blocked/.values");
    // Asks only for some error, not for a particular one.
    EXPECT_NE(SetDword(key, "v", 1), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_FALSE(QueryDword(key, "v", value));
    RegCloseKey(key);
}

TEST(EnvironmentStrings, VariablesBetweenPercentSignsAreExpanded)
{
    setenv("ZARVO_TEST_ROOT", "/opt/game", 1);
    unsetenv("ZARVO_TEST_UNSET");
    // An unset name stays as written, and its closing percent sign may open the next name. In the
    // fifth case the text up to UNSET is copied, then the following percent sign starts
    // ZARVO_TEST_ROOT, which is replaced.
    const struct
    {
        const char* source;
        const char* expanded;
    } cases[] = {
        {"%ZARVO_TEST_ROOT%\\bin", "/opt/game\\bin"},
        {"%ZARVO_TEST_UNSET%\\bin", "%ZARVO_TEST_UNSET%\\bin"},
        {"100%", "100%"},
        {"%%ZARVO_TEST_ROOT%", "%/opt/game"},
        {"a%ZARVO_TEST_UNSET%ZARVO_TEST_ROOT%b", "a%ZARVO_TEST_UNSET/opt/gameb"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        char buffer[64];
        const DWORD needed = ExpandEnvironmentStringsA(c.source, buffer, sizeof(buffer));
        // The result counts the terminating null, so "100%" needs 5.
        EXPECT_EQ(needed, strlen(c.expanded) + 1) << c.source;
        EXPECT_STREQ(buffer, c.expanded) << c.source;
    }
    char tiny[4] = "old";
    // "/opt/game" has nine characters and needs 10 with its null. Four are too few, so the call
    // reports the size and leaves the buffer as it was.
    EXPECT_EQ(ExpandEnvironmentStringsA("%ZARVO_TEST_ROOT%", tiny, sizeof(tiny)), 10u);
    EXPECT_STREQ(tiny, "old");
}

TEST(VersionInformation, LinuxFilesHaveNone)
{
    // Starts at 7 to show that the call sets it to 0 even when it finds nothing.
    DWORD handle = 7;
    // This path is the running test program, a file that exists, so the error speaks of the
    // missing resource; the missing file below gives a different one.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"/proc/self/exe", &handle), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"/no/such/file.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    char block[16];
    EXPECT_FALSE(GetFileVersionInfoW(u"/proc/self/exe", 0, sizeof(block), block));
    // Both outputs start with something in them, since a failed query has to clear them.
    void* found = block;
    UINT length = 5;
    EXPECT_FALSE(VerQueryValueA(block, "\\", &found, &length));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(length, 0u);
}
