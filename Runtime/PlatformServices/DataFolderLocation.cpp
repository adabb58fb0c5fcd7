/*
 * Chooses folders by probing the disk in order of preference. GetMonoFolder starts from the stored
 * data folder, so SetDataFolder must have run before it.
 */
#include "Runtime/PlatformServices/DataFolderLocation.h"

#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

EngineString FindDataFolder(const EngineString& executablePath)
{
    EngineString named = StripPathExtension(executablePath);
    named += "_Data";
    // The folder alone is not enough: without the main data file inside, the search moves on to
    // "Data".
    if (IsFileCreated(JoinPath(named, kMainDataFileName)))
        return named;
    const EngineString beside = JoinPath(GetParentPath(executablePath), "Data");
    if (IsFileCreated(JoinPath(beside, kMainDataFileName)))
        return beside;
    return EngineString();
}

EngineString GetMonoFolder()
{
    const EngineString mono = JoinPath(GetDataFolder(), "Mono");
    const EngineString x64 = JoinPath(mono, "x86_64");
    if (IsDirectoryCreated(x64))
        return x64;
    const EngineString x86 = JoinPath(mono, "x86");
    if (IsDirectoryCreated(x86))
        return x86;
    // This last choice is not probed, so the returned folder may not exist.
    return mono;
}
