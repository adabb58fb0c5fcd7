/*
 * Checks how values are packed into a bit stream and read back, either plainly or as differences
 * from a previously stored state. In the delta mode a value other than a bool is preceded by a
 * change bit, and both ends record a new stored state that serves as the previous one in the next
 * pass. The stream carries no names or types, so writer and reader must serialize the same values
 * in the same order, which State ensures by using one routine for both. DeltaLink carries the
 * stored states of the two ends from pass to pass. The remaining tests drive single packers to pin
 * down exact bits, string cutting, short reads and short previous states.
 */
#include "Platform/RakNet/StringCompressor.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkViewID.h"
#include "Tests/Networking/TestSupport/BitString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One value of every kind, serialized in a fixed order by one routine for both directions.
struct State
{
    bool flag = false;
    uint8_t byte = 0;
    int16_t shortValue = 0;
    int32_t integer = 0;
    float real = 0.0f;
    Vector3f position;
    // All zeros rather than the identity, so an untouched rotation equals a missing previous
    // state, which counts as zero.
    Quaternionf rotation{0.0f, 0.0f, 0.0f, 0.0f};
    NetworkViewID viewID;
    EngineString name;

    // This order is the wire format and also the layout of the stored state, so a value added or
    // moved here shifts everything after it. An idle delta pass costs 14 bits: one for the bool
    // and 13 change bits, namely four for byte to real, three for the position, four for the
    // rotation and one each for the view ID and the name.
    void Serialize(DeltaStatePacker& packer)
    {
        packer.SerializeBool(flag);
        packer.SerializeByte(byte);
        packer.SerializeShort(shortValue);
        packer.SerializeInt(integer);
        packer.SerializeFloat(real, 0.01f);
        packer.SerializeVector3(position, 0.01f);
        packer.SerializeQuaternion(rotation, 0.01f);
        packer.SerializeViewID(viewID);
        packer.SerializeString(name);
    }
    bool operator==(const State& o) const
    {
        return flag == o.flag && byte == o.byte && shortValue == o.shortValue && integer == o.integer &&
               real == o.real && position == o.position && rotation.x == o.rotation.x && rotation.y == o.rotation.y &&
               rotation.z == o.rotation.z && rotation.w == o.rotation.w && viewID == o.viewID && name == o.name;
    }
};

// A sender and a receiver, each with its own stored state.
struct DeltaLink
{
    // Each end works only from its own copy, as two machines would; nothing but the stream
    // connects them.
    dynamic_array<uint8_t> sent{kMemNetwork};
    dynamic_array<uint8_t> received{kMemNetwork};

    // One pass: returns whether anything travelled, and what the receiver holds after it.
    bool Pass(State& sender, State& receiver, size_t* bits = nullptr)
    {
        RakNet::BitStream stream;
        // The new state is built in a second buffer because the packer still reads the previous
        // one from sent while it writes.
        dynamic_array<uint8_t> newSent(kMemNetwork);
        DeltaStatePacker writer(stream, &newSent, sent.data(), sent.size(), false);
        sender.Serialize(writer);
        if (bits != nullptr)
            *bits = stream.GetNumberOfBitsUsed();
        // When nothing travelled the old state stays, so later passes are still measured against
        // what the receiver really has.
        if (writer.HasWritten())
            sent = newSent;
        dynamic_array<uint8_t> newReceived(kMemNetwork);
        DeltaStatePacker reader(stream, &newReceived, received.data(), received.size(), true);
        receiver.Serialize(reader);
        EXPECT_TRUE(reader.IsOk());
        // The receiver takes its new state after every pass: values whose change bit was 0 are
        // carried over from the previous state into the new one.
        received = newReceived;
        return writer.HasWritten();
    }
};

TEST(DeltaStatePacker, FirstDeltaPassSendsEveryNonZeroValueBehindOneBit)
{
    RakNet::BitStream stream;
    dynamic_array<uint8_t> stored(kMemNetwork);
    // Without a previous state every value is compared with zero, so a zero costs a single 0 bit
    // even in the first pass.
    DeltaStatePacker packer(stream, &stored, nullptr, 0, false);
    int32_t zero = 0;
    int32_t seven = 7;
    float none = 0.0f;
    float half = 0.5f;
    bool on = true;
    packer.SerializeInt(zero);
    packer.SerializeInt(seven);
    packer.SerializeFloat(none, 0.0f);
    packer.SerializeFloat(half, 0.0f);
    packer.SerializeBool(on);
    EXPECT_TRUE(packer.HasWritten());
    // Each changed number is a 1 bit and then its 32 bits; 0x3F000000 is 0.5 as an IEEE float. The
    // bool has no change bit, its one bit is the value itself.
    EXPECT_EQ(BitsOf(stream), "0" "1" + BitsOfNumber(7, 32) + "0" "1" + BitsOfNumber(0x3F000000, 32) + "1");
    // 4 + 4 + 4 + 4 + 1 bytes, host order.
    ASSERT_EQ(stored.size(), 17u);
    int32_t storedSeven = 0;
    // The 7 lies at offset 4 because the unsent zero before it is stored too. Offsets therefore
    // depend only on the order of the calls, not on what travelled.
    std::memcpy(&storedSeven, stored.data() + 4, 4);
    EXPECT_EQ(storedSeven, 7);
    EXPECT_EQ(stored[16], 1);
}

