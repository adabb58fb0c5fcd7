/*
 * Hands out the kit's memory blocks from either the application's allocator or the C library, and
 * also holds the debug level, the error texts and the channel counts of the speaker modes.
 * Memory_Initialize fills one shared set of hooks, which KitAlloc consults for each block. A small
 * header in front of the returned memory records how that block must be released, so KitFree works
 * from the pointer alone and does not look at the hooks now installed. The hooks have no lock, so
 * they must be in place before other threads allocate.
 */
#include "Platform/AudioKit/Internal/KitMemory.h"

#include <atomic>
#include <cstdlib>

namespace AudioKit
{
namespace
{
struct Hooks
{
    MEMORY_ALLOCCALLBACK alloc = nullptr;
    MEMORY_REALLOCCALLBACK realloc = nullptr;
    MEMORY_FREECALLBACK free = nullptr;
    // Bit mask of the memory types the hooks take. While it is 0, KitAlloc sends them nothing,
    // even with an allocator installed.
    MEMORY_TYPE types = 0;
};
Hooks s_Hooks;
std::atomic<unsigned int> s_DebugLevel{0};
} // namespace

RESULT Memory_Initialize(void* poolmem, int poollen, MEMORY_ALLOCCALLBACK useralloc, MEMORY_REALLOCCALLBACK userrealloc,
                         MEMORY_FREECALLBACK userfree, MEMORY_TYPE memtypeflags)
{
    // A fixed pool is not offered: the application's allocator is the pool.
    if (poolmem || poollen)
        return ERR_UNSUPPORTED;
    // Both or neither: KitFree reads a null release function as "use std::free", so an alloc hook
    // without its partner would send the application's blocks to the C library.
    if ((useralloc == nullptr) != (userfree == nullptr))
        return ERR_INVALID_PARAM;
    s_Hooks.alloc = useralloc;
    s_Hooks.realloc = userrealloc;
    s_Hooks.free = userfree;
    s_Hooks.types = memtypeflags;
    return OK;
}

RESULT Debug_SetLevel(unsigned int level)
{
    s_DebugLevel.store(level);
    return OK;
}

namespace detail
{
// Blocks remember whether the hooks took them: hooks installed or changed
// later must not be handed a block they did not allocate.
struct BlockHeader
{
    MEMORY_FREECALLBACK freedBy;
    // Fills the header to 16 bytes beside an 8-byte pointer, so that header + 1 has the same
    // alignment as the block itself.
    uint64_t pad;
};
static_assert(sizeof(BlockHeader) == 16, "blocks stay 16-byte aligned");

void* KitAlloc(size_t size, MEMORY_TYPE type, const char* source)
{
    // The size with its header must fit the unsigned int passed to the alloc hook. Without this
    // test the cast below would drop the high bits and yield a block far smaller than asked for.
    if (size > 0xFFFFFFFFull - sizeof(BlockHeader))
        return nullptr;
    const unsigned int total = static_cast<unsigned int>(size + sizeof(BlockHeader));
    void* block = nullptr;
    MEMORY_FREECALLBACK freedBy = nullptr;
    // Types outside the mask go to aligned_alloc, which wants a multiple of its alignment: 20
    // bytes and the header make 36, rounded up to 48.
    if (s_Hooks.alloc && (s_Hooks.types & type))
    {
        block = s_Hooks.alloc(total, type, source);
        freedBy = s_Hooks.free;
    }
    else
        block = std::aligned_alloc(16, (total + 15u) & ~15u);
    if (!block)
        return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(block);
    header->freedBy = freedBy;
    return header + 1;
}

void KitFree(void* pointer, MEMORY_TYPE type, const char* source)
{
    if (!pointer)
        return;
    // The pointer must be one KitAlloc returned, since the header is read from the 16 bytes before
    // it. The release function gets the header's address, which is what the alloc hook gave out.
    BlockHeader* header = static_cast<BlockHeader*>(pointer) - 1;
    if (header->freedBy)
        header->freedBy(header, type, source);
    else
        std::free(header);
}

unsigned int DebugLevel()
{
    return s_DebugLevel.load();
}
} // namespace detail

const char* ErrorText(RESULT result)
{
    switch (result)
    {
    case OK: return "No errors.";
    case ERR_ALREADYLOCKED: return "The sound is already locked; unlock it first.";
    case ERR_BADCOMMAND: return "This command cannot be used on this object.";
    case ERR_CHANNEL_ALLOC: return "No voice could be allocated: every voice plays something more important.";
    case ERR_CHANNEL_STOLEN: return "The voice was taken by another sound.";
    case ERR_DSP_CONNECTION: return "The effect unit cannot be connected there.";
    case ERR_DSP_NOTFOUND: return "The effect unit is not connected.";
    case ERR_FILE_BAD: return "The file holds damaged or unreadable data.";
    case ERR_FILE_COULDNOTSEEK: return "The file could not be positioned.";
    case ERR_FILE_EOF: return "The end of the file was reached while data was still expected.";
    case ERR_FILE_NOTFOUND: return "The file was not found.";
    case ERR_FORMAT: return "The data is in an audio format that is not supported.";
    case ERR_INITIALIZATION: return "The output could not be set up with the requested settings.";
    case ERR_INITIALIZED: return "This cannot be changed after the system was started.";
    case ERR_INTERNAL: return "An error occurred inside the audio engine.";
    case ERR_INVALID_FLOAT: return "A value that is not a finite number was passed.";
    case ERR_INVALID_HANDLE: return "The handle is no longer valid: the voice ended or was taken.";
    case ERR_INVALID_PARAM: return "A parameter is out of range.";
    case ERR_INVALID_POSITION: return "The position lies outside the sound.";
    case ERR_INVALID_SPEAKER: return "The speaker mode cannot be used.";
    case ERR_MEMORY: return "Not enough memory.";
    case ERR_NEEDS3D: return "This needs a 3D sound.";
    case ERR_NOTREADY: return "The data is not ready yet.";
    case ERR_OUTPUT_DRIVERCALL: return "The output driver refused a call.";
    case ERR_OUTPUT_FORMAT: return "The output does not support this format.";
    case ERR_OUTPUT_INIT: return "The output device could not be opened.";
    case ERR_RECORD: return "Recording failed.";
    case ERR_REVERB_INSTANCE: return "The reverb instance is invalid.";
    case ERR_TOOMANYCHANNELS: return "Too many voices were requested.";
    case ERR_UNINITIALIZED: return "The audio system is not started.";
    case ERR_UNSUPPORTED: return "The operation is not supported.";
    }
    // Reached by values without a case. As the switch has no default, a compiler can warn when a
    // new enumerator lacks its text.
    return "An unknown error occurred.";
}

int SpeakerModeChannels(int speakerMode)
{
    switch (speakerMode)
    {
    case SPEAKERMODE_MONO: return 1;
    case SPEAKERMODE_STEREO: return 2;
    case SPEAKERMODE_QUAD: return 4;
    case SPEAKERMODE_SURROUND: return 5;
    case SPEAKERMODE_5POINT1: return 6;
    case SPEAKERMODE_7POINT1: return 8;
    case SPEAKERMODE_SRS5_1_MATRIX: return 2;
    // 0 marks a mode without a channel count of its own.
    default: return 0;
    }
}
} // namespace AudioKit
