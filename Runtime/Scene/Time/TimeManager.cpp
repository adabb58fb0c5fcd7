#include "Runtime/Scene/Time/TimeManager.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include <algorithm>
#include <cmath>

namespace
{
class PlayerRealTimeSource final : public RealTimeSource
{
public:
    double GetTime() override { return GetTimeSinceStartup(); }
    void Sleep(double seconds) override { Thread::Sleep(seconds); }
};

PlayerRealTimeSource s_PlayerRealTimeSource;
RealTimeSource* s_RealTimeSource = &s_PlayerRealTimeSource;

double RealTime()
{
    return s_RealTimeSource->GetTime();
}

// Until the player has read its command line no batch or automated option is known: interactive.
bool IsRunInteractive()
{
    return IsHumanControllingUs();
}

// The delta of the frames that have no real frame time (after a reset or a pause).
constexpr float kStartFrameDelta = 0.02f;
// The shortest step a frame makes; a frame that took no measurable time still advances.
constexpr float kMinimumFrameDelta = 0.00001f;

float InverseDelta(float delta)
{
    return delta > kMinimumFrameDelta ? 1.0f / delta : 1.0f;
}

// Written so that NaN ends at the lower bound: a NaN fixed timestep would
// otherwise make the fixed-step loop run forever.
float ClampFixedTimestep(float value)
{
    return std::max(TimeManager::kMinimumFixedTimestep, std::min(value, TimeManager::kMaximumFixedTimestep));
}
} // namespace

void SetRealTimeSource(RealTimeSource* source)
{
    s_RealTimeSource = source ? source : &s_PlayerRealTimeSource;
}

RealTimeSource& GetRealTimeSource()
{
    return *s_RealTimeSource;
}



IMPLEMENT_CLASS(TimeManager)

TimeManager* GetTimeManager()
{
    return dynamic_object_cast<TimeManager>(GetManagerFromSlot(kManagerSlotTimeManager));
}

TimeManager::TimeManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_FixedTime(), m_DynamicTime(), m_ActiveTime(), m_FirstFrameAfterReset(true),
      m_SecondFrameAfterReset(true), m_FirstFixedFrameAfterReset(true), m_FrameCount(0), m_RenderedFrameCount(0),
      m_CaptureFramerate(0), m_ZeroTime(0), m_RealStartTime(0), m_LevelLoadOffset(0), m_FrameRealTime(0),
      m_UnscaledDeltaTime(0), m_ActiveIsFixed(false), m_TimeScale(1.0f), m_MaximumTimestep(kDefaultMaximumTimestep),
      m_LastLimiterTime(0), m_LimiterStarted(false)
{
    m_FixedTime.deltaTime = kDefaultFixedTimestep;
    ResetTime();
}

TimeManager::~TimeManager() = default;

void TimeManager::Reset()
{
    GlobalGameManager::Reset();
    m_FixedTime.deltaTime = kDefaultFixedTimestep;
    m_FixedTime.smoothDeltaTime = kDefaultFixedTimestep;
    m_FixedTime.invDeltaTime = 1.0f / kDefaultFixedTimestep;
    m_MaximumTimestep = kDefaultMaximumTimestep;
    m_TimeScale = 1.0f;
}

void TimeManager::FinishLoading(ObjectLoadMode loadMode)
{
    GlobalGameManager::FinishLoading(loadMode);
    m_FixedTime.invDeltaTime = 1.0f / m_FixedTime.deltaTime;
    m_FixedTime.smoothDeltaTime = m_FixedTime.deltaTime;
}

void TimeManager::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    m_FixedTime.deltaTime = ClampFixedTimestep(m_FixedTime.deltaTime);
    m_MaximumTimestep = std::max(m_FixedTime.deltaTime, m_MaximumTimestep);
    // A damaged settings file must not hand the clocks a scale the setter would refuse.
    if (!(m_TimeScale >= 0.0f && m_TimeScale <= kMaximumTimeScale))
    {
        ErrorString("Time.timeScale is out of range. Needs to be between 0 and 100.");
        m_TimeScale = 1.0f;
    }
}

