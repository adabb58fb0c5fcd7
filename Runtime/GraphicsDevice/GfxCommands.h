/*
 * Defines the stream in which a device client hands graphics calls to the worker thread that
 * replays them: a number for each command and, for many of them, a fixed block of arguments. The
 * table at the end ties a command's number to its block at compile time, so writer and reader both
 * look the type up. Data of variable length follows a block and is measured by counts inside it.
 * Shared objects travel as plain pointers, so both sides run in one process and what a pointer
 * names must stay alive until the worker has used it.
 */
#pragma once
// The ids of the commands a threaded device client writes and its worker
// reads. The numbers are the stream's encoding and never change; ids left
// out (10002, 10007, 10096, ...) are never written, and a worker that reads
// one reports the stream as broken.

#include <cstdint>

// The underlying type is fixed at 32 bits, so an id can hold a number that has no enumerator and
// still be tested by the reader. A new command takes an unused number here and, if it carries
// fixed arguments, a line in the payload table at the end of the header; without that line its
// payload type is void.
enum GfxCommand : uint32_t
{
    kGfxCmd_InvalidateState = 10001,
    kGfxCmd_SetMaxBufferedFrames = 10003,
    kGfxCmd_Clear = 10004,
    kGfxCmd_SetUserBackfaceMode = 10005,
    kGfxCmd_SetInvertProjectionMatrix = 10006,
    kGfxCmd_CreateBlendState = 10008,
    kGfxCmd_CreateDepthState = 10009,
    kGfxCmd_CreateStencilState = 10010,
    kGfxCmd_CreateRasterState = 10011,
    kGfxCmd_SetBlendState = 10012,
    kGfxCmd_SetDepthState = 10013,
    kGfxCmd_SetStencilState = 10014,
    kGfxCmd_SetRasterState = 10015,
    kGfxCmd_SetSRGBWrite = 10016,
    kGfxCmd_SetWorldMatrix = 10017,
    kGfxCmd_SetViewMatrix = 10018,
    kGfxCmd_SetProjectionMatrix = 10019,
    kGfxCmd_SetInverseScale = 10020,
    kGfxCmd_SetNormalizationBackface = 10021,
    kGfxCmd_SetFFLighting = 10022,
    kGfxCmd_SetMaterial = 10023,
    kGfxCmd_SetColor = 10024,
    kGfxCmd_SetViewport = 10025,
    kGfxCmd_SetScissorRect = 10026,
    kGfxCmd_DisableScissor = 10027,
    kGfxCmd_CreateTextureCombiners = 10028,
    kGfxCmd_DeleteTextureCombiners = 10029,
    kGfxCmd_SetTextureCombiners = 10030,
    kGfxCmd_SetTexture = 10031,
    kGfxCmd_SetTextureParams = 10032,
    kGfxCmd_SetTextureTransform = 10033,
    kGfxCmd_SetTextureName = 10034,
    kGfxCmd_SetMaterialProperties = 10035,
    kGfxCmd_CreateGpuProgram = 10036,
    kGfxCmd_SetShadersThreadable = 10037,
    kGfxCmd_CreateShaderParameters = 10038,
    kGfxCmd_DestroySubProgram = 10039,
    kGfxCmd_RegisterConstantBuffer = 10040,
    kGfxCmd_DisableLights = 10041,
    kGfxCmd_SetLight = 10042,
    kGfxCmd_SetAmbient = 10043,
    kGfxCmd_EnableFog = 10044,
    kGfxCmd_DisableFog = 10045,
    kGfxCmd_BeginSkinning = 10046,
    kGfxCmd_SkinMesh = 10047,
    kGfxCmd_EndSkinning = 10048,
    kGfxCmd_BeginStaticBatching = 10049,
    kGfxCmd_StaticBatchMesh = 10050,
    kGfxCmd_EndStaticBatching = 10051,
    kGfxCmd_BeginDynamicBatching = 10052,
    kGfxCmd_DynamicBatchMesh = 10053,
    kGfxCmd_DynamicBatchSprite = 10054,
    kGfxCmd_EndDynamicBatching = 10055,
    kGfxCmd_AddBatchingStats = 10056,
    kGfxCmd_CreateRenderColorSurface = 10057,
    kGfxCmd_CreateRenderDepthSurface = 10058,
    kGfxCmd_DestroyRenderSurface = 10059,
    kGfxCmd_DiscardContents = 10060,
    kGfxCmd_SetRenderTargets = 10061,
    kGfxCmd_SetRenderTargetsWithFlags = 10062,
    kGfxCmd_ResolveColorSurface = 10063,
    kGfxCmd_ResolveDepthIntoTexture = 10064,
    kGfxCmd_SetSurfaceFlags = 10065,
    kGfxCmd_UploadTexture2D = 10066,
    kGfxCmd_UploadTextureSubData2D = 10067,
    kGfxCmd_UploadTextureCube = 10068,
    kGfxCmd_UploadTexture3D = 10069,
    kGfxCmd_DeleteTexture = 10070,
    kGfxCmd_CreateSparseTexture = 10071,
    kGfxCmd_UploadSparseTextureTile = 10072,
    kGfxCmd_BeginFrame = 10073,
    kGfxCmd_EndFrame = 10074,
    kGfxCmd_PresentFrame = 10075,
    kGfxCmd_HandleInvalidState = 10076,
    kGfxCmd_FinishRendering = 10077,
    kGfxCmd_InsertCPUFence = 10078,
    kGfxCmd_ImmediateVertex = 10079,
    kGfxCmd_ImmediateNormal = 10080,
    kGfxCmd_ImmediateColor = 10081,
    kGfxCmd_ImmediateTexCoordAll = 10082,
    kGfxCmd_ImmediateTexCoord = 10083,
    kGfxCmd_ImmediateBegin = 10084,
    kGfxCmd_ImmediateEnd = 10085,
    kGfxCmd_CaptureScreenshot = 10086,
    kGfxCmd_ReadbackImage = 10087,
    kGfxCmd_GrabIntoRenderTexture = 10088,
    kGfxCmd_SetActiveContext = 10089,
    kGfxCmd_ResetFrameStats = 10090,
    kGfxCmd_BeginFrameStats = 10091,
    kGfxCmd_EndFrameStats = 10092,
    kGfxCmd_SaveDrawStats = 10093,
    kGfxCmd_RestoreDrawStats = 10094,
    kGfxCmd_SynchronizeStats = 10095,
    kGfxCmd_SetWireframe = 10097,
    kGfxCmd_Quit = 10099,
    kGfxCmd_VBOUpdateVertexData = 10100,
    kGfxCmd_VBOUpdateIndexData = 10101,
    kGfxCmd_VBODrawVBO = 10102,
    kGfxCmd_VBODrawCustomIndexed = 10103,
    kGfxCmd_VBOReservedOperation = 10104,
    kGfxCmd_VBOUnmapVertexStream = 10105,
    kGfxCmd_VBOSetVertexStreamMode = 10107,
    kGfxCmd_VBOSetIndicesDynamic = 10108,
    kGfxCmd_CreateVBO = 10113,
    kGfxCmd_DeleteVBO = 10114,
    kGfxCmd_VBOUseAsStreamOutput = 10115,
    kGfxCmd_DynamicVBOReleaseChunk = 10116,
    kGfxCmd_DynamicVBODrawChunk = 10117,
    kGfxCmd_CallRecording = 10118,
    kGfxCmd_EndOfRecording = 10119,
    kGfxCmd_ReleaseThreadOwnership = 10126,
    kGfxCmd_AcquireThreadOwnership = 10127,
    kGfxCmd_IssuePluginEvent = 10137,
    kGfxCmd_SetComputeBufferData = 10138,
    kGfxCmd_GetComputeBufferData = 10139,
    kGfxCmd_CopyComputeBufferCount = 10140,
    kGfxCmd_SetRandomWriteTargetTexture = 10141,
    kGfxCmd_SetRandomWriteTargetBuffer = 10142,
    kGfxCmd_ClearRandomWriteTargets = 10143,
    kGfxCmd_CreateComputeProgram = 10144,
    kGfxCmd_DestroyComputeProgram = 10145,
    kGfxCmd_CreateComputeConstantBuffers = 10146,
    kGfxCmd_DestroyComputeConstantBuffers = 10147,
    kGfxCmd_CreateComputeBuffer = 10148,
    kGfxCmd_DestroyComputeBuffer = 10149,
    kGfxCmd_UpdateComputeConstantBuffers = 10150,
    kGfxCmd_UpdateComputeResources = 10151,
    kGfxCmd_DispatchComputeProgram = 10152,
    kGfxCmd_DrawNullGeometry = 10153,
    kGfxCmd_DrawNullGeometryIndirect = 10154,
    kGfxCmd_QueryCapabilities = 10155,
    kGfxCmd_DeleteGPUSkinningInfo = 10157,
    kGfxCmd_SkinOnGPU = 10158,
    kGfxCmd_UpdateSkinSourceData = 10159,
    kGfxCmd_UpdateSkinBonePoses = 10160,
    kGfxCmd_SetStereoTarget = 10162,
    kGfxCmd_SetDepthPrepassed = 10163,
};

