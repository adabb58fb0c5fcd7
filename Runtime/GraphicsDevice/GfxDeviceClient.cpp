/*
 * Turns graphics calls made on the main thread into commands in a stream that a worker replays on
 * the real device, or passes them straight to that device. m_Serialize chooses the path:
 * UpdateSerialize sets it while a recording is open or the worker drives the device. Level 0 of
 * m_Streams is the main stream and the levels above it hold recordings, which EndRecording packs
 * up and CallRecording plays back. Objects handed to the engine are client records whose real
 * counterpart may be filled in later, so commands carry the record's address and the direct path
 * unwraps it. State that the engine reads back is kept in members on this side, updated before the
 * path is chosen. A startup call must supply the real device first, and ownership calls must be
 * paired.
 */
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"


#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxCommandRecording.h"
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"
#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/ThreadedVBO.h"
#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{
// Copies as many bytes as the command block holds, so ChannelAssignments has to start with the
// same layout and be at least that large. A field added to one type has to be matched in the
// other.
GfxCmdChannels CopyChannels(const ChannelAssignments& channels)
{
    GfxCmdChannels block;
    std::memcpy(&block, &channels, sizeof(block));
    return block;
}

// Commands carry a flag as a full 32-bit word, so the payload has a fixed size and no undefined
// bytes.
uint32_t BoolWord(bool value)
{
    return value ? 1u : 0u;
}

// The bytes an upload sends: none without data, so that the block always
// says what follows it.
int BulkSize(const void* data, int size)
{
    // A null pointer with size 64 gives 0, a valid pointer with size 64 gives 64, and a negative
    // size gives 0. Callers put this result in the command block and then pass it to WriteBulk, so
    // the size announced and the bytes that follow agree.
    return data && size > 0 ? size : 0;
}

// The matrix is copied by value, so the caller may change or free its array as soon as the call
// that writes the command returns.
GfxCmdMatrix ToMatrix(const float* matrix)
{
    GfxCmdMatrix block;
    std::memcpy(block.m, matrix, sizeof(block.m));
    return block;
}

GfxCmdColor ToColor(const float* color)
{
    return {{color[0], color[1], color[2], color[3]}};
}
} // namespace

// Makes a level ready for its next recording. EndRecording calls it after the new recording has
// taken its bytes, patches and flags from the level. The list of called recordings is not touched
// here; EndRecording moves it out and clears it.
void GfxDeviceClient::ClientCommandStream::Reset()
{
    notReplayable = false;
    shadersSet = false;
    for (bool& stage : stageHasProgram)
        stage = false;
    // -1 means the recording has not touched the fog, -2 that its last fog call switched it off,
    // and 0 or more is the byte position of the last fog block written.
    fogDataOffset = -1;
    patches.Clear();
    buffer.ResetPositions();
}

// Builds the streams, the client's copy of the state and the back buffer records, but has no real
// device yet: StartWorker or StartWorkerCreatingDevice supplies one. With noDevice there is no
// worker either, and both startup calls then return false.
GfxDeviceClient::GfxDeviceClient(bool threaded, bool noDevice, size_t streamSize, void* externalStream)
    : m_Threaded(threaded), m_Serialize(threaded)
{
    if (streamSize == 0)
        streamSize = kDefaultStreamSize;
    // A shared block has no semaphores to wait on: whoever waits polls.
    if (threaded && externalStream)
        m_Streams[0].buffer.CreateInMemory(kRingBufferInMemory, static_cast<uint32_t>(streamSize), externalStream);
    else if (threaded)
        m_Streams[0].buffer.Create(kRingBufferThreaded, static_cast<uint32_t>(streamSize));
    // Nothing reads a recording while it is being written, so a ring of fixed size would fill up
    // and stay full. These buffers grow instead, and they are made without threading too, because
    // a recording can also be run on the calling thread.
    for (int level = 1; level <= kExtraStreamCount; ++level)
        m_Streams[level].buffer.Create(kRingBufferGrowable, 0);
    // Each level gets a writer of its own, so opening or closing a recording only has to point
    // m_CurrentWriter at another one.
    for (ClientCommandStream& stream : m_Streams)
        stream.writer = std::make_unique<GfxCommandWriter>(stream.buffer);
    m_Streams[1].writer->SetRecording(true);
    m_CurrentWriter = m_Streams[0].writer.get();
    if (threaded)
        m_DynamicVBO = std::make_unique<ThreadedDynamicVBO>(*this);

    // Nothing has been set on a device yet, so the client's matrices and fog are marked as
    // unknown. The fog mode stays -1 until the first EnableFog, DisableFog or called recording
    // that sets the fog.
    m_Transform.Invalidate(m_BuiltinParamValues);
    m_BuiltinParamValues.GetWritableFogParams().mode = -1;

    // The worker is tied to the buffer of the main stream, so this has to come after that buffer
    // is created. Without a device SetRealDevice(nullptr) fills in default answers instead.
    if (!noDevice)
        m_Worker = std::make_unique<GfxDeviceWorker>(m_Streams[0].buffer);
    else
        SetRealDevice(nullptr);

    // The real back buffer does not exist yet: these records have no real
    // surface, and the worker puts the real back buffer in their place.
    ClientRenderSurface* color = new ClientRenderSurface();
    color->colorSurface = true;
    color->backBuffer = true;
    ClientRenderSurface* depth = new ClientRenderSurface();
    depth->backBuffer = true;
    SetBackBufferColorSurface(color);
    SetBackBufferDepthSurface(depth);
    // Until the first change of targets the back buffer counts as bound, so queries for the active
    // surfaces and the usage tracking have records to work with.
    m_ActiveColor[0] = color;
    m_ActiveDepth = depth;
}

// Takes things down in the order of their dependencies: the worker thread is told to quit, the
// dynamic buffer that refers to this client goes, then the worker, which reads from a stream this
// object still owns. The back buffer records go last, when no worker is left to follow a pointer
// to them out of a command.
GfxDeviceClient::~GfxDeviceClient()
{
    // WriteSync waits for an answer, so Quit may be sent only if a thread is there to give it.
    // Without this test a client that never started its thread would hang here.
    if (m_Threaded && m_RealDevice && m_Worker && m_Worker->HasThread())
        WriteSync<kGfxCmd_Quit>();
    m_DynamicVBO.reset();
    m_Worker.reset();
    delete ToClientSurface(GetBackBufferColorSurface());
    delete ToClientSurface(GetBackBufferDepthSurface());
}

// Hands an existing device to the worker. The thread starts only if the client was built threaded
// and the caller asks for it. On false the client's own state is unchanged, and it still has no
// real device.
bool GfxDeviceClient::StartWorker(GfxDevice* realDevice, bool startThread)
{
    if (!m_Worker || !m_Worker->Startup(realDevice, m_Threaded && startThread))
        return false;
    FinishStartup(realDevice, startThread);
    return true;
}

// Lets the device be created on the thread that is going to drive it. If no thread is wanted,
// create runs here and the device takes the same way as in StartWorker. A null result from create
// makes the call return false.
bool GfxDeviceClient::StartWorkerCreatingDevice(GfxDevice* (*create)(), bool startThread)
{
    if (!m_Worker)
        return false;
    if (!m_Threaded || !startThread)
    {
        GfxDevice* device = create();
        if (!device)
            return false;
        return StartWorker(device, startThread);
    }
    GfxDevice* device = m_Worker->StartupCreatingOnThread(create);
    if (!device)
        return false;
    FinishStartup(device, true);
    return true;
}

// The common end of both startup calls. The device must not be null. SetRealDevice has to come
// before the ownership round trip, because AcquireThreadOwnership calls into m_RealDevice.
void GfxDeviceClient::FinishStartup(GfxDevice* realDevice, bool startThread)
{
    if (m_Threaded && !startThread)
    {
        // Nothing would read the ring: the client calls the device itself.
        m_Threaded = false;
        // The switch has to follow m_Threaded at once, or the next call would still be written to
        // a stream without a reader. With m_DynamicVBO gone, GetDynamicVBO falls back to the real
        // device's own buffer.
        UpdateSerialize();
        m_DynamicVBO.reset();
    }
    SetRealDevice(realDevice);
    if (realDevice->IsThreadable())
    {
        // The main thread makes the device usable for itself once, then hands it back.
        AcquireThreadOwnership();
        // The cast relies on the IsThreadable test above. The acquire and release around the call
        // do nothing in a client without a thread, since both return early when m_Threaded is
        // false.
        static_cast<GfxThreadableDevice*>(realDevice)->ActivateOnCurrentThread(false);
        ReleaseThreadOwnership();
    }
}

// Copies the device's fixed answers and sizes into members, so that later questions from the main
// thread need not reach a device the worker may be using.
void GfxDeviceClient::SetRealDevice(GfxDevice* device)
{
    m_RealDevice = device;
    // The null case must return before the surface records are touched: the constructor passes
    // null before it has created them.
    if (!device)
    {
        m_Renderer = kGfxRendererOpenGL;
        m_UsesOpenGLTextureCoords = true;
        m_UsesHalfTexelOffset = false;
        m_MaxBufferedFrames = 1;
        return;
    }
    m_Renderer = device->GetRenderer();
    m_UsesOpenGLTextureCoords = device->UsesOpenGLTextureCoords();
    m_UsesHalfTexelOffset = device->UsesHalfTexelOffset();
    m_MaxBufferedFrames = device->GetMaxBufferedFrames();
    m_BackBufferDepthFormat = device->GetBackBufferDepthFormat();
    // At startup the device's current target is taken to be the back buffer, so one size fills
    // both pairs of members and the two back buffer records below.
    m_TargetWidth = m_BackBufferWidth = device->GetCurrentTargetWidth();
    m_TargetHeight = m_BackBufferHeight = device->GetCurrentTargetHeight();
    ClientRenderSurface* color = ToClientSurface(GetBackBufferColorSurface());
    ClientRenderSurface* depth = ToClientSurface(GetBackBufferDepthSurface());
    color->width = depth->width = m_BackBufferWidth;
    color->height = depth->height = m_BackBufferHeight;
}

// Fetches an answer of unknown length through the stream itself. The client reserves a chunk made
// of a length word and room for data, submits it, and polls the length word until the far side has
// replaced the pending mark. A length below the capacity marks the last chunk. With a capacity of
// 1000, an answer of 2500 bytes comes as 1000, 1000 and 500, and one of 2000 bytes as 1000, 1000
// and 0. Result may hold the chunks taken so far when false is returned.
bool GfxDeviceClient::ReadbackData(std::vector<uint8_t>& result, uint32_t capacity, size_t maxSize)
{
    result.clear();
    GfxCommandWriter& writer = *m_Streams[0].writer;
    CrossThreadRingBuffer& stream = m_Streams[0].buffer;
    // Taken once, before the first chunk, so the time limit covers the whole read-back and not
    // each chunk separately.
    const uint64_t start = GetPerformanceTicks();
    const double limit = m_ReadbackTimeLimit;
    // The far side may be another process: nothing to wait on but the words
    // it writes, looked at every millisecond until the time limit.
    auto waitFor = [&](auto&& ready) {
        // The condition is tested before the clock, so an answer that is already there is accepted
        // even if the limit has just passed. The limit is in seconds, hence the factor 1e-9 on
        // nanoseconds.
        while (!ready())
        {
            if (static_cast<double>(TicksToNanoseconds(GetElapsedTicks(start))) * 1e-9 > limit)
                return false;
            // A pump, when set, runs in place of the sleep, so the pace of the polling is then up
            // to the pump.
            if (m_ReadbackPump)
                m_ReadbackPump();
            else
                Thread::Sleep(0.001);
        }
        return true;
    };
    auto noAnswer = [&] {
        ErrorString(Format("GfxDevice: no answer to a read-back within %g seconds; the query fails", limit));
        return false;
    };
    // A capacity of 0 is refused because no length could be below it to mark the last chunk. The
    // capacity word is written as the final part of the test, so nothing goes into the stream when
    // the first two checks fail.
    if (capacity == 0 || capacity > stream.GetStorageSize() || !writer.WriteValue<uint32_t>(capacity))
    {
        ErrorString(Format("GfxDevice: a read-back of %u-byte chunks cannot be asked through this stream", capacity));
        return false;
    }
    // The data part is rounded up to whole words and the length word is added: a capacity of 10
    // gives 12 + 4 = 16 bytes. The far side has to use the same sum to find the next chunk.
    const uint32_t chunkBytes = sizeof(uint32_t) + ((capacity + 3u) & ~3u);
    for (bool first = true;; first = false)
    {
        // The far side returns a chunk's space after answering it; a ring in
        // shared memory cannot wait for that on its own.
        if (!first && !waitFor([&] { return stream.IsAllReleased(); }))
            return noAnswer();
        auto* chunk = static_cast<uint8_t*>(writer.Reserve(chunkBytes, CrossThreadRingBuffer::kValueAlignment));
        if (!chunk)
        {
            ErrorString("GfxDevice: no room in the stream for a read-back chunk; the query fails");
            return false;
        }
        auto* lengthWord = reinterpret_cast<uint32_t*>(chunk);
        // The pending mark has to be in place before Submit makes the chunk visible. Written
        // later, it could overwrite a length the far side had already stored, and the client would
        // wait until the time limit.
        __atomic_store_n(lengthWord, kGfxReadbackPending, __ATOMIC_RELEASE);
        writer.Submit();
        uint32_t length = kGfxReadbackPending;
        // The acquire load keeps the copy of the data below from being carried out ahead of the
        // read of the length.
        if (!waitFor([&] { return (length = __atomic_load_n(lengthWord, __ATOMIC_ACQUIRE)) != kGfxReadbackPending; }))
            return noAnswer();
        if (length > capacity)
            continue;  // no chunk: nothing of it is taken
        // Bytes beyond maxSize are dropped, but the chunks are still read to the last one so that
        // the stream stays in step. As taken is capped here, result never outgrows maxSize and the
        // subtraction cannot wrap.
        const size_t taken = std::min<size_t>(length, maxSize - result.size());
        result.insert(result.end(), chunk + sizeof(uint32_t), chunk + sizeof(uint32_t) + taken);
        if (length < capacity)
            return true;
    }
}

// Writes the query, then reads the answer as chunks in the same stream, so no other command may be
// written between the two steps. The global capabilities are replaced only after a complete
// answer; on failure they keep their old values.
bool GfxDeviceClient::QueryCapabilities()
{
    if (!m_Streams[0].writer->WriteCommand(kGfxCmd_QueryCapabilities))
    {
        ErrorString("GfxDevice: the capabilities query cannot be written");
        return false;
    }
    if (!ReadbackData(m_ReadbackBuffer, kGfxCapabilitiesChunkCapacity, sizeof(DeviceCapabilityValues)))
        return false;
    GetGraphicsCaps().AssignBytes(m_ReadbackBuffer.data(), m_ReadbackBuffer.size());
    return true;
}

