#pragma once
// A humanoid rig for the avatar suites: "Root" above a 24-bone T-pose facing
// +z with y up (the character's left at -x), the hips at y 1 and the feet at
// y 0.1, optionally with fingers; bones can be left out (their children hang
// from the bone's parent at the same place). Its HumanDescription maps every
// bone present by its own name and lists every transform as a skeleton bone
// with its local pose, as an authored humanoid description does.

#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"

#include <set>
#include <string>
#include <vector>

struct RigBone
{
    const char* name;
    const char* parent;  // null for the root
    float x, y, z;       // local position
    const char* human;   // the human bone it maps, null for none
};

inline std::vector<RigBone> HumanoidRigBones(bool withFingers = false)
{
    std::vector<RigBone> bones = {
        {"Root", nullptr, 0, 0, 0, nullptr},
        {"Hips", "Root", 0, 1, 0, "Hips"},
        {"LeftUpperLeg", "Hips", -0.1f, -0.05f, 0, "LeftUpperLeg"},
        {"LeftLowerLeg", "LeftUpperLeg", 0, -0.425f, 0, "LeftLowerLeg"},
        {"LeftFoot", "LeftLowerLeg", 0, -0.425f, 0, "LeftFoot"},
        {"LeftToes", "LeftFoot", 0, -0.05f, 0.12f, "LeftToes"},
        {"RightUpperLeg", "Hips", 0.1f, -0.05f, 0, "RightUpperLeg"},
        {"RightLowerLeg", "RightUpperLeg", 0, -0.425f, 0, "RightLowerLeg"},
        {"RightFoot", "RightLowerLeg", 0, -0.425f, 0, "RightFoot"},
        {"RightToes", "RightFoot", 0, -0.05f, 0.12f, "RightToes"},
        {"Spine", "Hips", 0, 0.1f, 0, "Spine"},
        {"Chest", "Spine", 0, 0.2f, 0, "Chest"},
        {"Neck", "Chest", 0, 0.25f, 0, "Neck"},
        {"Head", "Neck", 0, 0.1f, 0, "Head"},
        {"LeftEye", "Head", -0.03f, 0.06f, 0.08f, "LeftEye"},
        {"RightEye", "Head", 0.03f, 0.06f, 0.08f, "RightEye"},
        {"Jaw", "Head", 0, -0.02f, 0.05f, "Jaw"},
        {"LeftShoulder", "Chest", -0.05f, 0.2f, 0, "LeftShoulder"},
        {"LeftUpperArm", "LeftShoulder", -0.1f, 0, 0, "LeftUpperArm"},
        {"LeftLowerArm", "LeftUpperArm", -0.25f, 0, 0, "LeftLowerArm"},
        {"LeftHand", "LeftLowerArm", -0.25f, 0, 0, "LeftHand"},
        {"RightShoulder", "Chest", 0.05f, 0.2f, 0, "RightShoulder"},
        {"RightUpperArm", "RightShoulder", 0.1f, 0, 0, "RightUpperArm"},
        {"RightLowerArm", "RightUpperArm", 0.25f, 0, 0, "RightLowerArm"},
        {"RightHand", "RightLowerArm", 0.25f, 0, 0, "RightHand"},
    };
    if (withFingers)
    {
        static const char* const kFingers[] = {"Thumb", "Index", "Middle", "Ring", "Little"};
        static const char* const kPhalanges[] = {"Proximal", "Intermediate", "Distal"};
        static std::vector<std::string> names;  // the bones keep pointers into it
        names.clear();
        names.reserve(2 * 15 * 2);
        for (int side = 0; side < 2; ++side)
            for (int f = 0; f < 5; ++f)
                for (int p = 0; p < 3; ++p)
                {
                    const std::string human = std::string(side == 0 ? "Left " : "Right ") + kFingers[f] + " " +
                                              kPhalanges[p];
                    names.push_back(human);
                    names.push_back(std::string(side == 0 ? "L" : "R") + kFingers[f] + std::to_string(p + 1));
                }
        for (size_t i = 0; i < names.size(); i += 2)
        {
            const int side = static_cast<int>(i / 30), within = static_cast<int>(i % 30) / 2;
            const int f = within / 3, p = within % 3;
            const char* parent = p == 0 ? (side == 0 ? "LeftHand" : "RightHand") : names[i - 1].c_str();
            const float dx = (side == 0 ? -1.0f : 1.0f) * (p == 0 ? 0.05f : 0.03f);
            bones.push_back({names[i + 1].c_str(), parent, dx, 0, 0.02f * static_cast<float>(f - 2),
                             names[i].c_str()});
        }
    }
    return bones;
}

