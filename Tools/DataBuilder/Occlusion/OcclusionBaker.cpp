/*
 * Bakes box-shaped cells, with their occluders, gates and objects, into one block of visibility
 * data for the player. Baker runs a fixed chain: check the input, divide the cells into tiles,
 * number them, find the portals between them, write the block, then load it once as a test. The
 * stages share m_Pieces, the cells as cut by the tile splits, and address them by position, so a
 * piece keeps its index once made. Numbering has to follow the last cut, and portals have to
 * follow numbering, because portal records hold tile and cell numbers. Helpers above Baker do the
 * rectangle, tree and bit-packing work.
 */
#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

using namespace occlusion;

namespace databuilder
{
namespace
{
// Trees may have this many levels (the loader refuses deeper ones).
constexpr int kDeepestNode = kMaxTreeLevels - 1;

// Formats a box for error messages; snprintf keeps the text inside the buffer.
std::string BoxText(const BakeBox& b)
{
    char text[160];
    std::snprintf(text, sizeof(text), "[%g, %g, %g] to [%g, %g, %g]", b.min[0], b.min[1], b.min[2], b.max[0], b.max[1],
                  b.max[2]);
    return text;
}

// Strict comparisons, so boxes that only share a face do not overlap: [0, 10] and [10, 20] on one
// axis give false. CheckInput relies on this to let neighbouring cells abut, and Within to leave
// out cells that merely border a box.
bool Overlaps(const BakeBox& a, const BakeBox& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] < b.max[i] && b.min[i] < a.max[i]))
            return false;
    return true;
}

// The inclusive counterpart of Overlaps: a shared face, edge or corner counts, and so does a box
// with no thickness. An object lying exactly on the face between two cells is therefore listed in
// both.
bool Touches(const BakeBox& a, const BakeBox& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] <= b.max[i] && b.min[i] <= a.max[i]))
            return false;
    return true;
}

// True also when the boxes are equal or share faces; the comparison is exact, without a tolerance.
bool Covers(const BakeBox& outer, const BakeBox& inner)
{
    for (int i = 0; i < 3; ++i)
        if (outer.min[i] > inner.min[i] || outer.max[i] < inner.max[i])
            return false;
    return true;
}

// A rectangle in a plane: u on axis (a + 1) % 3, v on (a + 2) % 3.
struct Rect
{
    // The axis itself is not stored, so two rectangles may be combined only when both were made
    // for the same axis.
    float u0, u1, v0, v1;
};

// Demands real area: a rectangle collapsed to a line or point, or turned inside out by Intersect,
// fails.
bool Positive(const Rect& r)
{
    return r.u1 > r.u0 && r.v1 > r.v0;
}

// For rectangles that do not meet, the result has a lower bound above its upper one rather than
// being empty in some marked way, so callers test it with Positive before using it.
Rect Intersect(const Rect& a, const Rect& b)
{
    return {std::max(a.u0, b.u0), std::min(a.u1, b.u1), std::max(a.v0, b.v0), std::min(a.v1, b.v1)};
}

// Drops one axis of the box. For axis 1 (y), u is z and v is x; the cyclic order is the same one
// Ordinary and ShapeFloats use, and the three have to agree.
Rect Footprint(const BakeBox& box, int axis)
{
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    return {box.min[u], box.max[u], box.min[v], box.max[v]};
}

// The rectangle less the holes, in rectangles: a grid over every edge, its
// open cells merged into strips along u, strips of equal extent merged along v.
std::vector<Rect> Subtract(const Rect& area, const std::vector<Rect>& holes)
{
    // Worked example: an area of 10 by 10 with a hole over u 4..6 and v 0..5 gives us = {0, 4, 6,
    // 10} and vs = {0, 5, 10}. The first row yields the strips 0..4 and 6..10, the second row the
    // strip 0..10, so three rectangles come back.
    std::vector<float> us = {area.u0, area.u1}, vs = {area.v0, area.v1};
    for (const Rect& h : holes)
    {
        // Edges on or beyond the area's border are left out, which keeps the grid inside the area
        // even when a hole sticks out of it.
        for (float u : {h.u0, h.u1})
            if (u > area.u0 && u < area.u1)
                us.push_back(u);
        for (float v : {h.v0, h.v1})
            if (v > area.v0 && v < area.v1)
                vs.push_back(v);
    }
    // Sorted and without duplicates, neighbouring entries bound grid cells of real width; a
    // repeated edge would make an empty cell and a strip of no area.
    std::sort(us.begin(), us.end());
    us.erase(std::unique(us.begin(), us.end()), us.end());
    std::sort(vs.begin(), vs.end());
    vs.erase(std::unique(vs.begin(), vs.end()), vs.end());

    std::vector<Rect> strips;
    for (std::size_t j = 0; j + 1 < vs.size(); ++j)
    {
        // Testing a grid cell's midpoint is enough, because hole edges run along grid lines and so
        // a cell is either wholly in a hole or wholly out of it.
        const float vm = (vs[j] + vs[j + 1]) * 0.5f;
        std::size_t i = 0;
        while (i + 1 < us.size())
        {
            auto open = [&](std::size_t k) {
                const float um = (us[k] + us[k + 1]) * 0.5f;
                for (const Rect& h : holes)
                    if (um > h.u0 && um < h.u1 && vm > h.v0 && vm < h.v1)
                        return false;
                return true;
            };
            if (!open(i))
            {
                ++i;
                continue;
            }
            // Extends the strip over the following open cells and then resumes at its end, so one
            // strip replaces a run of cells.
            std::size_t end = i + 1;
            while (end + 1 < us.size() && open(end))
                ++end;
            strips.push_back({us[i], us[end], vs[j], vs[j + 1]});
            i = end;
        }
    }
    // Merge strips of one u extent that follow each other along v.
    std::vector<Rect> merged;
    // Exact float comparison works here because the strips' bounds are copied from the same us and
    // vs entries. Strips arrive row by row with v rising, so a strip can only continue a rectangle
    // that ended at the row before it.
    for (const Rect& s : strips)
    {
        bool joined = false;
        for (Rect& m : merged)
            if (m.u0 == s.u0 && m.u1 == s.u1 && m.v1 == s.v0)
            {
                m.v1 = s.v1;
                joined = true;
                break;
            }
        if (!joined)
            merged.push_back(s);
    }
    return merged;
}

// A described cell, or the part of one left after tile splits cut it. The described field indexes
// the description's cells and may be shared by several pieces; tile (a level-order node index),
// cell (the place within the tile) and global stay -1 until NumberCells fills them.
struct Piece
{
    BakeBox box;
    int described;
    int tile = -1;
    int cell = -1;
    int global = -1;
};

// A dividing plane across a box. With found false the other fields mean nothing, so callers look
// at it first.
struct Split
{
    bool found = false;
    int axis = 0;
    float position = 0.0f;
    bool clean = true;
};

// The node box's axes, longest first.
std::vector<int> AxesByExtent(const BakeBox& box)
{
    // The stable sort keeps x, y, z order between axes of equal length, so a cube tries x first
    // and the result does not vary between runs.
    std::vector<int> axes = {0, 1, 2};
    std::stable_sort(axes.begin(), axes.end(),
                     [&](int a, int b) { return box.max[a] - box.min[a] > box.max[b] - box.min[b]; });
    return axes;
}

