// What the data builder keeps between runs: kept answers must be the answers
// a fresh run gives, and a changed input must never find an old one.

#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tools/DataBuilder/BuildCache.h"
#include "Tools/DataBuilder/ScriptFieldsCache.h"

#include <filesystem>
#include <map>

#include <cstdio>
#include <sys/wait.h>

namespace
{
namespace fs = std::filesystem;

TypeTree FieldsWithOne(const char* type, const char* name, SInt32 size)
{
    TypeTree root;
    root.m_Type = "MonoBehaviour";
    root.m_Name = "Base";
    TypeTree& field = root.AddChild();
    field.m_Type = type;
    field.m_Name = name;
    field.m_ByteSize = size;
    field.m_MetaFlag = kMetaFlagAlignBytes;
    field.m_Index = 3;
    return root;
}

// A describer standing in for the runtime: each class's answer depends on how
// many classes it described before (as a constructor reading static state would).
struct CountingDescriber
{
    std::vector<std::string> asked;
    bool Describe(const databuilder::ScriptFieldsRequest& request, TypeTree& fields, std::vector<UInt8>& bytes,
                  std::string* error)
    {
        if (request.className == "Missing")
        {
            *error = "no class 'Missing'";
            return false;
        }
        asked.push_back(request.className);
        fields = FieldsWithOne("int", request.className.c_str(), 4);
        bytes = {UInt8(asked.size()), 0, 0, 0};
        return true;
    }
};

struct Answer
{
    std::string tree;
    std::vector<UInt8> bytes;
    bool operator==(const Answer& other) const { return tree == other.tree && bytes == other.bytes; }
};

// Asks a fresh cache over the folder for the classes in order; the describer's calls go to asked.
std::vector<Answer> AskAll(const std::string& folder, const std::vector<std::string>& classes,
                           std::vector<std::string>& asked, int* fromCache = nullptr, const std::string& base = "1",
                           bool checking = false)
{
    CountingDescriber describer;
    databuilder::ScriptFieldsCache cache(
        folder, [base](databuilder::ContentKey& key) { key.Add(base); return true; },
        [&](const databuilder::ScriptFieldsRequest& request, TypeTree& fields, std::vector<UInt8>& bytes,
            std::string* error) { return describer.Describe(request, fields, bytes, error); });
    cache.SetChecking(checking);
    std::vector<Answer> answers;
    for (const std::string& name : classes)
    {
        TypeTree fields;
        std::vector<UInt8> bytes;
        std::string error;
        databuilder::ScriptFieldsRequest request{{}, "Assembly-CSharp.dll", "", name};
        if (!cache.Describe(request, fields, bytes, &error))
            answers.push_back({"error: " + error, {}});
        else
            answers.push_back({databuilder::EncodeScriptFields(fields, {}), bytes});
    }
    asked = describer.asked;
    if (fromCache)
        *fromCache = cache.GetAnswersFromCache();
    return answers;
}

struct BuilderRun
{
    int status;
    std::string output;
};

// The program with the cache folder given (empty: none).
BuilderRun RunBuilderWithCache(const std::string& cache, const std::string& arguments,
                               const std::string& environment = "")
{
    BuilderRun run{-1, std::string()};
    const std::string command = environment + "ZARVO_DATABUILDER_CACHE='" + cache + "' " + ZARVO_DATABUILDER_PROGRAM +
                                " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Every file under the folder by its path inside it, with its bytes.
std::map<std::string, std::string> FolderFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file())
            continue;
        std::string bytes;
        databuilder::ReadCacheEntry(entry.path().string(), bytes);
        files[fs::relative(entry.path(), folder).string()] = bytes;
    }
    return files;
}

size_t CountEntries(const std::string& folder)
{
    std::error_code code;
    size_t count = 0;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
        ++count;
    return count;
}
} // namespace

TEST(DataBuilderCache, KeysTellTheirPartsApartAndAnUnreadableFileNamesNothing)
{
    auto keyOf = [](std::initializer_list<const char*> parts) {
        databuilder::ContentKey key("test");
        for (const char* part : parts)
            key.Add(std::string(part));
        return key.Hex();
    };
    EXPECT_EQ(keyOf({"ab", "c"}), keyOf({"ab", "c"}));
    EXPECT_NE(keyOf({"ab", "c"}), keyOf({"a", "bc"}));
    EXPECT_NE(keyOf({"abc"}), keyOf({"ab", "c"}));
    EXPECT_EQ(keyOf({}).size(), 64u);

    databuilder::ContentKey missing("test");
    EXPECT_FALSE(missing.AddFile("/nonexistent/zarvo-cache-input"));
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Hex(), "");
}

