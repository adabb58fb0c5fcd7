/*
 * Stores registry keys as folders and each key's values as one binary file inside its folder.
 * EncodeKeyName and AppendSubKeyPath turn key names into folder paths, and ReadValues and
 * ReadValue parse the values file. A change reads the list, edits it and passes it to WriteValues
 * while a StoreLock is held. WriteValues swaps the new file in by rename and notes the folder with
 * the process-wide LazyFlusher, whose background thread syncs it once writes pause. Deleting a key
 * first renames its folder into trash, so an interrupted delete leaves only trash for the next
 * deletion to sweep.
 */
#include "Platform/Windows/Registry/RegistryStore.h"

#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unordered_set>

namespace winreg
{
namespace
{
// Starts a values file. It has no terminating zero, so it is compared and written by sizeof, as 8
// bytes.
constexpr char kMagic[8] = {'Z', 'R', 'E', 'G', 'V', 'A', 'L', '1'};
// Three little-endian 32-bit numbers: type, name length, data length. The name and data bytes
// follow, so a 2-byte name with 4 bytes of data takes 12 + 2 + 4 = 18 bytes.
constexpr size_t kRecordHeaderSize = 12;
// UTF-8 takes at most 4 bytes per UTF-16 unit pair; anything longer is damage.
constexpr size_t kMaxStoredNameBytes = kRegistryMaxValueNameLength * 4;
// File names stay well below NAME_MAX (255 bytes) after encoding; longer ones
// keep a readable prefix and a hash of the whole name.
constexpr size_t kMaxEncodedName = 200;
// A hashed name is at most 150 + 1 ("~") + 16 hex digits = 167 bytes, which stays under
// kMaxEncodedName.
constexpr size_t kHashedNamePrefix = 150;
// The store's own names begin with a dot. EncodeKeyName escapes a leading dot, so no subkey folder
// can collide with them.
const char kValuesFile[] = "/.values";
const char kDamagedFile[] = "/.values.damaged";
const char kTrashPrefix[] = ".trash-";

// Folds ASCII letters only, whatever the locale. The bytes of multi-byte UTF-8 characters are 0x80
// or higher and pass through unchanged.
char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a: XOR first, then multiply. The result becomes part of folder names on disk, so a change
// here would make existing keys with long names unreachable.
uint64_t Fnv1a64(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    // Unsigned, so that a byte of 0x80 or more is not sign-extended into the upper bits of the
    // hash.
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Writes the lowest digits * 4 bits, highest digit first and zero-padded: 0x2F with 2 digits gives
// "2f".
void AppendHex(std::string& out, uint64_t value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

// Lowest byte first on any host, so 258 is stored as 02 01 00 00; GetU32 is the inverse.
void PutU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const char* bytes)
{
    uint32_t value = 0;
    // The step through unsigned char keeps a byte such as 0xFF from widening to 0xFFFFFFFF and
    // overwriting the other bytes.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// Calls visit(type, name, data) for each whole record in file order until it
// answers false; returns false when the bytes are damaged.
template <typename Visit>
bool ForEachRecord(const std::string& bytes, Visit visit)
{
    if (bytes.size() < sizeof(kMagic) || memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
        return false;
    size_t position = sizeof(kMagic);
    while (position < bytes.size())
    {
        // position never passes the size, so this subtraction cannot wrap.
        if (bytes.size() - position < kRecordHeaderSize)
            return false;
        const char* header = bytes.data() + position;
        const uint32_t type = GetU32(header);
        // Held in 64 bits so that the sum of two 32-bit lengths below cannot overflow and slip
        // past the bounds check.
        const uint64_t nameLength = GetU32(header + 4);
        const uint64_t dataLength = GetU32(header + 8);
        position += kRecordHeaderSize;
        if (nameLength > kMaxStoredNameBytes || nameLength + dataLength > bytes.size() - position)
            return false;
        // Both views point into bytes, so a visitor must copy what it wants to keep.
        const std::string_view name(bytes.data() + position, nameLength);
        const std::string_view data(bytes.data() + position + nameLength, dataLength);
        position += nameLength + dataLength;
        // Stopping early counts as success: damage further on in the file goes unnoticed.
        if (!visit(type, name, data))
            return true;
    }
    return true;
}

std::string FoldedName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        c = FoldCase(c);
    return folded;
}

// Keeps the records that precede any damage and sets the flag. Empty input would count as damaged
// because the magic is absent, which is why ReadValues returns before calling this.
void ParseValues(const std::string& bytes, ValueList& values)
{
    values.records.clear();
    std::unordered_set<std::string> seen;
    values.damaged = !ForEachRecord(bytes, [&](DWORD type, std::string_view name, std::string_view data) {
        // Two records of one name cannot come from this store: the first wins.
        if (seen.insert(FoldedName(name)).second)
            values.records.push_back(ValueRecord{type, std::string(name), std::string(data)});
        return true;
    });
}

// A missing file gives success with empty bytes, so callers cannot tell it from an empty file.
// After an error, bytes may hold a partial read.
LONG ReadFileBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return errno == ENOENT ? ERROR_SUCCESS : ErrorFromLastErrno();
    struct stat info;
    // The size is just a hint for the allocation; the loop reads until end of file, whatever size
    // was reported.
    if (fstat(file, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[16384];
    for (;;)
    {
        const ssize_t got = read(file, buffer, sizeof(buffer));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            // Taken before close, which may overwrite errno.
            const LONG error = ErrorFromLastErrno();
            close(file);
            return error;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(file);
    return ERROR_SUCCESS;
}

// Continues after short writes and interrupted calls. On false, errno still describes the failed
// write, so the caller must read it before making another call.
bool WriteAll(int file, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size())
    {
        const ssize_t result = write(file, bytes.data() + written, bytes.size() - written);
        if (result < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<size_t>(result);
    }
    return true;
}

// Makes names created, renamed or removed in the folder durable; syncing a file alone does not
// cover its directory entry.
bool SyncFolder(const std::string& folder)
{
    const int file = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool synced = fsync(file) == 0;
    close(file);
    return synced;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    // Depth first and physical: folders are empty when reached, links are links.
    remove(path);
    // Zero keeps nftw walking, so one entry that cannot be removed does not stop the rest.
    return 0;
}

void RemoveTree(const std::string& path)
{
    // 16 is the most folder descriptors nftw may hold open at once. Failures are not reported.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Temporary values files of a writer that stopped before its rename. The
// caller holds the store lock, so no writer is halfway through now.
void RemoveLeftoverTemporaries(const std::string& keyFolder)
{
    DIR* folder = opendir(keyFolder.c_str());
    if (!folder)
        return;
    // ".values." plus the six characters mkostemp fills in makes 14; ".values.damaged" has 15 and
    // is kept.
    const size_t temporaryLength = sizeof(".values.XXXXXX") - 1;
    // Names are collected first and unlinked after closedir, so the folder does not change while
    // it is being read.
    std::vector<std::string> leftovers;
    while (dirent* entry = readdir(folder))
    {
        if (strncmp(entry->d_name, ".values.", 8) == 0 && strlen(entry->d_name) == temporaryLength &&
            strcmp(entry->d_name, ".values.damaged") != 0)
            leftovers.push_back(keyFolder + "/" + entry->d_name);
    }
    closedir(folder);
    for (const std::string& path : leftovers)
        unlink(path.c_str());
}

// Trash left by a process that stopped while deleting.
void SweepTrash(const std::string& storeRoot)
{
    DIR* folder = opendir(storeRoot.c_str());
    if (!folder)
        return;
    std::vector<std::string> leftovers;
    while (dirent* entry = readdir(folder))
    {
        if (strncmp(entry->d_name, kTrashPrefix, sizeof(kTrashPrefix) - 1) == 0)
            leftovers.push_back(storeRoot + "/" + entry->d_name);
    }
    closedir(folder);
    for (const std::string& path : leftovers)
        RemoveTree(path);
}

class LazyFlusher;
// Declared ahead of the class because the fork handlers in its constructor call it. They capture
// nothing, since pthread_atfork takes plain function pointers.
LazyFlusher& Flusher();

// Values files written since they last reached the disk. A write is atomic
// (renamed into place whole) but not flushed: a killed process loses nothing,
// and only a power loss can lose what the lazy flush, RegFlushKey or the exit
// did not push out yet. Windows keeps its registry the same way.
class LazyFlusher
{
public:
    LazyFlusher()
    {
        // A fork in the middle of a flush must not hand the child a held lock.
        pthread_atfork([] { Flusher().m_Mutex.lock(); }, [] { Flusher().m_Mutex.unlock(); },
                       [] {
                           // The parent's thread may have been waiting on the
                           // condition: the child gets a fresh one and no thread.
                           LazyFlusher& flusher = Flusher();
                           // Lets the next Note in the child start a thread of its own; threads
                           // other than the forking one do not exist there.
                           flusher.m_Started = false;
                           new (&flusher.m_Wake) std::condition_variable();
                           flusher.m_Mutex.unlock();
                       });
    }

    ~LazyFlusher()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The thread can be joined only in the process that started it.
        if (m_Started && m_Owner == getpid())
        {
            m_Stopping = true;
            m_Wake.notify_all();
            // Loop must get the mutex back to see m_Stopping, so joining with it held would
            // deadlock.
            lock.unlock();
            pthread_join(m_Thread, nullptr);
            // Loop leaves without flushing once m_Stopping is set, so whatever is still noted is
            // synced here.
            FlushAll();
        }
    }

    // Called after the rename has put the new file in place. Repeated notes of one folder collapse
    // into one entry, and each call restarts the pause the thread waits for.
    void Note(const std::string& keyFolder)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Unflushed.insert(keyFolder);
        m_LastWrite = std::chrono::steady_clock::now();
        if (!m_Started)
        {
            m_Owner = getpid();
            // If the thread cannot be created, m_Started stays false and the next Note tries
            // again.
            m_Started = pthread_create(&m_Thread, nullptr, &LazyFlusher::Run, this) == 0;
        }
        m_Wake.notify_all();
    }

    // Flushes the folder's values file now (false when it cannot be flushed).
    bool Flush(const std::string& keyFolder)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Erased before the sync, not after: a write noted during the fsync puts the folder
            // back, so it is flushed again later.
            m_Unflushed.erase(keyFolder);
        }
        return SyncValuesFile(keyFolder);
    }

    void FlushAll()
    {
        std::unordered_set<std::string> folders;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The swap empties the set under the lock and leaves the slow syncing outside it, so
            // writers calling Note do not wait for the disk.
            folders.swap(m_Unflushed);
        }
        for (const std::string& folder : folders)
            SyncValuesFile(folder);
    }

private:
    // Syncs the contents, then the folder entry. A missing file counts as flushed, since the key
    // may have been deleted or have no values.
    static bool SyncValuesFile(const std::string& keyFolder)
    {
        const std::string path = keyFolder + kValuesFile;
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file < 0)
            return errno == ENOENT;
        const bool synced = fsync(file) == 0;
        close(file);
        // The rename lives in the folder.
        return SyncFolder(keyFolder) && synced;
    }

