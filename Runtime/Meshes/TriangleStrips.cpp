/*
 * Unrolls triangle strips into plain triangle lists for 16-bit and 32-bit indices, and builds a
 * strip from a list through Stripifier. The public overloads forward to shared templates, in which
 * counting and emitting apply the same degenerate test, so a buffer sized by one fits what the
 * other writes. No state is kept between calls.
 */
#include "Runtime/Meshes/TriangleStrips.h"

#include "Runtime/Meshes/Stripifier.h"

#include <cstddef>

namespace
{
template <class T>
int CountTriangles(const T* strip, int indexCount)
{
    int count = 0;
    // Comparing i + 2 with the signed count makes strips of fewer than three indices yield 0.
    for (int i = 0; i + 2 < indexCount; ++i)
    {
        const T a = strip[i], b = strip[i + 1], c = strip[i + 2];
        if (a != b && a != c && b != c)
            ++count;
    }
    return count;
}

template <class In, class Out>
Out* DestripifyStrip(const In* strip, int indexCount, Out* triangles)
{
    for (int i = 0; i + 2 < indexCount; ++i)
    {
        const In a = strip[i], b = strip[i + 1], c = strip[i + 2];
        if (a == b || a == c || b == c)
            continue;
        // Parity follows the position in the strip, not the number of triangles emitted, so
        // skipped degenerates still count. For the strip 0 1 2 3, i = 1 emits 2 1 3.
        const bool odd = (i & 1) != 0;
        *triangles++ = static_cast<Out>(odd ? b : a);
        *triangles++ = static_cast<Out>(odd ? a : b);
        *triangles++ = static_cast<Out>(c);
    }
    return triangles;
}

template <class In, class Out>
void Append(const In* strip, int indexCount, std::vector<Out>& triangles)
{
    const size_t start = triangles.size();
    // Growing first makes room for the raw writes below. The strip must not lie inside this
    // vector, since resize may move its storage.
    triangles.resize(start + 3 * static_cast<size_t>(CountTriangles(strip, indexCount)));
    DestripifyStrip(strip, indexCount, triangles.data() + start);
}
} // namespace

int CountTrianglesInStrip(const uint16_t* strip, int indexCount)
{
    return CountTriangles(strip, indexCount);
}

int CountTrianglesInStrip(const uint32_t* strip, int indexCount)
{
    return CountTriangles(strip, indexCount);
}

uint16_t* Destripify(const uint16_t* strip, int indexCount, uint16_t* triangles)
{
    return DestripifyStrip(strip, indexCount, triangles);
}

uint32_t* Destripify(const uint16_t* strip, int indexCount, uint32_t* triangles)
{
    return DestripifyStrip(strip, indexCount, triangles);
}

uint32_t* Destripify(const uint32_t* strip, int indexCount, uint32_t* triangles)
{
    return DestripifyStrip(strip, indexCount, triangles);
}

void AppendDestripified(const uint16_t* strip, int indexCount, std::vector<uint16_t>& triangles)
{
    Append(strip, indexCount, triangles);
}

void AppendDestripified(const uint16_t* strip, int indexCount, std::vector<uint32_t>& triangles)
{
    Append(strip, indexCount, triangles);
}

void AppendDestripified(const uint32_t* strip, int indexCount, std::vector<uint32_t>& triangles)
{
    Append(strip, indexCount, triangles);
}

bool Stripify(const uint32_t* triangles, int indexCount, std::vector<uint32_t>& strip)
{
    strip.clear();
    if (indexCount < 3 || !triangles)
        return false;
    Stripifier stripifier;
    if (!stripifier.Init(static_cast<uint32_t>(indexCount / 3), triangles, nullptr))
        return false;
    StripifierResult result;
    if (!stripifier.Compute(result) || result.stripCount != 1)
        return false;
    // The result points into blocks owned by the local stripifier, so the indices are copied out
    // before it is destroyed.
    std::vector<uint32_t> exact;
    exact.reserve(result.lengths[0]);
    exact.assign(result.indices, result.indices + result.lengths[0]);
    strip.swap(exact);
    return true;
}

void StripToTriangleList(const uint32_t* strip, int indexCount, std::vector<uint32_t>& out)
{
    out.clear();
    if (strip)
        AppendDestripified(strip, indexCount, out);
}

void TriangleListToStrip(const uint32_t* triangles, int indexCount, std::vector<uint32_t>& out)
{
    Stripify(triangles, indexCount, out);
}
