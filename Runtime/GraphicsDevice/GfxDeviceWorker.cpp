#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/GfxCommandRecording.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceClientRecords.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/PlayerShell/Services/Dialogs/FatalErrorDialog.h"

#include <cstring>

namespace
{
// Only the not-handled message reads it, to say where the stream went wrong.
std::atomic<uint32_t> s_LastCommand{0};
constexpr uint32_t kStereoSourceSize = 40;

const ChannelAssignments& AsChannels(const GfxCmdChannels& channels)
{
    return *reinterpret_cast<const ChannelAssignments*>(&channels);
}

RenderSurfaceHandle RealSurface(const ClientRenderSurface* surface)
{
    return surface ? surface->realSurface : RenderSurfaceHandle();
}

// A target the client has no real surface for is the back buffer.
RenderSurfaceHandle RealTarget(const ClientRenderSurface* surface, RenderSurfaceHandle backBuffer)
{
    if (!surface || !surface->realSurface.IsValid())
        return backBuffer;
    return surface->realSurface;
}

VBO* RealVBO(const ThreadedVBOCell* cell)
{
    return cell ? cell->realVBO : nullptr;
}
} // namespace

GfxDeviceWorker::GfxDeviceWorker(CrossThreadRingBuffer& mainStream) : m_Reader(mainStream), m_MainStream(mainStream)
{
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    if (m_Thread)
    {
        // A worker waiting for commands never sees a quit request: send it
        // the quit command (the destroying thread is the stream's writer).
        if (!IsQuitRequested())
        {
            GfxCommandWriter writer(m_MainStream);
            writer.WriteCommand(kGfxCmd_Quit);
            writer.Submit();
        }
        m_Thread->WaitForExit(true);
        m_Thread.reset();
    }
    while (m_ReplayDepth > 0)
        PopReplay();
    if (m_RealDevice)
    {
        SetRealGfxDeviceThreadOwner();
        if (IsRealGfxDevice() && &GetRealGfxDevice() == m_RealDevice)
            SetRealGfxDevice(nullptr);
        ZARVO_DELETE(m_RealDevice, kMemGfxDevice);
        m_RealDevice = nullptr;
    }
}

GfxDevice* GfxDeviceWorker::Startup(GfxDevice* realDevice, bool startThread)
{
    if (!realDevice)
        return nullptr;
    m_RealDevice = realDevice;
    SetRealGfxDevice(realDevice);
    if (!startThread)
        return realDevice;
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("ZarvoGfxDeviceWorker");
    realDevice->ReleaseThreadOwnership();
    m_Thread->Run(&GfxDeviceWorker::ThreadEntry, this);
    // Direct3D 11 lets the main thread run one more frame ahead.
    if (realDevice->GetRenderer() == kGfxRendererD3D11)
        SignalPresentSlot();
    return realDevice;
}

void* GfxDeviceWorker::ThreadEntry(void* worker)
{
    static_cast<GfxDeviceWorker*>(worker)->Run();
    return nullptr;
}

void GfxDeviceWorker::Run()
{
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwner();
    if (m_RealDevice->IsThreadable())
        static_cast<GfxThreadableDevice*>(m_RealDevice)->ActivateOnCurrentThread(true);
    while (RunCommand())
    {
    }
}

void GfxDeviceWorker::WaitForFence(uint32_t fence) const
{
    // Signed difference: the counter may wrap in a long session.
    while (static_cast<int32_t>(fence - GetCompletedFences()) > 0)
        Thread::Sleep(0.001);
}

void GfxDeviceWorker::GetLastStats(GfxDeviceStats& out)
{
    Mutex::AutoLock lock(m_StatsLock);
    out.CopyDeviceCounters(m_StatsSnapshot);
}

void GfxDeviceWorker::ReportUnhandled(uint32_t id)
{
    const EngineString message = Format("Gfx command not handled: %d (Last command: %d)", static_cast<int>(id),
                                        static_cast<int>(s_LastCommand.load(std::memory_order_relaxed)));
    ErrorString(message);
    ShowFatalErrorAndExit(message.c_str());
}

const void* GfxDeviceWorker::NeedBulk(uint32_t size, uint32_t id)
{
    const void* data = m_Reader.ReadBulkData(size);
    if (!data && size)
        ReportUnhandled(id);
    return data;
}

void GfxDeviceWorker::CallImmediate(GfxCommandRecording& recording)
{
    recording.AddRef();
    PushReplay(&recording);
    while (m_ReplayDepth > 0 && RunCommand())
    {
    }
}

