/*
 * Holds an animation clip's curves, events and optional muscle clip, edits them at runtime,
 * answers range, length and statistics queries, and moves the whole to and from serialized data.
 * Curve edits end in NotifyClipChanged, which drops the muscle clip, messages the users, resets
 * the cached range and calls the registered callback. GetRange fills that cache again on demand.
 * Transfer is a single routine for reading, writing and describing, so the order of its calls is
 * the stored layout, and some fields must be known before later ones can be handled. The muscle
 * clip made during a transfer lives in the clip's own arena and goes when ClearMuscleClip frees
 * it.
 */
#include "Runtime/AnimationClips/Clip/AnimationClip.h"

#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <type_traits>

IMPLEMENT_CLASS_HAS_INIT(AnimationClip)

namespace
{
// One callback shared by all clips. While it is null, CallClipChangedCallback does nothing.
ClipChangedCallback s_ClipChangedCallback = nullptr;

// An uncomputed range is stored inverted, as (+infinity, -infinity). The same pair is the neutral
// start for the min/max gathering in GetRange, so one constant serves both uses.
constexpr float kNotComputed = std::numeric_limits<float>::infinity();
// A compressed read's temporary starts with this one element: still there
// afterwards means the stored data had no compressed curves at all.
constexpr int kAbsentMarker = -0x5A5A;

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end: "loc" against "localScale" gives false.
bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// One of the whole-vector transform curves: which properties it answers to and what removing a component says.
struct TransformCurveKind
{
    std::string_view storedName;  // "m_LocalRotation"
    std::string_view scriptName;  // "localRotation"
    const char* removeMessage;    // before the property name
};
constexpr TransformCurveKind kRotationKind = {"m_LocalRotation", "localRotation",
                                             "Can't remove individual animation rotation curve "};
constexpr TransformCurveKind kPositionKind = {"m_LocalPosition", "localPosition",
                                             "Can't remove individual position animation curve "};
constexpr TransformCurveKind kScaleKind = {"m_LocalScale", "localScale",
                                          "Can't remove individual scale animation curve "};

// Writes curve into the path's entry of curves (appended when missing), or
// removes the entry for a null curve. False when nothing changed, so that no
// notification goes out.
template <class T>
bool EditTransformCurve(std::vector<PathCurveTpl<T>>& curves, const TransformCurveKind& kind, std::string_view path,
                        std::string_view property, AnimationCurve* curve)
{
    // Entries are identified by path alone, since each vector already stands for one property. The
    // first match is used.
    auto found = std::find_if(curves.begin(), curves.end(),
                              [&](const PathCurveTpl<T>& entry) { return std::string_view(entry.path) == path; });
    if (curve == nullptr)
    {
        // Removal takes the bare property name only. With a null curve "localRotation" removes the
        // entry, while "localRotation.x" is refused with an error, because the components share
        // one curve and cannot be taken out singly.
        if (property != kind.storedName && property != kind.scriptName)
        {
            // The views carry no terminating zero, so their lengths are passed through %.*s.
            ErrorString(Format("%s%.*s you must remove the entire animation curve with %.*s.", kind.removeMessage,
                               int(property.size()), property.data(), int(kind.storedName.size()),
                               kind.storedName.data()));
            return false;
        }
        if (found == curves.end())
            return false;
        curves.erase(found);
        return true;
    }
    if (found == curves.end())
    {
        curves.emplace_back();
        curves.back().path.assign(path.data(), path.size());
        // emplace_back may move the vector's storage, which invalidates the earlier iterator, so
        // it is taken again from the new end.
        found = curves.end() - 1;
    }
    const char last = property.empty() ? '\0' : property.back();
    const int components = std::is_same_v<T, Quaternionf> ? 4 : 3;
    // Only the last letter picks the component: "localPosition.y" gives 1, and "localPosition"
    // ends in 'n' and gives -1. A 'w' gives 3, which passes for a quaternion with 4 components and
    // fails the range check for a vector with 3.
    const int component = last == 'x' ? 0 : last == 'y' ? 1 : last == 'z' ? 2 : last == 'w' ? 3 : -1;
    if (component < 0 || component >= components)
    {
        // The (possibly new, empty) entry stays and the clip still counts as changed.
        ErrorString(Format("Can't assign curve because %.*s is not a valid Transform property.", int(property.size()),
                           property.data()));
        return true;
    }
    // if constexpr is needed here because found->curve has a different type for each T, and the
    // branch for the other type must not be instantiated.
    if constexpr (std::is_same_v<T, Quaternionf>)
        SetQuaternionCurveComponent(*curve, component, found->curve);
    else
        SetVector3CurveComponent(*curve, component, found->curve);
    return true;
}

// Tests prefixes, so names with a component suffix such as "localScale.x" match too.
// EditTransformCurve then judges the rest of the name.
bool IsKind(std::string_view property, const TransformCurveKind& kind)
{
    return StartsWith(property, kind.storedName) || StartsWith(property, kind.scriptName);
}

// Percentage of part in total: 1 of 4 gives 25. A zero total gives 0 rather than a division by
// zero, which is the case for a clip without bindings.
float Share(unsigned part, unsigned total)
{
    return total == 0 ? 0.0f : 100.0f * static_cast<float>(part) / static_cast<float>(total);
}
} // namespace

