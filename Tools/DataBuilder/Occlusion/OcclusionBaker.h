#pragma once
// The visibility baker: cells (boxes that may touch but not overlap),
// occluder boxes, static object boxes and gate (portal) boxes in, one
// visibility data block of the runtime's format out (native byte order,
// version 18), the same bytes for the same description:
//
//   OcclusionBakeDescription scene;
//   scene.cells = {{{0, 0, 0}, {10, 4, 10}}, {{10, 0, 0}, {20, 4, 10}}};
//   scene.occluders = {...};
//   OcclusionBakeResult baked;
//   if (!BakeOcclusion(scene, baked, &error)) ...
//
// What it computes:
//   - Tiles: k-d splits at a median cell face that no cell straddles (else at
//     the median face, cutting the cells it crosses; the pieces are joined by
//     a portal over their whole shared face) until a tile holds at most
//     cellsPerTile cells. Tiles are named by their tile-tree node, so the
//     tile count is the node count and inner nodes have no block.
//   - Cell trees: k-d splits at cell faces; empty leaves hold no cell; a leaf
//     left with several cells (at cellTreeDepth) gets a BSP of their faces.
//   - Portals where two cells share a face of positive area: the shared
//     rectangle less the footprints of the occluders whose boxes span its
//     plane, in rectangles, an ordinary portal each way (positive in the
//     lower cell); the part inside a gate's box is a box portal each way
//     listing that gate, its stored box the gate's. The open parts of cell
//     faces on the world box's surface are exit portals.
//   - Object i is listed, as runs, in every cell its box touches; gate k has
//     user index objects + k.
//   - One cluster per cell (its global cell index); the cluster graph mirrors
//     the cell portals, each a box portal whose record is the portal
//     rectangle's shape (centre, normal, offset, inscribed and circumscribed
//     radii, the four corners).
//   - Quantisation rounds minima down and maxima up; a tile's tolerance is
//     one quantisation step of its box.

#include <cstdint>
#include <string>
#include <vector>

namespace databuilder
{
struct BakeBox
{
    float min[3];
    float max[3];
};

// Per-object distance range (squared distances from the reference point to the box).
struct BakeObjectDistance
{
    BakeBox box;
    float nearSquared;
    float farSquared;
};

struct OcclusionBakeDescription
{
    std::vector<BakeBox> cells;
    std::vector<BakeBox> occluders;
    std::vector<BakeBox> objects;
    std::vector<BakeBox> gates;
    // Names for messages (cell i, object i and gate i without them).
    std::vector<std::string> cellNames;
    std::vector<std::string> objectNames;
    int cellsPerTile = 64;
    // -1: as deep as one cell per leaf needs.
    int cellTreeDepth = -1;
    // Empty, or one per object.
    std::vector<BakeObjectDistance> objectDistances;
};

// Where a baked cell ended up.
struct BakedCell
{
    int described;  // the description's cell it is (a piece of)
    int tile;       // tile-tree node
    int cell;       // index in its tile
    int global;     // global cell index, also its cluster
    BakeBox box;
};

struct OcclusionBakeResult
{
    std::vector<std::uint8_t> block;
    std::vector<BakedCell> cells;
    int tileTreeNodes = 0;
    int tiles = 0;  // nodes with a tile block
};

constexpr int kMaxCellsPerTile = 2047;

// False with the reason in error (overlapping cells and objects outside every
// cell are named).
bool BakeOcclusion(const OcclusionBakeDescription& description, OcclusionBakeResult& result, std::string* error);
} // namespace databuilder
