// Web requests made into textures from scripts compiled against the engine
// assembly: PNG and JPEG files served by the loopback server, the placeholder
// of an unfinished download, the bundle-cache and cross-domain rules, and the
// caches the cache manager lists.

#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/AssetLoading/WebServer/LoopbackServer.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/ImageFileWriters.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tests/TestSupport/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Its own cache folder (XDG_CACHE_HOME), a file server over a folder of
// images, and the null device the uploads go to.
class WWWTextureBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        setenv("XDG_CACHE_HOME", m_CacheHome.Path().c_str(), 1);
        ReleaseCachingManager();
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
        // A 4x2 PNG, top row first: red, green, blue, white / black, grey, yellow, transparent cyan.
        WriteBytes(m_Files / "tiles.png",
                   WritePNGFile(4, 2, PNG_COLOR_TYPE_RGBA,
                                {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255,
                                 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 0, 255, 0, 255, 255, 0}));
        // An 8x8 JPEG of one colour, which the lossy coding keeps within a step or two.
        std::vector<std::uint8_t> orange;
        for (int i = 0; i < 64; ++i)
            orange.insert(orange.end(), {240, 128, 32});
        WriteBytes(m_Files / "orange.jpg", WriteJPEGFile(8, 8, 3, orange));
        m_Server = StartFileServer(m_Files.Path());
        ASSERT_GT(m_Server->Port(), 0);
        m_Base = "http://127.0.0.1:" + std::to_string(m_Server->Port());
    }
    void TearDown() override
    {
        // Every request ends here, not at some later collection.
        for (uint32_t handle : m_Requests)
        {
            Invoke("Dispose", mono_gchandle_get_target(handle));
            mono_gchandle_free(handle);
        }
        ReleasePreloadManager();
        ReleaseCachingManager();
        unsetenv("XDG_CACHE_HOME");
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }

    MonoObject* Invoke(const char* method, MonoObject* argument)
    {
        void* arguments[] = {argument};
        return InvokeStatic(manager->GetAssemblyImage(2), "WWWTextureCalls", method, argument ? arguments : nullptr,
                            argument ? 1 : 0);
    }
    std::string Call(const char* method, MonoObject* argument = nullptr)
    {
        MonoObject* result = Invoke(method, argument);
        return result ? Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str() : "";
    }
    // The script's request for the URL, and its native side.
    // Pinned until the test ends, so the collector neither frees nor moves it under the test.
    MonoObject* Request(const std::string& url, const char* method = "Start")
    {
        MonoObject* request = Invoke(method, reinterpret_cast<MonoObject*>(Scripting::StringFromUTF8(url.c_str())));
        m_Requests.push_back(mono_gchandle_new(request, 1));
        return request;
    }
    static WWW* NativeOf(MonoObject* request)
    {
        return static_cast<WWW*>(static_cast<AsyncOperation*>(Scripting::GetPlainWrapperPointer(request)));
    }
    MonoObject* Downloaded(const std::string& path)
    {
        MonoObject* request = Request(m_Base + path);
        EXPECT_TRUE(WaitFor([&] { return NativeOf(request)->IsDone(); }));
        EXPECT_EQ(NativeOf(request)->GetError(), "");
        return request;
    }

    GfxDeviceNull device;
    TempFolder m_CacheHome{"wwwcache"};
    TempFolder m_Files{"wwwfiles"};
    std::unique_ptr<LoopbackServer> m_Server;
    std::string m_Base;
    std::vector<uint32_t> m_Requests;
};

const char* const kTilePixels =
    "0,0,0,255 128,128,128,255 255,255,0,255 0,255,255,0 255,0,0,255 0,255,0,255 0,0,255,255 255,255,255,255";
} // namespace

TEST_F(WWWTextureBindings, APNGBecomesATextureOfItsSizeAndPixels)
{
    MonoObject* request = Downloaded("/files/tiles.png");
    EXPECT_EQ(Call("Texture", request), std::string("4x2 ARGB32 ") + kTilePixels);
    // A given texture takes the image's size and format; no texture at all is a script's mistake.
    EXPECT_EQ(Call("IntoTexture", request), std::string("4x2 ARGB32 ") + kTilePixels + " | NullReferenceException");
}

