/*
 * Validates asset bundle descriptions, fills each bundle's AssetBundle object and packs the
 * bundle's files into one web file. LoadAssetBundleDescription turns JSON into a description and
 * hands it to AddAssetBundle, which checks it against the bundles already in m_AssetBundles before
 * storing it there. BuildAssetBundle later finds a bundle by path, works out its preload table
 * from the references between objects, and only then serializes the files. HashBundleScripts has
 * to run before that if computed script hashes are to be listed, because they are read from
 * m_ScriptHashes while the bundle object is filled.
 */
#include "Tools/DataBuilder/DataBuilder.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/Serialization/TypeTreeHash.h"
#include "Tools/DataBuilder/WebStreamWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

using nlohmann::json;

namespace databuilder
{
namespace
{
// A search that starts at position 0 can match only at the beginning, so these are case-sensitive
// prefix tests: "CAB-ui" passes, "my-CAB" and "cab-ui" do not.
bool HasBundleFirstFileName(const std::string& name)
{
    return name.rfind("CAB", 0) == 0 || name.rfind("CustomAssetBundle", 0) == 0 || name.rfind("BuildPlayer-", 0) == 0;
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 sequences in a path survive and the
// result does not depend on the locale.
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Walks the value depth first and appends the name of every reference in it, duplicates included;
// CollectBundleReferences drops the repeats.
void CollectReferenceNames(const SerializedValue& value, std::vector<std::string>& names)
{
    if (value.symbol.kind == ValueSymbol::kObjectReference)
        names.push_back(value.symbol.name);
    for (const SerializedValue& item : value.items)
        CollectReferenceNames(item, names);
}
} // namespace

// Looks only at bundles AddAssetBundle has already stored, so the files of a bundle still being
// checked do not count as bundled by it.
bool DataBuilder::IsBundledFile(const std::string& path) const
{
    for (const AssetBundleDescription& bundle : m_AssetBundles)
        if (std::find(bundle.files.begin(), bundle.files.end(), path) != bundle.files.end())
            return true;
    return false;
}

bool DataBuilder::AddAssetBundle(const AssetBundleDescription& bundle)
{
    const std::string where = "bundle '" + bundle.path + "': ";
    if (bundle.path.empty())
        return Error("a bundle needs a \"path\"");
    for (const AssetBundleDescription& other : m_AssetBundles)
        if (other.path == bundle.path)
            return Error(where + "a second bundle is written there");
    // This has to precede the name check, which reads files[0].
    if (bundle.files.empty())
        return Error(where + "it packs no files");
    // The player takes only these names for a bundle's first file.
    if (!HasBundleFirstFileName(bundle.files[0]))
        return Error(where + "its first file's name must begin with \"CAB\", \"CustomAssetBundle\" or \"BuildPlayer-\"");
    for (const std::string& file : bundle.files)
    {
        // BuildAssetBundle dereferences the result of FindFile for these names without testing it
        // and relies on this check.
        if (!FindFile(file))
            return Error(where + "no file '" + file + "' is described");
        if (IsBundledFile(file))
            return Error(where + "the file '" + file + "' is packed into another bundle");
    }
    if (bundle.bundleObject)
    {
        BuilderObject* object = AddObject(bundle.files[0], "", "AssetBundle");
        if (!object)
            return false;
        // The player looks for the bundle's object at path ID 1, then 2.
        if (object->pathID > 2)
            return Error(where + "its AssetBundle object needs path ID 1 or 2 of '" + bundle.files[0] +
                         "'; add the bundle before that file's objects");
        // The control character keeps this internal name apart from ordinary object names, and
        // FillAssetBundleObject finds the object by the same string. The literal is split because
        // b is a hexadecimal digit and would otherwise be taken into the \x01 escape.
        object->name = "\x01" "bundle:" + bundle.path;
        // Registers the new name by index, which relies on AddObject having put the object at the
        // end of m_Objects.
        m_ObjectsByName[object->name] = m_Objects.size() - 1;
    }
    // Stored only after every check has passed, so a rejected bundle is never seen by
    // IsBundledFile or BuildAssetBundle.
    m_AssetBundles.push_back(bundle);
    return true;
}

// Follows references from start with an explicit worklist and puts the objects that lie in the
// bundle's files into reached, start included. The whole of reached is sorted at the end, so
// callers pass an empty vector. It stays empty when start is unknown or lies outside the bundle.
void DataBuilder::CollectBundleReferences(const AssetBundleDescription& bundle, const std::string& start,
                                          std::vector<std::string>& reached)
{
    std::set<std::string> seen;
    std::vector<std::string> pending{start};
    while (!pending.empty())
    {
        const std::string name = pending.back();
        pending.pop_back();
        const BuilderObject* object = FindObject(name);
        // The insertion into seen ends reference cycles and gives each object one place in the
        // run, however many objects refer to it.
        if (!object || !seen.insert(name).second)
            continue;
        // Objects outside the bundle are loaded from their own files when referenced.
        if (std::find(bundle.files.begin(), bundle.files.end(), object->file) == bundle.files.end())
            continue;
        reached.push_back(name);
        CollectReferenceNames(object->value, pending);
    }
    // File order, then path-ID order: the order the loader reads them in best.
    auto rank = [&](const std::string& name) {
        // The lookup cannot fail here, because only names that FindObject resolved were put into
        // reached.
        const BuilderObject* object = FindObject(name);
        const size_t file = std::find(bundle.files.begin(), bundle.files.end(), object->file) - bundle.files.begin();
        // Pairs compare by file position first: path ID 5 of the bundle's first file gives (0, 5)
        // and sorts before path ID 1 of its second file, (1, 1).
        return std::make_pair(file, object->pathID);
    };
    std::sort(reached.begin(), reached.end(),
              [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
}

// Computes the fields of the bundle's own object from the references held in the other objects'
// values, so those must be set before this runs.
bool DataBuilder::FillAssetBundleObject(const AssetBundleDescription& bundle)
{
    const std::string where = "bundle '" + bundle.path + "': ";
    BuilderObject* object = FindObject("\x01" "bundle:" + bundle.path);
    // A bundle described with bundleObject false has no such object, which is not an error.
    if (!object)
        return true;

    json preloadTable = json::array();
    // Appends one asset's run to the shared preload table and returns the entry pointing at it. If
    // the first asset reaches three objects and the second two, the entries are index 0, size 3
    // and index 3, size 2. An object reached from both assets is listed in both runs.
    auto addRun = [&](const std::string& asset) -> json {
        std::vector<std::string> reached;
        CollectBundleReferences(bundle, asset, reached);
        // The index is the table size before this run is appended, so the entry must be built
        // ahead of the loop below.
        json info = {{"preloadIndex", preloadTable.size()}, {"preloadSize", reached.size()}, {"asset", "@" + asset}};
        for (const std::string& name : reached)
            preloadTable.push_back("@" + name);
        return info;
    };

    std::vector<std::pair<std::string, json>> container;
    for (const AssetBundleAsset& asset : bundle.assets)
    {
        if (!FindObject(asset.object))
            return Error(where + "no object is named '" + asset.object + "'");
        // Sorting the container afterwards moves only the entries; their indices stay valid
        // because the preload table keeps its order.
        container.emplace_back(LowerAscii(asset.path), addRun(asset.object));
    }
    // The container is a sorted map on the player's side; store it in that order.
    std::stable_sort(container.begin(), container.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    json containerJson = json::array();
    for (const auto& entry : container)
        containerJson.push_back(json::array({entry.first, entry.second}));

    // Without a main asset the entry is an empty run and a null reference. With one, its run
    // follows those of the container, even if the same object is also listed as an asset.
    json mainAsset = {{"preloadIndex", 0}, {"preloadSize", 0}, {"asset", nullptr}};
    if (!bundle.mainAsset.empty())
    {
        if (!FindObject(bundle.mainAsset))
            return Error(where + "no object is named '" + bundle.mainAsset + "'");
        mainAsset = addRun(bundle.mainAsset);
    }

    json scripts = json::array();
    for (const auto& entry : m_ScriptsByName)
    {
        const ScriptDescription& script = entry.second;
        std::uint32_t hash = 0;
        // A hash given in the description wins over the computed one. It is looked up by class
        // name alone, without the namespace, while computed hashes use the key of m_ScriptsByName.
        // A script with neither is left out of the list.
        auto given = bundle.scriptHashes.find(script.className);
        if (given != bundle.scriptHashes.end())
            hash = given->second;
        else if (auto found = m_ScriptHashes.find(entry.first); found != m_ScriptHashes.end())
            hash = found->second;
        else
            continue;
        // A script that names no assembly belongs to the first one described; HashBundleScripts
        // applies the same rule, so the hash and the stored assembly name agree.
        std::string assembly = script.assembly;
        if (assembly.empty() && !m_ScriptAssemblies.empty())
            assembly = m_ScriptAssemblies.front().name;
        scripts.push_back({{"className", script.className},
                           {"nameSpace", script.nameSpace},
                           {"assemblyName", assembly},
                           {"hash", hash}});
    }
    json classes = json::array();
    for (const auto& entry : bundle.classes)
        classes.push_back(json::array({entry.first, entry.second}));

    // "ui/menu.bundle" gives "menu.bundle". Without a slash, npos + 1 wraps to 0 and the whole
    // path is kept.
    const std::string name = bundle.path.substr(bundle.path.find_last_of('/') + 1);
    return SetFields(*object, {{"m_Name", name},
                               {"m_PreloadTable", preloadTable},
                               {"m_Container", containerJson},
                               {"m_MainAsset", mainAsset},
                               {"m_ScriptCompatibility", scripts},
                               {"m_ClassCompatibility", classes},
                               {"m_RuntimeCompatibility", bundle.runtimeCompatibility}});
}

// Leaves bytes untouched on failure, since they are assigned only once the whole bundle has been
// packed.
bool DataBuilder::BuildAssetBundle(const std::string& path, std::vector<UInt8>& bytes)
{
    auto bundle = std::find_if(m_AssetBundles.begin(), m_AssetBundles.end(),
                               [&](const AssetBundleDescription& b) { return b.path == path; });
    if (bundle == m_AssetBundles.end())
        return Error("no bundle '" + path + "' is described");
    // Must come before the BuildFile calls, because the bundle object is one of the objects in the
    // first file.
    if (!FillAssetBundleObject(*bundle))
        return false;
    std::vector<WebStreamFileContent> contents;
    for (const std::string& file : bundle->files)
    {
        WebStreamFileContent content;
        // The entry is stored under the file's external name, not the name the description uses
        // for it.
        content.name = FindFile(file)->externalName;
        std::vector<UInt8> built;
        if (!BuildFile(file, built))
            return false;
        content.bytes.assign(built.begin(), built.end());
        contents.push_back(std::move(content));
    }
    std::vector<std::uint8_t> packed;
    std::string error;
    if (!WriteWebStreamFile(contents, bundle->compressed, packed, error))
        return Error("bundle '" + path + "': " + error);
    bytes.assign(packed.begin(), packed.end());
    return true;
}

bool DataBuilder::LoadAssetBundleDescription(const json& description)
{
    std::string unknown;
    // The tests run left to right: reading a missing key from a const JSON object is undefined, so
    // contains has to come before the type test.
    if (!description.is_object() || !description.contains("path") || !description["path"].is_string())
        return Error("a bundle is described by an object with a \"path\"");
    AssetBundleDescription bundle;
    bundle.path = description["path"].get<std::string>();
    const std::string where = "bundle '" + bundle.path + "': ";
    for (auto entry = description.begin(); entry != description.end(); ++entry)
    {
        const std::string& key = entry.key();
        const json& value = entry.value();
        int64_t number = 0;
        if (key == "path" || key == "comment")
            continue;
        // Each branch tests the key together with the kind of its value, so a known key with a
        // wrong value falls through to the error at the end. The leading @ of mainAsset is
        // optional: "@Logo" and "Logo" both give "Logo".
        if (key == "compressed" && value.is_boolean())
            bundle.compressed = value.get<bool>();
        else if (key == "bundleObject" && value.is_boolean())
            bundle.bundleObject = value.get<bool>();
        else if (key == "mainAsset" && value.is_string())
            bundle.mainAsset = value.get<std::string>().substr(value.get<std::string>().rfind('@', 0) == 0 ? 1 : 0);
        else if (key == "runtimeCompatibility" && GetJsonInteger(value, 0, UINT32_MAX, number))
            bundle.runtimeCompatibility = static_cast<std::uint32_t>(number);
        else if (key == "files" && value.is_array() &&
                 std::all_of(value.begin(), value.end(), [](const json& f) { return f.is_string(); }))
            bundle.files = value.get<std::vector<std::string>>();
        else if (key == "assets" && value.is_object())
        {
            for (auto asset = value.begin(); asset != value.end(); ++asset)
            {
                // Unlike in mainAsset, the @ is required here; it is cut off because descriptions
                // keep bare builder names.
                if (!asset.value().is_string() || asset.value().get<std::string>().rfind('@', 0) != 0)
                    return Error(where + "the asset '" + asset.key() + "' is named as \"@object\"");
                bundle.assets.push_back({asset.key(), asset.value().get<std::string>().substr(1)});
            }
        }
        else if (key == "classes" && value.is_array())
        {
            for (const json& pair : value)
            {
                int64_t classID = 0, hash = 0;
                if (!pair.is_array() || pair.size() != 2 || !GetJsonInteger(pair[0], INT32_MIN, INT32_MAX, classID) ||
                    !GetJsonInteger(pair[1], 0, UINT32_MAX, hash))
                    return Error(where + "\"classes\" is a list of [class ID, hash] pairs");
                bundle.classes.emplace_back(static_cast<int>(classID), static_cast<std::uint32_t>(hash));
            }
        }
        else if (key == "scriptHashes" && value.is_object())
        {
            for (auto hash = value.begin(); hash != value.end(); ++hash)
            {
                if (!GetJsonInteger(hash.value(), 0, UINT32_MAX, number))
                    return Error(where + "the script hash of '" + hash.key() + "' is a 32-bit unsigned number");
                bundle.scriptHashes[hash.key()] = static_cast<std::uint32_t>(number);
            }
        }
        else
            return Error(where + "\"" + key + "\" is not a bundle key or has the wrong kind of value (keys: path, "
                                 "files, assets, mainAsset, compressed, bundleObject, runtimeCompatibility, classes, "
                                 "scriptHashes, comment)");
    }
    return AddAssetBundle(bundle);
}
} // namespace databuilder

namespace databuilder
{
// Fills m_ScriptHashes from the field layout of each script, read from the assemblies in the
// Managed folder under folder. With no bundles or no scripts there is nothing to hash, and that
// counts as success.
bool DataBuilder::HashBundleScripts(const std::string& folder)
{
    if (m_AssetBundles.empty() || m_ScriptsByName.empty())
        return true;
    // Without a script reader the bundles list only the hashes they are given.
    if (!GetDataFolderHooks().describeScriptFields)
        return true;
    std::vector<std::string> assemblyPaths;
    for (const ScriptAssemblyDescription& assembly : m_ScriptAssemblies)
        assemblyPaths.push_back(folder + "/Managed/" + assembly.name);
    // A failing script does not end the loop, so one run reports every script that cannot be
    // described.
    bool ok = true;
    for (const auto& entry : m_ScriptsByName)
    {
        const ScriptDescription& script = entry.second;
        std::string assembly = script.assembly;
        if (assembly.empty() && !m_ScriptAssemblies.empty())
            assembly = m_ScriptAssemblies.front().name;
        TypeTree fields;
        // The hook fills this as well, but the hash is taken from the field tree alone.
        std::vector<UInt8> bytes;
        std::string error;
        ScriptFieldsRequest request{assemblyPaths, assembly, script.nameSpace, script.className};
        if (!GetDataFolderHooks().describeScriptFields(request, fields, bytes, &error))
            ok = Error("script '" + entry.first + "': " + error);
        else
            m_ScriptHashes[entry.first] = HashTypeTreeLayout(fields);
    }
    return ok;
}
} // namespace databuilder
