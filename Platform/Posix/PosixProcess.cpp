#include "Platform/Posix/PosixProcess.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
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
#if defined(MADV_POPULATE_WRITE)
    constexpr size_t kBytes = size_t(2) << 20;
    constexpr uintptr_t kPageMask = 4095;
    void* const block = malloc(kBytes);
    if (!block)
        return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kPageMask) & ~kPageMask;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + kBytes) & ~kPageMask;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    free(block);
#endif
}
} // namespace
#endif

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
