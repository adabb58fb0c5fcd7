// One-frame mesh renderers on the real OpenGL device: what they keep of the
// arguments, a camera's own list drawn once and emptied (or kept for a second
// eye), a mesh destroyed before the draw, and the script's property block
// copied at the queueing.
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/Rendering/OpenGLCameraTest.h"

#include <array>
#include <string>
#include <vector>

namespace
{
// Fixture with a live OpenGL context, a flat red material and a cube. Objects listed in objects
// are destroyed after each test; a mesh that a test destroys itself must stay out of that list.
class IntermediateRendererGLTest : public OpenGLCameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // If the context cannot start, SetUp ends here and the test body is skipped, but TearDown
        // still runs; it then finds objects empty.
        ASSERT_TRUE(StartOpenGL());
        Shader* shader = NewSceneObject<Shader>();
        // No lighting, fog or culling, so a pixel covered by the cube is exactly full red and the
        // tests can compare with 255 and 0.
        shader->SetScriptChecked(EngineString("Shader \"Test/Red\" { SubShader { Pass { Cull Off Lighting Off "
                                              "Fog { Mode Off } Color (1, 0, 0, 1) } } }"),
                                 false);
        red = Material::CreateMaterial(shader, kHideAndDontSave);
        // The material comes before its shader, so TearDown, which walks the list from the front,
        // destroys the user before what it uses.
        objects = {red, shader};
        mesh = MakeCubeMesh();
        objects.push_back(mesh);
    }

    void TearDown() override
    {
        for (Object* object : objects)
            DestroyObjectImmediateChecked(object, true);
        // Render targets own OpenGL objects, so they have to go while the context still exists.
        ReleaseRenderTargets();
        CameraTest::TearDown();
        StopOpenGL();
    }

    // A camera drawing into a 16 x 16 texture, cleared to black.
    Camera& MakeTargetCamera()
    {
        // Three units in front of the origin and looking along +z, so the cube at the origin
        // covers the middle of the picture.
        Camera& camera = MakeCameraAt("eye", Vector3f(0, 0, -3));
        target = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 2, kRTFormatARGB32, 0, 0, 1);
        camera.SetTargetTexture(target);
        camera.SetClearFlags(kCameraClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
        return camera;
    }

    // Returns 255 where the cube was drawn and 0 where only the clear colour is left. The target
    // is made active first, since a render may have left another one bound. Needs MakeTargetCamera
    // to have run.
    int MiddleRed()
    {
        RenderTexture::SetActive(target);
        std::array<uint8_t, 4> pixel{};
        g_GL.ReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel[0];
    }

    Material* red = nullptr;
    Mesh* mesh = nullptr;
    RenderTexture* target = nullptr;
    std::vector<Object*> objects;
};

TEST_F(IntermediateRendererGLTest, ArgumentsOutOfRangeFallBackAndTheScaleSetsTheInverseScale)
{
    // Two submeshes make index 1 valid, while 5 and -1 stay out of range.
    mesh->SetSubMeshCount(2, false);
    IntermediateRenderers list;
    Matrix4x4f uniform, stretched;
    uniform.SetScale(Vector3f(2, 2, 2));
    stretched.SetScale(Vector3f(2, 1, 1));
    struct Case
    {
        const Matrix4x4f& matrix;
        int layer, subMesh;
        int storedLayer, storedSubMesh;
        // A uniform scale of 2 gives an inverse scale of 1 / 2 = 0.5. The stretched matrix has no
        // single scale and reports 1, as the identity does. Layers 40 and -1 fall back to 0, and
        // so do submeshes 5 and -1.
        float invScale;
    } cases[] = {
        {uniform, 40, 5, 0, 0, 0.5f},
        {stretched, 7, 1, 7, 1, 1.0f},
        {Matrix4x4f::identity, -1, -1, 0, 0, 1.0f},
    };
    for (const Case& c : cases)
    {
        MeshIntermediateRenderer* renderer =
            AddMeshIntermediateRenderer(c.matrix, mesh, red, c.layer, true, false, c.subMesh, &list);
        EXPECT_EQ(renderer->GetLayer(), c.storedLayer);
        EXPECT_EQ(renderer->GetSubsetIndex(0), c.storedSubMesh);
        EXPECT_FLOAT_EQ(renderer->GetTransformInfo().invScale, c.invScale);
        // The renderer keeps the material's instance ID rather than a pointer.
        EXPECT_EQ(renderer->GetMaterial(0), red->GetInstanceID());
        EXPECT_FALSE(renderer->GetReceiveShadows());
    }
    // The world bounds follow the matrix: the unit cube doubled.
    EXPECT_FLOAT_EQ(list.GetBounds(0).GetExtent().x, 1.0f);
    EXPECT_EQ(list.Size(), 3u);
    // The argument is how many renderers stay, counted from the front.
    list.Clear(1);
    EXPECT_EQ(list.Size(), 1u);
}

