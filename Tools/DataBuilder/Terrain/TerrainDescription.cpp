/*
 * Turns a JSON terrain description into a TerrainData object, with its alpha textures, in a
 * DataBuilder file. Most of the description is validated before the engine object exists; the
 * engine's heightmap and its tree, detail and splat databases are then filled through their own
 * calls, with helpers expanding shorthand such as bumps, scattered trees and painted rectangles.
 * Prefabs, textures and materials stay as JSON and are written onto the builder's object at the
 * end, because the live databases are given matching counts of empty records. The live object and
 * its alpha textures are temporary: success and failure paths alike destroy them. Failures go
 * through one helper that fills an optional error string. The entry point is reached through the
 * data folder hooks once the installer has run.
 */
#include "Tools/DataBuilder/Terrain/TerrainDescription.h"

#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Returns false whatever the message, so a validator can report and leave in one statement. A null
// error pointer drops the text but not the failure.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = "terrain: " + message;
    return false;
}

// The type test has to come first, since get<double> throws on a string. Text such as "5" is
// therefore refused, not converted.
bool IsFiniteNumber(const json& value)
{
    return value.is_number() && std::isfinite(value.get<double>());
}

// Demands exactly count finite numbers. The output is untouched when the shape is wrong but can be
// partly filled when a later element is not a number, so callers must not use it after false.
bool GetNumbers(const json& value, size_t count, std::vector<double>& out)
{
    if (!value.is_array() || value.size() != count)
        return false;
    out.clear();
    for (const json& number : value)
    {
        if (!IsFiniteNumber(number))
            return false;
        out.push_back(number.get<double>());
    }
    return true;
}

// Rows of normalised values (row z, column x), or {"bumps": [...]}: each bump
// a raised cosine of its height over its radius (both normalised), summed and clamped to 0..1.
bool DescribedHeights(const json& heights, int resolution, std::vector<float>& out, std::string* error)
{
    // Row-major grid with z as the slow index: at resolution 3, the sample z = 1, x = 2 sits at 1
    // * 3 + 2 = 5. The zero fill matters to the bump form, which adds onto it.
    out.assign(size_t(resolution) * size_t(resolution), 0.0f);
    if (heights.is_array())
    {
        if (heights.size() != size_t(resolution))
            return Fail(error, "\"heights\" holds one row per sample along z (" + std::to_string(resolution) + ")");
        for (size_t z = 0; z < heights.size(); ++z)
        {
            std::vector<double> row;
            if (!GetNumbers(heights[z], size_t(resolution), row))
                return Fail(error, "each row of \"heights\" holds " + std::to_string(resolution) + " numbers");
            for (size_t x = 0; x < row.size(); ++x)
                out[z * size_t(resolution) + x] = float(row[x]);
        }
        return true;
    }
    // Requiring a size of exactly one besides "bumps" also refuses stray keys, so no separate
    // unknown-key check is needed here.
    if (!heights.is_object() || heights.size() != 1 || !heights.contains("bumps") || !heights["bumps"].is_array())
        return Fail(error, "\"heights\" is a list of rows or {\"bumps\": [...]}");
    // Samples lie on both edges of the terrain, so positions divide by one less than the count: at
    // 33 samples, x = 16 gives 16 / 32 = 0.5 and x = 32 gives exactly 1.
    const double last = double(resolution - 1);
    for (const json& bump : heights["bumps"])
    {
        std::vector<double> center;
        // The order of these tests matters: operator[] on a const json needs the key to exist, so
        // each contains comes before the access it guards.
        if (!bump.is_object() || !bump.contains("center") || !GetNumbers(bump["center"], 2, center) ||
            !bump.contains("radius") || !IsFiniteNumber(bump["radius"]) || bump["radius"].get<double>() <= 0 ||
            !bump.contains("height") || !IsFiniteNumber(bump["height"]))
            return Fail(error, "a bump is {\"center\": [u, v], \"radius\": r > 0, \"height\": h}");
        const std::string unknown = UnknownKeyMessage(bump, {"center", "radius", "height"}, "a bump");
        if (!unknown.empty())
            return Fail(error, unknown);
        // The radius is known to be above zero here, which the division in the cosine relies on.
        const double radius = bump["radius"].get<double>();
        const double height = bump["height"].get<double>();
        for (int z = 0; z < resolution; ++z)
            for (int x = 0; x < resolution; ++x)
            {
                // Distance is measured in normalised space, so a bump is round only when width and
                // length match. On a 64 by 32 terrain, a radius of 0.25 reaches 16 units along x
                // and 8 along z.
                const double distance = std::hypot(x / last - center[0], z / last - center[1]);
                // The cosine falls smoothly to zero at the radius, so the cutoff leaves no step. A
                // bump of height 0.8 adds 0.8 at its centre, 0.4 at half the radius and nothing at
                // the edge.
                if (distance < radius)
                    out[size_t(z) * size_t(resolution) + size_t(x)] +=
                        float(height * 0.5 * (1 + std::cos(M_PI * distance / radius)));
            }
    }
    // Clamping waits until the bumps are summed, so their order does not change the result beyond
    // float rounding. Two bumps of 0.7 on one centre reach 1.4 and end at 1; a negative height can
    // cut into another bump but not below 0.
    for (float& value : out)
        value = std::clamp(value, 0.0f, 1.0f);
    return true;
}

