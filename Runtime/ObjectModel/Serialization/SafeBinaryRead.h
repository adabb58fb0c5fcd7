#pragma once
// SafeBinaryRead: reads an object whose stored layout differs from the
// running code's, by walking the type tree stored with the data. Each field the
// transfer function asks for is looked up by name among the stored children of
// the current node; its bytes are found by skipping the stored siblings before
// it. So
//   - a field no longer stored keeps its current value (the object reader
//     resets the object to its defaults first);
//   - a stored field the code no longer asks for is skipped;
//   - a field stored under an older name is found through the rename table
//     (FieldRenameTable.h);
//   - a field stored with another scalar type goes through the conversion
//     table (TypeConversions.h); without a conversion it is left alone.
//
//   SafeBinaryRead read;
//   BlockCacheReader& cache = read.Start(storedTree, objectStart, objectSize, flags);
//   cache.Open(&fileBackEnd, objectStart, objectSize);
//   object->Reset();
//   object->TransferWithSafeBinaryRead(read);
//   size_t end = cache.Finish();
//
// Transfer functions may ask for the stored version of the current node
// (IsCurrentVersion, IsVersion, IsVersionAtMost after SetVersion). Reads
// outside the object's range yield zeros after one corruption message
// (BlockCacheReader); element counts are checked before anything is sized.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/ObjectModel/Serialization/BlockCacheReader.h"
#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"
#include "Runtime/ObjectModel/Serialization/SwapEndianBytes.h"
#include "Runtime/ObjectModel/Serialization/TransferBase.h"
#include "Runtime/ObjectModel/Serialization/TypeConversions.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <deque>
#include <type_traits>

class FieldRenameTable;

class SafeBinaryRead : public TransferBase
{
public:
    // Results of BeginTransfer.
    enum
    {
        kNotFound = 0,
        kMatchesType = 1,
        // Same type, fixed stored size and no alignment inside: the bytes may be read directly.
        kFastPathMatchesType = 2,
        kNeedConversion = -1,
    };

    SafeBinaryRead();

    static constexpr bool IsReading() { return true; }
    static constexpr bool IsSafeBinaryRead() { return true; }

    // Reads [position, position + size) through storedRoot; returns the reader
    // for the caller to open over the same range of its back end.
    BlockCacheReader& Start(const TypeTree& storedRoot, size_t position, size_t size, TransferInstructionFlags flags);
    BlockCacheReader& GetCache() { return m_Cache; }
    // A rename table consulted before the global one (none by default). It must outlive the reader.
    void SetRenameTable(const FieldRenameTable* renames) { m_Renames = renames; }

    template <class T>
    void TransferObjectRoot(T& object)
    {
        ConversionFunction* conversion = nullptr;
        const int result = BeginTransfer("Base", T::GetClassStringStatic(), &conversion, true);
        if (result == kNotFound)
            return;
        if (result > 0)
            object.T::Transfer(*this);
        else if (conversion)
            conversion(&object, *this);
        EndTransfer();
    }

