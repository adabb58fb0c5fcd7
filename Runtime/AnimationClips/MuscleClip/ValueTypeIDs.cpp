/*
 * Looks up well-known value names and their CRC-32 identifiers by one shared index. The name table
 * is the only source: the identifiers are hashed from it into a second table of the same length,
 * so both lookups accept the same range.
 */
#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <array>

namespace
{
// Position is meaning here: BuiltInValueType names entries by number, such as 43 for GravityWeight
// and 92 for PositionX. A name inserted earlier would shift those entries, and a changed spelling
// changes its identifier.
const char* const kWellKnownNames[kWellKnownNameCount] = {
    "T", "Q", "S", "A", "B", "C", "D", "E", "X", "Y", "Z", "W", "Result", "Min", "Max", "Value", "MinMin", "MinMax",
    "MaxMin", "MaxMax", "In", "Out", "RangeA", "RangeB", "RangeC", "RangeD", "RangeE", "WeightA", "WeightB", "WeightC",
    "WeightD", "WeightE", "OutA", "OutB", "OutC", "OutD", "OutE", "Num", "Den", "Rem", "DampTime", "DeltaTime",
    "PreviousValue", "GravityWeight", "SrcRefX", "DstRefX", "SrcPivotX", "DstPivotX", "RefWeight", "PivotWeight", "XI",
    "XO", "Condition", "StateTime", "StateSpeed", "StateExitTime", "DoTransition", "NextStateStartTime",
    "TransitionDuration", "TransitionOffset", "TransitionStartTime", "StateMachineWeight", "TransitionTime",
    "BlendWeight", "StateWeight", "StabilizeFeet", "RootX", "LeftFoot.WeightT", "LeftFoot.WeightR",
    "RightFoot.WeightT", "RightFoot.WeightR", "ComputeSource", "LookAt", "LeftFootX", "RightFootX", "LeftFootSpeedT",
    "LeftFootSpeedQ", "RightFootSpeedT", "RightFootSpeedQ", "LeftFootStableT", "LeftFootStableQ", "RightFootStableT",
    "RightFootStableQ", "RootSpeedT", "RootSpeedQ", "RootStableT", "RootStableQ", "LeftFootProjX", "RightFootProjX",
    "PlantFeet", "LeftFootSafeX", "RightFootSafeX", "PositionX", "PositionY", "PositionZ", "QuaternionX",
    "QuaternionY", "QuaternionZ", "QuaternionW", "ScaleX", "ScaleY", "ScaleZ", "DynamicCurve",
};
} // namespace

const char* GetWellKnownName(int index)
{
    // The unsigned cast turns -1 into 4294967295, so one comparison rejects both negative and too
    // large indices.
    return static_cast<unsigned>(index) < static_cast<unsigned>(kWellKnownNameCount) ? kWellKnownNames[index] : "";
}

uint32_t GetWellKnownNameID(int index)
{
    // Hashed once, on first use, from any thread (the loading thread reads clips too).
    static const std::array<uint32_t, kWellKnownNameCount> table = [] {
        std::array<uint32_t, kWellKnownNameCount> ids{};
        for (int i = 0; i < kWellKnownNameCount; ++i)
            ids[i] = ComputeCRC32String(kWellKnownNames[i]);
        return ids;
    }();
    // Returns 0 for an index outside the table, after the same unsigned range test as the name
    // lookup.
    return static_cast<unsigned>(index) < table.size() ? table[index] : 0;
}
