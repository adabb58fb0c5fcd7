/*
 * Checks the file system functions: path resolution, whole-file reads and writes, moves, flags,
 * listings, deletion and the in-use test. Relative paths are resolved against a current folder set
 * through SetCurrentFolder, which is separate from the working directory of the process. The tests
 * build real trees and mostly check the outcome through std::filesystem or the test helpers, so
 * that one engine function is not vouched for only by another. Links get tests of their own,
 * because following one would list, delete or probe things outside the given folder.
 */
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include "Platform/Windows/WinKernel.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(FileSystemPaths, RelativePathsJoinTheCurrentFolder)
{
    // Backslashes are turned into slashes when the current folder is stored, so the joined paths
    // below have slashes throughout.
    SetCurrentFolder(EngineString("D:\\Game\\Game_Data"));
    EXPECT_EQ(GetCurrentFolder(), "D:/Game/Game_Data");
    EXPECT_EQ(MakeAbsolutePath(EngineString("Managed")), "D:/Game/Game_Data/Managed");
    // A leading slash, a leading backslash or a drive letter with a colon makes a path absolute.
    // That includes "C:relative", which Windows itself resolves against the current folder of the
    // drive. Such paths come back unchanged, backslashes included.
    for (const char* absolute : {"/usr/lib", "\\server\\share", "C:relative", "c:/x"})
    {
        EXPECT_TRUE(IsAbsolutePath(EngineString(absolute))) << absolute;
        EXPECT_EQ(MakeAbsolutePath(EngineString(absolute)), absolute);
    }
    EXPECT_FALSE(IsAbsolutePath(EngineString()));
    EXPECT_FALSE(IsAbsolutePath(EngineString("a")));
    // An empty path stands for the current folder itself, with no slash added at the end.
    EXPECT_EQ(MakeAbsolutePath(EngineString()), "D:/Game/Game_Data");
    ClearCurrentFolder();
    // Once cleared, the current folder is empty; the working directory of the process does not
    // take its place.
    EXPECT_EQ(GetCurrentFolder(), "");
}

TEST(FileSystemPaths, ExistenceTestsAndFolderCreationResolveAgainstTheCurrentFolder)
{
    TempFolder data;
    WriteTextFile(data / "file.txt", "x");
    fs::create_directory(data / "folder");
    SetCurrentFolder(data.Engine());

    EXPECT_TRUE(IsFileCreated(EngineString("file.txt")));
    EXPECT_FALSE(IsDirectoryCreated(EngineString("file.txt")));
    EXPECT_TRUE(IsDirectoryCreated(EngineString("folder")));
    EXPECT_FALSE(IsFileCreated(EngineString("folder")));
    EXPECT_FALSE(IsFileCreated(EngineString("missing")));

    // An existing folder counts as success and an existing file as failure, and neither prints
    // anything.
    ConsoleCapture capture;
    EXPECT_FALSE(CreateDirectory(EngineString("file.txt")));
    EXPECT_TRUE(CreateDirectory(EngineString("folder")));
    // A new relative folder is made in the current folder, where the test looked.
    EXPECT_TRUE(CreateDirectory(EngineString("made")));
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_TRUE(fs::is_directory(data / "made"));
    // std::filesystem resolves this bare name against the working directory of the process, where
    // nothing may have been created.
    EXPECT_FALSE(fs::exists("made"));

    // CreateDirectory makes one level only, so it fails while "no" does not exist. The system's
    // message brings its own CRLF, and the log adds a line feed after it.
    ConsoleCapture capture2;
    EXPECT_FALSE(CreateDirectory(EngineString("no/parent")));
    EXPECT_EQ(capture2.Stop(),
              "CreateDirectory '" + (data / "no/parent") + "' failed: The system cannot find the path specified.\r\n\n");
}

