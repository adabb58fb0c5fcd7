// The data builder's files byte for byte: what it writes is compared with
// files put together by hand from the format's tables.

#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Tests/ObjectModel/AssetFile/HandMadeBytes.h"

namespace
{
const json kLayout = R"([
    {"name": "m_Value", "type": "int", "value": 7},
    {"name": "m_Ref", "type": "PPtr<Object>", "value": {"file": "other.assets", "pathID": 3}}
])"_json;

void Node(HandMadeBytes& out, const char* type, const char* name, SInt32 size, SInt32 index, UInt32 flags,
          UInt32 children)
{
    out.String(type);
    out.String(name);
    out.Word<SInt32>(size);
    out.Word<SInt32>(index);
    out.Word<SInt32>(0);  // not an array
    out.Word<SInt32>(1);  // version
    out.Word<UInt32>(flags);
    out.Word<UInt32>(children);
}

void External(HandMadeBytes& out)
{
    out.String("");
    for (int i = 0; i < 4; ++i)
        out.Word<UInt32>(0);
    out.Word<SInt32>(0);
    out.String("other.assets");
}
} // namespace

TEST_F(DataBuilderTest, Format9TypedLittleEndianFilesAreWrittenByteForByte)
{
    databuilder::DataBuilder builder;
    builder.AddFile("file");
    ASSERT_NE(builder.AddLayoutObject("file", "", "TextAsset", kLayout), nullptr) << builder.GetErrorText();
    std::vector<UInt8> built;
    ASSERT_TRUE(builder.BuildFile("file", built)) << builder.GetErrorText();

    HandMadeBytes metadata(false);
    metadata.String("4.6.3d1");
    metadata.Word<SInt32>(5);   // build target
    metadata.Word<SInt32>(1);   // one type tree
    metadata.Word<SInt32>(49);  // its type ID
    Node(metadata, "TextAsset", "Base", 12, 0, 0, 2);
    Node(metadata, "int", "m_Value", 4, 1, 0, 0);
    Node(metadata, "PPtr<Object>", "m_Ref", 8, 2, 0, 2);
    Node(metadata, "int", "m_FileID", 4, 3, 1, 0);
    Node(metadata, "int", "m_PathID", 4, 4, 1, 0);
    metadata.Word<SInt32>(0);   // short path IDs
    metadata.Word<SInt32>(1);   // one object
    metadata.Word<SInt32>(1);   // path ID
    metadata.Word<SInt32>(0);   // start after the data offset
    metadata.Word<SInt32>(12);  // size
    metadata.Word<SInt32>(49);  // type ID
    metadata.Word<SInt16>(49);  // class ID
    metadata.Word<UInt16>(0);   // not removed
    metadata.Word<UInt32>(1);   // one external reference
    External(metadata);
    metadata.String("");

    HandMadeBytes data(false);
    data.Word<SInt32>(7);
    data.Word<SInt32>(1);
    data.Word<SInt32>(3);
    const UInt32 padding = (16 - (20 + metadata.Size()) % 16) % 16;
    EXPECT_EQ(built, MakeFormat9File(metadata.data, data.data, false, padding));
}

TEST_F(DataBuilderTest, Format6TypelessBigEndianFilesAreWrittenByteForByte)
{
    databuilder::DataBuilder builder;
    databuilder::AssetFileOptions options;
    options.formatVersion = 6;
    options.bigEndian = true;
    options.typeTrees = false;
    builder.AddFile("file", options);
    ASSERT_NE(builder.AddLayoutObject("file", "", "TextAsset", kLayout), nullptr) << builder.GetErrorText();
    std::vector<UInt8> built;
    ASSERT_TRUE(builder.BuildFile("file", built)) << builder.GetErrorText();

    HandMadeBytes metadata(true);
    metadata.Word<SInt32>(0);   // no type trees; format 6 has neither version, target nor long path IDs
    metadata.Word<SInt32>(1);
    metadata.Word<SInt32>(1);
    metadata.Word<SInt32>(24);  // absolute start: the first multiple of 8 after the header
    metadata.Word<SInt32>(12);
    metadata.Word<SInt32>(49);
    metadata.Word<SInt16>(49);
    metadata.Word<UInt16>(0);
    metadata.Word<UInt32>(1);
    External(metadata);
    metadata.String("");

    HandMadeBytes file(true);
    const UInt32 metadataSize = static_cast<UInt32>(metadata.Size() + 1);
    file.BigEndian32(metadataSize);
    file.BigEndian32(static_cast<UInt32>(36 + metadataSize));
    file.BigEndian32(6);
    file.BigEndian32(0);
    file.Bytes({0, 0, 0, 0, 0, 0, 0, 0});
    file.Word<SInt32>(7);
    file.Word<SInt32>(1);
    file.Word<SInt32>(3);
    file.Bytes({1});
    file.Append(metadata.data);
    EXPECT_EQ(built, file.data);
}

TEST_F(DataBuilderTest, TheLayoutOfWrittenFilesIsReported)
{
    databuilder::DataBuilder builder;
    builder.AddFile("file");
    builder.AddLayoutObject("file", "a", "TextAsset", kLayout);
    builder.AddLayoutObject("file", "b", "TextAsset", kLayout);
    databuilder::AssetFileLayout layout;
    std::vector<UInt8> bytes;
    ASSERT_TRUE(builder.BuildFile("file", bytes, &layout));
    EXPECT_EQ(layout.fileSize, bytes.size());
    EXPECT_EQ(layout.metadataStart, 20u);
    EXPECT_EQ(layout.dataOffset % 16, 0u);
    ASSERT_EQ(layout.objectRanges.size(), 2u);
    EXPECT_EQ(layout.objectRanges[0].first, layout.dataOffset);
    EXPECT_EQ(layout.objectRanges[1].first % 8, 0u);
    EXPECT_EQ(layout.objectEntryStarts.size(), 2u);
    // The object count word lies right before the first entry.
    EXPECT_EQ(layout.objectEntryStarts[0], layout.objectTableStart + 4);
    EXPECT_EQ(bytes[layout.objectTableStart], 2);
}
