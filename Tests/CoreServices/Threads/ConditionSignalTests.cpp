#include "Runtime/CoreServices/Threads/ConditionSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Two threads hand a token back and forth, each sleeping on the signal until
// the other has moved it: a single lost wake-up hangs the test.
TEST(ThreadedConditionSignal, NoWakeUpIsLostBetweenTheCheckAndTheWait)
{
    constexpr int kRounds = 2000;
    ConditionSignal signal;
    std::atomic<int> token{0};
    auto player = [&](int parity) {
        for (int round = parity; round < kRounds; round += 2)
        {
            for (uint64_t seen = signal.Generation(); token.load() != round; seen = signal.Generation())
                signal.Wait(seen);
            token.store(round + 1);
            signal.Notify();
        }
    };
    std::thread odd(player, 1);
    player(0);
    odd.join();
    EXPECT_EQ(kRounds, token.load());
}

TEST(ConditionSignal, AWaitForAnOlderGenerationReturnsAtOnce)
{
    ConditionSignal signal;
    const uint64_t seen = signal.Generation();
    signal.Notify();
    signal.Wait(seen);
    EXPECT_NE(seen, signal.Generation());
}
