// The bundle cache on disk under a test's own XDG_CACHE_HOME: info files
// (stale, damaged), expiry at the scan, eviction order and folders in use,
// temporary folders held by another process, and names that would leave the
// cache folder.

#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/Hashing/GenerateHash.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The caching manager is released at both ends of a test, so each one starts with a manager that
// has not seen another test's cache folder.
class BundleCacheTest : public LoadingTest
{
protected:
    void SetUp() override
    {
        LoadingTest::SetUp();
        setenv("XDG_CACHE_HOME", m_CacheHome.Path().c_str(), 1);
        // The release follows the change of the variable, so the manager made at the next use
        // finds the new folder.
        ReleaseCachingManager();
    }
    void TearDown() override
    {
        // The manager has to go while its folder still exists and the variable still points there.
        ReleaseCachingManager();
        unsetenv("XDG_CACHE_HOME");
        LoadingTest::TearDown();
    }

    std::string Root() const { return m_CacheHome / "Zarvo/WebPlayer/Cache"; }

    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A bundle folder of the current cache with one file of size bytes, last used at time.
    EngineString MakeBundleFolder(Cache& cache, const std::string& name, std::uint64_t time, size_t size = 100)
    {
        // The second argument has the folder created; the stream in Write makes no directories, so
        // the file below depends on it.
        const EngineString folder = cache.GetFolderPath(EngineString(name.c_str()), true);
        Write(std::string(folder.c_str()) + "/CAB-a", std::string(size, 'x'));
        // The info names the one file and carries the given time, which lets a test age a folder
        // without waiting. A result above 0 means the info was written.
        EXPECT_GT(WriteFolderInfo(folder, {"CAB-a"}, time), 0);
        return folder;
    }

    TempFolder m_CacheHome{"cachehome"};
};

// Holds an exclusive lock on the file in a child process until the object goes.
class ChildLock
{
public:
    // Returns only after the child has reported the lock, so the caller can rely on it at once.
    // The child opens the file itself, which gives it a lock separate from any descriptor of the
    // test process.
    explicit ChildLock(const std::string& path)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        m_Pid = fork();
        if (m_Pid == 0)
        {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
            // The lock is taken before the byte is sent; the other way round, the parent could go
            // on while the file is still unlocked.
            flock(fd, LOCK_EX);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            // Keeps the descriptor open, and the lock with it, until the signal from the
            // destructor ends the process.
            pause();
            _exit(0);
        }
        char byte = 0;
        // With the parent's writing end closed, a child that dies early ends the pipe: the read
        // returns 0 and the expectation fails, where it would otherwise block forever.
        close(ready[1]);
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
    }
    // Waiting for the child after the signal makes sure that it has exited and its lock is gone
    // before the next statement of the test runs.
    ~ChildLock()
    {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }

private:
    pid_t m_Pid = 0;
};
} // namespace

TEST_F(BundleCacheTest, FolderNamesHashTheWholeUrlWithoutItsQuery)
{
    const EngineString a = Cache::GetCacheFolderName("http://a.example/x/ships.zarvo3d?session=1", 3);
    // The length is that of the hash text and does not grow with the URL. The next check drops
    // "?session=1" and must give the same name.
    EXPECT_EQ(a.size(), 40u);
    EXPECT_EQ(a, Cache::GetCacheFolderName("http://a.example/x/ships.zarvo3d", 3));
    // Another host's file of the same name is another bundle.
    EXPECT_NE(a, Cache::GetCacheFolderName("http://b.example/x/ships.zarvo3d", 3));
    // The version is part of what is hashed, so two versions of one bundle get separate folders.
    EXPECT_NE(a, Cache::GetCacheFolderName("http://a.example/x/ships.zarvo3d", 4));
    // Version 0 adds nothing before hashing.
    const std::string url = "http://a.example/s";
    EXPECT_EQ(Cache::GetCacheFolderName(url.c_str(), 0), GenerateHash(url.data(), url.size()));
}