// The lowest id in use, equal to kGfxCmd_InvalidateState. The range up to kGfxCmdLast has gaps, so
// lying inside it does not make a number a valid command.
constexpr uint32_t kGfxCmdFirst = 10001;
// The highest id in use, equal to kGfxCmd_SetDepthPrepassed, and itself part of the range. It has
// to be raised together with any id added above it.
constexpr uint32_t kGfxCmdLast = 10163;

// Fixed payload blocks, shared by the writer and the reader of a command.
// Payload of the present command: whether the client waits for a present
// slot, whether a 40-byte stereo source follows.
struct GfxCmdPresent
{
    uint8_t signalPacing;
    // Decides how far the reader must go on: when this is set, the stereo source stands between
    // this block and the next command, and a reader that left it unread would take its bytes for a
    // command id.
    uint8_t hasStereoSource;
    // Written out so that frameId lands at offset 4 by declaration and not by a gap the compiler
    // inserts.
    uint8_t padding[2];
    uint32_t frameId;
};
static_assert(sizeof(GfxCmdPresent) == 8);
// Payload of the clear command.
struct GfxCmdClear
{
    uint32_t clearFlags;
    float color[4];
    float depth;
    int32_t stencil;
};
// 4 bytes of flags, 16 of colour, 4 of depth and 4 of stencil make 28, with no padding between
// them.
static_assert(sizeof(GfxCmdClear) == 28);

