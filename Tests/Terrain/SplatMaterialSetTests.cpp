/*
 * Checks how a material set turns the layers of a terrain into one material for each pass of four
 * layers, plus one for the base map. The fixture parses small shaders from text and registers them
 * in a script mapper, where the set can find them by name. A test maps its shaders, fills the
 * splat database, builds a set on the data and inspects what the acquire calls return. The shaders
 * are mapped before the first acquire, because a set that cannot find them falls back to Diffuse.
 * Several tests acquire again to see what is reused and which messages are repeated.
 */
#include "Runtime/Terrain/SplatMaterialSet.h"

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Terrain/TerrainTestSupport.h"
#include "Tests/TestSupport/LogCapture.h"

#include <string>

namespace
{
// Shared by the splat shaders and the plain template shader, so a slot that stays empty on the
// plain one is due to its missing SplatCount tag and not to a missing property.
const char* const kSplatProperties = "  Properties {\n"
                                     "    _Control (\"Control\", 2D) = \"red\" { }\n"
                                     "    _Splat0 (\"L0\", 2D) = \"white\" { }\n"
                                     "    _Splat1 (\"L1\", 2D) = \"white\" { }\n"
                                     "    _Splat2 (\"L2\", 2D) = \"white\" { }\n"
                                     "    _Splat3 (\"L3\", 2D) = \"white\" { }\n"
                                     "    _MainTex (\"Base\", 2D) = \"white\" { }\n"
                                     "    _Color (\"Color\", Color) = (1, 1, 1, 1)\n"
                                     "  }\n";

// The SplatCount tag of 4 gives a pass its four layer slots. The tail lands after the SubShader
// but inside the braces of the Shader, where Dependency lines belong.
std::string SplatShader(const char* name, const char* queue, const char* tail)
{
    return std::string("Shader \"") + name + "\" {\n" + kSplatProperties +
           "  SubShader { Tags { \"SplatCount\" = \"4\" \"Queue\" = \"" + queue + "\" } Pass { Color (1, 1, 1, 1) } }\n" +
           tail + "}\n";
}
} // namespace

class SplatMaterialSetTest : public TerrainTest
{
protected:
    // The slot is emptied first, so that it never points to a destroyed mapper. The objects then
    // go in reverse order of creation, so a material made from a mapped shader is destroyed before
    // that shader.
    void TearDown() override
    {
        SetManagerInSlot(kManagerSlotScriptMapper, nullptr);
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyOneObject(*it);
        TerrainTest::TearDown();
    }

    // Creates the mapper on first use and puts it into its global slot. It is listed in m_Objects
    // as well, so TearDown destroys it and the next test starts with an empty slot.
    ScriptMapper& Mapper()
    {
        if (!GetScriptMapper())
        {
            Object* mapper = Object::CreateByClassID(ClassID(ScriptMapper), 0, kMemManager, kCreateObjectDefault);
            m_Objects.push_back(mapper);
            SetManagerInSlot(kManagerSlotScriptMapper, static_cast<ScriptMapper*>(mapper));
        }
        return *GetScriptMapper();
    }

    Shader* MapShader(const std::string& text)
    {
        auto* shader =
            static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(shader);
        shader->SetScript(EngineString(text.c_str()));
        // Registered only after SetScript, because the name it is registered under comes from the
        // parsed text.
        Mapper().AddShader(shader, shader->GetParsedName().c_str());
        return shader;
    }

    // The three terrain shaders of the built-in resources, as far as the set reads them.
    void MapTerrainShaders()
    {
        diffuse = MapShader("Shader \"Diffuse\" { Properties { _MainTex (\"Base\", 2D) = \"white\" { } "
                            "_Color (\"Color\", Color) = (1, 1, 1, 1) } SubShader { Pass { Color (1, 1, 1, 1) } } }");
        addPass = MapShader(SplatShader("Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Geometry-99", ""));
        // Geometry is queue 2000, so this shader asks for 1900 and the add pass for 1901. The
        // Dependency lines name the shaders that the set reports as its add pass and base map
        // shaders.
        firstPass = MapShader(SplatShader("Nature/Terrain/Diffuse", "Geometry-100",
                                          "  Dependency \"AddPassShader\" = \"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass\"\n"
                                          "  Dependency \"BaseMapShader\" = \"Diffuse\"\n"));
    }

    // The pixels are left unset, as the tests only compare which texture is bound.
    Texture2D* NewTexture()
    {
        auto* texture =
            static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(4, 4, kTexFormatRGBA32, 0);
        Keep(*texture);
        return texture;
    }

    // Each layer gets a texture of its own, so a layer bound to the wrong slot is noticed. If a
    // list is passed, the textures are appended to it in layer order.
    void SetLayers(TerrainData& data, int count, std::vector<Texture2D*>* textures = nullptr)
    {
        std::vector<SplatPrototype> layers(count);
        for (SplatPrototype& layer : layers)
        {
            Texture2D* texture = NewTexture();
            layer.texture.SetInstanceID(texture->GetInstanceID());
            if (textures)
                textures->push_back(texture);
        }
        data.GetSplatDatabase().SetSplatPrototypes(layers);
    }

