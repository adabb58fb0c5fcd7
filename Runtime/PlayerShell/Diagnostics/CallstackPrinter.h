#pragma once
// Turns a thread's context into readable call-stack lines: function, source
// file and line where symbols tell them, the module otherwise, and managed
// frames as the scripting runtime names them. The text goes through the
// report operations, so a subclass decides where it lands.

#include "Platform/Windows/WinException.h"

#include <cstdint>

struct SymbolEngine;
class CallstackPrinter;

// The symbol library's session for one printer: libdw opened at run time with
// its entry points resolved by name, and the process's modules registered one
// at a time, from the loader's module list or, where that gives none, from
// the maps.
class DbgHelpLoader
{
public:
    explicit DbgHelpLoader(CallstackPrinter& printer) : m_Printer(printer) {}
    ~DbgHelpLoader();
    DbgHelpLoader(const DbgHelpLoader&) = delete;
    DbgHelpLoader& operator=(const DbgHelpLoader&) = delete;

    // False when libdw cannot be used (missing, or without a required entry point).
    bool Init(const char* searchPath);
    // Registers the loader's modules; true when it visited at least one.
    bool EnumModulesToolhelp();
    // Registers the modules the maps list; a refused one is reported through
    // the printer's ReportError ("LoadModule", result). True when it visited one.
    bool EnumModulesPsapi();
    // 0 when registered, else the library's error code; reported through the printer.
    DWORD LoadModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size);
    // The module holding address: its name, image and symbol type text.
    bool GetModuleInfo(uint64_t address, char* moduleName, size_t nameCapacity, char* imageName, size_t imageCapacity,
                       const char** symbolType);

    SymbolEngine* Engine() const { return m_Engine; }

    // Test switch: the loader's module list gives nothing, as where the
    // first source is unavailable.
    static void SetModuleListDisabledForTests(bool disabled);

private:
    static bool VisitToolhelp(const char* path, uint64_t base, uint64_t size, void* user);
    static bool VisitPsapi(const char* path, uint64_t base, uint64_t size, void* user);

    CallstackPrinter& m_Printer;
    SymbolEngine* m_Engine = nullptr;
};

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
    // Read each module file's version (the numbers after ".so." in its name).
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
    // version: the file's four version parts, most significant first (all 0: none read).
    virtual void ReportModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size, int result,
                              const char* symbolType, const char* loadedImageName, const uint16_t version[4]);
    virtual void ReportFrame(int kind, const CallstackFrameEntry& entry);
    virtual void ReportError(const char* function, DWORD errorCode, uint64_t address);
    // Standard error, where a debugger watching the process sees it.
    virtual void Output(const char* text);

private:
    friend class DbgHelpLoader;

    DbgHelpLoader* m_Loader = nullptr;
    bool m_ModulesLoaded = false;
    int m_Options;
    char* m_UserSymbolPath = nullptr;
};

// The player's crash path: prints the faulting thread's call stack into the log.
void PrintCrashCallstack(const EXCEPTION_POINTERS* exception);
