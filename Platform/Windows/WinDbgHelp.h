#pragma once
// The debugging-help layer: call stacks, symbols, modules and minidumps.
//
// x86-64 code keeps no frame-pointer chain, so frames come from libunwind
// started on the signal's machine context. Function, file and line come from
// libdw, modules from the dynamic loader's own list; the symbol search path is
// libdw's debug-file path. Nothing here goes to the network: a crashing
// process has no business waiting on a symbol server.

#include "Platform/Windows/WinException.h"

#include <cstddef>
#include <cstdint>

// A tracer (debugger, strace) is attached: /proc/self/status names its pid.
BOOL IsDebuggerPresent();

// The user running the process (from the password database, else $USER).
bool GetProcessUserName(char* buffer, size_t capacity);
// A file's size and last-write time (seconds since 1970).
bool GetFileSizeAndTime(const char* path, uint64_t* size, int64_t* modified);

// Copies size bytes from the process's own memory without faulting; the
// count actually read (0 when the first byte is unreadable).
size_t ReadOwnMemory(uint64_t address, void* buffer, size_t size);

// The loaded modules, in the loader's order (the executable first). The path
// is the module's file (the executable's real path); size spans its segments.
// The callback returns false to stop. Answers the number visited.
typedef bool (*ModuleVisitor)(const char* path, uint64_t base, uint64_t size, void* user);
int EnumerateProcessModules(ModuleVisitor visitor, void* user);

// The module holding address: its path and load base. False when none does.
bool GetModuleForAddress(uint64_t address, char* path, size_t capacity, uint64_t* base);

// Return addresses of the stack, innermost first, at most capacity. With a
// signal context the walk starts at the faulting instruction; without one at
// the caller. Answers the number of frames.
int StackWalk64(const CONTEXT* context, uint64_t* frames, int capacity);

// What a module's symbols offer: none, symbol table only, or debug information.
enum class SymbolKind
{
    None = 0,
    Exported = 4,
    Debug = 7,
};

// The process's mapped modules as /proc/self/maps lists them: each file with
// an executable mapping, its lowest mapped address as base and the span of
// its mappings as size. What serves where the loader's own list gives none.
int EnumerateMappedModules(ModuleVisitor visitor, void* user);
// Reads maps lines from another file (a test's fixture); null for the process's own.
void SetMappedModulesSourceForTests(const char* mapsPath);

// One line of a maps file: "start-end perms offset dev inode [path]".
struct MapsLine
{
    uint64_t start = 0;
    uint64_t end = 0;
    bool executable = false;
    uint64_t offset = 0;
    const char* path = nullptr;  // into the line; null for an anonymous mapping
    size_t pathLength = 0;
};
// False for a line that is none (the fields above are then unspecified).
bool ParseMapsLine(const char* line, size_t length, MapsLine* parsed);

// A shared object's version from its file name: the numbers after ".so."
// ("libz.so.1.2.13" gives 1, 2, 13, 0), up to four, the missing ones 0.
// False (all zero) when the name carries none.
bool ParseSharedObjectVersion(const char* fileName, uint16_t version[4]);
// The same for a module's file, its links followed to the file they name.
bool ReadModuleFileVersion(const char* imagePath, uint16_t version[4]);

struct SymbolEngine;
// Null when libdw cannot start or lacks an entry point it needs (line lookup
// is the one it can do without). searchPath: extra debug-file folders
// (separated by ':'), or null for libdw's default.
SymbolEngine* SymInitialize(const char* searchPath);
void SymCleanup(SymbolEngine* engine);
// The search path libdw uses.
const char* SymGetSearchPath(const SymbolEngine* engine);
// Registers one module with the engine; 0 on success, else libdw's error code.
DWORD SymLoadModule64(SymbolEngine* engine, const char* imagePath, const char* moduleName, uint64_t base,
                      uint64_t size);
// Makes SymInitialize find libdw without the entry point of that name, as
// an older or damaged library would be; null restores them all. For tests.
void SymHideEntryPointForTests(const char* name);
// The function holding address (its raw, mangled name) and the distance from its start.
bool SymGetSymFromAddr64(SymbolEngine* engine, uint64_t address, char* name, size_t capacity,
                         uint64_t* displacement);
bool SymGetLineFromAddr64(SymbolEngine* engine, uint64_t address, char* file, size_t capacity, DWORD* line,
                          DWORD* displacement);
bool SymGetModuleInfo64(SymbolEngine* engine, uint64_t address, char* moduleName, size_t nameCapacity,
                        char* imageName, size_t imageCapacity, SymbolKind* kind);
// The two readable forms of a mangled name: full (with parameters) and bare
// (up to the parameter list). False when the name is not mangled.
bool UnDecorateSymbolName(const char* name, char* full, size_t fullCapacity, char* bare, size_t bareCapacity);

// Writes a minidump of the process into an open file: exception, system
// information, the faulting thread's context and stack, and the module list.
bool MiniDumpWriteDump(HANDLE file, const EXCEPTION_POINTERS* exception);

// What a minidump holds of the fault, as the tests and tools read it back.
struct MiniDumpSummary
{
    uint32_t exceptionCode = 0;
    uint64_t exceptionAddress = 0;
    uint32_t threadId = 0;
    uint64_t instructionPointer = 0;  // from the faulting thread's context
    uint64_t stackPointer = 0;
    uint32_t stackBytes = 0;
    uint32_t moduleCount = 0;
    uint16_t processorArchitecture = 0;
};
// False when the data is no minidump or a stream runs past its end.
bool ReadMiniDump(const void* data, size_t size, MiniDumpSummary* summary);
