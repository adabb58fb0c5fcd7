// Shader assets built from text: UsePass, fallbacks, the error shader
// standing in, passes the device cannot draw, and lookups by name.

#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Tests/Shaders/ShaderAssetFixture.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <algorithm>
#include <functional>

namespace
{
// Checks how shader text becomes something that can draw, along two routes. Tests of the parsed
// result alone go through Build, which leaves the runtime form and its messages in a BuildResult;
// tests of a whole asset make a Shader through the fixture and then read its runtime form, the
// recorded device calls or the console. A shader named by UsePass or Fallback has to be in the
// script mapper before the text that names it is built. Device capabilities, the default fog mode
// and the grab services are shared state, set before the step that reads them.
struct BuildResult
{
    RuntimeShader* runtime = nullptr;
    ShaderCompileMessages messages;

    // The result owns the runtime form, so a test may look into its sub-shaders only while the
    // BuildResult is in scope.
    ~BuildResult() { ZARVO_DELETE(runtime, kMemShader); }
    // Compares the whole text and the severity: the right words reported as a warning instead of
    // an error do not count as a match.
    bool HasMessage(const std::string& text, bool warning) const
    {
        for (const ShaderCompileMessage& message : messages.GetMessages())
            if (message.message == text.c_str() && message.warning == warning)
                return true;
        return false;
    }
};

// Builds without a shader asset, dependencies from the script mapper.
void Build(const std::string& text, BuildResult& result)
{
    ShaderDependencies dependencies;
    ShaderParseTree* tree = nullptr;
    // The tree comes back through the out parameter beside the runtime form, and both are then the
    // caller's to delete.
    result.runtime = ParseShaderText(text.c_str(), text.size(), dependencies, false, &tree, result.messages,
                                     kGfxRendererNull, nullptr);
    // Tests use the runtime form after this point, so it must not depend on the tree.
    ZARVO_DELETE(tree, kMemShader);
}

// A round trip that keeps instance IDs as they are (no file to remap them to).
void CopyThroughStream(Object& from, Object& to)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memoryOut(bytes);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&memoryOut);
    from.TransferWithStreamedBinaryWrite(write);
    // Writing has to be finished before the buffer's address and size go to the reader. A failed
    // ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(write.GetCache().FinishWriting());
    MemoryCacheReader memoryIn(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(0);
    read.GetCache().Open(&memoryIn, 0, bytes.size());
    to.TransferWithStreamedBinaryRead(read);
    // The reader must end exactly where the writer did. A field written but not read, or the
    // reverse, shows up here as a different size.
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
}

// "NAME" stands twice in the first sub-shader, on either side of "X", and once more in the second.
// That lets a test see whether all matches are taken, in what order, and from which sub-shader.
const char* kOtherShader = "Shader \"Other\" {\n"
                           "  SubShader { Pass { Name \"NAME\" } Pass { Name \"X\" } Pass { Name \"NAME\" } }\n"
                           "  SubShader { Pass { Name \"NAME\" } }\n"
                           "}\n";
} // namespace

// One path has no slash and the other has nothing before it, so neither names a shader. The error
// costs only the sub-shader that holds the UsePass: of the two written, one is left and the build
// still gives a runtime form.
TEST_F(ShaderAssetTest, AUsePassWithoutShaderPartIsAnErrorAndDropsItsSubShader)
{
    for (const char* path : {"MyPass", "/MYPASS"})
    {
        BuildResult result;
        Build(std::string("Shader \"U\" { SubShader { UsePass \"") + path + "\" } SubShader { Pass { } } }", result);
        ASSERT_TRUE(result.runtime) << path;
        EXPECT_EQ(result.runtime->subShaders.size(), 1u) << path;
        EXPECT_TRUE(result.HasMessage(std::string("UsePass: unable to separate shader/passname part in '") + path + "'",
                                      false))
            << path;
    }
}