void SetClipChangedCallback(ClipChangedCallback callback)
{
    s_ClipChangedCallback = callback;
}

// Sums field by field, so the statistics of several clips can be totalled in one object. A counter
// added to the struct has to be added here as well, or totals will miss it.
ClipStatistics& ClipStatistics::operator+=(const ClipStatistics& other)
{
    muscleClipSize += other.muscleClipSize;
    positionBindings += other.positionBindings;
    rotationBindings += other.rotationBindings;
    scaleBindings += other.scaleBindings;
    muscleBindings += other.muscleBindings;
    genericBindings += other.genericBindings;
    pptrBindings += other.pptrBindings;
    totalBindings += other.totalBindings;
    constantCurves += other.constantCurves;
    denseCurves += other.denseCurves;
    streamedCurves += other.streamedCurves;
    return *this;
}

// c_str() is read while Format's temporary is still alive, and the text is copied into the
// returned std::string.
std::string ClipStatistics::FormatBindingLine() const
{
    return Format("Curves Pos: %d Rot: %d Scale: %d Muscles: %d Generic: %d PPtr: %d\n", positionBindings,
                  rotationBindings, scaleBindings, muscleBindings, genericBindings, pptrBindings)
        .c_str();
}

std::string ClipStatistics::FormatCurveLine() const
{
    return Format("Curves Count: %d Constant: %d (%.1f%%) Dense: %d (%.1f%%) Stream: %d (%.1f%%)\n", totalBindings,
                  constantCurves, Share(constantCurves, totalBindings), denseCurves, Share(denseCurves, totalBindings),
                  streamedCurves, Share(streamedCurves, totalBindings))
        .c_str();
}

// The initial range (0, 0) is not the uncomputed marker, so GetRange returns it unchanged until
// something calls InvalidateRange, as FinishLoading and the editing methods do.
AnimationClip::AnimationClip(MemoryLabel label, ObjectCreationMode mode)
    : Motion(label, mode),
      m_MuscleClipMemory(kMuscleClipBlockSize),
      m_SampleRate(60.0f),
      m_Compressed(false),
      m_UseHighQualityCurve(true),
      m_WrapMode(0),
      m_AnimationType(kLegacy),
      m_MuscleClip(nullptr),
      m_MuscleClipSize(0),
      m_CachedRange(0.0f, 0.0f),
      m_Bounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0))
{
}

AnimationClip::~AnimationClip()
{
    // Destruction does not go through ReleaseMainThreadResources: the states
    // playing the clip let go of it here, or they would keep a dangling clip.
    CallClipChangedCallback(nullptr);
    // If ReleaseMainThreadResources ran earlier, these steps repeat on a null muscle clip and an
    // emptied user list.
    ClearMuscleClip();
    NotifyUsers();
    m_UserList.Clear();
}

