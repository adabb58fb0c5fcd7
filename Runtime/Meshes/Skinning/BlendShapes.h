#pragma once
// Blend-shape channels of a mesh: lookups by index, name and name hash, and
// their weighted frames added to a copy of the vertices on the processor.

#include <cstdint>
#include <string>

struct BlendShapeData;
struct SkinMeshInfo;

// Entries below this weight (and at it) are not applied.
constexpr float kBlendShapeEpsilon = 0.0001f;

// "" when the index is not a channel's.
const char* GetBlendShapeChannelName(const BlendShapeData& data, int index);
// The first channel of exactly that name, or -1.
int GetBlendShapeChannelIndex(const BlendShapeData& data, const char* name);
int GetBlendShapeChannelIndexByHash(const BlendShapeData& data, uint32_t nameHash);

// Copies info's source vertices to destination and adds every channel's
// weighted frames (info.blendshapeWeights, one per channel from the first).
void ApplyBlendShapes(const SkinMeshInfo& info, uint8_t* destination);

// True when every frame's entries lie inside the vertex list, every entry
// moves a vertex below vertexCount and every channel's frames exist; else the
// reason.
bool AreBlendShapesWithinMesh(const BlendShapeData& data, uint32_t vertexCount, std::string* reason);
