#pragma once
// LightProbes objects from descriptions ("lightProbes", see
// Tools/DataBuilder/README.md): positions, coefficients, cells by their
// corners and hull rays; the engine computes each cell's neighbours and matrix.
//
//   {"name": "probes", "class": "LightProbes",
//    "lightProbes": {"positions": [[0,0,0], ...], "coefficients": [[27 numbers], ...],
//                    "cells": [[0, 1, 2, 3], [0, 1, 2, -1], ...], "hullRays": [[0,0,-1], ...]}}

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described probes to the file; null with the reason in error.
BuilderObject* AddDescribedLightProbes(DataBuilder& builder, const std::string& file, const std::string& name,
                                       const nlohmann::json& probes, std::string* error);

// Makes "lightProbes" descriptions work (keeps the other hooks installed).
void InstallLightProbesDescriptions();
} // namespace databuilder