TEST_F(BundleCacheTest, ExpirationDelayIsClampedAndOldFoldersGoAtTheScan)
{
    CachingManager& manager = GetCachingManager();
    EXPECT_TRUE(manager.IsEnabled());
    Cache& cache = manager.GetCurrentCache();
    cache.WaitForScan();
    cache.SetExpirationDelay(20000000);
    // The request of 20000000 is over the limit, so the limit itself is stored and a message is
    // logged; the value is not refused.
    EXPECT_EQ(cache.GetExpirationDelay(), 12960000);
    EXPECT_TRUE(LogContains("Cache expiration may not be higher then 12960000"));

    const std::uint64_t now = GetCacheTimeNow();
    // With the delay of 10 set below, an age of 11 is just past it, while the age of 2 leaves room
    // for a slow test run.
    const EngineString stale = MakeBundleFolder(cache, "stale", now - 11);
    const EngineString fresh = MakeBundleFolder(cache, "fresh@7", now - 2);
    const EngineString damaged = MakeBundleFolder(cache, "damaged", now - 1000);
    // Overwrites the valid info, so the age of 1000 can no longer be read from it.
    Write(std::string(damaged.c_str()) + "/__info", "garbage\n");

    Cache scanned;
    // A second Cache object on the same folder. It is opened with false first so that the delay of
    // 10 is in place before the opening that scans.
    scanned.Open(cache.GetName(), false);
    scanned.SetExpirationDelay(10);
    scanned.Open(cache.GetName(), true);
    scanned.WaitForScan();

    EXPECT_FALSE(IsDirectoryCreated(stale));
    EXPECT_TRUE(IsDirectoryCreated(fresh));
    // The damaged folder outlives the scan although its time counts as 0: only a time that could
    // be read makes a folder expire.
    ASSERT_TRUE(IsDirectoryCreated(damaged));
    const std::vector<CachedFolder> folders = scanned.GetFolders();
    ASSERT_EQ(folders.size(), 2u);
    // Unreadable info counts as never used: it comes first.
    EXPECT_EQ(folders[0].path, damaged);
    EXPECT_EQ(folders[0].time, 0u);
    EXPECT_EQ(folders[1].path, fresh);
    // The version comes from the "@7" at the end of the folder name.
    EXPECT_EQ(folders[1].version, 7);
    // The two folders left hold 100 bytes of data each, and the info files add to that.
    EXPECT_GT(scanned.GetUsedBytes(), 200u);

    // The cache info file holds 64-bit times and reads back.
    std::uint64_t expiration = 0, oldest = 1;
    ASSERT_TRUE(Cache::ReadInfoFile(scanned.GetFolder(), expiration, oldest));
    EXPECT_GE(expiration, now);
    // The 0 comes from the damaged folder, the least recently used one. The variable starts at 1,
    // so a value that was never read would fail here.
    EXPECT_EQ(oldest, 0u);
}