void AnimationClip::InitializeClass()
{
    // Data stored under the first field name is matched to the second, the one Transfer asks for
    // in the case of m_Compressed.
    RegisterFieldRename("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterFieldRename("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
}

bool AnimationClip::ReleaseMainThreadResources()
{
    // Every state playing the clip lets go of it before it goes.
    CallClipChangedCallback(nullptr);
    // The user list is emptied last, because both the callback above and NotifyUsers still need it
    // to reach the users.
    ClearMuscleClip();
    NotifyUsers();
    m_UserList.Clear();
    return Super::ReleaseMainThreadResources();
}

// Announces the loaded state much as NotifyClipChanged does, but keeps the muscle clip, which has
// just been read and belongs to the loaded data.
void AnimationClip::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    NotifyUsers();
    InvalidateRange();
    CallClipChangedCallback(this);
}

void AnimationClip::CheckConsistency()
{
    Super::CheckConsistency();
    // The type comes from stored data and may hold a value outside the enumeration. Such a clip
    // falls back to legacy and gives up its muscle clip, so that later tests against kLegacy see a
    // consistent object.
    if (m_AnimationType < kLegacy || m_AnimationType > kHumanoid)
    {
        ClearMuscleClip();
        m_AnimationType = kLegacy;
    }
}

// Stores the pointer without copying the record, so the record must outlive its use here. A null
// pointer forces the size to 0, whatever size was passed.
void AnimationClip::SetMuscleClip(ClipMuscleConstant* muscleClip, unsigned size)
{
    m_MuscleClip = muscleClip;
    m_MuscleClipSize = muscleClip ? size : 0;
}

// Forgets the pointer without deleting the record, then frees the arena in which EnsureMuscleClip
// creates it. Pointers into the record are invalid afterwards. The binding tables describe the
// muscle clip's values, so they are released with it.
void AnimationClip::ClearMuscleClip()
{
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
    m_MuscleClipMemory.FreeAll();
    m_ClipBindingConstant.genericBindings.clear_dealloc();
    m_ClipBindingConstant.pptrCurveMapping.clear_dealloc();
}

// Sends the modification message to every registered user, with this clip as its data.
void AnimationClip::NotifyUsers()
{
    MessageData data;
    data.SetObject(this, ClassID(AnimationClip));
    m_UserList.SendMessage(kOnDidModifyMotion, data);
}

void AnimationClip::InvalidateRange()
{
    m_CachedRange = {kNotComputed, -kNotComputed};
}

// A null clip tells the callback that the users must let go of this one. Otherwise the argument is
// the changed clip itself. The user list is passed in both cases.
void AnimationClip::CallClipChangedCallback(AnimationClip* clip)
{
    if (s_ClipChangedCallback)
        s_ClipChangedCallback(clip, m_UserList);
}

// The muscle clip goes first, as it no longer matches the edited curves. The range is reset before
// the callback, so a callback that calls GetRange gets a newly computed result.
void AnimationClip::NotifyClipChanged()
{
    ClearMuscleClip();
    NotifyUsers();
    InvalidateRange();
    CallClipChangedCallback(this);
}