void GfxDeviceWorker::PushReplay(GfxCommandRecording* recording)
{
    if (m_ReplayDepth >= kMaxReplayDepth)
    {
        // Deeper nesting has no stream to read from: the replay is skipped.
        ErrorString(Format("Recordings nested deeper than %d are not replayed", kMaxReplayDepth));
        recording->Release();
        return;
    }
    std::unique_ptr<CrossThreadRingBuffer>& stream = m_ReplayStreams[m_ReplayDepth];
    if (!stream)
        stream = std::make_unique<CrossThreadRingBuffer>();
    stream->CreateReadOnly(recording->GetData(), recording->GetSize());
    m_ReplayRecordings[m_ReplayDepth] = recording;
    ++m_ReplayDepth;
    m_Reader.SetStream(*stream);
    m_Reader.SetReplaying(true);
}

void GfxDeviceWorker::PopReplay()
{
    --m_ReplayDepth;
    m_ReplayRecordings[m_ReplayDepth]->Release();
    m_ReplayRecordings[m_ReplayDepth] = nullptr;
    m_ReplayStreams[m_ReplayDepth]->Destroy();
    if (m_ReplayDepth > 0)
        m_Reader.SetStream(*m_ReplayStreams[m_ReplayDepth - 1]);
    else
        m_Reader.SetStream(m_MainStream);
    m_Reader.SetReplaying(m_ReplayDepth > 0);
}

