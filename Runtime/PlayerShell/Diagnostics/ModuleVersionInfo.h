#pragma once
// The version resource of an executable file: its file and product versions
// and its company, product and description texts (the crash report's module
// list, the display driver's version).
//
// Linux executables carry no version resource, so here every object is
// invalid: its texts read as empty (the accessors answer false) and its
// versions as zeros, as for a Windows file without version information.
//
//   ModuleVersionInfo info(path);
//   char company[200];
//   if (info.GetCompanyName(company, sizeof(company))) ...

#include <cstddef>
#include <cstdint>

struct ModuleVersion
{
    uint16_t major;
    uint16_t minor;
    uint16_t build;
    uint16_t privatePart;
};

class ModuleVersionInfo
{
public:
    static constexpr size_t kTextCapacity = 1040;

    // The file name (UTF-16) may be null or empty.
    explicit ModuleVersionInfo(const char16_t* fileName);
    ~ModuleVersionInfo();
    ModuleVersionInfo(const ModuleVersionInfo&) = delete;
    ModuleVersionInfo& operator=(const ModuleVersionInfo&) = delete;

    bool IsValid() const { return m_Valid; }
    const char16_t* GetFileName() const { return m_FileName; }
    ModuleVersion GetFileVersion() const { return m_FileVersion; }
    ModuleVersion GetProductVersion() const { return m_ProductVersion; }
    uint32_t GetFileFlags() const { return m_FileFlags; }
    uint32_t GetFileOS() const { return m_FileOS; }
    uint32_t GetFileType() const { return m_FileType; }
    uint32_t GetFileSubtype() const { return m_FileSubtype; }

    // Zero the whole buffer; when the information is valid copy at most
    // size - 2 characters of the text (always zero-terminated) and return true.
    bool GetCompanyName(char* buffer, size_t size) const;
    bool GetProductName(char* buffer, size_t size) const;
    bool GetFileDescription(char* buffer, size_t size) const;

private:
    bool GetStringValue(const char* valueName, char* text) const;
    bool CopyText(const char* text, char* buffer, size_t size) const;

    char* m_VersionBlock;
    ModuleVersion m_FileVersion;
    ModuleVersion m_ProductVersion;
    uint32_t m_FileFlags;
    uint32_t m_FileOS;
    uint32_t m_FileType;
    uint32_t m_FileSubtype;
    char16_t m_FileName[kTextCapacity];
    char m_CompanyName[kTextCapacity];
    char m_ProductName[kTextCapacity];
    char m_FileDescription[kTextCapacity];
    bool m_Valid;
};
