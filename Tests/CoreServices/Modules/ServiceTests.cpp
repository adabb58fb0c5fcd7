// A service answers with its null behaviour until a library installs one, says
// once what is missing, and goes back to the null behaviour when uninstalled.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

namespace
{
class GreetingService : public Service<GreetingService>
{
public:
    static constexpr const char* kServiceName = "The greeter";
    virtual ~GreetingService() = default;
    virtual int Greet(int /*times*/)
    {
        ReportMissing("Greet");
        return 0;
    }
};

// The same with the plain words a user reads.
class FarewellService : public Service<FarewellService>
{
public:
    static constexpr const char* kMissingText = "Farewells are not built into this program: nobody waves";
    virtual ~FarewellService() = default;
    virtual void Wave() { ReportMissing("Wave"); }
    virtual void Bow() { ReportMissing("Bow"); }
};

class Greeter : public GreetingService
{
public:
    int Greet(int times) override { return times * 2; }
};
} // namespace

TEST(Service, NullBehaviourLogsOnceUntilInstalledAndAfterUninstall)
{
    ConsoleCapture capture;
    EXPECT_FALSE(GreetingService::IsInstalled());
    EXPECT_EQ(GreetingService::Get().Greet(3), 0);
    EXPECT_EQ(GreetingService::Get().Greet(4), 0);

    Greeter greeter;
    GreetingService::Install(&greeter);
    EXPECT_TRUE(GreetingService::IsInstalled());
    EXPECT_EQ(GreetingService::Get().Greet(3), 6);

    GreetingService::Install(nullptr);
    EXPECT_EQ(GreetingService::Get().Greet(3), 0);
    EXPECT_EQ(capture.Stop(),
              "The greeter is not available: Greet answers as a player without it.\n");
}

TEST(Service, AServiceWithPlainWordsSaysThemOnceWhicheverFunctionAsked)
{
    ConsoleCapture capture;
    FarewellService::Get().Bow();
    FarewellService::Get().Wave();
    EXPECT_EQ(capture.Stop(), "Farewells are not built into this program: nobody waves.\n");
}
