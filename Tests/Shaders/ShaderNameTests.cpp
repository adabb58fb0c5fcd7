// Interned property names, keyword indices and the GLSL built-in table, as the
// engine's static initialisers leave them before main.

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/Shaders/GLSLBuiltinNames.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderPropertyNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Registered from this file's own static initialisers, which have no order:
// they must run after the engine's and so never take the indices it expects.
int s_LateKeyword = KeywordIndexTable::Create("LATE_TEST_KEYWORD");
// No engine name has this text, so it takes a new index, which the first test compares with the
// number of distinct engine names.
FastPropertyName s_LateName("_LateTestProperty");

// Holds addresses, not copies: a copy made during static initialisation could be taken before the
// name it copies is set. A new engine name with a text of its own must be added here, or the count
// that the first test relies on is too small.
const FastPropertyName* const kEngineNames[] = {
    &ShaderPropertyNames::Lighting::ShadowMapTexture, &ShaderPropertyNames::Lighting::LightPos,
    &ShaderPropertyNames::Lighting::LightDir, &ShaderPropertyNames::Lighting::LightColor,
    &ShaderPropertyNames::Lighting::LightTexture0, &ShaderPropertyNames::Lighting::LightBuffer,
    &ShaderPropertyNames::Lighting::LightAsQuad, &ShaderPropertyNames::Lighting::LightTextureB0,
    &ShaderPropertyNames::Lighting::ShadowProjectionParams, &ShaderPropertyNames::Cameras::CameraDepthTexture,
    &ShaderPropertyNames::Cameras::CameraDepthNormalsTexture, &ShaderPropertyNames::Cameras::Reflection,
    &ShaderPropertyNames::FlaresAndHalos::FlareTexture, &ShaderPropertyNames::FlaresAndHalos::HaloFalloff,
    &ShaderPropertyNames::ImageFilters::MainTex, &ShaderPropertyNames::GUITextures::MainTex,
    &ShaderPropertyNames::SpriteRenderers::MainTex, &ShaderPropertyNames::SpriteRenderers::MainTexTexelSize,
    &ShaderPropertyNames::Textures::MainTex, &ShaderPropertyNames::GrabPasses::GrabTexture,
    &ShaderPropertyNames::Terrain::MainTex, &ShaderPropertyNames::Terrain::GrassMainTex,
    &ShaderPropertyNames::Terrain::TreeMainTex, &ShaderPropertyNames::Terrain::Cutoff,
    &ShaderPropertyNames::Terrain::MaxDistanceSqr, &ShaderPropertyNames::Terrain::CameraPosition,
    &ShaderPropertyNames::Terrain::WaveAndDistance, &ShaderPropertyNames::Terrain::WavingTint,
    &ShaderPropertyNames::Terrain::CameraRight, &ShaderPropertyNames::Terrain::CameraUp,
    &ShaderPropertyNames::Terrain::Control, &ShaderPropertyNames::Terrain::Wind,
    &ShaderPropertyNames::Terrain::TreeLightDirections[0], &ShaderPropertyNames::Terrain::TreeLightDirections[1],
    &ShaderPropertyNames::Terrain::TreeLightDirections[2], &ShaderPropertyNames::Terrain::TreeLightDirections[3],
    &ShaderPropertyNames::Terrain::TreeLightColors[0], &ShaderPropertyNames::Terrain::TreeLightColors[1],
    &ShaderPropertyNames::Terrain::TreeLightColors[2], &ShaderPropertyNames::Terrain::TreeLightColors[3],
    &ShaderPropertyNames::FixedFunctionGL::Transform, &ShaderPropertyNames::FixedFunctionGL::UVTransform,
    &ShaderPropertyNames::Direct3D11Fog::FogPatchConstantBuffer,
};
} // namespace

