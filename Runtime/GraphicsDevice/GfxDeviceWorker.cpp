/*
 * Executes graphics commands from a ring buffer against a real GfxDevice, on a worker thread or on
 * whichever thread calls RunCommand. Run loops over RunCommand, which reads an id, fetches its
 * payload, calls the device and passes vertex-buffer and compute ids to two helper switches.
 * Client objects arrive as cells whose real handle is filled in here, so stream order makes a
 * later command find a finished object. Recordings are replayed by pushing their stream onto a
 * ReadContext and popping it at their end command. Results written through client pointers are
 * complete before SignalDone, and an unreadable payload counts as a broken stream.
 */
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"


#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"
#include "Runtime/GraphicsDevice/GfxCommandRecording.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceClientRecords.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"

#include <memory>
#include <cstring>

namespace
{
// Only the not-handled message reads it, to say where the stream went wrong.
std::atomic<uint32_t> s_LastCommand{0};
// Bytes of stereo source that follow a present command when its hasStereoSource is set. They have
// to be read even though they are not used, or the next command id would be taken from inside
// them.
constexpr uint32_t kStereoSourceSize = 40;

// Views the stream's channel record as the device's type without copying, so both must have the
// same layout. The result refers to the argument's storage: a caller that hands it to something
// outliving the command must keep the argument somewhere lasting, as the batching commands do in
// ReadContext.
const ChannelAssignments& AsChannels(const GfxCmdChannels& channels)
{
    return *reinterpret_cast<const ChannelAssignments*>(&channels);
}

// Gives the null handle for a null surface. Resolve, grab and surface-flag commands use this, so
// "no surface" stays "no surface" there; RealTarget turns the same input into the back buffer.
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

// Folds two cases into one null: no cell at all, and a cell whose device buffer does not exist.
// Callers test the result once and skip the device call, but they still have to consume any data
// that follows in the stream.
VBO* RealVBO(const ThreadedVBOCell* cell)
{
    return cell ? cell->realVBO : nullptr;
}
} // namespace

// Both contexts begin on the main stream. m_Main reads commands from it, while m_Immediate is
// moved onto a recording by CallImmediate before it reads anything. There is no device and no
// thread until one of the Startup methods runs.
GfxDeviceWorker::GfxDeviceWorker(CrossThreadRingBuffer& mainStream)
    : m_MainStream(mainStream), m_Main(mainStream), m_Immediate(mainStream)
{
}

// Tears down in a fixed order: end the thread, drop the recordings still being replayed, then
// delete the device. The first step leaves this thread as the single user of the contexts and the
// device, which the other two rely on.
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
        // Run gives up device ownership as its last act, so the thread has to be joined before
        // this one acquires the device.
        m_Thread->WaitForExit(true);
        m_Thread.reset();
        // The device is destroyed here, on the destroying thread.
        if (m_RealDevice)
            m_RealDevice->AcquireThreadOwnership();
    }
    // A quit read in the middle of a replay leaves recordings pushed. Each holds a reference that
    // PopReplay releases, so both contexts are unwound down to depth 0.
    for (ReadContext* ctx : {&m_Main, &m_Immediate})
        while (ctx->replayDepth > 0)
            PopReplay(*ctx);
    if (m_RealDevice)
    {
        // Set before the global device is looked up or deleted, because from here on this thread
        // acts as the real device's owner. The global pointer is cleared just when it still names
        // this device, so a different one installed since then stays in place.
        SetRealGfxDeviceThreadOwner();
        if (IsRealGfxDevice() && &GetRealGfxDevice() == m_RealDevice)
            SetRealGfxDevice(nullptr);
        ZARVO_DELETE(m_RealDevice, kMemGfxDevice);
        m_RealDevice = nullptr;
    }
}

// Adopts a device that already exists on the calling thread. A null device returns null and
// changes nothing. Without a thread the device stays with the caller, and commands run when
// RunCommand is called; with one, ownership moves to the new thread. The returned pointer is the
// device passed in, which the destructor later deletes.
GfxDevice* GfxDeviceWorker::Startup(GfxDevice* realDevice, bool startThread)
{
    if (!realDevice)
        return nullptr;
    // Stored before the thread starts, since Run uses m_RealDevice straight away when no creation
    // function is set.
    m_RealDevice = realDevice;
    SetRealGfxDevice(realDevice);
    if (!startThread)
        return realDevice;
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("ZarvoGfxDeviceWorker");
    if (realDevice->IsThreadable())
        static_cast<GfxThreadableDevice*>(realDevice)->SetDrivenByWorker(true);
    // Released before the thread runs: Run acquires the device as its first step, and that
    // hand-over needs the old owner to have let go.
    realDevice->ReleaseThreadOwnership();
    m_Thread->Run(&GfxDeviceWorker::ThreadEntry, this);
    // Direct3D 11 lets the main thread run one more frame ahead.
    if (realDevice->GetRenderer() == kGfxRendererD3D11)
        SignalPresentSlot();
    return realDevice;
}

// Starts the thread first and lets it create the device through the given function, then blocks
// until that has succeeded or failed. Returns null on failure, with the thread already joined and
// removed, so the destructor has neither a thread to stop nor a device to delete.
GfxDevice* GfxDeviceWorker::StartupCreatingOnThread(GfxDevice* (*create)())
{
    // Set before the thread starts; a non-null value is what tells Run to create the device
    // instead of acquiring an existing one.
    m_CreateOnThread = create;
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("ZarvoGfxDeviceWorker");
    m_Thread->Run(&GfxDeviceWorker::ThreadEntry, this);
    // The thread signals once the device exists or its creation failed.
    m_DoneSemaphore.WaitForSignal();
    if (!m_RealDevice)
    {
        // On failure Run returns right after signalling and does not enter the command loop, so
        // the join needs no quit command.
        m_Thread->WaitForExit(true);
        m_Thread.reset();
    }
    return m_RealDevice;
}

void* GfxDeviceWorker::ThreadEntry(void* worker)
{
    static_cast<GfxDeviceWorker*>(worker)->Run();
    return nullptr;
}

// Body of the worker thread. It gets the device by creating it or by taking over ownership, marks
// this thread as its owner, and then executes commands until RunCommand returns false, which
// happens for the quit command.
void GfxDeviceWorker::Run()
{
    if (m_CreateOnThread)
    {
        // Made here, the device's context is current on this thread already.
        GfxDevice* device = m_CreateOnThread();
        m_CreateOnThread = nullptr;
        if (device)
        {
            if (device->IsThreadable())
                static_cast<GfxThreadableDevice*>(device)->SetDrivenByWorker(true);
            SetRealGfxDevice(device);
        }
        // Written before the signal, because StartupCreatingOnThread reads m_RealDevice as soon as
        // its wait ends. Null is stored as well and is how failure is reported.
        m_RealDevice = device;
        m_DoneSemaphore.Signal();
        if (!device)
            return;
    }
    else
        m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwner();
    if (m_RealDevice->IsThreadable())
        static_cast<GfxThreadableDevice*>(m_RealDevice)->ActivateOnCurrentThread(true);
    while (RunCommand())
    {
    }
    // The thread ends: whoever destroys the device takes it next.
    m_RealDevice->ReleaseThreadOwnership();
}

// Blocks until the completed-fence counter has reached the given value, sleeping briefly between
// checks. Example across the wrap: waiting for 2 with the counter at 0xFFFFFFFF gives a difference
// of 3, so it waits; waiting for 0xFFFFFFFF with the counter at 1 gives -2, so it returns. This
// holds while the two values are less than 2^31 apart.
void GfxDeviceWorker::WaitForFence(uint32_t fence) const
{
    // Signed difference: the counter may wrap in a long session.
    while (static_cast<int32_t>(fence - GetCompletedFences()) > 0)
        Thread::Sleep(0.001);
}

// Copies the snapshot stored by the last kGfxCmd_SynchronizeStats, not the device's live counters.
// Both sides take m_StatsLock, so a caller on another thread cannot see a half-written snapshot.
// The numbers are as old as that command.
void GfxDeviceWorker::GetLastStats(GfxDeviceStats& out)
{
    Mutex::AutoLock lock(m_StatsLock);
    GfxStatsSnapshotCopy(out, m_StatsSnapshot);
}

// Reports an id that has no handler or whose data could not be read, then ends the program.
// RunCommand stores s_LastCommand after a command has finished, so the message names the failing
// id and the one completed before it. Callers go on to use the data they have just checked, so
// they depend on this call not returning.
void GfxDeviceWorker::ReportUnhandled(uint32_t id)
{
    const EngineString message = Format("Gfx command not handled: %d (Last command: %d)", static_cast<int>(id),
                                        static_cast<int>(s_LastCommand.load(std::memory_order_relaxed)));
    ErrorString(message);
    ShowFatalErrorAndExit(message.c_str());
}

// Reads size bytes of bulk data belonging to command id. A null result is accepted for size 0 and
// is fatal otherwise, so callers may use the pointer unchecked when they asked for bytes. Use the
// data before the next read or Release, since its space in the ring may be reused after that.
const void* GfxDeviceWorker::NeedBulk(ReadContext& ctx, int32_t size, uint32_t id)
{
    // The client never sends a negative size: the stream is broken.
    if (size < 0)
        ReportUnhandled(id);
    const void* data = ctx.reader.ReadBulkData(static_cast<uint32_t>(size));
    if (!data && size)
        ReportUnhandled(id);
    return data;
}

