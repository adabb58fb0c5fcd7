// One frame of the player loop with every slot of the hook and step tables
// recording what runs, the loop's failure paths, the frame-rate limit, the
// pause state and the quit negotiation.

#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopHooks.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopSteps.h"
#include "Runtime/PlayerShell/Services/EngineRuntime.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string>& Record()
{
    static std::vector<std::string> record;
    return record;
}

#define RECORDER(NAME) \
    void NAME() { Record().push_back(#NAME); }
#define HOOK_RECORDERS(X)                                                                                         \
    X(AnimatorFixedPostPhysics) X(AnimatorUpdatePost) X(AnimatorUpdatePre) X(AnimatorFixedPrePhysics)              \
    X(PhysicsFixedSimulate) X(PhysicsAfterFixedSteps) X(PhysicsPausedUpdate) X(PhysicsPreRender)                   \
    X(PhysicsBeforeFirstFixedStep) X(Physics2DAfterFixedSteps) X(Physics2DFixedStep) X(NavigationUpdate)           \
    X(LegacyAnimationUpdate) X(CanvasWorldSpacePass) X(CanvasScreenCameraPass) X(CanvasRenderOverlays)             \
    X(CanvasPreFrame) X(CanvasCameraTargets) X(CanvasSendWillRender)
#define STEP_RECORDERS(X)                                                                                         \
    X(scriptFixedUpdate) X(scriptUpdate) X(scriptLateUpdate) X(scriptSecondUpdate) X(collectGarbage)               \
    X(deviceResetFrameStats) X(deviceBeginFrame) X(deviceEndFrame) X(devicePresent) X(updateWebStreams)            \
    X(notifyRendererVisibility) X(updateRendererTransforms) X(updateSkinnedMeshes) X(renderOffscreenCameras)       \
    X(renderCameras) X(sceneRendererEndOfFrame) X(incrementFontCacheFrame) X(releaseQueuedMaterialSheets)          \
    X(guiProcessInputEvents) X(guiRender) X(guiEventQueueEndFrame) X(drawSoftwareCursor) X(updateParticleSystems)  \
    X(syncParticleSystems) X(updateLegacyParticles) X(audioFixedUpdate) X(audioUpdate) X(audioUpdateMovieTextures) \
    X(audioStopAllMovies) X(audioPrepareMoviesForLevelChange) X(networkUpdate) X(masterServerUpdate)               \
    X(networkOnQuit) X(masterServerOnQuit) X(updateCursorInsideWindow) X(showCursorAndUnlock) X(shutdownInput)
HOOK_RECORDERS(RECORDER)
STEP_RECORDERS(RECORDER)
#undef RECORDER

bool s_Playing = true;
bool s_DeviceValid = true;
bool s_DeviceResets = false;
// Set by a script's OnApplicationQuit that cancels the quit.
bool s_ScriptCancelsQuit = false;

void FillEverySlot()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
#define FILL_HOOK(NAME) hooks.NAME = NAME;
    HOOK_RECORDERS(FILL_HOOK)
#undef FILL_HOOK
    PlayerLoopSteps& steps = GetPlayerLoopSteps();
#define FILL_STEP(NAME) steps.NAME = NAME;
    STEP_RECORDERS(FILL_STEP)
#undef FILL_STEP
    steps.isApplicationPlaying = [] { return s_Playing; };
    steps.delayedCalls = [](DelayedCallMode mask) { Record().push_back("delayedCalls " + std::to_string(mask)); };
    steps.sendMouseEvents = [](int used, int skip) {
        Record().push_back("sendMouseEvents " + std::to_string(used) + " " + std::to_string(skip));
    };
    steps.sendMessageToAllGameObjectsInt = [](const char* message, int value) {
        Record().push_back(std::string(message) + " " + std::to_string(value));
    };
    steps.sendMessageToAllGameObjectsBool = [](const char* message, bool value) {
        Record().push_back(std::string(message) + (value ? " true" : " false"));
        if (s_ScriptCancelsQuit && std::string(message) == "OnApplicationQuit")
            GetInputManager()->SetQuitRequested(false);
    };
    steps.deviceIsValidState = [] { return s_DeviceValid; };
    steps.deviceHandleInvalidState = [] {
        Record().push_back("deviceHandleInvalidState");
        if (s_DeviceResets)
            s_DeviceValid = true;
        return s_DeviceResets;
    };
    steps.devicePresentationDelay = [] { return 0; };
    steps.deviceIsInsideFrame = [] { return false; };
    steps.deviceSetStereoTarget = [](int eye) { Record().push_back("deviceSetStereoTarget " + std::to_string(eye)); };
    steps.releaseUnusedRenderTextures = [](int frames) {
        Record().push_back("releaseUnusedRenderTextures " + std::to_string(frames));
    };
    steps.releaseTextGeneratorCache = [](int frames) {
        Record().push_back("releaseTextGeneratorCache " + std::to_string(frames));
    };
    steps.guiMouseUsed = [] { return false; };
    steps.audioSetPause = [](bool paused) { Record().push_back(paused ? "audioSetPause true" : "audioSetPause false"); };
    steps.substanceUpdate = [](bool value) { Record().push_back(value ? "substanceUpdate true" : "substanceUpdate false"); };
    steps.isWindowVisible = [] { return true; };
    steps.hasFocus = [] { return true; };
    steps.isStereoscopic = [] { return false; };
    steps.applyPendingResolution = [] {
        Record().push_back("applyPendingResolution");
        return false;
    };
    steps.setMouseInsideWindow = [](bool inside) {
        Record().push_back(inside ? "setMouseInsideWindow true" : "setMouseInsideWindow false");
    };
    steps.setAllowCursorLock = [](bool allow) {
        Record().push_back(allow ? "setAllowCursorLock true" : "setAllowCursorLock false");
    };
}

// Real time that moves only by what the frame limiter sleeps, or when told to.
class ManualClock : public RealTimeSource
{
public:
    double GetTime() override { return now; }
    void Sleep(double seconds) override
    {
        sleeps.push_back(seconds);
        now += seconds;
    }
    double now = 100.0;
    std::vector<double> sleeps;
};

class TestScreen : public ScreenManagerInterface
{
public:
    ResolutionRequest GetRequestedResolution() const override { return {}; }
    int GetWidth() const override { return 640; }
    int GetHeight() const override { return 480; }
    bool IsFullScreen() const override { return false; }
    Resolution GetCurrentResolution() const override { return {640, 480, refreshRate}; }
    void RequestResolution(int, int, bool, int) override {}
    int refreshRate = 60;
};

template <class T>
T* CreateManager(int slot)
{
    Object* object = Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    object->Reset();
    object->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(slot, object);
    return static_cast<T*>(object);
}

class PlayerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        StartLogCapture();
        ASSERT_TRUE(InitializeEngineNoGraphics());
        SetRealTimeSource(&clock);
        time = CreateManager<TimeManager>(kManagerSlotTimeManager);
        input = CreateManager<InputManager>(kManagerSlotInputManager);
        FillEverySlot();
    }
    void TearDown() override
    {
        for (int slot = 0; slot < kManagerSlotCount; ++slot)
            if (Object* manager = GetManagerFromSlot(slot))
                DestroyOneObject(manager);
        SetRealTimeSource(nullptr);
        SetScreenManagerInterface(nullptr);
    }

    // Runs the frame after a reset (one fixed step at time 0), so that the next
    // frame advances by the start frames' 0.02 s.
    void RunFirstFrame()
    {
        time->SetFixedDeltaTime(0.008f);
        time->ResetTime();
        ASSERT_TRUE(PlayerLoop(false));
        Record().clear();
    }

    ManualClock clock;
    TimeManager* time = nullptr;
    InputManager* input = nullptr;
};

