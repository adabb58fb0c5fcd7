// Parsing shader text into its tree: structure, pass state, programs, and
// the driver's handling of marks, errors and damaged or hostile texts.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"
#include "Tests/Shaders/ShaderTextSamples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace
{
// Feeds shader texts to ParseShaderTextToTree and compares the resulting tree and messages with
// literal values. Most tests go through Parse, which keeps the tree and its messages together and
// checks after the call that no pooled token text is still live. WithPass wraps a pass body into a
// full shader, and OnlyPass gets that pass back out of the tree. A tree and an error message are
// separate results: some errors leave no tree, others are reported beside a usable one. The last
// test calls the parser directly, because it controls the exact memory block the text lies in, and
// so repeats the pool check itself.
struct TreeDeleter
{
    void operator()(ShaderParseTree* tree) const { ZARVO_DELETE(tree, kMemShader); }
};
// The tree must be released through ZARVO_DELETE with the kMemShader label, so plain unique_ptr
// deletion would not match. A null tree never reaches the deleter.
typedef std::unique_ptr<ShaderParseTree, TreeDeleter> TreePtr;

// The outcome of one parse. Tests hold references into the tree, so the Parsed object has to stay
// alive in a named variable for as long as those are used.
struct Parsed
{
    TreePtr tree;
    ShaderCompileMessages messages;

    // The only message, as "text@line", or a note when there are others.
    std::string OnlyMessage() const
    {
        const auto& all = messages.GetMessages();
        // With no message at all this gives "0 messages", which the table of syntax cases uses as
        // its expected value for a text that parses without complaint.
        if (all.size() != 1)
            return std::to_string(all.size()) + " messages";
        return std::string(all[0].message.c_str()) + "@" + std::to_string(all[0].line);
    }
};

// Parses for the OpenGL renderer unless told otherwise; the renderer decides which sub-programs
// are kept. The pool check does not stop the test, and its output is cut to 200 characters because
// some texts here exceed 100 KB.
std::unique_ptr<Parsed> Parse(const std::string& text, int renderer = kGfxRendererOpenGL)
{
    auto parsed = std::make_unique<Parsed>();
    parsed->tree.reset(ParseShaderTextToTree(text.data(), text.size(), renderer, &parsed->messages));
    // Every token text went back to the pool, whatever path the parse took.
    EXPECT_EQ(GetLiveTemporaryStringCount(), 0) << text.substr(0, 200);
    return parsed;
}

// A shader whose one sub-shader has one pass with the given body.
std::string WithPass(const std::string& body)
{
    return "Shader \"T\" { SubShader { Pass {\n" + body + "\n} } }";
}

// Returns a reference into the tree owned by the argument. On any other shape it records a failure
// and hands back an empty pass, so the caller has something to read instead of a null tree.
const ParserNormalPass& OnlyPass(const Parsed& parsed)
{
    // Static because it is returned by reference and has to outlive the call.
    static ParserNormalPass none;
    // The order matters: the tree is checked before its lists, each size before indexing, and the
    // kind before the cast below.
    if (!parsed.tree || parsed.tree->subShaders.size() != 1 || parsed.tree->subShaders[0]->passes.size() != 1 ||
        parsed.tree->subShaders[0]->passes[0]->kind != ParserPass::kNormal)
    {
        ADD_FAILURE() << "not one normal pass";
        return none;
    }
    return *static_cast<const ParserNormalPass*>(parsed.tree->subShaders[0]->passes[0]);
}

// A state value written in brackets, such as [_Cull], is stored as a property index. This gives
// the index to compare with.
int ParsedProperty(const char* name)
{
    return FastPropertyName(name).index;
}
} // namespace