// Sends a command without arguments through the main stream and blocks until the worker signals.
// It ignores an open recording, since a recorded command would not run now. Submit has to come
// before the wait: the worker sees only what has been submitted, and both sides would otherwise
// wait for each other. A worker has to be reading the stream.
template <GfxCommand id>
void GfxDeviceClient::WriteSync()
{
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<id>();
    writer.Submit();
    m_Worker->WaitForSignal();
}

// A null result tells the caller to make the call on the real device itself. Otherwise it is the
// writer of the main stream, even while a recording is open.
GfxCommandWriter* GfxDeviceClient::ResourceWriter()
{
    // Objects are made and freed once, never by a recording's replays: while
    // the worker drives the device in the main stream, else on the real device now.
    if (!WorkerOwnsDevice())
        return nullptr;
    return m_Streams[0].writer.get();
}

// Sends the bytes that belong to the command written just before. The size is clamped again, which
// changes nothing for callers that have already put a clamped size in their command.
void GfxDeviceClient::WriteBulk(const void* data, int size)
{
    Writer().WriteBulkData(data, static_cast<uint32_t>(BulkSize(data, size)));
}

// ---------------------------------------------------------------------------
// State, answered from the client's copy where the engine reads it back.

void GfxDeviceClient::InvalidateState()
{
    // The client's copy is spoiled together with the device's state, so that old values read from
    // it do not pass for state that is still set. The fog fields get -1 for the same reason.
    m_Transform.Invalidate(m_BuiltinParamValues);
    GfxFogParams& fog = m_BuiltinParamValues.GetWritableFogParams();
    fog.mode = -1;
    fog.color[0] = fog.color[1] = fog.color[2] = fog.color[3] = -1.0f;
    fog.start = fog.end = fog.density = -1.0f;
    if (m_Serialize)
        Writer().Write<kGfxCmd_InvalidateState>();
    else
        m_RealDevice->InvalidateState();
}

// The base class keeps the value for queries on this thread, and the device is then told by
// whichever path is in force.
void GfxDeviceClient::SetMaxBufferedFrames(int frames)
{
    GfxDevice::SetMaxBufferedFrames(frames);
    if (m_Serialize)
    {
        Writer().Write<kGfxCmd_SetMaxBufferedFrames>(frames);
    }
    else
        m_RealDevice->SetMaxBufferedFrames(frames);
}

// Marks the bound surfaces as cleared for the usage statistics, then clears. On the stream path
// four floats are copied from color whatever the flags say, so the pointer must be valid even for
// a clear of depth only.
void GfxDeviceClient::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    if (m_Stats.IsActive())
    {
        if (clearFlags & kGfxClearColor)
            for (ClientRenderSurface* surface : m_ActiveColor)
                if (surface)
                    surface->usage = kSurfaceUsageCleared;
        // Depth and stencil share one surface record, so clearing either of them marks it.
        if ((clearFlags & (kGfxClearDepth | kGfxClearStencil)) && m_ActiveDepth)
            m_ActiveDepth->usage = kSurfaceUsageCleared;
    }
    if (!m_Serialize)
        return m_RealDevice->Clear(clearFlags, color, depth, stencil);
    GfxCmdClear clear{clearFlags, {color[0], color[1], color[2], color[3]}, depth, stencil};
    Writer().Write<kGfxCmd_Clear>(clear);
    // Submitted at once, so that the worker can start on the clear without waiting for a later
    // command that submits.
    Submit();
}

// Repeated values are dropped before anything is sent. The base class is given the flag on both
// paths because SetProjectionMatrix reads it on this thread when it works out the device
// projection.
void GfxDeviceClient::SetInvertProjectionMatrix(bool invert)
{
    if (invert == m_InvertProjectionMatrix)
        return;
    GfxDevice::SetInvertProjectionMatrix(invert);
    if (!m_Serialize)
        return m_RealDevice->SetInvertProjectionMatrix(invert);
    Writer().Write<kGfxCmd_SetInvertProjectionMatrix>(BoolWord(invert));
}

namespace
{
// A description seen for the first time gets a record whose real state the
// worker makes (or the real device makes now); a known one returns its record.
template <GfxCommand id, typename Record, typename Descriptor, typename Lookup, typename CreateReal>
const Record* CreateStateRecord(const Descriptor& state, Lookup&& lookup, GfxCommandWriter* writer,
                                CreateReal&& createReal)
{
    // The lookup runs the callback only for a description it has not met, which is how this
    // function learns that the real state still has to be made. The record comes back as const
    // because users must not change it; the cast is there for the one write of realState.
    bool created = false;
    Record* record = const_cast<Record*>(lookup(state, [&created](Record&) { created = true; }));
    if (!created)
        return record;
    if (!writer)
    {
        record->realState = createReal(state);
        return record;
    }
    // The record is returned before the worker has filled realState. That works because commands
    // are read in order, so a later command that uses the record is reached after this one. The
    // stream holds the record's address, so the record must not move or be freed while commands
    // are pending.
    writer->Write<id>(record);
    writer->Submit();
    return record;
}
} // namespace

// Equal descriptions return the same pointer. It points to a client record and not to the real
// device's state, so it may be given only to this client's SetBlendState, which unwraps it.
const DeviceBlendState* GfxDeviceClient::CreateBlendState(const GfxBlendState& state)
{
    return CreateStateRecord<kGfxCmd_CreateBlendState, ClientDeviceBlendState>(
        state, [this](const auto& s, auto&& make) { return m_States.CreateBlendState(s, make); }, ResourceWriter(),
        [this](const auto& s) { return m_RealDevice->CreateBlendState(s); });
}

const DeviceDepthState* GfxDeviceClient::CreateDepthState(const GfxDepthState& state)
{
    return CreateStateRecord<kGfxCmd_CreateDepthState, ClientDeviceDepthState>(
        state, [this](const auto& s, auto&& make) { return m_States.CreateDepthState(s, make); }, ResourceWriter(),
        [this](const auto& s) { return m_RealDevice->CreateDepthState(s); });
}

// The reference value is not part of the description: SetStencilState takes it at each use, so one
// record serves every reference value.
const DeviceStencilState* GfxDeviceClient::CreateStencilState(const GfxStencilState& state)
{
    return CreateStateRecord<kGfxCmd_CreateStencilState, ClientDeviceStencilState>(
        state, [this](const auto& s, auto&& make) { return m_States.CreateStencilState(s, make); }, ResourceWriter(),
        [this](const auto& s) { return m_RealDevice->CreateStencilState(s); });
}

const DeviceRasterState* GfxDeviceClient::CreateRasterState(const GfxRasterState& state)
{
    return CreateStateRecord<kGfxCmd_CreateRasterState, ClientDeviceRasterState>(
        state, [this](const auto& s, auto&& make) { return m_States.CreateRasterState(s, make); }, ResourceWriter(),
        [this](const auto& s) { return m_RealDevice->CreateRasterState(s); });
}

// Sets the state with the value known now and, while recording, notes where alphaRef lies in the
// recorded bytes so that a replay can put in a fresh value. The position is taken straight after
// the write; another command written in between would make it point into the wrong payload.
void GfxDeviceClient::RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedFloat& alphaRef)
{
    SetBlendState(state, alphaRef.value);
    if (m_RecordingDepth > 0)
        RecordingPatches().AddPatchableFloat(
            alphaRef, RecordedPayloadStart(sizeof(GfxCmdSetBlendState)) + offsetof(GfxCmdSetBlendState, alphaRef),
            m_BuiltinParamValues);
}

// The direct path unwraps the record here. The stream path has to send the record itself, because
// the worker may not have filled realState yet. A null state is allowed and passed on as null. The
// setters for raster, depth and stencil state work the same way.
void GfxDeviceClient::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    const auto* record = static_cast<const ClientDeviceBlendState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetBlendState(record ? record->realState : nullptr, alphaRef);
    Writer().Write<kGfxCmd_SetBlendState>({record, alphaRef});
}

void GfxDeviceClient::SetRasterState(const DeviceRasterState* state)
{
    const auto* record = static_cast<const ClientDeviceRasterState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetRasterState(record ? record->realState : nullptr);
    Writer().Write<kGfxCmd_SetRasterState>(record);
}

void GfxDeviceClient::SetDepthState(const DeviceDepthState* state)
{
    const auto* record = static_cast<const ClientDeviceDepthState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetDepthState(record ? record->realState : nullptr);
    Writer().Write<kGfxCmd_SetDepthState>(record);
}

void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    const auto* record = static_cast<const ClientDeviceStencilState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetStencilState(record ? record->realState : nullptr, stencilRef);
    Writer().Write<kGfxCmd_SetStencilState>({record, stencilRef});
}

// The flag is kept before the path is chosen, so this thread can answer questions about it without
// asking the device. SetWireframe does the same.
void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    if (!m_Serialize)
        return m_RealDevice->SetSRGBWrite(enable);
    Writer().Write<kGfxCmd_SetSRGBWrite>(BoolWord(enable));
}

void GfxDeviceClient::SetUserBackfaceMode(bool enable)
{
    if (!m_Serialize)
        return m_RealDevice->SetUserBackfaceMode(enable);
    Writer().Write<kGfxCmd_SetUserBackfaceMode>(BoolWord(enable));
}

void GfxDeviceClient::SetWireframe(bool enable)
{
    m_Wireframe = enable;
    if (!m_Serialize)
        return m_RealDevice->SetWireframe(enable);
    Writer().Write<kGfxCmd_SetWireframe>(BoolWord(enable));
}

// The client's world matrix is updated even while recording, because GetWorldViewMatrix computes
// its result from it on this thread.
void GfxDeviceClient::SetWorldMatrix(const float matrix[16])
{
    m_Transform.SetWorldMatrix(matrix);
    if (!m_Serialize)
        return m_RealDevice->SetWorldMatrix(matrix);
    Writer().Write<kGfxCmd_SetWorldMatrix>(ToMatrix(matrix));
}

// m_Transform stores the view matrix among the built-in parameters first, and the stream then
// carries that stored copy, so the two statements must keep their order.
void GfxDeviceClient::SetViewMatrix(const float matrix[16])
{
    m_Transform.SetViewMatrix(matrix, m_BuiltinParamValues);
    if (!m_Serialize)
        return m_RealDevice->SetViewMatrix(matrix);
    Writer().Write<kGfxCmd_SetViewMatrix>(ToMatrix(GetViewMatrix()));
}

// Two versions are kept: the caller's matrix in m_Transform, and among the built-in parameters one
// converted for the device's texture convention and the invert flag. The caller's matrix is the
// one passed on to the device. The conversion works in place, so the plain matrix is copied in
// before it.
void GfxDeviceClient::SetProjectionMatrix(const float matrix[16])
{
    m_Transform.projectionMatrix = *reinterpret_cast<const Matrix4x4f*>(matrix);
    Matrix4x4f& deviceProjection = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj);
    deviceProjection = m_Transform.projectionMatrix;
    CalculateDeviceProjectionMatrix(deviceProjection, m_UsesOpenGLTextureCoords, m_InvertProjectionMatrix);
    if (!m_Serialize)
        return m_RealDevice->SetProjectionMatrix(matrix);
    Writer().Write<kGfxCmd_SetProjectionMatrix>(ToMatrix(matrix));
}

// The product is brought up to date only when asked for, from the world and view matrices set last
// on this thread, whether or not the worker has reached those commands.
void GfxDeviceClient::GetWorldViewMatrix(float outMatrix[16])
{
    m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues);
    std::memcpy(outMatrix, m_Transform.worldViewMatrix.GetPtr(), 16 * sizeof(float));
}

const float* GfxDeviceClient::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView).GetPtr();
}

// Returns the converted projection and not the matrix given to SetProjectionMatrix. The pointer
// refers to live storage, so its contents change with the next projection; copy the values to keep
// them.
const float* GfxDeviceClient::GetDeviceProjectionMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatProj).GetPtr();
}

void GfxDeviceClient::SetInverseScale(float invScale)
{
    GfxDevice::SetInverseScale(invScale);
    if (!m_Serialize)
        return m_RealDevice->SetInverseScale(invScale);
    Writer().Write<kGfxCmd_SetInverseScale>(invScale);
}

void GfxDeviceClient::SetNormalizationBackface(int normalizationMode, bool backface)
{
    if (!m_Serialize)
        return m_RealDevice->SetNormalizationBackface(normalizationMode, backface);
    // The flag is narrowed to one byte and the empty braces zero the member after it, so the block
    // that goes into the stream has no undefined bytes. SetFFLighting builds its block in the same
    // way.
    const GfxCmdNormalizationBackface args{normalizationMode, static_cast<uint8_t>(backface), {}};
    Writer().Write<kGfxCmd_SetNormalizationBackface>(args);
}

void GfxDeviceClient::SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode)
{
    if (!m_Serialize)
        return m_RealDevice->SetFFLighting(on, separateSpecular, colorMaterialMode);
    const GfxCmdFFLighting args{static_cast<uint8_t>(on), static_cast<uint8_t>(separateSpecular), {},
                                colorMaterialMode};
    Writer().Write<kGfxCmd_SetFFLighting>(args);
}

// The arrays are copied into the command, so they need to live only until this call returns. Each
// of the four must hold as many floats as its member in the block.
void GfxDeviceClient::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                  const float emissive[4], float shininess)
{
    if (!m_Serialize)
        return m_RealDevice->SetMaterial(ambient, diffuse, specular, emissive, shininess);
    GfxCmdMaterial m;
    std::memcpy(m.ambient, ambient, sizeof(m.ambient));
    std::memcpy(m.diffuse, diffuse, sizeof(m.diffuse));
    std::memcpy(m.specular, specular, sizeof(m.specular));
    std::memcpy(m.emissive, emissive, sizeof(m.emissive));
    m.shininess = shininess;
    Writer().Write<kGfxCmd_SetMaterial>(m);
}

