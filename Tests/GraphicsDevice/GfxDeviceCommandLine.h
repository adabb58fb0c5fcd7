#pragma once
// A test's command line for device selection: the options given (after the
// program name) become the process's arguments, and the device options are
// read again from them.

#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"

#include <string>
#include <vector>

inline void UseGfxCommandLine(std::vector<std::string> options)
{
    // SetupArgv keeps the pointers, so the vector outlives every test.
    static std::vector<std::string> arguments;
    static std::vector<const char*> argv;
    arguments = std::move(options);
    arguments.insert(arguments.begin(), "player");
    argv.clear();
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    SetupArgv(static_cast<int>(argv.size()), argv.data());
    ResetGfxDeviceOptions();
    ParseGfxDeviceOptions();
}
