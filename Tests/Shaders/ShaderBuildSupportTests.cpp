// What parsing leans on besides the grammar: the sub-program filter per
// renderer, tag interning, vertex channel names and the message set.

#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Shaders/RuntimeShaderBuilder.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"

#include <gtest/gtest.h>

// Calls the parsing helpers directly, without a device or a shader asset, and compares what they
// return. The message test works on a set of its own, but tags live in one shared table. The tag
// test therefore compares identifiers with each other until it has cleared the table, and only
// then expects numbering from 0.
TEST(IsSubProgramForOtherRenderer, KeepsOnlyTextsNamingTheRenderersToken)
{
    struct Case
    {
        int renderer;
        const char* platforms;
        // True means that the sub-program is not for this renderer and is left out.
        bool other;
    };
    const Case cases[] = {
        {0, "opengl ", false},
        {0, "d3d9 ", true},
        {0, "OPENGL ", true}, // case-sensitive
        {1, "d3d9 d3d11 ", false},
        {2, "d3d11 ", false},
        {8, "gles ", false},
        {8, "glesdesktop ", true}, // the trailing blank tells them apart
        {10, "glesdesktop ", false},
        {11, "anything", false},    // no token for this renderer: keep
        {4, "opengl ", false},
        {0, nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSubProgramForOtherRenderer(c.renderer, c.platforms), c.other)
            << c.renderer << " " << (c.platforms ? c.platforms : "null");
    // The extra flag swaps the token renderer 2 looks for: plain "d3d11 " is now refused and
    // "d3d11_9x " accepted.
    EXPECT_TRUE(IsSubProgramForOtherRenderer(2, "d3d11 ", true));
    EXPECT_FALSE(IsSubProgramForOtherRenderer(2, "d3d11_9x ", true));
}

TEST(ShaderTags, NamesAndValuesShareOneCaseInsensitiveTable)
{
    const ShaderTagID queue = GetShaderTagID("Queue");
    EXPECT_EQ(GetShaderTagID("QUEUE"), queue);
    // The first spelling is the one kept, whatever case later lookups use.
    EXPECT_STREQ(GetShaderTagName(queue), "Queue");
    const ShaderTagID next = GetShaderTagID("Transparent");
    EXPECT_EQ(next, queue + 1);
    EXPECT_STREQ(GetShaderTagName(-1), "<unknown tag>");
    // One past the last identifier issued, so it has no name yet.
    EXPECT_STREQ(GetShaderTagName(next + 1), "<unknown tag>");
    ClearShaderTags();
    EXPECT_EQ(GetShaderTagID("transparent"), 0);
}

TEST(ShaderChannels, NamesIgnoreCase)
{
    EXPECT_EQ(GetShaderChannelIndex("vertex"), kShaderChannelVertex);
    EXPECT_EQ(GetShaderChannelIndex("TexCoord"), kShaderChannelTexCoord0);
    EXPECT_EQ(GetShaderChannelIndex("texcoord1"), kShaderChannelTexCoord1);
    EXPECT_EQ(GetShaderChannelIndex("Tangent"), kShaderChannelTangent);
    // The first set is spelled without a digit; "texcoord0" is not a name.
    EXPECT_EQ(GetShaderChannelIndex("texcoord0"), kShaderChannelNone);
    EXPECT_EQ(GetShaderChannelIndex(nullptr), kShaderChannelNone);
}

TEST(ShaderCompileMessages, AnOrderedSetWithErrorsFirst)
{
    ShaderCompileMessages messages;
    messages.AddError("late warning", 1, true, 0);
    messages.AddError("b", 7, false, 0);
    messages.AddError("a", 7, false, 0);
    messages.AddError("a", 7, false, 0);
    messages.AddError("compiler", 3, false, 2);
    EXPECT_TRUE(messages.HasErrors());
    const auto& all = messages.GetMessages();
    // Five were added, but the second "a" equals the first in every field and is stored once.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].message, "compiler");
    EXPECT_EQ(all[1].message, "a");
    EXPECT_EQ(all[2].message, "b");
    EXPECT_EQ(all[3].message, "late warning");
    // Drops the entries with platform 0, which leaves only the one added for platform 2.
    messages.RemovePlatformIndependent();
    ASSERT_EQ(messages.GetMessages().size(), 1u);
    EXPECT_EQ(messages.GetMessages()[0].platform, 2);
}
