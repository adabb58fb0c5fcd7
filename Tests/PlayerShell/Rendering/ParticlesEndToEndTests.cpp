// Three particle systems whose particles a script hands over and freezes
// (playback speed 0), drawn with the built-in additive particle shader by the
// real player on OpenGL, headless and under a virtual X server: turned and
// tinted billboards showing the four tiles of a sheet the script paints,
// billboards stretched along their motion, and the built-in cube as mesh
// particles, each in its own third of the frame.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
// Start hands each system its particles and sets the speed to 0 at once, so the ages stay as
// given: Make turns age 0.35 into a lifetime of 4 * (1 - 0.35) = 2.6 out of 4. In Sheet, y at or
// above 32 picks tiles 0 and 1 (red and green) and lower rows pick 2 and 3, while y % 32 >= 24
// whitens the last eight rows of each tile, which shows which way a turned billboard points. The
// screenshot is asked for in the third Update, after Start has placed everything, and lands beside
// the data folder.
const char* const kParticleStage = R"(using ZarvoEngine;
public class ParticleStage : MonoBehaviour {
    int frame;
    static ParticleSystem.Particle Make(Vector3 at, Vector3 velocity, float size, float rotation, Color32 color, float age) {
        ParticleSystem.Particle p = new ParticleSystem.Particle();
        p.position = at;
        p.velocity = velocity;
        p.axisOfRotation = new Vector3(1, 1, 0).normalized;
        p.rotation = rotation;
        p.size = size;
        p.color = color;
        p.randomSeed = 11;
        p.startLifetime = 4;
        p.lifetime = 4 * (1 - age);
        return p;
    }
    static ParticleSystem Frozen(string name, ParticleSystem.Particle[] particles) {
        ParticleSystem system = GameObject.Find(name).GetComponent<ParticleSystem>();
        system.SetParticles(particles, particles.Length);
        system.playbackSpeed = 0;
        return system;
    }
    // A 2 x 2 sheet: red, green, blue and yellow tiles, each with a white band along its top.
    static Texture2D Sheet() {
        Texture2D sheet = new Texture2D(64, 64);
        Color32[] texels = new Color32[64 * 64];
        Color32[] tiles = { new Color32(255, 40, 40, 255), new Color32(40, 255, 40, 255),
                            new Color32(40, 40, 255, 255), new Color32(255, 220, 40, 255) };
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                Color32 c = tiles[(y < 32 ? 2 : 0) + (x < 32 ? 0 : 1)];
                if (y % 32 >= 24) c = new Color32(255, 255, 255, 255);
                texels[y * 64 + x] = c;
            }
        sheet.SetPixels32(texels);
        sheet.Apply();
        return sheet;
    }
    void Start() {
        ParticleSystem sheet = Frozen("Sheet", new ParticleSystem.Particle[] {
            Make(new Vector3(-6.0f, 1.6f, 0), Vector3.zero, 2.4f, 0, new Color32(255, 255, 255, 255), 0.1f),
            Make(new Vector3(-3.8f, 1.6f, 0), Vector3.zero, 2.4f, 30, new Color32(255, 255, 120, 255), 0.35f),
            Make(new Vector3(-6.0f, -1.6f, 0), Vector3.zero, 2.4f, 60, new Color32(120, 255, 255, 255), 0.6f),
            Make(new Vector3(-3.8f, -1.6f, 0), Vector3.zero, 2.4f, 90, new Color32(255, 160, 255, 255), 0.85f) });
        sheet.GetComponent<Renderer>().sharedMaterial.mainTexture = Sheet();
        Frozen("Streaks", new ParticleSystem.Particle[] {
            Make(new Vector3(-0.5f, 2.5f, 0), new Vector3(6, 0, 0), 0.6f, 0, new Color32(255, 140, 30, 255), 0.5f),
            Make(new Vector3(0.5f, 0, 0), new Vector3(10, 0, 0), 0.6f, 0, new Color32(60, 200, 255, 255), 0.5f),
            Make(new Vector3(0, -2.5f, 0), new Vector3(3, 0, 0), 0.9f, 0, new Color32(200, 255, 60, 255), 0.5f) });
        Frozen("Cubes", new ParticleSystem.Particle[] {
            Make(new Vector3(5.0f, 2.4f, 0), Vector3.zero, 1.5f, 0, new Color32(255, 80, 80, 255), 0.5f),
            Make(new Vector3(5.0f, 0, 0), Vector3.zero, 1.5f, 45, new Color32(80, 255, 80, 255), 0.5f),
            Make(new Vector3(5.0f, -2.4f, 0), Vector3.zero, 1.5f, 100, new Color32(80, 80, 255, 255), 0.5f) });
        Debug.Log("ParticleStage froze " + GameObject.Find("Sheet").GetComponent<ParticleSystem>().particleCount + " " +
                  GameObject.Find("Streaks").GetComponent<ParticleSystem>().particleCount + " " +
                  GameObject.Find("Cubes").GetComponent<ParticleSystem>().particleCount + " particles");
        Shader found = Shader.Find("Particles/Additive");
        Debug.Log("ParticleStage found " + (found == null ? "none" : found.name));
    }
    void Update() {
        if (++frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "particles.png"));
    }
}
)";