// Sets the material with the present values, then registers the four colours and the shininess as
// places a replay fills in again. The start of the payload is taken once, since adding patches
// writes nothing to the stream.
void GfxDeviceClient::RecordSetMaterial(const GfxRecordedVector& ambient, const GfxRecordedVector& diffuse,
                                        const GfxRecordedVector& specular, const GfxRecordedVector& emissive,
                                        const GfxRecordedFloat& shininess)
{
    SetMaterial(ambient.value, diffuse.value, specular.value, emissive.value, shininess.value);
    if (m_RecordingDepth == 0)
        return;
    const uint32_t start = RecordedPayloadStart(sizeof(GfxCmdMaterial));
    const GfxRecordedVector* colors[4] = {&ambient, &diffuse, &specular, &emissive};
    // Relies on ambient, diffuse, specular and emissive lying next to each other in
    // GfxCmdMaterial, 16 bytes apiece: specular, with i = 2, is patched 32 bytes after ambient.
    // Reordering those members would send colours to the wrong places.
    for (uint32_t i = 0; i < 4; ++i)
        RecordingPatches().AddPatchableVector(*colors[i], start + offsetof(GfxCmdMaterial, ambient) + i * 16,
                                              m_BuiltinParamValues);
    RecordingPatches().AddPatchableFloat(shininess, start + offsetof(GfxCmdMaterial, shininess), m_BuiltinParamValues);
}

// The payload is nothing but the colour, so the start of the payload is also the position to
// patch.
void GfxDeviceClient::RecordSetColor(const GfxRecordedVector& color)
{
    SetColor(color.value);
    if (m_RecordingDepth > 0)
        RecordingPatches().AddPatchableVector(color, RecordedPayloadStart(sizeof(GfxCmdColor)), m_BuiltinParamValues);
}

void GfxDeviceClient::SetColor(const float color[4])
{
    if (!m_Serialize)
        return m_RealDevice->SetColor(color);
    Writer().Write<kGfxCmd_SetColor>(ToColor(color));
}

// The rectangle is kept so that GetViewport can answer at once. The answer is the last one asked
// for, which the worker may not have applied yet, and calls made while recording change it too.
void GfxDeviceClient::SetViewport(int x, int y, int width, int height)
{
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
    if (!m_Serialize)
        return m_RealDevice->SetViewport(x, y, width, height);
    Writer().Write<kGfxCmd_SetViewport>(GfxCmdRect{x, y, width, height});
}

void GfxDeviceClient::GetViewport(int outRect[4]) const
{
    std::memcpy(outRect, m_Viewport, sizeof(m_Viewport));
}

// Setting a rectangle also switches the scissor on in the client's copy. DisableScissor clears
// that state but leaves the rectangle, so GetScissorRect still returns the last one set.
void GfxDeviceClient::SetScissorRect(int x, int y, int width, int height)
{
    m_ScissorRect[0] = x;
    m_ScissorRect[1] = y;
    m_ScissorRect[2] = width;
    m_ScissorRect[3] = height;
    m_ScissorState = 1;
    if (!m_Serialize)
        return m_RealDevice->SetScissorRect(x, y, width, height);
    Writer().Write<kGfxCmd_SetScissorRect>(GfxCmdRect{x, y, width, height});
}

void GfxDeviceClient::DisableScissor()
{
    m_ScissorState = 0;
    if (!m_Serialize)
        return m_RealDevice->DisableScissor();
    Writer().Write<kGfxCmd_DisableScissor>();
}

void GfxDeviceClient::GetScissorRect(int outRect[4]) const
{
    std::memcpy(outRect, m_ScissorRect, sizeof(m_ScissorRect));
}

// Checks the request on this thread, because the caller needs to know at once whether the
// combiners can be used. An empty handle means refusal: a bad count, missing stages, no real
// device or an unsupported stage. Zero stages are allowed, and then stages may be null.
TextureCombinersHandle GfxDeviceClient::CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                               uint32_t flags)
{
    if (stageCount < 0 || stageCount > GetGraphicsCaps().maxTexUnits || (stageCount > 0 && !stages) || !m_RealDevice)
        return TextureCombinersHandle();
    for (int i = 0; i < stageCount; ++i)
    {
        // Only a threadable device can refuse a stage here; any other device
        // judges the stages when it makes the combiners.
        if (m_RealDevice->IsThreadable() &&
            !static_cast<const GfxThreadableDevice&>(*m_RealDevice).IsCombinerStageSupported(stages[i].colorCombiner))
            return TextureCombinersHandle();
        if (stages[i].textureDimension == kTexDim3D && !GetGraphicsCaps().has3DTextures)
            return TextureCombinersHandle();
    }
    // The record keeps its own copy of the stages, because the worker may read them after the
    // caller's array is gone. Its stage count is also what SetTextureCombiners sizes its data by.
    auto* record = new ClientTextureCombiners;
    record->stages.assign(stages, stages + stageCount);
    TextureCombinersHandle handle;
    handle.object = record;
    if (!m_Serialize)
    {
        record->realCombiners = m_RealDevice->CreateTextureCombiners(stageCount, stages, flags);
        return handle;
    }
    // The worker makes the real ones from the record's stages.
    MarkNotReplayable();
    // The recording is marked just before this because a replay would make the combiners once more
    // for the same record.
    Writer().Write<kGfxCmd_CreateTextureCombiners>({record, flags});
    return handle;
}

// The caller's handle is cleared in every case, so it cannot be used again by mistake.
void GfxDeviceClient::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    auto* record = static_cast<ClientTextureCombiners*>(combiners.object);
    combiners = TextureCombinersHandle();
    if (!record)
        return;
    // The record is not freed on this path: commands sent earlier may still point to it and be
    // waiting in the stream.
    if (m_Serialize)
        return void(Writer().Write<kGfxCmd_DeleteTextureCombiners>(record));
    m_RealDevice->DeleteTextureCombiners(record->realCombiners);
    delete record;
}

// Works out the texture bindings and colours on this thread and sends finished data. On the stream
// path the order is the command, one TexEnvData per stage, then four floats per stage, and the
// reader has to take them in that order. While recording, the positions of these blocks are
// registered so that a replay can look the values up again.
void GfxDeviceClient::SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source)
{
    auto* record = static_cast<ClientTextureCombiners*>(combiners.object);
    if (!record)
        return;
    CombinerStageValues values;
    // If the values cannot be prepared nothing is sent, and the combiners set before stay in
    // force.
    if (!PrepareCombinerStageValues(source, record->stages.size(), values))
        return;
    const int count = static_cast<int>(record->stages.size());
    const std::vector<TexEnvData>& bindings = values.bindings;
    // The masks behind the GLESQuery functions have to match the new stages on either path. With
    // two stages, units 0 and 1 take their mode from the bindings and units 2 to 31 are cleared,
    // so nothing is left over from a longer set.
    for (int i = 0; i < count; ++i)
        UpdateTexGenMasks(i, bindings[size_t(i)].GetTexGen());
    // Units past the stages generate nothing.
    for (int unit = count; unit < 32; ++unit)
        UpdateTexGenMasks(unit, 0);
    if (!m_Serialize)
    {
        // A device that is not threadable takes the source and works out the values itself, while
        // a threadable one is given the values prepared here.
        if (!m_RealDevice->IsThreadable())
            return m_RealDevice->SetTextureCombiners(record->realCombiners, source);
        return static_cast<GfxThreadableDevice*>(m_RealDevice)
            ->SetTextureCombinersThreadable(record->realCombiners, bindings.data(), values.ColorRows());
    }

    // Zero stages need the command alone, and the reader must expect no blocks after a count of 0.
    Writer().Write<kGfxCmd_SetTextureCombiners>({record, count});
    if (count == 0)
        return;
    // For three stages the colours take 3 * 16 = 48 bytes and the bindings three times the size of
    // TexEnvData.
    const uint32_t bindingBytes = static_cast<uint32_t>(count) * sizeof(TexEnvData);
    const uint32_t colorBytes = static_cast<uint32_t>(count) * 16u;
    Writer().WriteBlock(bindings.data(), bindingBytes);
    if (m_RecordingDepth > 0)
    {
        // A binding or stage matrix the sheet did not give is looked up again at each replay.
        const uint32_t start = RecordedPayloadStart(bindingBytes);
        for (int i = 0; i < count; ++i)
        {
            // The prepared patch does not know its place in the recording, so a copy gets the
            // offset: the entry for stage 2 lies two TexEnvData sizes after the start of the
            // block.
            GfxTexEnvPatch patch = values.texEnvs[size_t(i)];
            patch.offset = start + static_cast<uint32_t>(i) * sizeof(TexEnvData);
            RecordingPatches().AddPatchableTexEnv(patch);
        }
    }
    Writer().WriteBlock(values.colors.data(), colorBytes);
    if (m_RecordingDepth == 0)
        return;
    // A new start is needed because the colour block was written after the bindings. It may be
    // taken only after that write, since it refers to the block at the end of the stream.
    const uint32_t colorStart = RecordedPayloadStart(colorBytes);
    for (int i = 0; i < count; ++i)
    {
        // Each colour carries its present value, a name for the whole vector and one name for each
        // of its four components, so a replay can look up either the whole or the parts.
        GfxRecordedVector color;
        std::memcpy(color.value, &values.colors[size_t(i) * 4], sizeof(color.value));
        color.wholeName = values.wholeNames[size_t(i)];
        std::memcpy(color.componentNames, &values.componentNames[size_t(i) * 4], sizeof(color.componentNames));
        RecordingPatches().AddPatchableVector(color, colorStart + static_cast<uint32_t>(i) * 16u, m_BuiltinParamValues);
    }
}

void GfxDeviceClient::SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                                 float mipBias)
{
    if (!m_Serialize)
        return m_RealDevice->SetTexture(stage, unit, samplerUnit, texture, dimension, mipBias);
    Writer().Write<kGfxCmd_SetTexture>(GfxCmdSetTexture{stage, unit, samplerUnit, texture, dimension, mipBias});
}

void GfxDeviceClient::SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode,
                                       int anisoLevel, bool hasMipMap, int colorSpace)
{
    if (!m_Serialize)
        return m_RealDevice->SetTextureParams(texture, dimension, filterMode, wrapMode, anisoLevel, hasMipMap,
                                              colorSpace);
    const GfxCmdSetTextureParams args{texture,  dimension, filterMode, wrapMode, anisoLevel,
                                      static_cast<uint8_t>(hasMipMap), {},  colorSpace};
    Writer().Write<kGfxCmd_SetTextureParams>(args);
    Submit();
}

// Clears the unit in both masks, then sets it in at most one, so a unit cannot count for position
// and normal together. Modes 2 and 3 go to the position mask and modes 1, 4 and 5 to the normal
// mask, while other modes leave both clear. Unit 3 with mode 2 sets bit 8 in the position mask.
void GfxDeviceClient::UpdateTexGenMasks(int unit, int texGenMode)
{
    // The masks have 32 bits, and shifting by a negative amount or by 32 and more is undefined, so
    // such units are ignored.
    if (unit < 0 || unit >= 32)
        return;
    const uint32_t bit = 1u << unit;
    m_TexGenPositionMask &= ~bit;
    m_TexGenNormalMask &= ~bit;
    if (texGenMode == 2 || texGenMode == 3)
        m_TexGenPositionMask |= bit;
    else if (texGenMode == 1 || texGenMode == 4 || texGenMode == 5)
        m_TexGenNormalMask |= bit;
}

// The masks change before the path is chosen, because this thread answers the GLESQuery functions
// from them. On the stream path the matrix is copied even when identity is set, so the pointer
// must be valid then as well.
void GfxDeviceClient::SetTextureTransform(int unit, int dimension, int texGenMode, bool identity,
                                          const float matrix[16])
{
    UpdateTexGenMasks(unit, texGenMode);
    if (!m_Serialize)
        return m_RealDevice->SetTextureTransform(unit, dimension, texGenMode, identity, matrix);
    GfxCmdSetTextureTransform args{unit, dimension, texGenMode, static_cast<uint8_t>(identity), {}, {}};
    std::memcpy(args.matrix, matrix, sizeof(args.matrix));
    Writer().Write<kGfxCmd_SetTextureTransform>(args);
}

void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    if (!name)
        return;
    if (!m_Serialize)
        return m_RealDevice->SetTextureName(texture, name);
    // The terminating zero is counted and sent too: "abc" has length 4. The characters are copied
    // into the stream, so the caller's string may go once the call returns.
    const uint32_t length = static_cast<uint32_t>(std::strlen(name)) + 1;
    Writer().Write<kGfxCmd_SetTextureName>(GfxCmdTextureName{texture, length});
    Writer().WriteUnaligned(name, length);
}

void GfxDeviceClient::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    if (!m_Serialize)
        return m_RealDevice->SetMaterialProperties(block);
    // The worker's device applies the block at its next draw: without it a
    // renderer's own textures and values would never reach the GPU.
    const uint32_t entries = static_cast<uint32_t>(block.GetPropertyCount());
    // The buffer size counts values of four bytes, so 10 values make a block of 40 bytes.
    const uint32_t values = static_cast<uint32_t>(block.GetBufferSize());
    GfxCommandWriter& writer = Writer();
    // Both sizes are checked before the command is written. Giving up after it would leave a
    // command in the stream that announces data which does not follow.
    if (writer.WillStream(entries * uint32_t(sizeof(MaterialPropertyBlock::Property))) ||
        writer.WillStream(values * 4u))
    {
        ErrorString("SetMaterialProperties: the property block is too large for the command stream");
        return;
    }
    writer.Write<kGfxCmd_SetMaterialProperties>(GfxCmdMaterialProperties{entries, values});
    writer.WriteBlock(block.GetPropertiesBegin(), entries * uint32_t(sizeof(MaterialPropertyBlock::Property)));
    writer.WriteBlock(block.GetBufferBegin(), values * 4u);
}

// ---------------------------------------------------------------------------
// Programs and lights.

GpuProgram* GfxDeviceClient::CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->CreateGpuProgram(source, result);
    // The command carries the address of this local, of the caller's result and of the source
    // text. They stay valid only because the call waits for the worker below. It uses the main
    // stream even while recording, as the caller needs the program now.
    GpuProgram* program = nullptr;
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_CreateGpuProgram>(GfxCmdCreateGpuProgram{source.c_str(), &result, &program});
    writer.Submit();
    m_Worker->WaitForSignal();
    return program;
}

namespace
{
// Tells whether some fog mode has a layout of its own, by comparing the entries with that of mode
// 0: layouts A, A, B give true and A, A, A give false.
bool HasFogLayouts(const GpuSubProgram& variant)
{
    for (const ProgramParameterLayout* layout : variant.parameters)
        if (layout != variant.parameters[0])
            return true;
    return false;
}
} // namespace

// The layout of a fog mode's own program is filled when the device builds
// that program: the first use of each variant and fog mode builds it on the
// device, waiting, so that the values are prepared for the layout the device
// will read. Never recorded: the variant keeps the layout.
void GfxDeviceClient::CreateShaderParameters(GpuSubProgram* variant, int fogMode)
{
    if (variant->fogParametersCreated[fogMode])
        return;
    // Set before the test below, so a variant that shares the layout of mode 0 is not examined
    // again at its next use.
    variant->fogParametersCreated[fogMode] = true;
    if (variant->parameters[fogMode] == variant->parameters[0] || !m_RealDevice->IsThreadable())
        return;
    auto& real = static_cast<GfxThreadableDevice&>(*m_RealDevice);
    if (!WorkerOwnsDevice())
        return real.CreateShaderParameters(variant, fogMode);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_CreateShaderParameters>({variant, fogMode});
    writer.Submit();
    // The caller reads the size of the layout's values right afterwards, so the worker must have
    // finished filling the layout before this returns.
    m_Worker->WaitForSignal();
}

