#pragma once
// TerrainData objects from descriptions ("terrain", see
// Tools/DataBuilder/README.md), made through the engine's own operations:
// the resolution and size of the heightmap, its heights (rows of normalised
// values, or cosine-shaped bumps), its physic material, tree prototypes and
// trees stood on the heights (listed, or scattered from a seed).
//
//   {"name": "hills", "class": "TerrainData",
//    "terrain": {"resolution": 129, "size": [200, 30, 200],
//                "heights": {"bumps": [{"center": [0.5, 0.5], "radius": 0.3, "height": 0.8}]},
//                "treePrototypes": [{"prefab": "@pine", "bendFactor": 0.5}],
//                "trees": {"scatter": {"count": 50, "seed": 7}}}}

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described terrain data to the file; null with the reason in error.
BuilderObject* AddDescribedTerrain(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const nlohmann::json& terrain, std::string* error);

// Makes "terrain" descriptions work (keeps the other hooks installed).
void InstallTerrainDescriptions();
} // namespace databuilder