// A playing world-space system that emits nothing, its renderer drawing with the material.
void AddFrozenSystem(nlohmann::json& objects, const std::string& name, const std::string& material,
                     nlohmann::json system, nlohmann::json renderer)
{
    // A component entry pairs a class number with a reference: 4 goes with the transform, 198 with
    // the ParticleSystem and 199 with its renderer. A reference is "@" plus the name of an object,
    // so the suffixes here must stay equal to the names given to the objects pushed below.
    objects.push_back(GameObjectJson(name, {{4, "@" + name + "Transform"}, {198, "@" + name + "System"},
                                            {199, "@" + name + "Renderer"}}));
    objects.push_back(TransformJson(name, {0, 0, 0}));
    // The parameter is a copy, so the caller's JSON stays as it was. update replaces whole
    // top-level keys, so these four win over the same keys from the caller, and an EmissionModule
    // passed in would be replaced, not merged. With emission off, the particle counts the script
    // logs are exactly those it handed over.
    system.update({{"m_GameObject", "@" + name},
                   {"moveWithTransform", false},
                   {"looping", true},
                   {"EmissionModule", {{"enabled", false}}}});
    objects.push_back({{"name", name + "System"}, {"class", "ParticleSystem"}, {"fields", system}});
    // The inner braces make m_Materials an array with one reference, so each renderer here draws
    // with a single material. The render mode and the keys that go with it come from the caller.
    renderer.update({{"m_GameObject", "@" + name}, {"m_Enabled", true}, {"m_Materials", {"@" + material}}});
    objects.push_back({{"name", name + "Renderer"}, {"class", "ParticleSystemRenderer"}, {"fields", renderer}});
}

// A material of the built-in additive particle shader; a texture left unset
// samples the grey default texture in the shader's program.
nlohmann::json ParticleMaterialJson(const std::string& name, const std::string& texture = "")
{
    nlohmann::json fields = {{"m_Name", name}, {"m_Shader", "@builtin:Particles/Additive"}};
    // Without a texture the key m_SavedProperties is left out altogether, not written with an
    // empty reference.
    if (!texture.empty())
    {
        // A binding is a pair: an object holding the property name, then an object holding
        // texture, scale and offset. The JSON library guesses whether a brace list is an array or
        // an object from its contents, so json::array states the shape outright, here and for the
        // list around it.
        const nlohmann::json binding = nlohmann::json::array(
            {{{"name", "_MainTex"}}, {{"m_Texture", "@" + texture}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}});
        fields["m_SavedProperties"] = {{"m_TexEnvs", nlohmann::json::array({binding})}};
    }
    return {{"name", name}, {"class", "Material"}, {"fields", fields}};
}

