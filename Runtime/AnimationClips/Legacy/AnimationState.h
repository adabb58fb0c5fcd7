#pragma once
// One clip's playback inside a legacy Animation component: unwrapped and
// wrapped time, speed, wrap mode, weight with its fades (and the automatic
// fade-out before a non-looping end), layer, blend mode, the transforms it may
// drive, and the event cursor that decides which of the clip's events fire.
//
//   AnimationState state;
//   state.Init("Walk", clip, timeNow, kWrapLoop, false);
//   state.SetEnabled(true);
//   state.SetWeightTarget(1, 0.3f, false);
//   state.AdvanceStateTime(timeNow + dt, owner);   // fires the events passed
//
// Event callbacks run inside AdvanceStateTime and may change any state,
// including the one firing: the cursor follows what they did.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/CoreServices/Containers/UserList.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <map>
#include <utility>

class Component;
class Transform;
class AnimationState;

// Sends one event to the scripts of the owner's game object; false when the
// game object is inactive (nothing sent). AnimationEvent::Fire is the real one.
typedef bool (*AnimationEventFireFunction)(const AnimationEvent& event, AnimationState& state, Component* owner);

class AnimationState
{
public:
    enum WrapModes
    {
        kWrapDefault = 0,
        kWrapOnce = 1,
        kWrapLoop = 2,
        kWrapPingPong = 4,
        kWrapClampForever = 8,
    };
    enum Flags : uint32_t
    {
        kFading = 0x1,
        kEnabled = 0x2,
        kStopWhenFaded = 0x4,
        kQueuedClone = 0x8,
        kOwnsCurves = 0x10,
        kAutoFadeOutStarted = 0x20,
        kMarkedForDestruction = 0x40,
        kHasEvents = 0x80,
        kClone = 0x100,
        kCursorMask = 0x600,
    };
    // The event cursor's states (bits 0x600 of the flags).
    enum CursorState : uint32_t
    {
        kCursorValid = 0,
        kCursorMustSeek = 0x200,
        kCursorNoneAhead = 0x400,
        kCursorPaused = 0x600,
    };
    enum DirtyBits
    {
        kRebindCurves = 1,
        kResort = 2,
    };
    // The weight of the last sample of a state that stopped: just above what blending skips.
    static constexpr float kFinalSampleWeight = 0.0001001f;

    AnimationState();
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    void Init(const EngineString& name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone);

