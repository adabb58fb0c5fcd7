/*
 * Writes or reads a run of values on a bit stream, either whole or as differences from a stored
 * state. Apart from raw bytes, a delta-mode value takes one path in both directions: its previous
 * value is read, which moves the read position on, the change is decided or read from the stream,
 * and the value the other end will hold is appended to the new state. Stored values carry no
 * names, so sender and receiver must make the same calls in the same order on every pass. After a
 * failed read the calls still run on, and only the ok flag tells.
 */
#include "Runtime/Networking/Core/DeltaStatePacker.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/StringCompressor.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Networking/Core/NetworkViewID.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The text the string compressor sends for value: up to its first NUL, at
// most 4,095 characters.
EngineString TravellingText(const EngineString& value)
{
    // One place is kept for the terminator. Both an embedded NUL and the limit cut the text:
    // "abc", NUL, "def" gives "abc".
    const size_t limit = DeltaStatePacker::kMaximumStringCharacters - 1;
    return EngineString(value.c_str(), strnlen(value.c_str(), value.size() < limit ? value.size() : limit));
}

bool DecodeText(RakNet::BitStream& stream, EngineString& text)
{
    std::vector<char> buffer(DeltaStatePacker::kMaximumStringCharacters);
    if (!StringCompressor::Instance()->DecodeString(buffer.data(), DeltaStatePacker::kMaximumStringCharacters, &stream))
        return false;
    text.assign(buffer.data());
    return true;
}
} // namespace

// previousState must be separate storage from newState, because newState is emptied here and may
// be moved while previous values are still being read. Without a previous state the size is 0, so
// a first int of 0 travels as a single 0 bit.
DeltaStatePacker::DeltaStatePacker(RakNet::BitStream& stream, dynamic_array<uint8_t>* newState,
                                   const uint8_t* previousState, size_t previousSize, bool reading)
    : m_Stream(stream), m_NewState(newState), m_Previous(previousState),
      m_PreviousSize(previousState != nullptr ? previousSize : 0), m_PreviousPosition(0), m_Written(false),
      m_Reading(reading), m_Ok(true)
{
    if (m_NewState != nullptr)
        m_NewState->resize_uninitialized(0);
}

DeltaStatePacker::DeltaStatePacker(RakNet::BitStream& stream, bool reading)
    : DeltaStatePacker(stream, nullptr, nullptr, 0, reading)
{
}

template <class T>
T DeltaStatePacker::ReadPrevious()
{
    T value = T();
    // The first test keeps the unsigned subtraction from wrapping once the position has passed the
    // end. With 6 stored bytes and two ints, the first reads bytes 0 to 3; the second finds only 2
    // bytes left and gives 0, and the position still moves on to 8, so later values give 0 too.
    if (m_PreviousPosition <= m_PreviousSize && m_PreviousSize - m_PreviousPosition >= sizeof(T))
        std::memcpy(&value, m_Previous + m_PreviousPosition, sizeof(T));
    m_PreviousPosition += sizeof(T);
    return value;
}

void DeltaStatePacker::StoreBytes(const void* bytes, size_t count)
{
    const size_t at = m_NewState->size();
    // Grows by doubling: a state is stored a few bytes at a time.
    if (m_NewState->capacity() < at + count)
    {
        // From capacity 0 this gives 64; at 64 with 62 bytes used, 4 more give 128. A single block
        // larger than the doubled size gets exactly the room it needs.
        size_t capacity = m_NewState->capacity() < 32 ? 64 : m_NewState->capacity() * 2;
        if (capacity < at + count)
            capacity = at + count;
        m_NewState->reserve(capacity);
    }
    m_NewState->resize_uninitialized(at + count);
    // When the resize could not get memory the size falls short, and the copy is left out rather
    // than written past the buffer.
    if (m_NewState->size() == at + count)
        std::memcpy(m_NewState->data() + at, bytes, count);
}

template <class T>
void DeltaStatePacker::Store(const T& value)
{
    // A stored state reused from pass to pass has its room already.
    const size_t at = m_NewState->size();
    if (m_NewState->capacity() >= at + sizeof(T))
    {
        m_NewState->resize_uninitialized(at + sizeof(T));
        std::memcpy(m_NewState->data() + at, &value, sizeof(T));
        return;
    }
    StoreBytes(&value, sizeof(T));
}

