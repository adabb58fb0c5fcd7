/*
 * Runs text through the clipboard helpers and checks the result with the Windows clipboard calls
 * beneath them. The tests share one clipboard, so each first puts its own text there.
 */
#include "Runtime/PlatformServices/Shell/Clipboard.h"

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

TEST(Clipboard, TextMakesTheRoundTripAsUnicode)
{
    // The text holds two-byte UTF-8 letters and a four-byte emoji, which takes a surrogate pair in
    // UTF-16, so both conversions are tested beyond ASCII.
    SetClipboardText(EngineString("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetClipboardText(), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");

    SetClipboardText(EngineString());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));  // an empty Unicode text
    EXPECT_EQ(GetClipboardText(), "");
}

TEST(Clipboard, OnlyABitmapGivesNoText)
{
    SetClipboardText(EngineString("text"));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Drops the text set above; otherwise it would still be there beside the bitmap.
    EmptyClipboard();
    HGLOBAL bitmap = GlobalAlloc(GMEM_MOVEABLE, 64);
    std::memset(GlobalLock(bitmap), 0xAB, 64);
    GlobalUnlock(bitmap);
    // Once this succeeds the memory belongs to the clipboard, so the test does not free it.
    EXPECT_EQ(SetClipboardData(CF_DIB, bitmap), bitmap);
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetClipboardText(), "");
}

TEST(Clipboard, AClipboardOpenOnAnotherThreadLeavesTheTextAlone)
{
    SetClipboardText(EngineString("before"));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The join makes the other thread's attempt finish while this thread still holds the clipboard
    // open.
    std::thread([] { SetClipboardText(EngineString("after")); }).join();
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);
    CloseClipboard();
    EXPECT_EQ(GetClipboardText(), "before");
}