// Reads names as start-up left them, so it has to run before any test that calls
// CleanupFastPropertyNames, after which GetName answers "<noninit>" for them.
TEST(ShaderPropertyNames, EngineNamesAreInternedBeforeMainWithOneIdentifierPerText)
{
    std::set<std::string> texts;
    std::set<int> ids;
    for (const FastPropertyName* name : kEngineNames)
    {
        ASSERT_TRUE(name->IsValid());
        EXPECT_FALSE(name->IsBuiltin());
        texts.insert(name->GetName());
        ids.insert(name->index);
    }
    // Two texts sharing an identifier would make the second set smaller; one text with two
    // identifiers would make it larger.
    EXPECT_EQ(texts.size(), ids.size());
    // "_MainTex" interned by seven users is one property.
    const FastPropertyName mainTex("_MainTex");
    EXPECT_EQ(ShaderPropertyNames::ImageFilters::MainTex, mainTex);
    EXPECT_EQ(ShaderPropertyNames::Terrain::TreeMainTex, mainTex);
    EXPECT_EQ(ShaderPropertyNames::Textures::MainTex, mainTex);
    EXPECT_STREQ(ShaderPropertyNames::Terrain::TreeLightColors[3].GetName(), "_TerrainTreeLightColors3");
    // The engine's names came first, the unordered one of this file after them.
    EXPECT_EQ(ShaderPropertyNames::Lighting::ShadowMapTexture.index, 0);
    // Indices run from 0 without gaps, so N distinct texts take 0 to N - 1 and the next name gets
    // N.
    EXPECT_EQ(s_LateName.index, static_cast<int>(texts.size()));
}

TEST(FastPropertyName, InterningIsStableAndCaseSensitive)
{
    FastPropertyName a("_TestColor");
    FastPropertyName b;
    // A name that was never initialised is invalid but can still be asked for its text, which is a
    // fixed placeholder.
    EXPECT_FALSE(b.IsValid());
    EXPECT_STREQ(b.GetName(), "<noninit>");
    b.Init("_TestColor");
    EXPECT_EQ(a, b);
    FastPropertyName upper("_TESTCOLOR");
    EXPECT_NE(upper, a);
    EXPECT_STREQ(upper.GetName(), "_TESTCOLOR");

    FastPropertyName null(nullptr);
    EXPECT_FALSE(null.IsValid());
    FastPropertyName unissued;
    // An index that was never given out must be answered with the placeholder, not looked up past
    // the end of the table.
    unissued.index = 100000;
    EXPECT_STREQ(unissued.GetName(), "<noninit>");
}

TEST(FastPropertyName, CleanupNeverHandsAnIdentifierToOtherText)
{
    const FastPropertyName before("_BeforeCleanup");
    const int count = GetInternedPropertyNameCount();
    EXPECT_GT(count, 0);
    CleanupFastPropertyNames();
    EXPECT_EQ(GetInternedPropertyNameCount(), 0);
    // Cleanup drops the texts but cannot reach names held elsewhere, so those keep an index that
    // no longer leads to a text.
    EXPECT_STREQ(before.GetName(), "<noninit>");
    const FastPropertyName after("_AfterCleanup");
    // Numbering goes on after a cleanup instead of starting at 0. Otherwise the index still held
    // in "before" would name this new text.
    EXPECT_GT(after.index, before.index);
    // The count covers the texts stored now, not the highest index, so it is 1 here although the
    // index is larger.
    EXPECT_EQ(GetInternedPropertyNameCount(), 1);
    // An identifier kept from before still names its text once that is interned again.
    const FastPropertyName again("_BeforeCleanup");
    EXPECT_EQ(again, before);
    EXPECT_STREQ(before.GetName(), "_BeforeCleanup");
}

