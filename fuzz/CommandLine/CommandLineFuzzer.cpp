// The player's command line: the input is the argument vector, arguments
// separated by NUL bytes, after the program path. It goes through the start-up
// parse and then every option query the subsystems make.
//
// "-single-instance" and "-cleanedLogFile" are dropped: they reach other
// processes and create files, which a fuzzer must not do; their parsing is
// the same option lookup as every other's.

#include "Runtime/PlayerShell/CommandLine/ParseCommandLine.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// The process's argument vector must outlive every query: it lives until the next input.
std::vector<std::string> s_Arguments;
std::vector<const char*> s_Pointers;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    s_Arguments.assign(1, "/opt/game/ZarvoPlayer");
    std::string current;
    for (size_t i = 0; i <= size; ++i)
    {
        if (i < size && data[i] != 0)
        {
            current += static_cast<char>(data[i]);
            continue;
        }
        if (current != "-single-instance" && current != "-cleanedLogFile")
            s_Arguments.push_back(current);
        current.clear();
    }
    s_Pointers.clear();
    for (const std::string& argument : s_Arguments)
        s_Pointers.push_back(argument.c_str());
    s_Pointers.push_back(nullptr);

    GetPlayerCommandLineSettings() = PlayerCommandLineSettings();
    ParseCommandLine(static_cast<int>(s_Arguments.size()), s_Pointers.data());

    for (const char* name : {"logfile", "screen-width", "monitor", "adapter", "force-opengl", "batchmode", ""})
    {
        HasCommandLineOption(name);
        GetCommandLineOptionValue(name);
        GetCommandLineOptionValues(name);
    }
    IsHumanControllingUs();
    return 0;
}
