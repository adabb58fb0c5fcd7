// Legacy particles in the real player: a one-shot burst that destroys itself
// once its particles have died, the script calls of the emitter and the
// animator, and a level loaded twice giving the same particles.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <string>
#include <vector>

namespace
{
// Runs inside the player and reports through the log, which the test reads afterwards. The static
// count survives a level load while the instance fields start afresh, so the script calls in Start
// run in the first load and frames counts from the start of each level. A capture rate of 50 makes
// each frame 0.02 s of game time whatever the real speed. At frame 40 the steady particles are
// printed in the "R" format, which keeps a float's full precision, and the level is loaded again
// until the third load quits.
const char* const kLegacyProbe = R"(using ZarvoEngine;
public class LegacyProbe : MonoBehaviour {
    static int loads;
    int frames;
    GameObject burst;
    bool reportedGone;
    static string F(float v) { return v.ToString("F3"); }
    static string R(float v) { return v.ToString("R"); }
    void Start() {
        Time.captureFramerate = 50;
        ++loads;
        burst = GameObject.Find("Burst");
        if (loads > 1)
            return;
        ParticleEmitter e = GameObject.Find("Scripted").GetComponent<ParticleEmitter>();
        e.minSize = -2;
        e.emitterVelocityScale = -2;
        Debug.Log("Legacy setters " + F(e.minSize) + " " + F(e.emitterVelocityScale));
        Particle[] many = new Particle[20000];
        for (int i = 0; i < many.Length; ++i) { many[i].energy = 1; }
        many[0].rotation = 90; many[0].startEnergy = 1; many[0].energy = 2;
        e.particles = many;
        Particle first = e.particles[0];
        Debug.Log("Legacy particles " + e.particleCount + " rot" + F(first.rotation) + " start" + F(first.startEnergy));
        e.ClearParticles();
        e.Emit(new Vector3(1, 2, 3), Vector3.zero, 1, 5, Color.red);
        Debug.Log("Legacy emitted " + e.particleCount + " " + F(e.particles[0].position.z) + " " + F(e.particles[0].color.r));
        e.gameObject.SetActive(false);
        e.Simulate(1);
        Debug.Log("Legacy inactive simulate " + e.particleCount);
        e.gameObject.SetActive(true);
        ParticleAnimator a = GameObject.Find("Scripted").GetComponent<ParticleAnimator>();
        a.damping = 1.5f;
        Debug.Log("Legacy damping " + F(a.damping) + " colours " + a.colorAnimation.Length + " " + a.autodestruct);
        try { a.colorAnimation = new Color[4]; } catch (System.Exception x) { Debug.Log("Legacy four " + x.GetType().Name + "[" + x.Message + "]"); }
        try { a.colorAnimation = null; } catch (System.Exception x) { Debug.Log("Legacy null " + x.GetType().Name + "[" + x.Message + "]"); }
        ParticleRenderer r = GameObject.Find("Scripted").GetComponent<ParticleRenderer>();
        r.uvAnimationXTile = 0;
        r.uvAnimationCycles = -1;
        int before = r.uvTiles.Length;
        r.uvAnimationXTile = 2;
        r.uvAnimationYTile = 2;
        Rect[] tiles = r.uvTiles;
        tiles[0] = new Rect(9, 9, 9, 9);
        Debug.Log("Legacy renderer " + r.uvAnimationXTile + " " + F(r.uvAnimationCycles) + " " + before + " " + r.uvTiles.Length + " " + F(r.uvTiles[0].x) + " " + r.particleRenderMode);
        try { r.uvTiles = null; } catch (System.Exception x) { Debug.Log("Legacy tiles null " + x.GetType().Name + "[" + x.Message + "]"); }
    }
    void Update() {
        ++frames;
        if (loads == 1) {
            if (burst != null) {
                ParticleEmitter e = burst.GetComponent<ParticleEmitter>();
                string colour = "";
                if (e.particleCount > 0) {
                    Color c = e.particles[0].color;
                    colour = F(c.r) + "/" + F(c.g) + "/" + F(c.b) + "/" + F(c.a);
                }
                Debug.Log("Burst frame " + frames + " count " + e.particleCount + " colour " + colour);
            } else if (!reportedGone) {
                reportedGone = true;
                Debug.Log("Burst destroyed at frame " + frames);
            }
        }
        if (frames != 40)
            return;
        ParticleEmitter steady = GameObject.Find("Steady").GetComponent<ParticleEmitter>();
        string all = "";
        foreach (Particle p in steady.particles)
            all += R(p.position.x) + "," + R(p.position.y) + "," + R(p.position.z) + "," + R(p.velocity.x) + ";";
        Debug.Log("Steady load " + loads + " " + steady.particleCount + " " + all);
        if (loads < 3)
            Application.LoadLevel(0);
        else
            Application.Quit();
    }
}
)";

