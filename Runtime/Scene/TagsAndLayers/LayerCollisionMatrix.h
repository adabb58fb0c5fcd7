#pragma once
// Which layers collide with which, as the 3D and the 2D physics settings both
// store it: one mask word per layer, bit j of word i set when layers i and j
// collide. Every change writes both words, so the matrix stays symmetric.
// Layers are 0 to 31; the callers check them and report a bad one.
//
//   SetLayerPairCollides(matrix.data(), 8, 9, false);   // layers 8 and 9 pass through each other
//   LayerPairCollides(matrix.data(), matrix.size(), 8, 9);

#include <cstddef>
#include <cstdint>

// The matrix holds at least max(layer1, layer2) + 1 words.
inline void SetLayerPairCollides(uint32_t* matrix, int layer1, int layer2, bool collide)
{
    const uint32_t bit1 = 1u << layer1;
    const uint32_t bit2 = 1u << layer2;
    if (collide)
    {
        matrix[layer1] |= bit2;
        matrix[layer2] |= bit1;
    }
    else
    {
        matrix[layer1] &= ~bit2;
        matrix[layer2] &= ~bit1;
    }
}

// A layer past the end of a short stored matrix collides with every layer.
inline bool LayerPairCollides(const uint32_t* matrix, size_t size, int layer1, int layer2)
{
    return static_cast<size_t>(layer1) >= size || ((matrix[layer1] >> layer2) & 1u) != 0;
}
