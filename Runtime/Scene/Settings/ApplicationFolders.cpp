/*
 * Works out the folders an application reads from and writes to, and moves finished temporary
 * files to their destination. The persistent and cache paths share one helper, which appends
 * cleaned company and product names to a system folder and creates the result when needed; an
 * empty string signals failure.
 */
#include "Runtime/Scene/Settings/ApplicationFolders.h"

#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

namespace
{
// Letters, digits and white space of the "C" locale; any byte with the top bit set fails.
bool IsFolderNameByte(unsigned char byte)
{
    // The range '\t' to '\r' covers the five control white-space bytes 9 to 13. An underscore is
    // not accepted, which matters to the legacy variant below.
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The company folder under base: the legacy name when that folder exists, else
// the current one, created when missing.
EngineString GetUserFolder(const EngineString& base)
{
    if (base.empty())
        return EngineString();
    EngineString folder = JoinPath(base, GetCompanyFolderName(true));
    if (!IsDirectoryCreated(folder))
        folder = JoinPath(base, GetCompanyFolderName(false));
    // Creation is tried only for the current name, since a legacy folder that exists passes the
    // first test.
    if (!IsDirectoryCreated(folder) && !CreateDirectoryRecursive(folder))
        return EngineString();
    return folder;
}
} // namespace

EngineString SanitiseFolderName(const EngineString& name)
{
    EngineString result(name);
    for (char& byte : result)
        if (!IsFolderNameByte(static_cast<unsigned char>(byte)))
            byte = '_';
    return result;
}

// Overwrites the byte after each rejected one, so "A.B" becomes "A._", and a rejected last byte
// changes nothing. Existing folders are found only if this result stays exactly the same.
EngineString SanitiseFolderNameLegacy(const EngineString& name)
{
    EngineString result(name);
    // Runs backwards so each byte is tested before it can be overwritten; forwards, a written '_'
    // would be rejected in turn and spread to the end.
    for (size_t i = result.size(); i-- > 0;)
        if (!IsFolderNameByte(static_cast<unsigned char>(result[i])) && i + 1 < result.size())
            result[i + 1] = '_';
    return result;
}

EngineString GetCompanyFolderName(bool legacy)
{
    EngineString company;
    EngineString product;
    // Without settings both names stay empty.
    if (const PlayerSettings* settings = GetPlayerSettings())
    {
        company = settings->GetCompanyName();
        product = settings->GetProductName();
    }
    if (legacy)
        return JoinPath(SanitiseFolderNameLegacy(company), SanitiseFolderNameLegacy(product));
    return JoinPath(SanitiseFolderName(company), SanitiseFolderName(product));
}

EngineString GetDataPath()
{
    return GetDataFolder();
}

EngineString GetStreamingAssetsPath()
{
    return JoinPath(GetDataFolder(), "StreamingAssets");
}

EngineString GetPersistentDataPath()
{
    return GetUserFolder(GetLocalAppDataLowFolder());
}

EngineString GetTemporaryCachePath()
{
    return GetUserFolder(GetTempFolder());
}

bool MoveTemporaryFileIntoPlace(const EngineString& from, const EngineString& to)
{
    if (!MoveFileToPath(from, to))
        return false;
    // Runs only after the move, because it addresses the file by its new path.
    SetFileFlags(to, kFileFlagTemporary, 0);
    return true;
}