TEST(ShaderTextParser, StructureBuildsTheTree)
{
    const auto bare = Parse("Shader \"Only/Name\" { }");
    ASSERT_TRUE(bare->tree);
    EXPECT_EQ(bare->tree->name, "Only/Name");
    // The name is also kept outside the tree and can still be read after the parse has returned.
    EXPECT_EQ(GetCurrentShaderName(), "Only/Name");
    EXPECT_TRUE(bare->tree->properties.empty());
    EXPECT_TRUE(bare->tree->subShaders.empty());
    EXPECT_TRUE(bare->messages.GetMessages().empty());

    // Two sub-shaders sit inside the category and one outside it, so inherited state and tags can
    // be told apart from defaults. The tree holds all three in one flat list, in text order.
    const auto category = Parse("Shader \"C\" {\n"
                                "Category { Cull Off Tags { \"Queue\" = \"Geometry\" }\n"
                                "  SubShader { Pass { } }\n"
                                "  SubShader { LOD 200.9 Tags { \"Queue\" = \"Overlay\" } Pass { } Cull Front Pass { } }\n"
                                "}\n"
                                "SubShader { Pass { } GrabPass { Name \"grab\" \"_Tex\" } UsePass \"A/B\" }\n"
                                "Fallback \"Diffuse\", 1 Fallback Off Dependency \"Base\" = \"Other\" CustomEditor \"E\" }");
    ASSERT_TRUE(category->tree) << category->OnlyMessage();
    const ShaderParseTree& tree = *category->tree;
    ASSERT_EQ(tree.subShaders.size(), 3u);
    // The spelling differs on purpose from the text's "Queue" and "Geometry": tag names and values
    // are matched without regard to case.
    const int queue = GetShaderTagID("QUEUE");
    EXPECT_EQ(tree.subShaders[0]->tags.at(queue), GetShaderTagID("geometry"));
    // An enclosing block's tag keeps its value.
    EXPECT_EQ(tree.subShaders[1]->tags.at(queue), GetShaderTagID("Geometry"));
    // The fraction is cut off, not rounded: 200.9 gives 200.
    EXPECT_EQ(tree.subShaders[1]->LOD, 200);
    const auto cull = [&](int subShader, int pass) {
        return static_cast<const ParserNormalPass*>(tree.subShaders[subShader]->passes[pass])->state.cull.val;
    };
    // Cull Off in the category gives 0 to both of its sub-shaders. Cull Front then gives 1 to the
    // second pass of the second one only, and the sub-shader outside the category keeps the
    // default 2.
    EXPECT_EQ(cull(0, 0), 0);
    EXPECT_EQ(cull(1, 0), 0);
    EXPECT_EQ(cull(1, 1), 1); // a command between passes affects those after it
    EXPECT_EQ(cull(2, 0), 2);
    ASSERT_EQ(tree.subShaders[2]->passes.size(), 3u);
    // The cast comes before the kind check, but no member of the derived type is read until the
    // assertion below has passed.
    const auto* grab = static_cast<const ParserGrabPass*>(tree.subShaders[2]->passes[1]);
    ASSERT_EQ(grab->kind, ParserPass::kGrab);
    // A pass name is stored in upper case, while the texture name on the next line keeps its
    // spelling.
    EXPECT_EQ(grab->name, "GRAB");
    EXPECT_EQ(grab->textureName, "_Tex");
    const auto* use = static_cast<const ParserUsePass*>(tree.subShaders[2]->passes[2]);
    ASSERT_EQ(use->kind, ParserPass::kUse);
    EXPECT_EQ(use->passPath, "A/B");
    // Fallback Off sets its own flag and does not clear the name given by the earlier Fallback
    // command, so both are present.
    EXPECT_EQ(tree.fallback, "Diffuse");
    EXPECT_TRUE(tree.fallbackOff);
    ASSERT_EQ(tree.dependencies.size(), 1u);
    EXPECT_EQ(tree.dependencies[0].first, "Base");
    EXPECT_EQ(tree.dependencies[0].second, "Other");
    EXPECT_EQ(tree.customEditor, "E");

    // Two Tags commands: the first value stays; one block: the later one.
    const auto tags = Parse("Shader \"T\" { SubShader { Tags { A = x A = y } Tags { A = z B = w } Pass { } } }");
    ASSERT_TRUE(tags->tree);
    // In the first block y replaces x. The second block then cannot change A to z, but its new tag
    // B is still added.
    EXPECT_EQ(tags->tree->subShaders[0]->tags.at(GetShaderTagID("a")), GetShaderTagID("y"));
    EXPECT_EQ(tags->tree->subShaders[0]->tags.at(GetShaderTagID("b")), GetShaderTagID("w"));
    // A pair may not mix a name and a string.
    EXPECT_FALSE(Parse("Shader \"T\" { SubShader { Tags { A = \"x\" } Pass { } } }")->tree);
}