// Runs the player on a level with three emitters, one for each part of the test: one that burns
// out, one that is compared between loads, and one that the probe drives.
class LegacyParticleEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        using json = nlohmann::json;
        PhysicsGame game;
        // r, g, b, a bytes from the low byte up.
        const json animator = {{"autodestruct", true},
                               {"Does Animate Color?", true},
                               {"colorAnimation[0]", {{"rgba", 0xFF0000FFu}}},
                               {"colorAnimation[1]", {{"rgba", 0xFF00FF00u}}},
                               {"colorAnimation[2]", {{"rgba", 0xFFFF0000u}}},
                               {"colorAnimation[3]", {{"rgba", 0xFFFFFFFFu}}},
                               {"colorAnimation[4]", {{"rgba", 0x00000000u}}},
                               {"force", {0, -2, 0}}};
        // Equal minimum and maximum values take the chance out of the burst: eight particles, each
        // living 0.3 s, which is about 15 frames of 0.02 s. The colour keys above run from red
        // through green, blue and white to transparent black; 0xFF0000FF has its low byte, red,
        // and its top byte, alpha, full.
        game.Object("Burst", {0, 1, 0})
            .Component(15, "EllipsoidParticleEmitter",
                       {{"m_OneShot", true},
                        {"minEmission", 8.0},
                        {"maxEmission", 8.0},
                        {"minEnergy", 0.3},
                        {"maxEnergy", 0.3}})
            .Component(12, "ParticleAnimator", animator);
        // Here the ranges are wide and the velocity and force random, so two loads can only match
        // in full if they draw the same random numbers.
        game.Object("Steady", {2, 0, 0})
            .Component(15, "EllipsoidParticleEmitter",
                       {{"minEmission", 20.0}, {"maxEmission", 40.0}, {"rndVelocity", {1, 2, 3}}})
            .Component(12, "ParticleAnimator", {{"rndForce", {1, 1, 1}}});
        // Emission is off, so the counts that the probe logs come from its own calls alone.
        game.Object("Scripted", {0, 0, 5})
            .Component(15, "EllipsoidParticleEmitter", {{"m_Emit", false}})
            .Component(12, "ParticleAnimator", json::object())
            .Component(26, "ParticleRenderer", {{"m_StretchParticles", 3}});
        game.Script("LegacyProbe", kLegacyProbe);
        game.Object("Controller", {0, 0, 0}).Behaviour("LegacyProbe");
        return game.Write(m_Folder.Path());
    }
};

// Returns the text from the first place where start occurs up to the end of that line, or an empty
// string if it does not occur. The match may lie in the middle of a line, so start has to be
// distinctive.
std::string LineStarting(const std::string& log, const std::string& start)
{
    const size_t at = log.find(start);
    if (at == std::string::npos)
        return "";
    // If the last line has no newline, find gives npos, and the huge length that results is cut by
    // substr to what is left of the log.
    return log.substr(at, log.find('\n', at) - at);
}
} // namespace

