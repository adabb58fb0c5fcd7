#pragma once
// Texture2D, Cubemap and Texture3D objects from image files or generated
// pixels, for data descriptions ("texture", see Tools/DataBuilder/README.md):
//
//   {"name": "crate", "class": "Texture2D",
//    "texture": {"image": "crate.png", "format": "DXT1", "mipMaps": true, "streamed": true}}
//
// Mip levels are made by the engine's own mip filter and DXT blocks by its own
// compressor, so the data holds what the player would make of the same image.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described texture to the file; null with the reason in error.
BuilderObject* AddDescribedTexture(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const nlohmann::json& texture, const std::string& baseFolder, std::string* error);

// A Cubemap from six faces, each an image file or a colour:
//   {"faces": ["px.png", [255, 0, 0, 255], ...], "size": 64, "format": "RGB24", "mipMaps": true}
BuilderObject* AddDescribedCubemap(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const nlohmann::json& texture, const std::string& baseFolder, std::string* error);

// A Texture3D of one colour per slice:
//   {"size": [16, 16, 4], "slices": [[255, 0, 0, 255], ...], "format": "ARGB32", "mipMaps": false}
BuilderObject* AddDescribedVolume(DataBuilder& builder, const std::string& file, const std::string& name,
                                  const nlohmann::json& texture, std::string* error);

// Adds the built-in default spot cookie ("Soft.psd") to the default resources file.
void AddBuiltinSpotCookie(DataBuilder& builder, const std::string& file);

// Adds the built-in GUI skin "GameSkin/GameSkin.guiskin" to the default
// resources file: the skin (a behaviour of the engine's "GUISkin" script, its
// fields described by the scripting runtime; none without that hook), its
// generated images and the script.
void AddBuiltinSkin(DataBuilder& builder, const std::string& file);

// Makes "texture" descriptions and the built-in textures work (keeps the other hooks installed).
void InstallTextureDescriptions();
} // namespace databuilder
