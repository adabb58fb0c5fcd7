#pragma once
// SharedString: the name of a named object or game object, in one
// pointer-sized word. Many objects carry the same few names, so a name is
// either a pointer into a small process-wide table of common strings (never
// copied, never freed) or a reference-counted heap copy that several holders
// share:
//   0            no text (only after Release);
//   bit 0 clear  the address of a common string;
//   bit 0 set    the address of an owned copy's text, | 1. The copy is one block:
//                a 64-bit header (reference count in bits 0-47, the block's memory
//                label in bits 48-63), then the text and its terminating zero.
//
//   SharedString name;
//   name.Assign("TextMesh", kMemBaseObject);   // a common string: nothing allocated
//   name.Assign("Player", kMemBaseObject);     // an owned copy, count 1
//   SharedString other;
//   other.CopyFrom(name);                      // one atomic increment
//
// Count changes are atomic, so holders may copy and release one copy on
// different threads; a single SharedString word has one writer at a time.
// The count is 48 bits wide: no number of holders reaches the label bits.

#include "Runtime/CoreServices/Memory/MemoryLabel.h"

#include <cstdint>

class SharedString
{
public:
    SharedString() : m_Word(0) {}
    SharedString(const SharedString& other) : m_Word(0) { CopyFrom(other); }
    SharedString& operator=(const SharedString& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~SharedString() { Release(); }

    // Drops this holder (freeing an owned copy with its label when it was the
    // last one); the word becomes 0.
    void Release();
    // Release, then the common empty string.
    void SetEmpty();
    // Release, then the common string equal to text, or else a new owned copy
    // allocated with the label. Null text counts as "".
    void Assign(const char* text, MemoryLabel label);
    // Release, then share other's text.
    void CopyFrom(const SharedString& other);

    // Null only for the word 0.
    const char* GetText() const { return reinterpret_cast<const char*>(m_Word & ~static_cast<uintptr_t>(1)); }
    bool IsOwnedCopy() const { return (m_Word & 1u) != 0; }
    bool IsNull() const { return m_Word == 0; }

    // An owned copy's holder count and label; 0 and kMemDefault otherwise.
    uint64_t GetReferenceCount() const;
    MemoryLabel GetOwnedCopyLabel() const;

    // The common-string table: "" (entry 0) and "TextMesh" from engine start; AddCommonString appends.
    static void AddCommonString(const char* text);
    static int GetCommonStringCount();
    static const char* GetCommonString(int index);

private:
    uintptr_t m_Word;
};
