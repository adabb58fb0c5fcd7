/*
 * Turns a triangle list into one long triangle strip. Init builds the TriangleAdjacency, which
 * sorts all edges to link the two triangles that share one, and Compute needs that result. Compute
 * takes untagged triangles as starts, lets ComputeBestStrip try three directions and append the
 * longest strip to growing BlockArray buffers, and has ConnectAllStrips join the strips with
 * repeated indices. m_Tags marks triangles already in a strip, while m_TryTags also marks those of
 * the current attempt. The result points into memory that the Stripifier owns.
 */
#include "Runtime/Meshes/Stripifier.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---- BlockArray

void BlockArray::Append(uint32_t value)
{
    // Blocks start at 4096 bytes and double, so their sizes stay multiples of four and no word is
    // split between two.
    if (m_Blocks.empty() || m_Blocks.back().size - m_Blocks.back().used < sizeof(uint32_t))
    {
        Block block;
        block.size = m_Blocks.empty() ? 4096 : m_Blocks.back().size * 2;
        block.bytes.reset(new uint8_t[block.size]);
        m_Blocks.push_back(std::move(block));
    }
    Block& block = m_Blocks.back();
    std::memcpy(block.bytes.get() + block.used, &value, sizeof(value));
    block.used += sizeof(value);
    ++m_WordCount;
}

uint32_t* BlockArray::Collapse()
{
    // At least one word is allocated, so an empty array still gives a valid pointer. The buffer
    // belongs to this object, and the next Collapse replaces it.
    m_Collapsed.reset(new uint32_t[std::max<size_t>(m_WordCount, 1)]);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_Collapsed.get());
    for (const Block& block : m_Blocks)
    {
        std::memcpy(out, block.bytes.get(), block.used);
        out += block.used;
    }
    return m_Collapsed.get();
}

// ---- AdjacentTriangle

uint8_t AdjacentTriangle::FindEdge(uint32_t a, uint32_t b) const
{
    // Edges are numbered 0 for vertices 0 and 1, 1 for 0 and 2, and 2 for 1 and 2; link is indexed
    // by the same numbers. Direction is ignored here.
    const uint32_t t0 = vertex[0], t1 = vertex[1], t2 = vertex[2];
    if ((t0 == a && t1 == b) || (t0 == b && t1 == a))
        return 0;
    if ((t0 == a && t2 == b) || (t0 == b && t2 == a))
        return 1;
    if ((t1 == a && t2 == b) || (t1 == b && t2 == a))
        return 2;
    return kNoEdge;
}

// kNoNeighbour doubles as the answer when a and b do not form an edge of this triangle.
uint32_t AdjacentTriangle::OppositeVertex(uint32_t a, uint32_t b) const
{
    switch (FindEdge(a, b))
    {
        case 0: return vertex[2];
        case 1: return vertex[1];
        case 2: return vertex[0];
        default: return kNoNeighbour;
    }
}

uint8_t AdjacentTriangle::FindDirectedEdge(uint32_t a, uint32_t b, bool reversed) const
{
    if (reversed)
        std::swap(a, b);
    // Follows the winding 0, 1, 2, 0. In triangle (5, 7, 9), 9 to 5 is edge 1, while 5 to 9 is
    // found only with reversed set.
    if (vertex[0] == a && vertex[1] == b)
        return 0;
    if (vertex[2] == a && vertex[0] == b)
        return 1;
    if (vertex[1] == a && vertex[2] == b)
        return 2;
    return kNoEdge;
}

// ---- TriangleAdjacency

void TriangleAdjacency::Clear()
{
    m_Triangles.clear();
    m_Edges.clear();
    m_Edges.shrink_to_fit();
    m_Built = false;
}

