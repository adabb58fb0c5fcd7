#pragma once
// DataBuilder: makes a game's data folder (or single asset files) from a
// description: files, the objects in them with their field values, references
// between objects by name, resource images, and the "Managed" and "Mono"
// folders. README.md beside this file documents the JSON form; tests use the
// same model from C++:
//
//   databuilder::DataBuilder builder;
//   builder.AddFile("mainData");
//   builder.AddObject("mainData", "settings", "PlayerSettings", {{"companyName", "Acme"}});
//   builder.AddLayoutObject("mainData", "hero", "GameObject", R"([
//       {"name": "m_Name", "type": "string", "value": "Hero"},
//       {"name": "m_Target", "type": "PPtr<Transform>", "value": "@spot"}])"_json);
//   std::vector<UInt8> bytes;
//   if (!builder.BuildFile("mainData", bytes))
//       puts(builder.GetErrorText().c_str());
//
// An object of a class with code in this build is made from the class itself:
// its type tree comes from its transfer function, its defaults from a new
// object after Reset, and the given fields replace those defaults by name.
// Other classes (and stored layouts that differ from the code's) are
// described by a typed field list ("layout"). Finished bytes can be given too.
//
// Everything is written through type trees by the same rules as the engine's
// streamed writer, in the byte order of each file; objects made from class
// code are read back through the class's own streamed reader before they are
// accepted.
//
// Errors are collected (GetErrors) and make the build fail; nothing is
// written for a description with errors.

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tools/DataBuilder/AssetBundleDescription.h"
#include "Tools/DataBuilder/AssetFileWriter.h"
#include "Tools/DataBuilder/GameScripts.h"
#include "Tools/DataBuilder/GameShaders.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <nlohmann/json_fwd.hpp>

class Matrix4x4f;

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Object;

