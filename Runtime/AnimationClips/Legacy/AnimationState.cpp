/*
 * Plays one clip for the legacy animation system: each step advances an unwrapped time, maps it
 * into the clip's range by the wrap mode, fires the events passed on the way and then moves the
 * weight fade. The unwrapped time carries the cycle count, the wrapped time is the position in the
 * clip, and a cursor remembers the next event between steps. SetTime, Stop and a change of the
 * speed's sign mark the cursor for a new search, and FireEvents reads that mark after a callback
 * to notice that a script interfered.
 */
#include "Runtime/AnimationClips/Legacy/AnimationState.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr float kEndless = std::numeric_limits<float>::infinity();
// Shared by all states and never null, since SetFireFunction puts the default back when it is
// given null.
AnimationEventFireFunction s_Fire = &AnimationEvent::Fire;

// Zero has a sign of its own, so going from speed 1 to 0 counts as a change of direction for
// SetSpeed and FireEvents.
int Sign(float value)
{
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

// The cycle count a ping-pong needs: the value rounded down. Callers only compare two
// counts and read their parity, so a time too far out for an int keeps its parity and
// sign in a stand-in, and one that is not a number (a zero-length clip) counts as 0.
int CycleOf(float value)
{
    if (!std::isfinite(value))
        return 0;
    // Floor and not a cast, so times before the start get cycles of their own: -0.25 gives -1, an
    // odd cycle. The remainder of a negative odd number is -1, which is why callers test the
    // parity with != 0.
    const float cycle = std::floor(value);
    constexpr float kLimit = 1 << 30;
    if (std::fabs(cycle) < kLimit)
        return static_cast<int>(cycle);
    // The limit is even, so adding the parity to it, or subtracting it on the negative side, keeps
    // odd cycles odd.
    const int parity = static_cast<int>(std::fmod(std::fabs(cycle), 2.0f));
    return cycle < 0 ? -(1 << 30) - parity : (1 << 30) + parity;
}

double CurrentTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetCurTime() : 0.0;
}
} // namespace

AnimationState::AnimationState() = default;

AnimationState::~AnimationState()
{
    ReleaseScriptWrapper();
    m_Clip = nullptr;
    m_MixingTransforms.clear();
    ReleaseCurves();
    // OnClipChanged reaches states through this link, so it must not stay in the clip's list once
    // the state is gone.
    m_ClipUser.Clear();
}

ScriptingObjectPtr AnimationState::GetOrCreateScriptWrapper()
{
    ScriptingClassPtr klass = Scripting::GetCommonClasses().animationState;
    return klass ? Scripting::GetOrCreatePointerWrapper(&m_ScriptHandle, klass, this) : nullptr;
}

// A script may still hold the wrapper, so its pointer is cleared while the handle can still find
// it, and the handle is freed after that. A second call finds a zero handle and does nothing.
void AnimationState::ReleaseScriptWrapper()
{
    if (!m_ScriptHandle)
        return;
    if (ScriptingObjectPtr wrapper = Scripting::GetGCHandleTarget(m_ScriptHandle))
        Scripting::SetPlainWrapperPointer(wrapper, nullptr);
    Scripting::FreeGCHandle(m_ScriptHandle);
    m_ScriptHandle = 0;
}

void AnimationState::SetFireFunction(AnimationEventFireFunction fire)
{
    s_Fire = fire ? fire : &AnimationEvent::Fire;
}

// Leaves the former clip's list before joining the new one, so that only the current clip reports
// changes. The clip must not be null.
void AnimationState::LinkToClip(AnimationClip* clip)
{
    m_ClipUser.Clear();
    clip->GetUserList().AddUser(m_ClipUser);
}

