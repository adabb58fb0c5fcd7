/*
 * Points the environment variables at temporary folders and checks which paths the folder lookups
 * build from them, and that the data folder is created on the way. The temp folder answer is
 * cached and outlives a change of TMPDIR, so the test of its default needs a process in which
 * nothing has asked for that folder yet.
 */
#include "Runtime/PlatformServices/Files/SystemFolders.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

TEST(SystemFolders, TempFolderComesFromTMPDIRWithItsTrailingSlashAndIsCached)
{
    TempFolder folder;
    setenv("TMPDIR", folder.Path().c_str(), 1);
    EXPECT_EQ(GetTempFolder().c_str(), folder.Path() + "/");
    setenv("TMPDIR", "/somewhere/else", 1);
    EXPECT_EQ(GetTempFolder().c_str(), folder.Path() + "/");
}

TEST(SystemFolders, TempFolderDefaultsToTmp)
{
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolder(), "/tmp/");
}

TEST(SystemFolders, LocalLowIsTheXdgDataFolderMadeWhenMissing)
{
    TempFolder folder;
    // This variable must go first: when it is set it names the data folder and HOME is not
    // followed.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", folder.Path().c_str(), 1);
    EXPECT_EQ(GetLocalAppDataLowFolder().c_str(), folder.Path() + "/.local/share");
    EXPECT_TRUE(fs::is_directory(folder / ".local/share"));
}

TEST(SystemFolders, LocalLowFollowsXDG_DATA_HOME)
{
    TempFolder folder;
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    EXPECT_EQ(GetLocalAppDataLowFolder().c_str(), folder.Path() + "/data");
    EXPECT_TRUE(fs::is_directory(folder / "data"));
}

TEST(SystemFolders, ExecutablePathNamesThisProgram)
{
    const EngineString path = GetExecutablePath();
    EXPECT_EQ(std::string(path.c_str()), fs::canonical("/proc/self/exe").string());
    // Ties the test to its binary's name: renaming the PlatformServicesTests executable breaks
    // this line.
    EXPECT_EQ(GetExecutableFolder() + "/PlatformServicesTests", path);
}
