/*
 * Turns code addresses into function names, source lines and module details through elfutils'
 * libdwfl, and demangles C++ names. An engine owns one Dwfl session and its own table of entry
 * points, which later calls go through. The order is SymInitialize, SymLoadModule64 for the
 * modules of interest, lookups by address, then SymCleanup. An address lookup first finds the
 * reported module that covers the address and fails if there is none. Text reaches the caller's
 * buffers through CopyText, which shortens what does not fit.
 */
#include "Platform/Windows/WinDbgHelp.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/Windows/WinKernel.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

// libdw only names a call stack's frames (a crash report, a logged stack), so
// it is opened by the first symbol engine, not at every start. Its entry
// points are looked up by name for each engine: line lookup may be missing
// (frames then go without files and lines); any other missing one leaves no
// engine.
#define ZARVO_DW_REQUIRED(X)                                                                                           \
    X(dwfl_addrmodule) X(dwfl_begin) X(dwfl_end) X(dwfl_errno) X(dwfl_linux_proc_find_elf) X(dwfl_module_addrinfo)     \
        X(dwfl_module_getdwarf) X(dwfl_module_getsymtab) X(dwfl_module_info) X(dwfl_report_begin_add)                 \
            X(dwfl_report_elf) X(dwfl_report_end) X(dwfl_standard_find_debuginfo)
#define ZARVO_DW_OPTIONAL(X) X(dwfl_lineinfo) X(dwfl_module_getsrc)

namespace
{
// Each slot takes its type from the library's header, so a call through it is checked like a
// direct one.
#define ZARVO_DW_SLOT(name) decltype(&::name) name = nullptr;
struct DwEntryPoints
{
    ZARVO_DW_REQUIRED(ZARVO_DW_SLOT)
    ZARVO_DW_OPTIONAL(ZARVO_DW_SLOT)
};
#undef ZARVO_DW_SLOT

char s_HiddenEntryPoint[64];

void* DwLibrary()
{
    // The static is set once, so a failed open is remembered as well and not tried again.
    static void* library = OpenLibraryForTable("libdw.so.1", "call stacks show addresses without function, file or line names");
    return library;
}

template <typename Function>
bool ResolveDwEntryPoint(void* library, const char* name, Function& slot)
{
    // A hidden name gets a null slot and a failure result, which sends the caller down its path
    // for a missing entry point.
    if (s_HiddenEntryPoint[0] && strcmp(name, s_HiddenEntryPoint) == 0)
    {
        slot = nullptr;
        return false;
    }
    return FindSharedLibraryFunction(library, name, slot);
}

bool ResolveEntryPoints(DwEntryPoints& dw)
{
    void* library = DwLibrary();
    if (!library)
        return false;
    bool complete = true;
// The lookup stands left of && so that it still runs after an earlier one has failed; the other
// way round, later slots would be skipped.
#define ZARVO_DW_FIND_REQUIRED(name) complete = ResolveDwEntryPoint(library, #name, dw.name) && complete;
#define ZARVO_DW_FIND_OPTIONAL(name) ResolveDwEntryPoint(library, #name, dw.name);
    ZARVO_DW_REQUIRED(ZARVO_DW_FIND_REQUIRED)
    ZARVO_DW_OPTIONAL(ZARVO_DW_FIND_OPTIONAL)
#undef ZARVO_DW_FIND_REQUIRED
#undef ZARVO_DW_FIND_OPTIONAL
    // Without both, no line can be read.
    if (!dw.dwfl_lineinfo || !dw.dwfl_module_getsrc)
        dw.dwfl_lineinfo = nullptr, dw.dwfl_module_getsrc = nullptr;
    return complete;
}
} // namespace

// libdwfl keeps a pointer to callbacks, so the engine must stay at one address for as long as its
// session lives.
struct SymbolEngine
{
    DwEntryPoints dw;
    Dwfl_Callbacks callbacks;
    char* searchPath;  // owned; libdw keeps a pointer to it
    Dwfl* session;
};

namespace
{
// Ends the buffer with a terminator whenever it has room for one; null text gives an empty string.
// "main" with a capacity of 4 becomes "mai".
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

} // namespace

// Takes effect for engines created afterwards; existing ones keep the pointers they have. A null
// name hides nothing.
void SymHideEntryPointForTests(const char* name)
{
    CopyText(name, s_HiddenEntryPoint, sizeof(s_HiddenEntryPoint));
}

SymbolEngine* SymInitialize(const char* searchPath)
{
    DwEntryPoints dw;
    if (!ResolveEntryPoints(dw))
        return nullptr;
    SymbolEngine* engine = static_cast<SymbolEngine*>(calloc(1, sizeof(SymbolEngine)));
    if (!engine)
        return nullptr;
    engine->dw = dw;
    engine->searchPath = (searchPath && searchPath[0]) ? strdup(searchPath) : nullptr;
    engine->callbacks.find_elf = dw.dwfl_linux_proc_find_elf;
    engine->callbacks.find_debuginfo = dw.dwfl_standard_find_debuginfo;
    // libdwfl wants a pointer to the path pointer, so it gets the address of the engine's own
    // field. Null selects the library's default path.
    engine->callbacks.debuginfo_path = engine->searchPath ? &engine->searchPath : nullptr;
    engine->session = dw.dwfl_begin(&engine->callbacks);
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
    // The session goes first, since it still refers to the callbacks and the search path inside
    // the engine.
    engine->dw.dwfl_end(engine->session);
    free(engine->searchPath);
    free(engine);
}

