// The Windows thread calls of the platform layer that the engine's Thread rests on.
#include "Platform/Windows/WinKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
// Shared by the tests that park a thread in WaitForRelease. They set it to false before
// CreateThread, since a true left over from an earlier test would let the new thread return at
// once.
std::atomic<bool> s_Release{false};

DWORD WaitForRelease(LPVOID parameter)
{
    while (!s_Release.load())
        Sleep(1);
    // The parameter is a number dressed as a pointer and becomes the exit code: 42 goes in through
    // CreateThread and comes back from GetExitCodeThread.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

DWORD ReportOwnId(LPVOID parameter)
{
    *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
    // The ID travels through the parameter, not the exit code, so the caller must wait before it
    // reads the variable.
    return 0;
}
} // namespace

TEST(PlatformThread, HandleIsSignalledWhenTheRoutineReturns)
{
    s_Release = false;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, reinterpret_cast<LPVOID>(uintptr_t(42)), 0, &threadId);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(threadId, 0u);
    EXPECT_NE(threadId, GetCurrentThreadId());
    // The routine cannot return while s_Release is false, so this wait has to run out its 20 ms.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, STILL_ACTIVE);

    s_Release = true;
    EXPECT_EQ(WaitForSingleObjectEx(thread, INFINITE, TRUE), WAIT_OBJECT_0);
    // A thread handle stays signalled after a successful wait, so a second wait with no time to
    // spare succeeds too.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 42u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(PlatformThread, IdIsKnownToTheThreadAndHandleMayCloseFirst)
{
    DWORD seenInside = 0;
    DWORD returned = 0;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, ReportOwnId, &seenInside, 0, &returned);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seenInside, returned);
    EXPECT_TRUE(CloseHandle(thread));

    // Closing the handle of a running thread leaves it running to its end.
    s_Release = false;
    // The last argument may be null when the caller does not want the thread ID.
    thread = CreateThread(nullptr, 0, WaitForRelease, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    s_Release = true;
}

TEST(PlatformThread, RejectsWhatItCannotDo)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, ReportOwnId, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
    // The refused value 7 above must not have changed the priority.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(PlatformText, Utf8AndUtf16ConvertBothWays)
{
    char16_t wide[16];
    // With length -1 the terminator counts: one unit for 'a', two for the surrogate pair, one for
    // the zero.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", -1, wide, 16), 4);
    EXPECT_EQ(wide[1], 0xD83D);
    EXPECT_EQ(wide[2], 0xDE00);
    EXPECT_EQ(wide[3], 0);
    // These bytes would decode to U+D800, a surrogate, which UTF-8 does not allow.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, wide, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC0\xAF", 2, wide, 16), 2);  // overlong: two replacements
    EXPECT_EQ(wide[0], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char narrow[16];
    const char16_t smiley[] = {u'a', 0xD83D, 0xDE00, 0};
    // One byte for 'a', four for the character made of the pair, one for the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, smiley, -1, narrow, 16, nullptr, nullptr), 6);
    EXPECT_STREQ(narrow, "a\xF0\x9F\x98\x80");
    const char16_t lone[] = {0xDC00};
    // A surrogate without its partner becomes U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 1, narrow, 16, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), "\xEF\xBF\xBD");
}
