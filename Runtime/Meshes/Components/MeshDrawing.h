#pragma once
// Drawing one sub-mesh of a mesh's shared buffer, for the renderers that
// draw meshes (components and one-frame renderers alike).

class ChannelAssignments;
class Mesh;

// The sub-mesh index within the mesh's sub-meshes (0 for a mesh without any).
int ClampSubMesh(const Mesh& mesh, int subsetIndex);
// Draws the sub-mesh (clamped) with the pass's channels; nothing without sub-meshes or buffer.
void DrawMeshRaw(const ChannelAssignments& channels, Mesh& mesh, int subsetIndex);
