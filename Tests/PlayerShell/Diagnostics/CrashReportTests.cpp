/*
 * Starts a small program that faults on purpose and checks what its crash handler leaves behind:
 * the report folder and its files, the printed stack trace and the way the process ends. RunChild
 * carries the process tests: it copies the program into a temporary folder, runs it with a word
 * that picks the fault, waits for it to end and gathers status, texts and crash folders into a
 * ChildRun. The tests then compare that result with what the chosen fault should leave. Two
 * further tests call the dump writer and CrashHandler directly, inside the test process.
 */
#include "Platform/Windows/WinDbgHelp.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandler.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct ChildRun
{
    // The raw word from waitpid, not an exit code: read it through WIFEXITED, WIFSIGNALED and
    // their partners.
    int status = 0;
    std::string output;
    std::string errors;
    // In the order the directory is listed, which is unspecified; the tests index it only after
    // checking that there is exactly one.
    std::vector<fs::path> crashFolders;
};

std::string ReadFile(const fs::path& path)
{
    return ReadWholeFile(path.string());
}

// The child faults as asked from a copy in its own folder, where its report goes.
ChildRun RunChild(const TempFolder& folder, const char* mode, bool traced = false, bool dialog = false)
{
    const std::string child = folder / "CrashReportChild";
    fs::copy_file(ZARVO_CRASH_CHILD, child, fs::copy_options::overwrite_existing);
    // The copy is named ntdll.dll because the handler skips faults in a module of that name; the
    // "ignored" run depends on it.
    fs::copy_file(ZARVO_CRASH_IGNORED_MODULE, folder / "ntdll.dll", fs::copy_options::overwrite_existing);
    const std::string outPath = folder / "stdout.txt";
    const std::string errPath = folder / "stderr.txt";
    // Redirection and environment are changed after the fork, so the test process keeps its own
    // output streams and sanitizer options.
    const pid_t pid = fork();
    if (pid == 0)
    {
        freopen(outPath.c_str(), "w", stdout);
        freopen(errPath.c_str(), "w", stderr);
        setenv("ASAN_OPTIONS", kFaultingChildSanitizerOptions, 1);
        if (traced)
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(child.c_str(), child.c_str(), mode, dialog ? "dialog" : "quiet", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the buffers inherited from the test process, and 99 matches no status expected
        // below.
        _exit(99);
    }
    ChildRun run;
    // An untraced child is reported only when it ends, so one pass is enough. A traced child also
    // stops at each signal and must be resumed until it ends.
    for (;;)
    {
        waitpid(pid, &run.status, 0);
        if (!WIFSTOPPED(run.status))
            break;
        // The tracer passes every signal on, as a debugger that only watches does.
        const int signal = WSTOPSIG(run.status) == SIGTRAP ? 0 : WSTOPSIG(run.status);
        // The last argument is the signal to deliver. The stop at exec arrives as SIGTRAP and is
        // resumed with 0, since delivering it would end the child; a SIGSEGV is handed back and
        // takes its normal effect.
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    }
    run.output = ReadFile(outPath);
    run.errors = ReadFile(errPath);
    // rfind from position 0 can match only at the start of the name, so this keeps directories
    // that begin with "Crash_" and drops the files copied in above.
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        if (entry.is_directory() && entry.path().filename().string().rfind("Crash_", 0) == 0)
            run.crashFolders.push_back(entry.path());
    return run;
}

// Keeps the low byte of each little-endian unit and skips the two-byte mark in front: FF FE 41 00
// 42 00 becomes "AB". Right only for ASCII text; empty input gives an empty string and an odd last
// byte is dropped.
std::string Utf16ToAscii(const std::string& bytes)
{
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(bytes[i]);
    return text;
}

TEST(CrashReport, ANullWriteLeavesTheWholeReportFolder)
{
    TempFolder folder("crash");
    const ChildRun run = RunChild(folder, "null");
    ASSERT_EQ(run.crashFolders.size(), 1u) << run.output << run.errors;
    const fs::path report = run.crashFolders[0];
    std::smatch time;
    const std::string name = report.filename().string();
    ASSERT_TRUE(std::regex_match(name, time, std::regex(R"(Crash_\d{4}-\d\d-\d\d_\d\d\d\d(\d\d))"))) << name;
    // The seconds are stored in steps of two, as in FormatCrashTimestamp, where second 7 is
    // written as 06.
    EXPECT_EQ(std::stoi(time[1]) % 2, 0);

    const std::string log = ReadFile(report / "error.log");
    EXPECT_EQ(log.rfind("Zarvo Player [version: Zarvo", 0), 0u) << log.substr(0, 200);
    EXPECT_NE(log.find("an Access Violation (0xc0000005)"), std::string::npos);
    EXPECT_NE(log.find("Write to location 0000000000000000 caused an access violation.\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\n== [end of error.log] ==\r\n"), std::string::npos);

    const std::string ini = ReadFile(report / "report.ini");
    ASSERT_GE(ini.size(), 2u);
    EXPECT_EQ(ini.substr(0, 2), "\xFF\xFE");
    const std::string text = Utf16ToAscii(ini);
    const std::string folderPath = report.string() + "/";
    // Each line is looked for with its line ending, so a longer value that merely begins the same
    // way fails. The log is listed at its original place, although a copy also lies in the report
    // folder.
    for (const std::string& line : std::vector<std::string>{"[ZarvoCrashHandler]", "AppName=Zarvo Player", "FilesPath=" + folderPath,
          "File01=" + folderPath + "error.log|Error log",
          "File02=" + folderPath + "crash.dmp|Error dump",
          "File03=" + (folder / "child_log.txt") + "|Output log file"})
        EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("Info=Zarvo "), std::string::npos);
    // The report's own time, taken when it was written.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\r\nTime=\d{4}-\d\d-\d\d_\d{6}\r\n)"))) << text;
    EXPECT_EQ(ReadFile(report / "output_log.txt"), "child log\n");

    const std::string dump = ReadFile(report / "crash.dmp");
    MiniDumpSummary summary;
    ASSERT_TRUE(ReadMiniDump(dump.data(), dump.size(), &summary));
    EXPECT_EQ(summary.exceptionCode, 0xC0000005u);
    EXPECT_NE(summary.instructionPointer, 0u);
    // The saved registers and the exception record must name the same instruction, and the next
    // check looks for that address in the text log too, so all three accounts agree.
    EXPECT_EQ(summary.instructionPointer, summary.exceptionAddress);
    EXPECT_NE(log.find(std::string("RIP:    0x") + [&] {
                  char hex[20];
                  snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(summary.instructionPointer));
                  return std::string(hex);
              }()),
              std::string::npos);
    EXPECT_GT(summary.stackBytes, 0u);
    EXPECT_GT(summary.moduleCount, 1u);
    EXPECT_EQ(summary.processorArchitecture, 9);
    // A cut dump is refused, not read past its end.
    EXPECT_FALSE(ReadMiniDump(dump.data(), 200, &summary));

    // The faulting function with its file and line, between the trace's markers.
    const size_t start = run.output.find("========== OUTPUTING STACK TRACE ==================");
    // Both markers must be found before the text between them is cut out; the function name
    // printed anywhere else would not count.
    const size_t end = run.output.find("========== END OF STACKTRACE ===========");
    ASSERT_NE(start, std::string::npos) << run.output;
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_search(run.output.substr(start, end - start),
                                  std::regex(R"(CrashReportChild\.cpp \(\d+ \+ 0x[0-9a-f]+\): .*WriteThroughNull)")))
        << run.output;
    EXPECT_EQ(run.errors.find("Oops!"), std::string::npos);
    // The handler ends the process itself with 128 plus the signal number, 139 for SIGSEGV, so the
    // status is a normal exit and not a death by signal.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGSEGV) << run.status;
}

