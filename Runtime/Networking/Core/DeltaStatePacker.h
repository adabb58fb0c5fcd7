#pragma once
// The one serializer of every engine value that travels in a state update,
// a remote procedure call or a script's bit stream. One routine serves both
// directions:
//
//   void Serialize(DeltaStatePacker& packer) { packer.SerializeVector3(position, 0.00001f); ... }
//
//   DeltaStatePacker out(stream, &newState, lastSent.data(), lastSent.size(), false);
//   Serialize(out);                     // only what changed travels
//   if (out.HasWritten()) send; lastSent = newState;
//
// Without a stored state (the plain mode) every value travels as it is. With
// one (the delta mode) each value is compared with the one stored for it in
// the previous state: a changed value travels behind a 1 bit, an unchanged
// one is a 0 bit (bools are always their one bit), and the new stored state
// records what the other end now holds. A float counts as changed once it
// moved by its threshold from the value last sent. Sender and receiver keep
// equal stored states as long as the deltas arrive reliably and in order.
//
// Stored form, host byte order: bool and 8-bit 1 byte, 16-bit 2, 32-bit and
// float 4, a view identifier 12 (prefix, ID, type), a string its 32-bit byte
// count and bytes. What lies past the end of a previous state counts as 0.
//
// A read that runs out of bits clears the ok flag and never reads past the
// stream. Strings travel through the string compressor, at most 4,095
// characters (longer ones are cut, on the wire and in the stored state).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

namespace RakNet
{
class BitStream;
}
struct NetworkViewID;
struct Vector3f;
struct Quaternionf;

class DeltaStatePacker
{
public:
    // The characters a string may have on the wire, its terminator included.
    static constexpr int kMaximumStringCharacters = 4096;

    // The delta mode: newState receives the new stored state (emptied first);
    // previousState (may be null) holds previousSize bytes. A null newState
    // selects the plain mode.
    DeltaStatePacker(RakNet::BitStream& stream, dynamic_array<uint8_t>* newState, const uint8_t* previousState,
                     size_t previousSize, bool reading);
    // The plain mode.
    DeltaStatePacker(RakNet::BitStream& stream, bool reading);

    bool IsReading() const { return m_Reading; }
    bool IsWriting() const { return !m_Reading; }
    // Writing: whether anything travelled.
    bool HasWritten() const { return m_Written; }
    // Reading: whether every value arrived whole.
    bool IsOk() const { return m_Ok; }

    void SerializeBool(bool& value);
    void SerializeByte(uint8_t& value);
    void SerializeShort(int16_t& value);
    void SerializeInt(int32_t& value);
    void SerializeFloat(float& value, float threshold);
    void SerializeVector3(Vector3f& value, float threshold);
    void SerializeQuaternion(Quaternionf& value, float threshold);
    void SerializeViewID(NetworkViewID& value);
    void SerializeString(EngineString& value);
    // count raw bytes, 8 bits each, in both modes without a stored form
    // (remote procedure arrays).
    void SerializeBytes(uint8_t* bytes, size_t count);

private:
    template <class T>
    void SerializePlain(T& value);
    // changed(value, previous): whether the value travels in the delta mode.
    template <class T, class Changed>
    void SerializeNumber(T& value, Changed changed);
    template <class T>
    void SerializeNumber(T& value);
    template <class T>
    T ReadPrevious();
    template <class T>
    void Store(const T& value);
    void StoreBytes(const void* bytes, size_t count);
    NetworkViewID ReadPreviousViewID();
    EngineString ReadPreviousString();
    void StoreViewID(const NetworkViewID& value);
    void StoreString(const EngineString& value);
    bool ReadChangeBit();
    bool IsDelta() const { return m_NewState != nullptr; }

    RakNet::BitStream& m_Stream;
    dynamic_array<uint8_t>* m_NewState;
    const uint8_t* m_Previous;
    size_t m_PreviousSize;
    size_t m_PreviousPosition;
    bool m_Written;
    bool m_Reading;
    bool m_Ok;
};
