// Texture uploads on Direct3D 9: the shared upload steps choose the levels and
// decode what the adapter cannot sample; each level is then written into the
// locked Direct3D level, converted to its layout, block by block when it stays
// compressed.

#include "Runtime/GraphicsDevice/Direct3D9/D3D9TextureManager.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceStats.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/GraphicsDevice/TextureImageServices.h"
#include "Runtime/GraphicsDevice/TextureUploadHelpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// In memory the bytes of an A8R8G8B8 pixel run blue, green, red, alpha on this little-endian
// platform, which is why the Direct3D format is paired with the BGRA32 image layout.
constexpr D3D9TextureFormatInfo kARGB32Row{D3DFMT_A8R8G8B8, kTexFormatBGRA32};

// Pairs a stored format with the Direct3D format to create and the image layout to convert into.
// Layout 0 means the shared blit has no layout to write: such rows are filled by CopyBlocks or
// WriteSingleChannel instead. D3DFMT_UNKNOWN tells the caller that there is no row, so that it can
// fall back.
D3D9TextureFormatInfo TableRow(int format)
{
    switch (format)
    {
        case kTexFormatAlpha8: return {D3DFMT_A8, kTexFormatAlpha8};
        case kTexFormatARGB4444: return {D3DFMT_A4R4G4B4, kTexFormatARGB4444};
        // Direct3D gets three-byte pixels widened to four, with the fourth byte ignored on
        // sampling, so a 4-pixel row grows from 12 to 16 bytes.
        case kTexFormatRGB24: return {D3DFMT_X8R8G8B8, kTexFormatBGRA32};
        case kTexFormatRGBA32: return kARGB32Row;
        case kTexFormatARGB32: return kARGB32Row;
        case kTexFormatRGB565: return {D3DFMT_R5G6B5, kTexFormatRGB565};
        case kTexFormatBGR24: return {D3DFMT_X8R8G8B8, kTexFormatBGRA32};
        case kTexFormatLuminance16: return {D3DFMT_L16, 0};
        case kTexFormatDXT1: return {D3DFMT_DXT1, 0};
        case kTexFormatDXT3: return {D3DFMT_DXT3, 0};
        case kTexFormatDXT5: return {D3DFMT_DXT5, 0};
        case kTexFormatRGBA4444: return {D3DFMT_A4R4G4B4, kTexFormatARGB4444};
        // These two go to a format without alpha, while 36 below keeps its alpha channel.
        case 34: case 35: return {D3DFMT_X8R8G8B8, kTexFormatBGRA32};
        case 36: return kARGB32Row;
        default: return {D3DFMT_UNKNOWN, 0};
    }
}

// Format 9 (16-bit single channel) into whichever of L16, L8 or A8R8G8B8 was made.
D3DFORMAT SingleChannelFormat()
{
    const D3D9Capabilities& d3d9 = GetD3D9Caps();
    // The order goes from full precision to none lost but range: L16 keeps all 16 bits, while L8
    // and A8R8G8B8 get just the high byte. WriteSingleChannel must handle each format that can be
    // returned here.
    return d3d9.hasL16Texture ? D3DFMT_L16 : d3d9.hasL8Texture ? D3DFMT_L8 : D3DFMT_A8R8G8B8;
}

size_t BlockBytes(D3DFORMAT format)
{
    // A DXT1 block of 4 x 4 pixels takes 8 bytes and a DXT3 or DXT5 block 16. Callers pass
    // compressed formats only, as any other format would also count 16.
    return format == D3DFMT_DXT1 ? 8 : 16;
}

// A source level's pixels into the locked level: nearest sampling where the sizes differ.
void WriteSingleChannel(const uint8_t* source, int sourceWidth, int sourceHeight, D3DFORMAT format, uint8_t* destination,
                        int pitch, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        // Source rows are tightly packed at two bytes a pixel, while destination rows are pitch
        // bytes apart. With 8 source rows and 4 destination rows, y = 1 reads row 1 * 8 / 4 = 2;
        // with equal sizes each row maps to itself.
        const uint8_t* row = source + size_t(y * sourceHeight / height) * sourceWidth * 2;
        uint8_t* out = destination + size_t(y) * pitch;
        for (int x = 0; x < width; ++x)
        {
            uint16_t value;
            // Copied rather than read through a uint16_t pointer, because the upload data carries
            // no promise of two-byte alignment.
            std::memcpy(&value, row + size_t(x * sourceWidth / width) * 2, 2);
            // Keeps the upper half for the 8-bit layouts: 0xABCD becomes 0xAB.
            const uint8_t high = uint8_t(value >> 8);
            if (format == D3DFMT_L16)
                std::memcpy(out + x * 2, &value, 2);
            else if (format == D3DFMT_L8)
                out[x] = high;
            else
            {
                // Blue, green and red are equal, so only the place of the opaque alpha, the last
                // byte, depends on the channel order.
                const uint8_t grey[4] = {high, high, high, 255};
                std::memcpy(out + x * 4, grey, 4);
            }
        }
    }
}