// A small generator of our own, so that a seed places the same trees everywhere.
struct ScatterRandom
{
    // The whole generator state: equal starting values give equal sequences.
    std::uint64_t state;
    float Next()
    {
        // The multiplication is meant to wrap; unsigned 64-bit overflow is defined, so the
        // sequence is the same on every platform. Changing either constant would move the trees of
        // existing descriptions.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top 24 bits, which a float holds exactly, and divides by 2^24. The largest
        // result is 16777215 / 16777216, so 1 is never returned.
        return float((state >> 40) & 0xFFFFFF) / float(0x1000000);
    }
};

// Appends trees to out from either a "scatter" object or an explicit list. The prototype count is
// used for cycling through prototypes; indices given in the description are not compared with it
// here but are left to AddTree in the caller.
bool DescribedTrees(const json& trees, int prototypes, std::vector<TreeInstance>& out, std::string* error)
{
    if (trees.is_object())
    {
        if (trees.size() != 1 || !trees.contains("scatter") || !trees["scatter"].is_object())
            return Fail(error, "\"trees\" is a list of trees or {\"scatter\": {...}}");
        const json& scatter = trees["scatter"];
        const std::string unknown = UnknownKeyMessage(scatter, {"prototype", "count", "seed"}, "\"scatter\"");
        if (!unknown.empty())
            return Fail(error, unknown);
        // A prototype of -1 means none was named. The description cannot supply that value itself,
        // because the accepted range starts at 0.
        int64_t count = 0, seed = 0, prototype = -1;
        if (!scatter.contains("count") || !GetJsonInteger(scatter["count"], 0, 1000000, count))
            return Fail(error, "\"scatter\" has a \"count\" from 0 to 1000000");
        if (scatter.contains("seed") && !GetJsonInteger(scatter["seed"], INT64_MIN, INT64_MAX, seed))
            return Fail(error, "a scatter's \"seed\" is an integer");
        if (scatter.contains("prototype") && !GetJsonInteger(scatter["prototype"], 0, INT32_MAX, prototype))
            return Fail(error, "a scatter's \"prototype\" is a prototype index");
        // Also protects the modulo below from dividing by zero. A count of 0 without prototypes is
        // accepted and yields no trees.
        if (count > 0 && prototypes == 0)
            return Fail(error, "trees are scattered from \"treePrototypes\", and there are none");
        // The xor maps different seeds to different starting states, and a negative seed simply
        // wraps when made unsigned. An omitted seed counts as 0, so the scatter is still
        // repeatable.
        ScatterRandom random{std::uint64_t(seed) ^ 0x9E3779B97F4A7C15ull};
        for (int64_t i = 0; i < count; ++i)
        {
            TreeInstance tree;
            // Each tree takes two draws, x and then z. Swapping them or adding a draw in between
            // would rearrange the scatter for every existing seed.
            tree.position.x = random.Next();
            tree.position.z = random.Next();
            // Without a named prototype the trees take turns: with 3 prototypes, the indices run
            // 0, 1, 2, 0, 1, 2.
            tree.index = prototype >= 0 ? int(prototype) : int(i % prototypes);
            out.push_back(tree);
        }
        return true;
    }
    if (!trees.is_array())
        return Fail(error, "\"trees\" is a list of trees or {\"scatter\": {...}}");
    for (const json& described : trees)
    {
        if (!described.is_object())
            return Fail(error, "a tree is an object of TreeInstance fields");
        const std::string unknown = UnknownKeyMessage(
            described, {"position", "widthScale", "heightScale", "color", "lightmapColor", "prototypeIndex"}, "a tree");
        if (!unknown.empty())
            return Fail(error, unknown);
        // Fields the description leaves out keep the values a new TreeInstance has, except the
        // index, which is always assigned below.
        TreeInstance tree;
        std::vector<double> numbers;
        if (described.contains("position"))
        {
            if (!GetNumbers(described["position"], 3, numbers))
                return Fail(error, "a tree's \"position\" is [x, y, z], normalised");
            tree.position = Vector3f(float(numbers[0]), float(numbers[1]), float(numbers[2]));
        }
        for (const char* key : {"widthScale", "heightScale"})
            if (described.contains(key))
            {
                if (!IsFiniteNumber(described[key]))
                    return Fail(error, std::string("a tree's \"") + key + "\" is a number");
                (std::string(key) == "widthScale" ? tree.widthScale : tree.heightScale) = described[key].get<float>();
            }
        for (const char* key : {"color", "lightmapColor"})
            if (described.contains(key))
            {
                if (!GetNumbers(described[key], 4, numbers))
                    return Fail(error, std::string("a tree's \"") + key + "\" is [r, g, b, a], 0 to 255");
                // Clamping precedes the narrowing because converting an out-of-range double to an
                // 8-bit integer is undefined. Fractions are cut off: 300 becomes 255, -3 becomes 0
                // and 127.9 becomes 127.
                ColorRGBA32 color;
                color.r = std::uint8_t(std::clamp(numbers[0], 0.0, 255.0));
                color.g = std::uint8_t(std::clamp(numbers[1], 0.0, 255.0));
                color.b = std::uint8_t(std::clamp(numbers[2], 0.0, 255.0));
                color.a = std::uint8_t(std::clamp(numbers[3], 0.0, 255.0));
                (std::string(key) == "color" ? tree.color : tree.lightmapColor) = color;
            }
        // An omitted index means the first prototype. The check below only ensures that the value
        // fits an int.
        int64_t index = 0;
        if (described.contains("prototypeIndex") && !GetJsonInteger(described["prototypeIndex"], INT32_MIN, INT32_MAX, index))
            return Fail(error, "a tree's \"prototypeIndex\" is an integer");
        tree.index = int(index);
        out.push_back(tree);
    }
    return true;
}
// The alpha textures are separate objects that the caller destroys besides the terrain data. Call
// this while the terrain data still exists, since the database that lists them is part of it.
void DestroyAlphaTextures(SplatDatabase& splats)
{
    for (int k = 0; k < splats.GetAlphamapTextureCount(); ++k)
        if (Texture2D* texture = splats.GetAlphamapTexture(k))
            DestroyOneObject(texture);
}