// Upload of a whole 2D texture; dataSize bytes of bulk data follow.
struct GfxCmdUploadTexture2D
{
    int32_t texture;
    int32_t dimension;
    // Also the distance the reader has to move past the bulk data to reach the next command, so it
    // must equal the number of bytes really written.
    int32_t dataSize;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t mipCount;
    uint32_t uploadFlags;
    int32_t skipMipLevels;
    int32_t usageMode;
    int32_t colorSpace;
};
// Eleven fields of 4 bytes make 44. A field added or widened stops the build here until the number
// is changed as well.
static_assert(sizeof(GfxCmdUploadTexture2D) == 44);

// The rest of the payload blocks. Blocks that hold pointers take their size
// and alignment (8) from their fields; the writer and reader align them alike.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

// The payloads hold only pointers to these types, so declarations are enough and the header need
// not pull in their definitions. Such a pointer carries no copy of the object: the worker sees
// whatever the object holds when the command is replayed.
class VBO;
class GpuProgram;
class GpuProgramCreateResult;
class GfxCommandRecording;
class GpuSubProgram;
class ProgramParameterLayout;
class VertexChannelBinding;
class ImageReference;
struct ClientRenderSurface;
struct ClientTextureCombiners;
struct ClientDeviceBlendState;
struct ClientDeviceDepthState;
struct ClientDeviceStencilState;
struct ClientDeviceRasterState;
struct SparseTextureInfo;
class GPUSkinningInfo;
struct SkinMeshInfo;
struct BoneInfluence;

// The channel assignments of a draw travel as their 40 bytes.
struct GfxCmdChannels
{
    // Raw bytes have an alignment of 1, so this block fits between other fields without padding.
    // Because the assignments are copied into the stream, the worker does not depend on the
    // client's own object after the command is written.
    uint8_t bytes[40];
};

// The cell a threaded vertex buffer shares with the worker: the real buffer.
struct ThreadedVBOCell
{
    // Null until a real buffer is stored. Commands name the cell and not the buffer, so the worker
    // looks the buffer up at the moment it replays a command.
    VBO* realVBO = nullptr;
};

struct GfxCmdRect
{
    int32_t x, y, width, height;
};

// Carries the two values that GfxDevice::SetWorldMatrixAndType unpacks from a transform type: the
// mode from its low two bits and the backface flag from bit 2.
struct GfxCmdNormalizationBackface
{
    int32_t mode;
    uint8_t backface;
    uint8_t padding[3];
};

struct GfxCmdFFLighting
{
    uint8_t on;
    uint8_t separateSpecular;
    uint8_t padding[2];
    int32_t colorMaterialMode;
};

struct GfxCmdMaterial
{
    float ambient[4], diffuse[4], specular[4], emissive[4];
    float shininess;
};
// Four colours of 16 bytes and one float: 4 × 16 + 4 = 68.
static_assert(sizeof(GfxCmdMaterial) == 68);

struct GfxCmdSetTexture
{
    int32_t shaderType, unit, samplerUnit;
    TextureID texture;
    int32_t dimension;
    float mipBias;
};
// Six fields of 4 bytes. The assert also pins TextureID to 4 bytes, since a wider id would change
// the total.
static_assert(sizeof(GfxCmdSetTexture) == 24);

struct GfxCmdSetTextureParams
{
    TextureID texture;
    int32_t dimension, filterMode, wrapMode, anisoLevel;
    uint8_t hasMipMap;
    // Fills the bytes at offsets 21 to 23, so colorSpace starts at offset 24 and the block ends at
    // 28.
    uint8_t padding[3];
    int32_t colorSpace;
};
static_assert(sizeof(GfxCmdSetTextureParams) == 28);

struct GfxCmdCreateTextureCombiners
{
    ClientTextureCombiners* combiners;
    uint32_t flags;
};

// count × 80-byte bindings and count × 16-byte colours follow.
struct GfxCmdSetTextureCombiners
{
    ClientTextureCombiners* combiners;
    // With a count of 2, 160 bytes of bindings come first and 32 bytes of colours after them. The
    // reader has to step over count × 80 bytes to find the colours, so the two arrays cannot be
    // swapped on one side alone.
    int32_t count;
};

struct GfxCmdSetTextureTransform
{
    int32_t unit, dimension, texGenMode;
    // The matrix is part of the fixed block and takes its 64 bytes even when this flag is set; the
    // flag saves work on replay, not room in the stream.
    uint8_t identity;
    uint8_t padding[3];
    float matrix[16];
};
// Three integers, the flag and its padding take 16 bytes, and the matrix 64, which makes 80.
static_assert(sizeof(GfxCmdSetTextureTransform) == 80);

