#pragma once
// Private to the registry layer: the file store behind the registry calls
// (see WinReg.h for its layout and guarantees).

#include "Platform/Windows/WinReg.h"

#include <string>
#include <string_view>
#include <vector>

namespace winreg
{
// The user's store folder ("<config>/zarvo-registry"); false when neither
// $XDG_CONFIG_HOME, $HOME nor the password database names a home.
bool GetUserStoreRoot(std::string& root);

// One key name as a file name (see WinReg.h). Fails with ERROR_BAD_PATHNAME
// for an empty name and ERROR_INVALID_PARAMETER for one longer than 255
// characters.
LONG EncodeKeyName(std::string_view name, std::string& fileName);
// Appends the folders of every part of a "\"-separated subkey path to folder.
LONG AppendSubKeyPath(std::string& folder, const char* subKey);

// Value names compare without regard to the case of A-Z.
bool SameValueName(std::string_view a, std::string_view b);

struct ValueRecord
{
    DWORD type;
    std::string name;
    std::string data;
};

struct ValueList
{
    std::vector<ValueRecord> records;
    // The file held bytes that do not parse; the records are those before them.
    bool damaged = false;

    ValueRecord* Find(std::string_view name);
};

// A missing values file is an empty list. Errors are Windows error codes.
LONG ReadValues(const std::string& keyFolder, ValueList& values);
// The first value of the name, without parsing the others; found is false when
// there is none.
LONG ReadValue(const std::string& keyFolder, std::string_view name, ValueRecord& record, bool& found);
// Replaces the key's values file atomically (temporary file written, then
// renamed over the old one). A damaged file is kept as ".values.damaged" first.
// The caller holds the store lock. The new file reaches the disk once writes
// pause for kRegistryLazyFlushDelayMilliseconds, at FlushKeyValues, or when the process exits.
LONG WriteValues(const std::string& keyFolder, const ValueList& values);
// Pushes the key's values file (and its rename) to the disk now.
LONG FlushKeyValues(const std::string& keyFolder);
void FlushAllKeyValues();

// The store-wide lock for changes (an exclusive lock on "<root>/.lock"),
// taken for the life of the object; it makes the root folder when needed.
class StoreLock
{
public:
    explicit StoreLock(const std::string& storeRoot);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    // ERROR_SUCCESS once the lock is held.
    LONG GetResult() const { return m_Result; }

private:
    int m_File = -1;
    LONG m_Result = ERROR_SUCCESS;
};

bool IsFolder(const std::string& path);
// Makes every missing folder of the absolute path, mode 0700, each flushed
// into its parent. created tells whether the last one was new.
LONG MakeFolders(const std::string& path, bool& created);
// Removes the folder and everything in it without following links: it is
// first renamed into the store root's trash, so the key vanishes at once.
LONG RemoveKeyFolder(const std::string& storeRoot, const std::string& folder);
// The Windows error for the calling thread's errno.
LONG ErrorFromLastErrno();
} // namespace winreg