// Relies on the table as static initialisation filled it, so it must run before the test that
// calls Cleanup.
TEST(KeywordIndexTable, RenderLoopKeywordsHoldTheBuiltinIndicesAndLodFadeTheFirstFreeOne)
{
    struct Case
    {
        // A pointer, so the value is read when the loop runs and a failure concerns the variable
        // the engine itself uses.
        const int* variable;
        const char* name;
        int index;
    };
    const Case cases[] = {
        {&RenderLoopKeywords::HDRLightPrepassOn, "HDR_LIGHT_PREPASS_ON", 18},
        {&RenderLoopKeywords::EnableLODFade, "ENABLE_LOD_FADE", KeywordIndexTable::kBuiltinKeywordCount},
        {&RenderLoopKeywords::SoftParticlesOn, "SOFTPARTICLES_ON", 17},
        {&RenderLoopKeywords::VertexLightOn, "VERTEXLIGHT_ON", 16},
        {&RenderLoopKeywords::LightmapOff, "LIGHTMAP_OFF", 12},
        {&RenderLoopKeywords::LightmapOn, "LIGHTMAP_ON", 13},
        {&RenderLoopKeywords::DirLightmapOff, "DIRLIGHTMAP_OFF", 14},
        {&RenderLoopKeywords::DirLightmapOn, "DIRLIGHTMAP_ON", 15},
        {&RenderLoopKeywords::ShadowsOff, "SHADOWS_OFF", 5},
        {&RenderLoopKeywords::ShadowsDepth, "SHADOWS_DEPTH", 6},
        {&RenderLoopKeywords::ShadowsScreen, "SHADOWS_SCREEN", 7},
        {&RenderLoopKeywords::ShadowsCube, "SHADOWS_CUBE", 8},
        {&RenderLoopKeywords::ShadowsSoft, "SHADOWS_SOFT", 9},
        {&RenderLoopKeywords::ShadowsSplitSpheres, "SHADOWS_SPLIT_SPHERES", 10},
        {&RenderLoopKeywords::ShadowsNative, "SHADOWS_NATIVE", 11},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(*c.variable, c.index) << c.name;
        // Creating a keyword that exists answers its old index and takes no new slot.
        EXPECT_EQ(KeywordIndexTable::Create(c.name), c.index) << c.name;
        EXPECT_STREQ(KeywordIndexTable::GetKeywordName(c.index), c.name);
    }
    EXPECT_EQ(KeywordIndexTable::Create("POINT"), 3);
    // This file's unordered registration came after the engine's.
    EXPECT_EQ(s_LateKeyword, KeywordIndexTable::kBuiltinKeywordCount + 1);
}

TEST(KeywordIndexTable, NamesPastTheSixtyFourthAreIgnoredAndCleanupStartsAfresh)
{
    // Keywords differ by case, so "point" is a new entry that takes a free slot.
    EXPECT_NE(KeywordIndexTable::Create("point"), KeywordIndexTable::Create("POINT"));
    int last = 0;
    // The loop ends on the table's count, not on i, because an unknown number of slots is already
    // taken. The number i only keeps the names distinct.
    for (int i = 0; KeywordIndexTable::GetKeywordCount() < KeywordIndexTable::kMaxKeywords; ++i)
        last = KeywordIndexTable::Create(("FILL_" + std::to_string(i)).c_str());
    // The last name that fits gets the highest index, one below the limit.
    EXPECT_EQ(last, KeywordIndexTable::kMaxKeywords - 1);
    // A full table answers the limit itself, which is no valid index. Asking twice shows that the
    // refused name was not stored.
    EXPECT_EQ(KeywordIndexTable::Create("ONE_TOO_MANY"), KeywordIndexTable::kMaxKeywords);
    EXPECT_EQ(KeywordIndexTable::Create("ONE_TOO_MANY"), KeywordIndexTable::kMaxKeywords);
    EXPECT_EQ(KeywordIndexTable::GetKeywordCount(), KeywordIndexTable::kMaxKeywords);
    // Null gets the same answer as a name that does not fit, so callers have one value to check
    // for.
    EXPECT_EQ(KeywordIndexTable::Create(nullptr), KeywordIndexTable::kMaxKeywords);

    KeywordIndexTable::Cleanup();
    EXPECT_EQ(KeywordIndexTable::GetKeywordCount(), 0);
    // The count is 0, yet the first new keyword does not get index 0: the built-in indices stay
    // reserved after a cleanup.
    EXPECT_EQ(KeywordIndexTable::Create("FIRST_AFTER_CLEANUP"), KeywordIndexTable::kBuiltinKeywordCount);
    // Built-in keywords get their fixed index back when they are created again.
    EXPECT_EQ(KeywordIndexTable::Create("SPOT"), 0);
}

