// Installs the player's crash path as start-up does, then faults as argv[1] asks.
#include "Platform/Windows/WinException.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandler.h"
#include "Runtime/PlayerShell/Startup/PlayerCrash.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/capability.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Code with no unwind information whose frame pointer is garbage: a walk
// that trusts the frame chain reads from an unmapped address.
extern "C" void FaultWithGarbageFramePointer();
asm(R"(
    .text
    .globl FaultWithGarbageFramePointer
    .type FaultWithGarbageFramePointer, @function
FaultWithGarbageFramePointer:
    movabsq $0xdead00000000, %rbp
    movl $42, 0
    ret
    .size FaultWithGarbageFramePointer, .-FaultWithGarbageFramePointer
)");

namespace
{
std::string s_Folder;

__attribute__((noinline, no_sanitize("null"))) void WriteThroughNull()
{
    volatile int* target = nullptr;
    *target = 42;
}

__attribute__((noinline)) void DivideByZero()
{
    // In assembly: the sanitizer's own division check would abort first.
    unsigned zero = 0;
    unsigned result = 0;
    asm volatile("xorl %%edx, %%edx\n\tmovl $1, %%eax\n\tdivl %1" : "=&a"(result) : "c"(zero) : "edx");
}

volatile int s_RecursionLimit = 1 << 30;

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth >= s_RecursionLimit)
        return pad[0];
    return Recurse(depth + 1) + pad[0];
}

void* FaultingThread(void*)
{
    WriteThroughNull();
    return nullptr;
}

DWORD OverflowingThread(LPVOID)
{
    return static_cast<DWORD>(Recurse(0));
}

void FaultingCallback(const char* folder)
{
    PlayerCrashCallback(folder);
    WriteThroughNull();
}

// Root writes anywhere; without these the folder's mode bits hold for it too.
void DropFileAccessOverride()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capget, &header, data);
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header, data);
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool withDialog = argc > 2 && strcmp(argv[2], "dialog") == 0;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[length > 0 ? length : 0] = '\0';
    s_Folder = self;
    s_Folder.resize(s_Folder.rfind('/'));

    const std::string logPath = s_Folder + "/child_log.txt";
    if (FILE* log = fopen(logPath.c_str(), "w"))
    {
        fputs("child log\n", log);
        fclose(log);
    }
    SetCrashLogFilePath(logPath.c_str());

    CrashHandler* handler = new CrashHandler("Zarvo Player", GetPlayerVersionText().c_str(), s_Folder.c_str());
    GetPlayerState().crashHandler = handler;
    handler->SetCrashCallback(mode == "callback" ? FaultingCallback : PlayerCrashCallback, !withDialog);
    handler->Install();
    handler->AddFile(logPath.c_str(), "Output log file");
    SetUnhandledExceptionFilter(PlayerUnhandledExceptionFilter);
    printf("folder %s\n", handler->GetFolderName());
    fflush(stdout);

    if (mode == "null" || mode == "callback")
        WriteThroughNull();
    else if (mode == "nodump")
    {
        // A folder where the dump should go: the dump cannot be written.
        mkdir(handler->GetFolderPath(), 0755);
        mkdir((std::string(handler->GetFolderPath()) + "crash.dmp").c_str(), 0755);
        WriteThroughNull();
    }
    else if (mode == "readonly")
    {
        DropFileAccessOverride();
        WriteThroughNull();
    }
    else if (mode == "small-signal-stack")
    {
        // As a runtime loaded after start-up does for the threads it adopts:
        // the fault arrives on a signal stack far too small for the report.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        char* memory = static_cast<char*>(
            mmap(nullptr, page + 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(memory, page, PROT_NONE);
        stack_t stack = {};
        stack.ss_sp = memory + page;
        stack.ss_size = 8192;
        sigaltstack(&stack, nullptr);
        WriteThroughNull();
    }
    else if (mode == "garbage-frame")
        FaultWithGarbageFramePointer();
    else if (mode == "abort")
        abort();
    else if (mode == "divide")
        DivideByZero();
    else if (mode == "overflow")
        Recurse(0);
    else if (mode == "thread")
    {
        pthread_t thread;
        pthread_create(&thread, nullptr, FaultingThread, nullptr);
        pthread_join(thread, nullptr);
    }
    else if (mode == "thread-overflow")
    {
        // An engine thread: made by CreateThread, with its own signal stack.
        HANDLE thread = CreateThread(nullptr, 0, OverflowingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    else if (mode == "threads")
    {
        pthread_t threads[2];
        for (pthread_t& thread : threads)
            pthread_create(&thread, nullptr, FaultingThread, nullptr);
        for (pthread_t& thread : threads)
            pthread_join(thread, nullptr);
    }
    else if (mode == "ignored")
    {
        void* library = dlopen((s_Folder + "/ntdll.dll").c_str(), RTLD_NOW);
        if (!library)
            return 3;
        reinterpret_cast<void (*)()>(dlsym(library, "IgnoredModuleFault"))();
    }
    return 2;
}
