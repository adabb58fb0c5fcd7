// Cached web requests over a loopback server, with the bundle cache under the
// test's own XDG_CACHE_HOME: a bundle downloads into the cache, loads from it
// the next time without the server, a wrong CRC downloads anew, and cut or
// damaged downloads leave nothing behind.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/AssetLoading/Cache/LoadCachedAssetBundleOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WWW/WWWCached.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/AssetLoading/WebServer/ExpectBundleAsset.h"
#include "Tests/AssetLoading/WebServer/LoopbackServer.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace
{
struct Released
{
    void operator()(WWW* request) const { request->Release(); }
};
typedef std::unique_ptr<WWWCached, Released> CachedRequest;

class CachedWWWTest : public LoadingTest
{
protected:
    void SetUp() override
    {
        LoadingTest::SetUp();
        setenv("XDG_CACHE_HOME", m_CacheHome.Path().c_str(), 1);
        ReleaseCachingManager();
        m_Server = StartFileServer(m_Folder.Path());
        ASSERT_GT(m_Server->Port(), 0);
        GetCachingManager().GetCurrentCache().WaitForScan();
    }
    void TearDown() override
    {
        m_Server.reset();
        StopAllWebStreams();
        ReleasePreloadManager();
        ReleaseCachingManager();
        unsetenv("XDG_CACHE_HOME");
        LoadingTest::TearDown();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Server->Port()) + path;
    }

    // The bundle "ships.zarvo3d" (LZMA or plain) in the served folder; its bytes.
    std::vector<UInt8> WriteBundle(const std::string& name, bool compressed, const std::string& file = "CAB-ships")
    {
        databuilder::DataBuilder builder;
        builder.AddFile(file);
        EXPECT_TRUE(builder.LoadAssetBundleDescription({{"path", name},
                                                        {"compressed", compressed},
                                                        {"files", {file}},
                                                        {"assets", {{"Ships/Cutter", "@Cutter"}}}}));
        builder.AddObject(file, "Cutter", "GameObject", {{"m_Name", "Cutter"}});
        std::vector<UInt8> bytes;
        EXPECT_TRUE(builder.BuildAssetBundle(name, bytes)) << builder.GetErrorText();
        Write(name, bytes);
        return bytes;
    }
    void Write(const std::string& name, const std::vector<UInt8>& bytes)
    {
        std::ofstream(m_Folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Frames until the request is done.
    static void Finish(WWW& request)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request.IsDone() && std::chrono::steady_clock::now() < giveUp)
        {
            UpdateWebStreams();
            GetPreloadManager().UpdatePreloading();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(request.IsDone());
    }

    static CachedRequest Get(const std::string& url, int version, std::uint32_t crc = 0)
    {
        return CachedRequest(WWWCached::Create(url.c_str(), version, crc));
    }

    // The CRC of the bundle's one file as the cache holds it.
    static std::uint32_t CachedCrc(const std::string& url, int version)
    {
        Cache& cache = GetCachingManager().GetCurrentCache();
        const EngineString folder = cache.GetFolderPath(Cache::GetCacheFolderName(url.c_str(), version), false);
        std::vector<EngineString> names;
        EXPECT_TRUE(ReadFolderInfo(folder, nullptr, &names));
        return ComputeCachedFilesCrc(folder, names);
    }

    std::string TempPath() const { return m_CacheHome / "Zarvo/WebPlayer/Cache/Temp"; }
    bool TempIsEmpty() const
    {
        EngineStringSet entries;
        GetFolderContentsAtPath(TempPath().c_str(), entries, false);
        return entries.empty();
    }

    TempFolder m_CacheHome{"cachehome"};
    std::unique_ptr<LoopbackServer> m_Server;
};

void ExpectCutter(AssetBundle* bundle)
{
    ExpectBundleAsset(bundle, "ships/cutter", "Cutter");
}
} // namespace

