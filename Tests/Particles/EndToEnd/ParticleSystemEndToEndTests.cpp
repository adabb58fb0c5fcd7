// A particle system in the real player: a level holds a system with settings
// and modules of its own; its script reads them back, drives playback and
// hands particles over and back.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <map>
#include <string>

namespace
{
// Start drives "Effect" in one go, and its order matters: the settings are logged before anything
// changes, Pause and Stop come before particles are handed over, and the renderer is tried last.
// SetParticles gets -1 as its count and takes all three records. A capture rate of 50 makes each
// later frame advance game time by 0.02 s however fast the machine runs, so the 30th Update, which
// logs "Golden" and quits, falls at a repeatable time. The tests match the logged words exactly,
// so a change here needs the same change there.
const char* const kParticleProbe = R"(using ZarvoEngine;
public class ParticleProbe : MonoBehaviour {
    static string F(float v) { return v.ToString("F3"); }
    // Floats print with seven significant digits: through double, seven decimals are exact.
    static string D(float v) { return ((double)v).ToString("F7"); }
    static ParticleSystem.Particle Make(int i) {
        ParticleSystem.Particle p = new ParticleSystem.Particle();
        p.position = new Vector3(i, 2 * i, 3 * i);
        p.velocity = new Vector3(0, 0, i + 0.5f);
        p.axisOfRotation = new Vector3(1, 0, 0);
        p.rotation = 90;
        p.angularVelocity = 45;
        p.size = 0.25f * (i + 1);
        p.color = new Color32((byte)(10 * i), 20, 30, 255);
        p.randomSeed = (uint)(1000 + i);
        p.lifetime = 1.5f;
        p.startLifetime = 2.0f;
        return p;
    }
    static string Describe(ParticleSystem.Particle p) {
        return F(p.position.x) + "," + F(p.position.y) + "," + F(p.position.z) + " v" + F(p.velocity.z) +
               " axis" + F(p.axisOfRotation.x) + " rot" + F(p.rotation) + " spin" + F(p.angularVelocity) +
               " size" + F(p.size) + " color" + p.color.r + "/" + p.color.g + "/" + p.color.b + "/" + p.color.a +
               " seed" + p.randomSeed + " life" + F(p.lifetime) + "/" + F(p.startLifetime);
    }
    void Start() {
        ParticleSystem ps = GameObject.Find("Effect").GetComponent<ParticleSystem>();
        Color c = ps.startColor;
        Debug.Log("Probe settings " + F(ps.duration) + " " + ps.loop + " " + F(ps.startLifetime) + " " +
                  ps.maxParticles + " " + F(c.r) + "/" + F(c.g) + "/" + F(c.b) + "/" + F(c.a) + " " + (int)ps.simulationSpace);
        Debug.Log("Probe awake playing " + ps.isPlaying);
        ps.Pause();
        Debug.Log("Probe paused " + ps.isPaused + " " + ps.isPlaying);
        ps.Stop();
        Debug.Log("Probe stopped " + ps.isStopped + " " + ps.IsAlive());
        ParticleSystem.Particle[] records = { Make(0), Make(1), Make(2) };
        ps.SetParticles(records, -1);
        ps.Emit(Make(3));
        ParticleSystem.Particle[] back = new ParticleSystem.Particle[6];
        int count = ps.GetParticles(back);
        Debug.Log("Probe count " + count + " " + ps.particleCount + " " + ps.isPlaying);
        for (int i = 0; i < count; ++i)
            Debug.Log("Probe particle " + i + " " + Describe(back[i]));
        ParticleSystemRenderer r = ps.GetComponent<ParticleSystemRenderer>();
        r.renderMode = ParticleSystemRenderMode.Stretch;
        r.lengthScale = 3;
        r.velocityScale = 0.25f;
        r.cameraVelocityScale = 0.5f;
        r.maxParticleSize = 0.75f;
        Mesh m = new Mesh();
        r.mesh = m;
        Debug.Log("Probe renderer " + r.renderMode + " " + F(r.lengthScale) + " " + F(r.velocityScale) + " " +
                  F(r.cameraVelocityScale) + " " + F(r.maxParticleSize) + " " + (r.mesh == m));
        r.mesh = null;
        Debug.Log("Probe renderer mesh " + (r.mesh == null));
        Time.captureFramerate = 50;
    }
    int frames;
    void Update() {
        if (++frames < 30)
            return;
        ParticleSystem golden = GameObject.Find("Golden").GetComponent<ParticleSystem>();
        ParticleSystem.Particle[] all = new ParticleSystem.Particle[golden.particleCount];
        golden.GetParticles(all);
        ParticleSystem.Particle p = all[0];
        Debug.Log("Golden " + all.Length + " seed" + p.randomSeed + " life" + D(p.startLifetime) +
                  " color" + p.color.r + "/" + p.color.g + "/" + p.color.b + "/" + p.color.a +
                  " at" + D(p.position.x) + "," + D(p.position.y) +
                  " z" + D(p.position.z) + " age" + D(p.startLifetime - p.lifetime));
        Application.Quit();
    }
}
)";