// Layouts the image kit has no format of: alpha into A8L8 (white with that alpha), or L8.
bool WriteByHand(const TextureImageView& source, D3DFORMAT format, const TextureImageView& destination)
{
    // Refusing other pairs lets the caller report a format that could not be written, and leaves
    // the destination untouched.
    if (source.format != kTexFormatAlpha8 || (format != D3DFMT_A8L8 && format != D3DFMT_L8))
        return false;
    for (int y = 0; y < destination.height; ++y)
    {
        const uint8_t* row = static_cast<const uint8_t*>(source.pixels) +
                             size_t(y * source.height / destination.height) * source.rowBytes;
        uint8_t* out = static_cast<uint8_t*>(destination.pixels) + size_t(y) * destination.rowBytes;
        for (int x = 0; x < destination.width; ++x)
        {
            const uint8_t alpha = row[x * source.width / destination.width];
            if (format == D3DFMT_A8L8)
            {
                // A8L8 is a 16-bit pixel with luminance in the low byte and alpha in the high one,
                // so luminance comes first in memory.
                out[x * 2] = 255;
                out[x * 2 + 1] = alpha;
            }
            else
                out[x] = alpha;
        }
    }
    return true;
}

// Writes one uncompressed level by the first way that fits: by hand when the target has no image
// layout, through RGBA when the caller asks for it, otherwise by a direct blit. False means that
// the level was not written. The caller owns scratch, so one buffer can serve a whole chain of
// levels.
bool WriteLevel(const TextureImageView& source, D3DFORMAT format, int layout, const TextureImageView& destination,
                bool throughRGBA, bool decodeRGBM, std::vector<uint8_t>& scratch)
{
    if (layout == 0)
        return WriteByHand(source, format, destination);
    if (throughRGBA)
        return ConvertTextureLevelThroughRGBA(source, destination, decodeRGBM, scratch);
    return TextureImageServices::Get().Blit(source, destination);
}

// Copies rows of blocks rather than rows of pixels, since one pitch step in a compressed Direct3D
// level spans four pixel rows. The source is packed without padding, but the pitch may be larger
// than a row, so the rows cannot go in one copy.
void CopyBlocks(const uint8_t* source, D3DFORMAT format, int width, int height, uint8_t* destination, int pitch)
{
    // Rounds up to whole blocks: a 16-pixel DXT1 row has (16 + 3) / 4 = 4 blocks, or 32 bytes, and
    // a 2-pixel one still takes a full block of 8.
    const size_t rowBytes = size_t(std::max(1, (width + 3) / 4)) * BlockBytes(format);
    const int rows = std::max(1, (height + 3) / 4);
    for (int row = 0; row < rows; ++row)
        std::memcpy(destination + size_t(row) * pitch, source + size_t(row) * rowBytes, rowBytes);
}

// Gives the memory held by the screen and the render textures, which Upload2D hands to the choice
// of levels. It counts 0 while there is no device.
int UsedKilobytes()
{
    const GfxDeviceD3D9* device = GetD3D9GfxDevice();
    if (!device)
        return 0;
    const GfxDeviceStats& stats = device->GetFrameStats();
    // The sum is made in 64 bits before the division, so that two large byte counts cannot
    // overflow an int.
    return int((int64_t(stats.GetScreenStats().screenBytes) + stats.GetRenderLoopStats().renderTextureBytes) / 1024);
}

// Direct3D takes compressed textures only in whole 4 x 4 blocks (or smaller than one).
bool WholeBlocks(int width, int height)
{
    // A size of 8 or 2 passes and 6 does not. Sizes below 4 have to pass because the small end of
    // a mip chain always reaches them.
    return (width % 4 == 0 || width < 4) && (height % 4 == 0 || height < 4);
}

// A stored level count beyond the size's chain down to 1 x 1 names levels no texture has.
int ClampedMipCount(int mipCount, int width, int height, int depth = 1)
{
    // The largest dimension decides: 256 x 64 halves eight times to reach 1, which makes 9 levels,
    // so a stored count of 12 becomes 9 and one of 3 stays 3.
    int full = 1;
    for (int size = std::max({width, height, depth}); size > 1; size >>= 1)
        ++full;
    return std::min(mipCount, full);
}

// Size of one level as it is stored in the upload data, not as Direct3D lays it out. Callers use
// it both to step through the data and to check that the data reaches far enough.
size_t ImageBytes(int width, int height, int format)
{
    return TextureImageServices::Get().ImageSize(width, height, format);
}
} // namespace

