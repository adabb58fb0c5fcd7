// The player on built games whose scripts read audio clips and the audio
// settings, and play sounds through audio sources into the WAV output: what
// scripts see and what is heard of the audio system in a real run.

#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <regex>

namespace
{
class AudioPlayerRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        const std::string path = DemoWithScript(m_Folder.Path(), "AudioProbe", ReadFile(AUDIO_PROBE_SCRIPT).c_str(),
                                                "controller", false);
        nlohmann::json game = nlohmann::json::parse(ReadFile(path));
        for (auto& file : game["files"])
        {
            if (file["path"] == "resources.assets")
            {
                file["objects"].push_back({{"name", "oggTone"},
                                           {"class", "AudioClip"},
                                           {"audio", {{"tone", {{"frequency", 440}, {"seconds", 1}}},
                                                      {"encoding", "ogg"}, {"loadMode", 0}}}});
                file["objects"].push_back({{"name", "wavTone"},
                                           {"class", "AudioClip"},
                                           {"audio", {{"tone", {{"frequency", 440}, {"seconds", 1}, {"channels", 2}}},
                                                      {"encoding", "wav16"}, {"loadMode", 1}}}});
            }
            for (auto& object : file["objects"])
                if (object.value("name", "") == "resources")
                {
                    object["fields"]["m_Container"].push_back({"audio/ogg", "@oggTone"});
                    object["fields"]["m_Container"].push_back({"audio/wav", "@wavTone"});
                }
        }
        WriteTextFile(path, game.dump());
        return path;
    }
};

// "AudioProbe <name> <when>: length L samples S channels C frequency F crossings X peak P"
struct ClipReport
{
    bool found = false;
    double length = 0;
    int samples = 0, channels = 0, frequency = 0, crossings = 0;
    double peak = 0;
};

ClipReport FindReport(const std::string& log, const std::string& name, const std::string& when)
{
    ClipReport report;
    const std::regex line("AudioProbe " + name + " " + when +
                          ": length ([0-9.]+) samples ([0-9]+) channels ([0-9]+) frequency ([0-9]+) crossings ([0-9]+) "
                          "peak ([0-9.]+)");
    std::smatch match;
    if (std::regex_search(log, match, line))
    {
        report.found = true;
        report.length = std::stod(match[1]);
        report.samples = std::stoi(match[2]);
        report.channels = std::stoi(match[3]);
        report.frequency = std::stoi(match[4]);
        report.crossings = std::stoi(match[5]);
        report.peak = std::stod(match[6]);
    }
    return report;
}
} // namespace

TEST_F(AudioPlayerRun, ScriptsReadClipsAndSettingsAndDSPTimeStandsThroughThePause)
{
    unsetenv("ZARVO_AUDIO_WAV");
    Start({"-batchmode"}, "0");
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    for (const char* when : {"before", "after"})
    {
        struct Expected
        {
            const char* name;
            int channels;
        };
        for (const Expected& clip : {Expected{"ogg", 1}, Expected{"wav", 2}})
        {
            SCOPED_TRACE(std::string(clip.name) + " " + when);
            const ClipReport report = FindReport(log, clip.name, when);
            ASSERT_TRUE(report.found) << log;
            EXPECT_NEAR(report.length, 1.0, 0.001);
            EXPECT_EQ(report.samples, 44100);
            EXPECT_EQ(report.channels, clip.channels);
            EXPECT_EQ(report.frequency, 44100);
            EXPECT_NEAR(report.crossings, 440, 1);
            EXPECT_NEAR(report.peak, 0.8, 0.02);
        }
    }
    EXPECT_TRUE(Contains(log, "AudioProbe outputSampleRate 44100"));
    EXPECT_TRUE(Contains(log, "AudioProbe buffer 1024 x 4"));
    EXPECT_TRUE(Contains(log, "AudioProbe buffer after 16: 64 x 4"));
    EXPECT_TRUE(Contains(log, "AudioProbe dspTime advances"));
    EXPECT_TRUE(Contains(log, "AudioProbe dspTime paused stands pause True"));
    EXPECT_TRUE(Contains(log, "AudioProbe dspTime runs again"));
    EXPECT_FALSE(Contains(log, "FMOD failed"));
}

