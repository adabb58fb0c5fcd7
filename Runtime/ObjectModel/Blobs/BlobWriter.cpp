/*
 * Carries out the block bookkeeping and raw writes beneath the templated field writers. A pointer
 * is written first, with the offset its target will have; the target block is then pushed at the
 * blob's end, filled and popped, and may finally be replaced by an equal earlier copy. Positions
 * are absolute in the blob, while each open block keeps its own relative write position on a
 * stack. The first failure sets a flag that stays set and silences later reports.
 */
#include "Runtime/ObjectModel/Blobs/BlobWriter.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <cstdint>

// The slot size and alignment must agree with what BlobWriter uses for pointer fields, or records
// would be measured differently from how they are written. An unset target adds 4 bytes to the
// slot but leaves the alignment at 8 or 4.
BlobSize::BlobSize(TransferInstructionFlags flags, BuildTargetPlatform targetPlatform)
    : TransferBase(flags), m_TargetPlatform(targetPlatform)
{
    const bool wide = Is64BitBuildTarget(targetPlatform);
    m_PointerSlotSize = (wide ? 8 : 4) + (targetPlatform == kBuildTargetUnset ? 4 : 0);
    m_PointerAlignment = wide ? 8 : 4;
}

BlobWriter::BlobWriter(dynamic_array<UInt8>& blob, TransferInstructionFlags flags, BuildTargetPlatform targetPlatform)
    : TransferBase(flags), m_Blob(blob), m_TargetPlatform(targetPlatform), m_NewBlockPending(true),
      m_Deduplicate(false), m_64BitPointers(Is64BitBuildTarget(targetPlatform)),
      m_SwapBytes((flags & kSwapEndianess) != 0), m_Failed(false), m_Blocks(kMemSerialization)
{
}

void BlobWriter::PushBlock(size_t size, const void* source, size_t alignment)
{
    // WritePointer predicts this start with the same rounding, so the blob must not grow between
    // the two calls and both must be given the same alignment.
    const size_t start = blob_detail::RoundUp(m_Blob.size(), alignment);
    const size_t end = start + size;
    if (end > m_Blob.capacity())
    {
        // Doubling, in whole 16-byte steps: pushing block after block stays linear.
        const size_t wanted = blob_detail::RoundUp(std::max(end, m_Blob.capacity() * 2), 16);
        m_Blob.reserve(wanted);
    }
    if (!m_Blob.resize(end) && !m_Failed)
    {
        // Out of memory has been reported; the writes into this block are dropped.
        m_Failed = true;
    }
    // Pushed even after a failed resize, so that the caller's PopBlock still matches this call.
    m_Blocks.push_back(BlobBlock{start, 0, source, size});
    m_NewBlockPending = false;
}

void BlobWriter::PopBlock()
{
    if (!m_Blocks.empty())
        m_Blocks.pop_back();
}

size_t BlobWriter::GetCurrentPosition() const
{
    if (m_Blocks.empty())
        return m_Blob.size();
    const BlobBlock& block = m_Blocks.back();
    return block.start + block.position;
}

// Takes an absolute position and stores it relative to the block; one before the block's start
// becomes the start. Without an open block nothing happens.
void BlobWriter::SetCurrentPosition(size_t position)
{
    if (BlobBlock* block = CurrentBlock())
        block->position = position >= block->start ? position - block->start : 0;
}

void BlobWriter::AlignCurrent(size_t alignment)
{
    SetCurrentPosition(blob_detail::RoundUp(GetCurrentPosition(), alignment));
}

void BlobWriter::ReportWriteOutside(size_t position, size_t size)
{
    if (m_Failed)
        return;
    m_Failed = true;
    const BlobBlock* block = m_Blocks.empty() ? nullptr : &m_Blocks.back();
    ErrorString(Format("BlobWriter: a write of %zu bytes at %zu lies outside the blob (%zu bytes; current block "
                       "%zu + %zu). The record's transfer function does not match its measured size.",
                       size, position, m_Blob.size(), block ? block->start : size_t(0), block ? block->size : size_t(0))
                    .c_str());
}

void BlobWriter::WriteBytes(size_t position, const void* bytes, size_t size)
{
    // Testing the position first keeps the subtraction from wrapping around, and comparing against
    // the remaining space avoids an overflow in position plus size.
    if (position > m_Blob.size() || size > m_Blob.size() - position)
    {
        ReportWriteOutside(position, size);
        return;
    }
    if (size != 0)
        std::memcpy(m_Blob.data() + position, bytes, size);
}

void BlobWriter::WriteOffset(size_t position, SInt32 offset)
{
    if (m_64BitPointers)
    {
        // The offset is the low word; the high word is left 0 (readers take the low word).
        uint64_t word = static_cast<uint32_t>(offset);
        if (m_SwapBytes)
            SwapEndianBytes(word);
        WriteBytes(position, &word, sizeof(word));
    }
    else
    {
        uint32_t word = static_cast<uint32_t>(offset);
        if (m_SwapBytes)
            SwapEndianBytes(word);
        WriteBytes(position, &word, sizeof(word));
    }
}

void BlobWriter::WritePointer(bool nonNull, BlobPointerRecord* record, size_t alignment)
{
    m_NewBlockPending = nonNull;
    const size_t targetStart = blob_detail::RoundUp(m_Blob.size(), alignment);
    const size_t position = GetCurrentPosition();
    if (nonNull)
    {
        // The offset counts from the pointer field itself. With a blob of 20 bytes, an alignment
        // of 8 and the pointer at 4, the target starts at 24 and the offset is 20.
        WriteOffset(position, static_cast<SInt32>(static_cast<int64_t>(targetStart) - static_cast<int64_t>(position)));
        // The blob size before padding is kept as well, so that dropping the block also drops the
        // padding in front of it.
        if (record)
            *record = BlobPointerRecord{position, targetStart, m_Blob.size()};
    }
    else
    {
        WriteOffset(position, 0);
        if (record)
            *record = BlobPointerRecord{};
    }
    SetCurrentPosition(position + GetPointerSlotSize());
}

void BlobWriter::Deduplicate(const BlobPointerRecord& record, size_t alignment)
{
    // A block at offset 0 has nothing before it to be equal to.
    if (!m_Deduplicate || record.IsNull() || record.blockStart == 0)
        return;
    const size_t start = record.blockStart;
    const size_t end = m_Blob.size();
    if (start >= end)
        return;
    const size_t length = end - start;
    const size_t step = alignment == 0 ? 1 : alignment;
    const UInt8* bytes = m_Blob.data();
    // Compares at each aligned position, so the cost grows with the size of the blob. Starting
    // below the block keeps each comparison inside the blob.
    for (size_t candidate = 0; candidate < start; candidate += step)
    {
        if (std::memcmp(bytes + candidate, bytes + start, length) != 0)
            continue;
        // The pointer was already written for the new block, so its offset is overwritten: a
        // pointer at 40 whose match lies at 16 gets -24.
        WriteOffset(record.pointerPosition, static_cast<SInt32>(static_cast<int64_t>(candidate) -
                                                               static_cast<int64_t>(record.pointerPosition)));
        m_Blob.resize(record.blobSizeBefore);
        return;
    }
}
