/*
 * Answers questions about the running Linux process: whether a tracer is attached, who runs it,
 * which modules are mapped where, what its memory holds and which code addresses are on the stack.
 * Module queries share one path: dl_iterate_phdr drives VisitModule, which turns a loader entry
 * into path, base and size for a visitor, and the address lookup is one such visitor. Stack
 * walking goes through libunwind entry points opened on demand and gives bare addresses without
 * names.
 */
#include "Platform/Windows/WinDbgHelp.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <cstdlib>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// libunwind is needed only when a call stack is walked (a crash report, a
// logged stack), so that first walk opens it instead of every start. A crash
// before any walk opens it from the crash handler: no more signal-safe than
// the symbol lookup that follows there, which allocates and reads files.
#define ZARVO_UNWIND_FUNCTIONS(X) X(unw_tdep_getcontext) X(unw_init_local) X(unw_init_local2) X(unw_get_reg) X(unw_step)
ZARVO_LIBRARY_FUNCTIONS(UnwindFunctions, ZARVO_UNWIND_FUNCTIONS)

namespace
{
const UnwindFunctions* Unwind()
{
    return UnwindFunctions::Open("libunwind.so.8", "call stacks cannot be walked");
}
} // namespace

namespace
{
// Filled once per process; the executable's entry in the loader's list has no name.
char s_ExecutablePath[4096];

const char* ExecutablePath()
{
    if (s_ExecutablePath[0] == '\0')
    {
        const ssize_t length = readlink("/proc/self/exe", s_ExecutablePath, sizeof(s_ExecutablePath) - 1);
        // readlink writes no terminator, hence the spare byte. On failure the text stays empty, so
        // the next call tries again.
        s_ExecutablePath[length > 0 ? length : 0] = '\0';
    }
    return s_ExecutablePath;
}

struct VisitState
{
    ModuleVisitor visitor;
    void* user;
    int count;
    bool stopped;
};

// A nonzero return ends dl_iterate_phdr. The count includes the module at which the visitor asked
// to stop.
int VisitModule(dl_phdr_info* info, size_t, void* data)
{
    VisitState& state = *static_cast<VisitState*>(data);
    if (state.stopped)
        return 1;
    const char* path = info->dlpi_name;
    if (!path || path[0] == '\0')
    {
        // Only the executable comes without a name; the vdso has one but no file.
        if (state.count > 0)
            return 0;
        path = ExecutablePath();
    }
    else if (access(path, F_OK) != 0)
        return 0;
    // Starting values are inverted so that an entry without PT_LOAD segments ends with high <= low
    // and is skipped. Segments at 0x0 (size 0x1000) and 0x3000 (size 0x500) give a size of 0x3500,
    // gap included.
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        if (header.p_vaddr < low)
            low = header.p_vaddr;
        if (header.p_vaddr + header.p_memsz > high)
            high = header.p_vaddr + header.p_memsz;
    }
    if (high <= low)
        return 0;
    ++state.count;
    // dlpi_addr is the load bias, not the first mapped byte, so low is added to get the module's
    // real start.
    if (!state.visitor(path, info->dlpi_addr + low, high - low, state.user))
        state.stopped = true;
    return state.stopped ? 1 : 0;
}

struct AddressLookup
{
    uint64_t address;
    char* path;
    size_t capacity;
    uint64_t base;
    bool found;
};

bool FindAddress(const char* path, uint64_t base, uint64_t size, void* user)
{
    AddressLookup& lookup = *static_cast<AddressLookup*>(user);
    // Comparing the offset avoids an overflow in base + size; the first test keeps the subtraction
    // from wrapping.
    if (lookup.address < base || lookup.address - base >= size)
        return true;
    const size_t length = strlen(path);
    // A path that does not fit ends the search as not found instead of being shortened.
    if (length >= lookup.capacity)
        return false;
    memcpy(lookup.path, path, length + 1);
    lookup.base = base;
    lookup.found = true;
    return false;
}
} // namespace

BOOL IsDebuggerPresent()
{
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return FALSE;
    char text[4096];
    const ssize_t length = read(file, text, sizeof(text) - 1);
    close(file);
    if (length <= 0)
        return FALSE;
    text[length] = '\0';
    const char* field = strstr(text, "TracerPid:");
    if (!field)
        return FALSE;
    field += strlen("TracerPid:");
    while (*field == ' ' || *field == '\t')
        ++field;
    // The kernel writes 0 when nothing traces the process and no leading zeros, so the first digit
    // decides.
    return (*field >= '1' && *field <= '9') ? TRUE : FALSE;
}

bool GetProcessUserName(char* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return false;
    passwd entry;
    passwd* found = nullptr;
    char scratch[1024];
    const char* name = nullptr;
    // The name points into scratch, so it must be copied before this function returns. Without a
    // password entry, USER is the fallback.
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof(scratch), &found) == 0 && found)
        name = found->pw_name;
    if (!name)
        name = getenv("USER");
    // The terminator needs room too: an 8-character name needs a capacity of 9.
    if (!name || strlen(name) >= capacity)
        return false;
    memcpy(buffer, name, strlen(name) + 1);
    return true;
}

bool GetFileSizeAndTime(const char* path, uint64_t* size, int64_t* modified)
{
    struct stat status;
    if (!path || stat(path, &status) != 0)
        return false;
    if (size)
        *size = static_cast<uint64_t>(status.st_size);
    if (modified)
        *modified = static_cast<int64_t>(status.st_mtime);
    return true;
}

size_t ReadOwnMemory(uint64_t address, void* buffer, size_t size)
{
    // The kernel checks the source for us: an unmapped page is an error, not a fault.
    iovec local = {buffer, size};
    iovec remote = {reinterpret_cast<void*>(address), size};
    const ssize_t count = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

int EnumerateProcessModules(ModuleVisitor visitor, void* user)
{
    VisitState state = {visitor, user, 0, false};
    dl_iterate_phdr(VisitModule, &state);
    return state.count;
}

bool GetModuleForAddress(uint64_t address, char* path, size_t capacity, uint64_t* base)
{
    AddressLookup lookup = {address, path, capacity, 0, false};
    EnumerateProcessModules(FindAddress, &lookup);
    if (lookup.found && base)
        *base = lookup.base;
    return lookup.found;
}

int StackWalk64(const CONTEXT* context, uint64_t* frames, int capacity)
{
    if (capacity <= 0)
        return 0;
    const UnwindFunctions* unwind = Unwind();
    if (!unwind)
        return 0;
    unw_cursor_t cursor;
    unw_context_t own;
    // With a signal context the walk starts at the interrupted instruction, not inside the
    // handler.
    if (context && context->SignalContext)
    {
        // On x86-64 libunwind's context is the signal's ucontext_t.
        if (unwind->unw_init_local2(&cursor, static_cast<unw_context_t*>(context->SignalContext),
                                    UNW_INIT_SIGNAL_FRAME) != 0)
            return 0;
    }
    else
    {
        // The registers are captured here and not in a helper, because the cursor stays usable
        // only while the captured frame is live. The first address then lies in this function.
        if (unwind->unw_tdep_getcontext(&own) != 0 || unwind->unw_init_local(&cursor, &own) != 0)
            return 0;
    }
    int count = 0;
    do
    {
        // The starting frame is stored before any step. Capacity is tested before stepping, so a
        // full array ends the walk at once.
        unw_word_t ip = 0;
        if (unwind->unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        frames[count++] = ip;
    } while (count < capacity && unwind->unw_step(&cursor) > 0);
    return count;
}
