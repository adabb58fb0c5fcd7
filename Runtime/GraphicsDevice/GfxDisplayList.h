#pragma once
// A recorded stretch of device calls that the engine replays instead of
// issuing the calls again. Reference counted: the creator holds one
// reference, every pending replay another.

#include <atomic>

class GfxDisplayList
{
public:
    GfxDisplayList() = default;
    GfxDisplayList(const GfxDisplayList&) = delete;
    GfxDisplayList& operator=(const GfxDisplayList&) = delete;

    // Replays the recorded calls on the device that recorded them.
    virtual void Call() = 0;

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

protected:
    virtual ~GfxDisplayList() = default;

private:
    std::atomic<int> m_RefCount{1};
};
