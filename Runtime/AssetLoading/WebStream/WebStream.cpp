#include "Runtime/AssetLoading/WebStream/WebStream.h"

#include "Runtime/AssetLoading/WebStream/CacheFileStore.h"
#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr double kWaitSeconds = 0.05;
constexpr size_t kPooledBuffers = 4;

// The stream list's lock is re-entered by the main thread (an update that ends a stream).
Mutex& StreamListLock()
{
    static Mutex lock;
    return lock;
}
std::vector<WebStream*>& LiveStreams()
{
    static std::vector<WebStream*> streams;
    return streams;
}

Mutex& PoolLock()
{
    static Mutex lock;
    return lock;
}
// Never destroyed: buffers pooled at exit stay reachable; StopAllWebStreams frees them.
std::vector<std::uint8_t*>& ChunkPool()
{
    static std::vector<std::uint8_t*>* pool = new std::vector<std::uint8_t*>();
    return *pool;
}
} // namespace

WebStream::WebStream(std::uint32_t expectedCrc, const EngineString& cacheUrl, int cacheVersion)
    : m_ExpectedCrc(expectedCrc), m_CacheUrl(cacheUrl), m_CacheVersion(cacheVersion)
{
    m_Thread.SetName("ZarvoWebStream");
    {
        Mutex::AutoLock lock(StreamListLock());
        LiveStreams().push_back(this);
        m_InLiveList = true;
    }
    m_Thread.Run(&DecompressionThreadEntry, this);
}

WebStream::~WebStream()
{
    Stop();
    if (StreamFileStore* store = m_FileStore.load())
        ZARVO_DELETE(store, kMemFile);
    for (const Chunk& chunk : m_Queue)
        ReleaseChunkBuffer(chunk.buffer);
    m_Queue.clear();
    RemoveFromLiveList();
}

void WebStream::Retain()
{
    Mutex::AutoLock lock(StreamListLock());
    ++m_RefCount;
}

void WebStream::Release()
{
    bool destroy;
    {
        // Out of the live list in the same hold, so the main thread's step
        // never reaches a stream another thread is destroying.
        Mutex::AutoLock lock(StreamListLock());
        destroy = --m_RefCount <= 0;
        if (destroy)
            RemoveFromLiveList();
    }
    if (destroy)
    {
        WebStream* self = this;
        ZARVO_DELETE(self, kMemFile);
    }
}

void WebStream::RemoveFromLiveList()
{
    Mutex::AutoLock lock(StreamListLock());
    if (!m_InLiveList)
        return;
    std::vector<WebStream*>& streams = LiveStreams();
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    m_InLiveList = false;
}

std::uint8_t* WebStream::AcquireChunkBuffer()
{
    // Taken only below the limit, so the count never shows more than the stream may hold.
    int held = m_ChunksInUse.load();
    for (;;)
    {
        if (held + 1 < kMaxChunksPerStream)
        {
            if (m_ChunksInUse.compare_exchange_weak(held, held + 1))
            {
                int most = m_MostChunksInUse.load();
                while (most < held + 1 && !m_MostChunksInUse.compare_exchange_weak(most, held + 1))
                {
                }
                break;
            }
            continue;
        }
        if (m_Error.load() || m_Quit.load())
            return nullptr;
        Thread::Sleep(kWaitSeconds);
        held = m_ChunksInUse.load();
    }
    {
        Mutex::AutoLock lock(PoolLock());
        if (!ChunkPool().empty())
        {
            std::uint8_t* buffer = ChunkPool().back();
            ChunkPool().pop_back();
            return buffer;
        }
    }
    std::uint8_t* buffer = static_cast<std::uint8_t*>(ZARVO_MALLOC_NULL(kMemFile, kChunkSize));
    if (!buffer)
        m_ChunksInUse.fetch_sub(1);
    return buffer;
}

void WebStream::ReleaseChunkBuffer(std::uint8_t* buffer)
{
    m_ChunksInUse.fetch_sub(1);
    {
        Mutex::AutoLock lock(PoolLock());
        if (ChunkPool().size() < kPooledBuffers)
        {
            ChunkPool().push_back(buffer);
            return;
        }
    }
    ZARVO_FREE(buffer, kMemFile);
}

