/*
 * Keeps separate read and write positions over one block of bytes. Scalar stores funnel into
 * storeBuffer, which appends to an owned block and grows it; scalar reads go through ReadScalar to
 * readBuffer, which asks bytesLeft before it copies. Writing moves only the write size, so stored
 * data can be read from its start without a rewind.
 */
#include "Runtime/Physics/Cooking/MemoryStream.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstring>

MemoryStream::MemoryStream(void* block, NxU32 size) : m_OwnsBuffer(block == nullptr), m_Capacity(size)
{
    if (block)
        m_Buffer = static_cast<NxU8*>(block);
    else
        m_Buffer = static_cast<NxU8*>(ZARVO_MALLOC_ALIGNED(kMemFile, size, 4));
}

MemoryStream::~MemoryStream()
{
    if (m_OwnsBuffer && m_Buffer)
        ZARVO_FREE(m_Buffer, kMemFile);
}

void MemoryStream::readBuffer(void* buffer, NxU32 size) const
{
    // Compared as a remainder, so that no sum can wrap around.
    if (size > bytesLeft())
        return;
    if (size)
        std::memcpy(buffer, m_Buffer + m_ReadPosition, size);
    // Mutable, so reading a const stream still advances it; a second pass needs Rewind.
    m_ReadPosition += size;
}

template <class T>
T MemoryStream::ReadScalar() const
{
    // Stays 0 when readBuffer refuses, which looks like a stored 0; bytesLeft tells the two apart
    // beforehand.
    T value = 0;
    readBuffer(&value, sizeof(value));
    return value;
}

NxU8 MemoryStream::readByte() const
{
    return ReadScalar<NxU8>();
}

NxU16 MemoryStream::readWord() const
{
    return ReadScalar<NxU16>();
}

NxU32 MemoryStream::readDword() const
{
    return ReadScalar<NxU32>();
}

NxF32 MemoryStream::readFloat() const
{
    return ReadScalar<NxF32>();
}

NxF64 MemoryStream::readDouble() const
{
    return ReadScalar<NxF64>();
}

NxU32 MemoryStream::bytesLeft() const
{
    // An owned block holds nothing defined past what was written.
    const NxU32 end = m_OwnsBuffer ? m_WriteSize : m_Capacity;
    return m_ReadPosition < end ? end - m_ReadPosition : 0;
}

NxStream& MemoryStream::storeBuffer(const void* buffer, NxU32 size)
{
    // Stores into a block handed in are dropped without an error.
    if (!m_OwnsBuffer || size == 0)
        return *this;
    if (size >= m_Capacity - m_WriteSize)
    {
        // An exact fit grows too. On an empty stream, storing 10 bytes makes the capacity 4096,
        // and storing 5000 makes it 10000.
        const NxU32 grow = size <= 4096 ? 4096 : 2 * size;
        NxU8* bigger = static_cast<NxU8*>(ZARVO_MALLOC_ALIGNED(kMemFile, m_Capacity + grow, 4));
        if (m_WriteSize)
            std::memcpy(bigger, m_Buffer, m_WriteSize);
        if (m_Buffer)
            ZARVO_FREE(m_Buffer, kMemFile);
        m_Buffer = bigger;
        m_Capacity += grow;
    }
    std::memcpy(m_Buffer + m_WriteSize, buffer, size);
    m_WriteSize += size;
    return *this;
}

NxStream& MemoryStream::storeByte(NxU8 value)
{
    return storeBuffer(&value, sizeof(value));
}

NxStream& MemoryStream::storeWord(NxU16 value)
{
    return storeBuffer(&value, sizeof(value));
}

NxStream& MemoryStream::storeDword(NxU32 value)
{
    return storeBuffer(&value, sizeof(value));
}

NxStream& MemoryStream::storeFloat(NxF32 value)
{
    return storeBuffer(&value, sizeof(value));
}

NxStream& MemoryStream::storeDouble(NxF64 value)
{
    return storeBuffer(&value, sizeof(value));
}
