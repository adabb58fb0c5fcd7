#pragma once
// Callers of mono_assembly_name_parse provide the record it fills: this many
// bytes, 8-aligned, hold the runtime's assembly-name record (measured on the
// runtime the player loads; the runtime shim copies exactly this much).

#include <cstddef>

constexpr size_t kMonoAssemblyNameStorageSize = 80;