// Sends size bytes back to the client through the stream it writes. The client first sends its
// chunk capacity, then reserves one chunk after another; each is filled in place with a length
// word followed by data. A chunk shorter than the capacity marks the end. Returns false when the
// stream cannot be read, the capacity is 0 or the client stops asking.
bool GfxDeviceWorker::WriteReadbackData(GfxCommandReader& reader, const void* data, size_t size)
{
    const uint32_t* capacityWord = reader.ReadValue<uint32_t>();
    // A capacity of 0 could not end the loop below: every length would be 0, and 0 is not less
    // than 0.
    if (!capacityWord || *capacityWord == 0)
        return false;
    const uint32_t capacity = *capacityWord;
    // One length word plus the capacity rounded up to a multiple of 4, which keeps the stream
    // aligned. A capacity of 10 gives 4 + 12 = 16 bytes. It has to equal what the client reserves
    // per chunk.
    const uint32_t chunkBytes = sizeof(uint32_t) + ((capacity + 3u) & ~3u);
    CrossThreadRingBuffer& stream = reader.GetStream();
    // A ring with semaphores waits inside the read; shared memory is polled.
    const bool poll = stream.GetMode() == kRingBufferInMemory;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    for (;;)
    {
        // Restarted for each chunk, so the time limit applies to the wait for one chunk and not to
        // the whole transfer.
        const uint64_t start = GetPerformanceTicks();
        while (poll && !stream.HasPublishedData())
        {
            if (static_cast<double>(TicksToNanoseconds(GetElapsedTicks(start))) * 1e-9 >
                kGfxReadbackTimeLimit)
            {
                ErrorString("GfxDevice: the client asked for no further read-back chunk");
                return false;
            }
            Thread::Sleep(0.001);
        }
        // The chunk is the client's reservation: the answer goes into it.
        auto* chunk = static_cast<uint8_t*>(const_cast<void*>(reader.ReadBlock(chunkBytes)));
        if (!chunk)
            return false;
        // With 100 bytes and a capacity of 64 the lengths are 64 and 36. With 128 bytes they are
        // 64, 64 and 0: the data fills its chunks exactly, so an empty one is needed to show the
        // end.
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(capacity, size - sent));
        std::memcpy(chunk + sizeof(uint32_t), bytes + sent, length);
        sent += length;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        // The length is stored last, with release order, so a client that sees it also sees the
        // bytes copied before it. Writing it earlier could let the client read unfinished data.
        __atomic_store_n(reinterpret_cast<uint32_t*>(chunk), length, __ATOMIC_RELEASE);
        reader.Release();
        if (length < capacity)
            return true;
    }
}

// Replays a recording at once on the calling thread, through m_Immediate, and returns when its end
// command has popped it. Recordings it calls are nested in the same context and finish first. The
// calling thread must be the one entitled to use the device. No patch values are read here, unlike
// in kGfxCmd_CallRecording.
void GfxDeviceWorker::CallImmediate(GfxCommandRecording& recording)
{
    // Its own reader: a worker thread, if there is one, waits in the main
    // stream's reader meanwhile.
    recording.AddRef();
    // PushReplay takes over one reference, and PopReplay gives it back at the end. The AddRef
    // above supplies it, so the caller's own reference is untouched.
    PushReplay(m_Immediate, &recording);
    while (m_Immediate.replayDepth > 0 && RunCommand(m_Immediate))
    {
    }
}

// Makes the context read its next commands from the recording. The caller hands over one
// reference, which is released by the matching PopReplay, or right here when the nesting is too
// deep. Nothing is executed yet; the following RunCommand calls on this context do that.
void GfxDeviceWorker::PushReplay(ReadContext& ctx, GfxCommandRecording* recording)
{
    if (ctx.replayDepth >= kMaxReplayDepth)
    {
        // Deeper nesting has no stream to read from: the replay is skipped.
        ErrorString(Format("Recordings nested deeper than %d are not replayed", kMaxReplayDepth));
        recording->Release();
        return;
    }
    // Stream objects are created once per depth and kept, so later replays at the same depth reuse
    // them. PopReplay destroys the stream's contents but not the object.
    std::unique_ptr<CrossThreadRingBuffer>& stream = ctx.replayStreams[ctx.replayDepth];
    if (!stream)
        stream = std::make_unique<CrossThreadRingBuffer>();
    stream->CreateReadOnly(recording->GetData(), recording->GetSize());
    ctx.replayRecordings[ctx.replayDepth] = recording;
    ++ctx.replayDepth;
    ctx.reader.SetStream(*stream);
    ctx.reader.SetReplaying(true);
}

// Ends the innermost replay and returns the reader to the level below. The depth must be above 0.
// Lowering it first makes it the index of the level being closed: from depth 2 it becomes 1, slot
// 1 is cleared and reading goes on in stream 0. At depth 0 the reader is back on the main stream.
void GfxDeviceWorker::PopReplay(ReadContext& ctx)
{
    --ctx.replayDepth;
    ctx.replayRecordings[ctx.replayDepth]->Release();
    ctx.replayRecordings[ctx.replayDepth] = nullptr;
    ctx.replayStreams[ctx.replayDepth]->Destroy();
    if (ctx.replayDepth > 0)
        ctx.reader.SetStream(*ctx.replayStreams[ctx.replayDepth - 1]);
    else
        ctx.reader.SetStream(m_MainStream);
    ctx.reader.SetReplaying(ctx.replayDepth > 0);
}

// Shared by the two set-target commands. The targets come in by value, so the stream space can be
// released before the device does its work. withFlags selects the device call, and also the
// command id named if the count is bad.
void GfxDeviceWorker::SetRenderTargets(ReadContext& ctx, GfxCmdSetRenderTargets targets, bool withFlags, uint32_t flags)
{
    ctx.reader.Release();
    // The array below holds four colour surfaces, which bounds the count. 0 is accepted and passes
    // just a depth surface.
    if (targets.count < 0 || targets.count > 4)
        ReportUnhandled(withFlags ? kGfxCmd_SetRenderTargetsWithFlags : kGfxCmd_SetRenderTargets);
    GfxDevice& device = *m_RealDevice;
    RenderSurfaceHandle colors[4];
    for (int i = 0; i < targets.count; ++i)
        colors[i] = RealTarget(targets.colors[i], device.GetBackBufferColorSurface());
    const RenderSurfaceHandle depth = RealTarget(targets.depth, device.GetBackBufferDepthSurface());
    if (withFlags)
        device.SetRenderTargetsWithFlags(targets.count, colors, depth, targets.mipLevel, targets.cubeFace, flags);
    else
        device.SetRenderTargets(targets.count, colors, depth, targets.mipLevel, targets.cubeFace);
}