TEST(CrashReport, ADumpThatCannotBeWrittenIsNotListed)
{
    TempFolder folder("crash");
    const ChildRun run = RunChild(folder, "nodump");
    ASSERT_EQ(run.crashFolders.size(), 1u) << run.output << run.errors;
    const std::string text = Utf16ToAscii(ReadFile(run.crashFolders[0] / "report.ini"));
    // The file numbers close up: without a dump the log moves from File03 to File02, and no File03
    // remains.
    EXPECT_NE(text.find("File02=" + (folder / "child_log.txt") + "|Output log file\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("crash.dmp"), std::string::npos) << text;
    EXPECT_EQ(text.find("File03"), std::string::npos) << text;
}

TEST(MiniDump, AFileThatTakesNoWritesGivesNoDump)
{
    TempFolder folder("dump");
    const std::string path = folder / "crash.dmp";
    // Creates the empty file first, because OPEN_EXISTING needs one.
    fclose(fopen(path.c_str(), "w"));
    const std::u16string widePath(path.begin(), path.end());
    // Opened for reading only, so the writes fail although the record and the context are valid
    // memory.
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXCEPTION_RECORD record = {};
    CONTEXT context = {};
    EXCEPTION_POINTERS pointers = {&record, &context};
    EXPECT_FALSE(MiniDumpWriteDump(file, &pointers));
    CloseHandle(file);
}

TEST(CrashReport, EachKindOfFaultIsDescribed)
{
    // An overflowing stack is expected as an access violation, even though the handler has a
    // separate name for the stack overflow code. An abort has a code but no name of its own.
    const struct
    {
        const char* mode;
        const char* description;
    } cases[] = {
        {"abort", "an Unknown exception type (0x40000015)"},
        {"divide", "an Integer Divide by Zero (0xc0000094)"},
        {"overflow", "an Access Violation (0xc0000005)"},
        {"thread-overflow", "an Access Violation (0xc0000005)"},
        {"small-signal-stack", "an Access Violation (0xc0000005)"},
        {"garbage-frame", "an Access Violation (0xc0000005)"},
    };
    for (const auto& c : cases)
    {
        TempFolder folder("crash");
        const ChildRun run = RunChild(folder, c.mode);
        ASSERT_EQ(run.crashFolders.size(), 1u) << c.mode << run.output << run.errors;
        EXPECT_NE(ReadFile(run.crashFolders[0] / "error.log").find(c.description), std::string::npos) << c.mode;
    }
}

TEST(CrashReport, ASecondFaultWritesNothingMore)
{
    for (const char* mode : {"threads", "callback"})
    {
        TempFolder folder("crash");
        const ChildRun run = RunChild(folder, mode);
        EXPECT_EQ(run.crashFolders.size(), 1u) << mode << run.output << run.errors;
        // Only exit status 2 is ruled out; the child may end in other ways.
        EXPECT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << mode;
    }
}

TEST(CrashReport, NothingIsWrittenWhereNoReportBelongs)
{
    {
        // The report goes nowhere: the process dies of its signal as though no handler were set.
        TempFolder folder("crash");
        chmod(folder.Path().c_str(), 0555);
        const ChildRun run = RunChild(folder, "readonly");
        chmod(folder.Path().c_str(), 0755);
        EXPECT_TRUE(run.crashFolders.empty());
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status << run.output;
    }
    {
        TempFolder folder("crash");
        // With a tracer attached the handler steps back: no folder appears and the child dies of
        // SIGSEGV itself, where the untraced run exits with 139.
        const ChildRun run = RunChild(folder, "null", true);
        EXPECT_TRUE(run.crashFolders.empty()) << run.output;
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status;
    }
    {
        // The stack trace still goes to the log; the module has no symbols for its frame.
        TempFolder folder("crash");
        const ChildRun run = RunChild(folder, "ignored");
        EXPECT_TRUE(run.crashFolders.empty()) << run.output;
        EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\(ntdll\.dll\): \(filename not available\): )")))
            << run.output;
    }
}

TEST(CrashReport, WithoutTheNoDialogFlagTheMessageGoesToStandardError)
{
    TempFolder folder("crash");
    const ChildRun run = RunChild(folder, "null", false, true);
    ASSERT_EQ(run.crashFolders.size(), 1u);
    // The name in the message is compared with the folder found on disk, so the user is pointed at
    // a folder that exists.
    EXPECT_NE(run.errors.find("Oops!\nThe game crashed.\nThe crash report folder named \"" +
                              run.crashFolders[0].filename().string() + "\" next to game executable."),
              std::string::npos)
        << run.errors;
}

TEST(CrashHandler, NamesAndTimesFollowTheReportFormat)
{
    EXPECT_STREQ(CrashHandler::DescribeException(0xC00000FDu), "a Stack Overflow");
    EXPECT_STREQ(CrashHandler::DescribeException(0x12345678u), "an Unknown exception type");
    EXPECT_TRUE(CrashHandler::IsIgnoredModule("NTDLL.DLL"));
    // The whole name is compared, without regard to case; beginning with an ignored name is not
    // enough.
    EXPECT_FALSE(CrashHandler::IsIgnoredModule("ntdll.dll.so"));
    char text[48];
    // Fixes the time zone so the expected text does not depend on the machine; tzset makes the
    // change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    CrashHandler::FormatCrashTimestamp(7, text, sizeof(text));
    EXPECT_STREQ(text, "1970-01-01_000006");
    CrashHandler handler("Zarvo Player", "Zarvo 1_x", "/games/demo/");
    EXPECT_EQ(std::string(handler.GetFolderPath()), std::string("/games/demo/") + handler.GetFolderName() + "/");
}
} // namespace
