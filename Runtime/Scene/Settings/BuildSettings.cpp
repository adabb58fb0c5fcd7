/*
 * Holds the level list, class hashes, engine version and build options of the built data and
 * answers queries by level index, level name or class ID. Transfer fills the stored fields, then
 * FinishLoading derives the level file names and the packed version number from them, so those two
 * are right only after both have run. Queries change nothing: an index outside the levels gives an
 * empty string, an unknown name -1 and an unknown class 0.
 */
#include "Runtime/Scene/Settings/BuildSettings.h"

#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/CoreServices/Strings/VersionString.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

namespace
{
// The version of data that does not say which engine built it.
const char kDefaultVersion[] = "1.6.0";

// "Assets/World/One.scene" -> "One".
EngineString SceneNameOfPath(const EngineString& path)
{
    return GetPathFileName(StripPathExtension(path));
}
} // namespace

IMPLEMENT_CLASS(BuildSettings)

BuildSettings* GetBuildSettings()
{
    return dynamic_object_cast<BuildSettings>(GetManagerFromSlot(kManagerSlotBuildSettings));
}

BuildSettings::BuildSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_EnableDynamicBatching(true), m_IsDebugBuild(true), m_UsesOnMouseEvents(true),
      m_HasOculusPlugin(false), m_VersionNumber(ParseVersionString(kDefaultVersion)), m_Version(kDefaultVersion)
{
}

BuildSettings::~BuildSettings() = default;

void BuildSettings::FinishLoading(ObjectLoadMode loadMode)
{
    GlobalGameManager::FinishLoading(loadMode);
    // The copy only gives the array its size: every entry taken from m_Levels is overwritten
    // below.
    m_LevelFileNames = m_Levels;
    if (m_Levels.empty())
    {
        m_Levels.emplace_back();
        m_LevelFileNames.emplace_back("mainData");
    }
    else
    {
        m_LevelFileNames[0] = "mainData";
        // The numbering lags the index by one because level 0 uses the main data file: index 2
        // gives "level1".
        for (size_t i = 1; i < m_LevelFileNames.size(); ++i)
            m_LevelFileNames[i] = Format("level%d", static_cast<int>(i - 1));
    }
    // The constructor packed only the default text, and Transfer may have replaced m_Version
    // since.
    m_VersionNumber = ParseVersionString(m_Version.c_str());
}

EngineString BuildSettings::GetLevelName(int index) const
{
    if (index < 0 || index >= GetLevelCount())
        return EngineString();
    return SceneNameOfPath(m_Levels[index]);
}

EngineString BuildSettings::GetLevelFileName(int index) const
{
    // Tested against the derived array, which is empty until FinishLoading has run.
    if (index < 0 || index >= static_cast<int>(m_LevelFileNames.size()))
        return EngineString();
    return m_LevelFileNames[index];
}

int BuildSettings::GetLevelIndexFromName(std::string_view name) const
{
    // StrICmp gets a null-terminated string, which a string_view does not promise to be.
    const EngineString wanted(name);
    for (int i = 0; i < GetLevelCount(); ++i)
        if (StrICmp(SceneNameOfPath(m_Levels[i]).c_str(), wanted.c_str()) == 0)
            return i;
    return -1;
}

UInt32 BuildSettings::GetClassHash(int classID) const
{
    auto found = m_RuntimeClassHashes.find(classID);
    return found == m_RuntimeClassHashes.end() ? 0 : found->second;
}

template <class TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Levels, "levels");
    transfer.Transfer(m_EnableDynamicBatching, "enableDynamicBatching");
    transfer.Transfer(m_IsDebugBuild, "isDebugBuild");
    transfer.Transfer(m_UsesOnMouseEvents, "usesOnMouseEvents");
    transfer.Transfer(m_HasOculusPlugin, "hasOculusPlugin");
    transfer.Align();
    transfer.Transfer(m_Version, "m_Version");
    transfer.Transfer(m_RuntimeClassHashes, "runtimeClassHashes");
}

IMPLEMENT_OBJECT_SERIALIZE(BuildSettings)