TEST(GLSLBuiltinNames, EveryRowIsDistinctAndFoundByItsName)
{
    std::set<std::string> glslNames;
    for (const GLSLBuiltinName& row : kGLSLBuiltinNames)
    {
        glslNames.insert(row.glslName);
        // Compares addresses, so a second row with the same name would fail here: the lookup can
        // only return one of the two.
        EXPECT_EQ(FindGLSLBuiltinName(row.glslName), &row);
    }
    EXPECT_EQ(glslNames.size(), static_cast<size_t>(kGLSLBuiltinNameCount));

    const GLSLBuiltinName* normal = FindGLSLBuiltinName("gl_NormalMatrix");
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->kind, kBuiltinShaderParamInstanceMatrix);
    // A row can have an engine name that differs from the GLSL name it is found by.
    EXPECT_STREQ(GetGLSLBuiltinEngineName(*normal), "_glesNormalMatrix");
    const GLSLBuiltinName* light = FindGLSLBuiltinName("_glesLightSource[2].spotDirection");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->kind, kBuiltinShaderParamVector);
    EXPECT_EQ(light->index, 18);
    // The lookup is case-sensitive, and null is answered like an unknown name.
    EXPECT_EQ(FindGLSLBuiltinName("gl_normalMatrix"), nullptr);
    EXPECT_EQ(FindGLSLBuiltinName(nullptr), nullptr);
}

TEST(FastPropertyName, BuiltinNamesCarryTheirTableIndexAndTakeNoUserIndex)
{
    const struct
    {
        const char* name;
        // The high bits tell the kinds of built-in apart and the low bits hold the row, so
        // 0x40000000 | 63 is row 63 of its table.
        uint32_t id;
        const char* text; // what GetName answers
    } cases[] = {
        {"_Time", 0x40000000u | 63, "_Time"},
        {"glstate_light2_position", 0x40000000u | 10, "zarvo_LightPosition2"},
        {"zarvo_MatrixV", 0x80000000u, "zarvo_MatrixV"},
        {"zarvo_World2Shadow0", 0x80000000u | 5, "_World2Shadow"},
        {"bump", 0xC0000000u | 7, "bump"},
    };
    // Interned before the built-ins to mark where the user indices stand.
    const FastPropertyName firstUser("_BeforeBuiltins");
    for (const auto& c : cases)
    {
        const FastPropertyName name(c.name);
        // Compared as unsigned because identifiers from 0x80000000 up are negative when held in an
        // int. A negative index alone therefore does not mean an invalid name.
        EXPECT_EQ(static_cast<uint32_t>(name.index), c.id) << c.name;
        EXPECT_TRUE(name.IsBuiltin()) << c.name;
        EXPECT_STREQ(name.GetName(), c.text);
    }
    // Per-draw matrices are not properties a material can set.
    EXPECT_FALSE(FastPropertyName("glstate_matrix_mvp").IsBuiltin());
    const FastPropertyName nextUser("_AfterBuiltins");
    // Only two names took a user index after the first: "glstate_matrix_mvp", which counts as an
    // ordinary name, and this one. The five built-ins in the table took none.
    EXPECT_EQ(nextUser.index, firstUser.index + 2);
    FastPropertyName unknownBuiltin;
    // The high bits mark a built-in, but there is no row 500, so the text is the placeholder.
    unknownBuiltin.index = static_cast<int>(0x40000000u | 500);
    EXPECT_STREQ(unknownBuiltin.GetName(), "<noninit>");
}

