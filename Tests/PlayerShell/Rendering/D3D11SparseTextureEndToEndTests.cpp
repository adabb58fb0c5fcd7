// The real player on the forced Direct3D 11 device with a script that makes
// a sparse texture and fills, refills and releases its tiles, in colours and
// in raw bytes: the model's record shows the tile pool growing from 16 to 32
// tiles when the 16th distinct tile arrives and the packed mip tail written
// whole. With the model's tiled resources off, and on OpenGL, the device has
// no sparse textures: the script reads so, and creating one raises.

#include "Tests/PlayerShell/Rendering/D3D11ModelRun.h"

#include <sstream>
#include <vector>

namespace
{
const char* const kSparseProbe = R"(using ZarvoEngine;
public class SparseProbe : MonoBehaviour {
    void Start() {
        Debug.Log("SparseProbe supported " + SystemInfo.supportsSparseTextures);
        SparseTexture sparse;
        try {
            sparse = new SparseTexture(512, 512, TextureFormat.ARGB32, -1);
        } catch (ZarvoException e) {
            Debug.Log("SparseProbe refused: " + e.Message);
            return;
        }
        Debug.Log("SparseProbe created " + sparse.isCreated + " tile " + sparse.tileWidth + "x" + sparse.tileHeight);
        int tile = sparse.tileWidth * sparse.tileHeight;
        Color32[] colours = new Color32[tile];
        for (int i = 0; i < tile; ++i)
            colours[i] = new Color32(255, (byte)(i & 255), 0, 255);
        sparse.UpdateTile(0, 0, 0, colours);
        sparse.UpdateTile(0, 0, 0, colours);
        Debug.Log("SparseProbe colour tile 0 0");
        byte[] raw = new byte[tile * 4];
        for (int i = 0; i < raw.Length; ++i)
            raw[i] = (byte)i;
        // Every other tile of level 0: the 16th distinct one grows the pool.
        int across = (sparse.width + sparse.tileWidth - 1) / sparse.tileWidth;
        for (int y = 0; y < across; ++y)
            for (int x = 0; x < across; ++x)
                if (x != 0 || y != 0)
                    sparse.UpdateTileRaw(x, y, 0, raw);
        Debug.Log("SparseProbe raw tiles " + (across * across - 1));
        sparse.UnloadTile(1, 0, 0);
        Debug.Log("SparseProbe unloaded 1 0");
        sparse.UpdateTile(0, 0, 1, colours);
        Debug.Log("SparseProbe reused a freed tile");
        // Level 6 is 8 x 8 texels, inside the packed tail.
        sparse.UpdateTileRaw(0, 0, 6, new byte[8 * 8 * 4]);
        Debug.Log("SparseProbe packed tail");
        sparse.UpdateTileRaw(0, 0, 0, new byte[16]);
        Debug.Log("SparseProbe short data");
    }
}
)";

class D3D11SparseTextureRun : public D3D11ModelRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "SparseProbe", kSparseProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.1, 0.1, 0.2, 1});
        const std::string path = m_Folder / "sparse-texture.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// Each tile mapping of the record as "where -> pool tile": "all" for the
// whole resource, "-" for a mapping to nothing.
std::vector<std::string> TileMappings(const std::string& record)
{
    std::vector<std::string> mappings;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
    {
        if (!Contains(line, " UpdateTileMappings(\"SparseTexture-"))
            continue;
        const size_t at = line.find(" at tile ("), from = line.find(" from pool tile ");
        const std::string where = at == std::string::npos ? "all" : line.substr(at + 9, line.find(", \"", at) - at - 9);
        const std::string tile =
            from == std::string::npos ? "-" : line.substr(from + 16, line.find(',', from) - from - 16);
        mappings.push_back(where + " -> " + tile);
    }
    return mappings;
}
} // namespace

TEST_F(D3D11SparseTextureRun, AScriptFillsAndReleasesTilesOfATiledResource)
{
    const Outcome run = PlayForced({"-force-d3d11"}, "3");
    ASSERT_EQ(run.exitCode, 0) << run.log;
    for (const char* line :
         {"SparseProbe supported True\n", "SparseProbe created True tile 128x128\n",
          "SparseProbe colour tile 0 0\n", "SparseProbe raw tiles 15\n", "SparseProbe unloaded 1 0\n",
          "SparseProbe reused a freed tile\n", "SparseProbe packed tail\n",
          "Not enough data passed for sparse texture tile upload", "SparseProbe short data\n"})
        EXPECT_TRUE(Contains(run.log, line)) << line << run.log;
    EXPECT_FALSE(Contains(run.log, "Could not find")) << run.log;
    EXPECT_FALSE(Contains(run.log, "Sanitizer")) << run.log;
    // The pool starts at 16 tiles (1 MB), one of them the blank tile, and
    // doubles once: the freed tile serves level 1 instead of a 33rd.
    EXPECT_TRUE(Contains(run.record, "CreateBuffer(1048576, ")) << run.record;
    EXPECT_EQ(Occurrences(run.record, "ResizeTilePool("), 1) << run.record;
    EXPECT_TRUE(Contains(run.record, ", 2097152) = S_OK")) << run.record;
    // 16 level-0 tiles and one of level 1 (the same tile twice is one
    // write each time), the tail through UpdateSubresource.
    EXPECT_EQ(Occurrences(run.record, "UpdateTiles("), 18) << run.record;
    EXPECT_EQ(Occurrences(run.record, "UpdateSubresource(\"SparseTexture-"), 1) << run.record;
    // The tile uploaded twice keeps its pool tile; the released tile's pool
    // tile serves level 1; the packed tail takes the next one.
    std::vector<std::string> expected = {"all -> 0", "(0, 0, 0) of subresource 0 -> 1"};
    for (int tile = 1; tile < 16; ++tile)
        expected.push_back("(" + std::to_string(tile % 4) + ", " + std::to_string(tile / 4) +
                           ", 0) of subresource 0 -> " + std::to_string(tile + 1));
    for (const char* more : {"(1, 0, 0) of subresource 0 -> 0", "(0, 0, 0) of subresource 1 -> 2",
                             "(0, 0, 0) of subresource 6 -> 17", "all -> -"})
        expected.push_back(more);
    EXPECT_EQ(TileMappings(run.record), expected) << run.record;
    EXPECT_TRUE(Contains(run.record, "GetResourceTiling(\"SparseTexture-")) << run.record;
    EXPECT_TRUE(Contains(run.record, " 0 errors, 0 objects still referenced\n")) << run.record;
}

TEST_F(D3D11SparseTextureRun, WithoutTiledResourcesCreationRaises)
{
    for (const bool direct3D11 : {true, false})
    {
        SCOPED_TRACE(direct3D11 ? "Direct3D 11 without tiled resources" : "OpenGL");
        const Outcome run = direct3D11 ? PlayForced({"-force-d3d11"}, "3", "no-tiled") : PlayForced({}, "3");
        ASSERT_EQ(run.exitCode, 0) << run.log;
        for (const char* line :
             {"SparseProbe supported False\n", "Sparse textures are not supported",
              "SparseProbe refused: Failed to create sparse texture because of invalid parameters.\n"})
            EXPECT_TRUE(Contains(run.log, line)) << line << run.log;
        EXPECT_FALSE(Contains(run.log, "Sanitizer")) << run.log;
        if (!direct3D11)
            continue;
        EXPECT_FALSE(Contains(run.record, "SparseTexture-")) << run.record;
        EXPECT_TRUE(Contains(run.record, " 0 errors, 0 objects still referenced\n")) << run.record;
    }
}
