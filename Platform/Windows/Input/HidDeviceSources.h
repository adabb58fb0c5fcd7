#pragma once
// Private to the input part of the layer: the kernel's device source.

#include "Platform/Windows/WinHid.h"

#include <memory>

std::unique_ptr<HidDeviceSource> CreateEvdevHidDeviceSource();
