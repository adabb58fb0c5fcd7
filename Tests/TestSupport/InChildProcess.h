#pragma once
// Runs a test's checks in a child process that ends with _exit: nothing runs
// at its exit. For the call-stack printer's tests: a process that opened a
// libdw session brings clang's leak checker down in its exit scan (its
// tracer faults), though every check passed and nothing leaked.
//
//   TEST(Printer, Prints) { InChildProcess([&] { EXPECT_TRUE(Print()); }); }

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

template <class Body>
void InChildProcess(Body body)
{
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
