/*
 * Checks how folder names are made from company and product names, and where the player's
 * persistent, cache, data and streaming assets folders end up. The fixture points the environment
 * at a temporary folder, and a test then creates player settings whose names the path functions
 * turn into folders. Persistent data prefers an existing folder with the legacy name, while the
 * cache uses the current name. The last test covers moving a finished file to a target that must
 * not exist yet.
 */
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Scene/Settings/ApplicationFolders.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <cstdlib>
#include <string>

namespace
{
// The user's folders live in a fresh folder of this test's own: the system
// folders are looked up once per process, and each test runs in its own.
class ApplicationFoldersTest : public SceneTest
{
protected:
    // The environment variables are set before the base fixture starts and before any path is
    // asked for. As the system folders are looked up once per process, a later change would have
    // no effect.
    void SetUp() override
    {
        ASSERT_FALSE(m_Root.Path().empty());
        root = m_Root.Path().c_str();
        localLow = root + "/localLow";
        // Ends in a slash, unlike localLow, so the expected cache paths below append the company
        // name directly.
        temp = root + "/temp/";
        ASSERT_TRUE(CreateDirectoryRecursive(localLow));
        ASSERT_TRUE(CreateDirectoryRecursive(temp));
        setenv("XDG_DATA_HOME", localLow.c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
        SceneTest::SetUp();
    }
    // The settings are created by each test that needs names, through LoadNames, and are taken
    // away again here.
    void TearDown() override { RemovePlayerSettings(); }

    void LoadNames(const char* company, const char* product) { settings = CreateNamedPlayerSettings(company, product); }

    TempFolder m_Root{"folders"};
    EngineString root;
    EngineString localLow;
    EngineString temp;
    PlayerSettings* settings = nullptr;
};
} // namespace

TEST(FolderNames, CurrentAndLegacyRules)
{
    struct Case
    {
        const char* name;
        const char* current;
        const char* legacy;
    };
    // The current rule replaces each byte other than ASCII letters, digits, spaces and tabs. The
    // legacy results keep such a byte and replace the one after it: in "a/b" the slash stays and
    // "b" becomes "_", giving "a/_".
    const Case cases[] = {
        {"Acme & Co.", "Acme _ Co_", "Acme &_Co."},
        {"Caf\xC3\xA9", "Caf__", "Caf\xC3_"},  // an accented letter is two bytes
        {"Plain Name 2", "Plain Name 2", "Plain Name 2"},
        {"../x", "___x", ".___"},               // nothing of a path survives the current rule
        {"a/b", "a_b", "a/_"},
        {"Tab\there", "Tab\there", "Tab\there"},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SanitiseFolderName(c.name), c.current) << c.name;
        EXPECT_EQ(SanitiseFolderNameLegacy(c.name), c.legacy) << c.name;
    }
    // The length is passed because the text has a zero byte inside. That byte is replaced like
    // other special ones and does not end the name.
    EXPECT_EQ(SanitiseFolderName(EngineString("a\0b", 3)), "a_b");
}

TEST_F(ApplicationFoldersTest, UserFoldersDeriveFromTheCompanyAndProductNames)
{
    LoadNames("Acme & Co.", "Rocket Game!");
    // The flag selects the rule, false for the current and true for the legacy one. Each name is
    // converted separately, so the slash between them survives.
    EXPECT_EQ(GetCompanyFolderName(false), "Acme _ Co_/Rocket Game_");
    EXPECT_EQ(GetCompanyFolderName(true), "Acme &_Co./Rocket Game!");

    const EngineString persistent = GetPersistentDataPath();
    EXPECT_EQ(persistent, localLow + "/Acme _ Co_/Rocket Game_");
    EXPECT_TRUE(IsDirectoryCreated(persistent));
    const EngineString cache = GetTemporaryCachePath();
    EXPECT_EQ(cache, temp + "Acme _ Co_/Rocket Game_");
    EXPECT_TRUE(IsDirectoryCreated(cache));

    // Removed folders come back at the next call.
    ASSERT_TRUE(DeleteFileOrDirectory(persistent));
    // The path is not merely remembered: the call creates the folder again when it is gone.
    EXPECT_EQ(GetPersistentDataPath(), persistent);
    EXPECT_TRUE(IsDirectoryCreated(persistent));
}

TEST_F(ApplicationFoldersTest, AFolderOfAnEarlierVersionIsUsedWhenItExists)
{
    LoadNames("Acme & Co.", "Rocket");
    const EngineString legacy = localLow + "/Acme &_Co./Rocket";
    // Just the legacy folder exists before the first call, which is the condition for it to be
    // chosen.
    ASSERT_TRUE(CreateDirectoryRecursive(legacy));
    EXPECT_EQ(GetPersistentDataPath(), legacy);
    // Choosing the legacy folder must not leave an empty folder with the current name beside it.
    EXPECT_FALSE(IsDirectoryCreated(localLow + "/Acme _ Co_"));
    // The cache has no such folder: the current name.
    EXPECT_EQ(GetTemporaryCachePath(), temp + "Acme _ Co_/Rocket");
}

TEST_F(ApplicationFoldersTest, AFolderThatCannotBeMadeGivesTheEmptyString)
{
    LoadNames("Acme", "Rocket");
    // A file stands where the company folder would be.
    const char bytes[] = "x";
    // With a file named "Acme" in the way, "Acme/Rocket" can't be created below it, and the
    // failure shows as an empty path.
    ASSERT_TRUE(WriteBytesToFile(bytes, 1, localLow + "/Acme"));
    EXPECT_EQ(GetPersistentDataPath(), "");
}

TEST_F(ApplicationFoldersTest, DataAndStreamingAssetsFolders)
{
    // The test creates no such folder, so both results are built from the given path alone.
    SetDataFolder("/games/Rocket_Data");
    EXPECT_EQ(GetDataPath(), "/games/Rocket_Data");
    EXPECT_EQ(GetStreamingAssetsPath(), "/games/Rocket_Data/StreamingAssets");
}

TEST_F(ApplicationFoldersTest, MovingAFinishedFileIntoPlace)
{
    const EngineString from = root + "/download.tmp";
    const EngineString to = root + "/cache.bin";
    ASSERT_TRUE(WriteBytesToFile("data", 4, from));
    EXPECT_TRUE(MoveTemporaryFileIntoPlace(from, to));
    EXPECT_TRUE(IsFileCreated(to));
    EXPECT_FALSE(IsFileCreated(from));

    // The target exists: nothing moves.
    ASSERT_TRUE(WriteBytesToFile("next", 4, from));
    EXPECT_FALSE(MoveTemporaryFileIntoPlace(from, to));
    EXPECT_TRUE(IsFileCreated(from));
    EngineString content;
    // The earlier content shows that the refused move left the target untouched as well as the
    // source.
    ASSERT_TRUE(ReadFileToString(to, content));
    EXPECT_EQ(content, "data");
}
