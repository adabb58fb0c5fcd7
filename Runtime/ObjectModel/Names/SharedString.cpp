/*
 * Stores a text as one tagged word. With bit 0 clear the word points at an uncounted shared text;
 * with bit 0 set it points at a heap copy whose header, just before the text, packs a reference
 * count and a memory label. Assign prefers a common text and otherwise makes a copy, CopyFrom adds
 * a holder, and Release drops one and frees the copy at zero. The table of common texts is built
 * and torn down by a registered runtime initializer.
 */
#include "Runtime/ObjectModel/Names/SharedString.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

#include <atomic>
#include <cstring>
#include <new>

namespace
{
// The header of an owned copy, right before its text.
typedef std::atomic<uint64_t> SharedStringHeader;
static_assert(sizeof(SharedStringHeader) == 8 && SharedStringHeader::is_always_lock_free);

// The low 48 bits count holders and the 16 bits above them hold the label, so adding or
// subtracting 1 changes the count alone.
constexpr uint64_t kCountMask = (uint64_t(1) << 48) - 1;
constexpr int kLabelShift = 48;
constexpr size_t kHeaderSize = sizeof(SharedStringHeader);

dynamic_array<char*>* s_CommonStrings = nullptr;

// The empty name before the table exists; aligned so its address has bit 0 clear.
alignas(8) const char kEmptyText[1] = "";

SharedStringHeader* HeaderOf(uintptr_t word)
{
    // The tag bit has to be cleared before stepping back over the header, or the address would be
    // one byte off.
    return reinterpret_cast<SharedStringHeader*>((word & ~static_cast<uintptr_t>(1)) - kHeaderSize);
}

char* CopyStaticString(const char* text)
{
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(ZARVO_MALLOC(kMemStaticString, length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void CreateCommonStrings()
{
    if (s_CommonStrings)
        return;
    s_CommonStrings = ZARVO_NEW(dynamic_array<char*>, kMemString)(kMemString);
    if (!s_CommonStrings)
        return;
    // The empty text must be added first, because SetEmpty takes it from index 0.
    SharedString::AddCommonString("");
    SharedString::AddCommonString("TextMesh");
}

void DestroyCommonStrings()
{
    if (!s_CommonStrings)
        return;
    for (char* text : *s_CommonStrings)
        ZARVO_FREE(text, kMemStaticString);
    ZARVO_DELETE(s_CommonStrings, kMemString);
    // With the pointer null again, SetEmpty falls back to kEmptyText and the table can be created
    // anew.
    s_CommonStrings = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_CommonStringsInitializer ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel + 1)(
    CreateCommonStrings, DestroyCommonStrings);
} // namespace

void SharedString::AddCommonString(const char* text)
{
    if (!s_CommonStrings || !text)
        return;
    // Duplicates are not filtered out; Assign uses the first match.
    if (char* copy = CopyStaticString(text))
        s_CommonStrings->push_back(copy);
}

int SharedString::GetCommonStringCount()
{
    return s_CommonStrings ? static_cast<int>(s_CommonStrings->size()) : 0;
}

const char* SharedString::GetCommonString(int index)
{
    if (!s_CommonStrings || index < 0 || static_cast<size_t>(index) >= s_CommonStrings->size())
        return nullptr;
    return (*s_CommonStrings)[index];
}

void SharedString::Release()
{
    if (m_Word & 1u)
    {
        SharedStringHeader* header = HeaderOf(m_Word);
        const uint64_t before = header->fetch_sub(1, std::memory_order_acq_rel);
        // The value before the subtraction still carries the label, so the header need not be read
        // again: a count of 1 drops to 0 and the block is freed under that label.
        if (((before - 1) & kCountMask) == 0)
            FreeMemory(header, static_cast<MemoryLabel>(before >> kLabelShift));
    }
    m_Word = 0;
}

void SharedString::SetEmpty()
{
    Release();
    const char* empty = GetCommonString(0);
    m_Word = reinterpret_cast<uintptr_t>(empty ? empty : kEmptyText);
}

void SharedString::Assign(const char* text, MemoryLabel label)
{
    if (!text)
        text = "";
    // The text may point into the copy we hold: the old word is released only
    // once the new text is in place.
    SharedString previous;
    // The old word moves over without a count change. Zeroing m_Word keeps the Release inside
    // SetEmpty from dropping the same holder if the allocation fails.
    previous.m_Word = m_Word;
    m_Word = 0;
    if (s_CommonStrings)
    {
        for (const char* common : *s_CommonStrings)
        {
            if (std::strcmp(common, text) == 0)
            {
                m_Word = reinterpret_cast<uintptr_t>(common);
                return;
            }
        }
    }
    const size_t length = std::strlen(text);
    // One block holds header, text and terminator: "Camera" takes 8 + 6 + 1 = 15 bytes. The 8-byte
    // alignment puts the text on an even address, leaving bit 0 free for the tag.
    void* block = AllocateMemory(kHeaderSize + length + 1, static_cast<int>(kHeaderSize), label, kAllocateOptionNone,
                                 __FILE__, __LINE__);
    if (!block)
    {
        // Reported by the memory manager; a name is never left without text.
        SetEmpty();
        return;
    }
    // Starts with one holder: label 3 gives 0x0003000000000001.
    new (block) SharedStringHeader((static_cast<uint64_t>(static_cast<uint16_t>(label)) << kLabelShift) | 1u);
    char* copy = static_cast<char*>(block) + kHeaderSize;
    std::memcpy(copy, text, length + 1);
    m_Word = reinterpret_cast<uintptr_t>(copy) | 1u;
}

void SharedString::CopyFrom(const SharedString& other)
{
    if (&other == this)
        return;
    const uintptr_t word = other.m_Word;
    // Count the new holder before dropping the old one: both may be the same copy.
    if (word & 1u)
        HeaderOf(word)->fetch_add(1, std::memory_order_relaxed);
    Release();
    m_Word = word;
}

uint64_t SharedString::GetReferenceCount() const
{
    if (!IsOwnedCopy())
        return 0;
    // Only a snapshot: other threads holding the copy may change the count right after the load.
    return HeaderOf(m_Word)->load(std::memory_order_relaxed) & kCountMask;
}

MemoryLabel SharedString::GetOwnedCopyLabel() const
{
    if (!IsOwnedCopy())
        return kMemDefault;
    return static_cast<MemoryLabel>(HeaderOf(m_Word)->load(std::memory_order_relaxed) >> kLabelShift);
}