// Leaves the state disabled, at weight 0, speed 1 and time 0. The range, speed and wrap mode must
// be set before the stop time is worked out from them.
void AnimationState::Init(const EngineString& name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone)
{
    SetFlag(kClone, isClone);
    SetFlag(kHasEvents, false);
    m_Clip = clip;
    if (clip)
    {
        m_ClipRange = clip->GetRange();
        LinkToClip(clip);
        m_Name = name;
        SetFlag(kHasEvents, clip->HasEvents());
    }
    m_Weight = 0;
    m_FadeOutLength = 0;
    m_WrappedTime = 0;
    m_Flags &= ~(kFading | kEnabled | kStopWhenFaded | kQueuedClone | kAutoFadeOutStarted | kMarkedForDestruction);
    SetCursorState(kCursorMustSeek);
    m_Time = 0;
    m_BlendMode = 0;
    m_Layer = 0;
    m_LastGlobalTime = globalTime;
    m_Speed = m_EffectiveSpeed = 1;
    m_EventCursor = -1;
    m_WrapMode = wrapMode;
    m_WrappedTime = WrapTime(0);
    UpdateStopTime();
    SetTime(0);
    m_DirtyBits = kRebindCurves | kResort;
}

// The range is half open, so a time equal to the stop is already outside: the once and clamp modes
// give the stop back, and loop passes it to RepeatTime. An unlisted mode, such as the default one,
// returns the time unwrapped, even beyond the range.
float AnimationState::WrapTime(float t, std::pair<float, float> range, int wrapMode)
{
    const float start = range.first;
    const float stop = range.second;
    if (start <= t && t < stop)
        return t;
    // A clip of one instant (a pose of single keys) has no span to repeat in:
    // looping over it would divide by its zero length.
    if (!(stop > start) && (wrapMode == kWrapLoop || wrapMode == kWrapPingPong))
        return start;
    switch (wrapMode)
    {
        case kWrapOnce:
        case kWrapClampForever:
            return t < start ? start : stop;
        case kWrapLoop:
            return RepeatTime(t, start, stop);
        case kWrapPingPong:
            return PingPongTime(t, start, stop);
        default:
            return t;
    }
}

// The end lies in the direction of play: a clip from 0 to 2 stops at 2 with speed 1 and at 0 with
// speed -1. Modes without an end of their own get an infinity that is never reached.
void AnimationState::UpdateStopTime()
{
    if (m_WrapMode == kWrapDefault || m_WrapMode == kWrapOnce)
        m_StopTime = m_Speed >= 0 ? m_ClipRange.second : m_ClipRange.first;
    else
        m_StopTime = m_Speed >= 0 ? kEndless : -kEndless;
}

// The unwrapped time is kept and mapped anew, so the position may jump: at time 5 in a clip from 0
// to 2, clamping gives 2 and looping gives 1.
void AnimationState::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    m_WrappedTime = WrapTime(static_cast<float>(m_Time));
    UpdateStopTime();
}

void AnimationState::SetTime(float time)
{
    m_Time = time;
    m_WrappedTime = WrapTime(time);
    SetCursorState(kCursorMustSeek);
}

void AnimationState::SetEnabled(bool enabled)
{
    // The clock restarts only when the state was off; otherwise the time spent disabled would
    // arrive as one large step at the next advance.
    if (enabled && !GetEnabled())
        m_LastGlobalTime = CurrentTime();
    SetFlag(kEnabled, enabled);
}

void AnimationState::SetSpeed(float speed)
{
    if (GetCursorState() != kCursorPaused)
    {
        // The cursor points at the next event in the old direction, which is the wrong one after a
        // turn, so it has to be searched again.
        if (Sign(m_Speed) != Sign(speed))
            SetCursorState(kCursorMustSeek);
    }
    else if (speed != 0)
    {
        int direction = Sign(speed);
        // In an odd ping-pong cycle a positive speed runs the clip backwards. With a range of 0 to
        // 2 and time 3 the cycle is 1, so the cursor must step down instead of up.
        if (m_WrapMode == kWrapPingPong)
        {
            const float length = m_ClipRange.second - m_ClipRange.first;
            if (CycleOf(static_cast<float>((m_Time - m_ClipRange.first) / length)) % 2 != 0)
                direction = -direction;
        }
        SetCursorState(kCursorValid);
        // A paused cursor still stands on the event whose callback set the speed to 0. Stepping
        // off it keeps that event from firing again on resuming.
        m_EventCursor += direction >= 1 ? 1 : -1;
    }
    m_Speed = m_EffectiveSpeed = speed;
    UpdateStopTime();
}