TEST(DeltaStatePacker, AFloatDriftingBelowItsThresholdTravelsOnceTheDriftAddsUp)
{
    DeltaLink link;
    State sender;
    State receiver;
    sender.real = 1.0f;
    ASSERT_TRUE(link.Pass(sender, receiver));
    ASSERT_EQ(receiver.real, 1.0f);
    // 0.4 of the threshold per pass: 0.4, 0.8 stay home, 1.2 travels.
    sender.real = 1.004f;
    // The comparison is with the last value sent, 1.0, and not with the last one seen. Were the
    // stored value to follow each pass, steps of 0.004 would stay under the threshold of 0.01 for
    // good and the receiver would never catch up.
    EXPECT_FALSE(link.Pass(sender, receiver));
    EXPECT_EQ(receiver.real, 1.0f);
    sender.real = 1.008f;
    EXPECT_FALSE(link.Pass(sender, receiver));
    EXPECT_EQ(receiver.real, 1.0f);
    sender.real = 1.012f;
    EXPECT_TRUE(link.Pass(sender, receiver));
    // The threshold decides only whether a float travels. When it does, it arrives exactly, not
    // rounded to a multiple of 0.01.
    EXPECT_EQ(receiver.real, 1.012f);
}

TEST(DeltaStatePacker, BoolsCostOneBitInBothModes)
{
    for (bool delta : {false, true})
    {
        SCOPED_TRACE(delta ? "delta" : "plain");
        for (bool value : {false, true})
        {
            RakNet::BitStream stream;
            dynamic_array<uint8_t> stored(kMemNetwork);
            // The previous state holds true, so in the delta mode false is the change and true is
            // not.
            const uint8_t previous[1] = {1};
            DeltaStatePacker packer = delta ? DeltaStatePacker(stream, &stored, previous, 1, false)
                                            : DeltaStatePacker(stream, false);
            bool copy = value;
            packer.SerializeBool(copy);
            EXPECT_EQ(BitsOf(stream), value ? "1" : "0");
            // An unchanged bool in the delta mode still travels but sends nothing new.
            EXPECT_EQ(packer.HasWritten(), !delta || !value);
        }
    }
}

TEST(DeltaStatePacker, WritingThenReadingASequenceKeepsEqualStoredStates)
{
    DeltaLink link;
    State sender;
    State receiver;
    // Changes the sender, makes one pass and compares the stored states byte for byte. They must
    // match because the receiver fills in unchanged values from its own copy, so a difference
    // would live on until that value travels again.
    const auto step = [&](auto change) {
        change(sender);
        link.Pass(sender, receiver);
        EXPECT_EQ(link.sent.size(), link.received.size());
        EXPECT_EQ(std::memcmp(link.sent.data(), link.received.data(), link.sent.size()), 0);
    };
    step([](State& s) {
        s.flag = true;
        s.byte = 200;
        s.shortValue = -300;
        s.integer = 123456;
        s.real = 2.5f;
        s.position = Vector3f(1, 2, 3);
        s.rotation = Quaternionf(0, 0, 0, 1);
        s.viewID = NetworkViewID::MakeScene(12, 3);
        s.name = "Player One";
    });
    EXPECT_EQ(receiver, sender);
    // Both names have ten characters, so the change must be found in the text and not in the
    // length.
    step([](State& s) { s.name = "Player Two"; });
    EXPECT_EQ(receiver, sender);
    step([](State& s) {
        s.flag = false;
        s.viewID = NetworkViewID::MakeAllocated(70000);
        s.position.y = 2.001f;  // under its threshold
    });
    // The sender now has y = 2.001 and the receiver 2.0, so the whole states no longer compare
    // equal and the fields are checked singly.
    EXPECT_FALSE(receiver.flag);
    EXPECT_EQ(receiver.viewID, sender.viewID);
    EXPECT_EQ(receiver.position.y, 2.0f);
    // An empty string is a change like any other and must replace the stored name.
    step([](State& s) { s.name.clear(); });
    EXPECT_EQ(receiver.name, "");

    // Nothing changed: nothing to send but the bool's bit and the change bits.
    size_t bits = 0;
    // The position's y is still 0.001 off here, and that too counts as unchanged.
    EXPECT_FALSE(link.Pass(sender, receiver, &bits));
    EXPECT_EQ(bits, 1u + 13u);
}