TEST_F(CachedWWWTest, ABundleDownloadsIntoTheCacheThenLoadsFromItWithoutTheServer)
{
    for (const bool compressed : {true, false})
    {
        SCOPED_TRACE(compressed ? "lzma" : "plain");
        const std::string name = compressed ? "ships.zarvo3d" : "raw.zarvo3d";
        WriteBundle(name, compressed);
        const std::string url = Url("/files/" + name);
        ConsoleCapture console;
        CachedRequest first = Get(url, 3);
        EXPECT_EQ(first->GetProgress(), 0.0f);
        Finish(*first);
        ASSERT_EQ(first->GetError(), "");
        const std::string log = console.Stop();
        EXPECT_NE(log.find("starting www download: " + url), std::string::npos) << log;
        EXPECT_NE(log.find(url + " cached to "), std::string::npos) << log;
        EXPECT_NE(log.find("loading from cache: " + url), std::string::npos) << log;
        EXPECT_EQ(first->GetProgress(), 1.0f);
        EXPECT_TRUE(GetCachingManager().IsVersionCached(url.c_str(), 3));
        EXPECT_FALSE(GetCachingManager().IsVersionCached(url.c_str(), 4));
        EXPECT_TRUE(TempIsEmpty());
        AssetBundle* bundle = first->GetAssetBundle();
        ExpectCutter(bundle);

        // The same bundle while it is loaded: a name clash, and no download.
        CachedRequest clash = Get(url, 3);
        Finish(*clash);
        EXPECT_EQ(clash->GetError(), "Cannot load cached AssetBundle. A file of the same name is already loaded from "
                                     "another AssetBundle.");
        EXPECT_EQ(clash->GetAssetBundle(), nullptr);
        UnloadAssetBundle(*bundle, true);
        first.reset();
        clash.reset();

        // With the right CRC and no server at all, from the cache.
        const std::uint32_t crc = CachedCrc(url, 3);
        ConsoleCapture second;
        CachedRequest again = Get(url, 3, crc);
        EXPECT_EQ(again->GetThreadPriority(), 2);
        Finish(*again);
        EXPECT_EQ(again->GetError(), "");
        EXPECT_EQ(second.Stop().find("starting www download"), std::string::npos);
        EXPECT_EQ(again->GetProgress(), 1.0f);
        EXPECT_EQ(again->GetETA(), 0.0);
        // Its bytes are not for reading.
        EXPECT_EQ(again->GetData(), nullptr);
        EXPECT_EQ(again->GetSize(), 0u);
        EXPECT_TRUE(LogContains("WWWCached data can only be accessed using the assetBundle property!"));
        bundle = again->GetAssetBundle();
        ExpectCutter(bundle);
        UnloadAssetBundle(*bundle, true);
    }
}

TEST_F(CachedWWWTest, AWrongCrcDeletesTheCopyAndDownloadsAgain)
{
    WriteBundle("ships.zarvo3d", true);
    const std::string url = Url("/files/ships.zarvo3d");
    CachedRequest first = Get(url, 1);
    Finish(*first);
    ASSERT_EQ(first->GetError(), "");
    UnloadAssetBundle(*first->GetAssetBundle(), true);
    const std::uint32_t crc = CachedCrc(url, 1);
    first.reset();

    // The cached copy does not match the CRC asked for: it goes, and the
    // download's own CRC check then refuses the bundle as well.
    ConsoleCapture console;
    CachedRequest wrong = Get(url, 1, crc ^ 1);
    Finish(*wrong);
    EXPECT_NE(console.Stop().find("starting www download: " + url), std::string::npos);
    EXPECT_NE(wrong->GetError(), "");
    wrong.reset();

    // The right CRC downloads anew (the copy was deleted) and loads.
    CachedRequest right = Get(url, 1, crc);
    Finish(*right);
    EXPECT_EQ(right->GetError(), "");
    AssetBundle* bundle = right->GetAssetBundle();
    ExpectCutter(bundle);
    UnloadAssetBundle(*bundle, true);
}