// The value is in clip lengths per second: 0.5 on a clip of length 4 gives speed 2, which passes
// the clip in two seconds.
void AnimationState::SetNormalizedSpeed(float value)
{
    m_Speed = m_EffectiveSpeed = GetLength() * value;
}

void AnimationState::SetLayer(int layer)
{
    m_Layer = layer;
    m_DirtyBits |= kResort;
}

void AnimationState::Stop()
{
    // Must be asked before the enabled flag is cleared below, because only a queued clone that was
    // running is marked for destruction.
    if (GetEnabled() && HasFlag(kQueuedClone))
        SetFlag(kMarkedForDestruction, true);
    SetFlag(kEnabled, false);
    m_Time = 0;
    m_WrappedTime = WrapTime(0);
    m_Flags &= ~(kFading | kStopWhenFaded);
    SetCursorState(kCursorMustSeek);
}

void AnimationState::SetWeightTarget(float target, float time, bool stopWhenFaded)
{
    // The pace is in weight per second. A time of a millisecond or less gets a pace so steep that
    // practically any step completes the fade.
    const float speed = time > 0.001f ? (target - m_Weight) / time : (target - m_Weight) * 100000.0f;
    const bool sameTarget = std::fabs(target - m_TargetWeight) < 0.0001f;
    // A running fade towards the same weight keeps its faster pace.
    if (!(HasFlag(kFading) && sameTarget && std::fabs(speed) < std::fabs(m_FadeSpeed)))
        m_FadeSpeed = speed;
    // With no distance to cover the pace would be 0, and StepFade would never see the weight pass
    // its target. The steep pace ends the fade at the next step, so a requested stop still
    // happens.
    if (std::fabs(m_FadeSpeed) < 0.0001f)
        m_FadeSpeed = 100000.0f;
    m_TargetWeight = target;
    SetFlag(kStopWhenFaded, stopWhenFaded);
    SetFlag(kAutoFadeOutStarted, false);
    SetFlag(kFading, true);
}

void AnimationState::SetWeightTargetImmediate(float weight, bool stopWhenFaded)
{
    m_Weight = weight;
    m_Flags &= ~(kFading | kStopWhenFaded | kAutoFadeOutStarted);
    SetFlag(kStopWhenFaded, stopWhenFaded);
}

// Returns true only if the fade ended and stopped the state. With force the fade ends now,
// wherever the weight is.
bool AnimationState::StepFade(float dt, bool force)
{
    m_Weight += dt * m_FadeSpeed;
    if (!force)
    {
        // The weight has to pass the target, not just meet it, and is then set back onto it: from
        // 0.9 at pace 2, a step of 0.1 gives 1.1, which becomes 1.
        const bool done = (m_FadeSpeed > 0 && m_TargetWeight < m_Weight) || (m_FadeSpeed <= 0 && m_TargetWeight > m_Weight);
        if (!done)
            return false;
    }
    m_Weight = m_TargetWeight;
    m_Flags &= ~(kFading | kAutoFadeOutStarted);
    if (HasFlag(kStopWhenFaded))
    {
        // Stop sends the position back to the start, so it is kept first for PrepareFinalSample.
        m_StoppedTime = m_WrappedTime;
        Stop();
        return true;
    }
    return false;
}

bool AnimationState::AdvanceFading(float dt)
{
    bool result = false;
    if (!HasFlag(kAutoFadeOutStarted) && (m_WrapMode == kWrapDefault || m_WrapMode == kWrapOnce))
    {
        // How far the time has gone past the start of the fade-out. With stop 2, a fade-out of 0.5
        // and time 1.6 this is 0.1, and the fade starts with that much already done.
        const double over = m_Speed >= 0 ? m_Time - (double(m_StopTime) - m_FadeOutLength)
                                         : double(m_StopTime) + m_FadeOutLength - m_Time;
        if (over > 0)
        {
            SetWeightTarget(0, m_FadeOutLength, true);
            // Set after SetWeightTarget, which clears this flag. It keeps the following steps from
            // starting the fade-out again.
            SetFlag(kAutoFadeOutStarted, true);
            result = StepFade(static_cast<float>(over), m_FadeOutLength == 0);
        }
    }
    // The fade-out that just began moves once more, by the whole step.
    if (HasFlag(kFading))
        result = StepFade(dt, false);
    return result;
}

