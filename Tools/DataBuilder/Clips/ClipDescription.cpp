/*
 * Turns a JSON description of an animation clip into a clip object held by the data builder.
 * AddDescribedClip, installed as a hook, creates a scratch clip, lets BuildClip check the
 * description and fill the clip with legacy curves and events, then hands the result to the
 * builder. For generic and humanoid types MakeMuscleClip converts those legacy curves into a
 * muscle clip with bindings and clears them, so whatever edits the curves has to run before it.
 * The helpers return false and put a message in an optional error string; a failure can leave the
 * clip half filled, and the scratch object then disposes of it.
 */
#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MuscleCurveTable.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Tools/DataBuilder/Clips/HumanGoalCurves.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Returns false so that a check can end with "return Fail(...)". Functions that return a pointer
// use it with a comma instead, as in "return Fail(...), nullptr". The error pointer may be null,
// and then the message is dropped.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = "clip: " + message;
    return false;
}

// Rejects a misspelled or unsupported key instead of ignoring it. An empty message from
// UnknownKeyMessage means that all keys are known.
bool OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& what, std::string* error)
{
    const std::string message = UnknownKeyMessage(object, keys, what);
    return message.empty() || Fail(error, message);
}

// Reads a JSON number as a float and leaves out untouched when it fails. The largest float is
// about 3.4e38, so the 3.0e38 bound keeps the narrowing cast in range: 1e300 is finite as a double
// but is refused here.
bool GetFinite(const json& value, float& out)
{
    if (!value.is_number())
        return false;
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > 3.0e38)
        return false;
    out = static_cast<float>(number);
    return true;
}

// A live object the builder works on and throws away however the description ends.
template <class T>
struct ScratchObject
{
    // Creates the object through the class registry by ID. The pointer stays null when that yields
    // nothing, so callers test it before use.
    explicit ScratchObject(MemoryLabel label)
        : object(static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, label, kCreateObjectDefault)))
    {
        if (object)
            object->Reset();
    }
    // Runs on each return path of the owner, so early error returns need no cleanup of their own.
    ~ScratchObject()
    {
        if (object)
            DestroyOneObject(object);
    }
    // A copy would hold the same pointer and destroy the object a second time.
    ScratchObject(const ScratchObject&) = delete;
    ScratchObject& operator=(const ScratchObject&) = delete;
    // Owned by this struct. Code that needs the object later must take its contents before the
    // scope ends.
    T* object;
};

// "keys": [[time, value], [time, value, inSlope, outSlope], ...]; keys
// without slopes get smooth tangents once every key is in.
bool ParseKeys(const json& keys, AnimationCurve& curve, const std::string& what, std::string* error)
{
    // Built up front because several of the checks below report the same expected format.
    const std::string wanted = what + ": \"keys\" is an array of [time, value] or [time, value, inSlope, outSlope]";
    if (!keys.is_array() || keys.empty())
        return Fail(error, wanted + ", with at least one key");
    // Times of the keys given without slopes. Times are kept rather than indices, since a key
    // added later may shift the positions of earlier ones.
    std::vector<float> smooth;
    for (const json& entry : keys)
    {
        // Three numbers are refused too: a key gives both slopes or neither.
        if (!entry.is_array() || (entry.size() != 2 && entry.size() != 4))
            return Fail(error, wanted);
        // A two-number key enters the curve with zero slopes, which the loop at the end replaces.
        float numbers[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < entry.size(); ++i)
            if (!GetFinite(entry[i], numbers[i]))
                return Fail(error, wanted + " (finite numbers), not " + entry.dump());
        // A negative result is reported as a duplicate time. Times are compared as floats, so two
        // different JSON numbers can collide: 16777216 and 16777217 both become 16777216.
        if (curve.AddKey(Keyframe(numbers[0], numbers[1], numbers[2], numbers[3])) < 0)
            return Fail(error, what + ": two keys at time " + entry[0].dump());
        if (entry.size() == 2)
            smooth.push_back(numbers[0]);
    }
    // Automatic tangents depend on the neighbouring keys, so they are computed after the whole
    // array is read. The exact float comparison works because the saved time is the same converted
    // value that went into the key.
    for (float time : smooth)
        for (int i = 0; i < curve.GetKeyCount(); ++i)
            if (curve.GetKey(i).time == time)
                ComputeAutoTangents(curve, i, 0.0f);
    return true;
}

// Accepts the wrap modes 0, 1, 2, 4 and 8. The range check alone would let 3, 5, 6 and 7 through,
// hence the list after it. On failure out keeps its value.
bool GetWrapMode(const json& value, int& out)
{
    int64_t mode = 0;
    if (!GetJsonInteger(value, 0, 8, mode) || (mode != 0 && mode != 1 && mode != 2 && mode != 4 && mode != 8))
        return false;
    out = static_cast<int>(mode);
    return true;
}

// The clip refuses what a script may not set with a logged error; a
// description says so instead.
bool CheckTransformProperty(int classID, const std::string& property, const std::string& what, std::string* error)
{
    // One checked property: its stored and script spellings, the letters its last character may
    // be, and whether the check also covers RectTransform.
    struct Kind
    {
        const char* stored;
        const char* script;
        const char* components;
        bool rectTransform;
    };
    // Position is not checked for RectTransform, while rotation and scale are checked for both
    // classes.
    const Kind kinds[] = {{"m_LocalRotation", "localRotation", "xyzw", true},
                          {"m_LocalPosition", "localPosition", "xyz", false},
                          {"m_LocalScale", "localScale", "xyz", true}};
    for (const Kind& kind : kinds)
    {
        // Curves of other classes match no row, so their property names go through to the clip
        // unchecked.
        const bool applies = classID == ClassID(Transform) || (kind.rectTransform && classID == ClassID(RectTransform));
        // A view lets rfind with position 0 serve as a prefix test: it looks for the name at the
        // very start and nowhere else.
        const std::string_view text(property);
        if (!applies || (text.rfind(kind.stored, 0) != 0 && text.rfind(kind.script, 0) != 0))
            continue;
        // Just the last character is compared. For a Transform, "localPosition.w" fails because w
        // is not in "xyz", while "localRotation.w" passes.
        if (property.empty() || std::string_view(kind.components).find(property.back()) == std::string_view::npos)
            return Fail(error, what + ": \"" + property + "\" names no component (its last letter is one of " +
                                   kind.components + ")");
        return true;
    }
    return true;
}

