#pragma once
// IntHashMap: open-addressing hash table with 32-bit integer keys, behind the
// object registry and many other tables. Two keys are reserved as markers and
// must never be used as real keys: the empty key (never-used buckets) and the
// deleted key (erased buckets).
//
//   IntHashMap<Object*> map(-1, -2);      // empty key -1, deleted key -2
//   map.ResizeDelta(1);                    // before every insertion: grows or shrinks
//   map.Insert(id, object);
//   auto it = map.Find(id);                // map.end() when absent
//   map.Erase(id);                         // writes the deleted marker: nothing moves
//
// The table keeps at most half of its buckets in use, grows by powers of two
// (never below 32 buckets) and shrinks lazily at the next insertion after an
// erase. Values are pointer-sized where they hold pointers (any trivially
// copyable type). Buckets are labelled "STL". Not thread-safe: owners lock.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Robert Jenkins' 32-bit integer hash.
inline uint32_t HashInteger32(uint32_t a)
{
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
}

// The smallest power of two that is at least 32, at least minimum and more than
// twice elementCount.
uint32_t ComputeHashTableBucketCount(uint32_t elementCount, uint32_t minimum);

template <typename TValue = int32_t>
class IntHashMap
{
    static_assert(std::is_trivially_copyable_v<TValue>, "IntHashMap values are copied as plain data");

public:
    typedef int32_t key_type;
    typedef TValue mapped_type;

    struct Bucket
    {
        int32_t first;
        TValue second;
    };

    static constexpr uint32_t kMinBuckets = 32;

    template <typename MapT, typename BucketT>
    class IteratorT
    {
    public:
        IteratorT(MapT* map, uint32_t bucket, uint32_t end) : m_Map(map), m_Bucket(bucket), m_End(end) { SkipEmptyBuckets(); }
        BucketT& operator*() const { return m_Map->m_Buckets[m_Bucket]; }
        BucketT* operator->() const { return &m_Map->m_Buckets[m_Bucket]; }
        IteratorT& operator++()
        {
            ++m_Bucket;
            SkipEmptyBuckets();
            return *this;
        }
        bool operator==(const IteratorT& other) const { return m_Bucket == other.m_Bucket && m_Map == other.m_Map; }
        bool operator!=(const IteratorT& other) const { return !(*this == other); }
        uint32_t GetBucketIndex() const { return m_Bucket; }

    private:
        void SkipEmptyBuckets()
        {
            while (m_Bucket < m_End && !m_Map->IsLiveBucket(m_Bucket))
                ++m_Bucket;
        }
        MapT* m_Map;
        uint32_t m_Bucket;
        uint32_t m_End;
    };
    typedef IteratorT<IntHashMap, Bucket> iterator;
    typedef IteratorT<const IntHashMap, const Bucket> const_iterator;

    IntHashMap() = default;
    IntHashMap(int32_t emptyKey, int32_t deletedKey)
    {
        SetEmptyKey(emptyKey);
        SetDeletedKey(deletedKey);
    }
    IntHashMap(const IntHashMap& other) { CopyFrom(other); }
    IntHashMap& operator=(const IntHashMap& other)
    {
        if (this != &other)
        {
            IntHashMap copy(other);
            Swap(copy);
        }
        return *this;
    }
    IntHashMap(IntHashMap&& other) noexcept { Swap(other); }
    IntHashMap& operator=(IntHashMap&& other) noexcept
    {
        Swap(other);
        return *this;
    }
    ~IntHashMap() { FreeMemory(m_Buckets, kMemSTL); }

    // Sets the marker of never-used buckets and makes the first 32 buckets. Once only.
    void SetEmptyKey(int32_t key, TValue value = TValue())
    {
        if (m_UseEmpty)
            return;
        m_UseEmpty = true;
        m_EmptyKey = key;
        m_EmptyValue = value;
        Rebuild(kMinBuckets);
    }
    // Sets the marker written into erased buckets; needed before the first erase.
    void SetDeletedKey(int32_t key, TValue value = TValue())
    {
        m_UseDeleted = true;
        m_DeletedKey = key;
        m_DeletedValue = value;
    }

    // Live entries.
    uint32_t Size() const { return m_ElementCount - m_DeletedCount; }
    bool Empty() const { return Size() == 0; }
    uint32_t GetBucketCount() const { return m_BucketCount; }
    uint32_t GetElementCount() const { return m_ElementCount; }
    uint32_t GetDeletedCount() const { return m_DeletedCount; }

    iterator begin() { return iterator(this, 0, m_BucketCount); }
    iterator end() { return iterator(this, m_BucketCount, m_BucketCount); }
    const_iterator begin() const { return const_iterator(this, 0, m_BucketCount); }
    const_iterator end() const { return const_iterator(this, m_BucketCount, m_BucketCount); }

