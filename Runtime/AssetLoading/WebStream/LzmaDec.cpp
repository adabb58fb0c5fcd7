/*
 * Runs liblzma's raw decoder behind a small C-style interface. LzmaDec_Allocate turns the property
 * bytes into stored options, LzmaDec_Init builds a decoder from them and the size set in between,
 * and LzmaDec_DecodeToBuf advances it by whatever input and room the caller has. The state between
 * calls lives in a heap object behind the caller's struct, and its flags make an end or a failure
 * last until the next LzmaDec_Init.
 */
#include "Runtime/AssetLoading/WebStream/LzmaDec.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>

// The stream keeps a pointer to the allocator member, so this object must stay at one address
// while the stream is in use.
struct LzmaDecImpl
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_allocator allocator{};
    const ISzAlloc* alloc = nullptr;
    lzma_options_lzma options{};
    bool started = false;
    bool failed = false;
    bool ended = false;
};

namespace
{
void* AllocThrough(void* opaque, size_t count, size_t size)
{
    const ISzAlloc* alloc = static_cast<const ISzAlloc*>(opaque);
    // The product must not wrap. With a 32-bit size_t, 3 items of 0x60000000 bytes would come out
    // as 0x20000000; here 3 is more than SIZE_MAX / size, which is 2, so the request fails
    // instead.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return alloc->Alloc(alloc, count * size);
}

void FreeThrough(void* opaque, void* address)
{
    const ISzAlloc* alloc = static_cast<const ISzAlloc*>(opaque);
    alloc->Free(alloc, address);
}
} // namespace

SRes LzmaDec_Allocate(CLzmaDec* decoder, const std::uint8_t* props, unsigned propsSize, const ISzAlloc* alloc)
{
    if (!decoder || !props || !alloc || propsSize < LZMA_PROPS_SIZE)
        return SZ_ERROR_UNSUPPORTED;
    // Drops what an earlier call left behind. It reads decoder->impl, so the struct must have been
    // constructed first.
    LzmaDec_Free(decoder, alloc);
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, props, LZMA_PROPS_SIZE) != LZMA_OK)
        return SZ_ERROR_UNSUPPORTED;
    LzmaDecImpl* impl = ZARVO_NEW(LzmaDecImpl, kMemFile)();
    if (!impl)
    {
        // The properties were decoded with a null allocator, which makes liblzma use malloc, so
        // plain free is the match.
        free(filter.options);
        return SZ_ERROR_MEM;
    }
    impl->options = *static_cast<lzma_options_lzma*>(filter.options);
    free(filter.options);
    impl->alloc = alloc;
    impl->allocator.alloc = &AllocThrough;
    impl->allocator.free = &FreeThrough;
    impl->allocator.opaque = const_cast<ISzAlloc*>(alloc);
    impl->stream.allocator = &impl->allocator;
    decoder->impl = impl;
    return SZ_OK;
}

void LzmaDec_Init(CLzmaDec* decoder)
{
    LzmaDecImpl* impl = decoder ? decoder->impl : nullptr;
    if (!impl)
        return;
    // The old decoder's memory goes back before a new one is built, which lets a restart reuse it.
    lzma_end(&impl->stream);
    impl->stream = LZMA_STREAM_INIT;
    impl->stream.allocator = &impl->allocator;
    // A copy for this run: the size and the dictionary limit set below must not carry over into a
    // later restart.
    lzma_options_lzma options = impl->options;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (decoder->uncompressedSize != UINT64_MAX)
    {
        // The known size ends the payload; a marker right at that size is accepted too.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        // A size of 0x100000005 is split into low 5 and high 1.
        options.ext_size_low = static_cast<std::uint32_t>(decoder->uncompressedSize);
        options.ext_size_high = static_cast<std::uint32_t>(decoder->uncompressedSize >> 32);
        // No match reaches further back than the payload is long: a dictionary
        // the properties make larger would only be memory a stream can claim.
        if (options.dict_size > decoder->uncompressedSize)
            options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(decoder->uncompressedSize, LZMA_DICT_SIZE_MIN));
    }
    impl->started = lzma_raw_decoder(&impl->stream, filters) == LZMA_OK;
    impl->failed = !impl->started;
    impl->ended = false;
}

SRes LzmaDec_DecodeToBuf(CLzmaDec* decoder, std::uint8_t* dest, size_t* destLen, const std::uint8_t* src,
                         size_t* srcLen, ELzmaFinishMode finishMode, ELzmaStatus* status)
{
    // Both lengths carry limits in and results out. They are zeroed first, so a call refused
    // before decoding reports nothing read or written.
    const size_t outLimit = *destLen;
    const size_t inLimit = *srcLen;
    *destLen = 0;
    *srcLen = 0;
    if (status)
        *status = LZMA_STATUS_NOT_SPECIFIED;
    LzmaDecImpl* impl = decoder ? decoder->impl : nullptr;
    // A decoder that could not be started answers SZ_ERROR_MEM, one that failed while decoding
    // SZ_ERROR_PARAM, as does a missing one.
    if (!impl || impl->failed)
        return impl && !impl->started ? SZ_ERROR_MEM : SZ_ERROR_PARAM;
    if (impl->ended)
    {
        if (status)
            *status = LZMA_STATUS_FINISHED_WITH_MARK;
        return SZ_OK;
    }
    impl->stream.next_in = src;
    impl->stream.avail_in = inLimit;
    impl->stream.next_out = dest;
    impl->stream.avail_out = outLimit;
    const lzma_ret result = lzma_code(&impl->stream, LZMA_RUN);
    *destLen = outLimit - impl->stream.avail_out;
    *srcLen = inLimit - impl->stream.avail_in;
    switch (result)
    {
        case LZMA_OK:
        case LZMA_BUF_ERROR:  // no progress possible now: more input or room is needed
            if (status)
                *status = impl->stream.avail_in == 0 ? LZMA_STATUS_NEEDS_MORE_INPUT : LZMA_STATUS_NOT_FINISHED;
            (void)finishMode;
            return SZ_OK;
        // This status also stands for a payload that ended at its known size without a marker.
        case LZMA_STREAM_END:
            impl->ended = true;
            if (status)
                *status = LZMA_STATUS_FINISHED_WITH_MARK;
            return SZ_OK;
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR:
            impl->failed = true;
            return SZ_ERROR_MEM;
        default:
            impl->failed = true;
            return SZ_ERROR_DATA;
    }
}

void LzmaDec_Free(CLzmaDec* decoder, const ISzAlloc*)
{
    if (!decoder || !decoder->impl)
        return;
    // Must precede the delete, because lzma_end frees through the allocator stored in the same
    // object.
    lzma_end(&decoder->impl->stream);
    ZARVO_DELETE(decoder->impl, kMemFile);
    decoder->impl = nullptr;
}