struct GfxCmdTextureName
{
    TextureID texture;
    // A name of three letters therefore has a length of 4, and the reader can use the bytes as a C
    // string without adding a terminator.
    uint32_t nameLength;  // including the terminating zero
};

// Followed by entryCount 16-byte property records, then valueCount 32-bit values.
struct GfxCmdMaterialProperties
{
    // With 2 entries and 5 values, 32 bytes of records are followed by 20 bytes of values, 52 in
    // all. Both counts are needed, because the number of values cannot be told from the number of
    // entries.
    uint32_t entryCount;
    uint32_t valueCount;
};
static_assert(sizeof(GfxCmdMaterialProperties) == 8);

struct GfxCmdUploadTextureSubData2D
{
    int32_t texture, dataSize, mipLevel, x, y, width, height, format, colorSpace;
};
// Nine fields of 4 bytes make 36.
static_assert(sizeof(GfxCmdUploadTextureSubData2D) == 36);

struct GfxCmdUploadTextureCube
{
    int32_t texture, dataSize, faceDataSize, size, format, mipCount;
    uint32_t uploadFlags;
    int32_t colorSpace;
};
static_assert(sizeof(GfxCmdUploadTextureCube) == 32);

struct GfxCmdUploadTexture3D
{
    int32_t texture, dataSize, width, height, depth, format, mipCount;
    uint32_t uploadFlags;
};
static_assert(sizeof(GfxCmdUploadTexture3D) == 32);

struct GfxCmdCreateSparseTexture
{
    int32_t texture, width, height, format, mipCount, colorSpace;
    // An address the worker writes its answer to, so the memory behind it has to stay valid until
    // the command has been replayed.
    SparseTextureInfo* result;
};

struct GfxCmdUploadSparseTile
{
    int32_t texture, tileX, tileY, mipLevel, dataSize, rowPitch;
};

// Followed by each stage's value buffer (valueSizes[stage] bytes, none for 0).
struct GfxCmdSetShaders
{
    const VertexChannelBinding* channels;
    GpuProgram* programs[kShaderTypeCount];
    const ProgramParameterLayout* layouts[kShaderTypeCount];
    // The sizes are the only sign of which stage a value buffer belongs to. The reader has to walk
    // the stages in index order and skip those of size 0, or it would give one stage another's
    // values.
    uint32_t valueSizes[kShaderTypeCount];
};

struct GfxCmdCreateShaderParameters
{
    GpuSubProgram* variant;
    int32_t fogMode;
};

// Holds addresses and no data: the source is read, and the result and program slots are filled,
// while the command is replayed. All three must therefore outlive it.
struct GfxCmdCreateGpuProgram
{
    const char* source;
    GpuProgramCreateResult* result;
    GpuProgram** program;
};

struct GfxCmdImmediateTexCoord
{
    int32_t unit;
    float x, y, z;
};

// The client's surface record travels with the description of the texture behind it. Putting the
// 8-byte pointer first means no gap is needed in front of it.
struct GfxCmdCreateColorSurface
{
    ClientRenderSurface* surface;
    TextureID texture;
    int32_t width, height, samples, depth, dimension, format;
    uint32_t createFlags;
};

struct GfxCmdCreateDepthSurface
{
    ClientRenderSurface* surface;
    TextureID texture;
    int32_t width, height, samples, dimension, depthFormat;
    uint32_t createFlags;
};

struct GfxCmdSetRenderTargets
{
    // There is room for four colour surfaces whatever the count says, so the block has one size
    // and a reader goes by count to know how many entries matter.
    ClientRenderSurface* colors[4];
    ClientRenderSurface* depth;
    int32_t count, mipLevel, cubeFace;
};

// Shared by the colour resolve and the depth resolve. The field names do not tell source from
// destination, so the writer and reader of each command must agree on the order.
struct GfxCmdSurfacePair
{
    ClientRenderSurface* first;
    ClientRenderSurface* second;
};

struct GfxCmdSurfaceFlags
{
    ClientRenderSurface* surface;
    uint32_t setBits, keepMask;
};

struct GfxCmdGrabIntoRenderTexture
{
    ClientRenderSurface* color;
    ClientRenderSurface* depth;
    int32_t x, y, width, height;
};

// The rectangle travels by value, the pixels and the result by address. The worker writes through
// both pointers, so neither may point to memory that is released before the command has run.
struct GfxCmdCaptureScreenshot
{
    int32_t left, bottom, width, height;
    uint8_t* rgba32;
    uint8_t* result;
};

struct GfxCmdReadbackImage
{
    ImageReference* image;
    int32_t left, bottom, width, height, destX, destY;
    uint8_t* result;
};

struct GfxCmdBeginStaticBatching
{
    GfxCmdChannels channels;
    int32_t topology;
};
static_assert(sizeof(GfxCmdBeginStaticBatching) == 44);

struct GfxCmdStaticBatchMesh
{
    int32_t firstVertex, vertexCount;
    IndexBufferData indices;  // points into the caller's mesh, which outlives the batch
    // The start is a byte offset and the length is a number of indices. With 16-bit indices, a
    // firstIndexByte of 12 means the seventh index, source[6].
    int32_t firstIndexByte, indexCount;
};