// Each entry paints its layer to full weight over the others: in a rectangle
// of alpha texels, or where the normalised height is above a value.
bool PaintAlphamaps(const json& alphamaps, TerrainData& data, std::string* error)
{
    if (!alphamaps.is_array())
        return Fail(error, "\"alphamaps\" is a list of {\"layer\", \"rect\": [x, y, w, h]} or {\"layer\", \"above\": h}");
    SplatDatabase& splats = data.GetSplatDatabase();
    const int resolution = splats.GetAlphamapResolution();
    // At least one layer exists here, because the caller refuses "alphamaps" when "splats" is
    // empty.
    const size_t layers = size_t(splats.GetAlphamapLayers());
    std::vector<float> weights(size_t(resolution) * size_t(resolution) * layers, 0.0f);
    // Starts from the current weights, so texels that no entry covers keep what the database gave
    // them.
    splats.GetAlphamaps(0, 0, resolution, resolution, weights.data());
    const Heightmap& heightmap = data.GetHeightmap();
    const float height = heightmap.GetSize().y;
    for (const json& paint : alphamaps)
    {
        int64_t layer = 0;
        if (!paint.is_object() || !paint.contains("layer") || !GetJsonInteger(paint["layer"], 0, int64_t(layers) - 1, layer))
            return Fail(error, "an alphamap entry has a \"layer\" of \"splats\"");
        const std::string unknown = UnknownKeyMessage(paint, {"layer", "rect", "above"}, "an alphamap entry");
        if (!unknown.empty())
            return Fail(error, unknown);
        std::vector<double> rect;
        const bool byRect = paint.contains("rect") && GetNumbers(paint["rect"], 4, rect);
        const bool byHeight = paint.contains("above") && IsFiniteNumber(paint["above"]);
        // Equal flags mean that neither form was usable or that both were, and either case leaves
        // the painted area undecided.
        if (byRect == byHeight)
            return Fail(error, "an alphamap entry has either \"rect\": [x, y, w, h] (alpha texels) or \"above\": h (normalised)");
        for (int y = 0; y < resolution; ++y)
            for (int x = 0; x < resolution; ++x)
            {
                bool inside;
                // The far edges are exclusive: a rect starting at x = 2 with width 3 covers texels
                // 2, 3 and 4. Parts outside the map are never visited, so they need no clamping.
                if (byRect)
                    inside = x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
                else
                {
                    const float h = heightmap.GetInterpolatedHeight(float(x) / float(resolution), float(y) / float(resolution));
                    // Dividing by the terrain height brings the sample back to the normalised
                    // scale of "above": 150 on a terrain 600 high compares as 0.25. The first test
                    // avoids dividing by zero, and a terrain without height gets no paint from
                    // this form.
                    inside = height > 0 && h / height > paint["above"].get<double>();
                }
                if (!inside)
                    continue;
                // Weights are stored by row, then column, then layer. At resolution 16 with 3
                // layers, texel x = 2, y = 1 starts at (16 + 2) * 3 = 54.
                float* texel = &weights[(size_t(y) * size_t(resolution) + size_t(x)) * layers];
                // Clearing the other layers keeps the texel's weights summing to 1. It also means
                // that a later entry wins wherever two entries overlap.
                for (size_t l = 0; l < layers; ++l)
                    texel[l] = l == size_t(layer) ? 1.0f : 0.0f;
            }
    }
    // Written once, after every entry has passed, so a bad entry leaves the database's weights as
    // they were.
    splats.SetAlphamaps(0, 0, resolution, resolution, weights.data());
    return true;
}
// "details": [{"layer", "rect": [x, y, w, h], "count"}], each written through SetLayers.
bool PaintDetails(const json& list, DetailDatabase& details, std::string* error)
{
    const char* form = "\"details\" is a list of {\"layer\", \"rect\": [x, y, w, h], \"count\"}";
    if (!list.is_array())
        return Fail(error, form);
    for (const json& entry : list)
    {
        int64_t layer = 0, count = 0;
        std::vector<double> rect;
        // One message covers every mistake of form, including unknown keys. The highest layer,
        // 254, matches the limit of 255 detail prototypes set by the caller.
        if (!entry.is_object() || !UnknownKeyMessage(entry, {"layer", "rect", "count"}, "a detail layer").empty() ||
            !entry.contains("layer") || !GetJsonInteger(entry["layer"], 0, 254, layer) || !entry.contains("rect") ||
            !GetNumbers(entry["rect"], 4, rect) || !entry.contains("count") ||
            !GetJsonInteger(entry["count"], 0, 100000, count))
            return Fail(error, form);
        if (size_t(layer) >= details.GetDetailPrototypes().size())
            return Fail(error, "a detail layer " + std::to_string(layer) + " names no detail prototype");
        // Checked inside the loop, so an empty list is accepted even when there is no detail map.
        const int size = details.GetResolution();
        if (size == 0)
            return Fail(error, "\"details\" need a \"detailResolution\"");
        // Clamps the start to the map and then the extent to what remains past it. On a map of 64,
        // a start of 60 with a width of 10 becomes 60 with a width of 4. Fractions are cut off by
        // the conversion.
        const int x = int(std::clamp(rect[0], 0.0, double(size))), y = int(std::clamp(rect[1], 0.0, double(size)));
        const int w = int(std::clamp(rect[2], 0.0, double(size - x))), h = int(std::clamp(rect[3], 0.0, double(size - y)));
        // A rectangle that is empty after clamping is skipped without error, though its entry has
        // still been validated.
        if (w == 0 || h == 0)
            continue;
        // Counts above 255 are clamped by the database, as a script's are.
        std::vector<int> counts(size_t(w) * size_t(h), int(count));
        details.SetLayers(x, y, w, h, int(layer), counts.data());
    }
    return true;
}
} // namespace

