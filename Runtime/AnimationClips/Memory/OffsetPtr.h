#pragma once
// Relocatable references and the two containers built on them, the form of all
// muscle-clip data (and of the avatar and controller constants):
//
//   OffsetPtr<T>            one record elsewhere in the same memory, stored as
//                           the distance from the reference itself (0: null)
//   RelocatableArray<T>     a count and an OffsetPtr to the elements; stored as
//                           a "vector" (count, elements)
//   StaticVector<T, N>      N elements inline, no count in memory; stored as a
//                           "staticvector" whose count is N
//
// The offset is as wide as a pointer: two blocks of one allocator may lie
// further apart than 32 bits reach. Nothing of a reference is stored in files,
// so the width is free.
//
// Transfer: readers and writers find the RuntimeAllocator to place records in
// through the transfer's user data (the owner sets it before it transfers the
// records); a null OffsetPtr met while reading or writing gets a fresh record
// first (InitializeRelocatableElement: its defaults). Element counts are checked
// against the bytes left by the readers before anything is allocated, and the
// elements are read in place, so arrays of references and of records holding
// arrays read as well as plain ones; a static vector keeps at most N of the
// stored elements and the stream still moves past the surplus.

#include "Runtime/AnimationClips/Memory/RuntimeAllocator.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class OffsetPtr
{
public:
    OffsetPtr() = default;
    // A copied reference points at the same target from its new place.
    OffsetPtr(const OffsetPtr& other) { Set(other.Get()); }
    OffsetPtr& operator=(const OffsetPtr& other)
    {
        Set(other.Get());
        return *this;
    }

    T* Get() const
    {
        if (m_Offset == 0)
            return nullptr;
        return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(this) + static_cast<uintptr_t>(m_Offset));
    }
    void Set(T* target)
    {
        m_Offset = target == nullptr ? 0
                                     : static_cast<intptr_t>(reinterpret_cast<uintptr_t>(target) -
                                                             reinterpret_cast<uintptr_t>(this));
    }
    bool IsNull() const { return m_Offset == 0; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }

private:
    intptr_t m_Offset = 0;
};

// Places count zeroed elements of T in allocator; null for 0 elements or when memory ran out.
template <class T>
T* AllocateRelocatableElements(RuntimeAllocator& allocator, size_t count, size_t alignment = 4)
{
    if (count == 0)
        return nullptr;
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    void* memory = allocator.Allocate(count * sizeof(T), alignment < alignof(T) ? alignof(T) : alignment);
    if (memory != nullptr)
        std::memset(memory, 0, count * sizeof(T));
    return static_cast<T*>(memory);
}

// A record's fresh state when a relocatable array or reference allocates it:
// its default construction (zero for plain values) unless the type says otherwise.
template <class T>
void InitializeRelocatableElement(T& element)
{
    new (&element) T();
}

template <class T>
struct RelocatableArray
{
    typedef T value_type;
    uint32_t count = 0;
    OffsetPtr<T> data;

    T* begin() const { return data.Get(); }
    T* end() const { return data.Get() + count; }
    T& operator[](size_t index) const { return data.Get()[index]; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }

    // count elements from allocator, each in its fresh state; false (and empty) when memory ran out.
    bool Allocate(RuntimeAllocator& allocator, size_t newCount)
    {
        T* elements = AllocateRelocatableElements<T>(allocator, newCount);
        if (newCount != 0 && elements == nullptr)
        {
            count = 0;
            data.Set(nullptr);
            return false;
        }
        for (size_t i = 0; i < newCount; ++i)
            InitializeRelocatableElement(elements[i]);
        count = static_cast<uint32_t>(newCount);
        data.Set(elements);
        return true;
    }
};

template <class T, size_t N>
struct StaticVector
{
    T elements[N];

    T* begin() { return elements; }
    T* end() { return elements + N; }
    const T* begin() const { return elements; }
    const T* end() const { return elements + N; }
    T& operator[](size_t index) { return elements[index]; }
    const T& operator[](size_t index) const { return elements[index]; }
    static constexpr size_t size() { return N; }
};

namespace relocatable_detail
{
// The blob writer and its measuring pass lay references out as offsets to
// blocks of their own (Runtime/ObjectModel/Blobs/BlobWriter.h), the form these
// records have in memory.
template <class TransferFunction>
constexpr bool IsBlobTransfer = requires { TransferFunction::IsBlobWriter(); } ||
                                requires { TransferFunction::IsBlobSize(); };

inline RuntimeAllocator* TransferAllocator(const void* userData)
{
    return static_cast<RuntimeAllocator*>(const_cast<void*>(userData));
}

// Reads a stored array of T into a temporary through the back-end's own array
// reader, which checks the count against the bytes left and skips what it cannot hold.
template <class T, class TransferFunction>
void ReadStoredElements(dynamic_array<T>& temporary, TransferFunction& transfer)
{
    transfer.TransferSTLStyleArray(temporary);
}

// What the back-ends' array readers and writers see of a relocatable array:
// sizing it (after the reader checked the count against the bytes left) places
// fresh elements in the transfer's allocator, and the elements are then read
// where they stay, so references inside them point from their final places.
template <class T>
struct RelocatableArrayView
{
    RelocatableArray<T>& array;
    RuntimeAllocator* allocator;

