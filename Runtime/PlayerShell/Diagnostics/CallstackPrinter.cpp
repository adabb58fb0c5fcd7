#include "Runtime/PlayerShell/Diagnostics/CallstackPrinter.h"

#include "Platform/Windows/WinDbgHelp.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Mono/MonoFunctions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// Frame texts run to 2047 characters each; a line holds a few of them.
constexpr size_t kLineCapacity = 3 * 2048;
constexpr size_t kSearchPathCapacity = 4096;

void CopyText(const char* text, char* buffer, size_t capacity)
{
    const size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length)
        memcpy(buffer, text, length);
    buffer[length] = '\0';
}

void Append(char* path, const char* element)
{
    if (!element || !element[0])
        return;
    const size_t used = strlen(path);
    const size_t separator = used ? 1 : 0;
    const size_t length = strlen(element);
    // A folder cut short would name another one: one that does not fit is left out.
    if (used + separator + length >= kSearchPathCapacity)
        return;
    if (separator)
        path[used] = ':';
    memcpy(path + used + separator, element, length + 1);
}

const char* SymbolTypeText(SymbolKind kind)
{
    switch (kind)
    {
    case SymbolKind::None:
        return "-nosymbols-";
    case SymbolKind::Exported:
        return "-exported-";
    case SymbolKind::Debug:
        return "DIA";
    }
    return "-unknown-";
}
} // namespace

CallstackPrinter::CallstackPrinter(int options, const char* userSymbolPath) : m_Options(options)
{
    if (userSymbolPath)
    {
        m_UserSymbolPath = strdup(userSymbolPath);
        m_Options |= kOptionSearchPath;
    }
}

CallstackPrinter::~CallstackPrinter()
{
    SymCleanup(m_Engine);
    free(m_UserSymbolPath);
}

bool CallstackPrinter::LoadSymbolModules()
{
    if (m_ModulesLoaded)
        return true;
    char searchPath[kSearchPathCapacity] = "";
    if (m_Options & kOptionSearchPath)
    {
        // libdw's debug-file path: relative elements are looked up beside each module.
        Append(searchPath, m_UserSymbolPath);
        Append(searchPath, ".debug");
        char executable[kSearchPathCapacity];
        const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
        if (length > 0)
        {
            executable[length] = '\0';
            if (char* slash = strrchr(executable, '/'))
            {
                *slash = '\0';
                Append(searchPath, executable);
            }
        }
        Append(searchPath, "/usr/lib/debug");
        // The empty element (beside the module itself) must lead.
        const size_t used = strnlen(searchPath, sizeof(searchPath) - 2);
        memmove(searchPath + 1, searchPath, used);
        searchPath[0] = ':';
        searchPath[used + 1] = '\0';
    }
    if (!m_Engine)
        m_Engine = SymInitialize(searchPath[0] ? searchPath : nullptr);
    if (!m_Engine)
    {
        ReportError("Error while initializing dbghelp.dll", 0, 0);
        return false;
    }
    char user[256];
    if (!GetProcessUserName(user, sizeof(user)))
        user[0] = '\0';
    ReportSymbolSetup(SymGetSearchPath(m_Engine), m_Options, user);
    m_ModulesLoaded = SymLoadProcessModules(m_Engine, OnModule, this) > 0;
    return m_ModulesLoaded;
}

void CallstackPrinter::OnModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size,
                                int result, void* user)
{
    CallstackPrinter& printer = *static_cast<CallstackPrinter*>(user);
    SymbolKind kind = SymbolKind::None;
    char name[256];
    char image[kLineCapacity];
    const bool known = SymGetModuleInfo64(printer.m_Engine, base, name, sizeof(name), image, sizeof(image), &kind);
    printer.ReportModule(imagePath, moduleName, base, size, result, known ? SymbolTypeText(kind) : "-unknown-",
                         known ? image : "");
}

