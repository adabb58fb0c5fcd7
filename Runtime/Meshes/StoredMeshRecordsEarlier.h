/*
 * Describes older mesh records field by field, so that one Transfer template serves whichever
 * transfer object is passed in. The records nest: StoredLOD holds StoredLODMesh entries, which
 * hold StoredFace entries, and each level hands its lists to the transfer object; StoredTangent
 * stands alone. The names and order given in Transfer describe the stored form, so they must not
 * follow a mere renaming or reshuffling of members.
 */
#pragma once
// The records meshes of versions 1 and 2 kept their geometry in: triangles in
// level-of-detail records, normals and tangents in one list. Loading upgrades
// them; tests write them to build such files.

#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct StoredFace
{
    uint16_t v1 = 0, v2 = 0, v3 = 0;
    static const char* GetTypeString() { return "Face"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Three 16-bit indices.
    static constexpr size_t MinimumStreamedSize() { return 6; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(v1, "v1");
        transfer.Transfer(v2, "v2");
        transfer.Transfer(v3, "v3");
    }
};

struct StoredLODMesh
{
    std::vector<StoredFace> faces;
    std::vector<uint16_t> strips;
    // Stored as a field of its own; nothing here ties it to the two lists.
    int triangleCount = 0;
    static const char* GetTypeString() { return "MeshData"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Matches four bytes for the count of each empty list and four for triangleCount.
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(faces, "faces");
        transfer.Transfer(strips, "strips");
        transfer.Transfer(triangleCount, "triangleCount");
    }
};

struct StoredLOD
{
    std::vector<StoredLODMesh> meshData;
    static const char* GetTypeString() { return "LOD"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The stored name differs from the member's.
        transfer.Transfer(meshData, "m_MeshData");
    }
};

struct StoredTangent
{
    Vector3f normal;
    Vector3f tangent;
    float handedness = 0.0f;
    static const char* GetTypeString() { return "Tangent"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Seven floats of four bytes each.
    static constexpr size_t MinimumStreamedSize() { return 28; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(normal, "normal");
        transfer.Transfer(tangent, "tangent");
        transfer.Transfer(handedness, "handedness");
    }
};
