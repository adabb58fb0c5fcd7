#pragma once
// The avatar test rig (AvatarTestRig.h) as the data builder's "avatar"
// description holds it: the hierarchy parents first, every bone mapped by its name.

#include "Tests/Animator/AvatarTestRig.h"

#include <nlohmann/json.hpp>

#include <string>

inline nlohmann::json RigAvatarJson(const std::vector<RigBone>& bones, const std::string& type)
{
    nlohmann::json hierarchy = nlohmann::json::array(), human = nlohmann::json::array();
    for (const RigBone& bone : bones)
    {
        nlohmann::json node = {{"name", bone.name}, {"position", {bone.x, bone.y, bone.z}}};
        if (bone.parent)
            node["parent"] = bone.parent;
        hierarchy.push_back(node);
        if (bone.human)
            human.push_back({bone.name, bone.human});
    }
    nlohmann::json description = {{"type", type}, {"hierarchy", hierarchy}};
    if (type == "humanoid")
        description["human"] = human;
    return description;
}
