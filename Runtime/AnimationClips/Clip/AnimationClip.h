#pragma once
// AnimationClip: keyframed curves (rotation, position, scale, float and
// object-reference), events sorted by time, and for generic and humanoid clips
// a muscle clip placed in the clip's own relocatable memory.
//
// Rotation curves may be stored compressed ("m_Compressed"): reading decodes
// them into plain rotation curves, writing encodes them again. Reading or
// writing gives a clip without a muscle clip a default one.

#include "Runtime/AnimationClips/Clip/CurveRecords.h"
#include "Runtime/AnimationClips/Clip/Motion.h"
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/CoreServices/Math/AABB.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the animator's profiling sums over its clips; all but the first item
// are 0 for a clip without a muscle clip.
struct ClipStatistics
{
    unsigned muscleClipSize = 0;
    unsigned positionBindings = 0;
    unsigned rotationBindings = 0;
    unsigned scaleBindings = 0;
    unsigned muscleBindings = 0;
    unsigned genericBindings = 0;
    unsigned pptrBindings = 0;
    unsigned totalBindings = 0;
    unsigned constantCurves = 0;
    unsigned denseCurves = 0;
    unsigned streamedCurves = 0;

    ClipStatistics& operator+=(const ClipStatistics& other);
    // "Curves Pos: ... PPtr: ...\n" and "Curves Count: ... Stream: ... (...%)\n".
    std::string FormatBindingLine() const;
    std::string FormatCurveLine() const;
};

class AnimationClip;
// Told of every change of a clip's curves (and, with a null clip, of its end),
// with the list of the objects playing it. Installed by the legacy animation.
typedef void (*ClipChangedCallback)(AnimationClip* clip, UserList& users);
void SetClipChangedCallback(ClipChangedCallback callback);

class AnimationClip : public Motion
{
    REGISTER_DERIVED_CLASS(AnimationClip, Motion)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum AnimationType
    {
        kLegacy = 1,
        kGeneric = 2,
        kHumanoid = 3,
    };
    static constexpr size_t kMuscleClipBlockSize = 4096;

    typedef std::vector<QuaternionCurve> QuaternionCurves;
    typedef std::vector<Vector3Curve> Vector3Curves;
    typedef std::vector<FloatCurve> FloatCurves;
    typedef std::vector<PPtrCurve> PPtrCurves;
    typedef std::vector<AnimationEvent> Events;

    AnimationClip(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    bool ReleaseMainThreadResources() override;

    bool IsAnimatorMotion() const { return m_AnimationType == kGeneric || m_AnimationType == kHumanoid; }
    int GetAnimationType() const { return m_AnimationType; }
    void SetAnimationType(int type) { m_AnimationType = type; }

    // Null unless a muscle clip is present with a non-zero size.
    ClipMuscleConstant* GetMuscleClip() const { return m_MuscleClipSize != 0 ? m_MuscleClip : nullptr; }
    unsigned GetMuscleClipSize() const { return m_MuscleClipSize; }
    // Installs a muscle clip placed in GetMuscleClipMemory() (the clip builder's and the tests' way in).
    void SetMuscleClip(ClipMuscleConstant* muscleClip, unsigned size);
    ChainedLinearAllocator& GetMuscleClipMemory() { return m_MuscleClipMemory; }

    bool HasEvents() const { return !m_Events.empty(); }
    const Events& GetEvents() const { return m_Events; }
    Events& GetEventsForEditing() { return m_Events; }
    // Calls fn(event) for each event that lies between two evaluation times:
    // forward (from, to] (an event at 0 too when from is 0); after a wrap
    // (to < from) those after from, then those before to.
    template <class Function>
    void ForEachEventInRange(float from, float to, Function fn) const;

    void GetStatistics(ClipStatistics& statistics) const;

    // (start, stop) of every curve and event; (0, 1) for an empty clip. Cached until the next edit.
    std::pair<float, float> GetRange();
    // The muscle clip's span for animator clips; else the range's stop.
    float GetLength();

    float GetSampleRate() const { return m_SampleRate; }
    // Keeps the cached range: only an edit recomputes it.
    void SetSampleRate(float rate) { m_SampleRate = rate; }
    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode) { m_WrapMode = mode; }
    const AABB& GetBounds() const { return m_Bounds; }
    void SetBounds(const AABB& bounds) { m_Bounds = bounds; }
    bool GetCompressed() const { return m_Compressed; }
    void SetCompressed(bool compressed) { m_Compressed = compressed; }
    bool GetUseHighQualityCurve() const { return m_UseHighQualityCurve; }

