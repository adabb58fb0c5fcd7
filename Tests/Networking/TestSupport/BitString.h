#pragma once
// Bit streams as text, for golden layouts: "0110 1" reads as the bits 0, 1,
// 1, 0, 1 (spaces only group them for the reader).

#include "Platform/RakNet/BitStream.h"

#include <string>

// Every written bit of the stream, most significant first within each byte.
inline std::string BitsOf(const RakNet::BitStream& stream)
{
    std::string bits;
    for (BitSize_t i = 0; i < stream.GetNumberOfBitsUsed(); ++i)
        bits += (stream.GetData()[i >> 3] & (0x80 >> (i & 7))) ? '1' : '0';
    return bits;
}

// The golden text without its grouping spaces.
inline std::string Bits(const std::string& grouped)
{
    std::string bits;
    for (char c : grouped)
        if (c == '0' || c == '1')
            bits += c;
    return bits;
}

// The bits of a number, most significant first.
inline std::string BitsOfNumber(unsigned long long value, int width)
{
    std::string bits;
    for (int i = width - 1; i >= 0; --i)
        bits += ((value >> i) & 1) ? '1' : '0';
    return bits;
}

// Writes the text's bits into stream.
inline void WriteBitText(RakNet::BitStream& stream, const std::string& grouped)
{
    for (char c : Bits(grouped))
        stream.Write(c == '1');
}
