// Canvases drawn by the real player on OpenGL, headless and under a virtual X
// server: a built game's script fills canvas renderers through SetVertices:
// images of two textures with the default material, a mask and a child larger
// than it, a faded group, a line of generated text with the default text
// material, and a camera canvas in front of a lit cube. The frame is checked
// where each of them lies, and the script logs each renderer's absolute depth.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <array>

namespace
{
// Checks how canvas renderers are ordered, masked, faded and drawn, by letting a C# script fill
// them and comparing one captured frame with expected pixels and a reference picture. The fixture
// describes the camera, light and cube; the script's Start builds the canvases on top. Image
// appends each renderer to a list in the order of creation, and that order is the order of the
// logged depths. Update logs the depths in frame 2 and asks for the capture in frame 3, so a run
// has to last beyond that. Positions count from the parent's lower left corner, which the pixel
// checks rely on.
const char* const kCanvasPainter = R"(using System.Collections.Generic;
using ZarvoEngine;
public class CanvasPainter : MonoBehaviour {
    readonly List<CanvasRenderer> renderers = new List<CanvasRenderer>();
    int frame;

    static Texture2D Solid(Color color) {
        Texture2D texture = new Texture2D(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                texture.SetPixel(x, y, color);
        texture.Apply();
        return texture;
    }

    static UIVertex[] Quad(float width, float height, Color32 color) {
        UIVertex[] quad = new UIVertex[4];
        Vector2[] corners = { new Vector2(0, 0), new Vector2(0, 1), new Vector2(1, 1), new Vector2(1, 0) };
        for (int i = 0; i < 4; ++i) {
            quad[i] = UIVertex.simpleVert;
            quad[i].position = new Vector3(corners[i].x * width, corners[i].y * height, 0);
            quad[i].uv0 = corners[i];
            quad[i].color = color;
        }
        return quad;
    }

    // An element whose lower left corner sits at the pixel, counted from its parent's lower left.
    static RectTransform Element(string name, Transform parent, Vector2 at) {
        GameObject go = new GameObject(name);
        RectTransform rect = go.AddComponent<RectTransform>();
        rect.SetParent(parent, false);
        rect.anchorMin = Vector2.zero;
        rect.anchorMax = Vector2.zero;
        rect.pivot = Vector2.zero;
        rect.anchoredPosition = at;
        return rect;
    }

    CanvasRenderer Image(string name, Transform parent, Vector2 at, float width, float height, Color32 color,
                         Texture texture, Material material) {
        CanvasRenderer renderer = Element(name, parent, at).gameObject.AddComponent<CanvasRenderer>();
        renderer.SetVertices(Quad(width, height, color), 4);
        renderer.SetMaterial(material, texture);
        renderers.Add(renderer);
        return renderer;
    }

    static Canvas MakeCanvas(string name, RenderMode mode) {
        GameObject go = new GameObject(name);
        go.AddComponent<RectTransform>();
        Canvas canvas = go.AddComponent<Canvas>();
        canvas.renderMode = mode;
        return canvas;
    }

    void Start() {
        Material image = Canvas.GetDefaultCanvasMaterial();
        Texture2D red = Solid(new Color(0.9f, 0.2f, 0.2f, 1));
        Texture2D blue = Solid(new Color(0.2f, 0.3f, 0.9f, 1));
        Texture2D white = Solid(Color.white);
        Debug.Log("CanvasPainter materials " + image.name + ", " + Canvas.GetDefaultCanvasTextMaterial().name);

        Canvas overlay = MakeCanvas("overlay", RenderMode.ScreenSpaceOverlay);
        Transform root = overlay.transform;
        Image("red", root, new Vector2(10, 130), 80, 80, new Color32(255, 255, 255, 255), red, image);
        Image("blue", root, new Vector2(50, 150), 80, 80, new Color32(255, 255, 255, 255), blue, image);
        Image("red again", root, new Vector2(100, 190), 40, 40, new Color32(255, 255, 255, 200), red, image);

        // The child is clipped to its mask: it draws where the mask's stencil bit is set.
        CanvasRenderer mask = Image("mask", root, new Vector2(170, 140), 60, 60, new Color32(60, 60, 60, 255), white, image);
        mask.isMask = true;
        Material inside = new Material(image);
        inside.SetFloat("_Stencil", 1);
        inside.SetFloat("_StencilComp", 3);
        inside.SetFloat("_StencilReadMask", 1);
        Image("masked child", mask.transform, new Vector2(-30, -30), 120, 120, new Color32(80, 220, 80, 255), white, inside);
        Image("sibling", root, new Vector2(250, 140), 30, 30, new Color32(240, 240, 60, 255), white, image);

        RectTransform faded = Element("faded", root, new Vector2(250, 180));
        faded.gameObject.AddComponent<CanvasGroup>().alpha = 0.5f;
        Image("faded image", faded, Vector2.zero, 50, 50, new Color32(255, 255, 255, 255), white, image);

        Font font = Resources.GetBuiltinResource<Font>("Arial.ttf");
        TextGenerator generator = new TextGenerator();
        TextGenerationSettings settings = new TextGenerationSettings();
        settings.font = font;
        settings.color = Color.white;
        settings.fontSize = 18;
        settings.lineSpacing = 1f;
        settings.textAnchor = TextAnchor.LowerLeft;
        settings.generationExtents = new Vector2(300, 30);
        settings.pivot = Vector2.zero;
        generator.Populate("Canvas text", settings);
        List<UIVertex> glyphs = new List<UIVertex>();
        generator.GetVertices(glyphs);
        CanvasRenderer text = Element("text", root, new Vector2(10, 95)).gameObject.AddComponent<CanvasRenderer>();
        text.SetVertices(glyphs);
        text.SetMaterial(Canvas.GetDefaultCanvasTextMaterial(), font.material.mainTexture);
        renderers.Add(text);

        // A camera canvas five units in front of the camera, over the cube behind it.
        Canvas inFront = MakeCanvas("in front", RenderMode.ScreenSpaceCamera);
        inFront.worldCamera = GetComponent<Camera>();
        inFront.planeDistance = 5;
        Image("camera image", inFront.transform, new Vector2(130, 20), 100, 60, new Color32(255, 200, 40, 160), white, image);
    }

    void Update() {
        ++frame;
        if (frame == 2) {
            string depths = "";
            foreach (CanvasRenderer renderer in renderers)
                depths += " " + renderer.name + "=" + renderer.absoluteDepth;
            Debug.Log("CanvasPainter depths" + depths);
        }
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "canvas.png"));
    }
}
)";