TEST(ShaderTextParser, PropertiesOfEveryType)
{
    const auto parsed = Parse("Shader \"P\" { Properties {\n"
                              "[HideInInspector] [Toggle] [perrendererdata] _C (\"Colour\", Color) = (1, .5, 0)\n"
                              "_V (\"Vec\", Vector) = (1, 2, 3, 4)\n"
                              "_F (\"Float\", Float) = (1, 2, 3)\n"
                              "_I (\"Int\", Int) = 3\n"
                              "_R (\"Range\", Range(-1, 2)) = 0.5\n"
                              "_T (\"Tex\", Cube) = \"white\" { TexGen CubeNormal Matrix [_M] 2D }\n"
                              "_U (\"Tex\", 2D) = \"bump\" { }\n"
                              "} }");
    ASSERT_TRUE(parsed->tree) << parsed->OnlyMessage();
    const auto& p = parsed->tree->properties;
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[0].type, ParserProperty::kColor);
    // HideInInspector and perrendererdata each become one flag bit, together 3, and the latter is
    // recognised in lower case. Toggle is not a flag, so it alone remains in the attribute list.
    EXPECT_EQ(p[0].flags, 3);
    ASSERT_EQ(p[0].attributes.size(), 1u);
    EXPECT_EQ(p[0].attributes[0], "Toggle");
    EXPECT_FLOAT_EQ(p[0].defaultValue[1], 0.5f);
    // The text gives three components, (1, .5, 0), and the missing fourth is filled with 1.
    EXPECT_FLOAT_EQ(p[0].defaultValue[3], 1.0f);
    EXPECT_EQ(p[1].type, ParserProperty::kVector);
    // _F is declared as Float, yet its default in parentheses makes it a vector. The form of the
    // default value decides here, not the declared type.
    EXPECT_EQ(p[2].type, ParserProperty::kVector);
    // Int has no type of its own in the tree and is stored as a float.
    EXPECT_EQ(p[3].type, ParserProperty::kFloat);
    EXPECT_FLOAT_EQ(p[3].defaultValue[0], 3.0f);
    EXPECT_EQ(p[4].type, ParserProperty::kRange);
    // A range keeps its default first and its limits after it: 0.5, then -1 and 2.
    EXPECT_FLOAT_EQ(p[4].defaultValue[0], 0.5f);
    EXPECT_FLOAT_EQ(p[4].defaultValue[1], -1.0f);
    EXPECT_FLOAT_EQ(p[4].defaultValue[2], 2.0f);
    EXPECT_EQ(p[5].type, ParserProperty::kTexture);
    EXPECT_EQ(p[5].dimension, 4); // the declared dimension wins over the options'
    EXPECT_EQ(p[5].texGenMode, 5);
    EXPECT_EQ(p[5].textureMatrixName, "_M");
    EXPECT_EQ(p[5].defaultTextureName, "white");
    EXPECT_EQ(p[6].dimension, 2);
    // Without a Matrix option the name is empty.
    EXPECT_EQ(p[6].textureMatrixName, "");

    // Without an options block the scanner stays in its texture-stage state,
    // where the next property's "Color" is a name.
    const auto stuck = Parse("Shader \"P\" { Properties { _T (\"T\", 2D) = \"white\" _C (\"C\", Color) = (1,1,1,1) } }");
    EXPECT_FALSE(stuck->tree);
    EXPECT_EQ(stuck->OnlyMessage(), "Parse error: syntax error@1");
}

