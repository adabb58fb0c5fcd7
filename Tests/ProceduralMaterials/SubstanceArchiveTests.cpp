// The archive asset: its stored package in both byte orders, the type tree
// the data builder writes it by, and the linked data it keeps per prototype.

#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/ProceduralMaterials/TestSupport/SubstanceTestPackages.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
// Checks that an archive's package survives writing and reading in either byte order, and that
// linked data is kept once for each prototype name. NewArchive calls Reset on the new object
// before handing it out, and each test destroys the archives it gets from it. StoredArchive
// mirrors the archive's fields so that the swapped bytes can be produced without the class under
// test.
SubstanceArchive* NewArchive()
{
    auto* archive = static_cast<SubstanceArchive*>(
        Object::CreateByClassID(ClassID(SubstanceArchive), 0, kMemBaseObject, kCreateObjectDefault));
    archive->Reset();
    return archive;
}

// The record as a file of the other byte order stores it.
struct StoredArchive
{
    EngineString name;
    std::vector<UInt8> packageData;
    static const char* GetTypeString() { return "SubstanceArchive"; }
    template <class T>
    void Transfer(T& t)
    {
        t.Transfer(name, "m_Name");
        t.Transfer(packageData, "m_PackageData");
        t.Align();
    }
};

class SubstanceArchiveTest : public SceneTest
{
};
} // namespace

TEST_F(SubstanceArchiveTest, APackageRoundTripsInBothByteOrdersWithItsAlignment)
{
    SubstanceArchive* archive = NewArchive();
    archive->SetName("rock");
    const std::vector<uint8_t> package = substancetest::PackageBytes({substancetest::GradientGraph(100)});
    // Three bytes short of a multiple of four: the alignment shows.
    std::vector<uint8_t> odd(package.begin(), package.end());
    // Whatever the length of the package, this adds one to four bytes and leaves a remainder of 2
    // when divided by 4: 8 and 9 become 10, 10 and 11 become 14. The record therefore needs two
    // bytes of padding at its end.
    odd.resize(odd.size() + (4 - (odd.size() + 3) % 4) % 4 + 1);
    archive->GetPackageDataForWriting().assign(odd.data(), odd.data() + odd.size());

    StoredArchive stored{"rock", odd};
    const ByteVector swapped = WriteValueSwapped(stored);
    const ByteVector plain = WriteObject(*archive);
    // Name (length, 4 bytes, aligned), byte count, the bytes, aligned to 4.
    const size_t expected = 4 + 4 + 4 + ((odd.size() + 3) & ~size_t(3));
    EXPECT_EQ(plain.size(), expected);
    EXPECT_EQ(swapped.size(), expected);
    uint32_t count = 0;
    // The count sits at byte 8, after the four bytes of the name's length and the four letters of
    // rock, which need no padding.
    std::memcpy(&count, plain.data() + 8, 4);
    EXPECT_EQ(count, odd.size());
    uint8_t swappedCount[4];
    std::memcpy(swappedCount, swapped.data() + 8, 4);
    EXPECT_EQ(swappedCount[3], uint8_t(odd.size())) << "the other byte order stores the count reversed";

    SubstanceArchive* fromPlain = NewArchive();
    EXPECT_EQ(ReadObject(*fromPlain, plain), plain.size());
    SubstanceArchive* fromSwapped = NewArchive();
    // Both reads must use up the whole record, the padding included; a smaller count would mean
    // that reader and writer disagree.
    EXPECT_EQ(ReadObjectSwapped(*fromSwapped, swapped), swapped.size());
    for (SubstanceArchive* read : {fromPlain, fromSwapped})
    {
        EXPECT_STREQ(read->GetName(), "rock");
        ASSERT_EQ(read->GetPackageSize(), odd.size());
        EXPECT_EQ(std::memcmp(read->GetPackageData(), odd.data(), odd.size()), 0);
    }

    TypeTree tree;
    BuildObjectTypeTree(*archive, tree);
    EXPECT_NE(tree.FindChild("m_PackageData"), nullptr);
    for (SubstanceArchive* object : {archive, fromPlain, fromSwapped})
        DestroyOneObject(object);
}

TEST_F(SubstanceArchiveTest, LinkedDataIsSavedOncePerPrototypeName)
{
    SubstanceArchive* archive = NewArchive();
    EXPECT_FALSE(archive->HasLinkedData("stone"));
    EXPECT_EQ(archive->GetLinkedData("stone"), nullptr);

    const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t second[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(archive->SaveLinkedData("stone", first, sizeof first));
    ASSERT_TRUE(archive->HasLinkedData("stone"));
    const uint8_t* stored = archive->GetLinkedData("stone");
    EXPECT_NE(stored, first) << "a copy is stored";
    // The stored copy starts at a multiple of 32, which the caller's array need not do.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stored) % 32, 0u);
    // A second save under the same name is refused, so a pointer handed out earlier stays valid
    // and its contents do not change.
    EXPECT_FALSE(archive->SaveLinkedData("stone", second, sizeof second));
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Trying to save linked substance data to a package that already has it"), 1);
    EXPECT_EQ(archive->GetLinkedData("stone"), stored);
    EXPECT_EQ(std::memcmp(stored, first, sizeof first), 0) << "the first copy stays";
    EXPECT_FALSE(archive->HasLinkedData("wood"));

    // No heap holds a block this large: the copy fails without a fatal report.
    EXPECT_FALSE(archive->SaveLinkedData("wood", first, size_t(1) << 40));
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Could not allocate memory for a Substance package linked data"), 1);
    // The failed save leaves no entry behind, so the name still counts as having no data. The
    // allocation has to fail before anything is copied, because the source array holds only six
    // bytes.
    EXPECT_FALSE(archive->HasLinkedData("wood"));

    archive->SetPushed(true);
    archive->GetLinkedPrototypeNames().insert("stone");
    // Clears both the pushed mark and the list of linked prototype names.
    archive->ResetLinkState();
    EXPECT_FALSE(archive->IsPushed());
    EXPECT_TRUE(archive->GetLinkedPrototypeNames().empty());
    DestroyOneObject(archive);
}
