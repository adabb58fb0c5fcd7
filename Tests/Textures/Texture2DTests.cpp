// Texture2D: storage set up by InitTexture, pixel views, the checks on stored
// sizes, and what reaches the device on upload.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace
{
// One recorded upload call. The fields stand in the order of the braced list in UploadTexture2D
// below, so a field added or moved here has to be moved there too.
struct Upload
{
    TextureID id;
    int dataSize, width, height, format, mipCount;
    std::uint32_t flags;
    int skip;
    // An owned copy of the bytes, so a test can examine them after the upload has returned,
    // whatever became of the buffer the device was handed.
    std::vector<std::uint8_t> data;
};

// Installs itself as the global device on construction and leaves no device behind on destruction,
// so it has to outlive the device calls a test provokes.
class UploadRecordingDevice : public RecordingGfxDevice
{
public:
    UploadRecordingDevice() { SetGfxDevice(this); }
    ~UploadRecordingDevice() override { SetGfxDevice(nullptr); }
    // The unnamed parameters are not recorded. dataSize is taken as the length of data in bytes,
    // since that many are copied from the pointer.
    void UploadTexture2D(TextureID id, int, const uint8_t* data, int dataSize, int width, int height, int format,
                         int mipCount, uint32_t flags, int skip, int, int) override
    {
        uploads.push_back({id, dataSize, width, height, format, mipCount, flags, skip,
                           std::vector<std::uint8_t>(data, data + dataSize)});
    }
    void DeleteTexture(TextureID id) override { deleted.push_back(id); }

    // Tests keep references to elements of this vector. They hold only until the next clear or the
    // next upload, either of which can invalidate them.
    std::vector<Upload> uploads;
    std::vector<TextureID> deleted;
};

// Each test runs with a recording device and its own device capabilities. The members are
// destroyed after the destructor body, device first, so the body still runs with the device
// installed.
class Texture2DTest : public SceneTest
{
protected:
    // The capabilities are saved before they are changed. Full support for sizes that are not
    // powers of two is the starting point, and a test that wants rescaling lowers npot itself.
    Texture2DTest() : m_SavedCaps(GetGraphicsCaps()) { GetGraphicsCaps().npot = kNPOTFull; }
    ~Texture2DTest() override
    {
        // The limit is global and would otherwise carry over into the next test. Passing false
        // sets it without reloading textures.
        Texture::SetMasterTextureLimit(0, false);
        GetGraphicsCaps() = m_SavedCaps;
    }

    // The caller owns the result and gives it back through DestroyOneObject. It has no pixel
    // storage until InitTexture succeeds.
    Texture2D* Make()
    {
        return static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    }

    DeviceCapabilities m_SavedCaps;
    UploadRecordingDevice device;
};
} // namespace

TEST_F(Texture2DTest, InitTextureRefusesWhatCannotBeStored)
{
    StartLogCapture();
    Texture2D* texture = Make();
    // 10000 is the largest side accepted, as the Alpha8 case further down shows, so 10001 is the
    // first value past the limit.
    EXPECT_FALSE(texture->InitTexture(10001, 1, kTexFormatARGB32, 0, 1));
    EXPECT_TRUE(LogContains("Texture has out of range width / height"));
    EXPECT_FALSE(texture->InitTexture(4, 4, 999, 0, 1));
    EXPECT_TRUE(LogContains("TextureFormat is invalid!"));
    // Two images of 10000 x 10000 x 16 bytes do not fit the 32-bit size: refused silently.
    CapturedLog().clear();
    // One such image is 1,600,000,000 bytes and still fits a signed 32-bit size. The second brings
    // the total to 3,200,000,000, above 2,147,483,647.
    EXPECT_FALSE(texture->InitTexture(10000, 10000, kTexFormatARGBFloat, 0, 2));
    // Here a single image is only 4096 * 4096 * 4 = 67,108,864 bytes. The image count alone makes
    // the product overflow, so the count has to be part of the size check.
    EXPECT_FALSE(texture->InitTexture(4096, 4096, kTexFormatARGB32, 0, INT_MAX / 4));
    EXPECT_TRUE(CapturedLog().empty());
    // None of the refused calls may leave storage behind.
    EXPECT_EQ(texture->GetRawImageData(), nullptr);

    ASSERT_TRUE(texture->InitTexture(10000, 10000, kTexFormatAlpha8, 0, 1));
    EXPECT_EQ(texture->GetCompleteImageSize(), 10000 * 10000);
    // Initialising the same texture again replaces the earlier storage, size and format.
    ASSERT_TRUE(texture->InitTexture(6, 5, kTexFormatARGB32, Texture2D::kMipmapMask, 2));
    // The complete size is that of one image with its mip chain, not of both images together.
    // Levels of 6x5, 3x2 and 1x1 make 37 pixels, or 148 bytes.
    EXPECT_EQ(texture->GetCompleteImageSize(), int(CalculateFullMipChainSize(6, 5, kTexFormatARGB32)));
    // New storage is filled with 0xCD. Looking at the start of the second image shows that the
    // fill goes beyond the first.
    EXPECT_EQ(texture->GetRawImageData(1)[0], 0xCD);
    EXPECT_EQ(texture->GetDimension(), kTexDim2D);
    EXPECT_EQ(texture->CountMipmaps(), 3);
    DestroyOneObject(texture);
}

