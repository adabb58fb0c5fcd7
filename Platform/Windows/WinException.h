#pragma once
// The process's unhandled-exception filter.
//
// Linux reports what Windows calls structured exceptions as signals. While a
// filter is set, the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// are caught, on an alternate stack so that a stack overflow is caught too,
// and each becomes an exception record with the Windows code for it: access
// violation (SIGSEGV, with the read/write flag and the address), in-page error
// (SIGBUS), illegal instruction, integer or floating-point faults (SIGFPE), and
// STATUS_FATAL_APP_EXIT for abort. The filter runs on the faulting thread.
// Its answer:
//   EXCEPTION_CONTINUE_SEARCH: the system's own handling, as though no filter
//     were set (the signal's default action: the process dies of it);
//   EXCEPTION_EXECUTE_HANDLER: the process ends at once, with the status a
//     shell reports for a death by that signal (128 + its number);
//   EXCEPTION_CONTINUE_EXECUTION: the faulting code resumes.
// Setting a null filter gives the signals back the handlers they had before
// the first filter was set.

#include "Platform/Windows/WinKernel.h"

#include <csignal>

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015u;

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr int EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD
{
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    // Access violations: [0] 0 read, 1 write; [1] the address.
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The faulting thread's registers as far as stack walking needs them; the
// whole machine context is the signal's ucontext_t.
struct CONTEXT
{
    uint64_t Rip;
    uint64_t Rsp;
    uint64_t Rbp;
    void* SignalContext;  // ucontext_t*
    int SignalNumber;
};

struct EXCEPTION_POINTERS
{
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;

typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* exceptionInfo);

// Returns the filter set before.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// A signal stack for the calling thread big enough for the filter's work (a
// report, a stack walk with symbols), so that a thread's stack overflow is
// reported too. Null when the thread already has one that size or none could
// be made; previous receives the stack in place before. CreateThread's threads
// get one for their routine's run.
void* InstallThreadSignalStack(stack_t* previous);
// Puts the previous stack back and frees the one installed.
void RemoveThreadSignalStack(void* stack, const stack_t& previous);