TEST_F(BundleCacheTest, FreeSpaceEvictsLeastRecentlyUsedFirstAndSkipsFoldersInUse)
{
    Cache& cache = GetCachingManager().GetCurrentCache();
    cache.WaitForScan();
    const std::uint64_t now = GetCacheTimeNow();
    const EngineString oldest = MakeBundleFolder(cache, "a", now - 30);
    const EngineString middle = MakeBundleFolder(cache, "b", now - 20);
    const EngineString newest = MakeBundleFolder(cache, "c", now - 10);
    cache.SetMaximumBytes(1000);
    // Added out of order on purpose: eviction must follow the stored times and not the order of
    // these calls. The size of 300 is taken as given, although each data file has 100 bytes, so
    // 900 of 1000 are used.
    for (const EngineString& folder : {newest, oldest, middle})
        cache.AddFolder(folder, 300);
    EXPECT_EQ(cache.GetFreeBytes(), 100u);

    FileAccessor held;
    ASSERT_TRUE(held.Open(oldest + "/CAB-a", kReadWritePermission));
    // 100 bytes are free and 400 are wanted. The oldest folder is skipped because its file is
    // open, so the middle one goes: 100 + 300 = 400, and the newest can stay.
    EXPECT_TRUE(cache.FreeSpace(400));
    EXPECT_TRUE(IsDirectoryCreated(oldest));
    EXPECT_FALSE(IsDirectoryCreated(middle));
    EXPECT_TRUE(IsDirectoryCreated(newest));
    // Only the held folder and one more are left: more cannot be freed.
    EXPECT_FALSE(cache.FreeSpace(800));
    // Removing the newest folder brings the free space to 700, still short of 800. The call fails,
    // yet what it evicted on the way stays deleted.
    EXPECT_TRUE(IsDirectoryCreated(oldest));
    EXPECT_FALSE(IsDirectoryCreated(newest));
    held.Close();

    // Using a folder moves it behind the others.
    const EngineString again = MakeBundleFolder(cache, "d", now - 5);
    cache.AddFolder(again, 10);
    // The folder had been the oldest at 30 back; with the time of now it passes the one added at 5
    // back and moves to the end of the list.
    cache.UpdateFolderTime(oldest, now);
    EXPECT_EQ(cache.GetFolders().back().path, oldest);
}

TEST_F(BundleCacheTest, TemporaryFoldersHeldByAnotherProcessSurviveCleaning)
{
    CachingManager& manager = GetCachingManager();
    const EngineString held = manager.CreateTempFolder();
    const EngineString unlocked = manager.CreateTempFolder();
    const EngineString abandoned = manager.CreateTempFolder();
    ASSERT_FALSE(held.empty());
    ASSERT_NE(held, unlocked);
    // The three folders differ in their lock: this one gets plain data, the next an empty lock
    // file that no process holds, and the first is locked by a child process below.
    Write(std::string(unlocked.c_str()) + "/data", "x");
    Write(std::string(abandoned.c_str()) + "/__lock", "");
    {
        ChildLock lock(std::string(held.c_str()) + "/__lock");
        CleanTempFolder();
        EXPECT_TRUE(IsDirectoryCreated(held));
        EXPECT_FALSE(IsDirectoryCreated(unlocked));
        EXPECT_FALSE(IsDirectoryCreated(abandoned));
    }
    // The child ended with the scope above, so the same folder that was spared a moment ago is now
    // removed.
    CleanTempFolder();
    EXPECT_FALSE(IsDirectoryCreated(held));
}

TEST_F(BundleCacheTest, DamagedInfoFilesCountAsAbsent)
{
    const std::string folder = m_CacheHome / "info";
    ASSERT_TRUE(CreateDirectoryRecursive(folder.c_str()));
    std::vector<EngineString> names;
    std::uint64_t time = 0;
    // The expected results of two calls: withTime when only the time is asked for, withNames when
    // the file names are wanted too. A file can pass the first and fail the second.
    struct Case
    {
        const char* text;
        bool withTime;
        bool withNames;
    };
    const Case cases[] = {
        {"", false, false},
        {"5\n1\n2\na\nb\n", false, false},              // a cache info, not a folder info
        {"-1\n", false, false},                          // no time
        {"-1\n17\n", true, false},                       // no count
        {"-1\n17\n3\na\nb\n", true, false},              // fewer names than counted
        {"-1\n17\n99999999999\na\n", true, false},       // a count that must size nothing
        {"-1\n5000000000\n2\n\na\nb\nextra\n", true, true}, // empty lines skipped, 64-bit time
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Write(folder + "/__info", c.text);
        // Passing null for the names lets a file with a broken list still give its time, as in
        // "-1\n17\n", which ends before the count.
        EXPECT_EQ(ReadFolderInfo(folder.c_str(), &time, nullptr), c.withTime);
        EXPECT_EQ(ReadFolderInfo(folder.c_str(), &time, &names), c.withNames);
    }
    // Both values are those of the last case, the only one that is read completely. Its count of 2
    // also leaves out the surplus line "extra".
    EXPECT_EQ(time, 5000000000u);
    EXPECT_EQ(names, (std::vector<EngineString>{"a", "b"}));

    std::uint64_t expiration = 0, oldest = 0;
    Write(folder + "/__info", "123\n");
    // The expiration alone is enough for a cache info; the longer text written next is refused.
    EXPECT_TRUE(Cache::ReadInfoFile(folder.c_str(), expiration, oldest));
    EXPECT_EQ(expiration, 123u);
    Write(folder + "/__info", "123\n0\n9\n");
    EXPECT_FALSE(Cache::ReadInfoFile(folder.c_str(), expiration, oldest));
}