// Chooses what to create for a stored format from what the adapter can sample. A32-bit ARGB is the
// answer whenever nothing closer is available, so the result always names a real format; the
// caller must then convert the pixels to the returned layout.
D3D9TextureFormatInfo GetD3D9TextureFormatInfo(int format, bool forceARGB32)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    const D3D9Capabilities& d3d9 = GetD3D9Caps();
    if (forceARGB32)
        return kARGB32Row;
    // Alpha falls from A8 to A8L8 and then to 32 bits. The A8L8 answer carries layout 0, which
    // sends WriteLevel to WriteByHand.
    if (format == kTexFormatAlpha8)
        return d3d9.hasA8Texture ? TableRow(format) : d3d9.hasA8L8Texture ? D3D9TextureFormatInfo{D3DFMT_A8L8, 0} : kARGB32Row;
    if (IsDXTTextureFormat(format) && !caps.hasS3TCCompression)
        return kARGB32Row;
    // These numbers lie beyond the 15 entries consulted in the support table below, so they have
    // to be answered before it.
    if (format >= 34 && format <= 36)
        return TableRow(format);
    // The range test must come first, as it guards the index into the support table. A supported
    // format without a row of its own still falls through to 32 bits.
    if (format >= 0 && format < 15 && d3d9.d3dTextureFormatSupport[format] && TableRow(format).format != D3DFMT_UNKNOWN)
        return TableRow(format);
    return kARGB32Row;
}

D3D9TextureManager::~D3D9TextureManager()
{
    ReleaseAll();
}

// Drops each record and its entry in the handle table. Textures set from outside are let go
// without a Release, as ReleaseRecordTexture decides. The map is cleared only after the loop,
// which walks it.
void D3D9TextureManager::ReleaseAll()
{
    for (auto& [id, record] : m_Records)
    {
        ReleaseRecordTexture(record);
        TextureHandleTable::RemoveTexture(id);
    }
    m_Records.clear();
}

// Starts a record from its defaults and publishes the texture, possibly null, in the handle table.
// Sampler settings and flags are reset, so a caller that wants to keep them must copy them first.
// A texture the old record held is overwritten without a Release and must have been dealt with
// before.
D3D9TextureRecord& D3D9TextureManager::NewRecord(TextureID id, IDirect3DBaseTexture9* texture)
{
    D3D9TextureRecord& record = m_Records[id];
    record = D3D9TextureRecord{};
    record.texture = texture;
    TextureHandleTable::UpdateTexture(id, reinterpret_cast<intptr_t>(texture));
    return record;
}

// Gives up the record's texture according to who owns it: an external one is merely dropped, any
// other loses the reference the record held. The record itself stays, and the caller erases or
// refills it.
void D3D9TextureManager::ReleaseRecordTexture(D3D9TextureRecord& record)
{
    if (!record.texture || record.external)
    {
        record.texture = nullptr;
        return;
    }
    // The pointer identifies the allocation in the memory count, so it is taken out before Release
    // can destroy the texture and free its address for another. Registered textures were not
    // counted here and skip this.
    if (record.counted)
        UnregisterExternalAllocation(record.texture);
    record.texture->Release();
    record.texture = nullptr;
}

