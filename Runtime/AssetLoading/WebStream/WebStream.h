#pragma once
// Unpacks one streamed web file while its bytes arrive. A producer (a web
// request's download thread, or the bundle loader with bytes in memory)
// feeds it; the stream's own thread parses the header and fills a file store;
// the main thread advances it once a frame (UpdateWebStreams), publishing the
// levels whose bytes are there and the files of the payload's directory.
//
//   WebStream* stream = ZARVO_NEW(WebStream, kMemFile)(0);
//   stream->Retain();
//   stream->FeedData(bytes, size, true);      // may wait while the thread catches up
//   stream->WaitUntilDone();
//   if (!stream->HasError()) ...stream->GetFileStore()->GetEntries()...
//   stream->Release();

#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/ConditionSignal.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>

class StreamFileStore;

class WebStream
{
public:
    static constexpr size_t kChunkSize = 131072;
    // A stream holds fewer chunk buffers than this; a producer ahead of the thread waits.
    static constexpr int kMaxChunksPerStream = 10;

    // With a cache URL the payload is written into the bundle cache (for that
    // URL and version) rather than kept in memory, when the cache can take it.
    explicit WebStream(std::uint32_t expectedCrc, const EngineString& cacheUrl = EngineString(), int cacheVersion = 0);
    WebStream(const WebStream&) = delete;
    WebStream& operator=(const WebStream&) = delete;

    // Holders retain once and release once; the last release destroys the stream.
    void Retain();
    void Release();
    ~WebStream();

    void FeedData(const std::uint8_t* bytes, size_t length, bool final);
    bool IsDone() const;
    float GetProgressForLevel(int level) const;
    float GetProgress() const;
    // Main thread, once a frame.
    void Update();
    void WaitUntilDone();
    void Stop();
    void SetThreadPriority(ThreadPriority priority) { m_Thread.SetPriority(priority); }

    bool HasError() const { return m_Error.load(); }
    // Read once IsDone is true (or under no other writer).
    const EngineString& GetError() const { return m_ErrorText; }
    bool IsHeaderParsed() const { return m_HeaderParsed.load(); }
    // Valid once the header is parsed.
    const WebStreamHeader& GetHeader() const { return m_Header; }
    StreamFileStore* GetFileStore() const { return m_FileStore.load(); }
    int GetLevelsAvailable() const { return m_LevelsAvailable; }
    bool IsFinished() const { return m_Finished.load(); }
    // Chunk buffers the stream holds (queued or being filled or processed).
    int GetChunksInUse() const { return m_ChunksInUse.load(); }
    // The most chunk buffers the stream held at once: how far a feeder got ahead.
    int GetMostChunksInUse() const { return m_MostChunksInUse.load(); }

    InstanceID GetAssetBundleInstanceID() const { return m_AssetBundleInstanceID; }
    void SetAssetBundleInstanceID(InstanceID id) { m_AssetBundleInstanceID = id; }

private:
    struct Chunk
    {
        std::uint8_t* buffer;
        size_t used;
    };

    static void* DecompressionThreadEntry(void* self);
    void DecompressionThread();
    bool ProcessChunk(const std::uint8_t* bytes, size_t length);
    StreamFileStore* CreateFileStore();
    bool CheckFileLength();
    void Fail(const EngineString& text);
    std::uint8_t* AcquireChunkBuffer();
    void ReleaseChunkBuffer(std::uint8_t* buffer);
    void RemoveFromLiveList();
    void LeaveLiveListOnceFinished();

    std::atomic<int> m_ChunksInUse{0};
    std::atomic<int> m_MostChunksInUse{0};
    int m_LevelsAvailable = 0;
    int m_RefCount = 0;
    std::atomic<std::uint32_t> m_PayloadProcessed{0};
    InstanceID m_AssetBundleInstanceID = 0;
    std::uint32_t m_ExpectedCrc;
    EngineString m_CacheUrl;
    int m_CacheVersion;
    std::atomic<bool> m_NeededLevelsAvailable{false};
    std::atomic<bool> m_HeaderParsed{false};
    std::atomic<bool> m_Quit{false};
    std::atomic<bool> m_DataComplete{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<bool> m_Error{false};
    bool m_InLiveList = false;
    EngineString m_ErrorText;
    WebStreamHeader m_Header;
    Thread m_Thread;
    std::atomic<StreamFileStore*> m_FileStore{nullptr};
    std::deque<Chunk> m_Queue;
    Mutex m_QueueLock;
    // Wakes the thread when a chunk fills, the data end or it must quit.
    ConditionSignal m_Wake;
};

// Runs every live stream's main-thread step; the player loop calls it once a frame.
void UpdateWebStreams();
// Stops every live stream's thread and empties the chunk pool (shutdown).
void StopAllWebStreams();
