/*
 * Turns JSON descriptions of sounds and movies into objects of a DataBuilder. A description is
 * checked key by key, its media bytes are read or generated, and a temporary engine object is
 * filled with them and handed to the builder; raw PCM clips instead go in as an explicit field
 * layout. InstallAudioDescriptions connects the two Add functions to the data folder hooks, so it
 * has to run before descriptions that need them are processed. Errors travel as a false or null
 * result, with the text in the optional error string.
 */
#include "Tools/DataBuilder/Audio/AudioDescription.h"

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "Tools/DataBuilder/Audio/MovieEncoding.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Returns false in every case, so a bool function can return the call itself and a pointer
// function can write "return Fail(...), nullptr". A null error pointer drops the text but not the
// failure. Movie errors get the same "audio: " prefix.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = "audio: " + message;
    return false;
}

// An empty message from UnknownKeyMessage means that no foreign key was found. Rejecting unknown
// keys makes a misspelt option an error instead of a silent default.
bool OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& what, std::string* error)
{
    const std::string message = UnknownKeyMessage(object, keys, what);
    return message.empty() || Fail(error, message);
}

// Reads an optional number. A missing key yields the fallback, which is not held against the
// limits; a present value must be finite and lie within them, both ends included. On failure out
// holds the fallback. The message prints limits with six decimals, for example "from 0.000000 to
// 1.000000".
bool Number(const json& object, const char* key, double fallback, double low, double high, double& out,
            std::string* error)
{
    out = fallback;
    if (!object.contains(key))
        return true;
    // The type test must stay first: get<double>() throws on a value that is not a number.
    if (!object[key].is_number() || !std::isfinite(object[key].get<double>()) || object[key].get<double>() < low ||
        object[key].get<double>() > high)
        return Fail(error, std::string("\"") + key + "\" is a number from " + std::to_string(low) + " to " +
                               std::to_string(high));
    out = object[key].get<double>();
    return true;
}

// Ties the name used in descriptions to the type and format numbers that the clip is given.
struct Encoding
{
    const char* name;
    int type;
    int format;
};
// MakeBytes picks two rows by index: 1 (wav16) as the default for tones and 9 (mod) for modules.
// New rows therefore belong at the end, and the list of names in the error message there has to
// follow.
const Encoding kEncodings[] = {
    {"wav8", AudioKit::SOUND_TYPE_WAV, AudioKit::SOUND_FORMAT_PCM8},
    {"wav16", AudioKit::SOUND_TYPE_WAV, AudioKit::SOUND_FORMAT_PCM16},
    {"wav24", AudioKit::SOUND_TYPE_WAV, AudioKit::SOUND_FORMAT_PCM24},
    {"wav32", AudioKit::SOUND_TYPE_WAV, AudioKit::SOUND_FORMAT_PCM32},
    {"wavfloat", AudioKit::SOUND_TYPE_WAV, AudioKit::SOUND_FORMAT_PCMFLOAT},
    {"aiff", AudioKit::SOUND_TYPE_AIFF, AudioKit::SOUND_FORMAT_PCM16},
    {"raw", AudioKit::SOUND_TYPE_RAW, AudioKit::SOUND_FORMAT_PCM16},
    {"ogg", AudioKit::SOUND_TYPE_OGGVORBIS, AudioKit::SOUND_FORMAT_PCM16},
    {"mp3", AudioKit::SOUND_TYPE_MPEG, AudioKit::SOUND_FORMAT_PCM16},
    {"mod", AudioKit::SOUND_TYPE_MOD, AudioKit::SOUND_FORMAT_PCM16},
};

// Destroys the builder's clip however the description ends.
struct ScratchClip
{
    // Creation can give null, so users test clip before touching it, and the destructor does the
    // same.
    ScratchClip()
        : clip(static_cast<AudioClip*>(Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault)))
    {
        if (clip)
            clip->Reset();
    }
    ~ScratchClip()
    {
        if (clip)
            DestroyOneObject(clip);
    }
    // A copy would hold the same pointer and destroy the clip a second time.
    ScratchClip(const ScratchClip&) = delete;
    ScratchClip& operator=(const ScratchClip&) = delete;
    AudioClip* clip;
};

