/*
 * Turns JSON descriptions of substances into builder objects, and stored packages back into text
 * for the dump. InstallSubstanceDescriptions hooks both directions into the data builder. An
 * archive description is parsed into a substance::Package, checked, and stored as bytes. A
 * material description finds such an archive by name and reads its package back, so the archive
 * must be described first; it then makes the material and its textures, with pixels computed on
 * request. Errors travel as one message through the `error` pointer, with false or null as the
 * result.
 */
#include "Tools/DataBuilder/Substance/SubstanceDescription.h"

#include "Platform/Substance/SubstancePackage.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Platform/Substance/SubstanceEngine.h"
#include "Platform/Substance/SubstanceGenerator.h"
#include "Runtime/PlatformServices/Hashing/MD5Hash.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Always returns false, so a bool function can report and leave in one statement. Functions that
// return a pointer add ", nullptr" after the call. A null `error` drops the message.
bool SubstanceFail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool SubstanceOnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& what,
                       std::string* error)
{
    const std::string message = UnknownKeyMessage(object, keys, what);
    // An empty message means that no unknown key was found.
    return message.empty() || SubstanceFail(error, message);
}

// An absent key is no error: `out` then holds the fallback, which is stored before anything is
// checked.
bool Unsigned(const json& object, const char* key, uint32_t fallback, uint32_t& out, const std::string& what,
              std::string* error)
{
    out = fallback;
    if (!object.contains(key))
        return true;
    const json& value = object[key];
    // The integer test runs first, so 3.0 is refused although it is whole. The value is compared
    // as 64 bits before it is narrowed: 4294967295 passes, and 4294967296 is refused where the
    // cast would have made it 0.
    if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
        value.get<int64_t>() > int64_t(std::numeric_limits<uint32_t>::max()))
        return SubstanceFail(error, what + ": \"" + key + "\" is a whole number from 0");
    out = uint32_t(value.get<int64_t>());
    return true;
}

// Unlike Unsigned and Numbers, this treats an absent key as an error. An empty string is accepted.
bool Text(const json& object, const char* key, std::string& out, const std::string& what, std::string* error)
{
    if (!object.contains(key) || !object[key].is_string())
        return SubstanceFail(error, what + ": \"" + key + "\" (a string) is missing");
    out = object[key].get<std::string>();
    return true;
}

// Writes only as many elements as the list holds, so the caller's defaults stand for the rest:
// [0.5] over {1, 1, 1, 1} gives {0.5, 1, 1, 1}. `capacity` must not exceed the length of the array
// behind `out`.
bool Numbers(const json& object, const char* key, float* out, int capacity, const std::string& what,
             std::string* error)
{
    if (!object.contains(key))
        return true;
    const json& list = object[key];
    if (!list.is_array() || int(list.size()) > capacity)
        return SubstanceFail(error, what + ": \"" + key + "\" is an array of at most " + std::to_string(capacity) +
                                        " numbers");
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (!list[i].is_number())
            return SubstanceFail(error, what + ": \"" + key + "\" holds numbers only");
        out[i] = list[i].get<float>();
    }
    return true;
}

// Node kinds by the names the dump prints.
bool NodeKind(const json& value, uint32_t& out, const std::string& what, std::string* error)
{
    // The index of a name is the kind's number, so the order here must follow the values of the
    // node kinds. If kNodeKindCount grew without a new name, the last entry would be a null
    // pointer and the comparison below would read through it.
    static const char* const names[substance::kNodeKindCount] = {
        "constant", "gradient", "checker", "brick", "valueNoise", "gradientNoise",
        "blend", "levels", "channelShuffle", "normalMap", "imageInput", "inputValue"};
    if (value.is_string())
        for (uint32_t k = 0; k < substance::kNodeKindCount; ++k)
            if (value.get<std::string>() == names[k])
            {
                out = k;
                return true;
            }
    // Built only after a failed match, so the message lists the names that would have been
    // accepted.
    std::string known;
    for (const char* name : names)
        known += std::string(known.empty() ? "" : ", ") + name;
    return SubstanceFail(error, what + ": \"kind\" is one of " + known);
}

