#pragma once
// BlobWriter: writes a tree of plain records as one relocatable block (a
// "blob") for a given target platform. Records refer to each other by
// self-relative offsets instead of addresses, so the block can be copied,
// stored or loaded anywhere without fixing pointers. Every pointed-to record
// (or array of records) is placed in a new block at the end of the blob; the
// pointer field holds the distance from its own position to that block.
//
// A record describes itself with the usual transfer function; pointer fields
// go through TransferPointer with the number of elements they point to:
//
//   struct Curve
//   {
//       UInt32 m_Count;
//       float* m_Times;
//       template <class TransferFunction> void Transfer(TransferFunction& transfer)
//       {
//           transfer.Transfer(m_Count, "m_Count");
//           transfer.TransferPointer(m_Times, m_Count, "m_Times");
//       }
//   };
//
//   dynamic_array<UInt8> blob(kMemAnimation);
//   BlobWriter writer(blob, kNoTransferInstructionFlags, kBuildTargetStandalonePlayer);
//   writer.Transfer(curve, "Base");   // the root record at offset 0, its targets after it
//
// Layout on the target: scalars at their natural alignment up to 4 bytes; a
// record aligned to its widest member (or to its static kBlobAlignment when
// wider) and padded to a multiple of that; a
// pointer takes 4 bytes (8 on a 64-bit target, 4 more when the target is
// unset, -2) and holds the offset, 0 for a null pointer. With transfer flag
// kSwapEndianess every scalar and offset is written in the other byte order.
// BlobSize runs the same transfer functions to measure a record on the target.
//
// With deduplication on, a pointed-to block that equals bytes already in the
// blob is dropped and the pointer points at the earlier copy.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"
#include "Runtime/ObjectModel/Serialization/SwapEndianBytes.h"
#include "Runtime/ObjectModel/Serialization/BuildTarget.h"
#include "Runtime/ObjectModel/Serialization/TransferBase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>


// Where a pointer and its target block went, so that the target can be
// shared with an equal earlier copy. A null pointer records kNullBlobRecord three times.
struct BlobPointerRecord
{
    static constexpr size_t kNullBlobRecord = 0xfffff;

    size_t pointerPosition = kNullBlobRecord;
    size_t blockStart = kNullBlobRecord;
    size_t blobSizeBefore = kNullBlobRecord;

    bool IsNull() const { return blockStart == kNullBlobRecord; }
};

// One open block: where it starts in the blob, how far it is written, the
// data it is written from and its size.
struct BlobBlock
{
    size_t start;
    size_t position;
    const void* source;
    size_t size;
};

// The size and alignment of a record on a target.
struct BlobLayout
{
    size_t size;
    size_t alignment;
};

namespace blob_detail
{
inline size_t RoundUp(size_t value, size_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}
// Scalars align to their size, never beyond 4 bytes.
template <class T>
constexpr size_t ScalarAlignment()
{
    return sizeof(T) < 4 ? sizeof(T) : 4;
}
} // namespace blob_detail

// Measures records on a target: the transfer-function visit of BlobWriter without writing.
class BlobSize : public TransferBase
{
public:
    BlobSize(TransferInstructionFlags flags, BuildTargetPlatform targetPlatform);

    static constexpr bool IsBlobSize() { return true; }

    template <class T>
    static BlobLayout Of(T& data, TransferInstructionFlags flags, BuildTargetPlatform targetPlatform)
    {
        BlobSize size(flags, targetPlatform);
        SerializeTraits<T>::Transfer(data, size);
        BlobLayout layout = size.GetLayout();
        // A record may ask for a wider alignment than its fields give (vector
        // lanes), so that its blob form lays out as it does in memory.
        if constexpr (requires { T::kBlobAlignment; })
        {
            layout.alignment = std::max(layout.alignment, static_cast<size_t>(T::kBlobAlignment));
            layout.size = blob_detail::RoundUp(layout.size, layout.alignment);
        }
        return layout;
    }

    template <class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (SerializeTraits<T>::IsBasicType())
        {
            TransferBasicData(data);
        }
        else
        {
            const BlobLayout inner = Of(data, m_Flags, m_TargetPlatform);
            Add(inner.size, inner.alignment);
        }
    }
    template <class T>
    void TransferBasicData(T&)
    {
        Add(sizeof(T), blob_detail::ScalarAlignment<T>());
    }
    template <class T>
    void TransferPointer(T*, size_t, const char*)
    {
        Add(m_PointerSlotSize, m_PointerAlignment);
    }

    // Size rounded up to the alignment, as an array element would need.
    BlobLayout GetLayout() const { return BlobLayout{blob_detail::RoundUp(m_Size, m_Alignment), m_Alignment}; }

private:
    void Add(size_t size, size_t alignment)
    {
        m_Size = blob_detail::RoundUp(m_Size, alignment) + size;
        m_Alignment = std::max(m_Alignment, alignment);
    }

    BuildTargetPlatform m_TargetPlatform;
    size_t m_PointerSlotSize;
    size_t m_PointerAlignment;
    size_t m_Size = 0;
    size_t m_Alignment = 1;
};

class BlobWriter : public TransferBase
{
public:
    // blob is the caller's and receives the data from its current end; it is
    // normally empty, so that the first record lies at offset 0.
    BlobWriter(dynamic_array<UInt8>& blob, TransferInstructionFlags flags, BuildTargetPlatform targetPlatform);
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;

    static constexpr bool IsWriting() { return true; }
    static constexpr bool IsBlobWriter() { return true; }