// Describes a game with one object for each particle system. The names "Sheet", "Streaks" and
// "Cubes" tie three places together: the objects made here, the GameObject.Find calls in the
// script and the counts in the log line, so a rename has to be made in all of them.
class ParticlesRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ParticleStage", kParticleStage);
        // This is a reference into game, so whatever is pushed through it is part of the text that
        // game.dump() writes at the end.
        nlohmann::json& objects = TestLevelObjects(game);
        // The camera stands ten units in front of the plane z = 0, where the script places its
        // particles, and its rotation is the identity. The dark background adds up to about 13 +
        // 13 + 20 = 46 over the three channels, far below the 300 that the test asks of each
        // third, so an empty third can't pass.
        AddProbedCamera(objects, {0, 0, -10}, {0, 0, 0, 1}, {0.05, 0.05, 0.08, 1});
        // No texture is named because the script assigns the painted sheet to this material's
        // mainTexture in Start. The other two systems share a separate material, so that
        // assignment doesn't reach them.
        objects.push_back(ParticleMaterialJson("sheetMaterial"));
        objects.push_back({{"name", "white"}, {"class", "Texture2D"}, {"texture", {{"size", {4, 4}}, {"color", {255, 255, 255, 255}}}}});
        objects.push_back(ParticleMaterialJson("plainMaterial", "white"));
        // The frame curve runs from the first tile at birth to past the last at death.
        const nlohmann::json rising = {{"m_Curve",
                                        {{{"time", 0}, {"value", 0}, {"inSlope", 1}, {"outSlope", 1}},
                                         {{"time", 1}, {"value", 1}, {"inSlope", 1}, {"outSlope", 1}}}},
                                       {"m_PreInfinity", 2},
                                       {"m_PostInfinity", 2}};
        // Both keys of the curve have slope 1, so its value equals the particle's age. Over 2 x 2
        // tiles the ages 0.1, 0.35, 0.6 and 0.85 come to 0.4, 1.4, 2.4 and 3.4, one particle for
        // each tile. Each value lies well inside its tile, so a small rounding difference can't
        // change the picture.
        AddFrozenSystem(objects, "Sheet", "sheetMaterial",
                        {{"UVModule",
                          {{"enabled", true},
                           {"tilesX", 2},
                           {"tilesY", 2},
                           {"frameOverTime", {{"scalar", 1.0}, {"minMaxState", 1}, {"maxCurve", rising}}}}}},
                        {{"m_RenderMode", 0}});
        // The script's velocities only shape the streaks, since a speed of 0 keeps the particles
        // in place. Speeds 6, 10 and 3 times the velocity scale 0.25 give 1.5, 2.5 and 0.75, so
        // the three streaks differ in length and a renderer that ignores velocity would not match
        // the reference.
        AddFrozenSystem(objects, "Streaks", "plainMaterial", nlohmann::json::object(),
                        {{"m_RenderMode", 1}, {"m_LengthScale", 1.0}, {"m_VelocityScale", 0.25}});
        // Mode 4 draws m_Mesh for each particle. The script turns the cubes by 0, 45 and 100
        // degrees about the tilted axis (1, 1, 0), so the reference picture also covers the axis
        // of rotation, which a turn about the view direction alone would not show.
        AddFrozenSystem(objects, "Cubes", "plainMaterial", nlohmann::json::object(),
                        {{"m_RenderMode", 4}, {"m_Mesh", "@Cube.fbx"}});
        const std::string path = m_Folder / "particles.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// The brightest channel sum in a column band of the frame.
int BrightestIn(const RenderedImage& frame, int x0, int x1)
{
    // Starting from 0 means an empty band returns 0 and fails a "greater than" check. The column
    // x1 is not included, and the columns aren't checked against the frame, so the caller must
    // keep them between 0 and its width. The largest possible sum is 3 * 255 = 765.
    int brightest = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const unsigned char* p = frame.At(x, y);
            brightest = std::max(brightest, int(p[0]) + int(p[1]) + int(p[2]));
        }
    return brightest;
}
} // namespace

