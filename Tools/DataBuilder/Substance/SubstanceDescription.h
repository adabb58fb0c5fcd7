#pragma once
// SubstanceArchive objects from descriptions ("substance", see
// Tools/DataBuilder/README.md): the graphs are checked and written by the
// procedural-texture engine's own package writer, so a package the player's
// engine would refuse is refused here:
//
//   {"name": "rock", "class": "SubstanceArchive", "substance": {"graphs": [{
//     "prototype": "rock",
//     "inputs": [{"uid": 1, "identifier": "$outputsize", "type": 8, "default": [6, 6], "maximum": [12, 12]}],
//     "outputs": [{"uid": 10, "identifier": "diffuse", "format": 0, "nodes": [
//       {"kind": "gradient", "parameters": [0, 0, 0, 0, 1, 1, 1, 1, 1]},
//       {"kind": "levels", "sources": [0], "parameters": [0.25, 0.75, 1, 0, 1]}]}]}]}}

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace substance
{
struct Package;
}

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// The package a "substance" description gives; false with the reason in error.
bool ParseSubstanceDescription(const nlohmann::json& description, substance::Package& package, std::string* error);

// Adds the described archive to the file; null with the reason in error.
BuilderObject* AddDescribedSubstanceArchive(DataBuilder& builder, const std::string& file, const std::string& name,
                                            const nlohmann::json& description, std::string* error);

// Makes "substance" descriptions work and lists stored packages' graphs in
// dumps (keeps the other hooks installed).
void InstallSubstanceDescriptions();
} // namespace databuilder
