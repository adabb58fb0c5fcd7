/*
 * Places several textures as rectangles in one atlas and reports where each one lies, in fractions
 * of the atlas size. PackTextures filters out null and repeated entries and hands the rest to
 * PackTexturesIntoAtlas, which chooses between pixels and compressed blocks, searches for a layout
 * with a tree of AtlasNode rectangles, and fills the atlas. When a layout fails the atlas grows,
 * and once it is at the maximum the textures shrink instead. The Packed entries carry sizes and
 * nodes from the search to the copying, so the tree must live until the copy is done.
 */
#include "Runtime/Textures/TextureAtlas.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureDecompression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace
{
enum AtlasMode
{
    kAtlasUncompressed = 0,
    kAtlasDXT1 = 1,
    kAtlasDXT5 = 2,
};

constexpr int kMaxShrinkRounds = 100;

int RoundUpTo4(int value)
{
    return (value + 3) & ~3;
}

// The packing size starts as the texture's own size and may be reduced to fit, so it can differ
// from the stored one. node points into the tree of the current layout attempt, which owns it.
struct Packed
{
    Texture2D* texture;
    int width, height;    // packing size
    AtlasNode* node;
};

int Level(int size, int mip)
{
    return std::max(size >> mip, 1);
}

bool DeviceSupports(int format)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    return format >= 0 && format < kTextureFormatCapsCount && caps.supportsTextureFormat[format];
}

// Clears the levels first, so that gaps between the textures are transparent black, then copies
// each texture level by level and scales it where the packing size differs. Levels that a texture
// lacks stay cleared.
void CopyPixels(Texture2D& atlas, const std::vector<Packed>& packed, int padding)
{
    const int levels = atlas.CountMipmaps();
    for (int mip = 0; mip < levels; ++mip)
    {
        ImageReference level;
        if (atlas.GetWriteImageReference(&level, 0, mip))
            level.ClearImage(ColorRGBA32(0, 0, 0, 0));
    }
    for (const Packed& entry : packed)
    {
        Texture2D& texture = *entry.texture;
        const int textureLevels = std::min(texture.CountMipmaps(), levels);
        int x = int(entry.node->x), y = int(entry.node->y);
        // The padding is taken off the node again, but the result is held to the packing size: a
        // node of 70 with padding 4 and a texture of 64 gives 64, not 66.
        int width = std::clamp(int(entry.node->width) - padding, 1, entry.width);
        int height = std::clamp(int(entry.node->height) - padding, 1, entry.height);
        for (int mip = 0; mip < textureLevels; ++mip)
        {
            ImageReference level;
            if (!atlas.GetWriteImageReference(&level, 0, mip))
                break;
            const ImageReference target = level.ClipImage(x, y, width, height);
            ImageReference source;
            Image extracted;
            // A texture whose level cannot be referenced directly, such as a compressed one, is
            // extracted into a temporary image of the target's size. That image is declared
            // outside the branch because source still refers to its pixels during the blit.
            if (!texture.GetWriteImageReference(&source, 0, mip))
            {
                extracted.SetSize(target.GetWidth(), target.GetHeight(), kTexFormatRGBA32);
                if (!texture.ExtractImage(&extracted))
                    break;
                source = extracted;
            }
            ImageReference destination = target;
            const bool sameSize = source.GetWidth() == target.GetWidth() && source.GetHeight() == target.GetHeight();
            destination.BlitImage(source, sameSize ? ImageReference::kBlitCopy : ImageReference::kBlitBilinearScale);
            x /= 2;
            y /= 2;
            width = std::max(width / 2, 1);
            height = std::max(height / 2, 1);
        }
    }
}

// A DXT1 block as DXT5: its three-colour blocks (one colour transparent) do
// not read the same in a DXT5 colour block, so the block is decoded and
// encoded again.
void ConvertDXT1BlockToDXT5(const std::uint8_t* dxt1, std::uint8_t* dxt5)
{
    std::uint8_t pixels[4 * 4 * 4];
    DecodeDXT1Block(dxt1, pixels);
    CompressImageDXT(4, 4, pixels, dxt5, true, false);
}

