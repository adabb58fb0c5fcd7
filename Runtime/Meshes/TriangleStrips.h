#pragma once
// Triangle strips to triangle lists. Triangle i of a strip is (s[i], s[i+1],
// s[i+2]); degenerate ones (two equal indices) only join runs and are never
// emitted; odd triangles are flipped so all keep the first one's winding.

#include <cstdint>
#include <vector>

int CountTrianglesInStrip(const uint16_t* strip, int indexCount);
int CountTrianglesInStrip(const uint32_t* strip, int indexCount);

// Each returns the end of what it wrote; the output holds 3 x the count above.
uint16_t* Destripify(const uint16_t* strip, int indexCount, uint16_t* triangles);
uint32_t* Destripify(const uint16_t* strip, int indexCount, uint32_t* triangles);
uint32_t* Destripify(const uint32_t* strip, int indexCount, uint32_t* triangles);

// Appends the triangles after the vector's present content.
void AppendDestripified(const uint16_t* strip, int indexCount, std::vector<uint16_t>& triangles);
void AppendDestripified(const uint16_t* strip, int indexCount, std::vector<uint32_t>& triangles);
void AppendDestripified(const uint32_t* strip, int indexCount, std::vector<uint32_t>& triangles);

// One strip covering every triangle of a 32-bit list (indices beyond a whole
// triangle are ignored), each keeping its winding; false for an empty list,
// an edge shared by more than two triangles, or when one strip cannot be made.
bool Stripify(const uint32_t* triangles, int indexCount, std::vector<uint32_t>& strip);

// The forms scripts see: a strip's triangle list (replacing out), and one
// strip for a triangle list (out left empty when there is none).
void StripToTriangleList(const uint32_t* strip, int indexCount, std::vector<uint32_t>& out);
void TriangleListToStrip(const uint32_t* triangles, int indexCount, std::vector<uint32_t>& out);
