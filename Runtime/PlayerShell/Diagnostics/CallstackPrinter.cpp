/*
 * Writes a thread's call stack as text lines, each with an address, a function and a source line
 * or module. A printer owns one symbol session: LoadSymbolModules builds the search path, opens
 * the session and registers the process's modules, and PrintCallstack does this on demand before
 * it walks the stack and looks up each frame. The loader holds a reference back to its printer and
 * reports modules through it. The report methods format a line and hand it to Output, which the
 * crash path's subclass sends to the log.
 */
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

// Copies at most capacity - 1 bytes and terminates the result, cutting longer text short; null
// text gives an empty buffer. capacity must be at least 1, since 0 - 1 would wrap to a huge
// length.
void CopyText(const char* text, char* buffer, size_t capacity)
{
    const size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length)
        memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// Adds one element to a ':'-separated list in place. path must be a terminated buffer of
// kSearchPathCapacity bytes, as that constant is the limit checked. Null and empty elements add
// nothing, not even a separator. Adding ".debug" to "a" gives used 1, separator 1 and length 6:
// "a:.debug".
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
    // The extra byte is the element's terminator, which ends the whole path again.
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

namespace
{
// Shared by every loader in the process, not kept per printer.
bool s_ModuleListDisabled = false;
} // namespace

// ---- DbgHelpLoader

DbgHelpLoader::~DbgHelpLoader()
{
    SymCleanup(m_Engine);
}

void DbgHelpLoader::SetModuleListDisabledForTests(bool disabled)
{
    s_ModuleListDisabled = disabled;
}

// Opens the session once: with an engine already there, a later searchPath is ignored. After a
// failure m_Engine is still null, so the next call tries again.
bool DbgHelpLoader::Init(const char* searchPath)
{
    if (!m_Engine)
        m_Engine = SymInitialize(searchPath);
    return m_Engine != nullptr;
}

bool DbgHelpLoader::VisitToolhelp(const char* path, uint64_t base, uint64_t size, void* user)
{
    DbgHelpLoader& loader = *static_cast<DbgHelpLoader*>(user);
    // "/usr/lib/libc.so" gives the module name "libc.so"; a path without a slash is used whole.
    const char* slash = strrchr(path, '/');
    loader.LoadModule(path, slash ? slash + 1 : path, base, size);
    return true;
}

bool DbgHelpLoader::VisitPsapi(const char* path, uint64_t base, uint64_t size, void* user)
{
    DbgHelpLoader& loader = *static_cast<DbgHelpLoader*>(user);
    const char* slash = strrchr(path, '/');
    const DWORD result = loader.LoadModule(path, slash ? slash + 1 : path, base, size);
    // A refused module is reported, but the visit still returns true, as for one that was
    // registered.
    if (result != 0)
        loader.m_Printer.ReportError("LoadModule", result, 0);
    return true;
}

bool DbgHelpLoader::EnumModulesToolhelp()
{
    // Returning false here sends LoadSymbolModules on to the maps.
    if (s_ModuleListDisabled)
        return false;
    return EnumerateProcessModules(VisitToolhelp, this) > 0;
}

bool DbgHelpLoader::EnumModulesPsapi()
{
    return EnumerateMappedModules(VisitPsapi, this) > 0;
}

DWORD DbgHelpLoader::LoadModule(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size)
{
    // Registration comes first, because the GetModuleInfo call below looks the module up by its
    // base in the same engine.
    const DWORD result = SymLoadModule64(m_Engine, imagePath, moduleName, base, size);
    // Stays all zero unless the option asks for versions; ReportModule then leaves the version out
    // of its line.
    uint16_t version[4] = {0, 0, 0, 0};
    if (m_Printer.m_Options & CallstackPrinter::kOptionModuleVersions)
        ReadModuleFileVersion(imagePath, version);
    char name[256];
    char image[kLineCapacity];
    const char* symbolType = "-unknown-";
    // image starts uninitialized, so a failed lookup must empty it before it is reported as a
    // string.
    if (!GetModuleInfo(base, name, sizeof(name), image, sizeof(image), &symbolType))
        image[0] = '\0';
    m_Printer.ReportModule(imagePath, moduleName, base, size, int(result), symbolType, image, version);
    return result;
}