bool ParseNode(const json& description, substance::Node& node, const std::string& what, std::string* error)
{
    // When an unknown key is the cause, SubstanceOnlyKeys has already stored its message, so only
    // the non-object case writes one here. The same pattern is used for "kind" below and in the
    // other parsers.
    if (!description.is_object() || !SubstanceOnlyKeys(description, {"kind", "sources", "parameters"}, what, error))
        return description.is_object() ? false : SubstanceFail(error, what + " is an object");
    if (!description.contains("kind") || !NodeKind(description["kind"], node.kind, what, error))
        return description.contains("kind") ? false : SubstanceFail(error, what + ": \"kind\" is missing");
    if (description.contains("sources"))
    {
        const json& sources = description["sources"];
        // Limits the list to the node's fixed array before the loop writes into it. A shorter list
        // leaves the remaining sources as the new Node has them.
        if (!sources.is_array() || sources.size() > size_t(substance::kNodeSourceCount))
            return SubstanceFail(error, what + ": \"sources\" is an array of at most 4 node indices");
        for (size_t i = 0; i < sources.size(); ++i)
        {
            if (!sources[i].is_number_integer() || sources[i].get<int64_t>() < -1 ||
                sources[i].get<int64_t>() > int64_t(substance::kMaxNodesPerOutput))
                return SubstanceFail(error, what + ": \"sources\" holds node indices (or -1 for none)");
            node.sources[i] = int32_t(sources[i].get<int64_t>());
        }
    }
    // Optional like "sources": without the key the node keeps the parameters it was created with.
    return Numbers(description, "parameters", node.parameters, substance::kNodeParameterCount, what, error);
}

// Fills the graph in place and stops at the first error, which leaves it partly filled; the
// callers then give up the whole package. Numbers such as an input's type are taken as written
// here, and ParseSubstanceDescription passes the finished package to ValidatePackage.
bool ParseGraph(const json& description, substance::Graph& graph, std::string* error)
{
    if (!description.is_object() || !SubstanceOnlyKeys(description, {"prototype", "inputs", "outputs"}, "graph", error))
        return description.is_object() ? false : SubstanceFail(error, "\"graphs\" is an array of objects");
    // Read before the inputs and outputs because the messages about them name the graph by its
    // prototype.
    if (!Text(description, "prototype", graph.prototype, "graph", error))
        return false;
    const std::string label = "graph '" + graph.prototype + "'";
    // Checked before the loops, since iterating over a JSON object or a single value would also
    // run and hand over entries that were never meant as a list.
    for (const char* key : {"inputs", "outputs"})
        if (description.contains(key) && !description[key].is_array())
            return SubstanceFail(error, label + ": \"" + key + "\" is an array of objects");
    if (description.contains("inputs"))
        for (const json& entry : description["inputs"])
        {
            substance::Input input;
            const std::string what = label + " input";
            if (!entry.is_object() ||
                !SubstanceOnlyKeys(entry, {"uid", "identifier", "type", "default", "minimum", "maximum"}, what, error))
                return entry.is_object() ? false : SubstanceFail(error, what + " is an object");
            // Unless given, the range is 0 to 1 for every component.
            for (int c = 0; c < 4; ++c)
                input.maximum[c] = 1.0f;
            // The chain stops at the first failure, so the message is about the first bad key.
            // Only "identifier" is required: the uid falls back to 0, the type to a single float,
            // and the three number lists to the values already in `input`.
            if (!Unsigned(entry, "uid", 0, input.uid, what, error) ||
                !Text(entry, "identifier", input.identifier, what, error) ||
                !Unsigned(entry, "type", substance::kInputFloat1, input.type, what, error) ||
                !Numbers(entry, "default", input.defaultValue, 4, what, error) ||
                !Numbers(entry, "minimum", input.minimum, 4, what, error) ||
                !Numbers(entry, "maximum", input.maximum, 4, what, error))
                return false;
            graph.inputs.push_back(input);
        }
    if (description.contains("outputs"))
        for (const json& entry : description["outputs"])
        {
            substance::Output output;
            const std::string what = label + " output";
            if (!entry.is_object() ||
                !SubstanceOnlyKeys(entry, {"uid", "identifier", "format", "mipCount", "nodes"}, what, error))
                return entry.is_object() ? false : SubstanceFail(error, what + " is an object");
            // An output without "format" is RGBA8, and one without "mipCount" stores 0.
            if (!Unsigned(entry, "uid", 0, output.uid, what, error) ||
                !Text(entry, "identifier", output.identifier, what, error) ||
                !Unsigned(entry, "format", substance::kOutputRGBA8, output.format, what, error) ||
                !Unsigned(entry, "mipCount", 0, output.mipCount, what, error))
                return false;
            // The node list is required, though an empty array passes at this point.
            if (!entry.contains("nodes") || !entry["nodes"].is_array())
                return SubstanceFail(error, what + " '" + output.identifier + "': \"nodes\" is an array of objects");
            for (const json& node : entry["nodes"])
            {
                // Added before parsing, so that size() - 1 in the message is this node's own
                // index. That is the number "sources" lists use, which makes the message easy to
                // match with the description.
                output.nodes.emplace_back();
                if (!ParseNode(node, output.nodes.back(),
                               what + " '" + output.identifier + "' node " + std::to_string(output.nodes.size() - 1),
                               error))
                    return false;
            }
            graph.outputs.push_back(output);
        }
    return true;
}