TEST(DataBuilderCache, AnEntryGivesBackItsTreeAndBytesAndADamagedOneIsRefused)
{
    TypeTree fields = FieldsWithOne("vector", "m_Items", -1);
    TypeTree& array = fields.children.back().AddChild();
    array.m_Type = "Array";
    array.m_Name = "Array";
    array.m_IsArray = 1;
    const std::vector<UInt8> bytes = {1, 2, 3, 4, 5};
    const std::string entry = databuilder::EncodeScriptFields(fields, bytes);

    TypeTree read;
    std::vector<UInt8> readBytes;
    ASSERT_TRUE(databuilder::DecodeScriptFields(entry, read, readBytes));
    EXPECT_TRUE(IsTypeTreeEqual(read, fields));
    EXPECT_EQ(read.children.back().m_Index, 3);
    EXPECT_EQ(read.children.back().m_MetaFlag, kMetaFlagAlignBytes);
    EXPECT_EQ(readBytes, bytes);
    EXPECT_EQ(databuilder::EncodeScriptFields(read, readBytes), entry);

    std::string foreign = entry;
    foreign[0] = 'X';
    std::string hugeChildCount = databuilder::EncodeScriptFields(FieldsWithOne("int", "a", 4), {});
    // The root's child count follows its two texts ("MonoBehaviour", "Base") and six numbers.
    hugeChildCount.replace(4 + 4 + 13 + 4 + 4 + 6 * 4, 4, "\xff\xff\xff\x7f", 4);
    const std::string damaged[] = {
        std::string(), entry.substr(0, 3), foreign, entry.substr(0, entry.size() - 1), entry + "x",
        entry.substr(0, 40), hugeChildCount,
    };
    for (const std::string& bad : damaged)
    {
        SCOPED_TRACE(bad.size());
        EXPECT_FALSE(databuilder::DecodeScriptFields(bad, read, readBytes));
    }
}

TEST(DataBuilderCache, AKeptRunAnswersWithoutDescribingAndAChangedOneDescribesTheEarlierClassesAgainFirst)
{
    TempFolder folder("fieldcache");
    std::vector<std::string> asked;
    const std::vector<Answer> fresh = AskAll(folder.Path(), {"Counter", "Reader"}, asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"Counter", "Reader"}));
    EXPECT_EQ(CountEntries(folder.Path()), 2u);

    int fromCache = 0;
    EXPECT_EQ(AskAll(folder.Path(), {"Counter", "Reader"}, asked, &fromCache), fresh);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(fromCache, 2);

    // A third class was never asked after these two: the runtime must see
    // both again, in their order, before it answers for the third.
    const std::vector<Answer> longer = AskAll(folder.Path(), {"Counter", "Reader", "Mover"}, asked, &fromCache);
    EXPECT_EQ(asked, (std::vector<std::string>{"Counter", "Reader", "Mover"}));
    EXPECT_EQ(fromCache, 2);
    std::vector<std::string> unused;
    EXPECT_EQ(longer, AskAll("", {"Counter", "Reader", "Mover"}, unused));

    // The same class after another one is another answer: never the kept one.
    const std::vector<Answer> reordered = AskAll(folder.Path(), {"Reader", "Counter"}, asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"Reader", "Counter"}));
    EXPECT_EQ(reordered, AskAll("", {"Reader", "Counter"}, unused));

    // Another base (program, runtime, assemblies) shares nothing.
    AskAll(folder.Path(), {"Counter"}, asked, &fromCache, "2");
    EXPECT_EQ(asked, (std::vector<std::string>{"Counter"}));
    EXPECT_EQ(fromCache, 0);
}

TEST(DataBuilderCache, FailuresAreNotKeptAndDamagedEntriesAreDescribedAgain)
{
    TempFolder folder("fieldcache");
    std::vector<std::string> asked;
    const std::vector<Answer> first = AskAll(folder.Path(), {"Counter", "Missing", "Reader"}, asked);
    EXPECT_EQ(first[1].tree, "error: no class 'Missing'");
    // After a failure nothing more is kept: the runtime's state is no longer one a key names.
    EXPECT_EQ(CountEntries(folder.Path()), 1u);
    AskAll(folder.Path(), {"Counter", "Missing", "Reader"}, asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"Counter", "Reader"}));

    for (const fs::directory_entry& entry : fs::directory_iterator(folder.Path()))
        ASSERT_TRUE(databuilder::WriteCacheEntry(entry.path().string(), "ZSF1 damaged"));
    std::vector<std::string> unused;
    EXPECT_EQ(AskAll(folder.Path(), {"Counter"}, asked), AskAll("", {"Counter"}, unused));
    EXPECT_EQ(asked, (std::vector<std::string>{"Counter"}));
}

