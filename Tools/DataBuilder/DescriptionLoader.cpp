// The JSON description of a data folder (README.md, "Descriptions"): files with
// their options, resource images and objects, and the Managed and Mono folders.

#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"
#include "Tools/DataBuilder/HierarchyOptimization.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <sstream>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Callers check is_object() first, because key() throws on the elements of an array. The keyword
// list is scanned for each key of the object, and unknown is written only on failure, with the
// first stray key met. A missing required key is not noticed here; callers test for those
// themselves.
bool HasOnlyKeys(const json& object, std::initializer_list<const char*> keys, std::string& unknown)
{
    for (auto entry = object.begin(); entry != object.end(); ++entry)
    {
        bool known = false;
        for (const char* key : keys)
            known = known || entry.key() == key;
        if (!known)
        {
            unknown = entry.key();
            return false;
        }
    }
    return true;
}

// Only a leading '/' makes a path absolute. With the base folder "game", "lib/A.dll" becomes
// "game/lib/A.dll" while "/lib/A.dll" stays as it is.
std::string ResolvePath(const std::string& baseFolder, const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return baseFolder.empty() ? path : baseFolder + "/" + path;
}

// Bytes in any of the forms a byte array takes as a field value.
bool ParseByteSpec(const json& spec, const std::string& baseFolder, const std::string& where, std::string& bytes,
                   std::string& error)
{
    // A small type tree of an array, with an int size and one-byte elements, is built so that
    // ApplyJsonValue does the parsing. Blobs, plain files and object bytes thus share the syntax
    // of byte array fields. The tree must keep this shape, with the size as first child and the
    // element as second.
    TypeTree byteArray;
    byteArray.m_IsArray = 1;
    TypeTree& size = byteArray.AddChild();
    size.m_Type = "int";
    size.m_ByteSize = 4;
    TypeTree& element = byteArray.AddChild();
    element.m_Type = "UInt8";
    element.m_ByteSize = 1;
    SerializedValue parsed;
    // where and baseFolder go along with the value, so callers hand the resulting error on without
    // adding their label a second time.
    if (!ApplyJsonValue(byteArray, parsed, spec, where, baseFolder, &error))
        return false;
    bytes = std::move(parsed.bytes);
    return true;
}

// This list must match the keys ParseOptions reads. A key missing here is refused as unknown
// before ParseOptions sees it, and a key found only here would be accepted and have no effect.
const char* const kOptionKeys[] = {"format", "byteOrder", "typeTrees", "engineVersion", "targetPlatform",
                                   "longPathIDs", "trailingString", "dataAlignment", "objectAlignment"};

// Used both for "defaults" and for the entries of "files", which mix options with keys of their
// own and so cannot be checked with HasOnlyKeys alone.
bool IsOptionKey(const std::string& key)
{
    for (const char* option : kOptionKeys)
        if (key == option)
            return true;
    return false;
}