// Works in three stages: choose the levels and the Direct3D format, reuse or create the texture,
// then write level after level. The order matters, because whether blocks are decoded depends on
// the chosen size, and whether the texture can be reused depends on size, level count and format
// together.
void D3D9TextureManager::Upload2D(TextureID id, int dimension, const uint8_t* data, int dataSize, int width,
                                  int height, int format, int mipCount, uint32_t, int skipMipLevels, int usage,
                                  int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString("Incorrect texture dimension!");
        return;
    }
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (width <= 0 || height <= 0 || mipCount <= 0 || !data || !d3d)
        return;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    const D3D9Capabilities& d3d9 = GetD3D9Caps();
    mipCount = ClampedMipCount(mipCount, width, height);
    bool isDXT = false, decompress = false;
    DecideTextureDecompression(format, usage, colorSpace, caps.needsFlagC, isDXT, decompress);
    int mips = mipCount, skip = skipMipLevels;
    // Without mip maps on the adapter just one level can be made, and skipping levels is turned
    // off with it.
    if (!(d3d9.d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP))
    {
        mips = 1;
        skip = 0;
    }
    // Blocks go to Direct3D only as whole 4 x 4 blocks: a base level of
    // another size is decoded instead.
    const auto choose = [&](TextureUploadLevels& levels, bool report) {
        // Starts from fresh levels each time, since this runs twice for compressed data and the
        // first run must not leak into the second.
        levels = TextureUploadLevels{};
        levels.width = width;
        levels.height = height;
        return ChooseTextureUploadLevels(skip, format, decompress ? kTexFormatRGBA32 : format, mips,
                                         isDXT && !decompress, UsedKilobytes(), levels, report);
    };
    TextureUploadLevels levels;
    if (isDXT && !decompress)
    {
        // A trial run, made without reporting, to learn the size that would be uploaded. If that
        // is, say, 6 x 6, blocks cannot be used and the second run chooses again for decoded RGBA
        // pixels.
        choose(levels, false);
        decompress = !WholeBlocks(levels.uploadWidth, levels.uploadHeight);
    }
    // The result is needed again below, where it sends uncompressed levels through RGBA instead of
    // a direct blit.
    const bool reduced = choose(levels, true);
    // From here on the Direct3D format follows the pixels as they will be written, while format
    // keeps naming the stored data and is still used to measure and step through it.
    const int source = decompress ? kTexFormatRGBA32 : format;
    const bool compressed = isDXT && !decompress;
    D3D9TextureFormatInfo info = GetD3D9TextureFormatInfo(source, usage != 0);
    // With a nonzero usage the forced 32-bit format stands, and WriteSingleChannel then writes
    // grey pixels into it.
    if (source == kTexFormatLuminance16 && usage == 0)
        info.format = SingleChannelFormat();
    // Both ends count: levels 1 to 4 make four Direct3D levels, and stored level 1 becomes
    // Direct3D level 0.
    const int levelCount = levels.maxLevel - levels.baseLevel + 1;

    // A texture of another size, format or level count cannot take these
    // levels (its locks would be written past their ends): it is made anew.
    auto found = m_Records.find(id);
    // The sampler settings belong to the ID, not to the Direct3D texture.
    D3D9TextureRecord kept = found != m_Records.end() ? found->second : D3D9TextureRecord{};
    if (found != m_Records.end() && found->second.texture &&
        (found->second.width != levels.uploadWidth || found->second.height != levels.uploadHeight ||
         found->second.levels != levelCount || found->second.format != info.format))
    {
        // Released before the erase, because the record holds the only pointer through which this
        // class can let the texture go. The settings were already saved in kept.
        ReleaseRecordTexture(found->second);
        m_Records.erase(found);
        found = m_Records.end();
    }
    // A record can exist without a texture, for instance after a failed creation, and then gets
    // another try here.
    if (found == m_Records.end() || !found->second.texture)
    {
        IDirect3DTexture9* made = nullptr;
        // In the managed pool Direct3D keeps a system memory copy, so the texture can be locked
        // for writing and survives a device reset without a new upload.
        const HRESULT result = d3d->CreateTexture(UINT(levels.uploadWidth), UINT(levels.uploadHeight), UINT(levelCount), 0,
                                                  info.format, D3DPOOL_MANAGED, &made, nullptr);
        if (FAILED(result))
        {
            made = nullptr;
            PrintConsole("d3d: failed to create 2D texture id=%i w=%i h=%i mips=%i d3dfmt=%i [%s]\n", int(id),
                         levels.uploadWidth, levels.uploadHeight, levelCount, int(info.format),
                         GetD3D9ErrorText(result));
        }
        // Made even when creation failed: the null texture ends this upload, but the ID keeps its
        // sampler settings for the next one. NewRecord resets those settings, hence the copies
        // that follow.
        D3D9TextureRecord& record = NewRecord(id, made);
        record.addressMode = kept.addressMode;
        record.minFilter = kept.minFilter;
        record.magFilter = kept.magFilter;
        record.mipFilter = kept.mipFilter;
        record.maxAnisotropy = kept.maxAnisotropy;
        record.sRGB = kept.sRGB;
        record.width = levels.uploadWidth;
        record.height = levels.uploadHeight;
        record.levels = levelCount;
        record.format = info.format;
        if (made)
        {
            // A full mip chain adds 1/4 + 1/16 + ... to the base, about a third. A 256 x 256
            // RGBA32 texture counts 262144 * 1.33, about 348651 bytes. This is an estimate: it
            // uses the source format, which may be narrower than the Direct3D one.
            const double bytes = double(ImageBytes(levels.uploadWidth, levels.uploadHeight, source)) *
                                 (levelCount > 1 ? 1.33 : 1.0);
            RegisterExternalAllocation(made, size_t(bytes), nullptr, __FILE__, __LINE__);
            record.counted = true;
        }
        // Looked up again because the earlier iterator was the end of the map, before NewRecord
        // added the entry.
        found = m_Records.find(id);
    }
    auto* texture = static_cast<IDirect3DTexture9*>(found->second.texture);
    if (!texture)
        return;

    // Source and destination sizes are tracked apart, since a reduced texture is smaller than the
    // stored level it is filled from.
    size_t offset = levels.dataOffset;
    int sourceWidth = levels.width, sourceHeight = levels.height;
    int levelWidth = levels.uploadWidth, levelHeight = levels.uploadHeight;
    DecodedTextureLevel decoded;
    std::vector<uint8_t> scratch;
    for (int d = 0; d < levelCount; ++d)
    {
        const size_t sourceSize = ImageBytes(sourceWidth, sourceHeight, format);
        // Tested before the lock, so that running out of data leaves nothing locked. Levels
        // written so far stay, and those after are not filled.
        if (sourceSize == 0 || offset + sourceSize > size_t(dataSize))
        {
            // The level is reported by its number in the stored chain, hence the added base level.
            ErrorString(Format("Texture data of %d bytes ends inside mip level %d", dataSize, levels.baseLevel + d));
            break;
        }
        const uint8_t* pixels = data + offset;
        D3DLOCKED_RECT locked{};
        const HRESULT result = texture->LockRect(UINT(d), &locked, nullptr, 0);
        if (FAILED(result))
        {
            PrintConsole("d3d: failed to lock level %i of texture %i [%s]\n", d, int(id), GetD3D9ErrorText(result));
            break;
        }
        // The pitch is the one Direct3D returned, which can exceed the width times the pixel size;
        // each writer below steps rows by it.
        const TextureImageView destination{levelWidth, levelHeight, locked.Pitch, info.layout, locked.pBits};
        bool written = true;
        if (decompress)
        {
            // Decodes to RGBA32 first and then blits into the locked layout. The buffer in decoded
            // is reused from level to level.
            written = DecompressTextureLevel(format, sourceWidth, sourceHeight, pixels, sourceSize, usage == 2, decoded);
            if (written)
                written = TextureImageServices::Get().Blit(
                    {sourceWidth, sourceHeight, decoded.pitch * 4, kTexFormatRGBA32, decoded.pixels.data()}, destination);
        }
        else if (format == kTexFormatLuminance16)
            WriteSingleChannel(pixels, sourceWidth, sourceHeight, info.format, static_cast<uint8_t*>(locked.pBits),
                               locked.Pitch, levelWidth, levelHeight);
        else if (compressed)
        {
            // A level the source has no match for (its size was reduced) stays as it is.
            if (sourceWidth == levelWidth && sourceHeight == levelHeight)
                CopyBlocks(pixels, info.format, levelWidth, levelHeight, static_cast<uint8_t*>(locked.pBits),
                           locked.Pitch);
        }
        else
        {
            // Rows are packed, so the bytes per row follow from the size: a 4 x 4 RGB24 level has
            // 48 bytes and 48 / 4 = 12 per row.
            const TextureImageView view{sourceWidth, sourceHeight, int(sourceSize / size_t(sourceHeight)), format,
                                        const_cast<uint8_t*>(pixels)};
            written = WriteLevel(view, info.format, info.layout, destination, reduced || usage == 2, usage == 2, scratch);
        }
        // Unlocked before the result is looked at, so that a failed conversion does not leave the
        // level locked when the loop ends.
        texture->UnlockRect(UINT(d));
        if (!written)
        {
            ErrorString(Format("Texture format %d could not be written into Direct3D format %d", format, int(info.format)));
            break;
        }
        // Moves the offset past this level and steps both pairs of sizes. It has to come last, as
        // everything above uses the values of the current level.
        AdvanceTextureLevel(format, offset, sourceWidth, sourceHeight, levelWidth, levelHeight);
    }
}

