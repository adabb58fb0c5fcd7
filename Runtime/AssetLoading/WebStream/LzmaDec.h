#pragma once
// The LZMA decoder interface the web stream reader is written against, kept
// by name, over liblzma's raw LZMA1 decoder. The decoder's dictionary comes
// from the caller's allocator, so one shared block can serve every stream.
//
//   CLzmaDec decoder;
//   LzmaDec_Construct(&decoder);
//   if (LzmaDec_Allocate(&decoder, header, LZMA_PROPS_SIZE, &allocator) != SZ_OK) ...
//   decoder.uncompressedSize = size;                 // when the header knows it
//   LzmaDec_Init(&decoder);
//   LzmaDec_DecodeToBuf(&decoder, out, &outLength, in, &inLength, LZMA_FINISH_ANY, &status);
//   LzmaDec_Free(&decoder, &allocator);

#include <cstddef>
#include <cstdint>

typedef int SRes;
constexpr SRes SZ_OK = 0;
constexpr SRes SZ_ERROR_DATA = 1;
constexpr SRes SZ_ERROR_MEM = 2;
constexpr SRes SZ_ERROR_UNSUPPORTED = 4;
constexpr SRes SZ_ERROR_PARAM = 5;
constexpr unsigned LZMA_PROPS_SIZE = 5;

enum ELzmaFinishMode
{
    LZMA_FINISH_ANY,
    LZMA_FINISH_END,
};

enum ELzmaStatus
{
    LZMA_STATUS_NOT_SPECIFIED,
    LZMA_STATUS_FINISHED_WITH_MARK,
    LZMA_STATUS_NOT_FINISHED,
    LZMA_STATUS_NEEDS_MORE_INPUT,
    LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK,
};

struct ISzAlloc
{
    void* (*Alloc)(const ISzAlloc* self, size_t size);
    void (*Free)(const ISzAlloc* self, void* address);
};

struct LzmaDecImpl;

struct CLzmaDec
{
    LzmaDecImpl* impl = nullptr;
    // The payload's size when known (the stream ends there, with or without
    // an end marker); all ones when the payload must end in a marker.
    std::uint64_t uncompressedSize = UINT64_MAX;
};

inline void LzmaDec_Construct(CLzmaDec* decoder)
{
    decoder->impl = nullptr;
    decoder->uncompressedSize = UINT64_MAX;
}

// Checks the five property bytes and prepares the decoder; SZ_ERROR_UNSUPPORTED for bad properties.
SRes LzmaDec_Allocate(CLzmaDec* decoder, const std::uint8_t* props, unsigned propsSize, const ISzAlloc* alloc);
// Starts (or restarts) decoding; the dictionary is taken here.
void LzmaDec_Init(CLzmaDec* decoder);
// Decodes from src into dest; on return *destLen and *srcLen hold what was
// written and consumed. SZ_ERROR_DATA for damaged input.
SRes LzmaDec_DecodeToBuf(CLzmaDec* decoder, std::uint8_t* dest, size_t* destLen, const std::uint8_t* src,
                         size_t* srcLen, ELzmaFinishMode finishMode, ELzmaStatus* status);
void LzmaDec_Free(CLzmaDec* decoder, const ISzAlloc* alloc);