void TimeManager::ResetTime()
{
    m_DynamicTime.curFrameTime = 0;
    m_DynamicTime.lastFrameTime = 0;
    // The player is always playing: the first frames behave as 0.02 s frames.
    m_DynamicTime.deltaTime = kStartFrameDelta;
    m_DynamicTime.invDeltaTime = 1.0f / kStartFrameDelta;
    m_DynamicTime.smoothDeltaTime = 0;
    m_DynamicTime.smoothingWeight = 0;
    m_ActiveTime = m_DynamicTime;

    m_FixedTime.curFrameTime = 0;
    m_FixedTime.lastFrameTime = 0;
    m_FixedTime.invDeltaTime = 1.0f / m_FixedTime.deltaTime;

    m_FirstFrameAfterReset = true;
    m_SecondFrameAfterReset = true;
    m_FirstFixedFrameAfterReset = true;
    m_FrameCount = 0;
    m_RenderedFrameCount = 0;

    m_RealStartTime = RealTime();
    m_ZeroTime = m_RealStartTime;

    m_CaptureFramerate = 0;
    m_LevelLoadOffset = 0;
    m_FrameRealTime = 0;
    m_UnscaledDeltaTime = 0;
}

void TimeManager::NotifyLevelLoaded()
{
    m_FirstFrameAfterReset = true;
    m_SecondFrameAfterReset = true;
    m_LevelLoadOffset = -m_DynamicTime.curFrameTime;
}

void TimeManager::UseDefaultDeltaNextFrame()
{
    m_SecondFrameAfterReset = true;
}

void TimeManager::SmoothDeltaTime(TimeState& state)
{
    state.smoothingWeight = state.smoothingWeight * 0.8f + 0.2f;
    const float weight = 0.2f / state.smoothingWeight;
    state.smoothDeltaTime = (1.0f - weight) * state.smoothDeltaTime + weight * state.deltaTime;
}

void TimeManager::SetTime(double time)
{
    m_DynamicTime.lastFrameTime = m_DynamicTime.curFrameTime;
    m_DynamicTime.curFrameTime = time;
    m_DynamicTime.deltaTime = static_cast<float>(time - m_DynamicTime.lastFrameTime);
    m_DynamicTime.invDeltaTime = InverseDelta(m_DynamicTime.deltaTime);
    SmoothDeltaTime(m_DynamicTime);
    m_ActiveTime = m_DynamicTime;
    m_ZeroTime = RealTime() - m_DynamicTime.curFrameTime;
}

void TimeManager::Update()
{
    ++m_FrameCount;
    ++m_RenderedFrameCount;

    if (m_CaptureFramerate > 0)
    {
        SetTime(m_DynamicTime.curFrameTime + m_TimeScale * (1.0f / static_cast<float>(m_CaptureFramerate)));
        return;
    }

    if (m_FirstFrameAfterReset)
    {
        m_FirstFrameAfterReset = false;
        return;
    }

    if (m_SecondFrameAfterReset)
    {
        m_SecondFrameAfterReset = false;
        SetTime(m_DynamicTime.curFrameTime + m_TimeScale * kStartFrameDelta);
        m_DynamicTime.smoothingWeight = 0;
        m_ActiveTime.smoothingWeight = 0;
        return;
    }

    const double now = RealTime();
    const double frameRealTime = now - m_RealStartTime;
    m_UnscaledDeltaTime = frameRealTime - m_FrameRealTime;
    m_FrameRealTime = frameRealTime;

    // The real time that passed since the last frame, on the game clock's scale.
    const double elapsed = (now - m_ZeroTime) - m_DynamicTime.curFrameTime;
    if (m_MaximumTimestep < elapsed)
    {
        SetTime(m_DynamicTime.curFrameTime + m_TimeScale * m_MaximumTimestep);
        return;
    }
    if (elapsed < kMinimumFrameDelta)
    {
        SetTime(m_DynamicTime.curFrameTime + m_TimeScale * kMinimumFrameDelta);
        return;
    }
    if (CompareApproximately(m_TimeScale, 1.0f, 0.000001f))
    {
        // Unscaled: follow the real clock exactly, so no rounding drift accumulates.
        m_DynamicTime.lastFrameTime = m_DynamicTime.curFrameTime;
        m_DynamicTime.curFrameTime = now - m_ZeroTime;
        m_DynamicTime.deltaTime = static_cast<float>(m_DynamicTime.curFrameTime - m_DynamicTime.lastFrameTime);
        m_DynamicTime.invDeltaTime = InverseDelta(m_DynamicTime.deltaTime);
        SmoothDeltaTime(m_DynamicTime);
        m_ActiveTime = m_DynamicTime;
        return;
    }
    SetTime(m_DynamicTime.curFrameTime + static_cast<float>(elapsed) * m_TimeScale);
}