bool TriangleAdjacency::Build(uint32_t triangleCount, const uint32_t* indices32, const uint16_t* indices16)
{
    Clear();
    m_Triangles.resize(triangleCount);
    m_Edges.resize(size_t(triangleCount) * 3);
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        AdjacentTriangle& triangle = m_Triangles[t];
        for (int k = 0; k < 3; ++k)
        {
            triangle.vertex[k] = indices32 ? indices32[t * 3 + k] : indices16[t * 3 + k];
            triangle.link[k] = AdjacentTriangle::kNoNeighbour;
        }
        const uint32_t t0 = triangle.vertex[0], t1 = triangle.vertex[1], t2 = triangle.vertex[2];
        // The smaller vertex goes first, so two triangles that run along an edge in opposite
        // directions store the same pair.
        m_Edges[t * 3 + 0] = {std::min(t0, t1), std::max(t0, t1), t};
        m_Edges[t * 3 + 1] = {std::min(t0, t2), std::max(t0, t2), t};
        m_Edges[t * 3 + 2] = {std::min(t1, t2), std::max(t1, t2), t};
    }

    const size_t edgeCount = m_Edges.size();
    std::vector<uint32_t> keys(edgeCount);
    RadixSorter sorter;
    // Three passes, least important key first; each has to keep the earlier order among equal
    // keys. The ranks end up ordered by larger and then smaller vertex, which puts equal edges
    // side by side.
    for (size_t i = 0; i < edgeCount; ++i)
        keys[i] = m_Edges[i].triangle;
    sorter.Sort(keys.data(), edgeCount, true);
    for (size_t i = 0; i < edgeCount; ++i)
        keys[i] = m_Edges[i].smaller;
    sorter.Sort(keys.data(), edgeCount, true);
    for (size_t i = 0; i < edgeCount; ++i)
        keys[i] = m_Edges[i].larger;
    sorter.Sort(keys.data(), edgeCount, true);
    const uint32_t* order = sorter.GetRanks();

    bool ok = true;
    size_t run = 0;
    while (ok && run < edgeCount)
    {
        const AdjacencyEdge& first = m_Edges[order[run]];
        size_t end = run + 1;
        while (end < edgeCount && m_Edges[order[end]].smaller == first.smaller &&
               m_Edges[order[end]].larger == first.larger)
            ++end;
        // A link names a single neighbour, so an edge shared by three or more triangles fails the
        // whole build. A run of one is a border edge and keeps kNoNeighbour.
        if (end - run > 2)
            ok = false;
        else if (end - run == 2)
        {
            const uint32_t ta = first.triangle;
            const uint32_t tb = m_Edges[order[run + 1]].triangle;
            AdjacentTriangle& a = m_Triangles[ta];
            AdjacentTriangle& b = m_Triangles[tb];
            const uint8_t ea = a.FindEdge(first.smaller, first.larger);
            const uint8_t eb = b.FindEdge(first.smaller, first.larger);
            if (ea == AdjacentTriangle::kNoEdge || eb == AdjacentTriangle::kNoEdge)
                ok = false;
            else
            {
                // The low 30 bits hold the triangle and the top two its edge number: triangle 5 by
                // its edge 2 is 0x80000005.
                a.link[ea] = tb | (uint32_t(eb) << 30);
                b.link[eb] = ta | (uint32_t(ea) << 30);
            }
        }
        run = end;
    }
    m_Edges.clear();
    m_Edges.shrink_to_fit();
    if (!ok)
    {
        m_Triangles.clear();
        return false;
    }
    m_Built = true;
    return true;
}

// ---- Stripifier

bool Stripifier::Init(uint32_t triangleCount, const uint32_t* indices32, const uint16_t* indices16)
{
    // Frees the indices an earlier Compute handed out, so they must not be used from here on.
    m_StripLengths.reset();
    m_StripIndices.reset();
    m_SingleStrip.reset();
    m_Tags.clear();
    if (!indices32 && !indices16 && triangleCount)
        return false;
    // Links keep the triangle in 30 bits.
    if (triangleCount >= (1u << 30))
        return false;
    try
    {
        // If both index lists are given, the 32-bit one is read.
        return m_Adjacency.Build(triangleCount, indices32, indices16);
    }
    catch (const std::bad_alloc&)
    {
        m_Adjacency.Clear();
        return false;
    }
}

