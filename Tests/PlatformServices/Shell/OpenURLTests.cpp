/*
 * Checks which addresses may be opened and that they reach the system's opener unchanged. A script
 * named xdg-open is put at the front of PATH and writes its arguments to a file; OpenURL then
 * starts it, and the test waits for that file. Refused addresses must log an error and leave no
 * file behind.
 */
#include "Runtime/PlatformServices/Shell/OpenURL.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// A stand-in opener on PATH that records each argument on a line of its own.
class FakeOpener
{
public:
    // Writes the script, makes it executable and changes PATH for the whole process, so it must be
    // built before OpenURL is called.
    FakeOpener()
    {
        const std::string script = m_Folder / "xdg-open";
        // The script writes to a ".part" file and renames it when done. The waiting test therefore
        // cannot see a half-written record, since the final name appears in one step.
        WriteTextFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + Record() +
                                  ".part\"\nmv \"" + Record() + ".part\" \"" + Record() + "\"\n");
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        // The script's folder goes first to win over an installed xdg-open; the old entries stay
        // because the script itself needs mv.
        setenv("PATH", (m_Folder.Path() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    std::string Record() const { return m_Folder / "arguments"; }
    // The recorded arguments, waiting up to a few seconds for the opener to run.
    bool WaitForRecord(std::string& arguments, double seconds = 5.0) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            if (fs::exists(Record()))
            {
                arguments = ReadWholeFile(Record());
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    TempFolder m_Folder;
};
} // namespace

TEST(OpenURL, HandsTheAddressToTheOpenerAsOneArgumentIntact)
{
    FakeOpener opener;
    // Spaces, quotes, a pipe and command substitutions would split the address or run commands if
    // it passed through a shell. A shell would also create the file "pwned" that is looked for
    // below.
    const EngineString url("https://example.com/caf\xC3\xA9 menu?q=a;b&c=$(touch pwned)|`x`'\"");
    ConsoleCapture capture;
    OpenURL(url);
    std::string arguments;
    ASSERT_TRUE(opener.WaitForRecord(arguments));
    // The script ends each argument with a newline, so a single one at the end proves that the
    // address arrived as one argument.
    EXPECT_EQ(arguments, std::string(url.c_str()) + "\n");
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OpenURL, MailAndPlainWebAddressesAreOpenedInAnyCase)
{
    for (const char* url : {"mailto:someone@example.com", "HTTP://example.com", "https://example.com"})
        EXPECT_TRUE(IsOpenableURL(EngineString(url))) << url;
    FakeOpener opener;
    OpenURL(EngineString("mailto:someone@example.com?subject=Hi"));
    std::string arguments;
    ASSERT_TRUE(opener.WaitForRecord(arguments));
    EXPECT_EQ(arguments, "mailto:someone@example.com?subject=Hi\n");
}

TEST(OpenURL, OtherSchemesAreRefusedWithALoggedErrorAndNothingStarts)
{
    FakeOpener opener;
    StartLogCapture();
    // Besides foreign schemes, the list has option-like text, a plain path, a bare "http" without
    // a colon, and an https address with a line break in it.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "/usr/bin/xterm", "ftp://host/x",
                            "", "http", "https://example.com/\nsecond-line", "steam://run/1"})
    {
        EXPECT_FALSE(IsOpenableURL(EngineString(url))) << url;
        OpenURL(EngineString(url));
    }
    // One entry for each of the nine addresses; IsOpenableURL itself logs nothing.
    EXPECT_EQ(CapturedLog().size(), 9u);
    for (const CapturedLogEntry& entry : CapturedLog())
    {
        EXPECT_EQ(entry.type, LogType_Error);
        EXPECT_NE(entry.text.find("OpenURL: refused to open"), std::string::npos);
    }
    std::string arguments;
    // Nothing is expected to appear, so this waits its full time; hence the shorter limit.
    EXPECT_FALSE(opener.WaitForRecord(arguments, 0.3));
}

TEST(OpenURL, AMissingOpenerIsReportedOnTheConsole)
{
    TempFolder empty;
    // Replaces PATH outright instead of extending it, so that an xdg-open installed on the machine
    // is not found.
    setenv("PATH", empty.Path().c_str(), 1);
    ConsoleCapture capture;
    OpenURL(EngineString("https://example.com"));
    EXPECT_EQ(capture.Stop(), "OpenURL failed with error 31\n");
}
