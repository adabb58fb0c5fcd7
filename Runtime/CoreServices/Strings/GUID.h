#pragma once

#include <cstddef>
// The engine's GUID: four 32-bit words (the type-tree type "GUID"). The
// all-zero GUID means "none".

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstdint>

struct GUID
{
    uint32_t data[4];

    GUID() : data{0, 0, 0, 0} {}
    GUID(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : data{a, b, c, d} {}

    // Serialized as "GUID": "data[0]" .. "data[3]" ("unsigned int"), four words in order.
    static const char* GetTypeString() { return "GUID"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data[0], "data[0]");
        transfer.Transfer(data[1], "data[1]");
        transfer.Transfer(data[2], "data[2]");
        transfer.Transfer(data[3], "data[3]");
    }

    void Init() { data[0] = data[1] = data[2] = data[3] = 0; }
    bool IsValid() const { return (data[0] | data[1] | data[2] | data[3]) != 0; }
    // A new random GUID from the operating system; the all-zero GUID when it cannot make one.
    void InitRandom();

    bool operator==(const GUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] &&
               data[3] == other.data[3];
    }
    bool operator!=(const GUID& other) const { return !(*this == other); }
    bool operator<(const GUID& other) const
    {
        for (int i = 0; i < 4; ++i)
            if (data[i] != other.data[i])
                return data[i] < other.data[i];
        return false;
    }
};

// 32 lowercase hex characters, 8 per word in word order, the lowest 4 bits of
// each word first: a GUID whose data[0] is 0x12345678 begins "87654321".
// GUIDToChars writes no terminator.
void GUIDToChars(const GUID& guid, char* output);
EngineString GUIDToString(const GUID& guid);
// The reverse, of any letter case; false (the GUID unchanged) for text that is
// not exactly 32 hex digits.
bool StringToGUID(const char* text, GUID& guid);