    static void* Run(void* self)
    {
        static_cast<LazyFlusher*>(self)->Loop();
        return nullptr;
    }

    // Holds the mutex except while waiting or flushing. After each wake-up the conditions are
    // tested again, so spurious wake-ups do no harm.
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Stopping)
        {
            if (m_Unflushed.empty())
            {
                m_Wake.wait(lock);
                continue;
            }
            // Flushed once writes pause, so a burst of changes costs one flush.
            const auto due = m_LastWrite + std::chrono::milliseconds(kRegistryLazyFlushDelayMilliseconds);
            if (std::chrono::steady_clock::now() < due)
            {
                // A Note during this wait moves m_LastWrite, so due is computed afresh on the next
                // pass.
                m_Wake.wait_until(lock, due);
                continue;
            }
            // FlushAll locks the same non-recursive mutex.
            lock.unlock();
            FlushAll();
            lock.lock();
        }
    }

    // Guards the members below, and is held across fork so that the child gets them in a
    // consistent state.
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::unordered_set<std::string> m_Unflushed;
    // Read only while m_Unflushed has entries, by which time Note has set it.
    std::chrono::steady_clock::time_point m_LastWrite;
    pthread_t m_Thread{};
    pid_t m_Owner = 0;
    bool m_Started = false;
    bool m_Stopping = false;
};