// Carries what the end of a batch needs beyond the meshes already sent: the buffer to draw from,
// the world matrix and transform type to set before the draw, and the channels.
struct GfxCmdEndStaticBatching
{
    ThreadedVBOCell* cell;
    float matrix[16];
    int32_t transformType;
    uint32_t sourceChannels;
};

struct GfxCmdBeginDynamicBatching
{
    GfxCmdChannels channels;
    uint32_t channelMask;
    int32_t maxVertices, maxIndices, topology;
};
// 40 bytes of channels, 4 of mask and three 4-byte integers make 56.
static_assert(sizeof(GfxCmdBeginDynamicBatching) == 56);

struct GfxCmdDynamicBatchMesh
{
    float matrix[16];
    VertexBufferData vertices;  // as the static batch: the caller's mesh data
    // Counted in vertices from the start of the mesh. GfxDevice::DynamicBatchMesh subtracts
    // firstVertex from the indices when it rebases them, so the indices stay relative to the whole
    // mesh and not to this range.
    int32_t firstVertex, vertexCount;
    IndexBufferData indices;
    int32_t firstIndexByte, indexCount;
};

// Followed by the bulk data: vertexCount sprite vertices (20 bytes each), then indexCount 16-bit indices.
struct GfxCmdDynamicBatchSprite
{
    float matrix[16];
    // A sprite of 4 vertices and 6 indices brings 4 × 20 + 6 × 2 = 92 bytes behind the block: the
    // vertices first, then the indices.
    int32_t vertexCount, indexCount;
    uint32_t color;
};

struct GfxCmdBatchingStats
{
    int32_t batchedTris, batchedVerts, batchedCalls;
};

struct GfxCmdVBOUpdateVertexData
{
    ThreadedVBOCell* cell;
    VertexBufferData data;  // data.buffer non-null: bufferSize bytes of bulk data follow
};

struct GfxCmdVBOUpdateIndexData
{
    ThreadedVBOCell* cell;
    // 300 indices are 600 bytes; the field counts indices, so it cannot be used as a byte length
    // directly.
    int32_t count;  // count × 2 bytes of bulk data follow
    uint32_t hasTopologies;
};

struct GfxCmdVBODraw
{
    ThreadedVBOCell* cell;
    GfxCmdChannels channels;
    // Mixed units, as in the static batch: a byte offset into the index buffer, then a number of
    // indices.
    uint32_t firstIndexByte, indexCount;
    int32_t topology;
    uint32_t firstVertex, vertexCount;
};

struct GfxCmdVBODrawCustomIndexed
{
    ThreadedVBOCell* cell;
    GfxCmdChannels channels;
    uint32_t indexCount;  // indexCount × 2 bytes follow, streamed
    int32_t topology;
    // GfxDevice::EndStaticBatching passes the lowest vertex, one past the highest, and the sum of
    // the meshes' vertices. For meshes covering 10-14 and 40-47 that is 10, 48 and 13, so the last
    // is not the width of the range.
    uint32_t vertexRangeBegin, vertexRangeEnd, drawVertexCount;
};

// Used by two commands that differ in what value means, and in whether bytes follow. The id has to
// be looked at before value is read.
struct GfxCmdVBOStream
{
    ThreadedVBOCell* cell;
    int32_t stream;
    uint32_t value;  // the unmapped size (bytes follow, streamed) or the stream mode
};

struct GfxCmdVBOIndicesDynamic
{
    ThreadedVBOCell* cell;
    uint8_t dynamic;
};

struct GfxCmdDynamicChunk
{
    uint32_t channelMask, stride;
    int32_t vertexCount, indexCount, renderMode;
};
// Five fields of 4 bytes make 20.
static_assert(sizeof(GfxCmdDynamicChunk) == 20);

struct GfxCmdBoolValue
{
    uint8_t value;
    uint8_t padding[3];
};

struct GfxCmdMatrix
{
    float m[16];
};

struct GfxCmdColor
{
    float c[4];
};

struct GfxCmdVector3
{
    float x, y, z;
};

// The reference value travels next to the state and is not part of it, so one state object can be
// set with different references.
struct GfxCmdSetBlendState
{
    const ClientDeviceBlendState* state;
    float alphaRef;
};

struct GfxCmdSetStencilState
{
    const ClientDeviceStencilState* state;
    int32_t stencilRef;
};

struct GfxCmdRegisterConstantBuffer
{
    int32_t nameID, size;
};

struct GfxCmdSetLight
{
    int32_t index;
    GfxVertexLight light;
};

struct GfxCmdDrawNullGeometry
{
    int32_t topology, vertexCount, instanceCount;
};

// The record is the client's heap copy; the worker takes it over.
struct GfxCmdSkinMesh
{
    // Ownership passes with the pointer, so the client must not touch or free the record after
    // writing the command.
    SkinMeshInfo* info;
    ThreadedVBOCell* cell;
};

// The worker gives the skin the cell's real buffer as its destination first.
struct GfxCmdSkinOnGPU
{
    GPUSkinningInfo* info;
    ThreadedVBOCell* cell;
    uint8_t lastThisFrame;
};

