// Streamed web files unpacked while they arrive, and the bundles made from
// them: plain and LZMA payloads fed whole or in pieces, the chunk limit that
// holds a fast producer back, and the errors of damaged streams.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
struct BuiltBundle
{
    std::vector<UInt8> bundle;
    std::vector<UInt8> file;  // CAB-ships as packed
};

// CAB-ships: the bundle object, "Cutter" and a text whose script is `padding` bytes long.
BuiltBundle BuildBundle(bool compressed, size_t padding = 0)
{
    databuilder::DataBuilder builder;
    builder.AddFile("CAB-ships");
    EXPECT_TRUE(builder.LoadAssetBundleDescription({{"path", "ships.zarvo3d"},
                                                    {"compressed", compressed},
                                                    {"files", {"CAB-ships"}},
                                                    {"assets", {{"Ships/Cutter", "@Cutter"}}},
                                                    {"mainAsset", "@Cutter"}}))
        << builder.GetErrorText();
    builder.AddObject("CAB-ships", "Cutter", "GameObject", {{"m_Name", "Cutter"}});
    std::string script(padding, 'x');
    for (size_t i = 0; i < padding; ++i)
        script[i] = static_cast<char>('a' + (i * 7919) % 26);
    builder.AddObject("CAB-ships", "notes", "TextAsset", {{"m_Name", "notes"}, {"m_Script", script}});
    BuiltBundle built;
    EXPECT_TRUE(builder.BuildAssetBundle("ships.zarvo3d", built.bundle)) << builder.GetErrorText();
    EXPECT_TRUE(builder.BuildFile("CAB-ships", built.file)) << builder.GetErrorText();
    return built;
}

class WebStreamTest : public LoadingTest
{
protected:
    void TearDown() override
    {
        ReleasePreloadManager();
        StopAllWebStreams();
        LoadingTest::TearDown();
    }

    static WebStream* NewStream(std::uint32_t crc = 0)
    {
        WebStream* stream = ZARVO_NEW(WebStream, kMemFile)(crc);
        stream->Retain();
        return stream;
    }

    // Feeds the bytes in pieces of `piece` and waits for the stream.
    static WebStream* Unpack(const std::vector<UInt8>& bytes, size_t piece, std::uint32_t crc = 0)
    {
        WebStream* stream = NewStream(crc);
        for (size_t at = 0; at < bytes.size(); at += piece)
        {
            const size_t count = std::min(piece, bytes.size() - at);
            stream->FeedData(bytes.data() + at, count, at + count == bytes.size());
        }
        if (bytes.empty())
            stream->FeedData(nullptr, 0, true);
        stream->WaitUntilDone();
        return stream;
    }

    static std::string NameOf(AssetBundle& bundle, const char* asset)
    {
        const AssetBundle::Range range = bundle.GetAssetsWithName(asset);
        Object* object = range.first != range.second ? static_cast<Object*>(range.first->second.asset) : nullptr;
        return object ? object->GetName() : "null";
    }
};
} // namespace

TEST_F(WebStreamTest, PlainAndLzmaPayloadsUnpackIntoBundlesWhateverTheyArriveIn)
{
    for (bool compressed : {false, true})
        for (size_t piece : {size_t(7), size_t(4096), size_t(1) << 30})
        {
            SCOPED_TRACE(std::string(compressed ? "LZMA" : "plain") + " in pieces of " + std::to_string(piece));
            const BuiltBundle built = BuildBundle(compressed, 300000);
            WebStream* stream = Unpack(built.bundle, piece);
            ASSERT_TRUE(stream->IsDone());
            ASSERT_FALSE(stream->HasError()) << stream->GetError();
            EXPECT_EQ(stream->GetProgress(), 1.0f);
            AssetBundle* bundle = CreateAssetBundleFromWebStream(stream, "ships", true);
            ASSERT_NE(bundle, nullptr);
            EXPECT_EQ(NameOf(*bundle, "SHIPS/cutter"), "Cutter");
            // The same stream gives the same bundle.
            EXPECT_EQ(CreateAssetBundleFromWebStream(stream, "ships", true), bundle);
            stream->Release();
            UnloadAssetBundle(*bundle, true);
            EXPECT_FALSE(Store().IsFileOpen("CAB-ships"));
        }
}

TEST_F(WebStreamTest, AProducerAheadOfTheStreamWaitsAtNineChunksAndStillCompletes)
{
    const BuiltBundle built = BuildBundle(false, 3 * 1024 * 1024);
    WebStream* stream = NewStream();
    std::thread producer([&] { stream->FeedData(built.bundle.data(), built.bundle.size(), true); });
    producer.join();
    stream->WaitUntilDone();
    // The stream's own record, since sampling from here can miss the moments the feeder is ahead.
    const int most = stream->GetMostChunksInUse();
    EXPECT_LE(most, 9);
    EXPECT_GE(most, 2);
    ASSERT_FALSE(stream->HasError()) << stream->GetError();
    AssetBundle* bundle = CreateAssetBundleFromWebStream(stream, "ships", true);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(NameOf(*bundle, "ships/cutter"), "Cutter");
    stream->Release();
    UnloadAssetBundle(*bundle, false);
}