// Finds the package bytes in an object's value by walking the type tree's children and the value's
// items in step. The bytes may be appended one by one, so `bytes` should come in empty. True means
// that the field exists, even if it holds nothing.
bool StoredPackage(const TypeTree& tree, const SerializedValue& value, std::string& bytes)
{
    size_t i = 0;
    for (const TypeTree& child : tree.children)
    {
        if (i >= value.items.size())
            break;
        if (std::strcmp(child.m_Name.c_str(), "m_PackageData") == 0)
        {
            const SerializedValue& field = value.items[i];
            // The field may be the array itself or a container whose first item is the array; both
            // shapes are accepted.
            const SerializedValue& array =
                field.kind == SerializedValue::kArray || field.items.empty() ? field : field.items[0];
            // A byte array already keeps its elements as one string. Otherwise each element is an
            // integer value, narrowed to one byte here.
            if (array.usesBytes)
                bytes = array.bytes;
            else
                for (const SerializedValue& item : array.items)
                    bytes.push_back(static_cast<char>(item.integer));
            return true;
        }
        ++i;
    }
    return false;
}

// The package stored by an archive the description made before.
bool DescribedPackage(DataBuilder& builder, const std::string& name, substance::Package& package, std::string* error)
{
    BuilderObject* archive = builder.FindObject(name);
    std::string bytes;
    // The class is tested before the value is searched, so an object of another class with the
    // same name is reported as a missing archive.
    if (!archive || archive->classID != ClassID(SubstanceArchive) || !StoredPackage(archive->typeTree, archive->value, bytes))
        return SubstanceFail(error, "\"package\": no SubstanceArchive '" + name + "' is described before the material");
    std::string reason;
    // Parses the stored bytes again instead of sharing the Package built for the archive, so the
    // material sees what was really stored.
    if (!substance::ReadPackage(bytes.data(), bytes.size(), package, &reason))
        return SubstanceFail(error, "\"package\" '" + name + "': " + reason);
    return true;
}

// The kind scripts see for an engine input type.
int ScriptInputKind(uint32_t type)
{
    switch (type)
    {
    case substance::kInputFloat2:
    case substance::kInputInteger2:
        return 2;
    case substance::kInputFloat3:
    case substance::kInputInteger3:
        return 3;
    case substance::kInputFloat4:
    case substance::kInputInteger4:
        return 4;
    case substance::kInputImage:
        return kSubstanceInputKindTexture;
    default:
        return 1;
    }
}

// The ProceduralTexture Format an engine output format is stored as (RAW for RGBA8).
int TextureFormatOfOutput(uint32_t format)
{
    // Gives 2 for DXT1, 0 for DXT5 and 1 for any other format. The texture check below compares a
    // described format with this number.
    return format == substance::kOutputDXT1 ? 2 : format == substance::kOutputDXT5 ? 0 : 1;
}