NetworkViewID DeltaStatePacker::ReadPreviousViewID()
{
    NetworkViewID value;
    value.m_LevelPrefix = ReadPrevious<uint32_t>();
    value.m_ID = ReadPrevious<uint32_t>();
    value.m_Type = ReadPrevious<uint32_t>();
    return value;
}

void DeltaStatePacker::StoreViewID(const NetworkViewID& value)
{
    // The order of the three fields must match ReadPreviousViewID.
    Store(value.m_LevelPrefix);
    Store(value.m_ID);
    Store(value.m_Type);
}

EngineString DeltaStatePacker::ReadPreviousString()
{
    const uint32_t count = ReadPrevious<uint32_t>();
    EngineString value;
    // A count larger than what remains gives an empty string. The position moves by the full count
    // regardless, so the values after it read as 0.
    if (m_PreviousPosition <= m_PreviousSize && m_PreviousSize - m_PreviousPosition >= count)
        value.assign(reinterpret_cast<const char*>(m_Previous + m_PreviousPosition), count);
    m_PreviousPosition += count;
    return value;
}

void DeltaStatePacker::StoreString(const EngineString& value)
{
    Store(static_cast<uint32_t>(value.size()));
    StoreBytes(value.data(), value.size());
}

bool DeltaStatePacker::ReadChangeBit()
{
    // Stays false when the stream has run out, so the callers fall back to the previous value.
    bool changed = false;
    if (!m_Stream.Read(changed))
        m_Ok = false;
    return changed;
}

template <class T>
void DeltaStatePacker::SerializePlain(T& value)
{
    if (m_Reading)
    {
        if (!m_Stream.Read(value))
            m_Ok = false;
        return;
    }
    m_Stream.Write(value);
    m_Written = true;
}

template <class T, class Changed>
void DeltaStatePacker::SerializeNumber(T& value, Changed changed)
{
    if (!IsDelta())
    {
        SerializePlain(value);
        return;
    }
    // Read before the direction is chosen, so the position advances equally for reading and
    // writing.
    const T previous = ReadPrevious<T>();
    if (m_Reading)
    {
        if (ReadChangeBit())
        {
            if (!m_Stream.Read(value))
            {
                m_Ok = false;
                value = previous;
            }
        }
        else
            value = previous;
        Store(value);
        return;
    }
    if (!changed(value, previous))
    {
        m_Stream.Write0();
        // Stores the previous value, not the current one, since that is what the other end still
        // has. With a threshold of 0.1 and 1.0 last sent, 1.06 is held back and 1.0 stored; 1.12
        // then differs by 0.12 and is sent.
        Store(previous);
        return;
    }
    m_Stream.Write1();
    m_Stream.Write(value);
    Store(value);
    m_Written = true;
}

template <class T>
void DeltaStatePacker::SerializeNumber(T& value)
{
    SerializeNumber(value, [](const T& now, const T& before) { return now != before; });
}

void DeltaStatePacker::SerializeBool(bool& value)
{
    if (!IsDelta())
    {
        SerializePlain(value);
        return;
    }
    const bool previous = ReadPrevious<uint8_t>() != 0;
    if (m_Reading)
    {
        // The bit is the value itself, as a change bit would cost just as much. The writer
        // therefore puts a bit in the stream even when HasWritten stays false.
        if (!m_Stream.Read(value))
        {
            m_Ok = false;
            value = previous;
        }
    }
    else
    {
        m_Stream.Write(value);
        if (value != previous)
            m_Written = true;
    }
    Store(static_cast<uint8_t>(value ? 1 : 0));
}

void DeltaStatePacker::SerializeByte(uint8_t& value)
{
    SerializeNumber(value);
}

void DeltaStatePacker::SerializeShort(int16_t& value)
{
    SerializeNumber(value);
}

void DeltaStatePacker::SerializeInt(int32_t& value)
{
    SerializeNumber(value);
}

void DeltaStatePacker::SerializeFloat(float& value, float threshold)
{
    // Small changes add up against the value last sent until they reach the
    // threshold; a NaN difference counts as a change. An equal value is no
    // change, also with a threshold of 0.
    SerializeNumber(value, [threshold](float now, float before) {
        return !(std::fabs(now - before) < threshold || now == before);
    });
}

