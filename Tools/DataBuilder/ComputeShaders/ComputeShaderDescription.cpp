/*
 * Turns a JSON description of a compute shader into an object of a builder file.
 * AddDescribedComputeShader reads kernels and constant buffers into plain records through the
 * small readers before it, fills a temporary ComputeShader with them, lets the engine check it and
 * hands it to the builder, which takes its data over as a value tree. The readers share one
 * convention: false means the reason has already been stored in error, so a caller just passes the
 * failure on. Reading stops at the first mistake, before an engine object has been created.
 */
#include "Tools/DataBuilder/ComputeShaders/ComputeShaderDescription.h"

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Returns false in any case, so a reader can store the reason and leave in one statement. With a
// null error the message is dropped.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& what, std::string* error)
{
    // An empty message means the keys are fine. A misspelt key is therefore reported instead of
    // being ignored.
    const std::string message = UnknownKeyMessage(object, keys, what);
    return message.empty() || Fail(error, message);
}

bool Int(const json& object, const char* key, int fallback, int& out, const std::string& what, std::string* error)
{
    // The fallback is stored first, so a missing key succeeds with it.
    out = fallback;
    if (!object.contains(key))
        return true;
    const json& value = object[key];
    // The range is tested on the 64-bit value, before it is narrowed: 3000000000 is above
    // 2147483647 and is refused instead of wrapping. A number written as 2.0 is refused as well,
    // because the parser holds it as floating point.
    if (!value.is_number_integer() || value.get<int64_t>() < std::numeric_limits<int>::min() ||
        value.get<int64_t>() > std::numeric_limits<int>::max())
        return Fail(error, what + ": \"" + key + "\" is a whole number");
    out = int(value.get<int64_t>());
    return true;
}

bool Name(const json& object, const std::string& what, FastPropertyName& out, std::string* error)
{
    // An empty name is refused just like a missing one.
    if (!object.contains("name") || !object["name"].is_string() || object["name"].get<std::string>().empty())
        return Fail(error, what + ": \"name\" (a string) is missing");
    out.Init(object["name"].get<std::string>().c_str());
    return true;
}

// A list of {"name", "bindPoint"} entries.
bool Resources(const json& kernel, const char* key, std::vector<ComputeShaderResource>& out, const std::string& what,
               std::string* error)
{
    // A missing list is no mistake; out stays as it was.
    if (!kernel.contains(key))
        return true;
    const std::string list = what + " \"" + key + "\"";
    if (!kernel[key].is_array())
        return Fail(error, list + " is an array of {\"name\", \"bindPoint\"}");
    for (const json& entry : kernel[key])
    {
        // The test for an object comes first, so OnlyKeys never sees anything else. When OnlyKeys
        // fails it has stored its own message, so the return below writes one only for an entry
        // that is no object.
        if (!entry.is_object() || !OnlyKeys(entry, {"name", "bindPoint"}, list, error))
            return entry.is_object() ? false : Fail(error, list + " is an array of {\"name\", \"bindPoint\"}");
        ComputeShaderResource resource;
        if (!Name(entry, list, resource.name, error) || !Int(entry, "bindPoint", 0, resource.bindPoint, list, error))
            return false;
        // Reached only when the whole entry was read. An entry without "bindPoint" is stored with
        // 0.
        out.push_back(resource);
    }
    return true;
}