// Reads the option keys of object over options; false with a message.
bool ParseOptions(const json& object, AssetFileOptions& options, std::string& error)
{
    // An absent key leaves the target alone, which is what lets a file's options lie over the
    // defaults. The contains test also has to come first because operator[] on a const object must
    // not be given a missing key.
    auto number = [&](const char* key, auto& target, int64_t minimum, int64_t maximum) {
        if (!object.contains(key))
            return true;
        int64_t value = 0;
        if (!GetJsonInteger(object[key], minimum, maximum, value))
        {
            error = std::string("\"") + key + "\" is a number from " + std::to_string(minimum) + " to " +
                    std::to_string(maximum) + ", not " + object[key].dump();
            return false;
        }
        // The target is a reference to one of several integer types, so decay_t strips the
        // reference to name the type for the cast. The limits passed by the caller must fit that
        // type, or the cast would change the value.
        target = static_cast<std::decay_t<decltype(target)>>(value);
        return true;
    };
    // The type is tested before get, which throws on a mismatch; the caller gets a message naming
    // the key instead. Numbers such as 0 and 1 are not taken for booleans.
    auto flag = [&](const char* key, bool& target) {
        if (!object.contains(key))
            return true;
        if (!object[key].is_boolean())
        {
            error = std::string("\"") + key + "\" is true or false";
            return false;
        }
        target = object[key].get<bool>();
        return true;
    };
    auto text = [&](const char* key, std::string& target) {
        if (!object.contains(key))
            return true;
        if (!object[key].is_string())
        {
            error = std::string("\"") + key + "\" is a string";
            return false;
        }
        target = object[key].get<std::string>();
        return true;
    };
    // The chain stops at the first bad key, so error describes that one. Options read before it
    // have already been written, and both callers give up the whole set on failure.
    if (!number("format", options.formatVersion, 0, UINT32_MAX) ||
        !flag("typeTrees", options.typeTrees) || !text("engineVersion", options.engineVersion) ||
        !number("targetPlatform", options.targetPlatform, INT32_MIN, INT32_MAX) ||
        !flag("longPathIDs", options.longPathIDs) || !text("trailingString", options.trailingString) ||
        !number("dataAlignment", options.dataAlignment, 0, kMaxDescribedAlignment) ||
        !number("objectAlignment", options.objectAlignment, 4, kMaxDescribedAlignment))
        return false;
    // Two words map onto one flag, so this key has its own check. Without it, bigEndian keeps the
    // value it came with.
    if (object.contains("byteOrder"))
    {
        const json& order = object["byteOrder"];
        if (!order.is_string() || (order != "little" && order != "big"))
        {
            error = "\"byteOrder\" is \"little\" or \"big\"";
            return false;
        }
        options.bigEndian = order == "big";
    }
    // This runs on the merged result, even when the object has no "format" key. The range check
    // above lets a number such as 12 through, so that it gets this message about the formats the
    // player reads.
    if (options.formatVersion == asset_file_format::kInvalidVersion ||
        options.formatVersion > asset_file_format::kCurrentVersion)
    {
        error = "the player reads formats 0 and 2 to 9, not " + std::to_string(options.formatVersion);
        return false;
    }
    // The range check already refuses 1 to 3 given in the description, but not 6, which fails here
    // because 6 % 4 is 2. Zero is tested by itself since 0 % 4 is 0; it can only come from the
    // options passed in, not from the key.
    if (options.objectAlignment == 0 || options.objectAlignment % 4 != 0)
    {
        error = "\"objectAlignment\" is a multiple of 4 (the engine pads fields from the start of the file)";
        return false;
    }
    return true;
}
} // namespace

// Accepts a class ID or a class name and fills in the other half. A negative result means no
// class. className may be set even then, so callers must look at the result first.
int DataBuilder::ResolveClassID(const json& classValue, std::string& className)
{
    if (classValue.is_number_integer())
    {
        int64_t number = 0;
        // A number is taken without asking whether the registry knows it, so className can come
        // back empty with a valid ID. A negative number ends as -1, like an unknown name.
        if (!GetJsonInteger(classValue, 0, INT32_MAX, number))
            return -1;
        const int classID = static_cast<int>(number);
        className = ClassRegistry::GetClassName(classID).c_str();
        return classID;
    }
    if (classValue.is_string())
    {
        className = classValue.get<std::string>();
        return ClassRegistry::FindClassID(className.c_str());
    }
    return -1;
}