// Writes a rectangle into a texture that already exists; nothing is created or resized here. The
// level number counts the levels of the Direct3D texture, whose level 0 may be a later level of
// the stored chain if Upload2D skipped some.
void D3D9TextureManager::UploadSubData2D(TextureID id, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                         int width, int height, int format, int)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d || !data || width <= 0 || height <= 0 ||
        (mipLevel != 0 && !(GetD3D9Caps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP)))
        return;
    auto found = m_Records.find(id);
    // The type is asked before the cast below: cube and volume textures share the base interface
    // but cannot be used as a 2D texture.
    if (found == m_Records.end() || !found->second.texture || found->second.texture->GetType() != D3DRTYPE_TEXTURE)
        return;
    // The data holds just the rectangle, with no gaps between its rows, and must cover all of it.
    const size_t bytes = ImageBytes(width, height, format);
    if (bytes == 0 || bytes > size_t(dataSize))
        return;
    auto* texture = static_cast<IDirect3DTexture9*>(found->second.texture);
    // A level or rectangle the texture does not have is refused here, not written past.
    D3DSURFACE_DESC desc{};
    // The sums are made in 64 bits so that a huge x or width cannot wrap around and pass. On a
    // level 64 wide, x = 48 with width = 32 ends at 80 and is refused.
    if (mipLevel < 0 || UINT(mipLevel) >= texture->GetLevelCount() || FAILED(texture->GetLevelDesc(UINT(mipLevel), &desc)) ||
        x < 0 || y < 0 || int64_t(x) + width > int64_t(desc.Width) || int64_t(y) + height > int64_t(desc.Height))
    {
        ErrorString(Format("Texture %d has no %dx%d rectangle at (%d, %d) of mip level %d", int(id), width, height, x,
                           y, mipLevel));
        return;
    }
    // Right and bottom are exclusive. Locking with a rectangle makes pBits point at its top left
    // corner, so the write below starts at 0, 0 of the destination.
    const RECT rect{LONG(x), LONG(y), LONG(x + width), LONG(y + height)};
    D3DLOCKED_RECT locked{};
    const HRESULT result = texture->LockRect(UINT(mipLevel), &locked, &rect, 0);
    if (FAILED(result))
    {
        PrintConsole("d3d: failed to lock sub level %i of texture %i [%s]\n", mipLevel, int(id), GetD3D9ErrorText(result));
        return;
    }
    const D3D9TextureFormatInfo info = GetD3D9TextureFormatInfo(format, false);
    std::vector<uint8_t> scratch;
    WriteLevel({width, height, int(bytes / size_t(height)), format, const_cast<uint8_t*>(data)}, info.format,
               info.layout, {width, height, locked.Pitch, info.layout, locked.pBits}, false, false, scratch);
    texture->UnlockRect(UINT(mipLevel));
}