const char* SymGetSearchPath(const SymbolEngine* engine)
{
    // libdw's own default: beside the file, its .debug folder, and the system's debug folders.
    return (engine && engine->searchPath) ? engine->searchPath : ":.debug:/usr/lib/debug";
}

DWORD SymLoadModule64(SymbolEngine* engine, const char* imagePath, const char* moduleName, uint64_t base, uint64_t)
{
    // Returns 0 on success, otherwise libdwfl's error number or one of the Windows codes.
    if (!engine || !imagePath)
        return ERROR_INVALID_PARAMETER;
    // A shared object is placed by its first segment's address: the base the
    // loader's list and the maps give. An executable's own addresses stand.
    engine->dw.dwfl_report_begin_add(engine->session);
    // The add form of the report keeps modules reported earlier. File descriptor -1 makes libdwfl
    // open imagePath itself.
    const Dwfl_Module* module = engine->dw.dwfl_report_elf(engine->session, moduleName ? moduleName : imagePath,
                                                           imagePath, -1, base, true);
    // The error is fetched before the report is ended, as a further library call could replace it.
    const int error = module ? 0 : engine->dw.dwfl_errno();
    engine->dw.dwfl_report_end(engine->session, nullptr, nullptr);
    if (module)
        return 0;
    return error ? DWORD(error) : ERROR_GEN_FAILURE;
}

bool SymGetSymFromAddr64(SymbolEngine* engine, uint64_t address, char* name, size_t capacity, uint64_t* displacement)
{
    if (!engine)
        return false;
    Dwfl_Module* module = engine->dw.dwfl_addrmodule(engine->session, address);
    if (!module)
        return false;
    GElf_Off offset = 0;
    GElf_Sym symbol;
    // The name comes back as stored in the symbol table, so C++ names are still mangled. For a
    // symbol at 0x1000 and address 0x1010 the offset is 0x10.
    const char* found = engine->dw.dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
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
    Dwfl_Module* module = engine->dw.dwfl_addrmodule(engine->session, address);
    if (!module)
        return false;
    // Testing one pointer is enough: ResolveEntryPoints clears both line functions when either is
    // missing.
    if (!engine->dw.dwfl_module_getsrc)
        return false;
    Dwfl_Line* found = engine->dw.dwfl_module_getsrc(module, address);
    if (!found)
        return false;
    Dwarf_Addr lineAddress = 0;
    int lineNumber = 0;
    const char* source = engine->dw.dwfl_lineinfo(found, &lineAddress, &lineNumber, nullptr, nullptr, nullptr);
    if (!source)
        return false;
    CopyText(source, file, capacity);
    if (line)
        *line = static_cast<DWORD>(lineNumber);
    // Distance from the start of the line record that covers the address, not from the function's
    // start.
    if (displacement)
        *displacement = static_cast<DWORD>(address - lineAddress);
    return true;
}

bool SymGetModuleInfo64(SymbolEngine* engine, uint64_t address, char* moduleName, size_t nameCapacity,
                        char* imageName, size_t imageCapacity, SymbolKind* kind)
{
    if (!engine)
        return false;
    Dwfl_Module* module = engine->dw.dwfl_addrmodule(engine->session, address);
    if (!module)
        return false;
    const char* mainFile = nullptr;
    const char* name = engine->dw.dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
    // SymLoadModule64 uses the image path as the name when it gets none, so folders are cut off
    // here.
    CopyText(name ? FileNamePart(name) : "", moduleName, nameCapacity);
    CopyText(mainFile ? mainFile : (name ? name : ""), imageName, imageCapacity);
    if (kind)
    {
        Dwarf_Addr bias = 0;
        // Debug data is tried first because a file with DWARF usually has a symbol table too. A
        // symbol count of zero or an error's negative count both give None.
        if (engine->dw.dwfl_module_getdwarf(module, &bias))
            *kind = SymbolKind::Debug;
        else
            *kind = engine->dw.dwfl_module_getsymtab(module) > 0 ? SymbolKind::Exported : SymbolKind::None;
    }
    return true;
}

bool UnDecorateSymbolName(const char* name, char* full, size_t fullCapacity, char* bare, size_t bareCapacity)
{
    // Itanium C++ names start with _Z; for others the buffers stay untouched and the caller keeps
    // the raw name.
    if (!name || name[0] != '_' || name[1] != 'Z')
        return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !demangled)
        return false;
    // The full text must be copied before the cut below, which shortens the same string in place.
    CopyText(demangled, full, fullCapacity);
    // The parameter list is the last top-level parenthesis pair; templates
    // and operator() make the first '(' the wrong place to cut.
    size_t cut = strlen(demangled);
    int depth = 0;
    // Scanning backwards, depth returns to 0 at the '(' that matches the last ')'. "f<void
    // (int)>(char*)" gives "f<void (int)>", and "A::operator()(int)" gives "A::operator()". A
    // trailing "const" goes with the list. Without parentheses the whole text stays.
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
