#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

using nlohmann::json;

namespace databuilder
{
namespace
{
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = "clip: " + message;
    return false;
}

bool OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& what, std::string* error)
{
    const std::string message = UnknownKeyMessage(object, keys, what);
    return message.empty() || Fail(error, message);
}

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

struct ScratchClip
{
    ScratchClip()
        : clip(static_cast<AnimationClip*>(
              Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault)))
    {
        if (clip)
        {
            clip->Reset();
            clip->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        }
    }
    ~ScratchClip()
    {
        if (clip)
            DestroyOneObject(clip);
    }
    ScratchClip(const ScratchClip&) = delete;
    ScratchClip& operator=(const ScratchClip&) = delete;
    AnimationClip* clip;
};

// "keys": [[time, value], [time, value, inSlope, outSlope], ...]; keys
// without slopes get smooth tangents once every key is in.
bool ParseKeys(const json& keys, AnimationCurve& curve, const std::string& what, std::string* error)
{
    const std::string wanted = what + ": \"keys\" is an array of [time, value] or [time, value, inSlope, outSlope]";
    if (!keys.is_array() || keys.empty())
        return Fail(error, wanted + ", with at least one key");
    std::vector<float> smooth;
    for (const json& entry : keys)
    {
        if (!entry.is_array() || (entry.size() != 2 && entry.size() != 4))
            return Fail(error, wanted);
        float numbers[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < entry.size(); ++i)
            if (!GetFinite(entry[i], numbers[i]))
                return Fail(error, wanted + " (finite numbers), not " + entry.dump());
        if (curve.AddKey(Keyframe(numbers[0], numbers[1], numbers[2], numbers[3])) < 0)
            return Fail(error, what + ": two keys at time " + entry[0].dump());
        if (entry.size() == 2)
            smooth.push_back(numbers[0]);
    }
    for (float time : smooth)
        for (int i = 0; i < curve.GetKeyCount(); ++i)
            if (curve.GetKey(i).time == time)
                ComputeAutoTangents(curve, i, 0.0f);
    return true;
}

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
    struct Kind
    {
        const char* stored;
        const char* script;
        const char* components;
        bool rectTransform;
    };
    const Kind kinds[] = {{"m_LocalRotation", "localRotation", "xyzw", true},
                          {"m_LocalPosition", "localPosition", "xyz", false},
                          {"m_LocalScale", "localScale", "xyz", true}};
    for (const Kind& kind : kinds)
    {
        const bool applies = classID == ClassID(Transform) || (kind.rectTransform && classID == ClassID(RectTransform));
        const std::string_view text(property);
        if (!applies || (text.rfind(kind.stored, 0) != 0 && text.rfind(kind.script, 0) != 0))
            continue;
        if (property.empty() || std::string_view(kind.components).find(property.back()) == std::string_view::npos)
            return Fail(error, what + ": \"" + property + "\" names no component (its last letter is one of " +
                                   kind.components + ")");
        return true;
    }
    return true;
}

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
    if (!componentClass && classID != ClassID(GameObject) && classID != ClassID(Material))
        return Fail(error, what + ": " + classValue.dump() + " is no engine component class, GameObject or Material");
    const std::string path = entry.value("path", std::string());
    const std::string property = entry["property"].get<std::string>();
    if (!CheckTransformProperty(classID, property, what, error))
        return false;
    AnimationCurve curve;
    if (!entry.contains("keys") || !ParseKeys(entry["keys"], curve, what, error))
        return entry.contains("keys") ? false : Fail(error, what + ": \"keys\" is missing");
    for (const char* key : {"preWrapMode", "postWrapMode"})
    {
        if (!entry.contains(key))
            continue;
        int mode = 0;
        if (!GetWrapMode(entry[key], mode))
            return Fail(error, what + ": \"" + key + "\" is a wrap mode (0, 1, 2, 4 or 8)");
        if (key[1] == 'r')
            curve.SetPreInfinity(mode);
        else
            curve.SetPostInfinity(mode);
    }
    clip.SetCurve(path, classID, PPtr<MonoScript>(), property, &curve);
    return true;
}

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

bool BuildClip(AnimationClip& clip, const json& description, std::string* error)
{
    if (!description.is_object())
        return Fail(error, "a clip is described by a JSON object");
    if (!OnlyKeys(description, {"curves", "events", "frameRate", "wrapMode", "compressed", "ensureQuaternionContinuity"},
                  "a clip", error))
        return false;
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
        clip.SetSampleRate(rate);
    }
    if (description.contains("wrapMode"))
    {
        int mode = 0;
        if (!GetWrapMode(description["wrapMode"], mode))
            return Fail(error, "\"wrapMode\" is a wrap mode (0, 1, 2, 4 or 8)");
        clip.SetWrapMode(mode);
    }
    for (const char* key : {"compressed", "ensureQuaternionContinuity"})
        if (description.contains(key) && !description[key].is_boolean())
            return Fail(error, std::string("\"") + key + "\" is true or false");
    if (description.value("ensureQuaternionContinuity", false))
        clip.FixQuaternionSigns();
    clip.SetCompressed(description.value("compressed", false));
    return true;
}
} // namespace

BuilderObject* AddDescribedClip(DataBuilder& builder, const std::string& file, const std::string& name,
                                const json& description, std::string* error)
{
    ScratchClip scratch;
    if (!scratch.clip)
        return Fail(error, "no AnimationClip class in this program"), nullptr;
    if (!BuildClip(*scratch.clip, description, error))
        return nullptr;
    scratch.clip->SetName(name.c_str());
    BuilderObject* object = builder.AddLiveObject(file, name, *scratch.clip);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    return object;
}

void InstallClipDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeClip = AddDescribedClip;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