TEST(ShaderTextParser, PassStateCommands)
{
    // An empty pass body shows the values that hold when no command has set them. Later tests rely
    // on these to tell an untouched field from a set one.
    const auto defaults = Parse(WithPass(""));
    const ParserState& d = OnlyPass(*defaults).state;
    EXPECT_EQ(d.cull.val, 2);
    EXPECT_EQ(d.zTest.val, 4);
    EXPECT_EQ(d.zWrite.val, 1);
    EXPECT_EQ(d.srcBlend.val, 1);
    EXPECT_EQ(d.dstBlend.val, 0);
    EXPECT_EQ(d.colorMask.val, 15);
    EXPECT_EQ(d.stencilComp.val, 8);
    EXPECT_EQ(d.stencilReadMask.val, 255);
    EXPECT_EQ(d.fogMode, -1);
    // Fog parameters are by default bound to named properties instead of holding literal values.
    EXPECT_EQ(d.fogColor.whole.index, ParsedProperty("zarvo_FogColor"));
    EXPECT_EQ(d.fogStart.name.index, ParsedProperty("zarvo_FogStart"));
    EXPECT_EQ(d.fogEnd.name.index, ParsedProperty("zarvo_FogEnd"));
    EXPECT_EQ(d.fogDensity.name.index, ParsedProperty("zarvo_FogDensity"));
    // -1 marks that no program ID was given.
    EXPECT_EQ(d.gpuProgramID, -1);
    EXPECT_EQ(d.channels.targetMask, 0u);
    EXPECT_TRUE(OnlyPass(*defaults).textureStages.empty());

    // Literals and bracketed property names are mixed so that both ways of storing a value are
    // covered. Blend and AlphaTest appear twice to show what a repeated command replaces.
    const auto set = Parse(WithPass("Blend SrcAlpha OneMinusSrcAlpha\n"
                                    "ZTest [_ZT] ZWrite Off AlphaTest Greater 0.5 AlphaTest Off\n"
                                    "Blend One One\n"
                                    "BlendOp Max, [_Op] Offset -1, [_Units] ColorMask RGB Cull [_Cull]\n"
                                    "Color ([_R], 0.5, 1) Lighting On GpuProgramID 12.7\n"
                                    "Material { Diffuse [_Diffuse] Shininess 0.7 }\n"
                                    "Fog { Mode Off }\n"
                                    "Stencil { Ref [_Ref] Comp Equal PassFront IncrWrap }\n"
                                    "BindChannels { Bind \"vertex\", vertex Bind \"Normal\", normal }"));
    const ParserState& s = OnlyPass(*set).state;
    ASSERT_TRUE(set->messages.GetMessages().empty()) << set->OnlyMessage();
    // The later Blend One One replaces the first Blend command, for alpha as well as colour.
    EXPECT_EQ(s.srcBlend.val, 1);
    EXPECT_EQ(s.dstBlendAlpha.val, 1);
    EXPECT_EQ(s.zTest.name.index, ParsedProperty("_ZT"));
    // A value bound to a property has literal 0, not the default 4 seen above.
    EXPECT_EQ(s.zTest.val, 0);
    EXPECT_EQ(s.zWrite.val, 0);
    // AlphaTest Off resets the function but leaves the reference value 0.5 from the earlier
    // command.
    EXPECT_EQ(s.alphaTestFunc.val, 0);
    EXPECT_FLOAT_EQ(s.alphaTestRef.val, 0.5f);
    EXPECT_EQ(s.blendOp.val, 4);
    // The value after the comma applies to alpha only, so colour keeps Max while alpha is bound to
    // _Op.
    EXPECT_EQ(s.blendOpAlpha.name.index, ParsedProperty("_Op"));
    EXPECT_EQ(s.offsetFactor.val, -1);
    EXPECT_EQ(s.offsetUnits.name.index, ParsedProperty("_Units"));
    // Leaving out A clears the lowest bit of the default mask: 15 becomes 14.
    EXPECT_EQ(s.colorMask.val, 14);
    EXPECT_EQ(s.cull.name.index, ParsedProperty("_Cull"));
    // Each component is stored on its own, so one can be a property while the others are literals.
    // The fourth, not written, becomes 1.
    EXPECT_EQ(s.color.x.name.index, ParsedProperty("_R"));
    EXPECT_FLOAT_EQ(s.color.y.val, 0.5f);
    EXPECT_FLOAT_EQ(s.color.w.val, 1.0f);
    EXPECT_TRUE(s.lighting);
    // Cut to a whole number, as with LOD: 12.7 gives 12.
    EXPECT_EQ(s.gpuProgramID, 12);
    // One bracketed name for the whole colour is stored as a single property, unlike the colour
    // above, which is bound by component.
    EXPECT_EQ(s.diffuse.whole.index, ParsedProperty("_Diffuse"));
    EXPECT_FLOAT_EQ(s.shininess.val, 0.7f);
    EXPECT_EQ(s.fogMode, 0);
    // A Fog block changes only what it names, so the colour keeps its default property.
    EXPECT_EQ(s.fogColor.whole.index, ParsedProperty("zarvo_FogColor"));
    EXPECT_EQ(s.stencilRef.name.index, ParsedProperty("_Ref"));
    EXPECT_EQ(s.stencilComp.val, 3);
    EXPECT_EQ(s.stencilCompFront.val, 8); // the sets are independent
    EXPECT_EQ(s.stencilPassFront.val, 6);
    // The array is indexed by target and holds the source: vertex is source 0 for target 1, normal
    // is source 1 for target 3. The mask has one bit per bound target, here 2 + 8 = 10.
    EXPECT_EQ(s.channels.source[1], 0);
    EXPECT_EQ(s.channels.source[3], 1);
    EXPECT_EQ(s.channels.targetMask, (1u << 1) | (1u << 3));

    const auto blend = Parse(WithPass("Blend SrcAlpha OneMinusSrcAlpha"));
    const ParserState& b = OnlyPass(*blend).state;
    EXPECT_EQ(b.srcBlend.val, 5);
    EXPECT_EQ(b.dstBlend.val, 10);
    // A Blend with one pair of factors sets alpha to the same pair, 5 and 10.
    EXPECT_EQ(b.srcBlendAlpha.val, 5);
    EXPECT_EQ(b.dstBlendAlpha.val, 10);
}

