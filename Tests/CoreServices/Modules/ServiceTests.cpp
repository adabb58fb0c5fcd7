// A service answers with its null behaviour until a library installs one, says
// once what is missing, and goes back to the null behaviour when uninstalled.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Tests/CoreServices/TestSupport/LogCapture.h"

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

class Greeter : public GreetingService
{
public:
    int Greet(int times) override { return times * 2; }
};
} // namespace

TEST(Service, NullBehaviourLogsOnceUntilInstalledAndAfterUninstall)
{
    StartLogCapture();
    EXPECT_FALSE(GreetingService::IsInstalled());
    EXPECT_EQ(GreetingService::Get().Greet(3), 0);
    EXPECT_EQ(GreetingService::Get().Greet(4), 0);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "The greeter is not available: Greet does nothing."), 1);

    Greeter greeter;
    GreetingService::Install(&greeter);
    EXPECT_TRUE(GreetingService::IsInstalled());
    EXPECT_EQ(GreetingService::Get().Greet(3), 6);

    GreetingService::Install(nullptr);
    EXPECT_EQ(GreetingService::Get().Greet(3), 0);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "is not available"), 1);
}
