/*
 * Checks the exact bits that RakNet::BitStream and StringCompressor produce, and that reading them
 * gives back what was written. The tests write values, compare the stream with a string of 0s and
 * 1s, then read in the order of writing, since the stream holds no marks of type or field. Reading
 * and writing keep separate offsets, so one stream serves for both without a rewind. The
 * compressor is one shared instance that puts its text into a stream between other values.
 */
#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/StringCompressor.h"
#include "Tests/Networking/TestSupport/BitString.h"
#include "Tests/TestSupport/Concat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(BitStream, NumbersTravelMostSignificantByteFirstAtAnyBitOffset)
{
    RakNet::BitStream stream;
    // One leading bit pushes the numbers off byte boundaries: the int32 takes bits 1 to 32, the
    // uint16 bits 33 to 48.
    stream.Write(true);
    stream.Write(static_cast<int32_t>(-2));
    stream.Write(static_cast<uint16_t>(0x1234));
    stream.Write(1.0f);
    stream.Write(static_cast<uint64_t>(0x0102030405060708ull));
    EXPECT_EQ(BitsOf(stream), Concat("1", BitsOfNumber(0xFFFFFFFEu, 32), BitsOfNumber(0x1234, 16),
                                     BitsOfNumber(0x3F800000u, 32), BitsOfNumber(0x0102030405060708ull, 64)));
    bool flag = false;
    int32_t integer = 0;
    uint16_t port = 0;
    float real = 0.0f;
    uint64_t wide = 0;
    ASSERT_TRUE(stream.Read(flag) && stream.Read(integer) && stream.Read(port) && stream.Read(real) && stream.Read(wide));
    EXPECT_TRUE(flag);
    EXPECT_EQ(integer, -2);
    EXPECT_EQ(port, 0x1234);
    EXPECT_EQ(real, 1.0f);
    EXPECT_EQ(wide, 0x0102030405060708ull);
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
}

TEST(BitStream, PartialBytesAreRightAlignedUnlessAskedOtherwise)
{
    RakNet::BitStream stream;
    const unsigned char bytes[2] = {0xAB, 0x05};
    stream.WriteBits(bytes, 11, true);          // 0xAB, then the low 3 bits of 0x05
    const unsigned char high = 0xC0;
    stream.WriteBits(&high, 2, false);          // the high 2 bits
    EXPECT_EQ(BitsOf(stream), "10101011" "101" "11");
    // Filled with ones so that the read has to clear what it does not fill: 101 must give 0x05,
    // where leftover ones would give 0xFD.
    unsigned char back[2] = {0xFF, 0xFF};
    ASSERT_TRUE(stream.ReadBits(back, 11, true));
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0x05);
    ASSERT_TRUE(stream.ReadBits(back, 2, false));
    EXPECT_EQ(back[0], 0xC0);
}

TEST(BitStream, AReadPastTheEndConsumesNothing)
{
    unsigned char data[3] = {0x80, 0x00, 0x01};
    RakNet::BitStream stream(data, 3, false);
    // 32 bits are asked of 24. The 7 shows that a refused read leaves the caller's variable alone.
    uint32_t word = 7;
    EXPECT_FALSE(stream.Read(word));
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(stream.GetReadOffset(), 0u);
    uint16_t half = 0;
    ASSERT_TRUE(stream.Read(half));
    EXPECT_EQ(half, 0x8000);
    // 8 bits remain, and an address takes 48: 32 for its bytes and 16 for the port.
    SystemAddress address;
    EXPECT_FALSE(stream.Read(address));
    char bytes[2];
    EXPECT_FALSE(stream.Read(bytes, 2));
    // Skipping beyond the end stops there, so the unsigned unread count becomes 0 and does not
    // wrap.
    stream.IgnoreBits(100);
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
    EXPECT_FALSE(stream.ReadBit());
}

TEST(BitStream, WritingIntoBorrowedBytesCopiesThemFirst)
{
    // The array has no room for a third byte, so the append must go to storage of the stream's
    // own.
    unsigned char data[2] = {0x12, 0x34};
    RakNet::BitStream stream(data, 2, false);
    stream.Write(static_cast<uint8_t>(0x56));
    EXPECT_EQ(data[0], 0x12);
    EXPECT_EQ(data[1], 0x34);
    EXPECT_EQ(BitsOf(stream), BitsOfNumber(0x123456, 24));
}