// Collects the coordinates at which pieces begin or end, strictly between the box's own sides,
// sorted and without duplicates. Leaving out the box's sides guarantees that a split at one of
// them gives two halves with volume, which is what lets the recursive splitting make progress.
std::vector<float> FacesInside(const BakeBox& box, const std::vector<Piece>& pieces, const std::vector<int>& which, int axis)
{
    std::vector<float> faces;
    for (int p : which)
        for (float f : {pieces[p].box.min[axis], pieces[p].box.max[axis]})
            if (f > box.min[axis] && f < box.max[axis])
                faces.push_back(f);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    return faces;
}

// A tile split: the most balanced face no piece straddles, with pieces on
// both sides; failing that on every axis, the most balanced face of the
// longest axis, whose straddling pieces are cut.
Split ChooseTileSplit(const BakeBox& box, const std::vector<Piece>& pieces, const std::vector<int>& which)
{
    Split best;
    Split cut;
    int cutScore = 0;
    for (int axis : AxesByExtent(box))
    {
        int bestScore = 0;
        for (float s : FacesInside(box, pieces, which, axis))
        {
            // Counts how the pieces lie about the candidate. Two cells over x 0..10 and 10..20
            // give below 1, above 1 and straddle 0 at x = 10, which is a perfect score of 0.
            int below = 0, above = 0, straddle = 0;
            for (int p : which)
            {
                const BakeBox& b = pieces[p].box;
                if (b.max[axis] <= s)
                    ++below;
                else if (b.min[axis] >= s)
                    ++above;
                else
                    ++straddle;
            }
            // The score is the imbalance, so lower is better. Pieces that straddle are not part of
            // it, which matters only for the cutting fallback.
            const int score = std::abs(below - above);
            // Faces come in rising order and the comparison is strict, so the lowest face wins a
            // tie.
            if (straddle == 0 && below > 0 && above > 0 && (!best.found || score < bestScore))
            {
                best = {true, axis, s, true};
                bestScore = score;
            }
            // The fallback stays on the first axis that offers a face, which is the longest such
            // axis; shorter axes cannot replace it.
            if (!cut.found || (axis == cut.axis && score < cutScore))
            {
                cut = {true, axis, s, false};
                cutScore = score;
            }
        }
        // Returning as soon as an axis has a split without cuts prefers a longer axis with a worse
        // balance to a shorter one with a better balance.
        if (best.found)
            return best;
    }
    return cut;
}

// A cell-tree split: the middle face of the longest axis that has one inside the box.
Split ChooseCellSplit(const BakeBox& box, const std::vector<Piece>& pieces, const std::vector<int>& which)
{
    // Cutting through pieces is harmless here: both halves list the piece again through Within,
    // and the leaves still name the same cell. With three faces the index picks the second, with
    // four the third.
    for (int axis : AxesByExtent(box))
    {
        const std::vector<float> faces = FacesInside(box, pieces, which, axis);
        if (!faces.empty())
            return {true, axis, faces[faces.size() / 2], true};
    }
    return {};
}

// The part of the box below or above the plane. The two halves share the value s exactly, and
// MakePortals depends on that equality to recognise the faces of a cut cell as adjoining.
BakeBox Half(const BakeBox& box, int axis, float s, bool upper)
{
    BakeBox half = box;
    (upper ? half.min : half.max)[axis] = s;
    return half;
}

// A binary tree before its nodes are numbered in level order.
struct TreeNode
{
    BakeBox box;
    int axis = -1;  // -1: a leaf
    float split = 0.0f;
    // Indices into the vector that holds this node. Indices rather than pointers, because the
    // vector grows while the tree is being built.
    int lower = -1, upper = -1;
    int depth = 0;
    std::vector<int> pieces;       // tile tree: the tile's pieces
    std::int32_t leafValue = -1;   // cell tree: cell, -1, or BSP root | kLeafReference
};

// Level order, as the runtime numbers the implicit tree's nodes.
std::vector<int> LevelOrder(const std::vector<TreeNode>& nodes)
{
    // Entry i of the result is the index in nodes of the tree's i-th node. Node 0 is taken as the
    // root, so the tree has to have at least one node.
    std::vector<int> order;
    std::deque<int> queue = {0};
    while (!queue.empty())
    {
        const int n = queue.front();
        queue.pop_front();
        order.push_back(n);
        // The two children enter the queue together, lower first, so siblings sit next to each
        // other in the order.
        if (nodes[n].axis >= 0)
        {
            queue.push_back(nodes[n].lower);
            queue.push_back(nodes[n].upper);
        }
    }
    return order;
}

// A growing array of 32-bit words addressed by byte offset. Everything in it is whole words, so
// offsets are multiples of 4 and can be stored directly in the data.
class WordBlock
{
public:
    // Returns the byte offset at which the words begin, for the caller to store in a header field.
    // Appending nothing returns the current end.
    std::uint32_t Append(const std::vector<std::uint32_t>& words)
    {
        const std::uint32_t offset = Offset();
        m_Words.insert(m_Words.end(), words.begin(), words.end());
        return offset;
    }
    // Stores the floats bit for bit as words, so that one array can hold both kinds of data.
    std::uint32_t AppendFloats(const std::vector<float>& floats)
    {
        std::vector<std::uint32_t> words;
        for (float f : floats)
            words.push_back(FloatAsWord(f));
        return Append(words);
    }
    std::uint32_t Offset() const { return static_cast<std::uint32_t>(m_Words.size() * 4); }
    // The reference is good only until the next Append, which may move the storage.
    std::uint32_t& At(std::uint32_t offset) { return m_Words[offset / 4]; }
    std::vector<std::uint32_t>& Words() { return m_Words; }

private:
    std::vector<std::uint32_t> m_Words;
};

// Packs values of width bits without gaps.
std::vector<std::uint32_t> PackBits(const std::vector<std::uint64_t>& values, int width)
{
    // Rounds up to whole words: three values of 11 bits need 33 bits and so two words. Value k
    // starts at bit k * width, lowest bit first, and may run on into the next word. Bits at or
    // above width are dropped, so callers size width from the largest value.
    std::vector<std::uint32_t> words((values.size() * std::size_t(width) + 31) / 32, 0);
    for (std::size_t k = 0; k < values.size(); ++k)
        for (int b = 0; b < width; ++b)
            if ((values[k] >> b) & 1)
            {
                const std::size_t bit = k * std::size_t(width) + std::size_t(b);
                words[bit / 32] |= 1u << (bit % 32);
            }
    return words;
}

// Bits that hold every value up to x (at least 1).
int BitsFor(std::uint64_t x)
{
    // Gives 1 for 0 and 1, 3 for 4 to 7, and 9 for 256; the result stops at 32.
    int bits = 1;
    while (bits < 32 && (x >> bits) != 0)
        ++bits;
    return bits;
}

// Codes and rank directory of a tree in level order.
std::vector<std::uint32_t> CodesAndDirectory(const std::vector<TreeNode>& nodes, const std::vector<int>& order)
{
    // One array holds both parts: the codes first, then the directory at TreeCodeWords(n).
    const int n = static_cast<int>(order.size());
    std::vector<std::uint32_t> words(TreeCodeWords(n) + RankDirectoryWords(n), 0);
    for (int i = 0; i < n; ++i)
    {
        const TreeNode& node = nodes[order[i]];
        // Two bits a node, sixteen nodes a word: the split axis 0 to 2, or kLeafCode. Node 17 goes
        // to bits 2 and 3 of word 1.
        const std::uint32_t code = node.axis < 0 ? std::uint32_t(kLeafCode) : std::uint32_t(node.axis);
        words[i / 16] |= code << (2 * (i % 16));
    }
    // The directory is derived from the codes, so it can be built only after the loop has written
    // the last of them.
    BuildRankDirectory(words.data(), n, words.data() + TreeCodeWords(n));
    return words;
}