// The sound file's bytes: a file as it is, or a tone or module encoded.
bool MakeBytes(const json& audio, const std::string& baseFolder, const Encoding*& encoding, std::vector<uint8_t>& bytes,
               int& channelCount, int& sampleRate, std::string* error)
{
    // Each test adds 0 or 1, so both a missing source and two competing ones fail. Only a tone
    // sets channelCount and sampleRate; for a file or module they keep the caller's values, 1 and
    // 44100 in AddDescribedAudio. On success encoding is never null, which that caller relies on.
    const int sources = int(audio.contains("file")) + int(audio.contains("tone")) + int(audio.contains("module"));
    if (sources != 1)
        return Fail(error, "exactly one of \"file\" (a sound file), \"tone\" or \"module\" gives the sound");
    encoding = nullptr;
    if (audio.contains("encoding"))
    {
        if (!audio["encoding"].is_string())
            return Fail(error, "\"encoding\" is a string");
        // The result points into the static table, so it stays valid after the return.
        for (const Encoding& known : kEncodings)
            if (audio["encoding"].get<std::string>() == known.name)
                encoding = &known;
        if (!encoding)
            return Fail(error, "\"encoding\" is one of wav8, wav16, wav24, wav32, wavfloat, aiff, raw, ogg, mp3, mod");
    }
    if (audio.contains("file"))
    {
        if (!audio["file"].is_string())
            return Fail(error, "\"file\" is the path of a sound file");
        // The bytes are not inspected to find out what they hold, so the description has to name
        // the encoding.
        if (!encoding)
            return Fail(error, "a \"file\" needs its \"encoding\" (the clip's type and format)");
        // Relative paths count from the description's base folder, not from the process's working
        // directory.
        std::filesystem::path path = audio["file"].get<std::string>();
        if (path.is_relative())
            path = std::filesystem::path(baseFolder) / path;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return Fail(error, "cannot read '" + path.string() + "'");
        // Stream buffer iterators deliver every byte, whitespace included, and an empty file gives
        // an empty vector.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    if (audio.contains("module"))
    {
        const json& module = audio["module"];
        // Two failures share this branch. OnlyKeys has already stored its message when it fails,
        // so Fail is called only for a value that is not an object; calling it in both cases would
        // overwrite the more exact text.
        if (!module.is_object() || !OnlyKeys(module, {"period", "loopSamples"}, "\"module\"", error))
            return module.is_object() ? false : Fail(error, "\"module\" is an object");
        double period = 428, loop = 32;
        if (!Number(module, "period", 428, 113, 3424, period, error) ||
            !Number(module, "loopSamples", 32, 2, 65534, loop, error))
            return false;
        // The encoding may be left out here, but if it is given it has to agree with the only one
        // a module can have.
        if (encoding && encoding->type != AudioKit::SOUND_TYPE_MOD)
            return Fail(error, "a \"module\" is encoded as mod");
        encoding = &kEncodings[9];
        // Fractions are cut off by the casts: a period of 428.9 becomes 428. WriteModule also
        // rounds an odd loop length down to an even one.
        bytes = WriteModule(int(period), int(loop));
        return true;
    }
    // Exactly one source exists and the other two have returned, so "tone" is present here.
    const json& tone = audio["tone"];
    if (!tone.is_object() ||
        !OnlyKeys(tone, {"frequency", "amplitude", "seconds", "rate", "channels"}, "\"tone\"", error))
        return tone.is_object() ? false : Fail(error, "\"tone\" is an object");
    double frequency, amplitude, seconds, rate, channels;
    // The chain stops at the first bad value, so the message names that one.
    if (!Number(tone, "frequency", 440, 1, 96000, frequency, error) ||
        !Number(tone, "amplitude", 0.8, 0, 1, amplitude, error) ||
        !Number(tone, "seconds", 1, 0.001, 600, seconds, error) ||
        !Number(tone, "rate", 44100, 8000, 192000, rate, error) || !Number(tone, "channels", 1, 1, 8, channels, error))
        return false;
    if (!encoding)
        encoding = &kEncodings[1];
    channelCount = int(channels);
    sampleRate = int(rate);
    const std::vector<float> frames = MakeTone(frequency, amplitude, seconds, int(rate), int(channels));
    std::string reason;
    // The encoders with a reason string can refuse a combination that passed the range checks
    // above; their text then becomes the error. The others always succeed.
    switch (encoding->type)
    {
    case AudioKit::SOUND_TYPE_WAV:
    {
        // By the kit's format number (PCM8 is 1).
        const PCMFormat formats[] = {PCMFormat::Int16, PCMFormat::Int8, PCMFormat::Int16, PCMFormat::Int24,
                                     PCMFormat::Int32, PCMFormat::Float32};
        // The table is indexed by the kit's format number, so its order must match those
        // constants. PCM8 is 1 and selects Int8; entry 0 only fills the place before it.
        bytes = EncodeWav(frames, int(channels), int(rate), formats[encoding->format]);
        return true;
    }
    case AudioKit::SOUND_TYPE_AIFF: bytes = EncodeAiff(frames, int(channels), int(rate)); return true;
    case AudioKit::SOUND_TYPE_RAW: bytes = EncodeRaw16(frames); return true;
    case AudioKit::SOUND_TYPE_OGGVORBIS:
        return EncodeOggVorbis(frames, int(channels), int(rate), 0.5f, bytes, &reason) || Fail(error, reason);
    case AudioKit::SOUND_TYPE_MPEG:
        return EncodeMp3(frames, int(channels), int(rate), bytes, &reason) || Fail(error, reason);
    default: return Fail(error, "a \"tone\" is not encoded as a module: use \"module\"");
    }
}
} // namespace