    // ---- What scripts see.
    bool GetEnabled() const { return (m_Flags & kEnabled) != 0; }
    // Enabling after a pause starts from the time manager's current time, so the first step is 0.
    void SetEnabled(bool enabled);
    float GetWeight() const { return m_Weight; }
    void SetWeight(float weight) { m_Weight = weight; }
    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode);
    double GetTime() const { return m_Time; }
    float GetWrappedTime() const { return m_WrappedTime; }
    void SetTime(float time);
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed);
    float GetEffectiveSpeed() const { return m_EffectiveSpeed; }
    void SetEffectiveSpeed(float speed) { m_EffectiveSpeed = speed; }
    // normalizedSpeed's setter: both speeds, nothing else.
    void SetNormalizedSpeed(float value);
    // The stop of the clip range.
    float GetLength() const { return m_ClipRange.second; }
    std::pair<float, float> GetClipRange() const { return m_ClipRange; }
    AnimationClip* GetClip() const { return m_Clip; }
    const EngineString& GetName() const { return m_Name; }
    void SetName(const EngineString& name) { m_Name = name; }
    const EngineString& GetParentName() const { return m_ParentName; }
    void SetParentName(const EngineString& name) { m_ParentName = name; }
    int GetBlendMode() const { return m_BlendMode; }
    void SetBlendMode(int mode) { m_BlendMode = mode; }
    int GetLayer() const { return m_Layer; }
    void SetLayer(int layer);
    void AddMixingTransform(Transform& transform, bool recursive);
    void RemoveMixingTransform(Transform& transform);
    bool IsTransformMixed(Transform* transform) const;

    // t brought into range by the wrap mode (a loop or ping-pong over a range of one instant stays at its start).
    static float WrapTime(float t, std::pair<float, float> range, int wrapMode);

    // ---- The component's operations.
    void Stop();
    void SetWeightTarget(float target, float time, bool stopWhenFaded);
    void SetWeightTargetImmediate(float weight, bool stopWhenFaded);
    void SetFadeOutLength(float length) { m_FadeOutLength = length; }
    float GetTargetWeight() const { return m_TargetWeight; }
    float GetStopTime() const { return m_StopTime; }

    // One update: advances the time by the effective speed over the global
    // time since the last update, fires the events passed and runs the
    // fades. True when the state stopped because its fade ended with
    // stop-when-faded.
    bool AdvanceStateTime(double globalTime, Component* owner);
    // The events up to `to` in the direction given; false when a callback
    // moved the state's time, speed or cursor.
    bool FireEvents(float to, bool forward, Component* owner, float baseStart, float timeBase, bool mirrored);
    // The function events are sent with: AnimationEvent::Fire, or a test's own (null restores it).
    static void SetFireFunction(AnimationEventFireFunction fire);

    void PrepareFinalSample();
    void RestoreAfterFinalSample();

    uint32_t GetFlags() const { return m_Flags; }
    bool HasFlag(uint32_t flag) const { return (m_Flags & flag) != 0; }
    void SetFlag(uint32_t flag, bool on) { m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag); }
    uint32_t GetCursorState() const { return m_Flags & kCursorMask; }
    int GetEventCursor() const { return m_EventCursor; }
    int GetDirtyBits() const { return m_DirtyBits; }
    void ClearDirtyBits() { m_DirtyBits = 0; }

    // Curve table of the blending: one entry per bound target.
    void AllocateCurves(size_t count);
    void ShareCurves(const AnimationState& other);
    void ReleaseCurves();
    void** GetCurves() const { return m_Curves; }

    // The clip-changed callback: keeps every state playing the clip in step
    // with it; with a null clip (the clip goes) they let go of it.
    static void OnClipChanged(AnimationClip* clip, UserList& users);

    // The one managed AnimationState of the state, made on first use; null
    // when scripting is not running. The state lets it go when it ends: the
    // wrapper then points at nothing.
    ScriptingObjectPtr GetOrCreateScriptWrapper();

private:
    float WrapTime(float time) const { return WrapTime(time, m_ClipRange, m_WrapMode); }
    void UpdateStopTime();
    void SetCursorState(uint32_t state) { m_Flags = (m_Flags & ~kCursorMask) | state; }
    bool StepFade(float dt, bool force);
    bool AdvanceFading(float dt);
    void LinkToClip(AnimationClip* clip);
    void ReleaseScriptWrapper();

    ScriptingGCHandle m_ScriptHandle = 0;
    void** m_Curves = nullptr;
    float m_Weight = 0;
    float m_WrappedTime = 0;
    double m_Time = 0;
    double m_LastGlobalTime = 0;
    int m_Layer = 0;
    float m_Speed = 1;
    float m_EffectiveSpeed = 1;
    float m_StopTime = 0;
    float m_FadeOutLength = 0;
    float m_TargetWeight = 0;
    uint32_t m_Flags = 0;
    int m_EventCursor = -1;
    int m_DirtyBits = 0;
    int m_WrapMode = 0;
    int m_BlendMode = 0;
    float m_FadeSpeed = 0;
    float m_StoppedTime = 0;
    float m_SavedWeight = 0;
    std::pair<float, float> m_ClipRange = {0.0f, 0.0f};
    AnimationClip* m_Clip = nullptr;
    // Linked with the clip's user list. It has no owner object, which tells a
    // state's link from the other users' (see OnClipChanged).
    struct ClipUser : UserList
    {
        explicit ClipUser(AnimationState* owner) : UserList(nullptr), state(owner) {}
        AnimationState* state;
    };
    ClipUser m_ClipUser{this};
    EngineString m_Name;
    EngineString m_ParentName;
    std::map<InstanceID, bool> m_MixingTransforms;
};