TEST_F(LegacyParticleEndToEnd, ABurstDiesOutAndDestroysItselfAndALevelRepeatsItsParticles)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // The later checks need a complete log, so a failed run stops here and shows the player's
    // error output with it.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;

    // The negative minimum size is raised to 0, while the velocity scale may be negative and keeps
    // its -2.
    EXPECT_TRUE(Contains(log, "Legacy setters 0.000 -2.000")) << log;
    EXPECT_TRUE(Contains(log, "You are assigning more than 16250 particles")) << log;
    // Of the 20000 particles assigned, 16250 are kept. The first one had a start energy of 1 but 2
    // left, and its start energy is raised to 2 to match.
    EXPECT_TRUE(Contains(log, "Legacy particles 16250 rot90.000 start2.000")) << log;
    // ClearParticles ran before Emit, so the count of 1 is the emitted particle alone, with its z
    // of 3 and full red.
    EXPECT_TRUE(Contains(log, "Legacy emitted 1 3.000 1.000")) << log;
    EXPECT_TRUE(Contains(log, "Legacy inactive simulate 1")) << log;
    EXPECT_TRUE(Contains(log, "Legacy damping 1.500 colours 5 False")) << log;
    EXPECT_TRUE(Contains(log, "Legacy four ZarvoException[ Array needs to contain exactly 5 Colors for colorAnimation.]"))
        << log;
    EXPECT_TRUE(Contains(log, "Legacy null NullReferenceException[(null)]")) << log;
    // The cycles of -1 come back as 0, and there are no tiles until the 2 by 2 grid makes four.
    // The probe wrote 9 into the array it was given, yet the next read shows 0: uvTiles hands out
    // a copy.
    EXPECT_TRUE(Contains(log, "Legacy renderer 2 0.000 0 4 0.000 Stretch")) << log;
    EXPECT_TRUE(Contains(log, "Legacy tiles null NullReferenceException[(null)]")) << log;

    // The burst: eight particles once the first legacy update has run (the
    // scripts' first Update comes before it), fewer as they die, none at
    // last, and then the game object is gone.
    std::vector<int> counts;
    // The probe logs one such line per frame from 1 while the burst exists, so the first missing
    // number marks its end. counts[i] belongs to frame i + 1.
    for (int frame = 1;; ++frame)
    {
        // The " count " after the number keeps frame 1 from matching the line of frame 10.
        const std::string line = LineStarting(log, "Burst frame " + std::to_string(frame) + " count ");
        if (line.empty())
            break;
        // The 7 skips " count " itself, and stoi stops at the space after the number.
        counts.push_back(std::stoi(line.substr(line.find(" count ") + 7)));
    }
    // Skips the frames before the first particles. The bound matters if the burst never emitted:
    // born then equals the size, and the assertion below stops the test before counts[born] is
    // read.
    size_t born = 0;
    while (born < counts.size() && counts[born] == 0)
        ++born;
    ASSERT_LT(born, counts.size()) << log;
    EXPECT_LE(born, 1u) << log;
    EXPECT_EQ(counts[born], 8) << log;
    // The emitter is one-shot, so after the birth the count may stay or fall but must not rise.
    for (size_t i = born + 1; i < counts.size(); ++i)
        EXPECT_LE(counts[i], counts[i - 1]) << i;
    // The object is still there for a frame with no particles, so the last line logged has a count
    // of 0.
    EXPECT_EQ(counts.back(), 0) << log;
    // A lifetime of about 15 frames must give more than ten lines after the birth; fewer would
    // mean that the particles aged too fast.
    EXPECT_GT(counts.size(), born + 10) << log;
    // The lines cover frames 1 to counts.size(), so the next Update is the first to find the
    // object gone.
    EXPECT_TRUE(Contains(log, "Burst destroyed at frame " + std::to_string(counts.size() + 1))) << log;
    // Colour animation: a newborn shows the birth key (red) all but 1/256.
    EXPECT_TRUE(Contains(LineStarting(log, "Burst frame " + std::to_string(born + 1) + " count"),
                         "colour 0.996/0.000/0.000/1.000"))
        << log;

    // The level loaded again, twice, from the same frame of the level before:
    // the same particles, bit for bit.
    const std::string first = LineStarting(log, "Steady load 2 ");
    const std::string second = LineStarting(log, "Steady load 3 ");
    ASSERT_FALSE(first.empty()) << log;
    ASSERT_FALSE(second.empty()) << log;
    // "Steady load 2 " has its last space at position 13, so both lines are cut just after the
    // load number, the one part that must differ. The particle count and all the printed values
    // remain to be compared.
    EXPECT_EQ(first.substr(first.find(' ', 13)), second.substr(second.find(' ', 13)));
    // Two empty particle lists would also be equal; the length shows that there was something to
    // compare.
    EXPECT_GT(first.size(), 200u) << first;
}

