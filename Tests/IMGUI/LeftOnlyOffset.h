#pragma once
// A RectOffset as older data stored it: the left edge alone.

#include <cstddef>

struct LeftOnlyOffset
{
    int left = 7;

    static const char* GetTypeString() { return "RectOffset"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(left, "m_Left");
    }
};
