/*
 * Writes a minidump of the calling thread in one forward pass, and reads the main facts back from
 * a dump held in memory. The writer gathers the modules and measures the stack first, because the
 * directory at the front needs the size and offset of what follows. The blocks must then go out in
 * the order the offsets were computed: header and directory, system info, exception, context,
 * thread list, module list, names, stack. The module table is shared static state, so only one
 * dump may be written at a time. The reader checks each offset against the buffer size before
 * following it.
 */
#include "Platform/Windows/WinDbgHelp.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kVersion = 0xa793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;

// Sizes in bytes as the records lie in the file. Records are filled by offset into byte buffers
// instead of through structs, so compiler padding plays no part.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDirectoryEntrySize = 12;
constexpr uint32_t kStreamCount = 4;
constexpr uint32_t kSystemInfoSize = 56;
constexpr uint32_t kExceptionStreamSize = 168;
constexpr uint32_t kContextSize = 1232;
constexpr uint32_t kThreadSize = 48;
constexpr uint32_t kModuleSize = 108;

// The AMD64 context record's fields.
constexpr uint32_t kContextFlagsOffset = 0x30;
constexpr uint32_t kMxCsrOffset = 0x34;
constexpr uint32_t kSegCsOffset = 0x38;
constexpr uint32_t kSegSsOffset = 0x42;
constexpr uint32_t kEFlagsOffset = 0x44;
constexpr uint32_t kRaxOffset = 0x78;
constexpr uint32_t kRipOffset = 0xf8;
// rsp is the fifth register in the record's order, so it lies four 8-byte slots after rax: 0x78 +
// 32 = 0x98.
constexpr uint32_t kRspOffset = kRaxOffset + 4 * 8;
constexpr uint32_t kFloatSaveOffset = 0x100;
constexpr uint32_t kContextAmd64 = 0x100000;
constexpr uint32_t kContextFull = kContextAmd64 | 0x1 | 0x2 | 0x4;
constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;

// Enough of the stack for a debugger to walk the top frames.
constexpr uint64_t kStackBytes = 64 * 1024;
constexpr size_t kMaximumModules = 512;
constexpr size_t kModulePathCapacity = 512;

struct ModuleRecord
{
    uint64_t base;
    uint64_t size;
    char path[kModulePathCapacity];
};
// Static: the dump is written from a fault, where the heap may be the thing that broke.
ModuleRecord s_Modules[kMaximumModules];
size_t s_ModuleCount;

// Returns false when the 512th record has been filled. The enumerator must stop at that point,
// since another call would write past the table.
bool CollectModule(const char* path, uint64_t base, uint64_t size, void*)
{
    ModuleRecord& record = s_Modules[s_ModuleCount];
    record.base = base;
    record.size = size;
    // Longer paths are cut to 511 bytes to leave room for the terminator. The buffer in
    // WriteString relies on this limit.
    const size_t length = strnlen(path, kModulePathCapacity - 1);
    memcpy(record.path, path, length);
    record.path[length] = '\0';
    return ++s_ModuleCount < kMaximumModules;
}

// These helpers use memcpy because fields can be unaligned: the thread record starts 4 bytes into
// its list, which puts its 8-byte stack address at offset 28.
void Put16(uint8_t* at, uint16_t value) { memcpy(at, &value, sizeof(value)); }
void Put32(uint8_t* at, uint32_t value) { memcpy(at, &value, sizeof(value)); }
void Put64(uint8_t* at, uint64_t value) { memcpy(at, &value, sizeof(value)); }
uint16_t Get16(const uint8_t* at) { uint16_t v; memcpy(&v, at, sizeof(v)); return v; }
uint32_t Get32(const uint8_t* at) { uint32_t v; memcpy(&v, at, sizeof(v)); return v; }
uint64_t Get64(const uint8_t* at) { uint64_t v; memcpy(&v, at, sizeof(v)); return v; }

