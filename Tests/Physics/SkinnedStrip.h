#pragma once
// A square strip of side x side vertices, spacing apart, hanging below its
// root in the XY plane (centred on x, facing -z through +z normals), every
// vertex wholly on bone 0 with an identity bind pose: what skinned cloth is
// built on in the tests and the benchmark. With duplicateFirst the first
// vertex comes once more at the end (welded to it), named by the first
// triangle in its place.

#include "Runtime/Meshes/Mesh.h"

#include <cstdint>
#include <vector>

inline Mesh* NewSkinnedStrip(int side, float spacing, bool duplicateFirst = false)
{
    std::vector<Vector3f> points, normals;
    std::vector<Vector4f> tangents;
    std::vector<uint32_t> triangles;
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column)
            points.emplace_back((column - (side - 1) / 2.0f) * spacing, -row * spacing, 0);
    if (duplicateFirst)
        points.push_back(points[0]);
    normals.assign(points.size(), Vector3f(0, 0, 1));
    tangents.assign(points.size(), Vector4f(1, 0, 0, -1));
    for (int row = 0; row + 1 < side; ++row)
        for (int column = 0; column + 1 < side; ++column)
        {
            const uint32_t a = row * side + column, b = a + 1, c = a + side, d = a + side + 1;
            triangles.insert(triangles.end(), {a, b, c, b, d, c});
        }
    if (duplicateFirst)
        triangles[0] = uint32_t(points.size() - 1);
    auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    mesh->SetVertices(points.data(), uint32_t(points.size()));
    mesh->SetNormals(normals.data(), uint32_t(normals.size()));
    mesh->SetTangents(tangents.data(), uint32_t(tangents.size()));
    mesh->SetTriangles(triangles.data(), uint32_t(triangles.size()), 0);
    Matrix4x4f pose;
    pose.SetIdentity();
    mesh->SetBindposes(&pose, 1);
    std::vector<BoneInfluence> influences(points.size());
    for (BoneInfluence& influence : influences)
        influence.weight[0] = 1.0f;
    mesh->SetBoneWeights(influences.data(), int(influences.size()));
    mesh->RecalculateBounds();
    return mesh;
}
