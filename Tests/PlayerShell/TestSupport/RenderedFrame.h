#pragma once
// What the end-to-end rendering tests share: levels described as JSON (game
// objects, transforms, the demo without its own view), captured frames read
// from PNG, and the comparison with a reference image made by this renderer.
// ZARVO_UPDATE_RENDER_REFERENCES=1 writes the references anew for review
// instead of comparing.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/TestSupport/ImageFileWriters.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct RenderedImage
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    // Rows from the top.
    const unsigned char* At(int x, int y) const { return &rgb[size_t(y * width + x) * 3]; }
};

inline bool ReadPng(const std::string& path, RenderedImage& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// The mean of a small square around (x, y), rows from the top.
inline float Brightness(const RenderedImage& image, int x, int y)
{
    float sum = 0.0f;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            const unsigned char* p = image.At(x + dx, y + dy);
            sum += float(p[0]) + float(p[1]) + float(p[2]);
        }
    return sum / 75.0f;
}

inline nlohmann::json GameObjectJson(const std::string& name, const nlohmann::json& components, int layer = 0)
{
    return {{"name", name},
            {"class", "GameObject"},
            {"fields", {{"m_Name", name}, {"m_IsActive", true}, {"m_Layer", layer}, {"m_Component", components}}}};
}

inline nlohmann::json TransformJson(const std::string& owner, const nlohmann::json& position,
                                    const nlohmann::json& rotation = {0, 0, 0, 1},
                                    const nlohmann::json& scale = {1, 1, 1})
{
    return {{"name", owner + "Transform"},
            {"class", "Transform"},
            {"fields",
             {{"m_GameObject", "@" + owner},
              {"m_LocalPosition", position},
              {"m_LocalRotation", rotation},
              {"m_LocalScale", scale}}}};
}

// A game object drawing a mesh with one material; the name's object, its
// transform, filter and renderer are name, name + "Transform", ...
inline void AddMeshObject(nlohmann::json& objects, const std::string& name, const std::string& mesh,
                          const std::string& material, const nlohmann::json& position,
                          const nlohmann::json& rotation = {0, 0, 0, 1}, const nlohmann::json& scale = {1, 1, 1},
                          int layer = 0)
{
    objects.push_back(GameObjectJson(name, {{4, "@" + name + "Transform"}, {33, "@" + name + "Filter"},
                                            {23, "@" + name + "Renderer"}},
                                     layer));
    objects.push_back(TransformJson(name, position, rotation, scale));
    objects.push_back({{"name", name + "Filter"},
                       {"class", "MeshFilter"},
                       {"fields", {{"m_GameObject", "@" + name}, {"m_Mesh", mesh}}}});
    objects.push_back({{"name", name + "Renderer"},
                       {"class", "MeshRenderer"},
                       {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", true}, {"m_Materials", {material}}}}});
}

// A 4 x 4 checker of light and dark cells in one tint, 16 pixels a cell.
inline void WriteCheckerPng(const std::string& path, const int light[3])
{
    constexpr int kSide = 64;
    std::vector<std::uint8_t> rgb(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const bool bright = ((x / 16) + (y / 16)) % 2 == 0;
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * kSide + size_t(x)) * 3 + size_t(c)] = std::uint8_t(bright ? light[c] : light[c] / 5);
        }
    const std::vector<std::uint8_t> png = WritePNGFile(kSide, kSide, PNG_COLOR_TYPE_RGB, rgb);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// A material of the built-in "Diffuse" with its colour.
inline nlohmann::json DiffuseMaterialJson(const std::string& name, const nlohmann::json& color)
{
    return {{"name", name},
            {"class", "Material"},
            {"fields",
             {{"m_Name", name},
              {"m_Shader", "@builtin:Diffuse"},
              {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, color}}}}}}}};
}

// A light's game object; fields are the Light's own beyond its game object and enabled flag.
inline void AddLight(nlohmann::json& objects, const std::string& name, const nlohmann::json& position,
                     const nlohmann::json& rotation, nlohmann::json fields)
{
    objects.push_back(GameObjectJson(name, {{4, "@" + name + "Transform"}, {108, "@" + name + "Light"}}));
    objects.push_back(TransformJson(name, position, rotation));
    fields["m_GameObject"] = "@" + name;
    fields["m_Enabled"] = 1;
    objects.push_back({{"name", name + "Light"}, {"class", "Light"}, {"fields", fields}});
}

