// Recording: the record drivers are the WAV files listed in
// ZARVO_AUDIO_RECORD_WAV (paths separated by ':'; a machine without a
// microphone, and tests) followed by the machine's ALSA capture devices. A
// recording writes mono samples into a user sound on a thread of its own,
// in real time, from the start of the sound; a looping one wraps, another
// ends at the sound's end. A file driver's samples repeat while it records.

#include "Platform/AudioKit/Internal/KitAlsa.h"
#include "Platform/AudioKit/Internal/KitDecoders.h"
#include "Platform/AudioKit/Internal/KitSystem.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

namespace AudioKit
{
namespace detail
{
namespace
{
// The defaults describe an ALSA device, whose real limits are not queried. A file driver replaces
// the format and both rates with those of its file.
struct RecordDriver
{
    std::string name;
    std::string path;   // the WAV file, or the ALSA device
    bool file = false;
    CAPS caps = CAPS_OUTPUT_FORMAT_PCM16;
    int minRate = 8000;
    int maxRate = 48000;
};

// Shared between the recording thread and the callers of the record methods, hence the atomics.
// The recorder owns it through a pointer, so its address stays the same until the thread has been
// joined.
struct Recording
{
    std::thread thread;
    // Set by Finish and polled by the recording loops between chunks.
    std::atomic<bool> stop{false};
    // Starts true so that isRecording answers true as soon as recordStart returns; the thread
    // clears it when it ends, for whatever reason.
    std::atomic<bool> recording{true};
    // In frames of the sound, not in samples or bytes.
    std::atomic<unsigned int> position{0};
    SoundImpl* sound = nullptr;
};

// Drops the folders and the last extension: /a/mic.one.wav becomes mic.one. A leading dot is not
// taken for an extension, so .wav stays as it is.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

CAPS CapsOf(const DecoderInfo& info)
{
    switch (info.format)
    {
    case SOUND_FORMAT_PCM8: return CAPS_OUTPUT_FORMAT_PCM8;
    case SOUND_FORMAT_PCM24: return CAPS_OUTPUT_FORMAT_PCM24;
    case SOUND_FORMAT_PCM32: return CAPS_OUTPUT_FORMAT_PCM32;
    case SOUND_FORMAT_PCMFLOAT: return CAPS_OUTPUT_FORMAT_PCMFLOAT;
    default: return CAPS_OUTPUT_FORMAT_PCM16;
    }
}

RESULT OpenFileDecoder(const std::string& path, std::unique_ptr<Decoder>& decoder)
{
    std::unique_ptr<ByteSource> source;
    const RESULT opened = MakeFileSource(path, 0, 0, source);
    if (opened != OK)
        return opened;
    DecoderRequest request;
    request.extension = "wav";
    return OpenDecoder(std::move(source), request, decoder);
}

// The order sets the driver ids: files first, then ALSA devices. A path that is empty, fails to
// open or is not a WAV takes no id, so of "a.wav::c.wav" the second file gets id 1.
std::vector<RecordDriver> FindDrivers()
{
    std::vector<RecordDriver> drivers;
    if (const char* list = std::getenv("ZARVO_AUDIO_RECORD_WAV"))
    {
        std::istringstream paths(list);
        std::string path;
        while (std::getline(paths, path, ':'))
        {
            std::unique_ptr<Decoder> decoder;
            if (path.empty() || OpenFileDecoder(path, decoder) != OK || decoder->Info().type != SOUND_TYPE_WAV)
                continue;
            RecordDriver driver;
            driver.name = BaseName(path);
            driver.path = path;
            driver.file = true;
            driver.caps = CapsOf(decoder->Info());
            driver.minRate = driver.maxRate = decoder->Info().rate;
            drivers.push_back(driver);
        }
    }
    void** hints = nullptr;
    const AlsaFunctions* alsa = Alsa();
    // The -1 asks for the devices of every card.
    if (alsa && alsa->snd_device_name_hint(-1, "pcm", &hints) == 0 && hints)
    {
        for (void** hint = hints; *hint; ++hint)
        {
            char* name = alsa->snd_device_name_get_hint(*hint, "NAME");
            char* direction = alsa->snd_device_name_get_hint(*hint, "IOID");
            char* description = alsa->snd_device_name_get_hint(*hint, "DESC");
            // ALSA gives no direction for a device that both plays and captures, so a missing one
            // qualifies as well as "Input". The "null" device is left out.
            if (name && std::strcmp(name, "null") != 0 && (!direction || std::strcmp(direction, "Input") == 0))
            {
                RecordDriver driver;
                driver.path = name;
                std::string text = description ? description : name;
                // Descriptions can span several lines, and the first serves as the name. Without a
                // line break find returns npos, and substr takes the whole text.
                driver.name = text.substr(0, text.find('\n'));
                drivers.push_back(driver);
            }
            std::free(name);
            std::free(direction);
            std::free(description);
        }
        alsa->snd_device_name_free_hint(hints);
    }
    return drivers;
}

// Writes count mono samples at the recording's position; false once a
// recording that does not loop reached the sound's end.
bool WriteSamples(SystemImpl& system, Recording& recording, bool loop, const float* samples, size_t count)
{
    // Held for the whole chunk. Since the recording thread takes this lock, nobody may wait for
    // that thread while holding it.
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    SoundImpl& sound = *recording.sound;
    const uint64_t length = sound.lengthFrames;
    if (length == 0 || length == kUnknownLength)
        return false;
    uint64_t position = recording.position.load();
    for (size_t i = 0; i < count; ++i)
    {
        // Tested before each write, so the index stays inside the sound. With a length of 1000, 20
        // samples at position 990 fill 990 to 999; a looping recording then goes on with 0 to 9
        // and stores position 10, another stops and stores 1000.
        if (position >= length)
        {
            if (!loop)
                break;
            position = 0;
        }
        // The position counts frames, so frame 10 of a two-channel sound is sample 20, its first
        // channel.
        sound.samples[size_t(position * uint64_t(sound.channels))] = samples[i];
        ++position;
    }
    // A loop that ends exactly at the end stores 0, which keeps its position below the length.
    if (position >= length && loop)
        position = 0;
    recording.position.store(unsigned(std::min<uint64_t>(position, length)));
    return loop || position < length;
}

// Decodes the file into memory as mono first, then hands out samples as the clock makes them due.
void RecordFromFile(SystemImpl& system, Recording& recording, const std::string& path, bool loop, int rate)
{
    std::unique_ptr<Decoder> decoder;
    std::vector<float> mono;
    if (OpenFileDecoder(path, decoder) == OK)
    {
        const int channels = std::max(1, decoder->Info().channels);
        std::vector<float> block(size_t(4096) * size_t(channels));
        uint32_t got = 0;
        RESULT result;
        // Frames that arrive with the last read are kept even when its result is not OK. The limit
        // of 2^26 samples holds the buffer to about 256 MiB of floats.
        do
        {
            result = decoder->Read(block.data(), 4096, got);
            for (uint32_t frame = 0; frame < got; ++frame)
            {
                float sum = 0;
                for (int channel = 0; channel < channels; ++channel)
                    sum += block[size_t(frame) * size_t(channels) + size_t(channel)];
                mono.push_back(sum / float(channels));
            }
        } while (result == OK && got > 0 && mono.size() < (size_t(1) << 26));
    }
    // A file that cannot be read records silence, and the modulo below needs a size other than
    // zero.
    if (mono.empty())
        mono.assign(1, 0.0f);
    const auto start = std::chrono::steady_clock::now();
    uint64_t written = 0;
    std::vector<float> chunk;
    while (!recording.stop)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Computed from the start time rather than from the sleeps, so late wake-ups do not add
        // up. At 48000 Hz, 240 samples are due after 5 ms; if the next wake-up comes at 12 ms, 576
        // are due and the chunk is 336.
        const uint64_t due = uint64_t(seconds * rate);
        if (due <= written)
            continue;
        // At most one second per round, which bounds the chunk after a long stall; later rounds
        // catch up on the rest.
        chunk.resize(size_t(std::min<uint64_t>(due - written, uint64_t(rate))));
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = mono[size_t((written + i) % mono.size())];
        written += chunk.size();
        if (!WriteSamples(system, recording, loop, chunk.data(), chunk.size()))
            break;
    }
    recording.recording = false;
}

// Runs after recordStart has returned OK, so a device that fails to open shows only as isRecording
// turning false.
void RecordFromDevice(SystemImpl& system, Recording& recording, const std::string& device, bool loop, int rate)
{
    snd_pcm_t* pcm = nullptr;
    const AlsaFunctions* alsa = Alsa();
    if (!alsa || alsa->snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0) != 0)
    {
        recording.recording = false;
        return;
    }
    // One channel, with resampling allowed and a latency of 100000 microseconds, a tenth of a
    // second.
    if (alsa->snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, unsigned(rate), 1, 100000) != 0)
    {
        alsa->snd_pcm_close(pcm);
        recording.recording = false;
        return;
    }
    // The stop flag is looked at between reads, so the block size sets how long Finish waits: 512
    // frames at 48000 Hz last about 11 ms.
    std::vector<int16_t> block(512);
    std::vector<float> samples(512);
    while (!recording.stop)
    {
        snd_pcm_sframes_t got = alsa->snd_pcm_readi(pcm, block.data(), block.size());
        if (got < 0)
        {
            // After an overrun or a suspend the device is made ready and read again; an error that
            // cannot be recovered ends the recording.
            if (alsa->snd_pcm_recover(pcm, int(got), 1) != 0)
                break;
            continue;
        }
        for (snd_pcm_sframes_t i = 0; i < got; ++i)
            samples[size_t(i)] = float(block[size_t(i)]) / 32768.0f;
        if (!WriteSamples(system, recording, loop, samples.data(), size_t(got)))
            break;
    }
    alsa->snd_pcm_close(pcm);
    recording.recording = false;
}
} // namespace

