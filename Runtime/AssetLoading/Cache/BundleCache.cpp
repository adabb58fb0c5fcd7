/*
 * Keeps loaded bundles on disk as folders under one root, each described by a small "__info" text
 * file. A Cache stands for one named folder below the root: a scan thread measures its subfolders
 * and files them as records sorted by time, oldest first, under m_Lock. Freeing space and marking
 * as used work on that order. CachingManager owns the current Cache and turns a URL and version
 * into a folder name. A second list of Cache objects serves only the listing of all caches, and is
 * dropped before a cache folder is deleted.
 */
#include "Runtime/AssetLoading/Cache/BundleCache.h"

#include "Runtime/AssetLoading/Cache/LoadCachedAssetBundleOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlatformServices/Hashing/GenerateHash.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{
// The first is the default; the second is taken only when it exists and the first does not.
const char* const kCacheSubPaths[] = {"Zarvo/WebPlayer/Cache", "Zarvo/Web Player/Cache"};

Mutex& RootLock()
{
    static Mutex lock;
    return lock;
}
// A plain string: it may outlive the engine's heaps at exit.
std::string& RootPath()
{
    static std::string root;
    return root;
}
// Separate from the string because an empty root is a valid answer (no user cache folder) that
// must not be looked up again. Guarded by RootLock.
bool g_RootKnown = false;

CachingManager* g_Manager = nullptr;
// Null until GetCacheList fills it. It owns its Cache objects, which are separate from the
// manager's current cache.
std::vector<Cache*>* g_CacheList = nullptr;

// Deleting a Cache waits for its scan thread, so after this no listed cache is still reading or
// writing its folder.
void ClearCacheList()
{
    if (!g_CacheList)
        return;
    for (Cache* cache : *g_CacheList)
        ZARVO_DELETE(cache, kMemFile);
    ZARVO_DELETE(g_CacheList, kMemFile);
    g_CacheList = nullptr;
}

// An empty side adds no slash, so an empty relative path yields the folder itself: "root" and ""
// give "root", not "root/".
EngineString JoinPath(const EngineString& a, const EngineString& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + "/" + b;
}

EngineString LastComponent(const EngineString& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == EngineString::npos ? path : path.substr(slash + 1);
}

// Splits at line feeds, leaving out empty lines.
std::vector<EngineString> SplitLines(const EngineString& text)
{
    std::vector<EngineString> lines;
    size_t start = 0;
    // For "a\n\nb" the passes start at 0, 2 and 3: "a" is added, the empty line is skipped, "b"
    // runs to the end of the text, and start becomes 5, past the size of 4.
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == EngineString::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Times are 64-bit both ways, so a file written after 2038 reads back as written.
bool ParseInt64(const EngineString& text, std::int64_t& value)
{
    char* end = nullptr;
    // strtoll sets errno only on overflow and does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Refuses text without leading digits and numbers out of range. Text after the digits is
    // ignored, so "12x" reads as 12.
    if (end == text.c_str() || errno != 0)
        return false;
    value = parsed;
    return true;
}

// True only when the file was opened and the text written; the result of setting the flag does not
// count.
bool WriteTextWithRetries(const EngineString& path, const EngineString& text)
{
    FileAccessor file;
    if (!file.Open(path, kWritePermission, kFileOpenRetry))
        return false;
    SetFileFlags(path, kFileFlagDontIndex, kFileFlagDontIndex);
    const bool written = file.Write(0, text.data(), text.size());
    file.Close();
    return written;
}

bool IsCleanNameByte(unsigned char c)
{
    // The range test comes first because the ctype answers for high bytes depend on the locale. A
    // two-byte UTF-8 letter therefore becomes two underscores in CleanName.
    return c < 0x80 && (std::isalnum(c) || std::isspace(c));
}

EngineString CleanName(const EngineString& text)
{
    EngineString cleaned = text;
    for (char& c : cleaned)
        if (!IsCleanNameByte(static_cast<unsigned char>(c)))
            c = '_';
    return cleaned;
}

// Earlier players kept the byte and blanked the one after it.
EngineString LegacyCleanName(const EngineString& text)
{
    EngineString cleaned = text;
    // Must run backwards: "_" is itself not a clean byte, so going forwards each underscore
    // written would blank the next byte too. "a-bc" gives "a-_c" this way, but would give "a-__"
    // forwards.
    for (size_t i = cleaned.size(); i-- > 0;)
        if (!IsCleanNameByte(static_cast<unsigned char>(cleaned[i])) && i + 1 < cleaned.size())
            cleaned[i + 1] = '_';
    return cleaned;
}

// An existing folder under the legacy name wins, so its contents stay in use. Without player
// settings both parts are empty and the name is "_".
EngineString DefaultCacheName()
{
    EngineString company, product;
    if (PlayerSettings* settings = GetPlayerSettings())
    {
        company = settings->GetCompanyName();
        product = settings->GetProductName();
    }
    const EngineString legacy = LegacyCleanName(company) + "_" + LegacyCleanName(product);
    // The legacy name may keep bytes such as "/", so it is only taken when it is a plain folder name.
    if (IsSafeCacheName(legacy) && !legacy.empty() && IsDirectoryCreated(JoinPath(GetCacheRoot(), legacy)))
        return legacy;
    return CleanName(company) + "_" + CleanName(product);
}
} // namespace