    // These three stay null until MapTerrainShaders runs or a test sets one itself.
    Shader* diffuse = nullptr;
    Shader* firstPass = nullptr;
    Shader* addPass = nullptr;
    // Objects the fixture must destroy, in order of creation; TearDown walks the list backwards.
    std::vector<Object*> m_Objects;
};

TEST_F(SplatMaterialSetTest, SixLayersMakeTwoPassesOfFourAndTwo)
{
    MapTerrainShaders();
    TerrainData* data = NewData();
    std::vector<Texture2D*> textures;
    SetLayers(*data, 6, &textures);
    SplatMaterialSet set(*data);
    int passes = 0;
    Material* const* materials = set.AcquirePassMaterials(nullptr, &passes);
    ASSERT_EQ(passes, 2);
    EXPECT_EQ(set.GetFirstPassShader(), firstPass);
    EXPECT_EQ(set.GetAddPassShader(), addPass);
    EXPECT_EQ(set.GetBaseMapShader(), diffuse);
    const FastPropertyName control("_Control");
    const FastPropertyName splat[4] = {FastPropertyName("_Splat0"), FastPropertyName("_Splat1"),
                                       FastPropertyName("_Splat2"), FastPropertyName("_Splat3")};
    SplatDatabase& splats = data->GetSplatDatabase();
    // Pass k takes alpha texture k and the layers from k * 4 on, so layers 4 and 5 land in slots 0
    // and 1 of the second pass.
    EXPECT_EQ(materials[0]->GetTexture(control), splats.GetAlphamapTexture(0));
    EXPECT_EQ(materials[1]->GetTexture(control), splats.GetAlphamapTexture(1));
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(materials[0]->GetTexture(splat[j]), textures[j]) << j;
    EXPECT_EQ(materials[1]->GetTexture(splat[0]), textures[4]);
    EXPECT_EQ(materials[1]->GetTexture(splat[1]), textures[5]);
    // The last pass's spare slots keep what the material holds.
    Texture2D* mark = NewTexture();
    materials[1]->SetTexture(splat[2], mark);
    // With the same template the same materials are filled again, but only in slots that have a
    // layer. Slot 2 of the second pass would need a layer 6, so the mark survives.
    set.AcquirePassMaterials(nullptr, &passes);
    EXPECT_EQ(materials[1]->GetTexture(splat[2]), mark);
    EXPECT_EQ(materials[0]->GetTexture(FastPropertyName("_MainTex")), splats.GetBaseMap());
    // The queue is that of the pass's shader plus the index of the pass, 1900 + 0 and 1901 + 1,
    // which keeps the passes in order.
    EXPECT_EQ(materials[0]->GetCustomRenderQueue(), 1900);
    EXPECT_EQ(materials[1]->GetCustomRenderQueue(), 1901 + 1);
    EXPECT_EQ(materials[0]->GetHideFlags(), kHideAndDontSave);
}

TEST_F(SplatMaterialSetTest, TilingBecomesTextureScaleAndOffset)
{
    MapTerrainShaders();
    TerrainData* data = NewData(33, Vector3f(600, 100, 600));
    std::vector<SplatPrototype> layers(1);
    layers[0].texture.SetInstanceID(NewTexture()->GetInstanceID());
    layers[0].tileSize = Vector2f(15, 15);
    layers[0].tileOffset = Vector2f(3, 0);
    data->GetSplatDatabase().SetSplatPrototypes(layers);
    SplatMaterialSet set(*data);
    int passes = 0;
    Material* pass = set.AcquirePassMaterials(nullptr, &passes)[0];
    ASSERT_EQ(passes, 1);
    const FastPropertyName splat0("_Splat0");
    // The scale is terrain size over tile size, 600 / 15 = 40, and the offset is tile offset over
    // tile size, 3 / 15 = 0.2.
    EXPECT_FLOAT_EQ(pass->GetTextureScale(splat0).x, 40.0f);
    EXPECT_FLOAT_EQ(pass->GetTextureScale(splat0).y, 40.0f);
    EXPECT_FLOAT_EQ(pass->GetTextureOffset(splat0).x, 0.2f);
    EXPECT_FLOAT_EQ(pass->GetTextureOffset(splat0).y, 0.0f);
}

