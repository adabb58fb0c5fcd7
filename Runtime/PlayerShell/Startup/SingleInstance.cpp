/*
 * Turns the executable's path into a name and hands it to the start-up hook that looks for another
 * instance; an empty hook means starting anyway.
 */
#include "Runtime/PlayerShell/Startup/SingleInstance.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"

namespace
{
constexpr size_t kSingleInstanceNameLength = 30;

bool IsAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

EngineString MakeSingleInstanceName(const EngineString& executablePath)
{
    // The end of the path is kept, where the file name sits: a 42-character path loses its first
    // 12 characters.
    EngineString name = executablePath.size() > kSingleInstanceNameLength
                            ? executablePath.substr(executablePath.size() - kSingleInstanceNameLength)
                            : executablePath;
    // Replacing one byte by one keeps the length: "C:\My Game\a.exe" becomes "C--My-Game-a-exe".
    for (char& c : name)
        if (!IsAsciiAlphanumeric(c))
            c = '-';
    return name;
}

bool CheckSingleInstance(const EngineString& executablePath)
{
    PlayerStartupHooks& hooks = GetPlayerStartupHooks();
    if (!hooks.activateOtherInstance)
    {
        PrintConsole("The single-instance check is not part of this player build; starting anyway.\n");
        return false;
    }
    return hooks.activateOtherInstance(MakeSingleInstanceName(executablePath));
}