    template <class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(), metaFlags);
    }
    template <class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags = kNoTransferMetaFlags)
    {
        ConversionFunction* conversion = nullptr;
        const int result = BeginTransfer(name, typeName, &conversion, SerializeTraits<T>::IgnoreTypeInSafeRead());
        if (result == kNotFound)
            return;
        if (result > 0)
            SerializeTraits<T>::Transfer(data, *this);
        else if (conversion)
            conversion(&data, *this);
        EndTransfer();
    }

    // Reads the current field's stored bytes as T (byte-swapped under kSwapEndianess).
    template <class T>
    void TransferBasicData(T& data)
    {
        ReadStoredScalar(data);
    }
    // The same, for conversion functions that read the stored type.
    template <class T>
    void ReadStoredScalar(T& data)
    {
        static_assert(std::is_arithmetic_v<T>, "scalars only");
        m_Cache.SetPosition(m_CurrentStackInfo->bytePosition);
        if constexpr (std::is_same_v<T, bool>)
        {
            UInt8 byte;
            m_Cache.Read(byte);
            data = byte != 0;
        }
        else
        {
            m_Cache.Read(data);
            if (ConvertEndianess())
                SwapEndianBytes(data);
        }
    }

    template <class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags = kNoTransferMetaFlags);
    template <class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags = kNoTransferMetaFlags);
    template <class T>
    void TransferSTLStyleSet(T& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferSTLStyleMap(data, metaFlags);
    }

    // A byte blob: *byteSize becomes the stored byte count (0 when absent or
    // when it cannot fit); the payload step then reads the bytes.
    void TransferTypelessData(UInt32* byteSize, const char* name, TransferMetaFlags = kNoTransferMetaFlags);
    void TransferTypelessDataPayload(UInt32 size, void* destination) { ReadTypelessDataPayload(size, destination); }
    void ReadTypelessDataPayload(UInt32 size, void* destination);

    // ---- Versions of the current node.
    void SetVersion(int version) { m_CurrentStackInfo->version = version; }
    bool IsCurrentVersion() const { return m_CurrentStackInfo->type->m_Version == m_CurrentStackInfo->version; }
    bool IsVersion(int version) const { return m_CurrentStackInfo->type->m_Version == version; }
    bool IsVersionAtMost(int version) const { return m_CurrentStackInfo->type->m_Version <= version; }
    bool IsOldVersion(int version) const { return IsVersion(version); }

    // Renames below the current node are looked up under this type name (the
    // scripting bridge passes a script's class name). The text must outlive the field.
    void SetCurrentTypeName(const char* typeName) { m_CurrentStackInfo->currentTypeName = typeName; }

    // ---- The node operations.
    // 0 not stored; 1 found with the same type; 2 the same, with a fixed stored
    // size; -1 stored with another type name (*conversion gets the registered
    // conversion or null; with conversion null no lookup is made).
    int BeginTransfer(const char* name, const char* typeName, ConversionFunction** conversion, bool ignoreType);
    void EndTransfer();
    // False when the array is not stored; else *size holds the stored count.
    bool BeginArrayTransfer(const char* name, const char* typeName, SInt32& size);
    void EndArrayTransfer();

    // The stored node of the current field (null outside a transfer).
    const TypeTree* GetActiveOldTypeTree() const { return m_CurrentStackInfo ? m_CurrentStackInfo->type : nullptr; }
    // Whether the stored node being read has a field of that name (a transfer
    // that must know whether a field was read or skipped asks before it acts).
    bool ActiveTypeHasField(const char* name) const;
    size_t GetActiveBytePosition() const { return m_CurrentStackInfo ? m_CurrentStackInfo->bytePosition : 0; }

private:
    struct StackedInfo
    {
        const TypeTree* type;
        const char* currentTypeName;
        size_t bytePosition;
        int version;
        size_t cachedBytePosition;
        TypeTree::const_iterator cachedIterator;
    };
    struct ArrayPositionInfo
    {
        SInt64 arrayPosition;
        size_t cachedBytePosition;
        SInt64 cachedArrayPosition;
    };

    // The stored length of node starting at position, reading only array counts.
    size_t SkipStoredNode(const TypeTree& node, size_t position);
    SInt32 ReadCountAt(size_t position);
    // The element node of the current array node, or null.
    const TypeTree* CurrentArrayElementNode() const;
    // Checks count elements of the current array against the bytes left after its count word.
    bool CheckCurrentArrayCount(SInt32 count);
    static size_t MinimumStoredSize(const TypeTree* element);
    // Moves the current (element) record to element index of a fixed-size array at dataPosition.
    void MoveToFixedElement(size_t dataPosition, size_t elementSize, SInt64 index);

    template <class Element, class Store>
    void TransferArrayElements(SInt32 count, Store store, Element* bulk);

    typedef std::deque<StackedInfo, stl_allocator<StackedInfo, kMemSerialization>> PositionStack;
    typedef std::deque<ArrayPositionInfo, stl_allocator<ArrayPositionInfo, kMemSerialization>> ArrayStack;

    BlockCacheReader m_Cache;
    size_t m_BaseBytePosition;
    size_t m_BaseByteSize;
    const TypeTree* m_OldBaseType;
    StackedInfo* m_CurrentStackInfo;
    ArrayPositionInfo* m_CurrentPositionInArray;
    PositionStack m_StackInfo;
    ArrayStack m_PositionInArray;
    const FieldRenameTable* m_Renames;
    // Where the last typeless blob's bytes begin.
    size_t m_TypelessDataPosition;
};

