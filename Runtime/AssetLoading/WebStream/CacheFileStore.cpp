/*
 * Streams a bundle payload to disk, cut into the files its directory lists. Both stores hand their
 * bytes, decoded or raw, to one writer: it takes the directory from the first run, writes each run
 * by position into a temporary folder, and Commit moves that folder into place. An error text in
 * the store's m_Error stops further feeding and the commit. A failed commit needs no cleanup of
 * its own, because the writer's destructor removes a temporary folder that was not moved.
 */
#include "Runtime/AssetLoading/WebStream/CacheFileStore.h"

#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <algorithm>

// The writing, commit and discard both cache stores share.
class BundleCacheWriter
{
public:
    // Failure gives no error text: it shows only in IsUsable, so that has to be asked before
    // writing.
    BundleCacheWriter(const EngineString& url, int version) : m_Url(url), m_Version(version)
    {
        m_TempFolder = GetCachingManager().CreateTempFolder();
        if (m_TempFolder.empty())
            return;
        SetFileFlags(m_TempFolder, kFileFlagTemporary | kFileFlagDontIndex, kFileFlagTemporary | kFileFlagDontIndex);
        m_LockFile.Open(m_TempFolder + "/__lock", kWritePermission);
    }

    ~BundleCacheWriter()
    {
        // Commit clears m_TempFolder after the move, so only a folder that never reached its
        // destination is deleted here.
        if (m_TempFolder.empty() || !IsDirectoryCreated(m_TempFolder))
            return;
        // Both handles are closed first, since on some platforms an open file blocks deleting its
        // folder.
        m_File.Close();
        m_LockFile.Close();
        DeleteFileOrDirectory(m_TempFolder);
    }

    bool IsUsable() const { return !m_TempFolder.empty() && m_LockFile.IsOpen(); }
    bool HasDirectory() const { return m_DirectoryRead; }

    // The space check and the directory, from the first run's bytes; false with the error.
    bool ReadDirectory(const std::uint8_t* bytes, size_t available, std::uint32_t expectedSize, EngineString& error,
                       std::vector<WebStreamDirectoryEntry>& entries)
    {
        // Parsed into a local list, so a refused directory changes neither m_Directory nor the
        // caller's entries.
        std::vector<WebStreamDirectoryEntry> read;
        if (!ReadWebStreamDirectory(bytes, available, expectedSize, read, error))
            return false;
        for (const WebStreamDirectoryEntry& entry : read)
            if (!IsSafeCacheFileName(entry.name))
            {
                // Entry names become paths in the cache: one that could leave
                // the folder or overwrite its info is refused.
                error = Format("Invalid Zarvo Web File (Bad file name '%s').", entry.name.c_str());
                return false;
            }
        Cache& cache = GetCachingManager().GetCurrentCache();
        // Room for the whole unpacked payload is checked once, before any of its files is opened.
        // With 10 MB free and 30 MB expected, FreeSpace is asked to make room, and only its
        // failure is an error.
        if (cache.GetFreeBytes() < expectedSize && !cache.FreeSpace(expectedSize))
        {
            error = "Not enough space in cache to write file.";
            return false;
        }
        m_Directory = read;
        entries = std::move(read);
        m_DirectoryRead = true;
        return true;
    }

