/*
 * Checks stored sizes and ranges before the streamed reader acts on them, and consumes blob
 * payloads. A blob takes two calls in order, ReadTypelessDataSize and then
 * TransferTypelessDataPayload with the size it returned.
 */
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

void ReportMisalignedResourceImageData(size_t alignment)
{
    ErrorString(Format("Resource image data does not lie at a multiple of %zu bytes and cannot be used in place",
                       alignment));
}

template <bool kSwap>
bool StreamedBinaryRead<kSwap>::ReadArrayCount(UInt32& count, size_t minimumElementSize)
{
    ReadWord(count);
    if (!m_Cache.CheckElementCount(m_Cache.GetPosition(), count, minimumElementSize))
    {
        // Callers such as TransferSTLStyleArray ignore the result and rely on this 0 to read no
        // elements.
        count = 0;
        return false;
    }
    return true;
}

template <bool kSwap>
UInt32 StreamedBinaryRead<kSwap>::ReadTypelessDataSize()
{
    UInt32 size = 0;
    ReadArrayCount(size, 1);
    return size;
}

template <bool kSwap>
void StreamedBinaryRead<kSwap>::TransferTypelessDataPayload(UInt32 size, void* destination)
{
    if (size != 0)
    {
        if (destination != nullptr)
            m_Cache.ReadDirect(destination, size);
        else
            m_Cache.Skip(size);
    }
    // Also runs for an empty blob, because StreamedBinaryWrite aligns after those too.
    m_Cache.Align();
}

template <bool kSwap>
bool StreamedBinaryRead<kSwap>::ReadStreamingInfo(StreamingInfo* info)
{
    ResourceImage* image = m_Cache.GetActiveResourceImage();
    if (image == nullptr)
        return false;
    UInt32 size = 0;
    UInt32 offset = 0;
    // Size precedes offset here, while TransferResourceImageArray reads its count before its
    // offset.
    ReadWord(size);
    ReadWord(offset);
    if (!image->ContainsRange(offset, size))
    {
        ErrorString(Format("Streamed data of '%s' at offset %u with size %u lies outside the resource image '%s' of %zu "
                           "bytes",
                           m_Cache.GetBackEnd() ? m_Cache.GetBackEnd()->GetSourceName() : "", offset, size,
                           image->GetPath().c_str(), image->GetSize()));
        info->offset = 0;
        info->size = 0;
        info->path.clear();
        // Still true: both words are consumed and no inline byte array follows.
        return true;
    }
    info->offset = offset;
    info->size = size;
    info->path = image->GetPath().c_str();
    return true;
}

// The header declares both instantiations extern, so other files link against the members emitted
// here.
template class StreamedBinaryRead<false>;
template class StreamedBinaryRead<true>;