// Supplies the scene behind the canvases. The pixel checks in the test depend on the numbers here
// and on those in the script's Start, so a change to either also needs the checks and the
// reference looked at.
class CanvasRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // The class name must match the class declared in the script text.
        AddScriptClass(game, m_Folder.Path(), "probeScript", "CanvasPainter", kCanvasPainter);
        nlohmann::json& objects = TestLevelObjects(game);
        // The script takes the camera for its second canvas from GetComponent<Camera>(), so it has
        // to sit on the camera's own game object. From z = -10, a plane distance of 5 puts that
        // canvas at z = -5, between the camera and the cube centred at z = 0.
        AddProbedCamera(objects, {0, 0, -10}, {0, 0, 0, 1}, {0.1, 0.1, 0.15, 1});
        // The rotation is 45 degrees about x: 0.3826834 and 0.9238795 are the sine and cosine of
        // half that angle.
        AddLight(objects, "sun", {0, 3, 0}, {0.3826834, 0, 0, 0.9238795}, {{"m_Type", 1}, {"m_Intensity", 0.6}});
        AddMeshObject(objects, "cube", "@Cube.fbx", "@cubeMaterial", {1, -1, 0}, {0.2, 0.3, 0, 0.93}, {3, 3, 3});
        objects.push_back(DiffuseMaterialJson("cubeMaterial", {0.9, 0.5, 0.2, 1}));
        const std::string path = m_Folder / "canvas.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// The single pixel checks name the part that broke, where a difference from the reference would
// only say that something did. Depths count from 0 in each canvas: the mask has 3, its child 4,
// the mask's end takes 5 and the sibling gets 6, while the camera canvas's image is 0 again.
TEST_F(CanvasRun, ScriptFilledCanvasesMatchTheReference)
{
    // The checks run once for each way of playing. A failed ASSERT in them leaves only this
    // lambda, not the whole test.
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        EXPECT_TRUE(Contains(log, "CanvasPainter materials Default UI Material, Default Text Material\n")) << log;
        // The mask's end comes after its child, the group's image after the sibling.
        EXPECT_TRUE(Contains(log, "CanvasPainter depths red=0 blue=1 red again=2 mask=3 masked child=4 sibling=6 "
                                  "faded image=7 text=8 camera image=0\n"))
            << log;
        RenderedImage frame;
        // Fatal, because the checks below read pixels from the frame.
        ASSERT_TRUE(ReadPng(m_Folder / "canvas.png", frame)) << log;
        // Rows of the capture count from the top, the canvas's from the bottom.
        const auto pixel = [&](int x, int y) {
            // Canvas row 0 is the last row of the capture, kHeight - 1, so callers can use the
            // same coordinates as the script.
            const unsigned char* p = frame.At(x, kHeight - 1 - y);
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        // This point lies outside the canvas elements: right of the camera canvas's image, which
        // ends at x = 130 + 100 = 230, and below the text, which starts at y = 95.
        const std::array<int, 3> background = pixel(300, 20);
        // Only the red image covers this point, since the blue one starts at x = 50. The faded
        // check uses it again as its measure: its red is about 0.9 * 255 = 230, white at half
        // alpha over the dark background comes to about 140, and unfaded white would be 255 and
        // fail.
        EXPECT_NE(pixel(20, 140), background) << "the first image";
        // The text element starts at (10, 95), so this point must hit a stroke of the first
        // letter. Another font size, text or position would move the stroke away.
        EXPECT_NE(pixel(12, 100), background) << "the text";
        EXPECT_NE(pixel(140, 25), background) << "the camera canvas's image";
        // The child larger than its mask shows inside the mask only, in its own green.
        EXPECT_EQ(pixel(160, 150), background) << "the masked child outside its mask";
        // The child covers x 140 to 260 and y 110 to 230, the mask x 170 to 230 and y 140 to 200,
        // so (160, 150) is in the child alone and (200, 170) in both. The child's green is 140
        // above its red, while the mask's own grey has no difference, so the margin of 20 tells
        // them apart.
        EXPECT_GT(pixel(200, 170)[1], pixel(200, 170)[0] + 20) << "the masked child inside its mask";
        // The faded image is nearer the background than the same white at full alpha would be.
        EXPECT_LT(pixel(270, 200)[0] - background[0], pixel(20, 140)[0] - background[0]) << "the faded group";
        // Has to come before the capture is removed below.
        ExpectMatchesReference(m_Folder / "canvas.png", "canvas.png", headless);
        // The next run must capture its own frame, not find this one.
        std::filesystem::remove(m_Folder / "canvas.png");
    });
}
