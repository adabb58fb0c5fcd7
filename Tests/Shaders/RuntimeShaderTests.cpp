// Runtime shaders from shader text: the sub-shader chosen under a
// level-of-detail limit and per render path, light modes, queues and tags.

#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/Shaders/RuntimeShaderFromText.h"
#include "Tests/Shaders/ShaderRuntimeFixture.h"

#include <string>

namespace
{
class RuntimeShaderTest : public ShaderRuntimeTest
{
};

std::string SubShaderText(int lod, const char* passTags, const char* subShaderTags = "")
{
    // The tag arguments are pasted in as they are, so callers supply the quotes. Empty arguments
    // leave empty Tags blocks.
    return std::string("SubShader { LOD ") + std::to_string(lod) + " Tags { " + subShaderTags + " } Pass { Tags { " +
           passTags + " } } }\n";
}
} // namespace

TEST_F(RuntimeShaderTest, TheLevelOfDetailLimitPicksTheFirstSubShaderWithin)
{
    const std::string text = "Shader \"Lod\" {\n" + SubShaderText(600, "\"LightMode\" = \"ForwardBase\"") +
                             SubShaderText(300, "\"LightMode\" = \"ForwardBase\"") +
                             SubShaderText(100, "\"LightMode\" = \"ForwardBase\"") + "}\n";
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(text.c_str());
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->activeSubShader, 0);
    // 600 and 300 are above the limit of 250, so the sub-shader with 100 at index 2 is the first
    // that fits.
    shader->SetMaximumLOD(250);
    EXPECT_EQ(shader->activeSubShader, 2);
    EXPECT_EQ(shader->pathSubShader[kRenderPathForward], 2);

    shader->SetMaximumLOD(50);
    // When nothing fits, the active index goes back to 0 while every path gets -1. An active index
    // of 0 is therefore no proof that the sub-shader is within the limit; the paths tell.
    EXPECT_EQ(shader->activeSubShader, 0);
    for (int path : shader->pathSubShader)
        EXPECT_EQ(path, -1);

    // -1 hands the choice to the global limit.
    SetGlobalMaximumShaderLOD(350);
    shader->SetMaximumLOD(-1);
    EXPECT_EQ(shader->activeSubShader, 1);
}

TEST_F(RuntimeShaderTest, EachRenderPathTakesTheFirstSubShaderThatSupportsIt)
{
    struct Case
    {
        const char* first;
        const char* second;
        int vertexLit, forward;
    };
    const Case cases[] = {
        {"\"LightMode\" = \"ForwardBase\"", "\"LightMode\" = \"Vertex\"", 1, 0},
        // A plain pass without lighting draws in both paths.
        {"", "\"LightMode\" = \"Vertex\"", 0, 0},
        // A later path whose sub-shader comes after an earlier path's falls back.
        {"\"LightMode\" = \"Vertex\"", "\"LightMode\" = \"ForwardBase\"", 0, -1},
    };
    for (const Case& c : cases)
    {
        const std::string text = "Shader \"Paths\" {\n" + SubShaderText(100, c.first) + SubShaderText(100, c.second) + "}\n";
        std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(text.c_str());
        ASSERT_TRUE(shader);
        EXPECT_EQ(shader->pathSubShader[kRenderPathVertexLit], c.vertexLit) << c.first;
        EXPECT_EQ(shader->pathSubShader[kRenderPathForward], c.forward) << c.first;
    }
    std::unique_ptr<RuntimeShader> plain = MakeRuntimeShader(("Shader \"P\" {\n" + SubShaderText(100, "") + "}").c_str());
    // 5 is bits 0 and 2, one for each of the two paths that a plain pass draws in.
    EXPECT_EQ(plain->subShaders[0]->renderPathFlags, 5u);
}

TEST_F(RuntimeShaderTest, LightModesAreReadInAnyLetterCaseAndUnknownOnesLogged)
{
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(
        "Shader \"Modes\" { SubShader {\n"
        "  Pass { Tags { \"LightMode\" = \"forwardbase\" \"RequireOptions\" = \"softvegetation\" } }\n"
        "  Pass { Tags { \"LightMode\" = \"Foo\" } }\n"
        "  Pass { Lighting On }\n"
        "  Pass { Tags { \"LightMode\" = \"ShadowCaster\" } }\n"
        "  Pass { Tags { \"LightMode\" = \"ForwardAdd\" \"SHADOWSUPPORT\" = \"whatever\" } }\n"
        "} }\n");
    ASSERT_TRUE(shader);
    const SubShader& subShader = *shader->subShaders[0];
    // One word holds two 16-bit halves, filled from the LightMode and RequireOptions tags. Both
    // values are written in lower case in the text and are still recognised.
    EXPECT_EQ(subShader.passes[0]->lightModeWord, (4u << 16) | 1u);
    // An unknown light mode is logged and the pass is kept, treated as one that is always drawn.
    EXPECT_EQ(subShader.passes[1]->GetLightMode(), kLightModeAlways);
    EXPECT_TRUE(LogContains("Invalid lightMode: Foo"));
    // This pass has no LightMode tag: turning fixed-function lighting on is what makes it a
    // vertex-lit pass.
    EXPECT_EQ(subShader.passes[2]->GetLightMode(), kLightModeVertex);
    // The sub-shader remembers the pass by its index, with -1 when there is no such pass.
    EXPECT_EQ(subShader.shadowCasterPass, 3);
    EXPECT_EQ(subShader.shadowCollectorPass, -1);
    EXPECT_TRUE(subShader.hasForwardAddPass);
    // The tag's name matches in capitals, and a value as arbitrary as "whatever" is enough to turn
    // the support on.
    EXPECT_TRUE(subShader.forwardAddSupportsShadows);
    EXPECT_EQ(subShader.renderPathFlags, (1u << kRenderPathVertexLit) | (1u << kRenderPathForward));
}