TEST(DataBuilderCache, CheckingDescribesEveryClassAndFailsOnAKeptAnswerThatDiffers)
{
    TempFolder folder("fieldcache");
    std::vector<std::string> asked;
    const std::vector<Answer> fresh = AskAll(folder.Path(), {"Counter", "Reader"}, asked);
    EXPECT_EQ(AskAll(folder.Path(), {"Counter", "Reader"}, asked, nullptr, "1", true), fresh);
    EXPECT_EQ(asked, (std::vector<std::string>{"Counter", "Reader"}));

    // Another answer under one of the keys, as a stale or tampered cache would hold it.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.Path()))
        ASSERT_TRUE(databuilder::WriteCacheEntry(entry.path().string(),
                                                 databuilder::EncodeScriptFields(FieldsWithOne("int", "x", 4), {9})));
    const std::vector<Answer> checked = AskAll(folder.Path(), {"Counter"}, asked, nullptr, "1", true);
    EXPECT_NE(checked[0].tree.find("error: the kept fields of 'Counter'"), std::string::npos) << checked[0].tree;
    EXPECT_NE(checked[0].tree.find("differ from the runtime's"), std::string::npos) << checked[0].tree;
}

// The program on a small game with scripts and the built-in resources: built
// with an empty cache, again from the kept results, and with no cache at all,
// the data folders hold the same bytes; a changed script is never answered
// from what the old one left.
TEST_F(DataBuilderTest, TheProgramBuildsTheSameBytesFromKeptResultsAsWithoutThem)
{
    const std::string cache = PathOf("cache");
    auto writeScripts = [&](const char* label) {
        WriteText("Scripts.cs", std::string(R"(
public static class Made { public static int count; }
public class Counter : ZarvoEngine.MonoBehaviour { public int made = ++Made.count; public float speed = 2.5f; }
public class Reader : ZarvoEngine.MonoBehaviour {
    public int seen = Made.count * 10; public string label = ")") + label + R"("; public int[] values = {1, 2};
})");
    };
    WriteText("game.json", R"({"builtinResources": true,
 "files": [{"path": "mainData", "objects": [
    {"name": "hero", "class": "GameObject", "fields": {"m_Name": "Hero", "m_Component": [[114, "@first"], [114, "@second"]]}},
    {"name": "first", "class": "MonoBehaviour", "fields": {"m_GameObject": "@hero", "m_Enabled": 1, "m_Script": "@counterScript"}},
    {"name": "second", "class": "MonoBehaviour", "fields": {"m_GameObject": "@hero", "m_Enabled": 1, "m_Script": "@readerScript"}}]}],
 "managed": {"engineAssembly": true},
 "scripts": {"managerFile": "mainData", "assemblies": [{"name": "Assembly-CSharp.dll", "sources": ["Scripts.cs"]}],
   "classes": [{"name": "counterScript", "file": "mainData", "class": "Counter"},
               {"name": "readerScript", "file": "mainData", "class": "Reader"}]}})");
    auto build = [&](const std::string& cacheFolder, const std::string& data) {
        const BuilderRun run = RunBuilderWithCache(cacheFolder, "build " + PathOf("game.json") + " " + PathOf(data));
        EXPECT_EQ(run.status, 0) << run.output;
        return FolderFiles(PathOf(data));
    };

    writeScripts("x");
    const auto cold = build(cache, "Cold");
    ASSERT_TRUE(cold.count("Resources/zarvo default resources"));
    ASSERT_TRUE(cold.count("mainData"));
    const size_t kept = CountEntries(cache + "/fields");
    EXPECT_GT(kept, 0u);
    const auto warm = build(cache, "Warm");
    EXPECT_EQ(CountEntries(cache + "/fields"), kept);
    const auto uncached = build("", "Uncached");
    EXPECT_TRUE(cold == warm);
    EXPECT_TRUE(cold == uncached);

    // Checking makes everything again and finds every kept entry equal.
    const BuilderRun checked =
        RunBuilderWithCache(cache, "build " + PathOf("game.json") + " " + PathOf("Checked"), "ZARVO_DATABUILDER_CACHE_CHECK=1 ");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_TRUE(FolderFiles(PathOf("Checked")) == cold);

    writeScripts("y");
    const auto changed = build(cache, "Changed");
    EXPECT_NE(changed.at("mainData"), cold.at("mainData"));
    EXPECT_TRUE(changed == build("", "ChangedUncached"));

    // A kept built-in file that is not what the build makes is found by checking.
    for (const fs::directory_entry& entry : fs::directory_iterator(cache))
        if (entry.path().filename().string().rfind("builtin-", 0) == 0)
            ASSERT_TRUE(databuilder::WriteCacheEntry((entry.path() / "zarvo_builtin_extra").string(), "damaged"));
    const BuilderRun tampered =
        RunBuilderWithCache(cache, "build " + PathOf("game.json") + " " + PathOf("Tampered"), "ZARVO_DATABUILDER_CACHE_CHECK=1 ");
    EXPECT_EQ(tampered.status, 1) << tampered.output;
    EXPECT_NE(tampered.output.find("the kept 'Resources/zarvo_builtin_extra'"), std::string::npos) << tampered.output;
}
