// Scripts' styles own native styles: made with the object, copied, freed by the finalizer.

#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class GUIStyleBindings : public BindingRuntimeTest
{
protected:
    std::string Call(const char* method) { return CallString("GUIStyleCalls", method); }
};
} // namespace

TEST_F(GUIStyleBindings, StylesAreMadeCopiedAndReleased)
{
    EXPECT_EQ(Call("CopyKeepsTheNativeData"), "button changed");
    EXPECT_EQ(Call("NullCopySourceThrows"), "ArgumentNullException");
    // Under the leak checker: every finalized style frees its native one.
    EXPECT_EQ(Call("ManyStylesAreReleased"), "");
}

TEST_F(GUIStyleBindings, OffsetsLiveNativelyAndAMissingRecordIsANullReference)
{
    EXPECT_EQ(Call("OffsetsAddAndRemove"), "8 6 105 59 | 12 14 95 41 | 10 9");
    EXPECT_EQ(Call("ReleasedRecordsRaise"), "GetRef GetRef");
}

TEST_F(GUIStyleBindings, StatesAndOffsetsAreTheStylesOwnAndABadIndexRaises)
{
    EXPECT_EQ(Call("StatesAndOffsetsLiveInTheStyle"),
              "0.5 4 1,0 4 MiddleCenter ImageAbove 3 True IndexOutOfRangeException IndexOutOfRangeException "
              "IndexOutOfRangeException 4");
}