TEST_F(WebStreamTest, TheExpectedCrcCoversThePackedFiles)
{
    const BuiltBundle built = BuildBundle(true);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, built.file.data(), built.file.size()));
    WebStream* right = Unpack(built.bundle, 1000, crc);
    EXPECT_FALSE(right->HasError()) << right->GetError();
    right->Release();

    WebStream* wrong = Unpack(built.bundle, 1000, crc ^ 1);
    EXPECT_TRUE(wrong->IsDone());
    char expected[160];
    std::snprintf(expected, sizeof(expected),
                  "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle", crc ^ 1,
                  crc);
    EXPECT_EQ(std::string(wrong->GetError().c_str()), expected);
    EXPECT_EQ(CreateAssetBundleFromWebStream(wrong, "ships", true), nullptr);
    wrong->Release();
}

TEST_F(WebStreamTest, DamagedStreamsEndInTheirError)
{
    const BuiltBundle raw = BuildBundle(false);
    const BuiltBundle lzma = BuildBundle(true);
    const std::uint32_t headerSize = ReadBigEndian32(lzma.bundle.data() + 31);
    auto cut = [](const std::vector<UInt8>& bytes, size_t size) {
        return std::vector<UInt8>(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
    };
    auto with = [](std::vector<UInt8> bytes, size_t at, std::vector<UInt8> changed) {
        std::copy(changed.begin(), changed.end(), bytes.begin() + at);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::vector<UInt8> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"nothing", {}, "Bad file length."},
        {"not a web file", {'h', 'e', 'l', 'l', 'o', 0, 1, 2, 3}, "Invalid Zarvo Web File (Can't parse header)."},
        {"header cut short", cut(raw.bundle, 20), "Invalid Zarvo Web File (Can't parse header)."},
        {"plain payload cut short", cut(raw.bundle, raw.bundle.size() - 10), "Bad file length."},
        {"plain file size at the header", with(raw.bundle, 51, {0, 0, 0, static_cast<UInt8>(headerSize)}),
         "Invalid Zarvo Web File (Can't parse header)."},
        {"12 bytes of LZMA", cut(lzma.bundle, headerSize + 12),
         "Invalid Zarvo Web File (LZMA header to short, got 12, needed 13)."},
        {"bad LZMA properties", with(lzma.bundle, headerSize, {0xff}),
         "Invalid Zarvo Web File (Couldn't Decode LZMA Header, Error 4, props: ff"},
        {"unknown LZMA size", with(lzma.bundle, headerSize + 5, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         "Invalid Zarvo Web File (Decompression Failure)."},
        {"LZMA data damaged", with(lzma.bundle, headerSize + 20, {0xde, 0xad, 0xbe, 0xef, 0x00, 0xff}),
         "Invalid Zarvo Web File (Decompression Failure)."},
        {"LZMA payload cut short", cut(lzma.bundle, lzma.bundle.size() - 30), "Bad file length."},
        {"directory past the payload", with(raw.bundle, headerSize + 4 + 10, {0x7f, 0xff}),
         "Invalid Zarvo Web File (Can't read Directory)."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        WebStream* stream = Unpack(test.bytes, 500);
        EXPECT_TRUE(stream->IsDone());
        EXPECT_TRUE(stream->HasError());
        EXPECT_EQ(std::string(stream->GetError().c_str()).rfind(test.error, 0), 0u) << stream->GetError();
        EXPECT_EQ(CreateAssetBundleFromWebStream(stream, "ships", true), nullptr);
        EXPECT_FALSE(Store().IsFileOpen("CAB-ships"));
        stream->Release();
    }
}

TEST_F(WebStreamTest, BundlesFromMemoryAtOnceOrInTheBackground)
{
    const BuiltBundle built = BuildBundle(true);
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(nullptr, 0, true), nullptr);
    const UInt8 nonsense[] = {'x', 'y', 0, 1};
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(nonsense, sizeof(nonsense), true), nullptr);
    EXPECT_TRUE(LogContains("Error parsing asset bundle"));
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(built.bundle.data(), 30, true), nullptr);
    EXPECT_TRUE(LogContains("Asset bundle is incomplete"));

    AssetBundle* bundle = CreateAssetBundleFromMemoryImmediate(built.bundle.data(), built.bundle.size(), true);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(NameOf(*bundle, "ships/cutter"), "Cutter");
    UnloadAssetBundle(*bundle, true);

    PreloadManagerOperation* request = CreateAssetBundleCreateRequest(built.bundle.data(), built.bundle.size());
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    ASSERT_TRUE(request->IsDone());
    EXPECT_EQ(request->GetProgress(), 1.0f);
    AssetBundle* background = GetAssetBundleOfRequest(*request);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(NameOf(*background, "ships/cutter"), "Cutter");
    request->Release();
    UnloadAssetBundle(*background, true);
}