LazyFlusher& Flusher()
{
    // Built on first use and destroyed at normal process exit, which is when the final flush runs.
    static LazyFlusher s_Flusher;
    return s_Flusher;
}
} // namespace

// Call it straight after the failing call, before anything else can change errno.
LONG ErrorFromLastErrno()
{
    return static_cast<LONG>(winkernel::ErrorFromErrno(errno));
}

bool GetUserStoreRoot(std::string& root)
{
    std::string base;
    const char* config = getenv("XDG_CONFIG_HOME");
    // A relative path is ignored, here and for HOME, because the store's place would then depend
    // on the working directory.
    if (config && config[0] == '/')
        base = config;
    else
    {
        const char* home = getenv("HOME");
        if (home && home[0] == '/')
            base = home;
        else
        {
            passwd entry;
            passwd* found = nullptr;
            char buffer[4096];
            if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || !found || !found->pw_dir ||
                found->pw_dir[0] != '/')
                return false;
            // The entry's strings live in buffer, so the path is copied before buffer goes out of
            // scope.
            base = found->pw_dir;
        }
        base += "/.config";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    root = base + "/zarvo-registry";
    return true;
}

// Names that differ only in the case of A-Z give the same file name. Example: "A/b" becomes
// "a%2fb", and ".x" becomes "%2ex".
LONG EncodeKeyName(std::string_view name, std::string& fileName)
{
    if (name.empty())
        return ERROR_BAD_PATHNAME;
    // Counts characters, not bytes: UTF-8 continuation bytes (binary 10xxxxxx) are skipped, so a
    // two-byte letter counts once.
    size_t characters = 0;
    for (unsigned char c : name)
        characters += (c & 0xC0) != 0x80;
    if (characters > kRegistryMaxKeyNameLength)
        return ERROR_INVALID_PARAMETER;

    std::string folded(name);
    for (char& c : folded)
        c = FoldCase(c);

    fileName.clear();
    for (size_t i = 0; i < folded.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(folded[i]);
        // "~" is reserved for hashed names, so no plain name can look like one.
        const bool escape = c < 0x20 || c == 0x7F || c == '/' || c == '%' || c == '~' || (i == 0 && c == '.');
        if (escape)
        {
            fileName += '%';
            AppendHex(fileName, c, 2);
        }
        else
            fileName += static_cast<char>(c);
    }
    if (fileName.size() > kMaxEncodedName)
    {
        size_t cut = kHashedNamePrefix;
        // Steps back to the start of a UTF-8 character so that the prefix does not end in the
        // middle of one.
        while (cut > 0 && (static_cast<unsigned char>(fileName[cut]) & 0xC0) == 0x80)
            --cut;
        // A "%" here always starts a three-byte escape, because a literal one is itself escaped.
        // If the cut falls after "%" or "%2", the fragment is dropped: with "%" at index 148, a
        // cut of 150 becomes 148.
        if (fileName[cut - 1] == '%')
            cut -= 1;
        else if (fileName[cut - 2] == '%')
            cut -= 2;
        fileName.resize(cut);
        fileName += '~';
        // Hashes the folded name, not the original, so case variants still meet in one folder.
        AppendHex(fileName, Fnv1a64(folded), 16);
    }
    return ERROR_SUCCESS;
}