// A short write counts as a failure, because everything after it would miss the offset promised in
// the directory.
bool Write(HANDLE file, const void* data, uint32_t size)
{
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// A module name is stored as its byte length and UTF-16 text; paths are
// ASCII or UTF-8, and bytes above 0x7f pass through unchanged.
uint32_t StringSize(const char* text) { return 4 + 2 * static_cast<uint32_t>(strlen(text)) + 2; }

// The stored length leaves out the terminator: "abc" gives a length of 6 and takes 12 bytes in the
// file. The longest path, 511 bytes, needs 1028 of the buffer's 1030.
bool WriteString(HANDLE file, const char* text)
{
    uint8_t buffer[4 + 2 * kModulePathCapacity + 2];
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    Put32(buffer, 2 * length);
    // The cast to uint8_t stops sign extension where char is signed: byte 0xc3 must become 0x00c3,
    // not 0xffc3.
    for (uint32_t i = 0; i < length; ++i)
        Put16(buffer + 4 + 2 * i, static_cast<uint8_t>(text[i]));
    Put16(buffer + 4 + 2 * length, 0);
    return Write(file, buffer, StringSize(text));
}

// Starts with the three registers that CONTEXT itself carries. On x86-64, a signal context then
// supplies the full set and overwrites them, and the flags are raised to match what was filled in.
void FillContext(uint8_t* record, const CONTEXT* context)
{
    memset(record, 0, kContextSize);
    Put32(record + kContextFlagsOffset, kContextAmd64 | 0x1);
    if (!context)
        return;
    Put64(record + kRipOffset, context->Rip);
    Put64(record + kRspOffset, context->Rsp);
    Put64(record + kRaxOffset + 5 * 8, context->Rbp);
#if defined(__x86_64__)
    const ucontext_t* machine = static_cast<const ucontext_t*>(context->SignalContext);
    if (!machine)
        return;
    const greg_t* r = machine->uc_mcontext.gregs;
    // In the record's order: rax rcx rdx rbx rsp rbp rsi rdi r8-r15.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; ++i)
        Put64(record + kRaxOffset + 8 * i, static_cast<uint64_t>(r[order[i]]));
    Put64(record + kRipOffset, static_cast<uint64_t>(r[REG_RIP]));
    Put32(record + kEFlagsOffset, static_cast<uint32_t>(r[REG_EFL]));
    // The kernel packs four 16-bit selectors into this one value, with cs lowest and ss highest:
    // 0x002b000000000033 gives cs 0x33 and ss 0x2b.
    const uint64_t segments = static_cast<uint64_t>(r[REG_CSGSFS]);
    Put16(record + kSegCsOffset, static_cast<uint16_t>(segments & 0xffff));
    Put16(record + kSegSsOffset, static_cast<uint16_t>((segments >> 48) & 0xffff));
    uint32_t flags = kContextFull;
    // The pointer may be null, in which case the flags must not claim floating-point state.
    // Otherwise the 512-byte save area is copied whole, as the record uses the same layout.
    if (machine->uc_mcontext.fpregs)
    {
        memcpy(record + kFloatSaveOffset, machine->uc_mcontext.fpregs, 512);
        Put32(record + kMxCsrOffset, machine->uc_mcontext.fpregs->mxcsr);
        flags |= kContextFloatingPoint;
    }
    Put32(record + kContextFlagsOffset, flags);
#endif
}

// How much of the stack from the stack pointer is readable, page by page.
uint32_t ReadableStackBytes(uint64_t stackPointer)
{
    // The bytes read are thrown away; only whether the whole chunk could be read matters.
    uint8_t probe[4096];
    uint64_t readable = 0;
    while (readable < kStackBytes)
    {
        const uint64_t address = stackPointer + readable;
        // The first chunk runs to the end of the current page and later ones are whole pages, so
        // an unreadable page ends the count at its boundary. An address ending in 0x1238 gives a
        // first chunk of 0xdc8, or 3528 bytes.
        const uint64_t pageEnd = (address | 4095) + 1;
        const size_t chunk = static_cast<size_t>(pageEnd - address);
        if (ReadOwnMemory(address, probe, chunk) != chunk)
            break;
        readable += chunk;
    }
    // An unaligned start can overshoot the limit: 3528 bytes and 15 pages make 64968, still below
    // 65536, so another page is added and 69064 is cut back.
    return static_cast<uint32_t>(readable > kStackBytes ? kStackBytes : readable);
}

// The thread record already states the stack size by now, so a failed read fails the dump instead
// of shortening it. A size of zero writes nothing and succeeds.
bool WriteStack(HANDLE file, uint64_t stackPointer, uint32_t size)
{
    uint8_t chunk[4096];
    for (uint32_t done = 0; done < size;)
    {
        const uint32_t part = size - done < sizeof(chunk) ? size - done : static_cast<uint32_t>(sizeof(chunk));
        if (ReadOwnMemory(stackPointer + done, chunk, part) != part || !Write(file, chunk, part))
            return false;
        done += part;
    }
    return true;
}
} // namespace