// The values are prepared here, straight into the stream: the worker never
// reads a sheet. In a recording each value the draw's own values did not give
// is looked up again at each replay.
void GfxDeviceClient::SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values)
{
    // The flags belong to the level being written, so IsShaderActive answers for the open
    // recording and not for the stream below it. A null programs array clears the flags of all
    // stages and still counts as having set the shaders.
    ClientCommandStream& level = m_Streams[m_RecordingDepth];
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        level.stageHasProgram[stage] = programs && programs[stage] != nullptr;
    level.shadersSet = true;
    if (!m_Serialize)
        return m_RealDevice->SetShadersMainThread(programs, values);

    const int fogMode = GpuSubProgram::FogModeIndex(GetFogMode());
    GfxCmdSetShaders args{};
    ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        GpuSubProgram* variant = programs ? programs[stage] : nullptr;
        // A stage without a program or layout keeps the zeros from args{}, and with a value size
        // of 0 it has no block after the command.
        if (!variant || !variant->gpuProgram)
            continue;
        ProgramParameterLayout* layout = variant->GetParameters(fogMode);
        if (!layout)
            continue;
        // This has to come before GetValuesSize below: a fog mode's own layout gets its contents
        // when the device builds the program, so asking earlier could give the wrong size.
        if (variant->gpuProgram->IsSupported())
            CreateShaderParameters(variant, fogMode);
        // A replay binds the program of the fog mode it meets: the layout
        // chosen now only fits when the recording itself set the fog.
        if (m_RecordingDepth > 0 && level.fogDataOffset == -1 && HasFogLayouts(*variant))
            MarkNotReplayable();
        layouts[stage] = layout;
        args.programs[stage] = variant->gpuProgram;
        args.layouts[stage] = layout;
        // A negative size counts as none, since a plain cast would turn it into a huge unsigned
        // number.
        args.valueSizes[stage] = static_cast<uint32_t>(std::max(layout->GetValuesSize(), 0));
        if (stage == kShaderVertex)
            args.channels = &variant->channels;
    }
    // The command lists a value size for each stage, and the blocks follow in stage order with
    // empty stages left out. The reader finds a stage's block by stepping through those sizes, so
    // neither order nor sizes may differ.
    Writer().Write<kGfxCmd_SetShadersThreadable>(args);
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        const uint32_t size = args.valueSizes[stage];
        if (size == 0)
            continue;
        // The space is reserved in the stream itself, so the values are written in place with no
        // copy in between. A null result means that no space was given, and the stage's values are
        // then left out.
        auto* buffer = static_cast<uint8_t*>(Writer().Reserve(size, CrossThreadRingBuffer::kValueAlignment));
        if (!buffer)
            continue;
        // Reserved space holds whatever was there before. Zeroing it gives a defined value to
        // bytes that PrepareValues does not cover, and to the whole block when there are no
        // values.
        std::memset(buffer, 0, size);
        if (!values)
            continue;
        values->PrepareValues(*layouts[stage], buffer);
        if (m_RecordingDepth == 0)
            continue;
        // The list is a member so that its memory is used again for the next stage and the next
        // draw. It has to be emptied first or entries of the previous stage would be patched into
        // this one.
        m_LookedValues.clear();
        if (!values->ListLookedValues(*layouts[stage], m_LookedValues))
        {
            MarkNotReplayable();
            continue;
        }
        const uint32_t start = RecordedPayloadStart(size);
        GfxPatchTables& patches = RecordingPatches();
        for (const ProgramLookedValue& looked : m_LookedValues)
        {
            // Turns an offset within this stage's block into one within the recording: a block
            // starting at 512 and a value at 16 give 528.
            const uint32_t at = start + looked.offset;
            switch (looked.kind)
            {
            // Looked-up values are registered by name alone, because the sheet and not the draw
            // supplied them. The 0.0f and the untouched vector are only fillers for the value part
            // of those types.
            case kGfxPatchFloat: patches.AddPatchableFloat({0.0f, looked.nameID}, at, m_BuiltinParamValues); break;
            case kGfxPatchVector:
            {
                GfxRecordedVector vector;
                vector.wholeName = looked.nameID;
                patches.AddPatchableVector(vector, at, m_BuiltinParamValues);
                break;
            }
            case kGfxPatchMatrix: patches.AddPatchableMatrix(looked.nameID, at, m_BuiltinParamValues); break;
            case kGfxPatchTexEnv:
            {
                GfxTexEnvPatch patch = looked.texEnv;
                patch.offset = at;
                patches.AddPatchableTexEnv(patch);
                break;
            }
            case kGfxPatchInteger: patches.AddPatchableInteger(looked.nameID, at); break;
            }
        }
    }
}

// Answers from the flags that SetShadersMainThread keeps for the current level, so it does not
// wait for the worker. A stage out of range gives false.
bool GfxDeviceClient::IsShaderActive(ShaderType stage) const
{
    return stage >= 0 && stage < kShaderTypeCount && m_Streams[m_RecordingDepth].stageHasProgram[stage];
}

// On the stream path the request lies behind draws written earlier, so they are played before the
// variant is destroyed.
void GfxDeviceClient::DestroySubProgram(GpuSubProgram* subProgram)
{
    if (!m_Serialize)
        return m_RealDevice->DestroySubProgram(subProgram);
    Writer().Write<kGfxCmd_DestroySubProgram>(subProgram);
}

// The program was made by the real device (on the worker) and deleting it
// deletes its GL objects, so it goes under thread ownership, after the draws
// sent before that may still use it.
void GfxDeviceClient::DestroyGpuProgram(GpuProgram* program)
{
    if (!program)
        return;
    if (!m_Serialize)
        return m_RealDevice->DestroyGpuProgram(program);
    OnRealDevice([&](GfxDevice& real) { real.DestroyGpuProgram(program); });
}

int GfxDeviceClient::RegisterConstantBuffer(int nameID, int size)
{
    if (!m_Serialize)
        return m_RealDevice->RegisterConstantBuffer(nameID, size);
    Writer().Write<kGfxCmd_RegisterConstantBuffer>({nameID, size});
    // The device gives its answer later on another thread, so on this path callers get -1 and must
    // not use the result as an index.
    return -1;
}

// Blacks out the diffuse colour of each light from startLight up to 7 in the client's parameters:
// 6 clears lights 6 and 7, and a negative start clears all eight. The sum in the cast needs the
// eight diffuse parameters to be consecutive in the enum. The device is given startLight as it
// came.
void GfxDeviceClient::DisableLights(int startLight)
{
    for (int light = startLight < 0 ? 0 : startLight; light < 8; ++light)
        m_BuiltinParamValues.SetVectorParam(static_cast<BuiltinShaderVectorParam>(kShaderVecLight0Diffuse + light),
                                            Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    if (!m_Serialize)
        return m_RealDevice->DisableLights(startLight);
    Writer().Write<kGfxCmd_DisableLights>(startLight);
}

// Lights outside 0 to 7 are dropped before the client's parameters are touched, so those and the
// device keep agreeing.
void GfxDeviceClient::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light > 7)
        return;
    SetupVertexLightParams(m_BuiltinParamValues, light, data);
    if (!m_Serialize)
        return m_RealDevice->SetLight(light, data);
    Writer().Write<kGfxCmd_SetLight>({light, data});
}

void GfxDeviceClient::SetAmbient(const float ambient[4])
{
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightModelAmbient,
                                        Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
    if (!m_Serialize)
        return m_RealDevice->SetAmbient(ambient);
    Writer().Write<kGfxCmd_SetAmbient>(ToColor(ambient));
}

// Enables fog with the present values, then registers colour, start, end and density for a fresh
// lookup at replay. The mode is not patched, so a recording keeps the one it was made with.
void GfxDeviceClient::RecordEnableFog(int fogMode, const GfxRecordedFloat& fogStart, const GfxRecordedFloat& fogEnd,
                                      const GfxRecordedFloat& fogDensity, const GfxRecordedVector& fogColor)
{
    GfxFogParams fog;
    fog.mode = fogMode;
    std::memcpy(fog.color, fogColor.value, sizeof(fog.color));
    fog.start = fogStart.value;
    fog.end = fogEnd.value;
    fog.density = fogDensity.value;
    EnableFog(fog);
    if (m_RecordingDepth == 0)
        return;
    // EnableFog has just written the fog block as the last thing in the stream, so the offsets of
    // the members can be added to its start.
    const uint32_t start = RecordedPayloadStart(sizeof(GfxFogParams));
    GfxPatchTables& patches = RecordingPatches();
    patches.AddPatchableVector(fogColor, start + offsetof(GfxFogParams, color), m_BuiltinParamValues);
    patches.AddPatchableFloat(fogStart, start + offsetof(GfxFogParams, start), m_BuiltinParamValues);
    patches.AddPatchableFloat(fogEnd, start + offsetof(GfxFogParams, end), m_BuiltinParamValues);
    patches.AddPatchableFloat(fogDensity, start + offsetof(GfxFogParams, density), m_BuiltinParamValues);
}

void GfxDeviceClient::EnableFog(const GfxFogParams& fog)
{
    // The copy is updated on either path and while recording, so fog read on this thread is that
    // of the last call and not what the worker has reached.
    m_BuiltinParamValues.GetWritableFogParams() = fog;
    if (!m_Serialize)
        return m_RealDevice->EnableFog(fog);
    Writer().Write<kGfxCmd_EnableFog>(fog);
    // A replay of the recording sets the fog from these bytes.
    if (m_RecordingDepth > 0)
        m_Streams[m_RecordingDepth].fogDataOffset =
            static_cast<int>(GetCurrentStream().GetCurrentSize() - sizeof(GfxFogParams));
}

void GfxDeviceClient::DisableFog()
{
    // Only the mode changes; colour and distances keep their last values in the copy.
    m_BuiltinParamValues.GetWritableFogParams().mode = kFogDisabled;
    if (!m_Serialize)
        return m_RealDevice->DisableFog();
    // Replaces the offset an earlier EnableFog may have left, so the last fog call in a recording
    // decides what EndRecording reports.
    if (m_RecordingDepth > 0)
        m_Streams[m_RecordingDepth].fogDataOffset = -2;
    Writer().Write<kGfxCmd_DisableFog>();
}

// ---------------------------------------------------------------------------
// Vertex buffers and batching, never recorded: without a worker thread they
// run on the real device at once.

VBO* GfxDeviceClient::CreateVBO()
{
    // The wrapper is used on both paths, and other methods here cast VBO pointers back to
    // ThreadedVBO to reach the cell or the real buffer. A VBO from elsewhere must therefore not be
    // passed to them.
    VBO* vbo = new ThreadedVBO(*this);
    OnCreateVBO(vbo);
    return vbo;
}

StreamingVertexBuffer& GfxDeviceClient::GetDynamicVBO()
{
    // The threaded buffer exists only while a worker thread reads the stream. FinishStartup drops
    // it otherwise, and callers then write into the real device's buffer.
    if (m_DynamicVBO)
        return *m_DynamicVBO;
    return m_RealDevice->GetDynamicVBO();
}

// Starts a batch that StaticBatchMesh adds to and EndStaticBatching draws. The commands go to the
// main stream, and the first Submit after them, at the latest the one in EndStaticBatching, hands
// them over.
void GfxDeviceClient::BeginStaticBatching(const ChannelAssignments& channels, GfxPrimitiveType topology)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->BeginStaticBatching(channels, topology);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    m_StaticBatchIndexCount = 0;
    writer.Write<kGfxCmd_BeginStaticBatching>(GfxCmdBeginStaticBatching{CopyChannels(channels), topology});
}

int GfxDeviceClient::StaticBatchMesh(int firstVertex, int vertexCount, const IndexBufferData& indices,
                                     int firstIndexByte, int indexCount)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->StaticBatchMesh(firstVertex, vertexCount, indices, firstIndexByte, indexCount);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_StaticBatchMesh>({firstVertex, vertexCount, indices, firstIndexByte, indexCount});
    // The worker checks the mesh; the caller only counts what it asked for.
    m_StaticBatchIndexCount += indexCount;
    // The result is the running total of the batch: meshes with 36 and 60 indices return 36 and
    // then 96. BeginStaticBatching sets it back to zero.
    return m_StaticBatchIndexCount;
}

// The command carries the buffer's cell, whereas the direct path needs the real buffer itself. The
// matrix is copied, so the caller's array may change afterwards.
void GfxDeviceClient::EndStaticBatching(VBO& vbo, const float matrix[16], int transformType,
                                        uint32_t sourceChannels)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->EndStaticBatching(*static_cast<ThreadedVBO&>(vbo).GetRealVBO(), matrix, transformType,
                                               sourceChannels);
    GfxCmdEndStaticBatching args{static_cast<ThreadedVBO&>(vbo).GetCell(), {}, transformType, sourceChannels};
    std::memcpy(args.matrix, matrix, sizeof(args.matrix));
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_EndStaticBatching>(args);
    writer.Submit();
}

bool GfxDeviceClient::BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, int maxVertices,
                                           int maxIndices, GfxPrimitiveType topology)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->BeginDynamicBatching(channels, channelMask, maxVertices, maxIndices, topology);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_BeginDynamicBatching>(
        GfxCmdBeginDynamicBatching{CopyChannels(channels), channelMask, maxVertices, maxIndices, topology});
    // Means that the request was sent, not that the device accepted it; waiting for the real
    // answer would stall the main thread at every batch.
    return true;
}

int GfxDeviceClient::DynamicBatchMesh(const float matrix[16], const VertexBufferData& vertices, int firstVertex,
                                      int vertexCount, const IndexBufferData& indices, int firstIndexByte,
                                      int indexCount)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->DynamicBatchMesh(matrix, vertices, firstVertex, vertexCount, indices, firstIndexByte,
                                              indexCount);
    GfxCmdDynamicBatchMesh args{{}, vertices, firstVertex, vertexCount, indices, firstIndexByte, indexCount};
    std::memcpy(args.matrix, matrix, sizeof(args.matrix));
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_DynamicBatchMesh>(args);
    writer.Submit();
    // Reports all vertices as batched, since the worker has not looked at the mesh yet.
    return vertexCount;
}

