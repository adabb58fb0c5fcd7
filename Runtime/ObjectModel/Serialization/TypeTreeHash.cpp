/*
 * Feeds the tree's nodes into one running CRC, parent before children and siblings in list order,
 * so field order counts; byte sizes and indices are left out.
 */
#include "Runtime/ObjectModel/Serialization/TypeTreeHash.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

namespace
{
std::uint32_t HashNode(std::uint32_t crc, const TypeTree& node, std::uint32_t depth)
{
    // Terminators keep "ab"+"c" and "a"+"bc" apart.
    crc = Crc32Update(crc, node.m_Type.c_str(), node.m_Type.size() + 1);
    crc = Crc32Update(crc, node.m_Name.c_str(), node.m_Name.size() + 1);
    // Depth tells nesting apart: a containing b gives depths 1 and 2, while siblings a and b give
    // 1 and 1, though both are visited in the same order.
    const std::uint32_t scalars[] = {depth, static_cast<std::uint32_t>(node.m_IsArray),
                                     static_cast<std::uint32_t>(node.m_Version),
                                     static_cast<std::uint32_t>(node.m_MetaFlag)};
    crc = Crc32Update(crc, scalars, sizeof(scalars));
    for (const TypeTree& child : node.children)
        crc = HashNode(crc, child, depth + 1);
    return crc;
}
} // namespace

std::uint32_t HashTypeTreeLayout(const TypeTree& root)
{
    std::uint32_t crc = Crc32Start();
    for (const TypeTree& child : root.children)
        crc = HashNode(crc, child, 1);
    return Crc32Finish(crc);
}
