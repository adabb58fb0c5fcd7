/*
 * Provides the registry's key and value calls on top of folders on disk, one folder per key. A
 * call that works on a key first turns its handle into a KeyInfo copy, taken under the handle
 * table's lock for open keys, and then goes on without that lock. Changes to keys and values also
 * hold a StoreLock on the store's root and check the folder again once they have it; reads here
 * take no such lock. The current user's hive can be written, while the other two are read-only and
 * empty until a folder is set for them.
 */
#include "Platform/Windows/Registry/RegistryStore.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

// An open key: the folder it names and what the handle may do.
struct HKEY__
{
    std::string folder;
    std::string storeRoot;  // where the store's lock lives; empty for a read-only hive
    // Rights asked for at opening, without the registry view flags.
    REGSAM access;
    bool readOnly;
    bool hiveRoot;  // the hive's own key, which exists even before its folder does
};

namespace
{
using namespace winreg;

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

struct HandleTable
{
    std::mutex lock;
    // Handles that are open now. A handle is looked up here by its address before it is
    // dereferenced, so a closed or made-up one is refused without touching its memory.
    std::unordered_set<HKEY> open;
    // Empty until RegistrySetReadOnlyHiveFolder sets it, and so is the next one.
    std::string localMachineFolder;
    std::string classesRootFolder;
};

// Never destroyed: keys may still be used and closed while the process exits.
HandleTable& Handles()
{
    static HandleTable* s_Table = new HandleTable();
    return *s_Table;
}

// What a key names, copied out so a handle closed on another thread cannot
// pull the strings away from under a call.
struct KeyInfo
{
    std::string folder;  // empty: a hive with nothing in it
    std::string storeRoot;
    REGSAM access = 0;
    bool readOnly = true;
    bool predefined = false;
    bool hiveRoot = false;
};

LONG LookupKey(HKEY key, KeyInfo& info)
{
    if (key == HKEY_CURRENT_USER)
    {
        std::string root;
        if (!GetUserStoreRoot(root))
            return ERROR_PATH_NOT_FOUND;
        // A store root of "/r" gives "/r/HKEY_CURRENT_USER". The folder need not exist yet, which
        // is why hiveRoot is set.
        info.folder = root + "/HKEY_CURRENT_USER";
        info.storeRoot = root;
        info.access = KEY_ALL_ACCESS;
        info.readOnly = false;
        info.predefined = true;
        info.hiveRoot = true;
        return ERROR_SUCCESS;
    }
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
    {
        // storeRoot stays empty for these hives: nothing is written to them, so there is no store
        // to lock.
        info.folder = key == HKEY_LOCAL_MACHINE ? table.localMachineFolder : table.classesRootFolder;
        info.access = KEY_READ;
        info.readOnly = true;
        info.predefined = true;
        info.hiveRoot = true;
        return ERROR_SUCCESS;
    }
    if (!key || table.open.find(key) == table.open.end())
        return ERROR_INVALID_HANDLE;
    // Copied while the table is locked. RegCloseKey takes the handle out under the same lock
    // before it deletes it, so the key cannot vanish half-way through.
    info.folder = key->folder;
    info.storeRoot = key->storeRoot;
    info.access = key->access;
    info.readOnly = key->readOnly;
    info.predefined = false;
    info.hiveRoot = key->hiveRoot;
    return ERROR_SUCCESS;
}

HKEY MakeHandle(const std::string& folder, const KeyInfo& base, REGSAM access)
{
    // The view flags pick a registry view and grant nothing, so they are dropped. The new handle
    // counts as the hive's root only if it names the very folder of a base that is one: opening
    // "Software" under the current user does not.
    HKEY key = new HKEY__{folder, base.storeRoot, access & ~kViewFlags, base.readOnly,
                          base.hiveRoot && folder == base.folder};
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    table.open.insert(key);
    return key;
}

bool IsEmpty(LPCSTR text)
{
    return !text || !*text;
}

// Why a key folder is missing: the key was deleted under an open handle, or
// the path names nothing.
LONG MissingKeyError(const KeyInfo& info)
{
    // If the base key's own folder is still there, it is the path below it that names nothing.
    return !info.hiveRoot && !IsFolder(info.folder) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
}

// Whether the reading calls may look at the key's values.
LONG CheckReadableKey(const KeyInfo& info)
{
    if (!(info.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    // A read-only hive with no folder set has no values to find.
    if (info.folder.empty())
        return ERROR_FILE_NOT_FOUND;
    // A hive's own folder appears with its first value; until then it is empty.
    if (!info.hiveRoot && !IsFolder(info.folder))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// The values of an existing key, for the reading calls.
LONG ReadKeyValues(const KeyInfo& info, ValueList& values)
{
    const LONG status = CheckReadableKey(info);
    if (status != ERROR_SUCCESS)
        return status;
    return ReadValues(info.folder, values);
}

// Lock, read again, change, write: a second process changing the same key at
// the same time waits for the lock and then sees this change.
template <typename Change>
LONG ChangeKeyValues(const KeyInfo& info, Change change)
{
    // Both are checked before the lock, so a call that may not write does not wait for another
    // process.
    if (info.readOnly || !(info.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    StoreLock lock(info.storeRoot);
    if (lock.GetResult() != ERROR_SUCCESS)
        return lock.GetResult();
    // Looked at under the lock, since another process may have deleted the key while this one
    // waited. Only a hive's own folder is made on demand; for another key that would bring a
    // deleted one back.
    if (!IsFolder(info.folder))
    {
        if (!info.hiveRoot)
            return ERROR_KEY_DELETED;
        bool created = false;
        const LONG result = MakeFolders(info.folder, created);
        if (result != ERROR_SUCCESS)
            return result;
    }
    ValueList values;
    LONG result = ReadValues(info.folder, values);
    if (result != ERROR_SUCCESS)
        return result;
    // An error from the change ends the call before anything is written, as when RegDeleteValueA
    // finds no such value.
    result = change(values);
    if (result != ERROR_SUCCESS)
        return result;
    return WriteValues(info.folder, values);
}

LONG CopyData(const ValueRecord& record, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    if (type)
        *type = record.type;
    const DWORD size = static_cast<DWORD>(record.data.size());
    // No buffer means the caller asks for the size or type only, which is a success.
    if (!data)
    {
        if (dataSize)
            *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (!dataSize)
        return ERROR_INVALID_PARAMETER;
    // For a 10-byte value and a 4-byte buffer the caller gets 10 in *dataSize and ERROR_MORE_DATA.
    // The buffer is left alone, but the type has been set by then.
    if (*dataSize < size)
    {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    memcpy(data, record.data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

bool ValueNameTooLong(LPCSTR name)
{
    if (!name)
        return false;
    size_t characters = 0;
    // The limit is in characters, not bytes, so UTF-8 continuation bytes (binary 10xxxxxx) are not
    // counted: the two bytes C3 A9 are one character, as only C3 adds to the count.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
        characters += (*c & 0xC0) != 0x80;
    return characters > kRegistryMaxValueNameLength;
}
} // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyInfo info;
    LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    // Refused at opening rather than at the first write. KEY_READ passes, while KEY_ALL_ACCESS
    // fails because it includes KEY_SET_VALUE.
    if (info.readOnly && (desired & kWriteRights))
        return ERROR_ACCESS_DENIED;
    std::string folder = info.folder;
    if (folder.empty())
    {
        // A hive without a folder can itself be opened, but has no keys below it.
        if (!IsEmpty(subKey))
            return ERROR_FILE_NOT_FOUND;
    }
    else
    {
        status = AppendSubKeyPath(folder, subKey);
        if (status != ERROR_SUCCESS)
            return status;
        // The hive's own key opens even before its folder exists; for other keys a missing folder
        // is an error.
        const bool hiveItself = info.hiveRoot && IsEmpty(subKey);
        if (!hiveItself && !IsFolder(folder))
            return MissingKeyError(info);
    }
    *result = MakeHandle(folder, info, desired);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired, SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    if (info.readOnly)
        return ERROR_ACCESS_DENIED;
    // An empty sub key just opens the same key again and creates nothing below it, so it needs no
    // right to create.
    if (!info.predefined && !IsEmpty(subKey) && !(info.access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    std::string folder = info.folder;
    status = AppendSubKeyPath(folder, subKey);
    if (status != ERROR_SUCCESS)
        return status;

    StoreLock lock(info.storeRoot);
    if (lock.GetResult() != ERROR_SUCCESS)
        return lock.GetResult();
    // Checked under the lock and before MakeFolders, so that a handle to a deleted key cannot be
    // used to create keys under it.
    if (!info.hiveRoot && !IsFolder(info.folder))
        return ERROR_KEY_DELETED;
    bool created = false;
    status = MakeFolders(folder, created);
    if (status != ERROR_SUCCESS)
        return status;
    *result = MakeHandle(folder, info, desired);
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined keys are not in the handle table; closing one does nothing and it stays usable.
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    HandleTable& table = Handles();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // The erase decides between two threads closing the same handle: one removes it and goes
        // on to delete it, the other gets ERROR_INVALID_HANDLE.
        if (!key || table.open.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    // The handle can no longer be looked up, and calls already under way work on their own KeyInfo
    // copies.
    delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key)
{
    // Any of the predefined keys flushes everything, not just its own hive; an open key flushes
    // its own folder.
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
    {
        FlushAllKeyValues();
        return ERROR_SUCCESS;
    }
    KeyInfo info;
    const LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    return FlushKeyValues(info.folder);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    status = CheckReadableKey(info);
    if (status != ERROR_SUCCESS)
        return status;
    ValueRecord record;
    bool found = false;
    // A null name stands for the value with the empty name, as it does when setting and deleting.
    status = ReadValue(info.folder, valueName ? valueName : "", record, found);
    if (status != ERROR_SUCCESS)
        return status;
    if (!found)
        return ERROR_FILE_NOT_FOUND;
    return CopyData(record, type, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    if ((!data && dataSize > 0) || ValueNameTooLong(valueName))
        return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    const LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    const std::string name = valueName ? valueName : "";
    // The length is given, so zero bytes inside the data are kept. Null data gets this far only
    // with size 0 and gives an empty value.
    const std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
    return ChangeKeyValues(info, [&](ValueList& values) {
        // An existing value is changed in its place in the list, and a new one goes to the end.
        if (ValueRecord* existing = values.Find(name))
        {
            existing->type = type;
            existing->data = bytes;
        }
        else
            values.records.push_back(ValueRecord{type, name, bytes});
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    KeyInfo info;
    const LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    const std::string name = valueName ? valueName : "";
    return ChangeKeyValues(info, [&](ValueList& values) {
        for (auto it = values.records.begin(); it != values.records.end(); ++it)
        {
            if (SameValueName(it->name, name))
            {
                values.records.erase(it);
                // Returns at once, because the erase has made the iterator invalid.
                return static_cast<LONG>(ERROR_SUCCESS);
            }
        }
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize)
{
    if (!name || !nameLength || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    ValueList values;
    // The list is read afresh for each index, so values added or deleted between two calls can
    // shift the ones still to come.
    status = ReadKeyValues(info, values);
    if (status != ERROR_SUCCESS)
        return status;
    if (index >= values.records.size())
        return ERROR_NO_MORE_ITEMS;
    const ValueRecord& record = values.records[index];
    // The size passed in counts the terminating zero, the length handed back does not: "Path"
    // needs at least 5 and returns 4. When it is too small, *nameLength is left as it was.
    if (record.name.size() + 1 > *nameLength)
        return ERROR_MORE_DATA;
    memcpy(name, record.name.c_str(), record.name.size() + 1);
    *nameLength = static_cast<DWORD>(record.name.size());
    // The name is already filled in here, even if the data then turns out not to fit.
    return CopyData(record, type, data, dataSize);
}

LSTATUS SHDeleteKeyA(HKEY key, LPCSTR subKey)
{
    // A name is required, so a call cannot delete the key it was given, nor a whole hive.
    if (IsEmpty(subKey))
        return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    LONG status = LookupKey(key, info);
    if (status != ERROR_SUCCESS)
        return status;
    if (info.readOnly)
        return ERROR_ACCESS_DENIED;
    std::string folder = info.folder;
    status = AppendSubKeyPath(folder, subKey);
    if (status != ERROR_SUCCESS)
        return status;
    StoreLock lock(info.storeRoot);
    if (lock.GetResult() != ERROR_SUCCESS)
        return lock.GetResult();
    // Tested under the lock, so a key removed by another process in the meantime is reported as
    // missing.
    if (!IsFolder(folder))
        return MissingKeyError(info);
    return RemoveKeyFolder(info.storeRoot, folder);
}

bool RegistrySetReadOnlyHiveFolder(HKEY hive, const char* folder)
{
    // The current user's hive is not set here; its folder comes from the user's store.
    if (hive != HKEY_LOCAL_MACHINE && hive != HKEY_CLASSES_ROOT)
        return false;
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    std::string& slot = hive == HKEY_LOCAL_MACHINE ? table.localMachineFolder : table.classesRootFolder;
    // Null empties the hive again. Handles opened earlier hold their own copy of the path and stay
    // with the old folder.
    slot = folder ? folder : "";
    return true;
}
