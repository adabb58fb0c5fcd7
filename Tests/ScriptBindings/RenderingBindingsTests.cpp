// Renderers, materials, shaders and property blocks driven by scripts, on the
// null device: what scripts read back and what the engine logs.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/OcclusionPortal.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/LastPassState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class RenderingBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        CreateTemporaryRenderTexturePool();
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        DestroyAllHierarchies();
        GetTemporaryRenderTexturePool().ReleaseAll();
        // The assets the scripts made.
        DestroyObjectsOfClasses({ClassID(Material), ClassID(Shader), ClassID(Mesh), ClassID(Texture)});
        GetLastPassState().Clear();
        DestroyTemporaryRenderTexturePool();
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "RenderingCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    GfxDeviceNull device;
};
} // namespace

TEST_F(RenderingBindings, PropertyBlocksSetAddReadAndRefuse)
{
    // The vector stays when a float of its name is set; the first of two added
    // floats is read; missing names read zero and identity; a destroyed block
    // raises, but a null texture is refused before the block is looked at.
    EXPECT_EQ(Call("PropertyBlocks"),
              "2 1 0 True True 0 none NullReferenceException:GetRef");
    EXPECT_EQ(CountLogged("The material property is different from already stored property."), 1);
    EXPECT_EQ(CountLogged("Invalid argument for SetTexture()"), 2);
}

TEST_F(RenderingBindings, RenderersSlotsLightmapsBlocksAndSorting)
{
    EXPECT_EQ(Call("Renderers"),
              "3 True True 1  (Instance) True NullReferenceException:material array is null -1 7 1 0 "
              "NullReferenceException:dest property block is null 0 [] 0");
    EXPECT_EQ(CountLogged("Lightmap index must be less than 256"), 1);
}

TEST_F(RenderingBindings, RenderBeforeAnySetPassDrawsNothing)
{
    EXPECT_EQ(Call("RenderWithoutSetPass"), "rendered");
    EXPECT_EQ(CountLogged("Render requires material.SetPass before!"), 1);
}

TEST_F(RenderingBindings, MaterialsAndShadersFromScripts)
{
    EXPECT_EQ(Call("Shaders"), "Test/Tint 2 True High none 4 0 3 False False 3000 True 0 GLOW_ON A,B True "
                               "2147483647 0 NullReferenceException");
    EXPECT_TRUE(LogContains("Trying to access pass 2, but material 'Test/Tint' subshader (0) has only 2 valid passes."));
    EXPECT_TRUE(LogContains("Trying to access pass -1, but material 'Test/Tint' subshader (0) has only 2 valid passes."));
    EXPECT_EQ(CountLogged("Trying to copy properties from null material."), 1);
    EXPECT_EQ(CountLogged("SetGlobalTextureMatrixName: Invalid empty matrixName"), 1);
    EXPECT_EQ(CountLogged("SetGlobalTextureMatrixName: Invalid empty propertyName"), 1);
}

TEST_F(RenderingBindings, AGlobalKeywordPastTheSixtyFourthChangesNothing)
{
    EXPECT_EQ(Call("GlobalKeywords"), "done");
    const uint64_t mask = GetGlobalShaderKeywords().GetMask();
    EXPECT_EQ(Call("OneMoreKeyword"), "done");
    EXPECT_EQ(GetGlobalShaderKeywords().GetMask(), mask);
}

TEST_F(RenderingBindings, MeshesFromScriptsUnderTheReadabilityRule)
{
    // Channels read back element for element; a missing channel is an empty
    // array; after UploadMeshData(true) the data is refused but the mesh keeps
    // its vertex count; a filter's own mesh is made once.
    EXPECT_EQ(Call("Meshes"),
              "[(0.0, 0.0, 0.0) (1.0, 0.0, 0.0) (1.0, 1.0, 0.0) (0.0, 1.0, 0.0)] "
              "[(0.0, 0.0) (1.0, 0.0) (1.0, 1.0) (0.0, 1.0)] [0 1 2 0 2 3] 0 0 (1.0, 1.0, 0.0) (0.0, 0.0, 1.0) "
              "1 Triangles Triangles Lines [0 1 1 2] 0 255 0 False 0 0 4 4 Rock Instance True True");
    EXPECT_EQ(CountLogged("Mesh.normals is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."), 1);
    EXPECT_EQ(CountLogged("subMeshCount can't be set to negative value"), 1);
    EXPECT_EQ(CountLogged("Failed getting topology. Submesh index is out of bounds."), 1);
    EXPECT_EQ(CountLogged("Failed getting triangles. Submesh topology is lines or points."), 1);
    EXPECT_EQ(CountLogged("Not allowed to access vertices on mesh 'Quad'"), 2);
    EXPECT_EQ(CountLogged("Not allowed to access triangles on mesh 'Quad'"), 1);
}

