#include "Tools/DataBuilder/Substance/SubstanceDescription.h"

#include "Platform/Substance/SubstancePackage.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <initializer_list>
#include <limits>

using nlohmann::json;

namespace databuilder
{
namespace
{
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
    return message.empty() || SubstanceFail(error, message);
}

bool Unsigned(const json& object, const char* key, uint32_t fallback, uint32_t& out, const std::string& what,
              std::string* error)
{
    out = fallback;
    if (!object.contains(key))
        return true;
    const json& value = object[key];
    if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
        value.get<int64_t>() > int64_t(std::numeric_limits<uint32_t>::max()))
        return SubstanceFail(error, what + ": \"" + key + "\" is a whole number from 0");
    out = uint32_t(value.get<int64_t>());
    return true;
}

bool Text(const json& object, const char* key, std::string& out, const std::string& what, std::string* error)
{
    if (!object.contains(key) || !object[key].is_string())
        return SubstanceFail(error, what + ": \"" + key + "\" (a string) is missing");
    out = object[key].get<std::string>();
    return true;
}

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
    std::string known;
    for (const char* name : names)
        known += std::string(known.empty() ? "" : ", ") + name;
    return SubstanceFail(error, what + ": \"kind\" is one of " + known);
}

bool ParseNode(const json& description, substance::Node& node, const std::string& what, std::string* error)
{
    if (!description.is_object() || !SubstanceOnlyKeys(description, {"kind", "sources", "parameters"}, what, error))
        return description.is_object() ? false : SubstanceFail(error, what + " is an object");
    if (!description.contains("kind") || !NodeKind(description["kind"], node.kind, what, error))
        return description.contains("kind") ? false : SubstanceFail(error, what + ": \"kind\" is missing");
    if (description.contains("sources"))
    {
        const json& sources = description["sources"];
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
    return Numbers(description, "parameters", node.parameters, substance::kNodeParameterCount, what, error);
}

bool ParseGraph(const json& description, substance::Graph& graph, std::string* error)
{
    if (!description.is_object() || !SubstanceOnlyKeys(description, {"prototype", "inputs", "outputs"}, "graph", error))
        return description.is_object() ? false : SubstanceFail(error, "\"graphs\" is an array of objects");
    if (!Text(description, "prototype", graph.prototype, "graph", error))
        return false;
    const std::string label = "graph '" + graph.prototype + "'";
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
            if (!Unsigned(entry, "uid", 0, output.uid, what, error) ||
                !Text(entry, "identifier", output.identifier, what, error) ||
                !Unsigned(entry, "format", substance::kOutputRGBA8, output.format, what, error) ||
                !Unsigned(entry, "mipCount", 0, output.mipCount, what, error))
                return false;
            if (!entry.contains("nodes") || !entry["nodes"].is_array())
                return SubstanceFail(error, what + " '" + output.identifier + "': \"nodes\" is an array of objects");
            for (const json& node : entry["nodes"])
            {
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
            const SerializedValue& array =
                field.kind == SerializedValue::kArray || field.items.empty() ? field : field.items[0];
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
} // namespace

bool ParseSubstanceDescription(const json& description, substance::Package& package, std::string* error)
{
    if (!description.is_object() || !SubstanceOnlyKeys(description, {"graphs"}, "\"substance\"", error))
        return description.is_object() ? false : SubstanceFail(error, "\"substance\" is an object");
    if (!description.contains("graphs") || !description["graphs"].is_array() || description["graphs"].empty())
        return SubstanceFail(error, "\"substance\": \"graphs\" is a non-empty array of graphs");
    for (const json& entry : description["graphs"])
    {
        package.graphs.emplace_back();
        if (!ParseGraph(entry, package.graphs.back(), error))
            return false;
    }
    // The engine's own checks, then its reader on what its writer wrote.
    std::string reason;
    if (!substance::ValidatePackage(package, false, &reason))
        return SubstanceFail(error, "\"substance\": " + reason);
    const std::vector<uint8_t> bytes = substance::WritePackage(package);
    substance::Package read;
    if (!substance::ReadPackage(bytes.data(), bytes.size(), read, &reason))
        return SubstanceFail(error, "\"substance\": " + reason);
    return true;
}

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
    archive->GetPackageDataForWriting().assign(bytes.data(), bytes.data() + bytes.size());
    BuilderObject* object = builder.AddLiveObject(file, name, *archive);
    if (!object)
        SubstanceFail(error, builder.GetErrorText());
    DestroyOneObject(archive);
    return object;
}

void InstallSubstanceDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeSubstance = AddDescribedSubstanceArchive;
    auto previous = hooks.describeDumpedObject;
    hooks.describeDumpedObject = [previous](int classID, const TypeTree& tree, const SerializedValue& value) {
        std::string bytes;
        if (classID != ClassID(SubstanceArchive))
            return previous ? previous(classID, tree, value) : std::string();
        if (!StoredPackage(tree, value, bytes))
            return std::string();
        substance::Package package;
        std::string reason;
        if (!substance::ReadPackage(bytes.data(), bytes.size(), package, &reason))
            return "package refused: " + reason + "\n";
        return substance::DescribePackage(package);
    };
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
