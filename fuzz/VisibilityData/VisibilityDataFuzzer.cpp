// Baked visibility data: the first byte picks the loader (bit 0: the stream
// loader with an allocator of the target's, else the loader over memory) and
// whether every word of the rest is byte-swapped first (bit 1), so that each
// seed runs in both byte orders. The rest is the block. Whatever loads is
// asked its status and every accessor, and every section the loader's checks
// vouched for is read to its end, as the walkers and queries will read it.

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace occlusion;

namespace
{
// Checks that the loader frees exactly what it allocated.
class CheckingAllocator : public VisibilityAllocator
{
public:
    ~CheckingAllocator() override
    {
        if (m_Live != nullptr)
            std::abort();
    }
    void* allocate(std::size_t bytes, std::size_t) override
    {
        if (m_Live != nullptr || bytes > (std::size_t(1) << 28))
            return nullptr;
        m_Live = std::malloc(bytes);
        return m_Live;
    }
    void free(void* address) override
    {
        if (address != m_Live)
            std::abort();
        std::free(address);
        m_Live = nullptr;
    }

private:
    void* m_Live = nullptr;
};

volatile std::uint32_t g_Sink;

void Touch(const void* base, std::uint32_t offset, std::uint64_t bytes)
{
    if (offset == 0)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(base) + offset;
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < bytes; ++i)
        sum += p[i];
    g_Sink = sum;
}

void ReadTile(const TileBlock& tile)
{
    const std::uint64_t nodes = tile.cellTreeBits >> 5;
    if (nodes != 0)
        Touch(&tile, tile.cellTreeCodes, (TreeCodeWords(nodes) + RankDirectoryWords(nodes)) * 4);
    Touch(&tile, tile.splitTable, std::uint64_t(tile.splitCount) * 4);
    Touch(&tile, tile.cellRecords, std::uint64_t(TileCellCount(tile)) * sizeof(CellRecord));
    Touch(&tile, tile.bspNodes, std::uint64_t(tile.bspNodeCount) * sizeof(BspNode));
    Touch(&tile, tile.bspPlanes, std::uint64_t(tile.bspPlaneCount) * 16);
}

void ReadEverything(const VisibilityData& d)
{
    const std::uint64_t nodes = TileTreeNodeCount(d);
    if (nodes != 0)
        Touch(&d, d.tileTreeCodes, (TreeCodeWords(nodes) + RankDirectoryWords(nodes)) * 4);
    Touch(&d, d.tileTreeSplits, nodes * 4);
    Touch(&d, d.objectBoxes, std::uint64_t(d.objectCount) * 24);
    Touch(&d, d.objectDistances, std::uint64_t(d.objectCount) * 32);
    Touch(&d, d.clusterRecords, std::uint64_t(d.clusterCount) * 8);
    Touch(&d, d.cellBases, (std::uint64_t(d.tileCount) + 1) * 4);
    Touch(&d, d.distanceFactors, nodes * 4);
    if (d.tileTable != 0)
    {
        const std::uint32_t* table = At<std::uint32_t>(&d, d.tileTable);
        for (std::uint64_t node = 0; node < nodes; ++node)
            if (table[node] != 0)
                ReadTile(*At<TileBlock>(&d, table[node]));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    if (selector & 2)
        SwapWordBytes(bytes.data(), bytes.size());

    CheckingAllocator allocator;
    VisibilityData* block = nullptr;
    if (selector & 1)
    {
        MemoryInputStream stream(bytes.data(), bytes.size());
        block = LoadVisibilityData(stream, &allocator);
    }
    else
    {
        block = LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), nullptr);
    }
    const VisibilityDataStatus status = GetVisibilityDataStatus(block);
    if (block == nullptr)
        return 0;
    if (reinterpret_cast<std::uintptr_t>(block) % 16 != 0 || status == kVisibilityDataOtherByteOrder)
        std::abort();

    g_Sink = static_cast<std::uint32_t>(GetVisibilityDataSize(block) + GetGateStateBytes(block) +
                                        GetClusterCount(block));
    for (int i = 0, n = GetStaticObjectCount(block); i < n; ++i)
        g_Sink = static_cast<std::uint32_t>(GetObjectUserIndex(block, i));
    for (int i = 0, n = GetGateCount(block); i < n; ++i)
        g_Sink = static_cast<std::uint32_t>(GetGateUserIndex(block, i));
    if (block->formatWord >> 16 == kVisibilityMagic && (block->formatWord & 0xFFFF) > 1)
        ReadEverything(*block);

    ReleaseVisibilityData(block, (selector & 1) ? &allocator : nullptr);
    return 0;
}