// The lock guards both the driver list and the map, which is keyed by driver id and so holds one
// recording per driver. An entry stays after its thread has ended by itself, until it is stopped,
// replaced or removed with its sound.
struct Recorder
{
    std::mutex lock;
    std::vector<RecordDriver> drivers;
    std::map<int, std::unique_ptr<Recording>> recordings;
};

// Recordings must be stopped before this, because destroying a std::thread that was not joined
// terminates the process.
void DestroyRecorder(Recorder* recorder)
{
    delete recorder;
}

namespace
{
// Creates the recorder on first use. The system lock is released on return, so callers take the
// recorder's lock without holding both.
Recorder& RecorderOf(SystemImpl& system)
{
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!system.recorder)
        system.recorder.reset(new Recorder());
    return *system.recorder;
}

// Once this returns the thread no longer touches the sound or the recording, and the entry can be
// erased. The caller must not hold the system lock: the thread may be waiting for it in
// WriteSamples, and the join would not end.
void Finish(std::unique_ptr<Recording>& recording)
{
    recording->stop = true;
    if (recording->thread.joinable())
        recording->thread.join();
}
} // namespace

// A null sound stops every recording, otherwise those that write into the given sound. After the
// call no recording thread uses that sound, so its samples can be freed.
void StopRecordings(SystemImpl& system, SoundImpl* sound)
{
    if (!system.recorder)
        return;
    Recorder& recorder = *system.recorder;
    std::lock_guard<std::mutex> guard(recorder.lock);
    for (auto entry = recorder.recordings.begin(); entry != recorder.recordings.end();)
    {
        if (sound == nullptr || entry->second->sound == sound)
        {
            Finish(entry->second);
            entry = recorder.recordings.erase(entry);
        }
        else
            ++entry;
    }
}
} // namespace detail