// Checks one entry of "curves" and adds it to the clip with SetCurve. The index serves the error
// messages. Nothing is added unless the entire entry is valid, but entries added earlier stay in
// the clip.
bool AddCurve(AnimationClip& clip, const json& entry, size_t index, std::string* error)
{
    const std::string what = "curve " + std::to_string(index);
    if (!entry.is_object())
        return Fail(error, what + " is a JSON object");
    if (!OnlyKeys(entry, {"path", "class", "property", "keys", "preWrapMode", "postWrapMode"}, what, error))
        return false;
    if (entry.contains("path") && !entry["path"].is_string())
        return Fail(error, what + ": \"path\" is a string");
    if (!entry.contains("property") || !entry["property"].is_string() || entry["property"].get<std::string>().empty())
        return Fail(error, what + ": \"property\" (such as \"localPosition.x\") is missing");
    if (!entry.contains("class"))
        return Fail(error, what + ": \"class\" (a component class name or ID) is missing");
    // Stays -1 when the class is neither a known name nor an integer from 0 up, and the class
    // check below then refuses it.
    int classID = -1;
    const json& classValue = entry["class"];
    if (classValue.is_string())
        classID = ClassRegistry::FindClassID(classValue.get<std::string>().c_str());
    else
    {
        int64_t number = 0;
        if (GetJsonInteger(classValue, 0, INT32_MAX, number))
            classID = static_cast<int>(number);
    }
    // Curves of scripts need a script reference that a live clip cannot make in the builder.
    // Stored clips also drive a game object's active flag and its renderer's materials.
    const bool componentClass = classID >= 0 && ClassRegistry::IsDerivedFrom(classID, ClassID(Component)) &&
                                classID != ClassID(MonoBehaviour);
    // GameObject and Material are let in by ID because they do not pass the component test above.
    if (!componentClass && classID != ClassID(GameObject) && classID != ClassID(Material))
        return Fail(error, what + ": " + classValue.dump() + " is no engine component class, GameObject or Material");
    // A missing path becomes the empty string. The type was checked above, since value() throws
    // when the stored JSON has another type.
    const std::string path = entry.value("path", std::string());
    const std::string property = entry["property"].get<std::string>();
    // Done before SetCurve, so that a bad transform property gives a message in error and not just
    // a log entry.
    if (!CheckTransformProperty(classID, property, what, error))
        return false;
    AnimationCurve curve;
    // Two failures share this line. When "keys" exists, ParseKeys has already written a precise
    // message, so false is returned without overwriting it.
    if (!entry.contains("keys") || !ParseKeys(entry["keys"], curve, what, error))
        return entry.contains("keys") ? false : Fail(error, what + ": \"keys\" is missing");
    for (const char* key : {"preWrapMode", "postWrapMode"})
    {
        if (!entry.contains(key))
            continue;
        int mode = 0;
        if (!GetWrapMode(entry[key], mode))
            return Fail(error, what + ": \"" + key + "\" is a wrap mode (0, 1, 2, 4 or 8)");
        // Tells the two keys apart by their second letter: 'r' in "preWrapMode", 'o' in
        // "postWrapMode". Adding another key to this loop would need a different test.
        if (key[1] == 'r')
            curve.SetPreInfinity(mode);
        else
            curve.SetPostInfinity(mode);
    }
    // The script reference is null, in keeping with MonoBehaviour being refused above.
    clip.SetCurve(path, classID, PPtr<MonoScript>(), property, &curve);
    return true;
}

// Checks one entry of "events" and adds it to the clip. Time and function name are required; the
// other fields keep the defaults of AnimationEvent when they are absent.
bool AddEventEntry(AnimationClip& clip, const json& entry, size_t index, std::string* error)
{
    const std::string what = "event " + std::to_string(index);
    if (!entry.is_object())
        return Fail(error, what + " is a JSON object");
    if (!OnlyKeys(entry, {"time", "functionName", "data", "floatParameter", "intParameter", "messageOptions"}, what,
                  error))
        return false;
    AnimationEvent event;
    if (!entry.contains("time") || !GetFinite(entry["time"], event.time))
        return Fail(error, what + ": \"time\" (seconds) is missing or not a finite number");
    if (!entry.contains("functionName") || !entry["functionName"].is_string())
        return Fail(error, what + ": \"functionName\" (a string) is missing");
    event.functionName = entry["functionName"].get<std::string>().c_str();
    if (entry.contains("data"))
    {
        if (!entry["data"].is_string())
            return Fail(error, what + ": \"data\" is a string");
        event.data = entry["data"].get<std::string>().c_str();
    }
    if (entry.contains("floatParameter") && !GetFinite(entry["floatParameter"], event.floatParameter))
        return Fail(error, what + ": \"floatParameter\" is a finite number");
    // Shared by the two integer fields below. GetJsonInteger checks the range before the cast to
    // int, so the cast loses nothing.
    int64_t number = 0;
    if (entry.contains("intParameter"))
    {
        if (!GetJsonInteger(entry["intParameter"], INT32_MIN, INT32_MAX, number))
            return Fail(error, what + ": \"intParameter\" is a 32-bit integer");
        event.intParameter = static_cast<int>(number);
    }
    if (entry.contains("messageOptions"))
    {
        if (!GetJsonInteger(entry["messageOptions"], 0, 1, number))
            return Fail(error, what + ": \"messageOptions\" is 0 (require a receiver) or 1 (don't)");
        event.messageOptions = static_cast<int>(number);
    }
    clip.AddEvent(event);
    return true;
}