TEST_F(Texture2DTest, WriteReferenceViewsOneLevelOfOneImage)
{
    Texture2D* texture = Make();
    // 8x4 gives four levels: 8x4, 4x2, 2x1 and 1x1. The two images lie one after the other, each
    // with its whole chain.
    ASSERT_TRUE(texture->InitTexture(8, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 2));
    ImageReference level;
    // The arguments are the image and then the level. Level 2 of image 1 starts after that image's
    // 32 + 8 larger-level pixels, which is 160 bytes in.
    ASSERT_TRUE(texture->GetWriteImageReference(&level, 1, 2));
    EXPECT_EQ(level.GetWidth(), 2);
    EXPECT_EQ(level.GetHeight(), 1);
    EXPECT_EQ(level.GetImageData(), texture->GetRawImageData(1) + (8 * 4 + 4 * 2) * 4);
    // Valid images are 0 and 1 and valid levels 0 to 3, so this call and the next each go one past
    // the end.
    EXPECT_FALSE(texture->GetWriteImageReference(&level, 2, 0));
    EXPECT_FALSE(texture->GetWriteImageReference(&level, 0, 4));
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatDXT1, 0, 1));
    // A compressed texture stores 4x4 blocks and has no rows of single pixels that a writable view
    // could point at.
    EXPECT_FALSE(texture->GetWriteImageReference(&level, 0, 0));
    DestroyOneObject(texture);
}

