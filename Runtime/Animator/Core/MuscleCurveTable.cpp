/*
 * Builds the fixed list of muscle curve names and finds a curve's index from the CRC32 of its
 * name. InitializeMuscleCurveTable writes the names in index order, hashes them and sorts the
 * hashes, which FindMuscleCurveIndex then searches. It has to run before any lookup; until then
 * the search answers -1.
 */
#include "Runtime/Animator/Core/MuscleCurveTable.h"

#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <algorithm>
#include <cstdio>

namespace
{
struct CurveHash
{
    int32_t index;
    uint32_t hash;
};

char s_Names[kMuscleCurveCount][kMuscleCurveNameCapacity];
CurveHash s_Hashes[kMuscleCurveCount];
bool s_Filled = false;

void SetName(int32_t& index, const char* a, const char* b = "", const char* c = "", const char* d = "")
{
    // snprintf cuts a name at 127 characters and always terminates it.
    std::snprintf(s_Names[index], kMuscleCurveNameCapacity, "%s%s%s%s", a, b, c, d);
    ++index;
}

void AddTransformCurves(int32_t& index, const char* prefix)
{
    for (const char* component : {"T.x", "T.y", "T.z", "Q.x", "Q.y", "Q.z", "Q.w"})
        SetName(index, prefix, component);
}
} // namespace

void InitializeMuscleCurveTable()
{
    // The order of the calls fixes the indices: Motion 0..6, Root 7..13, goals 14..41, muscles
    // 42..93, fingers 94..133. LeftHand.Index.Spread is 94 + 1 × 4 + 1 = 99.
    int32_t index = 0;
    AddTransformCurves(index, "Motion");
    AddTransformCurves(index, "Root");
    // The goals, named after the first bone of each goal's limb record.
    for (int32_t goalBone : {kHumanLeftFoot, kHumanRightFoot, kHumanLeftHand, kHumanRightHand})
        AddTransformCurves(index, GetHumanBoneName(goalBone));
    for (int32_t muscle = 0; muscle < kHumanMuscleCount; ++muscle)
        SetName(index, GetMuscleName(muscle));
    for (const char* hand : {"LeftHand.", "RightHand."})
        for (int32_t finger = 0; finger < kHumanFingerCount; ++finger)
            for (int32_t dof = 0; dof < kHumanFingerDoFCount; ++dof)
                SetName(index, hand, GetFingerName(finger), ".", GetFingerDoFName(dof));

    for (int32_t i = 0; i < kMuscleCurveCount; ++i)
        s_Hashes[i] = CurveHash{i, ComputeCRC32String(s_Names[i])};
    // The binary search needs ascending hashes; sorting moves the entries, so each carries its own
    // index.
    std::sort(s_Hashes, s_Hashes + kMuscleCurveCount,
              [](const CurveHash& a, const CurveHash& b) { return a.hash < b.hash; });
    s_Filled = true;
}

int32_t FindMuscleCurveIndex(uint32_t nameHash)
{
    if (!s_Filled)
        return -1;
    const CurveHash* found = std::lower_bound(s_Hashes, s_Hashes + kMuscleCurveCount, nameHash,
                                              [](const CurveHash& entry, uint32_t hash) { return entry.hash < hash; });
    // lower_bound may stop at the end or at a larger hash, so both are ruled out first.
    return found != s_Hashes + kMuscleCurveCount && found->hash == nameHash ? found->index : -1;
}

const char* GetMuscleCurveName(int32_t index)
{
    return s_Names[index];
}