TEST_F(SplatMaterialSetTest, TemplateWithoutSplatCountGivesOnePassWithoutLayers)
{
    MapTerrainShaders();
    Shader* plain = MapShader(std::string("Shader \"Custom/Ground\" {\n") + kSplatProperties +
                              "  SubShader { Pass { Color (1, 1, 1, 1) } }\n}\n");
    Material* custom = Material::CreateMaterial(plain, kHideAndDontSave);
    m_Objects.push_back(custom);
    custom->SetColor(FastPropertyName("_Color"), ColorRGBAf(0.5f, 0.25f, 1, 1));
    TerrainData* data = NewData();
    SetLayers(*data, 6);
    SplatMaterialSet set(*data);
    int passes = 0;
    Material* pass = set.AcquirePassMaterials(custom, &passes)[0];
    // Without a SplatCount tag there are no layer slots to fill, so six layers still make one
    // pass. Its material carries over the template's colour and gets the base map.
    ASSERT_EQ(passes, 1);
    EXPECT_EQ(pass->GetShader(), plain);
    EXPECT_FLOAT_EQ(pass->GetColor(FastPropertyName("_Color")).g, 0.25f);
    EXPECT_EQ(pass->GetTexture(FastPropertyName("_MainTex")), data->GetSplatDatabase().GetBaseMap());
    EXPECT_EQ(pass->GetTexture(FastPropertyName("_Control")), nullptr);
    EXPECT_EQ(pass->GetTexture(FastPropertyName("_Splat0")), nullptr);
    // The template's shader has no dependencies: the defaults stand in.
    EXPECT_EQ(set.GetAddPassShader(), addPass);
    EXPECT_EQ(set.GetBaseMapShader(), diffuse);
}

TEST_F(SplatMaterialSetTest, SwitchingTemplateRecreatesEveryMaterial)
{
    MapTerrainShaders();
    // The template uses the splat shader itself, so five layers make two passes with it as well as
    // without it, and the lambda below can read materials[1] in both cases.
    Material* custom = Material::CreateMaterial(firstPass, kHideAndDontSave);
    m_Objects.push_back(custom);
    TerrainData* data = NewData();
    SetLayers(*data, 5);
    SplatMaterialSet set(*data);
    int passes = 0;
    // IDs are compared and not pointers, because a new material may get the address of a destroyed
    // one.
    auto ids = [&](Material* templateMaterial) {
        Material* const* materials = set.AcquirePassMaterials(templateMaterial, &passes);
        Material* base = set.AcquireBaseMapMaterial(templateMaterial);
        return std::vector<InstanceID>{materials[0]->GetInstanceID(), materials[1]->GetInstanceID(),
                                       base->GetInstanceID()};
    };
    const std::vector<InstanceID> none = ids(nullptr);
    EXPECT_EQ(ids(nullptr), none);
    const std::vector<InstanceID> withTemplate = ids(custom);
    const std::vector<InstanceID> again = ids(nullptr);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NE(withTemplate[k], none[k]) << k;
        EXPECT_NE(again[k], withTemplate[k]) << k;
        // The switch destroys the old materials; they are not kept for a return to the former
        // template.
        EXPECT_EQ(Object::IDToPointer(none[k]), nullptr) << k;
    }
    EXPECT_EQ(set.AcquireBaseMapMaterial(nullptr)->GetTexture(FastPropertyName("_MainTex")),
              data->GetSplatDatabase().GetBaseMap());
}

TEST_F(SplatMaterialSetTest, MissingTerrainShadersFallBackToDiffuseWithOneError)
{
    // Only Diffuse is mapped. It has no SplatCount tag, so standing in for the terrain shader it
    // gives a single pass.
    diffuse = MapShader("Shader \"Diffuse\" { SubShader { Pass { Color (1, 1, 1, 1) } } }");
    TerrainData* data = NewData();
    SetLayers(*data, 1);
    SplatMaterialSet set(*data);
    int passes = 0;
    const std::string message = "Unable to find shaders used for the terrain engine. Please include "
                                "Nature/Terrain/Diffuse shader in Graphics settings.";
    CapturedLog().clear();
    set.AcquirePassMaterials(nullptr, &passes);
    EXPECT_TRUE(LogContains(message));
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(set.GetFirstPassShader(), diffuse);
    EXPECT_EQ(set.GetAddPassShader(), diffuse);
    CapturedLog().clear();
    // Dropping the materials forces a rebuild, which meets the same missing shaders but must not
    // log the error again.
    set.DestroyMaterials();
    set.AcquirePassMaterials(nullptr, &passes);
    EXPECT_FALSE(LogContains(message));
}

TEST_F(SplatMaterialSetTest, LayersPastTheLastPassAreLeftOutWithOneWarning)
{
    MapTerrainShaders();
    TerrainData* data = NewData();
    // 130 layers would take 33 passes of four. The set stops at 32, so the last two layers are not
    // drawn.
    SetLayers(*data, 130);
    SplatMaterialSet set(*data);
    int passes = 0;
    const std::string message = "Terrain has 130 splat layers: only the first 128 are drawn.";
    CapturedLog().clear();
    Material* const* materials = set.AcquirePassMaterials(nullptr, &passes);
    EXPECT_TRUE(LogContains(message));
    EXPECT_EQ(passes, 32);
    EXPECT_EQ(materials[31]->GetTexture(FastPropertyName("_Control")), data->GetSplatDatabase().GetAlphamapTexture(31));
    CapturedLog().clear();
    set.AcquirePassMaterials(nullptr, &passes);
    EXPECT_FALSE(LogContains(message));
}