// A sun, a point lamp and a spot light around the origin, all drawn per
// vertex (otherwise the forward loop gives each pixel light a pass of its own).
inline void AddThreeVertexLights(nlohmann::json& objects)
{
    AddLight(objects, "sun", {0, 3, 0}, {0.3826834, 0, 0, 0.9238795}, {{"m_Type", 1}, {"m_Intensity", 0.6}});
    AddLight(objects, "lamp", {1, 1, -2}, {0, 0, 0, 1}, {{"m_Type", 2}, {"m_Range", 10}, {"m_Intensity", 1}});
    AddLight(objects, "spot", {-1, 1, -3}, {0, 0, 0, 1},
             {{"m_Type", 0}, {"m_Range", 10}, {"m_SpotAngle", 40}, {"m_Intensity", 1}});
    for (auto& object : objects)
        if (object.value("class", "") == "Light")
            object["fields"]["m_RenderMode"] = 2;
}

// Lit per vertex with separate specular, the vertex colour as ambient and
// diffuse, and the texture coordinates generated as a sphere map.
inline const char* VertexLitSphereShaderText()
{
    return "Shader \"Test/VertexLitSphere\" {\n"
           "  Properties { _Color (\"Main\", Color) = (1, 1, 1, 1) _SpecColor (\"Spec\", Color) = (1, 1, 1, 1)\n"
           "    _Shininess (\"Shininess\", Range (0.01, 1)) = 0.5\n"
           "    _MainTex (\"Base\", 2D) = \"white\" { TexGen SphereMap } }\n"
           "  SubShader { Pass {\n"
           "    Tags { \"LightMode\" = \"Vertex\" }\n"
           "    Lighting On SeparateSpecular On\n"
           "    Material { Diffuse [_Color] Ambient [_Color] Specular [_SpecColor] Shininess [_Shininess] }\n"
           "    ColorMaterial AmbientAndDiffuse\n"
           "    SetTexture [_MainTex] { Combine texture * primary }\n"
           "  } }\n"
           "}\n";
}

// A strip 0.4 wide and 2 high from y bottom, facing -z, skinned to two bones:
// the foot to the first, the middle half to each, the top to the second. The
// mesh description's vertices, normals, subMeshes and skin; bind poses are the caller's.
inline nlohmann::json TwoBoneStripJson(double bottom)
{
    nlohmann::json vertices = nlohmann::json::array();
    nlohmann::json normals = nlohmann::json::array();
    for (int row = 0; row < 3; ++row)
        for (const double x : {-0.2, 0.2})
        {
            vertices.push_back({x, bottom + double(row), 0.0});
            normals.push_back({0.0, 0.0, -1.0});
        }
    nlohmann::json skin = nlohmann::json::array();
    for (int v = 0; v < 6; ++v)
    {
        const double toSecond = v < 2 ? 0.0 : v < 4 ? 0.5 : 1.0;
        skin.push_back({{"weights", {1.0 - toSecond, toSecond, 0, 0}}, {"bones", {0, 1, 0, 0}}});
    }
    return {{"vertices", vertices},
            {"normals", normals},
            {"subMeshes", {{0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5}}},
            {"skin", skin}};
}