using namespace detail;

namespace
{
SystemImpl& Impl(System* system)
{
    return *static_cast<SystemImpl*>(system);
}
} // namespace

// Rebuilds the list that the ids refer to. Before the first call it is empty and the other methods
// reject every id; a later call may give an id to another device.
RESULT System::getRecordNumDrivers(int* numdrivers)
{
    if (!numdrivers)
        return ERR_INVALID_PARAM;
    Recorder& recorder = RecorderOf(Impl(this));
    std::lock_guard<std::mutex> guard(recorder.lock);
    recorder.drivers = FindDrivers();
    *numdrivers = int(recorder.drivers.size());
    return OK;
}

RESULT System::getRecordDriverInfo(int id, char* name, int namelen, void*)
{
    Recorder& recorder = RecorderOf(Impl(this));
    std::lock_guard<std::mutex> guard(recorder.lock);
    if (id < 0 || size_t(id) >= recorder.drivers.size())
        return ERR_INVALID_PARAM;
    if (name && namelen > 0)
    {
        const std::string& text = recorder.drivers[size_t(id)].name;
        // Cuts the name to leave a byte for the terminator: Microphone with a namelen of 5 becomes
        // Micr.
        const size_t length = std::min(text.size(), size_t(namelen - 1));
        std::memcpy(name, text.data(), length);
        name[length] = 0;
    }
    return OK;
}

