#pragma once
// A check inside a child process (EXPECT_EXIT, fork), where gtest assertions do
// not report back: it prints what failed and ends the child with code 1.

#include <cstdio>
#include <unistd.h>

// For checks inside a child process (EXPECT_EXIT), where gtest assertions do not report back.
#define CHILD_CHECK(cond)                                                                            \
    do                                                                                               \
    {                                                                                                \
        if (!(cond))                                                                                 \
        {                                                                                            \
            fprintf(stderr, "CHILD_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);          \
            fflush(stderr);                                                                          \
            _exit(1);                                                                                \
        }                                                                                            \
    } while (0)
