/*
 * Turns absolute positions into pointers inside one back-end block, which stays locked while it is
 * in use. Open locks the first block, SetPosition swaps blocks as reads and skips move on, and
 * Finish or the destructor releases the last one. ReadSlow and ReadDirect pass the whole request
 * through CheckRange before they copy, and the out-of-bounds mark it sets lasts until the next
 * Open. Resource image lookups stand apart: they neither move the position nor set that mark.
 */
#include "Runtime/ObjectModel/Serialization/BlockCacheReader.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <algorithm>
#include <limits>

namespace
{
// Where an unopened reader points, so that every read takes the slow path.
const uint8_t s_NoBytes[4] = {0, 0, 0, 0};

// Error, plus the bit that keeps the line out of the short console form.
constexpr int kCorruptionLogMode = 0x11;

void LogCorruption(const char* source, uint64_t end, const char* sign, uint64_t bound)
{
    // The casts give %zu the size_t it expects, since the bounds arrive as uint64_t.
    const EngineString message = Format(
        "The file '%s' is corrupted! Remove it and launch zarvo again!\n[Position out of bounds! %zu %s %zu]",
        source, static_cast<size_t>(end), sign, static_cast<size_t>(bound));
    LogMessage(message.c_str(), 0, __FILE__, __LINE__, kCorruptionLogMode, 0, 0);
}
} // namespace

BlockCacheReader::BlockCacheReader()
    : m_Current(s_NoBytes), m_Begin(s_NoBytes), m_End(s_NoBytes), m_CacheReader(nullptr), m_Block(0), m_BlockSize(4),
      m_MinimumPosition(0), m_MaximumPosition(0), m_OutOfBoundsRead(false), m_ActiveResourceImage(nullptr),
      m_Locked(false)
{
}

// Covers a reader destroyed without Finish; the back end must still exist at this point.
BlockCacheReader::~BlockCacheReader()
{
    if (m_Locked)
        m_CacheReader->UnlockBlock(m_Block);
}

void BlockCacheReader::Open(CacheReaderBase* backEnd, size_t position, size_t size)
{
    if (m_Locked)
        m_CacheReader->UnlockBlock(m_Block);
    m_Locked = false;
    m_CacheReader = backEnd;
    m_BlockSize = backEnd->GetBlockSize();
    m_MinimumPosition = position;
    // Saturates so that a huge size cannot wrap around to a range end that lies before its start.
    m_MaximumPosition = size > std::numeric_limits<size_t>::max() - position ? std::numeric_limits<size_t>::max()
                                                                               : position + size;
    m_OutOfBoundsRead = false;
    m_Current = m_Begin = m_End = s_NoBytes;
    m_Block = position / m_BlockSize;
    // This sets only the block's bounds. SetPosition then finds the block already locked and
    // places m_Current in it.
    LockBlockAt(m_Block);
    SetPosition(position);
}

size_t BlockCacheReader::Finish()
{
    // Taken before the block is released, because GetPosition depends on m_Block and m_Begin,
    // which are reset below. The check also catches an Align that moved past the range, as Align
    // itself tests no bound.
    const size_t position = GetPosition();
    CheckRange(position, 0);
    if (m_Locked)
        m_CacheReader->UnlockBlock(m_Block);
    m_Locked = false;
    m_Current = m_Begin = m_End = s_NoBytes;
    m_Block = 0;
    return position;
}

void BlockCacheReader::LockBlockAt(size_t blockIndex)
{
    m_CacheReader->LockBlock(blockIndex, &m_Begin, &m_End);
    m_Block = blockIndex;
    m_Locked = true;
    // Every block ends at the end of the range at the latest, so the inline
    // path never reads another object's bytes.
    const uint64_t blockStart = static_cast<uint64_t>(blockIndex) * m_BlockSize;
    // With blocks of 7168 bytes and a range ending at 10000, block 1 starts at 7168, so m_End is
    // cut to m_Begin + 2832.
    const uint64_t validEnd = blockStart + static_cast<uint64_t>(m_End - m_Begin);
    if (validEnd > m_MaximumPosition)
        m_End = m_MaximumPosition > blockStart ? m_Begin + (m_MaximumPosition - blockStart) : m_Begin;
}

void BlockCacheReader::MarkOutOfBounds()
{
    m_OutOfBoundsRead = true;
    // From now on every read takes the slow path, which yields zeros.
    m_End = m_Begin;
}

void BlockCacheReader::CheckRange(uint64_t position, uint64_t size)
{
    if (m_OutOfBoundsRead)
        return;
    // Saturates as well: a wrapped sum could look like a small position inside the range. A size
    // of 0 checks the position alone, and the range end itself is a valid position, reached after
    // the last byte.
    const uint64_t end = size > std::numeric_limits<uint64_t>::max() - position ? std::numeric_limits<uint64_t>::max()
                                                                                  : position + size;
    const char* source = m_CacheReader ? m_CacheReader->GetSourceName() : "";
    const uint64_t sourceLength = m_CacheReader ? m_CacheReader->GetSourceLength() : 0;
    // One message for one bad read, whichever bound it crosses first.
    bool outOfBounds = true;
    if (end > sourceLength)
        LogCorruption(source, end, ">", sourceLength);
    else if (end > m_MaximumPosition)
        LogCorruption(source, end, ">", m_MaximumPosition);
    else if (position < m_MinimumPosition)
        LogCorruption(source, end, "<", m_MinimumPosition);
    else
        outOfBounds = false;
    if (outOfBounds)
        MarkOutOfBounds();
}

