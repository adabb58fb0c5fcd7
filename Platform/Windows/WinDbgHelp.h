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

struct SymbolEngine;
// Null when libdw cannot start. searchPath: extra debug-file folders
// (separated by ':'), or null for libdw's default.
SymbolEngine* SymInitialize(const char* searchPath);
void SymCleanup(SymbolEngine* engine);
// The search path libdw uses.
const char* SymGetSearchPath(const SymbolEngine* engine);
// Registers every loaded module; reports each (result 0: registered).
typedef void (*ModuleReport)(const char* imagePath, const char* moduleName, uint64_t base, uint64_t size,
                             int result, void* user);
int SymLoadProcessModules(SymbolEngine* engine, ModuleReport report, void* user);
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
