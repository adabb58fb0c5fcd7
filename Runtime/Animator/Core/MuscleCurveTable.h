#pragma once
// The 134 curves of a muscle clip by name, the order of its m_IndexArray: the
// motion and root transforms, the four goals, the 52 body muscles and each
// hand's 20 finger muscles ("LeftHand.Index.1 Stretched"). The animator binds
// a clip's humanoid curves by looking the hash of each curve's attribute up
// here. The animator module fills the table once at start; afterwards it is
// only read, from any thread.

#include <cstdint>

enum MuscleCurveTableLayout
{
    kMuscleCurveCount = 134,
    kMuscleCurveNameCapacity = 128,  // per name, the terminator included
    kMuscleCurveMotionFirst = 0,
    kMuscleCurveRootFirst = 7,
    kMuscleCurveGoalFirst = 14,
    kMuscleCurveBodyFirst = 42,
    kMuscleCurveLeftHandFirst = 94,
    kMuscleCurveRightHandFirst = 114,
};

// Fills the names, then their hashes sorted for lookup. Called by the module start; again is harmless.
void InitializeMuscleCurveTable();
// The curve of a name's hash (the CRC-32 of its attribute), -1 when it names none.
int32_t FindMuscleCurveIndex(uint32_t nameHash);
// Name of curve 0..133.
const char* GetMuscleCurveName(int32_t index);
