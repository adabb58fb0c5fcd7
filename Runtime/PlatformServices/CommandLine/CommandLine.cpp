/*
 * Keeps a pointer to the process's arguments and answers option queries by scanning them afresh on
 * each call. SetupArgv has to run first: until then the count is 0 and no option is found. Batch
 * mode and automation are looked up once there and kept as flags.
 */
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"

#include <cstring>

namespace
{
int s_Argc = 0;
const char* const* s_Argv = nullptr;
bool s_BatchMode = false;
bool s_Automated = false;

// The index of the first argument that is "-" + name, or -1.
int FindOption(const EngineString& name)
{
    for (int i = 0; i < s_Argc; ++i)
    {
        const char* argument = s_Argv[i];
        // Exactly one dash is skipped, so "-logfile" matches "logfile", while "--logfile" and
        // "-logfile=x" do not.
        if (argument && argument[0] == '-' && name.compare(argument + 1) == 0)
            return i;
    }
    return -1;
}
} // namespace

void SetupArgv(int argc, const char* const* argv)
{
    // A null vector forces the count to 0, which keeps the scanning loops from indexing it.
    s_Argc = argv ? argc : 0;
    s_Argv = argv;
    // The lookup reads the two statics above, so they must be stored first.
    s_BatchMode = HasCommandLineOption("batchmode");
    s_Automated = HasCommandLineOption("automated");
}

int GetArgc()
{
    return s_Argc;
}

const char* const* GetArgv()
{
    return s_Argv;
}

bool IsBatchMode()
{
    return s_BatchMode;
}

bool IsAutomated()
{
    return s_Automated;
}

bool IsHumanControllingUs()
{
    return !s_BatchMode && !s_Automated;
}

bool HasCommandLineOption(const EngineString& name)
{
    return FindOption(name) >= 0;
}

EngineStringArray GetCommandLineOptionValues(const EngineString& name)
{
    EngineStringArray values;
    const int option = FindOption(name);
    if (option < 0)
        return values;
    for (int i = option + 1; i < s_Argc; ++i)
    {
        const char* argument = s_Argv[i];
        // For "-a x y -b z", option "a" yields x and y. An empty argument does not stop the loop
        // and counts as a value.
        if (!argument || argument[0] == '-')
            break;
        values.push_back(EngineString(argument));
    }
    return values;
}

EngineString GetCommandLineOptionValue(const EngineString& name)
{
    EngineStringArray values = GetCommandLineOptionValues(name);
    return values.empty() ? EngineString() : values[0];
}

PlayerCommandLineSettings& GetPlayerCommandLineSettings()
{
    static PlayerCommandLineSettings settings;
    return settings;
}
