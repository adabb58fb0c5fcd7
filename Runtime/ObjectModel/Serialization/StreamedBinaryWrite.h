#pragma once
// StreamedBinaryWrite<false>: writes an object's fields in transfer-function
// order, in the wire format StreamedBinaryRead reads (no names, no framing;
// strings and arrays as a count word and their elements; zero padding where a
// transfer function aligns). Cloning, copying and the data builder write with it.
//
//   dynamic_array<UInt8> bytes;
//   MemoryCacheWriter memory(bytes);
//   StreamedBinaryWrite<false> write(flags);
//   write.GetCache().Open(&memory);
//   object->TransferWithStreamedBinaryWrite(write);
//   bool ok = write.GetCache().FinishWriting();
//
// StreamedBinaryWrite<true> writes the other byte order (every 2-, 4- and
// 8-byte scalar and count reversed), for tools that make such files.

#include "Runtime/ObjectModel/Serialization/BlockCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/BuildTarget.h"
#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"
#include "Runtime/ObjectModel/Serialization/SwapEndianBytes.h"
#include "Runtime/ObjectModel/Serialization/TransferBase.h"

#include <type_traits>

template <bool kSwap>
class StreamedBinaryWrite : public TransferBase
{
public:
    // Every writer of the engine passes -2 and 0 for the two target words; no
    // transfer function of the object model reads them.
    explicit StreamedBinaryWrite(TransferInstructionFlags flags = kNoTransferInstructionFlags, BuildTargetPlatform targetPlatform = kBuildTargetUnset,
                                 int targetOptions = 0)
        : TransferBase(flags | (kSwap ? kSwapEndianess : 0)), m_TargetPlatform(targetPlatform),
          m_TargetOptions(targetOptions)
    {
    }

    static constexpr bool IsWriting() { return true; }

    BlockCacheWriter& GetCache() { return m_Cache; }
    BuildTargetPlatform GetTargetPlatform() const { return m_TargetPlatform; }
    int GetTargetOptions() const { return m_TargetOptions; }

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
            const UInt8 byte = data ? 1 : 0;
            m_Cache.Write(byte);
        }
        else
        {
            T value = data;
            if constexpr (kSwap)
                SwapEndianBytes(value);
            m_Cache.Write(value);
        }
    }

    void Align() { m_Cache.Align(); }
    void WriteDirect(const void* source, size_t size) { m_Cache.Write(source, size); }

    template <class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename SerializeTraits<T>::element_type Element;
        UInt32 count = static_cast<UInt32>(data.size());
        TransferBasicData(count);
        if constexpr (!kSwap && SerializeContinuousArray<T> && SerializeTraits<Element>::AllowTransferOptimization())
        {
            if (count != 0)
                m_Cache.Write(&*data.begin(), static_cast<size_t>(count) * sizeof(Element));
        }
        else
        {
            for (auto& element : data)
                Transfer(element, "data");
        }
    }
    template <class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename SerializeTraits<T>::element_type Element;
        UInt32 count = static_cast<UInt32>(data.size());
        TransferBasicData(count);
        for (const auto& stored : data)
        {
            // Keys are const inside the container; a copy is written.
            Element element(stored);
            Transfer(element, "data");
        }
    }
    template <class T>
    void TransferSTLStyleSet(T& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferSTLStyleMap(data, metaFlags);
    }

    // A byte blob: the size word here, the bytes and the alignment with the payload.
    void TransferTypelessData(UInt32* byteSize, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        TransferBasicData(*byteSize);
    }
    void TransferTypelessDataPayload(UInt32 size, const void* source)
    {
        if (size != 0)
            m_Cache.Write(source, size);
        m_Cache.Align();
    }

private:
    BlockCacheWriter m_Cache;
    BuildTargetPlatform m_TargetPlatform;
    int m_TargetOptions;
};