bool CallstackPrinter::PrintCallstack(const CONTEXT* context)
{
    if (!LoadSymbolModules())
        return false;
    uint64_t frames[kMaximumFrames];
    const int count = StackWalk64(context, frames, kMaximumFrames);
    // One entry, reused: the crash path runs on a small signal stack.
    static CallstackFrameEntry entry;
    for (int i = 0; i < count; ++i)
    {
        entry = CallstackFrameEntry();
        entry.address = frames[i];
        // A return address points past its call; the call's own line is the one before.
        const uint64_t lookup = i == 0 ? frames[i] : frames[i] - 1;
        int misses = 0;
        if (SymGetSymFromAddr64(m_Engine, lookup, entry.name, sizeof(entry.name), &entry.offsetFromSymbol))
        {
            if (i > 0)
                ++entry.offsetFromSymbol;
            UnDecorateSymbolName(entry.name, entry.undecoratedFullName, sizeof(entry.undecoratedFullName),
                                 entry.undecoratedName, sizeof(entry.undecoratedName));
        }
        else
            ++misses;
        if (!SymGetLineFromAddr64(m_Engine, lookup, entry.lineFileName, sizeof(entry.lineFileName), &entry.lineNumber,
                                  &entry.lineDisplacement))
            ++misses;
        SymbolKind kind;
        if (!SymGetModuleInfo64(m_Engine, lookup, entry.moduleName, sizeof(entry.moduleName), entry.loadedImageName,
                                sizeof(entry.loadedImageName), &kind))
            ++misses;
        if (misses == 3 && mono_pmip)
        {
            // Code the runtime compiled lives in no module; the runtime names it.
            if (char* description = mono_pmip(reinterpret_cast<void*>(frames[i])))
            {
                CopyText("Mono JIT code", entry.moduleName, sizeof(entry.moduleName));
                CopyText(description, entry.name, sizeof(entry.name));
                if (g_free)
                    g_free(description);
            }
        }
        ReportFrame(1, entry);
    }
    return true;
}

void CallstackPrinter::ReportSymbolSetup(const char* searchPath, int symbolOptions, const char* userName)
{
    char line[kLineCapacity];
    snprintf(line, sizeof(line), "SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n", searchPath,
             symbolOptions, userName);
    Output(line);
}

void CallstackPrinter::ReportModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size,
                                    int result, const char* symbolType, const char* loadedImageName)
{
    char line[kLineCapacity];
    snprintf(line, sizeof(line), "%s:%s (0x%016llx), size: %llu (result: %d), SymType: '%s', PDB: '%s'\n", imagePath,
             moduleName, static_cast<unsigned long long>(base), static_cast<unsigned long long>(size), result, symbolType,
             loadedImageName);
    Output(line);
}

void CallstackPrinter::ReportFrame(int, const CallstackFrameEntry& entry)
{
    if (entry.address == 0)
        return;
    const char* function = entry.undecoratedFullName[0] ? entry.undecoratedFullName
                           : entry.undecoratedName[0]   ? entry.undecoratedName
                           : entry.name[0]              ? entry.name
                                                        : "(function-name not available)";
    char line[kLineCapacity];
    if (entry.lineFileName[0])
        snprintf(line, sizeof(line), "(0x%016llx) %s (%u + 0x%x): %s + 0x%llx\n", static_cast<unsigned long long>(entry.address),
                 entry.lineFileName, static_cast<unsigned>(entry.lineNumber),
                 static_cast<unsigned>(entry.lineDisplacement), function,
                 static_cast<unsigned long long>(entry.offsetFromSymbol));
    else
        snprintf(line, sizeof(line), "(0x%016llx) (%s): %s: %s + 0x%llx\n", static_cast<unsigned long long>(entry.address),
                 entry.moduleName[0] ? entry.moduleName : "(module-name not available)", "(filename not available)",
                 function, static_cast<unsigned long long>(entry.offsetFromSymbol));
    Output(line);
}

void CallstackPrinter::ReportError(const char* function, DWORD errorCode, uint64_t address)
{
    char line[kLineCapacity];
    snprintf(line, sizeof(line), "ERROR: %s, GetLastError: %u (Address: 0x%016llx)\n", function,
             static_cast<unsigned>(errorCode), static_cast<unsigned long long>(address));
    Output(line);
}

void CallstackPrinter::Output(const char* text)
{
    fputs(text, stderr);
}

namespace
{
// The crash path wants the frames and errors in the log; the module and
// symbol set-up lines would only bury them.
class LogCallstackPrinter : public CallstackPrinter
{
public:
    LogCallstackPrinter() : CallstackPrinter(kOptionAll, nullptr) {}

protected:
    void ReportSymbolSetup(const char*, int, const char*) override {}
    void ReportModule(const char*, const char*, uint64_t, uint64_t, int, const char*, const char*) override {}
    void Output(const char* text) override { PrintConsole("%s", text); }
};
} // namespace

void PrintCrashCallstack(const EXCEPTION_POINTERS* exception)
{
    LogCallstackPrinter printer;
    printer.PrintCallstack(exception ? exception->ContextRecord : nullptr);
}