// Each face carries its own full mip chain, and the faces start faceDataSize bytes apart. Unlike
// Upload2D, this makes the cube at its stored size, without reducing it, so one size serves source
// and destination.
void D3D9TextureManager::UploadCube(TextureID id, const uint8_t* data, int dataSize, int faceDataSize, int size,
                                    int format, int mipCount, uint32_t, int)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d || !data || size <= 0 || mipCount <= 0)
        return;
    if (!(GetD3D9Caps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP))
        mipCount = 1;
    mipCount = ClampedMipCount(mipCount, size, size);
    // Compressed faces whose size is not in whole blocks, such as 6, are forced to 32 bits. This
    // must agree with the test for blocks on the next line, or blocks would be copied into an
    // uncompressed texture.
    const D3D9TextureFormatInfo info = GetD3D9TextureFormatInfo(format, !WholeBlocks(size, size) && IsDXTTextureFormat(format));
    const bool blocks = IsDXTTextureFormat(format) && GetGraphicsCaps().hasS3TCCompression && WholeBlocks(size, size);
    auto found = m_Records.find(id);
    // One size is enough to compare, as cube faces are square.
    if (found != m_Records.end() && found->second.texture &&
        (found->second.width != size || found->second.levels != mipCount || found->second.format != info.format))
    {
        ReleaseRecordTexture(found->second);
        m_Records.erase(found);
        found = m_Records.end();
    }
    if (found == m_Records.end() || !found->second.texture)
    {
        IDirect3DCubeTexture9* made = nullptr;
        const HRESULT result = d3d->CreateCubeTexture(UINT(size), UINT(mipCount), 0, info.format, D3DPOOL_MANAGED,
                                                      &made, nullptr);
        if (FAILED(result))
        {
            made = nullptr;
            PrintConsole("d3d: failed to create cubemap id=%i size=%i mips=%i d3dfmt=%i [%s]\n", int(id), size,
                         mipCount, int(info.format), GetD3D9ErrorText(result));
        }
        D3D9TextureRecord& record = NewRecord(id, made);
        record.width = record.height = size;
        record.levels = mipCount;
        record.format = info.format;
        if (made)
        {
            // Six faces, each counted with a third more when there are mip levels.
            RegisterExternalAllocation(made, size_t(6.0 * double(ImageBytes(size, size, format)) * (mipCount > 1 ? 1.33 : 1.0)),
                                       nullptr, __FILE__, __LINE__);
            record.counted = true;
        }
        found = m_Records.find(id);
    }
    auto* texture = static_cast<IDirect3DCubeTexture9*>(found->second.texture);
    if (!texture)
        return;
    std::vector<uint8_t> scratch;
    DecodedTextureLevel decoded;
    for (int face = 0; face < 6; ++face)
    {
        // A negative face size counts as 0 rather than turning into a huge offset.
        size_t offset = size_t(face) * size_t(std::max(faceDataSize, 0));
        int levelSize = size, destinationSize = size;
        for (int level = 0; level < mipCount; ++level)
        {
            const size_t sourceSize = ImageBytes(levelSize, levelSize, format);
            // Ends the whole upload, not just this face. No level is locked at this point.
            if (sourceSize == 0 || offset + sourceSize > size_t(dataSize))
                return;
            D3DLOCKED_RECT locked{};
            const HRESULT result = texture->LockRect(D3DCUBEMAP_FACES(face), UINT(level), &locked, nullptr, 0);
            if (FAILED(result))
            {
                PrintConsole("d3d: failed to lock level %i of face %i of cubemap %i [%s]\n", level, face, int(id),
                             GetD3D9ErrorText(result));
                return;
            }
            const uint8_t* pixels = data + offset;
            // Three ways to fill a face level: blocks as they are, other compressed or CPU-decoded
            // formats through RGBA32, and the rest by WriteLevel.
            if (blocks)
                CopyBlocks(pixels, info.format, levelSize, levelSize, static_cast<uint8_t*>(locked.pBits), locked.Pitch);
            else if (IsDXTTextureFormat(format) || IsCPUDecodedTextureFormat(format))
            {
                if (DecompressTextureLevel(format, levelSize, levelSize, pixels, sourceSize, false, decoded))
                    TextureImageServices::Get().Blit(
                        {levelSize, levelSize, decoded.pitch * 4, kTexFormatRGBA32, decoded.pixels.data()},
                        {levelSize, levelSize, locked.Pitch, info.layout, locked.pBits});
            }
            else
                WriteLevel({levelSize, levelSize, int(sourceSize / size_t(levelSize)), format, const_cast<uint8_t*>(pixels)},
                           info.format, info.layout, {levelSize, levelSize, locked.Pitch, info.layout, locked.pBits},
                           false, false, scratch);
            texture->UnlockRect(D3DCUBEMAP_FACES(face), UINT(level));
            // The step takes width and height separately. A copy stands in for the height, so that
            // levelSize is stepped once per level and not twice.
            int unused = levelSize;
            AdvanceTextureLevel(format, offset, levelSize, unused, destinationSize, destinationSize);
        }
    }
}