void WebStream::FeedData(const std::uint8_t* bytes, size_t length, bool final)
{
    while (length > 0)
    {
        Chunk chunk{nullptr, 0};
        {
            Mutex::AutoLock lock(m_QueueLock);
            if (!m_Queue.empty() && m_Queue.back().used < kChunkSize)
            {
                chunk = m_Queue.back();
                m_Queue.pop_back();
            }
        }
        if (!chunk.buffer)
        {
            chunk.buffer = AcquireChunkBuffer();
            if (!chunk.buffer)
                break;
        }
        const size_t count = std::min(kChunkSize - chunk.used, length);
        std::memcpy(chunk.buffer + chunk.used, bytes, count);
        chunk.used += count;
        bytes += count;
        length -= count;
        {
            Mutex::AutoLock lock(m_QueueLock);
            m_Queue.push_back(chunk);
        }
        if (chunk.used == kChunkSize)
            m_Wake.Notify();
    }
    if (final)
    {
        m_DataComplete.store(true);
        m_Wake.Notify();
    }
}

void* WebStream::DecompressionThreadEntry(void* self)
{
    static_cast<WebStream*>(self)->DecompressionThread();
    return nullptr;
}

void WebStream::DecompressionThread()
{
    while (!m_Quit.load())
    {
        const std::uint64_t seen = m_Wake.Generation();
        const bool complete = m_DataComplete.load();
        for (;;)
        {
            Chunk chunk;
            {
                Mutex::AutoLock lock(m_QueueLock);
                if (m_Queue.empty() || (!complete && m_Queue.front().used < kChunkSize))
                    break;
                chunk = m_Queue.front();
                m_Queue.pop_front();
            }
            const bool processed = ProcessChunk(chunk.buffer, chunk.used);
            ReleaseChunkBuffer(chunk.buffer);
            if (!processed)
                return;
        }
        if (complete)
        {
            if (!CheckFileLength())
                return;
            StreamFileStore* store = m_FileStore.load();
            store->Finish();
            const EngineString error = store->GetError();
            if (!error.empty())
                Fail(error);
            m_Finished.store(true);
            return;
        }
        // Nothing to do until a chunk fills, the data end or the stream stops.
        if (!m_Quit.load())
            m_Wake.Wait(seen);
    }
    if (StreamFileStore* store = m_FileStore.load())
        store->Abort();
}

void WebStream::Fail(const EngineString& text)
{
    m_ErrorText = text;
    m_Error.store(true);
}

bool WebStream::ProcessChunk(const std::uint8_t* bytes, size_t length)
{
    if (!m_HeaderParsed.load())
    {
        WebStreamHeader header;
        if (ParseWebStreamHeader(header, bytes, bytes + length) != kWebStreamParsed)
        {
            Fail("Invalid Zarvo Web File (Can't parse header).");
            m_Quit.store(true);
            return false;
        }
        // A plain payload is sized by the complete file size, which only
        // version 2 on stores, and must lie behind the header.
        if (!header.compressed && (header.streamVersion < 2 || header.completeFileSize <= header.headerSize))
        {
            Fail("Invalid Zarvo Web File (Can't parse header).");
            m_Quit.store(true);
            return false;
        }
        m_Header = std::move(header);
        bytes += m_Header.headerSize;
        length -= m_Header.headerSize;
        m_HeaderParsed.store(true);
    }
    const bool firstPayload = !m_FileStore.load();
    if (firstPayload)
    {
        Mutex::AutoLock lock(StreamListLock());
        m_FileStore.store(CreateFileStore());
    }
    if (length == 0)
        return true;
    StreamFileStore* store = m_FileStore.load();
    store->Feed(bytes, length);
    const bool cacheStore = store->GetType() == kLzmaCacheFileStore || store->GetType() == kRawCacheFileStore;
    EngineString error = store->GetError();
    if (!error.empty() && cacheStore && firstPayload)
    {
        // The cache could not take the first bytes (no space, no file): keep
        // the payload in memory instead, so the download still succeeds.
        PrintConsole("Caching %s failed (%s); keeping it in memory\n", m_CacheUrl.c_str(), error.c_str());
        m_CacheUrl.clear();
        {
            // The main thread's step reads the store under this lock: it never sees the old one freed.
            Mutex::AutoLock lock(StreamListLock());
            StreamFileStore* memoryStore = CreateFileStore();
            m_FileStore.store(memoryStore);
            ZARVO_DELETE(store, kMemFile);
            store = memoryStore;
        }
        store->Feed(bytes, length);
        error = store->GetError();
    }
    if (!error.empty())
    {
        Fail(error);
        store->Abort();
        return false;
    }
    m_PayloadProcessed.fetch_add(static_cast<std::uint32_t>(length));
    return true;
}