bool TimeManager::StepFixedTime()
{
    const double next = m_FixedTime.curFrameTime + m_FixedTime.deltaTime;
    if (next > m_DynamicTime.curFrameTime && !m_FirstFixedFrameAfterReset)
    {
        m_ActiveTime = m_DynamicTime;
        m_ActiveIsFixed = false;
        return false;
    }
    m_FixedTime.lastFrameTime = m_FixedTime.curFrameTime;
    // The first step after a reset runs at time 0.
    if (!m_FirstFixedFrameAfterReset)
        m_FixedTime.curFrameTime = next;
    m_ActiveTime = m_FixedTime;
    m_ActiveIsFixed = true;
    m_FirstFixedFrameAfterReset = false;
    return true;
}

void TimeManager::SetFixedDeltaTime(float fixedDeltaTime)
{
    const float value = ClampFixedTimestep(fixedDeltaTime);
    m_FixedTime.deltaTime = value;
    m_FixedTime.smoothDeltaTime = value;
    m_FixedTime.invDeltaTime = 1.0f / value;
    m_MaximumTimestep = std::max(value, m_MaximumTimestep);
}

void TimeManager::SetMaximumDeltaTime(float maximumDeltaTime)
{
    m_MaximumTimestep = std::max(m_FixedTime.deltaTime, maximumDeltaTime);
}

void TimeManager::SetTimeScale(float timeScale)
{
    if (timeScale >= 0.0f && timeScale <= kMaximumTimeScale)
        m_TimeScale = timeScale;
    else
        ErrorString("Time.timeScale is out of range. Needs to be between 0 and 100.");
}

double TimeManager::GetRealtime() const
{
    return RealTime() - m_RealStartTime;
}

void TimeManager::LimitFrameRate(float fps)
{
    const double now = RealTime();
    // The first frame would otherwise wait out a frame time counted from
    // whenever the real-time clock was first read, holding up start-up for nothing.
    if (!(fps > 0.0f) || !m_LimiterStarted)
    {
        m_LimiterStarted = true;
        m_LastLimiterTime = RealTime();
        return;
    }
    // A little short of the frame time: the sleep wakes late more often than early.
    const double target = 1.0 / fps - 0.0001;

    // A frame whose time stamp did not move is not limited (a clock that ticks coarsely).
    if (std::fabs(static_cast<float>(now) - static_cast<float>(m_LastLimiterTime)) < 0.000001f && IsRunInteractive())
    {
        m_LastLimiterTime = RealTime();
        return;
    }

    const double elapsed = now - m_LastLimiterTime;
    if (elapsed >= target)
    {
        m_LastLimiterTime = RealTime();
        return;
    }

    s_RealTimeSource->Sleep(target - elapsed);

    // Sleeps are coarse: wait out the rest by reading the clock. A clock that
    // does not move in 1000 reads would keep us here for ever.
    double reference = RealTime();
    int reads = 0;
    for (double time = reference; time - m_LastLimiterTime < target; time = RealTime())
    {
        if (++reads == 1000)
        {
            if (time == reference)
            {
                m_LastLimiterTime = RealTime();
                return;
            }
            reference = time;
            reads = 0;
        }
    }
    // Step by the target, not to the real time: frames keep a steady cadence.
    m_LastLimiterTime += target;
}

template <class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FixedTime.deltaTime, "Fixed Timestep", kMetaFlagClassBit11);
    transfer.Transfer(m_MaximumTimestep, "Maximum Allowed Timestep", kMetaFlagClassBit11);
    transfer.Transfer(m_TimeScale, "m_TimeScale", kMetaFlagClassBit11);
}

IMPLEMENT_OBJECT_SERIALIZE(TimeManager)
