/*
 * Converts the arguments of a remote call between memory and a bit stream, one argument at a time.
 * WriteRPCArgument and ReadRPCArgument branch on the parameter's kind alike and share
 * SerializeValue for the fixed-size kinds, so both directions keep one layout. The stream does not
 * name the kinds, so a reader must ask for the same types in the order they were written. The size
 * functions give the byte counts for the copies, and IsSupportedRPCParameter tells callers
 * beforehand which types to refuse.
 */
#include "Runtime/Networking/RPC/RPCArguments.h"

#include "Platform/RakNet/BitStream.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkViewID.h"

#include <cstring>

static_assert(sizeof(Quaternionf) <= sizeof(RPCArgument::value), "an argument's value holds a Quaternionf");
static_assert(sizeof(NetworkViewID) <= sizeof(RPCArgument::value), "an argument's value holds a NetworkViewID");
// The array elements travel as they lie in memory: every peer we have is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "array arguments travel in little-endian order");

// WriteRPCArgument copies this many bytes into a 16-byte buffer, so no size here may exceed 16.
size_t RPCValueSize(RPCParameterKind kind)
{
    switch (kind)
    {
        case kRPCBool:
            return 1;
        case kRPCInt:
        case kRPCFloat:
        case kRPCNetworkPlayer:
            return 4;
        case kRPCViewID:
        case kRPCVector3:
            return 12;
        case kRPCQuaternion:
            return 16;
        default:
            return 0;
    }
}

size_t RPCArrayElementSize(RPCParameterKind element)
{
    // A byte has a size here alone, since it travels in arrays but not by itself. A string or a
    // nested array falls through to 0.
    return element == kRPCByte ? 1 : RPCValueSize(element);
}

bool IsSupportedRPCParameter(const RPCParameterType& type)
{
    // The element decides for an array: Vector3 elements give 12 and pass, strings give 0 and
    // fail.
    if (type.kind == kRPCArray)
        return RPCArrayElementSize(type.element) != 0;
    return type.kind != kRPCUnsupported && type.kind != kRPCByte && type.kind < kRPCParameterKindCount;
}

namespace
{
// The plain kinds through the packer, reading or writing.
void SerializeValue(DeltaStatePacker& packer, RPCParameterKind kind, void* value)
{
    switch (kind)
    {
        case kRPCBool:
        {
            // Memory holds the bool as a byte while the packer takes a real bool, so the byte is
            // tested against 0 and stored back as 0 or 1: a 7 becomes 1.
            bool flag = *static_cast<uint8_t*>(value) != 0;
            packer.SerializeBool(flag);
            *static_cast<uint8_t*>(value) = flag ? 1 : 0;
            break;
        }
        case kRPCInt:
        case kRPCNetworkPlayer:
            packer.SerializeInt(*static_cast<int32_t*>(value));
            break;
        case kRPCFloat:
            packer.SerializeFloat(*static_cast<float*>(value), 0.0f);
            break;
        case kRPCViewID:
            packer.SerializeViewID(*static_cast<NetworkViewID*>(value));
            break;
        case kRPCVector3:
            packer.SerializeVector3(*static_cast<Vector3f*>(value), 0.0f);
            break;
        case kRPCQuaternion:
            packer.SerializeQuaternion(*static_cast<Quaternionf*>(value), 0.0f);
            break;
        default:
            break;
    }
}
} // namespace

void WriteRPCArgument(DeltaStatePacker& packer, const RPCParameterType& type, const RPCArgumentSource& argument)
{
    switch (type.kind)
    {
        case kRPCString:
        {
            EngineString text = argument.text;
            packer.SerializeString(text);
            break;
        }
        case kRPCArray:
        {
            const size_t size = RPCArrayElementSize(type.element);
            int32_t count = static_cast<int32_t>(argument.count);
            // The count goes first because the reader checks it and sizes its buffer from it. An
            // empty array is this count of 0 and nothing more.
            packer.SerializeInt(count);
            if (count > 0 && argument.elements)
                packer.SerializeBytes(const_cast<uint8_t*>(static_cast<const uint8_t*>(argument.elements)),
                                      size * argument.count);
            break;
        }
        case kRPCMessageInfo:
        case kRPCUnsupported:
            break;
        default:
        {
            // A copy: the packer writes the value back after it wrote it.
            alignas(8) uint8_t value[16] = {};
            // A null value leaves the buffer zeroed, so a zero of the declared kind still takes
            // its place in the stream and the arguments after it stay aligned.
            if (argument.value)
                std::memcpy(value, argument.value, RPCValueSize(type.kind));
            SerializeValue(packer, type.kind, value);
            break;
        }
    }
}

bool ReadRPCArgument(DeltaStatePacker& packer, RakNet::BitStream& stream, const RPCParameterType& type,
                     RPCArgument& argument)
{
    switch (type.kind)
    {
        case kRPCString:
            packer.SerializeString(argument.text);
            return packer.IsOk();
        case kRPCArray:
        {
            const size_t size = RPCArrayElementSize(type.element);
            int32_t count = 0;
            // The count is checked against the bits that remain after it: three Vector3 elements
            // need 3 * 12 * 8 = 288 of them, and with 287 left the array is refused before any
            // memory is taken.
            packer.SerializeInt(count);
            // Nothing is made for a count the rest of the message cannot carry.
            if (!packer.IsOk() || size == 0 || count < 0 || static_cast<uint32_t>(count) > kMaximumRPCArrayElements ||
                uint64_t(count) * size * 8 > stream.GetNumberOfUnreadBits())
                return false;
            argument.count = static_cast<uint32_t>(count);
            // The new bytes have no defined contents until SerializeBytes fills them, so they may
            // be used only after a true return.
            if (!argument.bytes.resize_uninitialized(size * argument.count))
                return false;
            if (count > 0)
                packer.SerializeBytes(argument.bytes.data(), argument.bytes.size());
            // A bool travels as any byte: the receiver holds true as 1.
            if (type.element == kRPCBool)
                for (uint8_t& flag : argument.bytes)
                    flag = flag != 0 ? 1 : 0;
            return packer.IsOk();
        }
        // Takes no bits, so a message information parameter does not shift the arguments read
        // after it.
        case kRPCMessageInfo:
            return true;
        case kRPCUnsupported:
        case kRPCByte:
            return false;
        default:
            SerializeValue(packer, type.kind, argument.value);
            return packer.IsOk();
    }
}