TEST(ShaderTextParser, AnInvalidChannelBindingIsAnErrorAndBindsNothing)
{
    // The first binding pairs source 1 with target 5 and is refused. The second is valid and shows
    // that parsing goes on after the error.
    const auto parsed = Parse(WithPass("BindChannels { Bind \"normal\", TexCoord0 Bind \"texcoord\", texcoord1 }"));
    ASSERT_TRUE(parsed->tree);
    EXPECT_EQ(parsed->OnlyMessage(), "Invalid channel binding (1 to 5)@0");
    EXPECT_TRUE(parsed->messages.HasErrors());
    const ParserChannelBinding& channels = OnlyPass(*parsed).state.channels;
    // -1 means the target has no source. The refused binding leaves no trace in the mask either,
    // which holds just bit 6 from the valid one.
    EXPECT_EQ(channels.source[5], -1);
    EXPECT_EQ(channels.source[6], 3);
    EXPECT_EQ(channels.targetMask, 1u << 6);
}

TEST(ShaderTextParser, TextureStagesEncodeTheirCombiners)
{
    struct Case
    {
        const char* items;
        uint32_t color, alpha;
    };
    // Without a comma, one Combine sets colour and alpha to the same word. With a comma the parts
    // are separate, and Double before it affects only the colour. The top byte follows the scale:
    // 01 with none, 02 for Double, 04 for Quad.
    const Case cases[] = {
        {"", 0x01010000u, 0x01050004u},
        {"Combine Texture * Primary Double", 0x02010103u, 0x02010103u},
        {"Combine Texture * Primary Double, Texture", 0x02010103u, 0x01050004u},
        {"Combine Previous Lerp (Texture) Constant", 0x01008102u, 0x01008102u},
        {"Combine One - Texture + - Primary Quad", 0x04090303u, 0x04090303u},
        {"Combine Texture * Previous + Constant", 0x0101A002u, 0x0101A002u},
        {"Combine Texture * Previous - Primary Alpha", 0x0101E007u, 0x0101E007u},
        {"Combine Texture Dot3rgba Primary", 0x01010703u, 0x01010703u},
    };
    for (const Case& c : cases)
    {
        const auto parsed = Parse(WithPass(std::string("SetTexture [_MainTex] { ") + c.items + " }"));
        const auto& stages = OnlyPass(*parsed).textureStages;
        ASSERT_EQ(stages.size(), 1u) << c.items;
        EXPECT_EQ(stages[0].colorCombiner, c.color) << c.items;
        EXPECT_EQ(stages[0].alphaCombiner, c.alpha) << c.items;
        EXPECT_EQ(stages[0].texture.index, ParsedProperty("_MainTex"));
    }
    const auto two = Parse(WithPass("SetTexture [_A] SetTexture [_B] { ConstantColor (1,0,0,1) Matrix [_M] }"));
    const auto& stages = OnlyPass(*two).textureStages;
    ASSERT_EQ(stages.size(), 2u);
    // A SetTexture without a block gets the same two combiners as one with an empty block.
    EXPECT_EQ(stages[0].colorCombiner, 0x01010000u);
    EXPECT_EQ(stages[0].alphaCombiner, 0x01050004u);
    // -1 means no matrix property was named.
    EXPECT_EQ(stages[0].matrix.index, -1);
    EXPECT_FALSE(stages[0].hasConstantColor);
    EXPECT_TRUE(stages[1].hasConstantColor);
    EXPECT_EQ(stages[1].matrix.index, ParsedProperty("_M"));
    // Stages come after every state command.
    EXPECT_FALSE(Parse(WithPass("SetTexture [_A] Cull Off"))->tree);
}

