// One frame of the player loop with every slot of the module hooks recording
// what runs, re-entry, the frame-rate limit, the pause state and the quit.
// What scripts see of a frame is tested with real scripts (ScriptBindings).

#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs single frames of the player loop and checks which steps ran and in what order. Each listed
// hook is filled with a function that appends its own name to one list, so a frame can be compared
// as a row of strings. The list outlives a test, which is why the tests that read it begin with
// RunFirstFrame, which clears it. The fixture starts the engine without graphics on a clock moved
// by hand. The later tests leave the hooks aside and check the frame-rate limit, the pause state
// and a quit request.
std::vector<std::string>& Record()
{
    static std::vector<std::string> record;
    return record;
}

// Defines a function that records its own name: RECORDER(NavigationUpdate) gives void
// NavigationUpdate(), which pushes "NavigationUpdate".
#define RECORDER(NAME) \
    void NAME() { Record().push_back(#NAME); }
// One list serves twice, to define the recorders and to fill the slots, so a name added here gets
// both. It must be spelled like the member of PlayerLoopHooks.
#define HOOK_RECORDERS(X)                                                                                         \
    X(AnimatorFixedPostPhysics) X(AnimatorUpdatePost) X(AnimatorUpdatePre) X(AnimatorFixedPrePhysics)              \
    X(PhysicsFixedSimulate) X(PhysicsAfterFixedSteps) X(PhysicsPausedUpdate) X(PhysicsPreRender)                   \
    X(PhysicsBeforeFirstFixedStep) X(Physics2DAfterFixedSteps) X(Physics2DFixedStep) X(NavigationUpdate)           \
    X(LegacyAnimationUpdate) X(CanvasWorldSpacePass) X(CanvasScreenCameraPass) X(CanvasRenderOverlays)             \
    X(CanvasPreFrame) X(CanvasCameraTargets) X(CanvasSendWillRender)
HOOK_RECORDERS(RECORDER)
#undef RECORDER

void FillEverySlot()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
// The left side is the slot, the right side the recorder function of the same name.
#define FILL_HOOK(NAME) hooks.NAME = NAME;
    HOOK_RECORDERS(FILL_HOOK)
#undef FILL_HOOK
}

class PlayerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        StartLogCapture();
        ASSERT_TRUE(InitializeEngineNoGraphics());
        clock.now = 100.0;
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        FillEverySlot();
    }
    void TearDown() override
    {
        // Destroys whatever is in the slots, including managers a single test added. A
        // BuildSettings left behind would change what the pause test sees at its start.
        for (int slot = 0; slot < kManagerSlotCount; ++slot)
            if (Object* manager = GetManagerFromSlot(slot))
                DestroyOneObject(manager);
    }

    // Runs the frame after a reset (one fixed step at time 0), so that the next
    // frame advances by the start frames' 0.02 s.
    void RunFirstFrame()
    {
        // The next frame's 0.02 s holds the fixed steps at 0.008 and 0.016 but not the one at
        // 0.024, hence two steps. The step at time 0 belongs to this first frame, whose record is
        // cleared.
        time->SetFixedDeltaTime(0.008f);
        time->ResetTime();
        ASSERT_TRUE(PlayerLoop(false));
        Record().clear();
    }

    ManualClock clock;
    TimeManager* time = nullptr;
    InputManager* input = nullptr;
};

// LegacyAnimationUpdate runs in each fixed step and once more in the frame's own update, so a
// frame with two steps records it three times.
std::vector<std::string> FixedStep()
{
    return {"AnimatorFixedPrePhysics", "LegacyAnimationUpdate", "PhysicsFixedSimulate", "Physics2DFixedStep",
            "AnimatorFixedPostPhysics"};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
} // namespace

TEST_F(PlayerLoopTest, OneFrameRunsEveryHookInOrderWithTwoFixedSteps)
{
    RunFirstFrame();
    ASSERT_TRUE(PlayerLoop(false));

    const std::vector<std::string> expected = Concat({
        {"CanvasPreFrame", "PhysicsBeforeFirstFixedStep"},
        FixedStep(),
        FixedStep(),
        {"PhysicsAfterFixedSteps", "Physics2DAfterFixedSteps", "NavigationUpdate", "AnimatorUpdatePre",
         "LegacyAnimationUpdate", "AnimatorUpdatePost", "PhysicsPreRender", "CanvasCameraTargets",
         "CanvasSendWillRender", "CanvasWorldSpacePass", "CanvasScreenCameraPass",
         // Inside the frame render, after the cameras.
         "CanvasRenderOverlays"},
    });
    EXPECT_EQ(Record(), expected);
    // The loop draws the frame but does not present it; that is left to the caller.
    EXPECT_TRUE(IsFrameWaitingForPresentation());
}

