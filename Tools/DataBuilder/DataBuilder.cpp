/*
 * Builds a player's data folder from described files and objects. Each object is held as a type
 * tree plus an editable value, whether it came from a class's defaults, a layout, a live object or
 * finished bytes, and names in the value stay symbols until a file is built. BuildFile runs the
 * finishers, places the resource blobs, turns symbols into numbers, encodes and hands the result
 * to the asset file writer. WriteDataFolder compiles scripts first, because behaviours store their
 * scripts' fields, then writes everything into a staging folder and moves it into place. Problems
 * collect in one error list, which makes later builds refuse.
 */
#include "Tools/DataBuilder/DataBuilder.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"
#include "Runtime/PlatformServices/EngineRuntime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace databuilder
{
namespace
{
// The flags the player generates a class's tree with before comparing it with a stored one.
constexpr TransferInstructionFlags kTypeTreeFlags = kAssetFileRead | kTypeTreeForComparison;

// Indexed by image slot, so the order is part of the format: slot 1 of "level0" is written to
// "level0.res". WriteFile tries the same endings when it copies a finished file.
const char* const kResourceImageExtensions[kResourceImageSlotCount] = {"resG", "res", "resS"};

// The hooks live in a function-local static, which is constructed on first use. A hook installed
// while other static objects are still being initialised therefore finds it ready.
DataFolderHooks& Hooks()
{
    static DataFolderHooks hooks;
    return hooks;
}

// A path below the data folder: relative, not empty, no ".." part, so that a
// description never writes outside the folder it builds.
bool StaysInsideFolder(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return false;
    size_t start = 0;
    // The comparison is <= so that the empty part after a trailing slash is looked at too. For
    // "a/" the first part is "a" and start becomes 2, which equals the size; the second part is
    // empty and ends the path, so the path is refused because it names no file. An empty part in
    // the middle, as in "a//b", is let through.
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == ".." || (part.empty() && end == path.size()))
            return false;
        start = end + 1;
    }
    return true;
}

// Rounds up to the next multiple by integer division, so the alignment need not be a power of two:
// 13 at alignment 16 gives 28 / 16 * 16 = 16, and 16 stays 16. Alignments 0 and 1 return early,
// which also keeps the division away from zero.
size_t AlignBlobOffset(size_t value, size_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Format 3 stores type trees without meta flags, so its readers know of no
// padding: its objects are written without it.
void ClearMetaFlags(TypeTree& node)
{
    node.m_MetaFlag = 0;
    for (TypeTree& child : node.children)
        ClearMetaFlags(child);
}

// Searches the whole value depth first and stops at the first hit. BuildFile asks this to tell a
// streamed texture from an inline one, and to leave out the class check for data that lies partly
// in a resource image. References to objects do not count.
bool HasResourceSymbols(const SerializedValue& value)
{
    if (value.symbol.kind == ValueSymbol::kResourceArray || value.symbol.kind == ValueSymbol::kResourceOffset ||
        value.symbol.kind == ValueSymbol::kResourceSize)
        return true;
    for (const SerializedValue& item : value.items)
        if (HasResourceSymbols(item))
            return true;
    return false;
}

// The result of creating the parent folders is not looked at here: if they are missing, opening
// the stream fails and is reported as a write error with the path. An existing file is truncated.
bool WriteBytes(const std::string& path, const std::vector<UInt8>& bytes, std::string* error)
{
    std::error_code code;
    const fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), code);
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (stream)
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream)
    {
        if (error)
            *error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}
} // namespace

// Replaces the whole set. Code that adds one hook has to start from a copy of
// GetDataFolderHooks(), or the hooks set before it are lost.
void SetDataFolderHooks(const DataFolderHooks& hooks)
{
    Hooks() = hooks;
}

const DataFolderHooks& GetDataFolderHooks()
{
    return Hooks();
}

void StartEngineForDataBuilder()
{
    StartEngineRuntime();
    // Classes are registered once per process. Every DataBuilder runs this function from its
    // constructor, and a host program may have registered the classes already.
    if (ClassRegistry::GetRegisteredClassCount() == 0)
    {
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
    }
}

DataBuilder::DataBuilder()
{
    StartEngineForDataBuilder();
}

DataBuilder::~DataBuilder() = default;

// The result is false in every case, so a bool method can record and fail in one statement,
// "return Error(...)". Methods that return a pointer record the message first and then return
// null.
bool DataBuilder::Error(const std::string& message)
{
    m_Errors.push_back(message);
    return false;
}

std::string DataBuilder::GetErrorText() const
{
    std::string text;
    for (const std::string& error : m_Errors)
        text += error + "\n";
    return text;
}

// ---- Files

BuilderFile& DataBuilder::AddFile(const std::string& path, const AssetFileOptions& options)
{
    // A second description of a path is an error, but the caller still needs a reference, so it
    // gets the first file, with the first options. That file also goes on owning whatever was
    // added to it.
    if (BuilderFile* existing = FindFile(path))
    {
        Error("the file '" + path + "' is described twice");
        return *existing;
    }
    // Files are held by pointer, so references handed out earlier stay valid while the vector
    // grows.
    m_Files.push_back(std::make_unique<BuilderFile>());
    BuilderFile& file = *m_Files.back();
    file.path = path;
    // The name other files use to refer to this one starts out equal to its path. ResolveSymbols
    // reads externalName and not path, so the two may differ.
    file.externalName = path;
    file.options = options;
    return file;
}

BuilderFile& DataBuilder::AddFile(const std::string& path)
{
    return AddFile(path, AssetFileOptions());
}

BuilderFile* DataBuilder::FindFile(const std::string& path)
{
    for (const auto& file : m_Files)
        if (file->path == path)
            return file.get();
    return nullptr;
}

// Returns the one-based position in the file's list: the first external gives 1, the second 2.
// Zero means failure here, and in a reference it means the file itself. BuildFile registers this
// list ahead of the externals that references bring in, so the positions given here keep their
// meaning.
SInt32 DataBuilder::AddExternal(const std::string& file, const WrittenExternal& reference)
{
    BuilderFile* target = FindFile(file);
    if (target == nullptr)
    {
        Error("no file '" + file + "' is described");
        return 0;
    }
    target->externals.push_back(reference);
    return static_cast<SInt32>(target->externals.size());
}