// Checks the whole description before anything is added to the builder, then takes one of two
// routes: raw PCM as a written-out layout, every other encoding through a temporary AudioClip.
// Returns the builder's object, or null with the error set.
BuilderObject* AddDescribedAudio(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const json& audio, const std::string& baseFolder, std::string* error)
{
    if (!audio.is_object())
        return Fail(error, "a clip is described by a JSON object"), nullptr;
    if (!OnlyKeys(audio, {"file", "tone", "module", "encoding", "loadMode", "3D"}, "\"audio\"", error))
        return nullptr;
    const Encoding* encoding = nullptr;
    std::vector<uint8_t> bytes;
    int channels = 1, rate = 44100;
    if (!MakeBytes(audio, baseFolder, encoding, bytes, channels, rate, error))
        return nullptr;
    double loadMode = 0;
    if (!Number(audio, "loadMode", 0, 0, 2, loadMode, error))
        return nullptr;
    // Number checks only the range, so 1.5 gets this far and is refused here. After this the
    // comparisons with 0 and 2 are exact and the cast to int loses nothing.
    if (loadMode != std::floor(loadMode))
        return Fail(error, "\"loadMode\" is 0 (decompressed on load), 1 (compressed in memory) or 2 (streamed)"), nullptr;
    bool threeD = false;
    if (audio.contains("3D"))
    {
        if (!audio["3D"].is_boolean())
            return Fail(error, "\"3D\" is true or false"), nullptr;
        threeD = audio["3D"].get<bool>();
    }

    if (encoding->type == AudioKit::SOUND_TYPE_RAW)
    {
        // Clips of raw PCM exist only in the first stored layout: 16-bit samples
        // of format index 2 (mono) or 4 (stereo), which the player wraps as WAVE.
        if (channels != 1 && channels != 2)
            return Fail(error, "raw clips are mono or stereo"), nullptr;
        if (loadMode == 2)
            return Fail(error, "raw clips have no streamed load mode"), nullptr;
        // Raw samples have no header of their own, so channel count and rate must be stored as
        // fields. A stereo tone at 22050 Hz gives m_Format 4 and m_Freq 22050. Of the load modes
        // only 0 sets m_DecompressOnLoad.
        const json layout = json::array({
            {{"name", "m_Name"}, {"type", "string"}, {"value", name}},
            {{"name", "m_Format"}, {"type", "int"}, {"value", channels == 1 ? 2 : 4}},
            {{"name", "m_Freq"}, {"type", "int"}, {"value", rate}},
            {{"name", "m_Size"}, {"type", "unsigned int"}, {"value", bytes.size()}},
            {{"name", "audio data"}, {"type", "TypelessData"}, {"value", bytes}},
            {{"name", "m_DecompressOnLoad"}, {"type", "bool"}, {"value", loadMode == 0}},
        });
        BuilderObject* object = builder.AddLayoutObject(file, name, "AudioClip", layout);
        if (object == nullptr)
            Fail(error, builder.GetErrorText());
        return object;
    }

    // Declared in function scope so that the clip outlives every builder call below and is
    // destroyed on each return.
    ScratchClip scratch;
    if (!scratch.clip)
        return Fail(error, "no AudioClip could be made"), nullptr;
    // The builder has no audio system: the clip only stores what it is given.
    scratch.clip->InitFromMemory(bytes.data(), bytes.size(), threeD, false, int(loadMode), false, encoding->type,
                                 encoding->format);
    scratch.clip->SetName(name.c_str());
    BuilderObject* object = builder.AddLiveObject(file, name, *scratch.clip);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    if (loadMode == 2)
    {
        // The name is the link between the two calls: AddResourceBlob stores the bytes under it,
        // and SetFields makes the clip's m_AudioData refer to it. Both must get the same string,
        // and the object has to exist before its field can be set.
        const std::string blob = "AudioClip data " + name;
        if (!builder.AddResourceBlob(file, kResourceImageSlotResS, blob, std::vector<UInt8>(bytes.begin(), bytes.end())) ||
            !builder.SetFields(*object, json{{"m_AudioData", {{"resourceArray", blob}}}}))
            return Fail(error, builder.GetErrorText()), nullptr;
    }
    return object;
}