// Walks from triangle to triangle, writing one index for each after the first two, and returns the
// index count: n triangles give n + 2. It tags only m_TryTags, which the caller takes back.
uint32_t Stripifier::TrackStrip(uint32_t triangle, uint32_t oldest, uint32_t middle, uint32_t* indices,
                                uint32_t* triangles, bool reversed)
{
    uint32_t length = 2;
    *indices++ = oldest;
    *indices++ = middle;
    for (;;)
    {
        const AdjacentTriangle& current = m_Adjacency.GetTriangle(triangle);
        const uint32_t newest = current.OppositeVertex(oldest, middle);
        *indices++ = newest;
        ++length;
        *triangles++ = triangle;
        m_TryTags[triangle] = 1;
        // Winding alternates along a strip. For (0, 1, 2) and (2, 1, 3) the shared edge 1 to 2
        // must run backwards in the second triangle, giving 0, 1, 2, 3.
        reversed = !reversed;
        const uint8_t edge = current.FindEdge(middle, newest);
        if (edge == AdjacentTriangle::kNoEdge)
            break;
        const uint32_t link = current.link[edge];
        if (link == AdjacentTriangle::kNoNeighbour)
            break;
        const uint32_t neighbour = link & 0x3FFFFFFFu;
        // A tagged triangle is in a finished strip or already in this attempt, so the walk cannot
        // go round in circles.
        if (m_TryTags[neighbour])
            break;
        if (m_Adjacency.GetTriangle(neighbour).FindDirectedEdge(middle, newest, reversed) == AdjacentTriangle::kNoEdge)
            break;
        triangle = neighbour;
        oldest = middle;
        middle = newest;
    }
    return length;
}

uint32_t Stripifier::ComputeBestStrip(uint32_t start)
{
    const AdjacentTriangle& triangle = m_Adjacency.GetTriangle(start);
    // The three edges in the triangle's own winding direction, so each first walk begins
    // unreversed.
    const uint32_t starts[3][2] = {{triangle.vertex[0], triangle.vertex[1]},
                                   {triangle.vertex[2], triangle.vertex[0]},
                                   {triangle.vertex[1], triangle.vertex[2]}};
    uint32_t lengths[3], firstLengths[3];
    int best = 0;
    for (int j = 0; j < 3; ++j)
    {
        uint32_t* indices = m_TryIndices[j].data();
        uint32_t* triangles = m_TryTriangles[j].data();
        const uint32_t m = TrackStrip(start, starts[j][0], starts[j][1], indices, triangles, false);
        // Turned round, the first walk ends with the start triangle, so a second can grow from its
        // other side. That one rewrites the last three indices and the last triangle, hence the -
        // 3: walks of 5 and 4 indices join to 6.
        std::reverse(indices, indices + m);
        std::reverse(triangles, triangles + (m - 2));
        const uint32_t second = TrackStrip(start, indices[m - 3], indices[m - 2], indices + (m - 3),
                                           triangles + (m - 3), true);
        firstLengths[j] = m;
        lengths[j] = second + m - 3;
        // Each try starts from the global tags: take back what this one tagged.
        for (uint32_t k = 0; k < lengths[j] - 2; ++k)
            m_TryTags[triangles[k]] = m_Tags[triangles[k]];
        if (lengths[j] > lengths[best])
            best = j;
    }

    uint32_t length = lengths[best];
    const uint32_t covered = length - 2;
    std::vector<uint32_t>& strip = m_TryIndices[best];
    const uint32_t* triangles = m_TryTriangles[best].data();
    for (uint32_t k = 0; k < covered; ++k)
    {
        m_Tags[triangles[k]] = 1;
        m_TryTags[triangles[k]] = 1;
    }

    // A strip must start with a triangle of the right winding.
    bool repeatFirst = false;
    // After the turn the start triangle sits at position m - 3 with its winding flipped, which is
    // right only at an odd position. An odd m makes that position even.
    if (firstLengths[best] & 1)
    {
        // Swapping the middle pair flips the winding of the one or two triangles without adding an
        // index.
        if (length == 3 || length == 4)
            std::swap(strip[1], strip[2]);
        else
        {
            // Reversing flips the winding and moves the start triangle to position length - m. If
            // that is odd, as with length 6 and m = 5, a repeated first index shifts it to an even
            // one.
            std::reverse(strip.begin(), strip.begin() + length);
            repeatFirst = ((length - firstLengths[best]) & 1) != 0;
        }
    }
    if (repeatFirst)
        m_StripIndices->Append(strip[0]);
    for (uint32_t k = 0; k < length; ++k)
        m_StripIndices->Append(strip[k]);
    m_StripLengths->Append(length + (repeatFirst ? 1 : 0));
    return covered;
}

