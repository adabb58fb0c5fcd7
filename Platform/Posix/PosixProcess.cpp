#include "Platform/Posix/PosixProcess.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

unsigned GetEffectiveUserID()
{
    return static_cast<unsigned>(geteuid());
}

long GetCurrentProcessNumber()
{
    return static_cast<long>(getpid());
}

bool IsProcessGone(long processID)
{
    return kill(static_cast<pid_t>(processID), 0) != 0 && errno == ESRCH;
}

bool SetProcessEnvironment(const char* name, const char* value)
{
    return setenv(name, value, 1) == 0;
}

bool ReadProcessArguments(std::vector<std::string>& arguments)
{
    arguments.clear();
    const int file = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    std::string text;
    char chunk[4096];
    for (;;)
    {
        const ssize_t count = read(file, chunk, sizeof(chunk));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(chunk, static_cast<size_t>(count));
    }
    close(file);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

void SetAbortSignalHandler(void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
}

void WriteToConsoleFromSignal(const char* text, size_t length)
{
    const ssize_t written = write(STDOUT_FILENO, text, length);
    (void)written;
}

#if defined(__GLIBC__)
namespace
{
// The scripting runtime's start writes about 2 MiB of C heap (metadata, the
// compiler's pools, its tables), and each fresh page was a fault of its own.
// The heap is grown by that much first and its pages made present in one
// call; the block is freed at once and stays at the heap's top (below the trim
// threshold), where the next requests are cut from pages already present.
// Best effort: without the kernel's support the pages fault in as before.
void MakeHeapTopPresent()
{
    constexpr size_t kBytes = size_t(2) << 20;
    char* const block = static_cast<char*>(malloc(kBytes));
    if (!block)
        return;
    MakePagesPresent(block, block + kBytes);
    free(block);
}
} // namespace
#endif

namespace
{
std::atomic<bool> s_PopulateUnsupported{false};
}

void MakePagesPresent(void* from, void* to)
{
#if defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kPageMask = 4095;
    const uintptr_t first = reinterpret_cast<uintptr_t>(from) & ~kPageMask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(to) + kPageMask) & ~kPageMask;
    if (first >= end || s_PopulateUnsupported.load(std::memory_order_relaxed))
        return;
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        s_PopulateUnsupported.store(true, std::memory_order_relaxed);
#else
    (void)from;
    (void)to;
#endif
}

void SetProcessHeapPolicy()
{
#if defined(__GLIBC__)
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        MakeHeapTopPresent();
        return true;
    }();
    (void)done;
#endif
}
