/*
 * Keeps one texture ID per dimension in a static array that starts at 0, and checks the index on
 * reads and writes.
 */
#include "Runtime/Textures/DefaultTextures.h"

namespace
{
constexpr int kDimensionCount = 6;
TextureID s_DefaultTextures[kDimensionCount] = {};
} // namespace

TextureID GetDefaultTextureID(int dimension)
{
    return dimension >= 0 && dimension < kDimensionCount ? s_DefaultTextures[dimension] : 0;
}

void SetDefaultTextureID(int dimension, TextureID id)
{
    if (dimension >= 0 && dimension < kDimensionCount)
        s_DefaultTextures[dimension] = id;
}