void CopyBlocks(Texture2D& atlas, const std::vector<Packed>& packed)
{
    const int atlasFormat = atlas.GetTextureFormat();
    std::uint8_t* atlasData = atlas.GetRawImageData();
    std::memset(atlasData, 0, size_t(atlas.GetCompleteImageSize()));
    const int atlasBlockBytes = atlasFormat == kTexFormatDXT1 ? 8 : 16;
    const int atlasLevels = atlas.CountMipmaps();
    for (const Packed& entry : packed)
    {
        Texture2D& texture = *entry.texture;
        const std::uint8_t* data = texture.GetRawImageData();
        if (data == nullptr)
        {
            ErrorStringObject(Format("Could not read texture data for texture '%s'. Make sure that Read/Write access "
                                     "is enabled in the texture importer advanced settings\n",
                                     texture.GetName()),
                              texture.GetInstanceID());
            continue;
        }
        const int format = texture.GetTextureFormat();
        const int blockBytes = format == kTexFormatDXT1 ? 8 : 16;
        const int levels = std::min(texture.CountMipmaps(), atlasLevels);
        int x = int(entry.node->x), y = int(entry.node->y), width = entry.width, height = entry.height;
        for (int mip = 0; mip < levels; ++mip)
        {
            // Blocks can only land on block borders. A texture at x = 8 sits at 4 on the next
            // level and at 2 on the one after, so its copying ends there and its place in the
            // remaining levels keeps the zeros.
            if (x % 4 != 0 || y % 4 != 0 || width < 4 || height < 4)
                break;
            const int atlasWidth = Level(atlas.GetDataWidth(), mip), atlasHeight = Level(atlas.GetDataHeight(), mip);
            // The size of the mip levels before this one is also the byte offset at which it
            // starts.
            const std::uint8_t* source = data + CalculateMipChainSize(texture.GetDataWidth(), texture.GetDataHeight(), format, mip);
            std::uint8_t* destination = atlasData + CalculateMipChainSize(atlas.GetDataWidth(), atlas.GetDataHeight(), atlasFormat, mip);
            const int sourceRowBlocks = (Level(texture.GetDataWidth(), mip) + 3) / 4;
            const int atlasRowBlocks = (atlasWidth + 3) / 4;
            // Clipped to the blocks left before the atlas's edge, so that a copy does not run on
            // into the next row of blocks or past the level.
            const int blocksWide = std::min(width / 4, atlasRowBlocks - x / 4);
            const int blocksHigh = std::min(height / 4, (atlasHeight + 3) / 4 - y / 4);
            for (int by = 0; by < blocksHigh; ++by)
                for (int bx = 0; bx < blocksWide; ++bx)
                {
                    const std::uint8_t* from = source + size_t(by * sourceRowBlocks + bx) * size_t(blockBytes);
                    std::uint8_t* to =
                        destination + size_t((y / 4 + by) * atlasRowBlocks + x / 4 + bx) * size_t(atlasBlockBytes);
                    if (blockBytes == atlasBlockBytes)
                        std::memcpy(to, from, size_t(blockBytes));
                    else
                        ConvertDXT1BlockToDXT5(from, to);
                }
            x /= 2;
            y /= 2;
            width = std::max(width / 2, 4);
            height = std::max(height / 2, 4);
        }
    }
}
} // namespace

// Takes the tree apart with a list instead of by recursion, since a deep tree could otherwise
// exhaust the stack. A node's children are moved out before it is destroyed, so its own destructor
// finds none.
AtlasNode::~AtlasNode()
{
    std::vector<std::unique_ptr<AtlasNode>> pending;
    if (left)
        pending.push_back(std::move(left));
    if (right)
        pending.push_back(std::move(right));
    while (!pending.empty())
    {
        std::unique_ptr<AtlasNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->left)
            pending.push_back(std::move(node->left));
        if (node->right)
            pending.push_back(std::move(node->right));
    }
}

// Finds a free leaf that can hold the image with its padding and splits it until the piece fits
// closely. In an empty 64 x 64 node, an unpadded 32 x 16 image first cuts off a 64 x 16 strip and
// then the left 32 x 16 of it, leaving 64 x 48 and 32 x 16 free. The returned node is marked used
// and belongs to the tree; null means that no leaf fits, and the tree is then unchanged.
AtlasNode* AtlasNode::Insert(float imageWidth, float imageHeight, float padding, bool align)
{
    padding = std::max(padding, 0.0f);
    // Depth first, the left child before the right; a leaf that is split
    // goes on into its new left child only.
    std::vector<AtlasNode*> pending{this};
    while (!pending.empty())
    {
        AtlasNode* node = pending.back();
        pending.pop_back();
        while (node)
        {
            if (node->left)
            {
                pending.push_back(node->right.get());
                node = node->left.get();
                continue;
            }
            if (node->used || node->width - padding + 0.5f < imageWidth || node->height - padding + 0.5f < imageHeight)
                break;
            const float dw = node->width - imageWidth, dh = node->height - imageHeight;
            // A leftover of at most twice the padding on both sides is accepted without a split.
            // With align, leftovers below 4 are accepted too, since no further block would fit in
            // them.
            if ((dw <= 2 * padding && dh <= 2 * padding) || (align && dw < 4 && dh < 4))
            {
                node->used = true;
                return node;
            }
            if (dw > dh)
            {
                int cut = int(imageWidth + padding);
                // Only the start of the right part is rounded, so that it begins on a block
                // border: an unpadded image 30 wide cuts at 32, while the left child keeps a width
                // of 30.
                if (align)
                    cut = RoundUpTo4(cut);
                node->left = std::make_unique<AtlasNode>(node->x, node->y, imageWidth + padding, node->height);
                node->right = std::make_unique<AtlasNode>(node->x + float(cut), node->y, node->width - float(cut),
                                                          node->height);
            }
            else
            {
                int cut = int(imageHeight + padding);
                if (align)
                    cut = RoundUpTo4(cut);
                node->left = std::make_unique<AtlasNode>(node->x, node->y, node->width, imageHeight + padding);
                node->right = std::make_unique<AtlasNode>(node->x, node->y + float(cut), node->width,
                                                          node->height - float(cut));
            }
            // A split leaf goes on through its left child alone.
            node = node->left.get();
        }
    }
    return nullptr;
}

