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

#include <cstdint>
#include <string>
#include <vector>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

BuilderObject* AddDescribedAudio(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& audio, const std::string& baseFolder, std::string* error);

// A MovieTexture whose movie is encoded here (README.md, "Movies"):
//
//   {"name": "film", "class": "MovieTexture",
//    "movie": {"width": 64, "height": 64, "frameRate": 15, "frames": 60, "tone": {"frequency": 440}, "loop": true,
//              "file": "film.ogv"}}
//
// With "file" the same movie is also written into the data folder as a file.
BuilderObject* AddDescribedMovie(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& movie, std::string* error);
// The Ogg bytes of a "movie" description.
bool EncodeDescribedMovie(const nlohmann::json& movie, std::vector<uint8_t>& bytes, std::string* error);

// Makes "audio" and "movie" descriptions work (keeps the other hooks installed).
void InstallAudioDescriptions();
} // namespace databuilder
