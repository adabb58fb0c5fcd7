#pragma once
// The package format of our procedural-texture generator, and the linked
// form the linker hands to engine handles. Both are little-endian byte
// streams; the reader checks every count, length, index and value range, so
// bytes from a damaged or foreign file are refused with a reason and never read
// past their end.
//
//   package   "ZSBS", version 1, graph count, graphs
//   graph     prototype name, inputs, outputs
//   input     UID, identifier, type (0..10), default, minimum, maximum (4 floats each)
//   output    UID, identifier, format code, mip count, nodes (the last is the result)
//   node      kind, 4 source node indices (-1 or earlier nodes), 12 parameters
//
// The linked form ("ZSBL") holds the graphs of every pushed package with
// their UIDs made unique, inputs fixed by the link, whether each output is
// listed on the handle, and the channel-shuffled outputs.
//
//   std::string error;
//   substance::Package package;
//   if (!substance::ReadPackage(bytes, size, package, &error)) ...
//   std::vector<uint8_t> written = substance::WritePackage(package);

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace substance
{
constexpr uint32_t kPackageVersion = 1;
constexpr size_t kMaxGraphs = 256;
constexpr size_t kMaxInputsPerGraph = 256;
constexpr size_t kMaxOutputsPerGraph = 64;
constexpr size_t kMaxNodesPerOutput = 256;
constexpr size_t kMaxStringLength = 1024;
constexpr int kNodeParameterCount = 12;
constexpr int kNodeSourceCount = 4;
// Log2 of the largest output side.
constexpr int kMaxOutputSizeLog2 = 12;

// Input value types, as the engine's push operation takes them.
enum InputType : uint32_t
{
    kInputFloat1 = 0,
    kInputFloat2 = 1,
    kInputFloat3 = 2,
    kInputFloat4 = 3,
    kInputInteger1 = 4,
    kInputImage = 5,
    kInputInteger2 = 8,
    kInputInteger3 = 9,
    kInputInteger4 = 10,
};
bool IsValidInputType(uint32_t type);
bool IsIntegerInputType(uint32_t type);
// 1 to 4; 0 for images.
int InputComponentCount(uint32_t type);

// Output format codes (pixel formats of computed outputs).
enum OutputFormat : uint32_t
{
    kOutputRGBA8 = 0,
    kOutputDXT1 = 1,
    kOutputDXT5 = 17,
};
bool IsSupportedOutputFormat(uint32_t format);

enum NodeKind : uint32_t
{
    kNodeConstant = 0,       // p0..p3 the colour
    kNodeGradient = 1,       // p0 direction (0 left to right, 1 bottom to top, 2 radial), p1..p4 from, p5..p8 to
    kNodeChecker = 2,        // p0 tiles per side, p1..p4 and p5..p8 the two colours
    kNodeBrick = 3,          // p0 columns, p1 rows, p2 mortar width (fraction of a brick), p3 brick, p4 mortar grey
    kNodeValueNoise = 4,     // p0 cells per side, p1 octaves, p2 seed offset; grey, seeded by "$randomseed"
    kNodeGradientNoise = 5,  // the same, gradient (smooth) noise
    kNodeBlend = 6,          // s0 background, s1 foreground, s2 mask (red) or -1; p0 mode, p1 opacity
    kNodeLevels = 7,         // s0; p0 in low, p1 in high, p2 gamma, p3 out low, p4 out high (colour channels)
    kNodeChannelShuffle = 8, // s0, s1 (or -1); p0..p3 per channel: 0-3 s0's, 4-7 s1's, 8 zero, 9 one
    kNodeNormalMap = 9,      // s0 heights (red); p0 intensity, p1 1 when green points down
    kNodeImageInput = 10,    // p0 the graph's input index (an image input)
    kNodeInputValue = 11,    // p0 the graph's input index: its value as a colour (missing components 0, alpha 1)
    kNodeKindCount = 12,
};

enum BlendMode
{
    kBlendCopy = 0,
    kBlendMultiply = 1,
    kBlendAdd = 2,
    kBlendSubtract = 3,
    kBlendMax = 4,
    kBlendMin = 5,
    kBlendModeCount = 6,
};

struct Node
{
    uint32_t kind = kNodeConstant;
    int32_t sources[kNodeSourceCount] = {-1, -1, -1, -1};
    float parameters[kNodeParameterCount] = {};
};

struct Input
{
    uint32_t uid = 0;
    std::string identifier;
    uint32_t type = kInputFloat1;
    float defaultValue[4] = {};
    float minimum[4] = {};
    float maximum[4] = {};
    // Linked form only: fixed inside the linked data, not listed on a handle.
    bool fixed = false;
    int32_t fixedValue[4] = {};
};

// A channel of a shuffled output: a channel of another output's result, mapped
// from [0, 1] onto [from, to] when the shuffle's flag says so.
struct ShuffleChannel
{
    uint32_t sourceUID = 0;
    uint32_t channel = 0;
    float from = 0.0f;
    float to = 1.0f;
};

struct Output
{
    uint32_t uid = 0;
    std::string identifier;
    uint32_t format = kOutputRGBA8;
    // 0: a full chain down to 1 x 1.
    uint32_t mipCount = 0;
    std::vector<Node> nodes;
    // Linked form only.
    bool listed = true;
};

struct ShuffledOutput
{
    uint32_t uid = 0;
    uint32_t format = kOutputRGBA8;
    uint32_t mipCount = 0;
    // Memory order of the result's channels.
    ShuffleChannel channels[4];
    bool mapRanges = false;
    bool listed = true;
};

struct Graph
{
    std::string prototype;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
};

struct Package
{
    std::vector<Graph> graphs;
    // Linked form only.
    std::vector<ShuffledOutput> shuffled;
};

// The package form; false with the reason in error (when given).
bool ReadPackage(const void* bytes, size_t size, Package& out, std::string* error);
std::vector<uint8_t> WritePackage(const Package& package);
// The linked form.
bool ReadLinkedData(const void* bytes, size_t size, Package& out, std::string* error);
std::vector<uint8_t> WriteLinkedData(const Package& linked);

// Checks what the reader checks on a package made in memory (the data
// builder's descriptions): UIDs unique, node sources earlier, indices in range.
bool ValidatePackage(const Package& package, bool linked, std::string* error);

// A readable listing of the graphs, one line per input, output and node.
std::string DescribePackage(const Package& package);
} // namespace substance