void Stripifier::ConnectAllStrips(StripifierResult& result)
{
    m_SingleStrip.reset(new BlockArray);
    m_JoinedLength = 0;
    const uint32_t* strip = result.indices;
    for (uint32_t s = 0; s < result.stripCount; ++s)
    {
        uint32_t length = result.lengths[s];
        if (s > 0)
        {
            // Strips lie back to back, so strip[-1] is the last index of the one before. Repeating
            // it and the next first index puts only triangles without area between the two.
            m_SingleStrip->Append(strip[-1]);
            m_SingleStrip->Append(strip[0]);
            m_JoinedLength += 2;
            // A strip must begin at an even position to keep its winding. Joining a b c and d e f
            // first gives a b c c d, five indices, so d is added once more before d e f.
            if (m_JoinedLength & 1)
            {
                // A strip that already opens with a repeated index drops it instead, which
                // corrects the winding with one index fewer.
                if (length >= 2 && strip[0] == strip[1])
                {
                    ++strip;
                    --length;
                }
                else
                {
                    m_SingleStrip->Append(strip[0]);
                    ++m_JoinedLength;
                }
            }
        }
        for (uint32_t k = 0; k < length; ++k)
            m_SingleStrip->Append(strip[k]);
        m_JoinedLength += length;
        strip += length;
    }
    result.stripCount = 1;
    m_TotalLength = m_JoinedLength;
    // Points at a member, so the result holds only while this object lives and until the next
    // Compute.
    result.lengths = &m_TotalLength;
    result.indices = m_SingleStrip->Collapse();
}

bool Stripifier::Compute(StripifierResult& result)
{
    result = StripifierResult();
    if (!m_Adjacency.IsBuilt())
        return false;
    const uint32_t count = m_Adjacency.GetTriangleCount();
    try
    {
        m_StripLengths.reset(new BlockArray);
        m_StripIndices.reset(new BlockArray);
        // Tags start afresh, so Compute can run again on the same adjacency.
        m_Tags.assign(count, 0);
        m_TryTags.assign(count, 0);
        for (int j = 0; j < 3; ++j)
        {
            m_TryIndices[j].assign(size_t(count) + 5, 0xFFFFFFFFu);
            m_TryTriangles[j].assign(size_t(count) + 2, 0xFFFFFFFFu);
        }
        std::vector<uint32_t> degrees(count);
        for (uint32_t t = 0; t < count; ++t)
            degrees[t] = static_cast<uint32_t>(m_Adjacency.GetTriangle(t).Degree());
        // order points at the sorter's ranks, so the sorter has to live through the loop below.
        RadixSorter sorter;
        const uint32_t* order = sorter.Sort(degrees.data(), count, false).GetRanks();

        uint32_t strips = 0;
        uint32_t total = 0;
        uint32_t scan = 0;
        // scan stays on a triangle after its strip is built; the next round finds it tagged and
        // moves on. Each strip covers at least its start, so the loop ends.
        while (total < count && scan < count)
        {
            const uint32_t start = order[scan];
            if (m_Tags[start])
            {
                ++scan;
                continue;
            }
            total += ComputeBestStrip(start);
            ++strips;
        }
        result.stripCount = strips;
        result.lengths = m_StripLengths->Collapse();
        result.indices = m_StripIndices->Collapse();
        ConnectAllStrips(result);
    }
    catch (const std::bad_alloc&)
    {
        // The result is emptied along with the buffers, so it keeps no pointer to freed memory.
        m_StripLengths.reset();
        m_StripIndices.reset();
        m_SingleStrip.reset();
        result = StripifierResult();
        return false;
    }
    // The per-try scratch is as large as the mesh: give it back now.
    for (int j = 0; j < 3; ++j)
    {
        std::vector<uint32_t>().swap(m_TryIndices[j]);
        std::vector<uint32_t>().swap(m_TryTriangles[j]);
    }
    return true;
}