namespace
{
// The demo with a script that plays tones through sources: its chime, then the script's four sounds.
class AudioSourcePlayerRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        const std::string path = DemoWithScript(m_Folder.Path(), "AudioSourceProbe",
                                                ReadFile(AUDIO_SOURCE_PROBE_SCRIPT).c_str(), "controller", false);
        nlohmann::json game = nlohmann::json::parse(ReadFile(path));
        for (auto& file : game["files"])
        {
            if (file["path"] == "resources.assets")
                for (const char* name : {"flat", "placed"})
                    file["objects"].push_back(
                        {{"name", name},
                         {"class", "AudioClip"},
                         {"audio", {{"tone", {{"frequency", 440}, {"amplitude", 0.8}, {"seconds", 1}}},
                                    {"encoding", "wav16"}, {"loadMode", 0}, {"3D", std::string(name) == "placed"}}}});
            for (auto& object : file["objects"])
                if (object.value("name", "") == "resources")
                {
                    object["fields"]["m_Container"].push_back({"audio/flat", "@flat"});
                    object["fields"]["m_Container"].push_back({"audio/placed", "@placed"});
                }
        }
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(AudioSourcePlayerRun, SourcesAreHeardAtTheirVolumePitchAndPlaceAndScriptsSeeWhatTheyPlay)
{
    const std::string wav = m_Folder / "heard.wav";
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    Start({"-batchmode"}, "0");
    unsetenv("ZARVO_AUDIO_WAV");
    const std::string logPath = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(logPath, "AudioSourceProbe done", 120)) << ReadFile(logPath);
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(logPath);
    const std::string log = ReadFile(logPath);

    // What scripts get wrong is refused with its message and stops nothing.
    EXPECT_TRUE(Contains(log, "Attempt to set pitch to NaN value from script ignored!"));
    EXPECT_TRUE(Contains(log, "AudioSourceProbe pitch after NaN 1"));
    EXPECT_TRUE(Contains(log, "AudioSourceProbe spread 360 panLevel 1"));
    EXPECT_TRUE(Contains(log, "AudioSourceProbe null one-shot playing False"));
    EXPECT_TRUE(Contains(log, "minVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead."));
    EXPECT_TRUE(Contains(log, "AudioSourceProbe minVolume 0"));
    EXPECT_TRUE(Contains(log, "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!"));
    EXPECT_TRUE(Contains(log, "AudioSourceProbe PlayDelayed(-1) playing True"));
    EXPECT_TRUE(Contains(log, "AudioSourceProbe zone room 0 decayTime 20 reflectionsDelay 0 maxDistance 30 preset User"))
        << log;
    EXPECT_TRUE(Contains(log, "AudioSourceProbe echo delay 500 chorus feedback 0 cutoff 1000")) << log;
    EXPECT_TRUE(Contains(log, "AudioSourceProbe reverb filter decayTime 2.91 roomRolloff 0")) << log;

