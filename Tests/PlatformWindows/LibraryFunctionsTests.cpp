// Function tables opened on first use: the library's functions are callable
// through the table, and a missing library or function leaves it null with
// standard error naming what is missing and what cannot work.

#include "Platform/Posix/PosixSharedLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Declared only for its type: no library defines it.
extern "C" int zarvo_function_nobody_defines(const char*);

namespace
{
#define TEXT_FUNCTIONS(X) X(strlen) X(atoi)
ZARVO_LIBRARY_FUNCTIONS(TextFunctions, TEXT_FUNCTIONS)
ZARVO_LIBRARY_FUNCTIONS(AbsentLibraryFunctions, TEXT_FUNCTIONS)
#define INCOMPLETE_FUNCTIONS(X) X(strlen) X(zarvo_function_nobody_defines)
ZARVO_LIBRARY_FUNCTIONS(IncompleteFunctions, INCOMPLETE_FUNCTIONS)

TEST(LibraryFunctions, OpensTheLibraryOnceAndCallsThroughTheTable)
{
    const TextFunctions* text = TextFunctions::Open("libc.so.6", "no text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->strlen("seven"), 5u);
    EXPECT_EQ(text->atoi("42"), 42);
    EXPECT_EQ(TextFunctions::Open("libc.so.6", "no text"), text);
}

TEST(LibraryFunctions, AMissingLibraryOrFunctionLeavesTheTableNullAndSaysWhy)
{
    struct Case
    {
        const char* what;
        const void* (*open)();
        const char* expected[3];
    };
    const Case cases[] = {
        {"absent library",
         [] { return static_cast<const void*>(AbsentLibraryFunctions::Open("libzarvo-absent.so.9", "sums are lost")); },
         {"Could not open libzarvo-absent.so.9", "sums are lost", nullptr}},
        {"absent function",
         [] { return static_cast<const void*>(IncompleteFunctions::Open("libc.so.6", "words are lost")); },
         {"libc.so.6 lacks the function zarvo_function_nobody_defines", "words are lost", nullptr}},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStderr();
        const void* first = c.open();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, nullptr) << c.what;
        for (const char* const* text = c.expected; *text; ++text)
            EXPECT_NE(said.find(*text), std::string::npos) << c.what << ": " << said;
        // The answer stands for the rest of the run, said once.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.open(), nullptr) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    }
}
} // namespace
