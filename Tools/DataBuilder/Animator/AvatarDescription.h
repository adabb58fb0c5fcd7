#pragma once
// Avatar objects from an "avatar" description (Tools/DataBuilder/README.md,
// "Avatars"): the engine's avatar builder runs over the described transform
// hierarchy, so the stored avatar is the one the player would build from the
// same scene.
//
//   {"name": "RigAvatar", "class": "Avatar",
//    "avatar": {"type": "humanoid",
//               "hierarchy": [{"name": "Root"}, {"name": "Hips", "parent": "Root", "position": [0, 1, 0]}, ...],
//               "human": [["Hips", "Hips"], ["Spine", "Spine"], ...]}}

#include <nlohmann/json_fwd.hpp>

#include <string>

class Avatar;

namespace databuilder
{
// Builds the described avatar into avatar; false with the reason in error
// (the builder's own message when the build fails).
bool BuildDescribedAvatar(Avatar& avatar, const nlohmann::json& description, std::string* error);

// Makes "avatar" descriptions work (keeps the other hooks installed).
void InstallAvatarDescriptions();
} // namespace databuilder
