#pragma once
// Four integer edge distances of a style: its border, margin, padding and
// overflow. Serialized as "RectOffset": "m_Left", "m_Right", "m_Top", "m_Bottom".

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstddef>

struct RectOffset
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    int GetHorizontal() const { return left + right; }
    int GetVertical() const { return top + bottom; }

    static const char* GetTypeString() { return "RectOffset"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(left, "m_Left");
        transfer.Transfer(right, "m_Right");
        transfer.Transfer(top, "m_Top");
        transfer.Transfer(bottom, "m_Bottom");
    }

    friend bool operator==(const RectOffset& a, const RectOffset& b)
    {
        return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
    }
};
