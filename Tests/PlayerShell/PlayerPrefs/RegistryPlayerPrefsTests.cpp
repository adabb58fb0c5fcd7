/*
 * Checks PlayerPrefs over the registry store from two sides: what its calls answer, and which raw
 * values then lie under Software\Acme\Game. The fixture names the player settings and installs the
 * store before each test, so that key path holds until a test changes the settings. StoredValues
 * reads the key with registry calls and goes past PlayerPrefs, so a wrong format can't hide behind
 * a matching reader. The last three tests fork: a child inherits the installed store, and parent
 * and child then meet only in the user hive on disk.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"
#include "Tests/PlayerShell/TestSupport/RegistryFixture.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
class RegistryPlayerPrefsTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first and the store last, once the settings whose names make up
        // the key path exist.
        RegistryFixture::SetUp();
        CreateNamedPlayerSettings("Acme", "Game");
        InstallRegistryPlayerPrefs();
    }
    void TearDown() override
    {
        // Undone in reverse order: the store is detached before the base fixture goes.
        PlayerPrefs::SetStore(nullptr);
        RegistryFixture::TearDown();
    }

    // The data is kept as a string with its own length, so zero bytes inside it or at its end
    // count in comparisons.
    struct StoredValue
    {
        std::string name;
        DWORD type;
        std::string bytes;
    };
    // Every value of the game's key, as the registry holds it.
    static std::vector<StoredValue> StoredValues(const char* subKey = "Software\\Acme\\Game")
    {
        std::vector<StoredValue> values;
        HKEY key = nullptr;
        // A key that can't be opened gives an empty list, so a size of 0 doesn't tell a missing
        // key from one without values.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return values;
        for (DWORD index = 0;; ++index)
        {
            char name[256];
            // RegEnumValueA takes the buffer sizes in these variables and puts the actual lengths
            // in their place, so both are set again for each value. A name or value that doesn't
            // fit its 256 bytes ends the listing just as the last value does.
            DWORD nameLength = sizeof(name);
            BYTE data[256];
            DWORD type = 0, size = sizeof(data);
            if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
                break;
            values.push_back({std::string(name, nameLength), type, std::string(reinterpret_cast<char*>(data), size)});
        }
        RegCloseKey(key);
        return values;
    }
};

std::string Bytes(const void* data, size_t size)
{
    return std::string(static_cast<const char*>(data), size);
}
} // namespace

// The expected hashes start at 5381 and, for each byte, multiply by 33 and then exclusive-or the
// byte, in 32 bits. The empty name therefore keeps 5381. The second case shows the sign: with 0xC3
// and 0xA9 taken as negative numbers the result is 5859471, while unsigned bytes would give
// 5857935. Names already stored by players depend on this.
TEST(PlayerPrefsNames, HashesTakeEachByteSignExtended)
{
    const struct
    {
        const char* name;
        uint32_t hash;
        const char* valueName;
    } cases[] = {
        {"abc", 193409669u, "abc_h193409669"},
        {"\xC3\xA9", 5859471u, "\xC3\xA9_h5859471"},
        {"", 5381u, "_h5381"},
        {"Screenmanager Resolution Width", 182942802u, "Screenmanager Resolution Width_h182942802"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetPlayerPrefsNameHash(c.name, strlen(c.name)), c.hash) << c.name;
        EXPECT_EQ(GetPlayerPrefsValueName(c.name), c.valueName);
    }
}

TEST_F(RegistryPlayerPrefsTest, EachKindIsStoredUnderItsHashedNameInTheStoredFormat)
{
    EXPECT_TRUE(PlayerPrefs::SetInt("abc", -7));
    EXPECT_TRUE(PlayerPrefs::SetFloat("volume", 0.25f));
    EXPECT_TRUE(PlayerPrefs::SetString("name", "h\xC3\xA9llo"));

    const int32_t minusSeven = -7;
    // A float is widened to a double before it is stored, hence 8 bytes. 0.25 is exact in both
    // types, so the bytes can be compared.
    const double quarter = 0.25;
    const std::vector<StoredValue> stored = StoredValues();
    // The indexes below need all three values, and they rely on the listing keeping the order of
    // first writing: "name" comes after "volume", so it isn't sorted.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].name, "abc_h193409669");
    EXPECT_EQ(stored[0].type, REG_DWORD);
    EXPECT_EQ(stored[0].bytes, Bytes(&minusSeven, 4));
    EXPECT_EQ(stored[1].name, GetPlayerPrefsValueName("volume").c_str());
    EXPECT_EQ(stored[1].type, REG_DWORD);  // the type says DWORD, the length says 8
    EXPECT_EQ(stored[1].bytes, Bytes(&quarter, 8));
    EXPECT_EQ(stored[2].type, REG_SZ);
    // The text is 6 bytes in UTF-8, as the accented letter takes two; the length 7 takes in the
    // literal's own terminator.
    EXPECT_EQ(stored[2].bytes, std::string("h\xC3\xA9llo", 7));  // the zero byte included

    EXPECT_EQ(PlayerPrefs::GetInt("abc", 0), -7);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("volume", 0.0f), 0.25f);
    EXPECT_EQ(PlayerPrefs::GetString("name", "default"), "h\xC3\xA9llo");
    EXPECT_TRUE(PlayerPrefs::HasKey("abc"));
    // Upper case gives another hash and so another value name, which keeps preference names
    // case-sensitive.
    EXPECT_FALSE(PlayerPrefs::HasKey("ABC"));
    // The hive keeps its key folders in lower case, whatever case the key path was written in.
    EXPECT_TRUE(fs::is_directory(UserHiveFolder() + "/software/acme/game"));
}

TEST_F(RegistryPlayerPrefsTest, AReadTakesOnlyTheKindAndSizeItAsksFor)
{
    PlayerPrefs::SetFloat("f", 1.5f);
    PlayerPrefs::SetInt("i", 3);
    PlayerPrefs::SetString("s", "12");
    PlayerPrefs::SetString("empty", "");
    // The integer 9 as four little-endian bytes. It is written past PlayerPrefs but under the
    // hashed name, so GetInt finds it and has to accept the binary type.
    const BYTE binary[4] = {9, 0, 0, 0};
    WriteValue(HKEY_CURRENT_USER, "Software\\Acme\\Game", GetPlayerPrefsValueName("bin").c_str(), REG_BINARY, binary,
               4);

    // A stored float also has the type REG_DWORD, so only its length of 8 keeps it from being read
    // as an integer; the reverse holds for "i" read as a float.
    EXPECT_EQ(PlayerPrefs::GetInt("f", -1), -1);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("f", -1.0f), 1.5f);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("i", -1.0f), -1.0f);
    EXPECT_EQ(PlayerPrefs::GetString("i", "default"), "default");
    // Text is not parsed: "12" answers the default, not 12.
    EXPECT_EQ(PlayerPrefs::GetInt("s", -1), -1);
    EXPECT_EQ(PlayerPrefs::GetInt("bin", -1), 9);
    EXPECT_EQ(PlayerPrefs::GetInt("missing", 42), 42);

    // An empty string is one zero byte, and reads back as itself.
    EXPECT_EQ(StoredValues()[3].bytes, std::string(1, '\0'));
    // The default differs from the stored text, so this tells an empty string that was found from
    // one that is missing.
    EXPECT_EQ(PlayerPrefs::GetString("empty", "default"), "");
    EXPECT_TRUE(PlayerPrefs::HasKey("empty"));
}

TEST_F(RegistryPlayerPrefsTest, PlainNamesOfOlderStoresAreReadTestedAndDeleted)
{
    // These values carry the bare name without a hash, so the reads below succeed only through the
    // fallback to the plain name.
    WriteDword(HKEY_CURRENT_USER, "Software\\Acme\\Game", "Legacy", 5);
    WriteText(HKEY_CURRENT_USER, "Software\\Acme\\Game", "Title", "old");
    EXPECT_EQ(PlayerPrefs::GetInt("Legacy", 0), 5);
    EXPECT_EQ(PlayerPrefs::GetString("Title", ""), "old");
    EXPECT_TRUE(PlayerPrefs::HasKey("Legacy"));

    // The next write makes the hashed value; the plain one stays where it was.
    EXPECT_TRUE(PlayerPrefs::SetInt("Legacy", 6));
    const std::vector<StoredValue> stored = StoredValues();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].name, "Legacy");
    EXPECT_EQ(stored[2].name, GetPlayerPrefsValueName("Legacy").c_str());
    // Both values exist now, 5 under the plain name and 6 under the hashed one; the hashed one has
    // to win.
    EXPECT_EQ(PlayerPrefs::GetInt("Legacy", 0), 6);

    // Both forms must go. If only the hashed value were deleted, the old 5 would show through
    // again. "Title" is the one value left.
    PlayerPrefs::DeleteKey("Legacy");
    EXPECT_FALSE(PlayerPrefs::HasKey("Legacy"));
    EXPECT_EQ(StoredValues().size(), 1u);
}

TEST_F(RegistryPlayerPrefsTest, WithoutPlayerSettingsReadsAnswerDefaultsAndWritesFalse)
{
    RemovePlayerSettings();
    EXPECT_FALSE(PlayerPrefs::SetInt("a", 1));
    EXPECT_FALSE(PlayerPrefs::SetFloat("a", 1.0f));
    EXPECT_FALSE(PlayerPrefs::SetString("a", "x"));
    EXPECT_EQ(PlayerPrefs::GetInt("a", 4), 4);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("a", 4.0f), 4.0f);
    EXPECT_EQ(PlayerPrefs::GetString("a", "d"), "d");
    EXPECT_FALSE(PlayerPrefs::HasKey("a"));
    PlayerPrefs::DeleteKey("a");
    PlayerPrefs::DeleteAll();
    // Neither the refused writes nor the two deletes may create anything on disk.
    EXPECT_FALSE(fs::exists(m_UserConfig));
}

TEST_F(RegistryPlayerPrefsTest, DeleteAllTakesTheProductsKeyOnly)
{
    PlayerPrefs::SetInt("a", 1);
    PlayerPrefs::SetString("b", "x");
    // A key below the product's own makes DeleteAll remove a whole tree, while the sibling "Other"
    // must stay.
    WriteDword(HKEY_CURRENT_USER, "Software\\Acme\\Game\\Sub", "deep", 1);
    WriteDword(HKEY_CURRENT_USER, "Software\\Acme\\Other", "kept", 1);

    PlayerPrefs::DeleteAll();
    EXPECT_FALSE(PlayerPrefs::HasKey("a"));
    EXPECT_FALSE(PlayerPrefs::HasKey("b"));
    HKEY key = nullptr;
    // HasKey would also be false for an emptied key; this shows that the key itself is gone.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Acme\\Game", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(StoredValues("Software\\Acme\\Other").size(), 1u);
    // The next write starts the product's key afresh.
    EXPECT_TRUE(PlayerPrefs::SetInt("a", 2));
    EXPECT_EQ(PlayerPrefs::GetInt("a", 0), 2);
}

TEST_F(RegistryPlayerPrefsTest, DeleteAllRefusesWhileTheCompanyOrProductNameIsEmpty)
{
    // Keys that an empty name would have reached: the company's own, another
    // product's under "Software" named like this one, and "Software" itself.
    WriteDword(HKEY_CURRENT_USER, "Software\\Acme\\Game", "mine", 1);
    WriteDword(HKEY_CURRENT_USER, "Software\\Acme", "company", 1);
    WriteDword(HKEY_CURRENT_USER, "Software\\Game", "someoneElse", 1);
    WriteDword(HKEY_CURRENT_USER, "Software", "root", 1);

    // Static, so that the listener can count without capturing anything. The separate assignment
    // resets it if the test is repeated in the same process.
    static int s_Warnings;
    s_Warnings = 0;
    AddLogListener([](LogType type, const char*, va_list) {
        s_Warnings += type == LogType_Warning;
        return true;
    });
    const struct
    {
        const char* company;
        const char* product;
    } cases[] = {{"", "Game"}, {"Acme", ""}, {"", ""}};
    for (const auto& c : cases)
    {
        CreateNamedPlayerSettings(c.company, c.product);
        PlayerPrefs::DeleteAll();
    }
    // One warning for each refused call. Below, each key must still hold its single value;
    // StoredValues doesn't count values of subkeys, so the nested keys don't disturb these
    // numbers.
    EXPECT_EQ(s_Warnings, 3);
    EXPECT_EQ(StoredValues("Software\\Acme\\Game").size(), 1u);
    EXPECT_EQ(StoredValues("Software\\Acme").size(), 1u);
    EXPECT_EQ(StoredValues("Software\\Game").size(), 1u);
    EXPECT_EQ(StoredValues("Software").size(), 1u);
}

TEST_F(RegistryPlayerPrefsTest, AWriteThatDoesNotReachTheRegistryAnswersFalse)
{
    // This first write creates the key's folder, without which create_directory below would have
    // no parent to work in.
    ASSERT_TRUE(PlayerPrefs::SetInt("before", 1));
    // A folder where the key's values file belongs: nothing can be written.
    const std::string values = UserHiveFolder() + "/software/acme/game/.values";
    fs::remove(values);
    fs::create_directory(values);
    EXPECT_FALSE(PlayerPrefs::SetInt("a", 1));
    EXPECT_FALSE(PlayerPrefs::SetFloat("a", 1.0f));
    EXPECT_FALSE(PlayerPrefs::SetString("a", "x"));
    // A write that failed must not linger in memory either: the read answers the default, not 1.
    EXPECT_EQ(PlayerPrefs::GetInt("a", -1), -1);
}

TEST_F(RegistryPlayerPrefsTest, ValuesSurviveARestartOfThePlayerProcess)
{
    // The child plays the first run of the player and the parent the next one.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        const bool stored = PlayerPrefs::SetInt("Screenmanager Resolution Width", 1280) &&
                            PlayerPrefs::SetFloat("volume", 0.5f) && PlayerPrefs::SetString("player", "Ada");
        // _exit leaves at once, so the child doesn't run the parent's exit handlers or flush
        // copied output buffers a second time.
        _exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The parent has written none of these, so the values can only have come through the hive.
    EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Width", 0), 1280);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("volume", 0.0f), 0.5f);
    EXPECT_EQ(PlayerPrefs::GetString("player", ""), "Ada");
}

TEST_F(RegistryPlayerPrefsTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kWritesEach = 40;
    // The pipe is a starting gate: no byte is ever sent, and the children wait for the end of the
    // stream.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w)
    {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0)
        {
            // The child has to drop its own copy of the write end, or its read below would never
            // see the end of the stream.
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) != 0)
                _exit(2);
            bool stored = true;
            for (int i = 0; i < kWritesEach; ++i)
            {
                // One key that only this child writes, and one of three keys that both fight over.
                // With &= the loop runs on after a failed write, so the contention lasts for all
                // 40 rounds.
                stored &= PlayerPrefs::SetInt(Format("w%d_%d", w, i), w * 1000 + i);
                stored &= PlayerPrefs::SetInt(Format("shared%d", i % 3), w);
            }
            _exit(stored ? 0 : 1);
        }
    }
    close(start[0]);
    close(start[1]);  // both start now
    for (pid_t writer : writers)
    {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < 2; ++w)
    {
        for (int i = 0; i < kWritesEach; ++i)
            EXPECT_EQ(PlayerPrefs::GetInt(Format("w%d_%d", w, i), -1), w * 1000 + i) << w << " " << i;
    }
    // 2 x 40 own values and 3 shared ones make 83. A writer that saved a stale copy of the store
    // would drop some, and a racing creation could double a shared one.
    EXPECT_EQ(StoredValues().size(), 2u * kWritesEach + 3u);
}

TEST_F(RegistryPlayerPrefsTest, AKilledWriterLeavesEveryValueItWroteAndAWholeStore)
{
    // The child reports a round's number here only after both its writes were answered with true,
    // so a number the parent has read stands for values already stored.
    int acknowledged[2];
    ASSERT_EQ(pipe(acknowledged), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        close(acknowledged[0]);
        for (int i = 1;; ++i)
        {
            if (!PlayerPrefs::SetInt("counter", i) || !PlayerPrefs::SetString(Format("name%d", i % 7), "x"))
                _exit(1);
            if (write(acknowledged[1], &i, sizeof(i)) != sizeof(i))
                _exit(2);
        }
    }
    // Without this, a child that gave up early would leave the parent blocked in read, since its
    // own write end would keep the pipe open.
    close(acknowledged[1]);
    int last = 0;
    while (last < 200 && read(acknowledged[0], &last, sizeof(last)) == sizeof(last))
    {
    }
    // Killed in the middle of its writes, without a save or an idle pause.
    kill(writer, SIGKILL);
    // Once the child has been reaped, no write of its can still be under way while the store is
    // checked.
    waitpid(writer, nullptr, 0);
    close(acknowledged[0]);

    // The child may have got further than the last number read, so the counter can be higher but
    // not lower.
    EXPECT_GE(PlayerPrefs::GetInt("counter", -1), last);
    // The counter and name0 to name6. 200 acknowledged rounds have long since passed through all
    // seven names.
    EXPECT_EQ(StoredValues().size(), 8u);
    EXPECT_FALSE(fs::exists(UserHiveFolder() + "/software/acme/game/.values.damaged"));
    PlayerPrefs::Save();
    // Nothing the killed writer held may keep the next process from writing.
    EXPECT_TRUE(PlayerPrefs::SetInt("after", 1));
    EXPECT_EQ(PlayerPrefs::GetInt("after", 0), 1);
}