TEST_F(RenderingBindings, StripsCombinedMeshesAndStaticBatches)
{
    // A strip set is kept as its triangles and read back as one strip;
    // combining places each instance by its matrix, one sub-mesh each without
    // merging, and refuses the target among its inputs, leaving it whole.
    EXPECT_EQ(Call("StripsAndCombining"), "[0 1 2 2 1 3] [3 2 1 0] 8 12 (3.0, 0.0, 0.0) 1.5 True True 2 8");
    EXPECT_EQ(CountLogged("Cannot combine into a mesh that is also in the CombineInstances input: Target"), 1);
    // Every renderer under the root draws its part of one batch mesh, which
    // went to the device and is no longer readable.
    EXPECT_EQ(Call("StaticBatching"),
              "Combined Mesh (root: Root) False 12 3 True:True:True True:True:True True:True:True");
}

TEST_F(RenderingBindings, BlendShapeChannelsByIndexAndName)
{
    Mesh* faces = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    faces->Reset();
    faces->SetName("Faces");
    for (const char* name : {"Smile", "Blink", "Smile"})
    {
        MeshBlendShapeChannel channel;
        channel.name.Assign(name, kMemGeometry);
        faces->GetBlendShapeData().channels.push_back(channel);
    }
    faces->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(Call("BlendShapes"),
              "3 Blink 0 -1 0 Blend shape data index out of range. Blend shape data index out of range.");
}

// The null device has no render targets: textures are described and pooled,
// but never created, and activating one leaves the screen active. The player
// test on OpenGL creates and activates them.
TEST_F(RenderingBindings, RenderTexturesDescriptionAndPoolWithoutRenderTargets)
{
    EXPECT_EQ(Call("RenderTextures"), "64x32 16 True ARGB32 False 24 0 1 False False 128 True 16 24 False True False 0 False");
    EXPECT_EQ(CountLogged("Invalid antiAliasing value (must be 1, 2, 4 or 8)"), 1);
}

TEST_F(RenderingBindings, ComponentShortcutsAndTheirGameObject)
{
    EXPECT_EQ(Call("Components"), "True True True True undeclared");

    // A component that belongs to no game object.
    Object* light = Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault);
    light->Reset();
    light->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    void* arguments[] = {Scripting::ScriptingWrapperFor(light)};
    MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "RenderingCalls", "DetachedComponent", arguments, 1);
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str(),
              std::string("ZarvoException:The component is not attached to any game object! True"));
    DestroyOneObject(light);
}

TEST_F(RenderingBindings, HandheldInputAndFurtherDisplaysAnswerNeutrally)
{
    EXPECT_EQ(Call("InputAndDisplay"), "ZarvoException:Index out of bounds. ZarvoException:Index out of bounds. 0 0 1");
}

namespace
{
class OcclusionBindings : public RenderingBindings
{
protected:
    std::string Occlusion(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "OcclusionCalls", method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
};
} // namespace

TEST_F(OcclusionBindings, FrustumPlanesTestBoxesAroundBehindAndAcrossThem)
{
    // Around the camera, behind it, across its right plane, beyond it, no planes;
    // forty planes, the last rejecting; the near plane's distance; five planes refused.
    EXPECT_EQ(Occlusion("Planes"), "6 TFTFT TF 1.0 ArgumentException");
}

TEST_F(OcclusionBindings, AreasKeepTheirBoxAndPortalsTheirFlag)
{
    EXPECT_EQ(Occlusion("Area"), "(1.0, 2.0, 3.0) (4.0, 5.0, 6.0)");

    // A portal on a game object that was never activated.
    auto* door = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    door->Reset();
    door->SetName("Door");
    auto* portal = static_cast<OcclusionPortal*>(
        Object::CreateByClassID(ClassID(OcclusionPortal), 0, kMemBaseObject, kCreateObjectDefault));
    portal->Reset();
    door->AttachComponent(*portal);
    void* arguments[] = {Scripting::ScriptingWrapperFor(portal)};
    EXPECT_EQ(Occlusion("ClosePortal", arguments, 1), "False");
    EXPECT_FALSE(portal->GetStoredOpen());
    EXPECT_TRUE(portal->GetOpen()) << "an inactive portal stays open in the renderer scene";

    ScriptingObjectPtr gone = Scripting::ScriptingWrapperFor(portal);
    DestroyObjectImmediateChecked(door, false);
    void* destroyed[] = {gone};
    EXPECT_EQ(Occlusion("DestroyedPortal", destroyed, 1), "NullReferenceException");
}