// Checks in order of how much they explain: first the log, which shows that the script ran and the
// systems took their particles, then a coarse brightness check for each system, then the
// comparison with the reference picture. A system that draws nothing is thus named by its third
// before the whole picture is compared.
TEST_F(ParticlesRun, FrozenBillboardsStreaksAndMeshParticlesMatchTheReference)
{
    // A failed ASSERT inside the lambda returns from the lambda only, not from the test body. The
    // log is added to the messages because the script runs in another process and its errors show
    // up nowhere else.
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        // Sheet, Streaks and Cubes in that order. The line break in the expected text closes the
        // last number, so a count of 30 would not pass for 3.
        EXPECT_TRUE(Contains(log, "ParticleStage froze 4 3 3 particles\n")) << log;
        EXPECT_TRUE(Contains(log, "ParticleStage found Particles/Additive\n")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "particles.png", frame)) << log;
        // The size must be settled before the bands are read: their columns are computed from
        // kWidth, so a narrower frame would be read past its edge.
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
        // Each system lights its own third.
        for (int third = 0; third < 3; ++third)
            EXPECT_GT(BrightestIn(frame, third * kWidth / 3 + 4, (third + 1) * kWidth / 3 - 4), 300) << third;
        // The flag tells the comparison which of the two ways of playing produced the picture.
        ExpectMatchesReference(m_Folder / "particles.png", "particles.png", headless);
        // Both plays write to the same path. Removing the picture makes the next play produce its
        // own, so an old one can't be taken for its result.
        std::filesystem::remove(m_Folder / "particles.png");
    });
}

namespace
{
// Legacy particles placed by a script: turned billboards of four ages (each
// tile of the 2 x 2 sheet), streaks stretched along their motion, and flat
// squares lying in the ground plane, the first turned so that the second is
// drawn turned as well. Energies of a long life and stretch by length alone
// keep the picture the same whatever time the frames take (the slowest
// streak moves a hundredth of a unit in three seconds).
const char* const kLegacyParticleStage = R"(using ZarvoEngine;
public class LegacyParticleStage : MonoBehaviour {
    int frame;
    static Particle Make(float x, float y, float z, Vector3 velocity, float size, float rotation, Color color, float age) {
        Particle p = new Particle();
        p.position = new Vector3(x, y, z);
        p.velocity = velocity;
        p.size = size;
        p.rotation = rotation;
        p.color = color;
        p.startEnergy = 1000;
        p.energy = 1000 * (1 - age);
        return p;
    }
    static int Place(string name, Particle[] particles) {
        ParticleEmitter emitter = GameObject.Find(name).GetComponent<ParticleEmitter>();
        emitter.particles = particles;
        return emitter.particleCount;
    }
    void Start() {
        Vector3 still = Vector3.zero;
        int billboards = Place("Billboards", new Particle[] {
            Make(-5.4f, 1.3f, 0, still, 2.2f, 0, Color.white, 0.1f),
            Make(-3.2f, 1.3f, 0, still, 2.2f, 30, new Color(1, 1, 0.5f), 0.35f),
            Make(-5.4f, -1.1f, 0, still, 2.2f, 60, new Color(0.5f, 1, 1), 0.6f),
            Make(-3.2f, -1.1f, 0, still, 2.2f, 90, new Color(1, 0.6f, 1), 0.85f) });
        int streaks = Place("Streaks", new Particle[] {
            Make(-1.0f, 2.0f, 0, new Vector3(0.004f, 0, 0), 0.8f, 0, new Color(1, 0.6f, 0.2f), 0.1f),
            Make(-0.6f, 0.2f, 0, new Vector3(0.0035f, 0.002f, 0), 0.8f, 0, new Color(0.3f, 0.8f, 1), 0.35f),
            Make(0.6f, -0.5f, 0, new Vector3(0, -0.004f, 0), 1.0f, 0, new Color(0.8f, 1, 0.3f), 0.85f) });
        int squares = Place("Squares", new Particle[] {
            Make(3.4f, 0, -1.0f, still, 4.0f, 0.1f, Color.white, 0.35f),
            Make(5.6f, 0, 1.5f, still, 4.0f, 0, new Color(1, 0.8f, 0.4f), 0.85f) });
        Debug.Log("LegacyParticleStage placed " + billboards + " " + streaks + " " + squares + " particles");
    }
    void Update() {
        if (++frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "legacy-particles.png"));
    }
}
)";