// Sets symbolType on failure too. It points at a string literal, so the caller has nothing to
// free.
bool DbgHelpLoader::GetModuleInfo(uint64_t address, char* moduleName, size_t nameCapacity, char* imageName,
                                  size_t imageCapacity, const char** symbolType)
{
    SymbolKind kind = SymbolKind::None;
    if (!SymGetModuleInfo64(m_Engine, address, moduleName, nameCapacity, imageName, imageCapacity, &kind))
    {
        *symbolType = "-unknown-";
        return false;
    }
    *symbolType = SymbolTypeText(kind);
    return true;
}

// ---- CallstackPrinter

CallstackPrinter::CallstackPrinter(int options, const char* userSymbolPath)
    : m_Loader(new DbgHelpLoader(*this)), m_Options(options)
{
    // The path is copied, so the caller's text need not outlive the printer. Giving one also turns
    // the search path on: options 0x08 become 0x18.
    if (userSymbolPath)
    {
        m_UserSymbolPath = strdup(userSymbolPath);
        m_Options |= kOptionSearchPath;
    }
}

CallstackPrinter::~CallstackPrinter()
{
    delete m_Loader;
    free(m_UserSymbolPath);
}

// Success is remembered, so the modules are registered once and those the process loads later are
// not added. After a failure the next call tries again, reusing an engine that did open.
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
        // readlink writes no terminator, so one byte is held back for it.
        const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
        if (length > 0)
        {
            executable[length] = '\0';
            // Cutting at the last slash leaves the folder: "/opt/game/player" gives "/opt/game".
            // For "/player" nothing remains, and Append skips it.
            if (char* slash = strrchr(executable, '/'))
            {
                *slash = '\0';
                Append(searchPath, executable);
            }
        }
        Append(searchPath, "/usr/lib/debug");
        // The empty element (beside the module itself) must lead.
        const size_t used = strnlen(searchPath, sizeof(searchPath) - 2);
        // The ranges overlap, hence memmove. used is at most 4094, so text, leading ':' and
        // terminator fit the 4096 bytes. Without a user path the result is, for example,
        // ":.debug:/opt/game:/usr/lib/debug".
        memmove(searchPath + 1, searchPath, used);
        searchPath[0] = ':';
        searchPath[used + 1] = '\0';
    }
    if (!m_Loader || !m_Loader->Init(searchPath[0] ? searchPath : nullptr))
    {
        ReportError("Error while initializing dbghelp.dll", 0, 0);
        return false;
    }
    char user[256];
    if (!GetProcessUserName(user, sizeof(user)))
        user[0] = '\0';
    ReportSymbolSetup(SymGetSearchPath(m_Loader->Engine()), m_Options, user);
    // The maps are read only when the loader's list yields no module, so the two sources are not
    // both registered.
    m_ModulesLoaded = m_Loader->EnumModulesToolhelp() || m_Loader->EnumModulesPsapi();
    return m_ModulesLoaded;
}

