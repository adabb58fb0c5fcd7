#pragma once
// ComputeShader objects from descriptions ("computeShader", see
// Tools/DataBuilder/README.md), made by the engine's own ComputeShader class,
// so a record the player would refuse is refused here:
//
//   {"name": "sum", "class": "ComputeShader", "computeShader": {
//     "kernels": [{"name": "CSMain", "source": "Shaders/Sum.comp",
//                  "cbs": [{"name": "Params", "bindPoint": 0}],
//                  "outBuffers": [{"name": "values", "bindPoint": 1}]}],
//     "constantBuffers": [{"name": "Params", "byteSize": 16,
//                          "params": [{"name": "_Scale", "offset": 0}]}]}}

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace databuilder
{
class DataBuilder;
struct BuilderObject;

// Adds the described compute shader to the file; null with the reason in error.
// Kernel sources are read relative to baseFolder.
BuilderObject* AddDescribedComputeShader(DataBuilder& builder, const std::string& file, const std::string& name,
                                         const nlohmann::json& description, const std::string& baseFolder,
                                         std::string* error);

// Makes "computeShader" descriptions work (keeps the other hooks installed).
void InstallComputeShaderDescriptions();
} // namespace databuilder
