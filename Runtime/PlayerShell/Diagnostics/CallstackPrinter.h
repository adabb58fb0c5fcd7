#pragma once
// Turns a thread's context into readable call-stack lines: function, source
// file and line where symbols tell them, the module otherwise, and managed
// frames as the scripting runtime names them. The text goes through the
// report operations, so a subclass decides where it lands.

#include "Platform/Windows/WinException.h"

#include <cstdint>

struct SymbolEngine;

struct CallstackFrameEntry
{
    static constexpr size_t kTextCapacity = 2048;
    uint64_t address = 0;
    char name[kTextCapacity] = {};
    char undecoratedName[kTextCapacity] = {};
    char undecoratedFullName[kTextCapacity] = {};
    uint64_t offsetFromSymbol = 0;
    DWORD lineNumber = 0;
    DWORD lineDisplacement = 0;
    char lineFileName[kTextCapacity] = {};
    char moduleName[kTextCapacity] = {};
    char loadedImageName[kTextCapacity] = {};
};

class CallstackPrinter
{
public:
    // Read the module files' versions (none on this system, reported as zeros).
    static constexpr int kOptionModuleVersions = 0x08;
    // Build the debug-file search path from the user path and the executable's folder.
    static constexpr int kOptionSearchPath = 0x10;
    static constexpr int kOptionAll = 0x3F;
    static constexpr int kMaximumFrames = 100;

    CallstackPrinter(int options, const char* userSymbolPath);
    virtual ~CallstackPrinter();
    CallstackPrinter(const CallstackPrinter&) = delete;
    CallstackPrinter& operator=(const CallstackPrinter&) = delete;

    bool LoadSymbolModules();
    // False when the symbol engine cannot start.
    bool PrintCallstack(const CONTEXT* context);

protected:
    virtual void ReportSymbolSetup(const char* searchPath, int symbolOptions, const char* userName);
    virtual void ReportModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size, int result,
                              const char* symbolType, const char* loadedImageName);
    virtual void ReportFrame(int kind, const CallstackFrameEntry& entry);
    virtual void ReportError(const char* function, DWORD errorCode, uint64_t address);
    // Standard error, where a debugger watching the process sees it.
    virtual void Output(const char* text);

private:
    static void OnModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size, int result,
                         void* user);

    SymbolEngine* m_Engine = nullptr;
    bool m_ModulesLoaded = false;
    int m_Options;
    char* m_UserSymbolPath = nullptr;
};

// The player's crash path: prints the faulting thread's call stack into the log.
void PrintCrashCallstack(const EXCEPTION_POINTERS* exception);