namespace databuilder
{
// A compiled script class whose serialized fields a behaviour stores.
struct ScriptFieldsRequest
{
    // Every compiled game assembly, in the scripting manager's order.
    std::vector<std::string> assemblyPaths;
    std::string assemblyName;
    std::string nameSpace;
    std::string className;
};

class DataBuilder;
struct BuilderObject;

// The parts of a data folder other tools lay out. The data builder program
// installs them; a description that asks for them fails when they are missing.
struct DataFolderHooks
{
    // Adds the object of a "texture" description (README.md, "Textures") of
    // the described class to the file and returns it; null with the reason in error.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name, int classID,
                                 const nlohmann::json& texture, const std::string& baseFolder, std::string* error)>
        describeTexture;
    // The same for a "mesh" description (README.md, "Meshes").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& mesh, std::string* error)>
        describeMesh;
    // The same for a "sprite" description (README.md, "Sprites").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& sprite, std::string* error)>
        describeSprite;
    // The same for a "lightProbes" description (README.md, "Light probes").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& probes, std::string* error)>
        describeLightProbes;
    // The same for a "clip" description (README.md, "Animation clips").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& clip, std::string* error)>
        describeClip;
    // The same for a "controller" and an "overrideController" description (README.md, "Animator controllers").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& controller, std::string* error)>
        describeController;
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& overrideController, std::string* error)>
        describeOverrideController;
    // The same for an "avatar" description (README.md, "Avatars"): built by the engine's avatar builder.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& avatar, std::string* error)>
        describeAvatar;
    // The same for an "audio" description (README.md, "Audio clips").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& audio, const std::string& baseFolder, std::string* error)>
        describeAudio;
    // The same for a "movie" description (README.md, "Movies").
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& movie, std::string* error)>
        describeMovie;
    // The same for a "navMesh" description (README.md, "Navigation meshes"):
    // a NavMesh baked from the geometry given.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& navMesh, std::string* error)>
        describeNavMesh;
    // The same for a "terrain" description (README.md, "Terrains"): a
    // TerrainData made through the terrain's own operations.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& terrain, std::string* error)>
        describeTerrain;
    // The same for a "computeShader" description (README.md, "Compute shaders"); kernel sources are
    // read relative to baseFolder.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& computeShader, const std::string& baseFolder,
                                 std::string* error)>
        describeComputeShader;
    // The same for a "font" description (README.md, "Fonts"); baseFolder is the description's.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name,
                                 const nlohmann::json& font, const std::string& baseFolder, std::string* error)>
        describeFont;
    // The same for an "occlusion" description (README.md, "Occlusion") on an
    // object of the described class (a SceneSettings); the bake itself waits
    // for the file's other objects (AddFileFinisher).
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name, int classID,
                                 const nlohmann::json& occlusion, std::string* error)>
        describeOcclusion;
    // The same for a "substance" description (README.md, "Procedural-texture archives"):
    // a SubstanceArchive holding the package of the described graphs, or a
    // ProceduralMaterial of such a package with its textures.
    std::function<BuilderObject*(DataBuilder& builder, const std::string& file, const std::string& name, int classID,
                                 const nlohmann::json& substance, std::string* error)>
        describeSubstance;
    // Lines the dump adds after an object's fields (empty: none), from its decoded value.
    std::function<std::string(int classID, const TypeTree& tree, const SerializedValue& value)> describeDumpedObject;
    // Adds the built-in font ("Arial.ttf": material, shader, font, texture) to the default resources file.
    std::function<void(DataBuilder& builder, const std::string& file)> addBuiltinFonts;
    // Adds the primitive meshes to the default resources file at their built-in IDs.
    std::function<void(DataBuilder& builder, const std::string& file)> addBuiltinMeshes;
    // Adds the built-in textures (the default spot cookie) to the default resources file.
    std::function<void(DataBuilder& builder, const std::string& file)> addBuiltinTextures;
    // Adds the built-in GUI skin (its script, the skin and its images) to the default resources file.
    std::function<void(DataBuilder& builder, const std::string& file)> addBuiltinSkin;
    // A folder holding both built-in resource files as this very program
    // writes them (BuiltinResourceFiles.h), or empty. With one, a description
    // that asks for them has their objects named for its references and the
    // files copied, instead of making them again.
    std::function<std::string()> builtinResourceCopies;
    // Builds <dataFolder>/Mono.
    std::function<bool(const std::string& dataFolder, std::string* error)> buildMonoFolder;
    // Puts the engine's managed assembly into <dataFolder>/Managed.
    std::function<bool(const std::string& dataFolder, std::string* error)> installEngineAssembly;
    // The engine's managed assembly that game scripts compile against.
    std::function<std::string()> engineAssemblyPath;
    // Compiles a game assembly (CompileScriptAssembly when not installed).
    std::function<bool(const ScriptAssemblyDescription& assembly, const std::string& outputPath,
                       const std::string& engineAssembly, std::string* error)>
        compileScriptAssembly;
    // The serialized fields of a compiled script class: a root whose children
    // are the fields' nodes, and a new instance's bytes for them (native order).
    std::function<bool(const ScriptFieldsRequest& request, TypeTree& fields, std::vector<UInt8>& bytes,
                       std::string* error)>
        describeScriptFields;
};
void SetDataFolderHooks(const DataFolderHooks& hooks);
const DataFolderHooks& GetDataFolderHooks();

// Starts the engine runtime and the class registry, once per process (the
// builder creates objects of registered classes).
void StartEngineForDataBuilder();

struct ResourceBlob
{
    std::string name;
    std::vector<UInt8> bytes;
    UInt32 alignment = 16;
    // Where it lies in its image; set when the file is built.
    UInt32 offset = 0;
};

struct BuilderObject
{
    std::string name;
    std::string file;
    SInt64 pathID = 0;
    int classID = 0;
    SInt32 typeID = 0;
    UInt16 removed = 0;
    // The layout the object is written with and, in typed files, stored with.
    bool hasTypeTree = false;
    TypeTree typeTree;
    SerializedValue value;
    // The tree is the class code's own: the bytes are checked against the code.
    bool fromClassCode = false;
    // Finished bytes in the file's byte order (no value).
    bool usesBytes = false;
    std::vector<UInt8> bytes;
    // A script component's field values (JSON text) that wait for its
    // compiled script class; its fields are added when the data folder is written.
    std::string pendingScriptFields;
    bool scriptFieldsAdded = false;
};