// The sprite's data travels with the command: the worker may draw after the
// sprite has changed or gone.
int GfxDeviceClient::DynamicBatchSprite(const float matrix[16], const void* spriteVertices, int vertexCount,
                                        const uint16_t* indices, int indexCount, uint32_t color)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->DynamicBatchSprite(matrix, spriteVertices, vertexCount, indices, indexCount, color);
    // The limit of 393210 elements keeps the byte counts below within range: at 20 bytes for a
    // vertex the largest block is 7864200 bytes.
    constexpr int kMaxSpriteElements = 65535 * 6;
    // Everything is checked before the command is written, because the reader relies on the two
    // blocks that follow it. A refused sprite returns 0 vertices.
    if (vertexCount < 0 || indexCount < 0 || vertexCount > kMaxSpriteElements || indexCount > kMaxSpriteElements ||
        (vertexCount > 0 && !spriteVertices) || (indexCount > 0 && !indices))
    {
        ErrorString("DynamicBatchSprite: the sprite's vertices or indices are missing");
        return 0;
    }
    GfxCmdDynamicBatchSprite args{{}, vertexCount, indexCount, color};
    std::memcpy(args.matrix, matrix, sizeof(args.matrix));
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_DynamicBatchSprite>(args);
    // A vertex takes 20 bytes and an index 2, so a quad with 4 vertices and 6 indices sends 80 and
    // then 12 bytes. The reader works out the same sizes from the counts in the command.
    writer.WriteBulkData(spriteVertices, static_cast<uint32_t>(vertexCount) * 20u);
    writer.WriteBulkData(indices, static_cast<uint32_t>(indexCount) * 2u);
    writer.Submit();
    return vertexCount;
}

void GfxDeviceClient::EndDynamicBatching(int transformType)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->EndDynamicBatching(transformType);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_EndDynamicBatching>(transformType);
    writer.Submit();
}

void GfxDeviceClient::AddBatchingStats(int batchedTris, int batchedVerts, int batchedCalls)
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->AddBatchingStats(batchedTris, batchedVerts, batchedCalls);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_AddBatchingStats>(GfxCmdBatchingStats{batchedTris, batchedVerts, batchedCalls});
}

// CPU skinning: while the worker drives the device it maps the buffers and
// runs the jobs; a record with its own destination is skinned here.
void GfxDeviceClient::BeginSkinning(int maxSkinCount)
{
    // The base class is started as well as the worker, because SkinMesh sends records without a
    // buffer through the base class on this thread. EndSkinning closes both in the same way.
    if (!WorkerOwnsDevice())
        return m_RealDevice->BeginSkinning(maxSkinCount);
    m_Streams[0].writer->Write<kGfxCmd_BeginSkinning>(maxSkinCount);
    GfxDevice::BeginSkinning(maxSkinCount);
}

// Takes one of three ways: on the real device when the worker does not drive it, on this thread
// when there is no target buffer, and otherwise on the worker.
bool GfxDeviceClient::SkinMesh(SkinMeshInfo& skin, VBO* vbo)
{
    VBO* real = vbo ? static_cast<ThreadedVBO*>(vbo)->GetRealVBO() : nullptr;
    if (!WorkerOwnsDevice())
        return m_RealDevice->SkinMesh(skin, real);
    if (!vbo)
        return GfxDevice::SkinMesh(skin, nullptr);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    // The record is moved into an object of its own that outlives this call, and the command
    // carries its address. The caller's skin is left in a moved-from state and must be filled
    // again before it is reused.
    writer.Write<kGfxCmd_SkinMesh>(
        GfxCmdSkinMesh{new SkinMeshInfo(std::move(skin)), static_cast<ThreadedVBO*>(vbo)->GetCell()});
    writer.Submit();
    return true;
}

void GfxDeviceClient::EndSkinning()
{
    if (!WorkerOwnsDevice())
        return m_RealDevice->EndSkinning();
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_EndSkinning>();
    // Submitted before the base class ends its own skinning, so the worker can go on while this
    // thread finishes.
    writer.Submit();
    GfxDevice::EndSkinning();
}

// GPU skinning objects are the real device's, made on this thread under its
// ownership (the device is not safe to call from two threads at once) and
// wrapped in a proxy the renderer describes its mesh in; their use is never
// recorded and goes to the worker while it drives the device.
namespace
{
// The infos this client hands out are proxies, so the cast needs one made by
// CreateGPUSkinningInfo. Null stays null.
GPUSkinningInfo* RealSkin(GPUSkinningInfo* info)
{
    return info ? static_cast<GPUSkinningInfoProxy*>(info)->realInfo : nullptr;
}
} // namespace

// Returns a proxy on both paths, so the later calls can unwrap it without asking which path made
// it. It is null if there is no device or the device cannot supply the object.
GPUSkinningInfo* GfxDeviceClient::CreateGPUSkinningInfo()
{
    if (!m_RealDevice)
        return nullptr;
    // Ownership is held only around the one call that touches the device, since the worker stands
    // still for that long.
    AcquireThreadOwnership();
    GPUSkinningInfo* info = m_RealDevice->CreateGPUSkinningInfo();
    ReleaseThreadOwnership();
    return info ? ZARVO_NEW(GPUSkinningInfoProxy, kMemGfxDevice)(info) : nullptr;
}

void GfxDeviceClient::DeleteGPUSkinningInfo(GPUSkinningInfo* info)
{
    if (!info)
        return;
    GPUSkinningInfo* real = RealSkin(info);
    // The proxy can go at once: of the commands here only the one from UpdateSkinSourceData
    // carries its address, and that call waits for the worker. The real object is sent through the
    // stream instead, behind the commands that still use it.
    ZARVO_DELETE(static_cast<GPUSkinningInfoProxy*>(info), kMemGfxDevice);
    if (!WorkerOwnsDevice())
        return m_RealDevice->DeleteGPUSkinningInfo(real);
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_DeleteGPUSkinningInfo>(real);
    writer.Submit();
}

// The renderer sets the destination on the proxy, so it has to be handed to the real object:
// directly here, or as a cell in the command.
void GfxDeviceClient::SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame)
{
    ThreadedVBO* destination = info ? static_cast<ThreadedVBO*>(info->GetDestVBO()) : nullptr;
    GPUSkinningInfo* real = RealSkin(info);
    if (!WorkerOwnsDevice())
    {
        if (real)
            real->SetDestVBO(destination ? destination->GetRealVBO() : nullptr);
        return m_RealDevice->SkinOnGPU(real, lastThisFrame);
    }
    m_Streams[0].writer->Write<kGfxCmd_SkinOnGPU>(
        {real, destination ? destination->GetCell() : nullptr, static_cast<uint8_t>(lastThisFrame)});
    // The skins of a frame are collected and handed over together with the last one. A caller that
    // never passes true leaves them waiting for some other Submit.
    if (lastThisFrame)
        m_Streams[0].writer->Submit();
}

void GfxDeviceClient::UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                                           const BoneInfluence* influences, bool dirty)
{
    GPUSkinningInfo* real = RealSkin(info);
    if (!WorkerOwnsDevice())
    {
        // The renderer describes its mesh in the proxy, so the description is copied to the real
        // object before that object is used. On the stream path the command carries the proxy as
        // well.
        if (real)
            real->CopyDescriptionFrom(*info);
        return m_RealDevice->UpdateSkinSourceData(real, vertices, influences, dirty);
    }
    m_Streams[0].writer->Write<kGfxCmd_UpdateSkinSourceData>(
        {real, info, vertices, influences, static_cast<uint8_t>(dirty)});
    // The worker reads the caller's vertices and influences in place.
    WaitOnCPUFence(InsertCPUFence());
}

void GfxDeviceClient::UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices)
{
    GPUSkinningInfo* real = RealSkin(info);
    if (!WorkerOwnsDevice())
        return m_RealDevice->UpdateSkinBonePoses(real, boneCount, boneMatrices);
    // Missing matrices or a count that is not positive become 0, and the command is then sent with
    // no data.
    const int count = boneMatrices && boneCount > 0 ? boneCount : 0;
    // Far more bones than any skin has: the byte count would not fit a command.
    if (count > kMaxSkinBones)
        return ErrorString("UpdateSkinBonePoses: too many bones");
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_UpdateSkinBonePoses>({real, count});
    // A bone is a matrix of 16 floats, or 64 bytes, so 50 bones send 3200 bytes. They are copied,
    // and the caller may change them at once.
    writer.WriteBulkData(boneMatrices, static_cast<uint32_t>(count) * 64u);
    writer.Submit();
}

// ---------------------------------------------------------------------------
// Render surfaces.

RenderSurfaceHandle GfxDeviceClient::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                              int depth, int dimension, int format,
                                                              uint32_t createFlags)
{
    // The record is given the whole description first, so size and kind can be read on this thread
    // before a real surface exists. The handle returned refers to this record and has to be
    // unwrapped before the real device sees it.
    ClientRenderSurface* surface = new ClientRenderSurface();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = createFlags;
    surface->colorSurface = true;
    GfxCommandWriter* writer = ResourceWriter();
    if (!writer)
    {
        surface->realSurface = m_RealDevice->CreateRenderColorSurface(texture, width, height, samples, depth,
                                                                      dimension, format, createFlags);
        return RenderSurfaceHandle(surface);
    }
    // The command carries the record so that its real surface can be filled in later. Commands
    // that use the surface come after this one in the stream.
    writer->Write<kGfxCmd_CreateRenderColorSurface>(
        GfxCmdCreateColorSurface{surface, texture, width, height, samples, depth, dimension, format, createFlags});
    return RenderSurfaceHandle(surface);
}

RenderSurfaceHandle GfxDeviceClient::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                              int dimension, int depthFormat, uint32_t createFlags)
{
    ClientRenderSurface* surface = new ClientRenderSurface();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = createFlags;
    surface->depthFormat = depthFormat;
    GfxCommandWriter* writer = ResourceWriter();
    if (!writer)
    {
        surface->realSurface = m_RealDevice->CreateRenderDepthSurface(texture, width, height, samples, dimension,
                                                                      depthFormat, createFlags);
        return RenderSurfaceHandle(surface);
    }
    writer->Write<kGfxCmd_CreateRenderDepthSurface>(
        GfxCmdCreateDepthSurface{surface, texture, width, height, samples, dimension, depthFormat, createFlags});
    return RenderSurfaceHandle(surface);
}

void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    ClientRenderSurface* surface = ToClientSurface(handle);
    if (!surface)
        return;
    // The surface is taken out of the active slots first; otherwise the usage tracking and the
    // active surface queries would later follow a pointer to a freed record.
    for (ClientRenderSurface*& active : m_ActiveColor)
        if (active == surface)
            active = nullptr;
    if (m_ActiveDepth == surface)
        m_ActiveDepth = nullptr;
    if (GfxCommandWriter* writer = ResourceWriter())
    {
        // The record is not deleted here, because commands written earlier may still refer to it.
        writer->Write<kGfxCmd_DestroyRenderSurface>(surface);
    }
    else
    {
        // A record whose real surface was never made has nothing to destroy on the device, but the
        // record itself is still freed.
        if (surface->realSurface.IsValid())
            m_RealDevice->DestroyRenderSurface(surface->realSurface);
        delete surface;
    }
    handle.Reset();
}

// Marks surfaces that are no longer bound as left, by comparing the old slots with the new ones.
// It must run before SetTargets overwrites m_ActiveColor and m_ActiveDepth. Going from A and B to
// A alone marks B. The comparison is made slot by slot, so a surface that moves to another slot is
// marked too. Surfaces without recorded usage are left alone.
void GfxDeviceClient::TrackRenderTargetSwitch(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth)
{
    if (!m_Stats.IsActive())
        return;
    for (int i = 0; i < 4; ++i)
    {
        ClientRenderSurface* active = m_ActiveColor[i];
        if (active && (i >= count || ToClientSurface(colors[i]) != active) && active->usage != kSurfaceUsageNone)
            active->usage = kSurfaceUsageLeft;
    }
    if (m_ActiveDepth && ToClientSurface(depth) != m_ActiveDepth && m_ActiveDepth->usage != kSurfaceUsageNone)
        m_ActiveDepth->usage = kSurfaceUsageLeft;
}

// The common body of both SetRenderTargets calls. It updates the client's idea of the targets
// first, then tells the real device or writes the command. A count outside 0 to 4 is refused
// before anything has changed.
void GfxDeviceClient::SetTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                 int cubeFace, bool withFlags, uint32_t flags)
{
    if (count < 0 || count > 4)
    {
        ErrorString("SetRenderTargets: between 0 and 4 colour surfaces");
        return;
    }
    TrackRenderTargetSwitch(count, colors, depth);
    for (int i = 0; i < 4; ++i)
        m_ActiveColor[i] = i < count ? ToClientSurface(colors[i]) : nullptr;
    m_ActiveDepth = ToClientSurface(depth);

    // The first colour surface decides the target size. With no colour surface, or with the back
    // buffer, the size is that of the back buffer.
    const ClientRenderSurface* first = m_ActiveColor[0];
    if (!first || first->backBuffer)
    {
        m_TargetWidth = m_BackBufferWidth;
        m_TargetHeight = m_BackBufferHeight;
    }
    else
    {
        // A mismatch is only reported; the targets are still set, with the size of the colour
        // surface.
        if (m_ActiveDepth && (m_ActiveDepth->width != first->width || m_ActiveDepth->height != first->height))
            ErrorString("Dimensions of color surface does not match dimensions of depth surface");
        m_TargetWidth = first->width;
        m_TargetHeight = first->height;
    }

    if (!m_Serialize)
    {
        // A slot that is empty or whose record has no real surface falls back to the device's back
        // buffer. The client's back buffer records have no real surface of their own, so this is
        // how they reach the right target.
        RenderSurfaceHandle realColors[4];
        for (int i = 0; i < count; ++i)
        {
            const ClientRenderSurface* s = m_ActiveColor[i];
            realColors[i] = s && s->realSurface.IsValid() ? s->realSurface : m_RealDevice->GetBackBufferColorSurface();
        }
        const RenderSurfaceHandle realDepth = m_ActiveDepth && m_ActiveDepth->realSurface.IsValid()
                                                  ? m_ActiveDepth->realSurface
                                                  : m_RealDevice->GetBackBufferDepthSurface();
        if (withFlags)
            m_RealDevice->SetRenderTargetsWithFlags(count, realColors, realDepth, mipLevel, cubeFace, flags);
        else
            m_RealDevice->SetRenderTargets(count, realColors, realDepth, mipLevel, cubeFace);
        return;
    }
    // The command carries client records and not real handles, because the worker may not have
    // made the real surfaces yet.
    GfxCmdSetRenderTargets args{{m_ActiveColor[0], m_ActiveColor[1], m_ActiveColor[2], m_ActiveColor[3]},
                                m_ActiveDepth, count, mipLevel, cubeFace};
    if (withFlags)
        Writer().Write<kGfxCmd_SetRenderTargetsWithFlags>({args, flags});
    else
        Writer().Write<kGfxCmd_SetRenderTargets>(args);
    Submit();
}