// Fills kernel in place. After a failure it may be half filled, and the caller drops it.
bool Kernel(const json& description, const std::string& baseFolder, ComputeShaderKernel& kernel, std::string* error)
{
    const std::string what = "kernel";
    if (!description.is_object() ||
        !OnlyKeys(description, {"name", "source", "code", "cbs", "textures", "builtinSamplers", "inBuffers", "outBuffers"},
                  what, error))
        return description.is_object() ? false : Fail(error, "\"kernels\" is an array of objects");
    // The name is read first because the messages after it use it to say which kernel is meant.
    if (!Name(description, what, kernel.name, error))
        return false;
    const std::string label = "kernel '" + std::string(kernel.name.GetName()) + "'";
    for (const char* key : {"cbs", "textures", "inBuffers", "outBuffers"})
    {
        // Picks the kernel's list for the key. Whatever is not one of the first three ends up in
        // outBuffers, so another key in the loop above needs a branch of its own here.
        std::vector<ComputeShaderResource>& list = std::string(key) == "cbs"        ? kernel.cbs
                                                   : std::string(key) == "textures" ? kernel.textures
                                                   : std::string(key) == "inBuffers" ? kernel.inBuffers
                                                                                     : kernel.outBuffers;
        if (!Resources(description, key, list, label, error))
            return false;
    }
    if (description.contains("builtinSamplers"))
    {
        const std::string list = label + " \"builtinSamplers\"";
        if (!description["builtinSamplers"].is_array())
            return Fail(error, list + " is an array of {\"sampler\", \"bindPoint\"}");
        for (const json& entry : description["builtinSamplers"])
        {
            if (!entry.is_object() || !OnlyKeys(entry, {"sampler", "bindPoint"}, list, error))
                return entry.is_object() ? false : Fail(error, list + " is an array of {\"sampler\", \"bindPoint\"}");
            // Both numbers are optional and fall back to 0.
            ComputeShaderBuiltinSampler sampler;
            if (!Int(entry, "sampler", 0, sampler.sampler, list, error) ||
                !Int(entry, "bindPoint", 0, sampler.bindPoint, list, error))
                return false;
            kernel.builtinSamplers.push_back(sampler);
        }
    }
    std::string code;
    // Equal answers mean that both keys are there or neither is; one of them alone makes the two
    // sides differ and passes.
    if (description.contains("source") == description.contains("code"))
        return Fail(error, label + ": exactly one of \"source\" (a file) and \"code\" (the text) gives its code");
    if (description.contains("code"))
    {
        if (!description["code"].is_string())
            return Fail(error, label + ": \"code\" is a string");
        code = description["code"].get<std::string>();
    }
    else
    {
        if (!description["source"].is_string())
            return Fail(error, label + ": \"source\" is the path of a file");
        std::filesystem::path path = description["source"].get<std::string>();
        // An absolute path is used as it stands; joining applies to relative ones.
        if (path.is_relative())
            path = std::filesystem::path(baseFolder) / path;
        // Binary mode keeps the bytes exactly as they lie in the file, line ends included.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return Fail(error, label + ": cannot read '" + path.string() + "'");
        code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The length is that of the text, so no closing zero is stored. An empty file gives an empty
    // code list and is not refused here.
    kernel.code.assign(reinterpret_cast<const uint8_t*>(code.data()),
                       reinterpret_cast<const uint8_t*>(code.data()) + code.size());
    return true;
}

// Reads one buffer and its parameters, with the same convention as Kernel: on false, cb may be
// half filled.
bool ConstantBuffer(const json& description, ComputeShaderCB& cb, std::string* error)
{
    const std::string what = "constant buffer";
    if (!description.is_object() || !OnlyKeys(description, {"name", "byteSize", "params"}, what, error))
        return description.is_object() ? false : Fail(error, "\"constantBuffers\" is an array of objects");
    if (!Name(description, what, cb.name, error))
        return false;
    const std::string label = "constant buffer '" + std::string(cb.name.GetName()) + "'";
    if (!Int(description, "byteSize", 0, cb.byteSize, label, error))
        return false;
    // A buffer may be described by name and size alone; its parameter list is then empty.
    if (!description.contains("params"))
        return true;
    if (!description["params"].is_array())
        return Fail(error, label + ": \"params\" is an array of objects");
    for (const json& entry : description["params"])
    {
        const std::string param = label + " parameter";
        if (!entry.is_object() ||
            !OnlyKeys(entry, {"name", "offset", "type", "arraySize", "rowCount", "colCount"}, param, error))
            return entry.is_object() ? false : Fail(error, label + ": \"params\" is an array of objects");
        // Row and column counts fall back to 1 and the other numbers to 0. An entry with only the
        // name "_Scale" and offset 4 becomes a 1 by 1 parameter at offset 4, with type 0 and
        // arraySize 0.
        ComputeShaderParam value;
        if (!Name(entry, param, value.name, error) || !Int(entry, "offset", 0, value.offset, param, error) ||
            !Int(entry, "type", 0, value.type, param, error) ||
            !Int(entry, "arraySize", 0, value.arraySize, param, error) ||
            !Int(entry, "rowCount", 1, value.rowCount, param, error) ||
            !Int(entry, "colCount", 1, value.colCount, param, error))
            return false;
        cb.params.push_back(value);
    }
    return true;
}
} // namespace