struct BuilderFile
{
    // Where it is written, relative to the data folder.
    std::string path;
    // What other files call it in their external references (the path unless set).
    std::string externalName;
    AssetFileOptions options;
    // References to other files, named before any the objects need.
    std::vector<WrittenExternal> externals;
    std::vector<ResourceBlob> resourceImages[kResourceImageSlotCount];
    std::vector<size_t> objects;
    // The path ID the next object gets unless it is given one.
    SInt64 nextPathID = 1;
    // A finished file (with its resource images beside it) written in its
    // place; its objects are only named, for other files' references.
    std::string copiedFrom;
};

class DataBuilder
{
public:
    DataBuilder();
    ~DataBuilder();
    DataBuilder(const DataBuilder&) = delete;
    DataBuilder& operator=(const DataBuilder&) = delete;

    // ---- Files.
    BuilderFile& AddFile(const std::string& path, const AssetFileOptions& options);
    BuilderFile& AddFile(const std::string& path);
    BuilderFile* FindFile(const std::string& path);
    // Appends a reference to another file (its file ID is its position from 1).
    SInt32 AddExternal(const std::string& file, const WrittenExternal& reference);
    // A blob in the resource image of the slot ("resG", "res", "resS"); objects name it.
    bool AddResourceBlob(const std::string& file, int slot, const std::string& name, std::vector<UInt8> bytes,
                         UInt32 alignment = 16);
    // A file the player reads as it is (a movie a game downloads from a file:// URL),
    // written by WriteDataFolder at path (relative to the data folder, inside it).
    bool AddPlainFile(const std::string& path, std::vector<UInt8> bytes);

    // ---- Objects (null after an error is recorded). Names are unique in the
    // whole description; an empty name makes an object nobody can reference.
    // A path ID of 0 takes the file's next free one.
    // From class code; fields is a JSON object of field values by name.
    BuilderObject* AddObject(const std::string& file, const std::string& name, const std::string& className,
                             const nlohmann::json& fields);
    BuilderObject* AddObject(const std::string& file, const std::string& name, const std::string& className);
    BuilderObject* AddObject(const std::string& file, const std::string& name, int classID,
                             const nlohmann::json& fields);
    // From a typed field list (JSON array of field descriptions).
    BuilderObject* AddLayoutObject(const std::string& file, const std::string& name, const std::string& className,
                                   const nlohmann::json& layout);
    BuilderObject* AddLayoutObject(const std::string& file, const std::string& name, int classID,
                                   const nlohmann::json& layout);
    // From a live object: its current state; references to other live objects
    // added to the builder become references to them.
    BuilderObject* AddLiveObject(const std::string& file, const std::string& name, Object& object);
    // Finished bytes (in the file's byte order), stored with storedTree in typed files when given.
    BuilderObject* AddBytesObject(const std::string& file, const std::string& name, int classID,
                                  std::vector<UInt8> bytes, const TypeTree* storedTree = nullptr);
    BuilderObject* FindObject(const std::string& name);
    // The file's objects in file order.
    std::vector<BuilderObject*> GetFileObjects(const std::string& file);
    // Work that needs every object of the file (a bake over the level's
    // objects): run each time the file is built, before its objects are
    // written; false fails the build with the reason in error.
    void AddFileFinisher(const std::string& file, std::function<bool(DataBuilder& builder, std::string* error)> finisher);
    // Replaces fields of an object made from code or a layout; see
    // ApplyJsonValue for recordsOntoElements.
    bool SetFields(BuilderObject& object, const nlohmann::json& fields, bool recordsOntoElements = false);

    // ---- Descriptions in JSON. Relative file names inside are taken from baseFolder.
    bool LoadDescription(const nlohmann::json& description, const std::string& baseFolder);
    bool LoadDescriptionText(const std::string& text, const std::string& baseFolder);
    bool LoadDescriptionFile(const std::string& path);

