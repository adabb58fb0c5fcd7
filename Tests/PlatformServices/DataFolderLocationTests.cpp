/*
 * Checks how the data folder is found beside a program file, and which Mono folder is picked
 * inside the data folder. Each test grows a temporary tree step by step and asks again along the
 * way, so an answer depends on what was created earlier in the same test.
 */
#include "Runtime/PlatformServices/DataFolderLocation.h"

#include "Runtime/PlatformServices/DataFolder.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(DataFolderLocation, NeedsTheMainDataFile)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "Game_Data");
    std::filesystem::create_directories(folder / "Data");
    // Both candidate folders exist, but neither holds mainData yet, so the result is an empty
    // path.
    EXPECT_EQ(FindDataFolder(folder.Engine("Game.bin")), "");
    WriteTextFile(folder / "Data/mainData", "");
    EXPECT_EQ(FindDataFolder(folder.Engine("Game.bin")), folder.Engine("Data"));
    WriteTextFile(folder / "Game_Data/mainData", "");
    EXPECT_EQ(FindDataFolder(folder.Engine("Game.bin")), folder.Engine("Game_Data"));
    // A folder named mainData is not the main data file.
    std::filesystem::create_directories(folder / "Other_Data/mainData");
    // Other_Data is passed over, and the search falls back to Data, whose mainData file was
    // written above.
    EXPECT_EQ(FindDataFolder(folder.Engine("Other")), folder.Engine("Data"));
}

TEST(DataFolderLocation, MonoFolderPrefersTheArchitectureFolders)
{
    TempFolder folder;
    SetDataFolder(folder.Engine());
    std::filesystem::create_directories(folder / "Mono");
    EXPECT_EQ(GetMonoFolder(), folder.Engine("Mono"));
    WriteTextFile(folder / "Mono/x86_64", "a file, not a folder");
    EXPECT_EQ(GetMonoFolder(), folder.Engine("Mono"));
    std::filesystem::create_directories(folder / "Mono/x86");
    EXPECT_EQ(GetMonoFolder(), folder.Engine("Mono/x86"));
    // The plain file has to go first, since a folder cannot be created under a name that a file
    // holds. With both architecture folders present, x86_64 wins over x86.
    std::filesystem::remove(folder / "Mono/x86_64");
    std::filesystem::create_directories(folder / "Mono/x86_64");
    EXPECT_EQ(GetMonoFolder(), folder.Engine("Mono/x86_64"));
}