// Reads count elements of the current array node. store(i, read) hands
// read the destination of element i (indexed containers) or a temporary that
// it then inserts (maps and sets). bulk, when given, receives count plain
// scalars in one copy if the stored elements are exactly that scalar.
template <class Element, class Store>
void SafeBinaryRead::TransferArrayElements(SInt32 count, Store store, Element* bulk)
{
    if (count <= 0)
        return;
    const char* elementType = SerializeTraits<Element>::GetTypeString();
    const bool ignoreType = SerializeTraits<Element>::IgnoreTypeInSafeRead();
    const int probe = BeginTransfer("data", elementType, nullptr, ignoreType);
    m_CurrentPositionInArray->arrayPosition = 0;
    if (probe == kNotFound)
        return;
    if (probe == kFastPathMatchesType)
    {
        const size_t elementSize = static_cast<size_t>(m_CurrentStackInfo->type->m_ByteSize);
        const size_t dataPosition = m_CurrentStackInfo->bytePosition;
        if constexpr (SerializeTraits<Element>::IsBasicType() && SerializeTraits<Element>::AllowTransferOptimization())
        {
            if (bulk && elementSize == sizeof(Element) && (sizeof(Element) == 1 || !ConvertEndianess()))
            {
                EndTransfer();
                m_Cache.SetPosition(dataPosition);
                m_Cache.ReadDirect(bulk, static_cast<size_t>(count) * sizeof(Element));
                return;
            }
        }
        for (SInt32 i = 0; i < count; ++i)
        {
            MoveToFixedElement(dataPosition, elementSize, i);
            store(i, [&](Element& element) { SerializeTraits<Element>::Transfer(element, *this); });
        }
        EndTransfer();
        return;
    }
    EndTransfer();
    for (SInt32 i = 0; i < count; ++i)
        store(i, [&](Element& element) { TransferWithTypeString(element, "data", elementType); });
}

template <class T>
void SafeBinaryRead::TransferSTLStyleArray(T& data, TransferMetaFlags)
{
    typedef SerializeTraits<T> Traits;
    typedef typename Traits::element_type Element;
    SInt32 count = 0;
    if (!BeginArrayTransfer("Array", "Array", count))
        return;
    if (!CheckCurrentArrayCount(count))
        count = 0;
    if (!Traits::ResizeSTLStyleArray(data, static_cast<size_t>(count)))
    {
        EndArrayTransfer();
        return;
    }
    Element* bulk = nullptr;
    if constexpr (SerializeContinuousArray<T>)
        bulk = count > 0 ? &*data.begin() : nullptr;
    auto begin = data.begin();
    TransferArrayElements<Element>(count, [&](SInt32 i, auto&& read) { read(*(begin + i)); }, bulk);
    EndArrayTransfer();
}

template <class T>
void SafeBinaryRead::TransferSTLStyleMap(T& data, TransferMetaFlags)
{
    typedef typename SerializeTraits<T>::element_type Element;
    SInt32 count = 0;
    if (!BeginArrayTransfer("Array", "Array", count))
        return;
    if (!CheckCurrentArrayCount(count))
        count = 0;
    data.clear();
    TransferArrayElements<Element>(
        count,
        [&](SInt32, auto&& read) {
            Element element{};
            read(element);
            data.insert(element);
        },
        static_cast<Element*>(nullptr));
    EndArrayTransfer();
}