// "Software\Foo" appends "/software/foo". A null or empty subkey leaves folder as it is. On
// failure, folder may already hold the earlier parts, so the caller must not use it.
LONG AppendSubKeyPath(std::string& folder, const char* subKey)
{
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    if (subKey[0] == '\\')
        return ERROR_BAD_PATHNAME;
    std::string_view rest(subKey);
    std::string part;
    while (!rest.empty())
    {
        const size_t separator = rest.find('\\');
        const std::string_view name = rest.substr(0, separator);
        const LONG result = EncodeKeyName(name, part);
        if (result != ERROR_SUCCESS)
            return result;
        folder += '/';
        folder += part;
        if (separator == std::string_view::npos)
            break;
        // One trailing separator is allowed; an empty part elsewhere is not.
        rest.remove_prefix(separator + 1);
    }
    return ERROR_SUCCESS;
}

bool SameValueName(std::string_view a, std::string_view b)
{
    // Folding never changes the length, so names of different byte lengths cannot match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

// The pointer refers into records and becomes invalid when the vector grows or elements are
// removed.
ValueRecord* ValueList::Find(std::string_view name)
{
    for (ValueRecord& record : records)
    {
        if (SameValueName(record.name, name))
            return &record;
    }
    return nullptr;
}

// Damage is not an error: the result is ERROR_SUCCESS with values.damaged set. Pass the flag on to
// WriteValues, which uses it to set the old file aside.
LONG ReadValues(const std::string& keyFolder, ValueList& values)
{
    values.records.clear();
    values.damaged = false;
    std::string bytes;
    const LONG result = ReadFileBytes(keyFolder + kValuesFile, bytes);
    if (result != ERROR_SUCCESS || bytes.empty())
        return result;
    ParseValues(bytes, values);
    return ERROR_SUCCESS;
}

// A name that is absent gives ERROR_SUCCESS with found false and record untouched. A match that
// lies before damaged bytes is still returned.
LONG ReadValue(const std::string& keyFolder, std::string_view name, ValueRecord& record, bool& found)
{
    found = false;
    std::string bytes;
    const LONG result = ReadFileBytes(keyFolder + kValuesFile, bytes);
    if (result != ERROR_SUCCESS)
        return result;
    ForEachRecord(bytes, [&](DWORD type, std::string_view storedName, std::string_view data) {
        if (!SameValueName(storedName, name))
            return true;
        record.type = type;
        record.name.assign(storedName);
        record.data.assign(data);
        found = true;
        return false;
    });
    return ERROR_SUCCESS;
}

LONG WriteValues(const std::string& keyFolder, const ValueList& values)
{
    std::string bytes(kMagic, sizeof(kMagic));
    for (const ValueRecord& record : values.records)
    {
        PutU32(bytes, record.type);
        PutU32(bytes, static_cast<uint32_t>(record.name.size()));
        PutU32(bytes, static_cast<uint32_t>(record.data.size()));
        bytes += record.name;
        bytes += record.data;
    }

    RemoveLeftoverTemporaries(keyFolder);
    // Made in the key's own folder so that the rename stays within one file system. mkostemp
    // writes the chosen name back into this string.
    std::string temporary = keyFolder + "/.values.XXXXXX";
    const int file = mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0)
        return ErrorFromLastErrno();
    LONG error = ERROR_SUCCESS;
    if (!WriteAll(file, bytes))
        error = ErrorFromLastErrno();
    // close can report a delayed write error; an earlier error takes precedence.
    if (close(file) != 0 && error == ERROR_SUCCESS)
        error = ErrorFromLastErrno();
    if (error != ERROR_SUCCESS)
    {
        unlink(temporary.c_str());
        return error;
    }

    const std::string target = keyFolder + kValuesFile;
    const std::string damaged = keyFolder + kDamagedFile;
    bool keptDamaged = false;
    if (values.damaged)
    {
        // Replaces an older damaged copy, if there is one. ENOENT is fine: there is nothing left
        // to keep.
        if (rename(target.c_str(), damaged.c_str()) == 0)
            keptDamaged = true;
        else if (errno != ENOENT)
        {
            error = ErrorFromLastErrno();
            unlink(temporary.c_str());
            return error;
        }
    }
    if (rename(temporary.c_str(), target.c_str()) != 0)
    {
        error = ErrorFromLastErrno();
        unlink(temporary.c_str());
        // Puts the damaged file back, so a failed write leaves the key as it was.
        if (keptDamaged)
            rename(damaged.c_str(), target.c_str());
        return error;
    }
    // Until the lazy flush, a power loss may lose the rename or the new bytes;
    // the file is then the whole old set, never a partial new one.
    Flusher().Note(keyFolder);
    return ERROR_SUCCESS;
}