TEST(FileSystemPaths, CreateDirectoryRecursiveMakesEveryMissingParent)
{
    TempFolder data;
    EXPECT_TRUE(CreateDirectoryRecursive(data.Engine("a/b/c")));
    EXPECT_TRUE(fs::is_directory(data / "a/b/c"));
    // Asking again for a path that already exists as folders is a success, so callers need no
    // check beforehand.
    EXPECT_TRUE(CreateDirectoryRecursive(data.Engine("a/b/c")));
    WriteTextFile(data / "a/file", "x");
    EXPECT_FALSE(CreateDirectoryRecursive(data.Engine("a/file")));
    // A file in the middle of the path blocks it, since no folder can be made below a file.
    EXPECT_FALSE(CreateDirectoryRecursive(data.Engine("a/file/below")));
    // A bare name is refused here, although CreateDirectory accepts one and resolves it against
    // the current folder.
    EXPECT_FALSE(CreateDirectoryRecursive(EngineString("nowhere-without-a-slash")));
}

TEST(FileSystemFiles, WholeFileReadsAndWrites)
{
    TempFolder folder;
    const EngineString path = folder.Engine("blob");
    EXPECT_TRUE(WriteBytesToFile("0123456789", 10, path));
    EXPECT_EQ(GetFileLength(path), 10u);
    // A missing file has length 0, just like an empty one, so the length does not tell whether the
    // file exists.
    EXPECT_EQ(GetFileLength(folder.Engine("missing")), 0u);

    char range[4] = {};
    // The offset comes before the length: 4 bytes from offset 3 are the digits 3 to 6. A range has
    // to fit completely, so offset 8 with length 4 fails, because 8 + 4 = 12 lies past the 10
    // bytes, and no short read is made of it.
    EXPECT_TRUE(ReadFileRange(path, range, 3, 4));
    EXPECT_EQ(std::string(range, 4), "3456");
    EXPECT_FALSE(ReadFileRange(path, range, 8, 4));  // runs past the end
    EXPECT_FALSE(ReadFileRange(path, range, 0, 11));  // longer than the file
    EXPECT_FALSE(ReadFileRange(folder.Engine("missing"), range, 0, 1));

    // The string starts with other content to show that reading replaces it and does not append.
    EngineString text("old");
    EXPECT_TRUE(ReadFileToString(path, text));
    EXPECT_EQ(text, "0123456789");
    // Writing zero bytes empties the existing file. The string still holds the ten digits, so it
    // can only turn out empty if ReadTextFile overwrites it.
    EXPECT_TRUE(WriteBytesToFile("", 0, path));
    EXPECT_TRUE(ReadTextFile(path, text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(ReadFileToString(folder.Engine("missing"), text));
    EXPECT_FALSE(WriteBytesToFile("x", 1, folder.Engine("no/such/folder/file")));
}

TEST(FileSystemFiles, MoveNeverReplacesAnExistingTarget)
{
    TempFolder folder;
    WriteTextFile(folder / "a", "A");
    WriteTextFile(folder / "b", "B");
    // POSIX rename would replace the target without a word. Here the move is refused, and both
    // files have to keep their contents.
    EXPECT_FALSE(MoveFileToPath(folder.Engine("a"), folder.Engine("b")));
    EXPECT_EQ(ReadWholeFile(folder / "a"), "A");
    EXPECT_EQ(ReadWholeFile(folder / "b"), "B");
    EXPECT_TRUE(MoveFileOrDirectory(folder.Engine("a"), folder.Engine("c")));
    EXPECT_EQ(ReadWholeFile(folder / "c"), "A");
    EXPECT_FALSE(fs::exists(folder / "a"));
    fs::create_directory(folder / "dir");
    EXPECT_TRUE(MoveFileOrDirectory(folder.Engine("dir"), folder.Engine("moved")));
    EXPECT_TRUE(fs::is_directory(folder / "moved"));
    EXPECT_FALSE(MoveFileOrDirectory(folder.Engine("missing"), folder.Engine("d")));
}

TEST(FileSystemFiles, SetFileFlagsAcceptsTheFlagsLinuxLacks)
{
    TempFolder folder;
    WriteTextFile(folder / "f", "x");
    const DWORD before = GetFileAttributesW(Wide(folder / "f").c_str());
    // The call reports success although the attributes stay as they were, so callers can pass
    // these flags on either platform. A missing path still fails, as the last check shows.
    EXPECT_TRUE(SetFileFlags(folder.Engine("f"), kFileFlagTemporary | kFileFlagHidden, kFileFlagTemporary | kFileFlagHidden));
    EXPECT_EQ(GetFileAttributesW(Wide(folder / "f").c_str()), before);
    EXPECT_TRUE(SetFileFlags(folder.Engine(), kFileFlagTemporary, kFileFlagTemporary));
    EXPECT_TRUE(fs::is_directory(folder.Path()));
    EXPECT_FALSE(SetFileFlags(folder.Engine("missing"), kFileFlagHidden, 0));
}

TEST(FileSystemListing, LeavesOutDotNamesVersionControlAndLeftovers)
{
    TempFolder folder;
    // Left out are names with a leading dot, CVS in both spellings, a trailing tilde, and the
    // extension .tmp in either case. The name "tmp" has no dot before it and stays. "Sub" is a
    // file here like the others; only "dir" is a folder.
    for (const char* name : {"keep.txt", ".hidden", "CVS", "cvs", "notes~", "scratch.TMP", "a.tmp", "tmp", "Sub"})
        WriteTextFile(folder / name, "x");
    fs::create_directory(folder / "dir");
    WriteTextFile(folder / "dir/inner.txt", "x");
    WriteTextFile(folder / "dir/.git", "x");

    EngineStringSet paths;
    ASSERT_TRUE(GetFolderContentsAtPath(folder.Engine(), paths));
    EngineStringSet expected = {folder.Engine("Sub"), folder.Engine("dir"), folder.Engine("keep.txt"),
                                folder.Engine("tmp")};
    EXPECT_EQ(paths, expected);

    // Emptied so that the recursive listing is judged on its own and not on entries left from the
    // first one.
    paths.clear();
    ASSERT_TRUE(GetFolderContentsAtPath(folder.Engine(), paths, true));
    // The recursive listing gains only inner.txt. The .git file beside it is left out, so the name
    // rules hold below the top level too, and "dir" itself stays in the list.
    expected.insert(folder.Engine("dir/inner.txt"));
    EXPECT_EQ(paths, expected);

    EXPECT_FALSE(GetFolderContentsAtPath(folder.Engine("missing"), paths));
    // An empty path is refused here and does not stand for the current folder, as it does in
    // MakeAbsolutePath.
    EXPECT_FALSE(GetFolderContentsAtPath(EngineString(), paths));
}

TEST(FileSystemListing, RecursiveListingDoesNotEnterLinksBackUpTheTree)
{
    TempFolder folder;
    fs::create_directory(folder / "dir");
    // The link leads back to the top folder, so entering it would yield dir/loop/dir/loop and so
    // on. It is still listed as an entry.
    fs::create_directory_symlink(folder.Path(), folder / "dir/loop");
    EngineStringSet paths;
    EXPECT_TRUE(GetFolderContentsAtPath(folder.Engine(), paths, true));
    EXPECT_EQ(paths, (EngineStringSet{folder.Engine("dir"), folder.Engine("dir/loop")}));
}

TEST(FileSystemDelete, RecursiveDeleteRemovesALinkNotTheFolderItLeadsTo)
{
    TempFolder root;
    fs::create_directories(root / "outside/keep");
    WriteTextFile(root / "outside/precious.txt", "keep me");
    fs::create_directories(root / "victim/sub");
    WriteTextFile(root / "victim/sub/file.txt", "x");
    WriteTextFile(root / "victim/readonly.txt", "x");
    // A file without write permission must not stop the delete. On Linux removing a file depends
    // on the permissions of its folder, whereas Windows refuses to delete a file marked read-only.
    chmod((root / "victim/readonly.txt").c_str(), 0444);
    // Both links point out of the tree to be deleted. Following the folder link would empty
    // "outside", and following the file link would remove precious.txt.
    fs::create_directory_symlink(root / "outside", root / "victim/sub/link");
    fs::create_symlink(root / "outside/precious.txt", root / "victim/filelink");

    EXPECT_TRUE(DeleteFileOrDirectory(root.Engine("victim")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "victim")));
    EXPECT_EQ(ReadWholeFile(root / "outside/precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(root / "outside/keep"));
}

TEST(FileSystemDelete, ALinkToAFolderGivenDirectlyIsRemovedAsALink)
{
    TempFolder root;
    fs::create_directory(root / "target");
    WriteTextFile(root / "target/file.txt", "x");
    fs::create_directory_symlink(root / "target", root / "link");
    EXPECT_TRUE(DeleteFileOrDirectory(root.Engine("link")));
    // symlink_status looks at the link itself. Plain fs::exists follows it, and would report a
    // link left dangling as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_EQ(ReadWholeFile(root / "target/file.txt"), "x");
}

TEST(FileSystemDelete, RelativePathsAreDeletedInTheCurrentFolderAndAnEmptyPathDeletesNothing)
{
    TempFolder data;
    fs::create_directory(data / "Cache");
    WriteTextFile(data / "Cache/entry", "x");
    WriteTextFile(data / "single", "x");
    SetCurrentFolder(data.Engine());

    // By the rule of MakeAbsolutePath an empty path means the current folder, so without this
    // refusal the call would wipe the whole data folder.
    EXPECT_FALSE(DeleteFileOrDirectory(EngineString()));
    EXPECT_TRUE(fs::exists(data / "single"));
    EXPECT_TRUE(DeleteFileOrDirectory(EngineString("single")));
    EXPECT_FALSE(fs::exists(data / "single"));
    EXPECT_TRUE(DeleteFileOrDirectory(EngineString("Cache")));
    EXPECT_FALSE(fs::exists(data / "Cache"));
    EXPECT_FALSE(DeleteFileOrDirectory(EngineString("missing")));
    // Deleting relative entries, or failing to find one, has to leave the current folder itself in
    // place.
    EXPECT_TRUE(fs::is_directory(data.Path()));
}

TEST(FileSystemInUse, AFileHeldElsewhereMakesItsFolderInUse)
{
    TempFolder folder;
    fs::create_directories(folder / "bundle/deep");
    WriteTextFile(folder / "bundle/deep/data", "x");
    WriteTextFile(folder / "bundle/other", "x");
    // The folder has to be free at first, so that the change below can be put down to the holder.
    EXPECT_FALSE(IsPathInUse(folder.Engine("bundle")));
    {
        // The inner scope ends the hold, and the check after it relies on the file being free
        // again.
        ExclusiveHolder holder(folder / "bundle/deep/data");
        ASSERT_TRUE(holder.Holding());
        // One held file two levels down is enough to make the whole folder count as in use, while
        // its free neighbour "other" does not.
        EXPECT_TRUE(IsPathInUse(folder.Engine("bundle")));
        EXPECT_TRUE(IsPathInUse(folder.Engine("bundle/deep/data")));
        EXPECT_FALSE(IsPathInUse(folder.Engine("bundle/other")));
    }
    EXPECT_FALSE(IsPathInUse(folder.Engine("bundle")));
    EXPECT_FALSE(IsPathInUse(folder.Engine("missing")));
    EXPECT_FALSE(fs::exists(folder / "missing"));  // the test creates nothing
    EXPECT_FALSE(IsPathInUse(EngineString()));
}

TEST(FileSystemInUse, LinksAreNeitherOpenedNorFollowed)
{
    TempFolder folder;
    fs::create_directory(folder / "outside");
    WriteTextFile(folder / "outside/held", "x");
    fs::create_directory(folder / "cache");
    // Following "link" would reach the held file and report the cache as in use; following "loop"
    // would lead back into the cache again and again. The expected answer is therefore false even
    // though the file outside is held.
    fs::create_directory_symlink(folder / "outside", folder / "cache/link");
    fs::create_directory_symlink(folder / "cache", folder / "cache/loop");
    ExclusiveHolder holder(folder / "outside/held");
    ASSERT_TRUE(holder.Holding());
    EXPECT_FALSE(IsPathInUse(folder.Engine("cache")));
}