// The level holds two systems with separate jobs. "Effect" is steered by the script, while
// "Golden" is left to run by itself until the script reads it, so its particles follow from its
// seed and settings alone.
class ParticleSystemEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        using json = nlohmann::json;
        PhysicsGame game;
        // State 0 takes the scalar as it stands, so the script reads a startLifetime of 2.500.
        const json lifetime = {{"scalar", 2.5}, {"minMaxState", 0}};
        // The colour word holds red in its lowest byte and alpha in its highest, so 0xFF0080FF is
        // r 0xFF, g 0x80, b 0x00, a 0xFF. With moveWithTransform off, simulationSpace reads back
        // as 1. The renderer component is here because the script fetches it from this object and
        // changes it.
        game.Object("Effect", {0, 1, 0})
            .Component(198, "ParticleSystem",
                       {{"lengthInSec", 3.0},
                        {"looping", false},
                        {"moveWithTransform", false},
                        {"randomSeed", 77},
                        {"InitialModule",
                         {{"startLifetime", lifetime},
                          {"maxNumParticles", 321},
                          // r 255, g 128, b 0, a 255
                          {"startColor", {{"maxColor", {{"rgba", 0xFF0080FFu}}}}}}},
                        {"ShapeModule", {{"type", 5}, {"boxX", 2.0}}},
                        {"ColorModule", {{"enabled", true}}}})
            .Component(199, "ParticleSystemRenderer");
        // The draws of a seeded system: a box shape, lifetimes and colours between two constants, one burst.
        const json two = {{"m_Curve", {{{"time", 0}, {"value", 2}, {"inSlope", 0}, {"outSlope", 0}}}},
                          {"m_PreInfinity", 2},
                          {"m_PostInfinity", 2}};
        // One key with flat slopes holds its value at any time, so these two curves act as the
        // constants 2 and 4, and a drawn lifetime falls between them.
        const json four = {{"m_Curve", {{{"time", 0}, {"value", 4}, {"inSlope", 0}, {"outSlope", 0}}}},
                           {"m_PreInfinity", 2},
                           {"m_PostInfinity", 2}};
        // A rate of zero leaves the single burst of ten at time 0 as the source of particles, so
        // they share one age. Lifetimes start at 2 s and the script reads after about 0.6 s, so
        // none has died and the count stays 10. The box of 2 x 4 x 6 around the origin bounds the
        // start positions to 1, 2 and 3 either way.
        game.Object("Golden", {0, 0, 0})
            .Component(198, "ParticleSystem",
                       {{"randomSeed", 1234},
                        {"InitialModule",
                         {{"startSpeed", {{"scalar", 5.0}, {"minMaxState", 0}}},
                          {"startLifetime", {{"scalar", 1.0}, {"minMaxState", 3}, {"minCurve", two}, {"maxCurve", four}}},
                          {"startColor",
                           {{"minMaxState", 2}, {"minColor", {{"rgba", 0xFF000000u}}}, {"maxColor", {{"rgba", 0xFFFFFFFFu}}}}}}},
                        {"ShapeModule", {{"type", 5}, {"boxX", 2.0}, {"boxY", 4.0}, {"boxZ", 6.0}}},
                        {"EmissionModule",
                         {{"rate", {{"scalar", 0.0}, {"minMaxState", 0}}}, {"cnt0", 10}, {"time0", 0.0}, {"m_BurstCount", 1}}}});
        game.Script("ParticleProbe", kParticleProbe);
        // The script sits on an object of its own and finds both systems by name, so "Effect" and
        // "Golden" must keep the names the script uses.
        game.Object("Controller", {0, 0, 0}).Behaviour("ParticleProbe");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(ParticleSystemEndToEnd, ScriptsReadSettingsDrivePlaybackAndExchangeParticles)
{
    Start({"-batchmode"});
    // The log is read after the player has gone, so it holds everything the script wrote before
    // quitting.
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Checked before any line of the log, as a player that failed or ran out of time would make
    // all the later checks fail without telling why; the message carries stderr and the log
    // instead.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // In the order the script joins them: duration, loop, lifetime, particle limit, colour, space.
    // Green is 128 / 255 = 0.502, and C# prints its booleans with a capital.
    EXPECT_TRUE(Contains(log, "Probe settings 3.000 False 2.500 321 1.000/0.502/0.000/1.000 1")) << log;
    EXPECT_TRUE(Contains(log, "Probe awake playing True")) << log;
    EXPECT_TRUE(Contains(log, "Probe paused True False")) << log;
    EXPECT_TRUE(Contains(log, "Probe stopped True False")) << log;
    // Three records set and one emitted make 4. GetParticles returns how many it filled, not the 6
    // the array has room for. The system is playing again although the script stopped it before
    // handing the particles over.
    EXPECT_TRUE(Contains(log, "Probe count 4 4 True")) << log;
    EXPECT_TRUE(Contains(log, "Probe renderer Stretch 3.000 0.250 0.500 0.750 True")) << log;
    EXPECT_TRUE(Contains(log, "Probe renderer mesh True")) << log;
    // Every field as written (degrees back in degrees), but the angular velocity: a system keeps one only
    // while a rotation module is on, so the record's word stays as the script's array held it.
    EXPECT_TRUE(Contains(log, "Probe particle 1 1.000,2.000,3.000 v1.500 axis1.000 rot90.000 spin0.000 size0.500 "
                              "color10/20/30/255 seed1001 life1.500/2.000"))
        << log;
    // Particle 1 came in through SetParticles and this one through Emit, so both ways in are
    // covered. Make(3) gives the size as 0.25 * (3 + 1) = 1.
    EXPECT_TRUE(Contains(log, "Probe particle 3 3.000,6.000,9.000 v3.500 axis1.000 rot90.000 spin0.000 size1.000 "
                              "color30/20/30/255 seed1003 life1.500/2.000"))
        << log;

    // The seeded system after 30 frames of 0.02 s: ten particles, the first as drawn, moving at 5 along z.
    const size_t golden = log.find("Golden ");
    // Must hold before the line is cut out, since substr throws when its start is npos.
    ASSERT_NE(golden, std::string::npos) << log;
    // Cut down to one line so that the searches for " z" and " age" below cannot hit text
    // elsewhere in the log.
    const std::string line = log.substr(golden, log.find('\n', golden) - golden);
    // The text stops at " z" because only x and y stay where they were drawn; z depends on the
    // age. The lifetime lies about 0.87 of the way from 2 to 4, and the grey 221 about 0.87 of the
    // way from 0 to 255. The three channels are equal because one draw blends the two colours.
    EXPECT_TRUE(Contains(line, "Golden 10 seed3496203776 life3.7391069 color221/221/221/255 at-0.2468771,-1.1198735 z"))
        << line;
    // The offsets 2 and 4 skip the labels " z" and " age"; stod then reads the number and stops at
    // the first character that is not part of it.
    const double z = std::stod(line.substr(line.find(" z") + 2));
    const double age = std::stod(line.substr(line.find(" age") + 4));
    // Thirty frames of 0.02 s come to 0.6 s; the lower bound leaves room for a few frames in which
    // the particle did not age, yet proves that it moved before z is checked.
    EXPECT_GT(age, 0.5);
    // The drawn start plus speed times age: at an age of 0.6 this is -2.2173207 + 3 = 0.7826793.
    // The tolerance takes up the rounding of many small float steps.
    EXPECT_NEAR(z, -2.2173207 + 5.0 * age, 1e-4) << line;
}