// Maps x to 0..65535 across minimum..maximum, which have to differ. A negative rounding goes down,
// a positive one up, and 0 to the nearest. In a range of 0 to 10 the value 5 lies at 32767.5,
// giving 32767 rounded down and 32768 rounded up. The clamp holds values outside the range at its
// ends.
std::uint16_t Quantise(float x, float minimum, float maximum, int rounding)
{
    const double t = (double(x) - minimum) / (double(maximum) - minimum) * 65535.0;
    const double q = rounding < 0 ? std::floor(t) : rounding > 0 ? std::ceil(t) : std::floor(t + 0.5);
    return static_cast<std::uint16_t>(std::clamp(q, 0.0, 65535.0));
}

// One direction of a portal, kept in the list of the piece it leads out of. The record goes into
// the tile unchanged; the other two fields serve the cluster portal made from it in WriteBlock.
struct PortalSide
{
    PortalRecord record;
    int targetPiece;  // -1 for an exit portal
    int shape;        // index of the rectangle's shape record
};

// A portal rectangle at full float precision, before ShapeFloats expands it for the box table.
// Both directions of a portal share one.
struct Shape
{
    int axis;
    float plane;
    Rect rect;
};

// Holds the state of a single bake. Its members only grow as the stages run, so Run is meant to be
// called once on each instance. It keeps references to the description and the result, which have
// to outlive it.
class Baker
{
public:
    Baker(const OcclusionBakeDescription& d, OcclusionBakeResult& result, std::string* error)
        : m_Description(d), m_Result(result), m_Error(error)
    {
    }

    // False means that Fail has stored the reason, provided the caller passed somewhere to put it.
    bool Run()
    {
        if (!CheckInput() || !BuildTileTree())
            return false;
        NumberCells();
        MakePortals();
        if (!WriteBlock())
            return false;
        // What the runtime makes of it is what the player gets.
        VisibilityData* loaded = LoadVisibilityDataFromMemory(m_Result.block.data(), m_Result.block.size(), nullptr);
        // The status is read before the release, since the loaded data is gone afterwards.
        const VisibilityDataStatus status = GetVisibilityDataStatus(loaded);
        ReleaseVisibilityData(loaded, nullptr);
        if (status != kVisibilityDataUsable)
            return Fail("the baked visibility data does not load (status " + std::to_string(int(status)) + ")");
        return true;
    }

private:
    // Returns false so that a check can report and leave in one statement.
    bool Fail(const std::string& message)
    {
        if (m_Error)
            *m_Error = message;
        return false;
    }

    // Names may be missing or fewer than the cells; an index past the end falls back to a number.
    // The box is added so that the cell can be found in the scene either way.
    std::string CellName(int i) const
    {
        const std::string name = std::size_t(i) < m_Description.cellNames.size() ? m_Description.cellNames[i]
                                                                                : "cell " + std::to_string(i);
        return name + " (" + BoxText(m_Description.cells[i]) + ")";
    }
    std::string ObjectName(int i) const
    {
        return std::size_t(i) < m_Description.objectNames.size() ? m_Description.objectNames[i]
                                                                 : "object " + std::to_string(i);
    }

    bool CheckInput()
    {
        const OcclusionBakeDescription& d = m_Description;
        if (d.cells.empty())
            return Fail("occlusion needs at least one cell");
        if (d.cellsPerTile < 1 || d.cellsPerTile > kMaxCellsPerTile)
            return Fail("cellsPerTile is 1 to " + std::to_string(kMaxCellsPerTile) + ", not " + std::to_string(d.cellsPerTile));
        // -1 stands for a depth left out, and BuildCellTree then uses the deepest level allowed.
        if (d.cellTreeDepth < -1 || d.cellTreeDepth > kDeepestNode)
            return Fail("cellTreeDepth is 0 to " + std::to_string(kDeepestNode) + " (or left out), not " +
                        std::to_string(d.cellTreeDepth));
        if (!d.objectDistances.empty() && d.objectDistances.size() != d.objects.size())
            return Fail("objectDistances needs one entry per object");
        for (std::size_t i = 0; i < d.cells.size(); ++i)
        {
            const BakeBox& c = d.cells[i];
            // Written as a negated less-than so that a NaN bound fails as well as a flat or
            // inverted box. Later divisions by a tile's extent count on cells having volume.
            for (int a = 0; a < 3; ++a)
                if (!(c.min[a] < c.max[a]) || !std::isfinite(c.min[a]) || !std::isfinite(c.max[a]))
                    return Fail(CellName(int(i)) + " has no volume");
            // Compares each cell with those before it, so a pair is tested once. Cells without
            // overlap are what allow a leaf to name a single cell.
            for (std::size_t j = 0; j < i; ++j)
                if (Overlaps(c, d.cells[j]))
                    return Fail(CellName(int(j)) + " and " + CellName(int(i)) + " overlap");
        }
        // The bounding box of the cells becomes the root of the tile tree and decides which faces
        // get exit portals. It can contain space that belongs to no cell.
        m_World = d.cells[0];
        for (const BakeBox& c : d.cells)
            for (int a = 0; a < 3; ++a)
            {
                m_World.min[a] = std::min(m_World.min[a], c.min[a]);
                m_World.max[a] = std::max(m_World.max[a], c.max[a]);
            }
        for (std::size_t i = 0; i < d.objects.size(); ++i)
        {
            // Touching is enough, the same test that WriteBlock uses to list a cell's objects, so
            // an accepted object ends up in at least one list.
            const bool inside = std::any_of(d.cells.begin(), d.cells.end(),
                                            [&](const BakeBox& c) { return Touches(c, d.objects[i]); });
            if (!inside)
                return Fail(ObjectName(int(i)) + " (" + BoxText(d.objects[i]) + ") lies outside every cell");
        }
        // At first there is one piece per cell, in the same order; BuildTileTree may add more by
        // cutting.
        for (std::size_t i = 0; i < d.cells.size(); ++i)
            m_Pieces.push_back({d.cells[i], int(i)});
        return true;
    }