// Returns true when the fade at the end of the step stopped the state. A step of zero length moves
// no time and fires no events, but the fade still runs, since it goes by the clock and not by the
// speed.
bool AnimationState::AdvanceStateTime(double globalTime, Component* owner)
{
    const float dt = static_cast<float>(globalTime - m_LastGlobalTime);
    m_LastGlobalTime = globalTime;
    const float step = static_cast<float>(m_EffectiveSpeed * dt);
    if (step == 0)
        return AdvanceFading(dt);

    const double oldTime = m_Time;
    const double newTime = m_Time + step;
    // Stored before events fire, so that a time set by a callback, or by FireEvents after a turn,
    // is not overwritten afterwards.
    m_Time = newTime;
    const float oldWrapped = m_WrappedTime;
    float w = m_WrappedTime + step;
    const bool forward = m_EffectiveSpeed >= 0;
    const float start = m_ClipRange.first;
    const float stop = m_ClipRange.second;
    const bool events = HasFlag(kHasEvents) && m_Clip != nullptr;
    const int count = events ? static_cast<int>(m_Clip->GetEvents().size()) : 0;
    auto fire = [&](float to, bool direction, float baseStart, float timeBase, bool mirrored) {
        return !events || FireEvents(to, direction, owner, baseStart, timeBase, mirrored);
    };

    // A clip of one instant has no span to loop over (its length would divide
    // by zero): it stays at its start, as WrapTime keeps it.
    if ((m_WrapMode == kWrapLoop || m_WrapMode == kWrapPingPong) && !(stop > start))
    {
        if (m_WrappedTime == oldWrapped)
            m_WrappedTime = start;
        return AdvanceFading(dt);
    }
    switch (m_WrapMode)
    {
        case kWrapLoop:
        {
            const double length = double(stop) - start;
            if (w >= stop)
            {
                // Worked out from the unwrapped time, so a step longer than the clip still lands
                // correctly. Events fire up to the stop and then from the start to the new
                // position; whole cycles skipped in between fire nothing.
                w = static_cast<float>(start + (newTime - start) - std::floor((newTime - start) / length) * length);
                // The unwrapped time at which the cycle being left began. From 3.8 to 4.2 in a
                // clip from 0 to 2, the position is 0.2 and the base 2, so an event at 1.9 belongs
                // to time 3.9; the new cycle's base is 4.
                const double base = newTime - (w - start) - length;
                if (fire(stop, forward, start, float(base), false) && events)
                {
                    m_EventCursor = 0;
                    SetCursorState(kCursorValid);
                    fire(w, forward, start, float(base + length), false);
                }
            }
            else if (w < start)
            {
                w = static_cast<float>(RepeatTimeDouble(newTime, start, stop));
                const double base = newTime + (stop - w);
                if (fire(start, forward, start, float(base), false) && events)
                {
                    m_EventCursor = count - 1;
                    SetCursorState(kCursorValid);
                    fire(w, forward, start, float(base - length), false);
                }
            }
            else
                fire(w, forward, start, float(newTime - (w - start)), false);
            break;
        }
        case kWrapOnce:
        case kWrapClampForever:
            w = newTime < start ? start : newTime > stop ? stop : static_cast<float>(newTime);
            // The unclamped time is passed, so an event placed beyond the stop still fires when
            // the time gets there. Both bases are the start, which maps an event's time to itself.
            fire(static_cast<float>(newTime), forward, start, start, false);
            break;
        case kWrapDefault:
            fire(w, forward, start, start, false);
            break;
        case kWrapPingPong:
        {
            w = PingPongTime(static_cast<float>(newTime), start, stop);
            const float length = stop - start;
            // Even cycles run with the speed and odd ones against it. Going from 1.8 to 2.3 in a
            // clip from 0 to 2 leads from cycle 0 to 1, so play now runs backwards, at 1.7.
            const int c0 = CycleOf(static_cast<float>((oldTime - start) / length));
            const int c1 = CycleOf(static_cast<float>((newTime - start) / length));
            const bool direction = (c1 % 2 != 0) ? !forward : forward;
            const std::vector<AnimationEvent>* list = events ? &m_Clip->GetEvents() : nullptr;
            if (c0 == c1)
                fire(w, direction, start, float(newTime - (w - start)), false);
            else if (direction)
            {
                // Turned at the start.
                const double base = forward ? newTime - (w - start) : newTime + (w - start);
                if (fire(start, false, start, float(base), forward) && events)
                {
                    // An event exactly at the start has fired on the way in, so the way out begins
                    // with the one after it.
                    m_EventCursor = (*list)[0].time == start ? 1 : 0;
                    SetCursorState(kCursorValid);
                    fire(w, true, stop, float(base), !forward);
                }
            }
            else
            {
                // Turned at the stop.
                const double base = forward ? newTime - (stop - w) : newTime + (stop - w);
                if (fire(stop, true, stop, float(base), !forward) && events)
                {
                    // The same at the stop. If the clip has just that one event the cursor becomes
                    // -1, and the loop in FireEvents doesn't run.
                    m_EventCursor = (*list)[count - 1].time == stop ? count - 2 : count - 1;
                    SetCursorState(kCursorValid);
                    fire(w, false, start, float(base), forward);
                }
            }
            break;
        }
        default:
            ErrorString("Unknown wrapMode");
            w = oldWrapped;
            break;
    }
    // A callback that set the time keeps it.
    if (m_WrappedTime == oldWrapped)
        m_WrappedTime = w;
    return AdvanceFading(dt);
}