TEST(FastPropertyName, HashesAreTheLow28BitsOfTheStandardCRC)
{
    // The published CRC-32 check values.
    EXPECT_EQ(ComputeCRC32String("123456789"), 0xCBF43926u);
    EXPECT_EQ(ComputeCRC32String("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(ComputeCRC32String(""), 0u);
    // The same check value with its top four bits cleared: 0xCBF43926 becomes 0x0BF43926.
    EXPECT_EQ(ComputePropertyNameHash("123456789"), 0x0BF43926u);
}

TEST(FastPropertyName, InitByHashFindsStoredNamesBuiltinsIncluded)
{
    FastPropertyName name;
    // Any value other than -1 will do: it shows that a failed lookup resets the name instead of
    // leaving it as it was.
    name.index = 5;
    CleanupFastPropertyNames();
    // No table: nothing to find.
    name.InitByHash(ComputePropertyNameHash("_MainTex"));
    EXPECT_EQ(name.index, -1);

    // Interned after the cleanup, since lookups by hash search only what is stored at the time.
    const FastPropertyName mainTex("_MainTex");
    const FastPropertyName alias("glstate_light0_diffuse");
    // The alias answers with the text of the row it stands for, not with the text it was made
    // from.
    EXPECT_STREQ(alias.GetName(), "zarvo_LightColor0");
    name.InitByHash(ComputePropertyNameHash("_MainTex"));
    EXPECT_EQ(name, mainTex);
    // An alias is stored under its own text and answers its row's identifier.
    name.InitByHash(ComputePropertyNameHash("glstate_light0_diffuse"));
    EXPECT_EQ(static_cast<uint32_t>(name.index), 0x40000000u);
    // A built-in is found by hash only once something interned it.
    name.InitByHash(ComputePropertyNameHash("_Time"));
    EXPECT_EQ(name.index, -1);
    // Interning a built-in takes no user index but does store its text, which is what lets the
    // hash find it from here on.
    const FastPropertyName time("_Time");
    name.InitByHash(ComputePropertyNameHash("_Time"));
    EXPECT_EQ(name, time);
    name.InitByHash(ComputePropertyNameHash("_NeverInterned"));
    EXPECT_EQ(name.index, -1);
}

TEST(FastPropertyName, CollidingHashesResolveToTheLastNameInByteOrder)
{
    // Two texts whose hashes collide (0x059AD420); "_p1704224" sorts first.
    const std::string first = "_p1704224", second = "_p89999";
    ASSERT_EQ(ComputePropertyNameHash(first.c_str()), ComputePropertyNameHash(second.c_str()));
    // Interned in the opposite of byte order. If the newest name won a collision, the lookup would
    // answer "earlier" and the test would fail.
    const FastPropertyName later(second.c_str());
    const FastPropertyName earlier(first.c_str());
    FastPropertyName byHash;
    byHash.InitByHash(ComputePropertyNameHash(first.c_str()));
    EXPECT_EQ(byHash, later) << first << " " << second;
}

TEST(ShaderKeywordSet, EnablesByIndexAndIgnoresIndicesPastTheMask)
{
    ShaderKeywordSet set;
    set.Enable(KeywordIndexTable::Create("POINT"));
    set.Enable(63);
    // "POINT" has the index 3, so bits 3 and 63 are set. The 1 has to be 64 bits wide, since
    // shifting a plain int that far is undefined.
    EXPECT_EQ(set.GetMask(), (uint64_t(1) << 3) | (uint64_t(1) << 63));
    EXPECT_TRUE(set.IsEnabled(3));
    set.Disable(3);
    EXPECT_FALSE(set.IsEnabled(3));

    // What a full table answers for a new name changes no set.
    for (int i = 0; KeywordIndexTable::GetKeywordCount() < KeywordIndexTable::kMaxKeywords; ++i)
        KeywordIndexTable::Create(("FILL_" + std::to_string(i)).c_str());
    const int ignored = KeywordIndexTable::Create("PAST_THE_END");
    EXPECT_EQ(ignored, 64);
    const ShaderKeywordSet before = set;
    // Shifting a 64-bit value by 64 or more, or by a negative count, is undefined. Where the
    // processor takes the count modulo 64, 127 and -1 would both reach bit 63, which is set here,
    // so a Disable without a range check would clear it and be noticed.
    for (int index : {ignored, 65, 127, 1000, -1})
    {
        set.Enable(index);
        EXPECT_EQ(set, before) << index;
        EXPECT_FALSE(set.IsEnabled(index));
        set.Disable(index);
        EXPECT_EQ(set, before) << index;
    }

    ShaderKeywordSet& global = GetGlobalShaderKeywords();
    EXPECT_EQ(global.GetMask(), 0u);
    global.Enable(KeywordIndexTable::Create("SHADOWS_SCREEN"));
    // Asks for the set again instead of using the reference above, to show that every caller gets
    // the same one.
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(7));
    // The set is shared by the whole process, so the keyword must not stay enabled for later
    // tests.
    global.Reset();
}
