// A sphere reflecting a built cube map (a fixed-function pass with
// cube-reflect texture generation) beside a quad whose GLSL program samples a
// volume texture its script fills, played by the real player on headless
// OpenGL; the script also reports what the device offers and the sparse
// texture it cannot have.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/ImageFileWriters.h"

#include <fstream>

namespace
{
// Checks a reflected cube map and a sampled volume in one frame. Description writes a PNG for one
// cube face and a game file that sets a sphere beside a quad. The sphere's cube map is part of
// that game, while the quad's volume exists only once the script's Start has filled it and put it
// on the material; the screenshot is requested in the third update, after that. When the player
// has exited, the test checks the log, then pixels whose colours follow from the script's texel
// formula, then the whole frame against a reference.
const char* const kReflective =
    "Shader \"Test/CubeReflect\" {\n"
    "  Properties { _Cube (\"Reflection\", Cube) = \"\" { TexGen CubeReflect } }\n"
    "  SubShader { Pass { Lighting Off SetTexture [_Cube] { Combine texture } } }\n"
    "}\n";

// The third texture coordinate follows the first, so the quad shows a
// diagonal walk through the volume from left to right.
const char* const kVolumeSlices =
    "Shader \"Test/VolumeSlices\" {\n"
    "  Properties { _Volume (\"Volume\", 3D) = \"\" { } }\n"
    "  SubShader { Pass { Cull Off Lighting Off\n"
    "    Program \"vp\" { SubProgram \"opengl \" {\n"
    "\"!!GLSL\n"
    "uniform sampler3D _Volume;\n"
    "varying vec3 uvw;\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; uvw = gl_MultiTexCoord0.xyx; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = texture3D(_Volume, uvw); }\n"
    "#endif\n"
    "\"\n"
    "    } }\n"
    "  } }\n"
    "}\n";

// Texels are stored x first, then y, then z: (2, 1, 2) has index (2 * 4 + 1) * 4 + 2 = 38 and the
// colour 170, 85, 85. Point filtering and clamping keep neighbouring texels from blending, so the
// test can expect exact values. The refused sparse texture is caught, otherwise the exception
// would end Start before the volume is made.
const char* const kVolumeProbe = R"(using ZarvoEngine;
public class VolumeProbe : MonoBehaviour {
    int frame;
    void Start() {
        Debug.Log("VolumeProbe supports3DTextures " + SystemInfo.supports3DTextures +
                  " supportsSparseTextures " + SystemInfo.supportsSparseTextures);
        try {
            new SparseTexture(256, 256, TextureFormat.ARGB32, 1);
            Debug.Log("VolumeProbe sparse texture made");
        } catch (ZarvoException e) {
            Debug.Log("VolumeProbe sparse texture refused: " + e.Message);
        }
        // Red grows along x, green along y, blue falls along z.
        Texture3D volume = new Texture3D(4, 4, 4, TextureFormat.ARGB32, false);
        Color[] texels = new Color[64];
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    texels[(z * 4 + y) * 4 + x] = new Color(x / 3f, y / 3f, 1f - z / 3f, 1f);
        volume.SetPixels(texels);
        volume.filterMode = FilterMode.Point;
        volume.wrapMode = TextureWrapMode.Clamp;
        volume.Apply();
        GameObject.Find("volumeQuad").GetComponent<Renderer>().material.SetTexture("_Volume", volume);
        Cubemap sky = (Cubemap)GameObject.Find("mirror").GetComponent<Renderer>().sharedMaterial.GetTexture("_Cube");
        Color top = sky.GetPixel(CubemapFace.PositiveY, 0, 0);
        Debug.Log("VolumeProbe cube map " + sky.name + " " + sky.width + " +Y corner " + Mathf.RoundToInt(top.r * 255) +
                  " " + Mathf.RoundToInt(top.g * 255) + " " + Mathf.RoundToInt(top.b * 255));
    }
    void Update() {
        if (++frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "cube-volume.png"));
    }
}
)";

class CubeVolumeRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        // The +Y face comes from a PNG file: orange.
        std::vector<std::uint8_t> rgb(16 * 16 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3)
        {
            rgb[i] = 255;
            rgb[i + 1] = 128;
            rgb[i + 2] = 0;
        }
        const std::vector<std::uint8_t> png = WritePNGFile(16, 16, PNG_COLOR_TYPE_RGB, rgb);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the player reads it. Binary mode keeps the bytes unaltered on platforms that translate
        // line ends.
        std::ofstream(m_Folder / "top.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "VolumeProbe", kVolumeProbe);
        AddGameShader(game, "reflectiveShader", "mainData", kReflective);
        AddGameShader(game, "volumeShader", "mainData", kVolumeSlices);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1});
        // A face is given either as one RGBA colour or as an image file. The third is +Y, whose
        // corner the script logs as 255 128 0; the PNG is also the only face with a size, matching
        // the width of 16 in that log line.
        objects.push_back({{"name", "skyCube"},
                           {"class", "Cubemap"},
                           {"texture",
                            {{"faces",
                              {{255, 0, 0, 255}, {0, 255, 0, 255}, "top.png", {0, 0, 255, 255}, {255, 0, 255, 255},
                               {0, 255, 255, 255}}},
                             {"format", "RGB24"}}}});
        AddMeshObject(objects, "mirror", "@New-Sphere.fbx", "@mirrorMaterial", {-1.2, 0, 0}, {0, 0, 0, 1},
                      {1.5, 1.5, 1.5});
        // A stored texture entry's scale and offset start at zero: give them.
        const nlohmann::json reflection = {
            {{"name", "_Cube"}}, {{"m_Texture", "@skyCube"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}};
        // The explicit array call keeps a list holding one entry. With plain braces around a
        // single json value, the library may take the value itself instead of wrapping it, and the
        // entry is already an array of two objects, the name and its settings.
        objects.push_back({{"name", "mirrorMaterial"},
                           {"class", "Material"},
                           {"fields",
                            {{"m_Name", "Mirror"},
                             {"m_Shader", "@reflectiveShader"},
                             {"m_SavedProperties", {{"m_TexEnvs", nlohmann::json::array({reflection})}}}}}});
        AddMeshObject(objects, "volumeQuad", "@Quad.fbx", "@volumeMaterial", {1.2, 0, 0}, {0, 0, 0, 1},
                      {1.5, 1.5, 1.5});
        // No texture is stored here, since the script sets _Volume on the renderer's material at
        // run time.
        objects.push_back({{"name", "volumeMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Volume"}, {"m_Shader", "@volumeShader"}}}});
        const std::string path = m_Folder / "cube-volume.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(CubeVolumeRun, ASphereReflectsTheCubeMapAndAQuadShowsTheScriptsVolume)
{
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "5");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Fatal, since a failed run leaves no dependable log or capture to examine.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    for (const char* line : {"VolumeProbe supports3DTextures True supportsSparseTextures False\n",
                             "Sparse textures are not supported",
                             "VolumeProbe sparse texture refused: Failed to create sparse texture because of invalid "
                             "parameters.\n",
                             "VolumeProbe cube map skyCube 16 +Y corner 255 128 0\n"})
        EXPECT_TRUE(Contains(log, line)) << line << log;
    EXPECT_FALSE(Contains(log, "Shader Unsupported")) << log;

    RenderedImage frame;
    ASSERT_TRUE(ReadPng(m_Folder / "cube-volume.png", frame)) << log;
    // The sphere (centre 98, 120; radius about 39 pixels) shows several faces' colours.
    std::set<std::vector<int>> seen;
    for (int dy = -30; dy <= 30; dy += 10)
        for (int dx = -30; dx <= 30; dx += 10)
        {
            const unsigned char* p = frame.At(98 + dx, 120 + dy);
            seen.insert({p[0] / 64, p[1] / 64, p[2] / 64});
        }
    EXPECT_GE(seen.size(), 3u) << "reflections of at least three faces";
    // The quad (x 183 to 261, y 81 to 159): a little right of its middle lies
    // slice 2 at x 2, and rows 1 and 2 above and below its middle, whichever
    // way the quad's coordinates run; its ends are the first and last slices.
    const unsigned char* above = frame.At(226, 110);
    const unsigned char* below = frame.At(226, 130);
    // Pixel 226 lies (226 - 183) / 78 = 0.55 across the quad, which is texel 2 of 4. The shader
    // uses the same coordinate for depth, so z is 2 as well: red is 2/3 of 255 = 170 and blue is
    // 1/3 of 255 = 85, in both rows.
    EXPECT_EQ(std::vector<int>({above[0], above[2], below[0], below[2]}), std::vector<int>({170, 85, 170, 85}));
    // Rows 1 and 2 have green 85 and 170. Comparing sets accepts either vertical direction but
    // still fails if both pixels show the same row.
    EXPECT_EQ(std::set<int>({above[1], below[1]}), std::set<int>({85, 170}));
    const unsigned char* left = frame.At(188, 120);
    const unsigned char* right = frame.At(256, 120);
    // The two ends are texels 0 and 3, with red 0 and 255; the absolute difference accepts either
    // order.
    EXPECT_EQ(std::abs(int(left[0]) - int(right[0])), 255) << int(left[0]) << " " << int(right[0]);
    // Since x and z are equal across the quad, red x/3 and blue 1 - z/3 add up to one full
    // channel. A shader that ignored the third coordinate would break this at one of the ends.
    EXPECT_EQ(int(left[0]) + int(left[2]), 255);
    ExpectMatchesReference(m_Folder / "cube-volume.png", "cube-volume.png", true);
}
