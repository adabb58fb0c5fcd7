/*
 * Turns generator packages into little-endian bytes and back, checks them and prints them. The
 * package form and the linked form share one graph writer and one graph reader, and a `linked`
 * flag adds the extra fields. Reading goes through ReadForm: magic, version, graphs, shuffled
 * outputs when linked, a test for leftover bytes, then ValidatePackage on the finished structure.
 * A failure at any stage leaves the output package empty and passes on one reason. The writers do
 * not validate, so a package built in memory has to go through ValidatePackage separately.
 */
#include "Platform/Substance/SubstancePackage.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace substance
{
bool IsValidInputType(uint32_t type)
{
    // The codes have a gap: 0 to 5 and 8 to 10 are accepted, while 6 and 7 are refused.
    return type <= kInputInteger1 || type == kInputImage || (type >= kInputInteger2 && type <= kInputInteger4);
}

bool IsIntegerInputType(uint32_t type)
{
    return type == kInputInteger1 || (type >= kInputInteger2 && type <= kInputInteger4);
}

int InputComponentCount(uint32_t type)
{
    switch (type)
    {
    case kInputFloat1: case kInputInteger1: return 1;
    case kInputFloat2: case kInputInteger2: return 2;
    case kInputFloat3: case kInputInteger3: return 3;
    case kInputFloat4: case kInputInteger4: return 4;
    // Images and unknown codes both give 0, which DescribePackage takes as "no values to print".
    default: return 0;
    }
}

bool IsSupportedOutputFormat(uint32_t format)
{
    return format == kOutputRGBA8 || format == kOutputDXT1 || format == kOutputDXT5;
}

namespace
{
constexpr char kPackageMagic[4] = {'Z', 'S', 'B', 'S'};
constexpr char kLinkedMagic[4] = {'Z', 'S', 'B', 'L'};

class PackageWriter
{
public:
    void Bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_Bytes.insert(m_Bytes.end(), p, p + size);
    }
    void U32(uint32_t value)
    {
        // Shifting fixes the byte order whatever the host's is: 0x01020304 is stored as 04 03 02
        // 01.
        const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        Bytes(b, 4);
    }
    void I32(int32_t value) { U32(uint32_t(value)); }
    void F32(float value)
    {
        uint32_t bits;
        // Copying the bits keeps the exact value without reading a float through an integer
        // pointer. Nothing is tested here, but the reader's F32 refuses infinities and NaN.
        std::memcpy(&bits, &value, 4);
        U32(bits);
    }
    void String(const std::string& text)
    {
        // The length in bytes goes first and no terminator is written. The reader accepts at most
        // kMaxStringLength bytes.
        U32(uint32_t(text.size()));
        Bytes(text.data(), text.size());
    }
    // Handed out by reference so that the finished buffer can be moved out; the writer is spent
    // after that.
    std::vector<uint8_t>& Result() { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

// Every read checks the remaining size first; after the first failure every
// read fails, so callers check once per record.
class PackageReader
{
public:
    // A null pointer counts as zero bytes, so the first read fails on its size check instead of
    // touching the pointer.
    PackageReader(const void* data, size_t size) : m_Data(static_cast<const uint8_t*>(data)), m_Size(data ? size : 0) {}

    bool Fail(const std::string& reason)
    {
        // The first reason is kept, because later failures are only consequences of it. Returning
        // false lets a caller fail and leave in one statement.
        if (m_Error.empty())
            m_Error = reason;
        m_Failed = true;
        return false;
    }
    bool Failed() const { return m_Failed; }
    const std::string& Error() const { return m_Error; }
    // Cannot wrap below zero: the offset moves only after a read has checked that its bytes are
    // there.
    size_t Remaining() const { return m_Size - m_Offset; }

    bool U32(uint32_t& out)
    {
        if (m_Failed || Remaining() < 4)
            return Fail("the data ends inside a record");
        const uint8_t* p = m_Data + m_Offset;
        // Each byte is widened before its shift; otherwise it would be promoted to a signed int,
        // and a high top byte shifted by 24 would not fit.
        out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_Offset += 4;
        return true;
    }
    bool I32(int32_t& out)
    {
        uint32_t value = 0;
        if (!U32(value))
            return false;
        // Brings negative numbers back from their unsigned form: 0xFFFFFFFF becomes -1, the mark
        // of an unconnected node source.
        out = int32_t(value);
        return true;
    }
    bool F32(float& out)
    {
        uint32_t bits = 0;
        if (!U32(bits))
            return false;
        std::memcpy(&out, &bits, 4);
        // Non-finite values would poison every pixel downstream.
        if (!std::isfinite(out))
            return Fail("a value is not a finite number");
        return true;
    }
    bool Magic(const char (&magic)[4])
    {
        if (m_Failed || Remaining() < 4 || std::memcmp(m_Data + m_Offset, magic, 4) != 0)
            return Fail("not a procedural-texture package of this engine (wrong magic)");
        m_Offset += 4;
        return true;
    }
    bool String(std::string& out)
    {
        uint32_t length = 0;
        if (!U32(length))
            return false;
        // The length is compared with what remains rather than added to the offset, so a huge
        // length cannot overflow the test.
        if (length > kMaxStringLength || length > Remaining())
            return Fail("a name is longer than the data or the limit of " + std::to_string(kMaxStringLength));
        out.assign(reinterpret_cast<const char*>(m_Data + m_Offset), length);
        m_Offset += length;
        return true;
    }
    bool Count(uint32_t& out, size_t limit, size_t minimumRecordSize, const char* what)
    {
        if (!U32(out))
            return false;
        // Callers resize a vector to this count, so it is bounded twice before any memory is
        // taken: by the format's limit, then by the bytes left. An input takes at least 60 bytes,
        // so a count of 100 needs 6000 remaining bytes.
        if (out > limit)
            return Fail(std::string("too many ") + what + " (" + std::to_string(out) + ", at most " +
                        std::to_string(limit) + ")");
        // Widened before multiplying, and done after the limit check, so the product stays small.
        if (size_t(out) * minimumRecordSize > Remaining())
            return Fail(std::string("the count of ") + what + " passes the end of the data");
        return true;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = 0;
    bool m_Failed = false;
    std::string m_Error;
};

// UID, the length of an empty identifier, type and 12 floats: 60 bytes. The linked form adds 20
// more, so this is a lower bound for both forms.
constexpr size_t kMinInputBytes = 4 + 4 + 4 + 48;
constexpr size_t kMinOutputBytes = 4 + 4 + 4 + 4 + 4;
// The exact size of a node: 4 + 16 + 48 = 68 bytes. It follows the two count constants, so
// changing either of them changes the format.
constexpr size_t kNodeBytes = 4 + 4 * kNodeSourceCount + 4 * kNodeParameterCount;
// The exact size of a shuffled output: three words, four channels of 16 bytes and two flags, 84
// bytes together.
constexpr size_t kShuffleBytes = 4 + 4 + 4 + 4 * 16 + 4 + 4;

// The order of fields here must match ReadGraphs step by step, as the stream carries no field
// tags. The linked fields sit in the middle of records, so neither form can be read as the other;
// the differing magic keeps them apart.
void WriteGraphs(PackageWriter& w, const Package& package, bool linked)
{
    w.U32(uint32_t(package.graphs.size()));
    for (const Graph& graph : package.graphs)
    {
        w.String(graph.prototype);
        w.U32(uint32_t(graph.inputs.size()));
        for (const Input& input : graph.inputs)
        {
            w.U32(input.uid);
            w.String(input.identifier);
            w.U32(input.type);
            for (const float* values : {input.defaultValue, input.minimum, input.maximum})
                for (int c = 0; c < 4; ++c)
                    w.F32(values[c]);
            if (linked)
            {
                w.U32(input.fixed ? 1 : 0);
                for (int c = 0; c < 4; ++c)
                    w.I32(input.fixedValue[c]);
            }
        }
        w.U32(uint32_t(graph.outputs.size()));
        for (const Output& output : graph.outputs)
        {
            w.U32(output.uid);
            w.String(output.identifier);
            w.U32(output.format);
            w.U32(output.mipCount);
            // Placed between the mip count and the node count, where ReadGraphs expects it.
            if (linked)
                w.U32(output.listed ? 1 : 0);
            w.U32(uint32_t(output.nodes.size()));
            for (const Node& node : output.nodes)
            {
                w.U32(node.kind);
                for (int32_t source : node.sources)
                    w.I32(source);
                for (float parameter : node.parameters)
                    w.F32(parameter);
            }
        }
    }
}

bool ReadGraphs(PackageReader& r, Package& out, bool linked)
{
    uint32_t graphCount = 0;
    // The smallest graph is 12 bytes: an empty prototype's length, an input count and an output
    // count.
    if (!r.Count(graphCount, kMaxGraphs, 12, "graphs"))
        return false;
    out.graphs.resize(graphCount);
    for (Graph& graph : out.graphs)
    {
        uint32_t inputCount = 0, outputCount = 0;
        if (!r.String(graph.prototype) || !r.Count(inputCount, kMaxInputsPerGraph, kMinInputBytes, "inputs"))
            return false;
        graph.inputs.resize(inputCount);
        for (Input& input : graph.inputs)
        {
            if (!r.U32(input.uid) || !r.String(input.identifier) || !r.U32(input.type))
                return false;
            for (float* values : {input.defaultValue, input.minimum, input.maximum})
                for (int c = 0; c < 4; ++c)
                    if (!r.F32(values[c]))
                        return false;
            // In the package form these fields are not in the stream and keep their defaults, so
            // inputs are not fixed and outputs are listed.
            if (linked)
            {
                uint32_t fixed = 0;
                if (!r.U32(fixed))
                    return false;
                input.fixed = fixed != 0;
                for (int c = 0; c < 4; ++c)
                    if (!r.I32(input.fixedValue[c]))
                        return false;
            }
        }
        // This count follows the inputs in the stream, so it cannot be read together with the
        // input count above.
        if (!r.Count(outputCount, kMaxOutputsPerGraph, kMinOutputBytes, "outputs"))
            return false;
        graph.outputs.resize(outputCount);
        for (Output& output : graph.outputs)
        {
            uint32_t nodeCount = 0;
            if (!r.U32(output.uid) || !r.String(output.identifier) || !r.U32(output.format) || !r.U32(output.mipCount))
                return false;
            if (linked)
            {
                uint32_t listed = 0;
                if (!r.U32(listed))
                    return false;
                output.listed = listed != 0;
            }
            if (!r.Count(nodeCount, kMaxNodesPerOutput, kNodeBytes, "nodes"))
                return false;
            output.nodes.resize(nodeCount);
            for (Node& node : output.nodes)
            {
                if (!r.U32(node.kind))
                    return false;
                for (int32_t& source : node.sources)
                    if (!r.I32(source))
                        return false;
                for (float& parameter : node.parameters)
                    if (!r.F32(parameter))
                        return false;
            }
        }
    }
    return true;
}

bool Refuse(std::string* error, const std::string& reason)
{
    // The caller may pass null when it does not want the reason.
    if (error)
        *error = reason;
    return false;
}

// Checks one node against its graph. ValidatePackage calls it for the nodes of an output in order,
// and it relies on index lying inside output.nodes.
bool ValidateNode(const Graph& graph, const Output& output, size_t index, std::string* error)
{
    const Node& node = output.nodes[index];
    const std::string where = "output '" + output.identifier + "' node " + std::to_string(index);
    if (node.kind >= kNodeKindCount)
        return Refuse(error, where + " has the unknown kind " + std::to_string(node.kind));
    // Sources may only point backwards, so a node list has no cycles and can be worked out in one
    // forward pass. Node 0 can have no source, and node 3 may take -1, 0, 1 or 2.
    for (int32_t source : node.sources)
        if (source < -1 || source >= int32_t(index))
            return Refuse(error, where + " takes a node that is not an earlier one");
    // Tests that the first count sources are connected. Values below -1 were refused above, so a
    // negative one here is an unconnected source.
    const auto needs = [&](int count) {
        for (int s = 0; s < count; ++s)
            if (node.sources[s] < 0)
                return false;
        return true;
    };
    switch (node.kind)
    {
    case kNodeBlend:
        // The mask in source 2 is optional and is not asked for.
        if (!needs(2))
            return Refuse(error, where + " (blend) needs a background and a foreground");
        // Written as a negated range so that NaN is refused too; a package made in memory has not
        // been through the reader's finite check.
        if (!(node.parameters[0] >= 0 && node.parameters[0] < float(kBlendModeCount)))
            return Refuse(error, where + " has an unknown blend mode");
        break;
    case kNodeLevels:
    case kNodeNormalMap:
    case kNodeChannelShuffle:
        if (!needs(1))
            return Refuse(error, where + " needs a source node");
        if (node.kind == kNodeChannelShuffle)
            for (int c = 0; c < 4; ++c)
            {
                const float selector = node.parameters[c];
                // Selectors 0 to 3 use source 0, which is known to be connected by now. Those from
                // 4 up to 8 need source 1: selector 5 with sources[1] at -1 is refused. 8 and 9
                // are constants and need no source.
                if (!(selector >= 0 && selector <= 9) || (selector >= 4 && selector < 8 && node.sources[1] < 0))
                    return Refuse(error, where + " shuffles a channel it has no source for");
            }
        break;
    case kNodeImageInput:
    case kNodeInputValue:
    {
        const float p = node.parameters[0];
        // Must come before the conversion to an index below. It keeps out negative values, NaN and
        // anything past the last input; with two inputs, 0 and 1 pass and 2 does not.
        if (!(p >= 0 && p < float(graph.inputs.size())))
            return Refuse(error, where + " names an input the graph does not have");
        const bool image = graph.inputs[size_t(p)].type == kInputImage;
        // Catches both mismatches at once: an image read as a value and a value read as an image.
        if (image != (node.kind == kNodeImageInput))
            return Refuse(error, where + (image ? " reads an image input as a value" : " reads a value as an image"));
        break;
    }
    // The remaining kinds generate their own pixels and require no source. Their parameters are
    // not range-checked here.
    default:
        break;
    }
    return true;
}
} // namespace

bool ValidatePackage(const Package& package, bool linked, std::string* error)
{
    // One set covers the inputs, outputs and shuffled outputs of all graphs, so an input cannot
    // share a UID with an output, even one of another graph.
    std::set<uint32_t> uids;
    const auto unique = [&](uint32_t uid, const std::string& what) {
        if (uid == 0)
            return Refuse(error, what + " has the UID 0, which means none");
        if (!uids.insert(uid).second)
            return Refuse(error, what + " has the UID " + std::to_string(uid) + " of another input or output");
        return true;
    };
    for (const Graph& graph : package.graphs)
    {
        for (const Input& input : graph.inputs)
        {
            if (!unique(input.uid, "input '" + input.identifier + "'"))
                return false;
            if (!IsValidInputType(input.type))
                return Refuse(error, "input '" + input.identifier + "' has the unknown type " + std::to_string(input.type));
        }
        for (const Output& output : graph.outputs)
        {
            if (!unique(output.uid, "output '" + output.identifier + "'"))
                return false;
            if (!IsSupportedOutputFormat(output.format))
                return Refuse(error, "output '" + output.identifier + "' has the unsupported format " +
                                         std::to_string(output.format));
            // The last node is the output's result, so an empty list would have none.
            if (output.nodes.empty())
                return Refuse(error, "output '" + output.identifier + "' has no nodes");
            for (size_t n = 0; n < output.nodes.size(); ++n)
                if (!ValidateNode(graph, output, n, error))
                    return false;
        }
    }
    // The reader leaves this list empty for the package form, so the test matters for packages
    // made in memory.
    if (!linked && !package.shuffled.empty())
        return Refuse(error, "a package holds no shuffled outputs");
    // Kept apart from the UID set above, which also holds inputs and shuffled outputs: a shuffle
    // may take channels of graph outputs only, though from different graphs.
    std::set<uint32_t> graphOutputs;
    for (const Graph& graph : package.graphs)
        for (const Output& output : graph.outputs)
            graphOutputs.insert(output.uid);
    for (const ShuffledOutput& shuffled : package.shuffled)
    {
        if (!unique(shuffled.uid, "a shuffled output"))
            return false;
        if (!IsSupportedOutputFormat(shuffled.format))
            return Refuse(error, "a shuffled output has the unsupported format " + std::to_string(shuffled.format));
        // All four channels need a real source. A channel left at its default has the source UID
        // 0, which no output can have, and is refused.
        for (const ShuffleChannel& channel : shuffled.channels)
            if (channel.channel > 3 || !graphOutputs.count(channel.sourceUID) || !std::isfinite(channel.from) ||
                !std::isfinite(channel.to))
                return Refuse(error, "a shuffled output takes a channel of no output");
    }
    return true;
}

std::vector<uint8_t> WritePackage(const Package& package)
{
    PackageWriter w;
    w.Bytes(kPackageMagic, 4);
    w.U32(kPackageVersion);
    // With the flag off, fixed inputs, listed flags and shuffled outputs are not written, so they
    // do not survive a trip through this form.
    WriteGraphs(w, package, false);
    // Result gives a reference, so without the move the whole buffer would be copied.
    return std::move(w.Result());
}

std::vector<uint8_t> WriteLinkedData(const Package& linked)
{
    PackageWriter w;
    w.Bytes(kLinkedMagic, 4);
    w.U32(kPackageVersion);
    WriteGraphs(w, linked, true);
    w.U32(uint32_t(linked.shuffled.size()));
    for (const ShuffledOutput& shuffled : linked.shuffled)
    {
        w.U32(shuffled.uid);
        w.U32(shuffled.format);
        w.U32(shuffled.mipCount);
        for (const ShuffleChannel& channel : shuffled.channels)
        {
            w.U32(channel.sourceUID);
            w.U32(channel.channel);
            w.F32(channel.from);
            w.F32(channel.to);
        }
        // Flags take a full word; the reader takes any non-zero word as true.
        w.U32(shuffled.mapRanges ? 1 : 0);
        w.U32(shuffled.listed ? 1 : 0);
    }
    return std::move(w.Result());
}

namespace
{
bool ReadForm(const void* bytes, size_t size, Package& out, std::string* error, bool linked)
{
    // Whatever the caller had in out is dropped at once, even if the read fails.
    out = Package();
    PackageReader r(bytes, size);
    uint32_t version = 0;
    // The chain stops at the first failure, so the version is judged only after the right magic
    // and a complete version word.
    if (r.Magic(linked ? kLinkedMagic : kPackageMagic) && r.U32(version) && version != kPackageVersion)
        r.Fail("version " + std::to_string(version) + " (this engine reads version " +
               std::to_string(kPackageVersion) + ")");
    // The flag stands last so that the graphs are read in both forms, while the shuffled outputs
    // are read in the linked form only.
    if (!r.Failed() && ReadGraphs(r, out, linked) && linked)
    {
        uint32_t count = 0;
        if (r.Count(count, kMaxGraphs * kMaxOutputsPerGraph, kShuffleBytes, "shuffled outputs"))
        {
            out.shuffled.resize(count);
            for (ShuffledOutput& shuffled : out.shuffled)
            {
                uint32_t mapRanges = 0, listed = 0;
                // The results are dropped on purpose: a failure sticks in the reader, and the
                // Failed test below picks it up.
                r.U32(shuffled.uid), r.U32(shuffled.format), r.U32(shuffled.mipCount);
                for (ShuffleChannel& channel : shuffled.channels)
                    r.U32(channel.sourceUID), r.U32(channel.channel), r.F32(channel.from), r.F32(channel.to);
                r.U32(mapRanges), r.U32(listed);
                shuffled.mapRanges = mapRanges != 0;
                shuffled.listed = listed != 0;
            }
        }
    }
    // The records must fill the data exactly; extra bytes at the end make the whole read fail.
    if (!r.Failed() && r.Remaining() != 0)
        r.Fail(std::to_string(r.Remaining()) + " bytes follow the last graph");
    // Tested before validation, so ValidatePackage only sees a package that was read completely.
    if (r.Failed())
    {
        out = Package();
        return Refuse(error, r.Error());
    }
    if (!ValidatePackage(out, linked, error))
    {
        out = Package();
        return false;
    }
    return true;
}

const char* NodeKindName(uint32_t kind)
{
    // The order must follow NodeKind. The array has kNodeKindCount places, so a kind added without
    // a name would leave a null pointer at the end.
    static const char* const names[kNodeKindCount] = {"constant", "gradient", "checker", "brick",
                                                       "valueNoise", "gradientNoise", "blend", "levels",
                                                       "channelShuffle", "normalMap", "imageInput", "inputValue"};
    return kind < kNodeKindCount ? names[kind] : "unknown";
}

std::string Floats(const float* values, int count)
{
    std::string text;
    char buffer[32];
    for (int i = 0; i < count; ++i)
    {
        // %g keeps six significant digits, so the text is for reading and not for restoring
        // values. The values 1 and 0.5 come out as "1,0.5".
        std::snprintf(buffer, sizeof buffer, "%s%g", i ? "," : "", double(values[i]));
        text += buffer;
    }
    return text;
}
} // namespace

bool ReadPackage(const void* bytes, size_t size, Package& out, std::string* error)
{
    return ReadForm(bytes, size, out, error, false);
}

bool ReadLinkedData(const void* bytes, size_t size, Package& out, std::string* error)
{
    return ReadForm(bytes, size, out, error, true);
}

// Works on packages that were not validated as well: an unknown kind prints as "unknown". The
// linked-only data (fixed values, listed flags, shuffled outputs) is left out.
std::string DescribePackage(const Package& package)
{
    std::string text;
    for (const Graph& graph : package.graphs)
    {
        text += "graph \"" + graph.prototype + "\"\n";
        for (const Input& input : graph.inputs)
        {
            const int n = InputComponentCount(input.type);
            text += "  input " + std::to_string(input.uid) + " \"" + input.identifier + "\" type " +
                    std::to_string(input.type);
            if (n)
                text += " default " + Floats(input.defaultValue, n) + " range " + Floats(input.minimum, n) + " .. " +
                        Floats(input.maximum, n);
            text += "\n";
        }
        for (const Output& output : graph.outputs)
        {
            text += "  output " + std::to_string(output.uid) + " \"" + output.identifier + "\" format " +
                    std::to_string(output.format) + " mips " + std::to_string(output.mipCount) + "\n";
            for (size_t n = 0; n < output.nodes.size(); ++n)
            {
                const Node& node = output.nodes[n];
                text += "    " + std::to_string(n) + ": " + NodeKindName(node.kind);
                // Only connected sources are shown: {0, 1, -1, -1} prints as " s0=0 s1=1".
                for (int s = 0; s < kNodeSourceCount; ++s)
                    if (node.sources[s] >= 0)
                        text += " s" + std::to_string(s) + "=" + std::to_string(node.sources[s]);
                text += " (" + Floats(node.parameters, kNodeParameterCount) + ")\n";
            }
        }
    }
    return text;
}
} // namespace substance
