/*
 * Turns a JSON description of a transform hierarchy, plus human bone settings where they apply,
 * into an engine Avatar, and offers this to the data builder as a hook. The hook creates a
 * temporary Avatar, has the description checked and built into it, and hands it to the builder as
 * a live object. Transforms are read first and reordered depth first; the human settings come
 * second because the default skeleton is copied from those transforms. A failed check returns
 * false with one message in the caller's error string, if there is one.
 */
#include "Tools/DataBuilder/Animator/AvatarDescription.h"

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <map>

using nlohmann::json;

namespace databuilder
{
namespace
{
// The constant false lets a caller store the message and leave in one return statement; functions
// returning a pointer append nullptr with the comma operator.
bool FailAvatar(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// [x, y, z] (or [x, y, z, w] for a rotation) into v; absent keeps v.
bool ReadVector(const json& owner, const char* key, size_t count, float4& v, const std::string& where,
                std::string* error)
{
    if (!owner.contains(key))
        return true;
    const json& value = owner[key];
    if (!value.is_array() || value.size() != count)
        return FailAvatar(error, where + ": \"" + key + "\" is an array of " + std::to_string(count) + " numbers");
    // count must not exceed these four lanes. A bad third element returns after x and y were
    // overwritten, so v is only meaningful on success.
    float* lanes[] = {&v.x, &v.y, &v.z, &v.w};
    for (size_t i = 0; i < count; ++i)
    {
        if (!value[i].is_number())
            return FailAvatar(error, where + ": \"" + key + "\" is an array of " + std::to_string(count) + " numbers");
        *lanes[i] = value[i].get<float>();
    }
    return true;
}

// Stops at the first key that fails, so error names that one. Omitted keys keep what pose held on
// entry, so callers pass a newly constructed one.
bool ReadPose(const json& entry, xform& pose, const std::string& where, std::string* error)
{
    return ReadVector(entry, "position", 3, pose.t, where, error) &&
           ReadVector(entry, "rotation", 4, pose.q, where, error) &&
           ReadVector(entry, "scale", 3, pose.s, where, error);
}

bool ReadHierarchy(const json& description, AvatarHierarchy& hierarchy, std::string* error)
{
    // value() returns a copy, which this const reference keeps alive for the whole function; the
    // entries below refer into it. A missing key becomes null and fails the array test.
    const json& nodes = description.value("hierarchy", json());
    if (!nodes.is_array() || nodes.empty())
        return FailAvatar(error, "avatar: \"hierarchy\" is a non-empty array of transforms, the root first");
    // Name to position among the transforms read so far. A transform is entered only after its own
    // parent lookup, so a parent's index is lower than its child's and cycles cannot form.
    std::map<std::string, int32_t> indices;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const json& entry = nodes[i];
        const std::string where = "avatar: transform " + std::to_string(i);
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            return FailAvatar(error, where + " has no \"name\"");
        const std::string unknown = UnknownKeyMessage(entry, {"name", "parent", "position", "rotation", "scale"}, where);
        if (!unknown.empty())
            return FailAvatar(error, unknown);
        AvatarHierarchy::Node node;
        node.name = entry["name"].get<std::string>().c_str();
        if (i == 0)
        {
            if (entry.contains("parent"))
                return FailAvatar(error, "avatar: the first transform is the root and has no \"parent\"");
        }
        else
        {
            const auto parent = entry.contains("parent") && entry["parent"].is_string()
                                    ? indices.find(entry["parent"].get<std::string>())
                                    : indices.end();
            if (parent == indices.end())
                return FailAvatar(error, where + ": \"parent\" names no transform before it");
            node.parent = parent->second;
        }
        if (!ReadPose(entry, node.local, where, error))
            return false;
        // The builder reads the hierarchy depth first: a child follows its parent's subtree in order.
        indices[entry["name"].get<std::string>()] = static_cast<int32_t>(hierarchy.nodes.size());
        hierarchy.nodes.push_back(node);
    }
    // Depth-first pre-order, children in the order listed.
    std::vector<std::vector<int32_t>> children(hierarchy.nodes.size());
    for (size_t i = 1; i < hierarchy.nodes.size(); ++i)
        children[static_cast<size_t>(hierarchy.nodes[i].parent)].push_back(static_cast<int32_t>(i));
    AvatarHierarchy ordered;
    // Maps a listed index to its depth-first index, -1 until placed. For Root, A, B, A1 with A1
    // under A, the walk emits Root, A, A1, B: placed ends as 0, 1, 3, 2 and the new parents are
    // -1, 0, 1, 0.
    std::vector<int32_t> placed(hierarchy.nodes.size(), -1);
    std::vector<int32_t> stack{0};
    while (!stack.empty())
    {
        const int32_t at = stack.back();
        stack.pop_back();
        AvatarHierarchy::Node node = hierarchy.nodes[static_cast<size_t>(at)];
        // A parent is popped before its children are pushed, so its new index is already known
        // when a child gets here.
        node.parent = node.parent >= 0 ? placed[static_cast<size_t>(node.parent)] : -1;
        placed[static_cast<size_t>(at)] = static_cast<int32_t>(ordered.nodes.size());
        ordered.nodes.push_back(node);
        // Pushed last to first because the stack returns the latest push first; the first listed
        // child then comes out with its whole subtree before its siblings.
        for (size_t c = children[static_cast<size_t>(at)].size(); c-- > 0;)
            stack.push_back(children[static_cast<size_t>(at)][c]);
    }
    hierarchy = ordered;
    return true;
}

bool ReadDescription(const json& description, const AvatarHierarchy& hierarchy, HumanDescription& out,
                     std::string* error)
{
    for (const json& pair : description.value("human", json::array()))
    {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return FailAvatar(error, "avatar: \"human\" is a list of [transform name, human bone name] pairs");
        HumanBone bone;
        bone.m_BoneName = pair[0].get<std::string>().c_str();
        bone.m_HumanName = pair[1].get<std::string>().c_str();
        out.m_Human.push_back(bone);
    }
    // A given list replaces the default as a whole: transforms it leaves out are not filled in
    // from the hierarchy.
    if (description.contains("skeleton"))
    {
        if (!description["skeleton"].is_array())
            return FailAvatar(error, "avatar: \"skeleton\" is a list of bones with their poses");
        for (const json& entry : description["skeleton"])
        {
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
                return FailAvatar(error, "avatar: a skeleton bone has no \"name\"");
            SkeletonBone bone;
            bone.m_Name = entry["name"].get<std::string>().c_str();
            xform pose;
            if (!ReadPose(entry, pose, "avatar: skeleton bone '" + entry["name"].get<std::string>() + "'", error))
                return false;
            bone.m_Position = pose.t;
            bone.m_Rotation = pose.q;
            bone.m_Scale = pose.s;
            out.m_Skeleton.push_back(bone);
        }
    }
    else
    {
        // Every transform in its own pose, as an authored description of the whole rig lists them.
        for (const AvatarHierarchy::Node& node : hierarchy.nodes)
        {
            SkeletonBone bone;
            bone.m_Name = node.name;
            bone.m_Position = node.local.t;
            bone.m_Rotation = node.local.q;
            bone.m_Scale = node.local.s;
            out.m_Skeleton.push_back(bone);
        }
    }
    // Ties each JSON key to the field it sets; omitted keys keep the defaults of HumanDescription.
    // Generic avatars may carry these keys too.
    const std::pair<const char*, float*> parameters[] = {
        {"armTwist", &out.m_ArmTwist},     {"foreArmTwist", &out.m_ForeArmTwist}, {"upperLegTwist", &out.m_UpperLegTwist},
        {"legTwist", &out.m_LegTwist},     {"armStretch", &out.m_ArmStretch},     {"legStretch", &out.m_LegStretch},
        {"feetSpacing", &out.m_FeetSpacing}};
    for (const auto& [key, field] : parameters)
        if (description.contains(key))
        {
            if (!description[key].is_number())
                return FailAvatar(error, std::string("avatar: \"") + key + "\" is a number");
            *field = description[key].get<float>();
        }
    if (description.contains("rootMotionBone"))
    {
        if (!description["rootMotionBone"].is_string())
            return FailAvatar(error, "avatar: \"rootMotionBone\" is a transform name");
        out.m_RootMotionBoneName = description["rootMotionBone"].get<std::string>().c_str();
    }
    return true;
}

} // namespace

bool BuildDescribedAvatar(Avatar& avatar, const json& description, std::string* error)
{
    if (!description.is_object())
        return FailAvatar(error, "avatar: a JSON object");
    const std::string unknown = UnknownKeyMessage(
        description,
        {"type", "hierarchy", "human", "skeleton", "armTwist", "foreArmTwist", "upperLegTwist", "legTwist",
         "armStretch", "legStretch", "feetSpacing", "rootMotionBone"},
        "avatar");
    if (!unknown.empty())
        return FailAvatar(error, unknown);
    const std::string type = description.value("type", std::string("generic"));
    if (type != "generic" && type != "humanoid")
        return FailAvatar(error, "avatar: \"type\" is \"generic\" or \"humanoid\"");
    const bool humanoid = type == "humanoid";
    // Keys of the other type are refused here because ReadDescription reads whatever is present
    // without knowing the type.
    if (!humanoid && (description.contains("human") || description.contains("skeleton")))
        return FailAvatar(error, "avatar: a generic avatar maps no \"human\" bones and takes no \"skeleton\"");
    if (humanoid && description.contains("rootMotionBone"))
        return FailAvatar(error, "avatar: a humanoid avatar has no \"rootMotionBone\"");
    AvatarHierarchy hierarchy;
    HumanDescription human;
    // After a failed ReadHierarchy the list is partial and not yet reordered, so the short circuit
    // keeps ReadDescription from copying it as a skeleton.
    if (!ReadHierarchy(description, hierarchy, error) || !ReadDescription(description, hierarchy, human, error))
        return false;
    // With no "skeleton" key, ReadDescription has copied the transforms into the skeleton for a
    // generic avatar as well; that copy is dropped again.
    if (!humanoid)
        human.m_Skeleton.clear();
    // The builds the script calls make: a humanoid from the skeleton bones only, a generic one from the transforms.
    const EngineString built = AvatarBuilder::BuildAvatar(
        avatar, hierarchy, hierarchy.nodes[0].name.c_str(), human,
        humanoid ? AvatarBuilder::kHumanoid : AvatarBuilder::kGeneric, humanoid ? AvatarBuilder::kSkeletonBonesOnly : 0);
    // An empty text means success. The nodes[0] used above exists because ReadHierarchy refuses an
    // empty list.
    if (!built.empty())
        return FailAvatar(error, built.c_str());
    return true;
}

namespace
{
BuilderObject* AddDescribedAvatar(DataBuilder& builder, const std::string& file, const std::string& name,
                                  const json& description, std::string* error)
{
    auto* avatar = static_cast<Avatar*>(Object::CreateByClassID(ClassID(Avatar), 0, kMemBaseObject,
                                                                 kCreateObjectDefault));
    if (avatar == nullptr)
        return FailAvatar(error, "avatar: no Avatar class in this program"), nullptr;
    avatar->Reset();
    avatar->SetName(name.c_str());
    BuilderObject* object = nullptr;
    // The object is added only after a successful build. A failed build skips the body and keeps
    // its own message; the builder's text is used only when AddLiveObject returned null.
    if (BuildDescribedAvatar(*avatar, description, error) &&
        (object = builder.AddLiveObject(file, name, *avatar)) == nullptr)
        FailAvatar(error, builder.GetErrorText());
    // Reached on success and failure alike; the caller receives the builder's object, not this
    // temporary Avatar.
    DestroyOneObject(avatar);
    return object;
}
} // namespace

void InstallAvatarDescriptions()
{
    // Starting from the current hooks lets this and InstallControllerDescriptions run in either
    // order without one dropping the other's entry.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeAvatar = AddDescribedAvatar;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