    // (bucket holding the key or -1, bucket an insertion would use or -1).
    std::pair<int32_t, int32_t> FindPosition(int32_t key) const
    {
        if (m_BucketCount == 0)
            return std::pair<int32_t, int32_t>(-1, -1);
        const uint32_t mask = m_BucketCount - 1;
        uint32_t index = HashInteger32(static_cast<uint32_t>(key)) & mask;
        uint32_t probes = 0;
        int32_t insertCandidate = -1;
        while (m_Buckets[index].first != m_EmptyKey)
        {
            if (m_UseDeleted && m_DeletedCount != 0 && m_Buckets[index].first == m_DeletedKey)
            {
                if (insertCandidate == -1)
                    insertCandidate = static_cast<int32_t>(index);
            }
            else if (m_Buckets[index].first == key)
            {
                return std::pair<int32_t, int32_t>(static_cast<int32_t>(index), -1);
            }
            ++probes;
            // Triangular steps visit every bucket of a power-of-two table once;
            // after that the table holds no empty bucket at all.
            if (probes >= m_BucketCount)
                return std::pair<int32_t, int32_t>(-1, insertCandidate);
            index = (index + probes) & mask;
        }
        return std::pair<int32_t, int32_t>(-1, insertCandidate != -1 ? insertCandidate : static_cast<int32_t>(index));
    }

    iterator Find(int32_t key)
    {
        if (Size() == 0)
            return end();
        const int32_t found = FindPosition(key).first;
        return found == -1 ? end() : iterator(this, static_cast<uint32_t>(found), m_BucketCount);
    }
    const_iterator Find(int32_t key) const
    {
        if (Size() == 0)
            return end();
        const int32_t found = FindPosition(key).first;
        return found == -1 ? end() : const_iterator(this, static_cast<uint32_t>(found), m_BucketCount);
    }

    // Inserts without growing: call ResizeDelta(1) first. Returns the key's
    // bucket and whether it was inserted (false: the key was present).
    std::pair<iterator, bool> Insert(int32_t key, const TValue& value)
    {
        if (!m_UseEmpty)
            return std::pair<iterator, bool>(end(), false);
        std::pair<int32_t, int32_t> position = FindPosition(key);
        if (position.first != -1)
            return std::pair<iterator, bool>(iterator(this, static_cast<uint32_t>(position.first), m_BucketCount), false);
        if (position.second == -1)
        {
            // Only a caller that skipped ResizeDelta gets here: make room rather
            // than loop or write out of bounds.
            ResizeDelta(1);
            position = FindPosition(key);
            if (position.second == -1)
                return std::pair<iterator, bool>(end(), false);
        }
        Bucket& bucket = m_Buckets[position.second];
        if (m_DeletedCount != 0 && m_UseDeleted && bucket.first == m_DeletedKey)
            --m_DeletedCount;
        else
            ++m_ElementCount;
        bucket.first = key;
        bucket.second = value;
        return std::pair<iterator, bool>(iterator(this, static_cast<uint32_t>(position.second), m_BucketCount), true);
    }

    // ResizeDelta(1) and Insert: the everyday insertion.
    std::pair<iterator, bool> InsertGrowing(int32_t key, const TValue& value)
    {
        ResizeDelta(1);
        return Insert(key, value);
    }

    // Returns whether the key was present.
    bool Erase(int32_t key)
    {
        if (!m_UseDeleted || Size() == 0)
            return false;
        const int32_t found = FindPosition(key).first;
        if (found == -1)
            return false;
        EraseBucket(static_cast<uint32_t>(found));
        return true;
    }
    void Erase(iterator it) { EraseBucket(it.GetBucketIndex()); }

    // Run before every insertion: shrinks when an erase asked for it, grows when
    // delta more entries would pass the enlarge threshold.
    void ResizeDelta(uint32_t delta, uint32_t minimum = 0)
    {
        if (!m_UseEmpty)
            return;
        if (m_ConsiderShrink)
            MaybeShrink();
        if (m_BucketCount > minimum && m_ElementCount + delta <= m_EnlargeThreshold)
            return;
        const uint32_t needed = ComputeHashTableBucketCount(m_ElementCount + delta, minimum);
        if (m_BucketCount >= needed)
            return;
        Rebuild(ComputeHashTableBucketCount(m_ElementCount + delta - m_DeletedCount, minimum));
    }

    void MaybeShrink()
    {
        const uint32_t live = Size();
        if (live >= m_ShrinkThreshold || m_BucketCount <= kMinBuckets)
        {
            m_ConsiderShrink = false;
            return;
        }
        uint32_t target = m_BucketCount / 2;
        while (target > kMinBuckets && live * 5 < target)  // live < 0.2 x target
            target /= 2;
        Rebuild(target);
        m_ConsiderShrink = false;
    }

    // Removes every entry and returns to 32 buckets.
    void Clear()
    {
        if (!m_UseEmpty)
            return;
        FreeMemory(m_Buckets, kMemSTL);
        m_Buckets = nullptr;
        m_BucketCount = 0;
        m_ElementCount = 0;
        m_DeletedCount = 0;
        Rebuild(kMinBuckets);
        m_ConsiderShrink = false;
    }