    BuildTargetPlatform GetTargetPlatform() const { return m_TargetPlatform; }
    bool IsTargetUnset() const { return m_TargetPlatform == kBuildTargetUnset; }
    bool Is64BitTarget() const { return m_64BitPointers; }
    bool SwapsBytes() const { return m_SwapBytes; }
    // Bytes of an offset (4 or 8) and of a whole pointer field (4 more when the target is unset).
    size_t GetPointerSize() const { return m_64BitPointers ? 8 : 4; }
    size_t GetPointerSlotSize() const { return GetPointerSize() + (IsTargetUnset() ? 4 : 0); }
    void SetDeduplication(bool deduplicate) { m_Deduplicate = deduplicate; }
    bool GetDeduplication() const { return m_Deduplicate; }
    // Whether the next record written starts a block of its own.
    bool IsNewBlockPending() const { return m_NewBlockPending; }
    // False once a write fell outside the blob (a record measured wrongly, or
    // memory ran out); the error has been logged and the write dropped.
    bool IsValid() const { return !m_Failed; }

    // ---- Records and fields.
    template <class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags);
    template <class T>
    void TransferBasicData(T& data);
    // A pointer field to count elements (count 0 or a null target writes a null pointer).
    template <class T>
    void TransferPointer(T* target, size_t count, const char* name);

    // ---- The block operations the field writers are built on.
    // Opens a block of size bytes at the blob's end rounded up to alignment
    // (the blob grows, zero-filled) and makes it current.
    void PushBlock(size_t size, const void* source, size_t alignment);
    void PopBlock();
    // The current block's start plus its write position.
    size_t GetCurrentPosition() const;
    // Writes an offset at position in the target's pointer width and byte order.
    void WriteOffset(size_t position, SInt32 offset);
    // Writes the pointer at the current position to a target starting at the
    // blob's end rounded up to alignment (or 0 when null), fills record when
    // given and moves past the pointer field.
    void WritePointer(bool nonNull, BlobPointerRecord* record, size_t alignment);
    // With deduplication on: when the bytes from record's block start to the
    // blob's end equal an earlier range at a multiple of alignment, points the
    // pointer there and cuts the blob back to where it was before the block.
    void Deduplicate(const BlobPointerRecord& record, size_t alignment);

private:
    BlobBlock* CurrentBlock() { return m_Blocks.empty() ? nullptr : &m_Blocks.back(); }
    // Moves the current block's write position so that the absolute position is aligned.
    void AlignCurrent(size_t alignment);
    void SetCurrentPosition(size_t position);
    // Bounds-checked copy into the blob.
    void WriteBytes(size_t position, const void* bytes, size_t size);
    void ReportWriteOutside(size_t position, size_t size);

    dynamic_array<UInt8>& m_Blob;
    BuildTargetPlatform m_TargetPlatform;
    bool m_NewBlockPending;
    bool m_Deduplicate;
    bool m_64BitPointers;
    bool m_SwapBytes;
    bool m_Failed;
    dynamic_array<BlobBlock> m_Blocks;
};

template <class T>
void BlobWriter::Transfer(T& data, const char*, TransferMetaFlags)
{
    if constexpr (SerializeTraits<T>::IsBasicType())
    {
        TransferBasicData(data);
    }
    else
    {
        const BlobLayout layout = BlobSize::Of(data, m_Flags, m_TargetPlatform);
        if (m_NewBlockPending)
        {
            PushBlock(layout.size, &data, layout.alignment);
            SerializeTraits<T>::Transfer(data, *this);
            PopBlock();
            return;
        }
        AlignCurrent(layout.alignment);
        const size_t start = GetCurrentPosition();
        SerializeTraits<T>::Transfer(data, *this);
        // The record's trailing padding belongs to it.
        SetCurrentPosition(start + layout.size);
    }
}

template <class T>
void BlobWriter::TransferBasicData(T& data)
{
    static_assert(std::is_arithmetic_v<T>, "scalars only");
    const bool pushed = m_NewBlockPending;
    if (pushed)
        PushBlock(sizeof(T), &data, blob_detail::ScalarAlignment<T>());
    AlignCurrent(blob_detail::ScalarAlignment<T>());
    T value = data;
    if (m_SwapBytes)
        SwapEndianBytes(value);
    const size_t position = GetCurrentPosition();
    WriteBytes(position, &value, sizeof(T));
    SetCurrentPosition(position + sizeof(T));
    if (pushed)
        PopBlock();
}

template <class T>
void BlobWriter::TransferPointer(T* target, size_t count, const char*)
{
    const bool nonNull = target != nullptr && count != 0;
    // A pointer written on its own (the blob's root) gets a block of its own.
    const bool pushed = m_NewBlockPending;
    if (pushed)
        PushBlock(blob_detail::RoundUp(GetPointerSlotSize(), 4), nullptr, 4);
    else
        AlignCurrent(GetPointerSize() == 8 ? 8 : 4);

    BlobLayout element{0, 4};
    if (nonNull)
        element = BlobSize::Of(*target, m_Flags, m_TargetPlatform);
    BlobPointerRecord record;
    WritePointer(nonNull, &record, element.alignment);
    if (nonNull)
    {
        PushBlock(element.size * count, target, element.alignment);
        for (size_t i = 0; i < count; ++i)
            Transfer(target[i], "data");
        PopBlock();
    }
    Deduplicate(record, element.alignment);

    if (pushed)
        PopBlock();
}
