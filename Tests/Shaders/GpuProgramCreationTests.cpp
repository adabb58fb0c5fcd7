/*
 * Checks what creating a GPU program reports when the text yields no program. Every call here
 * returns null; the tests differ in where the reason goes. Unrecognized or empty text leaves a
 * message in the result, known kinds for other renderers stay silent, and error markers and
 * retired kinds print to the console without leaving a message. A helper passes the result into a
 * shader's message set, so the text is checked where the shader would keep it.
 */
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/GpuProgramCreation.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// What the shader keeps of a creation: its message set, which the result's messages replace.
std::string OnlyMessage(const GpuProgramCreateResult& result)
{
    ShaderCompileMessages errors;
    // Planted so that replacing can be told from appending: if the old error stayed, there would
    // be two entries and the marker text would come back.
    errors.AddError("an earlier variant's message", 3, false, 0);
    TakeCompileMessages(result, errors);
    // A function that returns a string cannot use ASSERT, so a wrong count becomes text that
    // matches no expected message.
    if (errors.GetMessages().size() != 1)
        return "<not one message>";
    const ShaderCompileMessage& entry = errors.GetMessages().front();
    EXPECT_EQ(entry.line, -1);
    EXPECT_FALSE(entry.warning);
    EXPECT_TRUE(errors.HasErrors());
    return entry.message.c_str();
}
} // namespace

TEST(GpuProgram, TextThatIsNoProgramLeavesACompileError)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // At most ten characters are quoted: the 30-character text is cut after "j", while "xyz"
    // appears whole. The dots follow in both cases. Empty text has a message of its own.
    const Case cases[] = {
        {"xyz", "Unrecognized program string: xyz ..."},
        {"abcdefghijklmnopqrstuvwxyz0123", "Unrecognized program string: abcdefghij ..."},
        {"", "Empty program string"},
    };
    for (const Case& c : cases)
    {
        GpuProgramCreateResult result;
        EXPECT_EQ(CreateGpuProgram(c.text, result), nullptr);
        EXPECT_EQ(OnlyMessage(result), c.message) << c.text;
    }
}

TEST(GpuProgram, KnownKindsOfAnotherRendererCreateNothingAndSayNothing)
{
    // Both the log and the console are captured, since a message could go to either.
    StartLogCapture();
    ConsoleCapture console;
    for (const char* text : {"!!ARBvp1.0\nEND", "3.0-!!ARBfp1.0", "vs_3_0", "gs_4_0", "metal_fs", "vs_4_0_level_9_1"})
    {
        GpuProgramCreateResult result;
        EXPECT_EQ(CreateGpuProgram(text, result), nullptr) << text;
        EXPECT_TRUE(result.GetCompileMessages().empty()) << text;
    }
    EXPECT_EQ(console.Stop(), "");
    EXPECT_TRUE(CapturedLog().empty());
}

TEST(GpuProgram, ErrorMarkersAndRetiredKindsOnlyPrint)
{
    ConsoleCapture console;
    // One result serves both calls, so the empty check after them covers the two together.
    GpuProgramCreateResult result;
    EXPECT_EQ(CreateGpuProgram("// !!error compiling", result), nullptr);
    EXPECT_EQ(CreateGpuProgram("!!ATIfs1.0 ...", result), nullptr);
    EXPECT_TRUE(result.GetCompileMessages().empty());
    EXPECT_EQ(console.Stop(), "Shader had programs with errors, disabling subshader\n"
                              "@TODO: found ATIfs1.0 shader; those are not supported anymore\n");
}
