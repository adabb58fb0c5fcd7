// A level whose quad shows a movie texture (the data builder's "movie": runs
// of five red, green and blue frames at 15 frames a second), played by the
// real player on headless EGL with a capture frame rate of 15: a script
// starts the movie, logs what scripts read of it and captures the frame 2,
// 7 and 12 frames after it started.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
const char* const kMovieProbe = R"(using ZarvoEngine;
public class MovieProbe : MonoBehaviour {
    MovieTexture movie;
    int sincePlay = -1;
    void Start() {
        Time.captureFramerate = 15;
        movie = (MovieTexture)GameObject.Find("screen").GetComponent<Renderer>().sharedMaterial.mainTexture;
        Debug.Log("MovieProbe before Play: duration " + movie.duration + " isPlaying " + movie.isPlaying +
                  " loop " + movie.loop + " isReadyToPlay " + movie.isReadyToPlay +
                  " audioClip " + (movie.audioClip == null ? "none" : movie.audioClip.name));
        movie.Play();
        Debug.Log("MovieProbe after Play: isPlaying " + movie.isPlaying);
        sincePlay = 0;
    }
    void Update() {
        if (sincePlay < 0) return;
        if (sincePlay == 2 || sincePlay == 7 || sincePlay == 12)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath),
                                                                 "movie-" + sincePlay + ".png"));
        ++sincePlay;
    }
}
)";

class MovieRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "MovieProbe", kMovieProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -2}, {0, 0, 0, 1}, {0, 0, 0, 1});
        AddLight(objects, "sun", {0, 0, -3}, {0, 0, 0, 1}, {{"m_Type", 1}, {"m_Intensity", 0.5}});
        AddMeshObject(objects, "screen", "@Quad.fbx", "@screenMaterial", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 1});
        objects.push_back({{"name", "film"},
                           {"class", "MovieTexture"},
                           {"movie", {{"width", 64}, {"height", 48}, {"frameRate", 15}, {"frames", 30}}}});
        nlohmann::json material = DiffuseMaterialJson("screenMaterial", {1, 1, 1, 1});
        material["fields"]["m_SavedProperties"]["m_TexEnvs"] = nlohmann::json::array(
            {{{{"name", "_MainTex"}}, {{"m_Texture", "@film"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}}});
        objects.push_back(material);
        const std::string path = m_Folder / "movie.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(MovieRun, TheQuadShowsTheMoviesFramesOnTheCaptureClock)
{
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "20");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "MovieProbe before Play: duration -1 isPlaying False loop False isReadyToPlay True "
                              "audioClip none"))
        << log;
    EXPECT_TRUE(Contains(log, "MovieProbe after Play: isPlaying True")) << log;
    struct Shot
    {
        int frame;
        int channel;  // the one that must dominate: 0 red, 1 green, 2 blue
    };
    for (const Shot& shot : {Shot{2, 0}, Shot{7, 1}, Shot{12, 2}})
    {
        const std::string path = m_Folder / ("movie-" + std::to_string(shot.frame) + ".png");
        RenderedImage image;
        ASSERT_TRUE(ReadPng(path, image)) << path << log;
        const unsigned char* centre = image.At(image.width / 2, image.height / 2);
        const int main = centre[shot.channel];
        const int others = std::max(centre[(shot.channel + 1) % 3], centre[(shot.channel + 2) % 3]);
        EXPECT_GT(main, 60) << path;
        EXPECT_GT(main, others + 40) << path << ": " << int(centre[0]) << " " << int(centre[1]) << " "
                                     << int(centre[2]);
    }
}
