#pragma once
// AnimatorController and AnimatorOverrideController objects from compact
// descriptions ("controller" and "overrideController", see
// Tools/DataBuilder/README.md): the controller constant is built with the
// animator's own records and checked as the player checks a stored one.
//
//   {"name": "Locomotion", "class": "AnimatorController",
//    "controller": {"parameters": [{"name": "Speed", "type": "float"}],
//                   "layers": [{"name": "Base Layer", "defaultState": "Idle",
//                               "states": [{"name": "Idle", "clip": "@Idle"}, {"name": "Walk", "clip": "@Walk"}],
//                               "transitions": [{"from": "Idle", "to": "Walk",
//                                                "conditions": [{"mode": "greater", "parameter": "Speed"}]}]}]}}

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

class AnimatorController;

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Builds the described controller into a live one; clips gets the names of its
// clip list, in slot order (a clip that two states play appears twice). False
// with the reason in error.
bool BuildDescribedController(AnimatorController& controller, const nlohmann::json& description,
                              std::vector<std::string>& clips, std::string* error);

// Makes "controller" and "overrideController" descriptions work (keeps the other hooks installed).
void InstallControllerDescriptions();
} // namespace databuilder