TEST_F(ShaderAssetTest, AUsePassAppendsEveryPassOfThatNameFromTheFirstSubShader)
{
    Shader* other = MapShader(kOtherShader);
    ASSERT_TRUE(other->IsSupported());
    const SubShader& first = *other->GetRuntimeShader()->subShaders[0];

    BuildResult result;
    Build("Shader \"User\" { SubShader { Pass { Name \"OWN\" } UsePass \"Other/NAME\" } }", result);
    ASSERT_TRUE(result.runtime);
    const SubShader& built = *result.runtime->subShaders[0];
    // One pass of its own plus the two called "NAME" in the first sub-shader of "Other". Taking
    // the second sub-shader's as well would give four.
    ASSERT_EQ(built.passes.size(), 3u);
    // Pointers are compared: the passes are shared with "Other", not copied, and keep their order
    // behind the sub-shader's own pass.
    EXPECT_EQ(built.passes[1], first.passes[0]);
    EXPECT_EQ(built.passes[2], first.passes[2]);
    EXPECT_EQ(built.validPassCount, 3);
    // One reference from "Other" and one from the shader just built, so either can be destroyed
    // without taking the pass from the other.
    EXPECT_EQ(first.passes[0]->GetRefCount(), 2);

    // Names compare exactly; a sub-shader whose UsePass finds nothing goes, silently.
    BuildResult lowerCase;
    Build("Shader \"User2\" { SubShader { UsePass \"Other/name\" } SubShader { Pass { } } }", lowerCase);
    ASSERT_TRUE(lowerCase.runtime);
    EXPECT_EQ(lowerCase.runtime->subShaders.size(), 1u);
    EXPECT_FALSE(lowerCase.messages.HasErrors());
}

TEST_F(ShaderAssetTest, FallbacksAppendSharedSubShadersOrSayWhyNot)
{
    Shader* other = MapShader(kOtherShader);

    BuildResult withFallback;
    Build("Shader \"F\" { SubShader { Pass { } } Fallback \"Other\" }", withFallback);
    ASSERT_TRUE(withFallback.runtime);
    // Its own sub-shader comes first, then both sub-shaders of "Other": 1 + 2 = 3.
    ASSERT_EQ(withFallback.runtime->subShaders.size(), 3u);
    // Equal lists of pass pointers mean that the fallback's passes are shared in the same order.
    EXPECT_EQ(withFallback.runtime->subShaders[1]->passes, other->GetRuntimeShader()->subShaders[0]->passes);
    EXPECT_EQ(withFallback.runtime->subShaders[2]->validPassCount, 1);

    BuildResult self;
    Build("Shader \"Self\" { SubShader { Pass { } } Fallback \"Self\" }", self);
    ASSERT_TRUE(self.runtime);
    // A shader cannot be its own fallback. The name is cleared and a warning is given, but the
    // build goes on.
    EXPECT_TRUE(self.runtime->fallbackName.empty());
    EXPECT_TRUE(self.HasMessage("can't fallback to the same shader name 'Self'", true));

    // The missing fallback is reported on the console, not in the messages, so the capture must
    // start before the build.
    ConsoleCapture console;
    BuildResult missing;
    Build("Shader \"M\" { SubShader { Pass { } } Fallback \"Nowhere\" }", missing);
    EXPECT_NE(console.Stop().find("Shader 'M': fallback shader 'Nowhere' not found\n"), std::string::npos);
    ASSERT_TRUE(missing.runtime);
    // A fallback that is not found costs nothing else: the shader keeps the sub-shader it wrote
    // itself.
    EXPECT_EQ(missing.runtime->subShaders.size(), 1u);
}

TEST_F(ShaderAssetTest, AShaderThatDoesNotParseDrawsWithTheErrorShader)
{
    Shader* error = InstallErrorShader();
    ConsoleCapture console;
    // Cull has no value here, which is what makes the text fail to parse.
    Shader* broken = MakeShader("Shader \"Broken\" { SubShader { Pass { Cull } } }");
    const std::string printed = console.Stop();
    EXPECT_NE(printed.find("WARNING: Shader Unsupported: 'Broken' - Setting to default shader.\n"), std::string::npos)
        << printed;
    EXPECT_FALSE(broken->IsSupported());
    // The name is kept although the rest of the text was refused, so messages and lookups can
    // still say which shader it is.
    EXPECT_STREQ(broken->GetName(), "Broken");
    EXPECT_EQ(broken->GetRuntimeShader(), error->GetRuntimeShader());
    EXPECT_TRUE(error->IsSupported() == false);  // the error shader's form is the default one
    EXPECT_NE(broken->ApplyPass(0, 0, 0, nullptr), nullptr);
    // The error pass has the colour (1, 0, 1, 1), and the recorder writes its first component as
    // 1.000000. The shorter text here matches part of that entry.
    EXPECT_EQ(recorder.CountCalls("SetColor 1"), 1);
}