// The camera "eye" clearing to the colour, with the script "@probeScript" on
// it; extra holds more of the Camera's fields.
inline void AddProbedCamera(nlohmann::json& objects, const nlohmann::json& position, const nlohmann::json& rotation,
                            const nlohmann::json& background, const nlohmann::json& extra = nlohmann::json::object())
{
    objects.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}, {114, "@eyeProbe"}}));
    objects.push_back(TransformJson("eye", position, rotation));
    nlohmann::json fields = {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_ClearFlags", 2},
                             {"m_BackGroundColor", background}};
    fields.update(extra);
    objects.push_back({{"name", "eyeCamera"}, {"class", "Camera"}, {"fields", fields}});
    objects.push_back({{"name", "eyeProbe"},
                       {"class", "MonoBehaviour"},
                       {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_Script", "@probeScript"}}}});
}

// Drops the objects the test names (classes, or "@name" references of
// MonoBehaviours' scripts) from the file, and their entries from the game
// objects' component lists.
inline void RemoveDemoObjects(nlohmann::json& file, const std::set<std::string>& classes,
                              const std::set<std::string>& scripts)
{
    std::set<std::string> removed;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& object : file["objects"])
    {
        const bool script = object.value("class", "") == "MonoBehaviour" &&
                            scripts.count(object["fields"].value("m_Script", ""));
        // Appended rather than "@" + name: g++ 12 misreads that insert as an overlapping copy (-Wrestrict).
        if (classes.count(object.value("class", "")) || script)
            removed.insert(std::string("@").append(object.value("name", "")));
        else
            kept.push_back(object);
    }
    for (auto& object : kept)
        if (object.value("class", "") == "GameObject")
        {
            nlohmann::json components = nlohmann::json::array();
            for (auto& component : object["fields"]["m_Component"])
                if (!removed.count(component[1].get<std::string>()))
                    components.push_back(component);
            object["fields"]["m_Component"] = components;
        }
    file["objects"] = kept;
}

// The hangar's dressing script builds shapes, a camera and a render texture of
// its own; tests that count or draw the level's contents leave it out.
inline void RemoveDemoDressing(nlohmann::json& file)
{
    RemoveDemoObjects(file, {}, {"@hangarDressingClass"});
}

// The demo without its own cameras, lights, shapes, sprites, particles, render
// settings, baked occlusion (which names the shapes) and GUI overlay: a test's
// level holds only what it draws (the hangar's dressing kept when asked).
inline void RemoveDemoView(nlohmann::json& file, bool keepDressing = false)
{
    RemoveDemoObjects(file,
                      {"Camera", "Light", "MeshFilter", "MeshRenderer", "SkinnedMeshRenderer", "SpriteRenderer",
                       "ParticleSystem", "ParticleSystemRenderer", "EllipsoidParticleEmitter", "ParticleAnimator",
                       "ParticleRenderer", "RenderSettings", "Skybox", "SceneSettings"},
                      {"@demoOverlayScript", "@craneArmClass", "@chainSwingClass"});
    if (!keepDressing)
        RemoveDemoDressing(file);
}


// The demo made into a test's stage: windowed, without its own view in any
// file (the hangar's dressing kept when asked); the objects of the first
// level (mainData) for the test to add to.
inline nlohmann::json& TestLevelObjects(nlohmann::json& game, bool keepDressing = false)
{
    nlohmann::json* level = nullptr;
    for (auto& file : game["files"])
    {
        for (auto& object : file["objects"])
            if (object.value("name", "") == "player")
                object["fields"]["defaultIsFullScreen"] = false;
        RemoveDemoView(file, keepDressing);
        if (file.value("path", "") == "mainData")
            level = &file["objects"];
    }
    return *level;
}

// Adds a game shader to the description's shader list (the demo has shaders of its own).
inline void AddGameShader(nlohmann::json& game, const std::string& name, const std::string& file,
                          const std::string& text)
{
    if (!game.contains("shaders"))
        game["shaders"] = {{"list", nlohmann::json::array()}};
    game["shaders"]["list"].push_back({{"name", name}, {"file", file}, {"text", text}});
}

inline bool UpdatingRenderReferences()
{
    const char* update = std::getenv("ZARVO_UPDATE_RENDER_REFERENCES");
    return update && std::string(update) == "1";
}

inline std::string RenderReferencePath(const std::string& name)
{
    return std::string(ZARVO_RENDER_REFERENCES) + "/" + name;
}

// Pixels of which some channel differs from the reference by more than the tolerance.
inline int CountPixelsBeyond(const RenderedImage& frame, const RenderedImage& reference, int tolerance)
{
    int beyond = 0;
    for (size_t i = 0; i + 2 < frame.rgb.size() && i + 2 < reference.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(frame.rgb[i + c]) - int(reference.rgb[i + c])) > tolerance)
            {
                ++beyond;
                break;
            }
    return beyond;
}