bool DataBuilder::AddResourceBlob(const std::string& file, int slot, const std::string& name, std::vector<UInt8> bytes,
                                  UInt32 alignment)
{
    BuilderFile* target = FindFile(file);
    if (target == nullptr)
        return Error("no file '" + file + "' is described");
    if (slot < 0 || slot >= kResourceImageSlotCount)
        return Error("file '" + file + "': no resource image slot " + std::to_string(slot));
    // Blob names are unique across all slots of a file, not just within one, because symbols name
    // a blob without its slot and the lookup in ResolveSymbols takes the first match.
    for (const auto& blobs : target->resourceImages)
        for (const ResourceBlob& blob : blobs)
            if (blob.name == name)
                return Error("file '" + file + "': the resource blob '" + name + "' is described twice");
    ResourceBlob blob;
    blob.name = name;
    blob.bytes = std::move(bytes);
    // Zero counts as no alignment. The offset is not known yet; PlaceResourceBlobs sets it on each
    // build, once all blobs are there.
    blob.alignment = alignment == 0 ? 1 : alignment;
    target->resourceImages[slot].push_back(std::move(blob));
    return true;
}

// ---- Objects

BuilderObject* DataBuilder::NewObject(const std::string& file, const std::string& name, int classID)
{
    // Both refusals come before anything is changed, so a failed call uses up neither a path ID
    // nor the name. An empty name is allowed for any number of objects; these cannot be found by
    // name.
    BuilderFile* target = FindFile(file);
    if (target == nullptr)
    {
        Error("object '" + name + "': no file '" + file + "' is described");
        return nullptr;
    }
    if (!name.empty() && m_ObjectsByName.count(name) != 0)
    {
        Error("the object name '" + name + "' is used twice");
        return nullptr;
    }
    // Path IDs are given in order; one set by hand on the object added last is stepped over.
    if (!target->objects.empty())
        target->nextPathID = std::max(target->nextPathID, m_Objects[target->objects.back()]->pathID + 1);
    // With the counter at 3 and the last object's ID set by hand to 10, this object gets 11 and
    // the counter moves to 12. With the last ID set to 1 it gets 3. Just the last object is looked
    // at; an ID that still collides is reported by BuildFile.
    const SInt64 nextPathID = target->nextPathID++;

    m_Objects.push_back(std::make_unique<BuilderObject>());
    BuilderObject& object = *m_Objects.back();
    object.name = name;
    object.file = file;
    object.pathID = nextPathID;
    object.classID = classID;
    object.typeID = classID;
    // Files and the lookup maps keep indices into m_Objects, which stay right because objects are
    // appended at the end. The objects themselves are held by pointer, so a returned
    // BuilderObject* survives later additions.
    target->objects.push_back(m_Objects.size() - 1);
    if (!name.empty())
        m_ObjectsByName[name] = m_Objects.size() - 1;
    return &object;
}

BuilderObject* DataBuilder::FindObject(const std::string& name)
{
    auto found = m_ObjectsByName.find(name);
    return found == m_ObjectsByName.end() ? nullptr : m_Objects[found->second].get();
}

// Gets a class's defaults by asking its own code: a temporary instance is created and reset, its
// type tree generated and its data serialized, and those bytes are decoded back into an editable
// value. The given fields are then laid over the defaults, so a description names just what
// differs. An abstract class, or one without a factory, has to be described with a layout instead.
BuilderObject* DataBuilder::MakeFromClassCode(const std::string& file, const std::string& name, int classID,
                                              const json* fields)
{
    const ClassInfo* info = ClassRegistry::FindClassInfo(classID);
    const std::string className = info ? info->name.c_str() : std::to_string(classID);
    if (info == nullptr || info->factory == nullptr || info->isAbstract)
    {
        Error("object '" + name + "': the class '" + className + "' has no code in this data builder" +
              (info && info->isAbstract ? " (it is abstract)" : "") + "; describe its fields with a \"layout\"");
        return nullptr;
    }
    Object* instance = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (instance == nullptr)
    {
        Error("object '" + name + "': the class '" + className + "' could not be created");
        return nullptr;
    }
    // Brings the fields to their default values before they are serialized; the description is
    // later applied on top of exactly these.
    instance->Reset();
    TypeTree tree;
    GenerateTypeTree(*instance, tree, kTypeTreeFlags);
    dynamic_array<UInt8> defaults(kMemTempAlloc);
    WriteObjectToVector(defaults, *instance, kNoTransferInstructionFlags);
    // The tree and the bytes hold all that is needed, so the instance is destroyed here, ahead of
    // the steps that can return early.
    DestroyOneObject(instance);

    BuilderObject* object = NewObject(file, name, classID);
    if (object == nullptr)
        return nullptr;
    object->typeTree = std::move(tree);
    object->hasTypeTree = true;
    object->fromClassCode = true;
    ValueReader reader(defaults.data(), defaults.size(), 0, false);
    // Decoding has to succeed and also use up the buffer. Bytes left over mean the tree and the
    // class's write code disagree, and a value decoded from such a tree would be encoded wrongly
    // later.
    if (!DecodeValue(object->typeTree, reader, object->value) || reader.GetPosition() != defaults.size())
    {
        Error("object '" + name + "': the class '" + className +
              "' writes data that its own type tree does not describe: " + reader.GetError());
        return nullptr;
    }
    MarkLiveReferences(object->typeTree, object->value);
    // A behaviour's own script fields are not in the MonoBehaviour tree yet, because the script is
    // not compiled. The known fields are set now and the others wait for AddScriptFields.
    if (fields && classID == ClassID(MonoBehaviour))
    {
        json native = json::object();
        if (!SplitScriptFields(*object, *fields, native) || !SetFields(*object, native))
            return nullptr;
        return object;
    }
    if (fields && !SetFields(*object, *fields))
        return nullptr;
    return object;
}

