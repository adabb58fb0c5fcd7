/*
 * Lets a test see what the engine did by giving it callbacks that write into an EngineRecorder.
 * MakeRecordingContext makes the recorder current and installs the callbacks; from then on each of
 * them finds it through EngineRecorder::Current, not through its arguments. There is one current
 * recorder per process, so the latest context made decides where all callbacks write, and the
 * recorder has to outlive the context. Besides recording, the callbacks can refuse memory, raise
 * the budget or supply an image, as the recorder's fields say.
 */
#pragma once
// An engine context whose callbacks record what the engine did, and a link
// of packages into one handle, for the engine's tests.

#include "Platform/Substance/SubstanceEngine.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace substancetest
{
struct EngineRecorder
{
    std::vector<unsigned> completed;         // output indices, in order
    int outOfMemoryCalls = 0;
    std::vector<std::pair<unsigned, unsigned>> renumbered[2];  // by kind: (old, new)
    std::map<void*, size_t> blocks;          // live blocks of the malloc slot
    bool failAllocations = false;
    // Image inputs: what slot 9 gives back (RGBA8 of the requested size, filled with this colour).
    unsigned char imageColour[4] = {0, 0, 0, 0};
    std::vector<unsigned> askedImages;
    // Owns the pixels handed to the engine until the recorder is destroyed. When the outer vector
    // grows, the inner ones are moved and keep their storage, so pointers given out earlier stay
    // valid.
    std::vector<std::vector<unsigned char>> imageBuffers;
    // On the out-of-memory call: the budget to apply to the handle (0 none).
    unsigned raiseBudgetTo = 0;

    static EngineRecorder*& Current()
    {
        static EngineRecorder* current = nullptr;
        return current;
    }
};

inline void RecordCompleted(SubstanceHandle*, unsigned index, size_t)
{
    EngineRecorder::Current()->completed.push_back(index);
}

inline void RecordOutOfMemory(SubstanceHandle* handle, int)
{
    EngineRecorder& r = *EngineRecorder::Current();
    ++r.outOfMemoryCalls;
    // With 0 the call is only counted and the handle keeps its budget.
    if (r.raiseBudgetTo)
    {
        EngineResourceSettings settings{};
        settings.memoryBudget = r.raiseBudgetTo;
        substanceHandleApplyResourceSettings(handle, 0, &settings, nullptr, 0);
    }
}

inline void* RecordMalloc(size_t bytes, size_t alignment)
{
    EngineRecorder& r = *EngineRecorder::Current();
    if (r.failAllocations)
        return nullptr;
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes at 16
    // become 112. The map keeps the 100 that were asked for. The alignment must not be 0.
    void* block = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    r.blocks[block] = bytes;
    return block;
}

inline void RecordFree(void* block)
{
    // What is left in the map once everything is released was never freed.
    EngineRecorder::Current()->blocks.erase(block);
    std::free(block);
}

inline void RecordInputImage(SubstanceHandle*, size_t, unsigned index, void*, EngineTextureInput* request)
{
    EngineRecorder& r = *EngineRecorder::Current();
    r.askedImages.push_back(index);
    // Widened before multiplying, so large sizes do not overflow a narrower type.
    std::vector<unsigned char> pixels(size_t(request->requestedWidth) * request->requestedHeight * 4);
    for (size_t p = 0; p < pixels.size(); ++p)
        pixels[p] = r.imageColour[p % 4];
    r.imageBuffers.push_back(std::move(pixels));
    request->buffer = r.imageBuffers.back().data();
    request->level0Width = uint16_t(request->requestedWidth);
    request->level0Height = uint16_t(request->requestedHeight);
    request->pixelFormat = Substance_PF_RGBA;
}

inline void RecordRenumbered(SubstanceLinkerHandle*, unsigned kind, unsigned from, unsigned to)
{
    // There are two lists; any other kind is ignored rather than written past the array.
    if (kind < 2)
        EngineRecorder::Current()->renumbered[kind].emplace_back(from, to);
}

inline SubstanceContext* MakeRecordingContext(EngineRecorder& recorder)
{
    EngineRecorder::Current() = &recorder;
    SubstanceContext* context = nullptr;
    substanceContextInit(&context, &recorder, kSubstanceContextVersion, 0);
    // The cast hides the signature from the compiler, so each function has to match its slot by
    // hand.
    substanceContextSetCallback(context, Substance_Callback_OutputCompleted, reinterpret_cast<SubstanceCallback>(RecordCompleted));
    substanceContextSetCallback(context, Substance_Callback_OutOfMemory, reinterpret_cast<SubstanceCallback>(RecordOutOfMemory));
    substanceContextSetCallback(context, Substance_Callback_Malloc, reinterpret_cast<SubstanceCallback>(RecordMalloc));
    substanceContextSetCallback(context, Substance_Callback_Free, reinterpret_cast<SubstanceCallback>(RecordFree));
    substanceContextSetCallback(context, Substance_Callback_InputImage, reinterpret_cast<SubstanceCallback>(RecordInputImage));
    return context;
}
} // namespace substancetest