TEST_F(BundleCacheTest, NamesThatWouldLeaveTheCacheFolderAreRefused)
{
    CachingManager& manager = GetCachingManager();
    const std::string outside = m_CacheHome / "Zarvo/outside";
    ASSERT_TRUE(CreateDirectoryRecursive(outside.c_str()));
    // Besides dots and both kinds of separator, the list has "Temp" and "__info": plain names that
    // are refused all the same.
    for (const char* name : {"..", ".", "../outside", "a/b", "a\\b", "Temp", "__info"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(DeleteCacheFolder(name));
        EXPECT_FALSE(manager.SetupCache(name, 100));
    }
    EXPECT_TRUE(IsDirectoryCreated(outside.c_str()));
    // A refused name keeps the cache there was.
    EXPECT_TRUE(IsSafeCacheName(manager.GetCurrentCache().GetName()));

    for (const char* name : {"", ".", "..", "__info", "__lock", "a/b", "..\\x"})
        EXPECT_FALSE(IsSafeCacheFileName(name)) << name;
    // The explicit length keeps the null character and what follows it; built from the bare
    // literal, the string would end after "a".
    EXPECT_FALSE(IsSafeCacheFileName(EngineString("a\0b", 3)));
    EXPECT_TRUE(IsSafeCacheFileName("CAB-ships"));

    // Cleaning a named cache deletes only that folder, and refuses while a file of it is open.
    ASSERT_TRUE(manager.SetupCache("Other", 100));
    // Taken after the switch, so the reference is to the new cache and not to the one that was
    // current before.
    Cache& other = manager.GetCurrentCache();
    other.WaitForScan();
    const EngineString folder = MakeBundleFolder(other, "x", GetCacheTimeNow());
    {
        // The inner scope closes the file before the second attempt, which then succeeds on the
        // same folder.
        FileAccessor held;
        ASSERT_TRUE(held.Open(folder + "/CAB-a", kReadWritePermission));
        EXPECT_FALSE(other.Clean());
    }
    EXPECT_TRUE(other.Clean());
    EXPECT_FALSE(IsDirectoryCreated((Root() + "/Other").c_str()));
    EXPECT_TRUE(IsDirectoryCreated(outside.c_str()));
}

TEST_F(BundleCacheTest, ExpiredCachesGoAndTheListNamesTheRest)
{
    ASSERT_TRUE(CreateDirectoryRecursive((Root() + "/Old").c_str()));
    ASSERT_TRUE(CreateDirectoryRecursive((Root() + "/Kept").c_str()));
    // The first line is the expiration: 100 lies far in the past, while the other cache gets a
    // time 1000 ahead of now.
    Write(Root() + "/Old/__info", "100\n1\n0\n");
    Write(Root() + "/Kept/__info", std::to_string(GetCacheTimeNow() + 1000) + "\n1\n0\n");
    // Called for its effect: SetUp released the manager, so this makes a new one, and the expired
    // cache is gone afterwards. Both folders had to be on disk before it.
    GetCachingManager();
    EXPECT_FALSE(IsDirectoryCreated((Root() + "/Old").c_str()));
    bool kept = false;
    // The list may hold other caches too, so the test looks for this one name and does not compare
    // the whole list.
    for (const CacheListEntry& entry : GetCacheList())
        kept = kept || entry.name == "Kept";
    EXPECT_TRUE(kept);
}
