/*
 * Feeds made-up CPUID register values to the decoder and compares each resulting flag, so that
 * processors and system settings the test machine lacks are covered too. A second test checks the
 * flags detected on the real processor against the compiler's own detection.
 */
#include "Runtime/PlatformServices/Processor/CPUFeatures.h"

#include <gtest/gtest.h>

namespace
{
// Builds a mask from bit numbers, so the tables can use the numbering of the processor manuals:
// Bits({25, 26}) is 0x06000000.
constexpr uint32_t Bits(std::initializer_list<int> bits)
{
    uint32_t value = 0;
    for (int bit : bits)
        value |= 1u << bit;
    return value;
}
} // namespace

TEST(CPUFeatures, DecodesTheIdentificationRegisters)
{
    const uint32_t sseEdx = Bits({25, 26});
    // In leaf 1's ECX these are SSE3, SSSE3, FMA, SSE4.1, SSE4.2, OSXSAVE, AVX and F16C, in that
    // order.
    const uint32_t allEcx = Bits({0, 9, 12, 19, 20, 27, 28, 29});
    struct Case
    {
        const char* name;
        // The rows give the highest leaf, leaf 1's ECX and EDX, the XCR0 state mask and leaf 7's
        // EBX. A mask of 6 has the SSE and AVX state bits set; 2 has the SSE bit alone.
        CPUIDRegisters registers;
        CPUFeatures expected;
    };
    const Case cases[] = {
        // Leaf 1 is not read when leaf 0 says it does not exist.
        {"no leaf 1", {0, allEcx, sseEdx, 6, ~0u}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"SSE only", {1, 0, Bits({25}), 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"everything", {7, allEcx, sseEdx, 6, Bits({5, 16})}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // AVX needs the system to save the AVX state, and leaf 7 needs AVX.
        {"AVX state not saved", {7, allEcx, sseEdx, 2, Bits({5, 16})}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1}},
        {"no OSXSAVE", {7, allEcx & ~Bits({27}), sseEdx, 6, Bits({5})}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1}},
        {"leaf 7 missing", {6, allEcx, sseEdx, 6, Bits({5, 16})}, {1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        // The rows share the same expectations, so a failure needs the row's name to be traced.
        SCOPED_TRACE(c.name);
        const CPUFeatures got = DecodeCPUFeatures(c.registers);
        const CPUFeatures& want = c.expected;
        EXPECT_EQ(got.sse, want.sse);
        EXPECT_EQ(got.sse2, want.sse2);
        EXPECT_EQ(got.sse3, want.sse3);
        EXPECT_EQ(got.ssse3, want.ssse3);
        EXPECT_EQ(got.sse41, want.sse41);
        EXPECT_EQ(got.sse42, want.sse42);
        EXPECT_EQ(got.avx, want.avx);
        EXPECT_EQ(got.avx2, want.avx2);
        EXPECT_EQ(got.avx512f, want.avx512f);
        EXPECT_EQ(got.f16c, want.f16c);
        EXPECT_EQ(got.fma, want.fma);
        EXPECT_EQ(got.detected, want.detected);
    }
}

TEST(CPUFeatures, AreKnownBeforeMainAndMatchTheCompiler)
{
    const CPUFeatures& features = GetCPUFeatures();
    EXPECT_EQ(features.detected, 1);
    // Every x86-64 processor has SSE2.
    EXPECT_EQ(features.sse2, 1);
    __builtin_cpu_init();
    // Both sides are reduced to true or false, because the builtin may return any nonzero number
    // for a supported feature.
    EXPECT_EQ(features.sse42 != 0, __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(features.avx != 0, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(features.avx2 != 0, __builtin_cpu_supports("avx2") != 0);
}