    bool BuildTileTree()
    {
        m_Tiles.push_back({});
        m_Tiles[0].box = m_World;
        for (std::size_t i = 0; i < m_Pieces.size(); ++i)
            m_Tiles[0].pieces.push_back(int(i));
        // The vector grows inside the loop, and new nodes are reached later by the same loop. That
        // is why nodes are addressed by index here: a reference to m_Tiles[n] would not survive
        // the push_back calls below.
        for (std::size_t n = 0; n < m_Tiles.size(); ++n)
        {
            // A node that already fits stays a leaf, which makes it a tile.
            if (int(m_Tiles[n].pieces.size()) <= m_Description.cellsPerTile)
                continue;
            // Each cut can add a piece, so the depth limit is also what ends a division that makes
            // no headway.
            if (m_Tiles[n].depth == kDeepestNode)
                return Fail("the cells cannot be divided into tiles of at most " +
                            std::to_string(m_Description.cellsPerTile) + " cells within " +
                            std::to_string(kMaxTreeLevels) + " levels");
            const Split split = ChooseTileSplit(m_Tiles[n].box, m_Pieces, m_Tiles[n].pieces);
            if (!split.found)
                return Fail("the cells of a tile cannot be split");
            TreeNode lower, upper;
            lower.box = Half(m_Tiles[n].box, split.axis, split.position, false);
            upper.box = Half(m_Tiles[n].box, split.axis, split.position, true);
            lower.depth = upper.depth = m_Tiles[n].depth + 1;
            for (int p : m_Tiles[n].pieces)
            {
                // A copy, because the piece's box is overwritten and m_Pieces may be reallocated
                // before the upper half is computed from it.
                const BakeBox b = m_Pieces[p].box;
                if (b.max[split.axis] <= split.position)
                    lower.pieces.push_back(p);
                else if (b.min[split.axis] >= split.position)
                    upper.pieces.push_back(p);
                else
                {
                    // Cut: the lower piece keeps the index, the upper one is new.
                    m_Pieces[p].box = Half(b, split.axis, split.position, false);
                    // Keeping the index for the lower part leaves the other lists that name pieces
                    // by index intact. The new piece copies the described cell, which later tells
                    // MakePortals that the two belong together.
                    lower.pieces.push_back(p);
                    Piece above = m_Pieces[p];
                    above.box = Half(b, split.axis, split.position, true);
                    m_Pieces.push_back(above);
                    upper.pieces.push_back(int(m_Pieces.size()) - 1);
                }
            }
            m_Tiles[n].axis = split.axis;
            m_Tiles[n].split = split.position;
            // Only leaves keep pieces. NumberCells and the cell bases in WriteBlock walk inner
            // nodes too and rely on finding them empty.
            m_Tiles[n].pieces.clear();
            m_Tiles[n].lower = int(m_Tiles.size());
            m_Tiles.push_back(lower);
            m_Tiles[n].upper = int(m_Tiles.size());
            m_Tiles.push_back(upper);
        }
        m_TileOrder = LevelOrder(m_Tiles);
        m_TileNode.assign(m_Tiles.size(), 0);
        for (std::size_t i = 0; i < m_TileOrder.size(); ++i)
            m_TileNode[m_TileOrder[i]] = int(i);
        return true;
    }

    // Numbers the pieces tile by tile in level order, so a tile's global indices are consecutive.
    // The global index is then the tile's base from WriteBlock plus the cell index. Tiles of 3 and
    // 2 cells give globals 0..2 and 3..4.
    void NumberCells()
    {
        int global = 0;
        for (int t : m_TileOrder)
        {
            std::vector<int>& pieces = m_Tiles[t].pieces;
            // Sorting by described cell, then by lowest corner, makes the numbers independent of
            // the order in which cuts created the pieces. Parts of one cell do not overlap, so
            // their corners differ.
            std::sort(pieces.begin(), pieces.end(), [&](int a, int b) {
                const Piece &p = m_Pieces[a], &q = m_Pieces[b];
                if (p.described != q.described)
                    return p.described < q.described;
                return std::lexicographical_compare(p.box.min, p.box.min + 3, q.box.min, q.box.min + 3);
            });
            for (std::size_t i = 0; i < pieces.size(); ++i)
            {
                Piece& piece = m_Pieces[pieces[i]];
                piece.tile = m_TileNode[t];
                piece.cell = int(i);
                piece.global = global++;
            }
        }
        m_Result.cells.clear();
        // Inverts the numbering, so that entry g is the piece with global index g; the result's
        // cells are listed in that order.
        std::vector<int> byGlobal(m_Pieces.size());
        for (std::size_t i = 0; i < m_Pieces.size(); ++i)
            byGlobal[m_Pieces[i].global] = int(i);
        for (int p : byGlobal)
            m_Result.cells.push_back({m_Pieces[p].described, m_Pieces[p].tile, m_Pieces[p].cell, m_Pieces[p].global, m_Pieces[p].box});
        m_ByGlobal = byGlobal;
    }

    // A piece stores its tile as a level-order index, so the way to the node leads through
    // m_TileOrder. Valid only after NumberCells.
    const BakeBox& TileBoxOf(const Piece& piece) const { return m_Tiles[m_TileOrder[piece.tile]].box; }

    // Packs a portal into four words, quantised against the box of the owner's tile and not the
    // target's; the two directions of one portal can therefore differ in their numbers. A null
    // target leaves the tile and cell bits at 0.
    PortalRecord Ordinary(const Piece& owner, const Piece* target, int axis, float plane, const Rect& r, bool positive) const
    {
        const BakeBox& t = TileBoxOf(owner);
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        PortalRecord p = {};
        p.word[0] = (target ? std::uint32_t(target->tile) : 0u) | (positive ? kPortalPositive : 0u) | std::uint32_t(axis) << 30;
        // The plane is rounded to nearest, while the rectangle below is rounded outwards, so that
        // quantising never makes an opening smaller. The target's cell index takes the upper 16
        // bits.
        p.word[1] = Quantise(plane, t.min[axis], t.max[axis], 0) | (target ? std::uint32_t(target->cell) << 16 : 0u);
        p.word[2] = std::uint32_t(Quantise(r.u0, t.min[u], t.max[u], -1)) << 16 | Quantise(r.u1, t.min[u], t.max[u], 1);
        p.word[3] = std::uint32_t(Quantise(r.v0, t.min[v], t.max[v], -1)) << 16 | Quantise(r.v1, t.min[v], t.max[v], 1);
        return p;
    }

    // Returns the shape's index, from which WriteBlock computes its place in the box table.
    int AddShape(int axis, float plane, const Rect& rect)
    {
        m_Shapes.push_back({axis, plane, rect});
        return int(m_Shapes.size()) - 1;
    }

    // A portal each way between two pieces over a rectangle of their shared face.
    void Join(int lower, int upper, int axis, float plane, const Rect& rect, int gate)
    {
        const int shape = AddShape(axis, plane, rect);
        // Side 0 leads from the lower piece to the upper one, along the axis, and so carries the
        // positive flag; side 1 leads back.
        for (int side = 0; side < 2; ++side)
        {
            const int from = side == 0 ? lower : upper, to = side == 0 ? upper : lower;
            PortalRecord p = Ordinary(m_Pieces[from], &m_Pieces[to], axis, plane, rect, side == 0);
            // For a gate the rectangle words are replaced. Gate 3 gives 3 << 12 | 1 in word 2 and
            // 6 << 12 in word 3, since its box starts at float 18, which is unit 6 of three
            // floats. WriteBlock has to keep the gate boxes at the front of the box table for this
            // to hold.
            if (gate >= 0)
            {
                p.word[0] |= kPortalBox;
                p.word[2] = std::uint32_t(gate) << 12 | 1u;  // gate k's gate list is entry k
                p.word[3] = std::uint32_t(2 * gate) << 12;   // its box: 6 floats, 2 units, gate boxes first
            }
            m_Portals[from].push_back({p, to, shape});
        }
    }

