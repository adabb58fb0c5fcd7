#pragma once
// How often objects left the instance ID map. While the count stays the
// same, every pointer Object::IDToPointer gave is still what its ID names, so
// holders of many pointers can skip checking them one by one.

#include <cstdint>

uint64_t GetUnregisteredObjectCount();
