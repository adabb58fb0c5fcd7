#pragma once
// AudioClip objects from generated tones, modules or sound files, for data
// descriptions ("audio", see Tools/DataBuilder/README.md):
//
//   {"name": "beep", "class": "AudioClip",
//    "audio": {"tone": {"frequency": 440, "seconds": 1}, "encoding": "ogg", "loadMode": 0, "3D": false}}
//
// The clip stores the encoded file as the player imports it; load mode 2
// puts the bytes into the file's streamed resource image.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

BuilderObject* AddDescribedAudio(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& audio, const std::string& baseFolder, std::string* error);

// Makes "audio" descriptions work (keeps the other hooks installed).
void InstallAudioDescriptions();
} // namespace databuilder
