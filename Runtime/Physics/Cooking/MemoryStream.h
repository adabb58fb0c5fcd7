#pragma once
// The kit's byte stream over one block of memory: cooking writes into a block
// of its own that grows as needed, mesh creation reads from the read position.
//
//   MemoryStream stream(nullptr, 0);       // owned, empty; grows by 4096 bytes or more
//   NxCookTriangleMesh(desc, stream);
//   sdk->createTriangleMesh(stream);
//
// A read that would pass the end (of the block, or of what was written into
// an owned one) copies nothing and leaves the position; the scalar reads then give 0.

#include "Platform/PhysicsKit/NxMeshes.h"

#include <cstddef>

class MemoryStream : public NxStream
{
public:
    // With a block: reads it (not owned, never written). Without: an owned block of size bytes.
    MemoryStream(void* block, NxU32 size);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    NxU8 readByte() const override;
    NxU16 readWord() const override;
    NxU32 readDword() const override;
    NxF32 readFloat() const override;
    NxF64 readDouble() const override;
    void readBuffer(void* buffer, NxU32 size) const override;
    NxStream& storeByte(NxU8 value) override;
    NxStream& storeWord(NxU16 value) override;
    NxStream& storeDword(NxU32 value) override;
    NxStream& storeFloat(NxF32 value) override;
    NxStream& storeDouble(NxF64 value) override;
    NxStream& storeBuffer(const void* buffer, NxU32 size) override;
    NxU32 bytesLeft() const override;

    NxU32 GetWriteSize() const { return m_WriteSize; }
    NxU32 GetCapacity() const { return m_Capacity; }
    const NxU8* GetBuffer() const { return m_Buffer; }
    void Rewind() const { m_ReadPosition = 0; }

private:
    template <class T>
    T ReadScalar() const;

    bool m_OwnsBuffer;
    mutable NxU32 m_ReadPosition = 0;
    NxU32 m_WriteSize = 0;
    NxU32 m_Capacity;
    NxU8* m_Buffer;
};