bool BlockCacheReader::CheckElementCount(size_t position, uint64_t count, uint64_t minimumElementSize)
{
    if (m_OutOfBoundsRead)
        return false;
    // An element size of 0 is counted as one byte per element, so a huge count is still refused. A
    // product that would overflow becomes the largest value instead of wrapping to a small one.
    uint64_t bytes = count;
    if (minimumElementSize != 0)
        bytes = count > std::numeric_limits<uint64_t>::max() / minimumElementSize ? std::numeric_limits<uint64_t>::max()
                                                                                  : count * minimumElementSize;
    CheckRange(position, bytes);
    return !m_OutOfBoundsRead;
}

void BlockCacheReader::SetPosition(size_t position)
{
    CheckRange(position, 0);
    if (m_OutOfBoundsRead)
        return;
    const size_t block = position / m_BlockSize;
    // Moving within the locked block only changes m_Current. With 7168-byte blocks, position 7200
    // is offset 32 of block 1.
    if (!m_Locked || block != m_Block)
    {
        if (m_Locked)
            m_CacheReader->UnlockBlock(m_Block);
        m_Locked = false;
        LockBlockAt(block);
    }
    m_Current = m_Begin + (position - block * m_BlockSize);
}

void BlockCacheReader::ReadSlow(void* destination, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t position = GetPosition();
    // The whole request is checked first, so one that is only partly in range gives all zeros, not
    // a partial copy: 4 bytes asked for 2 bytes before the range end are 4 zeros.
    CheckRange(position, size);
    if (m_OutOfBoundsRead)
    {
        std::memset(out, 0, size);
        return;
    }
    size_t done = 0;
    while (done < size)
    {
        SetPosition(position + done);
        // The position can lie past the end of a block that came back short. Without the
        // comparison the negative difference would become a huge size_t.
        const size_t available = m_Current <= m_End ? static_cast<size_t>(m_End - m_Current) : 0;
        if (m_OutOfBoundsRead || available == 0)
        {
            // The back end delivered fewer bytes than it claims to hold.
            std::memset(out + done, 0, size - done);
            MarkOutOfBounds();
            return;
        }
        const size_t count = std::min(available, size - done);
        std::memcpy(out + done, m_Current, count);
        m_Current += count;
        done += count;
    }
}

// Splits the request into a head up to the next block boundary, whole blocks read straight into
// the destination, and a tail. With 7168-byte blocks, 20000 bytes at position 7000 are a head of
// 168, two blocks (14336 bytes) and a tail of 5496.
void BlockCacheReader::ReadDirect(void* destination, size_t size)
{
    if (m_Current + size <= m_End)
    {
        std::memcpy(destination, m_Current, size);
        m_Current += size;
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t position = GetPosition();
    CheckRange(position, size);
    if (m_OutOfBoundsRead)
    {
        std::memset(out, 0, size);
        return;
    }
    size_t done = 0;
    if (position % m_BlockSize != 0)
    {
        done = std::min(m_BlockSize - position % m_BlockSize, size);
        ReadSlow(out, done);
    }
    const size_t sourceEnd = std::min(m_CacheReader->GetSourceLength(), position + size);
    const size_t wholeBlocks = sourceEnd > position + done ? (sourceEnd - position - done) / m_BlockSize : 0;
    if (wholeBlocks > 0 && !m_OutOfBoundsRead)
    {
        const size_t bytes = wholeBlocks * m_BlockSize;
        const size_t got = m_CacheReader->ReadUncached(out + done, position + done, bytes);
        if (got < bytes)
        {
            // The source ended early (a file cut short after it was opened):
            // what could not be read is zero, and so is everything after it.
            LogCorruption(m_CacheReader->GetSourceName(), position + done + bytes, ">", position + done + got);
            std::memset(out + done + got, 0, size - done - got);
            MarkOutOfBounds();
            return;
        }
        done += bytes;
        // The uncached read leaves the reader's pointers where they were, so the position has to
        // catch up before the tail is read.
        SetPosition(position + done);
    }
    // Also fills the remainder with zeros when the head has put the reader out of bounds.
    if (done < size)
        ReadSlow(out + done, size - done);
}

void BlockCacheReader::Skip(size_t size)
{
    // A skip that ends exactly at m_End stays in this block; the next read moves to the following
    // one.
    if (m_Current + size <= m_End)
        m_Current += size;
    else
        SetPosition(GetPosition() + size);
}

void BlockCacheReader::SetActiveResourceImage(int slot)
{
    // A slot outside the group clears the selection, so the next GetResourceImagePointer reports
    // an error and returns null.
    m_ActiveResourceImage =
        slot >= 0 && slot < kResourceImageSlotCount ? m_ResourceImageGroup.resourceImages[slot] : nullptr;
}

const uint8_t* BlockCacheReader::GetResourceImagePointer(uint64_t offset, uint64_t size)
{
    const char* source = m_CacheReader ? m_CacheReader->GetSourceName() : "";
    if (!m_ActiveResourceImage || !m_ActiveResourceImage->GetData())
    {
        ErrorString(ConcatStringAndCString(ConcatCStrings("Resource image for '", source), "' couldn't be loaded!"));
        return nullptr;
    }
    if (!m_ActiveResourceImage->ContainsRange(offset, size))
    {
        ErrorString(Format("Resource image data of '%s' at offset %llu with size %llu lies outside the image '%s' "
                           "of %zu bytes",
                           source, static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size),
                           m_ActiveResourceImage->GetPath().c_str(), m_ActiveResourceImage->GetSize()));
        return nullptr;
    }
    // Points into the image's own data; nothing is copied.
    return m_ActiveResourceImage->GetData() + offset;
}