// Sorts the described fields by whether the object's tree has a top-level child of that name. For
// {"m_Script": ..., "speed": 5} the first goes to native and "speed" is kept. An unknown name is
// no error at this point, since it may belong to the script; AddScriptFields decides later.
bool DataBuilder::SplitScriptFields(BuilderObject& object, const json& fields, json& native)
{
    if (!fields.is_object())
        return Error("object '" + object.name + "': \"fields\" is an object of field values");
    json scripted = json::object();
    for (auto field = fields.begin(); field != fields.end(); ++field)
    {
        if (object.typeTree.FindChild(field.key().c_str()))
            native[field.key()] = field.value();
        else
            scripted[field.key()] = field.value();
    }
    // The rest is kept as JSON text and parsed again in AddScriptFields. An empty string stands
    // for no waiting fields, so it is left untouched when there are none.
    if (!scripted.empty())
        object.pendingScriptFields = scripted.dump();
    return true;
}

namespace
{
// The builder name of the script a behaviour's "m_Script" refers to; empty when none.
std::string ReferencedScript(const BuilderObject& object)
{
    // The tree's children and the value's items run in parallel: item n is the value of child n.
    // The index therefore advances for every child, whatever its name.
    size_t index = 0;
    for (const TypeTree& child : object.typeTree.children)
    {
        if (std::strcmp(child.m_Name.c_str(), "m_Script") == 0)
        {
            if (index >= object.value.items.size())
                return std::string();
            const SerializedValue& reference = object.value.items[index];
            // The symbol can sit on the reference as a whole or on one of its parts, so both
            // places are looked at. A reference given as plain numbers carries no builder name and
            // yields an empty string.
            if (reference.symbol.kind == ValueSymbol::kObjectReference)
                return reference.symbol.name;
            for (const SerializedValue& part : reference.items)
                if (part.symbol.kind == ValueSymbol::kObjectReference)
                    return part.symbol.name;
            return std::string();
        }
        ++index;
    }
    return std::string();
}
} // namespace

// Appends the fields of each behaviour's script to its tree and value, then applies the fields
// SplitScriptFields put aside. The assemblies are read from the Managed folder below folder, so
// CompileScriptAssemblies has to run first. A failure is recorded and the loop goes on, so one
// call can report several scripts.
bool DataBuilder::AddScriptFields(const std::string& folder)
{
    struct Described
    {
        TypeTree fields;
        SerializedValue values;
        SInt32 typeID = 0;
    };
    // Keeps the layout and default values per script name, so behaviours that share a script ask
    // the hook once. A script that failed is not kept and is tried again for the next behaviour
    // using it.
    std::map<std::string, Described> described;
    std::vector<std::string> assemblyPaths;
    for (const ScriptAssemblyDescription& assembly : m_ScriptAssemblies)
        assemblyPaths.push_back(folder + "/Managed/" + assembly.name);

    bool ok = true;
    for (const auto& owned : m_Objects)
    {
        BuilderObject& object = *owned;
        // A layout or finished bytes already are the whole stored object.
        if (object.classID != ClassID(MonoBehaviour) || !object.fromClassCode || object.scriptFieldsAdded)
            continue;
        const std::string scriptName = ReferencedScript(object);
        const ScriptDescription* script = nullptr;
        // A described game script takes precedence over an engine script of the same name.
        if (auto game = m_ScriptsByName.find(scriptName); game != m_ScriptsByName.end())
            script = &game->second;
        else if (auto engine = m_EngineScripts.find(scriptName); engine != m_EngineScripts.end())
            script = &engine->second;
        const bool known = script != nullptr;
        // Without a script to read, a behaviour is still valid as long as it has no waiting
        // fields; it is stored with the native MonoBehaviour fields alone. Waiting fields make it
        // an error, since they would otherwise vanish silently.
        if (!known || !Hooks().describeScriptFields)
        {
            if (!object.pendingScriptFields.empty())
                ok = Error("object '" + object.name + "': " +
                           (!known
                                ? std::string("its fields name no field of MonoBehaviour, and its script is not one of "
                                              "the described scripts")
                                : std::string("this data builder cannot read script classes (no hook is installed)")));
            continue;
        }
        auto found = described.find(scriptName);
        if (found == described.end())
        {
            Described entry;
            std::vector<UInt8> bytes;
            std::string error;
            ScriptFieldsRequest request{assemblyPaths, script->assembly, script->nameSpace, script->className};
            if (!Hooks().describeScriptFields(request, entry.fields, bytes, &error))
            {
                ok = Error("script '" + scriptName + "': " + error);
                continue;
            }
            ValueReader reader(bytes.data(), bytes.size(), 0, false);
            if (!DecodeValue(entry.fields, reader, entry.values) || reader.GetPosition() != bytes.size())
            {
                ok = Error("script '" + scriptName + "': its fields write data their type tree does not describe: " +
                           reader.GetError());
                continue;
            }
            // Behaviours of one script share a layout; each script gets a type ID of its own.
            entry.typeID = -1 - static_cast<SInt32>(described.size());
            // The ID is taken from the map's size before the insertion, so the first script gets
            // -1 and the second -2. Being negative, these stay apart from the class IDs that a
            // lookup by name accepts.
            found = described.emplace(scriptName, std::move(entry)).first;
        }
        for (const TypeTree& field : found->second.fields.children)
        {
            TypeTree& added = object.typeTree.AddChild();
            added = field;
            // Set again after the assignment, so that the copied node points to this object's tree
            // and not to the shared description.
            added.parent = &object.typeTree;
        }
        // Appended in the same order as the tree's children above, since values and nodes are
        // matched by position alone.
        for (const SerializedValue& value : found->second.values.items)
            object.value.items.push_back(value);
        // Script fields are known from the compiled class; the engine's reader here has no instance to check them.
        object.fromClassCode = false;
        // Without this mark, writing a second data folder from the same builder would append the
        // script's fields once more.
        object.scriptFieldsAdded = true;
        // A type ID set by hand is kept. A script without fields leaves the MonoBehaviour layout
        // as it is, so its behaviours can go on sharing the class's own type tree.
        if (object.typeID == ClassID(MonoBehaviour) && !found->second.fields.children.empty())
            object.typeID = found->second.typeID;
        if (!object.pendingScriptFields.empty())
        {
            std::string error;
            const json fields = json::parse(object.pendingScriptFields);
            // Applied against the enlarged tree, so this has to come after both loops that append
            // the script's nodes and values.
            if (!ApplyJsonValue(object.typeTree, object.value, fields, object.name, m_BaseFolder, &error))
                ok = Error("object " + error);
        }
    }
    return ok;
}

