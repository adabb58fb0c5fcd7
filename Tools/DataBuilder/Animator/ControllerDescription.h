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

#include "Runtime/CoreServices/Math/Vector2f.h"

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

// What a 2D blend node's children need beside their positions: magnitudes,
// and per pair (i, j) at [i + j·n] the pair vector and inverse mean magnitude
// (polar for the freeform directional kind, cartesian otherwise).
struct Blend2dPairData
{
    std::vector<float> magnitudes;
    std::vector<Vector2f> pairVectors;
    std::vector<float> pairAvgMagInv;
};
// False when two children share a position (their cartesian pair has no length; its inverse is left 0).
bool ComputeBlend2dPairData(const std::vector<Vector2f>& positions, bool polar, Blend2dPairData& out);

// Makes "controller" and "overrideController" descriptions work (keeps the other hooks installed).
void InstallControllerDescriptions();
} // namespace databuilder
