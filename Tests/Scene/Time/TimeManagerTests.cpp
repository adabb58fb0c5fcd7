#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cmath>
#include <cstring>
#include <limits>

class TimeManagerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        clock.now = 100;  // the clock's origin is not the engine's
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    }
    void TearDown() override { DestroyOneObject(time); }

    // One frame of the player loop: the time update, then the fixed steps it grants.
    int Frame(double realSeconds)
    {
        clock.now += realSeconds;
        time->Update();
        int steps = 0;
        while (time->StepFixedTime())
            ++steps;
        return steps;
    }

    ManualClock clock;
    TimeManager* time = nullptr;
};

TEST_F(TimeManagerTest, TimeScaleOutsideZeroToHundredIsRefused)
{
    const float accepted[] = {0.0f, 0.5f, 100.0f};
    for (float scale : accepted)
    {
        time->SetTimeScale(scale);
        EXPECT_EQ(time->GetTimeScale(), scale);
    }
    const float refused[] = {100.5f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    for (float scale : refused)
    {
        CapturedLog().clear();
        time->SetTimeScale(scale);
        EXPECT_EQ(time->GetTimeScale(), 100.0f);
        ASSERT_EQ(CapturedLog().size(), 1u) << scale;
        EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
        EXPECT_EQ(CapturedLog()[0].text, "Time.timeScale is out of range. Needs to be between 0 and 100.\n\n");
    }
}

TEST_F(TimeManagerTest, StartFramesThenRealTimeThenAStallCappedAtTheMaximumStep)
{
    // First frame after a reset: the counters move, the time does not.
    Frame(0.5);
    EXPECT_EQ(time->GetFrameCount(), 1);
    EXPECT_EQ(time->GetRenderedFrameCount(), 1);
    EXPECT_EQ(time->GetCurTime(), 0.0);
    // Second frame: 0.02 s, whatever the real time.
    Frame(0.5);
    EXPECT_NEAR(time->GetCurTime(), 0.02, 1e-7);
    EXPECT_FLOAT_EQ(time->GetDeltaTime(), 0.02f);
    EXPECT_FLOAT_EQ(time->GetSmoothDeltaTime(), 0.02f);

    // Normal frames follow the real clock exactly at scale 1.
    Frame(0.05);
    EXPECT_NEAR(time->GetCurTime(), 0.07, 1e-9);
    EXPECT_NEAR(time->GetDeltaTime(), 0.05f, 1e-6f);
    EXPECT_NEAR(time->GetUnscaledTime(), 1.05, 1e-9);
    EXPECT_NEAR(time->GetUnscaledDeltaTime(), 1.05, 1e-9);  // the first measured frame spans the start frames
    Frame(0.05);
    EXPECT_NEAR(time->GetUnscaledDeltaTime(), 0.05, 1e-9);

    // A 2 s stall advances the game by the maximum allowed step only.
    const double before = time->GetCurTime();
    Frame(2.0);
    EXPECT_NEAR(time->GetCurTime() - before, 1.0 / 3.0, 1e-6);
    EXPECT_NEAR(time->GetDeltaTime(), 1.0f / 3.0f, 1e-6f);
    // ... and the stall is forgotten: the next frame measures from there.
    Frame(0.05);
    EXPECT_NEAR(time->GetDeltaTime(), 0.05f, 1e-6f);
    EXPECT_NEAR(time->GetRealtime(), 3.15, 1e-9);
}

TEST_F(TimeManagerTest, FixedStepsCatchUpWithTheFrameTime)
{
    // The first frame after a reset runs one step, at fixed time 0.
    clock.now += 0.5;
    time->Update();
    ASSERT_TRUE(time->StepFixedTime());
    EXPECT_TRUE(time->IsUsingFixedTimeStep());
    EXPECT_EQ(time->GetFixedTime(), 0.0);
    EXPECT_EQ(time->GetCurTime(), 0.0);
    EXPECT_FLOAT_EQ(time->GetDeltaTime(), 0.02f);  // scripts see the fixed step during the loop
    EXPECT_FALSE(time->StepFixedTime());
    EXPECT_FALSE(time->IsUsingFixedTimeStep());

    EXPECT_EQ(Frame(0.5), 1);  // 0.02
    EXPECT_EQ(Frame(0.05), 2);  // 0.07: steps at 0.04 and 0.06
    EXPECT_NEAR(time->GetFixedTime(), 0.06, 1e-6);
    EXPECT_EQ(Frame(0.005), 0);  // 0.075
    EXPECT_EQ(Frame(0.005), 1);  // 0.08
    EXPECT_NEAR(time->GetCurTime(), 0.08, 1e-6);
    // After the loop the scripts see the frame again.
    EXPECT_NEAR(time->GetDeltaTime(), 0.005f, 1e-6f);

    time->SetFixedDeltaTime(0.1f);
    EXPECT_EQ(Frame(0.31), 3);
    EXPECT_NEAR(time->GetFixedTime(), 0.38, 1e-6);
}

TEST_F(TimeManagerTest, ScaledTimeAndAStoppedClock)
{
    Frame(0);
    Frame(0);
    time->SetTimeScale(2);
    Frame(0.1);
    EXPECT_NEAR(time->GetCurTime(), 0.02 + 0.2, 1e-6);
    EXPECT_NEAR(time->GetDeltaTime(), 0.2f, 1e-6f);

    time->SetTimeScale(0);
    const double frozen = time->GetCurTime();
    const double fixedBefore = time->GetFixedTime();
    const int framesBefore = time->GetFrameCount();
    EXPECT_EQ(Frame(0.1), 0);
    EXPECT_EQ(Frame(3.0), 0);
    EXPECT_EQ(time->GetCurTime(), frozen);
    EXPECT_EQ(time->GetFixedTime(), fixedBefore);
    EXPECT_EQ(time->GetFrameCount(), framesBefore + 2);
    EXPECT_NEAR(time->GetUnscaledDeltaTime(), 3.0, 1e-9);
}

TEST_F(TimeManagerTest, StoppedClockAfterAResetRunsOnlyTheFirstFixedStep)
{
    time->SetTimeScale(0);
    EXPECT_EQ(Frame(0.1), 1);
    EXPECT_EQ(Frame(0.1), 0);
    EXPECT_EQ(Frame(0.1), 0);
    EXPECT_EQ(time->GetFixedTime(), 0.0);
}

TEST_F(TimeManagerTest, CaptureFrameRateMakesEveryFrameTheSameLength)
{
    time->SetCaptureFramerate(25);
    Frame(0.5);
    EXPECT_NEAR(time->GetCurTime(), 0.04, 1e-7);
    Frame(3.0);
    Frame(0.0);
    EXPECT_NEAR(time->GetCurTime(), 0.12, 1e-6);
    EXPECT_NEAR(time->GetDeltaTime(), 0.04f, 1e-6f);
}

TEST_F(TimeManagerTest, LevelLoadAndPause)
{
    Frame(0);
    Frame(0);
    Frame(1.0);
    const double gameTime = time->GetCurTime();
    ASSERT_NEAR(gameTime, 0.353333, 1e-5);  // 0.02 + the capped step

    time->NotifyLevelLoaded();
    EXPECT_NEAR(time->GetTimeSinceLevelLoad(), 0.0, 1e-12);
    Frame(5.0);  // the loading frame
    EXPECT_EQ(time->GetCurTime(), gameTime);
    Frame(5.0);
    EXPECT_NEAR(time->GetCurTime(), gameTime + 0.02, 1e-7);
    EXPECT_NEAR(time->GetTimeSinceLevelLoad(), 0.02, 1e-7);

    // A pause of a minute: the frame after it is a 0.02 s frame.
    clock.now += 60;
    time->UseDefaultDeltaNextFrame();
    Frame(0.25);
    EXPECT_NEAR(time->GetCurTime(), gameTime + 0.04, 1e-7);
    Frame(0.05);
    EXPECT_NEAR(time->GetDeltaTime(), 0.05f, 1e-6f);
}

TEST_F(TimeManagerTest, SettingsAreKeptInRange)
{
    const struct
    {
        float requested;
        float stored;
    } fixed[] = {{0, 0.0001f}, {20, 10}, {0.05f, 0.05f}, {-1, 0.0001f},
                 // A NaN step would make the fixed-step loop run for ever.
                 {std::numeric_limits<float>::quiet_NaN(), 0.0001f}};
    for (const auto& c : fixed)
    {
        time->SetFixedDeltaTime(c.requested);
        EXPECT_EQ(time->GetFixedDeltaTime(), c.stored) << c.requested;
        EXPECT_EQ(time->GetFixedTimeState().invDeltaTime, 1.0f / c.stored);
    }

    time->SetFixedDeltaTime(0.02f);
    time->SetMaximumDeltaTime(0.01f);
    EXPECT_EQ(time->GetMaximumDeltaTime(), 0.02f);
    time->SetMaximumDeltaTime(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(time->GetMaximumDeltaTime(), 0.02f);
    // A longer fixed step raises the maximum step with it.
    time->SetFixedDeltaTime(0.5f);
    EXPECT_EQ(time->GetMaximumDeltaTime(), 0.5f);
}

TEST_F(TimeManagerTest, SettingsTravelInTheirStoredFormAndAreCheckedAfterReading)
{
    time->SetFixedDeltaTime(0.01f);
    time->SetMaximumDeltaTime(0.1f);
    time->SetTimeScale(0.5f);
    ByteVector bytes = WriteObject(*time);
    ASSERT_EQ(bytes.size(), 12u);

    TimeManager* copy = static_cast<TimeManager*>(
        Object::CreateByClassID(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(ReadObject(*copy, bytes), 12u);
    copy->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(copy->GetFixedDeltaTime(), 0.01f);
    EXPECT_EQ(copy->GetFixedTimeState().invDeltaTime, 100.0f);
    EXPECT_EQ(copy->GetMaximumDeltaTime(), 0.1f);
    EXPECT_EQ(copy->GetTimeScale(), 0.5f);

    // Stored values out of range are brought back by the consistency check.
    float stored[3] = {50.0f, 1.0f, 1.0f};
    std::memcpy(bytes.data(), stored, sizeof(stored));
    ReadObject(*copy, bytes);
    EXPECT_EQ(copy->GetFixedDeltaTime(), 10.0f);
    EXPECT_EQ(copy->GetMaximumDeltaTime(), 10.0f);
    // A stored scale the setter would refuse falls back to 1 with the setter's error.
    for (float scale : {std::numeric_limits<float>::quiet_NaN(), -1.0f, 100.5f})
    {
        float damaged[3] = {0.02f, 0.1f, scale};
        std::memcpy(bytes.data(), damaged, sizeof(damaged));
        ReadObject(*copy, bytes);
        EXPECT_EQ(copy->GetTimeScale(), 1.0f);
    }
    EXPECT_TRUE(LogContains("Time.timeScale is out of range. Needs to be between 0 and 100."));

    TypeTree tree;
    BuildObjectTypeTree(*copy, tree);
    EXPECT_EQ(tree.m_Type, "TimeManager");
    const char* names[] = {"Fixed Timestep", "Maximum Allowed Timestep", "m_TimeScale"};
    ASSERT_EQ(tree.children.size(), 3u);
    int i = 0;
    for (const TypeTree& field : tree.children)
    {
        EXPECT_EQ(field.m_Name, names[i++]);
        EXPECT_EQ(field.m_Type, "float");
        EXPECT_EQ(field.m_MetaFlag, 2048u);
    }
    DestroyOneObject(copy);
}

TEST_F(TimeManagerTest, FrameLimiterSleepsTheBulkAndKeepsASteadyCadence)
{
    clock.now = 10;
    time->LimitFrameRate(60);  // the first frame sets the stamp
    ASSERT_EQ(clock.sleeps.size(), 0u);

    const double target = 1.0 / 60 - 0.0001;
    clock.now += 0.004;
    time->LimitFrameRate(60);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_NEAR(clock.sleeps[0], target - 0.004, 1e-9);
    // The stamp stepped by the target, not to the clock.
    clock.now = 10 + target + 0.002;
    time->LimitFrameRate(60);
    ASSERT_EQ(clock.sleeps.size(), 2u);
    EXPECT_NEAR(clock.sleeps[1], target - 0.002, 1e-9);

    // A frame that already took longer is not held back.
    clock.now += 1.0;
    time->LimitFrameRate(60);
    EXPECT_EQ(clock.sleeps.size(), 2u);

    for (float fps : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        clock.now += 0.001;
        time->LimitFrameRate(fps);
    }
    EXPECT_EQ(clock.sleeps.size(), 2u);
}

TEST_F(TimeManagerTest, TheFirstLimitedFrameStartsTheCadenceWithoutWaiting)
{
    // Right after the clock's start (a fast start-up): no earlier frame to wait for.
    clock.now = 0.002;
    time->LimitFrameRate(60);
    EXPECT_TRUE(clock.sleeps.empty());

    clock.now += 0.004;
    time->LimitFrameRate(60);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_NEAR(clock.sleeps[0], 1.0 / 60 - 0.0001 - 0.004, 1e-9);
}

TEST_F(TimeManagerTest, FrameLimiterGivesUpOnAClockThatStopped)
{
    clock.sleepAdvancesClock = false;
    clock.now = 10;
    time->LimitFrameRate(30);
    clock.now += 0.001;
    time->LimitFrameRate(30);  // returns although the clock never reaches the target
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_GE(clock.reads, 1000);
    EXPECT_LT(clock.reads, 3000);
}

TEST_F(TimeManagerTest, AFrameWhoseStampDidNotMoveIsLimitedOnlyInBatchRuns)
{
    clock.now = 10;
    time->LimitFrameRate(60);
    time->LimitFrameRate(60);  // same stamp, interactive: not held back
    EXPECT_TRUE(clock.sleeps.empty());

    static const char* const batch[] = {"player", "-batchmode"};
    SetupArgv(2, batch);
    clock.now = 20;
    time->LimitFrameRate(60);
    time->LimitFrameRate(60);
    static const char* const interactive[] = {"player"};
    SetupArgv(1, interactive);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_NEAR(clock.sleeps[0], 1.0 / 60 - 0.0001, 1e-9);
}
