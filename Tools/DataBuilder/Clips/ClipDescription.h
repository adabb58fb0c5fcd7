#pragma once
// AnimationClip objects from compact descriptions ("clip", see
// Tools/DataBuilder/README.md), built through the clip's own editing calls, so
// the stored curves are exactly what the same SetCurve calls of a script give:
//
//   {"name": "bob", "class": "AnimationClip",
//    "clip": {"curves": [{"path": "", "class": "Transform", "property": "localPosition.y",
//                         "keys": [[0, 0], [0.5, 1], [1, 0, 0, 0]]}],
//             "events": [{"time": 0.5, "functionName": "Top"}], "wrapMode": 2}}
//
// With "type": "generic" the curves become a muscle clip, as the animator plays them.

#include <nlohmann/json_fwd.hpp>

#include <string>

class AnimationClip;
class Avatar;

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Builds the described clip into a live clip (as AddDescribedClip stores it); false with the reason in error.
// A humanoid clip's "avatar" is given here (AddDescribedClip reads back the one it names).
bool BuildDescribedClip(AnimationClip& clip, const nlohmann::json& description, std::string* error,
                        const Avatar* avatar = nullptr);

// Adds the described clip to the file; null with the reason in error.
BuilderObject* AddDescribedClip(DataBuilder& builder, const std::string& file, const std::string& name,
                                const nlohmann::json& clip, std::string* error);

// Makes "clip" descriptions work (keeps the other hooks installed).
void InstallClipDescriptions();
} // namespace databuilder