namespace
{
// Logs in the third Update and in no other, when the exhaust has had some frames to emit. The
// script does not quit the player itself.
const char* const kExhaustProbe = R"(using ZarvoEngine;
public class ExhaustProbe : MonoBehaviour {
    int frames;
    void Update() {
        if (++frames != 3)
            return;
        ParticleSystem exhaust = GameObject.Find("Flame").GetComponent<ParticleSystem>();
        Material material = exhaust.GetComponent<Renderer>().sharedMaterial;
        Debug.Log("Exhaust " + exhaust.isPlaying + " " + exhaust.loop + " " + exhaust.randomSeed + " " +
                  exhaust.simulationSpace + " " + (exhaust.particleCount > 0) + " " + material.shader.name + " " +
                  material.mainTexture.width);
    }
}
)";

// The demo as shipped, with a probe on its ship.
class DemoExhaustRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        // The probe looks up "Flame" by name, so it can sit on the ship rather than on the
        // exhaust.
        return DemoWithScript(m_Folder.Path(), "ExhaustProbe", kExhaustProbe, "ship", false);
    }
};
} // namespace

TEST_F(DemoExhaustRun, TheHangarShipsEngineTrailsASeededAdditiveExhaust)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // The newline closes the match, so a texture width that merely begins with 32 does not pass.
    EXPECT_TRUE(Contains(log, "Exhaust True True 2024 Local True Particles/Additive 32\n")) << log;
}

