/*
 * Reads the processor's CPUID registers, decodes them into one flag per extension and keeps the
 * result in a process-wide record. Reading and decoding are separate steps, so the decoder is a
 * pure function that can be given made-up register values. A static object runs both before main,
 * and GetCPUFeatures then hands out the record without a lock.
 */
#include "Runtime/PlatformServices/Processor/CPUFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace
{
// Zero before any constructor runs: a static initialiser elsewhere that reads it before
// s_DetectAtStart has run sees no extensions and detected still 0.
CPUFeatures s_Features = {};

bool Bit(uint32_t value, int bit)
{
    return (value >> bit) & 1u;
}

// Written before any other thread exists, read-only afterwards.
struct DetectAtStart
{
    DetectAtStart() { DetectCPUFeatures(); }
} s_DetectAtStart;
} // namespace

CPUFeatures DecodeCPUFeatures(const CPUIDRegisters& registers)
{
    CPUFeatures features = {};
    if (registers.highestLeaf >= 1)
    {
        const uint32_t ecx = registers.leaf1ECX;
        const uint32_t edx = registers.leaf1EDX;
        features.sse = Bit(edx, 25);
        features.sse2 = Bit(edx, 26);
        features.sse3 = Bit(ecx, 0);
        features.ssse3 = Bit(ecx, 9);
        features.sse41 = Bit(ecx, 19);
        features.sse42 = Bit(ecx, 20);
        features.fma = Bit(ecx, 12);
        features.f16c = Bit(ecx, 29);
        // The AVX registers are usable only when the system saves both the SSE and the AVX state.
        features.avx = Bit(ecx, 27) && Bit(ecx, 28) && (registers.xcr0 & 6u) == 6u;
        // Here avx already includes the saved-state test: xcr0 of 7 gives 7 & 6 = 6 and passes,
        // while 3 gives 2 and fails, which keeps avx2 off too.
        if (features.avx && registers.highestLeaf >= 7)
        {
            features.avx2 = Bit(registers.leaf7EBX, 5);
            features.avx512f = Bit(registers.leaf7EBX, 16);
        }
    }
    // Set even when no leaf could be read, so it tells "looked and found nothing" from "not run
    // yet".
    features.detected = 1;
    return features;
}

CPUIDRegisters ReadCPUIDRegisters()
{
    CPUIDRegisters registers = {};
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Answers 0 when CPUID is not supported, which skips both leaf reads and leaves the registers
    // zero.
    registers.highestLeaf = __get_cpuid_max(0, nullptr);
    if (registers.highestLeaf >= 1)
    {
        __cpuid(1, eax, ebx, ecx, edx);
        registers.leaf1ECX = ecx;
        registers.leaf1EDX = edx;
        // XGETBV faults unless the system has enabled it (OSXSAVE).
        if (Bit(ecx, 27))
        {
            uint32_t low = 0, high = 0;
            __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            registers.xcr0 = (static_cast<uint64_t>(high) << 32) | low;
        }
    }
    if (registers.highestLeaf >= 7)
    {
        // Leaf 7 picks its sub-leaf from ECX, so the count form is used to set ECX to 0.
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        registers.leaf7EBX = ebx;
    }
#endif
    return registers;
}

void DetectCPUFeatures()
{
    // Overwrites the record without a lock, so a repeated call must not overlap with readers on
    // other threads.
    s_Features = DecodeCPUFeatures(ReadCPUIDRegisters());
}

const CPUFeatures& GetCPUFeatures()
{
    return s_Features;
}