void* BakeAllocate(size_t bytes, size_t alignment)
{
    // std::aligned_alloc expects a size that is a multiple of the alignment, so the size is
    // rounded up: 100 bytes at alignment 16 become 112.
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void BakeRelease(void* block)
{
    std::free(block);
}

// One computed image with its mip levels in a single block. BakeOutputs adds these in the order of
// `uids`, so on success baked[t] belongs to uids[t].
struct BakedOutput
{
    std::vector<uint8_t> bytes;
    int width = 0, height = 0, levels = 0;
};

// The outputs computed by the player's own engine from the material's input
// values, so the baked pixels are what generation at run time would give.
bool BakeOutputs(const substance::Package& package, const std::vector<SubstanceInput>& inputs,
                 const std::vector<uint32_t>& uids, std::vector<BakedOutput>& baked, std::string* error)
{
    const std::vector<uint8_t> bytes = substance::WritePackage(package);
    SubstanceLinkerContext* linkerContext = nullptr;
    SubstanceLinkerHandle* linker = nullptr;
    SubstanceContext* context = nullptr;
    SubstanceHandle* handle = nullptr;
    // Serves as the state of the whole function: while it is empty, everything so far has worked.
    // Failures set it instead of returning, so that the releases at the end are reached.
    std::string failure;
    const void* linked = nullptr;
    size_t linkedSize = 0;
    // These calls return 0 on success, so the chain ends at the first failure. The pointers start
    // as null, which lets the message and the releases below tell what was created.
    if (substanceLinkerContextInit(&linkerContext, kSubstanceLinkerVersion, 0) ||
        substanceLinkerHandleInit(&linker, linkerContext) ||
        substanceLinkerHandlePushAssemblyMemory(linker, bytes.data(), bytes.size()) ||
        substanceLinkerHandleLink(linker, &linked, &linkedSize))
        failure = std::string("linking failed: ") + (linker ? substanceLinkerHandleLastError(linker) : "");
    else if (substanceContextInit(&context, nullptr, kSubstanceContextVersion, 0) ||
             substanceContextSetCallback(context, Substance_Callback_Malloc, reinterpret_cast<SubstanceCallback>(BakeAllocate)) ||
             substanceContextSetCallback(context, Substance_Callback_Free, reinterpret_cast<SubstanceCallback>(BakeRelease)) ||
             substanceHandleInit(&handle, context, linked, linkedSize, nullptr))
        failure = "the linked data was refused";
    // Computation starts only with a working handle; after a failed setup just the releases
    // remain.
    if (failure.empty())
    {
        SubstanceInputDesc desc;
        // Asks for descriptions by rising index until the engine returns an error, which marks the
        // end of its inputs.
        for (unsigned index = 0; substanceHandleGetInputDesc(handle, index, &desc) == 0; ++index)
            for (const SubstanceInput& input : inputs)
            {
                // Matches by identifier and not by position, so the linked data may order its
                // inputs differently from the graph. Image inputs are skipped, as they have no
                // numbers to set.
                if (input.internalIdentifier != desc.inputId || input.internalType == substance::kInputImage)
                    continue;
                int32_t integers[4];
                for (int c = 0; c < 4; ++c)
                    integers[c] = SubstanceTruncatedInt(input.value.scalar[c]);
                // Integer inputs are read as 32-bit integers, so they need the converted copy;
                // passing the floats would hand over their bit patterns.
                const void* value = IsSubstanceIntegerType(input.internalType) ? static_cast<const void*>(integers)
                                                                                : static_cast<const void*>(input.value.scalar);
                substanceHandlePushSetInput(handle, 0, index, desc.inputType, value, 0);
            }
        // Outputs are requested by UID, and only those the material's textures use.
        if (substanceHandlePushOutputs(handle, Substance_PushOutput_ByUID, uids.data(), unsigned(uids.size()), 0) ||
            substanceHandleCompute(handle, 0))
            failure = std::string("the bake failed: ") + substanceHandleLastError(handle);
        substanceHandleEndComputation(handle);
        // Runs even after a failed computation, so that a buffer the engine did produce is still
        // fetched and released.
        for (uint32_t uid : uids)
        {
            SubstanceOutput output{};
            if (substanceHandleGetOutputs(handle, Substance_PushOutput_ByUID, uid, 1, &output) || !output.buffer)
            {
                // Keeps an earlier, more general failure instead of replacing it with the missing
                // output that follows from it.
                if (failure.empty())
                    failure = "the bake gave no output " + std::to_string(uid);
                continue;
            }
            BakedOutput result;
            result.width = output.level0Width;
            result.height = output.level0Height;
            // The level count is worked out from the actual width and height along with the
            // engine's mip count, and the byte size below covers that many levels.
            result.levels = substance::MipLevelCount(result.width, result.height, output.mipmapCount);
            const size_t size = substance::ImageBytes(result.width, result.height, result.levels, output.pixelFormat);
            const auto* pixels = static_cast<const uint8_t*>(output.buffer);
            // Copied before the release: the buffer is given back with BakeRelease, the
            // counterpart of the allocator installed as a callback above.
            result.bytes.assign(pixels, pixels + size);
            BakeRelease(output.buffer);
            baked.push_back(std::move(result));
        }
    }
    // Released in the reverse order of creation. The handle was built on the linked data obtained
    // from the linker, so it goes before the linker does.
    if (handle)
        substanceHandleRelease(handle);
    if (context)
        substanceContextRelease(context);
    if (linker)
        substanceLinkerHandleRelease(linker);
    if (linkerContext)
        substanceLinkerContextRelease(linkerContext);
    return failure.empty() || SubstanceFail(error, "\"bake\": " + failure);
}

// Creates an engine object of class T and resets it to its defaults; null when the program cannot
// create the class. The caller owns the result and ends it with DestroyOneObject.
template <class T>
T* MakeLiveObject()
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (object)
        object->Reset();
    return object;
}

