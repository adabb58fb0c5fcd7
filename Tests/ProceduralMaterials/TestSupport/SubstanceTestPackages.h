#pragma once
// Small packages of the procedural-texture engine, made in memory, for the
// tests, the fuzz seeds and the benchmark.

#include "Platform/Substance/SubstancePackage.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace substancetest
{
inline substance::Node MakeNode(uint32_t kind, std::initializer_list<int32_t> sources,
                                std::initializer_list<float> parameters)
{
    substance::Node node;
    node.kind = kind;
    int i = 0;
    for (int32_t s : sources)
        node.sources[i++] = s;
    i = 0;
    for (float p : parameters)
        node.parameters[i++] = p;
    return node;
}

inline substance::Input MakeInput(uint32_t uid, const std::string& identifier, uint32_t type,
                                  std::initializer_list<float> defaults, float minimum = 0.0f, float maximum = 1.0f)
{
    substance::Input input;
    input.uid = uid;
    input.identifier = identifier;
    input.type = type;
    int i = 0;
    for (float v : defaults)
        input.defaultValue[i++] = v;
    for (int c = 0; c < 4; ++c)
        input.minimum[c] = minimum, input.maximum[c] = maximum;
    return input;
}

// The levels of the gradient test: a left-to-right black-to-white gradient
// through levels 0.25..0.75.
constexpr float kLevelsLow = 0.25f;
constexpr float kLevelsHigh = 0.75f;

// One graph "gradient": "$outputsize" (uid base+1, log2 sizes), "$randomseed"
// (base+2); output base+10 a gradient through levels, in the given format.
inline substance::Graph GradientGraph(uint32_t base, int logSize = 6, uint32_t format = substance::kOutputRGBA8)
{
    substance::Graph graph;
    graph.prototype = "gradient";
    graph.inputs.push_back(MakeInput(base + 1, "$outputsize", substance::kInputInteger2,
                                     {float(logSize), float(logSize)}, 0, 12));
    graph.inputs.push_back(MakeInput(base + 2, "$randomseed", substance::kInputInteger1, {0}, 0, 1000));
    substance::Output output;
    output.uid = base + 10;
    output.identifier = "diffuse";
    output.format = format;
    output.nodes.push_back(MakeNode(substance::kNodeGradient, {}, {0, 0, 0, 0, 1, 1, 1, 1, 1}));
    output.nodes.push_back(MakeNode(substance::kNodeLevels, {0}, {kLevelsLow, kLevelsHigh, 1, 0, 1}));
    graph.outputs.push_back(output);
    return graph;
}

// A graph "stone": noise blended over bricks, its normal map, and an image
// input tinting a third output. Inputs base+1 "$outputsize", base+2
// "$randomseed", base+3 "tint" (float4), base+4 "picture" (image); outputs
// base+10 "diffuse", base+11 "normal", base+12 "pictured".
inline substance::Graph StoneGraph(uint32_t base, int logSize = 5)
{
    using namespace substance;
    Graph graph;
    graph.prototype = "stone";
    graph.inputs.push_back(MakeInput(base + 1, "$outputsize", kInputInteger2, {float(logSize), float(logSize)}, 0, 12));
    graph.inputs.push_back(MakeInput(base + 2, "$randomseed", kInputInteger1, {3}, 0, 1000));
    graph.inputs.push_back(MakeInput(base + 3, "tint", kInputFloat4, {1, 0.8f, 0.6f, 1}));
    graph.inputs.push_back(MakeInput(base + 4, "picture", kInputImage, {}));
    Output diffuse;
    diffuse.uid = base + 10;
    diffuse.identifier = "diffuse";
    diffuse.nodes = {MakeNode(kNodeBrick, {}, {4, 8, 0.08f, 0.7f, 0.2f}),
                     MakeNode(kNodeGradientNoise, {}, {4, 4, 1}),
                     MakeNode(kNodeBlend, {0, 1}, {kBlendMultiply, 0.8f}),
                     MakeNode(kNodeInputValue, {}, {2}),
                     MakeNode(kNodeBlend, {2, 3}, {kBlendMultiply, 1})};
    Output normal;
    normal.uid = base + 11;
    normal.identifier = "normal";
    normal.nodes = {MakeNode(kNodeValueNoise, {}, {8, 3, 7}), MakeNode(kNodeNormalMap, {0}, {2, 0})};
    Output pictured;
    pictured.uid = base + 12;
    pictured.identifier = "pictured";
    pictured.format = kOutputDXT5;
    pictured.nodes = {MakeNode(kNodeImageInput, {}, {3}), MakeNode(kNodeChecker, {}, {4, 0, 0, 0, 1, 1, 1, 1, 1}),
                      MakeNode(kNodeBlend, {0, 1}, {kBlendAdd, 0.25f})};
    graph.outputs = {diffuse, normal, pictured};
    return graph;
}

inline std::vector<uint8_t> PackageBytes(std::initializer_list<substance::Graph> graphs)
{
    substance::Package package;
    package.graphs = graphs;
    return substance::WritePackage(package);
}
} // namespace substancetest