std::vector<std::string> FixedStep()
{
    return {"audioFixedUpdate",     "scriptFixedUpdate",  "AnimatorFixedPrePhysics",  "LegacyAnimationUpdate",
            "PhysicsFixedSimulate", "Physics2DFixedStep", "AnimatorFixedPostPhysics", "delayedCalls 1"};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
} // namespace

TEST_F(PlayerLoopTest, OneFrameRunsEveryStepInOrderWithTwoFixedSteps)
{
    RunFirstFrame();
    ASSERT_TRUE(PlayerLoop(false));

    const std::vector<std::string> expected = Concat({
        {"substanceUpdate false", "updateCursorInsideWindow", "deviceResetFrameStats", "updateWebStreams",
         "notifyRendererVisibility", "releaseUnusedRenderTextures 15", "releaseTextGeneratorCache 5",
         "CanvasPreFrame", "delayedCalls 4", "PhysicsBeforeFirstFixedStep"},
        FixedStep(),
        FixedStep(),
        {"PhysicsAfterFixedSteps", "Physics2DAfterFixedSteps", "guiProcessInputEvents", "NavigationUpdate",
         "scriptUpdate", "delayedCalls 2", "AnimatorUpdatePre", "LegacyAnimationUpdate", "AnimatorUpdatePost",
         "updateParticleSystems", "scriptLateUpdate", "delayedCalls 2", "audioUpdate", "updateLegacyParticles",
         "PhysicsPreRender", "syncParticleSystems", "updateRendererTransforms", "updateSkinnedMeshes",
         "scriptSecondUpdate", "audioUpdateMovieTextures", "CanvasCameraTargets", "CanvasSendWillRender",
         "CanvasWorldSpacePass", "CanvasScreenCameraPass",
         // The frame render; the frame then waits for the next frame's start to be presented.
         "deviceBeginFrame", "renderOffscreenCameras", "renderCameras", "CanvasRenderOverlays", "guiRender",
         "drawSoftwareCursor", "delayedCalls 32", "deviceEndFrame", "sceneRendererEndOfFrame",
         "applyPendingResolution", "guiEventQueueEndFrame", "incrementFontCacheFrame", "releaseQueuedMaterialSheets"},
    });
    EXPECT_EQ(Record(), expected);
    EXPECT_TRUE(IsFrameWaitingForPresentation());

    // The waiting frame is presented at the start of the next one.
    Record().clear();
    ASSERT_TRUE(PlayerLoop(false));
    ASSERT_GE(Record().size(), 3u);
    EXPECT_EQ(Record()[2], "devicePresent");
}

