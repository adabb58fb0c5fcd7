#pragma once
// The bundle cache: downloaded asset bundles kept on disk, one folder per URL
// and version, so that a later request for the same version loads from disk.
//
//   <user cache>/Zarvo/WebPlayer/Cache/<cache name>/__info          expiration, oldest use
//   <user cache>/Zarvo/WebPlayer/Cache/<cache name>/<sha1>/__info   -1, last use, names
//   <user cache>/Zarvo/WebPlayer/Cache/Temp/<guid>/__lock           a write in progress
//
// A Cache indexes its bundle folders by last use (scanned on a thread of its
// own when opened) and evicts the least recently used first when space runs
// short; folders with open files, here or in another player, are never deleted.
// Every name that becomes part of a path is checked first: nothing outside the
// cache root is read, written or deleted.
//
//   Cache& cache = GetCachingManager().GetCurrentCache();
//   if (GetCachingManager().IsVersionCached(url, 3)) ...

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Thread.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

class LoadCachedAssetBundleOperation;

struct CachedFolder
{
    EngineString path;
    std::uint64_t size;
    std::int32_t version;
    std::uint64_t time;
};

class Cache
{
public:
    // 150 days: the default and the largest expiration delay.
    static constexpr std::int32_t kMaxExpirationDelay = 12960000;

    Cache();
    // Stops a running scan first.
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // SHA-1 text of the URL without its query, plus "@version" when not 0.
    static EngineString GetCacheFolderName(const EngineString& url, int version);

    // Cache root + name + relative path, created with its parents when asked;
    // empty when creation fails.
    EngineString GetFolderPath(const EngineString& relativePath, bool create) const;
    EngineString GetFolder() const { return GetFolderPath(EngineString(), false); }

    // Takes the stored expiration; with scan the index is rebuilt on a thread.
    bool Open(const EngineString& name, bool scan);
    void WriteInfoFile(bool updateExpiration);
    static bool ReadInfoFile(const EngineString& folder, std::uint64_t& expiration, std::uint64_t& oldest);

    // Indexes a bundle folder, or deletes it when it expired.
    void AddFolder(const EngineString& path, std::uint64_t size);
    // True when maximum - used covers the need, after evicting unused folders oldest first.
    bool FreeSpace(std::uint64_t needed);
    void UpdateFolderTime(const EngineString& path, std::uint64_t time);
    void SetExpirationDelay(std::int32_t seconds);
    // Deletes the cache folder (unless something in it is open) and empties the index.
    bool Clean();

    const EngineString& GetName() const { return m_Name; }
    std::uint64_t GetUsedBytes();
    std::uint64_t GetMaximumBytes() const { return m_MaximumBytes.load(); }
    void SetMaximumBytes(std::uint64_t bytes) { m_MaximumBytes.store(bytes); }
    std::uint64_t GetFreeBytes();
    std::int32_t GetExpirationDelay() const { return m_ExpirationDelay.load(); }
    std::uint64_t GetExpirationTime() const { return m_ExpirationTime.load(); }
    bool IsReady() const { return m_Ready.load(); }
    // Waits for a running scan (tests, shutdown).
    void WaitForScan();
    // The index in last-use order, copied under the lock.
    std::vector<CachedFolder> GetFolders();

private:
    static void* ScanThreadEntry(void* self);
    void ScanThread();
    void InsertLocked(CachedFolder folder);
    void WriteInfoFileLocked(bool updateExpiration);

    EngineString m_Name;
    std::atomic<std::uint64_t> m_ExpirationTime{2147483647};
    std::uint64_t m_UsedBytes = 0;
    std::atomic<std::uint64_t> m_MaximumBytes{0};
    std::atomic<std::int32_t> m_ExpirationDelay{kMaxExpirationDelay};
    Thread m_Thread;
    Mutex m_Lock;
    std::atomic<bool> m_Ready{true};
    std::list<CachedFolder> m_Folders;
};

class CachingManager
{
public:
    CachingManager() = default;
    ~CachingManager();

    void Initialize();
    // Replaces the current cache by the named one (false for a name that is
    // not a single folder name) and scans it.
    bool SetupCache(const EngineString& name, std::uint64_t maximumBytes);
    // A new "Temp/<guid>" folder, or empty.
    EngineString CreateTempFolder();
    bool IsVersionCached(const EngineString& url, int version);
    bool MarkAsUsed(const EngineString& url, int version);
    // Queued with the preload manager; the caller holds the one reference.
    LoadCachedAssetBundleOperation* LoadCachedAssetBundle(const EngineString& url, int version, std::uint32_t crc);

    Cache& GetCurrentCache() { return *m_Cache; }
    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }

private:
    Cache* m_Cache = nullptr;
    bool m_Enabled = false;
};

// The manager, created and initialised on first use.
CachingManager& GetCachingManager();
// Destroys the manager and the cache list (at quit, and between tests).
void ReleaseCachingManager();

// Folder info: "-1", last use, count, names. false when unreadable or incomplete.
bool ReadFolderInfo(const EngineString& folder, std::uint64_t* time, std::vector<EngineString>* names);
// Bytes written, 0 on failure.
int WriteFolderInfo(const EngineString& folder, const std::vector<EngineString>& names, std::uint64_t time);
int WriteFolderInfoNow(const EngineString& folder, const std::vector<EngineString>& names);
std::uint64_t GetFolderSize(const EngineString& path);
// Seconds since 1970.
std::uint64_t GetCacheTimeNow();

// <user cache folder>/Zarvo/<sub-path ending in Cache>; empty when unknown.
EngineString GetCacheRoot();
// Forgets the root found before (tests change XDG_CACHE_HOME).
void ResetCacheRoot();
EngineString GetCacheSubfolder(const EngineString& relativePath, bool create);

// A cache name is one folder name under the root: not ".", "..", "Temp", no
// "/", "\" or control bytes. Empty names the root itself.
bool IsSafeCacheName(const EngineString& name);
// A bundle directory entry may become a file of a bundle folder: not empty,
// ".", "..", "__info", "__lock", and no "/", "\" or NUL.
bool IsSafeCacheFileName(const EngineString& name);

struct CacheListEntry
{
    EngineString name;
    std::uint64_t usedBytes;
    std::uint64_t expirationTime;
};
// Expired caches are deleted while listing.
void EnumerateCaches(std::vector<Cache*>& list, bool scan);
void DeleteExpiredCaches();
// Every cache folder under the root with its size and expiration, built once until a cache is deleted.
std::vector<CacheListEntry> GetCacheList();
// false when something under it is in use or the name is not safe.
bool DeleteCacheFolder(const EngineString& name);
// Deletes write folders no other player holds open.
void CleanTempFolder();
