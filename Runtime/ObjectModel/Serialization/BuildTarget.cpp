/*
 * Both answers come from fixed lists of target numbers, and a number outside the list, such as
 * kBuildTargetUnset (-2), gets false. The four targets with 8-byte pointers are all compatible
 * ones.
 */
#include "Runtime/ObjectModel/Serialization/BuildTarget.h"

bool IsBuildTargetCompatible(BuildTargetPlatform target)
{
    switch (static_cast<int>(target))
    {
        case 2: case 3: case 4: case 5: case 6: case 7: case 14: case 16: case 17:
        case 19: case 21: case 22: case 23: case 24: case 25: case 27:
            return true;
        default:
            return false;
    }
}

bool Is64BitBuildTarget(BuildTargetPlatform target)
{
    switch (static_cast<int>(target))
    {
        case 19: case 22: case 24: case 25:
            return true;
        default:
            return false;
    }
}
