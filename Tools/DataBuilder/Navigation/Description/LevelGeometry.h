#pragma once
// What a level's own objects give a navigation bake: the meshes of its mesh
// renderers and skinned mesh renderers and the surfaces of its terrains, in
// world space, each of the area its game object's navigation settings name
// (0 unless they name one), and the terrains' trees, which only block.
// A game object counts when it and every parent are active and its settings
// do not take it out ("static": false); a renderer when it is enabled and
// its game object's MeshFilter (a skinned one: its own mesh) names a mesh of
// the description; a terrain (a behaviour of the built-in "Terrain" script)
// when it is enabled and names its TerrainData. A skinned mesh bakes in the
// pose the level's bone transforms give it, a tree as its prototype's mesh
// where the tree renderer draws it.
//
//   LevelBakeSettings settings;              // from the description's "level"
//   settings.objects["Wall"] = {true, 1};    // game object name -> static, area
//   LevelGeometry level;
//   if (!GatherLevelGeometry(builder, "level0", settings, level, &error)) ...
//   // level.meshes go to BakeNavMesh, level.terrains into the asset's "m_Heightmaps".

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <vector>

namespace databuilder
{
class DataBuilder;

struct LevelObjectSettings
{
    bool navigationStatic = true;
    int area = 0;
};

struct LevelBakeSettings
{
    // By game object name; objects not named bake as static, area 0.
    std::map<std::string, LevelObjectSettings> objects;
    bool terrains = true;
    bool trees = true;  // the trees of the terrains that bake
};

struct LevelTerrain
{
    std::string terrainData;  // the TerrainData's name in the description
    Vector3f position;        // the terrain's world position
};

struct LevelGeometry
{
    std::vector<NavMeshBakeMesh> meshes;
    std::vector<LevelTerrain> terrains;
    // What went in, by game object name, for the build's errors and tests.
    std::vector<std::string> sources;
};

// "level" of a "navMesh" description: {"objects": {"@name": {"static": false,
// "area": n}}, "terrains": false, "trees": false}. False with the reason in error.
bool ParseLevelBakeSettings(const nlohmann::json& level, LevelBakeSettings& out, std::string* error);

// The level file's renderers, terrains and trees; false with the reason in
// error (a mesh that cannot be read or is damaged, a terrain without its
// data, a tree of a prototype the player cannot draw, a skin whose bones do
// not match its mesh).
bool GatherLevelGeometry(DataBuilder& builder, const std::string& file, const LevelBakeSettings& settings,
                         LevelGeometry& out, std::string* error);
} // namespace databuilder