// Adds, replaces or, for a null curve, removes one curve. Rotation, position and scale go to the
// whole-vector lists through EditTransformCurve; everything else becomes a float curve. Rejected
// calls and removals that find nothing leave the clip untouched and notify nobody.
void AnimationClip::SetCurve(std::string_view path, int classID, PPtr<MonoScript> script, std::string_view property,
                             AnimationCurve* curve)
{
    if (m_AnimationType != kLegacy)
    {
        ErrorString("Can't use AnimationClip::SetCurve at Runtime on non Legacy AnimationClips");
        return;
    }
    if (classID == -1)
    {
        ErrorString("Can't assign curve because the type does not inherit from Component.");
        return;
    }
    const bool transform = classID == ClassID(Transform) || classID == ClassID(RectTransform);
    bool changed;
    if (transform && IsKind(property, kRotationKind))
        changed = EditTransformCurve(m_RotationCurves, kRotationKind, path, property, curve);
    // A RectTransform's position is laid out by its parent: it stays a float curve.
    else if (classID == ClassID(Transform) && IsKind(property, kPositionKind))
        changed = EditTransformCurve(m_PositionCurves, kPositionKind, path, property, curve);
    else if (transform && IsKind(property, kScaleKind))
        changed = EditTransformCurve(m_ScaleCurves, kScaleKind, path, property, curve);
    else
    {
        // A float curve is identified by class, path, attribute and script together. Two scripts
        // on the same path may therefore animate properties of the same name.
        auto found = std::find_if(m_FloatCurves.begin(), m_FloatCurves.end(), [&](const FloatCurve& entry) {
            return entry.classID == classID && std::string_view(entry.path) == path &&
                   std::string_view(entry.attribute) == property && entry.script == script;
        });
        if (curve == nullptr)
        {
            // Returns before the notification, so the muscle clip and the cached range survive a
            // removal that had nothing to remove.
            if (found == m_FloatCurves.end())
                return;
            m_FloatCurves.erase(found);
        }
        else
        {
            if (found == m_FloatCurves.end())
            {
                FloatCurve& added = m_FloatCurves.emplace_back();
                added.classID = classID;
                added.path.assign(path.data(), path.size());
                added.attribute.assign(property.data(), property.size());
                added.script = script;
                found = m_FloatCurves.end() - 1;
            }
            // The entry gets its own copy of the keys. Its cache is reset afterwards so that
            // evaluation does not rely on anything cached for the keys it held before.
            found->curve = *curve;
            found->curve.InvalidateCache();
        }
        changed = true;
    }
    if (changed)
        NotifyClipChanged();
}

// Events are kept. With events at 0.5 and 2 and no curves left, GetRange then answers 0.5 to 2.
void AnimationClip::ClearCurves()
{
    m_RotationCurves.clear();
    m_PositionCurves.clear();
    m_ScaleCurves.clear();
    m_FloatCurves.clear();
    m_PPtrCurves.clear();
    NotifyClipChanged();
}

// Only the callback is told here. The muscle clip and the cached range stay as they are.
void AnimationClip::FixQuaternionSigns()
{
    for (QuaternionCurve& rotation : m_RotationCurves)
        FixQuaternionSignsAndTangents(rotation.curve);
    CallClipChangedCallback(this);
}

void AnimationClip::AddEvent(const AnimationEvent& event)
{
    // Finds the first event that is not earlier than the new one, which keeps the list sorted by
    // time, as GetRange relies on. With events at 1, 2 and 2, a new one at 2 goes in at index 1,
    // ahead of its equals.
    auto before = std::find_if(m_Events.begin(), m_Events.end(),
                               [&](const AnimationEvent& stored) { return !(stored.time < event.time); });
    AnimationEvent& added = *m_Events.insert(before, event);
    added.stateSender = nullptr;
    NotifyUsers();
    InvalidateRange();
    CallClipChangedCallback(this);
}

// Returns the cached pair unless it holds the uncomputed marker. Otherwise it takes the union of
// the ranges of all valid curves, object reference curves and events.
std::pair<float, float> AnimationClip::GetRange()
{
    if (!(m_CachedRange.first == kNotComputed && m_CachedRange.second == -kNotComputed))
        return m_CachedRange;
    float start = kNotComputed;
    float stop = -kNotComputed;
    auto include = [&](float first, float last) {
        start = std::min(start, first);
        stop = std::max(stop, last);
    };
    for (const QuaternionCurve& curve : m_RotationCurves)
        if (curve.curve.IsValid())
            include(curve.curve.GetRange().first, curve.curve.GetRange().second);
    // The list holds pointers, so neither vector is copied for the loop.
    for (const Vector3Curves* curves : {&m_PositionCurves, &m_ScaleCurves})
        for (const Vector3Curve& curve : *curves)
            if (curve.curve.IsValid())
                include(curve.curve.GetRange().first, curve.curve.GetRange().second);
    for (const FloatCurve& curve : m_FloatCurves)
        if (curve.curve.IsValid())
            include(curve.curve.GetRange().first, curve.curve.GetRange().second);
    // An object reference key holds its value, so the last one is given one frame of duration. At
    // 60 samples per second, a last key at 2.0 extends the range to about 2.0167.
    for (const PPtrCurve& curve : m_PPtrCurves)
        if (!curve.curve.empty())
            include(curve.curve.front().time, curve.curve.back().time + 1.0f / m_SampleRate);
    if (!m_Events.empty())
        include(m_Events.front().time, m_Events.back().time);
    // A clip with nothing in it gets the range 0 to 1. This also keeps the marker out of the
    // cache, where it would cause a new computation on each call.
    if (start == kNotComputed && stop == -kNotComputed)
    {
        start = 0.0f;
        stop = 1.0f;
    }
    m_CachedRange = {start, stop};
    return m_CachedRange;
}