LONG FlushKeyValues(const std::string& keyFolder)
{
    return Flusher().Flush(keyFolder) ? ERROR_SUCCESS : ErrorFromLastErrno();
}

void FlushAllKeyValues()
{
    Flusher().FlushAll();
}

// The constructor does not throw on failure, so callers must check GetResult before changing the
// store.
StoreLock::StoreLock(const std::string& storeRoot)
{
    bool created = false;
    m_Result = MakeFolders(storeRoot, created);
    if (m_Result != ERROR_SUCCESS)
        return;
    // The lock file is left in place on release. If it were deleted, one process could hold the
    // old file while another locked a new one.
    const std::string path = storeRoot + "/.lock";
    m_File = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_File < 0)
    {
        m_Result = ErrorFromLastErrno();
        return;
    }
    // Blocks until the lock is free. Each StoreLock opens the file anew, so two of them exclude
    // each other even within one process, and a nested one on the same thread would wait forever.
    while (flock(m_File, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            m_Result = ErrorFromLastErrno();
            close(m_File);
            // Keeps the destructor from closing the descriptor a second time.
            m_File = -1;
            return;
        }
    }
}

StoreLock::~StoreLock()
{
    // Closing the only descriptor of this open file releases the lock.
    if (m_File >= 0)
        close(m_File);
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

LONG MakeFolders(const std::string& path, bool& created)
{
    created = false;
    if (IsFolder(path))
        return ERROR_SUCCESS;
    // Starts at 1 to skip the root slash: "/a/b" tries "/a", then "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) == 0)
        {
            created = true;
            // The new name must survive a crash as surely as the values written into it.
            SyncFolder(ParentOf(prefix));
        }
        else if (errno == EEXIST)
        {
            // Reset for an existing part, so the final value speaks for the last folder, even when
            // another process made it meanwhile.
            created = false;
            if (!IsFolder(prefix))
                return ERROR_PATH_NOT_FOUND;
        }
        else
            return ErrorFromLastErrno();
        if (slash == std::string::npos)
            return ERROR_SUCCESS;
    }
}

// Needs the store lock held: another deletion's sweep could otherwise remove the new trash folder
// before the rename below.
LONG RemoveKeyFolder(const std::string& storeRoot, const std::string& folder)
{
    SweepTrash(storeRoot);
    std::string trash = storeRoot + "/" + kTrashPrefix + "XXXXXX";
    if (!mkdtemp(trash.data()))
        return ErrorFromLastErrno();
    // One rename takes the whole subtree out of the store; it ends up as "key" inside the new
    // trash folder.
    if (rename(folder.c_str(), (trash + "/key").c_str()) != 0)
    {
        const LONG error = ErrorFromLastErrno();
        rmdir(trash.c_str());
        return error;
    }
    // Makes the key's disappearance durable before the slower removal begins.
    SyncFolder(ParentOf(folder));
    // The key is gone from here on; what cannot be removed now is swept later.
    RemoveTree(trash);
    return ERROR_SUCCESS;
}
} // namespace winreg