    // One run of payload at position; false with the error.
    bool Write(std::uint64_t position, const std::uint8_t* bytes, size_t count, EngineString& error)
    {
        // One handle serves all files. When a run touches an entry while another file is still
        // open, that entry is put off to a further pass over the directory.
        bool again = true;
        while (again)
        {
            again = false;
            for (const WebStreamDirectoryEntry& entry : m_Directory)
            {
                if (position + count < entry.startOffset || position >= entry.endOffset)
                    continue;
                if (entry.name != m_OpenName)
                {
                    if (m_File.IsOpen())
                    {
                        again = true;
                        continue;
                    }
                    if (!m_File.Open(m_TempFolder + "/" + entry.name, kWritePermission))
                    {
                        error = "Couldn't write to cache file!";
                        return false;
                    }
                    m_OpenName = entry.name;
                }
                // For an entry at 100 to 300, a run of 100 bytes at position 50 gives fileOffset
                // 0, runOffset 50 and n = 50: its second half starts the file. The next run, 200
                // bytes at 150, gives fileOffset 50, runOffset 0 and n = 150, which completes the
                // file's 200 bytes; the last 50 belong to whatever follows.
                const std::uint64_t length = entry.endOffset - entry.startOffset;
                const std::uint64_t fileOffset = position > entry.startOffset ? position - entry.startOffset : 0;
                const std::uint64_t runOffset = entry.startOffset > position ? entry.startOffset - position : 0;
                const std::uint64_t n = std::min<std::uint64_t>(length - fileOffset, count - runOffset);
                if (n > 0 && !m_File.Write(static_cast<int32_t>(fileOffset), bytes + runOffset, static_cast<size_t>(n)))
                {
                    error = "Couldn't write to cache file!";
                    return false;
                }
                m_Written += n;
                // Reaching the entry's end frees the handle for the next file; a partly written
                // file stays open for the next run.
                if (fileOffset + n >= length)
                {
                    m_File.Close();
                    m_OpenName.clear();
                }
            }
        }
        return true;
    }

    void Commit(EngineString& error)
    {
        Cache& cache = GetCachingManager().GetCurrentCache();
        cache.GetFolderPath(EngineString(), true);
        m_File.Close();
        std::vector<EngineString> names;
        for (const WebStreamDirectoryEntry& entry : m_Directory)
            names.push_back(entry.name);
        // The info is written before the old copy is touched, so a failure here leaves the earlier
        // bundle in place.
        const int infoSize = WriteFolderInfoNow(m_TempFolder, names);
        if (infoSize == 0)
        {
            error = "Couldn't write cache header file.";
            return;
        }
        m_Written += static_cast<std::uint64_t>(infoSize);
        const EngineString destination = Destination();
        if (IsDirectoryCreated(destination) && !DeleteFileOrDirectory(destination))
        {
            error = "Couldn't remove existing cached file.";
            return;
        }
        // The lock file belongs to the temporary folder only: left there, it would move along into
        // the finished bundle folder.
        m_LockFile.Close();
        DeleteFileOrDirectory(m_TempFolder + "/__lock");
        if (!MoveFileOrDirectory(m_TempFolder, destination))
        {
            error = "Couldn't move cache data into place.";
            return;
        }
        m_TempFolder.clear();
        PrintConsole("%s cached to %s\n", m_Url.c_str(), destination.c_str());
        cache.AddFolder(destination, m_Written);
    }

    void Discard(EngineString& error)
    {
        // Only the finished copy of this URL and version is removed here; the half-written
        // temporary folder is left to the destructor. An earlier error text is replaced only when
        // the removal fails.
        const EngineString destination = Destination();
        if (IsDirectoryCreated(destination) && !DeleteFileOrDirectory(destination))
            error = "Couldn't remove existing cached file.";
    }

private:
    EngineString Destination() const
    {
        return GetCachingManager().GetCurrentCache().GetFolderPath(Cache::GetCacheFolderName(m_Url, m_Version),
                                                                   false);
    }

    EngineString m_Url;
    int m_Version;
    EngineString m_TempFolder;
    FileAccessor m_LockFile;
    FileAccessor m_File;
    // The entry m_File was last opened for; Write compares names with it to carry on a
    // half-written file.
    EngineString m_OpenName;
    std::vector<WebStreamDirectoryEntry> m_Directory;
    // Payload bytes written plus, at commit, the info's size: the folder size AddFolder is given.
    std::uint64_t m_Written = 0;
    bool m_DirectoryRead = false;
};

// ---- LZMA payloads

LzmaCacheFileStore::LzmaCacheFileStore(const EngineString& url, int version)
    : m_Writer(std::make_unique<BundleCacheWriter>(url, version))
{
}

// Defined here because unique_ptr can delete a BundleCacheWriter only where the class is complete,
// and the header just declares its name.
LzmaCacheFileStore::~LzmaCacheFileStore() = default;

