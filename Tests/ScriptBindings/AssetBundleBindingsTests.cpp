// Asset bundles as game scripts open them: bundle files the data builder
// packs beside the game's data, opened from disk, looked up by name and type,
// loaded in the background and unloaded; damaged and conflicting bundles are
// refused and leave nothing registered.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <vector>

using nlohmann::json;
using namespace scriptedgame;

namespace
{
// Builds a game with four bundle files, starts it, and drives the script class BundleCalls through
// Call, which returns each outcome as a string. The script side keeps the opened bundle between
// calls, so Open or its variants must come before Load, Contains or Unload. The tests then check
// the native side: which packed files the object store has registered, which objects are in
// memory, and what was logged. The log gathers until it is cleared, so Complaints covers
// everything since the last clear.
json ShipObjects(const std::string& suffix)
{
    // The order matters: the tests look up the cutter as object 3 and the barge as object 5 of the
    // file, with the cutter's transform between them. The suffix keeps references such as @Cutter2
    // distinct within one game description.
    return json::array({GameObjectWithTransform("Cutter" + suffix), TransformOf("Cutter" + suffix),
                        GameObjectWithTransform("Barge" + suffix), TransformOf("Barge" + suffix)});
}

// ships.zarvo3d packs "CAB-ships" (the cutter and the barge); copy.zarvo3d
// packs the same file name; bare.zarvo3d has no AssetBundle object;
// stale.zarvo3d lists the Cargo script with another hash.
json BundleGame()
{
    json main = SettingsManagers("Bundles", {"Assets/First.scene"});
    json game = ScriptedGameDescription(main, {}, "BundleScripts.dll", ASSET_BUNDLE_SCRIPTS_SOURCE,
                                        {{"cargoScript", "Cargo"}});
    game["files"].push_back({{"path", "CAB-ships"}, {"objects", ShipObjects("")}});
    // The path tells this file from the first one in the description, while externalName is the
    // name it carries inside the bundle, and that is what clashes when both are opened.
    game["files"].push_back({{"path", "CAB-ships-copy"}, {"externalName", "CAB-ships"}, {"objects", ShipObjects("2")}});
    game["files"].push_back({{"path", "CAB-bare"}, {"objects", ShipObjects("3")}});
    game["files"].push_back({{"path", "CAB-stale"}, {"objects", ShipObjects("4")}});
    // The asset names differ in case, Ships/Cutter against ships/barge, and the lookups below ask
    // for them in yet other spellings.
    game["bundles"] = json::array(
        {{{"path", "Bundles/ships.zarvo3d"},
          {"files", {"CAB-ships"}},
          {"assets", {{"Ships/Cutter", "@Cutter"}, {"ships/barge", "@Barge"}}},
          {"mainAsset", "@Barge"}},
         {{"path", "Bundles/copy.zarvo3d"}, {"files", {"CAB-ships-copy"}}, {"assets", {{"cutter", "@Cutter2"}}}},
         {{"path", "Bundles/bare.zarvo3d"}, {"files", {"CAB-bare"}}, {"bundleObject", false}},
         {{"path", "Bundles/stale.zarvo3d"},
          {"files", {"CAB-stale"}},
          {"assets", {{"cutter", "@Cutter4"}}},
          {"scriptHashes", {{"Cargo", 0x12345678}}}}});
    return game;
}

// Errors and warnings of the log, one a line, without the messages' trailing line breaks.
std::string Complaints()
{
    // Each message loses its trailing breaks and spaces and gets exactly one line break back, so
    // an expected text ends in a single "\n" however the message was logged. An empty result means
    // no complaint at all.
    std::string text;
    for (const CapturedLogEntry& entry : CapturedLog())
    {
        // Plain log lines and any type other than these three are dropped and cannot fail a
        // comparison.
        if (entry.type != LogType_Error && entry.type != LogType_Warning && entry.type != LogType_Exception)
            continue;
        std::string line = entry.text;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

class AssetBundleBindings : public ScriptedGameTest
{
protected:
    // A failed start is a fatal failure in SetUp, so googletest skips the test body instead of
    // calling into a game that is not there.
    void SetUp() override { ASSERT_TRUE(StartGame(BundleGame())); }

    std::string Call(const char* method) { return CallScriptString("BundleCalls", method); }
    std::string Call(const char* method, const std::string& argument)
    {
        // A managed string is a reference, so the array holds the object pointer itself, not the
        // address of a variable as it would for an int or bool.
        void* arguments[] = {Scripting::StringFromUTF8(argument.c_str())};
        return CallScriptString("BundleCalls", method, arguments, 1);
    }
    std::string Bundle(const char* name) const { return m_Data + "/Bundles/" + name; }

    // Takes the name of a file packed in the bundle, such as CAB-ships, not the path of the bundle
    // on disk.
    static bool IsRegistered(const char* file) { return GetObjectStore()->IsFileOpen(file); }
};
} // namespace

TEST_F(AssetBundleBindings, AnOpenedBundleFindsNamesInAnyCaseAndComponentsOnItsGameObjects)
{
    ASSERT_EQ(Call("Open", Bundle("ships.zarvo3d")), "open");
    // The bundle lists only the game object under this name; the Transform in the middle is found
    // on that game object.
    EXPECT_EQ(Call("Load", "SHIPS/cutter"), "GameObject:Cutter Transform:Cutter GameObject:Cutter");
    EXPECT_EQ(Call("Load", "nowhere"), "null null null");
    EXPECT_EQ(Call("Contains", "Ships/Barge"), "True");
    // The whole name has to match: without its folder the barge is not found.
    EXPECT_EQ(Call("Contains", "Barge"), "False");
    EXPECT_EQ(Call("MainAsset"), "GameObject:Barge");
    // The barge comes first although the description lists the cutter first, and the transforms
    // are not among the results.
    EXPECT_EQ(Call("LoadAll"), "GameObject:Barge,GameObject:Cutter");
    EXPECT_EQ(Complaints(), "");
}

TEST_F(AssetBundleBindings, UnloadingKeepsOrDestroysWhatWasLoadedAndFreesTheFilesForAnotherOpen)
{
    ASSERT_EQ(Call("Open", Bundle("ships.zarvo3d")), "open");
    ASSERT_EQ(Call("Load", "ships/cutter"), "GameObject:Cutter Transform:Cutter GameObject:Cutter");
    // The instance ID is taken while the file is still registered; after the unload it serves to
    // ask whether the object is still in memory.
    const InstanceID cutter = GetObjectStore()->GetInstanceIDFor("CAB-ships", 3);
    ASSERT_NE(Object::IDToPointer(cutter), nullptr);
    EXPECT_EQ(Call("Unload", "keep"), "unloaded");
    EXPECT_FALSE(IsRegistered("CAB-ships"));
    EXPECT_NE(Object::IDToPointer(cutter), nullptr);

    // Opening the same bundle again works only because the unload released the name CAB-ships,
    // even though the cutter loaded from it is still alive.
    ASSERT_EQ(Call("Open", Bundle("ships.zarvo3d")), "open");
    EXPECT_EQ(Call("Load", "ships/barge"), "GameObject:Barge Transform:Barge GameObject:Barge");
    const InstanceID barge = GetObjectStore()->GetInstanceIDFor("CAB-ships", 5);
    ASSERT_NE(Object::IDToPointer(barge), nullptr);
    EXPECT_EQ(Call("Unload", "all"), "unloaded");
    // Unlike "keep", "all" destroys the loaded object along with the registration.
    EXPECT_EQ(Object::IDToPointer(barge), nullptr);
    EXPECT_FALSE(IsRegistered("CAB-ships"));
    EXPECT_EQ(Complaints(), "");
}

TEST_F(AssetBundleBindings, ASecondBundleWithTheSameFilesIsRefusedAndTheFirstStaysUsable)
{
    ASSERT_EQ(Call("Open", Bundle("ships.zarvo3d")), "open");
    EXPECT_EQ(Call("Open", Bundle("copy.zarvo3d")), "null");
    EXPECT_EQ(Complaints(), "The asset bundle '" + Bundle("copy.zarvo3d") +
                                      "' can't be loaded because another asset bundle with the same files are already "
                                      "loaded.\n");
    // The refusal must not have taken away the registration of CAB-ships, which belongs to the
    // first bundle.
    EXPECT_EQ(Call("Load", "ships/cutter"), "GameObject:Cutter Transform:Cutter GameObject:Cutter");
}

TEST_F(AssetBundleBindings, BundlesThatFailTheirChecksAreUnloadedAndCanBeTriedAgain)
{
    // The second round must give the same message as the first. Had the first left CAB-bare
    // registered, the complaint would be about files already loaded instead.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        CapturedLog().clear();
        EXPECT_EQ(Call("Open", Bundle("bare.zarvo3d")), "null");
        EXPECT_EQ(Complaints(), "The asset bundle '" + Bundle("bare.zarvo3d") +
                                          "' could not be loaded because it is not compatible with this newer version "
                                          "of the Zarvo runtime. Rebuild the AssetBundle to fix this error.\n");
        EXPECT_FALSE(IsRegistered("CAB-bare"));
    }

    CapturedLog().clear();
    EXPECT_EQ(Call("Open", Bundle("stale.zarvo3d")), "null");
    const std::string complaints = Complaints();
    // The hash complaint has to come first. The supported hash depends on the Cargo class and is
    // left open; only the loading hash is fixed, as the 0x12345678 from the description printed in
    // hex.
    EXPECT_EQ(complaints.find("AssetBundle loading failed because the MonoTests.Cargo script serialization hash does "
                              "not match. Supported: "),
              0u)
        << complaints;
    EXPECT_NE(complaints.find(", loading: 12345678\nThe asset bundle '" + Bundle("stale.zarvo3d") +
                              "' could not be loaded because it references scripts that are not compatible"),
              std::string::npos)
        << complaints;
    EXPECT_FALSE(IsRegistered("CAB-stale"));
    // The cutter this bundle lists must not be in memory either.
    EXPECT_EQ(Object::IDToPointer(GetObjectStore()->GetInstanceIDFor("CAB-stale", 3)), nullptr);
}

TEST_F(AssetBundleBindings, LoadAsyncBringsTheAssetInTheBackground)
{
    ASSERT_EQ(Call("Open", Bundle("ships.zarvo3d")), "open");
    const InstanceID cutter = GetObjectStore()->GetInstanceIDFor("CAB-ships", 3);
    // Opening alone has not loaded the cutter, so finding it later is the work of the background
    // load.
    ASSERT_EQ(Object::IDToPointer(cutter), nullptr);
    Call("StartLoadAsync", "Ships/Cutter");
    // Blocks until the queued loads are finished, so the result does not depend on timing or on
    // running frames.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_NE(Object::IDToPointer(cutter), nullptr);
    EXPECT_EQ(Call("AsyncResult"), "True GameObject:Cutter");
}

TEST_F(AssetBundleBindings, BundlesComeFromBytesAtOnceOrInTheBackground)
{
    ASSERT_EQ(Call("OpenFromMemory", Bundle("ships.zarvo3d")), "open");
    EXPECT_EQ(Call("Load", "ships/cutter"), "GameObject:Cutter Transform:Cutter GameObject:Cutter");
    // Refused because the first copy is still open. This call causes the one complaint expected at
    // the end, which says <unknown> where a bundle opened from disk has its path.
    EXPECT_EQ(Call("OpenFromMemory", Bundle("ships.zarvo3d")), "null");
    // Frees CAB-ships; without this the background open below would be refused as well.
    EXPECT_EQ(Call("Unload", "all"), "unloaded");

    // Right after the start the request is not done and has no bundle yet.
    EXPECT_EQ(Call("StartFromMemory", Bundle("ships.zarvo3d")), "False null");
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_EQ(Call("CreatedBundle"), "True 1 bundle");
    EXPECT_EQ(Call("Load", "ships/barge"), "GameObject:Barge Transform:Barge GameObject:Barge");
    EXPECT_EQ(Complaints(), "The asset bundle '<unknown>' can't be loaded because another asset bundle with the same "
                            "files are already loaded\n");
}

TEST_F(AssetBundleBindings, DownloadsReadFilesAndBundlesAndRefuseUseAfterDisposal)
{
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the script reads it.
        std::ofstream(m_Folder.Path() + "/note.txt") << "cargo manifest";
    }
    // 14 is the length of the text: 5 letters, a space and 8 letters. The part after the bar is
    // the message from using the object once it is disposed.
    EXPECT_EQ(Call("DownloadText", m_Folder.Path() + "/note.txt"),
              "cargo manifest 14 no error | WWW class has already been disposed.");
    EXPECT_EQ(Call("DownloadBundle", Bundle("ships.zarvo3d")), "GameObject:Cutter Transform:Cutter GameObject:Cutter");
    EXPECT_EQ(Complaints(), "");
}