    void MakePortals()
    {
        const OcclusionBakeDescription& d = m_Description;
        m_Portals.assign(m_Pieces.size(), {});
        // Pieces in global order, so that the portal lists come out the same every time.
        for (std::size_t gi = 0; gi < m_ByGlobal.size(); ++gi)
            for (std::size_t gj = gi + 1; gj < m_ByGlobal.size(); ++gj)
            {
                const int i = m_ByGlobal[gi], j = m_ByGlobal[gj];
                for (int axis = 0; axis < 3; ++axis)
                {
                    int lower, upper;
                    // Faces have to match exactly; cells with a gap between them, however small,
                    // get no portal. Cells have volume and do not overlap, so at most one of the
                    // two tests can succeed.
                    if (m_Pieces[i].box.max[axis] == m_Pieces[j].box.min[axis])
                        lower = i, upper = j;
                    else if (m_Pieces[j].box.max[axis] == m_Pieces[i].box.min[axis])
                        lower = j, upper = i;
                    else
                        continue;
                    const Rect shared = Intersect(Footprint(m_Pieces[i].box, axis), Footprint(m_Pieces[j].box, axis));
                    // Cells that meet only along an edge or at a corner stop here.
                    if (!Positive(shared))
                        continue;
                    const float plane = m_Pieces[lower].box.max[axis];
                    // A cell cut by a tile split stays whole through the cut.
                    if (m_Pieces[i].described == m_Pieces[j].described)
                    {
                        // The cut exists only in the tile division, so occluders and gates are not
                        // applied to it.
                        Join(lower, upper, axis, plane, shared, -1);
                        continue;
                    }
                    std::vector<Rect> holes;
                    // An occluder counts as soon as its box reaches the plane, even if it only
                    // touches it. Its footprint may extend past the shared face, which Subtract
                    // allows for.
                    for (const BakeBox& o : d.occluders)
                        if (o.min[axis] <= plane && plane <= o.max[axis])
                            holes.push_back(Footprint(o, axis));
                    for (std::size_t g = 0; g < d.gates.size(); ++g)
                    {
                        const BakeBox& box = d.gates[g];
                        if (!(box.min[axis] <= plane && plane <= box.max[axis]))
                            continue;
                        const Rect part = Intersect(shared, Footprint(box, axis));
                        if (!Positive(part))
                            continue;
                        // The gate's part also becomes a hole, so that the plain portals made
                        // below do not cover the same area and bypass the gate.
                        holes.push_back(part);
                        Join(lower, upper, axis, plane, part, int(g));
                    }
                    // Yields nothing when occluders and gates cover the whole face, and a single
                    // portal over all of it when there are no holes.
                    for (const Rect& open : Subtract(shared, holes))
                        Join(lower, upper, axis, plane, open, -1);
                }
            }
        // Exit portals: what is open of the faces on the world box's surface.
        for (int p : m_ByGlobal)
            for (int axis = 0; axis < 3; ++axis)
                for (int side = 0; side < 2; ++side)
                {
                    // The world box was built from these same coordinates, and splitting copies
                    // them, so the exact comparison finds the outer faces.
                    const float plane = side ? m_Pieces[p].box.max[axis] : m_Pieces[p].box.min[axis];
                    if (plane != (side ? m_World.max[axis] : m_World.min[axis]))
                        continue;
                    std::vector<Rect> holes;
                    for (const BakeBox& o : d.occluders)
                        if (o.min[axis] <= plane && plane <= o.max[axis])
                            holes.push_back(Footprint(o, axis));
                    for (const Rect& open : Subtract(Footprint(m_Pieces[p].box, axis), holes))
                    {
                        PortalRecord record = Ordinary(m_Pieces[p], nullptr, axis, plane, open, side == 1);
                        // The face index 2 x axis + side takes the axis and side bits' place.
                        record.word[0] = kPortalExit | std::uint32_t(2 * axis + side) << 29;
                        // An exit has neither a target nor a shape; the -1 makes the cluster loop
                        // in WriteBlock pass it over. For the upper y face the face index is 2 * 1
                        // + 1 = 3.
                        m_Portals[p].push_back({record, -1, -1});
                    }
                }
    }

    // ---- The cell tree of a tile, with the BSPs of its shared leaves.
    struct CellTree
    {
        // All BSPs of the tile share the bsp and planes arrays, and a leaf refers to its own tree
        // by the index of the root. planeIndex maps an axis and position to an entry in planes, so
        // nodes splitting at the same place use one plane.
        std::vector<TreeNode> nodes;
        std::vector<int> order;
        std::vector<BspNode> bsp;
        std::vector<Plane> planes;
        std::map<std::pair<int, float>, std::uint32_t> planeIndex;
    };

    // The pieces of a tile (by cell index) that fill part of the box.
    static std::vector<int> Within(const BakeBox& box, const std::vector<Piece>& pieces, const std::vector<int>& which)
    {
        // The which list of a child is its parent's result, so it shrinks on the way down the
        // tree.
        std::vector<int> inside;
        for (int p : which)
            if (Overlaps(box, pieces[p].box))
                inside.push_back(p);
        return inside;
    }

    // A leaf value when the box holds one whole cell or none, else -2.
    std::int32_t Uniform(const BakeBox& box, const std::vector<int>& inside) const
    {
        if (inside.empty())
            return -1;
        // One cell that fills only part of the box does not count as uniform: the rest of the box
        // is empty space, and a further split has to separate it.
        if (inside.size() == 1 && Covers(m_Pieces[inside[0]].box, box))
            return m_Pieces[inside[0]].cell;
        return -2;
    }

    // A BSP child: a leaf value (kBspNoCell for none) or a node index.
    bool BuildBsp(CellTree& tree, const BakeBox& box, const std::vector<int>& which, std::uint32_t& child, bool& leaf)
    {
        const std::vector<int> inside = Within(box, m_Pieces, which);
        const std::int32_t uniform = Uniform(box, inside);
        // The split is sought only for a mixed box; for a uniform one the default Split is never
        // looked at.
        const Split split = uniform == -2 ? ChooseCellSplit(box, m_Pieces, inside) : Split();
        if (uniform != -2 || !split.found)
        {
            leaf = true;
            child = uniform >= 0 ? std::uint32_t(uniform) : uniform == -1 || inside.empty() ? kBspNoCell
                                                                                            : std::uint32_t(m_Pieces[inside[0]].cell);
            return true;
        }
        // A node's children are packed as two 16-bit halves, so an index has to stay below
        // kBspNoCell, which marks an empty leaf.
        if (tree.bsp.size() >= kBspNoCell)
            return Fail("a tile needs more than 65,535 BSP nodes");
        // The slot is reserved before the recursion so that a parent precedes its children. It is
        // filled in afterwards by index, since the recursive calls grow the vector.
        const std::uint32_t index = std::uint32_t(tree.bsp.size());
        tree.bsp.push_back({});
        const auto key = std::make_pair(split.axis, split.position);
        auto found = tree.planeIndex.find(key);
        if (found == tree.planeIndex.end())
        {
            // The plane satisfies axis coordinate - position = 0, so a split at x = 4 is (1, 0, 0,
            // -4). Points of the lower half give a negative value, which is why that half becomes
            // the negative child.
            Plane plane = {0, 0, 0, -split.position};
            plane[split.axis] = 1.0f;
            found = tree.planeIndex.emplace(key, std::uint32_t(tree.planes.size())).first;
            tree.planes.push_back(plane);
        }
        std::uint32_t negative = 0, positive = 0;
        bool negativeLeaf = false, positiveLeaf = false;
        if (!BuildBsp(tree, Half(box, split.axis, split.position, false), inside, negative, negativeLeaf) ||
            !BuildBsp(tree, Half(box, split.axis, split.position, true), inside, positive, positiveLeaf))
            return false;
        // The flags tell whether a child half is a leaf value or a node index; the 16 bits alone
        // could mean either.
        tree.bsp[index].plane = found->second | (negativeLeaf ? kBspNegativeLeaf : 0u) | (positiveLeaf ? kBspPositiveLeaf : 0u);
        tree.bsp[index].children = negative | positive << 16;
        leaf = false;
        child = index;
        return true;
    }