// ---- Generic clips: the clip's curves become a muscle clip.

// One animated float of a generic clip: its keys, and the binding it belongs to.
struct ComponentCurve
{
    std::vector<Keyframe> keys;
    bool constant = false;  // every key equal and flat
};

// One binding with its floats: three for a position or scale, four for a rotation, one for a float
// curve. They are stored next to each other, so the constant flag is decided for the binding as a
// whole.
struct BindingCurves
{
    GenericBinding binding;
    std::vector<ComponentCurve> components;
    bool constant = false;  // every component constant
};

// Turns a curve of vectors or quaternions into separate float curves. Each component gets a key at
// each time of the source, so a position curve with 5 keys gives 3 curves of 5 keys.
template <class Value>
std::vector<ComponentCurve> SplitComponents(const AnimationCurveTpl<Value>& curve, int components)
{
    std::vector<ComponentCurve> split(components);
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        const KeyframeTpl<Value>& key = curve.GetKey(i);
        for (int c = 0; c < components; ++c)
            split[c].keys.push_back(Keyframe(key.time, key.value[c], key.inSlope[c], key.outSlope[c]));
    }
    return split;
}

// Equal values are not enough. Two keys of value 1 with slopes of 2 and -2 describe a bump between
// them, so the slopes must be zero as well. An empty list counts as constant; MakeMuscleClip
// refuses those before it asks.
bool IsConstant(const std::vector<Keyframe>& keys)
{
    for (const Keyframe& key : keys)
        if (key.value != keys.front().value || key.inSlope != 0 || key.outSlope != 0)
            return false;
    return true;
}

// Stores the bits of the float, not its converted value, because the stream mixes floats and
// integers in one array of 32-bit words. memcpy does this without breaking aliasing rules.
void PushWord(std::vector<uint32_t>& words, float value)
{
    uint32_t word;
    std::memcpy(&word, &value, 4);
    words.push_back(word);
}

// The cubic (highest power first) from key a to key b; a stepped or final key holds its value.
void SegmentCoefficients(const Keyframe& a, const Keyframe* b, float out[4])
{
    // Starts as a constant cubic, so the early returns below leave a curve that holds the value of
    // a.
    out[0] = out[1] = out[2] = 0;
    out[3] = a.value;
    if (b == nullptr)
        return;
    const float dt = b->time - a.time;
    const float m0 = a.outSlope, m1 = b->inSlope;
    // An infinite slope on either side marks a step. The negated comparison also catches a NaN
    // time difference, and it keeps dt from being zero in the divisions below.
    if (!(dt > 0) || !std::isfinite(m0) || !std::isfinite(m1))
        return;
    const float delta = (b->value - a.value) / dt;
    out[0] = (m0 + m1 - 2 * delta) / (dt * dt);
    out[1] = (3 * delta - 2 * m0 - m1) / dt;
    out[2] = m0;
}

// Frames of (time, keys of curve index and cubic) for the curves, from start, ended at +infinity.
std::vector<uint32_t> StreamWords(const std::vector<const ComponentCurve*>& curves, float start)
{
    // Ordered by time, so walking the map gives the frames in playing order. Keys of different
    // curves share a frame when their times are exactly equal, and within a frame they lie in
    // order of curve index.
    std::map<float, std::vector<std::pair<uint32_t, std::array<float, 4>>>> frames;
    for (uint32_t index = 0; index < curves.size(); ++index)
    {
        // Must not be empty, as front() is read next. MakeMuscleClip refuses empty curves before
        // it gets here.
        const std::vector<Keyframe>& keys = curves[index]->keys;
        std::array<float, 4> c;
        // Before its first key a curve holds the first value.
        if (keys.front().time > start)
        {
            SegmentCoefficients(keys.front(), nullptr, c.data());
            frames[start].push_back({index, c});
        }
        for (size_t k = 0; k < keys.size(); ++k)
        {
            // The last key has no successor and gets a null pointer, which makes its cubic a
            // constant.
            SegmentCoefficients(keys[k], k + 1 < keys.size() ? &keys[k + 1] : nullptr, c.data());
            frames[keys[k].time].push_back({index, c});
        }
    }
    std::vector<uint32_t> words;
    for (const auto& [time, frameKeys] : frames)
    {
        // A frame is its time, its key count, then five words for each key: the curve index and
        // four coefficients. One curve with keys at 0 and 1 takes two frames of 7 words plus the 2
        // closing words, 16 in all.
        PushWord(words, time);
        words.push_back(static_cast<uint32_t>(frameKeys.size()));
        for (const auto& [index, c] : frameKeys)
        {
            words.push_back(index);
            for (float value : c)
                PushWord(words, value);
        }
    }
    // The closing frame has no keys. Its infinite time lies after the time of any real frame.
    PushWord(words, std::numeric_limits<float>::infinity());
    words.push_back(0);
    return words;
}

// Copies values into an array allocated from the clip's own memory. Returns false when the
// allocation fails, and the array is then not written.
template <class T>
bool FillArray(ChainedLinearAllocator& memory, RelocatableArray<T>& array, const std::vector<T>& values)
{
    if (!array.Allocate(memory, values.size()))
        return false;
    std::copy(values.begin(), values.end(), array.begin());
    return true;
}