RESULT System::getRecordDriverCaps(int id, CAPS* caps, int* minfrequency, int* maxfrequency)
{
    Recorder& recorder = RecorderOf(Impl(this));
    std::lock_guard<std::mutex> guard(recorder.lock);
    if (id < 0 || size_t(id) >= recorder.drivers.size())
        return ERR_INVALID_PARAM;
    const RecordDriver& driver = recorder.drivers[size_t(id)];
    if (caps)
        *caps = driver.caps;
    if (minfrequency)
        *minfrequency = driver.minRate;
    if (maxfrequency)
        *maxfrequency = driver.maxRate;
    return OK;
}

RESULT System::recordStart(int id, Sound* sound, bool loop)
{
    SystemImpl& system = Impl(this);
    SoundImpl* target = static_cast<SoundImpl*>(sound);
    if (!target)
        return ERR_INVALID_PARAM;
    {
        // Recording needs a known, nonzero length and samples in memory. The lock ends with this
        // scope, before Finish may join a thread that needs it.
        std::lock_guard<std::recursive_mutex> guard(system.lock);
        if (target->IsStream() || target->lengthFrames == 0 || target->lengthFrames == kUnknownLength)
            return ERR_FORMAT;
    }
    Recorder& recorder = RecorderOf(system);
    std::lock_guard<std::mutex> guard(recorder.lock);
    if (id < 0 || size_t(id) >= recorder.drivers.size())
        return ERR_INVALID_PARAM;
    // A driver that is already recording is stopped first, even if it writes into another sound;
    // other drivers go on.
    auto running = recorder.recordings.find(id);
    if (running != recorder.recordings.end())
    {
        Finish(running->second);
        recorder.recordings.erase(running);
    }
    // A copy, since a new listing can replace the entry while the thread still uses it.
    const RecordDriver driver = recorder.drivers[size_t(id)];
    auto recording = std::make_unique<Recording>();
    recording->sound = target;
    // The sound's own rate sets the pace. At least 1, as a rate of 0 would make no samples due.
    const int rate = std::max(1, int(target->defaultFrequency));
    // The thread gets the plain pointer, which stays valid when the unique_ptr moves into the map
    // below.
    Recording* started = recording.get();
    recording->thread = std::thread([&system, started, driver, loop, rate] {
        if (driver.file)
            RecordFromFile(system, *started, driver.path, loop, rate);
        else
            RecordFromDevice(system, *started, driver.path, loop, rate);
    });
    recorder.recordings[id] = std::move(recording);
    return OK;
}

// Stopping a driver that is not recording is no error. The entry goes, so getRecordPosition then
// reports 0.
RESULT System::recordStop(int id)
{
    Recorder& recorder = RecorderOf(Impl(this));
    std::lock_guard<std::mutex> guard(recorder.lock);
    auto running = recorder.recordings.find(id);
    if (running == recorder.recordings.end())
        return OK;
    Finish(running->second);
    recorder.recordings.erase(running);
    return OK;
}

// A recording that reached the end by itself still reports the sound's length here, until
// recordStop removes it.
RESULT System::getRecordPosition(int id, unsigned int* position)
{
    if (!position)
        return ERR_INVALID_PARAM;
    *position = 0;
    Recorder& recorder = RecorderOf(Impl(this));
    std::lock_guard<std::mutex> guard(recorder.lock);
    auto running = recorder.recordings.find(id);
    if (running != recorder.recordings.end())
        *position = running->second->position;
    return OK;
}

RESULT System::isRecording(int id, bool* recording)
{
    if (!recording)
        return ERR_INVALID_PARAM;
    Recorder& recorder = RecorderOf(Impl(this));
    std::lock_guard<std::mutex> guard(recorder.lock);
    auto running = recorder.recordings.find(id);
    *recording = running != recorder.recordings.end() && running->second->recording;
    return OK;
}
} // namespace AudioKit
