#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RemoteClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using RakNet::RemoteClock;

// A clock whose offset is exactly `offset` (their clock minus ours): a round
// trip of 0 ms answered at their time `sent + offset`.
RemoteClock ClockAhead(uint64_t offset, RakNetTime sent = 1000)
{
    RemoteClock clock;
    clock.Measure(sent, sent + offset, sent);
    return clock;
}

TEST(RemoteClock, ConvertsThroughTheMeasuredOffsetAndHoldsWhatLiesOutOfRange)
{
    constexpr RakNetTime kNow = 50000;
    constexpr uint64_t kAhead = 30000;                 // their process started 30 s before ours
    constexpr uint64_t kBehind = uint64_t(0) - 20000;  // ... or 20 s after it
    constexpr uint64_t kWrapped = uint64_t(0) - 5;     // their clock reads 5 ms before 2^64 where ours reads 0
    struct Case
    {
        const char* what;
        uint64_t offset;
        RakNetTime remote;
        RemoteClock::Conversion result;
        RakNetTime local;
    } cases[] = {
        {"ahead", kAhead, 79000, RemoteClock::kConverted, 49000},
        {"behind", kBehind, 29000, RemoteClock::kConverted, 49000},
        {"wrapped round", kWrapped, 48995, RemoteClock::kConverted, 49000},
        {"wrapped round, their clock below 2^64", kWrapped, uint64_t(0) - 3, RemoteClock::kConverted, 2},
        {"just now", kAhead, 80000, RemoteClock::kConverted, kNow},
        {"ahead of now within the offset's error", kAhead, 80000 + 9000, RemoteClock::kConverted, kNow + 9000},
        {"ahead of now past it", kAhead, 80000 + 10001, RemoteClock::kOutOfRange, kNow},
        {"before this clock began, within the error", kAhead, 25000, RemoteClock::kConverted, 1},
        {"before this clock began, past it", kAhead, 19000, RemoteClock::kOutOfRange, 1},
        {"the largest time", kAhead, UINT64_MAX, RemoteClock::kOutOfRange, 1},
        {"half way round", kAhead, (uint64_t(1) << 63) + kAhead + kNow, RemoteClock::kOutOfRange, 1},
        {"zero", 0, 0, RemoteClock::kConverted, 1},
    };
    for (const Case& c : cases)
    {
        RakNetTime local = 0;
        EXPECT_EQ(ClockAhead(c.offset).ToLocal(c.remote, kNow, &local), c.result) << c.what;
        EXPECT_EQ(local, c.local) << c.what;
    }
}

TEST(RemoteClock, AHopWithNoMeasuredOffsetConvertsNothing)
{
    RemoteClock clock;
    EXPECT_FALSE(clock.IsMeasured());
    RakNetTime local = 0;
    EXPECT_EQ(clock.ToLocal(1234, 50000, &local), RemoteClock::kNotMeasured);
    EXPECT_EQ(local, 1234u);
    EXPECT_EQ(clock.ToLocal(0, 50000, &local), RemoteClock::kNotMeasured);
    EXPECT_EQ(local, 1u);

    std::vector<unsigned char> message = {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0x30, 0x39, 127};
    const std::vector<unsigned char> sent = message;
    EXPECT_EQ(clock.RewriteMessageTime(message.data(), message.size(), 50000), RemoteClock::kNotMeasured);
    EXPECT_EQ(message, sent);
}

TEST(RemoteClock, KeepsTheFastestRecentRoundTrip)
{
    RemoteClock clock;
    // 10 ms there and back, their clock 500 ms ahead: it read 1505 half way.
    clock.Measure(1000, 1505, 1010);
    EXPECT_EQ(clock.Offset(), 500u);
    // A slow round trip says less about when they read their clock: it waits.
    clock.Measure(3000, 3900, 4000);
    EXPECT_EQ(clock.Offset(), 500u);
    // A faster one replaces it at once.
    clock.Measure(5000, 5503, 5006);
    EXPECT_EQ(clock.Offset(), 500u);
    clock.Measure(7000, 7402, 7004);
    EXPECT_EQ(clock.Offset(), 400u);
    // Once the best is old, the next round trip counts however slow: clocks drift.
    clock.Measure(7004 + RemoteClock::kMeasurementLifetime, 7004 + RemoteClock::kMeasurementLifetime + 350,
                  7004 + RemoteClock::kMeasurementLifetime + 100);
    EXPECT_EQ(clock.Offset(), 300u);
    // An answer that seems to arrive before its request left counts as no time at all.
    RemoteClock backwards;
    backwards.Measure(2000, 2600, 1990);
    EXPECT_EQ(backwards.Offset(), 600u);
}

TEST(RemoteClock, RewritesAMessagesLeadingTimeInPlace)
{
    const RemoteClock clock = ClockAhead(30000);
    // 27, their 79000 (0x13498), then the message's identifier and a byte of it.
    std::vector<unsigned char> message = {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0x01, 0x34, 0x98, 127, 0xAB};
    EXPECT_EQ(clock.RewriteMessageTime(message.data(), message.size(), 50000), RemoteClock::kConverted);
    EXPECT_EQ(RakNet::ReadTimestamp(message.data() + 1), 49000u);
    EXPECT_EQ(message[9], 127);
    EXPECT_EQ(message[10], 0xAB);

    // No time: nothing to do. A time with no identifier behind it, or out of range: left as it came.
    std::vector<unsigned char> plain = {127, 1, 2};
    EXPECT_EQ(clock.RewriteMessageTime(plain.data(), plain.size(), 50000), RemoteClock::kConverted);
    EXPECT_EQ(plain, (std::vector<unsigned char>{127, 1, 2}));
    for (const std::vector<unsigned char>& refused :
         {std::vector<unsigned char>{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0x01, 0x34, 0x98},
          std::vector<unsigned char>{ID_TIMESTAMP, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 127}})
    {
        std::vector<unsigned char> copy = refused;
        EXPECT_NE(clock.RewriteMessageTime(copy.data(), copy.size(), 50000), RemoteClock::kConverted);
        EXPECT_EQ(copy, refused);
    }
    std::vector<unsigned char> cut = {ID_TIMESTAMP, 0, 0, 0};
    EXPECT_EQ(clock.RewriteMessageTime(cut.data(), cut.size(), 50000), RemoteClock::kCutShort);
    EXPECT_EQ(clock.RewriteMessageTime(nullptr, 0, 50000), RemoteClock::kConverted);
}
} // namespace