TEST_F(Texture2DTest, StoredSizesMustAgreeWithTheirRecord)
{
    // One stored record and the verdict on it. imageCount is what the record claims, expectedCount
    // what the kind of texture calls for.
    struct Case
    {
        int width, height, format;
        bool mips;
        int completeSize, imageCount, expectedCount;
        bool accepted;
    };
    // The size of the whole chain, which is accepted only together with the mip flag. DXT5 takes
    // 16 bytes for a 4x4 block, one byte a pixel, so the top level alone is 64 * 32 = 2048 bytes.
    const int full = int(CalculateFullMipChainSize(64, 32, kTexFormatDXT5));
    // Several refused rows are right in all but one respect, so that no other check can hide the
    // one meant. 10001x1 Alpha8 really is 10001 bytes, for instance, and only its width is out of
    // range.
    const Case cases[] = {
        {64, 32, kTexFormatDXT5, true, full, 1, 1, true},
        {64, 32, kTexFormatDXT5, false, 64 * 32, 1, 1, true},
        {64, 32, kTexFormatDXT5, true, full - 1, 1, 1, false},    // size disagrees with mips
        {64, 32, kTexFormatDXT5, false, full, 1, 1, false},       // mips counted without the flag
        {64, 32, kTexFormatDXT5, true, full, 0x7fffffff, 1, false}, // count near 2^31
        {64, 32, kTexFormatDXT5, true, full, 6, 6, true},         // cube map faces
        {64, 32, kTexFormatDXT5, true, full, 1, 6, false},
        {10001, 1, kTexFormatAlpha8, false, 10001, 1, 1, false},
        {-4, 4, kTexFormatAlpha8, false, 0, 1, 1, false},
        {4, 4, 77, false, 64, 1, 1, false},
        {4, 4, kTexFormatARGB32, false, -64, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texture2D::IsStoredSizeConsistent(c.width, c.height, c.format, c.mips, c.completeSize, c.imageCount,
                                                    c.expectedCount),
                  c.accepted)
            << c.width << "x" << c.height << " format " << c.format << " size " << c.completeSize << " images "
            << c.imageCount;
}

TEST_F(Texture2DTest, UploadSkipsMasterLimitLevelsAndDropsUnreadablePixels)
{
    Texture2D* texture = Make();
    // 2x1 with mip maps has just two levels, 2x1 and 1x1, fewer than the limit set next asks to
    // skip.
    ASSERT_TRUE(texture->InitTexture(2, 1, kTexFormatARGB32, Texture2D::kMipmapMask, 1));
    // The limit is set before the upload because it is read there. With false nothing is reloaded,
    // so the single upload below is the one the test asks for.
    Texture::SetMasterTextureLimit(3, false);
    texture->SetIsReadable(false);
    texture->UploadTexture(false);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(device.uploads[0].mipCount, 2);
    // The limit of 3 is cut to 1 so that the smallest level is still left to use. mipCount keeps
    // the full number of levels, and skip is passed beside it.
    EXPECT_EQ(device.uploads[0].skip, 1);
    EXPECT_EQ(device.uploads[0].flags, 1u);
    EXPECT_EQ(device.uploads[0].id, texture->GetTextureID());
    EXPECT_TRUE(texture->IsUploaded());
    // Once the device has the pixels, an unreadable texture gives up its own copy, and its stored
    // size goes to 0 with it.
    EXPECT_EQ(texture->GetRawImageData(), nullptr);
    EXPECT_EQ(texture->GetCompleteImageSize(), 0);

    StartLogCapture();
    // With the pixels dropped there is nothing left to send. The call logs this and does not reach
    // the device, so the count stays at one.
    texture->UploadTexture(false);
    EXPECT_TRUE(LogContains("No Texture memory available to upload"));
    EXPECT_EQ(device.uploads.size(), 1u);
    DestroyOneObject(texture);
    // One name was uploaded, so destroying the texture deletes one.
    EXPECT_EQ(device.deleted.size(), 1u);
}

TEST_F(Texture2DTest, SizesTheDeviceCannotTakeAreUploadedAsRescaledAndPaddedCopies)
{
    // Set before InitTexture, because the wrap mode checked below is already settled there and not
    // at the upload.
    GetGraphicsCaps().npot = kNPOTRestricted;
    Texture2D* texture = Make();
    // Without mip maps a restricted device takes the size as it is, clamped.
    ASSERT_TRUE(texture->InitTexture(100, 100, kTexFormatARGB32, 0, 1));
    EXPECT_EQ(texture->GetWrapMode(), 1);
    texture->UploadTexture(true);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(device.uploads[0].width, 100);

    // With mip maps it gets a 128x128 rescaled copy, and a padded one (stored
    // texels at their place, the last column repeated) under the unscaled ID.
    device.uploads.clear();
    ASSERT_TRUE(texture->InitTexture(100, 100, kTexFormatARGB32, Texture2D::kMipmapMask, 1));
    EXPECT_EQ(texture->GetWrapMode(), 1) << "left as it was";
    std::uint8_t* pixels = texture->GetRawImageData();
    std::memset(pixels, 0, 100 * 100 * 4);
    // Marks the second byte of the last texel in row 0, at byte 397. All other bytes are zero, so
    // a copy that moved or blended texels would show it.
    pixels[99 * 4 + 1] = 0x42;
    texture->UploadTexture(true);
    ASSERT_EQ(device.uploads.size(), 2u);
    // The rescaled copy is sent first, under the ordinary name, and the padded one second. The
    // indices used in this test rely on that order.
    EXPECT_EQ(device.uploads[0].id, texture->GetTextureID());
    EXPECT_EQ(device.uploads[0].width, 128);
    const Upload& padded = device.uploads[1];
    EXPECT_EQ(padded.id, texture->GetUnscaledTextureID());
    EXPECT_NE(padded.id, texture->GetTextureID());
    EXPECT_EQ(padded.width, 128);
    EXPECT_EQ(padded.format, kTexFormatARGB32);
    // Column 99 keeps its value at its own place, column 127 in the padding repeats it, and column
    // 98 is still zero. A rescaled image would not keep such a sharp edge there.
    EXPECT_EQ(padded.data[99 * 4 + 1], 0x42);
    EXPECT_EQ(padded.data[127 * 4 + 1], 0x42);
    EXPECT_EQ(padded.data[98 * 4 + 1], 0);

    // A 6x6 DXT1 texture is not a whole number of blocks: decoded into an 8x8
    // RGBA32 copy, and its blocks padded into an 8x8 DXT1 one.
    device.uploads.clear();
    // From here on the device takes only powers of two, so 6 is raised to 8 in both directions.
    GetGraphicsCaps().npot = kNPOTNone;
    // The first four bytes are two little-endian 565 colours, both 0xF800. The zero index bytes
    // pick the first colour for all 16 pixels, which decodes to opaque red.
    std::vector<std::uint8_t> red = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}; // both endpoints pure red
    ASSERT_TRUE(texture->InitTexture(6, 6, kTexFormatDXT1, 0, 1));
    // The width on the device is already rounded up after InitTexture, before anything has been
    // uploaded.
    EXPECT_EQ(texture->GetGLWidth(), 8);
    // 6x6 pixels need 2x2 blocks, and DXT1 takes 8 bytes for each, so these four copies fill all
    // 32 bytes.
    for (int b = 0; b < 4; ++b)
        std::copy(red.begin(), red.end(), texture->GetRawImageData() + b * 8);
    texture->UploadTexture(true);
    ASSERT_EQ(device.uploads.size(), 2u);
    const Upload& copy = device.uploads[0];
    EXPECT_EQ(copy.format, kTexFormatRGBA32);
    EXPECT_EQ(copy.width, 8);
    EXPECT_EQ(copy.height, 8);
    ASSERT_EQ(copy.dataSize, 8 * 8 * 4);
    // On the 8x8 copy these are the first corner, the pixel at (3, 3) and the last corner. The
    // last lies outside the stored 6x6, so the copy has to be covered up to its edge.
    for (int p : {0, 27, 63})
    {
        EXPECT_EQ(copy.data[p * 4 + 0], 255) << "pixel " << p;
        EXPECT_EQ(copy.data[p * 4 + 3], 255) << "pixel " << p;
    }
    const Upload& blocks = device.uploads[1];
    EXPECT_EQ(blocks.format, kTexFormatDXT1);
    EXPECT_EQ(blocks.width, 8);
    ASSERT_EQ(blocks.dataSize, 32);
    // 6x6 and 8x8 both take 2x2 blocks. The padding therefore adds no block here, and the 32 bytes
    // have to arrive unchanged.
    EXPECT_EQ(0, std::memcmp(blocks.data.data(), texture->GetRawImageData(), 32));

    // With mip maps on a device that takes any size, the rescaled copy stays 6x6
    // (three levels) while the padded blocks are 8x8 (four): each copy goes with its own chain.
    device.uploads.clear();
    GetGraphicsCaps().npot = kNPOTFull;
    ASSERT_TRUE(texture->InitTexture(6, 6, kTexFormatDXT1, Texture2D::kMipmapMask, 1));
    texture->UploadTexture(true);
    ASSERT_EQ(device.uploads.size(), 2u);
    EXPECT_EQ(device.uploads[0].width, 6);
    EXPECT_EQ(device.uploads[0].mipCount, 3);
    // The size goes with the decoded format and not with DXT1: 36 + 9 + 1 pixels of four bytes,
    // 184 in all.
    EXPECT_EQ(device.uploads[0].dataSize, int(CalculateFullMipChainSize(6, 6, kTexFormatRGBA32)));
    EXPECT_EQ(device.uploads[1].width, 8);
    EXPECT_EQ(device.uploads[1].mipCount, 4);
    DestroyOneObject(texture);
}