// Rebuilds a curve from the keys to evaluate it, so the engine's own interpolation applies. The
// wrap modes are those of a new curve, since a component carries just its keys.
float ValueAt(const ComponentCurve& component, float time)
{
    AnimationCurve curve;
    for (const Keyframe& key : component.keys)
        curve.AddKey(key);
    return curve.Evaluate(time);
}

// A humanoid clip's index array from its curves' places (varying first, as
// stored), each curve's value at the start and stop, and the transforms and
// delta pose the animator reads, from the pose the engine makes of them.
bool MapHumanCurves(ClipMuscleConstant& muscle, ChainedLinearAllocator& memory, const std::vector<BindingCurves>& bindings,
                    float start, float stop)
{
    // Grows by one for each binding, so its size before the push is the place of the current
    // curve.
    std::vector<ValueDelta> deltas;
    std::vector<float> atStart, atStop;
    for (const BindingCurves& entry : bindings)
    {
        // Cannot be negative here: MakeMuscleClip has refused humanoid curves that are not in the
        // table.
        const int32_t index = FindMuscleCurveIndex(entry.binding.attribute);
        muscle.m_IndexArray[index] = static_cast<int32_t>(deltas.size());
        // A humanoid binding has a single component, so the place of the binding is also the place
        // of the curve. Because the bindings were sorted with varying ones first, this matches the
        // order in which the values are stored.
        const ComponentCurve& component = entry.components.front();
        deltas.push_back(ValueDelta{ValueAt(component, start), ValueAt(component, stop)});
        atStart.push_back(deltas.back().m_Start);
        atStop.push_back(deltas.back().m_Stop);
    }
    if (!FillArray(memory, muscle.m_ValueArrayDelta, deltas))
        return false;
    // CurvesToHumanPose is given the muscle constant, so its index array has to be complete before
    // these calls.
    HumanPose first, last;
    HumanPoseInit(first);
    HumanPoseInit(last);
    const uint32_t count = static_cast<uint32_t>(deltas.size());
    CurvesToHumanPose(muscle, atStart.data(), count, first);
    CurvesToHumanPose(muscle, atStop.data(), count, last);
    HumanPoseInit(muscle.m_DeltaPose);
    HumanPoseSub(muscle.m_DeltaPose, last, first);
    muscle.m_StartX = first.m_RootX;
    muscle.m_LeftFootStartX = first.m_GoalArray[0].m_X;
    muscle.m_RightFootStartX = first.m_GoalArray[1].m_X;
    // The motion transforms: the motion curves', else the root's.
    bool motion = false;
    // A single mapped motion curve is enough to choose the motion set. The root curves are then
    // ignored, even for lanes the motion set lacks.
    for (int32_t i = 0; i < 7; ++i)
        motion = motion || muscle.m_IndexArray[kMuscleCurveMotionFirst + i] >= 0;
    auto transformAt = [&](const std::vector<float>& values) {
        // Three position lanes and four rotation lanes. An unmapped lane keeps its default, which
        // together mean the origin without rotation.
        float lanes[7] = {0, 0, 0, 0, 0, 0, 1};
        for (int32_t i = 0; i < 7; ++i)
            if (const int32_t k = muscle.m_IndexArray[(motion ? kMuscleCurveMotionFirst : kMuscleCurveRootFirst) + i];
                k >= 0)
                lanes[i] = values[static_cast<size_t>(k)];
        xform x;
        x.t = float4{lanes[0], lanes[1], lanes[2], 0};
        // Interpolated quaternion components need not have length 1, so they are normalized: 0, 0,
        // 0, 2 becomes 0, 0, 0, 1. When all four are zero the division is skipped and the rotation
        // stays as xform constructs it.
        const float length = std::sqrt(lanes[3] * lanes[3] + lanes[4] * lanes[4] + lanes[5] * lanes[5] + lanes[6] * lanes[6]);
        if (length > 0)
            x.q = float4{lanes[3] / length, lanes[4] / length, lanes[5] / length, lanes[6] / length};
        return x;
    };
    muscle.m_MotionStartX = transformAt(atStart);
    muscle.m_MotionStopX = transformAt(atStop);
    return true;
}

// A humanoid clip's curves are the muscle curves on the Animator, by name.
constexpr int kAnimatorClassID = 95;
// Marks a binding as a muscle curve. Humanoid curves and the copied motion curves get it; other
// float curves of a generic clip do not.
constexpr uint8_t kMuscleCustomType = 8;

// The legacy curves of the clip turn into its muscle clip and bindings: varying
// curves streamed (or dense at sampleRate), constant ones (every key equal and
// flat) as constants; the legacy curves go. A humanoid clip's curves are
// muscle curves; the clip's index array maps them. A generic clip may carry
// the seven motion curves of its root-motion bone (below).
// The seven motion curves ("MotionT.x" ... "MotionQ.w") copied from a bone's
// own position and rotation curves (a missing one holds the bone at the
// origin, unturned): the root motion a generic avatar reads of its
// root-motion bone when the bone hangs right below the root.
const char* const kMotionCurveNames[7] = {"MotionT.x", "MotionT.y", "MotionT.z", "MotionQ.x",
                                          "MotionQ.y", "MotionQ.z", "MotionQ.w"};

// Which of the seven motion curves the binding is, -1 for none.
int MotionCurveIndex(const GenericBinding& binding)
{
    // Type and class are tested before the hash, so an ordinary float curve that happens to be
    // called "MotionT.x" in a generic clip is not taken for root motion.
    if (binding.customType != kMuscleCustomType || binding.classID != kAnimatorClassID)
        return -1;
    for (int i = 0; i < 7; ++i)
        if (binding.attribute == ComputeCRC32String(kMotionCurveNames[i]))
            return i;
    return -1;
}