void GfxDeviceClient::SetRenderTargetsWithFlags(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                                int mipLevel, int cubeFace, uint32_t flags)
{
    SetTargets(count, colors, depth, mipLevel, cubeFace, true, flags);
}

void GfxDeviceClient::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                       int mipLevel, int cubeFace)
{
    SetTargets(count, colors, depth, mipLevel, cubeFace, false, 0);
}

// Null surfaces become empty handles on the direct path and null records in the command. The casts
// only drop const so that the pointers fit the command's fields.
void GfxDeviceClient::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    const ClientRenderSurface* s = ToClientSurface(source);
    const ClientRenderSurface* d = ToClientSurface(destination);
    if (!m_Serialize)
        return m_RealDevice->ResolveColorSurface(s ? s->realSurface : RenderSurfaceHandle(),
                                                 d ? d->realSurface : RenderSurfaceHandle());
    Writer().Write<kGfxCmd_ResolveColorSurface>(
        {const_cast<ClientRenderSurface*>(s), const_cast<ClientRenderSurface*>(d)});
}

void GfxDeviceClient::DiscardContents(RenderSurfaceHandle& handle)
{
    ClientRenderSurface* surface = ToClientSurface(handle);
    if (!surface)
        return;
    // With the usage gone, a later switch of targets does not mark this surface as left, because
    // TrackRenderTargetSwitch skips surfaces without usage.
    surface->usage = kSurfaceUsageNone;
    if (!m_Serialize)
        return m_RealDevice->DiscardContents(surface->realSurface);
    Writer().Write<kGfxCmd_DiscardContents>(surface);
}

void GfxDeviceClient::ClearActiveSurfacesClearedFlag()
{
    for (ClientRenderSurface* surface : m_ActiveColor)
        if (surface)
            surface->usage = kSurfaceUsageNone;
    if (m_ActiveDepth)
        m_ActiveDepth->usage = kSurfaceUsageNone;
}

void GfxDeviceClient::ClearSurfaceClearedFlag(RenderSurfaceHandle surface)
{
    if (ClientRenderSurface* s = ToClientSurface(surface))
        s->usage = kSurfaceUsageNone;
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth)
{
    ClientRenderSurface* c = ToClientSurface(color);
    ClientRenderSurface* d = ToClientSurface(depth);
    if (!m_Serialize)
        return m_RealDevice->ResolveDepthIntoTexture(c ? c->realSurface : RenderSurfaceHandle(),
                                                     d ? d->realSurface : RenderSurfaceHandle());
    Writer().Write<kGfxCmd_ResolveDepthIntoTexture>(GfxCmdSurfacePair{c, d});
}

// An index outside 0 to 3 gives an empty handle. The answer is the client's record from the last
// change of targets, whether or not the worker has carried it out.
RenderSurfaceHandle GfxDeviceClient::GetActiveRenderColorSurface(int index)
{
    if (index < 0 || index >= 4)
        return RenderSurfaceHandle();
    return RenderSurfaceHandle(m_ActiveColor[index]);
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderDepthSurface()
{
    return RenderSurfaceHandle(m_ActiveDepth);
}

// Without a real device no size is reported as supported.
bool GfxDeviceClient::IsRenderTargetSizeSupported(int width, int height, int format, int samples)
{
    return m_RealDevice && m_RealDevice->IsRenderTargetSizeSupported(width, height, format, samples);
}

void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceHandle surface, uint32_t setBits, uint32_t keepMask)
{
    ClientRenderSurface* s = ToClientSurface(surface);
    if (!m_Serialize)
        return m_RealDevice->SetSurfaceFlags(s ? s->realSurface : RenderSurfaceHandle(), setBits, keepMask);
    Writer().Write<kGfxCmd_SetSurfaceFlags>(GfxCmdSurfaceFlags{s, setBits, keepMask});
}

// ---------------------------------------------------------------------------
// Textures.

intptr_t GfxDeviceClient::CreateExternalTextureFromNative(intptr_t nativeTexture)
{
    return OnRealDevice([&](GfxDevice& real) { return real.CreateExternalTextureFromNative(nativeTexture); });
}

void GfxDeviceClient::UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture)
{
    OnRealDevice([&](GfxDevice& real) { real.UpdateExternalTextureFromNative(texture, nativeTexture); });
}

void GfxDeviceClient::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                      int height, int format, int mipCount, uint32_t uploadFlags, int skipMipLevels,
                                      int usageMode, int colorSpace)
{
    // The direct path passes the caller's pointer on. The stream path copies the pixels instead,
    // so the caller may free them when the call returns.
    if (!m_Serialize)
        return m_RealDevice->UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount,
                                             uploadFlags, skipMipLevels, usageMode, colorSpace);
    MarkNotReplayable();
    // Null data with a size of 4096 puts 0 in the command, and the reader then expects no bytes
    // after it. The other uploads follow the same pattern: mark the recording, clamp the size,
    // write the command, then the data, and submit.
    const int sent = BulkSize(data, dataSize);
    Writer().Write<kGfxCmd_UploadTexture2D>({texture, dimension, sent, width, height, format, mipCount, uploadFlags,
                                             skipMipLevels, usageMode, colorSpace});
    WriteBulk(data, sent);
    Submit();
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                             int y, int width, int height, int format, int colorSpace)
{
    if (!m_Serialize)
        return m_RealDevice->UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format,
                                                    colorSpace);
    MarkNotReplayable();
    const int sent = BulkSize(data, dataSize);
    Writer().Write<kGfxCmd_UploadTextureSubData2D>({texture, sent, mipLevel, x, y, width, height, format, colorSpace});
    WriteBulk(data, sent);
    Submit();
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize,
                                        int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    if (!m_Serialize)
        return m_RealDevice->UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount,
                                               uploadFlags, colorSpace);
    MarkNotReplayable();
    const int sent = BulkSize(data, dataSize);
    Writer().Write<kGfxCmd_UploadTextureCube>(
        {texture, sent, faceDataSize, size, format, mipCount, uploadFlags, colorSpace});
    WriteBulk(data, sent);
    Submit();
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t uploadFlags)
{
    if (!m_Serialize)
        return m_RealDevice->UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount,
                                             uploadFlags);
    MarkNotReplayable();
    const int sent = BulkSize(data, dataSize);
    Writer().Write<kGfxCmd_UploadTexture3D>({texture, sent, width, height, depth, format, mipCount, uploadFlags});
    WriteBulk(data, sent);
    Submit();
}

// Goes to the main stream even while recording, so the texture is deleted once and not at each
// replay. It is not submitted here and reaches the worker with the next Submit.
void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    GfxCommandWriter* writer = ResourceWriter();
    if (!writer)
        return m_RealDevice->DeleteTexture(texture);
    writer->Write<kGfxCmd_DeleteTexture>(texture);
}

SparseTextureInfo GfxDeviceClient::CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                       int mipCount, int colorSpace)
{
    // The result is needed when the call returns, so a recording cannot carry it; the real device
    // is then asked within the call.
    if (!WorkerOwnsDevice() || m_RecordingDepth > 0)
        return OnRealDevice([&](GfxDevice& real) {
            return real.CreateSparseTexture(texture, width, height, format, mipCount, colorSpace);
        });
    // The worker writes into this local through the address in the command, which is why the call
    // may not return before the signal.
    SparseTextureInfo info;
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_CreateSparseTexture>({texture, width, height, format, mipCount, colorSpace, &info});
    writer.Submit();
    m_Worker->WaitForSignal();
    return info;
}

void GfxDeviceClient::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mipLevel,
                                              const uint8_t* data, int dataSize, int rowPitch)
{
    if (!m_Serialize)
        return m_RealDevice->UploadSparseTextureTile(texture, tileX, tileY, mipLevel, data, dataSize, rowPitch);
    MarkNotReplayable();
    const int sent = BulkSize(data, dataSize);
    Writer().Write<kGfxCmd_UploadSparseTextureTile>({texture, tileX, tileY, mipLevel, sent, rowPitch});
    // Without data the command goes alone, and it is handed over by a later Submit.
    if (sent)
    {
        WriteBulk(data, sent);
        Submit();
    }
}

// ---------------------------------------------------------------------------
// Frames, fences, ownership.

int GfxDeviceClient::GetFramePresentMode()
{
    // Threaded, a frame is presented right after it is rendered.
    return m_Threaded ? 1 : m_RealDevice->GetFramePresentMode();
}

void GfxDeviceClient::BeginFrame()
{
    m_InsideFrame = true;
    if (!m_Serialize)
        return m_RealDevice->BeginFrame();
    // Holds the main thread back until an earlier present has been dealt with, so it cannot run
    // ahead of the worker without limit. A recording does not wait, because the frames it
    // describes are not being shown now.
    if (m_PresentPending && m_RecordingDepth == 0)
    {
        m_Worker->WaitForPresentSlot();
        m_PresentPending = false;
    }
    Writer().Write<kGfxCmd_BeginFrame>();
}

void GfxDeviceClient::EndFrame()
{
    // An EndFrame without a BeginFrame is ignored, so the begin and end commands in the stream
    // stay paired.
    if (!m_InsideFrame)
        return;
    m_InsideFrame = false;
    if (!m_Serialize)
        return m_RealDevice->EndFrame();
    Writer().Write<kGfxCmd_EndFrame>();
}

void GfxDeviceClient::PresentFrameWithStereo(RenderSurfaceHandle stereoSource)
{
    ToClientSurface(GetBackBufferColorSurface())->usage = kSurfaceUsageNone;
    ToClientSurface(GetBackBufferDepthSurface())->usage = kSurfaceUsageNone;
    if (!m_Serialize)
        return m_RealDevice->PresentFrame();
    // Only the first present since the last BeginFrame asks for a signal: two presents in a row
    // carry 1 and then 0, and the next BeginFrame waits once. A second signal would have no wait
    // to match it, and a later frame would then be let through too early.
    const bool signal = !m_PresentPending;
    m_PresentPending = true;
    ++m_PresentCount;
    // The stereo source is not sent: no device of this player renders stereo.
    (void)stereoSource;
    const GfxCmdPresent present{static_cast<uint8_t>(signal), 0, {0, 0}, m_PresentCount};
    Writer().Write<kGfxCmd_PresentFrame>(present);
    Submit();
}

bool GfxDeviceClient::IsValidState()
{
    // No device counts as a valid state, so HandleInvalidState returns early without one and may
    // use m_RealDevice afterwards without a test.
    return !m_RealDevice || m_RealDevice->IsValidState();
}

// Brings a lost device back: buffers and render textures are dealt with, an open frame is closed,
// the device restores itself under this thread's ownership, and the frame is opened again. If the
// device cannot recover, the frame stays closed and false is returned.
bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    TellBuffersDynamicDataLost();
    ReloadGfxResources(kGfxReloadReleaseRenderTextures);
    // Remembered before EndFrame, which clears the member.
    const bool wasInsideFrame = m_InsideFrame;
    if (wasInsideFrame)
        EndFrame();
    AcquireThreadOwnership();
    const bool result = m_RealDevice->HandleInvalidState();
    ReleaseThreadOwnership();
    if (result && wasInsideFrame)
        BeginFrame();
    return result;
}

void GfxDeviceClient::ResetDynamicResources()
{
    TellBuffersDynamicDataLost();
    if (m_RealDevice)
        m_RealDevice->ResetDynamicResources();
}

void GfxDeviceClient::TellBuffersDynamicDataLost()
{
    // OpenGL ES loses every buffer with its context, the other kinds only the dynamic ones.
    const bool allLost = m_Renderer == kGfxRendererOpenGLES20 || m_Renderer == kGfxRendererOpenGLES20Desktop;
    ReleaseDynamicStreamsOfAllVBOs();
    if (allLost)
        RecreateAllVBOsAfterContextLoss();
}

void GfxDeviceClient::FinishRendering()
{
    // Never recorded: finishing means everything sent so far, now.
    if (WorkerOwnsDevice())
        return WriteSync<kGfxCmd_FinishRendering>();
    m_RealDevice->FinishRendering();
}

// Puts a marker in the main stream and returns its number, counting from 1. It is submitted at
// once, because a wait for a marker the worker cannot see would not end. Without threading the
// result is 0 and WaitOnCPUFence returns straight away.
uint32_t GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_InsertCPUFence>();
    writer.Submit();
    return ++m_FenceCount;
}

// The number the next InsertCPUFence will return. WaitOnCPUFence refuses it until that insertion
// has been made.
uint32_t GfxDeviceClient::GetNextCPUFence()
{
    return m_Threaded ? m_FenceCount + 1 : 0;
}

void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded)
        return;
    // A fence that was not inserted yet would never be signalled, so it is refused: with a count
    // of 5, fence 6 gives 1 and is rejected, while fence 5 gives 0 and is waited for. The signed
    // difference also holds after the counter wraps: fence 0xFFFFFFFF with a count of 2 gives -3
    // and is accepted.
    if (static_cast<int32_t>(fence - m_FenceCount) > 0)
    {
        ErrorString("CPU fence is invalid or very old!");
        return;
    }
    m_Worker->WaitForFence(fence);
}

// Lets this thread call the real device. Calls nest, and only the outermost one does the work. The
// worker gives the device up first and is waited for; only then does this thread take it, since
// two threads must not hold it together. After UpdateSerialize, calls outside a recording go
// straight to the device.
void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (++m_OwnershipDepth > 1)
        return;
    WriteSync<kGfxCmd_AcquireThreadOwnership>();
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwner();
    UpdateSerialize();
}

// Undoes AcquireThreadOwnership in the opposite order: this thread lets go first and the worker
// then takes the device back. It must be called once for each acquire. WriteSync writes to the
// main stream whatever m_Serialize says.
void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (--m_OwnershipDepth > 0)
        return;
    m_RealDevice->ReleaseThreadOwnership();
    UpdateSerialize();
    WriteSync<kGfxCmd_ReleaseThreadOwnership>();
}

// ---------------------------------------------------------------------------
// Immediate mode and read-back.

void GfxDeviceClient::ImmediateVertex(float x, float y, float z)
{
    if (!m_Serialize)
        return m_RealDevice->ImmediateVertex(x, y, z);
    Writer().Write<kGfxCmd_ImmediateVertex>({x, y, z});
    Submit();
}