void LzmaCacheFileStore::WriteDecoded(size_t count)
{
    // Feed counts this run only after WriteDecoded returns, so this is the position where the run
    // starts.
    const std::uint32_t position = GetDecodedSoFar();
    Mutex::AutoLock lock(m_Lock);
    if (!m_Writer->HasDirectory() &&
        !m_Writer->ReadDirectory(GetOutput(), count, GetExpectedSize(), m_Error, m_Entries))
        return;
    count = std::min<size_t>(count, GetExpectedSize() - position);
    // The result can be dropped: a failure leaves its text in m_Error, and Feed checks for an
    // error right after this call.
    m_Writer->Write(position, GetOutput(), count, m_Error);
}

void LzmaCacheFileStore::Finish()
{
    if (m_Error.empty())
        m_Writer->Commit(m_Error);
    FreeDecoder();
}

void LzmaCacheFileStore::Abort()
{
    m_Writer->Discard(m_Error);
    FreeDecoder();
}

// ---- Plain payloads

RawCacheFileStore::RawCacheFileStore(const EngineString& url, int version, std::uint32_t expectedSize)
    : RawMemoryFileStore(expectedSize), m_Writer(std::make_unique<BundleCacheWriter>(url, version))
{
}

RawCacheFileStore::~RawCacheFileStore() = default;

void RawCacheFileStore::Feed(const std::uint8_t* bytes, size_t length)
{
    if (!m_Error.empty())
        return;
    if (m_Staging.empty())
        m_Staging.resize(kStagingSize);
    std::uint32_t received = m_Received.load(std::memory_order_relaxed);
    // This also keeps the subtraction below from wrapping around.
    if (received >= m_ExpectedSize)
        return;
    // Bytes past the payload's size belong to nothing.
    length = std::min<size_t>(length, m_ExpectedSize - received);
    while (length > 0)
    {
        // A run of 600000 bytes goes through as pieces of 262144, 262144 and 75712.
        const size_t piece = std::min(length, kStagingSize);
        std::copy(bytes, bytes + piece, m_Staging.data());
        {
            Mutex::AutoLock lock(m_Lock);
            if (!m_Writer->HasDirectory())
            {
                // The whole directory lies in the first piece.
                if (!m_Writer->ReadDirectory(m_Staging.data(), piece, m_ExpectedSize, m_Error, m_Entries))
                    return;
            }
            if (!m_Writer->Write(received, m_Staging.data(), piece, m_Error))
                return;
        }
        received += static_cast<std::uint32_t>(piece);
        // Stored after the piece is written, so a thread that reads the new count with acquire
        // ordering also sees the work done before it.
        m_Received.store(received, std::memory_order_release);
        bytes += piece;
        length -= piece;
    }
}

void RawCacheFileStore::Finish()
{
    // A payload that ended before its first byte has neither a directory nor an error; without
    // this check it would be committed as a folder with no files.
    if (m_Error.empty() && !m_Writer->HasDirectory())
        m_Error = "Invalid Zarvo Web File (Can't read Directory).";
    if (m_Error.empty())
        m_Writer->Commit(m_Error);
}

void RawCacheFileStore::Abort()
{
    m_Writer->Discard(m_Error);
}

bool LzmaCacheFileStore::CanWrite() const
{
    return m_Writer->IsUsable();
}

bool RawCacheFileStore::CanWrite() const
{
    return m_Writer->IsUsable();
}

StreamFileStore* CreateCacheFileStore(bool compressed, const EngineString& url, int version,
                                      std::uint32_t rawExpectedSize)
{
    if (compressed)
    {
        LzmaCacheFileStore* store = ZARVO_NEW(LzmaCacheFileStore, kMemFile)(url, version);
        if (store->CanWrite())
            return store;
        // Deleting the store runs the writer's destructor, which also removes a temporary folder
        // whose lock file could not be opened.
        ZARVO_DELETE(store, kMemFile);
    }
    else
    {
        RawCacheFileStore* store = ZARVO_NEW(RawCacheFileStore, kMemFile)(url, version, rawExpectedSize);
        if (store->CanWrite())
            return store;
        ZARVO_DELETE(store, kMemFile);
    }
    PrintConsole("Caching %s failed (no temporary cache folder); keeping it in memory\n", url.c_str());
    return nullptr;
}
