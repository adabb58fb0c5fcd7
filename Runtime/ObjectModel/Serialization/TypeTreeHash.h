#pragma once
// A CRC-32 over the layout a type tree describes (types, names, array marks,
// versions, meta flags and nesting), for telling whether two builds store a
// class alike. The root node itself does not count, so a layout hashes the
// same whichever object stores it.

#include <cstdint>

class TypeTree;

std::uint32_t HashTypeTreeLayout(const TypeTree& root);