TEST_F(WWWTextureBindings, AJPEGBecomesATextureOfItsSizeAndNearlyItsColour)
{
    const std::string text = Call("Texture", Downloaded("/files/orange.jpg"));
    ASSERT_EQ(text.rfind("8x8 RGB24 ", 0), 0u) << text;
    int pixels = 0;
    for (size_t at = text.find(' ', 4) + 1; at != 0 && at < text.size(); at = text.find(' ', at) + 1, ++pixels)
    {
        int r = 0, g = 0, b = 0, a = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%d,%d,%d,%d", &r, &g, &b, &a), 4) << text;
        EXPECT_LE(std::abs(r - 240) + std::abs(g - 128) + std::abs(b - 32), 12) << text;
        EXPECT_EQ(a, 255);
    }
    EXPECT_EQ(pixels, 64);
}

TEST_F(WWWTextureBindings, ANonReadableTextureKeepsItsPixelsFromScripts)
{
    const std::string text = Call("NonReadable", Downloaded("/files/tiles.png"));
    EXPECT_EQ(text.rfind("4x2 ARGB32 ZarvoException: Texture '' is not readable", 0), 0u) << text;
}

TEST_F(WWWTextureBindings, BeforeTheDownloadEndsTheTextureIsThePlaceholder)
{
    MonoObject* request = Request(m_Base + "/held-files/tiles.png?10");
    const std::string text = Call("Texture", request);
    EXPECT_EQ(text.rfind("8x8 RGB24 ", 0), 0u) << text;
    // Let the held download end, so the server is not left waiting.
    MonoObject* release = Request(m_Base + "/release/tiles.png");
    ASSERT_TRUE(WaitFor([&] { return NativeOf(release)->IsDone() && NativeOf(request)->IsDone(); }));
}

TEST_F(WWWTextureBindings, ABundleCacheDownloadGivesNoTextureAndNoBytes)
{
    MonoObject* request = Request("file://" + m_Files / "tiles.png", "StartCached");
    EXPECT_EQ(Call("Texture", request), "null");
    EXPECT_EQ(Call("Bytes", request), "null");
    EXPECT_EQ(CountLogEntries(LogType_Error, "WWWCached data can only be accessed using the assetBundle property!"), 2);
}

TEST_F(WWWTextureBindings, ARequestThePolicyKeepsClosedRaisesSecurityExceptions)
{
    MonoObject* request = Downloaded("/files/tiles.png");
    EXPECT_EQ(Call("Bytes", request), std::to_string(std::filesystem::file_size(m_Files / "tiles.png")));
    EXPECT_EQ(Call("Web", request), "loaded nothing");
    EXPECT_EQ(CountLogEntries(LogType_Log, m_Base + "/files/tiles.png is a web-player game file"), 1);

    NativeOf(request)->SetSecurityPolicyForTests(0);
    EXPECT_EQ(Call("Bytes", request), "SecurityException: No valid crossdomain policy available to allow access");
    EXPECT_EQ(Call("Web", request), "SecurityException: No valid crossdomain policy available to allow access");
    // The texture is made, but its pixels stay on the device.
    const std::string text = Call("Texture", request);
    EXPECT_EQ(text.rfind("4x2 ARGB32 ZarvoException: Texture '' is not readable", 0), 0u) << text;
}

TEST_F(WWWTextureBindings, ADisposedRequestRaises)
{
    EXPECT_EQ(Call("Disposed", Downloaded("/files/tiles.png")), "NullReferenceException: WWW class has already been disposed.");
}

TEST_F(WWWTextureBindings, TheCacheIndexListsTheCachesOnDisk)
{
    for (const char* name : {"Alpha Games", "Beta Works"})
    {
        // A cache holds one folder per cached bundle.
        const std::string folder = m_CacheHome / (std::string("Zarvo/WebPlayer/Cache/") + name + "/bundle");
        ASSERT_TRUE(CreateDirectoryRecursive(folder.c_str()));
        WriteBytes(folder + "/data.bin", std::vector<std::uint8_t>(100, 7));
    }
    const std::string text = Call("Index");
    EXPECT_NE(text.find("Alpha Games:100:True"), std::string::npos) << text;
    EXPECT_NE(text.find("Beta Works:100:True"), std::string::npos) << text;
}
