// The context-free text work of OpenGL ES programs: splitting one text into
// its two stages, the fragment precision line and the attribute names.

#include "Runtime/GraphicsDevice/GLES/GLSLESProgramText.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(GLSLESProgramText, SharedTextGoesInFrontOfEachStagesSection)
{
    // Shared text is collected from before, between and after the two sections, so even "float
    // tail;" ends up ahead of both stage bodies. The blank line in the results is the newline that
    // followed the #ifdef line, which stays with the section.
    const std::string text = "uniform vec4 a;\n#ifdef VERTEX\nvoid v(){}\n#endif\nvarying vec2 uv;\n"
                             "#ifdef FRAGMENT\nvoid f(){}\n#endif\nfloat tail;\n";
    const GLSLESStageTexts stages = SplitGLSLESProgram(text);
    EXPECT_EQ(stages.vertex, "uniform vec4 a;\nvarying vec2 uv;\nfloat tail;\n\nvoid v(){}\n");
    EXPECT_EQ(stages.fragment, "uniform vec4 a;\nvarying vec2 uv;\nfloat tail;\n\nvoid f(){}\n");
}

TEST(GLSLESProgramText, NestedConditionalsStayInTheirSection)
{
    // The inner #endif closes "#ifdef A", so the section runs on to the second one. The inner
    // directives are copied as they stand, with both branches kept.
    const std::string text = "#ifdef VERTEX\n#ifdef A\nx\n#else\ny\n#endif\nz\n#endif\n#ifdef FRAGMENT\nf\n#endif\n";
    std::string rest;
    EXPECT_EQ(ExtractGLSLESSection("VERTEX", text, &rest), "\n#ifdef A\nx\n#else\ny\n#endif\nz\n");
    EXPECT_EQ(rest, "#ifdef FRAGMENT\nf\n#endif\n");
}

TEST(GLSLESProgramText, MissingOrUnclosedSectionIsEmptyAndLeavesTheText)
{
    // The texts have, in turn, no section, a section without an #endif, and one whose only #endif
    // closes the inner #if.
    const std::vector<std::string> texts = {"void main(){}\n", "#ifdef VERTEX\nvoid main(){}\n",
                                            "#ifdef VERTEX\n#if 1\n#endif\n"};
    for (const std::string& text : texts)
    {
        // The marker value shows that a failed extraction does not write to the output at all, not
        // even to clear it.
        std::string rest = "untouched";
        EXPECT_EQ(ExtractGLSLESSection("VERTEX", text, &rest), "") << text;
        EXPECT_EQ(rest, "untouched") << text;
    }
    // Without a vertex section the vertex stage is the shared text alone.
    const GLSLESStageTexts stages = SplitGLSLESProgram("float s;\n#ifdef FRAGMENT\nf\n#endif\n");
    EXPECT_EQ(stages.vertex, "float s;\n");
}

TEST(GLSLESProgramText, EndifAtTheEndDropsNothingAfterIt)
{
    std::string rest;
    // Here #endif is the last thing in the text, so there is no newline to drop. In the second
    // call the one newline after #endif goes with the section, which joins "a" and "c" into "ac".
    EXPECT_EQ(ExtractGLSLESSection("VERTEX", "a#ifdef VERTEX b#endif", &rest), " b");
    EXPECT_EQ(rest, "a");
    EXPECT_EQ(ExtractGLSLESSection("VERTEX", "a#ifdef VERTEX b#endif\nc", &rest), " b");
    EXPECT_EQ(rest, "ac");
}