// Works in three stages: check the whole description, bake if asked, then create objects. A bad
// description is thus refused before anything is added to the builder. The material is added
// before its textures, and its references to them are set last, when their names exist in the
// builder.
BuilderObject* AddDescribedProceduralMaterial(DataBuilder& builder, const std::string& file, const std::string& name,
                                              const json& description, std::string* error)
{
    const std::string what = "a ProceduralMaterial's \"substance\"";
    if (!description.is_object() ||
        !SubstanceOnlyKeys(description,
                           {"package", "prototype", "loadingBehavior", "flags", "values", "textures", "bake"}, what,
                           error))
        return description.is_object() ? nullptr : (SubstanceFail(error, what + " is an object"), nullptr);
    // The textures point back with "@" plus this name, which would refer to nothing if it were
    // empty.
    if (name.empty())
        return SubstanceFail(error, "a procedural material needs a name: its textures refer to it"), nullptr;
    std::string packageName;
    substance::Package package;
    if (!Text(description, "package", packageName, what, error) ||
        !DescribedPackage(builder, packageName, package, error))
        return nullptr;
    // Without "prototype" the material uses the package's first graph.
    std::string prototype = package.graphs.front().prototype;
    if (description.contains("prototype") && !Text(description, "prototype", prototype, what, error))
        return nullptr;
    // The first graph with the prototype wins if several share it. The pointer leads into
    // `package`, which must stay alive and unchanged while `graph` is used.
    const substance::Graph* graph = nullptr;
    for (const substance::Graph& candidate : package.graphs)
        if (candidate.prototype == prototype && !graph)
            graph = &candidate;
    if (!graph)
        return SubstanceFail(error, what + ": package '" + packageName + "' has no graph '" + prototype + "'"), nullptr;
    uint32_t behavior = 1, flags = 0;
    // The defaults are loading behaviour 1 and no flags.
    if (!Unsigned(description, "loadingBehavior", 1, behavior, what, error) ||
        !Unsigned(description, "flags", 0, flags, what, error))
        return nullptr;
    if (behavior > 5)
        return SubstanceFail(error, what + ": \"loadingBehavior\" is 0 to 5"), nullptr;
    bool bake = false;
    if (description.contains("bake"))
    {
        if (!description["bake"].is_boolean())
            return SubstanceFail(error, what + ": \"bake\" is true or false"), nullptr;
        bake = description["bake"].get<bool>();
    }

    // The inputs as the graph declares them, with the described values.
    std::vector<SubstanceInput> inputs;
    std::vector<uint32_t> outputUIDs;
    for (const substance::Output& output : graph->outputs)
        outputUIDs.push_back(output.uid);
    // A missing "values" becomes an empty object, so the loops below need no special case and the
    // graph's own defaults remain.
    const json values = description.value("values", json::object());
    if (!values.is_object())
        return SubstanceFail(error, what + ": \"values\" maps input identifiers to arrays of numbers"), nullptr;
    // Both stay 8 unless the graph declares an input named "$outputsize"; its first two components
    // then replace them. They are clamped to 0 to 12 when the references are built, so [14, 9]
    // ends as 12 and 9.
    int logWidth = 8, logHeight = 8;
    for (size_t i = 0; i < graph->inputs.size(); ++i)
    {
        const substance::Input& source = graph->inputs[i];
        SubstanceInput input;
        input.name = input.label = source.identifier;
        input.type = ScriptInputKind(source.type);
        input.internalType = int(source.type);
        input.internalIndex = unsigned(i);
        input.internalIdentifier = source.uid;
        input.minimum = source.minimum[0];
        input.maximum = source.maximum[0];
        // The script side has one minimum and one maximum, taken from the first component. Equal
        // or reversed bounds leave the clamp flag off, because they describe no usable range.
        if (input.minimum < input.maximum)
            input.flags |= kSubstanceInputClamp;
        for (int c = 0; c < 4; ++c)
            input.value.scalar[c] = source.defaultValue[c];
        // Every input is recorded as affecting every output of the graph; no attempt is made to
        // trace which nodes read it.
        input.alteredTexturesUID.insert(outputUIDs.begin(), outputUIDs.end());
        // The declared defaults are copied first, so a described list may be short: [0.2] changes
        // the first component and keeps the other three.
        if (!Numbers(values, source.identifier.c_str(), input.value.scalar, 4, what + " \"values\"", error))
            return nullptr;
        if (source.identifier == "$outputsize")
        {
            logWidth = SubstanceTruncatedInt(input.value.scalar[0]);
            logHeight = SubstanceTruncatedInt(input.value.scalar[1]);
        }
        inputs.push_back(input);
    }
    // The loop above looks up only the names the graph declares, so a misspelt key in "values"
    // would go unnoticed without this second pass.
    for (auto entry = values.begin(); entry != values.end(); ++entry)
    {
        bool known = false;
        for (const SubstanceInput& input : inputs)
            known = known || input.name == entry.key();
        if (!known)
            return SubstanceFail(error, what + " \"values\": graph '" + prototype + "' has no input '" + entry.key() + "'"),
                   nullptr;
    }

    // The textures: one per described output.
    struct DescribedTexture
    {
        std::string name;
        uint32_t uid = 0;
        uint32_t type = 0;
        uint32_t format = 1;
    };
    std::vector<DescribedTexture> textures;
    // The key is required, but an empty array is accepted and gives a material without textures.
    if (!description.contains("textures") || !description["textures"].is_array())
        return SubstanceFail(error, what + ": \"textures\" is an array of {\"name\", \"output\"}"), nullptr;
    for (const json& entry : description["textures"])
    {
        const std::string textureWhat = what + " texture";
        DescribedTexture texture;
        std::string outputName;
        if (!entry.is_object() || !SubstanceOnlyKeys(entry, {"name", "output", "type", "format"}, textureWhat, error) ||
            !Text(entry, "name", texture.name, textureWhat, error) || !Text(entry, "output", outputName, textureWhat, error))
            return entry.is_object() ? nullptr : (SubstanceFail(error, textureWhat + " is an object"), nullptr);
        // Textures name their output by identifier, and the first match wins. From here on the
        // output is known by its UID.
        const substance::Output* output = nullptr;
        for (const substance::Output& candidate : graph->outputs)
            if (candidate.identifier == outputName && !output)
                output = &candidate;
        if (!output)
            return SubstanceFail(error, textureWhat + " '" + texture.name + "': graph '" + prototype + "' has no output '" +
                                            outputName + "'"),
                   nullptr;
        texture.uid = output->uid;
        // The format that suits the output's pixels serves as the default, so "format" need only
        // be given to choose another.
        const uint32_t natural = uint32_t(TextureFormatOfOutput(output->format));
        if (!Unsigned(entry, "type", 0, texture.type, textureWhat, error) ||
            !Unsigned(entry, "format", natural, texture.format, textureWhat, error))
            return nullptr;
        if (texture.format > 3)
            return SubstanceFail(error, textureWhat + " '" + texture.name + "': \"format\" is 0 to 3"), nullptr;
        // Baked bytes are stored as computed and not converted, so the texture's format must fit
        // them. Format 3 counts as 1 here: an RGBA8 output may be stored as 1 or 3, a DXT5 output
        // only as 0 and a DXT1 output only as 2. Without baking the check does not apply.
        if (bake && int(natural) != (texture.format == 3 ? 1 : int(texture.format)))
            return SubstanceFail(error, textureWhat + " '" + texture.name + "': \"format\" " +
                                            std::to_string(texture.format) + " cannot hold the pixels of output '" +
                                            outputName + "' (format " + std::to_string(natural) + " can)"),
                   nullptr;
        textures.push_back(texture);
    }
    std::vector<BakedOutput> baked;
    if (bake)
    {
        // Listed in the order of `textures`, because the loop that makes them picks baked[t] by
        // the same index.
        std::vector<uint32_t> uids;
        for (const DescribedTexture& texture : textures)
            uids.push_back(texture.uid);
        if (!BakeOutputs(package, inputs, uids, baked, error))
            return nullptr;
    }

    ProceduralMaterial* material = MakeLiveObject<ProceduralMaterial>();
    if (!material)
        return SubstanceFail(error, "no ProceduralMaterial class in this program"), nullptr;
    material->SetName(name.c_str());
    material->SetPrototypeName(prototype);
    material->SetLoadingBehavior(int(behavior));
    material->SetFlags(flags);
    material->GetInputs() = inputs;
    // The disk-cache folder is named by what the outputs are computed from,
    // so that a game built anew never reads the outputs of its earlier build.
    std::string key = name + '\0' + prototype + '\0';
    // The package is written out again for the key, so a change to any byte of its stored form
    // changes the folder name.
    const std::vector<uint8_t> packageBytes = substance::WritePackage(package);
    key.append(packageBytes.begin(), packageBytes.end());
    // The values enter as raw bytes for all four components, so even a small change that printed
    // digits might hide gives another hash.
    for (const SubstanceInput& input : inputs)
        key.append(input.name).append(reinterpret_cast<const char*>(input.value.scalar), sizeof input.value.scalar);
    for (const DescribedTexture& texture : textures)
        key.append(texture.name).append(std::to_string(texture.uid)).append(std::to_string(texture.format));
    // The hash goes into the material itself, so it must be set before the material is handed to
    // the builder.
    ComputeMD5Hash(key.data(), key.size(), material->GetHash().bytes);
    BuilderObject* object = builder.AddLiveObject(file, name, *material);
    // The live object is needed only until AddLiveObject returns and is destroyed whether that
    // worked or not. Later changes go to the BuilderObject through SetFields.
    DestroyOneObject(material);
    if (!object)
        return SubstanceFail(error, builder.GetErrorText()), nullptr;
    // "@" marks a reference to another described object by its name. The texture list starts empty
    // and is filled in the loop below.
    json references = {{"m_SubstancePackage", "@" + packageName},
                       {"m_Width", std::clamp(logWidth, 0, 12)},
                       {"m_Height", std::clamp(logHeight, 0, 12)},
                       {"m_Textures", json::array()}};
    for (size_t t = 0; t < textures.size(); ++t)
    {
        // A texture is created, filled, added and destroyed before the next one begins, so at most
        // one is alive here.
        const DescribedTexture& described = textures[t];
        ProceduralTexture* texture = MakeLiveObject<ProceduralTexture>();
        if (!texture)
            return SubstanceFail(error, "no ProceduralTexture class in this program"), nullptr;
        texture->SetName(described.name.c_str());
        // The package UID in the high half, as links find the output by it; the linked UID below starts equal.
        texture->SetSubstanceTextureUID(UInt64(described.uid) << 32 | described.uid);
        texture->SetFormat(int(described.format));
        if (bake)
        {
            // Must follow SetFormat and come before GetTextureFormat is read for the baked
            // parameters two lines below.
            texture->DeriveTextureFormat();
            texture->GetBakedData().assign(baked[t].bytes.begin(), baked[t].bytes.end());
            texture->GetBakedParameters() = {baked[t].width, baked[t].height, baked[t].levels, texture->GetTextureFormat()};
        }
        BuilderObject* made = builder.AddLiveObject(file, described.name, *texture);
        DestroyOneObject(texture);
        // Sets the link back to the material by name. The test of `made` comes first because
        // SetFields takes the object by reference.
        if (!made || !builder.SetFields(*made, {{"m_SubstanceMaterial", "@" + name}, {"Type", described.type}}))
            return SubstanceFail(error, builder.GetErrorText()), nullptr;
        references["m_Textures"].push_back("@" + described.name);
    }
    // `object` was returned before the textures were added, so this relies on the builder keeping
    // its objects at a fixed address as it grows.
    if (!builder.SetFields(*object, references))
        return SubstanceFail(error, builder.GetErrorText()), nullptr;
    return object;
}
} // namespace

