#pragma once
// StreamedBinaryRead<kSwap>: reads an object's fields in exactly the
// order its transfer function visits them, with no names and no framing (the
// wire format of all object data). StreamedBinaryRead<true> reads data of the
// other byte order and reverses every 2-, 4- and 8-byte scalar.
//
//   MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
//   StreamedBinaryRead<false> read(flags);
//   read.GetCache().Open(&memory, 0, bytes.size());
//   object->TransferWithStreamedBinaryRead(read);
//   size_t end = read.GetCache().Finish();
//
// Wire rules: scalars at their natural width, no padding except where a
// transfer function aligns (after strings, after arrays of 1-byte elements,
// after byte blobs, and where it calls Align itself); a string is a length
// word and its bytes; an array is a count word and its elements.
//
// Bad data: every element count is checked against the bytes left in the
// object's range before a container is sized; a count that cannot fit is
// reported as corruption and read as 0, and from then on every value reads
// as zero (BlockCacheReader).

#include "Runtime/ObjectModel/Serialization/BlockCacheReader.h"
#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"
#include "Runtime/ObjectModel/Serialization/SwapEndianBytes.h"
#include "Runtime/ObjectModel/Serialization/TransferBase.h"

#include <cstdint>
#include <type_traits>

// Logs that an array's resource-image data does not lie at a multiple of its element alignment.
void ReportMisalignedResourceImageData(size_t alignment);

template <bool kSwap>
class StreamedBinaryRead : public TransferBase
{
public:
    explicit StreamedBinaryRead(TransferInstructionFlags flags = kNoTransferInstructionFlags)
        : TransferBase(flags | (kSwap ? kSwapEndianess : 0))
    {
    }

    static constexpr bool IsReading() { return true; }
    static constexpr bool IsStreamedBinaryRead() { return true; }

    // The reader to open over the object's bytes (and to finish afterwards).
    BlockCacheReader& GetCache() { return m_Cache; }

    template <class T>
    void TransferObjectRoot(T& object)
    {
        object.T::Transfer(*this);
    }

    template <class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }
    template <class T>
    void TransferWithTypeString(T& data, const char*, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }

    template <class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            UInt8 byte;
            m_Cache.Read(byte);
            data = byte != 0;
        }
        else
        {
            m_Cache.Read(data);
            if constexpr (kSwap)
                SwapEndianBytes(data);
        }
    }

    void Align() { m_Cache.Align(); }
    void ReadDirect(void* destination, size_t size) { m_Cache.ReadDirect(destination, size); }

    template <class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags = kNoTransferMetaFlags);
    template <class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags = kNoTransferMetaFlags);
    template <class T>
    void TransferSTLStyleSet(T& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        TransferSTLStyleMap(data);
    }

    // A byte blob: the size word (checked against the bytes left; 0 when it
    // cannot fit), then the payload, then alignment.
    void TransferTypelessData(UInt32* byteSize, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        *byteSize = ReadTypelessDataSize();
    }
    UInt32 ReadTypelessDataSize();
    // Reads size bytes into destination, or skips them when it is null; then aligns.
    void TransferTypelessDataPayload(UInt32 size, void* destination);

    // Element count of an array, checked against the bytes left for elements of
    // at least minimumElementSize bytes; false (count 0) when it cannot fit.
    bool ReadArrayCount(UInt32& count, size_t minimumElementSize);

    // ---- Resource images (see ResourceImage.h).
    // The next array's data lies in this slot of the file's resource images.
    void SetActiveResourceImage(int slot) { m_Cache.SetActiveResourceImage(slot); }
    // With an active image: reads the size and offset of the class's streamed
    // data, fills info with them and the image's path and returns true (a range
    // outside the image is logged and gives an empty info). Without one reads
    // nothing and returns false: the data follows inline as a byte array.
    bool ReadStreamingInfo(StreamingInfo* info);

private:
    template <class T>
    void TransferResourceImageArray(T& data);
    template <class T>
    void ReadWord(T& value)
    {
        m_Cache.Read(value);
        if constexpr (kSwap)
            SwapEndianBytes(value);
    }

    BlockCacheReader m_Cache;
};

template <bool kSwap>
template <class T>
void StreamedBinaryRead<kSwap>::TransferSTLStyleArray(T& data, TransferMetaFlags)
{
    typedef SerializeTraits<T> Traits;
    typedef typename Traits::element_type Element;
    if (m_Cache.GetActiveResourceImage() != nullptr)
    {
        TransferResourceImageArray(data);
        return;
    }
    UInt32 count = 0;
    ReadArrayCount(count, SerializeTraits<Element>::MinimumStreamedSize());
    if (!Traits::ResizeSTLStyleArray(data, count))
    {
        // Out of memory (reported): keep the stream in step without storing the elements.
        for (UInt32 i = 0; i < count && !m_Cache.IsOutOfBounds(); ++i)
        {
            Element element{};
            Transfer(element, "data");
        }
        return;
    }
    if constexpr (!kSwap && SerializeContinuousArray<T> && SerializeTraits<Element>::AllowTransferOptimization())
    {
        if (count != 0)
            m_Cache.ReadDirect(&*data.begin(), static_cast<size_t>(count) * sizeof(Element));
    }
    else
    {
        for (auto& element : data)
            Transfer(element, "data");
    }
}

template <bool kSwap>
template <class T>
void StreamedBinaryRead<kSwap>::TransferSTLStyleMap(T& data, TransferMetaFlags)
{
    typedef typename SerializeTraits<T>::element_type Element;
    if (m_Cache.GetActiveResourceImage() != nullptr)
    {
        TransferResourceImageArray(data);
        return;
    }
    UInt32 count = 0;
    ReadArrayCount(count, SerializeTraits<Element>::MinimumStreamedSize());
    data.clear();
    for (UInt32 i = 0; i < count; ++i)
    {
        Element element{};
        Transfer(element, "data");
        data.insert(element);
    }
}

template <bool kSwap>
template <class T>
void StreamedBinaryRead<kSwap>::TransferResourceImageArray(T& data)
{
    typedef typename SerializeTraits<T>::element_type Element;
    UInt32 count = 0;
    UInt32 offset = 0;
    ReadWord(count);
    ReadWord(offset);
    const uint8_t* bytes =
        m_Cache.GetResourceImagePointer(offset, static_cast<uint64_t>(count) * sizeof(Element));
    if constexpr (std::is_same_v<T, dynamic_array<Element>> && std::is_trivially_copyable_v<Element>)
    {
        // The array borrows the image's memory: no copy, nothing converted, never freed by the array.
        if (bytes != nullptr && reinterpret_cast<uintptr_t>(bytes) % alignof(Element) == 0)
        {
            Element* first = reinterpret_cast<Element*>(const_cast<uint8_t*>(bytes));
            data.assign_external(first, first + count);
        }
        else
        {
            if (bytes != nullptr)
                ReportMisalignedResourceImageData(alignof(Element));
            data.clear_dealloc();
        }
    }
    else
    {
        // Other containers keep their contents; the words are consumed all the same.
        (void)bytes;
        (void)data;
    }
    m_Cache.ClearActiveResourceImage();
}

extern template class StreamedBinaryRead<false>;
extern template class StreamedBinaryRead<true>;
