#include <gtest/gtest.h>

// Weak, so that a suite needing engine start-up before its tests can supply the
// program's main instead.
__attribute__((weak)) int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