// Encodes the picture stream, adds a sound stream if there is a "tone", and interleaves them into
// one Ogg file. It touches no builder, so it can be used just for the bytes, which are assigned
// only on success.
bool EncodeDescribedMovie(const json& movie, std::vector<uint8_t>& bytes, std::string* error)
{
    if (!movie.is_object())
        return Fail(error, "a movie is described by a JSON object");
    // "loop" and "file" are accepted here but not examined; AddDescribedMovie checks their types.
    if (!OnlyKeys(movie, {"width", "height", "frameRate", "frames", "tone", "loop", "file"}, "\"movie\"", error))
        return false;
    double width, height, frameRate, frames;
    if (!Number(movie, "width", 64, 1, 4096, width, error) || !Number(movie, "height", 64, 1, 4096, height, error) ||
        !Number(movie, "frameRate", 15, 1, 120, frameRate, error) || !Number(movie, "frames", 20, 1, 100000, frames, error))
        return false;
    MovieVideo video;
    video.width = int(width);
    video.height = int(height);
    video.framesPerSecond = int(frameRate);
    video.frames = int(frames);
    MovieStream theora, vorbis;
    // Holds pointers to the local streams, so both must live until MuxOgg has run. The video
    // stream comes first.
    std::vector<const MovieStream*> streams = {&theora};
    std::string reason;
    if (!EncodeTheoraStream(video, theora, &reason))
        return Fail(error, reason);
    if (movie.contains("tone"))
    {
        const json& tone = movie["tone"];
        if (!tone.is_object() || !OnlyKeys(tone, {"frequency", "amplitude", "seconds", "rate", "channels"}, "\"tone\"", error))
            return tone.is_object() ? false : Fail(error, "\"tone\" is an object");
        double frequency, amplitude, seconds, rate, channels;
        // Without "seconds" the sound lasts as long as the picture: 20 frames at 15 per second
        // give 1.33 seconds.
        if (!Number(tone, "frequency", 440, 1, 96000, frequency, error) ||
            !Number(tone, "amplitude", 0.8, 0, 1, amplitude, error) ||
            !Number(tone, "seconds", frames / frameRate, 0.001, 600, seconds, error) ||
            !Number(tone, "rate", 44100, 8000, 192000, rate, error) || !Number(tone, "channels", 1, 1, 8, channels, error))
            return false;
        if (!EncodeVorbisStream(MakeTone(frequency, amplitude, seconds, int(rate), int(channels)), int(channels),
                                int(rate), "", vorbis, &reason))
            return Fail(error, reason);
        streams.push_back(&vorbis);
    }
    bytes = MuxOgg(streams);
    return true;
}

BuilderObject* AddDescribedMovie(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const json& movie, std::string* error)
{
    std::vector<uint8_t> bytes;
    // This comes first because it also proves that movie is an object, which the lookups below
    // depend on.
    if (!EncodeDescribedMovie(movie, bytes, error))
        return nullptr;
    bool loop = false;
    if (movie.contains("loop"))
    {
        if (!movie["loop"].is_boolean())
            return Fail(error, "\"loop\" is true or false"), nullptr;
        loop = movie["loop"].get<bool>();
    }
    // The copy is written before the texture exists, so the error returns here have nothing to
    // destroy.
    if (movie.contains("file"))
    {
        if (!movie["file"].is_string())
            return Fail(error, "\"file\" is a path in the data folder"), nullptr;
        if (!builder.AddPlainFile(movie["file"].get<std::string>(), std::vector<UInt8>(bytes.begin(), bytes.end())))
            return Fail(error, builder.GetErrorText()), nullptr;
    }
    auto* texture = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    if (!texture)
        return Fail(error, "no MovieTexture could be made"), nullptr;
    texture->Reset();
    texture->SetName(name.c_str());
    texture->SetLoop(loop);
    texture->SetMovieData(bytes.data(), bytes.size());
    BuilderObject* object = builder.AddLiveObject(file, name, *texture);
    // Destroyed whether or not the builder accepted it. There is no guard object here, so a return
    // added between creation and this call would leak the texture.
    DestroyOneObject(texture);
    if (object == nullptr)
        Fail(error, builder.GetErrorText());
    return object;
}

void InstallAudioDescriptions()
{
    // The current hooks are read first and written back whole; starting from an empty set would
    // remove hooks installed by others.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeAudio = AddDescribedAudio;
    hooks.describeMovie = AddDescribedMovie;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
