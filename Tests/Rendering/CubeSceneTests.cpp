// The test scenes' cube stands in for the built-in one, in the tests and in
// the benchmarks' plain GL peers: a face wound the wrong way round is culled
// where it faces the camera and drawn where it faces away, so the picture is
// wrong and a peer drawing it sets up fewer triangles than the cubes it is
// measured against.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/Rendering/CubeScene.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Triangles whose right-handed turn points along their normals. The
// camera's view matrix flips handedness, so from outside these appear
// clockwise on screen: the device's front faces for an upright target.
int TurnedOutward(const std::vector<Vector3f>& positions, const std::vector<Vector3f>& normals,
                  const std::vector<uint32_t>& indices)
{
    int count = 0;
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
    {
        const Vector3f& a = positions[indices[i]];
        const Vector3f turn = Cross(positions[indices[i + 1]] - a, positions[indices[i + 2]] - a);
        if (Dot(turn, normals[indices[i]]) > 0.0f)
            ++count;
    }
    return count;
}

TEST(CubeSceneTest, TheTestCubeTurnsTheSameFacesOutAsTheBuiltinCube)
{
    StartRenderingScene();
    std::vector<Vector3f> positions, normals;
    std::vector<uint32_t> indices;
    CubeGeometry(positions, normals, indices);
    ASSERT_EQ(indices.size(), 36u);
    EXPECT_EQ(TurnedOutward(positions, normals, indices), 12);

    Mesh* builtin = databuilder::MakeBuiltinMesh("Cube.fbx");
    ASSERT_NE(builtin, nullptr);
    std::vector<Vector3f> builtinPositions(builtin->GetVertexCount()), builtinNormals(builtin->GetVertexCount());
    builtin->GetVertices(builtinPositions.data());
    builtin->GetNormals(builtinNormals.data());
    std::vector<uint32_t> builtinIndices;
    builtin->GetIndices(builtinIndices, 0);
    EXPECT_EQ(builtinIndices.size(), 36u);
    EXPECT_EQ(TurnedOutward(builtinPositions, builtinNormals, builtinIndices), 12);
    DestroyObjectImmediateChecked(builtin, true);
}
} // namespace