// Called under the stream list lock.
StreamFileStore* WebStream::CreateFileStore()
{
    StreamFileStore* store = nullptr;
    const std::uint32_t rawSize = m_Header.completeFileSize - m_Header.headerSize;
    if (!m_CacheUrl.empty())
        store = CreateCacheFileStore(m_Header.compressed, m_CacheUrl, m_CacheVersion, rawSize);
    if (!store && m_Header.compressed)
        store = ZARVO_NEW(LzmaMemoryFileStore, kMemFile)();
    else if (!store)
        store = ZARVO_NEW(RawMemoryFileStore, kMemFile)(rawSize);
    store->SetExpectedCrc(m_ExpectedCrc);
    return store;
}

bool WebStream::CheckFileLength()
{
    StreamFileStore* store = m_FileStore.load();
    // No header or no payload at all is a short file too.
    if (!store || store->GetProcessedSize() != store->GetExpectedSize() || !m_HeaderParsed.load())
    {
        if (!m_Error.load())
            Fail("Bad file length.");
        m_Finished.store(true);
        if (store)
            store->Abort();
        return false;
    }
    return true;
}

bool WebStream::IsDone() const
{
    if (m_Error.load())
        return true;
    return m_NeededLevelsAvailable.load() && (m_ExpectedCrc == 0 || m_Finished.load());
}

float WebStream::GetProgressForLevel(int level) const
{
    if (level < 0 || static_cast<size_t>(level) >= m_Header.levels.size())
    {
        ErrorString("GetProgressForLevel level index is out of range");
        return 0.0f;
    }
    if (level < m_LevelsAvailable)
        return 1.0f;
    const std::uint32_t end = m_Header.levels[level].first;
    if (end == 0)
        return 0.0f;
    return std::clamp(static_cast<float>(m_PayloadProcessed.load()) / static_cast<float>(end), 0.0f, 1.0f);
}

float WebStream::GetProgress() const
{
    if (!m_HeaderParsed.load())
        return 0.0f;
    return GetProgressForLevel(static_cast<int>(m_Header.levelsNeeded) - 1);
}

void WebStream::Update()
{
    StreamFileStore* store = m_FileStore.load();
    if (m_Error.load() || !store || !m_HeaderParsed.load())
        return;
    const int levelCount = static_cast<int>(m_Header.levels.size());
    if (m_LevelsAvailable >= levelCount)
    {
        LeaveLiveListOnceFinished();
        return;
    }
    int n = m_LevelsAvailable;
    while (n < levelCount && m_Header.levels[n].second <= store->GetProcessedSize())
        ++n;
    // Once the whole payload is unpacked every level is there, even when the
    // table claims ends past the payload: else the stream would never be done.
    if (m_Finished.load())
        n = levelCount;
    if (n == m_LevelsAvailable)
        return;
    if (!store->UpdateDirectory(true))
        return;
    m_LevelsAvailable = n;
    m_NeededLevelsAvailable.store(static_cast<std::uint32_t>(m_LevelsAvailable) >= m_Header.levelsNeeded);
    if (m_LevelsAvailable >= levelCount)
        LeaveLiveListOnceFinished();
}

void WebStream::LeaveLiveListOnceFinished()
{
    // Every level can be there while the thread still writes the cache entry:
    // the stream stays where StopAllWebStreams finds it until the thread is
    // done, so quitting never frees the cache under it.
    if (m_Finished.load())
        RemoveFromLiveList();
}

void WebStream::WaitUntilDone()
{
    m_Thread.WaitForExit(false);
    Update();
}

void WebStream::Stop()
{
    m_Quit.store(true);
    m_Wake.Notify();
    m_Thread.WaitForExit(true);
}

void UpdateWebStreams()
{
    Mutex::AutoLock lock(StreamListLock());
    // A stream that completes leaves the list during its step.
    std::vector<WebStream*> streams = LiveStreams();
    for (WebStream* stream : streams)
        stream->Update();
}

void StopAllWebStreams()
{
    {
        Mutex::AutoLock lock(StreamListLock());
        for (WebStream* stream : LiveStreams())
            stream->Stop();
    }
    Mutex::AutoLock lock(PoolLock());
    for (std::uint8_t* buffer : ChunkPool())
        ZARVO_FREE(buffer, kMemFile);
    ChunkPool().clear();
    ReleaseLzmaSharedBlock();
}
