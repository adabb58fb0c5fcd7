#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Semaphore.h"

#include <cstdint>

namespace
{
// 16 rather than 4: offsets aligned to 8 or 16 in the stream (pointers, SIMD
// values) must be aligned in memory too.
constexpr int kStorageAlignment = 16;
// Pauses a reader out of data looks for the writer's next submit before it
// sleeps: a few microseconds.
constexpr int kReaderSpins = 128;

inline void FullFence()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// A side publishes its position before its wrap count, and the other side
// reads the wrap count first. Read without the lock (caller memory has none),
// a pair caught halfway only ever yields a smaller end than the true one.
inline void Publish(RingBufferState& state, uint32_t position, uint32_t wrapCount)
{
    __atomic_store_n(&state.publishedPosition, position, __ATOMIC_RELEASE);
    __atomic_store_n(&state.publishedWrapCount, wrapCount, __ATOMIC_RELEASE);
}

inline void LoadPublished(const RingBufferState& state, uint32_t& position, uint32_t& wrapCount)
{
    wrapCount = __atomic_load_n(&state.publishedWrapCount, __ATOMIC_ACQUIRE);
    position = __atomic_load_n(&state.publishedPosition, __ATOMIC_ACQUIRE);
}

// The writer may fill up to the reader's published position once it is a lap ahead.
inline uint32_t WriterEnd(uint32_t writerWrap, uint32_t readerPosition, uint32_t readerWrap, uint32_t storageSize)
{
    if (writerWrap == readerWrap)
        return storageSize;
    if (writerWrap == readerWrap + 1)
        return readerPosition;
    return 0;
}

inline uint32_t ReaderEnd(uint32_t readerWrap, uint32_t writerPosition, uint32_t writerWrap, uint32_t storageSize)
{
    if (writerWrap == readerWrap)
        return writerPosition;
    if (writerWrap == readerWrap + 1)
        return storageSize;
    return 0;
}

// Clears a waiting flag that is raised and wakes its side; only one of the
// racing wakers succeeds, so one wait gets exactly one signal.
inline void WakeIfWaiting(int& flag, Semaphore* semaphore)
{
    int expected = 1;
    if (__atomic_load_n(&flag, __ATOMIC_SEQ_CST) == 1 &&
        __atomic_compare_exchange_n(&flag, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        semaphore->Signal();
}

inline double SecondsSince(uint64_t startTicks)
{
    return static_cast<double>(TicksToNanoseconds(GetElapsedTicks(startTicks))) * 1e-9;
}

// A range that runs past the end of the storage starts over at 0 in the next lap.
inline void WrapRange(uint64_t& start, uint64_t& end, uint32_t& wrapCount, uint32_t storageSize)
{
    if (end > storageSize)
    {
        end -= start;
        start = 0;
        ++wrapCount;
    }
}
} // namespace

void CrossThreadRingBuffer::SleepUntilOtherSideMoves(const RingBufferState& other, uint32_t seenPosition,
                                                     uint32_t seenWrap, int& waiting, Semaphore* semaphore,
                                                     int& otherWaiting, Semaphore* otherSemaphore, double& waitTime)
{
    __atomic_store_n(&waiting, 1, __ATOMIC_SEQ_CST);
    FullFence();
    UnlockIfThreaded();
    uint32_t nowPosition, nowWrap;
    LoadPublished(other, nowPosition, nowWrap);
    if (nowPosition != seenPosition || nowWrap != seenWrap)
        WakeIfWaiting(waiting, semaphore);  // the wait below returns at once
    // The other side may be asleep on what this side has published: never both sleep.
    WakeIfWaiting(otherWaiting, otherSemaphore);
    const uint64_t waitStart = GetPerformanceTicks();
    semaphore->WaitForSignal();
    waitTime += SecondsSince(waitStart);
    LockIfThreaded();
}

CrossThreadRingBuffer::CrossThreadRingBuffer()
    : m_Mode(kRingBufferReadOnly)
    , m_Storage(nullptr)
    , m_StorageSize(0)
    , m_GrowStep(kDefaultGrowStep)
    , m_ReaderState(&m_Reader.state)
    , m_WriterState(&m_Writer.state)
    , m_Lock(nullptr)
    , m_WriterSemaphore(nullptr)
    , m_ReaderSemaphore(nullptr)
    , m_WriterWaiting(0)
    , m_ReaderWaiting(0)
    , m_OwnsStorage(false)
    , m_Reader()
    , m_Writer()
    , m_ReleasableMark()
{
}

void CrossThreadRingBuffer::InitializeStates(RingBufferState* reader, RingBufferState* writer)
{
    m_ReaderState = reader;
    m_WriterState = writer;
    ResetPositions();
}

bool CrossThreadRingBuffer::CreateSynchronization()
{
    m_Lock = ZARVO_NEW(Mutex, kMemUtility)();
    m_WriterSemaphore = ZARVO_NEW(Semaphore, kMemUtility)();
    m_ReaderSemaphore = ZARVO_NEW(Semaphore, kMemUtility)();
    return m_Lock && m_WriterSemaphore && m_ReaderSemaphore;
}

bool CrossThreadRingBuffer::Create(RingBufferMode mode, uint32_t size)
{
    Destroy();
    m_Mode = mode;
    if (size > 0)
    {
        m_Storage = static_cast<uint8_t*>(ZARVO_MALLOC_ALIGNED(kMemUtility, size, kStorageAlignment));
        if (!m_Storage)
        {
            Destroy();
            return false;
        }
        m_OwnsStorage = true;
        m_StorageSize = size;
    }
    InitializeStates(&m_Reader.state, &m_Writer.state);
    if (mode == kRingBufferThreaded && !CreateSynchronization())
    {
        Destroy();
        return false;
    }
    return true;
}

bool CrossThreadRingBuffer::CreateInMemory(RingBufferMode mode, uint32_t memorySize, void* memory)
{
    return UseMemoryBlock(mode, memorySize, memory, true);
}

bool CrossThreadRingBuffer::AttachInMemory(RingBufferMode mode, uint32_t memorySize, void* memory)
{
    return UseMemoryBlock(mode, memorySize, memory, false);
}

bool CrossThreadRingBuffer::UseMemoryBlock(RingBufferMode mode, uint32_t memorySize, void* memory, bool initialize)
{
    Destroy();
    if (!memory || memorySize < kInMemoryHeaderSize || (reinterpret_cast<uintptr_t>(memory) & 3u) != 0)
    {
        ErrorString(Format("CrossThreadRingBuffer: a memory block needs %u bytes, 4-byte aligned, for its states "
                           "(given %u bytes at %p)",
                           kInMemoryHeaderSize, memorySize, memory));
        return false;
    }
    m_Mode = mode;
    uint8_t* block = static_cast<uint8_t*>(memory);
    m_Storage = block + kInMemoryHeaderSize;
    m_StorageSize = memorySize - kInMemoryHeaderSize;
    m_ReaderState = reinterpret_cast<RingBufferState*>(block);
    m_WriterState = reinterpret_cast<RingBufferState*>(block + sizeof(RingBufferState));
    if (initialize)
        ResetPositions();
    if (mode == kRingBufferThreaded && !CreateSynchronization())
    {
        Destroy();
        return false;
    }
    return true;
}

bool CrossThreadRingBuffer::CreateReadOnly(const void* data, uint32_t size)
{
    Destroy();
    m_Mode = kRingBufferReadOnly;
    // Never written through: the writer of a read-only buffer is refused.
    m_Storage = static_cast<uint8_t*>(const_cast<void*>(data));
    m_StorageSize = data ? size : 0;
    InitializeStates(&m_Reader.state, &m_Writer.state);
    m_ReaderState->end = m_StorageSize;
    m_WriterState->end = 0;
    return true;
}

void CrossThreadRingBuffer::ResetPositions()
{
    // Word by word and atomic: in a shared block the other side may already
    // be polling the published words.
    for (RingBufferState* state : {m_ReaderState, m_WriterState})
    {
        uint32_t* words = reinterpret_cast<uint32_t*>(state);
        for (size_t i = 0; i < sizeof(RingBufferState) / sizeof(uint32_t); ++i)
            __atomic_store_n(&words[i], 0u, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&m_WriterState->end, m_StorageSize, __ATOMIC_RELEASE);
    m_ReleasableMark = {};
}

bool CrossThreadRingBuffer::HasPublishedData() const
{
    uint32_t position, wrapCount;
    LoadPublished(*m_WriterState, position, wrapCount);
    return position != __atomic_load_n(&m_ReaderState->position, __ATOMIC_RELAXED) ||
           wrapCount != __atomic_load_n(&m_ReaderState->wrapCount, __ATOMIC_RELAXED);
}

bool CrossThreadRingBuffer::IsAllReleased() const
{
    uint32_t position, wrapCount;
    LoadPublished(*m_ReaderState, position, wrapCount);
    return position == __atomic_load_n(&m_WriterState->position, __ATOMIC_RELAXED) &&
           wrapCount == __atomic_load_n(&m_WriterState->wrapCount, __ATOMIC_RELAXED);
}

void CrossThreadRingBuffer::Destroy()
{
    if (m_OwnsStorage)
        ZARVO_FREE(m_Storage, kMemUtility);
    ZARVO_DELETE(m_Lock, kMemUtility);
    ZARVO_DELETE(m_WriterSemaphore, kMemUtility);
    ZARVO_DELETE(m_ReaderSemaphore, kMemUtility);
    m_Mode = kRingBufferReadOnly;
    m_Storage = nullptr;
    m_StorageSize = 0;
    m_GrowStep = kDefaultGrowStep;
    // A caller's block keeps its states: only the buffer's own are cleared.
    m_Reader = Side();
    m_Writer = Side();
    m_ReleasableMark = {};
    m_ReaderState = &m_Reader.state;
    m_WriterState = &m_Writer.state;
    m_Lock = nullptr;
    m_WriterSemaphore = nullptr;
    m_ReaderSemaphore = nullptr;
    m_WriterWaiting = 0;
    m_ReaderWaiting = 0;
    m_OwnsStorage = false;
}

uint32_t CrossThreadRingBuffer::GetCurrentSize() const
{
    return m_Mode == kRingBufferGrowable ? m_WriterState->position : m_StorageSize;
}

void CrossThreadRingBuffer::LockIfThreaded()
{
    if (m_Lock)
        m_Lock->Lock();
}

void CrossThreadRingBuffer::UnlockIfThreaded()
{
    if (m_Lock)
        m_Lock->Unlock();
}

bool CrossThreadRingBuffer::Grow(uint64_t start, uint64_t end)
{
    const uint64_t step = end - start > m_GrowStep ? end - start : m_GrowStep;
    uint64_t newSize = m_StorageSize + step;
    // The aligned start may lie past the old end: the whole range must fit.
    if (newSize < end)
        newSize = end;
    if (newSize > UINT32_MAX)
    {
        ErrorString(Format("CrossThreadRingBuffer: cannot grow a buffer of %u bytes past 4 GiB", m_StorageSize));
        return false;
    }
    uint8_t* storage;
    if (m_OwnsStorage)
    {
        storage = static_cast<uint8_t*>(ZARVO_REALLOC_ALIGNED(kMemUtility, m_Storage, newSize, kStorageAlignment));
    }
    else
    {
        // The caller's block is never reallocated: the data moves into one of our own.
        storage = static_cast<uint8_t*>(ZARVO_MALLOC_ALIGNED(kMemUtility, newSize, kStorageAlignment));
        if (storage && m_StorageSize > 0)
            std::memcpy(storage, m_Storage, m_StorageSize);
    }
    if (!storage)
        return false;  // reported by the memory manager; the old storage stays
    m_Storage = storage;
    m_OwnsStorage = true;
    m_StorageSize = static_cast<uint32_t>(newSize);
    m_WriterState->end = m_StorageSize;
    return true;
}

bool CrossThreadRingBuffer::HandleWriteOverflow(uint64_t& start, uint64_t& end)
{
    if (m_Mode == kRingBufferGrowable)
        return Grow(start, end);
    if (m_Mode == kRingBufferReadOnly)
    {
        ErrorString("CrossThreadRingBuffer: a read-only buffer cannot be written");
        return false;
    }
    if (end - start > m_StorageSize)
    {
        ErrorString(Format("CrossThreadRingBuffer: %llu bytes cannot fit into a ring of %u bytes",
                           static_cast<unsigned long long>(end - start), m_StorageSize));
        return false;
    }

    RingBufferState& writer = *m_WriterState;
    uint64_t newStart = start;
    uint64_t newEnd = end;
    uint32_t wrapCount = writer.wrapCount;
    WrapRange(newStart, newEnd, wrapCount, m_StorageSize);

    LockIfThreaded();
    bool handedOver = false;
    for (;;)
    {
        uint32_t readerPosition, readerWrap;
        LoadPublished(*m_ReaderState, readerPosition, readerWrap);
        const uint32_t writerEnd = WriterEnd(wrapCount, readerPosition, readerWrap, m_StorageSize);
        if (writerEnd >= newEnd)
        {
            writer.wrapCount = wrapCount;
            writer.end = writerEnd;
            start = newStart;
            end = newEnd;
            UnlockIfThreaded();
            return true;
        }
        if (!m_WriterSemaphore)
        {
            UnlockIfThreaded();
            // Nothing to wait on: the caller may try again once the reader has released.
            ErrorString(Format("CrossThreadRingBuffer: no room for %llu bytes, and a buffer of mode %d cannot wait "
                               "for its reader",
                               static_cast<unsigned long long>(newEnd - newStart), static_cast<int>(m_Mode)));
            return false;
        }
        if (!handedOver && (writer.publishedPosition != writer.position || writer.publishedWrapCount != writer.wrapCount))
        {
            // The room may be held by what this side wrote and has not submitted:
            // a reader waiting for it would wait on this side for good. What was
            // asked for before this range is written by now, so it goes over first.
            handedOver = true;
            UnlockIfThreaded();
            WriteSubmitData();
            LockIfThreaded();
            continue;
        }

        SleepUntilOtherSideMoves(*m_ReaderState, readerPosition, readerWrap, m_WriterWaiting, m_WriterSemaphore,
                                 m_ReaderWaiting, m_ReaderSemaphore, m_Writer.waitTime);
    }
}

bool CrossThreadRingBuffer::HandleReadOverflow(uint64_t& start, uint64_t& end)
{
    if (end - start > m_StorageSize)
    {
        ErrorString(Format("CrossThreadRingBuffer: %llu bytes cannot be read from a buffer of %u bytes",
                           static_cast<unsigned long long>(end - start), m_StorageSize));
        return false;
    }

    RingBufferState& reader = *m_ReaderState;
    uint64_t newStart = start;
    uint64_t newEnd = end;
    uint32_t wrapCount = reader.wrapCount;
    WrapRange(newStart, newEnd, wrapCount, m_StorageSize);

    LockIfThreaded();
    bool spun = false;
    for (;;)
    {
        uint32_t writerPosition, writerWrap;
        if (m_Mode == kRingBufferReadOnly)
        {
            // Nobody writes: all of the data is there from the start.
            writerPosition = m_StorageSize;
            writerWrap = 0;
        }
        else
        {
            LoadPublished(*m_WriterState, writerPosition, writerWrap);
        }
        const uint32_t readerEnd = ReaderEnd(wrapCount, writerPosition, writerWrap, m_StorageSize);
        if (readerEnd >= newEnd)
        {
            reader.wrapCount = wrapCount;
            reader.end = readerEnd;
            start = newStart;
            end = newEnd;
            UnlockIfThreaded();
            return true;
        }
        if (!m_ReaderSemaphore)
        {
            UnlockIfThreaded();
            ErrorString(Format("CrossThreadRingBuffer: %llu bytes are not there to read, and a buffer of mode %d "
                               "cannot wait for its writer",
                               static_cast<unsigned long long>(newEnd - newStart), static_cast<int>(m_Mode)));
            return false;
        }

        if (m_ReleasableMark.marked)
        {
            // Published under the lock, before the writer is woken below.
            m_ReleasableMark.marked = false;
            Publish(reader, m_ReleasableMark.position, m_ReleasableMark.wrapCount);
            ++m_Reader.publishCount;
            WakeIfWaiting(m_WriterWaiting, m_WriterSemaphore);
        }
        if (!spun)
        {
            // The writer most often submits again within microseconds (the
            // next draw): looking for a moment costs far less than a sleep,
            // whose wake-up the writer would pay for with a system call.
            spun = true;
            UnlockIfThreaded();
            const uint64_t spinStart = GetPerformanceTicks();
            for (int i = 0; i < kReaderSpins; ++i)
            {
                __builtin_ia32_pause();
                uint32_t nowPosition, nowWrap;
                LoadPublished(*m_WriterState, nowPosition, nowWrap);
                if (nowPosition != writerPosition || nowWrap != writerWrap)
                    break;
            }
            m_Reader.waitTime += SecondsSince(spinStart);
            LockIfThreaded();
            continue;
        }
        SleepUntilOtherSideMoves(*m_WriterState, writerPosition, writerWrap, m_ReaderWaiting, m_ReaderSemaphore,
                                 m_WriterWaiting, m_WriterSemaphore, m_Reader.waitTime);
    }
}

void CrossThreadRingBuffer::WriteSubmitData()
{
    FullFence();
    RingBufferState& writer = *m_WriterState;
    if (writer.publishedWrapCount == writer.wrapCount)
    {
        __atomic_store_n(&writer.publishedPosition, writer.position, __ATOMIC_RELEASE);
    }
    else
    {
        LockIfThreaded();
        Publish(writer, writer.position, writer.wrapCount);
        UnlockIfThreaded();
    }
    FullFence();
    if (m_ReaderSemaphore)
        WakeIfWaiting(m_ReaderWaiting, m_ReaderSemaphore);
    ++m_Writer.publishCount;
}

void CrossThreadRingBuffer::ReadReleaseData()
{
    // A mark behind the position published now must never move it back.
    m_ReleasableMark.marked = false;
    FullFence();
    RingBufferState& reader = *m_ReaderState;
    if (reader.publishedWrapCount == reader.wrapCount)
    {
        __atomic_store_n(&reader.publishedPosition, reader.position, __ATOMIC_RELEASE);
    }
    else
    {
        LockIfThreaded();
        Publish(reader, reader.position, reader.wrapCount);
        UnlockIfThreaded();
    }
    FullFence();
    if (m_WriterSemaphore)
        WakeIfWaiting(m_WriterWaiting, m_WriterSemaphore);
    ++m_Reader.publishCount;
}

bool CrossThreadRingBuffer::WriteStreamingData(const void* source, uint32_t size, uint32_t alignment,
                                               uint32_t chunkSize)
{
    if (chunkSize == 0 && size > 0)
    {
        ErrorString("CrossThreadRingBuffer: streaming needs a chunk size above 0");
        return false;
    }
    if (!WriteValueType<uint32_t>(size))
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    for (uint64_t offset = 0; offset < size; offset += chunkSize)
    {
        const uint32_t count = static_cast<uint32_t>(size - offset < chunkSize ? size - offset : chunkSize);
        void* chunk = GetWritePointer(count, alignment);
        if (!chunk)
            return false;
        std::memcpy(chunk, bytes + offset, count);
        if (!WriteValueType<uint32_t>(kStreamingMarker))
            return false;
        WriteSubmitData();
    }
    WriteSubmitData();
    return true;
}

bool CrossThreadRingBuffer::ReadStreamingData(void* destination, uint32_t size, uint32_t alignment,
                                              uint32_t chunkSize)
{
    if (chunkSize == 0 && size > 0)
    {
        ErrorString("CrossThreadRingBuffer: streaming needs a chunk size above 0");
        return false;
    }
    if (!GetReadPointer(sizeof(uint32_t), kValueAlignment))
        return false;
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    for (uint64_t offset = 0; offset < size; offset += chunkSize)
    {
        const uint32_t count = static_cast<uint32_t>(size - offset < chunkSize ? size - offset : chunkSize);
        const void* chunk = GetReadPointer(count, alignment);
        if (!chunk)
            return false;
        if (bytes)
            std::memcpy(bytes + offset, chunk, count);
        if (!GetReadPointer(sizeof(uint32_t), kValueAlignment))
            return false;
        ReadReleaseData();
    }
    return true;
}