    T* begin() const { return array.begin(); }
    T* end() const { return array.end(); }
    size_t size() const { return array.count; }
};
} // namespace relocatable_detail

template <class T>
struct SerializeTraits<relocatable_detail::RelocatableArrayView<T>> : serialize_detail::ArrayTraitsBase<T>
{
    typedef relocatable_detail::RelocatableArrayView<T> value_type;
    typedef T element_type;
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool IsContinuousMemory() { return true; }

    // False (the array left empty) without an allocator or memory; the reader then reads past the elements.
    static bool ResizeSTLStyleArray(value_type& view, size_t count)
    {
        if (view.allocator != nullptr && view.array.Allocate(*view.allocator, count))
            return true;
        view.array.count = 0;
        view.array.data.Set(nullptr);
        return false;
    }
};

template <class T>
struct SerializeTraits<RelocatableArray<T>> : serialize_detail::ArrayTraitsBase<T>
{
    typedef RelocatableArray<T> value_type;
    typedef T element_type;
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool MightContainPPtr() { return false; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        if constexpr (TransferFunction::IsRemapPPtrTransfer())
            return;
        else if constexpr (relocatable_detail::IsBlobTransfer<TransferFunction>)
        {
            transfer.Transfer(data.count, "count");
            transfer.TransferPointer(data.data.Get(), data.count, "data");
            return;
        }
        else if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
        {
            relocatable_detail::RelocatableArrayView<T> view{data,
                                                              relocatable_detail::TransferAllocator(transfer.GetUserData())};
            transfer.TransferSTLStyleArray(view);
        }
        else
        {
            dynamic_array<T> described;
            transfer.TransferSTLStyleArray(described);
        }
        // Arrays of 1-byte elements end aligned, as every vector of them does.
        if constexpr (SerializeTraits<T>::AlignAfterArray())
            transfer.Align();
    }
};

// The type name of a static vector's node.
struct StaticVectorTypeName
{
    static const char* Get() { return "staticvector"; }
};

template <class T, size_t N>
struct SerializeTraits<StaticVector<T, N>> : serialize_detail::ArrayTraitsBase<T>
{
    typedef StaticVector<T, N> value_type;
    typedef T element_type;
    static const char* GetTypeString() { return StaticVectorTypeName::Get(); }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool MightContainPPtr() { return false; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        if constexpr (TransferFunction::IsRemapPPtrTransfer())
            return;
        else if constexpr (relocatable_detail::IsBlobTransfer<TransferFunction>)
        {
            for (size_t i = 0; i < N; ++i)
                transfer.Transfer(data.elements[i], "data");
        }
        else if constexpr (TransferFunction::IsReading())
        {
            dynamic_array<T> stored;
            relocatable_detail::ReadStoredElements(stored, transfer);
            // Fewer stored elements leave the rest as they were; surplus ones were read past.
            const size_t kept = stored.size() < N ? stored.size() : N;
            for (size_t i = 0; i < kept; ++i)
                data.elements[i] = stored[i];
        }
        else
        {
            dynamic_array<T> stored;
            stored.assign(data.begin(), data.end());
            transfer.TransferSTLStyleArray(stored);
        }
    }
};

template <class T>
struct SerializeTraits<OffsetPtr<T>>
{
    typedef OffsetPtr<T> value_type;
    static const char* GetTypeString() { return "OffsetPtr"; }
    static constexpr bool IsBasicType() { return false; }
    static constexpr bool IsContainer() { return false; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return SerializeTraits<T>::MinimumStreamedSize(); }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool AlignAfterArray() { return false; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        if constexpr (TransferFunction::IsRemapPPtrTransfer())
            return;
        else if constexpr (relocatable_detail::IsBlobTransfer<TransferFunction>)
            transfer.TransferPointer(data.Get(), data.IsNull() ? 0 : 1, "data");
        else if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
        {
            if (data.IsNull())
            {
                RuntimeAllocator* allocator = relocatable_detail::TransferAllocator(transfer.GetUserData());
                T* record = allocator ? AllocateRelocatableElements<T>(*allocator, 1) : nullptr;
                if (record == nullptr)
                {
                    // No memory to hold it: the stream still moves past the stored record.
                    T skipped{};
                    transfer.Transfer(skipped, "data");
                    return;
                }
                InitializeRelocatableElement(*record);
                data.Set(record);
            }
            transfer.Transfer(*data.Get(), "data");
        }
        else
        {
            T described{};
            transfer.Transfer(described, "data");
        }
    }
};