// The worker reads the caller's data, and the client's description of the
// skin, in place: the client waits for it.
struct GfxCmdUpdateSkinSourceData
{
    GPUSkinningInfo* info;
    const GPUSkinningInfo* description;
    const VertexBufferData* vertices;
    const BoneInfluence* influences;
    uint8_t dirty;
};

// boneCount × 64 bytes of matrices follow; more than this is refused.
constexpr int kMaxSkinBones = 0x100000;
struct GfxCmdUpdateSkinBonePoses
{
    GPUSkinningInfo* info;
    // At the limit, 0x100000 × 64 = 67,108,864 bytes of matrices follow. That still fits a signed
    // 32-bit size, which a count without a limit could overflow.
    int32_t boneCount;
};

// size bytes of bulk data follow.
struct GfxCmdComputeBufferData
{
    ComputeBufferID buffer;
    uint32_t size;
};

// The worker copies the buffer's contents into dest; the client waits.
struct GfxCmdGetComputeBufferData
{
    void* dest;
    ComputeBufferID buffer;
    uint32_t size;
};

struct GfxCmdCopyComputeBufferCount
{
    ComputeBufferID source, destination;
    uint32_t destOffset;
};

struct GfxCmdRandomWriteTarget
{
    int32_t index;
    // The id of the command tells which of the two kinds this is; the number alone does not, as
    // textures and compute buffers are numbered by separate counters.
    int32_t target;  // a TextureID or a ComputeBufferID
};

// The client's cell of a compute program: the real program, made by the worker.
struct ClientComputeProgram
{
    // A draw or dispatch names this cell, so the client can write commands for a program whose
    // real handle is not known to it yet.
    ComputeProgramHandle realProgram;
};

// codeSize bytes of code follow, streamed.
struct GfxCmdCreateComputeProgram
{
    ClientComputeProgram* program;
    uint32_t codeSize;
};

// The client's cell of a compute constant buffer.
struct ClientConstantBuffer
{
    ConstantBufferHandle realBuffer;
    uint32_t size = 0;
};

// count cells (pointers) follow.
struct GfxCmdComputeConstantBuffers
{
    // The cells follow as pointers, so creation can fill the client's cells in place and
    // destruction can find the same ones again.
    uint32_t count;
};

struct GfxCmdCreateComputeBuffer
{
    ComputeBufferID buffer;
    uint32_t flags;
    // Fixed at 64 bits, the two sizes do not depend on the width of size_t and stay aligned behind
    // the two 4-byte fields.
    uint64_t count, stride;
};

// Follow: count cells, dataSize bytes of values, count sizes, offsets and bind points.
struct GfxCmdUpdateComputeConstantBuffers
{
    // With a count of 2 and 96 bytes of values, the reader takes two 8-byte pointers, 96 bytes,
    // and then three arrays of two 4-byte entries. The values sit in the middle, so dataSize is
    // needed to find the sizes and offsets.
    uint32_t count, dirty, dataSize;
};

// Follow, each as its own block: textures and their bind points, samplers,
// input buffers with bind points and counter offsets, output buffers and
// bind points.
struct GfxCmdUpdateComputeResources
{
    // The four counts size nine arrays: textures and samplers account for three of them, input
    // buffers for three and output buffers for two, with a count shared by parallel arrays. Each
    // array has to be read even if it is not needed, to stay in step with the writer.
    uint32_t texCount, samplerCount, inBufferCount, outBufferCount;
};

struct GfxCmdDispatchCompute
{
    ClientComputeProgram* program;
    uint32_t x, y, z;
};

struct GfxCmdDrawNullGeometryIndirect
{
    int32_t topology;
    ComputeBufferID argsBuffer;
    uint32_t argsOffset;
};

struct GfxCmdSetRenderTargetsWithFlags
{
    // Wraps the plain block instead of repeating its fields, so a change to the targets reaches
    // both commands.
    GfxCmdSetRenderTargets targets;
    uint32_t flags;
};

// The one table of fixed payloads: the writer and the reader of a command
// both name its id, and the id names the block, so an id cannot be written
// one way and read another. Commands without an entry carry nothing fixed;
// what follows a payload (bulk data, name bytes, streamed data) is read in
// the same order it is written, next to the payload's own use.
template <GfxCommand id>
struct GfxCommandPayload
{
    using Type = void;
};
// Each use specialises the template above for one id. A second entry for the same id does not
// compile, and a type that contains a comma would need an alias, because the macro would split it
// into two arguments.
#define ZARVO_GFX_PAYLOAD(command, type) \
    template <>                          \
    struct GfxCommandPayload<command>    \
    {                                    \
        using Type = type;               \
    }

