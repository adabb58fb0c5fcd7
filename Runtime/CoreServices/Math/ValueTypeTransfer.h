#pragma once
// What the transfer functions of the small value types (vectors, colours,
// rectangles, GUIDs, bit masks) need beyond the back-end they are given. The
// types describe their own serialized form with member templates:
//
//   template <class TransferFunction>
//   void Transfer(TransferFunction& transfer)
//   {
//       transfer.Transfer(x, "x");
//       transfer.Transfer(y, "y");
//       value_transfer::MarkCompactValueType(transfer);
//   }
//
// This header knows nothing of the serialization layer, so the core services
// stay below it; the flag values are the serialization layer's own (it checks
// that they agree).

#include <cstddef>
#include <cstdint>

namespace value_transfer
{
// A field that is an internal part of a value (a colour's components).
inline constexpr uint32_t kHiddenField = 0x1;
// The node of a compact value type; only type trees keep it.
inline constexpr uint32_t kCompactValueType = 0x200000;

// Gives the node being described the compact-value-type flag. Only the
// type-tree builder has nodes; every other back-end ignores the call.
template <class TransferFunction>
inline void MarkCompactValueType(TransferFunction& transfer)
{
    if constexpr (TransferFunction::IsGeneratingTypeTree())
    {
        if (auto* node = transfer.GetActiveNode())
            node->m_MetaFlag |= kCompactValueType;
    }
}

// Transfers a 32-bit word whose four bytes keep their stored order in every
// byte order (an 8-bit colour): a back-end that swaps words is handed the
// word pre-swapped, and what it reads is swapped back. A field the stored data
// lacks therefore keeps its value too.
template <class TransferFunction>
inline void TransferByteOrderedWord(TransferFunction& transfer, uint32_t& word, const char* name)
{
    const bool swaps = transfer.ConvertEndianess();
    if (swaps)
        word = __builtin_bswap32(word);
    transfer.Transfer(word, name);
    if (swaps)
        word = __builtin_bswap32(word);
}
} // namespace value_transfer