// Finds the class by its name; a negative ID means there is none. The overload without fields
// passes an empty object, which leaves all defaults in place.
BuilderObject* DataBuilder::AddObject(const std::string& file, const std::string& name, const std::string& className,
                                      const json& fields)
{
    const int classID = ClassRegistry::FindClassID(className.c_str());
    if (classID < 0)
    {
        Error("object '" + name + "': no class is named '" + className + "'");
        return nullptr;
    }
    return MakeFromClassCode(file, name, classID, &fields);
}

BuilderObject* DataBuilder::AddObject(const std::string& file, const std::string& name, const std::string& className)
{
    return AddObject(file, name, className, json::object());
}

BuilderObject* DataBuilder::AddObject(const std::string& file, const std::string& name, int classID,
                                      const json& fields)
{
    return MakeFromClassCode(file, name, classID, &fields);
}

// Lays fields over the object's current value and can be called again after the object was added.
// An object given as bytes has no decoded value to change and is refused.
bool DataBuilder::SetFields(BuilderObject& object, const json& fields, bool recordsOntoElements)
{
    if (object.usesBytes)
        return Error("object '" + object.name + "' is given as bytes; it has no fields to set");
    if (!fields.is_object())
        return Error("object '" + object.name + "': \"fields\" is an object of field values");
    std::string error;
    if (!ApplyJsonValue(object.typeTree, object.value, fields, object.name, m_BaseFolder, &error, recordsOntoElements))
        return Error("object " + error);
    return true;
}

BuilderObject* DataBuilder::MakeFromLayout(const std::string& file, const std::string& name, int classID,
                                           const std::string& className, const json& layout)
{
    TypeTree tree;
    SerializedValue value;
    std::string error;
    // The layout is built before NewObject is called, so a faulty one leaves no half-made object
    // behind and does not take up the name.
    if (!BuildLayout(className, layout, m_BaseFolder, tree, value, &error))
    {
        Error("object '" + name + "': " + error);
        return nullptr;
    }
    BuilderObject* object = NewObject(file, name, classID);
    if (object == nullptr)
        return nullptr;
    object->typeTree = std::move(tree);
    object->hasTypeTree = true;
    object->value = std::move(value);
    // The object is not marked as coming from class code. AddScriptFields therefore leaves it
    // alone and BuildFile does not read it back through the class, whose fields may differ from
    // the layout.
    return object;
}

BuilderObject* DataBuilder::AddLayoutObject(const std::string& file, const std::string& name,
                                            const std::string& className, const json& layout)
{
    const int classID = ClassRegistry::FindClassID(className.c_str());
    if (classID < 0)
    {
        Error("object '" + name + "': no class is named '" + className + "' (give its class ID instead)");
        return nullptr;
    }
    return MakeFromLayout(file, name, classID, className, layout);
}

BuilderObject* DataBuilder::AddLayoutObject(const std::string& file, const std::string& name, int classID,
                                            const json& layout)
{
    const EngineString& registered = ClassRegistry::GetClassName(classID);
    // An ID the registry has no name for gets a made-up root type name: 9999 becomes "Class9999".
    const std::string className = registered.empty() ? "Class" + std::to_string(classID) : registered.c_str();
    return MakeFromLayout(file, name, classID, className, layout);
}

// Takes a snapshot of a live engine object through its own write code. Changes made to the object
// afterwards are not seen, and it is not destroyed here.
BuilderObject* DataBuilder::AddLiveObject(const std::string& file, const std::string& name, Object& live)
{
    TypeTree tree;
    GenerateTypeTree(live, tree, kTypeTreeFlags);
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    WriteObjectToVector(bytes, live, kNoTransferInstructionFlags);
    BuilderObject* object = NewObject(file, name, live.GetClassID());
    if (object == nullptr)
        return nullptr;
    object->typeTree = std::move(tree);
    object->hasTypeTree = true;
    object->fromClassCode = true;
    ValueReader reader(bytes.data(), bytes.size(), 0, false);
    if (!DecodeValue(object->typeTree, reader, object->value) || reader.GetPosition() != bytes.size())
    {
        Error("object '" + name + "': the class '" + live.GetClassName().c_str() +
              "' writes data that its own type tree does not describe: " + reader.GetError());
        return nullptr;
    }
    MarkLiveReferences(object->typeTree, object->value);
    // Lets references held by other live objects find this one by instance ID. They are resolved
    // when a file is built, so two live objects may refer to each other and be added in either
    // order. The last index is still this object's, as nothing was added since NewObject.
    m_ObjectsByInstanceID[live.GetInstanceID()] = m_Objects.size() - 1;
    return object;
}

// The bytes go into the file exactly as given: no symbols are resolved, no byte order is changed
// and nothing is read back, so they must already suit the file's options. The tree is copied when
// one is passed and otherwise the object has none.
BuilderObject* DataBuilder::AddBytesObject(const std::string& file, const std::string& name, int classID,
                                           std::vector<UInt8> bytes, const TypeTree* storedTree)
{
    BuilderObject* object = NewObject(file, name, classID);
    if (object == nullptr)
        return nullptr;
    object->usesBytes = true;
    object->bytes = std::move(bytes);
    if (storedTree)
    {
        object->typeTree = *storedTree;
        object->hasTypeTree = true;
    }
    return object;
}

// ---- Building

void DataBuilder::PlaceResourceBlobs(BuilderFile& file)
{
    // Every slot is an image of its own and starts at offset 0. A 10-byte blob followed by a
    // 20-byte blob of alignment 16 gives offsets 0 and 16, with the image ending at 36. Blobs keep
    // the order they were added in.
    for (auto& blobs : file.resourceImages)
    {
        size_t offset = 0;
        for (ResourceBlob& blob : blobs)
        {
            offset = AlignBlobOffset(offset, blob.alignment);
            blob.offset = static_cast<UInt32>(offset);
            offset += blob.bytes.size();
        }
    }
}