bool GfxDeviceWorker::RunVertexBufferCommand(uint32_t id, GfxDevice& device)
{
    switch (id)
    {
    case kGfxCmd_CreateVBO:
    {
        ThreadedVBOCell* cell = static_cast<ThreadedVBOCell*>(const_cast<void*>(m_Reader.ReadPointer()));
        cell->realVBO = device.CreateVBO();
        break;
    }
    case kGfxCmd_DeleteVBO:
    {
        ThreadedVBOCell* cell = static_cast<ThreadedVBOCell*>(const_cast<void*>(m_Reader.ReadPointer()));
        if (cell && cell->realVBO)
            device.DeleteVBO(cell->realVBO);
        delete cell;
        break;
    }
    case kGfxCmd_VBOUpdateVertexData:
    {
        GfxCmdVBOUpdateVertexData update = *Need(m_Reader.ReadBlock<GfxCmdVBOUpdateVertexData>(), id);
        if (update.data.buffer)
            update.data.buffer = static_cast<uint8_t*>(
                const_cast<void*>(NeedBulk(static_cast<uint32_t>(update.data.bufferSize), id)));
        if (VBO* vbo = RealVBO(update.cell))
            vbo->UpdateVertexData(update.data);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_VBOUpdateIndexData:
    {
        const GfxCmdVBOUpdateIndexData update = *Need(m_Reader.ReadBlock<GfxCmdVBOUpdateIndexData>(), id);
        IndexBufferData data;
        data.count = update.count;
        data.hasTopologies = update.hasTopologies;
        data.indices = NeedBulk(static_cast<uint32_t>(update.count) * 2u, id);
        if (VBO* vbo = RealVBO(update.cell))
            vbo->UpdateIndexData(data);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_VBODrawVBO:
    {
        const GfxCmdVBODraw draw = *Need(m_Reader.ReadBlock<GfxCmdVBODraw>(), id);
        if (VBO* vbo = RealVBO(draw.cell))
            vbo->DrawVBO(AsChannels(draw.channels), draw.firstIndexByte, draw.indexCount,
                         static_cast<GfxPrimitiveType>(draw.topology), draw.firstVertex, draw.vertexCount);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_VBODrawCustomIndexed:
    {
        const GfxCmdVBODrawCustomIndexed draw = *Need(m_Reader.ReadBlock<GfxCmdVBODrawCustomIndexed>(), id);
        const uint16_t* indices = static_cast<const uint16_t*>(m_Reader.ReadStreamedData(draw.indexCount * 2u));
        if (!indices && draw.indexCount)
            ReportUnhandled(id);
        if (VBO* vbo = RealVBO(draw.cell))
            vbo->DrawCustomIndexed(AsChannels(draw.channels), indices, draw.indexCount,
                                   static_cast<GfxPrimitiveType>(draw.topology), draw.vertexRangeBegin,
                                   draw.vertexRangeEnd, draw.drawVertexCount);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_VBOUnmapVertexStream:
    {
        const GfxCmdVBOStream unmap = *Need(m_Reader.ReadBlock<GfxCmdVBOStream>(), id);
        m_Reader.Release();
        VBO* vbo = RealVBO(unmap.cell);
        VertexStreamMapping mapping;
        bool mapped = false;
        if (vbo && device.IsValidState())
        {
            mapped = vbo->MapVertexStream(mapping, unmap.stream);
            if (!mapped)
                ErrorString("Failed to map vertex stream!");
        }
        if (!m_Reader.ReadStreamedData(mapped ? mapping.data : nullptr, unmap.value))
            ReportUnhandled(id);
        if (mapped)
            vbo->UnmapVertexStream(unmap.stream);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_VBOSetVertexStreamMode:
    {
        const GfxCmdVBOStream mode = *Need(m_Reader.ReadBlock<GfxCmdVBOStream>(), id);
        if (VBO* vbo = RealVBO(mode.cell))
            vbo->SetVertexStreamMode(mode.stream, static_cast<int>(mode.value));
        break;
    }
    case kGfxCmd_VBOSetIndicesDynamic:
    {
        const GfxCmdVBOIndicesDynamic dynamic = *Need(m_Reader.ReadBlock<GfxCmdVBOIndicesDynamic>(), id);
        if (VBO* vbo = RealVBO(dynamic.cell))
            vbo->SetIndicesDynamic(dynamic.dynamic != 0);
        break;
    }
    case kGfxCmd_DynamicVBOReleaseChunk:
    {
        const GfxCmdDynamicChunk chunk = *Need(m_Reader.ReadBlock<GfxCmdDynamicChunk>(), id);
        if (chunk.vertexCount < 0 || chunk.indexCount < 0)
            ReportUnhandled(id);
        StreamingVertexBuffer& buffer = device.GetDynamicVBO();
        void* vertices = nullptr;
        uint16_t* indices = nullptr;
        const bool lent = buffer.GetChunk(chunk.channelMask, chunk.vertexCount, chunk.indexCount, chunk.renderMode,
                                          &vertices, chunk.indexCount ? &indices : nullptr);
        if (!lent)
        {
            // Dropped with its draw; the bytes are still read to keep the stream in step.
            vertices = nullptr;
            indices = nullptr;
        }
        if (!m_Reader.ReadStreamedData(vertices, static_cast<uint32_t>(chunk.vertexCount) * chunk.stride))
            ReportUnhandled(id);
        if (chunk.indexCount && !m_Reader.ReadStreamedData(indices, static_cast<uint32_t>(chunk.indexCount) * 2u))
            ReportUnhandled(id);
        if (lent)
            buffer.ReleaseChunk(chunk.vertexCount, chunk.indexCount);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_DynamicVBODrawChunk:
    {
        const GfxCmdChannels channels = *Need(m_Reader.ReadBlock<GfxCmdChannels>(), id);
        device.GetDynamicVBO().DrawChunk(AsChannels(channels));
        m_Reader.Release();
        break;
    }
    default:
        return false;
    }
    return true;
}

bool GfxDeviceWorker::RunCommand()
{
    const uint32_t id = m_Reader.ReadCommand();
    GfxDevice& device = *m_RealDevice;
    switch (id)
    {
    case kGfxCmd_InvalidateState:
        device.InvalidateState();
        break;
    case kGfxCmd_SetMaxBufferedFrames:
        device.SetMaxBufferedFrames(*Need(m_Reader.ReadValue<int32_t>(), id));
        break;
    case kGfxCmd_Clear:
    {
        const GfxCmdClear clear = *Need(m_Reader.ReadBlock<GfxCmdClear>(), id);
        device.Clear(clear.clearFlags, clear.color, clear.depth, clear.stencil);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_SetUserBackfaceMode:
        device.SetUserBackfaceMode(*Need(m_Reader.ReadValue<uint32_t>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetInvertProjectionMatrix:
        device.SetInvertProjectionMatrix(*Need(m_Reader.ReadValue<uint32_t>(), id) & 0xFFu);
        break;
    case kGfxCmd_CreateBlendState:
    {
        auto* record = static_cast<ClientDeviceBlendState*>(const_cast<void*>(m_Reader.ReadPointer()));
        Need(record, id);
        record->realState = device.CreateBlendState(record->sourceState);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_CreateDepthState:
    {
        auto* record = static_cast<ClientDeviceDepthState*>(const_cast<void*>(m_Reader.ReadPointer()));
        Need(record, id);
        record->realState = device.CreateDepthState(record->sourceState);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_CreateStencilState:
    {
        auto* record = static_cast<ClientDeviceStencilState*>(const_cast<void*>(m_Reader.ReadPointer()));
        Need(record, id);
        record->realState = device.CreateStencilState(record->sourceState);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_CreateRasterState:
    {
        auto* record = static_cast<ClientDeviceRasterState*>(const_cast<void*>(m_Reader.ReadPointer()));
        Need(record, id);
        record->realState = device.CreateRasterState(record->sourceState);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_SetBlendState:
    {
        const auto* record = static_cast<const ClientDeviceBlendState*>(m_Reader.ReadPointer());
        const float alphaRef = *Need(m_Reader.ReadValue<float>(), id);
        device.SetBlendState(record ? record->realState : nullptr, alphaRef);
        break;
    }
    case kGfxCmd_SetDepthState:
    {
        const auto* record = static_cast<const ClientDeviceDepthState*>(m_Reader.ReadPointer());
        device.SetDepthState(record ? record->realState : nullptr);
        break;
    }
    case kGfxCmd_SetStencilState:
    {
        const auto* record = static_cast<const ClientDeviceStencilState*>(m_Reader.ReadPointer());
        const int32_t stencilRef = *Need(m_Reader.ReadValue<int32_t>(), id);
        device.SetStencilState(record ? record->realState : nullptr, stencilRef);
        break;
    }
    case kGfxCmd_SetRasterState:
    {
        const auto* record = static_cast<const ClientDeviceRasterState*>(m_Reader.ReadPointer());
        device.SetRasterState(record ? record->realState : nullptr);
        break;
    }
    case kGfxCmd_SetSRGBWrite:
        device.SetSRGBWrite(*Need(m_Reader.ReadValue<uint32_t>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetWireframe:
        device.SetWireframe(*Need(m_Reader.ReadValue<uint32_t>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetWorldMatrix:
    case kGfxCmd_SetViewMatrix:
    case kGfxCmd_SetProjectionMatrix:
    {
        const float* matrix = static_cast<const float*>(Need(m_Reader.ReadBlock(16 * sizeof(float)), id));
        if (id == kGfxCmd_SetWorldMatrix)
            device.SetWorldMatrix(matrix);
        else if (id == kGfxCmd_SetViewMatrix)
            device.SetViewMatrix(matrix);
        else
            device.SetProjectionMatrix(matrix);
        break;
    }
    case kGfxCmd_SetInverseScale:
        device.SetInverseScale(*Need(m_Reader.ReadValue<float>(), id));
        break;
    case kGfxCmd_SetNormalizationBackface:
    {
        const GfxCmdNormalizationBackface* args = Need(m_Reader.ReadBlock<GfxCmdNormalizationBackface>(), id);
        device.SetNormalizationBackface(args->mode, args->backface != 0);
        break;
    }
    case kGfxCmd_SetFFLighting:
    {
        const GfxCmdFFLighting* args = Need(m_Reader.ReadBlock<GfxCmdFFLighting>(), id);
        device.SetFFLighting(args->on != 0, args->separateSpecular != 0, args->colorMaterialMode);
        break;
    }
    case kGfxCmd_SetMaterial:
    {
        const GfxCmdMaterial* m = Need(m_Reader.ReadBlock<GfxCmdMaterial>(), id);
        device.SetMaterial(m->ambient, m->diffuse, m->specular, m->emissive, m->shininess);
        break;
    }
    case kGfxCmd_SetColor:
    case kGfxCmd_SetAmbient:
    {
        const float* color = static_cast<const float*>(Need(m_Reader.ReadBlock(4 * sizeof(float)), id));
        if (id == kGfxCmd_SetColor)
            device.SetColor(color);
        else
            device.SetAmbient(color);
        break;
    }
    case kGfxCmd_SetViewport:
    case kGfxCmd_SetScissorRect:
    {
        const GfxCmdRect* rect = Need(m_Reader.ReadBlock<GfxCmdRect>(), id);
        if (id == kGfxCmd_SetViewport)
            device.SetViewport(rect->x, rect->y, rect->width, rect->height);
        else
            device.SetScissorRect(rect->x, rect->y, rect->width, rect->height);
        break;
    }
    case kGfxCmd_DisableScissor:
        device.DisableScissor();
        break;
    case kGfxCmd_SetTexture:
    {
        const GfxCmdSetTexture* t = Need(m_Reader.ReadBlock<GfxCmdSetTexture>(), id);
        device.SetTexture(static_cast<ShaderType>(t->shaderType), t->unit, t->samplerUnit, t->texture, t->dimension,
                          t->mipBias);
        break;
    }
    case kGfxCmd_SetTextureParams:
    {
        const GfxCmdSetTextureParams p = *Need(m_Reader.ReadBlock<GfxCmdSetTextureParams>(), id);
        device.SetTextureParams(p.texture, p.dimension, p.filterMode, p.wrapMode, p.anisoLevel, p.hasMipMap != 0,
                                p.colorSpace);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_SetTextureTransform:
    {
        const GfxCmdSetTextureTransform* t = Need(m_Reader.ReadBlock<GfxCmdSetTextureTransform>(), id);
        device.SetTextureTransform(t->unit, t->dimension, t->texGenMode, t->identity != 0, t->matrix);
        break;
    }
    case kGfxCmd_SetTextureName:
    {
        const GfxCmdTextureName name = *Need(m_Reader.ReadBlock<GfxCmdTextureName>(), id);
        const char* text = static_cast<const char*>(Need(m_Reader.ReadUnaligned(name.nameLength), id));
        // The length counts the terminating zero; a name without one is not passed on.
        if (name.nameLength > 0 && text[name.nameLength - 1] == '\0')
            device.SetTextureName(name.texture, text);
        break;
    }
    case kGfxCmd_CreateGpuProgram:
    {
        const GfxCmdCreateGpuProgram args = *Need(m_Reader.ReadBlock<GfxCmdCreateGpuProgram>(), id);
        const EngineString source(args.source);
        *args.program = device.CreateGpuProgram(source, *args.result);
        m_Reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_DestroySubProgram:
        device.DestroySubProgram(static_cast<ShaderVariantProgram*>(const_cast<void*>(m_Reader.ReadPointer())));
        break;
    case kGfxCmd_RegisterConstantBuffer:
    {
        const int32_t nameID = *Need(m_Reader.ReadValue<int32_t>(), id);
        device.RegisterConstantBuffer(nameID, *Need(m_Reader.ReadValue<int32_t>(), id));
        break;
    }
    case kGfxCmd_DisableLights:
        device.DisableLights(*Need(m_Reader.ReadValue<int32_t>(), id));
        break;
    case kGfxCmd_SetLight:
    {
        const int32_t index = *Need(m_Reader.ReadValue<int32_t>(), id);
        device.SetLight(index, *Need(m_Reader.ReadBlock<GfxVertexLight>(), id));
        break;
    }
    case kGfxCmd_EnableFog:
        device.EnableFog(*Need(m_Reader.ReadBlock<GfxFogParams>(), id));
        break;
    case kGfxCmd_DisableFog:
        device.DisableFog();
        break;
    case kGfxCmd_BeginStaticBatching:
    {
        const GfxCmdBeginStaticBatching* args = Need(m_Reader.ReadBlock<GfxCmdBeginStaticBatching>(), id);
        m_StaticBatchChannels = args->channels;
        device.BeginStaticBatching(AsChannels(m_StaticBatchChannels), static_cast<GfxPrimitiveType>(args->topology));
        break;
    }
    case kGfxCmd_StaticBatchMesh:
    {
        const GfxCmdStaticBatchMesh m = *Need(m_Reader.ReadBlock<GfxCmdStaticBatchMesh>(), id);
        device.StaticBatchMesh(m.firstVertex, m.vertexCount, m.indices, m.firstIndexByte, m.indexCount);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_EndStaticBatching:
    {
        const GfxCmdEndStaticBatching args = *Need(m_Reader.ReadBlock<GfxCmdEndStaticBatching>(), id);
        m_Reader.Release();
        if (VBO* vbo = RealVBO(args.cell))
            device.EndStaticBatching(*vbo, args.matrix, args.transformType, args.sourceChannels);
        break;
    }
    case kGfxCmd_BeginDynamicBatching:
    {
        const GfxCmdBeginDynamicBatching* args = Need(m_Reader.ReadBlock<GfxCmdBeginDynamicBatching>(), id);
        m_DynamicBatchChannels = args->channels;
        device.BeginDynamicBatching(AsChannels(m_DynamicBatchChannels), args->channelMask, args->maxVertices,
                                    args->maxIndices, static_cast<GfxPrimitiveType>(args->topology));
        break;
    }
    case kGfxCmd_DynamicBatchMesh:
    {
        const GfxCmdDynamicBatchMesh m = *Need(m_Reader.ReadBlock<GfxCmdDynamicBatchMesh>(), id);
        m_Reader.Release();
        device.DynamicBatchMesh(m.matrix, m.vertices, m.firstVertex, m.vertexCount, m.indices, m.firstIndexByte,
                                m.indexCount);
        break;
    }
    case kGfxCmd_EndDynamicBatching:
        device.EndDynamicBatching(*Need(m_Reader.ReadValue<int32_t>(), id));
        m_Reader.Release();
        break;
    case kGfxCmd_AddBatchingStats:
    {
        const GfxCmdBatchingStats s = *Need(m_Reader.ReadBlock<GfxCmdBatchingStats>(), id);
        device.AddBatchingStats(s.batchedTris, s.batchedVerts, s.batchedCalls);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_CreateRenderColorSurface:
    {
        const GfxCmdCreateColorSurface a = *Need(m_Reader.ReadBlock<GfxCmdCreateColorSurface>(), id);
        m_Reader.Release();
        a.surface->realSurface = device.CreateRenderColorSurface(a.texture, a.width, a.height, a.samples, a.depth,
                                                                 a.dimension, a.format, a.createFlags);
        break;
    }
    case kGfxCmd_CreateRenderDepthSurface:
    {
        const GfxCmdCreateDepthSurface a = *Need(m_Reader.ReadBlock<GfxCmdCreateDepthSurface>(), id);
        m_Reader.Release();
        a.surface->realSurface = device.CreateRenderDepthSurface(a.texture, a.width, a.height, a.samples,
                                                                 a.dimension, a.depthFormat, a.createFlags);
        break;
    }
    case kGfxCmd_DestroyRenderSurface:
    {
        auto* surface = static_cast<ClientRenderSurface*>(const_cast<void*>(m_Reader.ReadPointer()));
        m_Reader.Release();
        if (surface)
        {
            if (surface->realSurface.IsValid())
                device.DestroyRenderSurface(surface->realSurface);
            delete surface;
        }
        break;
    }
    case kGfxCmd_DiscardContents:
    {
        auto* surface = static_cast<ClientRenderSurface*>(const_cast<void*>(m_Reader.ReadPointer()));
        m_Reader.Release();
        if (surface)
            device.DiscardContents(surface->realSurface);
        break;
    }
    case kGfxCmd_SetRenderTargets:
    case kGfxCmd_SetRenderTargetsWithFlags:
    {
        const GfxCmdSetRenderTargets t = *Need(m_Reader.ReadBlock<GfxCmdSetRenderTargets>(), id);
        const uint32_t flags = id == kGfxCmd_SetRenderTargetsWithFlags ? *Need(m_Reader.ReadValue<uint32_t>(), id) : 0;
        m_Reader.Release();
        if (t.count < 0 || t.count > 4)
            ReportUnhandled(id);
        RenderSurfaceHandle colors[4];
        for (int i = 0; i < t.count; ++i)
            colors[i] = RealTarget(t.colors[i], device.GetBackBufferColorSurface());
        const RenderSurfaceHandle depth = RealTarget(t.depth, device.GetBackBufferDepthSurface());
        if (id == kGfxCmd_SetRenderTargets)
            device.SetRenderTargets(t.count, colors, depth, t.mipLevel, t.cubeFace);
        else
            device.SetRenderTargetsWithFlags(t.count, colors, depth, t.mipLevel, t.cubeFace, flags);
        break;
    }
    case kGfxCmd_ResolveColorSurface:
    {
        const auto* source = static_cast<const ClientRenderSurface*>(m_Reader.ReadPointer());
        const auto* destination = static_cast<const ClientRenderSurface*>(m_Reader.ReadPointer());
        m_Reader.Release();
        device.ResolveColorSurface(RealSurface(source), RealSurface(destination));
        break;
    }
    case kGfxCmd_ResolveDepthIntoTexture:
    {
        const GfxCmdSurfacePair pair = *Need(m_Reader.ReadBlock<GfxCmdSurfacePair>(), id);
        m_Reader.Release();
        device.ResolveDepthIntoTexture(RealSurface(pair.first), RealSurface(pair.second));
        break;
    }
    case kGfxCmd_SetSurfaceFlags:
    {
        const GfxCmdSurfaceFlags f = *Need(m_Reader.ReadBlock<GfxCmdSurfaceFlags>(), id);
        m_Reader.Release();
        device.SetSurfaceFlags(RealSurface(f.surface), f.setBits, f.keepMask);
        break;
    }
    case kGfxCmd_UploadTexture2D:
    {
        // The block may be overwritten once bulk data releases the space before it.
        const GfxCmdUploadTexture2D a = *Need(m_Reader.ReadBlock<GfxCmdUploadTexture2D>(), id);
        if (a.dataSize < 0)
            ReportUnhandled(id);
        const uint8_t* data = static_cast<const uint8_t*>(NeedBulk(static_cast<uint32_t>(a.dataSize), id));
        device.UploadTexture2D(a.texture, a.dimension, data, a.dataSize, a.width, a.height, a.format, a.mipCount,
                               a.uploadFlags, a.skipMipLevels, a.usageMode, a.colorSpace);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_UploadTextureSubData2D:
    {
        const GfxCmdUploadTextureSubData2D a = *Need(m_Reader.ReadBlock<GfxCmdUploadTextureSubData2D>(), id);
        if (a.dataSize < 0)
            ReportUnhandled(id);
        const uint8_t* data = static_cast<const uint8_t*>(NeedBulk(static_cast<uint32_t>(a.dataSize), id));
        device.UploadTextureSubData2D(a.texture, data, a.dataSize, a.mipLevel, a.x, a.y, a.width, a.height, a.format,
                                      a.colorSpace);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_UploadTextureCube:
    {
        const GfxCmdUploadTextureCube a = *Need(m_Reader.ReadBlock<GfxCmdUploadTextureCube>(), id);
        if (a.dataSize < 0)
            ReportUnhandled(id);
        const uint8_t* data = static_cast<const uint8_t*>(NeedBulk(static_cast<uint32_t>(a.dataSize), id));
        device.UploadTextureCube(a.texture, data, a.dataSize, a.faceDataSize, a.size, a.format, a.mipCount,
                                 a.uploadFlags, a.colorSpace);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_UploadTexture3D:
    {
        const GfxCmdUploadTexture3D a = *Need(m_Reader.ReadBlock<GfxCmdUploadTexture3D>(), id);
        if (a.dataSize < 0)
            ReportUnhandled(id);
        const uint8_t* data = static_cast<const uint8_t*>(NeedBulk(static_cast<uint32_t>(a.dataSize), id));
        device.UploadTexture3D(a.texture, data, a.dataSize, a.width, a.height, a.depth, a.format, a.mipCount,
                               a.uploadFlags);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_DeleteTexture:
        device.DeleteTexture(*Need(m_Reader.ReadValue<int32_t>(), id));
        m_Reader.Release();
        break;
    case kGfxCmd_CreateSparseTexture:
    {
        const GfxCmdCreateSparseTexture a = *Need(m_Reader.ReadBlock<GfxCmdCreateSparseTexture>(), id);
        *a.result = device.CreateSparseTexture(a.texture, a.width, a.height, a.format, a.mipCount, a.colorSpace);
        m_Reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_UploadSparseTextureTile:
    {
        const GfxCmdUploadSparseTile a = *Need(m_Reader.ReadBlock<GfxCmdUploadSparseTile>(), id);
        if (a.dataSize < 0)
            ReportUnhandled(id);
        const uint8_t* data =
            a.dataSize ? static_cast<const uint8_t*>(NeedBulk(static_cast<uint32_t>(a.dataSize), id)) : nullptr;
        device.UploadSparseTextureTile(a.texture, a.tileX, a.tileY, a.mipLevel, data, a.dataSize, a.rowPitch);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_BeginFrame:
        device.BeginFrame();
        break;
    case kGfxCmd_EndFrame:
        device.EndFrame();
        break;
    case kGfxCmd_PresentFrame:
    {
        const GfxCmdPresent present = *Need(m_Reader.ReadBlock<GfxCmdPresent>(), id);
        if (present.hasStereoSource)
        {
            // Stereo targets are not built yet: the frame still goes out, mono.
            Need(m_Reader.ReadBlock(kStereoSourceSize), id);
            ErrorString("Stereo presents are not supported; presenting the frame without its stereo source");
        }
        device.PresentFrame();
        if (present.signalPacing)
            SignalPresentSlot();
        m_Reader.Release();
        break;
    }
    case kGfxCmd_FinishRendering:
        device.FinishRendering();
        SignalDone();
        break;
    case kGfxCmd_InsertCPUFence:
        m_Reader.Release();
        m_CompletedFences.fetch_add(1, std::memory_order_release);
        break;
    case kGfxCmd_ImmediateBegin:
        device.ImmediateBegin(static_cast<GfxPrimitiveType>(*Need(m_Reader.ReadValue<int32_t>(), id)));
        break;
    case kGfxCmd_ImmediateVertex:
    case kGfxCmd_ImmediateNormal:
    case kGfxCmd_ImmediateTexCoordAll:
    {
        const float* v = static_cast<const float*>(Need(m_Reader.ReadBlock(3 * sizeof(float)), id));
        if (id == kGfxCmd_ImmediateVertex)
            device.ImmediateVertex(v[0], v[1], v[2]);
        else if (id == kGfxCmd_ImmediateNormal)
            device.ImmediateNormal(v[0], v[1], v[2]);
        else
            device.ImmediateTexCoordAll(v[0], v[1], v[2]);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_ImmediateColor:
    {
        const float* c = static_cast<const float*>(Need(m_Reader.ReadBlock(4 * sizeof(float)), id));
        device.ImmediateColor(c[0], c[1], c[2], c[3]);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_ImmediateTexCoord:
    {
        const GfxCmdImmediateTexCoord* t = Need(m_Reader.ReadBlock<GfxCmdImmediateTexCoord>(), id);
        device.ImmediateTexCoord(t->unit, t->x, t->y, t->z);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_ImmediateEnd:
        device.ImmediateEnd();
        m_Reader.Release();
        break;
    case kGfxCmd_CaptureScreenshot:
    {
        const GfxCmdCaptureScreenshot a = *Need(m_Reader.ReadBlock<GfxCmdCaptureScreenshot>(), id);
        *a.result = device.CaptureScreenshot(a.left, a.bottom, a.width, a.height, a.rgba32) ? 1 : 0;
        m_Reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_ReadbackImage:
    {
        const GfxCmdReadbackImage a = *Need(m_Reader.ReadBlock<GfxCmdReadbackImage>(), id);
        *a.result = device.ReadbackImage(*a.image, a.left, a.bottom, a.width, a.height, a.destX, a.destY) ? 1 : 0;
        SignalDone();
        break;
    }
    case kGfxCmd_GrabIntoRenderTexture:
    {
        const GfxCmdGrabIntoRenderTexture a = *Need(m_Reader.ReadBlock<GfxCmdGrabIntoRenderTexture>(), id);
        m_Reader.Release();
        device.GrabIntoRenderTexture(RealSurface(a.color), RealSurface(a.depth), a.x, a.y, a.width, a.height);
        break;
    }
    case kGfxCmd_SetActiveContext:
        device.SetActiveContext(const_cast<void*>(m_Reader.ReadPointer()));
        SignalDone();
        break;
    case kGfxCmd_ResetFrameStats:
        device.ResetFrameStats();
        break;
    case kGfxCmd_BeginFrameStats:
        device.BeginFrameStats();
        m_FrameStartReaderWait = m_MainStream.GetReaderWaitTime();
        break;
    case kGfxCmd_EndFrameStats:
        // The worker's frame is device time, less what it spent waiting for commands.
        device.GetFrameStats().EndDeviceFrameTimer();
        device.GetFrameStats().DeductDeviceTime(
            static_cast<float>(m_MainStream.GetReaderWaitTime() - m_FrameStartReaderWait));
        break;
    case kGfxCmd_SaveDrawStats:
        device.SaveDrawStats();
        break;
    case kGfxCmd_RestoreDrawStats:
        device.RestoreDrawStats();
        break;
    case kGfxCmd_SynchronizeStats:
    {
        Mutex::AutoLock lock(m_StatsLock);
        m_StatsSnapshot.CopyDeviceCounters(device.GetFrameStats());
        break;
    }
    case kGfxCmd_Quit:
        m_Reader.Release();
        m_Quit.store(true, std::memory_order_release);
        s_LastCommand.store(id, std::memory_order_relaxed);
        SignalDone();
        return false;
    case kGfxCmd_CallRecording:
    {
        auto* recording = static_cast<GfxCommandRecording*>(const_cast<void*>(m_Reader.ReadPointer()));
        PushReplay(Need(recording, id));
        break;
    }
    case kGfxCmd_EndOfRecording:
        if (m_ReplayDepth == 0)
            ReportUnhandled(id);
        PopReplay();
        break;
    case kGfxCmd_ReleaseThreadOwnership:
        device.AcquireThreadOwnership();
        SetRealGfxDeviceThreadOwner();
        SignalDone();
        break;
    case kGfxCmd_AcquireThreadOwnership:
        device.ReleaseThreadOwnership();
        SignalDone();
        break;
    case kGfxCmd_IssuePluginEvent:
        device.IssuePluginEvent(*Need(m_Reader.ReadValue<int32_t>(), id));
        break;
    case kGfxCmd_DrawNullGeometry:
    {
        const int32_t* args = static_cast<const int32_t*>(Need(m_Reader.ReadBlock(3 * sizeof(int32_t)), id));
        device.DrawNullGeometry(static_cast<GfxPrimitiveType>(args[0]), args[1], args[2]);
        break;
    }
    case kGfxCmd_SetStereoTarget:
        device.SetStereoTarget(*Need(m_Reader.ReadValue<int32_t>(), id));
        break;
    default:
        if (!RunVertexBufferCommand(id, device))
            ReportUnhandled(id);
    }
    s_LastCommand.store(id, std::memory_order_relaxed);
    return true;
}