// Appends seven bindings of one component each, so a constant lane can be stored as a constant
// while another one varies. The bone's own transform bindings are already in the list and stay
// there.
bool AddMotionCurves(AnimationClip& clip, const std::string& bone, std::vector<BindingCurves>& bindings,
                     std::string* error)
{
    const Vector3Curve* position = nullptr;
    const QuaternionCurve* rotation = nullptr;
    for (const Vector3Curve& curve : clip.GetPositionCurves())
        if (curve.path == bone.c_str())
            position = &curve;
    for (const QuaternionCurve& curve : clip.GetRotationCurves())
        if (curve.path == bone.c_str())
            rotation = &curve;
    // Having one of the two curves is enough. With neither, the path is most likely mistyped, and
    // it is reported rather than giving a clip without motion.
    if (position == nullptr && rotation == nullptr)
        return Fail(error, "\"rootMotionBone\" names no bone the clip moves: " + bone);
    std::vector<ComponentCurve> components;
    std::vector<ComponentCurve> t = position ? SplitComponents(position->curve, 3) : std::vector<ComponentCurve>(3);
    std::vector<ComponentCurve> q = rotation ? SplitComponents(rotation->curve, 4) : std::vector<ComponentCurve>(4);
    // MakeMuscleClip refuses a component without keys, so a missing curve gets one flat key for
    // each lane.
    for (int i = 0; i < 3; ++i)
        if (t[i].keys.empty())
            t[i].keys.push_back(Keyframe(0, 0, 0, 0));
    // Lane 3 is w, and a value of 1 there with zeros elsewhere is the identity rotation.
    for (int i = 0; i < 4; ++i)
        if (q[i].keys.empty())
            q[i].keys.push_back(Keyframe(0, i == 3 ? 1.0f : 0.0f, 0, 0));
    for (int i = 0; i < 7; ++i)
    {
        BindingCurves entry;
        entry.binding.path = 0;
        entry.binding.attribute = ComputeCRC32String(kMotionCurveNames[i]);
        entry.binding.classID = static_cast<uint16_t>(kAnimatorClassID);
        entry.binding.customType = kMuscleCustomType;
        entry.components.push_back(i < 3 ? t[i] : q[i - 3]);
        bindings.push_back(std::move(entry));
    }
    return true;
}

