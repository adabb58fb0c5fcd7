#pragma once
// Sprite objects over a texture of the same description ("sprite", see
// Tools/DataBuilder/README.md):
//
//   {"name": "star", "class": "Sprite",
//    "sprite": {"texture": "@starTexture", "rect": [0, 0, 64, 64], "pivot": [0.5, 0.5],
//               "pixelsPerUnit": 100, "extrude": 1, "meshType": 1}}
//
// The geometry (a quad, or the tight mesh around the opaque pixels) is made by
// the engine's own sprite code from the texture's pixels, so the data holds
// what the player would make of the same texture.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described sprite to the file; null with the reason in error. The
// texture must be described before it, with its pixels in the file.
BuilderObject* AddDescribedSprite(DataBuilder& builder, const std::string& file, const std::string& name,
                                  const nlohmann::json& sprite, std::string* error);

// Makes "sprite" descriptions work (keeps the other hooks installed).
void InstallSpriteDescriptions();
} // namespace databuilder
