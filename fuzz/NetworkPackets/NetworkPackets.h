#pragma once
// The NetworkPackets target's selector: the first byte of an input (modulo
// the count) picks the reader the rest goes to. Shared by the target and its
// seed program.

#include <cstdint>

enum NetworkPacketsReader : uint8_t
{
    kViewIDReader = 0,
    kPlainPacker = 1,
    kDeltaPacker = 2,        // previous-state length (16 bits), the state, then the stream
    kStringDecoder = 3,
    kMessageReader = 4,      // which message (one byte), then the message
    kPacketDispatch = 5,     // a whole packet: identifier, envelope, tester answer
    kHandshakeFrames = 6,    // a control frame for every decoder
    kSealedPacket = 7,       // the channel (one byte), then a sealed packet
    kRemoteCall = 8,         // an ID_RPC packet run by a peer
    kUnconnected = 9,        // an unconnected datagram
    kReaderCount = 10
};

constexpr uint8_t kMessageReaderCount = 13;

// The fixed keys the sealed packets are opened with.
constexpr uint8_t kFuzzSendKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr uint8_t kFuzzReceiveKey[32] = {32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
