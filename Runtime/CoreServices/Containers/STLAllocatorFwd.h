#pragma once
// Declares the labelled standard-library allocator, so headers can name
// labelled containers (the engine string types) without its definition.

#include "Runtime/CoreServices/Memory/MemoryLabel.h"

template <typename T, MemoryLabel label = kMemSTL, int alignment = 16>
class stl_allocator;