    // ---- Output.
    bool BuildFile(const std::string& file, std::vector<UInt8>& bytes, AssetFileLayout* layout = nullptr);
    // The file and its resource images, at outputPath.
    bool WriteFile(const std::string& file, const std::string& outputPath);
    // Every file, its resource images, and the Managed and Mono folders the
    // description asks for. Built beside the folder and moved into place only
    // when all of it succeeded; entries of an existing folder that the build
    // does not make are kept.
    bool WriteDataFolder(const std::string& folder);

    // Copied into <data folder>/Managed by WriteDataFolder.
    void AddManagedAssembly(const std::string& path) { m_ManagedAssemblies.push_back(path); }
    void SetInstallEngineAssembly(bool install) { m_InstallEngineAssembly = install; }
    void SetBuildMonoFolder(bool build) { m_BuildMonoFolder = build; }

    // ---- Game scripts (GameScripts.h): the scripting manager and the
    // MonoScripts now, the assemblies compiled by WriteDataFolder. Relative
    // source paths are taken from the description's folder.
    bool AddGameScripts(const GameScriptsDescription& scripts);
    // The JSON form (README.md, "scripts").
    bool LoadScriptsDescription(const nlohmann::json& scripts);
    // A MonoScript of a class of the engine's own assembly (a built-in
    // resource); behaviours referring to it store that class's fields.
    BuilderObject* AddEngineScript(const std::string& file, const std::string& name, const std::string& className,
                                   const std::string& nameSpace);

    // ---- Game shaders (GameShaders.h): Shader objects from shader texts and
    // the script mapper that names them.
    bool AddGameShaders(const GameShadersDescription& shaders);
    // The JSON form (README.md, "shaders").
    bool LoadShadersDescription(const nlohmann::json& shaders);
    // With the built-in resource files and a "mainData" but no script mapper
    // described, a script mapper listing the built-in shaders goes into
    // "mainData" (so that the default material finds "Diffuse").
    bool AddBuiltinShaderMapper();

    // ---- Asset bundles (AssetBundleDescription.h), written by WriteDataFolder.
    // Adds the AssetBundle object to the first file at once, so call it before
    // that file's own objects (it must get path ID 1 or 2).
    bool AddAssetBundle(const AssetBundleDescription& bundle);
    // The JSON form (README.md, "bundles").
    bool LoadAssetBundleDescription(const nlohmann::json& bundle);
    // The bundle file's bytes (its files built, its object filled in).
    bool BuildAssetBundle(const std::string& path, std::vector<UInt8>& bytes);

    const std::vector<std::string>& GetErrors() const { return m_Errors; }
    // Every error, one per line.
    std::string GetErrorText() const;
    bool HasErrors() const { return !m_Errors.empty(); }
    void ClearErrors() { m_Errors.clear(); }

private:
    BuilderObject* NewObject(const std::string& file, const std::string& name, int classID);
    BuilderObject* MakeFromClassCode(const std::string& file, const std::string& name, int classID,
                                     const nlohmann::json* fields);
    BuilderObject* MakeFromLayout(const std::string& file, const std::string& name, int classID,
                                  const std::string& className, const nlohmann::json& layout);
    bool WriteDataFolderContents(const std::string& folder);
    bool MoveIntoPlace(const std::string& stagingFolder, const std::string& targetFolder);
    bool LoadFileDescription(const nlohmann::json& description, const AssetFileOptions& defaults);
    bool LoadObjectDescription(const std::string& file, const nlohmann::json& description);
    bool ResolveSymbols(const BuilderFile& file, AssetFileWriter& writer, std::map<std::string, SInt32>& externalIDs,
                        const TypeTree& node, SerializedValue& value, const std::string& where);
    SInt32 ExternalFileID(const BuilderFile& file, AssetFileWriter& writer, std::map<std::string, SInt32>& externalIDs,
                          const std::string& pathName);
    bool CheckAgainstClassCode(const BuilderObject& object, const std::vector<UInt8>& bytes, bool bigEndian);
    void PlaceResourceBlobs(BuilderFile& file);
    bool WriteResourceImages(BuilderFile& file, const std::string& outputPath);
    int ResolveClassID(const nlohmann::json& classValue, std::string& className);
    bool CompileScriptAssemblies(const std::string& folder);
    // Moves the values that name no field of a script component into its pending script fields.
    bool SplitScriptFields(BuilderObject& object, const nlohmann::json& fields, nlohmann::json& native);
    // Adds every script component's script fields from its compiled class.
    bool AddScriptFields(const std::string& folder);
    bool Error(const std::string& message);
    bool FillAssetBundleObject(const AssetBundleDescription& bundle);
    void CollectBundleReferences(const AssetBundleDescription& bundle, const std::string& start,
                                 std::vector<std::string>& reached);
    bool IsBundledFile(const std::string& path) const;
    // The serialization hash of every described script, for the bundles' compatibility lists.
    bool HashBundleScripts(const std::string& folder);