// Works in stages: collect bindings from the legacy curves, find the time range, sort varying
// before constant, write the arrays into the clip's memory, then clear the legacy curves. The
// bindings hold copies of the keys, so clearing the source at the end does not affect them.
bool MakeMuscleClip(AnimationClip& clip, float sampleRate, bool loop, bool humanoid, const std::string& motionBone,
                    std::string* error)
{
    std::vector<BindingCurves> bindings;
    // A transform binding stores a channel number as its attribute: 1 for position, 2 for
    // rotation, 3 for scale. Float curves store a hash of their property name there instead.
    auto transform = [&](const EngineString& path, uint32_t channel, std::vector<ComponentCurve> components) {
        BindingCurves entry;
        entry.binding.path = ComputeCRC32String(path.c_str());
        entry.binding.attribute = channel;
        entry.binding.classID = static_cast<uint16_t>(ClassID(Transform));
        entry.components = std::move(components);
        bindings.push_back(std::move(entry));
    };
    for (const Vector3Curve& curve : clip.GetPositionCurves())
        transform(curve.path, 1, SplitComponents(curve.curve, 3));
    for (const QuaternionCurve& curve : clip.GetRotationCurves())
        transform(curve.path, 2, SplitComponents(curve.curve, 4));
    for (const Vector3Curve& curve : clip.GetScaleCurves())
        transform(curve.path, 3, SplitComponents(curve.curve, 3));
    // Has to come before the float curves are collected: up to here the list holds transform
    // bindings alone, so a non-empty list means the description moved a transform.
    if (humanoid && (!bindings.empty()))
        return Fail(error, "a humanoid clip moves no transforms: its curves are muscle curves on the Animator");
    // Needed before FindMuscleCurveIndex is called in the loop below.
    if (humanoid)
        InitializeMuscleCurveTable();
    for (FloatCurve& curve : clip.GetFloatCurves())
    {
        BindingCurves entry;
        entry.binding.path = ComputeCRC32String(curve.path.c_str());
        entry.binding.attribute = ComputeCRC32String(curve.attribute.c_str());
        entry.binding.classID = static_cast<uint16_t>(curve.classID);
        if (humanoid)
        {
            // A muscle curve has to sit on the Animator itself, with an empty path, and its name
            // has to be in the table. This check is what lets MapHumanCurves use the index without
            // testing it.
            if (curve.classID != kAnimatorClassID || !curve.path.empty() ||
                FindMuscleCurveIndex(entry.binding.attribute) < 0)
                return Fail(error, std::string("a humanoid clip's curves are muscle curves on the Animator "
                                               "(\"RootT.y\", \"Left Upper Leg Front-Back\" ...): \"") +
                                       curve.attribute.c_str() + "\" is none");
            entry.binding.customType = kMuscleCustomType;
        }
        entry.components.resize(1);
        for (int i = 0; i < curve.curve.GetKeyCount(); ++i)
            entry.components[0].keys.push_back(curve.curve.GetKey(i));
        bindings.push_back(std::move(entry));
    }
    if (!clip.GetPPtrCurves().empty())
        return Fail(error, "a generic clip holds no object-reference curves");
    if (!motionBone.empty() && !AddMotionCurves(clip, motionBone, bindings, error))
        return false;

    // Reversed infinities, so that the first curve seen sets both ends. Reading the first and last
    // key suffices because keys are in time order.
    float start = std::numeric_limits<float>::infinity(), stop = -start;
    for (BindingCurves& entry : bindings)
    {
        entry.constant = true;
        for (ComponentCurve& component : entry.components)
        {
            // Later steps read the first and last key without a test, so an empty curve must stop
            // here.
            if (component.keys.empty())
                return Fail(error, "a generic clip's curve has no keys");
            component.constant = IsConstant(component.keys);
            entry.constant = entry.constant && component.constant;
            start = std::min(start, component.keys.front().time);
            stop = std::max(stop, component.keys.back().time);
        }
    }
    // Without curves the infinities would end up in the stored start and stop times.
    if (bindings.empty())
        start = stop = 0;

    // Varying bindings first, then the constant ones: a binding's curves stay together.
    std::stable_partition(bindings.begin(), bindings.end(), [](const BindingCurves& b) { return !b.constant; });
    // Holds pointers into bindings. From here on that vector must not grow or be reordered.
    std::vector<const ComponentCurve*> varying;
    std::vector<float> constants;
    AnimationClipBindingConstant& stored = clip.GetBindingConstant();
    stored.genericBindings.clear();
    stored.pptrCurveMapping.clear();
    // Motion curves by position: varying ones first, then the constants after them.
    std::vector<std::pair<bool, uint32_t>> motionCurves(motionBone.empty() ? 0 : 7);
    // Writes the binding list and sorts the values into their two groups in one pass, so both keep
    // the same order.
    for (const BindingCurves& entry : bindings)
    {
        stored.genericBindings.push_back(entry.binding);
        const int motion = MotionCurveIndex(entry.binding);
        for (const ComponentCurve& component : entry.components)
        {
            // Remembers the group and the place within it, as the number of varying curves is not
            // known until the loop ends. A humanoid clip may also contain motion curves, but
            // motionCurves is empty then and the size test skips them.
            if (motion >= 0 && static_cast<size_t>(motion) < motionCurves.size())
                motionCurves[static_cast<size_t>(motion)] = {
                    entry.constant, static_cast<uint32_t>(entry.constant ? constants.size() : varying.size())};
            // Goes by the flag of the binding, not of the component. A position that moves in x
            // alone has three varying curves, including the flat y and z.
            if (entry.constant)
                constants.push_back(component.keys.front().value);
            else
                varying.push_back(&component);
        }
    }

    // The muscle clip lives in the clip's own allocator, so whatever was stored there before is
    // released first.
    ChainedLinearAllocator& memory = clip.GetMuscleClipMemory();
    memory.FreeAll();
    ClipMuscleConstant* muscle = NewClipMuscleConstant(memory);
    Clip* curves = muscle ? AllocateRelocatableElements<Clip>(memory, 1) : nullptr;
    if (curves == nullptr)
        return Fail(error, "no memory for the muscle clip");
    InitializeRelocatableElement(*curves);
    muscle->m_Clip.Set(curves);
    muscle->m_StartTime = start;
    muscle->m_StopTime = stop;
    muscle->m_LoopTime = loop;
    // Constants follow the varying curves in the value order, so their places are shifted. With 10
    // varying curves, a motion lane that is constant number 2 gets index 12.
    for (size_t i = 0; i < motionCurves.size() && i < 7; ++i)
        muscle->m_IndexArray[i] = static_cast<int32_t>(motionCurves[i].first ? varying.size() + motionCurves[i].second
                                                                              : motionCurves[i].second);
    if (!motionCurves.empty())
    {
        // The motion at the clip's start and stop, from the same seven curves.
        auto motionAt = [&](float time) {
            float lanes[7] = {0, 0, 0, 0, 0, 0, 1};
            for (const BindingCurves& entry : bindings)
                if (const int m = MotionCurveIndex(entry.binding); m >= 0)
                    lanes[m] = ValueAt(entry.components[0], time);
            xform x;
            x.t = float4{lanes[0], lanes[1], lanes[2], 0};
            // Normalized for the same reason as in MapHumanCurves; a zero rotation falls back to
            // the identity here.
            const float length = std::sqrt(lanes[3] * lanes[3] + lanes[4] * lanes[4] + lanes[5] * lanes[5] +
                                           lanes[6] * lanes[6]);
            x.q = length > 0 ? float4{lanes[3] / length, lanes[4] / length, lanes[5] / length, lanes[6] / length}
                             : float4{0, 0, 0, 1};
            return x;
        };
        muscle->m_MotionStartX = motionAt(start);
        muscle->m_MotionStopX = motionAt(stop);
    }
    bool filled = FillArray(memory, curves->m_ConstantClip.data, constants);
    // A positive sample rate selects the dense form for all varying curves; otherwise they are
    // streamed. Constants are stored the same way in both cases.
    if (sampleRate > 0)
    {
        DenseClip& dense = curves->m_DenseClip;
        dense.m_SampleRate = sampleRate;
        dense.m_BeginTime = start;
        // Rounding up and adding one puts the last frame at or after the stop time. From 0 to 1
        // second at 30 frames a second this gives 31 frames; a stop at 1.01 gives 32.
        dense.m_FrameCount = static_cast<int32_t>(std::ceil((stop - start) * sampleRate)) + 1;
        dense.m_CurveCount = static_cast<uint32_t>(varying.size());
        std::vector<float> samples;
        // Frame by frame, with one value for each varying curve inside a frame. The value of curve
        // c in frame f is therefore at f * m_CurveCount + c.
        for (int32_t frame = 0; frame < dense.m_FrameCount; ++frame)
            for (const ComponentCurve* component : varying)
            {
                AnimationCurve curve;
                for (const Keyframe& key : component->keys)
                    curve.AddKey(key);
                samples.push_back(curve.Evaluate(start + frame / sampleRate));
            }
        filled = filled && FillArray(memory, dense.m_SampleArray, samples);
    }
    else if (!varying.empty())
    {
        curves->m_StreamedClip.curveCount = static_cast<uint32_t>(varying.size());
        filled = filled && FillArray(memory, curves->m_StreamedClip.data, StreamWords(varying, start));
    }
    // Comes after the sort, because the index array is filled from the order of the bindings. The
    // && skips it when an earlier allocation has failed.
    if (humanoid)
        filled = filled && MapHumanCurves(*muscle, memory, bindings, start, stop);
    if (!filled)
        return Fail(error, "no memory for the muscle clip");
    // The muscle clip now carries this data, and the type set below tells the clip apart from a
    // legacy one.
    clip.GetPositionCurves().clear();
    clip.GetRotationCurves().clear();
    clip.GetScaleCurves().clear();
    clip.GetFloatCurves().clear();
    clip.SetAnimationType(humanoid ? AnimationClip::kHumanoid : AnimationClip::kGeneric);
    // The stored size reserves the clip's first block when it is read: what the data takes, and the record.
    const size_t size = sizeof(ClipMuscleConstant) + sizeof(Clip) + 4 * curves->m_StreamedClip.data.count +
                        4 * curves->m_DenseClip.m_SampleArray.count + 4 * constants.size() +
                        sizeof(ValueDelta) * muscle->m_ValueArrayDelta.count + 64;
    clip.SetMuscleClip(muscle, static_cast<unsigned>(size));
    return true;
}

