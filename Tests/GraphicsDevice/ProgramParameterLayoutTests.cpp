/*
 * Checks how a layout files the parameters added to it, what size it counts for them and how they
 * are found again. An added parameter goes to the layout's own lists, to one of its constant
 * buffers or, for per-draw names, to the builtin table. An owner layout, when given, counts the
 * same names across several layouts. Value parameters are looked up here after MakeReady, which
 * puts the list in name order.
 */
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

TEST(ProgramParameterLayout, ValuesSizeCountsEachKindOfParameter)
{
    ProgramParameterLayout layout;
    layout.AddVectorParam(0, 0, 4, "_Color", -1, nullptr);
    layout.AddMatrixParam(1, 0, "_Projector", 4, 4, -1, nullptr);
    layout.AddTextureParam(0, 0, "_MainTex", 2, nullptr);
    layout.AddBufferParam(0, "_Points", nullptr);
    // The four-float vector counts 16 bytes, the matrix 64 bytes of floats plus 4, the texture 80
    // and the buffer 4, so 168 in all.
    EXPECT_EQ(layout.GetValuesSize(), 16 + 68 + 80 + 4);
    EXPECT_EQ(layout.GetState(), ProgramParameterLayout::kStateChanged);
}

TEST(ProgramParameterLayout, PerDrawNamesGoToTheBuiltinTableOnly)
{
    ProgramParameterLayout layout;
    layout.AddMatrixParam(4, 0, "glstate_matrix_mvp", 4, 4, -1, nullptr);
    EXPECT_TRUE(layout.GetValueParams().empty());
    EXPECT_EQ(layout.GetValuesSize(), 0);
    // A builtin parameter leaves the state as new, since no value was added that would have to be
    // made ready.
    EXPECT_EQ(layout.GetState(), ProgramParameterLayout::kStateNew);
    EXPECT_EQ(layout.GetBuiltinParams().mat[0].gpuIndex, 4);
}

TEST(ProgramParameterLayout, LookupFindsOwnAndConstantBufferParametersAfterMakeReady)
{
    // Interned in this order, so their identifiers ascend in it.
    const FastPropertyName a("_LayoutTestA"), b("_LayoutTestB"), c("_LayoutTestC"), missing("_LayoutTestMissing");

    ProgramParameterLayout layout;
    // The buffer comes first because its returned index is passed to the vector that belongs in
    // it.
    const int cb = layout.AddConstantBuffer(2);
    layout.AddVectorParam(3, 0, 4, "_LayoutTestC", -1, nullptr);
    layout.AddVectorParam(7, 0, 1, "_LayoutTestB", cb, nullptr);
    layout.AddVectorParam(1, 0, 4, "_LayoutTestA", -1, nullptr);
    // C was added before A, so the own list has to be reordered here for A to come first.
    layout.MakeReady();
    EXPECT_EQ(layout.GetState(), ProgramParameterLayout::kStateReady);
    EXPECT_EQ(layout.GetValueParams()[0].name, a);  // own list sorted by name

    // Starts at a value that is no valid result, so the checks show that the lookup writes the
    // buffer index: the constant buffer's for b, and -1 for c in the own list.
    int buffer = 99;
    const ProgramParameterLayout::ValueParameter* found = layout.FindValueParam(b, &buffer);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->registerIndex, 7);
    EXPECT_EQ(buffer, cb);
    found = layout.FindValueParam(c, &buffer);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->registerIndex, 3);
    EXPECT_EQ(buffer, -1);
    EXPECT_EQ(layout.FindValueParam(missing, &buffer), nullptr);
}

TEST(ProgramParameterLayout, TexturesAreFoundByNameAndDimension)
{
    ProgramParameterLayout layout;
    layout.AddTextureParam(0, 0, "_LayoutTestTex", 2, nullptr);
    // The same name with another dimension is a separate parameter, so a lookup needs both to
    // match. Dimension 3 finds nothing although the name exists.
    layout.AddTextureParam(1, 1, "_LayoutTestTex", 4, nullptr);
    const FastPropertyName tex("_LayoutTestTex");
    ASSERT_NE(layout.FindTextureParam(tex, 4), nullptr);
    EXPECT_EQ(layout.FindTextureParam(tex, 4)->registerIndex, 1);
    EXPECT_EQ(layout.FindTextureParam(tex, 3), nullptr);
}

TEST(ProgramParameterLayout, OwnerCountsEachUserNameOnce)
{
    ProgramParameterLayout owner, vertex, fragment;
    vertex.AddVectorParam(0, 0, 4, "_LayoutTestShared", -1, &owner);
    fragment.AddVectorParam(0, 0, 4, "_LayoutTestShared", -1, &owner);
    fragment.AddTextureParam(0, 0, "_LayoutTestOwnedTex", 2, &owner);
    // Both stages report the shared vector to the owner, but it counts once: 16 + 80 = 96, not
    // 112.
    EXPECT_EQ(owner.GetValuesSize(), 16 + 80);
}

TEST(ProgramParameterLayout, AnUnknownConstantBufferIsRefused)
{
    StartLogCapture();
    ProgramParameterLayout layout;
    // Index 3 is refused because the layout has no constant buffers yet. The parameter is dropped,
    // not moved to the own list, so the size stays 0.
    layout.AddVectorParam(0, 0, 4, "_LayoutTestA", 3, nullptr);
    EXPECT_TRUE(LogContains("constant buffer 3 of 0"));
    EXPECT_EQ(layout.GetValuesSize(), 0);
}
