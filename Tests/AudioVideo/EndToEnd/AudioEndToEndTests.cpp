// The player on a built game whose script reads audio clips and the audio
// settings: what scripts see of the audio system in a real run.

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
