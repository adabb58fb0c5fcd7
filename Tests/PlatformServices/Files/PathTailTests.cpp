/*
 * Checks from a table that the tail starts after the last slash within the length but runs to the
 * end of the text: "a/b/c" with 3 searches "a/b" and gives "b/c".
 */
#include "Runtime/PlatformServices/Files/PathTail.h"

#include <gtest/gtest.h>

#include <string>

TEST(PathTail, IsTheTextAfterTheLastSlashWithinTheLength)
{
    const struct
    {
        const char* text;
        size_t length;
        const char* tail;
    } cases[] = {
        {"a/b/c", 5, "c"},   {"abc", 3, "abc"}, {"a/b/c", 0, "a/b/c"}, {"a/b/c", 3, "b/c"},
        {"dir/", 4, ""},     {"/root", 5, "root"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(GetPathTail(c.text, c.length)), c.tail) << c.text << " " << c.length;
}