// textures must hold no null pointers, and rects needs room for count entries. The atlas is not
// touched until a layout is settled, so running out of shrink rounds leaves it as it was; rects
// are already written when InitTexture is called.
bool PackTexturesIntoAtlas(Texture2D& atlas, int maximumSize, int count, Texture2D* const* textures, Rectf* rects,
                           int padding, int extraFlags)
{
    maximumSize = std::max(maximumSize, 8);
    // A padding below 0 packs as none (AtlasNode::Insert).
    padding = std::max(padding, 0);
    std::vector<Packed> packed(size_t(std::max(count, 0)));
    bool fullSize = true, allDXT1 = true, allDXT = true, anyDXT5 = false, all16Bit = true;
    bool anyMips = false, allMips = true;
    for (int i = 0; i < count; ++i)
    {
        Texture2D& texture = *textures[i];
        Packed& entry = packed[size_t(i)];
        entry.texture = &texture;
        entry.width = texture.GetDataWidth();
        entry.height = texture.GetDataHeight();
        // Each side is halved on its own, so 4096 x 1024 with a maximum of 2048 packs as 2048 x
        // 1024. Clearing fullSize rules out the block modes, because stored blocks are copied
        // without scaling.
        while (entry.width > maximumSize && entry.width > 4)
        {
            entry.width /= 2;
            fullSize = false;
        }
        while (entry.height > maximumSize && entry.height > 4)
        {
            entry.height /= 2;
            fullSize = false;
        }
        const int format = texture.GetTextureFormat();
        allDXT1 &= format == kTexFormatDXT1;
        allDXT &= format == kTexFormatDXT1 || format == kTexFormatDXT5;
        anyDXT5 |= format == kTexFormatDXT5;
        all16Bit &= format == kTexFormatARGB4444 || format == kTexFormatRGBA4444;
        anyMips |= texture.HasMipMap();
        allMips &= texture.HasMipMap();
    }
    int mode = kAtlasUncompressed;
    if (fullSize && allDXT1)
        mode = kAtlasDXT1;
    else if (fullSize && allDXT && anyDXT5)
        mode = kAtlasDXT5;
    // Textures without mips leave holes in the lower levels, and PackTextures rebuilds mips only
    // for an uncompressed atlas, so a mixture cannot use the block modes.
    if (anyMips && !allMips)
        mode = kAtlasUncompressed;

    std::vector<int> order(packed.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest area first, since big textures are the hardest to place once the space is cut up.
    // Only indexes are sorted, because packed must keep the caller's order for rects.
    std::sort(order.begin(), order.end(), [&packed](int a, int b) {
        return std::int64_t(packed[size_t(a)].width) * packed[size_t(a)].height >
               std::int64_t(packed[size_t(b)].width) * packed[size_t(b)].height;
    });

    double totalArea = 0;
    for (const Packed& entry : packed)
        totalArea += double(entry.width) * double(entry.height);
    const auto powerOfTwoAtMost = [maximumSize](double value) {
        const double clamped = std::clamp(value, 1.0, double(maximumSize));
        return std::min(int(NextPowerOfTwo(std::uint32_t(clamped))), maximumSize);
    };
    // Starts with a roughly square size: three 64 x 64 textures cover 12288 texels, whose root
    // rounds to 111 and gives a width of 128; 12288 / 128 = 96 then gives a height of 128 as well.
    int atlasWidth = powerOfTwoAtMost(std::round(std::sqrt(totalArea)));
    int atlasHeight = powerOfTwoAtMost(totalArea / atlasWidth);

    std::unique_ptr<AtlasNode> root;
    int shrinkRounds = 0;
    for (;;)
    {
        // Each attempt starts with an empty tree. The node pointers of the previous attempt die
        // with the old one, and a successful attempt sets them all again.
        root = std::make_unique<AtlasNode>(0.0f, 0.0f, float(atlasWidth), float(atlasHeight));
        const bool align = mode != kAtlasUncompressed;
        bool allFit = true;
        for (int index : order)
        {
            Packed& entry = packed[size_t(index)];
            entry.node = root->Insert(float(entry.width), float(entry.height), float(padding), align);
            if (!entry.node)
            {
                allFit = false;
                break;
            }
        }
        if (allFit)
            break;
        // Growing comes before shrinking, and the shorter side grows first: 128 x 128 becomes 128
        // x 256, then 256 x 256.
        const bool widthAtMax = atlasWidth >= maximumSize, heightAtMax = atlasHeight >= maximumSize;
        if (widthAtMax && heightAtMax)
        {
            if (++shrinkRounds > kMaxShrinkRounds)
                return false;
            // Takes a quarter off both sides, so 100 becomes 75 and then 56, while a texture with
            // a side of 4 or less keeps its size. Scaled textures can only be copied as pixels,
            // hence the change of mode.
            for (Packed& entry : packed)
                if (entry.width > 4 && entry.height > 4)
                {
                    entry.width = entry.width * 3 / 4;
                    entry.height = entry.height * 3 / 4;
                }
            mode = kAtlasUncompressed;
        }
        else if (widthAtMax)
            atlasHeight *= 2;
        else if (heightAtMax)
            atlasWidth *= 2;
        else if (atlasHeight <= atlasWidth)
            atlasHeight *= 2;
        else
            atlasWidth *= 2;
    }

    const float w = float(atlasWidth), h = float(atlasHeight);
    for (size_t i = 0; i < packed.size(); ++i)
    {
        const AtlasNode& node = *packed[i].node;
        // The rectangle covers the packing size without the padding: a texture 64 wide at x = 64
        // in an atlas 256 wide gets x 0.25 and width 0.25.
        rects[i] = Rectf(node.x / w, node.y / h, (node.x + float(packed[i].width)) / w - node.x / w,
                         (node.y + float(packed[i].height)) / h - node.y / h);
    }

    int format = kTexFormatARGB32;
    if (mode == kAtlasDXT1)
        format = kTexFormatDXT1;
    else if (mode == kAtlasDXT5)
        format = kTexFormatDXT5;
    else if (all16Bit && !packed.empty())
        format = DeviceSupports(kTexFormatARGB4444)   ? kTexFormatARGB4444
                 : DeviceSupports(kTexFormatRGBA4444) ? kTexFormatRGBA4444
                                                      : kTexFormatARGB32;
    if (!atlas.InitTexture(atlasWidth, atlasHeight, format, (anyMips ? Texture2D::kMipmapMask : 0) | extraFlags, 1))
        return false;
    if (mode == kAtlasUncompressed)
        CopyPixels(atlas, packed, padding);
    else
        CopyBlocks(atlas, packed);
    return true;
}

// A texture given several times is packed once and its entries share one rectangle; null entries
// get an empty one. The results are collected in uniqueRects first, so a failed packing leaves the
// caller's rects untouched.
bool PackTextures(Texture2D& atlas, int maximumSize, int count, Texture2D* const* textures, Rectf* rects,
                  int padding, bool upload, bool makeNoLongerReadable)
{
    maximumSize = std::min(maximumSize, int(GetGraphicsCaps().maxTextureSize));
    std::vector<Texture2D*> unique;
    std::vector<int> slot(size_t(std::max(count, 0)), -1);
    for (int i = 0; i < count; ++i)
    {
        if (!textures[i])
            continue;
        const auto found = std::find(unique.begin(), unique.end(), textures[i]);
        // For a new texture, found is the end of the list, so this is the index push_back is about
        // to give it. The list A, null, B, A yields the slots 0, -1, 1, 0.
        slot[size_t(i)] = int(found - unique.begin());
        if (found == unique.end())
            unique.push_back(textures[i]);
    }
    std::vector<Rectf> uniqueRects(unique.size());
    // Without upload the atlas's old block is still dropped: kept, nobody would free it.
    if (!unique.empty() &&
        !PackTexturesIntoAtlas(atlas, maximumSize, int(unique.size()), unique.data(), uniqueRects.data(), padding, 0))
        return false;
    for (int i = 0; i < count; ++i)
        rects[i] = slot[size_t(i)] < 0 ? Rectf(0, 0, 0, 0) : uniqueRects[size_t(slot[size_t(i)])];
    if (upload)
    {
        // Has to come before the upload, so that the device gets the rebuilt levels. A compressed
        // atlas keeps the levels that CopyBlocks put there.
        if (!IsCompressedTextureFormat(atlas.GetTextureFormat()))
            atlas.RebuildMipMap();
        if (makeNoLongerReadable)
            atlas.SetIsReadable(false);
        atlas.FinishLoading(kDefaultAwakeFromLoad);
    }
    return true;
}
