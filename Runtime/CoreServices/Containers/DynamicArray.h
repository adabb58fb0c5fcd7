#pragma once
// dynamic_array: the engine's growable array. It carries the memory label of
// its storage ("DynamicArray" unless told otherwise) and can borrow storage it
// does not own, such as serialized data read in place:
//
//   dynamic_array<int> ids(kMemBaseObject);
//   ids.push_back(7);                    // grows by doubling (1 from empty)
//   ids.resize(10);                      // exactly 10, new elements zeroed
//
//   dynamic_array<float> view;
//   view.assign_external(first, last);   // borrowed: never freed or resized in place;
//   view.push_back(1.0f);                // the first growth copies into an owned block
//
// Growth that cannot get memory leaves the array as it was (the memory manager
// has reported the failure): reserve and resize answer false, push_back drops
// the element. Elements are relocated with memcpy when they are trivially
// copyable, otherwise moved one by one. Not thread-safe.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// MemoryManager.h: the out-of-memory report for a request too large to make.
void ReportOutOfMemory(size_t size, int alignment, MemoryLabel label, int line, const char* file);

template <typename T>
class dynamic_array
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef size_t size_type;

    // Capacity word: the low 31 bits count elements; the top bit marks borrowed storage.
    static constexpr uint32_t kBorrowedBit = 0x80000000u;
    static constexpr size_t kMaxCapacity = 0x7FFFFFFFu;

    dynamic_array() : m_Data(nullptr), m_Label(kMemDynamicArray), m_Size(0), m_Capacity(0) {}
    explicit dynamic_array(MemoryLabel label) : m_Data(nullptr), m_Label(label), m_Size(0), m_Capacity(0) {}
    explicit dynamic_array(size_t count, MemoryLabel label = kMemDynamicArray)
        : m_Data(nullptr), m_Label(label), m_Size(0), m_Capacity(0)
    {
        resize(count);
    }
    dynamic_array(size_t count, const T& value, MemoryLabel label = kMemDynamicArray)
        : m_Data(nullptr), m_Label(label), m_Size(0), m_Capacity(0)
    {
        resize(count, value);
    }
    dynamic_array(const dynamic_array& other) : m_Data(nullptr), m_Label(other.m_Label), m_Size(0), m_Capacity(0)
    {
        assign(other.begin(), other.end());
    }
    dynamic_array(dynamic_array&& other) noexcept
        : m_Data(other.m_Data), m_Label(other.m_Label), m_Size(other.m_Size), m_Capacity(other.m_Capacity)
    {
        other.m_Data = nullptr;
        other.m_Size = 0;
        other.m_Capacity = 0;
    }
    ~dynamic_array() { release_storage(); }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (this != &other)
        {
            release_storage();
            m_Data = other.m_Data;
            m_Label = other.m_Label;
            m_Size = other.m_Size;
            m_Capacity = other.m_Capacity;
            other.m_Data = nullptr;
            other.m_Size = 0;
            other.m_Capacity = 0;
        }
        return *this;
    }

    size_t size() const { return m_Size; }
    size_t capacity() const { return m_Capacity & ~kBorrowedBit; }
    bool empty() const { return m_Size == 0; }
    bool owns_data() const { return (m_Capacity & kBorrowedBit) == 0; }
    MemoryLabel get_memory_label() const { return m_Label; }
    // Only an array without storage of its own may change its label.
    void set_memory_label(MemoryLabel label)
    {
        if (m_Data == nullptr || !owns_data())
            m_Label = label;
    }

    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    iterator begin() { return m_Data; }
    iterator end() { return m_Data + m_Size; }
    const_iterator begin() const { return m_Data; }
    const_iterator end() const { return m_Data + m_Size; }
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }
    T& front() { return m_Data[0]; }
    const T& front() const { return m_Data[0]; }
    T& back() { return m_Data[m_Size - 1]; }
    const T& back() const { return m_Data[m_Size - 1]; }

    // Nothing when the capacity suffices; owned storage is reallocated to exactly
    // count elements, borrowed storage is copied into a new owned block.
    bool reserve(size_t count)
    {
        if (capacity() >= count)
            return true;
        return reallocate(count);
    }

    // Reserves exactly count when the capacity is smaller; new elements are
    // value-initialised (zero for plain data).
    bool resize(size_t count)
    {
        if (!reserve(count))
            return false;
        if (count > m_Size)
        {
            if constexpr (std::is_trivially_default_constructible_v<T>)
                std::memset(static_cast<void*>(m_Data + m_Size), 0, (count - m_Size) * sizeof(T));
            else
                for (size_t i = m_Size; i < count; ++i)
                    new (m_Data + i) T();
        }
        else
        {
            destroy_range(m_Data + count, m_Data + m_Size);
        }
        m_Size = static_cast<uint32_t>(count);
        return true;
    }
    bool resize(size_t count, const T& value)
    {
        if (count > m_Size && value_is_inside(value))
        {
            const T copy(value);
            return resize(count, copy);
        }
        if (!reserve(count))
            return false;
        for (size_t i = m_Size; i < count; ++i)
            new (m_Data + i) T(value);
        if (count < m_Size)
            destroy_range(m_Data + count, m_Data + m_Size);
        m_Size = static_cast<uint32_t>(count);
        return true;
    }
    // For readers that fill the elements themselves right away.
    bool resize_uninitialized(size_t count)
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain data may stay uninitialised");
        if (!reserve(count))
            return false;
        m_Size = static_cast<uint32_t>(count);
        return true;
    }

    void push_back(const T& value)
    {
        if (m_Size == capacity() && value_is_inside(value))
        {
            const T copy(value);
            emplace_back(copy);
            return;
        }
        emplace_back(value);
    }
    void push_back(T&& value)
    {
        if (m_Size == capacity() && value_is_inside(value))
        {
            T copy(std::move(value));
            emplace_back(std::move(copy));
            return;
        }
        emplace_back(std::move(value));
    }
    template <typename... Args>
    void emplace_back(Args&&... args)
    {
        if (m_Size == capacity() && !grow_for(m_Size + 1u, false))
            return;
        new (m_Data + m_Size) T(std::forward<Args>(args)...);
        ++m_Size;
    }
    void pop_back()
    {
        --m_Size;
        m_Data[m_Size].~T();
    }

    // Inserts [first, last) before position; returns the position of the first
    // inserted element (position unchanged when memory ran out).
    iterator insert(iterator position, const T* first, const T* last)
    {
        const size_t index = static_cast<size_t>(position - m_Data);
        const size_t count = static_cast<size_t>(last - first);
        if (count == 0)
            return m_Data + index;
        if (first < end() && last > begin())
        {
            // The range lies in this array: copy it out before the storage moves.
            dynamic_array copy(m_Label);
            if (!copy.assign(first, last))
                return m_Data + index;
            return insert(m_Data + index, copy.begin(), copy.end());
        }
        const size_t newSize = m_Size + count;
        if (newSize > capacity() && !grow_for(newSize, true))
            return m_Data + index;
        move_tail_up(index, count);
        for (size_t i = 0; i < count; ++i)
            new (m_Data + index + i) T(first[i]);
        m_Size = static_cast<uint32_t>(newSize);
        return m_Data + index;
    }
    iterator insert(iterator position, const T& value)
    {
        const T copy(value);
        return insert(position, &copy, &copy + 1);
    }

    iterator erase(iterator position) { return erase(position, position + 1); }
    iterator erase(iterator first, iterator last)
    {
        const size_t index = static_cast<size_t>(first - m_Data);
        const size_t count = static_cast<size_t>(last - first);
        if (count == 0)
            return first;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            std::memmove(static_cast<void*>(first), last, (m_Size - index - count) * sizeof(T));
        }
        else
        {
            for (size_t i = index; i + count < m_Size; ++i)
                m_Data[i] = std::move(m_Data[i + count]);
            destroy_range(m_Data + m_Size - count, m_Data + m_Size);
        }
        m_Size -= static_cast<uint32_t>(count);
        return m_Data + index;
    }

    // Size 0; the storage stays for reuse.
    void clear()
    {
        destroy_range(m_Data, m_Data + m_Size);
        m_Size = 0;
    }
    // Frees owned storage with the label; size and capacity 0.
    void clear_dealloc() { release_storage(); }

    // Replaces the contents with an owned copy of [first, last).
    bool assign(const T* first, const T* last)
    {
        const size_t count = static_cast<size_t>(last - first);
        if (first < end() && last > begin() && count > 0)
        {
            dynamic_array copy(m_Label);
            if (!copy.assign(first, last))
                return false;
            swap(copy);
            return true;
        }
        clear();
        if (!owns_data())
            release_storage();
        if (!reserve(count))
            return false;
        for (size_t i = 0; i < count; ++i)
            new (m_Data + i) T(first[i]);
        m_Size = static_cast<uint32_t>(count);
        return true;
    }

    // Borrows [first, last): size and capacity become the element count and the
    // storage is marked as not owned. Storage owned before is freed first.
    void assign_external(T* first, T* last)
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain data can be borrowed");
        release_storage();
        const size_t count = static_cast<size_t>(last - first);
        if (count > kMaxCapacity)
            return;
        m_Data = first;
        m_Size = static_cast<uint32_t>(count);
        m_Capacity = static_cast<uint32_t>(count) | kBorrowedBit;
    }

    void swap(dynamic_array& other) noexcept
    {
        std::swap(m_Data, other.m_Data);
        std::swap(m_Label, other.m_Label);
        std::swap(m_Size, other.m_Size);
        std::swap(m_Capacity, other.m_Capacity);
    }