    // The playing source's output holds the tone (about 10 periods in 1024 frames), its spectrum peaks in 440 Hz's bin.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match,
                                  std::regex("AudioSourceProbe output peak ([0-9.]+) crossings ([0-9]+) spectrum bin "
                                             "([0-9]+) of ([0-9]+) at ([0-9]+)")))
        << log;
    EXPECT_GT(std::stod(match[1]), 0.3);
    EXPECT_NEAR(std::stoi(match[2]), 10, 1);
    const double binWidth = std::stod(match[5]) / 2.0 / std::stod(match[4]);
    EXPECT_EQ(std::stoi(match[3]), int(440.0 / binWidth));

    const PlayedSound heard = ReadWavFile(wav);
    ASSERT_EQ(heard.channels, 2);
    ASSERT_EQ(heard.rate, 44100);
    const std::vector<SoundExtent> sounds = FindSounds(heard, 4410);
    std::string extents;
    for (const SoundExtent& sound : sounds)
        extents += " [" + std::to_string(sound.first) + ", " + std::to_string(sound.end) + ")";
    ASSERT_EQ(sounds.size(), 6u) << "sounds at" << extents;  // the last, the looping tone the script read
    // The demo's chime: 880 Hz for half a second.
    EXPECT_NEAR(double(sounds[0].Length()) / 44100.0, 0.5, 0.002);
    EXPECT_NEAR(MeasuredFrequency(heard, 0, sounds[0].first, sounds[0].Length()), 880.0, 2.0);
    // Amplitude 0.8 at volume 0.5, 1 s of 440 Hz; at pitch 2, 880 Hz for 0.5 s.
    struct Flat
    {
        double seconds, frequency;
    };
    const Flat flat[] = {{1.0, 440.0}, {0.5, 880.0}};
    for (int i = 0; i < 2; ++i)
    {
        const SoundExtent& sound = sounds[size_t(1 + i)];
        SCOPED_TRACE(flat[i].frequency);
        EXPECT_NEAR(double(sound.Length()) / 44100.0, flat[i].seconds, 0.001);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_NEAR(MeasuredFrequency(heard, channel, sound.first, sound.Length()), flat[i].frequency, 1.0);
            EXPECT_NEAR(Peak(heard, channel, sound.first + 2048, sound.Length() - 4096), 0.4, 0.004);
        }
    }
    // 10 m to the listener's right from a minimum of 1 m: a tenth, on the right; then, the listener past it, on the left.
    for (int i = 0; i < 2; ++i)
    {
        const SoundExtent& sound = sounds[size_t(3 + i)];
        const int heardOn = i == 0 ? 1 : 0;
        SCOPED_TRACE(heardOn);
        EXPECT_NEAR(Peak(heard, heardOn, sound.first + 2048, sound.Length() - 4096), 0.04, 0.04 * 0.02);
        EXPECT_LT(Peak(heard, 1 - heardOn, sound.first + 2048, sound.Length() - 4096), 0.002);
        EXPECT_NEAR(MeasuredFrequency(heard, heardOn, sound.first, sound.Length()), 440.0, 1.0);
    }
}

namespace
{
// The demo with a script filter beside its chime source that silences the right channel.
class ScriptFilterPlayerRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "ScriptFilterProbe", ReadFile(SCRIPT_FILTER_PROBE_SCRIPT).c_str(),
                              "controller", false);
    }
};
} // namespace

