#include "Platform/Windows/WinException.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__x86_64__)
// Calls work(data) with the stack pointer at top and returns on the caller's
// stack; the frame pointer chain and its unwind rules lead back across.
extern "C" void CallOnStack(void (*work)(void*), void* data, void* top);
asm(R"(
    .text
    .p2align 4
    .globl CallOnStack
    .hidden CallOnStack
    .type CallOnStack, @function
CallOnStack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    movq %rdi, %rax
    movq %rsi, %rdi
    callq *%rax
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size CallOnStack, .-CallOnStack
)");
#endif

namespace
{
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> s_Filter{nullptr};
std::mutex s_InstallLock;
bool s_HandlersInstalled = false;
struct sigaction s_PreviousActions[kFatalSignalCount];

// Big enough for the filter's own work (formatting, a stack walk) after a stack overflow.
constexpr size_t kAlternateStackSize = 256 * 1024;

int SignalIndex(int signalNumber)
{
    for (int i = 0; i < kFatalSignalCount; ++i)
        if (kFatalSignals[i] == signalNumber)
            return i;
    return -1;
}

DWORD ExceptionCodeFor(int signalNumber, const siginfo_t* info)
{
    switch (signalNumber)
    {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (info ? info->si_code : 0)
        {
        case FPE_INTDIV:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        default:
            return EXCEPTION_FLT_INVALID_OPERATION;
        }
    default:
        return STATUS_FATAL_APP_EXIT;
    }
}

// The filter's report (a stack walk, symbol look-ups, file writes) runs on a
// stack of its own. The signal arrives on whatever signal stack the thread has
// then, and a runtime loaded after start-up gives the threads it adopts small
// ones: running out of it with the signal blocked, the process is killed
// half-way through the report. Mapped once, when the filter is first set.
constexpr size_t kReportStackSize = 1024 * 1024;
char* s_ReportStack = nullptr;
std::atomic<bool> s_ReportStackBusy{false};

void MapReportStack()
{
    if (s_ReportStack)
        return;
    // A guard page below: an overflow faults there instead of running into other memory.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, page + kReportStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    mprotect(memory, page, PROT_NONE);
    s_ReportStack = static_cast<char*>(memory) + page;
}

struct FilterCall
{
    LPTOP_LEVEL_EXCEPTION_FILTER filter;
    EXCEPTION_POINTERS* pointers;
    LONG answer;
    const void* callerStack;
    size_t callerStackSize;
};

[[maybe_unused]] void RunFilterOnReportStack(void* data)
{
    FilterCall& call = *static_cast<FilterCall*>(data);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, &call.callerStack, &call.callerStackSize);
#endif
    call.answer = call.filter(call.pointers);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(nullptr, call.callerStack, call.callerStackSize);
#endif
}

LONG CallFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter, EXCEPTION_POINTERS* pointers)
{
#if defined(__x86_64__)
    bool busy = false;
    // Taken already: another thread's report, or a fault within this one, which is on it.
    if (!s_ReportStack || !s_ReportStackBusy.compare_exchange_strong(busy, true))
        return filter(pointers);
    FilterCall call = {filter, pointers, EXCEPTION_CONTINUE_SEARCH, nullptr, 0};
#if defined(__SANITIZE_ADDRESS__)
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, s_ReportStack, kReportStackSize);
#endif
    CallOnStack(RunFilterOnReportStack, &call, s_ReportStack + kReportStackSize);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    s_ReportStackBusy.store(false);
    return call.answer;
#else
    return filter(pointers);
#endif
}

// Hands the signal to whoever had it before the filter: delivered once this
// handler returns, since the signal is blocked while it runs.
void PassOn(int signalNumber)
{
    const int index = SignalIndex(signalNumber);
    if (index >= 0)
        sigaction(signalNumber, &s_PreviousActions[index], nullptr);
    else
        signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void* signalContext)
{
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = s_Filter.load();
    if (!filter)
    {
        PassOn(signalNumber);
        return;
    }

    EXCEPTION_RECORD record;
    memset(&record, 0, sizeof(record));
    CONTEXT context;
    memset(&context, 0, sizeof(context));
    record.ExceptionCode = ExceptionCodeFor(signalNumber, info);
    context.SignalContext = signalContext;
    context.SignalNumber = signalNumber;
#if defined(__x86_64__)
    if (signalContext)
    {
        const ucontext_t* machine = static_cast<const ucontext_t*>(signalContext);
        context.Rip = static_cast<uint64_t>(machine->uc_mcontext.gregs[REG_RIP]);
        context.Rsp = static_cast<uint64_t>(machine->uc_mcontext.gregs[REG_RSP]);
        context.Rbp = static_cast<uint64_t>(machine->uc_mcontext.gregs[REG_RBP]);
        record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
        if (signalNumber == SIGSEGV)
        {
            // Bit 1 of the page-fault error code: the access was a write.
            const greg_t error = machine->uc_mcontext.gregs[REG_ERR];
            record.NumberParameters = 2;
            record.ExceptionInformation[0] = (error & 2) ? 1 : 0;
            record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info ? info->si_addr : nullptr);
        }
    }
#endif
    EXCEPTION_POINTERS pointers = {&record, &context};
    const LONG answer = CallFilter(filter, &pointers);
    if (answer == EXCEPTION_CONTINUE_EXECUTION)
        return;
    if (answer == EXCEPTION_EXECUTE_HANDLER)
        _exit(128 + signalNumber);
    PassOn(signalNumber);
}

// For the thread that sets the first filter (the main thread); threads made
// by CreateThread get their own (ThreadSignalStack). Mapped, not allocated:
// it is the system's for the rest of the thread's life.
bool s_AlternateStackInstalled = false;

void InstallAlternateStack()
{
    if (s_AlternateStackInstalled)
        return;
    stack_t previous;
    s_AlternateStackInstalled = InstallThreadSignalStack(&previous) != nullptr;
}
} // namespace

void* InstallThreadSignalStack(stack_t* previous)
{
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0)
        return nullptr;
    if (previous)
        *previous = current;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kAlternateStackSize)
        return nullptr;
    void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    stack_t stack;
    memset(&stack, 0, sizeof(stack));
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0)
    {
        munmap(memory, kAlternateStackSize);
        return nullptr;
    }
    return memory;
}

void RemoveThreadSignalStack(void* stack, const stack_t& previous)
{
    if (!stack)
        return;
    // Whoever set the previous one (a sanitizer's runtime) takes it down itself at thread exit.
    stack_t restore = previous;
    if (restore.ss_flags & SS_DISABLE)
    {
        memset(&restore, 0, sizeof(restore));
        restore.ss_flags = SS_DISABLE;
    }
    sigaltstack(&restore, nullptr);
    munmap(stack, kAlternateStackSize);
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    std::lock_guard<std::mutex> guard(s_InstallLock);
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = s_Filter.exchange(filter);
    if (filter && !s_HandlersInstalled)
    {
        InstallAlternateStack();
        MapReportStack();
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kFatalSignalCount; ++i)
            sigaction(kFatalSignals[i], &action, &s_PreviousActions[i]);
        s_HandlersInstalled = true;
    }
    else if (!filter && s_HandlersInstalled)
    {
        for (int i = 0; i < kFatalSignalCount; ++i)
            sigaction(kFatalSignals[i], &s_PreviousActions[i], nullptr);
        s_HandlersInstalled = false;
    }
    return previous;
}