// Checks the options against the clip type first, then fills the clip. An option that does not
// apply to the type is an error rather than being ignored. For a legacy clip the work ends once
// the curves, events and common settings are in.
bool BuildClip(AnimationClip& clip, const json& description, const Avatar* avatar, std::string* error)
{
    if (!description.is_object())
        return Fail(error, "a clip is described by a JSON object");
    if (!OnlyKeys(description,
                  {"curves", "events", "frameRate", "wrapMode", "compressed", "ensureQuaternionContinuity", "type",
                   "sampleRate", "loop", "loopBlend", "loopBlendOrientation", "loopBlendPositionY",
                   "loopBlendPositionXZ", "keepOriginalOrientation", "keepOriginalPositionY", "keepOriginalPositionXZ",
                   "heightFromFeet", "mirror", "level", "orientationOffsetY", "rootMotionBone", "avatar"},
                  "a clip", error))
        return false;
    // Kept as JSON so that a type which is not a string compares unequal to all three names and
    // gets the normal error, instead of an exception from a conversion.
    const json type = description.value("type", json("legacy"));
    if (type != "legacy" && type != "generic" && type != "humanoid")
        return Fail(error, "\"type\" is \"legacy\", \"generic\" or \"humanoid\"");
    const bool humanoid = type == "humanoid";
    // From here on generic means "gets a muscle clip" and is true for humanoid clips as well.
    // Checks meant for generic clips alone compare type itself.
    const bool generic = type == "generic" || humanoid;
    float sampleRate = 0;
    // The order matters: GetFinite fills sampleRate before the range tests read it. Without the
    // key the rate stays 0, which MakeMuscleClip takes as a request for streamed curves.
    if (description.contains("sampleRate") &&
        (!generic || !GetFinite(description["sampleRate"], sampleRate) || sampleRate <= 0 || sampleRate > 1000))
        return Fail(error, "\"sampleRate\" (frames a second, up to 1000, for dense curves) is for generic and humanoid clips");
    if (description.contains("loop") && (!generic || !description["loop"].is_boolean()))
        return Fail(error, "\"loop\" (true or false) is for generic and humanoid clips");
    static const char* const kHumanFlags[] = {"loopBlend",           "loopBlendOrientation",    "loopBlendPositionY",
                                              "loopBlendPositionXZ", "keepOriginalOrientation", "keepOriginalPositionY",
                                              "keepOriginalPositionXZ", "heightFromFeet",       "mirror"};
    for (const char* key : kHumanFlags)
        if (description.contains(key) && (!humanoid || !description[key].is_boolean()))
            return Fail(error, std::string("\"") + key + "\" (true or false) is for humanoid clips");
    float level = 0, offsetY = 0;
    if (description.contains("level") && (!humanoid || !GetFinite(description["level"], level)))
        return Fail(error, "\"level\" (a height) is for humanoid clips");
    if (description.contains("orientationOffsetY") &&
        (!humanoid || !GetFinite(description["orientationOffsetY"], offsetY)))
        return Fail(error, "\"orientationOffsetY\" (degrees) is for humanoid clips");
    // Compares type directly, because generic would also admit humanoid clips.
    if (description.contains("rootMotionBone") &&
        (type != "generic" || !description["rootMotionBone"].is_string()))
        return Fail(error, "\"rootMotionBone\" (a bone's path) is for generic clips");
    if (description.contains("avatar") && !humanoid)
        return Fail(error, "\"avatar\" (the avatar whose human bakes the goal curves) is for humanoid clips");
    // The avatar object is passed in by the caller; the value in the description is not resolved
    // here.
    if (description.contains("avatar") && avatar == nullptr)
        return Fail(error, "\"avatar\" names a humanoid Avatar of the description (\"@name\"), described before the clip");
    if (description.contains("curves"))
    {
        if (!description["curves"].is_array())
            return Fail(error, "\"curves\" is an array");
        for (size_t i = 0; i < description["curves"].size(); ++i)
            if (!AddCurve(clip, description["curves"][i], i, error))
                return false;
    }
    if (description.contains("events"))
    {
        if (!description["events"].is_array())
            return Fail(error, "\"events\" is an array");
        for (size_t i = 0; i < description["events"].size(); ++i)
            if (!AddEventEntry(clip, description["events"][i], i, error))
                return false;
    }
    if (description.contains("frameRate"))
    {
        float rate = 0;
        if (!GetFinite(description["frameRate"], rate) || rate <= 0)
            return Fail(error, "\"frameRate\" is a positive number");
        // This is the clip's own frame rate. The "sampleRate" option is separate and decides how
        // the varying curves are stored.
        clip.SetSampleRate(rate);
    }
    if (description.contains("wrapMode"))
    {
        int mode = 0;
        if (!GetWrapMode(description["wrapMode"], mode))
            return Fail(error, "\"wrapMode\" is a wrap mode (0, 1, 2, 4 or 8)");
        clip.SetWrapMode(mode);
    }
    // The types are checked before value() reads them below, since value() throws on a mismatch.
    for (const char* key : {"compressed", "ensureQuaternionContinuity"})
        if (description.contains(key) && !description[key].is_boolean())
            return Fail(error, std::string("\"") + key + "\" is true or false");
    // Runs on whole quaternion curves, so it has to come before MakeMuscleClip splits them into
    // floats and clears them.
    if (description.value("ensureQuaternionContinuity", false))
        clip.FixQuaternionSigns();
    clip.SetCompressed(description.value("compressed", false));
    if (!generic)
        return true;
    // Must come before MakeMuscleClip, which turns the clip's curves into the muscle clip and then
    // removes them.
    if (humanoid && avatar != nullptr && !AddHumanGoalCurves(clip, *avatar, error))
        return false;
    if (!MakeMuscleClip(clip, sampleRate, description.value("loop", false), humanoid,
                        description.value("rootMotionBone", std::string()), error))
        return false;
    if (humanoid)
    {
        // Exists from this point on, because MakeMuscleClip has just created it and returned true.
        // The loop flag was already set there, as generic clips have it too.
        ClipMuscleConstant& muscle = *clip.GetMuscleClip();
        muscle.m_LoopBlend = description.value("loopBlend", false);
        muscle.m_LoopBlendOrientation = description.value("loopBlendOrientation", false);
        muscle.m_LoopBlendPositionY = description.value("loopBlendPositionY", false);
        muscle.m_LoopBlendPositionXZ = description.value("loopBlendPositionXZ", false);
        muscle.m_KeepOriginalOrientation = description.value("keepOriginalOrientation", false);
        // The one flag here that defaults to true.
        muscle.m_KeepOriginalPositionY = description.value("keepOriginalPositionY", true);
        muscle.m_KeepOriginalPositionXZ = description.value("keepOriginalPositionXZ", false);
        muscle.m_HeightFromFeet = description.value("heightFromFeet", false);
        muscle.m_Mirror = description.value("mirror", false);
        muscle.m_Level = level;
        muscle.m_OrientationOffsetY = offsetY;
    }
    return true;
}
} // namespace