TEST_F(IntermediateRendererGLTest, ACamerasOwnDrawsShowOnceUnlessKeptAndAGoneMeshDrawsNothing)
{
    Camera& camera = MakeTargetCamera();
    IntermediateRenderers& own = camera.GetIntermediateRenderers();
    // Queued in the camera's own list, so no other camera would draw it.
    AddMeshIntermediateRenderer(Matrix4x4f::identity, mesh, red, 0, true, true, 0, &own);
    // The keep flag leaves the list filled after the render; the default flags used below draw it
    // once more and then empty it.
    ASSERT_TRUE(camera.StandaloneRender(kRenderFlagSetRenderTarget | kRenderFlagKeepIntermediateRenderers));
    EXPECT_EQ(MiddleRed(), 255);
    EXPECT_EQ(own.Size(), 1u) << "kept for a second eye";
    ASSERT_TRUE(camera.StandaloneRender());
    EXPECT_EQ(MiddleRed(), 255);
    EXPECT_EQ(own.Size(), 0u);
    ASSERT_TRUE(camera.StandaloneRender());
    // With nothing queued any more, the middle shows the black clear colour.
    EXPECT_EQ(MiddleRed(), 0);

    // Queued, then its mesh destroyed before the render: still listed, draws nothing.
    Mesh* doomed = MakeCubeMesh();
    MeshIntermediateRenderer* orphan =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, doomed, red, 0, true, true, 0, &own);
    DestroyObjectImmediateChecked(doomed, true);
    // Looked at before the render, because the render empties the list and the renderer goes with
    // it.
    EXPECT_EQ(orphan->GetMesh(), nullptr);
    ASSERT_TRUE(camera.StandaloneRender());
    EXPECT_EQ(MiddleRed(), 0);
}

TEST_F(IntermediateRendererGLTest, ARendererGoneBeforeItsMeshLeavesTheMeshsUsers)
{
    Mesh* shared = MakeCubeMesh();
    IntermediateRenderers list;
    MeshIntermediateRenderer* kept =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, shared, red, 0, true, true, 0, &list);
    AddMeshIntermediateRenderer(Matrix4x4f::identity, shared, red, 0, true, true, 0, &list);
    // Drops the second renderer while the mesh lives on. It has to remove itself from the mesh's
    // list of users, or the mesh would later notify freed memory.
    list.Clear(1);
    // Both notices reach only the renderer still listed (a freed one would be touched here).
    shared->SetBounds(AABB(Vector3f(0, 0, 0), Vector3f(2, 2, 2)));
    EXPECT_EQ(kept->GetMesh(), shared);
    DestroyObjectImmediateChecked(shared, true);
    // Destroying the mesh clears the pointer in the renderer that still uses it.
    EXPECT_EQ(kept->GetMesh(), nullptr);
    list.Clear(0);
}

TEST_F(IntermediateRendererGLTest, TheQueuedDrawKeepsTheBlockAsItWasWhenQueued)
{
    IntermediateRenderers list;
    MaterialPropertyBlock block;
    const float first[4] = {1, 0, 0, 1};
    block.SetVector(1, first);
    MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(Matrix4x4f::identity, mesh, red, 0, true, true, 0, &list);
    // The block is copied here, so later changes to the caller's block must not reach the queued
    // draw.
    renderer->SetPropertyBlock(block);
    const uint32_t hash = renderer->GetCustomPropertiesHash();
    EXPECT_NE(hash, 0u);
    const float second[4] = {0, 1, 0, 1};
    block.SetVector(1, second);
    // A different address shows that the renderer holds a block of its own.
    EXPECT_NE(renderer->GetCustomProperties(), &block);
    EXPECT_EQ(renderer->GetCustomPropertiesHash(), hash);
    // The cached hash alone would prove little, since it could simply be stale. Computing it again
    // from the held block shows that the values are still the first ones.
    renderer->UpdateCustomPropertiesHash();
    EXPECT_EQ(renderer->GetCustomPropertiesHash(), hash);
}
} // namespace