namespace
{
// Two particles fall together onto the floor and die there: the frame that
// sees them land brings one message to each side and two events.
const char* const kCollisionProbe = R"(using ZarvoEngine;
public class CollisionProbe : MonoBehaviour {
    void OnParticleCollision(GameObject other) {
        ParticleSystem ps = GetComponent<ParticleSystem>();
        ParticleSystem.CollisionEvent[] events = new ParticleSystem.CollisionEvent[ps.safeCollisionEventSize];
        int count = ps.GetCollisionEvents(other, events);
        Debug.Log("Effect OnParticleCollision " + other.name + " frame " + Time.frameCount + " events " + count +
                  " of " + ps.safeCollisionEventSize + " collider " + events[0].collider.name + " at " +
                  events[0].intersection.y.ToString("F2") + " normal " + events[0].normal.y.ToString("F2") +
                  " falling " + (events[0].velocity.y < 0));
        Invoke("Done", 0.1f);
    }
    void Done() {
        Debug.Log("Children splash " + GameObject.Find("Splash").GetComponent<ParticleSystem>().particleCount +
                  " dust " + GameObject.Find("Dust").GetComponent<ParticleSystem>().particleCount);
        ParticleSystem fountain = GameObject.Find("Fountain").GetComponent<ParticleSystem>();
        fountain.Simulate(2, true);
        Debug.Log("Simulated " + fountain.particleCount + " time " + fountain.time.ToString("F2") + " paused " +
                  fountain.isPaused);
        Application.Quit();
    }
}
)";
// The floor's side of the collision. Its "other" is the object holding the particle system, and
// the frame number lets the test pair this message with the effect's.
const char* const kParticleFloorProbe = R"(using ZarvoEngine;
public class FloorProbe : MonoBehaviour {
    void OnParticleCollision(GameObject other) {
        Debug.Log("Floor OnParticleCollision " + other.name + " frame " + Time.frameCount);
    }
}
)";