    std::vector<std::pair<std::string, std::function<bool(DataBuilder&, std::string*)>>> m_FileFinishers;
    std::vector<std::unique_ptr<BuilderFile>> m_Files;
    std::vector<std::unique_ptr<BuilderObject>> m_Objects;
    std::map<std::string, size_t> m_ObjectsByName;
    std::map<int, size_t> m_ObjectsByInstanceID;
    std::vector<std::string> m_ManagedAssemblies;
    std::map<std::string, std::vector<UInt8>> m_PlainFiles;
    bool m_InstallEngineAssembly = false;
    bool m_BuildMonoFolder = false;
    std::vector<ScriptAssemblyDescription> m_ScriptAssemblies;
    // Scripts of the engine's own classes: their behaviours store script fields, bundles do not list them.
    std::map<std::string, ScriptDescription> m_EngineScripts;
    std::vector<ScriptDescription> m_ScriptClasses;  // checked against the compiled assemblies
    // The scripts by builder name, for the script fields of the behaviours that use them.
    std::map<std::string, ScriptDescription> m_ScriptsByName;
    std::string m_BaseFolder = ".";
    std::vector<AssetBundleDescription> m_AssetBundles;
    // Script hashes by builder script name, once the assemblies are compiled.
    std::map<std::string, std::uint32_t> m_ScriptHashes;
    std::vector<std::string> m_Errors;
};

// Applies a JSON value to a value laid out by node (the rules of README.md);
// false with a message naming where for what does not fit. A list replaces
// the value's elements, each from zeros; with recordsOntoElements, an element
// given as a record by field name starts from the element held at its place.
bool ApplyJsonValue(const TypeTree& node, SerializedValue& value, const nlohmann::json& json, const std::string& where,
                    const std::string& baseFolder, std::string* error, bool recordsOntoElements = false);
// "" when the JSON object has only the given keys, else "no key 'k' in what (keys: a, b, ...)".
std::string UnknownKeyMessage(const nlohmann::json& object, std::initializer_list<const char*> keys,
                              const std::string& what);
// An integer of the description within [minimum, maximum]; false for anything
// else (a fraction, a string, a number out of range), so nothing is truncated.
bool GetJsonInteger(const nlohmann::json& value, int64_t minimum, int64_t maximum, int64_t& out);
// The local-to-world matrix of a described Transform (its "m_LocalPosition",
// "m_LocalRotation" and "m_LocalScale") through its "m_Father" chain, as the
// player computes it; false for no transform, a chain that does not end within
// 256 transforms, or one that keeps no pose.
bool DescribedWorldMatrix(DataBuilder& builder, const BuilderObject* transform, Matrix4x4f& out);
// The largest byte count one `{"zeros": n}` may ask for, and the largest alignment.
constexpr int64_t kMaxDescribedBytes = int64_t(1) << 28;
constexpr int64_t kMaxDescribedAlignment = 65536;
// Builds the type tree and the values of a typed field list for a class.
bool BuildLayout(const std::string& className, const nlohmann::json& layout, const std::string& baseFolder,
                 TypeTree& tree, SerializedValue& value, std::string* error);
// Turns references of a decoded value that hold instance IDs (streams written
// without file IDs) into live-reference symbols.
void MarkLiveReferences(const TypeTree& node, SerializedValue& value);
} // namespace databuilder