TEST(DeltaStatePacker, LongStringsArriveCutToTheirFirst4095Characters)
{
    // The letters repeat every 26 characters, so lost or shifted text shows up, which a run of one
    // letter would hide.
    std::string text(5000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    for (bool delta : {false, true})
    {
        SCOPED_TRACE(delta ? "delta" : "plain");
        RakNet::BitStream stream;
        dynamic_array<uint8_t> sent(kMemNetwork);
        dynamic_array<uint8_t> received(kMemNetwork);
        EngineString value(text.c_str());
        DeltaStatePacker writer = delta ? DeltaStatePacker(stream, &sent, nullptr, 0, false)
                                        : DeltaStatePacker(stream, false);
        writer.SerializeString(value);
        EngineString arrived;
        DeltaStatePacker reader = delta ? DeltaStatePacker(stream, &received, nullptr, 0, true)
                                        : DeltaStatePacker(stream, true);
        reader.SerializeString(arrived);
        EXPECT_TRUE(reader.IsOk());
        // Cutting is not an error: the reader stays OK and only the shorter text tells of it.
        EXPECT_EQ(std::string(arrived.c_str()), text.substr(0, 4095));
        // Both ends store what travelled.
        EXPECT_EQ(sent.size(), received.size());
    }
}

TEST(DeltaStatePacker, AReadPastTheEndClearsTheOkFlagAndReadsNothing)
{
    for (bool delta : {false, true})
    {
        SCOPED_TRACE(delta ? "delta" : "plain");
        RakNet::BitStream stream;
        // A change bit and 7 bits: not the 32 of the integer.
        WriteBitText(stream, "1 0000001");
        dynamic_array<uint8_t> stored(kMemNetwork);
        const int32_t previousValue = 11;
        // The delta reader takes the leading 1 as its change bit and then finds 7 bits for a
        // 32-bit integer. The plain reader expects no change bit and finds all 8.
        DeltaStatePacker reader = delta ? DeltaStatePacker(stream, &stored, reinterpret_cast<const uint8_t*>(&previousValue), 4, true)
                                        : DeltaStatePacker(stream, true);
        int32_t value = 5;
        reader.SerializeInt(value);
        EXPECT_FALSE(reader.IsOk());
        // After a failed read the delta mode falls back to the previous value, 11, while the plain
        // mode leaves the caller's 5 untouched.
        EXPECT_EQ(value, delta ? 11 : 5);
        // The bits are still there for nobody: the stream refused the read whole.
        EXPECT_EQ(stream.GetNumberOfUnreadBits(), delta ? 7u : 8u);
        float real = 3.0f;
        // In the delta mode the next bit is a 0, which alone would read as unchanged. The flag
        // must stay down all the same: one failure condemns the whole sequence, so checking once
        // at the end is enough.
        reader.SerializeFloat(real, 0.1f);
        EXPECT_FALSE(reader.IsOk());
    }
}

TEST(DeltaStatePacker, APreviousStateTooShortCountsAsZero)
{
    RakNet::BitStream stream;
    dynamic_array<uint8_t> stored(kMemNetwork);
    // Two bytes of a four-byte integer, then a string count far past the end.
    const uint8_t previous[] = {5, 0};
    // If the two bytes were used as part of the integer, the previous value would be 5 on a
    // little-endian host and the zero would have to travel. A value that does not fit whole counts
    // as 0, and the string after it as empty, so both cost one 0 bit.
    DeltaStatePacker writer(stream, &stored, previous, sizeof(previous), false);
    int32_t zero = 0;
    EngineString empty;
    writer.SerializeInt(zero);
    writer.SerializeString(empty);
    EXPECT_FALSE(writer.HasWritten());
    EXPECT_EQ(BitsOf(stream), "00");
}

TEST(DeltaStatePacker, BytesTravelAsTheyLie)
{
    RakNet::BitStream stream;
    DeltaStatePacker writer(stream, false);
    uint8_t bytes[3] = {1, 2, 255};
    writer.SerializeBytes(bytes, 3);
    EXPECT_EQ(BitsOf(stream), "00000001" "00000010" "11111111");
    // Reading starts at the front of the same stream, since its read position is separate from its
    // write position.
    DeltaStatePacker reader(stream, true);
    uint8_t read[4] = {};
    reader.SerializeBytes(read, 3);
    EXPECT_TRUE(reader.IsOk());
    EXPECT_EQ(std::memcmp(read, bytes, 3), 0);
    // The three bytes used up all 24 bits, so a fourth has nothing to read.
    reader.SerializeBytes(read, 1);
    EXPECT_FALSE(reader.IsOk());
}
} // namespace
