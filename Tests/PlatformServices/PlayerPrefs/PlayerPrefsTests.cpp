/*
 * Exercises the static preferences interface, which passes its calls to whichever store was last
 * set by pointer. Without a store, writes report false and reads give the caller's default; with
 * the in-memory store, values come back by the kind they were written as.
 */
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"

#include <gtest/gtest.h>

TEST(PlayerPrefs, WithoutAStoreReadsAnswerDefaultsAndWritesFalse)
{
    PlayerPrefs::SetStore(nullptr);
    EXPECT_FALSE(PlayerPrefs::SetInt("ZarvoGraphicsQuality", 3));
    EXPECT_FALSE(PlayerPrefs::SetFloat("f", 1.0f));
    EXPECT_FALSE(PlayerPrefs::SetString("s", "x"));
    EXPECT_EQ(PlayerPrefs::GetInt("ZarvoGraphicsQuality", 2), 2);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("f", 0.5f), 0.5f);
    EXPECT_EQ(PlayerPrefs::GetString("s", "d"), "d");
    EXPECT_FALSE(PlayerPrefs::HasKey("s"));
    // These calls return nothing to check; the test is that they get through without a store.
    PlayerPrefs::DeleteKey("s");
    PlayerPrefs::DeleteAll();
    PlayerPrefs::Save();
}

TEST(PlayerPrefs, TheInMemoryStoreKeepsEachValuesKind)
{
    InMemoryPlayerPrefs store;
    PlayerPrefs::SetStore(&store);
    EXPECT_TRUE(PlayerPrefs::SetInt("i", 5));
    EXPECT_TRUE(PlayerPrefs::SetFloat("f", 1.5f));
    EXPECT_TRUE(PlayerPrefs::SetString("s", ""));
    EXPECT_EQ(PlayerPrefs::GetInt("i", 0), 5);
    // A value read as another kind is not converted: the stored 1.5 gives the default -1, not 1.
    EXPECT_EQ(PlayerPrefs::GetInt("f", -1), -1);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("i", -1.0f), -1.0f);
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("f", 0.0f), 1.5f);
    // A stored empty string counts as present, so the default "d" is not used.
    EXPECT_EQ(PlayerPrefs::GetString("s", "d"), "");
    EXPECT_EQ(PlayerPrefs::GetString("i", "d"), "d");
    EXPECT_TRUE(PlayerPrefs::HasKey("f"));
    PlayerPrefs::DeleteKey("f");
    EXPECT_FALSE(PlayerPrefs::HasKey("f"));
    PlayerPrefs::DeleteAll();
    EXPECT_EQ(store.GetCount(), 0u);
    // The store is a local of this test, so it is detached before it is destroyed.
    PlayerPrefs::SetStore(nullptr);
}