TEST_F(ShaderAssetTest, WithoutAnErrorShaderAShaderThatDoesNotParseDrawsNothing)
{
    Shader* broken = MakeShader("Shader \"Broken\" { SubShader { Pass { Cull } } }");
    EXPECT_EQ(broken->GetRuntimeShader(), nullptr);
    // Without a runtime form the pass count is 0, so a loop over the passes does nothing.
    EXPECT_EQ(broken->GetPassCount(), 0);
    EXPECT_EQ(broken->ApplyPass(0, 0, 0, nullptr), nullptr);
    // Applied a second time on purpose: the log entry counted below must appear once per shader,
    // not once per draw.
    EXPECT_EQ(broken->ApplyPass(0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Shader 'Broken' has no runtime form to draw with"), 1);
    EXPECT_EQ(recorder.CountCalls("SetColor"), 0);
}

TEST_F(ShaderAssetTest, AnUnsupportedPassDropsItsSubShaderUnlessItIsAnRGBMLightmapPass)
{
    // Min/max blending is what this device lacks.
    GetGraphicsCaps().hasBlendMinMax = false;
    // One light mode for the pass that needs Min blending, and what should be left after the
    // build.
    struct Case
    {
        const char* lightMode;
        size_t subShaders;
        // Passes in whichever sub-shader ends up first, which is the second one written when the
        // first is dropped.
        size_t firstPasses;
    };
    // With VertexLMRGBM only the Min pass goes, leaving two sub-shaders and one pass in the first.
    // With Vertex the whole first sub-shader goes, and the single pass counted is that of the
    // second.
    for (const Case& c : {Case{"VertexLMRGBM", 2, 1}, Case{"Vertex", 1, 1}})
    {
        BuildResult result;
        Build(std::string("Shader \"B\" { SubShader { Pass { } Pass { Tags { \"LightMode\" = \"") + c.lightMode +
                  "\" } BlendOp Min } } SubShader { Pass { } } }",
              result);
        ASSERT_TRUE(result.runtime) << c.lightMode;
        EXPECT_EQ(result.runtime->subShaders.size(), c.subShaders) << c.lightMode;
        EXPECT_EQ(result.runtime->subShaders[0]->passes.size(), c.firstPasses) << c.lightMode;
    }
}

TEST_F(ShaderAssetTest, WithoutFixedFunctionOnlyShadowPassesLeftAskForTheDefaultPass)
{
    // The inserted default pass is taken from the error shader, so that has to exist before the
    // shader is made.
    InstallErrorShader();
    GetGraphicsCaps().hasFixedFunction = false;
    ConsoleCapture console;
    // Neither pass has a program. PLAIN is removed for that, the shadow caster stays, and a
    // sub-shader with only shadow passes left is given the default pass.
    Shader* shader = MakeShader("Shader \"S\" { SubShader { Pass { Name \"PLAIN\" } "
                                "Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    const std::string printed = console.Stop();
    EXPECT_NE(printed.find("Unsupported: 'S' - Pass 'PLAIN' removed.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unsupported: 'S' - Inserting default pass.\n"), std::string::npos) << printed;
    ASSERT_TRUE(shader->IsSupported());
    const SubShader& subShader = *shader->GetRuntimeShader()->subShaders[0];
    // The default pass goes in front: "ERROR" is pass 0 and the shadow caster moves to pass 1.
    ASSERT_EQ(subShader.passes.size(), 2u);
    EXPECT_EQ(subShader.passes[0]->name, "ERROR");
    // The shadow caster must still be found after the insertion has moved it.
    EXPECT_EQ(shader->GetShadowCasterPass(), subShader.passes[1]);
}

TEST_F(ShaderAssetTest, FogModeComesFromThePassOrTheDefault)
{
    Shader* shader = MakeShader("Shader \"Fog\" { SubShader { Pass { } Pass { Fog { Mode Exp2 } } } }");
    // The default is read when a pass is applied, not when the shader is built: the same pass 0
    // gives DisableFog now and EnableFog 1 after the default changes.
    SetDefaultFogMode(0);
    shader->ApplyPass(0, 0, 0, nullptr);
    shader->ApplyPass(0, 1, 0, nullptr);
    SetDefaultFogMode(1);
    shader->ApplyPass(0, 0, 0, nullptr);
    std::vector<std::string> fog;
    for (const std::string& call : recorder.calls)
        if (call.find("Fog") != std::string::npos)
            fog.push_back(call);
    // In order: pass 0 with default 0, pass 1 with its own Exp2 whatever the default is, then pass
    // 0 with default 1.
    EXPECT_EQ(fog, (std::vector<std::string>{"DisableFog", "EnableFog 3", "EnableFog 1"}));
    // The default fog mode is global, so it is put back for the tests that follow. The check above
    // is an EXPECT, so this line runs even if it fails.
    SetDefaultFogMode(0);
}

TEST_F(ShaderAssetTest, MaterialColoursAreSetOnlyForLitOrProgrammedPasses)
{
    Shader* shader = MakeShader("Shader \"C\" { SubShader { Pass { Color (0.25, 0, 0, 1) } "
                                "Pass { Lighting On Material { Diffuse (1, 1, 1, 1) } } } }");
    const VertexChannelBinding* channels = shader->ApplyPass(0, 0, 0, nullptr);
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(recorder.CountCalls("SetMaterial"), 0);
    EXPECT_EQ(recorder.CountCalls("SetColor 0.25"), 1);
    // The shaders are set even for a pass without programs, with every slot null, so that programs
    // from an earlier pass do not stay bound.
    EXPECT_EQ(recorder.CountCalls("SetShaders 0"), 1);
    shader->ApplyPass(0, 1, 0, nullptr);
    // The count was 0 after the unlit pass, so this one call comes from the lit pass.
    EXPECT_EQ(recorder.CountCalls("SetMaterial"), 1);
    // The fixed-function binding: position always, the normal for lighting.
    EXPECT_EQ(shader->GetRuntimeShader()->subShaders[0]->passes[1]->channels.GetSourceForSlot(3), 1);
    EXPECT_EQ(channels->GetSourceForSlot(1), 0);
}

namespace
{
// Answers with one fixed camera, takes its textures from a callback and counts the calls, so that
// a test can tell a new grab from a reused one.
class TestGrabServices : public GrabPassServices
{
public:
    explicit TestGrabServices(std::function<Texture*()> make) : m_Make(std::move(make)) {}
    bool IsRenderTextureEnabled() override { return true; }
    bool GetCurrentCamera(Camera* out) override
    {
        // Only rounding to the nearest whole number turns 63.6 by 32.2 into the 64 by 32 of the
        // pixel rectangle; cutting off the fraction would give a width of 63.
        out->viewportWidth = 63.6f;
        out->viewportHeight = 32.2f;
        out->pixelRect[2] = 64;
        out->pixelRect[3] = 32;
        return true;
    }
    Texture* GetTemporaryTexture(int width, int height, int, int format) override
    {
        // Packs both sizes into one number, 64 by 32 as 64032. This stays readable while the
        // height is below 1000.
        sizes.push_back(width * 1000 + height);
        formats.push_back(format);
        return m_Make();
    }
    // Only counts. The textures belong to the fixture's list and are destroyed when the test ends.
    void ReleaseTemporaryTexture(Texture*) override { ++released; }
    void GrabIntoTexture(Texture*, int, int, int, int) override { ++grabs; }

    std::vector<int> sizes, formats;
    int grabs = 0;
    int released = 0;

private:
    std::function<Texture*()> m_Make;
};
} // namespace

TEST_F(ShaderAssetTest, NamedGrabPassesGrabOncePerCameraUnnamedOnesEveryTime)
{
    TestGrabServices grab([this] {
        FakeTexture* texture = MakeTexture(kTexDim2D, 64, 32);
        // Listed so that the fixture destroys it, since releasing it through the services does
        // not.
        made.push_back(texture);
        return texture;
    });
    GrabPassServices::Install(&grab);
    // Set before the shader is made, because support for its passes is decided then.
    GetGraphicsCaps().hasScreenGrab = true;
    Shader* shader = MakeShader("Shader \"G\" { SubShader { GrabPass { \"_Grabbed\" } GrabPass { \"_Grabbed\" } "
                                "GrabPass { } } }");
    ASSERT_TRUE(shader->IsSupported());
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(shader->ApplyPass(0, pass, 0, nullptr), nullptr);
    shader->ApplyPass(0, 2, 0, nullptr);
    // Pass 0 grabs "_Grabbed", pass 1 finds that name already grabbed, and pass 2 has no name and
    // grabs each time it is applied, here twice: 1 + 0 + 2 = 3.
    EXPECT_EQ(grab.grabs, 3);
    EXPECT_EQ(grab.released, 1);  // the first unnamed texture, replaced
    EXPECT_EQ(grab.sizes.front(), 64032);
    EXPECT_EQ(grab.formats.front(), 7);
    TexEnv* binding = GetGlobalProperties().FindTexEnv(FastPropertyName("_Grabbed"));
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->GetTexGen(), 3);
    // An unnamed grab is bound under this fixed name.
    EXPECT_NE(GetGlobalProperties().FindTexEnv(FastPropertyName("_GrabTexture")), nullptr);

    ReleaseGrabTextures();
    // Two textures were still held, "_Grabbed" and the newer unnamed one: 1 + 2 = 3.
    EXPECT_EQ(grab.released, 3);
    shader->ApplyPass(0, 0, 0, nullptr);
    EXPECT_EQ(grab.grabs, 4);  // a new camera grabs again
    // The textures go back through the installed services, so this has to come before they are
    // removed.
    ReleaseGrabTextures();
    // The services object is local to this test, so the pointer must not stay installed after it.
    GrabPassServices::Install(nullptr);
}

TEST_F(ShaderAssetTest, TheScriptMapperFindsShadersByExactOrLegacyName)
{
    Shader* specular = MapShader("Shader \"Specular\" { SubShader { Pass { } } }");
    Shader* diffuse = MapShader("Shader \"Diffuse\" { SubShader { Pass { } } }");
    // The leading blank is part of the legacy name: " Glossy" leads to "Specular", while "Glossy"
    // below finds nothing.
    EXPECT_EQ(Mapper().FindShader(" Glossy"), specular);
    EXPECT_EQ(Mapper().FindShader("Diffuse"), diffuse);
    EXPECT_EQ(Mapper().FindShader("diffuse"), nullptr);
    EXPECT_EQ(Mapper().FindShader("Glossy"), nullptr);
    EXPECT_STREQ(LegacyShaderName("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass"), "Nature/Terrain/Diffuse");
}

TEST_F(ShaderAssetTest, AVisibleShaderWinsOverAHiddenOneOfTheSameName)
{
    // Runs in both orders, so that a rule of first or last added wins cannot pass by chance.
    for (bool hiddenFirst : {true, false})
    {
        Shader* first = MapShader("Shader \"Twin\" { SubShader { Pass { } } }");
        Shader* second = MapShader("Shader \"Twin\" { SubShader { Pass { } } }");
        (hiddenFirst ? first : second)->SetHideFlags(kHideAndDontSave);
        EXPECT_EQ(Mapper().FindShader("Twin"), hiddenFirst ? second : first) << hiddenFirst;
        // Adding a listed shader again gives it the new name in place of the old one. Both shaders
        // live until the test ends, and the next round must not find them as "Twin".
        Mapper().AddShader(first, "Gone");
        Mapper().AddShader(second, "Gone");
    }
}

TEST_F(ShaderAssetTest, StoredFormsReadBack)
{
    Shader* diffuse = MapShader("Shader \"Diffuse\" { SubShader { Pass { } } }");
    Shader* user = MapShader("Shader \"User\" { SubShader { Pass { } } Fallback \"Diffuse\" }");
    ASSERT_EQ(user->GetDependencies().size(), 1u);
    // Its fallback was found through the mapper while the text was parsed, so it does not count as
    // baked.
    EXPECT_FALSE(user->IsBaked());

    // Made directly and not put into the manager slot, so that Mapper() still answers with the one
    // being copied.
    auto* readMapper = Make<ScriptMapper>(ClassID(ScriptMapper), kMemManager);
    CopyThroughStream(Mapper(), *readMapper);
    EXPECT_EQ(readMapper->FindShader("Diffuse"), diffuse);
    EXPECT_EQ(readMapper->FindShader(" Diffuse"), diffuse);

    // A shader the player wrote carries its dependencies resolved: read back, it is baked.
    auto* readShader = Make<Shader>(ClassID(Shader));
    CopyThroughStream(*user, *readShader);
    // Reading fills in the stored fields only; this step has to follow before the runtime form is
    // looked at.
    readShader->FinishLoading(kDidLoadFromDisk);
    EXPECT_TRUE(readShader->IsBaked());
    ASSERT_EQ(readShader->GetDependencies().size(), 1u);
    EXPECT_EQ(readShader->GetDependencies()[0].GetInstanceID(), diffuse->GetInstanceID());
    // The fallback resolves through the list, not the mapper.
    EXPECT_EQ(readShader->GetRuntimeShader()->subShaders.size(), 2u);
}

TEST_F(ShaderAssetTest, DemotionHandsTheShaderTheErrorShadersForm)
{
    Shader* error = InstallErrorShader();
    Shader* shader = MakeShader("Shader \"D\" { SubShader { Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    ASSERT_TRUE(shader->IsSupported());
    ASSERT_NE(shader->GetShadowCasterPass(), nullptr);
    // Queueing changes nothing by itself. The change comes when the queue is worked through on the
    // next line.
    Shader::QueueForDemotion(shader);
    DemoteQueuedShaders();
    EXPECT_FALSE(shader->IsSupported());
    EXPECT_EQ(shader->GetRuntimeShader(), error->GetRuntimeShader());
    // The old pointer led into the runtime form that was given up, so it has to be cleared with
    // it.
    EXPECT_EQ(shader->GetShadowCasterPass(), nullptr);

    // A device reset: parsed again from the stored text.
    ReloadAllShaders();
    EXPECT_TRUE(shader->IsSupported());
    EXPECT_NE(shader->GetShadowCasterPass(), nullptr);
}

TEST_F(ShaderAssetTest, TheGlobalLevelOfDetailReselectsEveryShader)
{
    Shader* shader = MakeShader("Shader \"L\" { SubShader { LOD 300 Pass { } } SubShader { LOD 100 Pass { } } }");
    // With no lower limit set, the first sub-shader is taken. A limit of 200 then rules out LOD
    // 300 and leaves LOD 100, in a shader that already exists and is not parsed again.
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    Shader::SetGlobalMaximumLOD(200);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 1);
    Shader::SetGlobalMaximumLOD(200);
    EXPECT_EQ(Shader::GetGlobalMaximumLOD(), 200);
}

TEST_F(ShaderAssetTest, ShadersStandingInWithTheErrorShaderLetGoOfItWhenItIsDestroyed)
{
    Shader* error = InstallErrorShader();
    // This test destroys the error shader itself, so it is taken off the fixture's list to keep it
    // from being destroyed twice.
    made.erase(std::find(made.begin(), made.end(), error));
    Shader* broken = MakeShader("Shader \"Broken\" { SubShader { Pass { Cull } } }");
    ASSERT_EQ(broken->GetRuntimeShader(), GetDefaultRuntimeShader());
    // Removes the built-in entry first, so that no lookup can return the shader once it is
    // destroyed.
    builtins.resources.clear();
    DestroyOneObject(error);
    EXPECT_EQ(GetDefaultRuntimeShader(), nullptr);
    // The broken shader only borrowed this form, and keeping the pointer would leave it pointing
    // at freed memory.
    EXPECT_EQ(broken->GetRuntimeShader(), nullptr);
    EXPECT_EQ(broken->ApplyPass(0, 0, 0, nullptr), nullptr);
}