// Makes one object in the file named by its path, then sets the IDs and the removed flag on it.
// The object comes from a tool, from raw bytes, from a layout or from the class's code, tried in
// that order. A failure after creation returns false but does not take the object out again.
bool DataBuilder::LoadObjectDescription(const std::string& file, const json& description)
{
    std::string unknown;
    // This comes before the name is read, because value() throws on anything but an object.
    if (!description.is_object())
        return Error("file '" + file + "': an object is described by a JSON object");
    const std::string name = description.value("name", std::string());
    // Starts the messages below, so that an error can be traced to its object even when that
    // object has no name.
    const std::string label = "object '" + (name.empty() ? std::string("(unnamed)") : name) + "' in '" + file + "'";
    if (description.contains("name") && !description["name"].is_string())
        return Error(label + ": \"name\" is a string");
    // The keys stand here, again in the message, and those made by a tool once more in the table
    // below. A new kind of object needs all three places.
    if (!HasOnlyKeys(description,
                     {"name", "class", "className", "typeID", "pathID", "removed", "fields", "layout", "bytes", "texture",
                      "sprite", "mesh", "font", "audio", "clip", "controller", "overrideController", "avatar",
                      "movie", "computeShader", "lightProbes", "occlusion", "navMesh", "substance", "terrain"},
                     unknown))
        return Error(label + ": no key '" + unknown +
                     "' (keys: name, class, className, typeID, pathID, removed, fields, layout, bytes, texture, sprite, mesh, font, "
                     "audio, clip, controller, overrideController, avatar, movie, computeShader, lightProbes, occlusion, "
                     "navMesh, substance, terrain)");
    // "class" is required even for objects made by a tool, though most of the tools are not told
    // the class ID.
    if (!description.contains("class"))
        return Error(label + ": \"class\" (a class name or ID) is missing");

    std::string className;
    const int classID = ResolveClassID(description["class"], className);
    if (classID < 0)
        return Error(label + ": no class is named " + description["class"].dump());
    // Replaces the name found from "class". It reaches the two uses of "layout" below; the tools
    // and the class code are not given it.
    if (description.contains("className"))
    {
        if (!description["className"].is_string())
            return Error(label + ": \"className\" is a string");
        className = description["className"].get<std::string>();
    }
    // An ID with no registered name still needs a name for its layout: class 1234 becomes
    // "Class1234".
    if (className.empty())
        className = "Class" + std::to_string(classID);

    BuilderObject* object = nullptr;
    // The kinds of object made by a tool of the program from a description of their own.
    struct MadeByTool
    {
        // The key in the object's description; the value under it is what describe receives as
        // made.
        const char* key;
        // Holds just the article, which the message about "bytes" and "layout" puts before the
        // quoted key, as in: an "avatar".
        const char* kind;  // "a texture", ...
        // The word that completes the message "needs the data builder program's ... tools".
        const char* tools;
        // Empty when the hook is not installed. The row stays in the table all the same, so the
        // key gets a message about the missing tools and is not passed over. On failure it returns
        // null and fills in error.
        std::function<BuilderObject*(const nlohmann::json& made, std::string* error)> describe;
    };
    // The tools are reached through hooks, so this loader works in a program that installs none or
    // only some of them.
    const DataFolderHooks& hooks = GetDataFolderHooks();
    // The lambdas capture the locals of this call by reference, so the table must not outlive it.
    // Each is wrapped in std::function explicitly, because a capturing lambda and nullptr have no
    // common type for the conditional operator.
    const MadeByTool tools[] = {
        {"texture", "a", "texture",
         hooks.describeTexture ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                     [&](const nlohmann::json& made, std::string* error) {
                                         // The hooks do not all take the same arguments. The class
                                         // ID goes to texture, occlusion and substance; the base
                                         // folder goes to texture, font, audio and computeShader.
                                         return hooks.describeTexture(*this, file, name, classID, made, m_BaseFolder, error);
                                     })
                               : nullptr},
        {"sprite", "a", "texture",
         hooks.describeSprite ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                    [&](const nlohmann::json& made, std::string* error) {
                                        return hooks.describeSprite(*this, file, name, made, error);
                                    })
                              : nullptr},
        {"lightProbes", "a", "lighting",
         hooks.describeLightProbes ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                         [&](const nlohmann::json& made, std::string* error) {
                                             return hooks.describeLightProbes(*this, file, name, made, error);
                                         })
                                   : nullptr},
        {"mesh", "a", "mesh",
         hooks.describeMesh ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                  [&](const nlohmann::json& made, std::string* error) {
                                      return hooks.describeMesh(*this, file, name, made, error);
                                  })
                            : nullptr},
        {"clip", "a", "clip",
         hooks.describeClip ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                  [&](const nlohmann::json& made, std::string* error) {
                                      return hooks.describeClip(*this, file, name, made, error);
                                  })
                            : nullptr},
        {"controller", "a", "animator",
         hooks.describeController ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                        [&](const nlohmann::json& made, std::string* error) {
                                            return hooks.describeController(*this, file, name, made, error);
                                        })
                                  : nullptr},
        {"overrideController", "an", "animator",
         hooks.describeOverrideController
             ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                   [&](const nlohmann::json& made, std::string* error) {
                       return hooks.describeOverrideController(*this, file, name, made, error);
                   })
             : nullptr},
        {"avatar", "an", "animator",
         hooks.describeAvatar ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                    [&](const nlohmann::json& made, std::string* error) {
                                        return hooks.describeAvatar(*this, file, name, made, error);
                                    })
                              : nullptr},
        {"font", "a", "font",
         hooks.describeFont ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                  [&](const nlohmann::json& made, std::string* error) {
                                      return hooks.describeFont(*this, file, name, made, m_BaseFolder, error);
                                  })
                            : nullptr},
        {"audio", "an", "audio",
         hooks.describeAudio ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                   [&](const nlohmann::json& made, std::string* error) {
                                       return hooks.describeAudio(*this, file, name, made, m_BaseFolder, error);
                                   })
                             : nullptr},
        {"computeShader", "a", "compute shader",
         hooks.describeComputeShader
             ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                   [&](const nlohmann::json& made, std::string* error) {
                       return hooks.describeComputeShader(*this, file, name, made, m_BaseFolder, error);
                   })
             : nullptr},
        {"occlusion", "an", "occlusion",
         hooks.describeOcclusion ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                       [&](const nlohmann::json& made, std::string* error) {
                                           return hooks.describeOcclusion(*this, file, name, classID, made, error);
                                       })
                                 : nullptr},
        {"navMesh", "a", "navigation",
         hooks.describeNavMesh ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                     [&](const nlohmann::json& made, std::string* error) {
                                         return hooks.describeNavMesh(*this, file, name, made, error);
                                     })
                               : nullptr},
        {"substance", "a", "procedural-texture",
         hooks.describeSubstance ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                       [&](const nlohmann::json& made, std::string* error) {
                                           return hooks.describeSubstance(*this, file, name, classID, made, error);
                                       })
                                 : nullptr},
        {"terrain", "a", "terrain",
         hooks.describeTerrain ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                     [&](const nlohmann::json& made, std::string* error) {
                                         return hooks.describeTerrain(*this, file, name, made, error);
                                     })
                               : nullptr},
        {"movie", "a", "movie",
         hooks.describeMovie ? std::function<BuilderObject*(const nlohmann::json&, std::string*)>(
                                   [&](const nlohmann::json& made, std::string* error) {
                                       return hooks.describeMovie(*this, file, name, made, error);
                                   })
                             : nullptr},
    };
    const MadeByTool* tool = nullptr;
    for (const MadeByTool& candidate : tools)
        if (description.contains(candidate.key))
            tool = &candidate;
    if (tool)
    {
        const std::string key = std::string("\"") + tool->key + "\"";
        // A tool decides the object's type and contents itself. The branches for these two keys
        // are not reached once a tool is chosen, so they are refused here instead of being dropped
        // silently.
        if (description.contains("bytes") || description.contains("layout"))
            return Error(label + ": " + tool->kind + " " + key + " is made from the class's code, without \"bytes\" or \"layout\"");
        // Tested before the call because calling an empty std::function throws.
        if (!tool->describe)
            return Error(label + ": " + key + " needs the data builder program's " + tool->tools + " tools");
        std::string error;
        object = tool->describe(description[tool->key], &error);
        if (object == nullptr)
            return Error(label + ": " + error);
        // The fields are set on the finished object, so they change single values of what the tool
        // made. Every other key of the tool's own description stays inside its value.
        if (description.contains("fields") && !SetFields(*object, description["fields"]))
            return false;
    }
    else if (description.contains("bytes"))
    {
        std::string bytes;
        std::string error;
        TypeTree stored;
        SerializedValue unused;
        // Beside "bytes", a layout only describes the type of the bytes; it does not produce any
        // values. BuildLayout also fills in a value, which is not used here.
        const bool withLayout = description.contains("layout");
        if (withLayout && !BuildLayout(className, description["layout"], m_BaseFolder, stored, unused, &error))
            return Error(label + ": " + error);
        // The bytes are the object's whole content, so there is nothing left for "fields" to set.
        if (description.contains("fields"))
            return Error(label + ": an object given as \"bytes\" has no \"fields\"");
        if (!ParseByteSpec(description["bytes"], m_BaseFolder, label + " bytes", bytes, error))
            return Error(error);
        // stored is local to this branch, so the pointer is good only during the call. Null tells
        // AddBytesObject that no layout was described.
        object = AddBytesObject(file, name, classID, std::vector<UInt8>(bytes.begin(), bytes.end()),
                                withLayout ? &stored : nullptr);
    }
    else if (description.contains("layout"))
    {
        // A null result skips the fields and is caught by the common test after the branches.
        object = MakeFromLayout(file, name, classID, className, description["layout"]);
        if (object && description.contains("fields") && !SetFields(*object, description["fields"]))
            return false;
    }
    else
    {
        // MakeFromClassCode gets a pointer to an object in either case. The empty one is static,
        // so its address stays good after this call.
        static const json kNoFields = json::object();
        object = MakeFromClassCode(file, name, classID, description.contains("fields") ? &description["fields"] : &kNoFields);
    }
    // Reached with null from the last three ways of making an object; the tool branch has already
    // reported its own failure.
    if (object == nullptr)
        return false;

    // This and the next two keys are applied last, so they replace whatever the object was given
    // when it was made. Without them those values stand.
    if (description.contains("pathID"))
    {
        int64_t pathID = 0;
        if (!GetJsonInteger(description["pathID"], INT64_MIN, INT64_MAX, pathID))
            return Error(label + ": \"pathID\" is a 64-bit integer, not " + description["pathID"].dump());
        object->pathID = pathID;
    }
    if (description.contains("typeID"))
    {
        int64_t typeID = 0;
        if (!GetJsonInteger(description["typeID"], INT32_MIN, INT32_MAX, typeID))
            return Error(label + ": \"typeID\" is a 32-bit integer, not " + description["typeID"].dump());
        object->typeID = static_cast<SInt32>(typeID);
    }
    if (description.contains("removed"))
    {
        if (!description["removed"].is_boolean())
            return Error(label + ": \"removed\" is true or false");
        // The field is a number, so the boolean is stored as 1 or 0.
        object->removed = description["removed"].get<bool>() ? 1 : 0;
    }
    return true;
}