void GfxDeviceClient::ImmediateNormal(float x, float y, float z)
{
    if (!m_Serialize)
        return m_RealDevice->ImmediateNormal(x, y, z);
    Writer().Write<kGfxCmd_ImmediateNormal>({x, y, z});
}

void GfxDeviceClient::ImmediateColor(float r, float g, float b, float a)
{
    if (!m_Serialize)
        return m_RealDevice->ImmediateColor(r, g, b, a);
    Writer().Write<kGfxCmd_ImmediateColor>({{r, g, b, a}});
}

void GfxDeviceClient::ImmediateTexCoordAll(float x, float y, float z)
{
    if (!m_Serialize)
        return m_RealDevice->ImmediateTexCoordAll(x, y, z);
    Writer().Write<kGfxCmd_ImmediateTexCoordAll>({x, y, z});
}

void GfxDeviceClient::ImmediateTexCoord(int unit, float x, float y, float z)
{
    if (!m_Serialize)
        return m_RealDevice->ImmediateTexCoord(unit, x, y, z);
    Writer().Write<kGfxCmd_ImmediateTexCoord>(GfxCmdImmediateTexCoord{unit, x, y, z});
}

void GfxDeviceClient::ImmediateBegin(GfxPrimitiveType type)
{
    if (!m_Serialize)
        return m_RealDevice->ImmediateBegin(type);
    Writer().Write<kGfxCmd_ImmediateBegin>(type);
    Submit();
}

void GfxDeviceClient::ImmediateEnd()
{
    // The vertices between ImmediateBegin and here form one draw, so the bound surfaces are marked
    // as drawn at this point, once, on either path.
    BeforeDrawCall(true);
    if (!m_Serialize)
        return m_RealDevice->ImmediateEnd();
    Writer().Write<kGfxCmd_ImmediateEnd>();
    Submit();
}

bool GfxDeviceClient::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    // A result cannot come back through a recording: recording, it is taken now.
    if (!WorkerOwnsDevice() || m_RecordingDepth > 0)
        return OnRealDevice(
            [&](GfxDevice& real) { return real.CaptureScreenshot(left, bottom, width, height, rgba32); });
    // Starts as failure. The worker writes the pixels and this byte through the addresses in the
    // command, so both must stay alive until the signal. ReadbackImage works the same way.
    uint8_t result = 0;
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_CaptureScreenshot>(GfxCmdCaptureScreenshot{left, bottom, width, height, rgba32, &result});
    writer.Submit();
    m_Worker->WaitForSignal();
    return result != 0;
}

bool GfxDeviceClient::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                    int destY)
{
    if (!WorkerOwnsDevice() || m_RecordingDepth > 0)
        return OnRealDevice(
            [&](GfxDevice& real) { return real.ReadbackImage(image, left, bottom, width, height, destX, destY); });
    uint8_t result = 0;
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_ReadbackImage>({&image, left, bottom, width, height, destX, destY, &result});
    writer.Submit();
    m_Worker->WaitForSignal();
    return result != 0;
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y,
                                            int width, int height)
{
    ClientRenderSurface* c = ToClientSurface(color);
    ClientRenderSurface* d = ToClientSurface(depth);
    if (!m_Serialize)
        return m_RealDevice->GrabIntoRenderTexture(c ? c->realSurface : RenderSurfaceHandle(),
                                                   d ? d->realSurface : RenderSurfaceHandle(), x, y, width, height);
    Writer().Write<kGfxCmd_GrabIntoRenderTexture>(GfxCmdGrabIntoRenderTexture{c, d, x, y, width, height});
    Submit();
}

// Drawn replaces cleared as the usage of the bound surfaces. This is kept only while statistics
// are being gathered.
void GfxDeviceClient::BeforeDrawCall(bool)
{
    if (!m_Stats.IsActive())
        return;
    for (ClientRenderSurface* surface : m_ActiveColor)
        if (surface)
            surface->usage = kSurfaceUsageDrawn;
    if (m_ActiveDepth)
        m_ActiveDepth->usage = kSurfaceUsageDrawn;
}

// True when some unit generates coordinates from the position and no vertex program is set, since
// a program takes over that work. GLESQueryB asks the same of the normal mask.
bool GfxDeviceClient::GLESQueryA()
{
    return m_TexGenPositionMask != 0 && !HasVertexProgram();
}

bool GfxDeviceClient::GLESQueryAForIndex(int index)
{
    // The range is tested before the shift, because shifting by 32 or more is undefined.
    return index >= 0 && index < 32 && !HasVertexProgram() && (m_TexGenPositionMask & (1u << index)) != 0;
}

bool GfxDeviceClient::GLESQueryB()
{
    return m_TexGenNormalMask != 0 && !HasVertexProgram();
}

bool GfxDeviceClient::GLESQueryBForIndex(int index)
{
    return index >= 0 && index < 32 && !HasVertexProgram() && (m_TexGenNormalMask & (1u << index)) != 0;
}

void GfxDeviceClient::SetActiveContext(void* context)
{
    if (!WorkerOwnsDevice() || m_RecordingDepth > 0)
        return OnRealDevice([&](GfxDevice& real) { real.SetActiveContext(context); });
    GfxCommandWriter& writer = *m_Streams[0].writer;
    writer.Write<kGfxCmd_SetActiveContext>(context);
    writer.Submit();
    // On return the context change has taken place, so the caller may rely on it at once.
    m_Worker->WaitForSignal();
}

// ---------------------------------------------------------------------------
// Statistics and sizes.

void GfxDeviceClient::ResetFrameStats()
{
    // The client and the real device keep separate statistics, so the base class handles this side
    // and the device is told as well. The other statistics calls do the same.
    GfxDevice::ResetFrameStats();
    if (!m_Serialize)
        return m_RealDevice->ResetFrameStats();
    Writer().Write<kGfxCmd_ResetFrameStats>();
}

void GfxDeviceClient::BeginFrameStats()
{
    GfxDevice::BeginFrameStats();
    ToClientSurface(GetBackBufferColorSurface())->usage = kSurfaceUsageNone;
    ToClientSurface(GetBackBufferDepthSurface())->usage = kSurfaceUsageNone;
    if (!m_Serialize)
        return m_RealDevice->BeginFrameStats();
    // The wait time counter keeps running over frames, so its value now is the base that
    // EndFrameStats subtracts.
    m_FrameStartWriterWait = m_Streams[0].buffer.GetWriterWaitTime();
    Writer().Write<kGfxCmd_BeginFrameStats>();
}

void GfxDeviceClient::EndFrameStats()
{
    // The wait deducted below is the growth of the counter over the frame: 2.0 at the start and
    // 2.5 now take 0.5 off the render time.
    GfxDevice::EndFrameStats();
    if (!m_Serialize)
        return m_RealDevice->EndFrameStats();
    // Time blocked on a full ring is the worker's, not the main thread's.
    m_Stats.DeductRenderTime(static_cast<float>(m_Streams[0].buffer.GetWriterWaitTime() - m_FrameStartWriterWait));
    Writer().Write<kGfxCmd_EndFrameStats>();
}

void GfxDeviceClient::SaveDrawStats()
{
    GfxDevice::SaveDrawStats();
    if (!m_Serialize)
        return m_RealDevice->SaveDrawStats();
    Writer().Write<kGfxCmd_SaveDrawStats>();
}

void GfxDeviceClient::RestoreDrawStats()
{
    GfxDevice::RestoreDrawStats();
    if (!m_Serialize)
        return m_RealDevice->RestoreDrawStats();
    Writer().Write<kGfxCmd_RestoreDrawStats>();
}

void GfxDeviceClient::SynchronizeStats()
{
    // Without a worker the device's figures can be copied at once and are up to date.
    if (!m_Threaded)
    {
        if (m_RealDevice)
            GfxStatsSnapshotCopy(m_Stats, m_RealDevice->GetFrameStats());
        return;
    }
    // One call old: the worker takes the next snapshot when it reaches the command.
    m_Worker->GetLastStats(m_Stats);
    m_Streams[0].writer->Write<kGfxCmd_SynchronizeStats>();
}

// Changes only the size remembered here; nothing is sent to the device.
void GfxDeviceClient::SetCurrentTargetSize(int width, int height)
{
    m_TargetWidth = width;
    m_TargetHeight = height;
}

// The window size is the back buffer size, so both members and both back buffer records change
// together. SetTargets reads the members when the back buffer is bound again.
void GfxDeviceClient::SetCurrentWindowSize(int width, int height)
{
    m_TargetWidth = m_BackBufferWidth = width;
    m_TargetHeight = m_BackBufferHeight = height;
    ClientRenderSurface* color = ToClientSurface(GetBackBufferColorSurface());
    ClientRenderSurface* depth = ToClientSurface(GetBackBufferDepthSurface());
    color->width = depth->width = width;
    color->height = depth->height = height;
}

void* GfxDeviceClient::GetNativeGfxDevice()
{
    return OnRealDevice([&](GfxDevice& real) { return real.GetNativeGfxDevice(); });
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureID texture)
{
    return OnRealDevice([&](GfxDevice& real) { return real.GetNativeTexturePointer(texture); });
}

intptr_t GfxDeviceClient::GetNativeTextureID(TextureID texture)
{
    return OnRealDevice([&](GfxDevice& real) { return real.GetNativeTextureID(texture); });
}

void GfxDeviceClient::IssuePluginEvent(int eventID)
{
    if (!m_Serialize)
        return m_RealDevice->IssuePluginEvent(eventID);
    // Keeps its place among the draws, so the plugin is called at the point of the frame where the
    // event was issued.
    Writer().Write<kGfxCmd_IssuePluginEvent>(eventID);
}

void GfxDeviceClient::DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    if (!m_Serialize)
        return m_RealDevice->DrawNullGeometry(topology, vertexCount, instanceCount);
    Writer().Write<kGfxCmd_DrawNullGeometry>({topology, vertexCount, instanceCount});
}

void GfxDeviceClient::SetDepthPrepassed(bool prepassed)
{
    if (!m_Serialize)
        return m_RealDevice->SetDepthPrepassed(prepassed);
    Writer().Write<kGfxCmd_SetDepthPrepassed>(BoolWord(prepassed));
}

void GfxDeviceClient::SetStereoTarget(int eye)
{
    if (!m_Serialize)
        return m_RealDevice->SetStereoTarget(eye);
    Writer().Write<kGfxCmd_SetStereoTarget>(eye);
}

// ---------------------------------------------------------------------------
// Recording.

bool GfxDeviceClient::BeginRecording()
{
    // The number of extra streams limits the depth, since each open recording needs a stream of
    // its own.
    if (m_RecordingDepth >= kExtraStreamCount)
    {
        ErrorString("BeginRecording: a recording is already open; recordings do not nest");
        return false;
    }
    const ClientCommandStream& below = m_Streams[m_RecordingDepth];
    ++m_RecordingDepth;
    ClientCommandStream& level = m_Streams[m_RecordingDepth];
    // The recording starts with the programs in force below it, so IsShaderActive keeps giving the
    // right answer until the recording sets its own. Clearing shadersSet lets CallRecording tell
    // inherited flags from ones the recording set.
    for (int stage = 0; stage < 6; ++stage)
        level.stageHasProgram[stage] = below.stageHasProgram[stage];
    level.shadersSet = false;
    m_CurrentWriter = level.writer.get();
    m_IsRecording = true;
    // The depth has been raised by now, so this turns m_Serialize on even in a client without a
    // worker thread, and calls start going to the recording.
    UpdateSerialize();
    return true;
}

// Packs the open level into a recording, closes the level and runs the recording once, because its
// commands have only been written so far. The result is false if no recording is open or if the
// commands may not be replayed; the output pointer is then null. On success the caller owns one
// reference, or the recording is released if no output was asked for.
bool GfxDeviceClient::EndRecording(GfxDisplayList** outDisplayList)
{
    if (outDisplayList)
        *outDisplayList = nullptr;
    if (m_RecordingDepth == 0)
    {
        ErrorString("EndRecording: no recording is open");
        return false;
    }
    ClientCommandStream& level = m_Streams[m_RecordingDepth];
    // The end mark has to be written before the size is taken below, so that it is part of the
    // copied bytes and a replay knows where to stop.
    level.writer->Write<kGfxCmd_EndOfRecording>();
    GfxCommandRecording* recording =
        new GfxCommandRecording(*this, level.buffer.GetStorage(), level.buffer.GetCurrentSize());
    if (level.fogDataOffset >= 0)
    {
        // The fog is read out of the recorded bytes at the position a replay patches, so the
        // recording's description and its command hold the same values.
        GfxFogParams fog;
        std::memcpy(&fog, static_cast<const uint8_t*>(level.buffer.GetStorage()) + level.fogDataOffset, sizeof(fog));
        recording->SetFog(GfxCommandRecording::kFogRecordedEnabled, fog, static_cast<uint32_t>(level.fogDataOffset));
    }
    else
        recording->SetFog(level.fogDataOffset, GfxFogParams());
    recording->SetShaderStages(level.shadersSet, level.stageHasProgram);
    // The references taken in CallRecording move to the new recording, which releases them in its
    // destructor. The list is cleared explicitly because a moved-from vector has unspecified
    // contents.
    recording->SetCalledRecordings(std::move(level.calledRecordings));
    recording->SetPatches(level.patches);
    level.calledRecordings.clear();
    // Read before Reset, which clears the flag.
    const bool replayable = !level.notReplayable;
    level.Reset();

    // The level has to be closed before the recording is called, or the call would be written into
    // the level it came from.
    --m_RecordingDepth;
    m_IsRecording = m_RecordingDepth > 0;
    UpdateSerialize();
    m_CurrentWriter = m_Streams[m_RecordingDepth].writer.get();

    // Nothing recorded has run yet.
    recording->Call();
    // The commands have been called once, so nothing is lost; only the chance to use them again is
    // refused. A call pending in the stream holds a reference of its own, so releasing this one
    // does not free the recording under the worker.
    if (!replayable)
    {
        recording->Release();
        return false;
    }
    if (outDisplayList)
        *outDisplayList = recording;
    else
        recording->Release();
    return true;
}

void GfxDeviceClient::UpdateSerialize()
{
    // Recording, every call is written; otherwise calls are written while the
    // worker thread drives the device.
    m_Serialize = m_RecordingDepth > 0 || WorkerOwnsDevice();
}