// Gives one external entry per path name: the first use registers it with the writer and later
// uses get the same ID. BuildFile fills the map with the described externals beforehand, so a
// reference to one of those reuses its entry.
SInt32 DataBuilder::ExternalFileID(const BuilderFile&, AssetFileWriter& writer, std::map<std::string, SInt32>& externalIDs,
                                   const std::string& pathName)
{
    auto found = externalIDs.find(pathName);
    if (found != externalIDs.end())
        return found->second;
    WrittenExternal reference;
    reference.pathName = pathName;
    const SInt32 fileID = writer.AddExternalReference(reference);
    externalIDs[pathName] = fileID;
    return fileID;
}

// Replaces symbols by the numbers of the file being written, walking tree and value together. It
// changes value in place, so the caller passes a copy. The where text grows on the way down, as in
// "Player.items[2]", to show in an error which field is meant.
bool DataBuilder::ResolveSymbols(const BuilderFile& file, AssetFileWriter& writer,
                                 std::map<std::string, SInt32>& externalIDs, const TypeTree& node,
                                 SerializedValue& value, const std::string& where)
{
    const ValueSymbol& symbol = value.symbol;
    auto setReference = [&](const BuilderObject& target) {
        // The limit is the signed 32-bit range, so 2147483647 is accepted and 2147483648 is
        // refused. This concerns objects that are referred to; one that nothing refers to may have
        // a larger ID.
        if (target.pathID < INT32_MIN || target.pathID > INT32_MAX)
            return Error(where + ": '" + target.name + "' has a path ID that a reference cannot hold");
        const BuilderFile* targetFile = FindFile(target.file);
        // File ID 0 means the same file. For another file its externalName is entered as an
        // external. NewObject takes objects into described files alone, so the lookup above finds
        // the target's file.
        const SInt32 fileID =
            target.file == file.path ? 0 : ExternalFileID(file, writer, externalIDs, targetFile->externalName);
        value.items[0] = SerializedValue::Integer(fileID);
        value.items[1] = SerializedValue::Integer(target.pathID);
        return true;
    };
    // Searches the slots of the file being built and no other, so a blob has to be added to the
    // same file as the object that uses it.
    auto findBlob = [&](const std::string& name) -> const ResourceBlob* {
        for (const auto& blobs : file.resourceImages)
            for (const ResourceBlob& blob : blobs)
                if (blob.name == name)
                    return &blob;
        Error(where + ": the file '" + file.path + "' has no resource blob '" + name + "'");
        return nullptr;
    };

    switch (symbol.kind)
    {
    case ValueSymbol::kNone:
        break;
    case ValueSymbol::kObjectReference:
    {
        const BuilderObject* target = FindObject(symbol.name);
        if (target == nullptr)
            return Error(where + ": no object is named '" + symbol.name + "'");
        if (!setReference(*target))
            return false;
        break;
    }
    // A live reference holds an instance ID, which means nothing in a stored file. The object
    // behind it has to have been added with AddLiveObject, or the build fails here.
    case ValueSymbol::kLiveReference:
    {
        auto found = m_ObjectsByInstanceID.find(static_cast<int>(symbol.number));
        if (found == m_ObjectsByInstanceID.end())
            return Error(where + ": references the object " + std::to_string(symbol.number) +
                         ", which is not part of the description");
        if (!setReference(*m_Objects[found->second]))
            return false;
        break;
    }
    case ValueSymbol::kExternalObject:
        // The described path name and number are written as they stand; that the object exists in
        // the other file is not checked.
        value.items[0] = SerializedValue::Integer(ExternalFileID(file, writer, externalIDs, symbol.name));
        value.items[1] = SerializedValue::Integer(symbol.number);
        break;
    case ValueSymbol::kResourceOffset:
    case ValueSymbol::kResourceSize:
    {
        const ResourceBlob* blob = findBlob(symbol.name);
        if (blob == nullptr)
            return false;
        // The symbol is a reference into value, so it must not be used after this assignment has
        // replaced the value. The whole node becomes one integer, which is why the walk ends here.
        value = SerializedValue::Integer(symbol.kind == ValueSymbol::kResourceOffset ? blob->offset
                                                                                     : static_cast<int64_t>(blob->bytes.size()));
        return true;
    }
    case ValueSymbol::kResourceArray:
    {
        const ResourceBlob* blob = findBlob(symbol.name);
        if (blob == nullptr)
            return false;
        const TypeTree* element = GetArrayElement(node);
        // The element count is worked out from the blob's size, which needs elements of one known,
        // positive stored size; an array of strings, for example, has none.
        if (element == nullptr || !element->HasFixedStoredSize() || element->m_ByteSize <= 0)
            return Error(where + ": only arrays of fixed-size elements can lie in a resource image");
        if (blob->bytes.size() % static_cast<size_t>(element->m_ByteSize) != 0)
            return Error(where + ": the blob '" + symbol.name + "' is not a whole number of " +
                         std::to_string(element->m_ByteSize) + "-byte elements");
        // The symbol stays in place and receives its count and offset, as the elements themselves
        // lie in the image. A 64-byte blob of 4-byte elements counts 16; one of 66 bytes is
        // refused above.
        value.symbol.resolvedCount = static_cast<UInt32>(blob->bytes.size() / static_cast<size_t>(element->m_ByteSize));
        value.symbol.resolvedOffset = blob->offset;
        return true;
    }
    }

    if (IsArrayNode(node))
    {
        const TypeTree* element = GetArrayElement(node);
        if (element == nullptr)
            return true;
        bool ok = true;
        // The recursive call stands before "&& ok" so that it runs even after a failure, and all
        // unresolved names of an object are reported together. The loop over struct members below
        // does the same.
        for (size_t i = 0; i < value.items.size(); ++i)
            ok = ResolveSymbols(file, writer, externalIDs, *element, value.items[i],
                                where + "[" + std::to_string(i) + "]") && ok;
        return ok;
    }
    bool ok = true;
    size_t index = 0;
    for (const TypeTree& child : node.children)
    {
        // A value may have fewer items than its node has children; those children have nothing to
        // resolve.
        if (index < value.items.size())
            ok = ResolveSymbols(file, writer, externalIDs, child, value.items[index], where + "." + child.m_Name.c_str()) && ok;
        ++index;
    }
    return ok;
}

