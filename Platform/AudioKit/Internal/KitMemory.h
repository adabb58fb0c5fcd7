#pragma once
// The kit's own large blocks (sample data, stream rings, file windows) go
// through the memory hooks the application installed with Memory_Initialize,
// so it can count them under its own labels; small bookkeeping uses new.

#include "Platform/AudioKit/AudioKit.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace AudioKit::detail
{
void* KitAlloc(size_t size, MEMORY_TYPE type, const char* source);
void KitFree(void* pointer, MEMORY_TYPE type, const char* source);

// An owned array of T taken through the hooks.
template <class T>
class KitArray
{
public:
    explicit KitArray(MEMORY_TYPE type = MEMORY_NORMAL) : m_Type(type) {}
    ~KitArray() { Reset(); }
    KitArray(const KitArray&) = delete;
    KitArray& operator=(const KitArray&) = delete;
    KitArray(KitArray&& other) noexcept : m_Data(other.m_Data), m_Size(other.m_Size), m_Type(other.m_Type)
    {
        other.m_Data = nullptr;
        other.m_Size = 0;
    }
    KitArray& operator=(KitArray&& other) noexcept
    {
        std::swap(m_Data, other.m_Data);
        std::swap(m_Size, other.m_Size);
        std::swap(m_Type, other.m_Type);
        return *this;
    }

    // Zero-filled; false when the memory is not there (the array is then empty).
    bool Allocate(size_t count)
    {
        Reset();
        if (count == 0)
            return true;
        if (count > SIZE_MAX / sizeof(T) || count * sizeof(T) > 0xFFFFFFFFull)
            return false;
        m_Data = static_cast<T*>(KitAlloc(count * sizeof(T), m_Type, "AudioKit"));
        if (!m_Data)
            return false;
        m_Size = count;
        for (size_t i = 0; i < count; ++i)
            m_Data[i] = T();
        return true;
    }
    void Reset()
    {
        if (m_Data)
            KitFree(m_Data, m_Type, "AudioKit");
        m_Data = nullptr;
        m_Size = 0;
    }
    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    size_t size() const { return m_Size; }
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }

private:
    T* m_Data = nullptr;
    size_t m_Size = 0;
    MEMORY_TYPE m_Type;
};
} // namespace AudioKit::detail
