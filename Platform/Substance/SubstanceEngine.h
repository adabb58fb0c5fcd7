#pragma once
// The procedural-texture engine: a context with the caller's callbacks,
// handles that evaluate linked data, and a linker that joins packages
// (SubstancePackage.h) into linked data. It is our own CPU generator: noise,
// gradient and pattern nodes, blends, levels, channel shuffles and normal
// maps, output as RGBA8, DXT1 or DXT5 with their mip chains.
//
//   SubstanceLinkerContext* lc; SubstanceLinkerHandle* lh;
//   substanceLinkerContextInit(&lc, 0x10001, 19);
//   substanceLinkerHandleInit(&lh, lc);
//   substanceLinkerHandlePushAssemblyMemory(lh, bytes, size);
//   const void* data; size_t dataSize;
//   substanceLinkerHandleLink(lh, &data, &dataSize);
//   SubstanceHandle* handle;
//   substanceHandleInit(&handle, context, data, dataSize, nullptr);
//   substanceHandlePushOutputs(handle, Substance_PushOutput_ByUID, uids, count, 0);
//   substanceHandleCompute(handle, 0);       // slot 2 once per finished output
//   SubstanceOutput output;
//   substanceHandleGetOutputs(handle, Substance_PushOutput_ByUID, uid, 1, &output);
//
// Every operation returns 0 on success and a non-zero SubstanceError
// otherwise. Computation runs synchronously on the calling thread; a context
// and its handles must not be used from two threads at once. The results are
// the same bytes on every run and thread for the same data and inputs.

#include <cstddef>
#include <cstdint>

struct SubstanceContext;
struct SubstanceHandle;
struct SubstanceLinkerContext;
struct SubstanceLinkerHandle;

enum SubstanceError : unsigned
{
    Substance_Error_None = 0,
    Substance_Error_InvalidArgument = 1,
    Substance_Error_InvalidData = 2,
    Substance_Error_IndexOutOfBounds = 3,
    Substance_Error_NotComputed = 4,
    Substance_Error_OutOfMemory = 5,
    Substance_Error_UnknownUID = 6,
    Substance_Error_Unsupported = 7,
    Substance_Error_LibraryMissing = 8,
};

// Flags of the push operations.
enum : unsigned
{
    Substance_PushOutput_ByUID = 0x2,
    Substance_Push_Hint = 0x800,
};

// Modes of substanceLinkerHandleSelectOutputs.
enum : unsigned
{
    Substance_Linker_Select_Select = 1,
    Substance_Linker_Select_UnselectAll = 2,
};

constexpr unsigned kSubstanceContextVersion = 0x10003;
constexpr unsigned kSubstanceLinkerVersion = 0x10001;
constexpr int kSubstanceCallbackSlotCount = 13;

// A computed output, handed over by substanceHandleGetOutputs: the buffer
// (every mip level, level 0 first) belongs to the receiver, who frees it
// through the context's free callback (slot 6) it came from.
struct SubstanceOutput
{
    void* buffer;
    uint16_t level0Width;
    uint16_t level0Height;
    uint8_t pixelFormat;
    uint8_t channelsOrder;
    // 0: a full chain down to 1 x 1.
    uint8_t mipmapCount;
    uint8_t reserved[5];
};

// What substanceHandleApplyResourceSettings takes: which processors the
// engine may use (9 yes, 1 no) and its working-memory budget (0: none).
struct EngineResourceSettings
{
    uint8_t reserved0[4];
    uint8_t processors[32];
    uint8_t reserved1[32];
    uint32_t memoryBudget;
    uint8_t reserved2[16];
};
static_assert(sizeof(EngineResourceSettings) == 88, "the settings record is 88 bytes");

struct SubstanceInputDesc
{
    uint32_t inputId;
    uint32_t inputType;
    const char* identifier;
    float defaultValue[4];
    float minimum[4];
    float maximum[4];
};

struct EngineOutputDesc
{
    uint32_t outputId;
    uint32_t format;
    uint32_t mipmapCount;
    const char* identifier;
};

// The image-input callback's request (what the engine asks: bytes 12 to 21)
// and record (what the caller gives back: the buffer and its level-0 size).
// The pixel format and mip count serve both.
struct EngineTextureInput
{
    void* buffer;
    uint16_t level0Width;
    uint16_t level0Height;
    uint32_t requestedWidth;
    uint32_t requestedHeight;
    uint8_t pixelFormat;
    uint8_t mipmapCount;
    uint8_t channelsOrder;
    uint8_t reserved;
};
static_assert(sizeof(EngineTextureInput) == 24, "the texture-input record is 24 bytes");
static_assert(offsetof(EngineTextureInput, requestedWidth) == 12 && offsetof(EngineTextureInput, pixelFormat) == 20,
              "the request's fields sit at bytes 12 to 21");