bool MiniDumpWriteDump(HANDLE file, const EXCEPTION_POINTERS* exception)
{
    if (!file || file == INVALID_HANDLE_VALUE || !exception || !exception->ExceptionRecord)
        return false;
    const EXCEPTION_RECORD& fault = *exception->ExceptionRecord;
    const CONTEXT* context = exception->ContextRecord;
    // This is the id of the caller, so the function has to run on the thread that faulted.
    const uint32_t threadId = static_cast<uint32_t>(syscall(SYS_gettid));

    s_ModuleCount = 0;
    EnumerateProcessModules(CollectModule, nullptr);
    const uint64_t stackPointer = context ? context->Rsp : 0;
    const uint32_t stackSize = stackPointer ? ReadableStackBytes(stackPointer) : 0;

    const uint32_t directoryRva = kHeaderSize;
    // With the sizes above, system info starts at 32 + 4 * 12 = 80, the exception at 136, the
    // context at 304, the thread list at 1536 and the module list at 1588. Two modules would put
    // the names at 1808.
    const uint32_t systemInfoRva = directoryRva + kStreamCount * kDirectoryEntrySize;
    const uint32_t exceptionRva = systemInfoRva + kSystemInfoSize;
    const uint32_t contextRva = exceptionRva + kExceptionStreamSize;
    const uint32_t threadListRva = contextRva + kContextSize;
    const uint32_t threadListSize = 4 + kThreadSize;
    const uint32_t moduleListRva = threadListRva + threadListSize;
    const uint32_t moduleListSize = 4 + kModuleSize * static_cast<uint32_t>(s_ModuleCount);
    uint32_t stringsSize = 0;
    for (size_t i = 0; i < s_ModuleCount; ++i)
        stringsSize += StringSize(s_Modules[i].path);
    const uint32_t stringsRva = moduleListRva + moduleListSize;
    const uint32_t stackRva = stringsRva + stringsSize;

    // One buffer serves for each record in turn. The context is the largest of them, so its size
    // is enough for the others.
    uint8_t block[kContextSize];
    memset(block, 0, sizeof(block));
    Put32(block, kSignature);
    Put32(block + 4, kVersion);
    Put32(block + 8, kStreamCount);
    Put32(block + 12, directoryRva);
    Put32(block + 20, static_cast<uint32_t>(time(nullptr)));
    // Each row holds type, size and offset, in the order a directory entry stores them.
    const uint32_t streams[kStreamCount][3] = {{kSystemInfoStream, kSystemInfoSize, systemInfoRva},
                                               {kExceptionStream, kExceptionStreamSize, exceptionRva},
                                               {kThreadListStream, threadListSize, threadListRva},
                                               {kModuleListStream, moduleListSize, moduleListRva}};
    for (uint32_t i = 0; i < kStreamCount; ++i)
        for (int j = 0; j < 3; ++j)
            Put32(block + kHeaderSize + i * kDirectoryEntrySize + 4 * j, streams[i][j]);
    // Header and directory go out together; they fill exactly the bytes before the system info.
    if (!Write(file, block, systemInfoRva))
        return false;

    memset(block, 0, kSystemInfoSize);
    Put16(block, kArchitectureAmd64);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // The field is a single byte, so a failed query or a count above 255 is stored as 1.
    block[6] = static_cast<uint8_t>(processors > 0 && processors < 256 ? processors : 1);
    utsname system;
    if (uname(&system) == 0)
    {
        unsigned major = 0, minor = 0, patch = 0;
        // A release such as "6.5.0-14-generic" gives 6, 5 and 0. Parts that cannot be parsed stay
        // 0.
        sscanf(system.release, "%u.%u.%u", &major, &minor, &patch);
        Put32(block + 8, major);
        Put32(block + 12, minor);
        Put32(block + 16, patch);
    }
    Put32(block + 20, kPlatformLinux);
    if (!Write(file, block, kSystemInfoSize))
        return false;

    memset(block, 0, kExceptionStreamSize);
    Put32(block, threadId);
    Put32(block + 8, fault.ExceptionCode);
    Put32(block + 12, fault.ExceptionFlags);
    Put64(block + 24, reinterpret_cast<uint64_t>(fault.ExceptionAddress));
    // The count comes from the exception record and is capped so that the loop stays inside its
    // array. The file has room for 15 values: 40 + 15 * 8 = 160, where the context's size and
    // offset begin.
    const uint32_t parameters = fault.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                                    ? fault.NumberParameters
                                    : static_cast<uint32_t>(EXCEPTION_MAXIMUM_PARAMETERS);
    Put32(block + 32, parameters);
    for (uint32_t i = 0; i < parameters; ++i)
        Put64(block + 40 + 8 * i, fault.ExceptionInformation[i]);
    Put32(block + 160, kContextSize);
    Put32(block + 164, contextRva);
    if (!Write(file, block, kExceptionStreamSize))
        return false;

    FillContext(block, context);
    if (!Write(file, block, kContextSize))
        return false;

    memset(block, 0, threadListSize);
    Put32(block, 1);
    uint8_t* thread = block + 4;
    Put32(thread, threadId);
    Put64(thread + 24, stackPointer);
    Put32(thread + 32, stackSize);
    Put32(thread + 36, stackRva);
    // Points at the same context block as the exception stream, so the registers are stored only
    // once.
    Put32(thread + 40, kContextSize);
    Put32(thread + 44, contextRva);
    if (!Write(file, block, threadListSize))
        return false;

    Put32(block, static_cast<uint32_t>(s_ModuleCount));
    if (!Write(file, block, 4))
        return false;
    // Advances by StringSize, the same measure used for stringsSize, and the names are written
    // later in this same order. Changing one of these places alone would make modules point at
    // wrong names.
    uint32_t nameRva = stringsRva;
    for (size_t i = 0; i < s_ModuleCount; ++i)
    {
        memset(block, 0, kModuleSize);
        Put64(block, s_Modules[i].base);
        Put32(block + 8, static_cast<uint32_t>(s_Modules[i].size));
        Put32(block + 20, nameRva);
        nameRva += StringSize(s_Modules[i].path);
        if (!Write(file, block, kModuleSize))
            return false;
    }
    for (size_t i = 0; i < s_ModuleCount; ++i)
        if (!WriteString(file, s_Modules[i].path))
            return false;
    return WriteStack(file, stackPointer, stackSize);
}

