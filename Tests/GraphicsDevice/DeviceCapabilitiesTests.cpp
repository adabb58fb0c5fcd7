// The capability record's construction values and the rules derived from it.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/PlatformServices/SystemInfo/PhysicalMemory.h"

#include <gtest/gtest.h>

// These tests pin the values a new record starts with and the rules computed from a record: the
// antialiasing clamp, deferred support, vendor names, and the rounding of memory sizes. They use
// records of their own except for the clamp, which reads the process-wide record and so is driven
// through GetGraphicsCaps. SetupDerivedCaps stores the outcome of the deferred rule in a field, so
// it has to be called again whenever an input changes.
TEST(DeviceCapabilities, ConstructionValuesStandUntilADeviceFillsThem)
{
    const DeviceCapabilities caps;
    EXPECT_EQ(caps.shaderCaps, 20);
    EXPECT_EQ(caps.videoMemoryMB, 16.0f);
    EXPECT_EQ(caps.maxTextureSize, 256);
    EXPECT_EQ(caps.maxRenderTextureSize, 128);
    EXPECT_TRUE(caps.rendererString.empty());
    EXPECT_TRUE(caps.rejectsSubShaderWithUnsupportedPass);
    EXPECT_TRUE(caps.hasNonFullscreenClear);
    EXPECT_TRUE(caps.hasFixedFunction);
    EXPECT_FALSE(caps.hasMultiSample);
    EXPECT_TRUE(caps.supportsTextureFormat[14]);
    EXPECT_FALSE(caps.supportsTextureFormat[15]);
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        EXPECT_EQ(caps.SupportsRenderTextureFormat(format), format == 7 || format == 9) << format;
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(21));
    // A negative number gets a plain no; indexing the array with it would read before its start.
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(-1));
}

TEST(DeviceCapabilities, AntiAliasingIsClampedToTheVideoMemoryBudget)
{
    // A four-byte buffer of 1920 x 1080 takes about 7.9 MB for each sample, so 8 samples pass with
    // 512 MB, come down to 2 with 128 and to none with 64. A request for 1 gives 0 however much
    // memory there is, as a single sample is no antialiasing.
    const struct
    {
        int width, height, bytesA, bytesB, bytesC, samples;
        float videoMB;
        int expected;
    } cases[] = {
        {1920, 1080, 4, 4, 4, 8, 512.0f, 8},
        {1920, 1080, 4, 4, 4, 8, 128.0f, 2},
        {1920, 1080, 4, 4, 4, 8, 64.0f, 0},
        {1920, 1080, 4, 4, 4, 8, 0.0f, 0},
        {800, 600, 4, 4, 4, 4, 256.0f, 4},
        {800, 600, 4, 4, 4, 1, 4096.0f, 0},
        {800, 600, 4, 4, 4, 0, 4096.0f, 0},
        {1920, 1080, 4, 4, 1, 8, 1024.0f, 8},
    };
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.hasMultiSample = true;
    for (const auto& c : cases)
    {
        caps.videoMemoryMB = c.videoMB;
        EXPECT_EQ(ClampAntiAliasingToVideoMemory(c.width, c.height, c.bytesA, c.bytesB, c.bytesC, c.samples),
                  c.expected)
            << c.width << "x" << c.height << " at " << c.videoMB << " MB";
    }
    // Four samples at this size passed with 256 MB above, so with 4096 it is the missing feature
    // that gives 0.
    caps.hasMultiSample = false;
    caps.videoMemoryMB = 4096.0f;
    EXPECT_EQ(ClampAntiAliasingToVideoMemory(800, 600, 4, 4, 4, 4), 0);
}

TEST(DeviceCapabilities, DeferredNeedsEveryFeatureAndEnoughMemory)
{
    DeviceCapabilities caps;
    caps.shaderCaps = 30;
    caps.hasRenderToTexture = true;
    caps.supportsRenderTextureFormat[kRTFormatDepth] = true;
    caps.hasRenderTargetStencil = true;
    caps.hasTwoSidedStencil = true;
    // 448 and 450 close in on the memory limit from both sides while every feature is present.
    EXPECT_FALSE(caps.SupportsDeferred(448));
    EXPECT_TRUE(caps.SupportsDeferred(450));
    EXPECT_TRUE(caps.SupportsDeferred(0)); // unknown memory does not count against it

    caps.SetupDerivedCaps(); // this machine has far more than 450 MB
    EXPECT_TRUE(caps.hasDeferredSupport);

    // 4096 MB rules memory out as the reason. The stencil feature is put back before the shader
    // model is lowered, so one thing is missing at a time.
    caps.hasTwoSidedStencil = false;
    EXPECT_FALSE(caps.SupportsDeferred(4096));
    caps.hasTwoSidedStencil = true;
    caps.shaderCaps = 20;
    EXPECT_FALSE(caps.SupportsDeferred(4096));
    // The field was true from the first call; this one shows that the call also takes support
    // away.
    caps.SetupDerivedCaps();
    EXPECT_FALSE(caps.hasDeferredSupport);
}

TEST(DeviceCapabilities, VendorNamesComeFromTheTableElseTheHexID)
{
    // Two different IDs may share a name, and the ID 0 has a row of its own instead of counting as
    // unknown.
    EXPECT_EQ(GetVendorString(0x10DE), "NVIDIA");
    EXPECT_EQ(GetVendorString(0x4144564E), "NVIDIA");
    EXPECT_EQ(GetVendorString(0x0000), "REFERENCE");
    EXPECT_EQ(GetVendorString(0x8086), "Intel");
    EXPECT_EQ(GetVendorString(0x1234), "Unknown (ID=1234)");
    EXPECT_EQ(GetVendorString(0xABCDEF), "Unknown (ID=abcdef)");
    // The first sixteen rows end with VMWare: the mobile vendors are not among them.
    EXPECT_EQ(GetVendorString(0x15AD, 16), "VMWare");
    // The second argument limits how many rows are searched: this ID is unknown within sixteen and
    // found in the whole table.
    EXPECT_EQ(GetVendorString(0x4D4F4351, 16), "Unknown (ID=4d4f4351)");
    EXPECT_EQ(GetVendorString(0x4D4F4351), "Qualcomm");
}

TEST(PhysicalMemory, MegabytesAreRoundedUp)
{
    EXPECT_EQ(PhysicalMemoryBytesToMB(0), 0);
    EXPECT_EQ(PhysicalMemoryBytesToMB(1), 1);
    // An exact megabyte stays 1, while one byte more starts a second.
    EXPECT_EQ(PhysicalMemoryBytesToMB(1ull << 20), 1);
    EXPECT_EQ(PhysicalMemoryBytesToMB((1ull << 20) + 1), 2);
    // The largest input is about 2 to the 44th megabytes, too many for the int result, so it stops
    // at INT32_MAX; adding before the division would also have wrapped around.
    EXPECT_EQ(PhysicalMemoryBytesToMB(~0ull), INT32_MAX);
    // The deferred test above relies on this too, since SetupDerivedCaps measures the machine it
    // runs on.
    EXPECT_GT(GetPhysicalMemoryMB(), 450);
}
