#include "Platform/Windows/WinDbgHelp.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

// libdw only names a call stack's frames (a crash report, a logged stack), so
// it is opened by the first symbol engine, not at every start.
#define ZARVO_DW_FUNCTIONS(X)                                                                                          \
    X(dwfl_addrmodule) X(dwfl_begin) X(dwfl_end) X(dwfl_lineinfo) X(dwfl_linux_proc_find_elf)                          \
        X(dwfl_linux_proc_report) X(dwfl_module_addrinfo) X(dwfl_module_getdwarf) X(dwfl_module_getsrc)               \
            X(dwfl_module_getsymtab) X(dwfl_module_info) X(dwfl_report_begin) X(dwfl_report_end)                      \
                X(dwfl_standard_find_debuginfo)
ZARVO_LIBRARY_FUNCTIONS(DwFunctions, ZARVO_DW_FUNCTIONS)

namespace
{
const DwFunctions* Dw()
{
    return DwFunctions::Open("libdw.so.1", "call stacks show addresses without function, file or line names");
}
} // namespace

struct SymbolEngine
{
    Dwfl_Callbacks callbacks;
    char* searchPath;  // owned; libdw keeps a pointer to it
    Dwfl* session;
};

namespace
{
void CopyText(const char* text, char* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return;
    const size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length)
        memcpy(buffer, text, length);
    buffer[length] = '\0';
}

const char* FileNamePart(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct LoadState
{
    SymbolEngine* engine;
    ModuleReport report;
    void* user;
    int count;
};

bool VisitSymbolModule(const char* path, uint64_t base, uint64_t size, void* data)
{
    LoadState& state = *static_cast<LoadState*>(data);
    Dwfl_Module* module = Dw()->dwfl_addrmodule(state.engine->session, base);
    if (state.report)
        state.report(path, FileNamePart(path), base, size, module ? 0 : -1, state.user);
    ++state.count;
    return true;
}
} // namespace

SymbolEngine* SymInitialize(const char* searchPath)
{
    if (!Dw())
        return nullptr;
    SymbolEngine* engine = static_cast<SymbolEngine*>(calloc(1, sizeof(SymbolEngine)));
    if (!engine)
        return nullptr;
    engine->searchPath = (searchPath && searchPath[0]) ? strdup(searchPath) : nullptr;
    engine->callbacks.find_elf = Dw()->dwfl_linux_proc_find_elf;
    engine->callbacks.find_debuginfo = Dw()->dwfl_standard_find_debuginfo;
    engine->callbacks.debuginfo_path = engine->searchPath ? &engine->searchPath : nullptr;
    engine->session = Dw()->dwfl_begin(&engine->callbacks);
    if (!engine->session)
    {
        free(engine->searchPath);
        free(engine);
        return nullptr;
    }
    return engine;
}

void SymCleanup(SymbolEngine* engine)
{
    if (!engine)
        return;
    Dw()->dwfl_end(engine->session);
    free(engine->searchPath);
    free(engine);
}

const char* SymGetSearchPath(const SymbolEngine* engine)
{
    // libdw's own default: beside the file, its .debug folder, and the system's debug folders.
    return (engine && engine->searchPath) ? engine->searchPath : ":.debug:/usr/lib/debug";
}

int SymLoadProcessModules(SymbolEngine* engine, ModuleReport report, void* user)
{
    if (!engine)
        return 0;
    // libdw reads the running process's maps itself, with the real load addresses.
    Dw()->dwfl_report_begin(engine->session);
    const bool reported = Dw()->dwfl_linux_proc_report(engine->session, getpid()) == 0;
    Dw()->dwfl_report_end(engine->session, nullptr, nullptr);
    if (!reported)
        return 0;
    LoadState state = {engine, report, user, 0};
    EnumerateProcessModules(VisitSymbolModule, &state);
    return state.count;
}

bool SymGetSymFromAddr64(SymbolEngine* engine, uint64_t address, char* name, size_t capacity, uint64_t* displacement)
{
    if (!engine)
        return false;
    Dwfl_Module* module = Dw()->dwfl_addrmodule(engine->session, address);
    if (!module)
        return false;
    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char* found = Dw()->dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
    if (!found)
        return false;
    CopyText(found, name, capacity);
    if (displacement)
        *displacement = offset;
    return true;
}

bool SymGetLineFromAddr64(SymbolEngine* engine, uint64_t address, char* file, size_t capacity, DWORD* line,
                          DWORD* displacement)
{
    if (!engine)
        return false;
    Dwfl_Module* module = Dw()->dwfl_addrmodule(engine->session, address);
    if (!module)
        return false;
    Dwfl_Line* found = Dw()->dwfl_module_getsrc(module, address);
    if (!found)
        return false;
    Dwarf_Addr lineAddress = 0;
    int lineNumber = 0;
    const char* source = Dw()->dwfl_lineinfo(found, &lineAddress, &lineNumber, nullptr, nullptr, nullptr);
    if (!source)
        return false;
    CopyText(source, file, capacity);
    if (line)
        *line = static_cast<DWORD>(lineNumber);
    if (displacement)
        *displacement = static_cast<DWORD>(address - lineAddress);
    return true;
}

bool SymGetModuleInfo64(SymbolEngine* engine, uint64_t address, char* moduleName, size_t nameCapacity,
                        char* imageName, size_t imageCapacity, SymbolKind* kind)
{
    if (!engine)
        return false;
    Dwfl_Module* module = Dw()->dwfl_addrmodule(engine->session, address);
    if (!module)
        return false;
    const char* mainFile = nullptr;
    const char* name = Dw()->dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
    CopyText(name ? FileNamePart(name) : "", moduleName, nameCapacity);
    CopyText(mainFile ? mainFile : (name ? name : ""), imageName, imageCapacity);
    if (kind)
    {
        Dwarf_Addr bias = 0;
        if (Dw()->dwfl_module_getdwarf(module, &bias))
            *kind = SymbolKind::Debug;
        else
            *kind = Dw()->dwfl_module_getsymtab(module) > 0 ? SymbolKind::Exported : SymbolKind::None;
    }
    return true;
}

bool UnDecorateSymbolName(const char* name, char* full, size_t fullCapacity, char* bare, size_t bareCapacity)
{
    if (!name || name[0] != '_' || name[1] != 'Z')
        return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !demangled)
        return false;
    CopyText(demangled, full, fullCapacity);
    // The parameter list is the last top-level parenthesis pair; templates
    // and operator() make the first '(' the wrong place to cut.
    size_t cut = strlen(demangled);
    int depth = 0;
    for (size_t i = cut; i > 0; --i)
    {
        const char c = demangled[i - 1];
        if (c == ')')
            ++depth;
        else if (c == '(' && --depth == 0)
        {
            cut = i - 1;
            break;
        }
    }
    demangled[cut] = '\0';
    CopyText(demangled, bare, bareCapacity);
    free(demangled);
    return true;
}