// Volume levels are stored one after another, each as depth packed slices. The size parameters
// double as the running level size in the loop at the end, so the record must be filled from them
// before it.
void D3D9TextureManager::Upload3D(TextureID id, const uint8_t* data, int dataSize, int width, int height, int depth,
                                  int format, int mipCount, uint32_t)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d || !data || !GetGraphicsCaps().has3DTextures || width <= 0 || height <= 0 || depth <= 0 || mipCount <= 0)
        return;
    if (!(GetD3D9Caps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP))
        mipCount = 1;
    // Depth counts too: 16 x 16 x 64 has 7 levels, because the depth needs six halvings to reach
    // 1.
    mipCount = ClampedMipCount(mipCount, width, height, depth);
    // Refused before the lookup, so a texture the ID already has stays as it was.
    if (IsDXTTextureFormat(format) || IsCPUDecodedTextureFormat(format) || (format >= 41 && format <= 44))
    {
        ErrorString(Format("3D textures of compressed format %d are not uploaded on Direct3D 9", format));
        return;
    }
    D3D9TextureFormatInfo info = GetD3D9TextureFormatInfo(format, false);
    if (format == kTexFormatLuminance16)
        info.format = SingleChannelFormat();
    auto found = m_Records.find(id);
    if (found != m_Records.end() && found->second.texture &&
        (found->second.width != width || found->second.height != height || found->second.depth != depth ||
         found->second.levels != mipCount || found->second.format != info.format))
    {
        ReleaseRecordTexture(found->second);
        m_Records.erase(found);
        found = m_Records.end();
    }
    if (found == m_Records.end() || !found->second.texture)
    {
        IDirect3DVolumeTexture9* made = nullptr;
        const HRESULT result = d3d->CreateVolumeTexture(UINT(width), UINT(height), UINT(depth), UINT(mipCount), 0,
                                                        info.format, D3DPOOL_MANAGED, &made, nullptr);
        if (FAILED(result))
        {
            made = nullptr;
            PrintConsole("d3d: failed to create 3D texture id=%i w=%i h=%i d=%i mips=%i d3dfmt=%i [%s]\n", int(id),
                         width, height, depth, mipCount, int(info.format), GetD3D9ErrorText(result));
        }
        D3D9TextureRecord& record = NewRecord(id, made);
        record.width = width;
        record.height = height;
        record.depth = depth;
        record.levels = mipCount;
        record.format = info.format;
        if (made)
        {
            RegisterExternalAllocation(
                made, size_t(double(depth) * double(ImageBytes(width, height, format)) * (mipCount > 1 ? 1.33 : 1.0)),
                nullptr, __FILE__, __LINE__);
            record.counted = true;
        }
        found = m_Records.find(id);
    }
    auto* texture = static_cast<IDirect3DVolumeTexture9*>(found->second.texture);
    if (!texture)
        return;
    size_t offset = 0;
    std::vector<uint8_t> scratch;
    for (int level = 0; level < mipCount; ++level)
    {
        const size_t sliceSize = ImageBytes(width, height, format);
        // Asks for all slices of the level at once, so the slice loop needs no check of its own.
        if (sliceSize == 0 || offset + sliceSize * size_t(depth) > size_t(dataSize))
            return;
        D3DLOCKED_BOX locked{};
        const HRESULT result = texture->LockBox(UINT(level), &locked, nullptr, 0);
        if (FAILED(result))
        {
            PrintConsole("d3d: failed to lock level %i of 3D texture %i [%s]\n", level, int(id), GetD3D9ErrorText(result));
            return;
        }
        for (int slice = 0; slice < depth; ++slice)
        {
            const uint8_t* pixels = data + offset + sliceSize * size_t(slice);
            // Slices lie SlicePitch bytes apart and rows within them RowPitch; neither need equal
            // the packed size of the source.
            uint8_t* out = static_cast<uint8_t*>(locked.pBits) + size_t(locked.SlicePitch) * slice;
            if (format == kTexFormatLuminance16)
                WriteSingleChannel(pixels, width, height, info.format, out, locked.RowPitch, width, height);
            else
                WriteLevel({width, height, int(sliceSize / size_t(height)), format, const_cast<uint8_t*>(pixels)},
                           info.format, info.layout, {width, height, locked.RowPitch, info.layout, out}, false, false,
                           scratch);
        }
        texture->UnlockBox(UINT(level));
        offset += sliceSize * size_t(depth);
        // Each dimension halves on its own and stops at 1: 8 x 4 x 2 is followed by 4 x 2 x 1, 2 x
        // 1 x 1 and 1 x 1 x 1. The offset above must be advanced first, as it needs the old depth.
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        depth = std::max(depth / 2, 1);
    }
}