// With a muscle clip, a non-legacy clip answers stop minus start. Otherwise the answer is the end
// of the range, counted from time zero: keys from 1 to 3 give 3, not 2.
float AnimationClip::GetLength()
{
    if (m_AnimationType != kLegacy)
        if (const ClipMuscleConstant* muscle = GetMuscleClip())
            return muscle->m_StopTime - muscle->m_StartTime;
    return GetRange().second;
}

// Starts from zeroed statistics, so old contents of the argument do not add up. Without a muscle
// clip only the size is filled in.
void AnimationClip::GetStatistics(ClipStatistics& statistics) const
{
    statistics = ClipStatistics();
    statistics.muscleClipSize = m_MuscleClipSize;
    const ClipMuscleConstant* muscle = GetMuscleClip();
    if (muscle == nullptr)
        return;
    for (const GenericBinding& binding : m_ClipBindingConstant.genericBindings)
    {
        ++statistics.totalBindings;
        // Transform bindings are sorted out before the other tests. The attributes 1, 2 and 3 are
        // the numbers DeriveBindingsFromMuscleClip assigns to position, rotation and scale; any
        // other Transform attribute counts only in the total.
        if (binding.classID == ClassID(Transform))
        {
            if (binding.attribute == 1)
                ++statistics.positionBindings;
            else if (binding.attribute == 2)
                ++statistics.rotationBindings;
            else if (binding.attribute == 3)
                ++statistics.scaleBindings;
        }
        else if (binding.isPPtrCurve)
            ++statistics.pptrBindings;
        else if (binding.classID == ClassID(Animator) && binding.customType == 8)
            ++statistics.muscleBindings;
        else
            ++statistics.genericBindings;
    }
    if (const Clip* clip = muscle->m_Clip.Get())
    {
        statistics.constantCurves = clip->m_ConstantClip.data.count;
        statistics.denseCurves = clip->m_DenseClip.m_CurveCount;
        statistics.streamedCurves = clip->m_StreamedClip.curveCount;
    }
}

// Keeps an existing record, so a transfer reads into it or writes from it. If a new one cannot be
// allocated the pointer stays null, which TransferMuscleClip handles.
void AnimationClip::EnsureMuscleClip(size_t reserveBytes)
{
    if (m_MuscleClip != nullptr)
        return;
    m_MuscleClipMemory.Reserve(reserveBytes);
    m_MuscleClip = NewClipMuscleConstant(m_MuscleClipMemory);
}

// Rebuilds generic bindings from the value list inside the muscle clip. Consecutive components of
// one transform property collapse into one binding: three position values, four rotation values
// and one other value give three bindings, taken at indices 0, 3 and 7.
void AnimationClip::DeriveBindingsFromMuscleClip()
{
    const ClipMuscleConstant* muscle = GetMuscleClip();
    if (muscle == nullptr)
        return;
    const Clip* clip = muscle->m_Clip.Get();
    const ValueArrayConstant* values = clip ? clip->m_Binding.Get() : nullptr;
    if (values == nullptr)
        return;
    const uint32_t position = GetValueTypeID(kValuePositionX);
    const uint32_t rotation = GetValueTypeID(kValueQuaternionX);
    const uint32_t scale = GetValueTypeID(kValueScaleX);
    const uint32_t count = values->m_ValueArray.count;
    for (uint32_t i = 0; i < count;)
    {
        const ValueConstant& value = values->m_ValueArray[i];
        GenericBinding binding;
        uint32_t group = 1;
        if (value.m_TypeID == position || value.m_TypeID == rotation || value.m_TypeID == scale)
        {
            binding.path = value.m_ID;
            binding.classID = ClassID(Transform);
            binding.attribute = value.m_TypeID == position ? 1 : value.m_TypeID == rotation ? 2 : 3;
            group = value.m_TypeID == rotation ? 4 : 3;
        }
        else
        {
            // A value that is not a transform component is bound to the Animator, with its ID as
            // the attribute and no path.
            binding.path = 0;
            binding.attribute = value.m_ID;
            binding.classID = ClassID(Animator);
        }
        m_ClipBindingConstant.genericBindings.push_back(binding);
        // The step is clamped to the values left, so a group cut short at the end still stops at
        // count: a rotation at index 6 of 8 advances by 2, not 4.
        i += std::min(group, count - i);
    }
}

