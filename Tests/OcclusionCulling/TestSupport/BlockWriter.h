#pragma once
// Visibility data blocks written word by word, for the tests of the loader,
// the accessors and the walkers: a header (any version), sections appended
// behind it, in either byte order.

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace occltest
{
class BlockWriter
{
public:
    explicit BlockWriter(std::uint32_t version = 18)
        : m_Words(kVisibilityDataHeaderBytes / 4, 0)
    {
        Word(0x00) = occlusion::kVisibilityMagic << 16 | version;
    }

    // The header word at a byte offset.
    std::uint32_t& Word(std::uint32_t offset) { return m_Words.at(offset / 4); }
    void Float(std::uint32_t offset, float value) { Word(offset) = occlusion::FloatAsWord(value); }

    // Appends words; returns their byte offset.
    std::uint32_t Append(const std::vector<std::uint32_t>& words)
    {
        const std::uint32_t offset = static_cast<std::uint32_t>(m_Words.size() * 4);
        m_Words.insert(m_Words.end(), words.begin(), words.end());
        return offset;
    }
    std::uint32_t AppendFloats(const std::vector<float>& floats)
    {
        std::vector<std::uint32_t> words;
        for (float f : floats)
            words.push_back(occlusion::FloatAsWord(f));
        return Append(words);
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_Words.size() * 4); }
    std::uint32_t& At(std::uint32_t offset) { return m_Words.at(offset / 4); }

    // The block's bytes with its size word set (unless keepSize); swapped:
    // every word in the other byte order.
    std::vector<unsigned char> Bytes(bool swapped = false, bool keepSize = false)
    {
        if (!keepSize)
            Word(0x08) = Size();
        std::vector<unsigned char> bytes(m_Words.size() * 4);
        for (std::size_t i = 0; i < m_Words.size(); ++i)
        {
            const std::uint32_t w = swapped ? __builtin_bswap32(m_Words[i]) : m_Words[i];
            std::memcpy(&bytes[i * 4], &w, 4);
        }
        return bytes;
    }

private:
    std::vector<std::uint32_t> m_Words;
};

// A block of version `version` with three objects, 40 gates, two clusters and
// one tile-tree leaf node holding one tile of two cells: a usable layout for
// the accessor and bad-input tests, which damage its words.
struct SmallBlock
{
    BlockWriter writer;
    std::uint32_t tileBlock = 0;

    explicit SmallBlock(std::uint32_t version = 18) : writer(version)
    {
        BlockWriter& w = writer;
        for (int a = 0; a < 3; ++a)
        {
            w.Float(0x14 + 4 * a, -10.0f);
            w.Float(0x20 + 4 * a, 10.0f);
        }
        // Tile tree: one leaf (code 3), an empty rank directory.
        w.Word(0x2C) = 1 * 32;
        w.Word(0x30) = w.Append({3});
        w.Word(0x40) = 3;
        w.Word(0x44) = w.AppendFloats({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5});
        w.Word(0x50) = w.Append({7, 8, 9});
        w.Word(0x68) = 40;
        std::vector<std::uint32_t> gates;
        for (std::uint32_t g = 0; g < 40; ++g)
            gates.push_back(100 + g);
        w.Word(0x6C) = w.Append(gates);
        w.Word(0x7C) = 2;
        w.Word(0x80) = w.Append({0, 0, 0, 0});
        w.Word(0x90) = 1;
        w.Word(0x88) = w.Append({0, 2});
        w.Word(0x94) = 1;
        w.Word(0x98) = w.Append({1});
        // The tile block: box, no cell tree, two cells with one cluster each.
        std::vector<std::uint32_t> tile(20, 0);
        for (int a = 0; a < 3; ++a)
        {
            tile[a] = occlusion::FloatAsWord(-10.0f);
            tile[3 + a] = occlusion::FloatAsWord(10.0f);
        }
        tile[13] = 2u << 16 | 2u;
        tile[14] = 80;  // the cell records follow the block
        tileBlock = w.Append(tile);
        std::vector<std::uint32_t> cells(18, 0);
        cells[4] = 0;
        cells[9 + 4] = 1;
        w.Append(cells);
        w.Word(0xA0) = w.Append({tileBlock});
    }
};
} // namespace occltest