// Seconds, the unit of the stored times and of the expiration delay they are compared with.
std::uint64_t GetCacheTimeNow()
{
    return static_cast<std::uint64_t>(std::time(nullptr));
}

// Refuses names that would lead out of the root or clash with the "Temp" folder and the "__info"
// file kept beside the caches.
bool IsSafeCacheName(const EngineString& name)
{
    if (name == "." || name == ".." || name == "Temp" || name == "__info")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// "__info" and "__lock" are reserved for the cache's own files in a folder. A zero byte is refused
// because it would cut the name short as a C string.
bool IsSafeCacheFileName(const EngineString& name)
{
    if (name.empty() || name == "." || name == ".." || name == "__info" || name == "__lock")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

// Worked out once, then kept until ResetCacheRoot. The result is a copy made under the lock, so a
// reset on another thread cannot change it. Empty when there is no user cache folder.
EngineString GetCacheRoot()
{
    Mutex::AutoLock lock(RootLock());
    if (!g_RootKnown)
    {
        const EngineString base = GetUserCacheFolder();
        EngineString root;
        if (!base.empty())
        {
            root = JoinPath(base, kCacheSubPaths[0]);
            const EngineString second = JoinPath(base, kCacheSubPaths[1]);
            if (!IsDirectoryCreated(root) && IsDirectoryCreated(second))
                root = second;
        }
        RootPath().assign(root.c_str(), root.size());
        g_RootKnown = true;
    }
    return EngineString(RootPath().c_str(), RootPath().size());
}

// The next GetCacheRoot call chooses the folder again. shrink_to_fit asks for the string's storage
// back, which clear alone would keep.
void ResetCacheRoot()
{
    Mutex::AutoLock lock(RootLock());
    g_RootKnown = false;
    RootPath().clear();
    RootPath().shrink_to_fit();
}

// An empty result means the folder could not be created. Without create, the path is returned
// whether or not it exists.
EngineString GetCacheSubfolder(const EngineString& relativePath, bool create)
{
    const EngineString path = JoinPath(GetCacheRoot(), relativePath);
    if (create && !CreateDirectoryRecursive(path))
        return EngineString();
    return path;
}

// The lines are a negative marker, the time of last use, the count of names, then the names: "-1",
// "1700000000", "2", "a", "b". The marker tells it from a cache's own "__info", which starts with
// an expiration time. The time may already be stored when a bad name list makes this return false.
bool ReadFolderInfo(const EngineString& folder, std::uint64_t* time, std::vector<EngineString>* names)
{
    EngineString text;
    if (!ReadTextFile(folder + "/__info", text) || text.empty())
        return false;
    const std::vector<EngineString> lines = SplitLines(text);
    std::int64_t marker = 0, used = 0, count = 0;
    if (lines.empty() || !ParseInt64(lines[0], marker) || marker >= 0)
        return false;
    if (lines.size() < 2 || !ParseInt64(lines[1], used))
        return false;
    if (time)
        *time = used > 0 ? static_cast<std::uint64_t>(used) : 0;
    // A caller that wants only the time accepts a file whose name list is missing or damaged.
    if (!names)
        return true;
    if (lines.size() < 3 || !ParseInt64(lines[2], count) || count < 0)
        return false;
    // The count comes from the file: it sizes nothing before the lines are there.
    if (lines.size() - 3 < static_cast<std::uint64_t>(count))
        return false;
    names->assign(lines.begin() + 3, lines.begin() + 3 + count);
    return true;
}

// Returns the bytes written, or 0 on failure: names "a" and "b" at time 5 make 11 bytes. Names
// must not be empty, since SplitLines drops empty lines and the count would then exceed the names
// read back.
int WriteFolderInfo(const EngineString& folder, const std::vector<EngineString>& names, std::uint64_t time)
{
    EngineString text = Format("-1\n%" PRIu64 "\n%d\n", time, static_cast<int>(names.size()));
    for (const EngineString& name : names)
        text += name + "\n";
    return WriteTextWithRetries(folder + "/__info", text) ? static_cast<int>(text.size()) : 0;
}

int WriteFolderInfoNow(const EngineString& folder, const std::vector<EngineString>& names)
{
    return WriteFolderInfo(folder, names, GetCacheTimeNow());
}

// Adds up all levels below the folder, its "__info" included. A missing folder counts as 0.
std::uint64_t GetFolderSize(const EngineString& path)
{
    if (!IsDirectoryCreated(path))
        return 0;
    EngineStringSet entries;
    GetFolderContentsAtPath(path, entries, false);
    std::uint64_t size = 0;
    for (const EngineString& entry : entries)
        size += IsDirectoryCreated(entry) ? GetFolderSize(entry) : GetFileLength(entry);
    return size;
}

// ---- Cache

Cache::Cache()
{
    m_Thread.SetName("ZarvoCacheScan");
}

Cache::~Cache()
{
    // The scan thread works on this object's members, so it must have ended before they are
    // destroyed.
    m_Thread.WaitForExit(true);
}

// The query is cut off and a version other than 0 is added before hashing: "host/a?x=1" with
// version 3 hashes "host/a@3", with version 0 "host/a". URLs that differ only in their query share
// a folder.
EngineString Cache::GetCacheFolderName(const EngineString& url, int version)
{
    // The whole URL, not its last component: another host's file of the same
    // name must never be served for this one.
    EngineString text = url.substr(0, url.find('?'));
    if (version != 0)
        text += Format("@%d", version);
    return GenerateHash(text.data(), text.size());
}

EngineString Cache::GetFolderPath(const EngineString& relativePath, bool create) const
{
    const EngineString path = JoinPath(JoinPath(GetCacheRoot(), m_Name), relativePath);
    if (create && !CreateDirectoryRecursive(path))
        return EngineString();
    return path;
}

bool Cache::Open(const EngineString& name, bool scan)
{
    // A scan still running from an earlier Open reads m_Name and adds records, so it has to end
    // before either is replaced.
    m_Thread.WaitForExit(true);
    m_Name = name;
    // Stands only when the info file is missing or unreadable; otherwise the stored expiration
    // replaces it.
    m_ExpirationTime = GetCacheTimeNow() + static_cast<std::uint64_t>(m_ExpirationDelay.load());
    std::uint64_t expiration = 0, oldest = 0;
    if (ReadInfoFile(GetFolder(), expiration, oldest))
        m_ExpirationTime = expiration;
    if (scan)
    {
        // Must be cleared before the thread starts, because ScanThread leaves its loop as soon as
        // it sees m_Ready set.
        m_Ready = false;
        {
            Mutex::AutoLock lock(m_Lock);
            m_UsedBytes = 0;
            m_Folders.clear();
        }
        m_Thread.Run(&ScanThreadEntry, this);
    }
    else
        m_Ready = true;
    return true;
}

void* Cache::ScanThreadEntry(void* self)
{
    static_cast<Cache*>(self)->ScanThread();
    return nullptr;
}

// The loop runs without m_Lock, since AddFolder takes it for each record and measuring folders can
// be slow. When told to quit it still writes the info file and sets m_Ready, with the folders
// found so far.
void Cache::ScanThread()
{
    EngineStringSet entries;
    GetFolderContentsAtPath(GetFolder(), entries, false);
    for (const EngineString& entry : entries)
    {
        if (m_Ready.load() || m_Thread.IsQuitSignaled())
            break;
        // Plain files, such as the cache's own "__info", get no record.
        if (IsDirectoryCreated(entry))
            AddFolder(entry, GetFolderSize(entry));
    }
    Mutex::AutoLock lock(m_Lock);
    WriteInfoFileLocked(false);
    m_Ready = true;
}

void Cache::WaitForScan()
{
    m_Thread.WaitForExit(false);
}

void Cache::WriteInfoFile(bool updateExpiration)
{
    Mutex::AutoLock lock(m_Lock);
    WriteInfoFileLocked(updateExpiration);
}

// The caller holds m_Lock, as the record list is read here. A cache folder that does not exist yet
// is not created just for its info.
void Cache::WriteInfoFileLocked(bool updateExpiration)
{
    const EngineString folder = GetFolder();
    if (!IsDirectoryCreated(folder))
        return;
    if (updateExpiration)
        m_ExpirationTime = GetCacheTimeNow() + static_cast<std::uint64_t>(m_ExpirationDelay.load());
    // The records are sorted by time, so the front one is the oldest. It is also 0 when a folder
    // without a readable time is present.
    const std::uint64_t oldest = m_Folders.empty() ? 0 : m_Folders.front().time;
    WriteTextWithRetries(folder + "/__info",
                         Format("%" PRIu64 "\n%d\n%" PRIu64 "\n", m_ExpirationTime.load(), 1, oldest));
}

// A file with only the expiration line is accepted and leaves oldest untouched; with more lines, a
// marker of at least 1 and a third line are required. The expiration may be set even when this
// returns false, so callers must check the result.
bool Cache::ReadInfoFile(const EngineString& folder, std::uint64_t& expiration, std::uint64_t& oldest)
{
    EngineString text;
    if (!ReadTextFile(folder + "/__info", text) || text.empty())
        return false;
    const std::vector<EngineString> lines = SplitLines(text);
    std::int64_t value = 0;
    if (lines.empty() || !ParseInt64(lines[0], value))
        return false;
    expiration = value > 0 ? static_cast<std::uint64_t>(value) : 0;
    if (lines.size() == 1)
        return true;
    std::int64_t marker = 0;
    if (!ParseInt64(lines[1], marker) || marker < 1 || lines.size() < 3 || !ParseInt64(lines[2], value))
        return false;
    oldest = value > 0 ? static_cast<std::uint64_t>(value) : 0;
    return true;
}

// The caller holds m_Lock. Ascending time is the order FreeSpace deletes in and the info file's
// oldest time relies on.
void Cache::InsertLocked(CachedFolder folder)
{
    // After every record of the same time, so equal times keep their order.
    auto at = m_Folders.begin();
    while (at != m_Folders.end() && at->time <= folder.time)
        ++at;
    m_Folders.insert(at, std::move(folder));
}

void Cache::AddFolder(const EngineString& path, std::uint64_t size)
{
    std::uint64_t time = 0;
    if (!ReadFolderInfo(path, &time, nullptr))
        time = 0;
    const std::uint64_t now = GetCacheTimeNow();
    const std::uint64_t delay = static_cast<std::uint64_t>(m_ExpirationDelay.load());
    // Time 0 means the info could not be read; such a folder is kept but sorts first, so FreeSpace
    // tries it first. With a delay of 100, a folder of time 1000 is kept at 1100 and deleted at
    // 1101.
    if (time > 0 && time + delay < now)
    {
        DeleteFileOrDirectory(path);
        return;
    }
    Mutex::AutoLock lock(m_Lock);
    m_UsedBytes += size;
    const EngineString name = LastComponent(path);
    std::int32_t version = 0;
    const size_t at = name.find_last_of('@');
    // Takes the number after the last "@": "abc@3" gives 3, a name without "@" gives 0.
    if (at != EngineString::npos)
        version = std::atoi(name.c_str() + at + 1);
    // A folder indexed again (a version downloaded anew) replaces its record.
    for (auto it = m_Folders.begin(); it != m_Folders.end(); ++it)
        if (it->path == path)
        {
            // The new size is already added, so only the old one comes off: 50 used, 30 new and 20
            // old make 80, then 60. The min keeps the unsigned total from wrapping below zero.
            m_UsedBytes -= std::min(m_UsedBytes, it->size);
            m_Folders.erase(it);
            break;
        }
    InsertLocked(CachedFolder{path, size, version, time});
}

// Deletes from the oldest record on until enough is free. With a maximum of 100, 90 used and 30
// needed, removing folders of 15 and 10 leaves 65 used and 35 free. Folders may be gone even when
// the result is false.
bool Cache::FreeSpace(std::uint64_t needed)
{
    Mutex::AutoLock lock(m_Lock);
    auto freeBytes = [&] { return m_MaximumBytes.load() > m_UsedBytes ? m_MaximumBytes.load() - m_UsedBytes : 0; };
    for (auto it = m_Folders.begin(); it != m_Folders.end() && freeBytes() < needed;)
    {
        // A folder removed by something else still has a record; dropping it gives its bytes back
        // without a delete.
        const bool gone = !IsDirectoryCreated(it->path);
        if (gone || (!IsPathInUse(it->path) && DeleteFileOrDirectory(it->path)))
        {
            m_UsedBytes -= std::min(m_UsedBytes, it->size);
            it = m_Folders.erase(it);
        }
        else
            ++it;
    }
    return freeBytes() >= needed;
}

void Cache::UpdateFolderTime(const EngineString& path, std::uint64_t time)
{
    Mutex::AutoLock lock(m_Lock);
    for (auto it = m_Folders.begin(); it != m_Folders.end(); ++it)
        if (it->path == path)
        {
            // Copied before the erase, which destroys the record, then inserted again so the list
            // stays sorted. The used bytes do not change, and an unknown path does nothing.
            CachedFolder moved = *it;
            moved.time = time;
            m_Folders.erase(it);
            InsertLocked(std::move(moved));
            return;
        }
}

void Cache::SetExpirationDelay(std::int32_t seconds)
{
    if (seconds > kMaxExpirationDelay)
    {
        ErrorString(Format("Cache expiration may not be higher then %d", kMaxExpirationDelay));
        seconds = kMaxExpirationDelay;
    }
    // A negative delay would make every folder look expired.
    m_ExpirationDelay = seconds < 0 ? 0 : seconds;
    // Restarts the cache's own expiration from now with the new delay, and stores it if the folder
    // exists.
    WriteInfoFile(true);
}

bool Cache::Clean()
{
    // Has to come before the lock: the scan takes m_Lock itself, so waiting for it with the lock
    // held would deadlock. Once it has ended, it can add no record after the clear below.
    m_Thread.WaitForExit(true);
    Mutex::AutoLock lock(m_Lock);
    // On failure the records and the byte count stay, as folders may still be there.
    if (!DeleteCacheFolder(m_Name))
        return false;
    m_UsedBytes = 0;
    m_Folders.clear();
    return true;
}

std::uint64_t Cache::GetUsedBytes()
{
    Mutex::AutoLock lock(m_Lock);
    return m_UsedBytes;
}

std::uint64_t Cache::GetFreeBytes()
{
    Mutex::AutoLock lock(m_Lock);
    // Used bytes can exceed the maximum; the unsigned difference would then wrap to a huge number,
    // so 0 is returned.
    return m_MaximumBytes.load() > m_UsedBytes ? m_MaximumBytes.load() - m_UsedBytes : 0;
}

std::vector<CachedFolder> Cache::GetFolders()
{
    Mutex::AutoLock lock(m_Lock);
    // A copy made under the lock, oldest first, so the caller can walk it while the cache changes.
    return std::vector<CachedFolder>(m_Folders.begin(), m_Folders.end());
}

// ---- Caches under the root

void EnumerateCaches(std::vector<Cache*>& list, bool scan)
{
    // Only the pointers are dropped. The caller owns the Cache objects put in here and must delete
    // them.
    list.clear();
    EngineStringSet entries;
    GetFolderContentsAtPath(GetCacheRoot(), entries, false);
    for (const EngineString& entry : entries)
    {
        const EngineString name = LastComponent(entry);
        if (!IsDirectoryCreated(entry) || name == "Temp" || !IsSafeCacheName(name))
            continue;
        Cache* cache = ZARVO_NEW(Cache, kMemFile)();
        cache->Open(name, scan);
        if (cache->GetExpirationTime() < GetCacheTimeNow())
        {
            // The scan writes "__info" into this folder when it ends, so the thread and the Cache
            // must be gone before the folder is deleted.
            cache->WaitForScan();
            ZARVO_DELETE(cache, kMemFile);
            DeleteFileOrDirectory(entry);
        }
        else
            list.push_back(cache);
    }
}

// The expired folders are deleted inside EnumerateCaches; what it returns are the caches to keep,
// whose objects are merely freed. No scan is needed, as the expiration comes from the info file.
void DeleteExpiredCaches()
{
    std::vector<Cache*> list;
    EnumerateCaches(list, false);
    for (Cache* cache : list)
        ZARVO_DELETE(cache, kMemFile);
}

// The first call opens and scans every cache and blocks until the scans are done. Later calls
// reuse those objects, so sizes stay as scanned until ClearCacheList drops the list.
std::vector<CacheListEntry> GetCacheList()
{
    if (!g_CacheList)
    {
        g_CacheList = ZARVO_NEW(std::vector<Cache*>, kMemFile)();
        EnumerateCaches(*g_CacheList, true);
    }
    std::vector<CacheListEntry> result;
    for (Cache* cache : *g_CacheList)
    {
        cache->WaitForScan();
        result.push_back(CacheListEntry{cache->GetName(), cache->GetUsedBytes(), cache->GetExpirationTime()});
    }
    return result;
}

// A folder that does not exist counts as deleted; one in use is refused before anything is
// changed.
bool DeleteCacheFolder(const EngineString& name)
{
    if (!IsSafeCacheName(name))
    {
        ErrorString(Format("Not a cache name: '%s'", name.c_str()));
        return false;
    }
    const EngineString root = GetCacheRoot();
    // Without a root, JoinPath would return the bare name, a path relative to the current
    // directory.
    if (root.empty())
        return false;
    const EngineString folder = JoinPath(root, name);
    if (IsPathInUse(folder))
        return false;
    // Listed caches may still be scanning this folder and would write their info into it; deleting
    // them waits for their threads.
    ClearCacheList();
    if (!IsDirectoryCreated(folder))
        return true;
    return DeleteFileOrDirectory(folder);
}

void CleanTempFolder()
{
    const EngineString temp = GetCacheSubfolder("Temp", false);
    if (GetCacheRoot().empty() || !IsDirectoryCreated(temp))
        return;
    EngineStringSet entries;
    GetFolderContentsAtPath(temp, entries, false);
    for (const EngineString& entry : entries)
    {
        // Both are required to keep a folder: a "__lock" file left behind by itself does not
        // protect it from deletion.
        if (IsFileCreated(entry + "/__lock") && IsPathInUse(entry))
            continue;
        DeleteFileOrDirectory(entry);
    }
}

// ---- CachingManager

CachingManager::~CachingManager()
{
    if (m_Cache)
        ZARVO_DELETE(m_Cache, kMemFile);
}

void CachingManager::Initialize()
{
    ClearCacheList();
    if (m_Cache)
    {
        ZARVO_DELETE(m_Cache, kMemFile);
        m_Cache = nullptr;
    }
    SetupCache(DefaultCacheName(), 0x7FFFFFFFFFFFFFFFull);
    // Comes after SetupCache, which has renewed the expiration in the current cache's info file;
    // the other way round, a cache unused for long would be deleted just before being opened.
    DeleteExpiredCaches();
    CleanTempFolder();
    m_Enabled = true;
}

// A refused name leaves an existing cache in place. With none yet, a cache named "_" is opened
// although the result is false, because the other methods use m_Cache without a null check.
bool CachingManager::SetupCache(const EngineString& name, std::uint64_t maximumBytes)
{
    if (!IsSafeCacheName(name))
    {
        ErrorString(Format("Not a cache name: '%s'", name.c_str()));
        if (m_Cache)
            return false;
    }
    if (m_Cache)
        ZARVO_DELETE(m_Cache, kMemFile);
    m_Cache = ZARVO_NEW(Cache, kMemFile)();
    // The cache writes its info into its own folder (not the root) once opened.
    m_Cache->SetMaximumBytes(maximumBytes);
    m_Cache->Open(IsSafeCacheName(name) ? name : EngineString("_"), true);
    // Renews the expiration each time a cache is set up, but does not create the folder of a cache
    // that holds nothing yet.
    if (IsDirectoryCreated(m_Cache->GetFolder()))
        m_Cache->WriteInfoFile(true);
    return IsSafeCacheName(name);
}

// A random name for each call keeps temporary folders apart. Empty when the folder cannot be
// created.
EngineString CachingManager::CreateTempFolder()
{
    GUID guid;
    guid.InitRandom();
    return GetCacheSubfolder(EngineString("Temp/") + GUIDToString(guid).c_str(), true);
}

bool CachingManager::IsVersionCached(const EngineString& url, int version)
{
    std::vector<EngineString> names;
    // Asking for the names makes ReadFolderInfo check the count and the list as well, so a cut-off
    // info file does not count as cached. The listed files themselves are not looked for.
    return ReadFolderInfo(m_Cache->GetFolderPath(Cache::GetCacheFolderName(url, version), false), nullptr, &names);
}

bool CachingManager::MarkAsUsed(const EngineString& url, int version)
{
    const EngineString folder = m_Cache->GetFolderPath(Cache::GetCacheFolderName(url, version), false);
    std::vector<EngineString> names;
    // The names are read because the info file is rewritten whole and would lose them otherwise.
    if (!ReadFolderInfo(folder, nullptr, &names))
        return false;
    const std::uint64_t now = GetCacheTimeNow();
    WriteFolderInfo(folder, names, now);
    // Moves the record behind the older ones, so FreeSpace reaches this folder later, in step with
    // the time just written to disk.
    m_Cache->UpdateFolderTime(folder, now);
    return true;
}

LoadCachedAssetBundleOperation* CachingManager::LoadCachedAssetBundle(const EngineString& url, int version,
                                                                      std::uint32_t crc)
{
    LoadCachedAssetBundleOperation* operation = ZARVO_NEW(LoadCachedAssetBundleOperation, kMemManager)(url, version, crc);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

CachingManager& GetCachingManager()
{
    if (!g_Manager)
    {
        // Assigned before Initialize runs, so a call back into this function from there gets the
        // same manager instead of making a second one.
        g_Manager = ZARVO_NEW(CachingManager, kMemManager)();
        g_Manager->Initialize();
    }
    return *g_Manager;
}

void ReleaseCachingManager()
{
    ClearCacheList();
    if (g_Manager)
    {
        ZARVO_DELETE(g_Manager, kMemManager);
        g_Manager = nullptr;
    }
    // Last, because scan threads ask for the root until their caches are deleted, which would work
    // it out again and leave its string allocated.
    ResetCacheRoot();
}
