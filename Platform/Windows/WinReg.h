#pragma once
// The slice of the Windows registry API the engine calls (narrow "A" forms
// only; narrow text is UTF-8 here), over a store of files.
//
// Where the store lives: the current user's hive is the folder
// "zarvo-registry/HKEY_CURRENT_USER" in the user's configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config), looked up
// at every call. Each key is a folder, named after the key with its letters
// folded to lower case (key and value names compare without regard to the case
// of A-Z, as on Windows) and every byte that could leave the folder or hide
// the entry ("/", "%", "~", control bytes, a leading ".") written as %XX; a
// name whose encoding would not fit a file name is cut and given a hash. A
// key's values live in the one file ".values" of its folder, with their
// Windows types and bytes. Names can therefore never reach outside the store,
// whatever a game or a script passes: "..", "/" or "C:\" are plain key names.
//
// Writes are atomic and safe against other processes: every change takes the
// store's file lock, reads the key's values again, writes the new set to a
// temporary file and renames it over the old one, so a killed process never
// leaves a partial set. As on Windows, changes reach the disk lazily: once
// writes pause for kRegistryLazyFlushDelayMilliseconds, at RegFlushKey, and
// when the process exits; only a power loss before then can lose them. A values
// file that cannot be parsed (damaged outside the engine) is read as far as it
// is whole; the next write keeps the damaged file as ".values.damaged" and
// goes on with what was readable.
//
// The machine-wide hives (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) are read-only
// and empty until RegistrySetReadOnlyHiveFolder gives one a folder of the same
// layout. Errors are returned as Windows error codes, as the registry API
// returns them (not through GetLastError). Nothing in this layer logs.

#include "Platform/Windows/WinKernel.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;

// The predefined keys, with the values Windows gives them.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))

// Value types. The store keeps the type and the bytes exactly as given; it
// never checks that the bytes fit the type (nor does Windows).
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights. Reading values needs KEY_QUERY_VALUE, writing and deleting
// them KEY_SET_VALUE, creating subkeys through a handle KEY_CREATE_SUB_KEY.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
// A 64-bit process sees one registry view, the 64-bit one: both flags are
// accepted and change nothing.
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Limits of Windows: a key name (one part of a path) has at most 255
// characters, a value name at most 16383. Longer names fail with
// ERROR_INVALID_PARAMETER.
constexpr DWORD kRegistryMaxKeyNameLength = 255;
constexpr DWORD kRegistryMaxValueNameLength = 16383;

// Subkey paths: parts separated by "\"; a trailing "\" is allowed, a leading
// one or an empty part fails with ERROR_BAD_PATHNAME. An empty or null subkey
// names the key itself. Keys are closed with RegCloseKey (closing a predefined
// key does nothing).
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Opens the key, creating it and every missing parent, with KEY_ALL_ACCESS.
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
// The same with the access asked for; only REG_OPTION_NON_VOLATILE keys exist.
// The class and the security attributes are ignored.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                        SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// Pushes the key's changes to the disk before it returns (every key's, for a
// predefined key).
LSTATUS RegFlushKey(HKEY key);
constexpr DWORD kRegistryLazyFlushDelayMilliseconds = 1000;

// A null or empty value name is the key's default value. Without data the
// size (and type) alone is returned; a buffer too small gives ERROR_MORE_DATA
// with the size needed.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Creates or replaces the value. A value that keeps its name keeps the case
// it was first written with.
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
// The value at index (in the order the values were first written).
// nameLength holds the buffer's size in characters (terminator included) and
// receives the name's length without it. ERROR_NO_MORE_ITEMS past the last one.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);

// Deletes the subkey with all its values and subkeys. A null or empty subkey
// is refused (ERROR_INVALID_PARAMETER): this never empties the key it is given.
// Symbolic links inside the store are removed as links, never followed. A
// handle still open on a deleted key fails its writes with ERROR_KEY_DELETED.
LSTATUS SHDeleteKeyA(HKEY key, LPCSTR subKey);

// Not Windows: points a read-only hive (HKEY_LOCAL_MACHINE or
// HKEY_CLASSES_ROOT) at a folder laid out as the store is (a hive folder such
// as ".../zarvo-registry/HKEY_CURRENT_USER" of another store); null or empty
// makes it empty again. Returns false for any other key.
bool RegistrySetReadOnlyHiveFolder(HKEY hive, const char* folder);