TEST_F(RuntimeShaderTest, QueuesAndTagsComeFromTheActiveSubShader)
{
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(
        ("Shader \"Queue\" {\n" +
         SubShaderText(100, "", "\"Queue\" = \"Transparent+10\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Opaque\"") +
         SubShaderText(100, "", "\"Queue\" = \"Bogus\" \"ForceNoShadowCasting\" = \"true\"") + "}")
            .c_str());
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->queue, 3010);
    EXPECT_TRUE(shader->ignoreProjector);
    EXPECT_TRUE(LogContains("Undefined Queue: 'Bogus'"));
    // The sub-shader keeps -1 for a queue that could not be read, and GetSubShaderQueue answers
    // with the shader's own 3010 in its place.
    EXPECT_EQ(shader->subShaders[1]->queue, -1);
    EXPECT_EQ(shader->GetSubShaderQueue(1), 3010);
    EXPECT_FALSE(shader->subShaders[1]->canCastShadows);
    EXPECT_EQ(shader->GetTag(GetShaderTagID("RENDERTYPE"), true), GetShaderTagID("OPAQUE"));
    // The tag is on the second sub-shader only. With true the search stops at the active one and
    // gives -1; with false it goes on to the others.
    EXPECT_EQ(shader->GetTag(GetShaderTagID("ForceNoShadowCasting"), true), -1);
    EXPECT_EQ(shader->GetTag(GetShaderTagID("ForceNoShadowCasting"), false), GetShaderTagID("true"));

    // Only the bogus queue left.
    ZARVO_DELETE(shader->subShaders[0], kMemShader);
    shader->subShaders.erase(shader->subShaders.begin());
    shader->RecalculateSubShaderSelection();
    EXPECT_EQ(shader->queue, 2000);
}

TEST_F(RuntimeShaderTest, RenderQueueTexts)
{
    struct Case
    {
        const char* text;
        bool parsed;
        int queue;
    };
    // Names match in any letter case, and a number may follow after a space without a sign, so
    // "Geometry 12" is 2000 + 12. Spaces around the sign or a stray letter fail the parse, and a
    // sum too large for an int stops at 2147483647.
    const Case cases[] = {
        {"Geometry+1", true, 2001}, {"Transparent-100", true, 2900}, {"Overlay", true, 4000},
        {"alphatest", true, 2450},  {"Background + 5", false, 0},     {"Geometryx", false, 0},
        {"Geometry 12", true, 2012}, {"", false, 0},                  {"Overlay+99999999999", true, 2147483647},
    };
    for (const Case& c : cases)
    {
        int queue = 0;
        EXPECT_EQ(ParseRenderQueue(c.text, &queue), c.parsed) << c.text;
        if (c.parsed)
        {
            EXPECT_EQ(queue, c.queue) << c.text;
        }
    }
}

TEST_F(RuntimeShaderTest, AFallbackCopySharesThePassesUntilBothAreGone)
{
    std::unique_ptr<RuntimeShader> shader = MakeRuntimeShader(("Shader \"S\" {\n" + SubShaderText(100, "") + "}").c_str());
    ASSERT_TRUE(shader);
    ShaderPass* pass = shader->subShaders[0]->passes[0];
    // Copying a sub-shader copies no passes: each one gains a reference. The raw pass pointer
    // therefore stays valid after the shader is reset, until the copy is deleted.
    SubShader* copy = ZARVO_NEW(SubShader, kMemShader)(*shader->subShaders[0]);
    EXPECT_EQ(pass->GetRefCount(), 2);
    shader.reset();
    EXPECT_EQ(pass->GetRefCount(), 1);
    ZARVO_DELETE(copy, kMemShader);
}

TEST_F(RuntimeShaderTest, DependenciesMatchTheirWholeName)
{
    RuntimeShader shader;
    shader.dependencies.push_back({"BaseMapShader", "Hidden/Base"});
    ASSERT_NE(shader.GetDependency("BaseMapShader"), nullptr);
    EXPECT_EQ(*shader.GetDependency("BaseMapShader"), "Hidden/Base");
    // A name that is only the beginning of a stored one finds nothing, and a null name is answered
    // with null.
    EXPECT_EQ(shader.GetDependency("BaseMap"), nullptr);
    EXPECT_EQ(shader.GetDependency(nullptr), nullptr);
}
