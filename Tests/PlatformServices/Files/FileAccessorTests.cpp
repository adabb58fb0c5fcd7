/*
 * Checks FileAccessor on files in temporary folders: positioned reads and writes, the open modes,
 * error logging, and who may hold a file open at the same time. An accessor can be opened again
 * after Close, so several tests run through a chain of opens in which later checks depend on what
 * earlier ones wrote or still hold. Sharing is tried between accessors of this process and against
 * an ExclusiveHolder, with and without the retry option.
 */
#include "Runtime/PlatformServices/Files/FileAccessor.h"

#include "Tests/TestSupport/LogCapture.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
// steady_clock does not jump when the system time is changed, so the difference is the time really
// spent.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(FileAccessor, WritesThenReadsAtPositionsAndAppends)
{
    TempFolder folder;
    const EngineString path = folder.Engine("data.bin");
    FileAccessor file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetPosition(), 0);
    ASSERT_TRUE(file.Open(path, kWritePermission));
    EXPECT_EQ(file.GetPath(), path);
    EXPECT_TRUE(file.WriteNext("hello", 5));
    EXPECT_TRUE(file.Write(10, "world", 5));  // seeks past the end: the gap reads as zeros
    // The position counts from the start of the file, gap included: 10 + 5 = 15.
    EXPECT_EQ(file.GetPosition(), 15);
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.GetPath().empty());

    ASSERT_TRUE(file.Open(path, kAppendPermission));
    EXPECT_EQ(file.GetPosition(), 15);  // the old length
    EXPECT_TRUE(file.Write(file.GetPosition(), "!", 1));
    file.Close();

    ASSERT_TRUE(file.Open(path, kReadPermission));
    char buffer[32] = {};
    EXPECT_EQ(file.Read(10, buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // The file now has 16 bytes: "hello", five zeros, "world" and the appended "!". A request for
    // 32 returns those 16 and is no error.
    EXPECT_EQ(file.Read(0, buffer, 32), 16u);  // short at the end of the file
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(buffer[7], 0);
    EXPECT_EQ(buffer[15], '!');
    EXPECT_EQ(file.GetPosition(), 16);
    EXPECT_EQ(file.Read(-5, buffer, 1), 0u);  // a failed seek
    // The former position of 16 is not kept; after a failed seek GetPosition reports -1.
    EXPECT_EQ(file.GetPosition(), -1);
    EXPECT_FALSE(file.Write(0, "x", 1));  // opened for reading only
    file.Close();

    // Write mode empties an existing file.
    ASSERT_TRUE(file.Open(path, kWritePermission));
    file.Close();
    EXPECT_EQ(ReadWholeFile(folder / "data.bin"), "");
}

TEST(FileAccessor, FailuresWithoutAFileAreLoggedAsTheErrorsTheyAre)
{
    // The capture has to run before the first failing call. The four calls on the unopened
    // accessor account for the 4 entries counted at the end.
    StartLogCapture();
    FileAccessor file;
    char buffer[4];
    EXPECT_EQ(file.Read(0, buffer, 4), 0u);
    EXPECT_EQ(file.ReadNext(buffer, 4), 0u);
    EXPECT_FALSE(file.Write(0, buffer, 4));
    EXPECT_FALSE(file.WriteNext(buffer, 4));
    EXPECT_TRUE(LogContains("Reading failed because the file was not opened"));
    EXPECT_TRUE(LogContains("Writing failed because the file was not opened"));
    for (const CapturedLogEntry& entry : CapturedLog())
        EXPECT_EQ(entry.type, LogType_Error);

    TempFolder folder;
    EXPECT_FALSE(file.Open(folder.Engine("missing"), kReadPermission));
    EXPECT_FALSE(file.Open(folder.Engine("x"), 7));  // no such mode
    EXPECT_FALSE(file.Open(folder.Engine(), kReadPermission));  // a folder is not a file
    EXPECT_EQ(CapturedLog().size(), 4u);  // open failures are not logged
}

TEST(FileAccessor, ExclusiveOpensKeepOtherOpensOutInThisProcessToo)
{
    TempFolder folder;
    WriteTextFile(folder / "shared.txt", "abc");
    FileAccessor reader1, reader2, writer;
    ASSERT_TRUE(reader1.Open(folder.Engine("shared.txt"), kReadPermission));
    EXPECT_TRUE(reader2.Open(folder.Engine("shared.txt"), kReadPermission));
    EXPECT_FALSE(writer.Open(folder.Engine("shared.txt"), kReadWritePermission));
    // A read-write open needs the file to itself, so both readers have to close first. Afterwards
    // the rule works the other way round: the open writer keeps a reader out.
    reader1.Close();
    reader2.Close();
    ASSERT_TRUE(writer.Open(folder.Engine("shared.txt"), kReadWritePermission));
    EXPECT_FALSE(reader1.Open(folder.Engine("shared.txt"), kReadPermission));
    EXPECT_EQ(ReadWholeFile(folder / "shared.txt"), "abc");  // a refused open truncates nothing
}

TEST(FileAccessor, RetryOptionTriesFiveTimesOverPointEightSecondsOnAFileHeldElsewhere)
{
    TempFolder folder;
    WriteTextFile(folder / "held.txt", "x");
    ExclusiveHolder holder(folder / "held.txt");
    // Without a confirmed hold the opens below would have no reason to fail, so the test stops
    // here if the holder did not get the file.
    ASSERT_TRUE(holder.Holding());

    FileAccessor file;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.Open(folder.Engine("held.txt"), kReadPermission));
    // The bound lies below a single wait of 0.2 seconds, so even one retry would break it.
    EXPECT_LT(SecondsSince(start), 0.15);  // one attempt, no wait

    // The clock is restarted so that the attempt without retry does not count towards the measured
    // waits.
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.Open(folder.Engine("held.txt"), kReadPermission, kFileOpenRetry));
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 0.8);  // four waits of 0.2 seconds
    EXPECT_LT(waited, 1.0);  // and no fifth
    EXPECT_FALSE(file.IsOpen());
}

TEST(FileAccessor, RetryOptionOpensAFileReleasedDuringTheWaits)
{
    TempFolder folder;
    WriteTextFile(folder / "held.txt", "x");
    // The file is let go after 0.3 seconds. Attempts come at about 0, 0.2 and 0.4 seconds, so the
    // third finds it free, well before the last one at 0.8.
    ExclusiveHolder holder(folder / "held.txt", 0.3);
    ASSERT_TRUE(holder.Holding());
    FileAccessor file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(file.Open(folder.Engine("held.txt"), kReadPermission, kFileOpenRetry));
    EXPECT_LT(SecondsSince(start), 0.8);
}