TEST_F(Texture2DTest, CompressedBlocksArePaddedIntoALargerGrid)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(6, 6, kTexFormatDXT1, 0, 1));
    // The bytes run from 1 to 32. All differ and none is zero, so neither a misplaced block nor
    // padding can pass for stored data.
    for (int i = 0; i < 32; ++i)
        texture->GetRawImageData()[i] = std::uint8_t(i + 1);
    // A 16x16 target is 4x4 blocks of 8 bytes, 128 bytes in all. The 0xEE filling makes the zeros
    // checked below prove that the padding was written.
    std::vector<std::uint8_t> grid(4 * 4 * 8, 0xEE);
    // The target size is given in pixels, while the data moves in whole blocks.
    ASSERT_TRUE(texture->ExtractCompressedImageInternal(grid.data(), 16, 16, 0));
    // Block row 0 and 1 hold the two stored blocks each, then zeros.
    EXPECT_EQ(0, std::memcmp(grid.data(), texture->GetRawImageData(), 16));
    // A block row is 32 bytes in the grid but only 16 in the texture, so the second row starts at
    // a different offset on each side.
    EXPECT_EQ(0, std::memcmp(grid.data() + 32, texture->GetRawImageData() + 16, 16));
    // Byte 16 is the first after the two stored blocks of row 0, and byte 127 is the last of the
    // grid, in a row that has no stored blocks.
    EXPECT_EQ(grid[16], 0);
    EXPECT_EQ(grid[127], 0);
    DestroyOneObject(texture);
}

