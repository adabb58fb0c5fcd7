/*
 * Turns a bundle folder on disk into a live AssetBundle in two stages that hand over through
 * m_Names and m_Registered. Perform sets m_Registered only after the object store has taken all
 * the files, and IntegrateMainThread builds the bundle only if that flag is set. A failure in
 * either stage leaves m_Result at 0 with a text in m_Error, and the operation still finishes, so a
 * waiting caller must check the result.
 */
#include "Runtime/AssetLoading/Cache/LoadCachedAssetBundleOperation.h"

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <algorithm>
#include <atomic>

namespace
{
constexpr size_t kCrcReadSize = 65536;
}

// One checksum runs on across file boundaries, so the order of names changes the result. Each file
// is read in pieces: 150000 bytes come as 65536, 65536 and 18928. The names are joined to the
// folder unchecked, so callers check them first, as Perform does.
std::uint32_t ComputeCachedFilesCrc(const EngineString& folder, const std::vector<EngineString>& names)
{
    std::vector<std::uint8_t> buffer(kCrcReadSize);
    std::uint32_t crc = Crc32Start();
    for (const EngineString& name : names)
    {
        const EngineString path = folder + "/" + name;
        FileAccessor file;
        if (!file.Open(path, kReadPermission))
            continue;
        const size_t length = GetFileLength(path);
        size_t position = 0;
        while (position < length)
        {
            const size_t got = file.Read(static_cast<int32_t>(position), buffer.data(),
                                         std::min(kCrcReadSize, length - position));
            // A read of nothing would leave position where it is and loop forever, so a file that
            // ends early counts only with the bytes it gave.
            if (got == 0)
                break;
            crc = Crc32Update(crc, buffer.data(), got);
            position += got;
        }
        file.Close();
    }
    return Crc32Finish(crc);
}

LoadCachedAssetBundleOperation::LoadCachedAssetBundleOperation(const EngineString& url, int version,
                                                               std::uint32_t expectedCrc)
    : m_Url(url), m_Version(version), m_ExpectedCrc(expectedCrc)
{
}

void LoadCachedAssetBundleOperation::Perform()
{
    Cache& cache = GetCachingManager().GetCurrentCache();
    const EngineString folder = cache.GetFolderPath(Cache::GetCacheFolderName(m_Url, m_Version), false);
    if (GetCacheRoot().empty() || folder.empty())
        m_Error = "Cannot find cache folder for " + m_Url;
    else if (!ReadFolderInfo(folder, nullptr, &m_Names))
        m_Error = "Could not read __info file.";
    else if (!std::all_of(m_Names.begin(), m_Names.end(), IsSafeCacheFileName) || m_Names.empty())
        // A damaged info file must not name files outside the folder.
        m_Error = "Could not read __info file.";
    else
    {
        // One timestamp goes to both the info file and the index, so the two agree on the last
        // use.
        const std::uint64_t now = GetCacheTimeNow();
        WriteFolderInfo(folder, m_Names, now);
        cache.UpdateFolderTime(folder, now);
        // An expected CRC of 0 means no check: the files are not read, crc is 0 as well, and the
        // comparison below passes.
        const std::uint32_t crc = m_ExpectedCrc != 0 ? ComputeCachedFilesCrc(folder, m_Names) : 0;
        if (crc != m_ExpectedCrc)
        {
            DeleteFileOrDirectory(folder);
            m_Error = Format("CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load cached "
                             "AssetBundle",
                             m_ExpectedCrc, crc);
        }
        else
            m_Registered = RegisterFiles(folder);
    }
    GetProgressValue().store(1.0f);
}

// Checks all names before registering the first, so a clash returns with nothing to undo. The
// store lock is held over both passes, so that a file of the same name cannot be opened under that
// lock between check and registration.
bool LoadCachedAssetBundleOperation::RegisterFiles(const EngineString& folder)
{
    if (!GetObjectStore())
    {
        m_Error = "Cannot load cached AssetBundle.";
        return false;
    }
    ObjectStore& store = *GetObjectStore();
    Mutex::AutoLock lock(store.GetStoreLock());
    for (const EngineString& name : m_Names)
        if (store.IsFileOpen(name))
        {
            m_Error = "Cannot load cached AssetBundle. A file of the same name is already loaded from another "
                      "AssetBundle.";
            m_NameClash = true;
            return false;
        }
    std::vector<AssetBundle::PackedFile> registered;
    for (const EngineString& name : m_Names)
    {
        if (!store.LoadStreamAtOffset(name, folder + "/" + name, kAssetFileRead, 0))
        {
            // Nothing of the bundle stays registered, so a later request can load it.
            UnregisterFiles(store, registered);
            m_Error = "Cannot load cached AssetBundle.";
            return false;
        }
        AssetBundle::PackedFile file;
        file.name = name;
        registered.push_back(std::move(file));
    }
    return true;
}

// m_Names[0] needs no check of its own, because Perform rejects an empty list before m_Registered
// can become true.
void LoadCachedAssetBundleOperation::IntegrateMainThread()
{
    if (m_Registered)
    {
        std::vector<AssetBundle::PackedFile> files;
        for (const EngineString& name : m_Names)
        {
            AssetBundle::PackedFile file;
            file.name = name;
            files.push_back(std::move(file));
        }
        // The request checks the bundle against the running scripts itself, naming the URL.
        if (AssetBundle* bundle = SetupAssetBundle(m_Url, m_Names[0], std::move(files), nullptr, false))
            m_Result = bundle->GetInstanceID();
        else
            m_Error = "Cannot load cached AssetBundle.";
    }
    // Keeps the writes to m_Result and m_Error ahead of the finish mark.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    SetFinished();
}
