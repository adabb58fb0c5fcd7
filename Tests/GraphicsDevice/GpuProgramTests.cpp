/*
 * Tests how program source is classified by its prefix, how vertex channels are bound to slots,
 * and when a program type counts as supported. The binding tests read the state back through
 * masks: one bit per slot that receives data and one per channel used as a source. The support
 * test depends on two globals, the current device and the OpenGL capabilities, and sets both as it
 * goes.
 */
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

// "!!GLES" also begins "!!GLES3", and "vs_4_0" begins "vs_4_0_level_9_3", so testing the short one
// first would give the wrong kind. Case matters: "!!arbvp1.0" matches nothing and sets the length
// to 0.
TEST(GpuProgram, PrefixesAreTestedMostSpecificFirst)
{
    int length = 0;
    EXPECT_EQ(GetGpuProgramKind("!!GLES3 void main", &length), kGpuProgramKindGLES3);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(GetGpuProgramKind("!!GLES void main", &length), kGpuProgramKindGLES);
    EXPECT_EQ(GetGpuProgramKind("vs_4_0_level_9_3", &length), kGpuProgramKindD3D11Level9Vertex);
    EXPECT_EQ(GetGpuProgramKind("vs_4_0", &length), kGpuProgramKindD3D11Vertex);
    EXPECT_EQ(GetGpuProgramKind("!!arbvp1.0", &length), kGpuProgramKindNone);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(GetGpuProgramKind(nullptr, &length), kGpuProgramKindNone);
}

TEST(VertexChannelBinding, DirectFlagHoldsOnlyForStandardPairs)
{
    VertexChannelBinding binding;
    EXPECT_TRUE(binding.IsDirectlyMapped());
    binding.Bind(kShaderChannelTexCoord0, 5);
    EXPECT_TRUE(binding.IsDirectlyMapped());
    EXPECT_EQ(binding.GetTargetMask(), 1u << 5);
    EXPECT_EQ(binding.GetSourceMask(), 1u << kShaderChannelTexCoord0);

    // The same channel now feeds slots 5 and 6. The source mask keeps its single bit, but the pair
    // with slot 6 is not a standard one and clears the direct flag.
    binding.Bind(kShaderChannelTexCoord0, 6);
    EXPECT_FALSE(binding.IsDirectlyMapped());
    EXPECT_EQ(binding.GetSourceForSlot(6), kShaderChannelTexCoord0);

    // Taking the odd pair away makes the binding direct again.
    binding.Unbind(6);
    EXPECT_TRUE(binding.IsDirectlyMapped());
    EXPECT_EQ(binding.GetTargetMask(), 1u << 5);
    EXPECT_EQ(binding.GetSourceForSlot(6), -1);

    // Slot 0 is "no input": the channel counts as used, no slot receives it.
    VertexChannelBinding none;
    none.Bind(kShaderChannelNormal, 0);
    EXPECT_EQ(none.GetTargetMask(), 0u);
    EXPECT_EQ(none.GetSourceMask(), 1u << kShaderChannelNormal);
}

TEST(VertexChannelBinding, ChannelsAndSlotsOutOfRangeAreRefused)
{
    StartLogCapture();
    VertexChannelBinding binding;
    binding.Bind(kShaderChannelVertex, 29);
    binding.Bind(40, 1);
    binding.Unbind(-1);
    EXPECT_EQ(binding.GetTargetMask(), 0u);
    EXPECT_EQ(binding.GetSourceMask(), 0u);
    // Two errors for three calls: the refused Unbind does not log this message.
    EXPECT_EQ(CountLogEntries(LogType_Error, "cannot be bound"), 2);
}

namespace
{
// Sets the type directly, so that IsSupported can be tested without compiling a program.
struct ProgramOfType : GpuProgram
{
    explicit ProgramOfType(GpuProgramType type) { m_Type = type; }
};
} // namespace

TEST(GpuProgram, ACombinedProgramNeedsGLSLOnDesktopOpenGL)
{
    const ProgramOfType combined(kGpuProgramCombined);
    const ProgramOfType vertex(kGpuProgramVertex);
    EXPECT_TRUE(combined.IsSupported());  // no device

    LoggingGfxDevice openGL;  // renderer kind 0
    SetGfxDevice(&openGL);
    GetGLCaps().hasGLSL = false;
    EXPECT_FALSE(combined.IsSupported());
    EXPECT_TRUE(vertex.IsSupported());
    GetGLCaps().hasGLSL = true;
    EXPECT_TRUE(combined.IsSupported());
    // The device is a local, so the global pointer must be cleared before it goes out of scope.
    SetGfxDevice(nullptr);
}
