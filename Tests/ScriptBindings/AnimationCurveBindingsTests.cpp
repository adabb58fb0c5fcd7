// Scripts' curves own a native curve: keys set, added, removed and evaluated there.

#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class AnimationCurveBindings : public BindingRuntimeTest
{
protected:
    std::string Call(const char* method) { return CallString("AnimationCurveCalls", method); }
};
} // namespace

TEST_F(AnimationCurveBindings, KeysLiveInTheNativeCurve)
{
    // Unsorted keys are sorted, a second key at one time is refused, and
    // outside the keys the default wrap clamps.
    EXPECT_EQ(Call("KeysAreSortedAddedAndEvaluated"), "2 0 4 1 -1 0 2 4 0 0 0");
}

TEST_F(AnimationCurveBindings, IndicesOutsideTheKeysRaiseNamingTheCall)
{
    EXPECT_EQ(Call("BadIndicesRaise"), "RemoveKey GetKey 2");
}