// Fires the events from the cursor up to and including the given time. It relies on the events
// being sorted by time, since it ends at the first one beyond. False means a callback moved the
// time or changed the direction, and the caller must not go on with the part after a wrap.
bool AnimationState::FireEvents(float to, bool forward, Component* owner, float baseStart, float timeBase, bool mirrored)
{
    if (m_Clip == nullptr)
        return true;
    const std::vector<AnimationEvent>& events = m_Clip->GetEvents();
    const int count = static_cast<int>(events.size());
    // The wrapped time is still the one from before the step here, so the search starts where the
    // last step ended. An event exactly there counts, which lets one at the clip's start fire when
    // play begins.
    if (GetCursorState() == kCursorMustSeek)
    {
        int found = -1;
        if (forward)
        {
            for (int i = 0; i < count && found < 0; ++i)
                if (events[i].time >= m_WrappedTime)
                    found = i;
        }
        else
        {
            for (int i = count - 1; i >= 0 && found < 0; --i)
                if (events[i].time <= m_WrappedTime)
                    found = i;
        }
        if (found >= 0)
        {
            m_EventCursor = found;
            SetCursorState(kCursorValid);
        }
        else
            SetCursorState(kCursorNoneAhead);
    }
    if (GetCursorState() == kCursorNoneAhead)
        return true;
    const float speedBefore = m_EffectiveSpeed;
    const float wrappedBefore = m_WrappedTime;
    // The clip and its event count are read again on each pass, because a callback may drop the
    // clip or shorten its list.
    while (m_EventCursor >= 0 && m_EventCursor < static_cast<int>(m_Clip ? m_Clip->GetEvents().size() : 0))
    {
        // A copy: the callback may edit the clip's events.
        const AnimationEvent event = m_Clip->GetEvents()[m_EventCursor];
        if (forward ? event.time > to : event.time < to)
            return true;
        s_Fire(event, *this, owner);
        // The cursor can't have had this state on entering the loop, so the callback must have
        // caused it.
        if (GetCursorState() == kCursorMustSeek)
        {
            if (Sign(m_EffectiveSpeed) == Sign(speedBefore) || m_WrappedTime != wrappedBefore)
                return false;
            // Only the direction changed: stay on the event.
            m_WrappedTime = event.time;
            // Puts the unwrapped time at the event instead of at the end of the step. In a loop
            // with base start 0 and time base 4, an event at 0.1 gives 4.1.
            m_Time = (event.time - baseStart) * (mirrored ? -1.0f : 1.0f) + timeBase;
            if (m_EffectiveSpeed == 0)
                SetCursorState(kCursorPaused);
            else
            {
                // Play has turned round, so the next event is the neighbour on the side it came
                // from.
                m_EventCursor += forward ? -1 : 1;
                SetCursorState(kCursorValid);
            }
            return false;
        }
        m_EventCursor += forward ? 1 : -1;
    }
    return true;
}