// Appends to `package`, so the caller passes an empty one. On failure it may hold a part of the
// graphs and must not be used.
bool ParseSubstanceDescription(const json& description, substance::Package& package, std::string* error)
{
    if (!description.is_object() || !SubstanceOnlyKeys(description, {"graphs"}, "\"substance\"", error))
        return description.is_object() ? false : SubstanceFail(error, "\"substance\" is an object");
    if (!description.contains("graphs") || !description["graphs"].is_array() || description["graphs"].empty())
        return SubstanceFail(error, "\"substance\": \"graphs\" is a non-empty array of graphs");
    for (const json& entry : description["graphs"])
    {
        package.graphs.emplace_back();
        // Parsed in place at the end of the list; the reference stays valid because ParseGraph
        // does not add graphs.
        if (!ParseGraph(entry, package.graphs.back(), error))
            return false;
    }
    // The engine's own checks, then its reader on what its writer wrote.
    std::string reason;
    if (!substance::ValidatePackage(package, false, &reason))
        return SubstanceFail(error, "\"substance\": " + reason);
    const std::vector<uint8_t> bytes = substance::WritePackage(package);
    // The result is thrown away and only the reader's verdict counts. A package the reader refuses
    // is thus reported with its description and not later, when a material asks for it.
    substance::Package read;
    if (!substance::ReadPackage(bytes.data(), bytes.size(), read, &reason))
        return SubstanceFail(error, "\"substance\": " + reason);
    return true;
}

