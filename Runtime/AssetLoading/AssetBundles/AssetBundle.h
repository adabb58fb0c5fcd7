#pragma once
// An asset bundle: the object stored in a bundle's first file that names the
// bundle's assets by lower-case path and lists, per asset, the run of objects
// that must be in memory with it. The bundle's files stay registered with the
// object store while it lives; unloading it (UnloadAssetBundle) closes them.
//
//   AssetBundle* bundle = CreateAssetBundleFromFile("/data/ships.zarvo3d");   // AssetBundleLoading.h
//   Object* ship = bundle ? bundle->Load("Ships/Cutter", klass) : nullptr;      // any case
//   UnloadAssetBundle(*bundle, false);                                          // keeps the loaded ship

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class WebStream;

class AssetBundle : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundle, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct AssetInfo
    {
        int preloadIndex = 0;
        int preloadSize = 0;
        PPtr<Object> asset;

        static const char* GetTypeString() { return "AssetInfo"; }
        template <class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(preloadIndex, "preloadIndex");
            transfer.Transfer(preloadSize, "preloadSize");
            transfer.Transfer(asset, "asset");
        }
    };

    struct ScriptInfo
    {
        EngineString className;
        EngineString nameSpace;
        EngineString assemblyName;
        std::uint32_t hash = 0;

        static const char* GetTypeString() { return "AssetBundleScriptInfo"; }
        template <class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(className, "className");
            transfer.Transfer(nameSpace, "nameSpace");
            transfer.Transfer(assemblyName, "assemblyName");
            transfer.Transfer(hash, "hash");
        }
    };

    // A file packed into an uncompressed bundle file.
    struct PackedFile
    {
        EngineString name;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    typedef std::multimap<std::string, AssetInfo> Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    AssetBundle(MemoryLabel label, ObjectCreationMode mode);

    // Keys equal to the name lower-cased (ASCII), byte for byte.
    Range GetAssetsWithName(const std::string& name) const;
    // The first asset under the name that is of the scripting class (or a game
    // object's component of it), with its preload run in memory; null when none.
    Object* Load(const std::string& name, ScriptingClassPtr klass);
    std::vector<Object*> LoadAll(ScriptingClassPtr klass);
    // With an empty name the main asset: loads its preload run unless it is in memory already.
    void PreloadAsset(const std::string& name);
    Object* GetMainAsset();
    // The instance IDs of the entry's asset and its preload run, for a background load.
    std::vector<InstanceID> GetPreloadInstanceIDs(const std::string& name) const;

    const Container& GetContainer() const { return m_Container; }
    Container& GetContainer() { return m_Container; }
    std::vector<PPtr<Object>>& GetPreloadTable() { return m_PreloadTable; }
    AssetInfo& GetMainAssetInfo() { return m_MainAsset; }
    std::vector<ScriptInfo>& GetScriptCompatibility() { return m_ScriptCompatibility; }
    const std::vector<ScriptInfo>& GetScriptCompatibility() const { return m_ScriptCompatibility; }
    std::vector<std::pair<int, unsigned int>>& GetClassCompatibility() { return m_ClassCompatibility; }
    const std::vector<std::pair<int, unsigned int>>& GetClassCompatibility() const { return m_ClassCompatibility; }
    std::uint32_t GetRuntimeCompatibility() const { return m_RuntimeCompatibility; }
    void SetRuntimeCompatibility(std::uint32_t value) { m_RuntimeCompatibility = value; }

    // The names of the files the bundle registered (with their place in the
    // bundle file when it came from one); empty once unloaded.
    const std::vector<PackedFile>& GetFiles() const { return m_Files; }
    void SetFiles(std::vector<PackedFile> files) { m_Files = std::move(files); }
    bool HasFiles() const { return m_HasFiles; }
    void SetHasFiles(bool hasFiles) { m_HasFiles = hasFiles; }
    void ClearFiles()
    {
        m_Files.clear();
        m_HasFiles = false;
    }

    // The stream whose blocks hold the files (none for a bundle file on disk);
    // the bundle holds one reference until it is destroyed.
    void SetWebStream(WebStream* stream);
    WebStream* GetWebStream() const { return m_WebStream; }

protected:
    ~AssetBundle() override;

private:
    void PreloadAssetInfo(const AssetInfo& info);
    void LoadAssetsOfType(Range range, ScriptingClassPtr klass, bool firstOnly, std::vector<Object*>& found);

    std::vector<PPtr<Object>> m_PreloadTable;
    Container m_Container;
    AssetInfo m_MainAsset;
    std::vector<ScriptInfo> m_ScriptCompatibility;
    std::vector<std::pair<int, unsigned int>> m_ClassCompatibility;
    std::uint32_t m_RuntimeCompatibility;

    std::vector<PackedFile> m_Files;
    bool m_HasFiles;
    WebStream* m_WebStream;
};

// The bundle of a script-side object's instance ID, loaded if needed; null
// when the ID names something else.
AssetBundle* GetAssetBundleFromInstanceID(InstanceID instanceID);
