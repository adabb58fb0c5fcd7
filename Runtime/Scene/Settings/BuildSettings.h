#pragma once
// BuildSettings (manager slot 10): the built game as the editor produced it.
// Its levels, in build order, name the data file of each level:
//
//   levels "Assets/Intro.scene", "Assets/World/One.scene"
//   GetLevelFileName(0)             "mainData"
//   GetLevelFileName(1)             "level0"          (level i is "level" + (i - 1))
//   GetLevelName(1)                 "One"             (no folder, no extension)
//   GetLevelIndexFromName("one")    1                 (ASCII case ignored; -1 when unknown)
//
// A build always has a level 0: with no levels stored, level 0 is an unnamed
// level whose data is the main data file. Also here: the version of the
// engine that built the data, the serialization hash of each class as that
// engine knew it (asset bundles are checked against them), and the build
// options the runtime consults. Read once from the main data file; never
// changed afterwards. Main thread only.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstdint>
#include <map>
#include <string_view>

class BuildSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(BuildSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::map<SInt32, UInt32, std::less<SInt32>, stl_allocator<std::pair<const SInt32, UInt32>, kMemManager>>
        ClassHashMap;

    BuildSettings(MemoryLabel label, ObjectCreationMode mode);

    // Derives the level file names (and level 0 when there are no levels) and the version number.
    void FinishLoading(ObjectLoadMode loadMode) override;

    int GetLevelCount() const { return static_cast<int>(m_Levels.size()); }
    // The scene name of a level; "" outside 0..count - 1.
    EngineString GetLevelName(int index) const;
    // "mainData" for level 0, "level%d" with index - 1 for the others; "" outside the levels.
    EngineString GetLevelFileName(int index) const;
    // The first level whose scene name equals name, ASCII case ignored; -1 when none does.
    int GetLevelIndexFromName(std::string_view name) const;
    // The scene paths as stored, in build order.
    const EngineStringArray& GetLevels() const { return m_Levels; }

    // The hash stored for a class; 0 (nothing to compare) when none is.
    UInt32 GetClassHash(int classID) const;
    const ClassHashMap& GetRuntimeClassHashes() const { return m_RuntimeClassHashes; }

    // The building engine's version text ("4.6.3d1") and its packed form (ParseVersionString).
    const EngineString& GetVersion() const { return m_Version; }
    uint32_t GetVersionNumber() const { return m_VersionNumber; }

    bool GetEnableDynamicBatching() const { return m_EnableDynamicBatching; }
    bool IsDebugBuild() const { return m_IsDebugBuild; }
    // The player loop sends mouse events to scripts only when set.
    bool GetUsesOnMouseEvents() const { return m_UsesOnMouseEvents; }
    bool GetHasOculusPlugin() const { return m_HasOculusPlugin; }

protected:
    ~BuildSettings() override;

private:
    EngineStringArray m_Levels;
    EngineStringArray m_LevelFileNames;
    ClassHashMap m_RuntimeClassHashes;
    bool m_EnableDynamicBatching;
    bool m_IsDebugBuild;
    bool m_UsesOnMouseEvents;
    bool m_HasOculusPlugin;
    uint32_t m_VersionNumber;
    EngineString m_Version;
};

// The BuildSettings of manager slot 10, or null.
BuildSettings* GetBuildSettings();