// Adds one file with its externals and resource images, and its objects if the description still
// has them. LoadDescription takes "objects" out before calling this, so that all files are added
// before objects are read.
bool DataBuilder::LoadFileDescription(const json& description, const AssetFileOptions& defaults)
{
    if (!description.is_object() || !description.contains("path") || !description["path"].is_string())
        return Error("a file is described by an object with a \"path\"");
    const std::string path = description["path"].get<std::string>();
    const std::string label = "file '" + path + "'";
    for (auto entry = description.begin(); entry != description.end(); ++entry)
    {
        const std::string& key = entry.key();
        if (key != "path" && key != "externalName" && key != "externals" && key != "resourceImages" &&
            key != "objects" && !IsOptionKey(key))
            return Error(label + ": no key '" + key +
                         "' (keys: path, externalName, externals, resourceImages, objects, and the file options)");
    }
    // A copy, so that one file's options do not carry over to the next.
    AssetFileOptions options = defaults;
    std::string error;
    if (!ParseOptions(description, options, error))
        return Error(label + ": " + error);
    // The path, the keys and the options are checked before this line, so an error in them adds no
    // file. Errors found further down leave the file in place, perhaps with part of its contents,
    // and are told only by the result.
    BuilderFile& file = AddFile(path, options);
    if (description.contains("externalName"))
    {
        if (!description["externalName"].is_string())
            return Error(label + ": \"externalName\" is a string");
        file.externalName = description["externalName"].get<std::string>();
    }

    if (description.contains("externals"))
    {
        if (!description["externals"].is_array())
            return Error(label + ": \"externals\" is a list");
        // References are appended in the order of the list. Each is completed before it is pushed,
        // so a bad entry is not left half filled.
        for (const json& spec : description["externals"])
        {
            std::string unknown;
            if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string())
                return Error(label + ": an external reference needs a \"path\"");
            if (!HasOnlyKeys(spec, {"path", "guid", "type", "leadingString"}, unknown))
                return Error(label + ": an external reference has no key '" + unknown + "'");
            WrittenExternal reference;
            reference.pathName = spec["path"].get<std::string>();
            // StringToGUID does the check and the conversion at once, writing straight into the
            // reference. Without "guid", "type" or "leadingString", the reference keeps the values
            // WrittenExternal starts with.
            if (spec.contains("guid") && (!spec["guid"].is_string() || !StringToGUID(spec["guid"].get<std::string>().c_str(), reference.guid)))
                return Error(label + ": \"guid\" is 32 hex digits");
            if (spec.contains("type"))
            {
                int64_t type = 0;
                if (!GetJsonInteger(spec["type"], INT32_MIN, INT32_MAX, type))
                    return Error(label + ": the external reference's \"type\" is a 32-bit integer, not " +
                                 spec["type"].dump());
                reference.type = static_cast<SInt32>(type);
            }
            if (spec.contains("leadingString"))
            {
                if (!spec["leadingString"].is_string())
                    return Error(label + ": \"leadingString\" is a string");
                reference.leadingString = spec["leadingString"].get<std::string>();
            }
            file.externals.push_back(reference);
        }
    }

    if (description.contains("resourceImages"))
    {
        const json& images = description["resourceImages"];
        if (!images.is_object())
            return Error(label + ": \"resourceImages\" is an object with the keys \"resG\", \"res\" and \"resS\"");
        // The position in this array is the slot number passed to AddResourceBlob: "resG" is 0,
        // "res" is 1 and "resS" is 2. Every slot needs a name here, since an entry left out would
        // be a null pointer in the comparison below.
        const char* const slots[kResourceImageSlotCount] = {"resG", "res", "resS"};
        for (auto image = images.begin(); image != images.end(); ++image)
        {
            int slot = -1;
            for (int i = 0; i < kResourceImageSlotCount; ++i)
                if (image.key() == slots[i])
                    slot = i;
            // One message covers both an unknown image name and a value that is not a list.
            if (slot < 0 || !image.value().is_array())
                return Error(label + ": resource images are \"resG\", \"res\" and \"resS\", each a list of blobs");
            for (const json& blob : image.value())
            {
                std::string unknown;
                if (!blob.is_object() || !blob.contains("name") || !blob["name"].is_string() || !blob.contains("bytes"))
                    return Error(label + ": a resource blob has a \"name\" and \"bytes\"");
                if (!HasOnlyKeys(blob, {"name", "bytes", "align"}, unknown))
                    return Error(label + ": a resource blob has no key '" + unknown + "'");
                std::string bytes;
                const std::string name = blob["name"].get<std::string>();
                if (!ParseByteSpec(blob["bytes"], m_BaseFolder, label + " blob '" + name + "'", bytes, error))
                    return Error(error);
                // Used when the blob has no "align". A given 0 is accepted and passed on as it is.
                UInt32 alignment = 16;
                if (blob.contains("align"))
                {
                    int64_t align = 0;
                    if (!GetJsonInteger(blob["align"], 0, kMaxDescribedAlignment, align))
                        return Error(label + " blob '" + name + "': \"align\" is a number from 0 to " +
                                     std::to_string(kMaxDescribedAlignment) + ", not " + blob["align"].dump());
                    alignment = static_cast<UInt32>(align);
                }
                // The blob goes in by path and slot, not through the file reference held above.
                if (!AddResourceBlob(path, slot, name, std::vector<UInt8>(bytes.begin(), bytes.end()), alignment))
                    return false;
            }
        }
    }

    if (description.contains("objects"))
    {
        if (!description["objects"].is_array())
            return Error(label + ": \"objects\" is a list");
        bool ok = true;
        // The call stands before && ok on purpose: the other way round, the first bad object would
        // keep the rest from being read and their errors from being reported.
        for (const json& object : description["objects"])
            ok = LoadObjectDescription(path, object) && ok;
        return ok;
    }
    return true;
}