    QuaternionCurves& GetRotationCurves() { return m_RotationCurves; }
    Vector3Curves& GetPositionCurves() { return m_PositionCurves; }
    Vector3Curves& GetScaleCurves() { return m_ScaleCurves; }
    FloatCurves& GetFloatCurves() { return m_FloatCurves; }
    PPtrCurves& GetPPtrCurves() { return m_PPtrCurves; }
    AnimationClipBindingConstant& GetBindingConstant() { return m_ClipBindingConstant; }

    // Run-time editing, legacy clips only. One float curve per property, as
    // scripts hand them in: Transform (and RectTransform) rotation, position
    // and scale components ("localPosition.x", "m_LocalRotation.w", ...) go into
    // the whole-vector curves; everything else is a float curve keyed by
    // class, path, property and script. A null curve removes; rotation,
    // position and scale go only as a whole ("m_LocalRotation"). classID -1
    // stands for a type that is not a component. Refusals are logged errors.
    void SetCurve(std::string_view path, int classID, PPtr<MonoScript> script, std::string_view property,
                  AnimationCurve* curve);
    // Removes every curve; events stay.
    void ClearCurves();
    // Neighbouring rotation keys into one hemisphere, with smooth tangents.
    void FixQuaternionSigns();
    // Inserts a copy before any stored event of the same or a later time.
    void AddEvent(const AnimationEvent& event);

    // The common tail of curve edits: drops the muscle clip and bindings, tells
    // the users, forgets the cached range and calls the clip-changed callback.
    void NotifyClipChanged();

protected:
    ~AnimationClip() override;

private:
    // Throws the muscle clip and the binding constant away.
    void ClearMuscleClip();
    // Tells every user "OnDidModifyMotion".
    void NotifyUsers();
    void InvalidateRange();
    void CallClipChangedCallback(AnimationClip* clip);
    // A default muscle clip in the clip's memory, reserving reserveBytes first when there is none.
    void EnsureMuscleClip(size_t reserveBytes);
    // Appends the bindings that the muscle clip's value description implies.
    void DeriveBindingsFromMuscleClip();
    template <class TransferFunction>
    void TransferRotationCurves(TransferFunction& transfer);
    template <class TransferFunction>
    void TransferMuscleClip(TransferFunction& transfer);

    ChainedLinearAllocator m_MuscleClipMemory;
    float m_SampleRate;
    bool m_Compressed;
    bool m_UseHighQualityCurve;
    int m_WrapMode;
    QuaternionCurves m_RotationCurves;
    Vector3Curves m_PositionCurves;
    Vector3Curves m_ScaleCurves;
    FloatCurves m_FloatCurves;
    PPtrCurves m_PPtrCurves;
    Events m_Events;
    int m_AnimationType;
    ClipMuscleConstant* m_MuscleClip;
    unsigned m_MuscleClipSize;
    AnimationClipBindingConstant m_ClipBindingConstant;
    std::pair<float, float> m_CachedRange;
    AABB m_Bounds;
};

template <class Function>
void AnimationClip::ForEachEventInRange(float from, float to, Function fn) const
{
    if (from == to || m_Events.empty())
        return;
    if (to > from)
    {
        if (from == 0.0f && m_Events.front().time == 0.0f)
            fn(m_Events.front());
        for (const AnimationEvent& event : m_Events)
            if (event.time > from && event.time <= to)
                fn(event);
        return;
    }
    for (const AnimationEvent& event : m_Events)
        if (event.time > from)
            fn(event);
    for (const AnimationEvent& event : m_Events)
        if (event.time < to)
            fn(event);
}
