/*
 * Gives scripts access to TimeManager's clocks and settings. The accessors keep no state of their
 * own: each call looks the manager up, reads or writes one property and returns. They have
 * internal linkage, so they are reached through two parallel tables that pair a script name with a
 * function by position. RegisterTimeBindings hands both tables over in one call.
 */
#include "Runtime/Scene/Time/TimeManager.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// Scripts may read the clocks before the time manager exists (static
// initialisers, editor-less tools): they then read zero and writes are dropped.

float Time_get_time()
{
    // The manager is looked up on every call and not cached, so a read made before it exists does
    // not pin a null pointer for later reads.
    TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetCurTime()) : 0.0f;
}

float Time_get_timeSinceLevelLoad()
{
    // The result is a float with 24 significant bits, so its step grows with the value: from
    // 131072 seconds on, neighbouring values are 1/64 s apart.
    TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetTimeSinceLevelLoad()) : 0.0f;
}

float Time_get_deltaTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetDeltaTime() : 0.0f;
}

float Time_get_fixedTime()
{
    TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetFixedTime()) : 0.0f;
}

float Time_get_unscaledTime()
{
    TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetUnscaledTime()) : 0.0f;
}

float Time_get_unscaledDeltaTime()
{
    TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetUnscaledDeltaTime()) : 0.0f;
}

float Time_get_fixedDeltaTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetFixedDeltaTime() : 0.0f;
}

void Time_set_fixedDeltaTime(float value)
{
    // The value is passed on as given; no range is applied at this level. After a dropped write
    // the getter still reads zero, not the value the script tried to set.
    if (TimeManager* time = GetTimeManager())
        time->SetFixedDeltaTime(value);
}

float Time_get_maximumDeltaTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetMaximumDeltaTime() : 0.0f;
}

void Time_set_maximumDeltaTime(float value)
{
    if (TimeManager* time = GetTimeManager())
        time->SetMaximumDeltaTime(value);
}

float Time_get_smoothDeltaTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetSmoothDeltaTime() : 0.0f;
}

float Time_get_timeScale()
{
    // Zero is also a scale that can really be set, so a script cannot tell from this result alone
    // whether the manager is absent or time is stopped.
    TimeManager* time = GetTimeManager();
    return time ? time->GetTimeScale() : 0.0f;
}

void Time_set_timeScale(float value)
{
    if (TimeManager* time = GetTimeManager())
        time->SetTimeScale(value);
}

int32_t Time_get_frameCount()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetFrameCount() : 0;
}

int32_t Time_get_renderedFrameCount()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetRenderedFrameCount() : 0;
}

float Time_get_realtimeSinceStartup()
{
    TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetRealtime()) : 0.0f;
}

int32_t Time_get_captureFramerate()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetCaptureFramerate() : 0;
}

void Time_set_captureFramerate(int32_t value)
{
    if (TimeManager* time = GetTimeManager())
        time->SetCaptureFramerate(value);
}

// Entry i names the function at entry i of s_TimeFunctions, so a new binding goes into both tables
// at the same position. The closing nullptr has no partner there.
const char* const s_TimeNames[] = {
    "ZarvoEngine.Time::get_time",
    "ZarvoEngine.Time::get_timeSinceLevelLoad",
    "ZarvoEngine.Time::get_deltaTime",
    "ZarvoEngine.Time::get_fixedTime",
    "ZarvoEngine.Time::get_unscaledTime",
    "ZarvoEngine.Time::get_unscaledDeltaTime",
    "ZarvoEngine.Time::get_fixedDeltaTime",
    "ZarvoEngine.Time::set_fixedDeltaTime",
    "ZarvoEngine.Time::get_maximumDeltaTime",
    "ZarvoEngine.Time::set_maximumDeltaTime",
    "ZarvoEngine.Time::get_smoothDeltaTime",
    "ZarvoEngine.Time::get_timeScale",
    "ZarvoEngine.Time::set_timeScale",
    "ZarvoEngine.Time::get_frameCount",
    "ZarvoEngine.Time::get_renderedFrameCount",
    "ZarvoEngine.Time::get_realtimeSinceStartup",
    "ZarvoEngine.Time::get_captureFramerate",
    "ZarvoEngine.Time::set_captureFramerate",
    nullptr,
};

// The entries are untyped pointers: the compiler cannot notice a function whose signature differs
// from what the script side expects, nor two entries that have changed places.
const void* const s_TimeFunctions[] = {
    NativeFunction(Time_get_time),
    NativeFunction(Time_get_timeSinceLevelLoad),
    NativeFunction(Time_get_deltaTime),
    NativeFunction(Time_get_fixedTime),
    NativeFunction(Time_get_unscaledTime),
    NativeFunction(Time_get_unscaledDeltaTime),
    NativeFunction(Time_get_fixedDeltaTime),
    NativeFunction(Time_set_fixedDeltaTime),
    NativeFunction(Time_get_maximumDeltaTime),
    NativeFunction(Time_set_maximumDeltaTime),
    NativeFunction(Time_get_smoothDeltaTime),
    NativeFunction(Time_get_timeScale),
    NativeFunction(Time_set_timeScale),
    NativeFunction(Time_get_frameCount),
    NativeFunction(Time_get_renderedFrameCount),
    NativeFunction(Time_get_realtimeSinceStartup),
    NativeFunction(Time_get_captureFramerate),
    NativeFunction(Time_set_captureFramerate),
};

// Compares lengths only: 18 names plus the nullptr make 19, against 18 functions plus 1. A binding
// added to one table alone stops the build, but a different order does not.
static_assert(sizeof(s_TimeNames) / sizeof(s_TimeNames[0]) == sizeof(s_TimeFunctions) / sizeof(s_TimeFunctions[0]) + 1);
} // namespace

void RegisterTimeBindings()
{
    RegisterInternalCallTable(s_TimeNames, s_TimeFunctions);
}