// Stores the package as bytes in a live archive and lets the builder take the object over.
// DescribedPackage later finds those bytes under this name, which is how a material reaches its
// graphs.
BuilderObject* AddDescribedSubstanceArchive(DataBuilder& builder, const std::string& file, const std::string& name,
                                            const json& description, std::string* error)
{
    substance::Package package;
    if (!ParseSubstanceDescription(description, package, error))
        return nullptr;
    auto* archive = static_cast<SubstanceArchive*>(
        Object::CreateByClassID(ClassID(SubstanceArchive), 0, kMemBaseObject, kCreateObjectDefault));
    if (!archive)
        return SubstanceFail(error, "no SubstanceArchive class in this program"), nullptr;
    archive->Reset();
    archive->SetName(name.c_str());
    const std::vector<uint8_t> bytes = substance::WritePackage(package);
    // Replaces whatever the reset archive held with the written package, before AddLiveObject sees
    // it.
    archive->GetPackageDataForWriting().assign(bytes.data(), bytes.data() + bytes.size());
    BuilderObject* object = builder.AddLiveObject(file, name, *archive);
    // A failure does not return at once, because the live archive must still be destroyed. The
    // null `object` then reaches the caller as the result.
    if (!object)
        SubstanceFail(error, builder.GetErrorText());
    DestroyOneObject(archive);
    return object;
}