// Rotation curves occupy two stored fields, plain and compressed, and both are always transferred
// in the same order. m_Compressed decides which one carries the data, so Transfer must have
// handled it already.
template <class TransferFunction>
void AnimationClip::TransferRotationCurves(TransferFunction& transfer)
{
    if constexpr (TransferFunction::IsReading())
    {
        std::vector<CompressedAnimationCurve> compressed;
        if (m_Compressed)
        {
            // The plain list is read and thrown away. A sequential read has to consume it to reach
            // the compressed list behind it.
            QuaternionCurves dropped;
            transfer.Transfer(dropped, "m_RotationCurves", kMetaFlagHidden);
            // A safe read leaves a field alone when the stored data lacks it, so the marker
            // element survives and m_RotationCurves is not replaced by an empty result.
            if constexpr (TransferFunction::IsSafeBinaryRead())
            {
                compressed.resize(1);
                compressed[0].m_PreInfinity = kAbsentMarker;
            }
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kMetaFlagHidden);
            const bool absent = compressed.size() == 1 && compressed[0].m_PreInfinity == kAbsentMarker;
            if (!absent)
            {
                m_RotationCurves.clear();
                m_RotationCurves.resize(compressed.size());
                for (size_t i = 0; i < compressed.size(); ++i)
                    compressed[i].DecompressQuatCurve(m_RotationCurves[i]);
            }
        }
        else
        {
            transfer.Transfer(m_RotationCurves, "m_RotationCurves", kMetaFlagHidden);
            // Read only to move past the field; the contents are not used.
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kMetaFlagHidden);
        }
    }
    else if constexpr (TransferFunction::IsWriting())
    {
        if (m_Compressed)
        {
            bool warned = false;
            std::vector<CompressedAnimationCurve> compressed(m_RotationCurves.size());
            for (size_t i = 0; i < m_RotationCurves.size(); ++i)
            {
                const AnimationCurveQuat& curve = m_RotationCurves[i].curve;
                // Warns at most once per write, however many curves are affected. IsValid is
                // tested before the first key is fetched, and the small tolerance lets a time such
                // as -0.000001 pass as zero.
                if (!warned && curve.IsValid() && curve.GetKey(0).time < -0.00001f)
                {
                    warned = true;
                    ZARVO_LOG_WITH_MODE(Format("Animation Clip %s contains negative time keys. This may cause your "
                                               "animation to look wrong, as negative time keys are not supported in "
                                               "compressed animation clips!",
                                               GetName()),
                                        kLogModeLog, GetInstanceID());
                }
                compressed[i].CompressQuatCurve(m_RotationCurves[i]);
            }
            // An empty list stands in for the plain curves, so the stored layout is the same
            // whichever form is in use.
            QuaternionCurves none;
            transfer.Transfer(none, "m_RotationCurves", kMetaFlagHidden);
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kMetaFlagHidden);
        }
        else
        {
            std::vector<CompressedAnimationCurve> none;
            transfer.Transfer(m_RotationCurves, "m_RotationCurves", kMetaFlagHidden);
            transfer.Transfer(none, "m_CompressedRotationCurves", kMetaFlagHidden);
        }
    }
    else
    {
        // Passes that neither read nor write data still visit both fields, in the order used by
        // the other branches.
        std::vector<CompressedAnimationCurve> compressed;
        transfer.Transfer(m_RotationCurves, "m_RotationCurves", kMetaFlagHidden);
        transfer.Transfer(compressed, "m_CompressedRotationCurves", kMetaFlagHidden);
    }
}