namespace
{
typedef dynamic_array<UInt8> Bytes;

// Returns the texture's record as this machine writes it. Writing is finished before the buffer is
// returned, so that nothing is left behind in the write cache.
Bytes WriteTexture(Texture2D& texture)
{
    Bytes bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kNoTransferInstructionFlags);
    write.GetCache().Open(&memory);
    texture.TransferWithStreamedBinaryWrite(write);
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Reads a record into an existing texture, whose earlier contents it replaces. The result of
// Finish is not checked, because damaged input is passed here on purpose and callers judge by the
// state of the texture.
void ReadTexture(Texture2D& texture, const Bytes& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(kNoTransferInstructionFlags);
    read.GetCache().Open(&memory, 0, bytes.size());
    texture.TransferWithStreamedBinaryRead(read);
    read.GetCache().Finish();
}

// Overwrites four bytes in this machine's byte order. The offset must leave room for all four, and
// memcpy spares it from having to be aligned.
void PutInt(Bytes& bytes, size_t offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}
} // namespace

TEST_F(Texture2DTest, StoredTexturesReadBackAndDamagedRecordsAreRefused)
{
    Texture2D* stored = Make();
    ASSERT_TRUE(stored->InitTexture(4, 2, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    // Gives each byte of the 4x2, 2x1 and 1x1 levels, 44 in all, a value of its own, so the
    // comparison after reading covers the whole chain.
    for (int i = 0; i < stored->GetCompleteImageSize(); ++i)
        stored->GetRawImageData()[i] = std::uint8_t(i);
    const Bytes good = WriteTexture(*stored);
    // An empty name, then width, height, complete size, format, three bools, image count.
    enum { kWidth = 4, kHeight = 8, kCompleteSize = 12, kFormat = 16, kImageCount = 24 };
    // Guards the offsets above. If the layout changed, the damage below would land in other fields
    // and the cases would no longer test what they say.
    std::int32_t width = 0;
    std::memcpy(&width, good.data() + kWidth, 4);
    ASSERT_EQ(width, 4);

    Texture2D* read = Make();
    ReadTexture(*read, good);
    ASSERT_NE(read->GetRawImageData(), nullptr);
    EXPECT_EQ(read->GetDataWidth(), 4);
    EXPECT_EQ(read->CountMipmaps(), 3);
    EXPECT_EQ(0, std::memcmp(read->GetRawImageData(), stored->GetRawImageData(), size_t(stored->GetCompleteImageSize())));

    struct Damage
    {
        const char* what;
        size_t offset;
        std::int32_t value;
    };
    // Each entry changes one field and leaves the rest of a good record as it was, so the field
    // has to be caught by comparing it with the others or with its own limits.
    const Damage damages[] = {
        {"complete size beyond the mip chain", kCompleteSize, 0x7ffffff0},
        {"width that disagrees with the size", kWidth, 8},
        {"height beyond the limit", kHeight, 20000},
        {"invalid format", kFormat, 99},
        {"format with another size", kFormat, kTexFormatAlpha8},
        {"image count near 2^31", kImageCount, 0x7fffffff},
        {"no images", kImageCount, 0},
    };
    // The same object is read into each time. In the first round it still holds the good pixels,
    // so a refused record must also clear what was there before.
    for (const Damage& d : damages)
    {
        // A fresh copy for each case, so that damage from one round does not add to the next.
        Bytes damaged = good;
        PutInt(damaged, d.offset, d.value);
        StartLogCapture();
        ReadTexture(*read, damaged);
        EXPECT_EQ(read->GetRawImageData(), nullptr) << d.what;
        EXPECT_EQ(read->GetDataWidth(), 0) << d.what;
        EXPECT_TRUE(LogContains("has a damaged record")) << d.what;
    }
    // Image bytes missing from the end of the file.
    Bytes truncated = good;
    // The last 8 bytes belong to the pixels. The size fields still agree with one another, so this
    // can be noticed only when the image data itself is read.
    truncated.resize(good.size() - 8);
    ReadTexture(*read, truncated);
    EXPECT_EQ(read->GetRawImageData(), nullptr);
    // A texture whose record was refused can still be asked to upload. It has no pixels, so the
    // device must see nothing.
    read->UploadTexture(false);
    EXPECT_TRUE(device.uploads.empty());

    DestroyOneObject(read);
    DestroyOneObject(stored);
}

TEST_F(Texture2DTest, OtherByteOrderSwapsSixteenBitTexelsOnly)
{
    struct Case
    {
        int format;
        bool swapsTexels;
    };
    const Case cases[] = {{kTexFormatRGB565, true}, {kTexFormatLuminance16, false}};
    for (const Case& c : cases)
    {
        Texture2D* stored = Make();
        // Two 16-bit texels make exactly four bytes, the amount copied in and compared here.
        ASSERT_TRUE(stored->InitTexture(2, 1, c.format, 0, 1));
        const std::uint8_t texels[4] = {0x12, 0x34, 0x56, 0x78};
        std::memcpy(stored->GetRawImageData(), texels, 4);
        Bytes bytes = WriteTexture(*stored);
        // The same record as a big-endian machine writes it: every 4-byte field
        // reversed except the word of three bools and their padding, the
        // 16-bit texels as that machine holds them.
        const size_t kBoolWord = 20, kPixels = bytes.size() - 4;
        // Walking in steps of four works because everything before the pixels is made of four-byte
        // words.
        for (size_t i = 0; i < kPixels; i += 4)
            if (i != kBoolWord)
                std::reverse(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + 4));
        // Swaps within each texel and not across the word: 12 34 56 78 becomes 34 12 78 56.
        std::swap(bytes[kPixels], bytes[kPixels + 1]);
        std::swap(bytes[kPixels + 2], bytes[kPixels + 3]);

        Texture2D* read = Make();
        MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
        StreamedBinaryRead<true> swapped(kNoTransferInstructionFlags);
        swapped.GetCache().Open(&memory, 0, bytes.size());
        read->TransferWithStreamedBinaryReadSwapped(swapped);
        swapped.GetCache().Finish();
        ASSERT_NE(read->GetRawImageData(), nullptr) << c.format;
        EXPECT_EQ(read->GetTextureFormat(), c.format);
        const std::uint8_t* p = read->GetRawImageData();
        // RGB565 has to come back as 12 34 56 78. Luminance16 keeps the bytes of the record, which
        // now begin with 34.
        if (c.swapsTexels)
            EXPECT_EQ(0, std::memcmp(p, texels, 4)) << "texels back in this machine's order";
        else
            EXPECT_EQ(p[0], 0x34) << "left as stored";
        DestroyOneObject(read);
        DestroyOneObject(stored);
    }
}