// Reads the whole description in a fixed order: built-in files, defaults, file headers, bundles,
// objects, then the remaining parts. A wrong shape at the top level mostly ends the load at once,
// while errors in single entries clear ok and let the loop go on, so one run can report several.
// On false the builder may hold part of the description.
bool DataBuilder::LoadDescription(const json& description, const std::string& baseFolder)
{
    // Set before anything else, since the steps below resolve their paths against it. An empty
    // folder becomes ".", so "a.bin" is looked for as "./a.bin".
    m_BaseFolder = baseFolder.empty() ? "." : baseFolder;
    if (!description.is_object())
        return Error("a description is a JSON object");
    std::string unknown;
    // "comment" is accepted and otherwise ignored, as JSON has no comments of its own.
    if (!HasOnlyKeys(description,
                     {"comment", "defaults", "files", "bundles", "plainFiles", "managed", "mono", "scripts",
                      "shaders", "builtinResources"},
                     unknown))
        return Error("a description has no key '" + unknown +
                     "' (keys: defaults, files, bundles, plainFiles, managed, mono, scripts, shaders, "
                     "builtinResources, comment)");
    // These files are added before the described ones, so they are already there when the objects
    // are read.
    if (description.contains("builtinResources"))
    {
        if (!description["builtinResources"].is_boolean())
            return Error("\"builtinResources\" is true or false");
        if (description["builtinResources"].get<bool>())
            AddBuiltinResourceFiles(*this);
    }

    // Without a "defaults" key, files start from the values AssetFileOptions has by itself.
    AssetFileOptions defaults;
    if (description.contains("defaults"))
    {
        const json& spec = description["defaults"];
        std::string error;
        if (!spec.is_object())
            return Error("\"defaults\" is an object of file options");
        // ParseOptions looks up only the keys it knows and would pass over a misspelt one, so
        // stray keys are caught here.
        for (auto entry = spec.begin(); entry != spec.end(); ++entry)
            if (!IsOptionKey(entry.key()))
                return Error("\"defaults\" has no option '" + entry.key() + "'");
        if (!ParseOptions(spec, defaults, error))
            return Error("defaults: " + error);
    }

    bool ok = true;
    if (description.contains("files"))
    {
        if (!description["files"].is_array())
            return Error("\"files\" is a list");
        // Optimized characters are stripped of their bones before anything is made of them.
        json files = description["files"];
        // description is const, so the optimizer rewrites the copy. The loops below must read
        // files, because description["files"] still has the bones.
        std::string optimizeError;
        if (!OptimizeDescribedHierarchies(files, &optimizeError))
            return Error(optimizeError);
        // Every file exists before any object is read, so references may point forward.
        for (const json& file : files)
        {
            // Repeats the check in LoadFileDescription because erase with a key throws when the
            // value is not an object.
            if (file.is_object() && file.contains("path") && file["path"].is_string())
            {
                // The objects are erased from a copy; the loop further down reads them from files.
                // Erasing a key that is absent does nothing.
                json header = file;
                header.erase("objects");
                ok = LoadFileDescription(header, defaults) && ok;
            }
            else
            {
                ok = Error("a file is described by an object with a \"path\"");
            }
        }
        // A bundle's object takes path ID 1 of its first file, before the file's own objects.
        if (ok && description.contains("bundles"))
        {
            if (!description["bundles"].is_array())
                return Error("\"bundles\" is a list");
            // Every bundle is tried even after one fails, but no object of any file is read then.
            for (const json& bundle : description["bundles"])
                ok = LoadAssetBundleDescription(bundle) && ok;
        }
        for (const json& file : files)
        {
            // ok is tested anew for each file: all objects of one file are tried, and after a
            // failure among them the later files are skipped. Testing ok first also ensures that
            // file is an object with a string "path", since the first loop clears ok otherwise.
            if (!ok || !file.contains("objects"))
                continue;
            const std::string path = file["path"].get<std::string>();
            if (!file["objects"].is_array())
            {
                ok = Error("file '" + path + "': \"objects\" is a list");
                continue;
            }
            for (const json& object : file["objects"])
                ok = LoadObjectDescription(path, object) && ok;
        }
    }

    // Read even when the files above failed, so that mistakes in both parts show up in one run.
    if (description.contains("plainFiles"))
    {
        if (!description["plainFiles"].is_array())
            return Error("\"plainFiles\" is a list of {\"path\", \"bytes\"}");
        for (const json& plain : description["plainFiles"])
        {
            // is_object has to stand first, because HasOnlyKeys and contains are meant for
            // objects.
            if (!plain.is_object() || !HasOnlyKeys(plain, {"path", "bytes", "comment"}, unknown) ||
                !plain.contains("path") || !plain["path"].is_string() || !plain.contains("bytes"))
            {
                ok = Error("a plain file is {\"path\", \"bytes\"} (and an optional \"comment\")");
                continue;
            }
            const std::string path = plain["path"].get<std::string>();
            std::string bytes, error;
            if (!ParseByteSpec(plain["bytes"], m_BaseFolder, "plain file '" + path + "'", bytes, error))
            {
                ok = Error(error);
                continue;
            }
            // AddPlainFile is called before ok is looked at, so an earlier error does not keep
            // this file from being checked.
            ok = AddPlainFile(path, std::vector<UInt8>(bytes.begin(), bytes.end())) && ok;
        }
    }

    // This part only notes flags and paths in members; no assembly is opened here. A flag whose
    // key is absent keeps its present value.
    if (description.contains("managed"))
    {
        const json& managed = description["managed"];
        if (!managed.is_object() || !HasOnlyKeys(managed, {"engineAssembly", "assemblies"}, unknown))
            return Error("\"managed\" is an object with \"engineAssembly\" and \"assemblies\"");
        if (managed.contains("engineAssembly"))
        {
            if (!managed["engineAssembly"].is_boolean())
                return Error("\"engineAssembly\" is true or false");
            m_InstallEngineAssembly = managed["engineAssembly"].get<bool>();
        }
        if (managed.contains("assemblies"))
        {
            if (!managed["assemblies"].is_array())
                return Error("\"assemblies\" is a list of paths");
            for (const json& assembly : managed["assemblies"])
            {
                if (!assembly.is_string())
                    return Error("\"assemblies\" is a list of paths");
                // Paths are appended in list order, without a check for duplicates, after being
                // resolved against the base folder.
                m_ManagedAssemblies.push_back(ResolvePath(m_BaseFolder, assembly.get<std::string>()));
            }
        }
    }
    if (description.contains("mono"))
    {
        if (!description["mono"].is_boolean())
            return Error("\"mono\" is true or false");
        m_BuildMonoFolder = description["mono"].get<bool>();
    }
    // Scripts and shaders are loaded only when everything before them succeeded, the scripts
    // first.
    if (ok && description.contains("scripts"))
        ok = LoadScriptsDescription(description["scripts"]);
    // The mapper is added here only for a description without "shaders". When ok is already false,
    // neither branch runs.
    if (ok && description.contains("shaders"))
        ok = LoadShadersDescription(description["shaders"]);
    else if (ok)
        ok = AddBuiltinShaderMapper();
    return ok;
}

