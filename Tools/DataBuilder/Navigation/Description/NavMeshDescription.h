#pragma once
// NavMesh objects from descriptions ("navMesh", see Tools/DataBuilder/README.md):
// level geometry baked with the navigation baker (NavMeshBaker.h), triangle
// meshes with a transform each and boxes, each of an area (1 only blocks),
// written as the asset's tile set in the byte order of the object's file:
//
//   {"name": "LevelMesh", "class": "NavMesh",
//    "navMesh": {"boxes": [{"min": [0, -0.2, 0], "max": [20, 0, 10]},
//                          {"min": [5, 0, 0], "max": [5.4, 2, 6], "area": 1}],
//                "meshes": [{"vertices": [[0, 0, 0], ...], "triangles": [0, 1, 2],
//                            "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}],
//                "settings": {"agentRadius": 0.3, "cellSize": 0.1, ...}}}
//
// The level's NavMeshSettings then names it: "fields": {"m_NavMesh": "@LevelMesh"}.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the baked NavMesh to the file; null with the reason in error.
BuilderObject* AddDescribedNavMesh(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const nlohmann::json& navMesh, std::string* error);

// Makes "navMesh" descriptions work (keeps the other hooks installed).
void InstallNavMeshDescriptions();
} // namespace databuilder