private:
    static constexpr int kElementAlignment = static_cast<int>(alignof(T));

    bool value_is_inside(const T& value) const { return &value >= m_Data && &value < m_Data + m_Size; }

    // Growth on push (twice the capacity, 1 from 0) or on insert (the larger of
    // twice the capacity and the new size).
    bool grow_for(size_t needed, bool atLeastNeeded)
    {
        size_t doubled = capacity() == 0 ? 1 : capacity() * 2;
        if (doubled > kMaxCapacity)
            doubled = kMaxCapacity;
        size_t target = doubled;
        if (atLeastNeeded && needed > target)
            target = needed;
        if (target < needed)
            target = needed;
        return reserve(target);
    }

    bool reallocate(size_t count)
    {
        if (count > kMaxCapacity || count > static_cast<size_t>(-1) / sizeof(T))
        {
            ReportOutOfMemory(static_cast<size_t>(-1), kElementAlignment, m_Label, __LINE__, __FILE__);
            return false;
        }
        const size_t bytes = count * sizeof(T);
        T* newData;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (owns_data())
            {
                newData = static_cast<T*>(ReallocateMemory(m_Data, bytes, kElementAlignment, m_Label,
                                                           kAllocateOptionNone, __FILE__, __LINE__));
                if (!newData)
                    return false;
            }
            else
            {
                newData = static_cast<T*>(
                    AllocateMemory(bytes, kElementAlignment, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
                if (!newData)
                    return false;
                if (m_Size != 0)
                    std::memcpy(static_cast<void*>(newData), m_Data, m_Size * sizeof(T));
            }
        }
        else
        {
            newData = static_cast<T*>(
                AllocateMemory(bytes, kElementAlignment, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
            if (!newData)
                return false;
            for (size_t i = 0; i < m_Size; ++i)
            {
                new (newData + i) T(std::move(m_Data[i]));
                m_Data[i].~T();
            }
            if (owns_data() && m_Data)
                FreeMemory(m_Data, m_Label);
        }
        m_Data = newData;
        m_Capacity = static_cast<uint32_t>(count);
        return true;
    }

    void move_tail_up(size_t index, size_t count)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            std::memmove(static_cast<void*>(m_Data + index + count), m_Data + index, (m_Size - index) * sizeof(T));
        }
        else
        {
            for (size_t i = m_Size; i > index; --i)
            {
                new (m_Data + i - 1 + count) T(std::move(m_Data[i - 1]));
                m_Data[i - 1].~T();
            }
        }
    }

    static void destroy_range(T* first, T* last)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (; first != last; ++first)
                first->~T();
    }

    void release_storage()
    {
        if (owns_data())
        {
            destroy_range(m_Data, m_Data + m_Size);
            if (m_Data)
                FreeMemory(m_Data, m_Label);
        }
        m_Data = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    T* m_Data;
    MemoryLabel m_Label;
    uint32_t m_Size;
    uint32_t m_Capacity;
};
