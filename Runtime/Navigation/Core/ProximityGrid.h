#pragma once
// A sparse hashed grid over the x/z plane in which the crowd finds the
// agents and obstacles near each agent; rebuilt every crowd update. An item
// goes into every cell its box covers; a query returns the distinct ids in
// the cells a box overlaps, visiting the cells in the order asked for.
//
//   ProximityGrid* grid = CreateProximityGrid();
//   grid->Init(400);
//   grid->Clear(2.0f, 2.0f);
//   grid->AddItem(7, x - r, z - r, x + r, z + r);
//   std::uint16_t ids[64];
//   int n = grid->QueryItems(x - 3, z - 3, x + 3, z + 3, ids, 64, 0);
//
// Ids are 16-bit, and the pool holds at most 0xFFFF item entries (an item
// takes one per cell). Nothing allocates after Init.

#include <cstdint>

class ProximityGrid
{
public:
    static constexpr std::uint16_t kNullIndex = 0xFFFF;
    // Visiting order bits of QueryItems.
    static constexpr int kOrderHighXFirst = 1;
    static constexpr int kOrderHighZFirst = 2;

    ProximityGrid();
    ~ProximityGrid();
    ProximityGrid(const ProximityGrid&) = delete;
    ProximityGrid& operator=(const ProximityGrid&) = delete;

    // maxItems cell entries (at most 0xFFFF); false when memory runs out or maxItems < 1.
    bool Init(int maxItems);
    // Empty, with cells of sizeX × sizeZ.
    void Clear(float cellSizeX, float cellSizeZ);
    // The item in every cell of its box, as long as the pool has room.
    void AddItem(std::uint16_t id, float minX, float minZ, float maxX, float maxZ);
    // The ids in the cells the box overlaps, each once (a single cell lists
    // what it holds as it holds it); at most maxIds. order: kOrder... bits.
    int QueryItems(float minX, float minZ, float maxX, float maxZ, std::uint16_t* ids, int maxIds, int order) const;

    int GetItemCount() const { return m_ItemCount; }
    int GetPoolSize() const { return m_PoolSize; }
    // Occupied cells: minX, minY, maxX, maxY (0xFFFF, 0xFFFF, -0xFFFF, -0xFFFF when empty).
    const int* GetBounds() const { return m_Bounds; }

private:
    struct Item
    {
        std::uint16_t id;
        std::uint16_t next;
        std::int16_t x;
        std::int16_t y;
    };

    int CellX(float x) const;
    int CellZ(float z) const;
    std::uint32_t Bucket(int x, int y) const;
    void Release();

    float m_InvCellSizeX;
    float m_InvCellSizeZ;
    Item* m_Items;
    int m_ItemCount;
    int m_PoolSize;
    std::uint16_t* m_Buckets;
    int m_BucketsSize;
    int m_Bounds[4];
};

ProximityGrid* CreateProximityGrid();
void DestroyProximityGrid(ProximityGrid* grid);