void DeltaStatePacker::SerializeVector3(Vector3f& value, float threshold)
{
    // Each component has its own change bit and is tested alone: with a threshold of 0.1, a move
    // of 0.09 along both x and y sends nothing, although its length is about 0.13.
    SerializeFloat(value.x, threshold);
    SerializeFloat(value.y, threshold);
    SerializeFloat(value.z, threshold);
}

void DeltaStatePacker::SerializeQuaternion(Quaternionf& value, float threshold)
{
    // The comparison is by component, so a quaternion and its negation count as different although
    // they describe the same rotation.
    SerializeFloat(value.x, threshold);
    SerializeFloat(value.y, threshold);
    SerializeFloat(value.z, threshold);
    SerializeFloat(value.w, threshold);
}

void DeltaStatePacker::SerializeViewID(NetworkViewID& value)
{
    if (!IsDelta())
    {
        if (m_Reading)
        {
            if (!ReadNetworkViewID(m_Stream, value))
                m_Ok = false;
        }
        else if (WriteNetworkViewID(value, m_Stream))
            m_Written = true;
        return;
    }
    const NetworkViewID previous = ReadPreviousViewID();
    if (m_Reading)
    {
        if (ReadChangeBit())
        {
            if (!ReadNetworkViewID(m_Stream, value))
            {
                m_Ok = false;
                value = previous;
            }
        }
        else
            value = previous;
        StoreViewID(value);
        return;
    }
    // An identifier that cannot be encoded travels as unchanged, so that
    // both ends keep the same stored state.
    if (value == previous)
    {
        m_Stream.Write0();
        StoreViewID(previous);
        return;
    }
    // The change bit goes ahead of the identifier, but whether it can be encoded is known only
    // after trying. Encoding into a separate stream leaves m_Stream untouched until the outcome is
    // known.
    RakNet::BitStream encoded;
    if (!WriteNetworkViewID(value, encoded))
    {
        m_Stream.Write0();
        StoreViewID(previous);
        return;
    }
    m_Stream.Write1();
    m_Stream.Write(&encoded);
    StoreViewID(value);
    m_Written = true;
}

void DeltaStatePacker::SerializeString(EngineString& value)
{
    if (!IsDelta())
    {
        if (m_Reading)
        {
            if (!DecodeText(m_Stream, value))
            {
                value.clear();
                m_Ok = false;
            }
        }
        else
        {
            StringCompressor::Instance()->EncodeString(value.c_str(), kMaximumStringCharacters, &m_Stream);
            m_Written = true;
        }
        return;
    }
    const EngineString previous = ReadPreviousString();
    if (m_Reading)
    {
        if (ReadChangeBit())
        {
            EngineString decoded;
            if (DecodeText(m_Stream, decoded))
                value = decoded;
            else
            {
                m_Ok = false;
                value = previous;
            }
        }
        else
            value = previous;
        // Stores the decoded text or the fallback, so the next pass compares against what this end
        // really holds.
        StoreString(value);
        return;
    }
    // The stored state keeps what the other end will hold: the text as it travels.
    const EngineString travelling = TravellingText(value);
    // Comparing the cut text matters for long strings: an uncut one of 5,000 characters would
    // differ from its stored 4,095 every time and be sent on each pass.
    if (travelling == previous)
        m_Stream.Write0();
    else
    {
        m_Stream.Write1();
        StringCompressor::Instance()->EncodeString(travelling.c_str(), kMaximumStringCharacters, &m_Stream);
        m_Written = true;
    }
    StoreString(travelling);
}

void DeltaStatePacker::SerializeBytes(uint8_t* bytes, size_t count)
{
    if (count == 0)
        return;
    if (m_Reading)
    {
        // The limit keeps count * 8 at 2^31 or less, so it cannot wrap in a 32-bit size_t and slip
        // past the test of unread bits. If either test fails, bytes is left as it was.
        if (count > 0x10000000u || m_Stream.GetNumberOfUnreadBits() < count * 8 ||
            !m_Stream.Read(reinterpret_cast<char*>(bytes), static_cast<unsigned>(count)))
            m_Ok = false;
        return;
    }
    m_Stream.Write(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(count));
    m_Written = true;
}