    void Swap(IntHashMap& other) noexcept
    {
        std::swap(m_DeletedCount, other.m_DeletedCount);
        std::swap(m_UseDeleted, other.m_UseDeleted);
        std::swap(m_UseEmpty, other.m_UseEmpty);
        std::swap(m_DeletedKey, other.m_DeletedKey);
        std::swap(m_DeletedValue, other.m_DeletedValue);
        std::swap(m_EmptyKey, other.m_EmptyKey);
        std::swap(m_EmptyValue, other.m_EmptyValue);
        std::swap(m_Buckets, other.m_Buckets);
        std::swap(m_BucketCount, other.m_BucketCount);
        std::swap(m_ElementCount, other.m_ElementCount);
        std::swap(m_ShrinkThreshold, other.m_ShrinkThreshold);
        std::swap(m_EnlargeThreshold, other.m_EnlargeThreshold);
        std::swap(m_ConsiderShrink, other.m_ConsiderShrink);
    }

private:
    bool IsLiveBucket(uint32_t index) const
    {
        const int32_t key = m_Buckets[index].first;
        return key != m_EmptyKey && !(m_UseDeleted && key == m_DeletedKey);
    }

    void EraseBucket(uint32_t index)
    {
        m_Buckets[index].first = m_DeletedKey;
        m_Buckets[index].second = m_DeletedValue;
        ++m_DeletedCount;
        m_ConsiderShrink = true;
    }

    // A fresh table of ComputeHashTableBucketCount(live, requested) buckets
    // holding the live entries, each in the first empty bucket of its probe path.
    void Rebuild(uint32_t requested)
    {
        const uint32_t live = m_ElementCount - m_DeletedCount;
        const uint32_t count = ComputeHashTableBucketCount(live, requested);
        Bucket* buckets = static_cast<Bucket*>(
            AllocateMemory(sizeof(Bucket) * count, alignof(Bucket), kMemSTL, kAllocateOptionNone, __FILE__, __LINE__));
        if (!buckets)
            return;  // reported by the memory manager; the old table stays in use
        for (uint32_t i = 0; i < count; ++i)
        {
            buckets[i].first = m_EmptyKey;
            buckets[i].second = m_EmptyValue;
        }
        const uint32_t mask = count - 1;
        for (uint32_t i = 0; i < m_BucketCount; ++i)
        {
            if (!IsLiveBucket(i))
                continue;
            uint32_t index = HashInteger32(static_cast<uint32_t>(m_Buckets[i].first)) & mask;
            for (uint32_t probes = 1; buckets[index].first != m_EmptyKey; ++probes)
                index = (index + probes) & mask;
            buckets[index] = m_Buckets[i];
        }
        FreeMemory(m_Buckets, kMemSTL);
        m_Buckets = buckets;
        m_BucketCount = count;
        m_ElementCount = live;
        m_DeletedCount = 0;
        m_EnlargeThreshold = count / 2;
        m_ShrinkThreshold = count / 5;
    }

    void CopyFrom(const IntHashMap& other)
    {
        m_DeletedCount = other.m_DeletedCount;
        m_UseDeleted = other.m_UseDeleted;
        m_UseEmpty = other.m_UseEmpty;
        m_DeletedKey = other.m_DeletedKey;
        m_DeletedValue = other.m_DeletedValue;
        m_EmptyKey = other.m_EmptyKey;
        m_EmptyValue = other.m_EmptyValue;
        m_ElementCount = other.m_ElementCount;
        m_ShrinkThreshold = other.m_ShrinkThreshold;
        m_EnlargeThreshold = other.m_EnlargeThreshold;
        m_ConsiderShrink = other.m_ConsiderShrink;
        if (other.m_BucketCount == 0)
            return;
        m_Buckets = static_cast<Bucket*>(AllocateMemory(sizeof(Bucket) * other.m_BucketCount, alignof(Bucket), kMemSTL,
                                                        kAllocateOptionNone, __FILE__, __LINE__));
        if (!m_Buckets)
        {
            m_DeletedCount = m_ElementCount = m_ShrinkThreshold = m_EnlargeThreshold = 0;
            m_UseEmpty = false;
            return;
        }
        m_BucketCount = other.m_BucketCount;
        for (uint32_t i = 0; i < m_BucketCount; ++i)
            m_Buckets[i] = other.m_Buckets[i];
    }

    uint32_t m_DeletedCount = 0;
    bool m_UseDeleted = false;
    bool m_UseEmpty = false;
    int32_t m_DeletedKey = 0;
    TValue m_DeletedValue = TValue();
    int32_t m_EmptyKey = 0;
    TValue m_EmptyValue = TValue();
    Bucket* m_Buckets = nullptr;
    uint32_t m_BucketCount = 0;
    uint32_t m_ElementCount = 0;
    uint32_t m_ShrinkThreshold = 0;
    uint32_t m_EnlargeThreshold = 0;
    bool m_ConsiderShrink = false;
};
