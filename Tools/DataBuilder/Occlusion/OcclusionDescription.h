#pragma once
// Baked occlusion data from descriptions ("occlusion" on a level's
// SceneSettings, see Tools/DataBuilder/README.md): the cells, the occluders
// and the static renderers of the level's file go through the baker
// (OcclusionBaker.h) when the file is built, and the settings get the block
// and both reference arrays:
//
//   {"name": "scene", "class": "SceneSettings",
//    "occlusion": {"cells": [{"min": [0, 0, 0], "max": [10, 4, 10]}, ...],
//                  "occluders": ["@wall"], "cellsPerTile": 64}}
//
// World boxes are those the player computes: a renderer's mesh bounds
// through its chain of described transforms; a portal's "m_Center" and
// "m_Size" under its transform. Every OcclusionPortal of the file is a gate.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the SceneSettings to the file and bakes when the file is built; null with the reason in error.
BuilderObject* AddDescribedOcclusion(DataBuilder& builder, const std::string& file, const std::string& name,
                                     const nlohmann::json& occlusion, std::string* error);

// What the runtime reads of a stored visibility block: its status, and its
// tile, cell, portal, cluster, object and gate counts (one line each).
std::string DescribeVisibilityData(const void* bytes, std::size_t size);

// Makes "occlusion" descriptions work, and the dump describe the data of
// every SceneSettings (keeps the other hooks installed).
void InstallOcclusionDescriptions();
} // namespace databuilder
