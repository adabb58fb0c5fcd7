/*
 * Checks how object names are stored. A SharedString either points at one of the common strings,
 * which costs no allocation, or holds an owned copy with a memory label and a reference count.
 * Copying a holder shares the copy and raises the count; releasing lowers it, and the last holder
 * frees the text. The tests go from names set on objects to bare strings, then to very many
 * holders and to several threads at once.
 */
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/Names/SharedString.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <cstring>
#include <thread>
#include <vector>

TEST_F(ObjectModelTest, NamedObjectsStartWithTheCommonEmptyName)
{
    TestTextAsset* asset = NewTestObject<TestTextAsset>();
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->GetName(), "");
    EXPECT_FALSE(asset->GetNameSharedString().IsOwnedCopy());
    // Pointers are compared, not text: the name must be the common empty string itself, not an
    // equal copy of it.
    EXPECT_EQ(asset->GetNameSharedString().GetText(), SharedString::GetCommonString(0));
    EXPECT_TRUE(asset->IsDerivedFrom(ClassID(NamedObject)));
    DestroyOneObject(asset);
}

TEST_F(ObjectModelTest, SettingACommonNameAllocatesNothing)
{
    // The object gets a label of its own so that the owned copy made further down can be checked
    // for it.
    TestTextAsset* asset = NewTestObject<TestTextAsset>(kMemTexture);
    EXPECT_EQ(SharedString::GetCommonStringCount(), 2);
    EXPECT_STREQ(SharedString::GetCommonString(1), "TextMesh");

    // The names set next are both common strings, so each change only swaps a pointer and the
    // allocated total stays the same.
    const uint64_t before = GetMemoryManager().GetTotalAllocatedMemory();
    asset->SetName("TextMesh");
    asset->SetName("");
    asset->SetName("TextMesh");
    EXPECT_EQ(GetMemoryManager().GetTotalAllocatedMemory(), before);
    EXPECT_FALSE(asset->GetNameSharedString().IsOwnedCopy());
    EXPECT_EQ(asset->GetNameSharedString().GetText(), SharedString::GetCommonString(1));

    // A new name is an owned copy with the object's own label; the same name again changes nothing.
    asset->SetName("Hero");
    // This refers to the object's own name, so the checks below see each later change made through
    // SetName.
    const SharedString& name = asset->GetNameSharedString();
    ASSERT_TRUE(name.IsOwnedCopy());
    EXPECT_EQ(name.GetOwnedCopyLabel(), kMemTexture);
    EXPECT_EQ(name.GetReferenceCount(), 1u);
    const char* text = name.GetText();
    asset->SetName("Hero");
    EXPECT_EQ(name.GetText(), text);
    asset->SetName("Villain");
    EXPECT_STREQ(asset->GetName(), "Villain");
    asset->SetName(nullptr);
    EXPECT_STREQ(asset->GetName(), "");
    DestroyOneObject(asset);
}

TEST_F(ObjectModelTest, SharedCopiesLiveUntilTheirLastHolderReleasesThem)
{
    SharedString first;
    first.Assign("Enemy", kMemBaseObject);
    SharedString second;
    second.CopyFrom(first);
    EXPECT_EQ(second.GetText(), first.GetText());
    EXPECT_EQ(first.GetReferenceCount(), 2u);

    first.Release();
    EXPECT_TRUE(first.IsNull());
    EXPECT_STREQ(second.GetText(), "Enemy");
    EXPECT_EQ(second.GetReferenceCount(), 1u);

    // Copying onto itself or from a holder of the same copy keeps it alive.
    second.CopyFrom(second);
    // The count is one per holder. Second and third make two, and copying between holders of the
    // same copy must end where it began.
    SharedString third(second);
    second.CopyFrom(third);
    EXPECT_EQ(second.GetReferenceCount(), 2u);

    // Assigning text that lives in the copy being replaced.
    struct AssignCase
    {
        const char* start;
        int offset;
        const char* expected;
    };
    const AssignCase cases[] = {{"Enemy", 0, "Enemy"}, {"Player", 1, "layer"}, {"TextMeshX", 0, "TextMeshX"}};
    for (const AssignCase& c : cases)
    {
        SharedString sole;
        sole.Assign(c.start, kMemBaseObject);
        // The source text lies inside the copy being replaced, so it must be read before that copy
        // is freed. For Player with offset 1 the source is the old copy's layer, and the result is
        // a new copy with one holder.
        sole.Assign(sole.GetText() + c.offset, kMemBaseObject);
        EXPECT_STREQ(sole.GetText(), c.expected);
        EXPECT_EQ(sole.GetReferenceCount(), 1u);
    }
    SharedString common;
    common.Assign("Prefix TextMesh", kMemBaseObject);
    // Skipping the seven characters of Prefix and the space leaves TextMesh, a common string. The
    // holder must switch to the common string and let go of its owned copy.
    common.Assign(common.GetText() + 7, kMemBaseObject);
    EXPECT_FALSE(common.IsOwnedCopy());
    EXPECT_STREQ(common.GetText(), "TextMesh");
}

TEST_F(ObjectModelTest, MoreThanSixtyFiveThousandHoldersKeepTheLabelAndTheText)
{
    // A 16-bit count would carry into the label bits here and free the copy
    // with the wrong label, or free it while holders remain.
    constexpr size_t kHolders = 70000;
    SharedString original;
    original.Assign("Crowd", kMemTexture);
    std::vector<SharedString> holders(kHolders);
    for (SharedString& holder : holders)
        holder.CopyFrom(original);
    // 70000 holders and the original give 70001, well past 65535, the most a 16-bit count can
    // hold.
    EXPECT_EQ(original.GetReferenceCount(), kHolders + 1);
    EXPECT_EQ(original.GetOwnedCopyLabel(), kMemTexture);

    original.Release();
    // Releasing the original and dropping 69999 holders takes the count from 70001 down to 1, so
    // the text must still be there for the last one.
    holders.resize(1);
    EXPECT_EQ(holders[0].GetReferenceCount(), 1u);
    EXPECT_EQ(holders[0].GetOwnedCopyLabel(), kMemTexture);
    EXPECT_STREQ(holders[0].GetText(), "Crowd");
}

TEST_F(ObjectModelTest, HoldersOnSeveralThreadsCountExactly)
{
    SharedString original;
    original.Assign("Shared across threads", kMemBaseObject);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&original] {
            // Each round adds two references and drops both at the end of the loop body. Four
            // threads make 160000 increments and as many decrements on one count, and a lost
            // update would leave it different from 1.
            for (int i = 0; i < 20000; ++i)
            {
                SharedString copy(original);
                SharedString another;
                another.CopyFrom(copy);
            }
        });
    }
    // The count is read only after the joins, when no thread can still hold a reference.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(original.GetReferenceCount(), 1u);
    EXPECT_STREQ(original.GetText(), "Shared across threads");
}
