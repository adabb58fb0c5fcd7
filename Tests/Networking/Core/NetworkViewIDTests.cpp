/*
 * Checks how view identifiers are encoded as bits and how the batch allocator hands them out. The
 * encoding tests write at the edges of each form, compare the bits and read them back, then feed
 * the reader streams that are too short. The allocator tests begin with Clear, which sets the
 * batch size and the wanted minimum, add batches, and check the numbers given out, the batches
 * still to request and the owner found for an identifier. Both halves share one rule: allocated
 * number 0 is the unassigned identifier and is never handed out.
 */
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Networking/Core/NetworkViewID.h"
#include "Runtime/Networking/Core/ViewIDBatchAllocator.h"
#include "Tests/Networking/TestSupport/BitString.h"

#include <gtest/gtest.h>

namespace
{
struct EncodingCase
{
    const char* name;
    NetworkViewID viewID;
    bool encodes;
    std::string bits;  // the whole encoding
};

TEST(NetworkViewIDEncoding, WritesTheCompactFormsAndReadsThemBack)
{
    // The first bit picks the length. Short forms take 16 bits: allocated numbers up to 2^14 - 1,
    // or scene IDs up to 1023 with prefixes up to 15. Long forms take 32 bits: allocated numbers
    // up to 2^29 - 1, or a 15-bit prefix and a 14-bit scene ID. Exceeding either scene limit
    // forces the long form, so ID 5 with prefix 16 is long. Scene 1024 ends in 000100 because its
    // low byte is 0 and its high bits are 4.
    const EncodingCase cases[] = {
        {"unassigned", NetworkViewID(), true, "0 1" + std::string(14, '0')},
        // 14-bit allocated 7: the low byte first (MSB first), then the 6 remaining high bits.
        {"allocated 7", NetworkViewID::MakeAllocated(7), true, "0 1 00000111 000000"},
        {"allocated 16383", NetworkViewID::MakeAllocated(16383), true, "0 1 11111111 111111"},
        {"allocated 16384", NetworkViewID::MakeAllocated(16384), true, "1 0 1 00000000 01000000 00000000 00000"},
        {"allocated 536870911", NetworkViewID::MakeAllocated(536870911), true,
         "1 0 1 11111111 11111111 11111111 11111"},
        {"allocated 536870912", NetworkViewID::MakeAllocated(536870912), false, ""},
        // Scene, short: prefix 4 bits, ID 10 bits (low byte, then its 2 high bits).
        {"scene 1023 prefix 15", NetworkViewID::MakeScene(1023, 15), true, "0 0 1111 11111111 11"},
        {"scene 1024 prefix 0", NetworkViewID::MakeScene(1024, 0), true,
         "1 0 0 00000000 0000000 00000000 000100"},
        {"scene 5 prefix 16", NetworkViewID::MakeScene(5, 16), true, "1 0 0 00010000 0000000 00000101 000000"},
        {"scene 16383 prefix 32767", NetworkViewID::MakeScene(16383, 32767), true,
         "1 0 0 11111111 1111111 11111111 111111"},
        {"scene 16384", NetworkViewID::MakeScene(16384, 0), false, ""},
        {"scene prefix 32768", NetworkViewID::MakeScene(3, 32768), false, ""},
    };
    for (const EncodingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RakNet::BitStream stream;
        EXPECT_EQ(WriteNetworkViewID(c.viewID, stream), c.encodes);
        // Must agree with the writer, so that a caller can ask before it has put anything into a
        // stream.
        EXPECT_EQ(CanWriteNetworkViewID(c.viewID), c.encodes);
        EXPECT_EQ(BitsOf(stream), Bits(c.bits));
        if (!c.encodes)
            continue;
        // Starts from a number that no case uses, so a reader that succeeded without setting its
        // output would be caught.
        NetworkViewID read = NetworkViewID::MakeAllocated(99);
        ASSERT_TRUE(ReadNetworkViewID(stream, read));
        EXPECT_EQ(read, c.viewID);
        // The reader must take exactly what was written, or the next field of a message would
        // start at the wrong bit.
        EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
    }
}

TEST(NetworkViewIDEncoding, ShortStreamsFailAndLeaveTheUnassignedIdentifier)
{
    // Fewer than 16 bits at all.
    RakNet::BitStream fifteen;
    // 2 + 13 = 15 bits, one short of the smallest form. The output is preset to a scene identifier
    // below, to show that a failure resets it.
    WriteBitText(fifteen, "0 1 0000000000111");
    NetworkViewID read = NetworkViewID::MakeScene(4, 2);
    EXPECT_FALSE(ReadNetworkViewID(fifteen, read));
    EXPECT_EQ(read, NetworkViewID());

    // The long form announced, 31 bits there.
    RakNet::BitStream shortLong;
    WriteBitText(shortLong, "1 0 1" + std::string(28, '1'));
    read = NetworkViewID::MakeAllocated(9);
    EXPECT_FALSE(ReadNetworkViewID(shortLong, read));
    EXPECT_EQ(read, NetworkViewID());

    // The 64-bit form, which nothing writes, reads as number 0 of its kind.
    RakNet::BitStream wide;
    // The second bit selects the 64-bit form and the third is 0 for the scene kind. The 61 set
    // bits after them do not reach the result.
    WriteBitText(wide, "1 1 0" + std::string(61, '1'));
    ASSERT_TRUE(ReadNetworkViewID(wide, read));
    EXPECT_EQ(read, NetworkViewID::MakeScene(0, 0));
}

TEST(NetworkViewIDText, NamesTheKind)
{
    EXPECT_EQ(NetworkViewID::MakeAllocated(7).ToString(), "AllocatedID: 7");
    EXPECT_EQ(NetworkViewID::MakeScene(3, 1).ToString(), "SceneID: 3 Level Prefix: 1");
}

TEST(ViewIDBatchAllocator, ServerKeepingBatchZeroHandsOutOneToFortyNineFirst)
{
    ViewIDBatchAllocator ids;
    ids.Clear(50, 100, 0, -1);
    // AddBatchOwner records the owner and returns the new batch's number, which AddOwnBatch then
    // opens for allocation. The two calls give batches 0 and 1, covering 0 to 99.
    ids.AddOwnBatch(ids.AddBatchOwner(0));
    ids.AddOwnBatch(ids.AddBatchOwner(0));
    for (uint32_t expected = 1; expected <= 49; ++expected)
        ASSERT_EQ(ids.AllocateViewID(), NetworkViewID::MakeAllocated(expected));
    EXPECT_EQ(ids.AllocateViewID(), NetworkViewID::MakeAllocated(50));
    for (uint32_t expected = 51; expected <= 99; ++expected)
        ASSERT_EQ(ids.AllocateViewID(), NetworkViewID::MakeAllocated(expected));
    // Two batches of 50 yield 99 identifiers, as number 0 is skipped. Once they are used up the
    // result is the unassigned identifier, which callers have to check for.
    EXPECT_EQ(ids.AllocateViewID(), NetworkViewID());
}

TEST(ViewIDBatchAllocator, RequestsEnoughWholeBatchesForTheMinimum)
{
    ViewIDBatchAllocator ids;
    ids.Clear(50, 100, 0, 1);
    EXPECT_EQ(ids.BatchesToRequest(), 2);
    ids.AddReceivedBatch(3);
    for (int i = 0; i < 20; ++i)
        ids.AllocateViewID();
    // 30 free, one batch on its way: 80, below 100 by 20.
    ids.SetRequestedBatches(1);
    // The missing 20 round up to one whole batch. With two on their way the sum is 30 + 100 = 130,
    // so nothing more is requested.
    EXPECT_EQ(ids.BatchesToRequest(), 1);
    ids.SetRequestedBatches(2);
    EXPECT_EQ(ids.BatchesToRequest(), 0);
    ids.Clear(50, 101, 0, 1);
    // Three batches for 101 show that Clear forgot both the 30 free identifiers and the two
    // pending batches; keeping either would lower the result.
    EXPECT_EQ(ids.BatchesToRequest(), 3);
}

TEST(ViewIDBatchAllocator, ABatchZeroReceivedNeverHandsOutTheUnassignedIdentifier)
{
    ViewIDBatchAllocator ids;
    ids.Clear(50, 100, 0, 1);
    ids.AddReceivedBatch(0);
    EXPECT_EQ(ids.AllocateViewID(), NetworkViewID::MakeAllocated(1));
}

TEST(ViewIDBatchAllocator, FindsOwnersOnServerAndClient)
{
    ViewIDBatchAllocator server;
    server.Clear(50, 100, 0, -1);
    server.AddBatchOwner(0);  // batch 0
    server.AddBatchOwner(1);  // batch 1
    server.AddBatchOwner(2);  // batch 2
    // Rule 1: scene identifiers are the server's.
    EXPECT_EQ(server.FindOwner(NetworkViewID::MakeScene(75, 2)), 0);
    // Rule 3: without own batches, the owner list, -1 beyond it.
    EXPECT_EQ(server.FindOwner(NetworkViewID::MakeAllocated(49)), 0);
    // The number divided by the batch size indexes the owner list: 50 / 50 = 1, 149 / 50 = 2, and
    // 150 / 50 = 3 lies past its end.
    EXPECT_EQ(server.FindOwner(NetworkViewID::MakeAllocated(50)), 1);
    EXPECT_EQ(server.FindOwner(NetworkViewID::MakeAllocated(149)), 2);
    EXPECT_EQ(server.FindOwner(NetworkViewID::MakeAllocated(150)), -1);

    ViewIDBatchAllocator client;
    client.Clear(50, 100, 0, 2);
    EXPECT_EQ(client.FindOwner(NetworkViewID::MakeAllocated(120)), -1);  // nothing received yet
    // Batch 2 covers 100 to 149 and batch 5 covers 250 to 299, so 120 and 299 below are the
    // client's own while 60, in batch 1, is not.
    client.AddReceivedBatch(2);
    client.AddReceivedBatch(5);
    // Rule 4: its own batches are its own, every other one the server's.
    EXPECT_EQ(client.FindOwner(NetworkViewID::MakeAllocated(120)), 2);
    EXPECT_EQ(client.FindOwner(NetworkViewID::MakeAllocated(299)), 2);
    EXPECT_EQ(client.FindOwner(NetworkViewID::MakeAllocated(60)), 0);
    // Number 120 would fall into the client's own batch 2, but the scene kind is decided first.
    EXPECT_EQ(client.FindOwner(NetworkViewID::MakeScene(120, 0)), 0);
    // Allocation starts with the first batch received.
    EXPECT_EQ(client.AllocateViewID(), NetworkViewID::MakeAllocated(100));
}
} // namespace