// Puts back the position kept by StepFade, so a state that has just stopped can be sampled once
// more where it ended. Each call needs its RestoreAfterFinalSample before the next, or the saved
// weight is lost.
void AnimationState::PrepareFinalSample()
{
    std::swap(m_WrappedTime, m_StoppedTime);
    SetFlag(kEnabled, true);
    m_SavedWeight = m_Weight;
    m_Weight = kFinalSampleWeight;
}

void AnimationState::RestoreAfterFinalSample()
{
    // Swapping again restores both times, as long as neither changed in between.
    std::swap(m_WrappedTime, m_StoppedTime);
    SetFlag(kEnabled, false);
    m_Weight = m_SavedWeight;
}

void AnimationState::AddMixingTransform(Transform& transform, bool recursive)
{
    m_MixingTransforms.emplace(transform.GetInstanceID(), recursive);
    m_DirtyBits |= kRebindCurves;
}

void AnimationState::RemoveMixingTransform(Transform& transform)
{
    if (m_MixingTransforms.erase(transform.GetInstanceID()) == 0)
        ErrorString(Format("RemoveMixingTransform couldn't find transform '%s' in a list of mixing transforms. You can "
                           "only remove transforms that have been added through AddMixingTransform",
                           transform.GetName()));
    m_DirtyBits |= kRebindCurves;
}

// An empty list means no restriction, so any transform passes. A recursive entry also covers the
// descendants, and matches nothing once its own transform is gone.
bool AnimationState::IsTransformMixed(Transform* transform) const
{
    if (m_MixingTransforms.empty())
        return true;
    for (const auto& [instanceID, recursive] : m_MixingTransforms)
    {
        if (recursive)
        {
            const Transform* mixed = PPtr<Transform>::FromInstanceID(instanceID).Get();
            if (mixed && transform && IsChildOrSameTransform(transform, mixed))
                return true;
        }
        else if (transform && instanceID == transform->GetInstanceID())
            return true;
    }
    return false;
}

// Room for one pointer is taken even when the count is 0, so that a request for no bytes is never
// made. The entries start as null.
void AnimationState::AllocateCurves(size_t count)
{
    ReleaseCurves();
    m_Curves = static_cast<void**>(ZARVO_MALLOC(kMemAnimation, count ? count * sizeof(void*) : sizeof(void*)));
    if (m_Curves)
        std::memset(m_Curves, 0, count * sizeof(void*));
    SetFlag(kOwnsCurves, true);
}

// Borrows the array without copying it, so the other state must keep its curves for as long as
// this one uses them.
void AnimationState::ShareCurves(const AnimationState& other)
{
    ReleaseCurves();
    m_Curves = other.m_Curves;
    SetFlag(kOwnsCurves, false);
}

void AnimationState::ReleaseCurves()
{
    if (m_Curves && HasFlag(kOwnsCurves))
        ZARVO_FREE(m_Curves, kMemAnimation);
    m_Curves = nullptr;
}

// A null clip means that the clip is going away, so its states must drop their pointers to it.
void AnimationState::OnClipChanged(AnimationClip* clip, UserList& users)
{
    // Gathered first: a clip that goes unlinks its states as it walks.
    std::vector<AnimationState*> states;
    for (size_t i = 0; i < users.GetSize(); ++i)
    {
        UserList* other = users.GetLink(i).other;
        // A link whose owner is null is taken to be a state's ClipUser, and the cast depends on
        // that.
        if (other->GetOwner() == nullptr)
            states.push_back(static_cast<ClipUser*>(other)->state);
    }
    for (AnimationState* state : states)
    {
        if (clip)
        {
            state->m_ClipRange = clip->GetRange();
            state->SetFlag(kHasEvents, clip->HasEvents());
        }
        else
        {
            state->SetFlag(kHasEvents, false);
            state->m_Clip = nullptr;
        }
        state->m_DirtyBits |= kRebindCurves;
        if (!clip)
            state->m_ClipUser.Clear();
    }
}
