#pragma once
// CrossThreadRingBuffer: a byte stream from one writing thread to one reading
// thread, with no lock on the common path. The threaded graphics device
// streams its commands through one; the same type also records a command
// stream in a growable buffer, or reads data that already exists.
//
//   ring.Create(kRingBufferThreaded, 1 << 20);
//   // writer thread
//   ring.WriteValueType<uint32_t>(kCommandDraw);
//   memcpy(ring.GetWritePointer(size, 4), data, size);
//   ring.WriteSubmitData();                             // the reader may see it now
//   // reader thread
//   uint32_t command;
//   ring.ReadValueType(command);
//   const void* data = ring.GetReadPointer(size, 4);
//   ...
//   ring.ReadReleaseData();                             // the writer may reuse the space
//
// The contract: the reader asks for exactly the sizes and alignments the
// writer wrote, in the same order, so that both wrap around the end of the
// storage at the same points, and the writer fills each range before it asks
// for the next. A side that runs out of space or data waits for the other side
// to submit or release (mode 0 only); a writer out of space first submits what
// it has written, so that a stretch of small writes longer than the ring
// between two submits never leaves both sides waiting on each other. Modes that have nothing
// to wait on (read-only, growable, caller memory) log an error and return null
// instead, leaving the side's position as it was; a range larger than the
// storage of a ring can never fit and fails the same way.

#include <cstdint>
#include <cstring>

enum RingBufferMode
{
    kRingBufferThreaded = 0,  // writer and reader threads; owns a lock and two semaphores
    kRingBufferReadOnly = 1,  // a reader over the caller's data
    kRingBufferGrowable = 2,  // one thread; the storage grows as it is written
    kRingBufferInMemory = 3,  // a ring in a caller's memory block, states included; nothing to wait on
};

// One side's state: five 32-bit words, laid out as in a caller's memory block.
struct RingBufferState
{
    uint32_t position;            // the side's offset into the storage
    uint32_t end;                 // how far the side may go without asking
    uint32_t wrapCount;           // how often the side wrapped to offset 0
    uint32_t publishedPosition;   // the position the other side sees
    uint32_t publishedWrapCount;  // the wrap count the other side sees
};
static_assert(sizeof(RingBufferState) == 20, "the states of a caller's memory block are 20 bytes each");

class Mutex;
class Semaphore;

class CrossThreadRingBuffer
{
public:
    static constexpr uint32_t kDefaultGrowStep = 8192;
    // A caller's memory block starts with the reader's and the writer's state.
    static constexpr uint32_t kInMemoryHeaderSize = 2 * sizeof(RingBufferState);
    // Written after every chunk of streamed data.
    static constexpr uint32_t kStreamingMarker = 1234;
    // Values, pointers and sizes in a command stream are aligned to at least this.
    static constexpr uint32_t kValueAlignment = 4;

    // Empty: read-only with no storage.
    CrossThreadRingBuffer();
    ~CrossThreadRingBuffer() { Destroy(); }
    CrossThreadRingBuffer(const CrossThreadRingBuffer&) = delete;
    CrossThreadRingBuffer& operator=(const CrossThreadRingBuffer&) = delete;

    // Storage of the given size owned by the buffer. False when it cannot be allocated.
    bool Create(RingBufferMode mode, uint32_t size);
    // Lays the two states and the storage into the caller's block (4-byte
    // aligned, at least 40 bytes): the storage is memorySize - 40 bytes from
    // byte 40 on. The block stays the caller's.
    bool CreateInMemory(RingBufferMode mode, uint32_t memorySize, void* memory);
    // The other side of a block another buffer laid out (CreateInMemory), in
    // this or another process: its states are taken as they stand.
    bool AttachInMemory(RingBufferMode mode, uint32_t memorySize, void* memory);
    // Reads the caller's data, which must outlive the buffer and is never written.
    bool CreateReadOnly(const void* data, uint32_t size);
    // Restarts an idle buffer at offset 0.
    void ResetPositions();
    // Frees what the buffer allocated and returns to the empty state.
    void Destroy();

    RingBufferMode GetMode() const { return m_Mode; }
    // In a growable buffer the bytes written, otherwise the storage size.
    uint32_t GetCurrentSize() const;
    uint32_t GetStorageSize() const { return m_StorageSize; }
    const void* GetStorage() const { return m_Storage; }

    // Reserves the next size bytes of the stream at an offset aligned to
    // alignment (a power of two) and returns their address; null on failure.
    void* GetWritePointer(uint32_t size, uint32_t alignment)
    {
        RingBufferState& state = *m_WriterState;
        const uint64_t mask = alignment - 1u;
        uint64_t start = (state.position + mask) & ~mask;
        uint64_t end = (start + size + mask) & ~mask;
        if (end > state.end && !HandleWriteOverflow(start, end))
            return nullptr;
        state.position = static_cast<uint32_t>(end);
        return m_Storage + start;
    }
    const void* GetReadPointer(uint32_t size, uint32_t alignment)
    {
        RingBufferState& state = *m_ReaderState;
        const uint64_t mask = alignment - 1u;
        uint64_t start = (state.position + mask) & ~mask;
        uint64_t end = (start + size + mask) & ~mask;
        if (end > state.end && !HandleReadOverflow(start, end))
            return nullptr;
        state.position = static_cast<uint32_t>(end);
        return m_Storage + start;
    }