// Leaves the named bones out: a child of a removed bone hangs from its parent, at the same place.
inline std::vector<RigBone> RigWithout(std::vector<RigBone> bones, const std::set<std::string>& removed)
{
    std::vector<RigBone> kept;
    for (const RigBone& bone : bones)
    {
        if (removed.count(bone.name))
            continue;
        RigBone moved = bone;
        while (moved.parent != nullptr && removed.count(moved.parent))
            for (const RigBone& above : bones)
                if (std::string(above.name) == moved.parent)
                {
                    moved.x += above.x;
                    moved.y += above.y;
                    moved.z += above.z;
                    moved.parent = above.parent;
                    break;
                }
        kept.push_back(moved);
    }
    return kept;
}

// Bones in the order given, each parent before its children, as one hierarchy under the first.
inline AvatarHierarchy RigHierarchy(const std::vector<RigBone>& bones)
{
    AvatarHierarchy hierarchy;
    std::vector<int32_t> order;
    // Depth-first pre-order: children in the order they are listed.
    std::vector<std::vector<size_t>> children(bones.size());
    for (size_t i = 1; i < bones.size(); ++i)
        for (size_t j = 0; j < bones.size(); ++j)
            if (bones[i].parent && std::string(bones[j].name) == bones[i].parent)
                children[j].push_back(i);
    std::vector<int32_t> indexOf(bones.size(), -1);
    std::vector<std::pair<size_t, int32_t>> stack{{0, -1}};
    while (!stack.empty())
    {
        const auto [bone, parent] = stack.back();
        stack.pop_back();
        AvatarHierarchy::Node node;
        node.name = bones[bone].name;
        node.parent = parent;
        node.local.t = float4{bones[bone].x, bones[bone].y, bones[bone].z, 0};
        indexOf[bone] = static_cast<int32_t>(hierarchy.nodes.size());
        hierarchy.nodes.push_back(node);
        for (size_t c = children[bone].size(); c-- > 0;)
            stack.push_back({children[bone][c], indexOf[bone]});
    }
    return hierarchy;
}

inline HumanDescription RigDescription(const std::vector<RigBone>& bones)
{
    HumanDescription description;
    for (const RigBone& bone : bones)
    {
        if (bone.human != nullptr)
        {
            HumanBone human;
            human.m_BoneName = bone.name;
            human.m_HumanName = bone.human;
            description.m_Human.push_back(human);
        }
        SkeletonBone skeleton;
        skeleton.m_Name = bone.name;
        skeleton.m_Position = float4{bone.x, bone.y, bone.z, 0};
        description.m_Skeleton.push_back(skeleton);
    }
    return description;
}

constexpr uint32_t kHumanoidBuildFlags = AvatarBuilder::kSkeletonBonesOnly;

// The rig built into avatar as a humanoid, as an authored description maps it.
inline void BuildRigHumanoid(Avatar& avatar, bool withFingers)
{
    const std::vector<RigBone> bones = HumanoidRigBones(withFingers);
    AvatarBuilder::BuildAvatar(avatar, RigHierarchy(bones), "Rig", RigDescription(bones), AvatarBuilder::kHumanoid,
                               kHumanoidBuildFlags);
}
