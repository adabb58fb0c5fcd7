#pragma once
// Waiting for the event a test checks: another thread's work, a load, a
// request. The time limit is only a safety net, far above any expected wait,
// since on a busy machine a thread may wait seconds for a processor.
//
//   ASSERT_TRUE(WaitFor([&] { return request.IsDone(); }));
//   ASSERT_TRUE(RunFramesUntil([&] { return !IsLoadingLevel(); }, [&] { NextFrame(); }));

#include <chrono>
#include <thread>

constexpr std::chrono::seconds kTestWaitLimit{120};

// Looks every millisecond until condition() holds; false when the limit passed first.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kTestWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs frame() until condition() holds, leaving the processor to other
// threads for a moment after each; false when the limit passed first.
template <class Condition, class Frame>
bool RunFramesUntil(Condition condition, Frame frame, std::chrono::milliseconds limit = kTestWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