TEST_F(ScriptFilterPlayerRun, ScriptFiltersShapeWhatSourcesPlayAndAScriptClipPlaysWhatItsReaderMakes)
{
    const std::string wav = m_Folder / "heard.wav";
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    Start({"-batchmode"}, "0");
    unsetenv("ZARVO_AUDIO_WAV");
    const std::string logPath = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(logPath, "ScriptFilterProbe done", 120)) << ReadFile(logPath);
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(logPath);
    const std::string log = ReadFile(logPath);

    const PlayedSound heard = ReadWavFile(wav);
    ASSERT_EQ(heard.channels, 2);
    const std::vector<SoundExtent> sounds = FindSounds(heard, 4410);
    std::string extents;
    for (const SoundExtent& sound : sounds)
        extents += " [" + std::to_string(sound.first) + ", " + std::to_string(sound.end) + ")";
    // The probe's eight sounds come last (the level's start may play before them); the source whose only
    // filter is built in adds none.
    ASSERT_GE(sounds.size(), 8u) << "sounds at" << extents;
    const SoundExtent* probe = &sounds[sounds.size() - 8];
    // A stretch well inside a sound, clear of its first and last blocks.
    const auto inner = [](const SoundExtent& sound) { return SoundExtent{sound.first + 2048, sound.end - 2048}; };

    // The chime played again once the filter sat in its chain: 880 Hz on the left, nothing on the right.
    const SoundExtent& filtered = probe[0];
    EXPECT_NEAR(double(filtered.Length()) / 44100.0, 0.5, 0.002);
    EXPECT_NEAR(MeasuredFrequency(heard, 0, filtered.first, filtered.Length()), 880.0, 2.0);
    EXPECT_GT(Peak(heard, 0, filtered.first, filtered.Length()), 0.2);
    EXPECT_LT(Peak(heard, 1, filtered.first, filtered.Length()), 1e-4);
    // With the filter throwing, each block passes as it came (both sides) and the exception is logged.
    const SoundExtent& thrown = probe[1];
    EXPECT_NEAR(double(thrown.Length()) / 44100.0, 0.5, 0.002);
    EXPECT_GT(Peak(heard, 1, thrown.first, thrown.Length()), 0.2);
    EXPECT_TRUE(Contains(log, "ScriptFilterProbe fault"));
    // A clip made by the script: a second of what its reader generates, 330 Hz at half level on both sides.
    EXPECT_TRUE(Contains(log, "ScriptFilterProbe clip samples 44100 channels 1 frequency 44100")) << log;
    const SoundExtent& generated = probe[2];
    EXPECT_NEAR(double(generated.Length()) / 44100.0, 1.0, 0.002);
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_NEAR(MeasuredFrequency(heard, channel, generated.first, generated.Length()), 330.0, 1.0);
        EXPECT_NEAR(Peak(heard, channel, generated.first, generated.Length()), 0.5, 0.01);
    }

    // A 5 kHz clip, then the same with a low-pass at 1000 Hz added from script: at least 20 dB down.
    const SoundExtent plain = inner(probe[3]), lowered = inner(probe[4]);
    EXPECT_NEAR(double(probe[3].Length()) / 44100.0, 0.5, 0.002);
    EXPECT_NEAR(MeasuredFrequency(heard, 0, plain.first, plain.Length()), 5000.0, 5.0);
    const float plainPeak = Peak(heard, 0, plain.first, plain.Length());
    EXPECT_NEAR(plainPeak, 0.5, 0.01);
    EXPECT_LT(Peak(heard, 0, lowered.first, lowered.Length()), plainPeak * 0.1f);
    EXPECT_NEAR(MeasuredFrequency(heard, 0, lowered.first, lowered.Length()), 5000.0, 5.0);

    // A level of 0.4 through two script filters in the order added (x 0.5, then + 0.25), then with the first
    // disabled (its block passes as it came). Each sound runs on until the probe stops its source. The clip is
    // stereo and decoded whole, so its reader fills the kit's longer reads in chunks.
    EXPECT_FALSE(Contains(log, "longer than the script audio buffer")) << log;
    struct Level
    {
        const char* what;
        float expected;
    };
    const Level levels[] = {{"both filters", 0.45f}, {"first disabled", 0.65f}};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(levels[i].what);
        const SoundExtent& level = probe[5 + i];
        ASSERT_GE(level.Length(), 22050u);
        for (int channel = 0; channel < 2; ++channel)
            for (size_t at : {level.first + 2048, level.first + 22050 - 2048})
                EXPECT_NEAR(heard.At(at, channel), levels[i].expected, 0.005) << at;
    }

    // A source without a clip plays its script filter's sound, and stops when that filter goes; one whose only
    // filter is built in is refused with a warning and plays nothing.
    EXPECT_TRUE(Contains(log, "ScriptFilterProbe hum playing True")) << log;
    EXPECT_TRUE(Contains(log, "ScriptFilterProbe hum after its filter went playing False")) << log;
    const SoundExtent& hum = probe[7];
    EXPECT_GE(double(hum.Length()) / 44100.0, 0.45);
    EXPECT_LT(double(hum.Length()) / 44100.0, 2.0);
    EXPECT_NEAR(MeasuredFrequency(heard, 0, hum.first, hum.Length()), 550.0, 2.0);
    EXPECT_GT(Peak(heard, 1, hum.first, hum.Length()), 0.1);
    EXPECT_TRUE(Contains(log, "Only custom filters can be played. Please add a custom filter or an audioclip to the "
                              "audiosource (builtinOnly)."))
        << log;
    EXPECT_TRUE(Contains(log, "ScriptFilterProbe builtin only playing False")) << log;
}