TEST_F(PlayerLoopTest, WhatRunsDependsOnPlayingTimeScaleAndBatchMode)
{
    RunFirstFrame();
    auto ran = [](const char* step) {
        return std::find(Record().begin(), Record().end(), step) != Record().end();
    };

    // Not playing: the fixed clock advances, but nothing runs in the steps; Update and delayed calls still run.
    s_Playing = false;
    ASSERT_TRUE(PlayerLoop(false));
    EXPECT_FALSE(ran("scriptFixedUpdate") || ran("delayedCalls 1") || ran("PhysicsBeforeFirstFixedStep") ||
                 ran("PhysicsAfterFixedSteps") || ran("AnimatorUpdatePre") || ran("PhysicsPreRender"));
    EXPECT_TRUE(ran("scriptUpdate") && ran("scriptLateUpdate") && ran("delayedCalls 2") && ran("delayedCalls 4"));
    EXPECT_NEAR(time->GetFixedTime(), 0.016, 1e-6);

    // A time scale of 0: the paused physics update, every frame.
    s_Playing = true;
    time->SetTimeScale(0.0f);
    for (int frame = 0; frame < 2; ++frame)
    {
        Record().clear();
        ASSERT_TRUE(PlayerLoop(false));
        EXPECT_TRUE(ran("PhysicsPausedUpdate"));
    }

    // Batch mode renders and presents nothing, but the end-of-frame calls run.
    Record().clear();
    ASSERT_TRUE(PlayerLoop(true));
    EXPECT_FALSE(ran("updateCursorInsideWindow") || ran("deviceBeginFrame") || ran("renderCameras") ||
                 ran("deviceEndFrame") || ran("devicePresent"));
    EXPECT_TRUE(ran("delayedCalls 32") && ran("deviceResetFrameStats"));
}

TEST_F(PlayerLoopTest, ReentryIsRefusedAndTheOuterFrameCompletes)
{
    RunFirstFrame();
    GetPlayerLoopSteps().scriptUpdate = [] {
        Record().push_back("scriptUpdate");
        // A script that pumps window messages runs the loop again.
        EXPECT_TRUE(PlayerLoop(false));
    };
    CapturedLog().clear();
    ASSERT_TRUE(PlayerLoop(false));
    EXPECT_TRUE(LogContains("PlayerLoop called recursively!"));
    EXPECT_EQ(std::count(Record().begin(), Record().end(), "scriptUpdate"), 1);
    EXPECT_EQ(Record().back(), "releaseQueuedMaterialSheets");

    // The flag is cleared again: the next frame is no re-entry.
    CapturedLog().clear();
    GetPlayerLoopSteps().scriptUpdate = scriptUpdate;
    EXPECT_TRUE(PlayerLoop(false));
    EXPECT_FALSE(LogContains("PlayerLoop called recursively!"));
}