// Sets the texture together with its sampler states, because in Direct3D 9 those states belong to
// the sampler and would otherwise be left over from the texture bound before. False means an
// unknown ID or no device, with nothing changed.
bool D3D9TextureManager::BindTexture(ShaderType stage, int unit, TextureID id)
{
    auto found = m_Records.find(id);
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (found == m_Records.end() || !d3d)
        return false;
    // Vertex samplers have a number range of their own starting at D3DVERTEXTEXTURESAMPLER0, while
    // fragment units are used as they are.
    const DWORD sampler = stage == kShaderVertex ? DWORD(unit) + D3DVERTEXTEXTURESAMPLER0
                          : stage == kShaderFragment ? DWORD(unit)
                                                     : 0;
    const D3D9TextureRecord& record = found->second;
    // After a failed creation the texture is null, which empties the sampler, and the call still
    // returns true.
    d3d->SetTexture(sampler, record.texture);
    d3d->SetSamplerState(sampler, D3DSAMP_ADDRESSU, record.addressMode);
    d3d->SetSamplerState(sampler, D3DSAMP_ADDRESSV, record.addressMode);
    d3d->SetSamplerState(sampler, D3DSAMP_ADDRESSW, record.addressMode);
    d3d->SetSamplerState(sampler, D3DSAMP_MINFILTER, record.minFilter);
    d3d->SetSamplerState(sampler, D3DSAMP_MAGFILTER, record.magFilter);
    d3d->SetSamplerState(sampler, D3DSAMP_MIPFILTER, record.mipFilter);
    d3d->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, DWORD(record.maxAnisotropy));
    d3d->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE, record.sRGB ? TRUE : FALSE);
    return true;
}

// Changes the record only; the device sees the settings at the next BindTexture. An ID without a
// record is ignored, so the call has to follow the upload or registration that made one.
void D3D9TextureManager::SetTextureParams(TextureID id, int dimension, int filter, int wrap, int anisotropy,
                                          bool hasMips, int colorSpace)
{
    auto found = m_Records.find(id);
    if (found == m_Records.end())
        return;
    D3D9TextureRecord& record = found->second;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // Kept between 1 and the adapter's limit: with a limit of 16, a request of 0 gives 1 and one
    // of 32 gives 16. The value 1 means no anisotropic filtering in the code below.
    record.maxAnisotropy =
        caps.hasAnisoFilter && dimension != kTexDim3D ? std::max(1, std::min(caps.maxAnisoLevel, anisotropy)) : 1;
    record.addressMode = wrap == 0 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    // Filter 2 blends between mip levels, so without any it is lowered to 1, linear within the
    // level.
    if (!hasMips && filter == 2)
        filter = 1;
    record.minFilter = record.magFilter = filter == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    if (record.maxAnisotropy > 1)
    {
        // Anisotropy replaces even the point filter chosen above. Magnification follows only where
        // the adapter reports support for it, and otherwise keeps the plain filter.
        record.minFilter = D3DTEXF_ANISOTROPIC;
        if (GetD3D9Caps().d3dCaps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC)
            record.magFilter = D3DTEXF_ANISOTROPIC;
    }
    record.mipFilter = filter == 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    record.sRGB = colorSpace == 1 || colorSpace == 2;
}

// The counterpart of the uploads and of RegisterTexture: gives up the texture, then the record,
// then the entry in the handle table. Unknown IDs are ignored.
void D3D9TextureManager::DeleteTexture(TextureID id)
{
    auto found = m_Records.find(id);
    if (found == m_Records.end())
        return;
    ReleaseRecordTexture(found->second);
    m_Records.erase(found);
    TextureHandleTable::RemoveTexture(id);
}

// Drops the record without a Release, unlike DeleteTexture, so the texture's reference remains for
// someone else to give up.
void D3D9TextureManager::ForgetTexture(TextureID id)
{
    if (m_Records.erase(id) > 0)
        TextureHandleTable::RemoveTexture(id);
}

// The record is not marked external, so DeleteTexture and ReleaseAll will release this texture:
// the caller's reference passes to the manager. It is not added to the memory count.
void D3D9TextureManager::RegisterTexture(TextureID id, IDirect3DBaseTexture9* texture)
{
    NewRecord(id, texture);
}

// Puts a texture owned elsewhere behind an ID. The external mark keeps ReleaseRecordTexture from
// releasing it, so its owner must keep it alive while the ID uses it.
void D3D9TextureManager::SetExternalTexture(TextureID id, IDirect3DBaseTexture9* texture)
{
    auto found = m_Records.find(id);
    if (found == m_Records.end())
    {
        NewRecord(id, texture).external = true;
        return;
    }
    // An upload's own texture goes; the settings stay.
    if (!found->second.external)
        ReleaseRecordTexture(found->second);
    found->second.texture = texture;
    found->second.external = true;
    // The handle table holds its own copy of the pointer, which has to change with the record.
    TextureHandleTable::UpdateTexture(id, reinterpret_cast<intptr_t>(texture));
}

// Null both for an unknown ID and for a record whose texture could not be created. No reference is
// added for the caller.
IDirect3DBaseTexture9* D3D9TextureManager::GetNativeTexture(TextureID id) const
{
    auto found = m_Records.find(id);
    return found == m_Records.end() ? nullptr : found->second.texture;
}

// The pointer leads into the manager's own map and ends with the record, which DeleteTexture,
// ForgetTexture and an upload of another size or format erase. It should not be kept across such
// calls.
const D3D9TextureRecord* D3D9TextureManager::FindRecord(TextureID id) const
{
    auto found = m_Records.find(id);
    return found == m_Records.end() ? nullptr : &found->second;
}
