// The network manager as the data builder writes it and the player reads it:
// its settings and the prefabs of network instantiation, by GUID text.

#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/DataBuilder/DataBuilderTestSupport.h"

namespace
{
// Writes a small data folder from a JSON description, loads it through the object store and checks
// that the network manager comes back with the same settings and prefab table. The round trip runs
// once for each byte order: a builder parses and writes, a fresh store reads, and the live objects
// are torn down before the next pass. A last step feeds the builder a malformed GUID key and
// expects the parse itself to fail.
class NetworkManagerData : public DataBuilderTest
{
};

TEST_F(NetworkManagerData, SettingsAndPrefabsAreWrittenInEitherByteOrderAndReadBack)
{
    for (const char* byteOrder : {"little", "big"})
    {
        databuilder::DataBuilder builder;
        // The prefab values are references by object name: "@ship" has to end up pointing at path
        // ID 2 of the same file. The keys are spelled once in lower case and once in upper case.
        ASSERT_TRUE(builder.LoadDescriptionText(std::string(R"({
            "defaults": {"byteOrder": ")") + byteOrder + R"("},
            "files": [{"path": "mainData", "objects": [
                {"name": "network", "class": "NetworkManager", "pathID": 1, "fields": {
                    "m_DebugLevel": 1, "m_Sendrate": 25,
                    "m_AssetToPrefab": {"0123456789abcdef00000000ffffffff": "@ship", "ABCDEF00000000000000000000000001": "@rock"}}},
                {"name": "ship", "class": "GameObject", "pathID": 2, "fields": {"m_Name": "Ship"}},
                {"name": "rock", "class": "GameObject", "pathID": 3, "fields": {"m_Name": "Rock"}}
            ]}]})",
                                                m_Folder))
            << builder.GetErrorText();
        ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

        CreateObjectStore();
        NetworkManager* network = dynamic_object_cast<NetworkManager>(
            PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor("mainData", 1)));
        ASSERT_NE(network, nullptr) << byteOrder;
        EXPECT_EQ(network->GetDebugLevel(), 1);
        EXPECT_EQ(network->GetSendRate(), 25.0f);
        GUID ship;
        ASSERT_TRUE(StringToGUID("0123456789abcdef00000000ffffffff", ship));
        // Checked first because at() throws on a missing key.
        ASSERT_EQ(network->GetAssetToPrefab().count(ship), 1u);
        GameObject* prefab = network->GetAssetToPrefab().at(ship);
        ASSERT_NE(prefab, nullptr);
        EXPECT_STREQ(prefab->GetName(), "Ship");
        EXPECT_EQ(network->GetPrefabToAsset().at(prefab->GetInstanceID()), ship);
        // The rock is covered only by this count, two entries for two prefabs.
        EXPECT_EQ(network->GetPrefabToAsset().size(), 2u);
        // The next pass writes to the same folder and creates a new store, so this one's objects
        // must be gone first.
        DestroyLiveObjectsAndStore();
    }

    // A GUID that is not 32 hex digits is refused where it stands.
    databuilder::DataBuilder builder;
    EXPECT_FALSE(builder.LoadDescriptionText(R"({"files": [{"path": "mainData", "objects": [
        {"class": "NetworkManager", "fields": {"m_AssetToPrefab": {"0123": null}}}]}]})",
                                             m_Folder));
    EXPECT_NE(builder.GetErrorText().find("a GUID is written as 32 hex digits"), std::string::npos)
        << builder.GetErrorText();
}
} // namespace