TEST_F(PlayerLoopTest, ALostDeviceSkipsTheFrameUntilItIsReset)
{
    RunFirstFrame();
    s_DeviceValid = false;
    CapturedLog().clear();
    EXPECT_FALSE(PlayerLoop(false));
    EXPECT_TRUE(LogContains("Skipped frame because GfxDevice is in invalid state (device lost)"));
    EXPECT_EQ(Record(), std::vector<std::string>{"deviceHandleInvalidState"});
    // The rendered frame that waited is dropped, not presented later.
    EXPECT_FALSE(IsFrameWaitingForPresentation());

    // A device that resets runs the frame.
    Record().clear();
    s_DeviceResets = true;
    EXPECT_TRUE(PlayerLoop(false));
    EXPECT_GT(Record().size(), 10u);
    EXPECT_EQ(Record().back(), "releaseQueuedMaterialSheets");
}

TEST_F(PlayerLoopTest, FrameRateLimitFollowsVerticalSyncElseTheTarget)
{
    TestScreen screen;
    SetScreenManagerInterface(&screen);
    QualitySettings* quality = CreateManager<QualitySettings>(kManagerSlotQualitySettings);

    struct Case
    {
        int vSyncCount;
        int refreshRate;
        int target;
        float limit;
    };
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
        EXPECT_EQ(GetTargetFrameRate(), c.target);
        EXPECT_FLOAT_EQ(GetFrameRateLimit(), c.limit);
    }

    // The limit holds frames 1/30 s apart.
    quality->SetVSyncCount(0);
    SetTargetFrameRate(30);
    UpdateTimeAndFrameLimit();
    const double start = clock.now;
    clock.now += 0.001;  // the frame's own work
    UpdateTimeAndFrameLimit();
    EXPECT_NEAR(clock.now - start, 1.0 / 30.0, 1e-3);
    ASSERT_FALSE(clock.sleeps.empty());
}

TEST_F(PlayerLoopTest, PauseStateSendsPauseMessagesOnlyWhenReachedOrLeft)
{
    // Without build settings there is no game to pause.
    EXPECT_EQ(SetPlayerPauseState(kPlayerPausing), kPlayerRunning);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);

    CreateManager<BuildSettings>(kManagerSlotBuildSettings);
    Record().clear();
    EXPECT_EQ(SetPlayerPauseState(kPlayerPausing), kPlayerRunning);
    EXPECT_EQ(SetPlayerPauseState(kPlayerPaused), kPlayerPausing);
    EXPECT_EQ(SetPlayerPauseState(kPlayerPausing), kPlayerPaused);  // paused does not go back to pausing
    EXPECT_EQ(SetPlayerPauseState(kPlayerPaused), kPlayerPaused);
    EXPECT_EQ(SetPlayerPauseState(kPlayerRunning), kPlayerPaused);
    const std::vector<std::string> expected = {
        "audioSetPause true",  "audioSetPause true",       "setMouseInsideWindow false", "setAllowCursorLock false",
        "OnApplicationPause true", "audioSetPause false", "OnApplicationPause false"};
    EXPECT_EQ(Record(), expected);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

TEST_F(PlayerLoopTest, AScriptCancelsTheQuitUnlessItIsForced)
{
    CreateManager<PlayerSettings>(kManagerSlotPlayerSettings);
    CreateManager<BuildSettings>(kManagerSlotBuildSettings);

    s_ScriptCancelsQuit = true;
    Record().clear();
    EXPECT_FALSE(PlayerRequestQuit(false, false));
    EXPECT_EQ(Record(), std::vector<std::string>{"OnApplicationQuit true"});
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);

    // Forced, the quit goes on although the script cancels it.
    Record().clear();
    EXPECT_TRUE(PlayerRequestQuit(false, true));
    const std::vector<std::string> expected = {
        "OnApplicationQuit true", "audioStopAllMovies", "showCursorAndUnlock", "setMouseInsideWindow false",
        "setAllowCursorLock false", "shutdownInput"};
    EXPECT_EQ(Record(), expected);
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);
}

TEST_F(PlayerLoopTest, AQuitThatNoScriptCancelsGoesOn)
{
    CreateManager<PlayerSettings>(kManagerSlotPlayerSettings);
    s_ScriptCancelsQuit = false;
    EXPECT_TRUE(PlayerRequestQuit(false, false));
    EXPECT_TRUE(input->GetQuitRequested());
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);
}