TEST_F(CachedWWWTest, CutOrDamagedDownloadsLeaveNothingBehind)
{
    std::vector<UInt8> bytes = WriteBundle("ships.zarvo3d", false);
    std::vector<UInt8> cut = bytes;
    cut.resize(cut.size() - 40);
    Write("cut.zarvo3d", cut);

    // The earlier copy of the same URL and version goes with a failed download.
    const std::string url = Url("/files/cut.zarvo3d");
    {
        Write("cut.zarvo3d", bytes);
        CachedRequest whole = Get(url, 2);
        Finish(*whole);
        ASSERT_EQ(whole->GetError(), "");
        UnloadAssetBundle(*whole->GetAssetBundle(), true);
    }
    ASSERT_TRUE(GetCachingManager().IsVersionCached(url.c_str(), 2));
    Write("cut.zarvo3d", cut);
    // A CRC the copy does not have sends the request to the server, where the file is now cut.
    CachedRequest request = Get(url, 2, 1);
    Finish(*request);
    EXPECT_NE(request->GetError(), "");
    EXPECT_FALSE(GetCachingManager().IsVersionCached(url.c_str(), 2));
    EXPECT_TRUE(TempIsEmpty());

    // A directory entry naming a path outside its folder is refused; nothing is written outside.
    // The builder writes only good names: a name of the same length is put in place of the directory's.
    for (const auto& [good, bad] : {std::pair<std::string, std::string>{"CAB-escape", "../escaped"}, {"CAB-in", "__info"}})
    {
        SCOPED_TRACE(bad);
        std::vector<UInt8> raw = WriteBundle("bad.zarvo3d", false, good);
        const auto at = std::search(raw.begin(), raw.end(), good.begin(), good.end());
        ASSERT_NE(at, raw.end());
        std::copy(bad.begin(), bad.end(), at);
        Write("bad.zarvo3d", raw);
        CachedRequest refused = Get(Url("/files/bad.zarvo3d"), 5);
        Finish(*refused);
        EXPECT_FALSE(GetCachingManager().IsVersionCached(Url("/files/bad.zarvo3d").c_str(), 5));
        EXPECT_FALSE(IsFileCreated((m_CacheHome / "Zarvo/WebPlayer/Cache/escaped").c_str()));
        EXPECT_TRUE(TempIsEmpty());
        if (AssetBundle* bundle = refused->GetAssetBundle())
            UnloadAssetBundle(*bundle, true);
    }
}

TEST_F(CachedWWWTest, PriorityWaitingAndDisabledCaching)
{
    WriteBundle("ships.zarvo3d", true);
    const std::string url = Url("/slow-files/ships.zarvo3d");

    // Set while the cache load runs: only stored, then given to the download that follows.
    CachedRequest request = Get(url, 1);
    request->SetThreadPriority(0);
    EXPECT_EQ(request->GetThreadPriority(), 0);
    EXPECT_EQ(request->GetProgress(), 0.0f);
    while (!request->GetDownload() && !request->IsDone())
    {
        GetPreloadManager().UpdatePreloading();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(request->GetDownload(), nullptr);
    EXPECT_EQ(request->GetDownload()->GetThreadPriority(), 0);
    request->BlockUntilDone();
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->GetError(), "");

    // Waiting on a finished request returns at once: twenty waits together
    // take less than twenty of the 50 ms steps an unfinished one sleeps, with
    // room for a busy machine.
    const auto start = std::chrono::steady_clock::now();
    for (int wait = 0; wait < 20; ++wait)
        request->BlockUntilDone();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    UnloadAssetBundle(*request->GetAssetBundle(), true);
    request.reset();

    // Without caching the bundle comes from the download and nothing is written.
    GetCachingManager().SetEnabled(false);
    CachedRequest plain = Get(Url("/files/ships.zarvo3d"), 9);
    Finish(*plain);
    EXPECT_EQ(plain->GetError(), "");
    ASSERT_NE(plain->GetDownload(), nullptr);
    EXPECT_FALSE(plain->GetDownload()->IsCaching());
    AssetBundle* bundle = plain->GetAssetBundle();
    ExpectCutter(bundle);
    UnloadAssetBundle(*bundle, true);
    EXPECT_FALSE(GetCachingManager().IsVersionCached(Url("/files/ships.zarvo3d").c_str(), 9));
}