// Entry point for a caller that has its own clip. After a false return the clip may already hold
// some of the curves and events.
bool BuildDescribedClip(AnimationClip& clip, const json& description, std::string* error, const Avatar* avatar)
{
    return BuildClip(clip, description, avatar, error);
}

namespace
{
// The avatar as the player would load it, read back from what the builder holds for it.
bool ReadBackAvatar(DataBuilder& builder, const json& reference, Avatar& avatar, std::string* error)
{
    const std::string usage = "\"avatar\" names a humanoid Avatar of the description (\"@name\"), described before the clip";
    // The size test comes before the read of the first character and demands a name of at least
    // one character after the "@".
    if (!reference.is_string() || reference.get<std::string>().size() < 2 || reference.get<std::string>()[0] != '@')
        return Fail(error, usage);
    const std::string name = reference.get<std::string>().substr(1);
    // Finds what the builder holds at this moment, which is why the avatar must be described
    // before the clip that uses it.
    const BuilderObject* object = builder.FindObject(name);
    if (object == nullptr || object->classID != ClassID(Avatar) || object->usesBytes || !object->fromClassCode)
        return Fail(error, usage + ": '" + name + "' is none");
    // Encodes the builder's value to bytes and reads these into the live avatar, so it passes
    // through the same reading code as a stored object.
    const std::vector<UInt8> encoded = EncodeObject(object->typeTree, object->value, false);
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    bytes.assign(encoded.data(), encoded.data() + encoded.size());
    ReadObjectFromVector(&avatar, bytes, kNoTransferInstructionFlags);
    avatar.SetName(name.c_str());
    return true;
}

} // namespace

// Returns the builder's object for the new clip, or null with a message in error. Both scratch
// objects are destroyed on return, so the result has to be the builder's object and not the
// scratch clip.
BuilderObject* AddDescribedClip(DataBuilder& builder, const std::string& file, const std::string& name,
                                const json& description, std::string* error)
{
    ScratchObject<AnimationClip> scratch(kMemAnimation);
    if (scratch.object)
        scratch.object->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    if (!scratch.object)
        return Fail(error, "no AnimationClip class in this program"), nullptr;
    // Declared at this level so that the avatar stays alive while BuildClip uses it.
    ScratchObject<Avatar> source(kMemBaseObject);
    // A description that is not an object must not be searched for keys here; BuildClip reports it
    // below.
    const bool named = description.is_object() && description.contains("avatar");
    // ReadBackAvatar writes its own message, so one is added here just for the case where no
    // avatar object could be created.
    if (named && (!source.object || !ReadBackAvatar(builder, description["avatar"], *source.object, error)))
        return source.object ? nullptr : (Fail(error, "no Avatar class in this program"), nullptr);
    if (!BuildClip(*scratch.object, description, named ? source.object : nullptr, error))
        return nullptr;
    scratch.object->SetName(name.c_str());
    BuilderObject* object = builder.AddLiveObject(file, name, *scratch.object);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    return object;
}

// Reads the current hooks, changes one and writes them back, so hooks installed by others are
// kept.
void InstallClipDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeClip = AddDescribedClip;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