bool ReadMiniDump(const void* data, size_t size, MiniDumpSummary* summary)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Only the low 16 bits of the version are compared, so the upper half may hold anything.
    if (!bytes || size < kHeaderSize || Get32(bytes) != kSignature || (Get32(bytes + 4) & 0xffff) != kVersion)
        return false;
    // Held in 64 bits so that a huge count times the entry size cannot wrap around and pass the
    // check below.
    const uint64_t count = Get32(bytes + 8);
    const uint64_t directory = Get32(bytes + 12);
    if (directory + count * kDirectoryEntrySize > size)
        return false;
    MiniDumpSummary result;
    // Testing the offset first keeps the subtraction from going below zero. A zero-length block at
    // the very end of the file fits, as an empty stack does.
    auto fits = [size](uint64_t rva, uint64_t length) { return rva <= size && length <= size - rva; };
    auto readContext = [&](uint32_t length, uint32_t rva) {
        // The context must reach past rip, so at least 0xf8 + 8 = 256 bytes; rsp lies lower and is
        // covered too.
        if (length < kRipOffset + 8 || !fits(rva, length))
            return false;
        result.instructionPointer = Get64(bytes + rva + kRipOffset);
        result.stackPointer = Get64(bytes + rva + kRspOffset);
        return true;
    };
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = bytes + directory + i * kDirectoryEntrySize;
        const uint32_t type = Get32(entry);
        const uint32_t length = Get32(entry + 4);
        const uint32_t rva = Get32(entry + 8);
        // Applies to streams of every type, including those skipped below, so one entry out of
        // bounds rejects the whole dump.
        if (!fits(rva, length))
            return false;
        const uint8_t* stream = bytes + rva;
        if (type == kExceptionStream)
        {
            if (length < kExceptionStreamSize)
                return false;
            result.threadId = Get32(stream);
            result.exceptionCode = Get32(stream + 8);
            result.exceptionAddress = Get64(stream + 24);
            // The context lies outside the exception stream, so it needs a bounds check of its
            // own.
            if (!readContext(Get32(stream + 160), Get32(stream + 164)))
                return false;
        }
        else if (type == kSystemInfoStream)
        {
            if (length < kSystemInfoSize)
                return false;
            result.processorArchitecture = Get16(stream);
        }
        else if (type == kThreadListStream)
        {
            // The length is tested first because length - 4 is unsigned and would wrap. A list
            // with one thread passes exactly: 48 bytes against 52 - 4.
            if (length < 4 || static_cast<uint64_t>(Get32(stream)) * kThreadSize > length - 4)
                return false;
            if (Get32(stream) > 0)
            {
                // Only the first thread's stack is reported, which is the only one the writer
                // above stores.
                result.stackBytes = Get32(stream + 4 + 32);
                if (!fits(Get32(stream + 4 + 36), result.stackBytes))
                    return false;
            }
        }
        else if (type == kModuleListStream)
        {
            if (length < 4 || static_cast<uint64_t>(Get32(stream)) * kModuleSize > length - 4)
                return false;
            result.moduleCount = Get32(stream);
        }
    }
    // Results are copied out only after the whole directory has passed, so a failure leaves the
    // caller's summary untouched. Passing null just checks the dump.
    if (summary)
        *summary = result;
    return true;
}
