// The bundle cache's script class and the cached request's constructor, under
// the test's own XDG_CACHE_HOME.

#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
class CachingBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        // The variable is set before any earlier caching manager is released and before the base
        // set-up runs, so a manager made from then on takes its folder from the test's own cache
        // home.
        setenv("XDG_CACHE_HOME", m_CacheHome.Path().c_str(), 1);
        ReleaseCachingManager();
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        // Both managers are released while XDG_CACHE_HOME still names the test's folder; the
        // variable is removed after that.
        ReleasePreloadManager();
        ReleaseCachingManager();
        unsetenv("XDG_CACHE_HOME");
        BindingScriptsTest::TearDown();
    }

    std::string Call(const char* method, MonoObject* argument = nullptr)
    {
        // The array holds one pointer. Without an argument a null array and a count of 0 are
        // passed instead, so the script method must then take no parameters.
        void* arguments[] = {argument};
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "CachingCalls", method,
                                          argument ? arguments : nullptr, argument ? 1 : 0);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    TempFolder m_CacheHome{"cachehome"};
};
} // namespace

TEST_F(CachingBindings, ScriptsSetTheCacheAndCannotNameAFolderOutsideIt)
{
    ASSERT_TRUE(CreateDirectoryRecursive((m_CacheHome / "Zarvo/outside").c_str()));
    // The 12960000 in the answer is the same number that the warning below names as the highest
    // expiration.
    EXPECT_EQ(Call("Settings"), "12960000 600 True 1000 True False False -1 False");
    EXPECT_TRUE(LogContains("Cache expiration may not be higher then 12960000"));
    // The folder was made before the script ran, so finding it still there shows that no call in
    // Settings removed it.
    EXPECT_TRUE(IsDirectoryCreated((m_CacheHome / "Zarvo/outside").c_str()));
}

TEST_F(CachingBindings, ACachedRequestGivesNoBytes)
{
    const std::string url = "file://" + m_CacheHome / "missing.zarvo3d";
    MonoString* argument = Scripting::StringFromUTF8(url.c_str());
    EXPECT_EQ(Call("CachedRequest", reinterpret_cast<MonoObject*>(argument)), url + " Normal -1");
    EXPECT_EQ(CountLogEntries(LogType_Error, "WWWCached data can only be accessed using the assetBundle property!"), 1);
}