TEST_F(PlayerLoopTest, ATimeScaleOfZeroRunsThePausedPhysicsAndBatchModeRendersNothing)
{
    RunFirstFrame();
    auto ran = [](const char* step) {
        return std::find(Record().begin(), Record().end(), step) != Record().end();
    };

    time->SetTimeScale(0.0f);
    for (int frame = 0; frame < 2; ++frame)
    {
        // Cleared for each frame, so the paused step has to run in both and not just in the first.
        Record().clear();
        ASSERT_TRUE(PlayerLoop(false));
        EXPECT_TRUE(ran("PhysicsPausedUpdate"));
    }

    // Batch mode renders nothing, but the rest of the frame runs.
    time->SetTimeScale(1.0f);
    Record().clear();
    ASSERT_TRUE(PlayerLoop(true));
    // The overlays are drawn inside the frame render, which batch mode skips. The screen camera
    // pass comes before it and still runs.
    EXPECT_FALSE(ran("CanvasRenderOverlays") || ran("PhysicsPausedUpdate"));
    EXPECT_TRUE(ran("CanvasScreenCameraPass") && ran("NavigationUpdate"));
}

TEST_F(PlayerLoopTest, ReentryIsRefusedAndTheOuterFrameCompletes)
{
    RunFirstFrame();
    GetPlayerLoopHooks().NavigationUpdate = [] {
        Record().push_back("NavigationUpdate");
        // A step that pumps window messages runs the loop again.
        EXPECT_TRUE(PlayerLoop(false));
    };
    CapturedLog().clear();
    ASSERT_TRUE(PlayerLoop(false));
    EXPECT_TRUE(LogContains("PlayerLoop called recursively!"));
    // The inner call returns true without running a step. If it ran the frame, this hook would
    // call the loop again without end.
    EXPECT_EQ(std::count(Record().begin(), Record().end(), "NavigationUpdate"), 1);
    EXPECT_EQ(Record().back(), "CanvasRenderOverlays");

    // The flag is cleared again: the next frame is no re-entry.
    CapturedLog().clear();
    // The recorder goes back in, since the lambda would call the loop again and log the same
    // message.
    GetPlayerLoopHooks().NavigationUpdate = NavigationUpdate;
    EXPECT_TRUE(PlayerLoop(false));
    EXPECT_FALSE(LogContains("PlayerLoop called recursively!"));
}

TEST_F(PlayerLoopTest, FrameRateLimitFollowsVerticalSyncElseTheTarget)
{
    TestScreenManager screen;
    QualitySettings* quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);

    struct Case
    {
        int vSyncCount;
        int refreshRate;
        int target;
        float limit;
    };
    // With vertical sync the limit is the refresh rate divided by the count and the target is
    // ignored: 50 / 2 = 25 despite a target of 500. A refresh rate of 0 counts as 60, so a count
    // of 2 gives 30. Without vertical sync the target holds, capped at 1000, and a target of 0 or
    // -1 gives 1000 too.
    const Case cases[] = {
        {0, 60, -1, 1000.0f}, {0, 60, 0, 1000.0f}, {0, 60, 30, 30.0f},   {0, 60, 5000, 1000.0f},
        {2, 60, 30, 30.0f},   {1, 75, 30, 75.0f},  {2, 0, -1, 30.0f},    {2, 50, 500, 25.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.vSyncCount << " " << c.refreshRate << " " << c.target);
        quality->SetVSyncCount(c.vSyncCount);
        screen.refreshRate = c.refreshRate;
        SetTargetFrameRate(c.target);
        // The target reads back as it was set, even 5000; only the limit is capped.
        EXPECT_EQ(GetTargetFrameRate(), c.target);
        EXPECT_FLOAT_EQ(GetFrameRateLimit(), c.limit);
    }

    // The limit holds frames 1/30 s apart.
    quality->SetVSyncCount(0);
    SetTargetFrameRate(30);
    // This first call sets the point from which the next frame is measured.
    UpdateTimeAndFrameLimit();
    const double start = clock.now;
    clock.now += 0.001;  // the frame's own work
    // Of the 0.0333 s, 0.001 is already used, so the call has to sleep for about 0.032 s on the
    // manual clock.
    UpdateTimeAndFrameLimit();
    EXPECT_NEAR(clock.now - start, 1.0 / 30.0, 1e-3);
    ASSERT_FALSE(clock.sleeps.empty());
}

TEST_F(PlayerLoopTest, PauseStateChangesOnlyWhenReachedOrLeft)
{
    // Without build settings there is no game to pause.
    EXPECT_EQ(SetPlayerPauseState(kPlayerPausing), kPlayerRunning);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);

    CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
    // The call returns the state before the change, so each line here shows the result of the one
    // above it.
    EXPECT_EQ(SetPlayerPauseState(kPlayerPausing), kPlayerRunning);
    EXPECT_EQ(SetPlayerPauseState(kPlayerPaused), kPlayerPausing);
    EXPECT_EQ(SetPlayerPauseState(kPlayerPausing), kPlayerPaused);  // paused does not go back to pausing
    EXPECT_EQ(SetPlayerPauseState(kPlayerPaused), kPlayerPaused);
    EXPECT_EQ(SetPlayerPauseState(kPlayerRunning), kPlayerPaused);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

TEST_F(PlayerLoopTest, AQuitThatNoScriptCancelsGoesOn)
{
    CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    // An accepted quit is visible in the input manager's flag and in the pause state. That state
    // becomes paused even though no BuildSettings exists here, a condition under which
    // SetPlayerPauseState changed nothing in the test above.
    EXPECT_TRUE(PlayerRequestQuit(false, false));
    EXPECT_TRUE(input->GetQuitRequested());
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);
}
