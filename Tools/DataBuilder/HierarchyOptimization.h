#pragma once
// Characters stored optimized, as a shipped game carries them: an Animator
// object described with "optimize" (README.md, "Optimized characters") has
// its bone hierarchy stripped from the description before anything is
// built, as the engine's OptimizeTransformHierarchy strips it in a scene.
//
//   {"name": "heroAnimator", "class": "Animator", "fields": {...},
//    "optimize": {"exposed": ["Hips/Spine/Chest/Neck/Head"]}}
//
// Pure description work: no engine object is made here.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
// Rewrites the described files (the description's "files" list) in place:
// below each optimized animator's transform, every transform is moved
// directly under it at its pose relative to it, skinned mesh renderers
// stand at their root bones and lose their bone lists and root bones, the
// transforms of game objects that hold nothing else and are not exposed
// (by their last path component) are left out with their game objects,
// and the animator's "m_HasTransformHierarchy" becomes false. False with
// the reason in error (nothing then stands changed that was built).
bool OptimizeDescribedHierarchies(nlohmann::json& files, std::string* error);
} // namespace databuilder
