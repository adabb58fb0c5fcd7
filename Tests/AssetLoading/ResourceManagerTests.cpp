// The table of resources loadable by path: read from a file the data builder
// wrote, looked up by path and folder, and the dependencies of an entry
// brought into memory with it.

#include "Runtime/AssetLoading/Managers/ResourceManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tests/TestSupport/Concat.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using nlohmann::json;

namespace
{
// The builder and the store lookups in IDOf must use the same name, or the instance IDs would
// belong to another file.
const char kFile[] = "resources.assets";

class ResourceManagerTest : public LoadingTest
{
protected:
    // Textures t1..t6 under path IDs 2..7 and the manager under path ID 1.
    ResourceManager* LoadManager(const json& container, const json& dependencies)
    {
        databuilder::DataBuilder builder;
        builder.AddFile(kFile);
        // The manager is added first and so gets path ID 1. The "@t1" style references in both
        // tables name objects by the handle given to AddObject, which is why they can be used
        // before the textures are added.
        builder.AddObject(kFile, "manager", "ResourceManager",
                          {{"m_Container", container}, {"m_DependentAssets", dependencies}});
        for (int i = 1; i <= 6; ++i)
            builder.AddObject(kFile, Concat("t", std::to_string(i)), "Texture2D", {{"m_Name", Concat("t", std::to_string(i))}});
        WriteFile(builder, kFile);
        // Brings only the manager into memory; the textures stay unloaded, which the dependency
        // test relies on. A failed load or a wrong class gives null, so the tests check for it
        // first.
        return dynamic_cast<ResourceManager*>(DereferenceInstanceID(IDOf(1)));
    }

    static InstanceID IDOf(int pathID) { return GetObjectStore()->GetInstanceIDFor(kFile, pathID); }
    // Shifted by one for the manager: t3 has path ID 4.
    static InstanceID Texture(int n) { return IDOf(n + 1); }
    // IDToPointer finds only objects already in memory, so asking does not load the texture.
    static bool IsLoaded(InstanceID id) { return Object::IDToPointer(id) != nullptr; }

    static std::vector<std::string> Names(ResourceManager::Range range)
    {
        std::vector<std::string> names;
        for (auto it = range.first; it != range.second; ++it)
        {
            // Turning the entry's reference into a pointer loads the object if need be, and gives
            // null when its file cannot be found.
            Object* object = it->second;
            names.push_back(it->first + "=" + (object ? object->GetName() : "null"));
        }
        return names;
    }
};
} // namespace

TEST(ResourcePaths, AFolderHoldsItselfAndWhatLiesBelowIt)
{
    struct Case
    {
        const char* path;
        const char* folder;
        bool inside;
    };
    // A folder matches only up to a whole path part, so "ab" is not in "a". With a trailing slash
    // it no longer holds itself, and the empty folder holds everything. '[' and '{' differ by the
    // same single bit as an upper and lower case letter, so that row catches case folding applied
    // to characters that are not letters.
    const Case cases[] = {
        {"a", "a", true},        {"a/b", "a", true},  {"A/B", "a", true},    {"ab", "a", false},
        {"a/b", "a/", true},     {"a", "a/", false},  {"anything", "", true}, {"", "", true},
        {"b/a", "a", false},     {"a", "ab", false},  {"A[b", "a{b", false},  {"a/b/c", "A/B", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathInFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(ResourceManagerTest, PathsAreFoundInLowerCaseAndEntriesSharingAPathKeepTheirOrder)
{
    // Listed out of order on purpose: "a/b" comes before "a", and its two entries are split by
    // another path.
    ResourceManager* manager = LoadManager(
        json::array({json::array({"a/b", "@t2"}), json::array({"a", "@t1"}), json::array({"a/b", "@t3"}),
                     json::array({"ab", "@t4"}),
                     json::array({"gone", {{"file", "elsewhere.assets"}, {"pathID", 5}}})}),
        json::array());
    ASSERT_NE(manager, nullptr);

    EXPECT_EQ(Names(manager->GetPathRange("A/B")), (std::vector<std::string>{"a/b=t2", "a/b=t3"}));
    EXPECT_TRUE(Names(manager->GetPathRange("nowhere")).empty());
    // An entry whose object cannot be loaded stays in the table and is still found by its path.
    EXPECT_EQ(Names(manager->GetPathRange("gone")), (std::vector<std::string>{"gone=null"}));

    std::vector<std::string> inA;
    for (auto it = manager->GetAll().first; it != manager->GetAll().second; ++it)
        if (IsPathInFolder(it->first, "A"))
            inA.push_back(it->first);
    // Sorted by path, "a" comes before "a/b" although it was listed later; "ab" shares the first
    // letter but is not in the folder.
    EXPECT_EQ(inA, (std::vector<std::string>{"a", "a/b", "a/b"}));
}

TEST_F(ResourceManagerTest, DependenciesAreLoadedToAnyDepthAndCyclesEnd)
{
    // Listed against the instance-ID order, so the lookups must sort them first:
    // t1 -> t2 -> (t3, t1); t3 -> t4; t4 has no entry of its own, so t5 (below it) stays.
    ResourceManager* manager = LoadManager(
        json::array({json::array({"one", "@t1"})}),
        json::array({{{"m_Object", "@t4"}, {"m_Dependencies", json::array({"@t5"})}},
                     {{"m_Object", "@t3"}, {"m_Dependencies", json::array({"@t4"})}},
                     {{"m_Object", "@t2"}, {"m_Dependencies", json::array({"@t3", "@t1"})}},
                     {{"m_Object", "@t1"}, {"m_Dependencies", json::array({"@t2"})}}}));
    ASSERT_NE(manager, nullptr);

    std::set<InstanceID> gathered;
    manager->GatherDependencies(Texture(1), gathered);
    // The starting object is part of the result. From t1 the walk adds t2, then t3, t4 and t5; t1
    // named again under t2 is already in the set, which ends the cycle. Nothing names t6.
    EXPECT_EQ(gathered, (std::set<InstanceID>{Texture(1), Texture(2), Texture(3), Texture(4), Texture(5)}));
    for (int n = 1; n <= 6; ++n)
        EXPECT_FALSE(IsLoaded(Texture(n))) << "gathering loads nothing: t" << n;

    // Starting inside the cycle still reaches t1, as a dependency of t2, and t5 by way of t3 and
    // t4.
    manager->PreloadDependencies(Texture(2));
    for (int n : {1, 2, 3, 4, 5})
        EXPECT_TRUE(IsLoaded(Texture(n))) << "t" << n;
    EXPECT_FALSE(IsLoaded(Texture(6)));
}
