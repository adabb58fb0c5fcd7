/*
 * Packs a view identifier into 16 or 32 bits and unpacks it, choosing the shortest form that holds
 * its numbers. The writer tests the ranges before the first bit, so a refused identifier leaves
 * the stream as it was. For scene identifiers the level prefix travels too; an allocated one is
 * sent without it and reads back with prefix 0.
 */
#include "Runtime/Networking/Core/NetworkViewID.h"

#include "Platform/RakNet/BitStream.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

namespace
{
// A field right-aligned in its little-endian bytes: whole low-order bytes
// first, each most significant bit first, then the rest of the high bits.
void WriteField(RakNet::BitStream& stream, uint32_t value, BitSize_t bits)
{
    // For example 0x2A5 in 10 bits goes out as the byte 0xA5, then the two low bits of 0x02.
    // Higher bits would be lost, hence the callers' range tests.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    stream.WriteBits(bytes, bits, true);
}

uint32_t ReadField(RakNet::BitStream& stream, BitSize_t bits)
{
    // Bytes the field does not reach stay 0, so a 10-bit field gives a clean number from two of
    // them.
    unsigned char bytes[4] = {0, 0, 0, 0};
    stream.ReadBits(bytes, bits, true);
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}
} // namespace

EngineString NetworkViewID::ToString() const
{
    if (IsSceneID())
        return Format("SceneID: %u Level Prefix: %u", m_ID, m_LevelPrefix);
    return Format("AllocatedID: %u", m_ID);
}

bool WriteNetworkViewID(const NetworkViewID& viewID, RakNet::BitStream& stream)
{
    if (viewID.IsSceneID())
    {
        if (viewID.m_ID < 1024 && viewID.m_LevelPrefix <= 15)
        {
            stream.Write0();
            stream.Write0();
            WriteField(stream, viewID.m_LevelPrefix, 4);
            WriteField(stream, viewID.m_ID, 10);
            return true;
        }
        // Reached when either number is too large for the short form: ID 5 with prefix 16 takes 32
        // bits.
        if (viewID.m_ID <= 16383 && viewID.m_LevelPrefix <= 32767)
        {
            stream.Write1();
            stream.Write0();
            stream.Write0();
            WriteField(stream, viewID.m_LevelPrefix, 15);
            WriteField(stream, viewID.m_ID, 14);
            return true;
        }
        return false;
    }
    if (viewID.m_ID <= 16383)
    {
        stream.Write0();
        stream.Write1();
        WriteField(stream, viewID.m_ID, 14);
        return true;
    }
    if (viewID.m_ID <= 536870911)
    {
        stream.Write1();
        stream.Write0();
        stream.Write1();
        WriteField(stream, viewID.m_ID, 29);
        return true;
    }
    return false;
}

bool CanWriteNetworkViewID(const NetworkViewID& viewID)
{
    // Only the long limits are tested, since the short ranges lie within them. They must stay
    // equal to those in WriteNetworkViewID.
    if (viewID.IsSceneID())
        return viewID.m_ID <= 16383 && viewID.m_LevelPrefix <= 32767;
    return viewID.m_ID <= 536870911;
}

bool ReadNetworkViewID(RakNet::BitStream& stream, NetworkViewID& viewID)
{
    viewID = NetworkViewID();
    if (stream.GetNumberOfUnreadBits() < 16)
        return false;
    BitSize_t form = 16;
    if (stream.ReadBit())
    {
        form = stream.ReadBit() ? 64 : 32;
        // Two bits of the announced form are already consumed. This test and the one for 16 bits
        // cover the fields below, whose reads are not checked.
        if (stream.GetNumberOfUnreadBits() < form - 2)
            return false;
    }
    const bool allocated = stream.ReadBit();
    NetworkViewID read;
    read.m_Type = allocated ? NetworkViewID::kAllocatedID : NetworkViewID::kSceneID;
    if (form == 16)
    {
        if (!allocated)
            read.m_LevelPrefix = ReadField(stream, 4);
        read.m_ID = ReadField(stream, allocated ? 14 : 10);
    }
    else if (form == 32)
    {
        if (!allocated)
            read.m_LevelPrefix = ReadField(stream, 15);
        read.m_ID = ReadField(stream, allocated ? 29 : 14);
    }
    viewID = read;
    return true;
}