// Damaged bundle files: each is refused with the reader's message (or none
// for cut header fields), nothing of it stays registered and the intact
// bundle still opens afterwards.
TEST_F(AssetBundleBindings, DamagedBundleFilesAreRefusedWithoutLeavingFilesRegistered)
{
    std::vector<std::uint8_t> good;
    {
        std::ifstream in(Bundle("ships.zarvo3d"), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The cases patch fixed offsets up to byte 58 and cut 100 bytes off the end, which a shorter
    // file would not allow.
    ASSERT_GT(good.size(), 200u);
    // The header size is stored big-endian at byte 31, and the directory starts right after the
    // header, so this value is also the directory's offset.
    const std::uint32_t headerSize = ReadBigEndian32(good.data() + 31);
    // Overwrites bytes in place without changing the length, so everything behind the patch keeps
    // its offset. The patch must fit inside the file.
    auto with = [&](size_t at, std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> changed = good;
        std::copy(bytes.begin(), bytes.end(), changed.begin() + at);
        return changed;
    };
    auto cut = [&](size_t size) { return std::vector<std::uint8_t>(good.begin(), good.begin() + size); };
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* complaint;
    };
    // The sizes are big-endian too: 7f ff ff ff claims 2147483647 bytes and 00 ff ff ff claims
    // 16777215 files. The directory opens with a four-byte file count, so headerSize + 6 cuts two
    // bytes into the first name, and the X at headerSize + 4 replaces that name's first letter. An
    // empty complaint means the refusal is silent.
    const Case cases[] = {
        {"empty", {}, "Error while reading asset bundle header!\n"},
        {"cut in the header", cut(30), "Error while reading asset bundle header!\n"},
        {"cut in the level table", cut(48), ""},
        {"cut in the directory", cut(headerSize + 6), ""},
        {"cut in the first file", cut(good.size() - 100), "Failed to parsed asset bundle header\n"},
        {"compressed signature", with(0, {'Z', 'a', 'r', 'v', 'o', 'W', 'e', 'b'}),
         "This asset bundle was not created with UncompressedAssetBundle flag, expected id 'ZarvoRaw', got "
         "'ZarvoWeb'\n"},
        {"header size past the file", with(31, {0x7f, 0xff, 0xff, 0xff}), ""},
        {"directory size past the file", with(55, {0x7f, 0xff, 0xff, 0xff}), ""},
        {"file count past the directory", with(headerSize, {0x00, 0xff, 0xff, 0xff}),
         "Failed to parsed asset bundle header\n"},
        {"no bundle file name", with(headerSize + 4, {'X'}), "The zarvo3d file is not a valid asset bundle.\n"},
    };
    const std::string path = m_Folder.Path() + "/damaged.zarvo3d";
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        {
            // The inner scope closes the stream before the script opens the file, and trunc keeps
            // a longer earlier case from leaving its tail behind a shorter one.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(test.bytes.data()), static_cast<std::streamsize>(test.bytes.size()));
        }
        CapturedLog().clear();
        EXPECT_EQ(Call("Open", path), "null");
        EXPECT_EQ(Complaints(), test.complaint);
        EXPECT_FALSE(IsRegistered("CAB-ships"));
    }
    // The damaged files derive from this very bundle, so a CAB-ships left over from any case would
    // make this open fail as a conflict.
    EXPECT_EQ(Call("Open", Bundle("ships.zarvo3d")), "open");
}
