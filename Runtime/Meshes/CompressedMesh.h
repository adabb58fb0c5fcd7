#pragma once
// The quantised form of a mesh's vertices, indices and skin that meshes with a
// compression level of 1 to 3 are stored in ("m_CompressedMesh").

#include "Runtime/Meshes/PackedBitVector.h"

class Mesh;

class CompressedMesh
{
public:
    FloatPackedBitVector m_Vertices;
    FloatPackedBitVector m_UV;
    FloatPackedBitVector m_BindPoses;
    FloatPackedBitVector m_Normals;
    FloatPackedBitVector m_Tangents;
    IntPackedBitVector m_Weights;
    IntPackedBitVector m_NormalSigns;
    IntPackedBitVector m_TangentSigns;
    IntPackedBitVector m_BoneIndices;
    IntPackedBitVector m_Triangles;
    IntPackedBitVector m_Colors;

    // Levels above 3 compress as 3.
    void CompressMesh(const Mesh& mesh, int level);
    // Replaces the mesh's indices, vertices and, when stored, bind poses and
    // skin. A record whose vectors disagree with each other or with their bytes
    // changes nothing and returns false with the reason.
    bool DecompressMesh(Mesh& mesh, const char** reason) const;

    static const char* GetTypeString() { return "CompressedMesh"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_BindPoses, "m_BindPoses");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_NormalSigns, "m_NormalSigns");
        transfer.Transfer(m_TangentSigns, "m_TangentSigns");
        transfer.Transfer(m_BoneIndices, "m_BoneIndices");
        transfer.Transfer(m_Triangles, "m_Triangles");
        transfer.Transfer(m_Colors, "m_Colors");
    }
};