// A legacy emitter that emits nothing and its renderer, drawing with the material in the mode.
void AddLegacyEmitter(nlohmann::json& objects, const std::string& name, const std::string& material, int mode)
{
    // The same scheme of class numbers and "@" references as in AddFrozenSystem, with 15 for the
    // legacy emitter and 26 for its renderer.
    objects.push_back(GameObjectJson(name, {{4, "@" + name + "Transform"}, {15, "@" + name + "Emitter"},
                                            {26, "@" + name + "Renderer"}}));
    objects.push_back(TransformJson(name, {0, 0, 0}));
    // The emitter stays enabled but creates nothing itself, so particleCount returns just what the
    // script assigned.
    objects.push_back({{"name", name + "Emitter"},
                       {"class", "EllipsoidParticleEmitter"},
                       {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", true}, {"m_Emit", false}}}});
    // One set of values serves all three modes. A velocity scale of 0 takes speed out of the
    // stretch, so a streak's velocity gives only its direction. One cycle over 2 x 2 tiles maps
    // age 0.35 to 1.4, the second tile; three seconds out of a life of 1000 move that to only
    // 1.412, so the tile holds while the player runs.
    objects.push_back({{"name", name + "Renderer"},
                       {"class", "ParticleRenderer"},
                       {"fields",
                        {{"m_GameObject", "@" + name},
                         {"m_Enabled", true},
                         {"m_Materials", {"@" + material}},
                         {"m_StretchParticles", mode},
                         {"m_LengthScale", 2.0},
                         {"m_VelocityScale", 0.0},
                         {"UV Animation", {{"x Tile", 2}, {"y Tile", 2}, {"cycles", 1.0}}}}}});
}

// Counterpart of ParticlesRun for the older emitter and renderer classes, with its own script and
// file names. The camera's quaternion is (sin 22.5, 0, 0, cos 22.5), a turn of 45 degrees about x,
// so from (0, 8, -8) it looks straight at the origin, around which the particles are laid out.
class LegacyParticlesRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "LegacyParticleStage", kLegacyParticleStage);
        nlohmann::json& objects = TestLevelObjects(game);
        // From above and in front, looking down by 45 degrees: the flat squares show.
        AddProbedCamera(objects, {0, 8, -8}, {0.382683, 0, 0, 0.92388}, {0.05, 0.05, 0.08, 1});
        // The demo's sheet of four sparks: round, star, small, ring.
        const std::string sheet = (std::filesystem::path(ZARVO_DEMO_DESCRIPTION).parent_path() / "Textures/Sparks.png");
        // The image comes from the demo's own folder, so a change to that file also changes this
        // picture, and the reference has to follow.
        objects.push_back({{"name", "sparkSheet"}, {"class", "Texture2D"}, {"texture", {{"image", sheet}}}});
        objects.push_back(ParticleMaterialJson("sparkMaterial", "sparkSheet"));
        // The last argument is the stretch mode: 0 for billboards that face the camera, 1 for
        // streaks along the velocity, 4 for squares lying flat. The names must match those the
        // script passes to Place, which looks each emitter up by name.
        AddLegacyEmitter(objects, "Billboards", "sparkMaterial", 0);
        AddLegacyEmitter(objects, "Streaks", "sparkMaterial", 1);
        AddLegacyEmitter(objects, "Squares", "sparkMaterial", 4);
        const std::string path = m_Folder / "legacy-particles.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// Follows the same steps as the test above. The thirds hold because the script keeps the
// billboards at x = -5.4 and -3.2, the streaks between -1.0 and 0.6, and the squares at 3.4 and
// 5.6.
TEST_F(LegacyParticlesRun, TurnedStretchedAndFlatParticlesMatchTheReference)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        EXPECT_TRUE(Contains(log, "LegacyParticleStage placed 4 3 2 particles\n")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "legacy-particles.png", frame)) << log;
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
        // Multiplying before dividing keeps neighbouring bands joined whatever the width is. The
        // margin of four pixels on both sides keeps a particle that just touches a border from
        // lighting the next band.
        for (int third = 0; third < 3; ++third)
            EXPECT_GT(BrightestIn(frame, third * kWidth / 3 + 4, (third + 1) * kWidth / 3 - 4), 300) << third;
        ExpectMatchesReference(m_Folder / "legacy-particles.png", "legacy-particles.png", headless);
        std::filesystem::remove(m_Folder / "legacy-particles.png");
    });
}