TEST(ShaderTextParser, ProgramsKeepTheRunningRenderersVariants)
{
    // One program with a variant for each of three renderers, each with a different text, so the
    // text shows which one was kept.
    const std::string program = "Program \"vp\" {\n"
                                "SubProgram \"d3d9 \" { Vector 0 [_A] \"d3d9 text\" }\n"
                                "SubProgram \"opengl \" { Keywords { \"POINT\" \"SPOT\" } Bind \"normal\" Normal\n"
                                "  ConstBuffer \"$Globals\" 64 Vector 0 [_InBuffer] Matrix 4 [_M] 3\n"
                                "  SetTexture [_T0] 2D SetTexture [_T1] Cube SetTexture 7 [_T2] 3D 2 \"gl text\" }\n"
                                "SubProgram \"d3d11 \" { \"d3d11 text\" }\n"
                                "}\n";
    const auto parsed = Parse(WithPass(program));
    ASSERT_TRUE(parsed->tree) << parsed->OnlyMessage();
    const ParserNormalPass& pass = OnlyPass(*parsed);
    ASSERT_TRUE(pass.programs[1]);
    ASSERT_EQ(pass.programs[1]->subPrograms.size(), 1u);
    const ParserSubProgram& gl = *pass.programs[1]->subPrograms[0];
    EXPECT_EQ(gl.text, "gl text");
    // The two keywords set one bit each: 8 + 1 = 9.
    EXPECT_EQ(gl.keywords, (uint64_t(1) << 3) | 1u);
    EXPECT_EQ(gl.channels.source[3], 1);
    // Parameters written after ConstBuffer go into that buffer, so the sub-program's own list
    // stays empty.
    EXPECT_TRUE(gl.vectorParams.empty());
    ASSERT_EQ(gl.constantBuffers.size(), 1u);
    EXPECT_EQ(gl.constantBuffers[0].size, 64);
    ASSERT_EQ(gl.constantBuffers[0].vectorParams.size(), 1u);
    EXPECT_EQ(gl.constantBuffers[0].vectorParams[0].name, "_InBuffer");
    ASSERT_EQ(gl.constantBuffers[0].matrixParams.size(), 1u);
    EXPECT_EQ(gl.constantBuffers[0].matrixParams[0].c, 3);
    ASSERT_EQ(gl.textureParams.size(), 3u);
    EXPECT_EQ(gl.textureParams[1].name, "_T1");
    // _T1 is written without numbers and gets 1 for both, while _T2 keeps its own 7 and 2.
    EXPECT_EQ(gl.textureParams[1].a, 1);
    EXPECT_EQ(gl.textureParams[1].b, 1);
    // The same number that a Cube property has as its dimension.
    EXPECT_EQ(gl.textureParams[1].c, 4);
    EXPECT_EQ(gl.textureParams[2].a, 7);
    EXPECT_EQ(gl.textureParams[2].b, 2);
    for (int slot : {0, 2, 3, 4, 5})
        EXPECT_FALSE(pass.programs[slot]) << slot;

    // The Direct3D 11 renderer keeps only its own.
    const auto d3d11 = Parse(WithPass(program), kGfxRendererD3D11);
    ASSERT_EQ(OnlyPass(*d3d11).programs[1]->subPrograms.size(), 1u);
    EXPECT_EQ(OnlyPass(*d3d11).programs[1]->subPrograms[0]->text, "d3d11 text");

    const auto twice = Parse(WithPass("Program \"vp\" { SubProgram { \"first\" } }\n"
                                      "Program \"vp\" { SubProgram { \"second\" } }"));
    ASSERT_TRUE(twice->tree);
    EXPECT_EQ(twice->OnlyMessage(), "Shader program of type 'vp' already exists@3");
    EXPECT_EQ(OnlyPass(*twice).programs[1]->subPrograms[0]->text, "second");

    const auto unknown = Parse(WithPass("Program \"xp\" { }"));
    ASSERT_TRUE(unknown->tree);
    // An unknown program type is an error too, yet the tree is still returned.
    EXPECT_EQ(unknown->OnlyMessage(), "Shader program had errors@2");
    // A program text larger than the token pool's block is kept whole.
    const std::string big(100 * 1024, 'x');
    const auto large = Parse(WithPass("Program \"fp\" { SubProgram \"opengl\" { \"" + big + "\" } }"));
    ASSERT_TRUE(large->tree);
    EXPECT_EQ(OnlyPass(*large).programs[2]->subPrograms[0]->text.size(), big.size());
    // One closing brace short, so the parse fails after the large text has been read. The pool
    // check in Parse then covers the failure path for an oversized token.
    EXPECT_FALSE(Parse(WithPass("Program \"fp\" { SubProgram \"opengl\" { \"" + big + "\" }"))->tree);

    // A program outside a pass never reaches the tree.
    const auto outside = Parse("Shader \"T\" { SubShader { Program \"fp\" { SubProgram { } } Pass { } } }");
    ASSERT_TRUE(outside->tree);
    EXPECT_FALSE(OnlyPass(*outside).programs[2]);
}