ZARVO_GFX_PAYLOAD(kGfxCmd_SetMaxBufferedFrames, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_Clear, GfxCmdClear);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetUserBackfaceMode, uint32_t);
// GfxDevice::SetInvertProjectionMatrix takes a bool, but the stream carries a whole 32-bit word.
ZARVO_GFX_PAYLOAD(kGfxCmd_SetInvertProjectionMatrix, uint32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateBlendState, ClientDeviceBlendState*);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateDepthState, ClientDeviceDepthState*);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateStencilState, ClientDeviceStencilState*);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateRasterState, ClientDeviceRasterState*);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetBlendState, GfxCmdSetBlendState);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetDepthState, const ClientDeviceDepthState*);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetStencilState, GfxCmdSetStencilState);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetRasterState, const ClientDeviceRasterState*);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetSRGBWrite, uint32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetWorldMatrix, GfxCmdMatrix);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetViewMatrix, GfxCmdMatrix);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetProjectionMatrix, GfxCmdMatrix);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetInverseScale, float);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetNormalizationBackface, GfxCmdNormalizationBackface);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetFFLighting, GfxCmdFFLighting);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetMaterial, GfxCmdMaterial);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetColor, GfxCmdColor);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetViewport, GfxCmdRect);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetScissorRect, GfxCmdRect);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateTextureCombiners, GfxCmdCreateTextureCombiners);
ZARVO_GFX_PAYLOAD(kGfxCmd_DeleteTextureCombiners, ClientTextureCombiners*);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetTextureCombiners, GfxCmdSetTextureCombiners);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetTexture, GfxCmdSetTexture);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetTextureParams, GfxCmdSetTextureParams);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetTextureTransform, GfxCmdSetTextureTransform);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetTextureName, GfxCmdTextureName);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetMaterialProperties, GfxCmdMaterialProperties);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateGpuProgram, GfxCmdCreateGpuProgram);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetShadersThreadable, GfxCmdSetShaders);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateShaderParameters, GfxCmdCreateShaderParameters);
ZARVO_GFX_PAYLOAD(kGfxCmd_DestroySubProgram, GpuSubProgram*);
ZARVO_GFX_PAYLOAD(kGfxCmd_RegisterConstantBuffer, GfxCmdRegisterConstantBuffer);
ZARVO_GFX_PAYLOAD(kGfxCmd_DisableLights, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetLight, GfxCmdSetLight);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetAmbient, GfxCmdColor);
ZARVO_GFX_PAYLOAD(kGfxCmd_EnableFog, GfxFogParams);
ZARVO_GFX_PAYLOAD(kGfxCmd_BeginStaticBatching, GfxCmdBeginStaticBatching);
ZARVO_GFX_PAYLOAD(kGfxCmd_StaticBatchMesh, GfxCmdStaticBatchMesh);
ZARVO_GFX_PAYLOAD(kGfxCmd_EndStaticBatching, GfxCmdEndStaticBatching);
ZARVO_GFX_PAYLOAD(kGfxCmd_BeginDynamicBatching, GfxCmdBeginDynamicBatching);
ZARVO_GFX_PAYLOAD(kGfxCmd_DynamicBatchMesh, GfxCmdDynamicBatchMesh);
ZARVO_GFX_PAYLOAD(kGfxCmd_DynamicBatchSprite, GfxCmdDynamicBatchSprite);
ZARVO_GFX_PAYLOAD(kGfxCmd_EndDynamicBatching, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_AddBatchingStats, GfxCmdBatchingStats);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateRenderColorSurface, GfxCmdCreateColorSurface);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateRenderDepthSurface, GfxCmdCreateDepthSurface);
ZARVO_GFX_PAYLOAD(kGfxCmd_DestroyRenderSurface, ClientRenderSurface*);
ZARVO_GFX_PAYLOAD(kGfxCmd_DiscardContents, ClientRenderSurface*);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetRenderTargets, GfxCmdSetRenderTargets);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetRenderTargetsWithFlags, GfxCmdSetRenderTargetsWithFlags);
// Both resolves use the surface pair, and so does nothing else in the table.
ZARVO_GFX_PAYLOAD(kGfxCmd_ResolveColorSurface, GfxCmdSurfacePair);
ZARVO_GFX_PAYLOAD(kGfxCmd_ResolveDepthIntoTexture, GfxCmdSurfacePair);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetSurfaceFlags, GfxCmdSurfaceFlags);
ZARVO_GFX_PAYLOAD(kGfxCmd_UploadTexture2D, GfxCmdUploadTexture2D);
ZARVO_GFX_PAYLOAD(kGfxCmd_UploadTextureSubData2D, GfxCmdUploadTextureSubData2D);
ZARVO_GFX_PAYLOAD(kGfxCmd_UploadTextureCube, GfxCmdUploadTextureCube);
ZARVO_GFX_PAYLOAD(kGfxCmd_UploadTexture3D, GfxCmdUploadTexture3D);
ZARVO_GFX_PAYLOAD(kGfxCmd_DeleteTexture, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateSparseTexture, GfxCmdCreateSparseTexture);
ZARVO_GFX_PAYLOAD(kGfxCmd_UploadSparseTextureTile, GfxCmdUploadSparseTile);
ZARVO_GFX_PAYLOAD(kGfxCmd_PresentFrame, GfxCmdPresent);
ZARVO_GFX_PAYLOAD(kGfxCmd_ImmediateVertex, GfxCmdVector3);
ZARVO_GFX_PAYLOAD(kGfxCmd_ImmediateNormal, GfxCmdVector3);
ZARVO_GFX_PAYLOAD(kGfxCmd_ImmediateColor, GfxCmdColor);
ZARVO_GFX_PAYLOAD(kGfxCmd_ImmediateTexCoordAll, GfxCmdVector3);
ZARVO_GFX_PAYLOAD(kGfxCmd_ImmediateTexCoord, GfxCmdImmediateTexCoord);
ZARVO_GFX_PAYLOAD(kGfxCmd_ImmediateBegin, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_CaptureScreenshot, GfxCmdCaptureScreenshot);
ZARVO_GFX_PAYLOAD(kGfxCmd_ReadbackImage, GfxCmdReadbackImage);
ZARVO_GFX_PAYLOAD(kGfxCmd_GrabIntoRenderTexture, GfxCmdGrabIntoRenderTexture);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetActiveContext, void*);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetWireframe, uint32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOUpdateVertexData, GfxCmdVBOUpdateVertexData);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOUpdateIndexData, GfxCmdVBOUpdateIndexData);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBODrawVBO, GfxCmdVBODraw);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBODrawCustomIndexed, GfxCmdVBODrawCustomIndexed);
// This command and the next share a block, but only this one has bytes behind it.
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOUnmapVertexStream, GfxCmdVBOStream);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOSetVertexStreamMode, GfxCmdVBOStream);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOSetIndicesDynamic, GfxCmdVBOIndicesDynamic);
// The entry is a pointer to the cell and not to a VBO, which lets the cell be passed before it
// holds a buffer.
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateVBO, ThreadedVBOCell*);
ZARVO_GFX_PAYLOAD(kGfxCmd_DeleteVBO, ThreadedVBOCell*);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOReservedOperation, ThreadedVBOCell*);
ZARVO_GFX_PAYLOAD(kGfxCmd_VBOUseAsStreamOutput, ThreadedVBOCell*);
ZARVO_GFX_PAYLOAD(kGfxCmd_DynamicVBOReleaseChunk, GfxCmdDynamicChunk);
// Only the channels are sent, because the sizes of the chunk went with the release. The release
// therefore has to come earlier in the stream, the order in which GfxDevice::EndDynamicBatching
// makes the two calls.
ZARVO_GFX_PAYLOAD(kGfxCmd_DynamicVBODrawChunk, GfxCmdChannels);
ZARVO_GFX_PAYLOAD(kGfxCmd_CallRecording, GfxCommandRecording*);
ZARVO_GFX_PAYLOAD(kGfxCmd_IssuePluginEvent, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_DrawNullGeometry, GfxCmdDrawNullGeometry);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetStereoTarget, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetDepthPrepassed, uint32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_DeleteGPUSkinningInfo, GPUSkinningInfo*);
ZARVO_GFX_PAYLOAD(kGfxCmd_BeginSkinning, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_SkinMesh, GfxCmdSkinMesh);
ZARVO_GFX_PAYLOAD(kGfxCmd_SkinOnGPU, GfxCmdSkinOnGPU);
ZARVO_GFX_PAYLOAD(kGfxCmd_UpdateSkinSourceData, GfxCmdUpdateSkinSourceData);
ZARVO_GFX_PAYLOAD(kGfxCmd_UpdateSkinBonePoses, GfxCmdUpdateSkinBonePoses);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetComputeBufferData, GfxCmdComputeBufferData);
ZARVO_GFX_PAYLOAD(kGfxCmd_GetComputeBufferData, GfxCmdGetComputeBufferData);
ZARVO_GFX_PAYLOAD(kGfxCmd_CopyComputeBufferCount, GfxCmdCopyComputeBufferCount);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetRandomWriteTargetTexture, GfxCmdRandomWriteTarget);
ZARVO_GFX_PAYLOAD(kGfxCmd_SetRandomWriteTargetBuffer, GfxCmdRandomWriteTarget);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateComputeProgram, GfxCmdCreateComputeProgram);
ZARVO_GFX_PAYLOAD(kGfxCmd_DestroyComputeProgram, ClientComputeProgram*);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateComputeConstantBuffers, GfxCmdComputeConstantBuffers);
ZARVO_GFX_PAYLOAD(kGfxCmd_DestroyComputeConstantBuffers, GfxCmdComputeConstantBuffers);
ZARVO_GFX_PAYLOAD(kGfxCmd_CreateComputeBuffer, GfxCmdCreateComputeBuffer);
ZARVO_GFX_PAYLOAD(kGfxCmd_DestroyComputeBuffer, int32_t);
ZARVO_GFX_PAYLOAD(kGfxCmd_UpdateComputeConstantBuffers, GfxCmdUpdateComputeConstantBuffers);
ZARVO_GFX_PAYLOAD(kGfxCmd_UpdateComputeResources, GfxCmdUpdateComputeResources);
ZARVO_GFX_PAYLOAD(kGfxCmd_DispatchComputeProgram, GfxCmdDispatchCompute);
ZARVO_GFX_PAYLOAD(kGfxCmd_DrawNullGeometryIndirect, GfxCmdDrawNullGeometryIndirect);
#undef ZARVO_GFX_PAYLOAD
