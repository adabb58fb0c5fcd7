#pragma once
// Build targets: the platform an asset file or a blob was made for. An asset
// file stores the number (format 8 and above) and the player refuses files of
// targets it cannot read; a blob lays its pointers out for its target.

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

enum BuildTargetPlatform : SInt32
{
    kBuildTargetUnset = -2,               // not given: the running player itself
    kBuildTargetStandalonePlayer = 5,     // what this player's data builder writes
};

// Whether the player reads asset files made for the target.
bool IsBuildTargetCompatible(BuildTargetPlatform target);
// Whether the target's pointers are 8 bytes wide.
bool Is64BitBuildTarget(BuildTargetPlatform target);