// Validates, builds a live TerrainData, hands it to the builder and then sets the references.
// Returns the builder's object, or null with the reason in error. The checks down to the creation
// of the object can simply return; later failures must also destroy what has been made.
BuilderObject* AddDescribedTerrain(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const json& terrain, std::string* error)
{
    // Fail returns bool, so the comma operator discards that result and makes the statement return
    // a null pointer. The same form is used throughout this function.
    if (!terrain.is_object())
        return Fail(error, "a terrain is described by a JSON object"), nullptr;
    const std::string unknown = UnknownKeyMessage(
        terrain,
        {"resolution", "size", "heights", "physicMaterial", "treePrototypes", "trees", "splats", "alphamapResolution",
         "baseMapResolution", "alphamaps", "detailResolution", "detailPrototypes", "details", "wavingGrassStrength",
         "wavingGrassAmount", "wavingGrassSpeed", "wavingGrassTint"},
        "a terrain");
    if (!unknown.empty())
        return Fail(error, unknown), nullptr;

    int64_t resolution = 33;
    if (terrain.contains("resolution") && !GetJsonInteger(terrain["resolution"], 0, Heightmap::kMaxResolution, resolution))
        return Fail(error, "\"resolution\" is a sample count from 0 to 4097"), nullptr;
    std::vector<double> size = {32, 600, 32};
    if (terrain.contains("size") && !GetNumbers(terrain["size"], 3, size))
        return Fail(error, "\"size\" is [width, height, length]"), nullptr;
    json prototypes = json::array();
    if (terrain.contains("treePrototypes"))
    {
        if (!terrain["treePrototypes"].is_array())
            return Fail(error, "\"treePrototypes\" is a list of {\"prefab\": \"@name\", \"bendFactor\": b}"), nullptr;
        for (const json& prototype : terrain["treePrototypes"])
        {
            if (!prototype.is_object() || !prototype.contains("prefab") ||
                !UnknownKeyMessage(prototype, {"prefab", "bendFactor"}, "a tree prototype").empty() ||
                (prototype.contains("bendFactor") && !IsFiniteNumber(prototype["bendFactor"])))
                return Fail(error, "a tree prototype is {\"prefab\": \"@name\", \"bendFactor\": b}"), nullptr;
            // Rebuilt with both fields present, so a prototype without a "bendFactor" is written
            // with 1. The prefab stays as described and is not resolved here.
            prototypes.push_back({{"prefab", prototype["prefab"]}, {"bendFactor", prototype.value("bendFactor", 1.0)}});
        }
    }

    json splats = json::array();
    if (terrain.contains("splats"))
    {
        if (!terrain["splats"].is_array())
            return Fail(error, "\"splats\" is a list of {\"texture\", \"normalMap\", \"tileSize\", \"tileOffset\"}"), nullptr;
        for (const json& splat : terrain["splats"])
        {
            // Serves only to check the shape of the two tile fields; the JSON values themselves
            // are what gets copied below.
            std::vector<double> pair;
            if (!splat.is_object() || !splat.contains("texture") ||
                !UnknownKeyMessage(splat, {"texture", "normalMap", "tileSize", "tileOffset"}, "a splat").empty() ||
                (splat.contains("tileSize") && !GetNumbers(splat["tileSize"], 2, pair)) ||
                (splat.contains("tileOffset") && !GetNumbers(splat["tileOffset"], 2, pair)))
                return Fail(error, "a splat is {\"texture\": \"@name\", \"normalMap\", \"tileSize\": [x, z], \"tileOffset\": [x, z]}"),
                       nullptr;
            // Optional fields are filled in here: a null normal map, a tile size of 15 by 15 and
            // no offset.
            splats.push_back({{"texture", splat["texture"]},
                              {"normalMap", splat.value("normalMap", json())},
                              {"tileSize", splat.value("tileSize", json::array({15, 15}))},
                              {"tileOffset", splat.value("tileOffset", json::array({0, 0}))}});
        }
    }
    int64_t alphamapResolution = 512, baseMapResolution = 512;
    if (terrain.contains("alphamapResolution") &&
        !GetJsonInteger(terrain["alphamapResolution"], SplatDatabase::kMinResolution, SplatDatabase::kMaxResolution,
                        alphamapResolution))
        return Fail(error, "\"alphamapResolution\" is from 16 to 2048"), nullptr;
    if (terrain.contains("baseMapResolution") &&
        !GetJsonInteger(terrain["baseMapResolution"], SplatDatabase::kMinResolution, SplatDatabase::kMaxResolution,
                        baseMapResolution))
        return Fail(error, "\"baseMapResolution\" is from 16 to 2048"), nullptr;
    // Painting needs at least one layer, and refusing here means there is no live object to clean
    // up yet.
    if (terrain.contains("alphamaps") && splats.empty())
        return Fail(error, "\"alphamaps\" paint the layers of \"splats\", and there are none"), nullptr;

    std::vector<double> detailResolution = {0, 16};
    if (terrain.contains("detailResolution") && !GetNumbers(terrain["detailResolution"], 2, detailResolution))
        return Fail(error, "\"detailResolution\" is [resolution, perPatch]"), nullptr;
    // The records are passed on as given, with only their being objects checked here. The limit of
    // 255 keeps every index within the layer range PaintDetails accepts.
    json detailPrototypes = terrain.value("detailPrototypes", json::array());
    if (!detailPrototypes.is_array() || detailPrototypes.size() > 255)
        return Fail(error, "\"detailPrototypes\" is a list of at most 255 records by field name"), nullptr;
    for (const json& prototype : detailPrototypes)
        if (!prototype.is_object())
            return Fail(error, "a detail prototype is a record by field name"), nullptr;
    std::vector<double> tint = {0.7, 0.6, 0.5, 0};
    if (terrain.contains("wavingGrassTint") && !GetNumbers(terrain["wavingGrassTint"], 4, tint))
        return Fail(error, "\"wavingGrassTint\" is [r, g, b, a]"), nullptr;
    // Checked before the object is made, so the later reads of these three can convert to float
    // without a failure path.
    for (const char* key : {"wavingGrassStrength", "wavingGrassAmount", "wavingGrassSpeed"})
        if (terrain.contains(key) && !IsFiniteNumber(terrain[key]))
            return Fail(error, std::string("\"") + key + "\" is a number"), nullptr;

    // From here on this function owns the object, and each return below has to be preceded by its
    // destruction.
    auto* made = static_cast<TerrainData*>(
        Object::CreateByClassID(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    if (!made)
        return Fail(error, "the engine has no TerrainData class"), nullptr;
    made->Reset();
    made->SetName(name.c_str());
    Heightmap& heightmap = made->GetHeightmap();
    heightmap.SetResolution(int(resolution));
    heightmap.SetSize(Vector3f(float(size[0]), float(size[1]), float(size[2])));
    // Read back from the heightmap instead of reusing the requested number, so the described rows
    // are measured against the grid that will really receive them.
    const int samples = heightmap.GetWidth();
    if (terrain.contains("heights"))
    {
        std::vector<float> heights;
        if (!DescribedHeights(terrain["heights"], samples, heights, error))
        {
            DestroyOneObject(made);
            return nullptr;
        }
        heightmap.SetHeights(0, 0, samples, samples, heights.data(), false);
    }
    // The prototypes' prefabs are the description's objects, named when the file
    // is written; here their count is what the trees are checked against.
    TreeDatabase& trees = made->GetTreeDatabase();
    trees.GetTreePrototypes().resize(prototypes.size());
    if (terrain.contains("trees"))
    {
        std::vector<TreeInstance> described;
        if (!DescribedTrees(terrain["trees"], int(prototypes.size()), described, error))
        {
            DestroyOneObject(made);
            return nullptr;
        }
        // AddTree has the final word on the prototype index, which is why the prototype list is
        // resized before this loop.
        for (const TreeInstance& tree : described)
            if (!trees.AddTree(tree))
            {
                // The message below can still use the tree after this, because it belongs to the
                // local list and not to the destroyed object.
                DestroyOneObject(made);
                return Fail(error, "a tree's \"prototypeIndex\" " + std::to_string(tree.index) +
                                       " names no tree prototype"),
                       nullptr;
            }
    }
    // The detail map through the database's own operations, against as many
    // prototypes as described (their records follow when the object is written).
    DetailDatabase& details = made->GetDetailDatabase();
    details.GetDetailPrototypes().resize(detailPrototypes.size());
    // The three waving values fall back to 0.5 when the description leaves them out.
    details.SetWavingGrassStrength(float(terrain.value("wavingGrassStrength", 0.5)));
    details.SetWavingGrassAmount(float(terrain.value("wavingGrassAmount", 0.5)));
    details.SetWavingGrassSpeed(float(terrain.value("wavingGrassSpeed", 0.5)));
    details.SetWavingGrassTint(ColorRGBAf(float(tint[0]), float(tint[1]), float(tint[2]), float(tint[3])));
    // The clamp only keeps the conversion to int defined: 1e12 becomes 1000000000. Which
    // resolutions are acceptable is left to the database.
    if (terrain.contains("detailResolution"))
        details.SetDetailResolution(int(std::clamp(detailResolution[0], -1e9, 1e9)),
                                    int(std::clamp(detailResolution[1], -1e9, 1e9)));
    // Has to follow both the prototype resize and SetDetailResolution, since PaintDetails checks
    // its layers and rectangles against them.
    if (terrain.contains("details") && !PaintDetails(terrain["details"], details, error))
    {
        DestroyOneObject(made);
        return nullptr;
    }
    // The layers' textures are the description's objects too: the database is
    // given as many layers without them, which makes its alpha textures; the
    // references follow when the object is written.
    SplatDatabase& splatDatabase = made->GetSplatDatabase();
    // Resolutions and the layer count are set before FinishLoading, so the alpha textures it makes
    // match the description. PaintAlphamaps depends on that step having run.
    splatDatabase.SetAlphamapResolution(int(alphamapResolution));
    splatDatabase.SetBaseMapResolution(int(baseMapResolution));
    splatDatabase.GetSplatPrototypes().resize(splats.size());
    splatDatabase.FinishLoading(kDefaultAwakeFromLoad);
    if (terrain.contains("alphamaps") && !PaintAlphamaps(terrain["alphamaps"], *made, error))
    {
        // Once the alpha textures exist, every exit destroys them first and the terrain data
        // second; splatDatabase is a reference into that object and dangles afterwards.
        DestroyAlphaTextures(splatDatabase);
        DestroyOneObject(made);
        return nullptr;
    }
    // The alpha textures go into the terrain data's file, before it.
    for (int k = 0; k < splatDatabase.GetAlphamapTextureCount(); ++k)
        if (Texture2D* texture = splatDatabase.GetAlphamapTexture(k))
            if (!builder.AddLiveObject(file, name + " SplatAlpha " + std::to_string(k), *texture))
            {
                // Textures added in earlier rounds are live objects as well, so the whole set is
                // destroyed here and not just the one that failed.
                DestroyAlphaTextures(splatDatabase);
                DestroyOneObject(made);
                return Fail(error, builder.GetErrorText()), nullptr;
            }
    // The live object is destroyed right after this call whether it succeeded or not. Everything
    // below works on the builder's object alone.
    BuilderObject* object = builder.AddLiveObject(file, name, *made);
    DestroyAlphaTextures(splatDatabase);
    DestroyOneObject(made);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;

    // Collects the fields that refer to other described objects, keyed by serialized field name.
    // Parts that were not described are left out, and if nothing is collected SetFields is not
    // called.
    json references = json::object();
    if (!splats.empty())
        references["m_SplatDatabase"] = {{"m_Splats", splats}};
    // Indexing creates the inner object when it is missing, so tree and detail prototypes can
    // share "m_DetailDatabase". Assigning a whole object here, as is done for the splats, would
    // make the later of the two replace the earlier.
    if (!prototypes.empty())
        references["m_DetailDatabase"]["m_TreePrototypes"] = prototypes;
    if (!detailPrototypes.empty())
        references["m_DetailDatabase"]["m_DetailPrototypes"] = detailPrototypes;
    if (terrain.contains("physicMaterial"))
        references["m_Heightmap"] = {{"m_DefaultPhysicMaterial", terrain["physicMaterial"]}};
    // The prototype records land on the engine's own (the lists were sized
    // above): fields a record does not name keep their defaults.
    if (!references.empty() && !builder.SetFields(*object, references, true))
        return Fail(error, builder.GetErrorText()), nullptr;
    return object;
}

// Reads the current hooks, replaces one and stores the set again, so hooks installed earlier by
// others survive. Starting from an empty set would drop them.
void InstallTerrainDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeTerrain = AddDescribedTerrain;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
