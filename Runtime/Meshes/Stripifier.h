#pragma once
// Turns an indexed triangle list into one-sided triangle strips (every
// triangle keeps its winding) and joins them into a single strip with
// degenerate triangles. Adjacency comes from radix-sorted edges; strips grow
// greedily from the least-connected triangles.

#include "Runtime/CoreServices/Containers/RadixSorter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A growable store of 32-bit words in a chain of blocks (4096 bytes first,
// each further block twice the last), so appending never moves what is stored.
class BlockArray
{
public:
    void Append(uint32_t value);
    size_t GetWordCount() const { return m_WordCount; }
    // All words in one buffer owned by the array (replacing an earlier one).
    uint32_t* Collapse();

private:
    struct Block
    {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Block> m_Blocks;
    std::unique_ptr<uint32_t[]> m_Collapsed;
    size_t m_WordCount = 0;
};

struct AdjacentTriangle
{
    static constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;
    static constexpr uint8_t kNoEdge = 255;

    uint32_t vertex[3];
    // Per edge (0 = t0-t1, 1 = t0-t2, 2 = t1-t2): the neighbour's triangle in
    // the low 30 bits and the shared edge as the neighbour numbers it in the top 2.
    uint32_t link[3];

    uint8_t FindEdge(uint32_t a, uint32_t b) const;
    // The vertex that is not on edge (a, b); kNoNeighbour when (a, b) is no edge.
    uint32_t OppositeVertex(uint32_t a, uint32_t b) const;
    // The edge holding the directed pair a -> b (b -> a when reversed) in winding order.
    uint8_t FindDirectedEdge(uint32_t a, uint32_t b, bool reversed) const;
    int Degree() const
    {
        return (link[0] != kNoNeighbour) + (link[1] != kNoNeighbour) + (link[2] != kNoNeighbour);
    }
};

class TriangleAdjacency
{
public:
    // False for an edge shared by more than two triangles.
    bool Build(uint32_t triangleCount, const uint32_t* indices32, const uint16_t* indices16);
    uint32_t GetTriangleCount() const { return static_cast<uint32_t>(m_Triangles.size()); }
    const AdjacentTriangle& GetTriangle(uint32_t i) const { return m_Triangles[i]; }
    bool IsBuilt() const { return m_Built; }
    void Clear();

private:
    struct AdjacencyEdge
    {
        uint32_t smaller, larger, triangle;
    };
    std::vector<AdjacentTriangle> m_Triangles;
    std::vector<AdjacencyEdge> m_Edges;
    bool m_Built = false;
};

struct StripifierResult
{
    uint32_t stripCount = 0;
    const uint32_t* lengths = nullptr;
    const uint32_t* indices = nullptr;
};

class Stripifier
{
public:
    // Drops any earlier state; false when the triangles cannot be adjacent (a
    // non-manifold edge). One of the two index pointers is given.
    bool Init(uint32_t triangleCount, const uint32_t* indices32, const uint16_t* indices16);
    // The strips joined into one; valid until the next Init or Compute.
    bool Compute(StripifierResult& result);

private:
    uint32_t ComputeBestStrip(uint32_t start);
    uint32_t TrackStrip(uint32_t triangle, uint32_t oldest, uint32_t middle, uint32_t* indices,
                        uint32_t* triangles, bool reversed);
    void ConnectAllStrips(StripifierResult& result);

    TriangleAdjacency m_Adjacency;
    std::vector<uint8_t> m_Tags;
    // What one try tags: the global tags plus that try's triangles.
    std::vector<uint8_t> m_TryTags;
    std::vector<uint32_t> m_TryIndices[3];
    std::vector<uint32_t> m_TryTriangles[3];
    std::unique_ptr<BlockArray> m_StripLengths;
    std::unique_ptr<BlockArray> m_StripIndices;
    std::unique_ptr<BlockArray> m_SingleStrip;
    uint32_t m_TotalLength = 0;
    uint32_t m_JoinedLength = 0;
};
