#pragma once
// The ids of the commands a threaded device client writes and its worker
// reads. The numbers are the stream's encoding and never change; ids left
// out (10002, 10007, 10096, ...) are never written, and a worker that reads
// one reports the stream as broken.

#include <cstdint>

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
    kGfxCmd_VBOOperation5 = 10104,
    kGfxCmd_VBOUnmapVertexStream = 10105,
    kGfxCmd_VBOSetVertexStreamMode = 10107,
    kGfxCmd_VBOSetIndicesDynamic = 10108,
    kGfxCmd_CreateVBO = 10113,
    kGfxCmd_DeleteVBO = 10114,
    kGfxCmd_VBOLastOperation = 10115,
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
};

constexpr uint32_t kGfxCmdFirst = 10001;
constexpr uint32_t kGfxCmdLast = 10162;

// Fixed payload blocks, shared by the writer and the reader of a command.
// Payload of the present command: whether the client waits for a present
// slot, whether a 40-byte stereo source follows.
struct GfxCmdPresent
{
    uint8_t signalPacing;
    uint8_t hasStereoSource;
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
static_assert(sizeof(GfxCmdClear) == 28);

// Upload of a whole 2D texture; dataSize bytes of bulk data follow.
struct GfxCmdUploadTexture2D
{
    int32_t texture;
    int32_t dimension;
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
static_assert(sizeof(GfxCmdUploadTexture2D) == 44);