TEST(BitStream, GrowsPastItsInlineBufferAndCopiesBitsBetweenStreams)
{
    RakNet::BitStream big;
    big.Write(true);
    for (uint32_t i = 0; i < 1000; ++i)
        big.Write(i);
    RakNet::BitStream copy;
    copy.Write(false);
    // Copying starts at big's read position and moves it on, which is why one more bit is refused
    // below. In the copy the numbers begin at bit 2, after its own false and big's true.
    ASSERT_TRUE(copy.Write(&big, big.GetNumberOfBitsUsed()));
    EXPECT_FALSE(copy.Write(&big, 1));  // nothing left unread
    bool first = true;
    bool second = false;
    ASSERT_TRUE(copy.Read(first) && copy.Read(second));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    for (uint32_t i = 0; i < 1000; ++i)
    {
        uint32_t value = 0;
        ASSERT_TRUE(copy.Read(value));
        ASSERT_EQ(value, i);
    }
}

TEST(BitStream, AWriteOffsetMovedBackOverwritesWhatWasThere)
{
    RakNet::BitStream stream;
    stream.Write(static_cast<uint8_t>(0xFF));
    // One 0 lands on bit 3 and eight more on bits 4 to 11. The old ones in bits 4 to 7 must be
    // cleared, not merged, and the length becomes 12 bits.
    stream.SetWriteOffset(3);
    stream.Write0();
    stream.Write(static_cast<uint8_t>(0));
    EXPECT_EQ(BitsOf(stream), "111" "0" "00000000");
}

TEST(BitStream, AddressesAreTheirInvertedBytesAndPort)
{
    RakNet::BitStream stream;
    stream.Write(SystemAddress("127.0.0.1", 0x1F90));
    // 127 is 01111111 and goes out as 10000000; the port is not inverted.
    EXPECT_EQ(BitsOf(stream), "10000000" "11111111" "11111111" "11111110" + BitsOfNumber(0x1F90, 16));
    SystemAddress read;
    ASSERT_TRUE(stream.Read(read));
    EXPECT_EQ(read, SystemAddress("127.0.0.1", 0x1F90));
    EXPECT_STREQ(read.ToString(), "127.0.0.1:8080");
    EXPECT_STREQ(read.ToString(false), "127.0.0.1");
}

TEST(StringCompressor, TextComesBackAndIsCutToItsLimit)
{
    StringCompressor* compressor = StringCompressor::Instance();
    std::string every;
    // Zero is left out because it ends a C string.
    for (int c = 1; c < 256; ++c)
        every += static_cast<char>(c);
    for (const std::string& text : {std::string(), std::string("Player One"), every})
    {
        RakNet::BitStream stream;
        compressor->EncodeString(text.c_str(), 4096, &stream);
        stream.Write(true);  // what follows stays where it was
        // With the x filling, the ending zero has to come from the decoder, even for the empty
        // text.
        std::vector<char> out(4096, 'x');
        ASSERT_TRUE(compressor->DecodeString(out.data(), 4096, &stream));
        EXPECT_EQ(std::string(out.data()), text);
        bool marker = false;
        ASSERT_TRUE(stream.Read(marker));
        EXPECT_TRUE(marker);
    }
    // Common text is smaller than its bytes.
    RakNet::BitStream name;
    compressor->EncodeString("the quick brown fox", 4096, &name);
    EXPECT_LT(name.GetNumberOfBitsUsed(), 32u + 19u * 8u);

    // The sender cuts at 4,095; a smaller receiving buffer cuts and still consumes the whole text.
    const std::string longText(5000, 'e');
    RakNet::BitStream stream;
    compressor->EncodeString(longText.c_str(), 4096, &stream);
    compressor->EncodeString("next", 4096, &stream);
    // Seven characters and the terminator fit. "next" would come out wrong if the other 4,088
    // characters stayed in the stream.
    char small[8];
    ASSERT_TRUE(compressor->DecodeString(small, 8, &stream));
    EXPECT_STREQ(small, "eeeeeee");
    ASSERT_TRUE(compressor->DecodeString(small, 8, &stream));
    EXPECT_STREQ(small, "next");
    RakNet::BitStream again;
    compressor->EncodeString(longText.c_str(), 4096, &again);
    std::vector<char> out(4096);
    ASSERT_TRUE(compressor->DecodeString(out.data(), 4096, &again));
    EXPECT_EQ(std::string(out.data()), longText.substr(0, 4095));
}

TEST(StringCompressor, RefusesACountLongerThanTheStream)
{
    RakNet::BitStream stream;
    // A count of 1000 with 32 bits behind it cannot be met. The failed decode still leaves an
    // empty string in the output.
    stream.Write(static_cast<uint32_t>(1000));
    stream.Write(static_cast<uint32_t>(0));
    char out[16] = "unchanged";
    EXPECT_FALSE(StringCompressor::Instance()->DecodeString(out, 16, &stream));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(StringCompressor::Instance()->DecodeString(out, 16, &stream, 1));
}
} // namespace