BuilderObject* AddDescribedComputeShader(DataBuilder& builder, const std::string& file, const std::string& name,
                                         const json& description, const std::string& baseFolder, std::string* error)
{
    // Null stands for failure here. The comma operator runs Fail for its message and then yields
    // the null pointer.
    if (!description.is_object() || !OnlyKeys(description, {"kernels", "constantBuffers"}, "\"computeShader\"", error))
        return description.is_object() ? nullptr
                                        : (Fail(error, "\"computeShader\" is an object"), nullptr);
    std::vector<ComputeShaderKernel> kernels;
    std::vector<ComputeShaderCB> buffers;
    // Tested before the loops, because a range loop over a JSON object would walk its values as if
    // it were a list.
    for (const char* key : {"kernels", "constantBuffers"})
        if (description.contains(key) && !description[key].is_array())
            return Fail(error, std::string("\"") + key + "\" is an array"), nullptr;
    if (description.contains("kernels"))
        for (const json& entry : description["kernels"])
        {
            // The record is appended first and filled in its place. On failure the local lists are
            // dropped with everything read so far.
            kernels.emplace_back();
            if (!Kernel(entry, baseFolder, kernels.back(), error))
                return nullptr;
        }
    if (description.contains("constantBuffers"))
        for (const json& entry : description["constantBuffers"])
        {
            buffers.emplace_back();
            if (!ConstantBuffer(entry, buffers.back(), error))
                return nullptr;
        }

    auto* shader = static_cast<ComputeShader*>(
        Object::CreateByClassID(ClassID(ComputeShader), 0, kMemBaseObject, kCreateObjectDefault));
    if (!shader)
        return Fail(error, "no ComputeShader class in this program"), nullptr;
    shader->SetName(name.c_str());
    // Assigned as copies, so the local lists keep their sizes for the comparison after the check.
    shader->GetKernelsForWriting() = kernels;
    shader->GetConstantBuffersForWriting() = buffers;
    // The player's own check: a record it would refuse is not written.
    shader->FinishLoading(kDidLoadFromDisk);
    BuilderObject* object = nullptr;
    // A refusal by the check shows as a table whose size no longer matches what was read. Only
    // when both sizes match is the shader given to the builder.
    if (shader->GetKernels().size() != kernels.size() || shader->GetConstantBuffers().size() != buffers.size())
        Fail(error, "the compute shader does not fit the player's tables (at most 16 constant buffers of up to "
                    "65536 bytes, 16 entries in each binding list, offsets not negative)");
    else if (!(object = builder.AddLiveObject(file, name, *shader)))
        Fail(error, builder.GetErrorText());
    // Reached on success and on failure alike. AddLiveObject has written the shader's data into
    // the builder's own object, so the temporary one can go.
    DestroyOneObject(shader);
    return object;
}

void InstallComputeShaderDescriptions()
{
    // Starts from a copy of the hooks now set, because SetDataFolderHooks replaces the whole set
    // at once.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeComputeShader = AddDescribedComputeShader;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