// Pixel formats of image inputs and outputs.
enum : uint8_t
{
    Substance_PF_RGBA = 0,
    Substance_PF_DXT1 = 1,
    Substance_PF_RGB = 8,
    Substance_PF_DXT3 = 9,
    Substance_PF_L = 12,
    Substance_PF_RGBA16 = 16,
    Substance_PF_DXT5 = 17,
    Substance_PF_RGB16 = 24,
};

// The context's callbacks by slot; set with substanceContextSetCallback,
// casting to SubstanceCallback.
using SubstanceCallback = void (*)();
using SubstanceOutputCompletedCallback = void (*)(SubstanceHandle* handle, unsigned outputIndex, size_t jobUserData); // 2
using SubstanceOutOfMemoryCallback = void (*)(SubstanceHandle* handle, int reserved);                               // 3
using SubstanceMallocCallback = void* (*)(size_t bytes, size_t alignment);                                          // 5
using SubstanceFreeCallback = void (*)(void* block);                                                                // 6
using SubstanceInputImageCallback = void (*)(SubstanceHandle* handle, size_t jobUserData, unsigned inputIndex,
                                             void* reserved, EngineTextureInput* request);                          // 9
using SubstanceLinkerUIDCallback = void (*)(SubstanceLinkerHandle* handle, unsigned kind, unsigned oldUID,
                                            unsigned newUID); // linker slot 4: kind 0 outputs, 1 inputs
enum : int
{
    Substance_Callback_OutputCompleted = 2,
    Substance_Callback_OutOfMemory = 3,
    Substance_Callback_Malloc = 5,
    Substance_Callback_Free = 6,
    Substance_Callback_InputImage = 9,
    Substance_LinkerCallback_UIDCollision = 4,
};

// ---- Context.
unsigned substanceContextInit(SubstanceContext** context, void* userData, unsigned version, unsigned reserved);
unsigned substanceContextSetCallback(SubstanceContext* context, int slot, SubstanceCallback function);
unsigned substanceContextGetUserData(SubstanceContext* context, void** userData);
unsigned substanceContextRelease(SubstanceContext* context);

// ---- Handles. The linked data is parsed at creation; the handle keeps no
// pointer into it.
unsigned substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const void* linkedData,
                             size_t byteCount, void* reserved);
unsigned substanceHandleGetInputDesc(SubstanceHandle* handle, unsigned inputIndex, SubstanceInputDesc* description);
unsigned substanceHandleGetOutputDesc(SubstanceHandle* handle, unsigned outputIndex, EngineOutputDesc* description);
// flags 0 pushes the value (4 floats or 32-bit integers by the input's type;
// ignored for images, which are asked through slot 9 while computing),
// Substance_Push_Hint only announces a change.
unsigned substanceHandlePushSetInput(SubstanceHandle* handle, unsigned flags, unsigned inputIndex, unsigned inputType,
                                     const void* value, size_t reserved);
// flags Substance_PushOutput_ByUID queues the outputs; with Substance_Push_Hint too it only announces them.
unsigned substanceHandlePushOutputs(SubstanceHandle* handle, unsigned flags, const unsigned* uids, unsigned count,
                                    size_t reserved);
unsigned substanceHandleCompute(SubstanceHandle* handle, unsigned reserved);
unsigned substanceHandleEndComputation(SubstanceHandle* handle);
unsigned substanceHandleGetOutputs(SubstanceHandle* handle, unsigned flags, unsigned uid, unsigned count,
                                   SubstanceOutput* outputs);
unsigned substanceHandleApplyResourceSettings(SubstanceHandle* handle, unsigned reserved,
                                              const EngineResourceSettings* settings, void* reserved2,
                                              unsigned reserved3);
unsigned substanceHandleRelease(SubstanceHandle* handle);
// What the last refused data or call was refused for ("" when none); for logs.
const char* substanceHandleLastError(SubstanceHandle* handle);

// ---- Linker.
unsigned substanceLinkerContextInit(SubstanceLinkerContext** context, unsigned version, unsigned reserved);
unsigned substanceLinkerContextSetCallback(SubstanceLinkerContext* context, int slot, SubstanceCallback function);
unsigned substanceLinkerContextRelease(SubstanceLinkerContext* context);
unsigned substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context);
unsigned substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* bytes, size_t byteCount);
// The shuffle description is 68 bytes: four channels (source UID, source
// channel 0 to 3, float from, float to), then 1 when from and to apply.
unsigned substanceLinkerHandleCreateOutputCompShuffle(SubstanceLinkerHandle* handle, unsigned* newUID,
                                                      unsigned format, unsigned mipmapCount, unsigned reserved,
                                                      const void* shuffleDescription);
unsigned substanceLinkerHandleSetConstantInput(SubstanceLinkerHandle* handle, unsigned uid, const int32_t values[4]);
unsigned substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, unsigned mode, unsigned uid);
// The data stays valid until the next link or the handle's release.
unsigned substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const void** data, size_t* byteCount);
unsigned substanceLinkerHandleRelease(SubstanceLinkerHandle* handle);
// Why the last push or link failed ("" when none).
const char* substanceLinkerHandleLastError(SubstanceLinkerHandle* handle);