// Starts from the hooks already installed, changes two and stores the set again, so other modules'
// hooks survive. The describing hook is replaced outright, while the dump hook passes on classes
// it does not handle.
void InstallSubstanceDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeSubstance = [](DataBuilder& builder, const std::string& file, const std::string& name, int classID,
                                 const json& description, std::string* error) -> BuilderObject* {
        // The class ID picks the meaning of "substance": for a material it names a package and its
        // settings, for an archive it holds the graphs themselves.
        if (classID == ClassID(ProceduralMaterial))
            return AddDescribedProceduralMaterial(builder, file, name, description, error);
        if (classID == ClassID(SubstanceArchive))
            return AddDescribedSubstanceArchive(builder, file, name, description, error);
        SubstanceFail(error, "\"substance\" describes a SubstanceArchive or a ProceduralMaterial");
        return nullptr;
    };
    // Kept by value in the lambda, since the local `hooks` is gone by the time the dump runs. It
    // may be empty, which is why it is tested before the call.
    auto previous = hooks.describeDumpedObject;
    hooks.describeDumpedObject = [previous](int classID, const TypeTree& tree, const SerializedValue& value) {
        std::string bytes;
        if (classID != ClassID(SubstanceArchive))
            return previous ? previous(classID, tree, value) : std::string();
        // An archive whose tree has no package field adds no text to the dump, unlike one whose
        // bytes cannot be read.
        if (!StoredPackage(tree, value, bytes))
            return std::string();
        substance::Package package;
        std::string reason;
        // A refused package becomes a line of the dump, so one damaged archive does not stop the
        // others from being printed.
        if (!substance::ReadPackage(bytes.data(), bytes.size(), package, &reason))
            return "package refused: " + reason + "\n";
        return substance::DescribePackage(package);
    };
    // Nothing takes effect until this call, as the changes above were made to a local copy.
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