namespace
{
// Reads bytes with the class's own transfer code and returns where the reader stopped. kSwap picks
// the swapped reader at compile time, for files in big-endian order. The bounds flag is taken
// before the cache is finished.
template <bool kSwap>
size_t ReadWithClassCode(Object& instance, const std::vector<UInt8>& bytes, bool& outOfBounds)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<kSwap> read(kReadWriteFromSerializedFile | kAssetFileRead);
    read.GetCache().Open(&memory, 0, bytes.size());
    if constexpr (kSwap)
        instance.TransferWithStreamedBinaryReadSwapped(read);
    else
        instance.TransferWithStreamedBinaryRead(read);
    outOfBounds = read.GetCache().IsOutOfBounds();
    return read.GetCache().Finish();
}
} // namespace

// Reads the encoded bytes back into a fresh instance to find a description that does not fit the
// class. Reading past the end means fields are missing, and stopping early, say at 44 of 48 bytes,
// means there are too many. When no instance can be created there is nothing to compare with, and
// the check passes.
bool DataBuilder::CheckAgainstClassCode(const BuilderObject& object, const std::vector<UInt8>& bytes, bool bigEndian)
{
    Object* instance = Object::CreateByClassID(object.classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (instance == nullptr)
        return true;
    // References read as nothing here (no file is being loaded): only the layout is checked.
    bool outOfBounds = false;
    const size_t end = bigEndian ? ReadWithClassCode<true>(*instance, bytes, outOfBounds)
                                 : ReadWithClassCode<false>(*instance, bytes, outOfBounds);
    // Copied out while the instance still exists, because the error message below is made after it
    // is destroyed.
    const std::string className = instance->GetClassName().c_str();
    DestroyOneObject(instance);
    if (outOfBounds || end != bytes.size())
        return Error("object '" + object.name + "': the class '" + className + "' reads " + std::to_string(end) +
                     " of its " + std::to_string(bytes.size()) + " bytes; its fields do not match the class's code");
    return true;
}

// Gives the objects in the order they were added, or an empty list for a file that is not
// described.
std::vector<BuilderObject*> DataBuilder::GetFileObjects(const std::string& path)
{
    std::vector<BuilderObject*> objects;
    if (BuilderFile* file = FindFile(path))
        for (size_t index : file->objects)
            objects.push_back(m_Objects[index].get());
    return objects;
}

// Registers work to be done just before the file is built, when its other contents are known.
// Finishers of one file run in the order they were added, on every BuildFile call, so one must
// cope with running again if the file is built twice.
void DataBuilder::AddFileFinisher(const std::string& file, std::function<bool(DataBuilder&, std::string*)> finisher)
{
    m_FileFinishers.emplace_back(file, std::move(finisher));
}

bool DataBuilder::BuildFile(const std::string& path, std::vector<UInt8>& bytes, AssetFileLayout* layout)
{
    BuilderFile* file = FindFile(path);
    if (file == nullptr)
        return Error("no file '" + path + "' is described");
    if (HasErrors())
        return false;
    // Finishers receive the builder and may still add objects or blobs, so they run before offsets
    // are placed and before the file's objects are walked.
    for (const auto& [finished, finisher] : m_FileFinishers)
    {
        std::string error;
        if (finished == path && !finisher(*this, &error))
            return Error("file '" + path + "': " + error);
    }
    PlaceResourceBlobs(*file);

    AssetFileWriter writer(file->options);
    std::map<std::string, SInt32> externalIDs;
    for (const WrittenExternal& reference : file->externals)
    {
        const SInt32 fileID = writer.AddExternalReference(reference);
        // emplace keeps the first entry when two externals have the same path name, so references
        // by name go to the first one.
        externalIDs.emplace(reference.pathName, fileID);
    }

    const bool bigEndian = file->options.bigEndian;
    const bool treesWithoutMetaFlags =
        file->options.typeTrees && file->options.formatVersion == asset_file_format::kVersionTypeTreeNoIndex;
    std::map<SInt64, std::string> pathIDs;
    std::map<SInt32, const BuilderObject*> typeOwners;
    bool ok = true;
    for (size_t index : file->objects)
    {
        const BuilderObject& object = *m_Objects[index];
        const std::string label = object.name.empty() ? "an object of class " + std::to_string(object.classID) : "'" + object.name + "'";
        // The insertion doubles as the duplicate check: it fails when the ID is taken, and the map
        // still holds the label of the first owner for the message. The object is then skipped and
        // the loop goes on to find further errors.
        if (!pathIDs.emplace(object.pathID, label).second)
        {
            ok = Error("file '" + path + "': " + label + " and " + pathIDs[object.pathID] + " share the path ID " +
                       std::to_string(object.pathID));
            continue;
        }
        WrittenObject written;
        written.pathID = object.pathID;
        written.typeID = object.typeID;
        written.classID = static_cast<SInt16>(object.classID);
        written.removed = object.removed;
        if (object.usesBytes)
            written.bytes = object.bytes;
        TypeTree stripped;
        const TypeTree* tree = &object.typeTree;
        if (treesWithoutMetaFlags && object.hasTypeTree)
        {
            // The flags are cleared on a copy, so the object can still be built for another
            // format. Both the stored tree and the encoding below use this copy, which keeps them
            // in agreement about padding.
            stripped = object.typeTree;
            ClearMetaFlags(stripped);
            tree = &stripped;
        }
        if (!object.usesBytes && object.classID == ClassID(Texture2D) &&
            !file->resourceImages[kResourceImageSlotResS].empty() && !HasResourceSymbols(object.value))
        {
            // The player looks for every texture's pixels in the streamed image once the file has one.
            ok = Error("file '" + path + "': the texture " + label +
                       " keeps its pixels inline, but the file has a \"resS\" image, where the player reads the "
                       "pixels of every texture; make it \"streamed\"");
            continue;
        }
        if (!object.usesBytes)
        {
            // Resolved numbers belong to this file and this writer's external list. Working on a
            // copy leaves the symbols in the object for the next build.
            SerializedValue value = object.value;
            if (!ResolveSymbols(*file, writer, externalIDs, object.typeTree, value, object.name))
            {
                ok = false;
                continue;
            }
            // The class check that follows is left out when the flags were stripped, as those
            // bytes lack the padding, and when data lies in a resource image, as it is not in
            // these bytes.
            written.bytes = EncodeObject(*tree, value, bigEndian);
            // Read as the player reads the file, in its byte order.
            if (object.fromClassCode && tree == &object.typeTree && !HasResourceSymbols(object.value))
                ok = CheckAgainstClassCode(object, written.bytes, bigEndian) && ok;
        }
        // One tree is stored per type ID, that of the first object having it. Later objects with
        // the same ID are read through that tree, so their layouts must be equal; a differing one
        // would be misread and is refused.
        if (file->options.typeTrees && object.hasTypeTree)
        {
            auto owner = typeOwners.find(object.typeID);
            if (owner == typeOwners.end())
            {
                typeOwners.emplace(object.typeID, &object);
                writer.AddTypeTree(object.typeID, *tree);
            }
            else if (!IsTypeTreeEqual(owner->second->typeTree, object.typeTree))
            {
                ok = Error("file '" + path + "': " + label + " and '" + owner->second->name + "' have the type ID " +
                           std::to_string(object.typeID) + " but different layouts; give one of them another \"typeID\"");
            }
        }
        writer.AddObject(std::move(written));
    }
    // Errors of all objects have been gathered by now. On failure bytes is left as the caller
    // passed it.
    if (!ok)
        return false;
    bytes = writer.Write(layout);
    return true;
}

// Joins the blobs of each slot into one file beside the asset file. The offsets must have been
// placed already, so this runs after BuildFile. Slots without blobs produce no file.
bool DataBuilder::WriteResourceImages(BuilderFile& file, const std::string& outputPath)
{
    for (int slot = 0; slot < kResourceImageSlotCount; ++slot)
    {
        if (file.resourceImages[slot].empty())
            continue;
        std::vector<UInt8> image;
        for (const ResourceBlob& blob : file.resourceImages[slot])
        {
            // Fills the gap before the blob with zeros. Offsets rise and do not overlap, so this
            // does not cut anything off: after a 10-byte blob, an offset of 16 adds 6 zero bytes.
            image.resize(blob.offset, 0);
            image.insert(image.end(), blob.bytes.begin(), blob.bytes.end());
        }
        std::string error;
        if (!WriteBytes(outputPath + "." + kResourceImageExtensions[slot], image, &error))
            return Error(error);
    }
    return true;
}

bool DataBuilder::WriteFile(const std::string& path, const std::string& outputPath)
{
    // A file taken over from disk is copied together with its resource images and is not built, so
    // objects described for it play no part.
    if (const BuilderFile* file = FindFile(path); file && !file->copiedFrom.empty())
    {
        std::error_code code;
        fs::copy_file(file->copiedFrom, outputPath, fs::copy_options::overwrite_existing, code);
        if (code)
            return Error("file '" + path + "': cannot copy '" + file->copiedFrom + "': " + code.message());
        for (const char* extension : kResourceImageExtensions)
        {
            const std::string image = file->copiedFrom + "." + extension;
            if (fs::exists(image, code))
                fs::copy_file(image, outputPath + "." + extension, fs::copy_options::overwrite_existing, code);
            // A missing image is fine: exists clears the code when it knows that the file is not
            // there. An error here means the copy failed or the file's status could not be read.
            if (code)
                return Error("file '" + path + "': cannot copy '" + image + "': " + code.message());
        }
        return true;
    }
    std::vector<UInt8> bytes;
    if (!BuildFile(path, bytes))
        return false;
    std::string error;
    if (!WriteBytes(outputPath, bytes, &error))
        return Error(error);
    return WriteResourceImages(*FindFile(path), outputPath);
}

// Adds a file that is written byte for byte. Its path must be free among described and plain files
// alike.
bool DataBuilder::AddPlainFile(const std::string& path, std::vector<UInt8> bytes)
{
    if (!StaysInsideFolder(path))
        return Error("plain file '" + path + "': a file's path is relative to the data folder and stays inside it");
    if (FindFile(path) != nullptr || m_PlainFiles.count(path) != 0)
        return Error("plain file '" + path + "': the data folder already has a file at this path");
    m_PlainFiles[path] = std::move(bytes);
    return true;
}

bool DataBuilder::WriteDataFolder(const std::string& folder)
{
    if (HasErrors())
        return false;
    for (const auto& file : m_Files)
        if (!StaysInsideFolder(file->path))
            return Error("file '" + file->path + "': a file's path is relative to the data folder and stays inside it");

    // Everything is written into a fresh folder beside the target and moved into
    // place only when all of it succeeded, so a failed build leaves the folder
    // as it was.
    std::error_code code;
    // Normalised by text alone, so "out/./Data" becomes "out/Data". A bare name such as "Data" has
    // no parent, and the current folder is used below.
    const fs::path target = fs::path(folder).lexically_normal();
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::create_directories(parent, code);
    if (code)
        return Error("cannot create the data folder '" + folder + "': " + code.message());
    // For "out/Data" this gives "out/.Data.building-XXXXXX". The folder lies next to the target
    // because a rename cannot cross file systems. mkdtemp writes the final name over the X's,
    // which is why it is given the string's own buffer.
    std::string pattern = (parent / (std::string(".") + target.filename().string() + ".building-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return Error("cannot create a folder beside '" + folder + "': " + std::strerror(errno));
    const fs::path staging = pattern;

    const bool built = WriteDataFolderContents(staging.string());
    const bool placed = built && MoveIntoPlace(staging.string(), target.string());
    // Runs after success and failure alike. If the folder was renamed as a whole there is nothing
    // left to remove, and the outcome of this cleanup does not change the result.
    fs::remove_all(staging, code);
    return placed;
}

bool DataBuilder::MoveIntoPlace(const std::string& stagingFolder, const std::string& targetFolder)
{
    const fs::path staging(stagingFolder);
    const fs::path target(targetFolder);
    std::error_code code;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // something standing there. With nothing in the way, one rename moves the whole folder.
    if (!fs::exists(fs::symlink_status(target, code)))
    {
        fs::rename(staging, target, code);
        if (code)
            return Error("cannot move the built data folder to '" + target.string() + "': " + code.message());
        return true;
    }
    // The folder exists and may hold things of its own (a log, saved files):
    // each built entry replaces its namesake, the rest stays.
    for (const fs::directory_entry& entry : fs::directory_iterator(staging, code))
    {
        const fs::path destination = target / entry.path().filename();
        std::error_code ignored;
        // A rename can replace a file but not a folder with contents, so an old folder is removed
        // first, along with anything of its own inside it. A link to a folder is not a folder
        // here: the link gets replaced and what it points to stays.
        if (fs::is_directory(fs::symlink_status(destination, ignored)))
            fs::remove_all(destination, ignored);
        fs::rename(entry.path(), destination, code);
        if (code)
            return Error("cannot move '" + entry.path().filename().string() + "' into '" + target.string() +
                         "': " + code.message());
    }
    // If the staging folder cannot be opened, the loop has no entries and the error shows up here.
    if (code)
        return Error("cannot read the built data folder: " + code.message());
    return true;
}

// Fills folder, which is the staging folder. The order matters: compiled scripts give the
// behaviours their fields, and these must be in place before any file is encoded. The hooks at the
// end receive a folder that already holds the files.
bool DataBuilder::WriteDataFolderContents(const std::string& folder)
{
    std::error_code code;
    // Script components store their scripts' fields: the scripts are compiled first.
    if (!CompileScriptAssemblies(folder) || !AddScriptFields(folder) || !HashBundleScripts(folder))
        return false;
    // From here a failure does not end the loops. BuildFile refuses once an error is recorded,
    // though, so described files after a failing one add no messages of their own.
    bool ok = true;
    for (const auto& file : m_Files)
    {
        // Packed files live only inside their bundle.
        if (IsBundledFile(file->path))
            continue;
        const fs::path output = fs::path(folder) / file->path;
        fs::create_directories(output.parent_path(), code);
        ok = WriteFile(file->path, output.string()) && ok;
    }
    for (const auto& [path, bytes] : m_PlainFiles)
    {
        // AddPlainFile checked this already, but AddFile does not look at plain files, so a file
        // described later can have taken the path.
        if (FindFile(path) != nullptr)
        {
            ok = Error("plain file '" + path + "': the data folder already has a file at this path");
            continue;
        }
        const fs::path output = fs::path(folder) / path;
        fs::create_directories(output.parent_path(), code);
        std::string error;
        if (!WriteBytes(output.string(), bytes, &error))
            ok = Error(error);
    }
    for (const AssetBundleDescription& bundle : m_AssetBundles)
    {
        std::vector<UInt8> bytes;
        const fs::path output = fs::path(folder) / bundle.path;
        fs::create_directories(output.parent_path(), code);
        if (!BuildAssetBundle(bundle.path, bytes))
        {
            ok = false;
            continue;
        }
        std::ofstream stream(output, std::ios::binary);
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!stream)
            ok = Error("cannot write the bundle '" + output.string() + "'");
    }
    // The assemblies and hooks are left out when anything above failed, since the staging folder
    // will be thrown away.
    if (!ok)
        return false;

    if (!m_ManagedAssemblies.empty())
    {
        fs::create_directories(folder + "/Managed", code);
        for (const std::string& assembly : m_ManagedAssemblies)
        {
            const fs::path source(assembly);
            // Just the file name is kept: "lib/Game.dll" goes to "Managed/Game.dll" and replaces a
            // file of that name already there.
            fs::copy_file(source, fs::path(folder) / "Managed" / source.filename(),
                          fs::copy_options::overwrite_existing, code);
            if (code)
                ok = Error("cannot copy the assembly '" + assembly + "' into Managed: " + code.message());
        }
    }
    std::string error;
    // Installing was asked for explicitly, so a missing hook is an error and not a silent
    // omission. The same holds for the Mono folder below.
    if (m_InstallEngineAssembly)
    {
        if (!Hooks().installEngineAssembly)
            ok = Error("this data builder cannot install the engine assembly (no hook is installed)");
        else if (!Hooks().installEngineAssembly(folder, &error))
            ok = Error("the engine assembly could not be installed: " + error);
    }
    if (m_BuildMonoFolder)
    {
        if (!Hooks().buildMonoFolder)
            ok = Error("this data builder cannot lay out the Mono folder (no hook is installed)");
        else if (!Hooks().buildMonoFolder(folder, &error))
            ok = Error("the Mono folder could not be laid out: " + error);
    }
    return ok;
}
namespace
{
// Reads the first count members of a struct by position, so the stored order has to be x, y, z
// and, for rotations, w. Nothing is written to out unless the member exists and has enough items.
bool TransformFloats(const BuilderObject& transform, const char* name, float* out, size_t count)
{
    const SerializedValue* value = FindMember(transform.typeTree, transform.value, name);
    if (value == nullptr || value->kind != SerializedValue::kStruct || value->items.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        const SerializedValue& item = value->items[i];
        // A number may be held as an integer, for instance where a description says 1 and not 1.0,
        // so both kinds are accepted.
        out[i] = item.kind == SerializedValue::kReal ? float(item.real) : float(item.integer);
    }
    return true;
}
} // namespace

// Multiplies local matrices from the transform up to its root, using described values and no live
// objects. A null transform, or one lacking a position, rotation or scale, gives false, and out is
// then not to be used.
bool DescribedWorldMatrix(DataBuilder& builder, const BuilderObject* transform, Matrix4x4f& out)
{
    if (transform == nullptr)
        return false;
    out.SetIdentity();
    for (int depth = 0; transform; ++depth)
    {
        float p[3], r[4], s[3];
        // The depth limit ends the walk when fathers form a circle. A chain of 256 transforms
        // still works and a longer one gives false.
        if (depth == 256 || !TransformFloats(*transform, "m_LocalPosition", p, 3) ||
            !TransformFloats(*transform, "m_LocalRotation", r, 4) || !TransformFloats(*transform, "m_LocalScale", s, 3))
            return false;
        Matrix4x4f local;
        local.SetTRS(Vector3f(p[0], p[1], p[2]), Quaternionf(r[0], r[1], r[2], r[3]), Vector3f(s[0], s[1], s[2]));
        // The father's matrix goes on the left, so it acts after the child's. A child at (1,0,0)
        // under a father at (0,2,0) with scale 2 and no rotation lands at (2,2,0).
        out = local * out;
        const std::string father = ReferencedObjectName(FindMember(transform->typeTree, transform->value, "m_Father"));
        // An empty name marks the root. A name that no object has also yields null and ends the
        // walk there.
        transform = father.empty() ? nullptr : builder.FindObject(father);
    }
    return true;
}
} // namespace databuilder