// Parses the text and loads it, turning the JSON library's exceptions into errors of the builder,
// so callers see false and a message. Other kinds of exception pass through.
bool DataBuilder::LoadDescriptionText(const std::string& text, const std::string& baseFolder)
{
    // The parser refuses a number no double holds (1e400) without saying where:
    // the keys it last passed, and the name of the object they belong to, do.
    std::vector<std::string> keys;
    // Resized together with keys, so one index serves both. Entry i belongs to the container at
    // nesting depth i, with the root object at 0.
    std::vector<std::string> names;
    std::string lastKey;
    // The parser gives the depth outside an object when it starts, but the depth inside it for its
    // keys and values. The root starts at depth 0 and its keys come at depth 1, hence the + 1 here
    // and the - 1 below.
    auto track = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event)
        {
        case json::parse_event_t::object_start:
            // Makes room for this level and drops deeper ones left from objects that have ended.
            // An array also counts as a level but stores no key, so its entry stays empty: in
            // {"files": [{"path": ...}]} "files" is entry 0 and "path" is entry 2.
            keys.resize(static_cast<size_t>(depth) + 1);
            names.resize(static_cast<size_t>(depth) + 1);
            break;
        case json::parse_event_t::key:
            // The depth test keeps the index inside the vector, whose size is set at object
            // starts.
            if (static_cast<size_t>(depth) <= keys.size() && depth > 0)
                keys[static_cast<size_t>(depth) - 1] = lastKey = parsed.get<std::string>();
            break;
        case json::parse_event_t::value:
            // lastKey is still "name" only for the value directly after that key. It is cleared at
            // array starts, so the strings of a list called "name" are not taken for the object's
            // name.
            if (lastKey == "name" && parsed.is_string() && depth > 0 && static_cast<size_t>(depth) <= names.size())
                names[static_cast<size_t>(depth) - 1] = parsed.get<std::string>();
            lastKey.clear();
            break;
        default:
            lastKey.clear();
            break;
        }
        // False would tell the parser to leave the value out of the result; the callback only
        // watches.
        return true;
    };
    // The keys are only wanted for an error: the plain parse is the quicker
    // (a tenth of a small game's build went into tracking them), and a text it
    // refuses is parsed again with them tracked.
    json description = json::parse(text, nullptr, false);
    try
    {
        // The first parse was told not to throw and marks a refused text as discarded. The second
        // throws on the same text, with keys and names filled up to the point of failure.
        if (description.is_discarded())
            description = json::parse(text, track);
    }
    catch (const json::exception& error)
    {
        std::string where;
        // Goes from the outermost level inwards and skips empty entries. A bad number in field
        // "m_X" of an object "Cube" gives: at "files" at "objects" in 'Cube' at "fields" at "m_X".
        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (!names[i].empty())
                where += " in '" + names[i] + "'";
            if (!keys[i].empty())
                where += " at \"" + keys[i] + "\"";
        }
        return Error(std::string("the description is not valid JSON") + where + ": " + error.what());
    }
    // A second try block, so that a failure while reading valid JSON is not reported as a syntax
    // error. What was added before the exception stays in the builder.
    try
    {
        return LoadDescription(description, baseFolder);
    }
    catch (const json::exception& error)
    {
        // Every value is checked before it is read; this is what a missed check costs.
        return Error(std::string("the description could not be read: ") + error.what());
    }
}

bool DataBuilder::LoadDescriptionFile(const std::string& path)
{
    // Binary mode hands the parser the bytes of the file without any newline translation.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return Error("cannot read the description '" + path + "'");
    std::ostringstream text;
    // An empty file yields an empty string, which the parser then refuses as invalid JSON.
    text << stream.rdbuf();
    // Relative paths in the description count from its own folder, not from the working directory:
    // "game/data.json" gives "game", and a bare "data.json" gives ".".
    const size_t slash = path.find_last_of('/');
    return LoadDescriptionText(text.str(), slash == std::string::npos ? "." : path.substr(0, slash));
}
} // namespace databuilder
