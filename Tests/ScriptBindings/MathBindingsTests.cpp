// The math value types' internal calls from scripts compiled against the
// engine assembly: rotations, interpolation, matrices, boxes and noise.

#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class MathBindings : public BindingRuntimeTest
{
protected:
    std::string Call(const char* method) { return CallString("MathCalls", method); }
};
} // namespace

TEST_F(MathBindings, EulerAnglesReadBackWithinOneTurn)
{
    // A turn of -10 degrees reads 350; a rotation not of unit length reads as its unit one.
    EXPECT_EQ(Call("EulerAngles"), "(0.0000, 90.0000, 0.0000) (0.0000, 350.0000, 0.0000) (30.0000, 45.0000, 60.0000) True "
                                   "(0.0000, 90.0000, 0.0000)");
}

TEST_F(MathBindings, AngleAxisTakesDegreesAndAShortAxisGivesTheIdentity)
{
    EXPECT_EQ(Call("AxisAngles"), "90.0000 (0.0000, 0.0000, 1.0000) 0.0000 (1.0000, 0.0000, 0.0000) "
                                  "(1.0000, 0.0000, 0.0000, 0.0000) (0.0000, 0.0000, 0.0000, 1.0000) "
                                  "(0.0000, 0.0000, 0.0000, 1.0000)");
}

TEST_F(MathBindings, SlerpAndLerpClampTAndTheUnclampedSlerpOvershoots)
{
    // Slerp(c, -c) stays at c: the shorter arc between a rotation and its other sign is none.
    EXPECT_EQ(Call("Interpolation"), "True True True 180.0000 True");
}

TEST_F(MathBindings, NearlyEqualRotationsTakeTheLinearPathTheOthersTheSineFormula)
{
    EXPECT_EQ(Call("SlerpPaths"), "0.9600:linear 0.9400:sine");
}

TEST_F(MathBindings, DirectionBuildersAndVectorTurns)
{
    // The half turn about y; a zero vector gives the identity; a zero forward logs.
    EXPECT_EQ(Call("Directions"),
              "(0.0000, 1.0000, 0.0000, 0.0000) (-1.0000, 0.0000, 0.0000) (0.0000, 0.0000, 0.0000, 1.0000) "
              "(1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) (0.0000, 0.0000, 0.0000, 1.0000) "
              "(0.7071, 0.7071, 0.0000) 1.5000 45.0000 (0.0000, 1.0000, 0.0000)");
    EXPECT_EQ(CountLogEntries(LogType_Log, "Look rotation viewing vector is zero"), 1);
}

TEST_F(MathBindings, OrthoNormalizeRepairsZeroAndParallelVectors)
{
    EXPECT_EQ(Call("OrthoNormalize"), "(1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) (0.0000, 0.0000, 1.0000) 1.0000 "
                                      "0.0000 (0.0000, 1.0000, 0.0000) (1.0000, 0.0000, 0.0000) (0.0000, 0.0000, 1.0000)");
}

TEST_F(MathBindings, InverseIsTheConjugateWithoutDividingByTheLength)
{
    EXPECT_EQ(Call("Inverse"), "(-1.0000, -2.0000, -3.0000, 4.0000) True");
}

TEST_F(MathBindings, MatricesInvertBuildAndProjectAndASingularOneStaysAsItIs)
{
    // Zero matrix: Inverse gives it back, Invert is false and leaves its out value (7) alone.
    EXPECT_EQ(Call("Matrices"), "True False 7.0000 True True True False False (1.0000, 2.0000, 1.0000) True "
                                "(1.0000, 0.0000, 0.0000) 1.0000 2.0000 0.5000 1.0000 -0.2105 -1.1053 0.5000 1.0000 "
                                "-2.0000 -1.0000 -3.0000");
}

TEST_F(MathBindings, BoundsContainMeasureAndMeetRays)
{
    EXPECT_EQ(Call("Boxes"), "True False 0.0000 13.0000 True 4.0000 False");
}

TEST_F(MathBindings, PerlinNoiseIsMappedToAboutZeroToOne)
{
    EXPECT_EQ(Call("Noise"), "0.4653 True True 0.2967 True 4480");
}

TEST_F(MathBindings, NotFiniteAndExtremeArgumentsComeBackAsValues)
{
    EXPECT_EQ(Call("HostileArguments"), "answered 30");
}