// Handles the vertex-buffer and dynamic-buffer commands. Returns false, with nothing read, for an
// id it does not know, so that RunCommand can try the compute commands next. Payloads are mostly
// copied out before further reads, because reading bulk data can free the space they lie in.
bool GfxDeviceWorker::RunVertexBufferCommand(ReadContext& ctx, uint32_t id, GfxDevice& device)
{
    switch (id)
    {
    case kGfxCmd_CreateVBO:
    {
        ThreadedVBOCell* cell = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateVBO>(), id);
        // The client already holds the cell and may have queued further commands naming it. They
        // come later in the stream, so they find realVBO filled in.
        cell->realVBO = device.CreateVBO();
        break;
    }
    case kGfxCmd_DeleteVBO:
    {
        ThreadedVBOCell* cell = *Need(ctx.reader.ReadPayload<kGfxCmd_DeleteVBO>(), id);
        if (cell && cell->realVBO)
            device.DeleteVBO(cell->realVBO);
        // The cell is deleted here and not by the client, because commands queued before this one
        // may still have been using it. A null cell passes through without effect.
        delete cell;
        break;
    }
    case kGfxCmd_VBOUpdateVertexData:
    {
        GfxCmdVBOUpdateVertexData update = *Need(ctx.reader.ReadPayload<kGfxCmd_VBOUpdateVertexData>(), id);
        // The pointer in the payload serves as a flag that vertex bytes follow. It is replaced in
        // the local copy by the address of those bytes on this side; a null pointer means no bulk
        // data is read.
        if (update.data.buffer)
            update.data.buffer = static_cast<uint8_t*>(
                const_cast<void*>(NeedBulk(ctx, static_cast<int32_t>(update.data.bufferSize), id)));
        if (VBO* vbo = RealVBO(update.cell))
            vbo->UpdateVertexData(update.data);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_VBOUpdateIndexData:
    {
        const GfxCmdVBOUpdateIndexData update = *Need(ctx.reader.ReadPayload<kGfxCmd_VBOUpdateIndexData>(), id);
        IndexBufferData data;
        data.count = update.count;
        data.hasTopologies = update.hasTopologies;
        // Indices are 16 bits wide, so 6 of them take 12 bytes. A negative count gives a negative
        // size, which NeedBulk refuses.
        data.indices = NeedBulk(ctx, update.count * 2, id);
        if (VBO* vbo = RealVBO(update.cell))
            vbo->UpdateIndexData(data);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_VBODrawVBO:
    {
        const GfxCmdVBODraw draw = *Need(ctx.reader.ReadPayload<kGfxCmd_VBODrawVBO>(), id);
        if (VBO* vbo = RealVBO(draw.cell))
            vbo->DrawVBO(AsChannels(draw.channels), draw.firstIndexByte, draw.indexCount,
                         static_cast<GfxPrimitiveType>(draw.topology), draw.firstVertex, draw.vertexCount);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_VBODrawCustomIndexed:
    {
        const GfxCmdVBODrawCustomIndexed draw = *Need(ctx.reader.ReadPayload<kGfxCmd_VBODrawCustomIndexed>(), id);
        // Read before the buffer is looked up, so the stream stays in step when there is nothing
        // to draw with. Null is accepted for a draw without indices.
        const uint16_t* indices = static_cast<const uint16_t*>(ctx.reader.ReadStreamedData(draw.indexCount * 2u));
        if (!indices && draw.indexCount)
            ReportUnhandled(id);
        if (VBO* vbo = RealVBO(draw.cell))
            vbo->DrawCustomIndexed(AsChannels(draw.channels), indices, draw.indexCount,
                                   static_cast<GfxPrimitiveType>(draw.topology), draw.vertexRangeBegin,
                                   draw.vertexRangeEnd, draw.drawVertexCount);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_VBOUnmapVertexStream:
    {
        // The client has filled its own memory, and the bytes follow this command. The real buffer
        // is mapped here, the bytes are streamed straight into the mapping, and it is unmapped
        // again.
        const GfxCmdVBOStream unmap = *Need(ctx.reader.ReadPayload<kGfxCmd_VBOUnmapVertexStream>(), id);
        ctx.reader.Release();
        VBO* vbo = RealVBO(unmap.cell);
        VertexStreamMapping mapping;
        bool mapped = false;
        if (vbo && device.IsValidState())
        {
            mapped = vbo->MapVertexStream(mapping, unmap.stream);
            if (!mapped)
                ErrorString("Failed to map vertex stream!");
        }
        // unmap.value is the byte count of the data. It is read in full even when nothing was
        // mapped, with a null destination, so that the next command id is found where it belongs.
        if (!ctx.reader.ReadStreamedData(mapped ? mapping.data : nullptr, unmap.value))
            ReportUnhandled(id);
        if (mapped)
            vbo->UnmapVertexStream(unmap.stream);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_VBOSetVertexStreamMode:
    {
        // Same payload type as the unmap command, but here value carries the stream mode and no
        // data follows.
        const GfxCmdVBOStream mode = *Need(ctx.reader.ReadPayload<kGfxCmd_VBOSetVertexStreamMode>(), id);
        if (VBO* vbo = RealVBO(mode.cell))
            vbo->SetVertexStreamMode(mode.stream, static_cast<int>(mode.value));
        break;
    }
    case kGfxCmd_VBOReservedOperation:
        if (VBO* vbo = RealVBO(*Need(ctx.reader.ReadPayload<kGfxCmd_VBOReservedOperation>(), id)))
            vbo->ReservedOperation();
        break;
    case kGfxCmd_VBOUseAsStreamOutput:
        if (VBO* vbo = RealVBO(*Need(ctx.reader.ReadPayload<kGfxCmd_VBOUseAsStreamOutput>(), id)))
            vbo->UseAsStreamOutput();
        break;
    case kGfxCmd_VBOSetIndicesDynamic:
    {
        const GfxCmdVBOIndicesDynamic dynamic = *Need(ctx.reader.ReadPayload<kGfxCmd_VBOSetIndicesDynamic>(), id);
        if (VBO* vbo = RealVBO(dynamic.cell))
            vbo->SetIndicesDynamic(dynamic.dynamic != 0);
        break;
    }
    // Borrows space from the device's dynamic buffer, streams the client's vertices and then its
    // indices into it, and gives it back filled. A later kGfxCmd_DynamicVBODrawChunk draws from
    // that buffer.
    case kGfxCmd_DynamicVBOReleaseChunk:
    {
        const GfxCmdDynamicChunk chunk = *Need(ctx.reader.ReadPayload<kGfxCmd_DynamicVBOReleaseChunk>(), id);
        // Checked before the casts below: a negative count would turn into a huge unsigned size.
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
        // Vertices come first, then indices, in the order the client wrote them. 4 vertices of
        // stride 24 and 6 indices make one read of 96 bytes and one of 12.
        if (!ctx.reader.ReadStreamedData(vertices, static_cast<uint32_t>(chunk.vertexCount) * chunk.stride))
            ReportUnhandled(id);
        if (chunk.indexCount && !ctx.reader.ReadStreamedData(indices, static_cast<uint32_t>(chunk.indexCount) * 2u))
            ReportUnhandled(id);
        if (lent)
            buffer.ReleaseChunk(chunk.vertexCount, chunk.indexCount);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_DynamicVBODrawChunk:
    {
        // The payload holds channels alone; the vertices and indices are those already in the
        // dynamic buffer, so the chunk must have been released to it first.
        const GfxCmdChannels channels = *Need(ctx.reader.ReadPayload<kGfxCmd_DynamicVBODrawChunk>(), id);
        device.GetDynamicVBO().DrawChunk(AsChannels(channels));
        ctx.reader.Release();
        break;
    }
    default:
        return false;
    }
    return true;
}

// Reads count 4-byte values into a vector of their own, so they stay usable while later reads move
// the stream on. A count of 0 reads nothing and gives an empty vector. The limit of 0x100000
// values keeps the byte size at 4 MiB or less, so the multiplication cannot overflow.
template <typename T>
std::vector<T> GfxDeviceWorker::NeedValues(ReadContext& ctx, uint32_t count, uint32_t id)
{
    static_assert(sizeof(T) == 4);
    if (count == 0)
        return {};
    // More than the client ever sends: the stream is broken.
    if (count > 0x100000)
        ReportUnhandled(id);
    const auto* values = static_cast<const T*>(Need(ctx.reader.ReadBlock(count * 4u), id));
    return std::vector<T>(values, values + count);
}

// Reads count object pointers, each stored as 8 bytes on an 8-byte boundary, and copies them out.
// A null entry is fatal unless the caller allows it. Callers that write into each cell leave
// nullAllowed off; those that just read a handle turn it on and check each entry.
template <typename Cell>
std::vector<Cell*> GfxDeviceWorker::NeedCells(ReadContext& ctx, uint32_t count, uint32_t id, bool nullAllowed)
{
    if (count == 0)
        return {};
    if (count > 0x100000)
        ReportUnhandled(id);
    const auto* cells = static_cast<Cell* const*>(Need(ctx.reader.ReadBlock(count * 8u, 8u), id));
    std::vector<Cell*> copy(cells, cells + count);
    for (Cell* cell : copy)
        if (!cell && !nullAllowed)
            ReportUnhandled(id);
    return copy;
}

// Handles the compute commands, and returns false with nothing read for other ids. Arrays follow a
// payload in a fixed order, and each read has to match the one the client wrote, including those
// with a count of 0, which take no space.
bool GfxDeviceWorker::RunComputeCommand(ReadContext& ctx, uint32_t id, GfxDevice& device)
{
    switch (id)
    {
    case kGfxCmd_SetComputeBufferData:
    {
        const GfxCmdComputeBufferData a = *Need(ctx.reader.ReadPayload<kGfxCmd_SetComputeBufferData>(), id);
        const void* data = a.size ? NeedBulk(ctx, static_cast<int32_t>(a.size), id) : nullptr;
        device.SetComputeBufferData(a.buffer, data, a.size);
        ctx.reader.Release();
        return true;
    }
    case kGfxCmd_GetComputeBufferData:
    {
        const GfxCmdGetComputeBufferData a = *Need(ctx.reader.ReadPayload<kGfxCmd_GetComputeBufferData>(), id);
        ctx.reader.Release();
        // The device writes straight into the client's memory. Done is signalled after that, so
        // the client can read dest once its wait ends, and dest has to stay valid until then.
        device.GetComputeBufferData(a.buffer, a.dest, a.size);
        SignalDone();
        return true;
    }
    case kGfxCmd_CopyComputeBufferCount:
    {
        const GfxCmdCopyComputeBufferCount* a = Need(ctx.reader.ReadPayload<kGfxCmd_CopyComputeBufferCount>(), id);
        device.CopyComputeBufferCount(a->source, a->destination, a->destOffset);
        return true;
    }
    case kGfxCmd_SetRandomWriteTargetTexture:
    {
        const GfxCmdRandomWriteTarget* a = Need(ctx.reader.ReadPayload<kGfxCmd_SetRandomWriteTargetTexture>(), id);
        device.SetRandomWriteTargetTexture(a->index, a->target);
        return true;
    }
    case kGfxCmd_SetRandomWriteTargetBuffer:
    {
        const GfxCmdRandomWriteTarget* a = Need(ctx.reader.ReadPayload<kGfxCmd_SetRandomWriteTargetBuffer>(), id);
        device.SetRandomWriteTargetBuffer(a->index, a->target);
        return true;
    }
    case kGfxCmd_ClearRandomWriteTargets:
        device.ClearRandomWriteTargets();
        return true;
    case kGfxCmd_CreateComputeProgram:
    {
        const GfxCmdCreateComputeProgram a = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateComputeProgram>(), id);
        // The cell receives the created program, so a null one is treated as a broken stream
        // before any code is read.
        Need(a.program, id);
        const void* code = a.codeSize ? NeedBulk(ctx, static_cast<int32_t>(a.codeSize), id) : nullptr;
        a.program->realProgram = device.CreateComputeProgram(static_cast<const uint8_t*>(code), a.codeSize);
        ctx.reader.Release();
        return true;
    }
    case kGfxCmd_DestroyComputeProgram:
    {
        ClientComputeProgram* cell = *Need(ctx.reader.ReadPayload<kGfxCmd_DestroyComputeProgram>(), id);
        Need(cell, id);
        device.DestroyComputeProgram(cell->realProgram);
        // Deleted on this side because earlier commands in the stream may have used the cell.
        // Unlike in kGfxCmd_DeleteVBO, a null cell is fatal here.
        delete cell;
        return true;
    }
    case kGfxCmd_CreateComputeConstantBuffers:
    {
        // Taken out of the payload as a value, because NeedCells reads further and the payload may
        // not outlast that.
        const uint32_t count = Need(ctx.reader.ReadPayload<kGfxCmd_CreateComputeConstantBuffers>(), id)->count;
        const std::vector<ClientConstantBuffer*> cells = NeedCells<ClientConstantBuffer>(ctx, count, id);
        // Sizes come from the cells themselves and results go back by the same index, so the three
        // arrays have to stay parallel.
        std::vector<uint32_t> sizes(count);
        for (uint32_t i = 0; i < count; ++i)
            sizes[i] = cells[i]->size;
        std::vector<ConstantBufferHandle> real(count);
        device.CreateComputeConstantBuffers(count, sizes.data(), real.data());
        for (uint32_t i = 0; i < count; ++i)
            cells[i]->realBuffer = real[i];
        return true;
    }
    case kGfxCmd_DestroyComputeConstantBuffers:
    {
        const uint32_t count = Need(ctx.reader.ReadPayload<kGfxCmd_DestroyComputeConstantBuffers>(), id)->count;
        std::vector<ConstantBufferHandle> real(count);
        const std::vector<ClientConstantBuffer*> cells = NeedCells<ClientConstantBuffer>(ctx, count, id, true);
        // Handles are collected before the cells are deleted. A null cell leaves a null handle in
        // its place, so the count passed to the device still fits the array.
        for (uint32_t i = 0; i < count; ++i)
            if (cells[i])
                real[i] = cells[i]->realBuffer;
        for (ClientConstantBuffer* cell : cells)
            delete cell;
        device.DestroyComputeConstantBuffers(count, real.data());
        return true;
    }
    case kGfxCmd_CreateComputeBuffer:
    {
        const GfxCmdCreateComputeBuffer* a = Need(ctx.reader.ReadPayload<kGfxCmd_CreateComputeBuffer>(), id);
        device.CreateComputeBuffer(a->buffer, a->count, a->stride, a->flags);
        return true;
    }
    case kGfxCmd_DestroyComputeBuffer:
        device.DestroyComputeBuffer(*Need(ctx.reader.ReadPayload<kGfxCmd_DestroyComputeBuffer>(), id));
        return true;
    case kGfxCmd_UpdateComputeConstantBuffers:
    {
        const GfxCmdUpdateComputeConstantBuffers a =
            *Need(ctx.reader.ReadPayload<kGfxCmd_UpdateComputeConstantBuffers>(), id);
        // The reads go cells, sizes, offsets, bind points, then bulk data. Null cells are allowed
        // and reach the device as null handles, which keeps every array indexed alike.
        const std::vector<ClientConstantBuffer*> cells = NeedCells<ClientConstantBuffer>(ctx, a.count, id, true);
        std::vector<ConstantBufferHandle> real(a.count);
        for (uint32_t i = 0; i < a.count; ++i)
            if (cells[i])
                real[i] = cells[i]->realBuffer;
        // Copied: the bulk data that follows may release the space they lie in.
        const std::vector<uint32_t> sizes = NeedValues<uint32_t>(ctx, a.count, id);
        const std::vector<uint32_t> offsets = NeedValues<uint32_t>(ctx, a.count, id);
        const std::vector<int> bindPoints = NeedValues<int>(ctx, a.count, id);
        const void* data = a.dataSize ? NeedBulk(ctx, static_cast<int32_t>(a.dataSize), id) : nullptr;
        device.UpdateComputeConstantBuffers(a.count, real.data(), a.dirty, a.dataSize,
                                            static_cast<const uint8_t*>(data), sizes.data(), offsets.data(),
                                            bindPoints.data());
        ctx.reader.Release();
        return true;
    }
    case kGfxCmd_UpdateComputeResources:
    {
        const GfxCmdUpdateComputeResources a = *Need(ctx.reader.ReadPayload<kGfxCmd_UpdateComputeResources>(), id);
        // Each count governs one group of arrays: texCount covers two, samplerCount one,
        // inBufferCount three and outBufferCount two. With texCount 2 and the others 0, just four
        // values follow the payload.
        const std::vector<TextureID> textures = NeedValues<TextureID>(ctx, a.texCount, id);
        const std::vector<int> texBindPoints = NeedValues<int>(ctx, a.texCount, id);
        const std::vector<unsigned> samplers = NeedValues<unsigned>(ctx, a.samplerCount, id);
        const std::vector<ComputeBufferID> inBuffers = NeedValues<ComputeBufferID>(ctx, a.inBufferCount, id);
        const std::vector<int> inBindPoints = NeedValues<int>(ctx, a.inBufferCount, id);
        const std::vector<unsigned> counterOffsets = NeedValues<unsigned>(ctx, a.inBufferCount, id);
        const std::vector<ComputeBufferID> outBuffers = NeedValues<ComputeBufferID>(ctx, a.outBufferCount, id);
        const std::vector<int> outBindPoints = NeedValues<int>(ctx, a.outBufferCount, id);
        device.UpdateComputeResources(a.texCount, textures.data(), texBindPoints.data(), a.samplerCount,
                                      samplers.data(), a.inBufferCount, inBuffers.data(), inBindPoints.data(),
                                      counterOffsets.data(), a.outBufferCount, outBuffers.data(),
                                      outBindPoints.data());
        return true;
    }
    case kGfxCmd_DispatchComputeProgram:
    {
        const GfxCmdDispatchCompute* a = Need(ctx.reader.ReadPayload<kGfxCmd_DispatchComputeProgram>(), id);
        // A null program becomes a null handle, so the dispatch still reaches the device, which
        // decides what to do with it.
        device.DispatchComputeProgram(a->program ? a->program->realProgram : ComputeProgramHandle(), a->x, a->y,
                                      a->z);
        return true;
    }
    case kGfxCmd_DrawNullGeometryIndirect:
    {
        const GfxCmdDrawNullGeometryIndirect* a = Need(ctx.reader.ReadPayload<kGfxCmd_DrawNullGeometryIndirect>(), id);
        device.DrawNullGeometryIndirect(static_cast<GfxPrimitiveType>(a->topology), a->argsBuffer, a->argsOffset);
        return true;
    }
    default:
        return false;
    }
}

// Executes one command from the main stream's context. Run calls this in its loop on the worker
// thread.
bool GfxDeviceWorker::RunCommand()
{
    return RunCommand(m_Main);
}

bool GfxDeviceWorker::RunCommand(ReadContext& ctx)
{
    const uint32_t id = ctx.reader.ReadCommand();
    GfxDevice& device = *m_RealDevice;
    switch (id)
    {
    case kGfxCmd_InvalidateState:
        device.InvalidateState();
        break;
    case kGfxCmd_SetMaxBufferedFrames:
        device.SetMaxBufferedFrames(*Need(ctx.reader.ReadPayload<kGfxCmd_SetMaxBufferedFrames>(), id));
        break;
    case kGfxCmd_Clear:
    {
        const GfxCmdClear clear = *Need(ctx.reader.ReadPayload<kGfxCmd_Clear>(), id);
        device.Clear(clear.clearFlags, clear.color, clear.depth, clear.stencil);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_SetUserBackfaceMode:
        // The mask keeps the low byte of the payload word, so 0x101 becomes 1 and 0x100 becomes 0.
        // The other flag commands with this mask work the same way.
        device.SetUserBackfaceMode(*Need(ctx.reader.ReadPayload<kGfxCmd_SetUserBackfaceMode>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetInvertProjectionMatrix:
        device.SetInvertProjectionMatrix(*Need(ctx.reader.ReadPayload<kGfxCmd_SetInvertProjectionMatrix>(), id) & 0xFFu);
        break;
    case kGfxCmd_CreateBlendState:
    {
        // The payload is a pointer to the client's record, which holds the descriptor and room for
        // the device's state. Filling realState here lets later set commands find it through the
        // same record. The depth, stencil and raster versions follow the same pattern.
        auto* record = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateBlendState>(), id);
        Need(record, id);
        record->realState = device.CreateBlendState(record->sourceState);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_CreateDepthState:
    {
        auto* record = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateDepthState>(), id);
        Need(record, id);
        record->realState = device.CreateDepthState(record->sourceState);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_CreateStencilState:
    {
        auto* record = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateStencilState>(), id);
        Need(record, id);
        record->realState = device.CreateStencilState(record->sourceState);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_CreateRasterState:
    {
        auto* record = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateRasterState>(), id);
        Need(record, id);
        record->realState = device.CreateRasterState(record->sourceState);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_SetBlendState:
    {
        const GfxCmdSetBlendState* set = Need(ctx.reader.ReadPayload<kGfxCmd_SetBlendState>(), id);
        // Looked up when the command runs and not when it was queued, because the create command
        // fills realState on this side. A null record is passed on as a null state.
        device.SetBlendState(set->state ? set->state->realState : nullptr, set->alphaRef);
        break;
    }
    case kGfxCmd_SetDepthState:
    {
        const auto* record = *Need(ctx.reader.ReadPayload<kGfxCmd_SetDepthState>(), id);
        device.SetDepthState(record ? record->realState : nullptr);
        break;
    }
    case kGfxCmd_SetStencilState:
    {
        const GfxCmdSetStencilState* set = Need(ctx.reader.ReadPayload<kGfxCmd_SetStencilState>(), id);
        device.SetStencilState(set->state ? set->state->realState : nullptr, set->stencilRef);
        break;
    }
    case kGfxCmd_SetRasterState:
    {
        const auto* record = *Need(ctx.reader.ReadPayload<kGfxCmd_SetRasterState>(), id);
        device.SetRasterState(record ? record->realState : nullptr);
        break;
    }
    case kGfxCmd_SetSRGBWrite:
        device.SetSRGBWrite(*Need(ctx.reader.ReadPayload<kGfxCmd_SetSRGBWrite>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetWireframe:
        device.SetWireframe(*Need(ctx.reader.ReadPayload<kGfxCmd_SetWireframe>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetWorldMatrix:
        device.SetWorldMatrix(Need(ctx.reader.ReadPayload<kGfxCmd_SetWorldMatrix>(), id)->m);
        break;
    case kGfxCmd_SetViewMatrix:
        device.SetViewMatrix(Need(ctx.reader.ReadPayload<kGfxCmd_SetViewMatrix>(), id)->m);
        break;
    case kGfxCmd_SetProjectionMatrix:
        device.SetProjectionMatrix(Need(ctx.reader.ReadPayload<kGfxCmd_SetProjectionMatrix>(), id)->m);
        break;
    case kGfxCmd_SetInverseScale:
        device.SetInverseScale(*Need(ctx.reader.ReadPayload<kGfxCmd_SetInverseScale>(), id));
        break;
    case kGfxCmd_SetNormalizationBackface:
    {
        const GfxCmdNormalizationBackface* args = Need(ctx.reader.ReadPayload<kGfxCmd_SetNormalizationBackface>(), id);
        device.SetNormalizationBackface(args->mode, args->backface != 0);
        break;
    }
    case kGfxCmd_SetFFLighting:
    {
        const GfxCmdFFLighting* args = Need(ctx.reader.ReadPayload<kGfxCmd_SetFFLighting>(), id);
        device.SetFFLighting(args->on != 0, args->separateSpecular != 0, args->colorMaterialMode);
        break;
    }
    case kGfxCmd_SetMaterial:
    {
        const GfxCmdMaterial* m = Need(ctx.reader.ReadPayload<kGfxCmd_SetMaterial>(), id);
        device.SetMaterial(m->ambient, m->diffuse, m->specular, m->emissive, m->shininess);
        break;
    }
    case kGfxCmd_SetColor:
        device.SetColor(Need(ctx.reader.ReadPayload<kGfxCmd_SetColor>(), id)->c);
        break;
    case kGfxCmd_SetAmbient:
        device.SetAmbient(Need(ctx.reader.ReadPayload<kGfxCmd_SetAmbient>(), id)->c);
        break;
    case kGfxCmd_SetViewport:
    {
        const GfxCmdRect* rect = Need(ctx.reader.ReadPayload<kGfxCmd_SetViewport>(), id);
        device.SetViewport(rect->x, rect->y, rect->width, rect->height);
        break;
    }
    case kGfxCmd_SetScissorRect:
    {
        const GfxCmdRect* rect = Need(ctx.reader.ReadPayload<kGfxCmd_SetScissorRect>(), id);
        device.SetScissorRect(rect->x, rect->y, rect->width, rect->height);
        break;
    }
    case kGfxCmd_DisableScissor:
        device.DisableScissor();
        break;
    case kGfxCmd_SetTexture:
    {
        const GfxCmdSetTexture* t = Need(ctx.reader.ReadPayload<kGfxCmd_SetTexture>(), id);
        device.SetTexture(static_cast<ShaderType>(t->shaderType), t->unit, t->samplerUnit, t->texture, t->dimension,
                          t->mipBias);
        break;
    }
    case kGfxCmd_SetTextureParams:
    {
        const GfxCmdSetTextureParams p = *Need(ctx.reader.ReadPayload<kGfxCmd_SetTextureParams>(), id);
        device.SetTextureParams(p.texture, p.dimension, p.filterMode, p.wrapMode, p.anisoLevel, p.hasMipMap != 0,
                                p.colorSpace);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_SetShadersThreadable:
    {
        // Copied, because the value blocks read next may move the stream past the payload.
        const GfxCmdSetShaders args = *Need(ctx.reader.ReadPayload<kGfxCmd_SetShadersThreadable>(), id);
        const uint8_t* buffers[kShaderTypeCount] = {};
        // One block follows for each stage whose size is above 0, in stage order; the others keep
        // a null buffer. If just stages 1 and 2 have sizes, two blocks are read into buffers[1]
        // and buffers[2]. They are read before the threadable check, so the stream stays in step
        // on any device.
        for (int stage = 0; stage < kShaderTypeCount; ++stage)
            if (args.valueSizes[stage] > 0)
                buffers[stage] = static_cast<const uint8_t*>(Need(ctx.reader.ReadBlock(args.valueSizes[stage]), id));
        // A device that cannot run threaded binds no program.
        if (device.IsThreadable())
            static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(args.channels, args.programs,
                                                                            args.layouts, buffers);
        break;
    }
    case kGfxCmd_CreateShaderParameters:
    {
        const GfxCmdCreateShaderParameters args = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateShaderParameters>(), id);
        // The done signal below is given even when the device is not threadable and nothing was
        // created, since the client may be waiting for it.
        if (device.IsThreadable())
            static_cast<GfxThreadableDevice&>(device).CreateShaderParameters(Need(args.variant, id), args.fogMode);
        ctx.reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_CreateTextureCombiners:
    {
        const GfxCmdCreateTextureCombiners args = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateTextureCombiners>(), id);
        ClientTextureCombiners* record = Need(args.combiners, id);
        // The stage list is read from the client's record and not from the stream, so it has to
        // stay unchanged until this command has run. kGfxCmd_SetTextureCombiners later checks its
        // count against the same list.
        record->realCombiners = device.CreateTextureCombiners(static_cast<int>(record->stages.size()),
                                                              record->stages.data(), args.flags);
        break;
    }
    case kGfxCmd_DeleteTextureCombiners:
    {
        ClientTextureCombiners* record = *Need(ctx.reader.ReadPayload<kGfxCmd_DeleteTextureCombiners>(), id);
        Need(record, id);
        device.DeleteTextureCombiners(record->realCombiners);
        // The client's record is freed after the device's object, as the handle is stored in it.
        delete record;
        break;
    }
    case kGfxCmd_SetTextureCombiners:
    {
        const GfxCmdSetTextureCombiners args = *Need(ctx.reader.ReadPayload<kGfxCmd_SetTextureCombiners>(), id);
        // Bindings and colours carry one entry per stage, so a count that differs from the
        // record's stage list would leave the arrays and the combiners out of step.
        if (!args.combiners || args.count < 0 || size_t(args.count) != args.combiners->stages.size())
            ReportUnhandled(id);
        const TexEnvData* bindings = nullptr;
        const float(*colors)[4] = nullptr;
        if (args.count > 0)
        {
            // All bindings come first, then all colours of four floats, 16 bytes each. With 2
            // stages the colours take 32 bytes. Both blocks are consumed before the device is
            // asked whether it can use them.
            bindings = static_cast<const TexEnvData*>(
                Need(ctx.reader.ReadBlock(uint32_t(args.count) * sizeof(TexEnvData)), id));
            colors = static_cast<const float(*)[4]>(Need(ctx.reader.ReadBlock(uint32_t(args.count) * 16u), id));
        }
        // A device that cannot run threaded has no threadable combiner call.
        if (device.IsThreadable())
            static_cast<GfxThreadableDevice&>(device).SetTextureCombinersThreadable(args.combiners->realCombiners,
                                                                                     bindings, colors);
        break;
    }
    case kGfxCmd_SetTextureTransform:
    {
        const GfxCmdSetTextureTransform* t = Need(ctx.reader.ReadPayload<kGfxCmd_SetTextureTransform>(), id);
        device.SetTextureTransform(t->unit, t->dimension, t->texGenMode, t->identity != 0, t->matrix);
        break;
    }
    case kGfxCmd_SetTextureName:
    {
        const GfxCmdTextureName name = *Need(ctx.reader.ReadPayload<kGfxCmd_SetTextureName>(), id);
        // A four-letter name comes with nameLength 5, and text[4] must then be the zero that ends
        // it.
        const char* text = static_cast<const char*>(Need(ctx.reader.ReadUnaligned(name.nameLength), id));
        // The length counts the terminating zero; a name without one is not passed on.
        if (name.nameLength > 0 && text[name.nameLength - 1] == '\0')
            device.SetTextureName(name.texture, text);
        break;
    }
    case kGfxCmd_SetMaterialProperties:
    {
        const GfxCmdMaterialProperties counts = *Need(ctx.reader.ReadPayload<kGfxCmd_SetMaterialProperties>(), id);
        // The limit on values keeps valueCount * 4 within 32 bits: 2^28 values make 2^30 bytes.
        // Larger counts are taken as a broken stream.
        if (counts.entryCount > (1u << 24) || counts.valueCount > (1u << 28))
            ReportUnhandled(id);
        const void* entries =
            counts.entryCount
                ? Need(ctx.reader.ReadBlock(counts.entryCount * uint32_t(sizeof(MaterialPropertyBlock::Property))), id)
                : nullptr;
        const void* values = counts.valueCount ? Need(ctx.reader.ReadBlock(counts.valueCount * 4u), id) : nullptr;
        MaterialPropertyBlock block;
        // Assign checks that entries and values fit together; when it refuses them, the stream is
        // treated as broken and nothing is passed to the device.
        if (!block.Assign(static_cast<const MaterialPropertyBlock::Property*>(entries), counts.entryCount,
                          static_cast<const float*>(values), counts.valueCount))
            ReportUnhandled(id);
        device.SetMaterialProperties(block);
        break;
    }
    case kGfxCmd_CreateGpuProgram:
    {
        const GfxCmdCreateGpuProgram args = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateGpuProgram>(), id);
        // The source text is reached through a client pointer, and the program and result are
        // written back through others. All of them have to stay valid until SignalDone, which
        // therefore comes last.
        const EngineString source(args.source);
        *args.program = device.CreateGpuProgram(source, *args.result);
        ctx.reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_DestroySubProgram:
        device.DestroySubProgram(*Need(ctx.reader.ReadPayload<kGfxCmd_DestroySubProgram>(), id));
        break;
    case kGfxCmd_RegisterConstantBuffer:
    {
        const GfxCmdRegisterConstantBuffer* buffer = Need(ctx.reader.ReadPayload<kGfxCmd_RegisterConstantBuffer>(), id);
        device.RegisterConstantBuffer(buffer->nameID, buffer->size);
        break;
    }
    case kGfxCmd_DisableLights:
        device.DisableLights(*Need(ctx.reader.ReadPayload<kGfxCmd_DisableLights>(), id));
        break;
    case kGfxCmd_SetLight:
    {
        const GfxCmdSetLight* light = Need(ctx.reader.ReadPayload<kGfxCmd_SetLight>(), id);
        device.SetLight(light->index, light->light);
        break;
    }
    case kGfxCmd_EnableFog:
        device.EnableFog(*Need(ctx.reader.ReadPayload<kGfxCmd_EnableFog>(), id));
        break;
    case kGfxCmd_DisableFog:
        device.DisableFog();
        break;
    case kGfxCmd_BeginStaticBatching:
    {
        const GfxCmdBeginStaticBatching* args = Need(ctx.reader.ReadPayload<kGfxCmd_BeginStaticBatching>(), id);
        // Stored in the context because the batch stays open over several commands, while this
        // payload's space can be released by the next one. The device is given a reference to the
        // stored copy.
        ctx.staticBatchChannels = args->channels;
        device.BeginStaticBatching(AsChannels(ctx.staticBatchChannels), static_cast<GfxPrimitiveType>(args->topology));
        break;
    }
    case kGfxCmd_StaticBatchMesh:
    {
        // Indices are passed as a pointer to the client's data and not through the stream, so that
        // memory must not be freed or changed before this command has run.
        const GfxCmdStaticBatchMesh m = *Need(ctx.reader.ReadPayload<kGfxCmd_StaticBatchMesh>(), id);
        device.StaticBatchMesh(m.firstVertex, m.vertexCount, m.indices, m.firstIndexByte, m.indexCount);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_EndStaticBatching:
    {
        const GfxCmdEndStaticBatching args = *Need(ctx.reader.ReadPayload<kGfxCmd_EndStaticBatching>(), id);
        ctx.reader.Release();
        // The matrix is part of the copied arguments, so it survives the release above. Without a
        // real buffer the end call is skipped.
        if (VBO* vbo = RealVBO(args.cell))
            device.EndStaticBatching(*vbo, args.matrix, args.transformType, args.sourceChannels);
        break;
    }
    case kGfxCmd_BeginDynamicBatching:
    {
        const GfxCmdBeginDynamicBatching* args = Need(ctx.reader.ReadPayload<kGfxCmd_BeginDynamicBatching>(), id);
        // Kept apart from the static batch's channels, so neither kind of batch overwrites the
        // other's copy.
        ctx.dynamicBatchChannels = args->channels;
        device.BeginDynamicBatching(AsChannels(ctx.dynamicBatchChannels), args->channelMask, args->maxVertices,
                                    args->maxIndices, static_cast<GfxPrimitiveType>(args->topology));
        break;
    }
    case kGfxCmd_DynamicBatchMesh:
    {
        const GfxCmdDynamicBatchMesh m = *Need(ctx.reader.ReadPayload<kGfxCmd_DynamicBatchMesh>(), id);
        // The arguments are a local copy, so the client gets its ring space back before the
        // vertices are transformed. The vertex and index pointers lead to client memory that must
        // still be valid.
        ctx.reader.Release();
        device.DynamicBatchMesh(m.matrix, m.vertices, m.firstVertex, m.vertexCount, m.indices, m.firstIndexByte,
                                m.indexCount);
        break;
    }
    case kGfxCmd_DynamicBatchSprite:
    {
        const GfxCmdDynamicBatchSprite a = *Need(ctx.reader.ReadPayload<kGfxCmd_DynamicBatchSprite>(), id);
        // The bounds keep the sizes below within int: 65535 * 6 = 393210 vertices at 20 bytes each
        // make 7864200 bytes.
        if (a.vertexCount < 0 || a.indexCount < 0 || a.vertexCount > 65535 * 6 || a.indexCount > 65535 * 6)
            ReportUnhandled(id);
        // Copied out: a block larger than half the ring arrives in chunks that do not stay.
        std::vector<uint8_t> vertices(static_cast<size_t>(a.vertexCount) * 20);
        std::vector<uint16_t> indices(static_cast<size_t>(a.indexCount));
        // Each block is copied right after it is read, before the next read can reuse its space.
        // Vertices take 20 bytes and indices 2, so 4 vertices and 6 indices are 80 and 12 bytes.
        if (a.vertexCount)
            std::memcpy(vertices.data(), NeedBulk(ctx, a.vertexCount * 20, id), vertices.size());
        if (a.indexCount)
            std::memcpy(indices.data(), NeedBulk(ctx, a.indexCount * 2, id), indices.size() * 2);
        ctx.reader.Release();
        device.DynamicBatchSprite(a.matrix, vertices.data(), a.vertexCount, indices.data(), a.indexCount, a.color);
        break;
    }
    case kGfxCmd_EndDynamicBatching:
        device.EndDynamicBatching(*Need(ctx.reader.ReadPayload<kGfxCmd_EndDynamicBatching>(), id));
        ctx.reader.Release();
        break;
    case kGfxCmd_AddBatchingStats:
    {
        const GfxCmdBatchingStats s = *Need(ctx.reader.ReadPayload<kGfxCmd_AddBatchingStats>(), id);
        device.AddBatchingStats(s.batchedTris, s.batchedVerts, s.batchedCalls);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_CreateRenderColorSurface:
    {
        const GfxCmdCreateColorSurface a = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateRenderColorSurface>(), id);
        // Released before the device creates the surface, so the client can keep writing during a
        // slow creation. This works because the arguments were copied. The result goes into the
        // client's surface cell, where later commands look it up.
        ctx.reader.Release();
        a.surface->realSurface = device.CreateRenderColorSurface(a.texture, a.width, a.height, a.samples, a.depth,
                                                                 a.dimension, a.format, a.createFlags);
        break;
    }
    case kGfxCmd_CreateRenderDepthSurface:
    {
        const GfxCmdCreateDepthSurface a = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateRenderDepthSurface>(), id);
        ctx.reader.Release();
        a.surface->realSurface = device.CreateRenderDepthSurface(a.texture, a.width, a.height, a.samples,
                                                                 a.dimension, a.depthFormat, a.createFlags);
        break;
    }
    case kGfxCmd_DestroyRenderSurface:
    {
        auto* surface = *Need(ctx.reader.ReadPayload<kGfxCmd_DestroyRenderSurface>(), id);
        ctx.reader.Release();
        if (surface)
        {
            // A cell may exist without a real surface, for example when creation gave a null
            // handle; then there is just the cell to delete. Deleting it here keeps it alive for
            // the commands queued before this one.
            if (surface->realSurface.IsValid())
                device.DestroyRenderSurface(surface->realSurface);
            delete surface;
        }
        break;
    }
    case kGfxCmd_DiscardContents:
    {
        auto* surface = *Need(ctx.reader.ReadPayload<kGfxCmd_DiscardContents>(), id);
        ctx.reader.Release();
        if (surface)
            device.DiscardContents(surface->realSurface);
        break;
    }
    case kGfxCmd_SetRenderTargets:
        SetRenderTargets(ctx, *Need(ctx.reader.ReadPayload<kGfxCmd_SetRenderTargets>(), id), false, 0);
        break;
    case kGfxCmd_SetRenderTargetsWithFlags:
    {
        const GfxCmdSetRenderTargetsWithFlags* t = Need(ctx.reader.ReadPayload<kGfxCmd_SetRenderTargetsWithFlags>(), id);
        // targets and flags are passed by value, so they are copied before SetRenderTargets
        // releases the payload that t points into.
        SetRenderTargets(ctx, t->targets, true, t->flags);
        break;
    }
    case kGfxCmd_ResolveColorSurface:
    {
        const GfxCmdSurfacePair pair = *Need(ctx.reader.ReadPayload<kGfxCmd_ResolveColorSurface>(), id);
        ctx.reader.Release();
        // A null surface stays a null handle here and is not replaced by the back buffer, unlike
        // in SetRenderTargets.
        device.ResolveColorSurface(RealSurface(pair.first), RealSurface(pair.second));
        break;
    }
    case kGfxCmd_ResolveDepthIntoTexture:
    {
        const GfxCmdSurfacePair pair = *Need(ctx.reader.ReadPayload<kGfxCmd_ResolveDepthIntoTexture>(), id);
        ctx.reader.Release();
        device.ResolveDepthIntoTexture(RealSurface(pair.first), RealSurface(pair.second));
        break;
    }
    case kGfxCmd_SetSurfaceFlags:
    {
        const GfxCmdSurfaceFlags f = *Need(ctx.reader.ReadPayload<kGfxCmd_SetSurfaceFlags>(), id);
        ctx.reader.Release();
        device.SetSurfaceFlags(RealSurface(f.surface), f.setBits, f.keepMask);
        break;
    }
    case kGfxCmd_UploadTexture2D:
    {
        // The block may be overwritten once bulk data releases the space before it.
        const GfxCmdUploadTexture2D a = *Need(ctx.reader.ReadPayload<kGfxCmd_UploadTexture2D>(), id);
        // Size 0 means no pixel data: the device gets a null pointer and nothing is read.
        // Otherwise the pixels are used where they lie, so Release follows the device call. The
        // other upload commands keep the same order.
        const uint8_t* data = a.dataSize ? static_cast<const uint8_t*>(NeedBulk(ctx, a.dataSize, id)) : nullptr;
        device.UploadTexture2D(a.texture, a.dimension, data, a.dataSize, a.width, a.height, a.format, a.mipCount,
                               a.uploadFlags, a.skipMipLevels, a.usageMode, a.colorSpace);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_UploadTextureSubData2D:
    {
        const GfxCmdUploadTextureSubData2D a = *Need(ctx.reader.ReadPayload<kGfxCmd_UploadTextureSubData2D>(), id);
        const uint8_t* data = a.dataSize ? static_cast<const uint8_t*>(NeedBulk(ctx, a.dataSize, id)) : nullptr;
        device.UploadTextureSubData2D(a.texture, data, a.dataSize, a.mipLevel, a.x, a.y, a.width, a.height, a.format,
                                      a.colorSpace);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_UploadTextureCube:
    {
        const GfxCmdUploadTextureCube a = *Need(ctx.reader.ReadPayload<kGfxCmd_UploadTextureCube>(), id);
        const uint8_t* data = a.dataSize ? static_cast<const uint8_t*>(NeedBulk(ctx, a.dataSize, id)) : nullptr;
        // The payload has the total size and the size of one face, so the device can find the
        // faces within the single block.
        device.UploadTextureCube(a.texture, data, a.dataSize, a.faceDataSize, a.size, a.format, a.mipCount,
                                 a.uploadFlags, a.colorSpace);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_UploadTexture3D:
    {
        const GfxCmdUploadTexture3D a = *Need(ctx.reader.ReadPayload<kGfxCmd_UploadTexture3D>(), id);
        const uint8_t* data = a.dataSize ? static_cast<const uint8_t*>(NeedBulk(ctx, a.dataSize, id)) : nullptr;
        device.UploadTexture3D(a.texture, data, a.dataSize, a.width, a.height, a.depth, a.format, a.mipCount,
                               a.uploadFlags);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_DeleteTexture:
        device.DeleteTexture(*Need(ctx.reader.ReadPayload<kGfxCmd_DeleteTexture>(), id));
        ctx.reader.Release();
        break;
    case kGfxCmd_CreateSparseTexture:
    {
        // The answer is written through the client's result pointer before SignalDone, as the
        // client may read it as soon as its wait ends.
        const GfxCmdCreateSparseTexture a = *Need(ctx.reader.ReadPayload<kGfxCmd_CreateSparseTexture>(), id);
        *a.result = device.CreateSparseTexture(a.texture, a.width, a.height, a.format, a.mipCount, a.colorSpace);
        ctx.reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_UploadSparseTextureTile:
    {
        const GfxCmdUploadSparseTile a = *Need(ctx.reader.ReadPayload<kGfxCmd_UploadSparseTextureTile>(), id);
        const uint8_t* data = a.dataSize ? static_cast<const uint8_t*>(NeedBulk(ctx, a.dataSize, id)) : nullptr;
        device.UploadSparseTextureTile(a.texture, a.tileX, a.tileY, a.mipLevel, data, a.dataSize, a.rowPitch);
        ctx.reader.Release();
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
        const GfxCmdPresent present = *Need(ctx.reader.ReadPayload<kGfxCmd_PresentFrame>(), id);
        if (present.hasStereoSource)
        {
            // Stereo targets are not built yet: the frame still goes out, mono.
            Need(ctx.reader.ReadBlock(kStereoSourceSize), id);
            ErrorString("Stereo presents are not supported; presenting the frame without its stereo source");
        }
        device.PresentFrame();
        // Signalled after the present has returned, so each slot handed back stands for a finished
        // present. Startup may have given one extra slot, which lets the client run further ahead.
        if (present.signalPacing)
            SignalPresentSlot();
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_FinishRendering:
        // Done is signalled after the device call returns, which makes the client's wait cover
        // everything queued before this command.
        device.FinishRendering();
        SignalDone();
        break;
    case kGfxCmd_InsertCPUFence:
        ctx.reader.Release();
        // Commands run in stream order, so fences complete in order too and a single counter is
        // enough: it goes up by one per fence command, and WaitForFence compares against it.
        // Release order makes the work done before it visible to a thread that reads the counter
        // with acquire order.
        m_CompletedFences.fetch_add(1, std::memory_order_release);
        break;
    case kGfxCmd_ImmediateBegin:
        device.ImmediateBegin(static_cast<GfxPrimitiveType>(*Need(ctx.reader.ReadPayload<kGfxCmd_ImmediateBegin>(), id)));
        break;
    case kGfxCmd_ImmediateVertex:
    {
        const GfxCmdVector3 v = *Need(ctx.reader.ReadPayload<kGfxCmd_ImmediateVertex>(), id);
        device.ImmediateVertex(v.x, v.y, v.z);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_ImmediateNormal:
    {
        const GfxCmdVector3 v = *Need(ctx.reader.ReadPayload<kGfxCmd_ImmediateNormal>(), id);
        device.ImmediateNormal(v.x, v.y, v.z);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_ImmediateTexCoordAll:
    {
        const GfxCmdVector3 v = *Need(ctx.reader.ReadPayload<kGfxCmd_ImmediateTexCoordAll>(), id);
        device.ImmediateTexCoordAll(v.x, v.y, v.z);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_ImmediateColor:
    {
        const GfxCmdColor color = *Need(ctx.reader.ReadPayload<kGfxCmd_ImmediateColor>(), id);
        device.ImmediateColor(color.c[0], color.c[1], color.c[2], color.c[3]);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_ImmediateTexCoord:
    {
        const GfxCmdImmediateTexCoord* t = Need(ctx.reader.ReadPayload<kGfxCmd_ImmediateTexCoord>(), id);
        device.ImmediateTexCoord(t->unit, t->x, t->y, t->z);
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_ImmediateEnd:
        device.ImmediateEnd();
        ctx.reader.Release();
        break;
    case kGfxCmd_CaptureScreenshot:
    {
        // The pixels go straight into the client's rgba32 memory, and success is written through
        // result as 1 or 0. Both are complete before done is signalled, and both must stay valid
        // until then.
        const GfxCmdCaptureScreenshot a = *Need(ctx.reader.ReadPayload<kGfxCmd_CaptureScreenshot>(), id);
        *a.result = device.CaptureScreenshot(a.left, a.bottom, a.width, a.height, a.rgba32) ? 1 : 0;
        ctx.reader.Release();
        SignalDone();
        break;
    }
    case kGfxCmd_ReadbackImage:
    {
        const GfxCmdReadbackImage a = *Need(ctx.reader.ReadPayload<kGfxCmd_ReadbackImage>(), id);
        *a.result = device.ReadbackImage(*a.image, a.left, a.bottom, a.width, a.height, a.destX, a.destY) ? 1 : 0;
        // The image and the result word belong to the client, so they must not be touched by it
        // until this signal.
        SignalDone();
        break;
    }
    case kGfxCmd_GrabIntoRenderTexture:
    {
        const GfxCmdGrabIntoRenderTexture a = *Need(ctx.reader.ReadPayload<kGfxCmd_GrabIntoRenderTexture>(), id);
        // Safe to release first, since the rectangle and surface cells were copied; the real
        // surfaces are looked up from the cells afterwards.
        ctx.reader.Release();
        device.GrabIntoRenderTexture(RealSurface(a.color), RealSurface(a.depth), a.x, a.y, a.width, a.height);
        break;
    }
    case kGfxCmd_SetActiveContext:
        device.SetActiveContext(*Need(ctx.reader.ReadPayload<kGfxCmd_SetActiveContext>(), id));
        SignalDone();
        break;
    case kGfxCmd_ResetFrameStats:
        device.ResetFrameStats();
        break;
    case kGfxCmd_BeginFrameStats:
        device.BeginFrameStats();
        // Remembers the total wait so far. kGfxCmd_EndFrameStats takes the difference: a total of
        // 10.0 here and 10.5 at the end takes 0.5 off the device time. The main stream is asked
        // even during a replay, because that is where the worker waits for the client.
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
        // Pairs with GetLastStats, which copies the snapshot out under the same lock. Taking the
        // copy at a command in the stream means it reflects the commands before it.
        Mutex::AutoLock lock(m_StatsLock);
        GfxStatsSnapshotCopy(m_StatsSnapshot, device.GetFrameStats());
        break;
    }
    case kGfxCmd_QueryCapabilities:
    {
        // Prefers the capability set stored in m_AnsweredCapabilities and falls back to the global
        // one. The structure is sent as raw bytes, so the client has to use the same layout. A
        // failed transfer is fatal, since the client's position in the stream is then unknown.
        const DeviceCapabilityValues& caps = m_AnsweredCapabilities ? *m_AnsweredCapabilities : GetGraphicsCaps();
        if (!WriteReadbackData(ctx.reader, &caps, sizeof(caps)))
            ReportUnhandled(id);
        break;
    }
    case kGfxCmd_Quit:
        ctx.reader.Release();
        // Set before the signal, so that a thread woken by it already sees the request. The
        // destructor checks it to avoid sending a second quit to a thread that no longer reads.
        m_Quit.store(true, std::memory_order_release);
        // Stored here because returning false skips the store at the end of the method.
        s_LastCommand.store(id, std::memory_order_relaxed);
        SignalDone();
        return false;
    case kGfxCmd_CallRecording:
    {
        GfxCommandRecording* recording = *Need(ctx.reader.ReadPayload<kGfxCmd_CallRecording>(), id);
        Need(recording, id);
        // Patch values follow the call in the current stream and are written into the recording's
        // own bytes. This has to happen before PushReplay, which turns the reader to the
        // recording. The values stay in the recording until something writes there again.
        if (!recording->GetPatches().ReadPatchValues(ctx.reader, recording->GetWritableData(), recording->GetSize()))
            ReportUnhandled(id);
        // A call inside a recording is replayed with every replay of it: each
        // takes its own reference. One from the main stream came with the
        // client's reference.
        if (ctx.replayDepth > 0)
            recording->AddRef();
        PushReplay(ctx, recording);
        break;
    }
    case kGfxCmd_EndOfRecording:
        // An end command makes sense inside a replay; on the main stream there is no level to pop,
        // so it is fatal. For CallImmediate, the pop that reaches depth 0 is also what ends its
        // loop.
        if (ctx.replayDepth == 0)
            ReportUnhandled(id);
        PopReplay(ctx);
        break;
    case kGfxCmd_ReleaseThreadOwnership:
        // The command is named from the client's side: the client has let go of the device, so the
        // worker takes it. The signal comes after that, so the client continues once the hand-over
        // is complete.
        device.AcquireThreadOwnership();
        SetRealGfxDeviceThreadOwner();
        SignalDone();
        break;
    case kGfxCmd_AcquireThreadOwnership:
        // The reverse case: the worker lets go, and the signal tells the client that it may
        // acquire the device. Signalling first could let both sides hold it at once.
        device.ReleaseThreadOwnership();
        SignalDone();
        break;
    case kGfxCmd_IssuePluginEvent:
        device.IssuePluginEvent(*Need(ctx.reader.ReadPayload<kGfxCmd_IssuePluginEvent>(), id));
        break;
    case kGfxCmd_DrawNullGeometry:
    {
        const GfxCmdDrawNullGeometry* args = Need(ctx.reader.ReadPayload<kGfxCmd_DrawNullGeometry>(), id);
        device.DrawNullGeometry(static_cast<GfxPrimitiveType>(args->topology), args->vertexCount, args->instanceCount);
        break;
    }
    case kGfxCmd_BeginSkinning:
        device.BeginSkinning(*Need(ctx.reader.ReadPayload<kGfxCmd_BeginSkinning>(), id));
        break;
    case kGfxCmd_SkinMesh:
    {
        const GfxCmdSkinMesh args = *Need(ctx.reader.ReadPayload<kGfxCmd_SkinMesh>(), id);
        ctx.reader.Release();
        // Takes ownership of the client's job record, so it is deleted at the end of this case
        // whether or not the mesh was skinned.
        std::unique_ptr<SkinMeshInfo> info(args.info);
        // A buffer that cannot be mapped drops the job; the record goes with it.
        if (VBO* vbo = RealVBO(args.cell); vbo && info)
            device.SkinMesh(*info, vbo);
        break;
    }
    case kGfxCmd_EndSkinning:
        device.EndSkinning();
        break;
    case kGfxCmd_DeleteGPUSkinningInfo:
        device.DeleteGPUSkinningInfo(*Need(ctx.reader.ReadPayload<kGfxCmd_DeleteGPUSkinningInfo>(), id));
        break;
    case kGfxCmd_SkinOnGPU:
    {
        const GfxCmdSkinOnGPU* a = Need(ctx.reader.ReadPayload<kGfxCmd_SkinOnGPU>(), id);
        // The destination is set just before skinning, because the real buffer is known on this
        // side alone. A null cell sets a null destination, and the device call is made either way.
        if (a->info)
            a->info->SetDestVBO(a->cell ? a->cell->realVBO : nullptr);
        device.SkinOnGPU(a->info, a->lastThisFrame != 0);
        break;
    }
    case kGfxCmd_UpdateSkinSourceData:
    {
        const GfxCmdUpdateSkinSourceData* a = Need(ctx.reader.ReadPayload<kGfxCmd_UpdateSkinSourceData>(), id);
        // The description is copied into the info before the device call, so the update works with
        // the new layout. Without an info or a description the copy is skipped and the call is
        // still made.
        if (a->info && a->description)
            a->info->CopyDescriptionFrom(*a->description);
        device.UpdateSkinSourceData(a->info, a->vertices, a->influences, a->dirty != 0);
        break;
    }
    case kGfxCmd_UpdateSkinBonePoses:
    {
        const GfxCmdUpdateSkinBonePoses a = *Need(ctx.reader.ReadPayload<kGfxCmd_UpdateSkinBonePoses>(), id);
        // Refuses negative counts and those above kMaxSkinBones before a size is computed from
        // them.
        if (a.boneCount < 0 || a.boneCount > kMaxSkinBones)
            ReportUnhandled(id);
        // One bone is 64 bytes, which is 16 floats, so 30 bones take 1920 bytes. With no bones,
        // nothing is read and the device gets a null pointer.
        const void* matrices = a.boneCount ? NeedBulk(ctx, a.boneCount * 64, id) : nullptr;
        device.UpdateSkinBonePoses(a.info, a.boneCount, static_cast<const float*>(matrices));
        ctx.reader.Release();
        break;
    }
    case kGfxCmd_SetDepthPrepassed:
        device.SetDepthPrepassed(*Need(ctx.reader.ReadPayload<kGfxCmd_SetDepthPrepassed>(), id) & 0xFFu);
        break;
    case kGfxCmd_SetStereoTarget:
        device.SetStereoTarget(*Need(ctx.reader.ReadPayload<kGfxCmd_SetStereoTarget>(), id));
        break;
    default:
        // Draws first: they are most of a frame's commands.
        if (!RunVertexBufferCommand(ctx, id, device) && !RunComputeCommand(ctx, id, device))
            ReportUnhandled(id);
    }
    // Stored once the command is complete, so while the next one runs this still names its
    // predecessor, as ReportUnhandled needs. Commands inside replays are recorded here too.
    s_LastCommand.store(id, std::memory_order_relaxed);
    return true;
}
