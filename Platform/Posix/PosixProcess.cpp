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
// A start fills a few megabytes of C heap (the scripting runtime's metadata,
// pools and tables above all), and every fresh 4 KiB page of it is a fault of
// its own: 10 to 20 us each on a paravirtual guest, where one 2 MiB huge page
// costs about as much as twenty. The heap's growth is glibc's, so the way in
// is its top: the break is moved to one page short of a 2 MiB boundary (glibc
// takes a break moved by someone else as a gap it does not own), a block is
// taken and freed so that glibc's next growth reaches past the huge pages,
// and only then, before any of those pages is touched, the range is marked.
// The block's header and the heap top's header fall outside the range. Under
// another allocator (sanitizers, valgrind) the block lands elsewhere and
// nothing is marked; the gap is address space only.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHeapHugePages = 2;

void GiveTheHeapTopHugePages()
{
    const long page = sysconf(_SC_PAGESIZE);
    void* const breakNow = sbrk(0);
    if (page <= 0 || breakNow == reinterpret_cast<void*>(-1))
        return;
    const uintptr_t now = reinterpret_cast<uintptr_t>(breakNow);
    // At least a page of gap, so glibc sees the break as moved.
    const uintptr_t huge = (now + 2 * page + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    const uintptr_t heapStart = huge - page;
    if (sbrk(static_cast<intptr_t>(heapStart - now)) == reinterpret_cast<void*>(-1))
        return;
    void* const block = malloc(huge + kHeapHugePages * kHugePage - heapStart);
    const bool placed = reinterpret_cast<uintptr_t>(block) == heapStart + 2 * sizeof(size_t);
    free(block);
    if (placed)
        madvise(reinterpret_cast<void*>(huge), kHeapHugePages * kHugePage, MADV_HUGEPAGE);
}
} // namespace
#endif

void SetProcessHeapPolicy()
{
#if defined(__GLIBC__)
    static const bool done = [] {
        // The trim threshold first: the freed block must stay in the heap.
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        GiveTheHeapTopHugePages();
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        return true;
    }();
    (void)done;
#endif
}
