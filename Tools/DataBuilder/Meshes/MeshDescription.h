#pragma once
// Mesh objects from descriptions ("mesh", see Tools/DataBuilder/README.md) and
// the built-in primitive meshes, made by the engine's own Mesh class so the
// data holds exactly what the player reads:
//
//   {"name": "tri", "class": "Mesh",
//    "mesh": {"vertices": [[0,0,0], [1,0,0], [0,1,0]], "subMeshes": [[0, 1, 2]], "compression": 2}}

#include <nlohmann/json_fwd.hpp>

#include <string>

class Mesh;

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described mesh to the file; null with the reason in error.
BuilderObject* AddDescribedMesh(DataBuilder& builder, const std::string& file, const std::string& name,
                                const nlohmann::json& mesh, std::string* error);

// Adds a live mesh, its raw blocks turned for a file of the other byte order.
BuilderObject* AddMeshObject(DataBuilder& builder, const std::string& file, const std::string& name, Mesh& mesh);

// Cube, sphere, capsule, cylinder, plane and quad at the built-in table's IDs.
void AddBuiltinMeshes(DataBuilder& builder, const std::string& file);
// A new live mesh of the built-in primitive of that name ("icosphere.fbx"),
// as the built-in resources hold it; null for a name that is none.
Mesh* MakeBuiltinMesh(const char* name);

// Makes "mesh" descriptions and the built-in meshes work (keeps the other hooks installed).
void InstallMeshDescriptions();
} // namespace databuilder