// Plays a recording as a command in the current stream, or on this thread when calls are not being
// written. Afterwards the client's copy of the fog and the shader flags is brought to where the
// recording leaves the device, since the single commands do not pass through the client again.
void GfxDeviceClient::CallRecording(GfxCommandRecording& recording)
{
    if (m_Serialize)
    {
        // In the main stream the reference is the pending replay's, which the
        // worker drops when the replay ends; in a recording it is the
        // recording's own, for all its replays.
        recording.AddRef();
        // The list lets the outer recording hold on to the ones it calls for as long as it exists.
        if (m_RecordingDepth > 0)
            m_Streams[m_RecordingDepth].calledRecordings.push_back(&recording);
        Writer().Write<kGfxCmd_CallRecording>(&recording);
        // Looked up here: the worker never reads a property sheet.
        recording.GetPatches().WritePatchValues(Writer());
    }
    else if (m_Worker)
    {
        // On this path nothing else is reading the bytes, so the fresh values are written into the
        // recording's own data, from offset 0 to its full size, before it runs.
        recording.GetPatches().ApplyPatchValues(recording.GetWritableData(), 0, recording.GetSize());
        m_Worker->CallImmediate(recording);
    }
    // A recording that did not touch the fog matches neither case, and the client's fog stays as
    // it was.
    if (recording.GetFogState() == GfxCommandRecording::kFogRecordedDisabled)
        m_BuiltinParamValues.GetWritableFogParams().mode = kFogDisabled;
    else if (recording.GetFogState() == GfxCommandRecording::kFogRecordedEnabled)
        m_BuiltinParamValues.GetWritableFogParams() = recording.GetCurrentFog();
    // If the recording did not set shaders its stage flags are merely inherited from the time it
    // was made, and copying them would overwrite the flags that hold now.
    if (recording.GetShadersSet())
        for (int stage = 0; stage < 6; ++stage)
            m_Streams[m_RecordingDepth].stageHasProgram[stage] = recording.GetShaderStages()[stage];
}

// Copies the bytes, so the level's buffer can be reset and used for the next recording straight
// away.
GfxCommandRecording::GfxCommandRecording(GfxDeviceClient& client, const void* data, uint32_t size)
    : m_Client(client)
    , m_Data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
{
}

GfxCommandRecording::~GfxCommandRecording()
{
    for (GfxCommandRecording* called : m_Called)
        called->Release();
}

// Gives the fog a replay would set now. The patches are applied to a copy of the struct as if it
// were the piece of the recording that starts at m_FogDataOffset: with an offset of 200, a patch
// at 200 plus the offset of start lands in fog.start. m_Fog itself keeps its recorded values.
GfxFogParams GfxCommandRecording::GetCurrentFog() const
{
    GfxFogParams fog = m_Fog;
    m_Patches.ApplyPatchValues(reinterpret_cast<uint8_t*>(&fog), m_FogDataOffset, sizeof(fog));
    return fog;
}

void GfxCommandRecording::Call()
{
    m_Client.CallRecording(*this);
}

// The flags are copied because the level that passes them in is reset soon after.
void GfxCommandRecording::SetShaderStages(bool shadersSet, const bool stages[6])
{
    m_ShadersSet = shadersSet;
    for (int stage = 0; stage < 6; ++stage)
        m_Stages[stage] = stages[stage];
}

// ---------------------------------------------------------------------------
// Compute. Programs and constant buffers are the client's cells, filled by
// whoever creates the real objects; data, programs and buffers cannot be
// replayed from a recording.

namespace
{
// Handles given out by this client hold client cells, so a handle that came from the real device
// must not be passed here. Null gives a null cell.
ClientComputeProgram* ToCell(ComputeProgramHandle program)
{
    return static_cast<ClientComputeProgram*>(program.object);
}

ClientConstantBuffer* ToCell(ConstantBufferHandle buffer)
{
    return static_cast<ClientConstantBuffer*>(buffer.object);
}

// The real handles behind cells; null cells stay null.
std::vector<ConstantBufferHandle> RealBuffers(unsigned count, const ConstantBufferHandle* cells)
{
    std::vector<ConstantBufferHandle> real(count);
    for (unsigned i = 0; i < count; ++i)
        if (const ClientConstantBuffer* cell = ToCell(cells[i]))
            real[i] = cell->realBuffer;
    return real;
}

// Sizes above what a command carries are refused; none is that large.
bool FitsCommand(size_t size)
{
    // 0x7FFFFFFF is the largest int, and callers cast the size to int for BulkSize afterwards.
    // 2147483647 passes; one more would turn negative in that cast and is refused.
    if (size <= 0x7FFFFFFFu)
        return true;
    ErrorString("Compute data larger than 2 GB cannot be sent to the device");
    return false;
}

// An empty array writes nothing, so the reader has to skip it by its count. Elements of 8 bytes,
// such as cell pointers on a 64-bit platform, are aligned to 8 and others to 4; four such pointers
// make a block of 32 bytes.
void WriteArray(GfxCommandWriter& writer, const void* values, unsigned count, uint32_t elementSize)
{
    if (count > 0)
        writer.WriteBlock(values, count * elementSize, elementSize == 8 ? 8u : 4u);
}
} // namespace

void GfxDeviceClient::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size)
{
    if (!m_Serialize)
        return m_RealDevice->SetComputeBufferData(buffer, data, size);
    // Tested before the cast to int below. The direct path passes the full size_t and has no such
    // limit.
    if (!FitsCommand(size))
        return;
    MarkNotReplayable();
    const int sent = BulkSize(data, static_cast<int>(size));
    Writer().Write<kGfxCmd_SetComputeBufferData>({buffer, static_cast<uint32_t>(sent)});
    WriteBulk(data, sent);
    Submit();
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size)
{
    // The answer cannot come back through a recording: recording, it is read now.
    if (!WorkerOwnsDevice() || m_RecordingDepth > 0)
        return OnRealDevice([&](GfxDevice& real) { real.GetComputeBufferData(buffer, dest, size); });
    // When the size is refused, dest is left as it was.
    if (!FitsCommand(size))
        return;
    GfxCommandWriter& writer = *m_Streams[0].writer;
    // The worker writes straight into dest, so the memory must stay valid until the signal
    // arrives.
    writer.Write<kGfxCmd_GetComputeBufferData>({dest, buffer, static_cast<uint32_t>(size)});
    writer.Submit();
    m_Worker->WaitForSignal();
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset)
{
    if (!m_Serialize)
        return m_RealDevice->CopyComputeBufferCount(source, destination, destOffset);
    Writer().Write<kGfxCmd_CopyComputeBufferCount>({source, destination, destOffset});
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    if (!m_Serialize)
        return m_RealDevice->SetRandomWriteTargetTexture(index, texture);
    Writer().Write<kGfxCmd_SetRandomWriteTargetTexture>({index, texture});
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    if (!m_Serialize)
        return m_RealDevice->SetRandomWriteTargetBuffer(index, buffer);
    Writer().Write<kGfxCmd_SetRandomWriteTargetBuffer>({index, buffer});
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    if (!m_Serialize)
        return m_RealDevice->ClearRandomWriteTargets();
    Writer().Write<kGfxCmd_ClearRandomWriteTargets>();
}

ComputeProgramHandle GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    // The handle refers to a cell that can be used in commands straight away; the real program is
    // put into it now or when the command is carried out.
    auto* cell = new ClientComputeProgram;
    ComputeProgramHandle handle;
    handle.object = cell;
    if (!m_Serialize)
    {
        cell->realProgram = m_RealDevice->CreateComputeProgram(code, codeSize);
        return handle;
    }
    // The size is checked before it is cast. Code that is missing or too large sends a size of 0,
    // and the caller still gets a handle.
    const int sent = FitsCommand(codeSize) ? BulkSize(code, static_cast<int>(codeSize)) : 0;
    MarkNotReplayable();
    Writer().Write<kGfxCmd_CreateComputeProgram>({cell, static_cast<uint32_t>(sent)});
    WriteBulk(code, sent);
    Submit();
    return handle;
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgramHandle& program)
{
    ClientComputeProgram* cell = ToCell(program);
    program = ComputeProgramHandle();
    if (!cell)
        return;
    // The cell is not deleted on this path, since dispatches written earlier may still point to
    // it.
    if (m_Serialize)
    {
        MarkNotReplayable();
        return void(Writer().Write<kGfxCmd_DestroyComputeProgram>(cell));
    }
    m_RealDevice->DestroyComputeProgram(cell->realProgram);
    delete cell;
}

// Makes one cell for each buffer and returns them in outCBs, which must have room for count
// handles. Real buffers go into the cells now, or later through the list of cell addresses that
// follows the command.
void GfxDeviceClient::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs)
{
    std::vector<ClientConstantBuffer*> cells(count);
    for (unsigned i = 0; i < count; ++i)
    {
        cells[i] = new ClientConstantBuffer;
        cells[i]->size = sizes[i];
        outCBs[i].object = cells[i];
    }
    if (!m_Serialize)
    {
        std::vector<ConstantBufferHandle> real(count);
        m_RealDevice->CreateComputeConstantBuffers(count, sizes, real.data());
        for (unsigned i = 0; i < count; ++i)
            cells[i]->realBuffer = real[i];
        return;
    }
    MarkNotReplayable();
    Writer().Write<kGfxCmd_CreateComputeConstantBuffers>({count});
    WriteArray(Writer(), cells.data(), count, sizeof(ClientConstantBuffer*));
}

// Clears the caller's handles first, on both paths. Null entries are allowed and stay null in the
// list. The cells are deleted here only when nothing in a stream can refer to them.
void GfxDeviceClient::DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs)
{
    std::vector<ClientConstantBuffer*> cells(count);
    for (unsigned i = 0; i < count; ++i)
    {
        cells[i] = ToCell(cbs[i]);
        cbs[i] = ConstantBufferHandle();
    }
    if (m_Serialize)
    {
        MarkNotReplayable();
        Writer().Write<kGfxCmd_DestroyComputeConstantBuffers>({count});
        WriteArray(Writer(), cells.data(), count, sizeof(ClientConstantBuffer*));
        return;
    }
    // The real handles are taken out of the cells before the cells are deleted below.
    std::vector<ConstantBufferHandle> real(count);
    for (unsigned i = 0; i < count; ++i)
        if (cells[i])
            real[i] = cells[i]->realBuffer;
    for (ClientConstantBuffer* cell : cells)
        delete cell;
    m_RealDevice->DestroyComputeConstantBuffers(count, real.data());
}

void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    if (!m_Serialize)
        return m_RealDevice->CreateComputeBuffer(buffer, count, stride, flags);
    MarkNotReplayable();
    Writer().Write<kGfxCmd_CreateComputeBuffer>({buffer, flags, count, stride});
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID buffer)
{
    // 0 stands for no buffer, so there is nothing to destroy.
    if (buffer == 0)
        return;
    if (!m_Serialize)
        return m_RealDevice->DestroyComputeBuffer(buffer);
    MarkNotReplayable();
    Writer().Write<kGfxCmd_DestroyComputeBuffer>(buffer);
}

// On the stream path the command is followed by the cells, sizes, offsets and bind points, each
// with count entries, and then by the data. The reader has only count and the byte size to go by,
// so the order is fixed.
void GfxDeviceClient::UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                                   size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                                   const uint32_t* cbOffsets, const int* bindPoints)
{
    if (!m_Serialize)
    {
        // The real device knows nothing of the cells, so it is given a list of the buffers behind
        // them, with empty handles where a cell is null.
        std::vector<ConstantBufferHandle> real = RealBuffers(count, cbs);
        return m_RealDevice->UpdateComputeConstantBuffers(count, real.data(), cbDirty, dataSize, data, cbSizes,
                                                          cbOffsets, bindPoints);
    }
    if (!FitsCommand(dataSize))
        return;
    std::vector<ClientConstantBuffer*> cells(count);
    for (unsigned i = 0; i < count; ++i)
        cells[i] = ToCell(cbs[i]);
    const int sent = BulkSize(data, static_cast<int>(dataSize));
    GfxCommandWriter& writer = Writer();
    writer.Write<kGfxCmd_UpdateComputeConstantBuffers>({count, cbDirty, static_cast<uint32_t>(sent)});
    WriteArray(writer, cells.data(), count, sizeof(ClientConstantBuffer*));
    WriteArray(writer, cbSizes, count, 4);
    WriteArray(writer, cbOffsets, count, 4);
    WriteArray(writer, bindPoints, count, 4);
    WriteBulk(data, sent);
    Submit();
}

// One command holds the four counts, and up to eight arrays follow in the order written here. Two
// textures and one sampler send 8, 8 and 4 bytes and nothing for the buffers. The element size of
// 4 requires the texture and buffer identifiers to be 32-bit values.
void GfxDeviceClient::UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                             unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                             const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                             const unsigned* inBufferCounterOffsets, unsigned outBufferCount,
                                             const ComputeBufferID* outBuffers, const int* outBufferBindPoints)
{
    if (!m_Serialize)
        return m_RealDevice->UpdateComputeResources(texCount, textures, texBindPoints, samplerCount, samplers,
                                                    inBufferCount, inBuffers, inBufferBindPoints,
                                                    inBufferCounterOffsets, outBufferCount, outBuffers,
                                                    outBufferBindPoints);
    GfxCommandWriter& writer = Writer();
    writer.Write<kGfxCmd_UpdateComputeResources>({texCount, samplerCount, inBufferCount, outBufferCount});
    WriteArray(writer, textures, texCount, 4);
    WriteArray(writer, texBindPoints, texCount, 4);
    WriteArray(writer, samplers, samplerCount, 4);
    WriteArray(writer, inBuffers, inBufferCount, 4);
    WriteArray(writer, inBufferBindPoints, inBufferCount, 4);
    WriteArray(writer, inBufferCounterOffsets, inBufferCount, 4);
    WriteArray(writer, outBuffers, outBufferCount, 4);
    WriteArray(writer, outBufferBindPoints, outBufferCount, 4);
}

// Sends the cell and not the real program, which may not exist yet on this thread. A null program
// is passed on as a null cell or an empty handle.
void GfxDeviceClient::DispatchComputeProgram(ComputeProgramHandle program, unsigned threadGroupsX,
                                             unsigned threadGroupsY, unsigned threadGroupsZ)
{
    ClientComputeProgram* cell = ToCell(program);
    if (!m_Serialize)
        return m_RealDevice->DispatchComputeProgram(cell ? cell->realProgram : ComputeProgramHandle(), threadGroupsX,
                                                    threadGroupsY, threadGroupsZ);
    Writer().Write<kGfxCmd_DispatchComputeProgram>({cell, threadGroupsX, threadGroupsY, threadGroupsZ});
}

void GfxDeviceClient::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer,
                                               uint32_t argsOffset)
{
    if (!m_Serialize)
        return m_RealDevice->DrawNullGeometryIndirect(topology, argsBuffer, argsOffset);
    Writer().Write<kGfxCmd_DrawNullGeometryIndirect>({static_cast<int32_t>(topology), argsBuffer, argsOffset});
}