    bool BuildCellTree(const TreeNode& tile, CellTree& tree)
    {
        // A depth of 0 makes the whole tile one leaf, with a BSP if the tile is not a single full
        // cell.
        const int deepest = m_Description.cellTreeDepth >= 0 ? m_Description.cellTreeDepth : kDeepestNode;
        tree.nodes.push_back({});
        tree.nodes[0].box = tile.box;
        // Runs parallel to tree.nodes: entry n lists the pieces in node n, so both vectors have to
        // be extended together.
        std::vector<std::vector<int>> inside = {Within(tile.box, m_Pieces, tile.pieces)};
        for (std::size_t n = 0; n < tree.nodes.size(); ++n)
        {
            // Box and list are copied because the push_back calls below can move both vectors.
            const BakeBox box = tree.nodes[n].box;
            const std::vector<int> here = inside[n];
            const std::int32_t uniform = Uniform(box, here);
            if (uniform != -2)
            {
                tree.nodes[n].leafValue = uniform;
                continue;
            }
            const Split split = ChooseCellSplit(box, m_Pieces, here);
            // A mixed box at the depth limit is handed to a BSP, which has no such limit and
            // resolves it down to single cells.
            if (tree.nodes[n].depth >= deepest || !split.found)
            {
                std::uint32_t child = 0;
                bool leaf = false;
                if (!BuildBsp(tree, box, here, child, leaf))
                    return false;
                // A BSP that turns out to be a lone leaf is stored as a plain cell or -1.
                // Otherwise the root index gets kLeafReference, and WriteTile recognises such
                // leaves by a value below -1.
                tree.nodes[n].leafValue = leaf ? (child == kBspNoCell ? -1 : std::int32_t(child))
                                               : std::int32_t(child | kLeafReference);
                continue;
            }
            TreeNode lower, upper;
            lower.box = Half(box, split.axis, split.position, false);
            upper.box = Half(box, split.axis, split.position, true);
            lower.depth = upper.depth = tree.nodes[n].depth + 1;
            tree.nodes[n].axis = split.axis;
            tree.nodes[n].split = split.position;
            tree.nodes[n].lower = int(tree.nodes.size());
            tree.nodes.push_back(lower);
            inside.push_back(Within(lower.box, m_Pieces, here));
            tree.nodes[n].upper = int(tree.nodes.size());
            tree.nodes.push_back(upper);
            inside.push_back(Within(upper.box, m_Pieces, here));
        }
        tree.order = LevelOrder(tree.nodes);
        return true;
    }

    // ---- The block.
    bool WriteBlock()
    {
        const OcclusionBakeDescription& d = m_Description;
        WordBlock block;
        // Reserves the header as zeros. Fields are set as the sections are appended, and one whose
        // section is left out stays 0.
        block.Append(std::vector<std::uint32_t>(kVisibilityDataHeaderBytes / 4, 0));
        // Looks the word up afresh on each use. Assignments such as header(x) = block.Append(...)
        // depend on C++17 evaluating the right side first: Append may move the words, and a
        // reference taken before it would dangle.
        auto header = [&](std::uint32_t offset) -> std::uint32_t& { return block.At(offset); };
        header(0x00) = kVisibilityMagic << 16 | kVisibilityVersion;
        header(0x0C) = FloatAsWord(0.0f);
        for (int a = 0; a < 3; ++a)
        {
            header(0x14 + 4 * a) = FloatAsWord(m_World.min[a]);
            header(0x20 + 4 * a) = FloatAsWord(m_World.max[a]);
        }

        // The tile tree.
        const int nodes = int(m_TileOrder.size());
        // The node count starts at bit 5, as in the tiles' own tree word, where the low five bits
        // hold the width of the leaf values; here they are 0.
        header(0x2C) = std::uint32_t(nodes) * 32;
        header(0x30) = block.Append(CodesAndDirectory(m_Tiles, m_TileOrder));
        // One float per node, so that a node's index finds its split directly; leaves hold an
        // unused 0.
        std::vector<float> splits;
        for (int t : m_TileOrder)
            splits.push_back(m_Tiles[t].axis >= 0 ? m_Tiles[t].split : 0.0f);
        header(0x3C) = block.AppendFloats(splits);

        // Objects.
        const std::uint32_t objects = std::uint32_t(d.objects.size());
        header(0x40) = objects;
        if (objects)
        {
            std::vector<float> boxes;
            for (const BakeBox& b : d.objects)
                boxes.insert(boxes.end(), {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]});
            header(0x44) = block.AppendFloats(boxes);
            if (!d.objectDistances.empty())
            {
                std::vector<float> records;
                for (const BakeObjectDistance& r : d.objectDistances)
                    records.insert(records.end(), {r.box.min[0], r.box.min[1], r.box.min[2], r.nearSquared, r.box.max[0],
                                                   r.box.max[1], r.box.max[2], r.farSquared});
                header(0x48) = block.AppendFloats(records);
            }
            // Objects keep their described order, so this table maps each index to itself.
            std::vector<std::uint32_t> indices(objects);
            for (std::uint32_t i = 0; i < objects; ++i)
                indices[i] = i;
            header(0x50) = block.Append(indices);
        }
        // Each cell's objects as runs of consecutive indices.
        const int startBits = BitsFor(objects ? objects - 1 : 0), lengthBits = BitsFor(objects);
        std::vector<std::uint64_t> runs;
        // Holds first run and number of runs for each piece. WriteTile copies the pair into the
        // cell records, so this has to be complete before the tiles are written.
        m_ObjectRuns.assign(m_Pieces.size(), {0, 0});
        for (int p : m_ByGlobal)
        {
            m_ObjectRuns[p].first = std::uint32_t(runs.size());
            for (std::uint32_t i = 0; i < objects;)
            {
                if (!Touches(m_Pieces[p].box, d.objects[i]))
                {
                    ++i;
                    continue;
                }
                // Extends the run while the following objects touch the cell too; objects listed
                // near each other in space therefore give fewer, longer runs.
                std::uint32_t end = i + 1;
                while (end < objects && Touches(m_Pieces[p].box, d.objects[end]))
                    ++end;
                runs.push_back(std::uint64_t(i) | std::uint64_t(end - i) << startBits);
                i = end;
            }
            m_ObjectRuns[p].second = std::uint32_t(runs.size()) - m_ObjectRuns[p].first;
        }
        header(0x54) = std::uint32_t(startBits) | std::uint32_t(lengthBits) << 5;
        if (!runs.empty())
            header(0x58) = block.Append(PackBits(runs, startBits + lengthBits));
        header(0x5C) = std::uint32_t(runs.size());

