#pragma once
// TimeManager (manager slot 7): the game's clocks.
//
//   - the dynamic clock advances once per frame (Update) by the real time that
//     passed, times the time scale, but never by more than the maximum allowed
//     timestep, so a stall (loading, a debugger, a dragged window) does not
//     throw the game forward;
//   - the fixed clock advances in equal steps (the fixed timestep) for physics
//     and "FixedUpdate"; the player loop runs
//         while (time.StepFixedTime()) { ... one fixed step ... }
//     which steps until the fixed clock has caught up with the dynamic one;
//   - the active clock is what scripts read as Time.time and Time.deltaTime: the
//     fixed clock inside the fixed-step loop, the dynamic clock otherwise.
//
// After a reset or a level load the first frame does not advance and the second
// advances by 0.02 s (scaled): the frames around a load are not real frame times.
//
// Real time comes only from the real-time source below (the player's is
// GetTimeSinceStartup), so tests and tools can drive the clocks exactly.
// Main thread only.

#include "Runtime/ObjectModel/Managers/GameManager.h"

// Where the time manager reads real time and how the frame limiter waits.
class RealTimeSource
{
public:
    // Seconds, from any fixed origin.
    virtual double GetTime() = 0;
    virtual void Sleep(double seconds) = 0;

protected:
    ~RealTimeSource() = default;
};

// Null restores the player's source: GetTimeSinceStartup and a thread sleep.
void SetRealTimeSource(RealTimeSource* source);
RealTimeSource& GetRealTimeSource();


class TimeManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TimeManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    // One clock.
    struct TimeState
    {
        double curFrameTime;
        double lastFrameTime;
        // curFrameTime - lastFrameTime; for the fixed clock, the fixed timestep.
        float deltaTime;
        float smoothDeltaTime;
        // Bias correction of the smoothing: 0 after a reset, towards 1.
        float smoothingWeight;
        // 1 / deltaTime, or 1 when the delta is not above 0.00001.
        float invDeltaTime;
    };

    static constexpr float kDefaultFixedTimestep = 0.02f;
    static constexpr float kDefaultMaximumTimestep = 1.0f / 3.0f;
    static constexpr float kMinimumFixedTimestep = 0.0001f;
    static constexpr float kMaximumFixedTimestep = 10.0f;
    static constexpr float kMaximumTimeScale = 100.0f;

    TimeManager(MemoryLabel label, ObjectCreationMode mode);

    // ---- The player loop's entry points.
    // Advances the dynamic clock; once per frame.
    void Update();
    // True while another fixed step is due; makes the fixed clock active for it,
    // and the dynamic clock active again when it returns false.
    bool StepFixedTime();
    // Waits so that frames are at least 1 / fps apart; fps not above 0 does not limit.
    void LimitFrameRate(float fps);
    // Every clock back to 0; the next two frames are the special start frames.
    void ResetTime();
    // A level finished loading: the start frames follow and the time since level load restarts.
    void NotifyLevelLoaded();
    // After a pause: the next frame advances by 0.02 s only, so the paused time is not game time.
    void UseDefaultDeltaNextFrame();
    // Makes t the dynamic clock's current time.
    void SetTime(double time);

    // ---- Settings (the script API's setters).
    // Clamped to [0.0001, 10]; the maximum timestep rises to it when smaller.
    void SetFixedDeltaTime(float fixedDeltaTime);
    // Never below the fixed timestep.
    void SetMaximumDeltaTime(float maximumDeltaTime);
    // 0 to 100; anything else (NaN too) is refused with an error and the scale kept.
    void SetTimeScale(float timeScale);
    // Every frame advances by exactly timeScale / rate when above 0.
    void SetCaptureFramerate(int rate) { m_CaptureFramerate = rate; }

    // ---- What scripts read (Time).
    double GetCurTime() const { return m_ActiveTime.curFrameTime; }
    double GetTimeSinceLevelLoad() const { return m_ActiveTime.curFrameTime + m_LevelLoadOffset; }
    float GetDeltaTime() const { return m_ActiveTime.deltaTime; }
    float GetInvDeltaTime() const { return m_ActiveTime.invDeltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveTime.smoothDeltaTime; }
    double GetFixedTime() const { return m_FixedTime.curFrameTime; }
    float GetFixedDeltaTime() const { return m_FixedTime.deltaTime; }
    float GetMaximumDeltaTime() const { return m_MaximumTimestep; }
    float GetTimeScale() const { return m_TimeScale; }
    double GetUnscaledTime() const { return m_FrameRealTime; }
    double GetUnscaledDeltaTime() const { return m_UnscaledDeltaTime; }
    int GetFrameCount() const { return m_FrameCount; }
    int GetRenderedFrameCount() const { return m_RenderedFrameCount; }
    int GetCaptureFramerate() const { return m_CaptureFramerate; }
    // Real seconds since the last reset.
    double GetRealtime() const;
    // True while the active clock is the fixed clock.
    bool IsUsingFixedTimeStep() const { return m_ActiveIsFixed; }

    const TimeState& GetDynamicTimeState() const { return m_DynamicTime; }
    const TimeState& GetFixedTimeState() const { return m_FixedTime; }

    // ---- Object.
    // The stored settings back to their defaults.
    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;

protected:
    ~TimeManager() override;

private:
    static void SmoothDeltaTime(TimeState& state);

    TimeState m_FixedTime;
    TimeState m_DynamicTime;
    TimeState m_ActiveTime;
    bool m_FirstFrameAfterReset;
    bool m_SecondFrameAfterReset;
    bool m_FirstFixedFrameAfterReset;
    int m_FrameCount;
    int m_RenderedFrameCount;
    int m_CaptureFramerate;
    // Real time minus the dynamic clock's time.
    double m_ZeroTime;
    double m_RealStartTime;
    // Minus the dynamic time at the last level load.
    double m_LevelLoadOffset;
    double m_FrameRealTime;
    double m_UnscaledDeltaTime;
    bool m_ActiveIsFixed;
    float m_TimeScale;
    float m_MaximumTimestep;
    double m_LastLimiterTime;
    // No frame has been limited yet: there is no earlier frame to keep a cadence with.
    bool m_LimiterStarted;
};

// The TimeManager of manager slot 7, or null.
TimeManager* GetTimeManager();
