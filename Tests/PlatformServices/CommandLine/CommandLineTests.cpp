/*
 * Checks the queries over the argument list that SetupArgv installs: whether an option is present,
 * which values follow it, and whether the run counts as batch, automated or human controlled. A
 * further SetupArgv call replaces the list, so the order of calls inside a test decides which
 * arguments an expectation sees. The arrays are static and so outlive the test that installed
 * them.
 */
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> Values(const char* name)
{
    std::vector<std::string> out;
    for (const EngineString& value : GetCommandLineOptionValues(name))
        out.push_back(value.c_str());
    return out;
}
} // namespace

TEST(CommandLine, OptionsAreWholeCaseSensitiveArguments)
{
    // "-logfile" stands here twice and "-x" comes last, to cover a repeated option and one with
    // nothing after it.
    static const char* const argv[] = {"/games/-player", "-batchmode", "-logfile", "a.txt", "b.txt", "-nolog",
                                       "-monitor", "-Screen-Width", "800", "-logfile", "second.txt", "-x"};
    SetupArgv(static_cast<int>(sizeof(argv) / sizeof(argv[0])), argv);

    EXPECT_TRUE(IsBatchMode());
    EXPECT_FALSE(IsAutomated());
    EXPECT_FALSE(IsHumanControllingUs());

    EXPECT_TRUE(HasCommandLineOption("nolog"));
    EXPECT_FALSE(HasCommandLineOption("NoLog"));
    EXPECT_FALSE(HasCommandLineOption("screen-width"));
    EXPECT_TRUE(HasCommandLineOption("Screen-Width"));
    EXPECT_FALSE(HasCommandLineOption("batch"));       // the whole argument must match
    // The program path in element 0 takes part.
    static const char* const withPath[] = {"-player", "-x"};
    SetupArgv(2, withPath);
    EXPECT_TRUE(HasCommandLineOption("player"));
    // The full list has to come back before the value checks, since withPath holds none of the
    // options they ask for except "-x".
    SetupArgv(static_cast<int>(sizeof(argv) / sizeof(argv[0])), argv);

    // Values run up to the next argument that begins with "-", after the first occurrence.
    EXPECT_EQ(Values("logfile"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(GetCommandLineOptionValue("logfile"), "a.txt");
    EXPECT_TRUE(Values("nolog").empty());
    // "-monitor" is followed directly by "-Screen-Width", so it has no value. The result is the
    // same empty string as for an absent option; only HasCommandLineOption tells the two apart.
    EXPECT_EQ(GetCommandLineOptionValue("monitor"), "");
    EXPECT_EQ(GetCommandLineOptionValue("Screen-Width"), "800");
    EXPECT_EQ(GetCommandLineOptionValue("absent"), "");
    EXPECT_TRUE(Values("x").empty());
}

TEST(CommandLine, HumanControlNeedsNeitherBatchModeNorAutomation)
{
    static const char* const none[] = {"player"};
    SetupArgv(1, none);
    EXPECT_TRUE(IsHumanControllingUs());

    static const char* const automated[] = {"player", "-automated"};
    SetupArgv(2, automated);
    EXPECT_TRUE(IsAutomated());
    EXPECT_FALSE(IsBatchMode());
    EXPECT_FALSE(IsHumanControllingUs());

    static const char* const capitals[] = {"player", "-BatchMode"};
    SetupArgv(2, capitals);
    // "-BatchMode" differs from "-batchmode" only in case, so it switches nothing on.
    EXPECT_FALSE(IsBatchMode());
    EXPECT_TRUE(IsHumanControllingUs());

    SetupArgv(0, nullptr);
    EXPECT_FALSE(HasCommandLineOption("anything"));
    EXPECT_TRUE(IsHumanControllingUs());
}