// The run is a chain: the particles of "Effect" land, both sides get their message, and the
// children burst. 0.1 s later Done counts the children's particles, simulates "Fountain" and
// quits. The delay gives the children time to emit before they are counted.
class ParticleCollisionEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        using json = nlohmann::json;
        PhysicsGame game;
        game.Script("CollisionProbe", kCollisionProbe);
        game.Script("FloorProbe", kParticleFloorProbe);
        // One unit high and centred at -0.5, the box has its top at y = 0, the height the
        // collision event must report.
        game.Object("Floor", {0, -0.5f, 0}).Box({20, 1, 20}).Behaviour("FloorProbe");
        const json zero = {{"scalar", 0.0}, {"minMaxState", 0}};
        // Children that emit nothing of their own but five at the start of their cycle, and live on.
        std::map<std::string, std::string> children;
        // The children are made before "Effect" because its SubModule needs the references that
        // Last returns. They do not play on awake, so particles in them come from collisions and
        // deaths alone, and a life of 10 s outlasts the run, so none is missing from the count.
        for (const char* child : {"Splash", "Dust"})
            children[child] = game.Object(child, {0, 0, 0})
                                  .Component(198, "ParticleSystem",
                                             {{"playOnAwake", false},
                                              {"InitialModule", {{"startLifetime", {{"scalar", 10.0}, {"minMaxState", 0}}}}},
                                              {"EmissionModule",
                                               {{"rate", zero}, {"cnt0", 5}, {"time0", 0.0}, {"m_BurstCount", 1}}}})
                                  .Last();
        // With no speed and no shape, both particles start at the same point and land in the same
        // frame. A dampen of 1 takes all their speed, which puts them below minKillSpeed, so they
        // die on first contact: that gives one message rather than one for each bounce, and sets
        // off the death child as well as the collision child. The 4 s of life is far more than a
        // fall of 2 units needs under ordinary gravity.
        game.Object("Effect", {0, 2, 0})
            .Component(198, "ParticleSystem",
                       {{"lengthInSec", 5.0},
                        {"looping", false},
                        {"moveWithTransform", false},
                        {"InitialModule",
                         {{"startSpeed", zero}, {"gravityModifier", 1.0},
                          {"startLifetime", {{"scalar", 4.0}, {"minMaxState", 0}}}}},
                        {"ShapeModule", {{"enabled", false}}},
                        {"EmissionModule", {{"rate", zero}, {"cnt0", 2}, {"time0", 0.0}, {"m_BurstCount", 1}}},
                        {"CollisionModule",
                         {{"enabled", true}, {"type", 1}, {"dampen", 1.0}, {"minKillSpeed", 0.1}, {"collisionMessages", true}}},
                        {"SubModule",
                         {{"enabled", true}, {"subEmitterCollision", children["Splash"]},
                          {"subEmitterDeath", children["Dust"]}}}})
            .Behaviour("CollisionProbe");

        // Ten a second for five seconds, still until asked.
        game.Object("Fountain", {5, 0, 0})
            .Component(198, "ParticleSystem",
                       {{"playOnAwake", false},
                        {"lengthInSec", 5.0},
                        {"looping", true},
                        {"InitialModule",
                         {{"startLifetime", {{"scalar", 5.0}, {"minMaxState", 0}}},
                          {"startSpeed", {{"scalar", 1.0}, {"minMaxState", 0}}}}},
                        {"EmissionModule", {{"rate", {{"scalar", 10.0}, {"minMaxState", 0}}}}}});
        // A way out when nothing lands: the player still ends after 5 s of game time, and the test
        // then fails on the missing message with the log at hand instead of waiting for the time
        // limit.
        game.Script("Quitter", R"(using ZarvoEngine;
public class Quitter : MonoBehaviour { void Update() { if (Time.time > 5) { Debug.Log("No collision"); Application.Quit(); } } }
)");
        game.Object("Controller", {0, 0, 0}).Behaviour("Quitter");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(ParticleCollisionEndToEnd, ParticlesLandingOnAColliderTellBothSidesAndScriptsReadTheEvents)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Both ways of quitting end the run normally, so this alone does not show that a collision
    // took place; the searches below do.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    const size_t effect = log.find("Effect OnParticleCollision ");
    ASSERT_NE(effect, std::string::npos) << log;
    // A second message would mean that the particles landed in different frames or survived the
    // first contact.
    EXPECT_EQ(log.find("Effect OnParticleCollision ", effect + 1), std::string::npos) << log;
    const std::string line = log.substr(effect, log.find('\n', effect) - effect);
    EXPECT_TRUE(Contains(line, "Effect OnParticleCollision Floor frame ")) << line;
    // Both landings arrive in one message, on the floor's top with its normal straight up. The
    // event keeps the velocity from before the impact, as it still points down although dampen
    // takes all of it.
    EXPECT_TRUE(Contains(line, " events 2 of 2 collider Floor at 0.00 normal 1.00 falling True")) << line;
    // The digits between the two labels; 7 is the length of " frame ". From " frame 38 events"
    // this takes "38".
    const std::string frame = line.substr(line.find(" frame ") + 7, line.find(" events") - line.find(" frame ") - 7);
    // Both sides must be told in the same frame, in either order, as the search starts at the top
    // of the log. The newline keeps frame 3 from matching frame 38.
    const size_t floor = log.find("Floor OnParticleCollision Effect frame " + frame + "\n");
    ASSERT_NE(floor, std::string::npos) << log;
    EXPECT_EQ(log.find("Floor OnParticleCollision", floor + 1), std::string::npos) << log;
    // Both particles collided and died there: five each from both children.
    EXPECT_TRUE(Contains(log, "Children splash 10 dust 10\n")) << log;
    // Ten a second over 2 s makes 20, and with lives of 5 s none has died by then. Simulate leaves
    // the system paused at the time it reached.
    EXPECT_TRUE(Contains(log, "Simulated 20 time 2.00 paused True\n")) << log;
}