bool CallstackPrinter::PrintCallstack(const CONTEXT* context)
{
    // The result is not checked: if the engine opened but no module was found, frames are still
    // printed, with placeholders for what is unknown.
    if (!m_ModulesLoaded)
        LoadSymbolModules();
    if (!m_Loader || !m_Loader->Engine())
        return false;
    SymbolEngine* engine = m_Loader->Engine();
    uint64_t frames[kMaximumFrames];
    const int count = StackWalk64(context, frames, kMaximumFrames);
    // One entry, reused: the crash path runs on a small signal stack.
    static CallstackFrameEntry entry;
    for (int i = 0; i < count; ++i)
    {
        // Clears the previous frame's texts, which would otherwise show wherever a lookup fails
        // for this one.
        entry = CallstackFrameEntry();
        entry.address = frames[i];
        // A return address points past its call; the call's own line is the one before.
        const uint64_t lookup = i == 0 ? frames[i] : frames[i] - 1;
        // Counts which of the three lookups (symbol, line, module) fail; only when all three do is
        // the scripting runtime asked.
        int misses = 0;
        if (SymGetSymFromAddr64(engine, lookup, entry.name, sizeof(entry.name), &entry.offsetFromSymbol))
        {
            // The offset was measured from lookup, one byte before the printed address. For a
            // function at 0x1000 and a return address of 0x1010, lookup 0x100f gives 0xf,
            // corrected to 0x10.
            if (i > 0)
                ++entry.offsetFromSymbol;
            UnDecorateSymbolName(entry.name, entry.undecoratedFullName, sizeof(entry.undecoratedFullName),
                                 entry.undecoratedName, sizeof(entry.undecoratedName));
        }
        else
            ++misses;
        if (!SymGetLineFromAddr64(engine, lookup, entry.lineFileName, sizeof(entry.lineFileName), &entry.lineNumber,
                                  &entry.lineDisplacement))
            ++misses;
        const char* symbolType = nullptr;
        if (!m_Loader->GetModuleInfo(lookup, entry.moduleName, sizeof(entry.moduleName), entry.loadedImageName,
                                     sizeof(entry.loadedImageName), &symbolType))
            ++misses;
        if (misses == 3 && mono_pmip)
        {
            // Code the runtime compiled lives in no module; the runtime names it.
            if (char* description = mono_pmip(reinterpret_cast<void*>(frames[i])))
            {
                CopyText("Mono JIT code", entry.moduleName, sizeof(entry.moduleName));
                // The undecorated names are empty here, since the symbol lookup failed, so
                // ReportFrame falls back to this text.
                CopyText(description, entry.name, sizeof(entry.name));
                // The description is freed only after it was copied into the entry.
                if (g_free)
                    g_free(description);
            }
        }
        ReportFrame(1, entry);
    }
    // True means the engine was available, even if the walk found no frames.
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
                                    int result, const char* symbolType, const char* loadedImageName,
                                    const uint16_t version[4])
{
    char line[kLineCapacity];
    if (version && (version[0] | version[1] | version[2] | version[3]))
        snprintf(line, sizeof(line),
                 "%s:%s (0x%016llx), size: %llu (result: %d), SymType: '%s', PDB: '%s', fileVersion: %d.%d.%d.%d\n",
                 imagePath, moduleName, static_cast<unsigned long long>(base), static_cast<unsigned long long>(size),
                 result, symbolType, loadedImageName, version[0], version[1], version[2], version[3]);
    else
        snprintf(line, sizeof(line), "%s:%s (0x%016llx), size: %llu (result: %d), SymType: '%s', PDB: '%s'\n",
                 imagePath, moduleName, static_cast<unsigned long long>(base), static_cast<unsigned long long>(size),
                 result, symbolType, loadedImageName);
    Output(line);
}

// Prints one frame and skips address 0. The function is the first non-empty of the full
// undecorated, short undecorated and raw names. A known source file takes the module's place in
// the line.
void CallstackPrinter::ReportFrame(int, const CallstackFrameEntry& entry)
{
    if (entry.address == 0)
        return;
    const char* function = entry.undecoratedFullName[0] ? entry.undecoratedFullName
                           : entry.undecoratedName[0]   ? entry.undecoratedName
                           : entry.name[0]              ? entry.name
                                                        : "(function-name not available)";
    // The two longest texts, file and function, take at most 2 * 2047 = 4094 bytes, which leaves
    // room in the 6144 for the numbers.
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

// errorCode is whatever the caller passes, such as LoadModule's result, and is not read from the
// system here.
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
    // kOptionAll (0x3F) contains kOptionSearchPath (0x10), so the debug folders are searched even
    // without a user path.
    LogCallstackPrinter() : CallstackPrinter(kOptionAll, nullptr) {}

protected:
    void ReportSymbolSetup(const char*, int, const char*) override {}
    void ReportModule(const char*, const char*, uint64_t, uint64_t, int, const char*, const char*,
                      const uint16_t*) override {}
    // The text goes in as an argument, not as the format, because symbol and file names may
    // contain '%'.
    void Output(const char* text) override { PrintConsole("%s", text); }
};
} // namespace

void PrintCrashCallstack(const EXCEPTION_POINTERS* exception)
{
    // A fresh printer for each call: its symbol session opens during the print and ends with this
    // scope.
    LogCallstackPrinter printer;
    printer.PrintCallstack(exception ? exception->ContextRecord : nullptr);
}