// The demo's Plaza.png: the orange carving crate, the blue drum and the red
// agents on the paving, each covering a share of the frame whatever its size.
inline void ExpectPlazaShot(const RenderedImage& shot)
{
    int crate = 0;
    int drum = 0;
    int red = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
    {
        const int r = shot.rgb[i], g = shot.rgb[i + 1], b = shot.rgb[i + 2];
        crate += r > 200 && g > 100 && g < 190 && b < 80;
        drum += b > 150 && b > r + 80;
        red += r > 150 && g < 90 && b < 100;
    }
    const int pixels = shot.width * shot.height;
    EXPECT_GT(crate, pixels / 200) << "the crate";
    EXPECT_GT(drum, pixels / 300) << "the drum";
    EXPECT_GT(red, pixels / 500) << "the red agents";
}

// The demo's Meadow.png: below the sky (its clear colour 140, 184, 230) the
// terrain's ground fills the lower half, showing its grass, the brownish grey
// rock on the hill tops and its sandy strip (partly under the billboard grass
// of the near half).
inline void ExpectMeadowShot(const RenderedImage& shot)
{
    int sky = 0;
    int grass = 0;
    int rock = 0;
    int sand = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
        {
            const unsigned char* p = shot.At(x, y);
            const int r = p[0], g = p[1], b = p[2];
            sky += y >= shot.height / 2 && std::abs(r - 140) < 8 && std::abs(g - 184) < 8 && std::abs(b - 230) < 8;
            grass += g > r + 20 && g > b + 30;
            rock += r >= g && g >= b && r - b < 45 && r > 80 && r < 220;
            sand += r >= g && g > b && r - b > 70;
        }
    const int pixels = shot.width * shot.height;
    EXPECT_EQ(sky, 0) << "the sky shows through the ground";
    EXPECT_GT(grass, pixels / 5) << "the grass";
    EXPECT_GT(rock, pixels / 50) << "the rock";
    EXPECT_GT(sand, pixels / 40) << "the sand";
}

// The captured frame matches the named reference within 8 per channel, but
// for a few edge pixels (llvmpipe rasterises alike within one Mesa build
// only). When updating, the headless capture becomes the reference.
inline void ExpectMatchesReference(const std::string& framePath, const std::string& referenceName, bool headless)
{
    if (UpdatingRenderReferences())
    {
        if (headless)
            std::filesystem::copy_file(framePath, RenderReferencePath(referenceName),
                                       std::filesystem::copy_options::overwrite_existing);
        return;
    }
    RenderedImage frame, reference;
    ASSERT_TRUE(ReadPng(framePath, frame)) << framePath;
    ASSERT_TRUE(ReadPng(RenderReferencePath(referenceName), reference)) << RenderReferencePath(referenceName);
    ASSERT_EQ(reference.width, frame.width);
    ASSERT_EQ(reference.height, frame.height);
    const int beyond = CountPixelsBeyond(frame, reference, 8);
    EXPECT_LE(beyond, frame.width * frame.height / 200) << beyond << " pixels differ from " << referenceName;
}

// A rendering run: the game played headless, then windowed under a virtual X
// server, each time at 320 x 240 until the demo quits at the frame; check gets
// whether the run was headless and the player's log after each exit.
class RenderedRun : public PlayerEndToEnd
{
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    void PlayHeadlessAndOnADisplay(const char* quitFrame,
                                   const std::function<void(bool headless, const std::string& log)>& check,
                                   const std::vector<std::string>& moreArguments = {})
    {
        for (const bool display : {false, true})
        {
            SCOPED_TRACE(display ? "under Xvfb" : "headless");
            std::unique_ptr<XvfbDisplay> server;
            if (display)
            {
                server = std::make_unique<XvfbDisplay>("1024x768x24");
                ASSERT_TRUE(server->Running());
            }
            m_KeepDisplay = display;
            std::vector<std::string> arguments = {"-screen-width", std::to_string(kWidth), "-screen-height",
                                                  std::to_string(kHeight)};
            arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
            Start(arguments, quitFrame);
            const int exitCode = WaitForExit();
            const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
            ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
            check(!display, log);
            if (HasFatalFailure())
                return;
        }
    }
};
