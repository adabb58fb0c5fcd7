#pragma once
// The arguments of a remote procedure call as they travel: each declared
// parameter of a supported type in declaration order, through the delta state
// packer's plain mode, nothing between them.
//
//   bool        1 bit             int, float, NetworkPlayer  32 bits
//   string      the string compressor, at most 4,095 characters
//   NetworkViewID  its compact form   Vector3, Quaternion  3 or 4 floats
//   NetworkMessageInfo  nothing (the receiver fills it in)
//   an array of bool, byte, int, float, NetworkPlayer, NetworkViewID, Vector3
//   or Quaternion: its count (32 bits), then the elements' bytes as they lie
//   in memory (little-endian, the byte order of every peer we have)
//
// Arrays of strings, and every other type, are not supported. A reader never
// makes more than the bits left can carry, nor an array longer than
// kMaximumRPCArrayElements.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

class DeltaStatePacker;
namespace RakNet
{
class BitStream;
}

enum RPCModeBits
{
    kRPCModeServer = 0,
    kRPCModeOthers = 1,
    kRPCModeAll = 2,
    kRPCModeSpecificPlayer = 3,
    kRPCModeTargetMask = 3,
    kRPCModeBuffered = 4,
};

enum RPCParameterKind : uint8_t
{
    kRPCUnsupported = 0,
    kRPCBool,
    kRPCByte,  // in arrays only
    kRPCInt,
    kRPCFloat,
    kRPCString,
    kRPCNetworkPlayer,
    kRPCViewID,
    kRPCVector3,
    kRPCQuaternion,
    kRPCMessageInfo,
    kRPCArray,
    kRPCParameterKindCount
};

struct RPCParameterType
{
    RPCParameterKind kind = kRPCUnsupported;
    RPCParameterKind element = kRPCUnsupported;  // of an array
};

constexpr uint32_t kMaximumRPCArrayElements = 1u << 20;

// Bytes an array element of the kind takes (0 for kinds no array holds).
size_t RPCArrayElementSize(RPCParameterKind element);
// Bytes a plain value of the kind takes in memory (0 for strings, arrays and the message information).
size_t RPCValueSize(RPCParameterKind kind);
// Whether arguments of the type can travel at all.
bool IsSupportedRPCParameter(const RPCParameterType& type);

// One argument as it lies in memory: `value` points at a bool (1 byte), an
// int, float, player index, NetworkViewID, Vector3f or Quaternionf; `text`
// holds a string; `elements` and `count` an array's element bytes.
struct RPCArgumentSource
{
    const void* value = nullptr;
    EngineString text;
    const void* elements = nullptr;
    uint32_t count = 0;
};
void WriteRPCArgument(DeltaStatePacker& packer, const RPCParameterType& type, const RPCArgumentSource& argument);

// One argument read back: `value` holds the plain kinds (up to a Quaternionf),
// `text` a string, `bytes` and `count` an array. False, with nothing made,
// when the stream does not hold a whole argument of the type.
struct RPCArgument
{
    alignas(8) uint8_t value[16] = {};
    EngineString text;
    uint32_t count = 0;
    dynamic_array<uint8_t> bytes{kMemNetwork};
};
bool ReadRPCArgument(DeltaStatePacker& packer, RakNet::BitStream& stream, const RPCParameterType& type,
                     RPCArgument& argument);
