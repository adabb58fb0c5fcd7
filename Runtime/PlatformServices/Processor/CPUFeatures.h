#pragma once
// The processor's instruction-set extensions, detected once before main runs
// (the player refuses to start without SSE2; other code picks its fast paths).
//
//   if (GetCPUFeatures().avx2) ...

#include <cstdint>

struct CPUFeatures
{
    uint8_t sse;
    uint8_t sse2;
    uint8_t sse3;
    uint8_t ssse3;
    uint8_t sse41;
    uint8_t sse42;
    uint8_t avx;      // the processor has it and the system saves its registers
    uint8_t avx2;
    uint8_t avx512f;
    uint8_t f16c;
    uint8_t fma;
    uint8_t detected;
};

// What the identification instruction answered.
struct CPUIDRegisters
{
    uint32_t highestLeaf;  // leaf 0, EAX
    uint32_t leaf1ECX;
    uint32_t leaf1EDX;
    uint64_t xcr0;        // XGETBV(0); only meaningful when the system enables it (leaf 1 ECX bit 27)
    uint32_t leaf7EBX;    // leaf 7 sub-leaf 0
};

CPUFeatures DecodeCPUFeatures(const CPUIDRegisters& registers);
// Reads the registers of this processor.
CPUIDRegisters ReadCPUIDRegisters();
// Fills the process's record (again); a static initialiser runs it before main.
void DetectCPUFeatures();
const CPUFeatures& GetCPUFeatures();
