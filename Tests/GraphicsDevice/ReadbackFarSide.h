#pragma once
// The far side of a client without a device, run step by step on the
// client's own thread (as its read-back pump): it reads what the client wrote
// into the shared block and answers each read-back chunk through answer,
// which fills the chunk's bytes and returns its length word
// (kGfxReadbackPending: no answer this time).
//
//   ReadbackFarSide far(block, size, true, [&](uint8_t* bytes, uint32_t capacity) { ... return length; });
//   client.SetReadbackPump([&] { far.Step(); });

#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"

#include <cstdint>
#include <functional>
#include <memory>

class ReadbackFarSide
{
public:
    using Answer = std::function<uint32_t(uint8_t* bytes, uint32_t capacity)>;

    // commandFirst: a command id comes before the chunk capacity (a query),
    // not only the capacity (a bare read-back).
    ReadbackFarSide(void* block, uint32_t blockSize, bool commandFirst, Answer answer)
        : m_CommandFirst(commandFirst), m_Answer(std::move(answer))
    {
        m_Ring.AttachInMemory(kRingBufferInMemory, blockSize, block);
        m_Reader = std::make_unique<GfxCommandReader>(m_Ring);
    }

    void Step()
    {
        if (!m_Pending)
        {
            if (!m_Ring.HasPublishedData())
                return;
            if (m_CommandFirst && command == 0)
                command = m_Reader->ReadCommand();
            if (capacity == 0)
            {
                const uint32_t* word = m_Reader->ReadValue<uint32_t>();
                capacity = word ? *word : 0;
            }
            if (capacity == 0 || !m_Ring.HasPublishedData())
                return;
            const uint32_t chunkBytes = sizeof(uint32_t) + ((capacity + 3u) & ~3u);
            m_Pending = static_cast<uint8_t*>(const_cast<void*>(m_Reader->ReadBlock(chunkBytes)));
            if (!m_Pending)
                return;
        }
        const uint32_t length = m_Answer(m_Pending + sizeof(uint32_t), capacity);
        if (length == kGfxReadbackPending)
            return;  // asked again at the next step
        __atomic_store_n(reinterpret_cast<uint32_t*>(m_Pending), length, __ATOMIC_RELEASE);
        m_Reader->Release();
        m_Pending = nullptr;
        ++chunksAnswered;
    }

    uint32_t command = 0;
    uint32_t capacity = 0;
    int chunksAnswered = 0;

private:
    CrossThreadRingBuffer m_Ring;
    std::unique_ptr<GfxCommandReader> m_Reader;
    bool m_CommandFirst;
    Answer m_Answer;
    uint8_t* m_Pending = nullptr;  // a chunk read but not answered yet
};