namespace
{
// Logs the object that its particles hit and the frame. It quits at frame 100, which is 2 s of
// game time; a fall of 2 units at 10 units per second squared takes about 0.63 s, or 32 frames, so
// there is time for a hit.
const char* const kSprinklerProbe = R"(using ZarvoEngine;
public class SprinklerProbe : MonoBehaviour {
    int frames;
    void Start() { Time.captureFramerate = 50; }
    void OnParticleCollision(GameObject other) {
        Debug.Log("Sprinkler OnParticleCollision " + other.name + " at frame " + frames);
    }
    void Update() {
        if (++frames == 100)
            Application.Quit();
    }
}
)";

// The floor gets the same message from the other side: here the argument is the emitter's object,
// while the emitter is given the floor.
const char* const kFloorProbe = R"(using ZarvoEngine;
public class FloorProbe : MonoBehaviour {
    void OnParticleCollision(GameObject other) {
        Debug.Log("Floor OnParticleCollision " + other.name);
    }
}
)";

// A legacy emitter above a floor box: its particles fall onto it.
class LegacyCollisionEndToEnd : public PlayerEndToEnd
{
protected:
    // The floor box is 1 high and centred at -0.5, so its top is at 0, 2 units below the emitter.
    // The collider sends messages because m_SendCollisionMessage is set, and each of the two
    // objects carries a probe to log them.
    std::string Description() override
    {
        PhysicsGame game;
        game.Script("FloorProbe", kFloorProbe);
        game.Script("SprinklerProbe", kSprinklerProbe);
        game.Object("Floor", {0, -0.5f, 0}).Box({20, 1, 20}).Behaviour("FloorProbe");
        game.Object("Sprinkler", {0, 2, 0})
            .Component(15, "EllipsoidParticleEmitter",
                       {{"minEmission", 10.0}, {"maxEmission", 10.0}, {"m_Ellipsoid", {0.5, 0.1, 0.5}}})
            .Component(12, "ParticleAnimator", {{"force", {0, -10, 0}}})
            .Component(76, "WorldParticleCollider", {{"m_SendCollisionMessage", true}})
            .Behaviour("SprinklerProbe");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(LegacyCollisionEndToEnd, FallingParticlesTellTheEmitterAndTheFloorTheyHitIt)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // Each search finds the first message of its kind, so later hits do not affect the order
    // checked below.
    const size_t emitterSide = log.find("Sprinkler OnParticleCollision Floor at frame ");
    const size_t floorSide = log.find("Floor OnParticleCollision Sprinkler");
    // Both messages must be present before their order is compared. npos is the largest size_t, so
    // a missing floor message would otherwise pass as coming later.
    ASSERT_NE(emitterSide, std::string::npos) << log;
    ASSERT_NE(floorSide, std::string::npos) << log;
    // The collider's own game object hears first.
    EXPECT_LT(emitterSide, floorSide);
}