TEST(GLSLESProgramText, PrecisionGoesAfterTheLeadingDirectives)
{
    // The third row shows what counts as the leading part: a blank line, an indented directive and
    // a CRLF ending are all passed over unchanged, and the precision line lands just before the
    // first line of real code.
    const struct
    {
        const char* text;
        bool high;
        const char* expected;
    } cases[] = {
        {"void main(){}", false, "precision mediump float;\nvoid main(){}"},
        {"void main(){}", true, "precision highp float;\nvoid main(){}"},
        {"\n#extension GL_OES_standard_derivatives : enable\n  #define X 1\r\nvoid main(){}", false,
         "\n#extension GL_OES_standard_derivatives : enable\n  #define X 1\r\nprecision mediump float;\nvoid main(){}"},
        // Nothing but directives: no head is kept apart.
        {"#define X\n", false, "precision mediump float;\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsertGLSLESPrecision(c.text, c.high), c.expected) << c.text;
}

namespace
{
// Runs the binder with a callback that records each location and name in call order, in place of a
// GL call. The binding is filled in for the caller to inspect, and the return value is handed out
// only if asked for.
std::vector<std::pair<int, std::string>> Bind(const std::string& text, VertexChannelBinding& binding,
                                              int maxAttributes, bool* result = nullptr)
{
    std::vector<std::pair<int, std::string>> bound;
    const bool ok = BindGLESAttributesByName(text, &binding, maxAttributes,
                                             [&](int location, const char* name) { bound.emplace_back(location, name); });
    if (result)
        *result = ok;
    return bound;
}
} // namespace

TEST(GLSLESProgramText, AttributesBindTheirLocationsAndChannels)
{
    VertexChannelBinding binding;
    // Texture coordinate n lands at location 3 + n, so 1 gives 4 and 3 gives 6. The channel slots
    // are numbered separately: coordinate 1 uses slot 6. The _gles_unused__ attribute matches no
    // known name and gets no location.
    const auto bound = Bind("attribute vec4 _glesVertex; attribute vec4 _glesMultiTexCoord1; attribute vec4 "
                            "_glesMultiTexCoord3; attribute vec3 _gles_unused__;",
                            binding, 16);
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "_glesVertex"}, {4, "_glesMultiTexCoord1"}, {6, "_glesMultiTexCoord3"}};
    EXPECT_EQ(bound, expected);
    EXPECT_EQ(binding.GetSourceForSlot(1), kShaderChannelVertex);
    EXPECT_EQ(binding.GetSourceForSlot(6), kShaderChannelTexCoord1);
    // "TexCoord3" names no mesh channel: the attribute is bound, no channel is.
    EXPECT_EQ(binding.GetSourceForSlot(8), -1);
}

TEST(GLSLESProgramText, TangentNeedsADeclarationAndAUse)
{
    VertexChannelBinding once;
    // The name occurs only once, in its own declaration, so the tangent counts as unused: nothing
    // is bound and slot 7 stays at -1, meaning no source.
    EXPECT_TRUE(Bind("attribute vec4 TANGENT;", once, 16).empty());
    EXPECT_EQ(once.GetSourceForSlot(7), -1);

    VertexChannelBinding twice;
    twice.Bind(kShaderChannelTexCoord1, 7);  // slot 7 taken: the tangent goes to 8
    const auto bound = Bind("attribute vec4 TANGENT; void main(){ gl_Position = TANGENT; }", twice, 16);
    // Stops the test here if nothing was bound, since bound[0] below would read past the end of an
    // empty vector.
    ASSERT_EQ(bound.size(), 1u);
    // The name bound is _glesTANGENT, although the text says TANGENT. Location 6 goes with slot 8,
    // the same location _glesMultiTexCoord3 gets in the test above.
    EXPECT_EQ(bound[0], std::make_pair(6, std::string("_glesTANGENT")));
    EXPECT_EQ(twice.GetSourceForSlot(8), kShaderChannelTangent);
}

TEST(GLSLESProgramText, TooManyAttributesIsRefusedWithAMessage)
{
    // Capturing has to start before the bind, or the message checked at the end would be missed.
    StartLogCapture();
    VertexChannelBinding binding;
    bool ok = true;
    // With a limit of 8 the valid locations are 0 to 7. _glesVertex fits at 0, but coordinate 7
    // would need 3 + 7 = 10 and is refused. The bare names suffice because the binder looks for
    // them in the text without needing a declaration. Since ok starts as true, a false can only
    // come from the call.
    const auto bound = Bind("_glesVertex _glesMultiTexCoord7", binding, 8, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(bound.size(), 1u);  // what was bound before the refused one stays
    EXPECT_TRUE(LogContains("Shader uses too many vertex attributes for this platform"));
}