TEST(ShaderTextParser, SyntaxErrorsAndDirectivesReportTheirLine)
{
    struct Case
    {
        std::string text;
        // Whether a tree is expected, independent of the message: an #error line or an unclosed
        // comment reports an error and still gives a tree.
        bool tree;
        const char* message; // "text@line"
    };
    const std::string shader = "Shader \"S\" { SubShader { Pass { } } }";
    const Case cases[] = {
        {"", false, "Parse error: syntax error@1"},
        {"\xEF\xBB\xBF", false, "Parse error: syntax error@1"},
        {"Shader \"S\" {\n SubShader {\n }\n}", false, "Parse error: syntax error@3"},
        {shader + "\n\n x", false, "Parse error: syntax error@3"},
        {shader + "\n#error Do not use\n", true, "Do not use@2"},
        {shader + "\n/* open", true, "Parse error: Block comment not closed (EOF in comment)@2"},
        {"Shader \"S\" { Pass { } }", false, "Parse error: syntax error@1"},
        {"Shader \"S\" { } \xC3\xA9", true, "0 messages"},
    };
    for (const Case& c : cases)
    {
        const auto parsed = Parse(c.text);
        EXPECT_EQ(static_cast<bool>(parsed->tree), c.tree) << c.text;
        EXPECT_EQ(parsed->OnlyMessage(), c.message) << c.text;
    }
    // A byte-order mark changes nothing.
    const auto marked = Parse("\xEF\xBB\xBF" + shader);
    ASSERT_TRUE(marked->tree);
    EXPECT_EQ(marked->tree->subShaders.size(), 1u);
}

