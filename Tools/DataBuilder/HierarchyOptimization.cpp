/*
 * Flattens the transform hierarchies below Animators that carry "optimize", working on the JSON
 * description itself. Each transform that is exposed or whose game object has further components
 * becomes a direct child of the Animator's root, with its pose composed down from there; the
 * others are dropped with their game objects. OptimizeDescribedHierarchies indexes all files in
 * one Optimizer, runs Optimize for each object with the key and calls EraseRemoved last. The index
 * holds pointers into the object lists, so these must not grow, shrink or move before that. On an
 * error the files may already be partly rewritten.
 */
#include "Tools/DataBuilder/HierarchyOptimization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace databuilder
{
namespace
{
using json = nlohmann::json;

// A transform's pose relative to the optimized root, as the engine's
// world-position-keeping reparenting gives it (scale component by component).
struct Pose
{
    // The identity pose, which also stands for fields a transform leaves out, since ReadVector
    // does not touch the output for a missing key. Quaternions are x, y, z, w.
    std::array<double, 3> t{0, 0, 0};
    std::array<double, 4> q{0, 0, 0, 1};
    std::array<double, 3> s{1, 1, 1};
};

// Quaternion product: the result turns by b first and then by a, so the order of the arguments
// matters.
std::array<double, 4> Multiply(const std::array<double, 4>& a, const std::array<double, 4>& b)
{
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Computes q v q*, which is a pure rotation only for a unit q, since the conjugate is the inverse
// only then. A quarter turn about z takes (1, 0, 0) to (0, 1, 0).
std::array<double, 3> Rotate(const std::array<double, 4>& q, const std::array<double, 3>& v)
{
    const std::array<double, 4> p{v[0], v[1], v[2], 0};
    const std::array<double, 4> conjugate{-q[0], -q[1], -q[2], q[3]};
    const std::array<double, 4> r = Multiply(Multiply(q, p), conjugate);
    return {r[0], r[1], r[2]};
}

// The child's position is scaled, then turned, then moved by the parent. With the parent at (1, 0,
// 0), scale 2 and no rotation, a local position (0, 3, 0) becomes (1, 6, 0).
Pose Compose(const Pose& parent, const Pose& local)
{
    Pose out;
    const std::array<double, 3> scaled{parent.s[0] * local.t[0], parent.s[1] * local.t[1], parent.s[2] * local.t[2]};
    const std::array<double, 3> moved = Rotate(parent.q, scaled);
    for (int i = 0; i < 3; ++i)
    {
        out.t[size_t(i)] = parent.t[size_t(i)] + moved[size_t(i)];
        out.s[size_t(i)] = parent.s[size_t(i)] * local.s[size_t(i)];
    }
    out.q = Multiply(parent.q, local.q);
    return out;
}

// A vector field as the builder takes it: a list of numbers or an object of "x", "y", ...
template <size_t N>
bool ReadVector(const json& fields, const char* key, std::array<double, N>& out, std::string& error)
{
    if (!fields.contains(key))
        return true;
    const json& value = fields[key];
    static const char* const kNames[] = {"x", "y", "z", "w"};
    for (size_t i = 0; i < N; ++i)
    {
        // A list must have exactly N entries, while an object needs the first N names and may hold
        // others.
        const json* component = value.is_array() && value.size() == N ? &value[i]
                                : value.is_object() && value.contains(kNames[i]) ? &value[kNames[i]]
                                                                                 : nullptr;
        if (component == nullptr || !component->is_number())
        {
            error = std::string("\"") + key + "\" is a list of " + std::to_string(N) + " numbers";
            return false;
        }
        out[i] = component->get<double>();
    }
    return true;
}

template <size_t N>
json ToList(const std::array<double, N>& v)
{
    json list = json::array();
    for (double x : v)
        list.push_back(x);
    return list;
}

// "@name" of a reference field, empty for none.
std::string ReferenceName(const json& fields, const char* key)
{
    if (!fields.is_object() || !fields.contains(key) || !fields[key].is_string())
        return std::string();
    const std::string text = fields[key].get<std::string>();
    return text.size() > 1 && text[0] == '@' ? text.substr(1) : std::string();
}

bool IsClass(const json& object, const char* name, int id)
{
    // With no "class" the reference binds to a null value and neither test matches; otherwise the
    // class may be given by name or by number, so "Transform" and 4 are the same.
    const json& c = object.contains("class") ? object["class"] : json();
    return (c.is_string() && c.get<std::string>() == name) || (c.is_number_integer() && c.get<int>() == id);
}

// Puts an empty object in place of missing or malformed fields, so callers can write through the
// result, and even a lookup may alter the description.
json& FieldsOf(json& object)
{
    if (!object.contains("fields") || !object["fields"].is_object())
        object["fields"] = json::object();
    return object["fields"];
}

// The index and the list of removals are shared by all Animators of the description, so a name
// dropped for one is gone for all.
class Optimizer
{
public:
    // Unnamed objects are not indexed, and of several with one name the last is kept.
    explicit Optimizer(json& files)
    {
        for (json& file : files)
            if (file.is_object() && file.contains("objects") && file["objects"].is_array())
                for (json& object : file["objects"])
                    if (object.is_object() && object.contains("name") && object["name"].is_string())
                        m_Named[object["name"].get<std::string>()] = &object;
        for (auto& [name, object] : m_Named)
            if (IsClass(*object, "Transform", 4))
                if (const std::string owner = ReferenceName(FieldsOf(*object), "m_GameObject"); !owner.empty())
                    m_TransformOf.emplace(owner, name);
    }

    bool Optimize(json& animator, const std::string& label, std::string& error)
    {
        const json& spec = animator["optimize"];
        if (!IsClass(animator, "Animator", 95))
            return Fail(error, label + ": \"optimize\" belongs on an Animator");
        bool onlyExposed = spec.is_object();
        for (auto item = spec.begin(); onlyExposed && item != spec.end(); ++item)
            onlyExposed = item.key() == "exposed";
        if (!onlyExposed)
            return Fail(error, label + ": \"optimize\" is an object with \"exposed\" (a list of paths)");
        std::set<std::string> exposed;
        if (spec.contains("exposed"))
        {
            if (!spec["exposed"].is_array())
                return Fail(error, label + ": \"exposed\" is a list of paths");
            for (const json& path : spec["exposed"])
            {
                if (!path.is_string())
                    return Fail(error, label + ": \"exposed\" is a list of paths");
                const std::string text = path.get<std::string>();
                // Only the last part of the path counts: "Body/Arm/Hand" is kept as "Hand", and a
                // text without a slash is kept whole.
                exposed.insert(text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1));
            }
        }
        const auto rootFound = m_TransformOf.find(ReferenceName(FieldsOf(animator), "m_GameObject"));
        if (rootFound == m_TransformOf.end())
            return Fail(error, label + ": its game object has no described Transform");
        const std::string root = rootFound->second;

        // Below the root, depth first, each with its pose relative to the root.
        std::vector<std::string> below;
        std::map<std::string, Pose> poses;
        std::vector<std::string> directChildren;
        // No check fails after this call. The poses are gathered in full before any transform is
        // rewritten, since they are read from the old child links and local values.
        if (!Collect(root, Pose(), below, poses, directChildren, error, true))
            return Fail(error, label + ": " + error);
        const std::set<std::string> inside(below.begin(), below.end());

        // Skinned meshes stand at their root bones, whose transforms may go.
        for (auto& [name, object] : m_Named)
        {
            if (!IsClass(*object, "SkinnedMeshRenderer", 137))
                continue;
            json& fields = FieldsOf(*object);
            const auto own = m_TransformOf.find(ReferenceName(fields, "m_GameObject"));
            if (own == m_TransformOf.end() || !inside.count(own->second))
                continue;
            const std::string bone = ReferenceName(fields, "m_RootBone");
            // Both poses are relative to the root, so the bone's place can be copied as it is; the
            // scale stays the mesh's own. Poses of transforms below the mesh are already composed
            // and do not follow.
            if (inside.count(bone))
            {
                poses[own->second].t = poses[bone].t;
                poses[own->second].q = poses[bone].q;
            }
            fields["m_RootBone"] = nullptr;
            fields["m_Bones"] = json::array();
        }

        // The root's former children keep their places, the others follow depth first.
        std::vector<std::string> order = directChildren;
        // With A and B under the root and A1 under A, the depth-first list is A, A1, B and the
        // order becomes A, B, A1.
        for (const std::string& name : below)
            if (std::find(directChildren.begin(), directChildren.end(), name) == directChildren.end())
                order.push_back(name);
        json children = json::array();
        std::set<std::string> named;
        for (const std::string& name : order)
        {
            json& transform = *m_Named[name];
            json& fields = FieldsOf(transform);
            const std::string owner = ReferenceName(fields, "m_GameObject");
            const json* go = m_Named.count(owner) ? m_Named[owner] : nullptr;
            const json* components = go && go->contains("fields") && (*go)["fields"].contains("m_Component")
                                         ? &(*go)["fields"]["m_Component"]
                                         : nullptr;
            // One component is taken to be the transform itself, so only a second one gives the
            // game object a reason of its own to stay.
            const bool carries = components && components->is_array() && components->size() > 1;
            std::string goName;
            if (go && (*go)["fields"].contains("m_Name") && (*go)["fields"]["m_Name"].is_string())
                goName = (*go)["fields"]["m_Name"].get<std::string>();
            // A path below the root names the first transform of that name once all sit there.
            const bool isExposed = exposed.count(goName) && !named.count(goName);
            // If two bare game objects are called "Hand" and "Hand" is exposed, the first in order
            // is kept and the second removed.
            named.insert(goName);
            if (!carries && !isExposed)
            {
                // Only noted here: erasing now would shift the list entries that m_Named points
                // to.
                m_Removed.insert(name);
                if (go)
                    m_Removed.insert(owner);
                continue;
            }
            const Pose& pose = poses[name];
            // The root is now the direct parent, so the pose relative to it is the local pose.
            fields["m_Father"] = "@" + root;
            fields["m_Children"] = json::array();
            fields["m_LocalPosition"] = ToList(pose.t);
            fields["m_LocalRotation"] = ToList(pose.q);
            fields["m_LocalScale"] = ToList(pose.s);
            children.push_back("@" + name);
        }
        FieldsOf(*m_Named[root])["m_Children"] = children;
        FieldsOf(animator)["m_HasTransformHierarchy"] = false;
        // The spec reference leads to this entry, so it goes only after the last use.
        animator.erase("optimize");
        return true;
    }

    // Removes by name over all files, so each object that shares a removed name goes too, while
    // unnamed ones stay.
    void EraseRemoved(json& files) const
    {
        for (json& file : files)
            if (file.is_object() && file.contains("objects") && file["objects"].is_array())
            {
                json kept = json::array();
                for (json& object : file["objects"])
                    if (!(object.is_object() && object.contains("name") && object["name"].is_string() &&
                          m_Removed.count(object["name"].get<std::string>())))
                        kept.push_back(std::move(object));
                file["objects"] = std::move(kept);
            }
    }

private:
    static bool Fail(std::string& error, const std::string& message)
    {
        error = message;
        return false;
    }

    // Walks depth first, parents before their children; pose is the transform's own pose relative
    // to the root, and top is true just for the root, whose children fill direct.
    bool Collect(const std::string& transform, const Pose& pose, std::vector<std::string>& below,
                 std::map<std::string, Pose>& poses, std::vector<std::string>& direct, std::string& error, bool top)
    {
        const json& fields = FieldsOf(*m_Named[transform]);
        if (!fields.contains("m_Children"))
            return true;
        if (!fields["m_Children"].is_array())
            return Fail(error, "\"m_Children\" of '" + transform + "' is a list of references");
        for (const json& child : fields["m_Children"])
        {
            const std::string name = child.is_string() && child.get<std::string>().size() > 1
                                         ? child.get<std::string>().substr(1)
                                         : std::string();
            if (!m_Named.count(name) || !IsClass(*m_Named[name], "Transform", 4))
                return Fail(error, "a child of '" + transform + "' names no described Transform");
            // The pose map doubles as the record of visited transforms, so a shared child or a
            // loop in the links ends here instead of recursing for ever.
            if (poses.count(name))
                return Fail(error, "'" + name + "' is below the root twice");
            Pose local;
            const json& childFields = FieldsOf(*m_Named[name]);
            if (!ReadVector(childFields, "m_LocalPosition", local.t, error) ||
                !ReadVector(childFields, "m_LocalRotation", local.q, error) ||
                !ReadVector(childFields, "m_LocalScale", local.s, error))
                return Fail(error, "'" + name + "': " + error);
            poses[name] = Compose(pose, local);
            below.push_back(name);
            if (top)
                direct.push_back(name);
            // The reference into poses stays valid while the recursion inserts more, because
            // std::map does not move its elements.
            if (!Collect(name, poses[name], below, poses, direct, error, false))
                return false;
        }
        return true;
    }

    // Not owned: the pointers lead into the caller's JSON and are stale once EraseRemoved has
    // rebuilt the lists.
    std::map<std::string, json*> m_Named;
    std::map<std::string, std::string> m_TransformOf;  // game object -> its transform
    std::set<std::string> m_Removed;
};
} // namespace

bool OptimizeDescribedHierarchies(json& files, std::string* error)
{
    if (!files.is_array())
        return true;
    Optimizer optimizer(files);
    for (json& file : files)
    {
        if (!file.is_object() || !file.contains("objects") || !file["objects"].is_array())
            continue;
        for (json& object : file["objects"])
        {
            if (!object.is_object() || !object.contains("optimize"))
                continue;
            const std::string label =
                "object '" + (object.contains("name") && object["name"].is_string() ? object["name"].get<std::string>()
                                                                                    : std::string("(unnamed)")) +
                "'";
            std::string reason;
            if (!optimizer.Optimize(object, label, reason))
            {
                if (error)
                    *error = reason;
                return false;
            }
        }
    }
    // Reached only when the last Animator has succeeded, so on a failure no object is erased.
    optimizer.EraseRemoved(files);
    return true;
}
} // namespace databuilder
