#pragma once
// The NetworkPackets target's selector: the first byte of an input (modulo
// the count) picks the reader the rest goes to. Shared by the target and its
// seed program.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkViewID.h"

#include <cstdint>
#include <cstring>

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

// A relayed envelope's time is moved from the clock of a proxy this far
// ahead into a clock that reads kFuzzNow.
constexpr uint64_t kFuzzProxyClockAhead = 5000;
constexpr uint64_t kFuzzNow = 60000;

// The fixed keys the sealed packets are opened with.
constexpr uint8_t kFuzzSendKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr uint8_t kFuzzReceiveKey[32] = {32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// One value of every kind the packer serializes, in a fixed order, for both
// directions; the raw bytes only in the plain mode.
struct PackedValues
{
    bool flag = false;
    uint8_t byte = 0;
    int16_t shortValue = 0;
    int32_t integer = 0;
    float real = 0.0f;
    Vector3f vector;
    Quaternionf rotation;
    NetworkViewID viewID;
    EngineString text;
    uint8_t bytes[5] = {};

    void Serialize(DeltaStatePacker& packer, bool withBytes)
    {
        packer.SerializeBool(flag);
        packer.SerializeByte(byte);
        packer.SerializeShort(shortValue);
        packer.SerializeInt(integer);
        packer.SerializeFloat(real, 0.01f);
        packer.SerializeVector3(vector, 0.0f);
        packer.SerializeQuaternion(rotation, 0.001f);
        packer.SerializeViewID(viewID);
        packer.SerializeString(text);
        if (withBytes)
            packer.SerializeBytes(bytes, sizeof(bytes));
    }
    // Equal to the bit, NaNs included.
    bool SameBits(const PackedValues& o) const
    {
        return flag == o.flag && byte == o.byte && shortValue == o.shortValue && integer == o.integer &&
               std::memcmp(&real, &o.real, 4) == 0 && std::memcmp(&vector, &o.vector, sizeof(vector)) == 0 &&
               std::memcmp(&rotation, &o.rotation, sizeof(rotation)) == 0 && viewID == o.viewID && text == o.text &&
               std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0;
    }
};