        // Gates, their boxes, then the clusters' shapes in the box table.
        const std::uint32_t gates = std::uint32_t(d.gates.size());
        header(0x68) = gates;
        std::vector<float> boxTable;
        if (gates)
        {
            std::vector<std::uint32_t> users(gates), lists(gates);
            for (std::uint32_t k = 0; k < gates; ++k)
            {
                // Gates are numbered after the objects, so gate k is user objects + k. Each gate
                // list has one entry, its own gate, which is what the count of 1 in Join's word 2
                // refers to.
                users[k] = objects + k;
                lists[k] = k;
                const BakeBox& b = d.gates[k];
                boxTable.insert(boxTable.end(), {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]});
            }
            header(0x6C) = block.Append(users);
            header(0x78) = block.Append(lists);
        }
        // A gate box is six floats or two units, so with 3 gates the shapes begin at unit 6.
        const std::uint32_t shapeBase = std::uint32_t(boxTable.size() / 3);  // in 12-byte units
        for (const Shape& s : m_Shapes)
        {
            const std::vector<float> shape = ShapeFloats(s);
            boxTable.insert(boxTable.end(), shape.begin(), shape.end());
        }
        if (!boxTable.empty())
            header(0x70) = block.AppendFloats(boxTable);

        // Clusters: one per cell, their portals mirroring the cells'.
        const std::uint32_t clusters = std::uint32_t(m_Pieces.size());
        header(0x7C) = clusters;
        std::vector<std::uint32_t> clusterRecords, clusterPortals;
        for (int p : m_ByGlobal)
        {
            // Four words make a portal, so this is the index of the cluster's first portal; its
            // count follows once the portals are known.
            clusterRecords.push_back(std::uint32_t(clusterPortals.size() / 4));
            std::uint32_t count = 0;
            for (const PortalSide& side : m_Portals[p])
            {
                // Exits are left out, so a cluster may have fewer portals than its cell.
                if (side.targetPiece < 0)
                    continue;
                const PortalRecord& cell = side.record;
                // The target is a global cell index, with no tile, because clusters are numbered
                // across the whole block. Axis and direction bits are taken over from the cell's
                // portal.
                clusterPortals.push_back(std::uint32_t(m_Pieces[side.targetPiece].global) | kPortalBox |
                                         (cell.word[0] & (kPortalPositive | 3u << 30)));
                clusterPortals.push_back(0);
                // Carries the gate reference over. For an ungated portal this word of the cell's
                // record holds quantised bounds, which have no meaning here, so it becomes 0.
                clusterPortals.push_back(IsBoxPortal(cell) ? cell.word[2] : 0u);
                // A shape is 21 floats, 7 units. With 3 gates, shape 2 starts at unit 6 + 14 = 20,
                // and the word is 20 << 12 | 7.
                clusterPortals.push_back((shapeBase + 7 * std::uint32_t(side.shape)) << 12 | 7u);
                ++count;
            }
            clusterRecords.push_back(count);
        }
        header(0x80) = block.Append(clusterRecords);
        if (!clusterPortals.empty())
            header(0x84) = block.Append(clusterPortals);

        // Per node: cell bases, paths, distance factors, tile blocks.
        std::vector<std::uint32_t> bases;
        std::uint32_t total = 0;
        for (int t : m_TileOrder)
        {
            // The number of cells in the nodes before this one. Inner nodes add nothing, and the
            // closing total lets the count of node i be read as entry i + 1 less entry i.
            bases.push_back(total);
            total += std::uint32_t(m_Tiles[t].pieces.size());
        }
        bases.push_back(total);
        header(0x88) = block.Append(bases);
        header(0x90) = std::uint32_t(nodes);
        int deepest = 0;
        for (const TreeNode& t : m_Tiles)
            deepest = std::max(deepest, t.depth);
        // One bit per level below the root and one for the end marker, so that the deepest path
        // still fits.
        const int width = deepest + 1;
        header(0x94) = std::uint32_t(width);
        header(0x98) = block.Append(PackBits(TilePaths(width), width));
        header(0x9C) = block.AppendFloats(std::vector<float>(std::size_t(nodes), 1.0f));

        // Indexed by level-order node; inner nodes keep 0, which no tile can have as its offset
        // because the header lies there.
        std::vector<std::uint32_t> tileTable(std::size_t(nodes), 0);
        for (int i = 0; i < nodes; ++i)
        {
            const TreeNode& tile = m_Tiles[m_TileOrder[i]];
            if (tile.axis >= 0)
                continue;
            std::uint32_t offset = 0;
            if (!WriteTile(block, tile, offset))
                return false;
            tileTable[std::size_t(i)] = offset;
            ++m_Result.tiles;
        }
        header(0xA0) = block.Append(tileTable);
        // The end of the data in bytes, so it has to be taken after the last Append.
        header(0x08) = block.Offset();

        m_Result.tileTreeNodes = nodes;
        // The words are copied as they lie in memory, in the byte order of the machine that runs
        // the baker.
        m_Result.block.resize(block.Words().size() * 4);
        std::memcpy(m_Result.block.data(), block.Words().data(), m_Result.block.size());
        return true;
    }

    // Expands a rectangle to 21 floats: centre, normal, plane distance, the radii of the inscribed
    // and enclosing circles, and four corners. WriteBlock's factor of 7 units depends on this
    // length.
    static std::vector<float> ShapeFloats(const Shape& s)
    {
        const int u = (s.axis + 1) % 3, v = (s.axis + 2) % 3;
        float corners[4][3];
        // The corners go round the rectangle, so consecutive ones share an edge.
        const float us[4] = {s.rect.u0, s.rect.u1, s.rect.u1, s.rect.u0}, vs[4] = {s.rect.v0, s.rect.v0, s.rect.v1, s.rect.v1};
        for (int i = 0; i < 4; ++i)
        {
            corners[i][s.axis] = s.plane;
            corners[i][u] = us[i];
            corners[i][v] = vs[i];
        }
        float centre[3], normal[3] = {0, 0, 0};
        centre[s.axis] = s.plane;
        centre[u] = (s.rect.u0 + s.rect.u1) * 0.5f;
        centre[v] = (s.rect.v0 + s.rect.v1) * 0.5f;
        normal[s.axis] = 1.0f;
        const float du = s.rect.u1 - s.rect.u0, dv = s.rect.v1 - s.rect.v0;
        std::vector<float> f = {centre[0], centre[1], centre[2], normal[0], normal[1], normal[2], -s.plane,
                                std::min(du, dv) * 0.5f, std::sqrt(du * du + dv * dv) * 0.5f};
        for (const auto& c : corners)
            f.insert(f.end(), {c[0], c[1], c[2]});
        return f;
    }

    // Per node: its path from the root (1 for the first, lower child), first
    // level in the top bit, then the end marker.
    std::vector<std::uint64_t> TilePaths(int width) const
    {
        // In level order a parent comes before its children, so its bits are ready when theirs are
        // derived from them.
        std::vector<std::uint64_t> paths(m_Tiles.size(), 0);
        std::vector<std::uint64_t> bits(m_Tiles.size(), 0);
        for (int t : m_TileOrder)
        {
            const TreeNode& node = m_Tiles[t];
            if (node.axis >= 0)
            {
                bits[node.lower] = bits[t] << 1 | 1u;
                bits[node.upper] = bits[t] << 1;
            }
        }
        for (std::size_t i = 0; i < m_TileOrder.size(); ++i)
        {
            const TreeNode& node = m_Tiles[m_TileOrder[i]];
            const int d = node.depth;
            // With a width of 3 the root is 100, its lower child 110, its upper child 010, and the
            // lower child's upper child 101. The marker makes paths of different length distinct
            // even when the rest of the bits are 0.
            paths[i] = bits[m_TileOrder[i]] << (width - d) | 1ull << (width - 1 - d);
        }
        return paths;
    }

    // Appends one tile and sets offset to the byte at which it starts. The TileBlock comes first
    // as a placeholder, since its fields refer to sections that are appended after it.
    bool WriteTile(WordBlock& block, const TreeNode& tile, std::uint32_t& offset)
    {
        CellTree tree;
        if (!BuildCellTree(tile, tree))
            return false;
        const std::uint32_t cells = std::uint32_t(tile.pieces.size());
        std::vector<std::uint32_t> words(sizeof(TileBlock) / 4, 0);
        for (int a = 0; a < 3; ++a)
        {
            words[a] = FloatAsWord(tile.box.min[a]);
            words[3 + a] = FloatAsWord(tile.box.max[a]);
        }
        float step = 0.0f;
        // The size of one quantised unit along the tile's longest side, and so the coarsest of the
        // three axes.
        for (int a = 0; a < 3; ++a)
            step = std::max(step, (tile.box.max[a] - tile.box.min[a]) / 65535.0f);
        words[11] = 1;  // its clusters take part in the sphere query's numbering
        words[12] = FloatAsWord(step);
        words[13] = cells | cells << 16;
        offset = block.Append(words);
        auto word = [&](int i) -> std::uint32_t& { return block.At(offset + 4 * std::uint32_t(i)); };
        // Offsets inside a tile count from the tile's start, unlike those in the block's header.
        auto relative = [&](std::uint32_t at) { return at - offset; };

        // The cell tree: codes and directory, leaf values, splits.
        std::uint32_t largest = 0;
        // A reference counts as one more than its index so that it cannot come out as all ones,
        // the mark for no cell. For root 3 that gives 3 bits plus the top bit: 1011 against 1111.
        // Sized for 3 itself, it would be 111 in both cases.
        for (const TreeNode& n : tree.nodes)
            if (n.axis < 0 && n.leafValue >= 0)
                largest = std::max(largest, std::uint32_t(n.leafValue) & ~kLeafReference);
            else if (n.axis < 0 && n.leafValue < -1)
                largest = std::max(largest, (std::uint32_t(n.leafValue) & ~kLeafReference) + 1);
        const int valueBits = BitsFor(largest) + 1;
        if (valueBits > 31)
            return Fail("a tile's cell tree needs leaf values wider than 31 bits");
        // The top bit tells a BSP reference from a cell index, which is why valueBits is one more
        // than the largest value needs.
        const std::uint32_t allOnes = (1u << valueBits) - 1, top = 1u << (valueBits - 1);
        std::vector<std::uint64_t> leaves;
        int lastInner = -1;
        std::vector<float> splits;
        for (std::size_t i = 0; i < tree.order.size(); ++i)
        {
            const TreeNode& n = tree.nodes[tree.order[i]];
            splits.push_back(n.axis >= 0 ? n.split : 0.0f);
            if (n.axis >= 0)
            {
                // Leaves before the last inner node keep their 0 entries so that splits can be
                // indexed by node; the ones after it are trimmed below. A root with two leaves
                // stores one split, and a tree of one leaf stores none.
                lastInner = int(i);
                continue;
            }
            // Values are added for leaves alone, in level order, so a leaf's place in this list is
            // its rank among the leaves, not its node index.
            leaves.push_back(n.leafValue == -1 ? allOnes
                             : n.leafValue < -1 ? ((std::uint32_t(n.leafValue) & ~kLeafReference) | top)
                                                : std::uint32_t(n.leafValue));
        }
        word(6) = std::uint32_t(tree.order.size()) << 5 | std::uint32_t(valueBits);
        word(7) = relative(block.Append(CodesAndDirectory(tree.nodes, tree.order)));
        word(8) = relative(block.Append(PackBits(leaves, valueBits)));
        splits.resize(std::size_t(lastInner + 1));
        word(9) = std::uint32_t(splits.size());
        if (!splits.empty())
            word(10) = relative(block.AppendFloats(splits));

        // Cells, then their portals.
        std::vector<std::uint32_t> records;
        std::vector<std::uint32_t> portals;
        // NumberCells sorted this list, so the position of a record is the piece's cell index, the
        // number that portals and tree leaves use.
        for (int p : tile.pieces)
        {
            const Piece& piece = m_Pieces[p];
            const BakeBox& t = tile.box;
            CellRecord record = {};
            // Portal indices count within the tile, whereas firstObject counts in the run table of
            // the whole block.
            record.firstPortal = std::uint32_t(portals.size() / 4);
            record.portalCount = std::uint32_t(m_Portals[p].size());
            record.firstObject = m_ObjectRuns[p].first;
            record.objectCount = m_ObjectRuns[p].second;
            record.cluster = std::uint32_t(piece.global);
            record.clusterCount = 0;
            std::uint16_t q[6];
            for (int a = 0; a < 3; ++a)
            {
                // Rounded outwards like the portal rectangles, so the quantised box never loses
                // part of the cell.
                q[a] = Quantise(piece.box.min[a], t.min[a], t.max[a], -1);
                q[3 + a] = Quantise(piece.box.max[a], t.min[a], t.max[a], 1);
            }
            PackCellBox(q, record);
            // The record is appended as nine raw words, so this count has to change along with the
            // layout of CellRecord.
            const std::uint32_t* w = reinterpret_cast<const std::uint32_t*>(&record);
            records.insert(records.end(), w, w + 9);
            for (const PortalSide& side : m_Portals[p])
                portals.insert(portals.end(), side.record.word, side.record.word + 4);
        }
        if (!records.empty())
            word(14) = relative(block.Append(records));
        if (!portals.empty())
            word(15) = relative(block.Append(portals));
        if (!tree.bsp.empty())
        {
            std::vector<std::uint32_t> nodes;
            for (const BspNode& n : tree.bsp)
                nodes.insert(nodes.end(), {n.plane, n.children});
            // Written only when a leaf needed a BSP; otherwise words 16 to 19 stay 0.
            word(16) = relative(block.Append(nodes));
            word(17) = std::uint32_t(tree.bsp.size());
            std::vector<float> planes;
            for (const Plane& p : tree.planes)
                planes.insert(planes.end(), {p.a, p.b, p.c, p.d});
            word(18) = relative(block.AppendFloats(planes));
            word(19) = std::uint32_t(tree.planes.size());
        }
        return true;
    }

    const OcclusionBakeDescription& m_Description;
    OcclusionBakeResult& m_Result;
    std::string* m_Error;
    BakeBox m_World = {};
    // Indexed by the pieces lists, m_ByGlobal, m_Portals and m_ObjectRuns, so entries are neither
    // removed nor reordered.
    std::vector<Piece> m_Pieces;
    std::vector<TreeNode> m_Tiles;
    std::vector<int> m_TileOrder;          // level order of the tile tree
    std::vector<int> m_TileNode;           // tree node -> level-order index
    std::vector<int> m_ByGlobal;           // global cell index -> piece
    // Indexed by piece: the portals that lead out of it, exits last.
    std::vector<std::vector<PortalSide>> m_Portals;
    std::vector<Shape> m_Shapes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_ObjectRuns;
};
} // namespace

bool BakeOcclusion(const OcclusionBakeDescription& description, OcclusionBakeResult& result, std::string* error)
{
    // Starts from an empty result, so that reusing one does not add to old counts. After a failure
    // it may be partly filled, and the return value is what tells whether it can be used.
    result = OcclusionBakeResult();
    return Baker(description, result, error).Run();
}
} // namespace databuilder
