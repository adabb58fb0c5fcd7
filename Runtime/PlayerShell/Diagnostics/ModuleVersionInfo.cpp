/*
 * Reads a file's version resource once, in the constructor, and keeps copies of its numbers and
 * texts. The raw block is loaded first, then the fixed version record and the three strings are
 * taken from it, and m_Valid is set last. The text getters go through CopyText, which depends on
 * m_Valid, so an early return in the constructor makes them report failure.
 */
#include "Runtime/PlayerShell/Diagnostics/ModuleVersionInfo.h"

#include "Platform/Windows/WinVersion.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstdio>
#include <cstring>

namespace
{
// Each 32-bit half holds two 16-bit parts, the higher one first: 0x00020005 and 0x00010003 give
// 2.5.1.3.
ModuleVersion SplitVersion(DWORD mostSignificant, DWORD leastSignificant)
{
    return ModuleVersion{static_cast<uint16_t>(mostSignificant >> 16), static_cast<uint16_t>(mostSignificant & 0xFFFF),
                         static_cast<uint16_t>(leastSignificant >> 16),
                         static_cast<uint16_t>(leastSignificant & 0xFFFF)};
}
} // namespace

ModuleVersionInfo::ModuleVersionInfo(const char16_t* fileName)
    : m_VersionBlock(nullptr)
    , m_FileVersion()
    , m_ProductVersion()
    , m_FileFlags(0)
    , m_FileOS(0)
    , m_FileType(0)
    , m_FileSubtype(0)
    , m_FileName()
    , m_CompanyName()
    , m_ProductName()
    , m_FileDescription()
    , m_Valid(false)
{
    if (!fileName || !*fileName)
        return;
    size_t length = 0;
    // Stops at 1039 characters; the array was zeroed in the initializer list, so the copied name
    // is terminated.
    while (fileName[length] && length < kTextCapacity - 1)
        ++length;
    memcpy(m_FileName, fileName, length * sizeof(char16_t));

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(m_FileName, &handle);
    if (size == 0)
        return;
    // The extra zero byte ends a string that reaches the very end of the block.
    m_VersionBlock = static_cast<char*>(ZARVO_MALLOC(kMemDefault, size + 1));
    memset(m_VersionBlock, 0, size + 1);
    // The block stays allocated on this return; the destructor frees it.
    if (!GetFileVersionInfoW(m_FileName, handle, size, m_VersionBlock))
        return;

    void* fixed = nullptr;
    UINT fixedLength = 0;
    // The fixed record is optional. Without it the versions and flags stay zero, but the strings
    // are still read and the object still becomes valid.
    if (VerQueryValueA(m_VersionBlock, "\\", &fixed, &fixedLength) && fixed &&
        fixedLength >= sizeof(VS_FIXEDFILEINFO))
    {
        VS_FIXEDFILEINFO info;
        memcpy(&info, fixed, sizeof(info));
        m_FileVersion = SplitVersion(info.dwFileVersionMS, info.dwFileVersionLS);
        m_ProductVersion = SplitVersion(info.dwProductVersionMS, info.dwProductVersionLS);
        m_FileFlags = info.dwFileFlags;
        m_FileOS = info.dwFileOS;
        m_FileType = info.dwFileType;
        m_FileSubtype = info.dwFileSubtype;
    }
    // A missing string is not an error: its member is left empty and the getter still returns
    // true.
    GetStringValue("CompanyName", m_CompanyName);
    GetStringValue("FileDescription", m_FileDescription);
    GetStringValue("ProductName", m_ProductName);
    m_Valid = true;
}

ModuleVersionInfo::~ModuleVersionInfo()
{
    if (m_VersionBlock)
        ZARVO_FREE(m_VersionBlock, kMemDefault);
}

// Looks the value up under the first language and code page pair of the translation table: 0x0409
// and 0x04b0 lead to "\StringFileInfo\040904b0\CompanyName". text must have room for kTextCapacity
// characters and is left empty on failure.
bool ModuleVersionInfo::GetStringValue(const char* valueName, char* text) const
{
    text[0] = '\0';
    void* translation = nullptr;
    UINT translationLength = 0;
    // One pair takes 4 bytes, two 16-bit numbers; anything shorter cannot name a string table.
    if (!VerQueryValueA(m_VersionBlock, "\\VarFileInfo\\Translation", &translation, &translationLength) ||
        !translation || translationLength < 4)
        return false;
    uint16_t languageAndCodePage[2];
    memcpy(languageAndCodePage, translation, sizeof(languageAndCodePage));
    char block[256];
    snprintf(block, sizeof(block), "\\StringFileInfo\\%04x%04x\\%s", languageAndCodePage[0], languageAndCodePage[1],
             valueName);
    void* value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueA(m_VersionBlock, block, &value, &valueLength) || !value)
        return false;
    const size_t length = strnlen(static_cast<const char*>(value), kTextCapacity - 1);
    memcpy(text, value, length);
    text[length] = '\0';
    return true;
}

bool ModuleVersionInfo::CopyText(const char* text, char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return false;
    // Cleared before the validity test, so callers that ignore the result still get an empty
    // string.
    memset(buffer, 0, size);
    if (!m_Valid)
        return false;
    // At most size - 2 characters; the zeroed buffer ends every copy.
    const size_t room = size >= 2 ? size - 2 : 0;
    // A 200-byte buffer receives at most 198 characters, and one of 1 or 2 bytes stays empty.
    memcpy(buffer, text, strnlen(text, room));
    return true;
}

bool ModuleVersionInfo::GetCompanyName(char* buffer, size_t size) const
{
    return CopyText(m_CompanyName, buffer, size);
}

bool ModuleVersionInfo::GetProductName(char* buffer, size_t size) const
{
    return CopyText(m_ProductName, buffer, size);
}

bool ModuleVersionInfo::GetFileDescription(char* buffer, size_t size) const
{
    return CopyText(m_FileDescription, buffer, size);
}