TEST(ShaderTextParser, TheSampleShaderParsesCleanly)
{
    const std::string text = MakeSampleShaderText(20 * 1024);
    const auto parsed = Parse(text);
    ASSERT_TRUE(parsed->tree) << parsed->OnlyMessage();
    EXPECT_TRUE(parsed->messages.GetMessages().empty()) << parsed->OnlyMessage();
    const ShaderParseTree& tree = *parsed->tree;
    EXPECT_EQ(tree.properties.size(), 7u);
    ASSERT_GE(tree.subShaders.size(), 2u);
    const ParserSubShader& first = *tree.subShaders[0];
    ASSERT_EQ(first.passes.size(), 4u);
    // This cast has no kind check before it and depends on the sample having a normal pass in
    // second place.
    const auto& pass = *static_cast<const ParserNormalPass*>(first.passes[1]);
    ASSERT_TRUE(pass.programs[1]);
    // Only the OpenGL variant is left, since Parse was called with its default renderer.
    ASSERT_EQ(pass.programs[1]->subPrograms.size(), 1u);
    EXPECT_EQ(pass.state.cull.val, 0); // from the category
    EXPECT_EQ(tree.fallback, "Diffuse");
}

TEST(ShaderTextParser, DamagedAndHostileTextsFailCleanly)
{
    // Every prefix of a complete shader but the whole ends in a syntax error;
    // each is a heap block of exactly its length.
    const std::string cut = MakeSampleShaderTextOfSubShaders(2);
    // Without the final line break the shader is already complete and would parse, so the longest
    // prefix tried also lacks the last closing brace.
    const size_t ends = cut.size() - 1; // the last byte is a line break
    for (size_t length = 0; length < ends; ++length)
    {
        // With no spare bytes behind the text, a read past its end leaves the allocation, where a
        // memory checker can notice it.
        const std::unique_ptr<char[]> prefix = ExactCopy(cut, length);
        ShaderCompileMessages messages;
        ShaderParseTree* tree = ParseShaderTextToTree(prefix.get(), length, kGfxRendererOpenGL, &messages);
        ASSERT_EQ(tree, nullptr) << length;
        ASSERT_TRUE(messages.HasErrors()) << length;
        ASSERT_EQ(GetLiveTemporaryStringCount(), 0) << length;
    }

    const std::string text = MakeSampleShaderText(20 * 1024);
    // The fixed seed makes the generator give the same sequence on every run, so a failing variant
    // number can be reproduced.
    std::mt19937 random(52);
    for (int variant = 0; variant < 300; ++variant)
    {
        size_t length;
        const std::unique_ptr<char[]> damaged = DamagedCopy(text, random, 1024, 4096, 8, length);
        ShaderCompileMessages messages;
        ShaderParseTree* tree = ParseShaderTextToTree(damaged.get(), length, kGfxRendererOpenGL, &messages);
        // Damage may still leave a text that parses, so the outcome itself is not checked. Any
        // tree returned has to be released here, as no TreePtr owns it.
        ZARVO_DELETE(tree, kMemShader);
        ASSERT_EQ(GetLiveTemporaryStringCount(), 0) << variant;
    }

    // Nesting past the parser's stack is refused, not followed.
    std::string deep = "Shader \"Deep\" {";
    for (int i = 0; i < 6000; ++i)
        deep += " Category {";
    const auto tooDeep = Parse(deep);
    EXPECT_FALSE(tooDeep->tree);
    // The braces are never closed, so reaching the end of the text would give a syntax error. This
    // message shows that the parser stopped at its stack limit before that.
    EXPECT_EQ(tooDeep->OnlyMessage(), "Parse error: memory exhausted@1");
    // Deep but within the limit, and closed: accepted.
    std::string nested = "Shader \"Nested\" {";
    for (int i = 0; i < 1000; ++i)
        nested += " Category {";
    nested += " SubShader { Pass { } }";
    for (int i = 0; i < 1000; ++i)
        nested += " }";
    // Closes the Shader block itself, after the 1000 braces for the categories.
    nested += " }";
    const auto fine = Parse(nested);
    ASSERT_TRUE(fine->tree) << fine->OnlyMessage();
    // The sub-shader in the innermost category still ends up directly in the tree's list.
    EXPECT_EQ(fine->tree->subShaders.size(), 1u);
}