template <class TransferFunction>
void AnimationClip::TransferMuscleClip(TransferFunction& transfer)
{
    void* const previous = transfer.GetUserData();
    // Nested transfers obtain their allocator through the user data, here the clip's arena. The
    // cast to the base class is made before the pointer loses its type, so taking it back as a
    // RuntimeAllocator gives the right address.
    transfer.SetUserData(static_cast<RuntimeAllocator*>(&m_MuscleClipMemory));
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
    {
        size_t reserve = m_MuscleClipSize;
        if constexpr (TransferFunction::IsReading())
        {
            // A damaged size must not reserve more than the object's data could fill.
            BlockCacheReader& cache = transfer.GetCache();
            const size_t end = cache.GetRangeEnd();
            // A sequential read is bounded by the bytes left after the current position, a safe
            // read by the object's whole range. A stored size of 1000000 with 4000 bytes left
            // reserves 4000, and an end at or before the start reserves nothing.
            const size_t from = TransferFunction::IsSafeBinaryRead() ? cache.GetRangeStart() : cache.GetPosition();
            reserve = std::min(reserve, end > from ? end - from : size_t(0));
        }
        EnsureMuscleClip(reserve);
        if (m_MuscleClip != nullptr)
            transfer.Transfer(*m_MuscleClip, "m_MuscleClip");
        else
        {
            // No memory for it: the stream still moves past the stored record.
            ClipMuscleConstant skipped;
            ChainedLinearAllocator scratch(kMuscleClipBlockSize);
            // The skipped record needs a working allocator for its nested data, so a temporary
            // arena takes the place of the clip's own.
            transfer.SetUserData(static_cast<RuntimeAllocator*>(&scratch));
            transfer.Transfer(skipped, "m_MuscleClip");
        }
    }
    else
    {
        // Describing and remapping see a default record: the muscle clip holds no references.
        ClipMuscleConstant described;
        transfer.Transfer(described, "m_MuscleClip");
    }
    // Restores the caller's user data on every path, so later fields do not see this arena, nor
    // the temporary one, which is already destroyed.
    transfer.SetUserData(previous);
}

// The order of these calls must not change without a matching change of the stored format.
// m_Compressed comes before the rotation curves and m_MuscleClipSize before the muscle clip,
// because those steps depend on the values just read.
template <class TransferFunction>
void AnimationClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    transfer.Transfer(m_AnimationType, "m_AnimationType");
    transfer.Transfer(m_Compressed, "m_Compressed", kMetaFlagClassBit4);
    transfer.Transfer(m_UseHighQualityCurve, "m_UseHighQualityCurve", kMetaFlagClassBit4);
    // Two single-byte flags precede this point, so the stream is brought back to its alignment
    // before the curve lists.
    transfer.Align();
    TransferRotationCurves(transfer);
    transfer.Transfer(m_PositionCurves, "m_PositionCurves", kMetaFlagHidden);
    transfer.Transfer(m_ScaleCurves, "m_ScaleCurves", kMetaFlagHidden);
    transfer.Transfer(m_FloatCurves, "m_FloatCurves", kMetaFlagHidden);
    transfer.Transfer(m_PPtrCurves, "m_PPtrCurves", kMetaFlagHidden);
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_Bounds, "m_Bounds");
    transfer.Transfer(m_MuscleClipSize, "m_MuscleClipSize");
    TransferMuscleClip(transfer);
    transfer.Transfer(m_ClipBindingConstant, "m_ClipBindingConstant");
    // Runs once both the muscle clip and the stored binding table have been read: it needs the
    // first, and the read of the second must not come after the derived entries.
    if constexpr (TransferFunction::IsSafeBinaryRead())
        DeriveBindingsFromMuscleClip();
    transfer.Transfer(m_Events, "m_Events", kMetaFlagHidden);
}
IMPLEMENT_OBJECT_SERIALIZE(AnimationClip)
// Levels for the other byte order are written by the data builder's tests.
template void AnimationClip::Transfer(StreamedBinaryWrite<true>&);