    // For a side with nothing to wait on (caller memory another thread or
    // process shares) to poll, from its own thread: whether the writer
    // published data this reader has not read, and whether the reader has
    // released all this writer wrote.
    bool HasPublishedData() const;
    bool IsAllReleased() const;

    // Makes everything written so far visible to the reader.
    void WriteSubmitData();
    // Called by the reader where everything read so far is done with (before
    // a command's id): should it then have to wait for data, it first returns
    // the space up to here. Otherwise a run of items the reader never
    // released, longer than the ring, would leave the writer waiting for room
    // and the reader waiting for the data behind it.
    void MarkReadReleasable()
    {
        m_ReleasableMark.position = m_ReaderState->position;
        m_ReleasableMark.wrapCount = m_ReaderState->wrapCount;
        m_ReleasableMark.marked = true;
    }
    // Hands everything read so far back to the writer.
    void ReadReleaseData();

    // Called when a reserved range [start, end) passes the side's end: grows,
    // wraps or waits, and may move the range. False when it cannot be served.
    bool HandleWriteOverflow(uint64_t& start, uint64_t& end);
    bool HandleReadOverflow(uint64_t& start, uint64_t& end);

    // Moves a block larger than the ring through it in chunks of at most
    // chunkSize bytes (no more than the storage size), each submitted or
    // released on its own so that both threads keep running. The reader passes
    // the same size, alignment and chunk size; a null destination skips the data.
    bool WriteStreamingData(const void* source, uint32_t size, uint32_t alignment, uint32_t chunkSize);
    bool ReadStreamingData(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize);

    // One plain value, aligned to at least kValueAlignment.
    template <typename T>
    bool WriteValueType(const T& value)
    {
        void* p = GetWritePointer(sizeof(T), ValueAlignment<T>());
        if (!p)
            return false;
        std::memcpy(p, &value, sizeof(T));
        return true;
    }
    template <typename T>
    bool ReadValueType(T& value)
    {
        const void* p = GetReadPointer(sizeof(T), ValueAlignment<T>());
        if (!p)
            return false;
        std::memcpy(&value, p, sizeof(T));
        return true;
    }

    // How long each side has waited for the other, in seconds. Each side reads
    // its own total; another thread only once both sides are idle.
    double GetReaderWaitTime() const { return m_Reader.waitTime; }
    double GetWriterWaitTime() const { return m_Writer.waitTime; }
    // How often the writer submitted and the reader released (the same rule).
    uint64_t GetSubmitCount() const { return m_Writer.publishCount; }
    uint64_t GetReleaseCount() const { return m_Reader.publishCount; }

private:
    template <typename T>
    static constexpr uint32_t ValueAlignment()
    {
        return alignof(T) > kValueAlignment ? static_cast<uint32_t>(alignof(T)) : kValueAlignment;
    }
    void InitializeStates(RingBufferState* reader, RingBufferState* writer);
    bool UseMemoryBlock(RingBufferMode mode, uint32_t memorySize, void* memory, bool initialize);
    bool CreateSynchronization();
    bool Grow(uint64_t start, uint64_t end);
    void LockIfThreaded();
    void UnlockIfThreaded();
    // Raises this side's waiting flag and sleeps until the other side publishes
    // a position other than the one seen (or has already). Called and returns
    // with the lock held; the lock is released while asleep.
    void SleepUntilOtherSideMoves(const RingBufferState& other, uint32_t seenPosition, uint32_t seenWrap,
                                  int& waiting, Semaphore* semaphore, int& otherWaiting, Semaphore* otherSemaphore,
                                  double& waitTime);

    // What each side changes on every call sits on a cache line of its own,
    // so that the two threads do not keep taking the line from each other.
    struct alignas(64) Side
    {
        RingBufferState state;  // used unless the states live in a caller's block
        uint64_t publishCount;  // submits or releases
        double waitTime;        // seconds
    };

    RingBufferMode m_Mode;
    uint8_t* m_Storage;
    uint32_t m_StorageSize;
    uint32_t m_GrowStep;
    RingBufferState* m_ReaderState;
    RingBufferState* m_WriterState;
    Mutex* m_Lock;
    Semaphore* m_WriterSemaphore;
    Semaphore* m_ReaderSemaphore;
    int m_WriterWaiting;  // 0 or 1, atomic
    int m_ReaderWaiting;
    // Whether m_Storage is the buffer's own block: caller memory is never freed.
    bool m_OwnsStorage;
    Side m_Reader;
    Side m_Writer;
    // The reader's own: set by MarkReadReleasable, cleared when published.
    struct
    {
        uint32_t position;
        uint32_t wrapCount;
        bool marked;
    } m_ReleasableMark;
};
