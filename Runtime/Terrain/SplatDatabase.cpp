/*
 * Blends a terrain's splat layers into one base map texture and keeps the alpha textures that hold
 * the layers' weights, four layers to a texture in red, green, blue, alpha order.
 * RecalculateBasemap gathers the weights through GetAlphamapBytes, walks each layer's texture in
 * fixed point and sums the weighted colours texel by texel. Changes of prototypes or resolution
 * rebuild the base map at once, while SetAlphamaps and FinishLoading only set m_BaseMapDirty,
 * which RecalculateBasemapIfDirty acts on later. The list of alpha textures has to match the
 * number of layers before a rebuild, so the setters bring it up to date first.
 */
#include "Runtime/Terrain/SplatDatabase.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;

int ClampResolution(int resolution)
{
    return std::clamp(resolution, SplatDatabase::kMinResolution, SplatDatabase::kMaxResolution);
}

// Rounds up, so a partly used texture counts: 4 layers need 1 texture, 5 need 2, and none need 0.
int AlphaTexturesFor(size_t layers)
{
    return int((layers + 3) / 4);
}

// One layer's nearest-texel walk over its texture, in 16.16 fixed point.
struct SplatSampler
{
    std::vector<std::uint32_t> pixels;  // red in the lowest byte
    // The row stride of pixels; the defaults describe a single texel on which a walk with step 0
    // stays.
    int width = 1;
    // Source texels advanced per base map texel, times 65536.
    std::uint32_t stepU = 0, stepV = 0;
    // Size times 65536 less 1. A position ANDed with it never exceeds it, so its upper 16 bits
    // stay a valid column or row; for power-of-two sizes this is also the wrap into the next tile.
    std::uint32_t maskU = 0xFFFF, maskV = 0xFFFF;
    std::uint32_t startU = 0;
    // The row position, carried from one base map row to the next; the column position starts
    // again from startU in each row.
    std::uint32_t v = 0;
};

// The first and third bytes, then the second, each times w / 256; the fourth is left out.
inline std::uint32_t Weighted(std::uint32_t c, std::uint32_t w)
{
    // Two channels share one multiplication: each product of two bytes fits in 16 bits, so the
    // first cannot spill into the third. With w = 128 a byte of 200 becomes 100; with w = 255 a
    // byte of 255 becomes 254, as the division is by 256.
    return (((c & 0x00FF00FFu) * w >> 8) & 0x00FF00FFu) + ((((c >> 8) & 0xFFu) * w) & 0xFF00u);
}

std::uint32_t Pack(const ColorRGBA32& c)
{
    return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}
} // namespace

SplatDatabase::~SplatDatabase()
{
    // Going through GetBaseMap avoids destroying a base map that something else has already
    // destroyed. The alpha textures are left alone here.
    if (Texture2D* baseMap = GetBaseMap())
        DestroyOneObject(baseMap);
    m_BaseMap = nullptr;
}

Texture2D* SplatDatabase::GetBaseMap() const
{
    // The stored pointer is only compared, not followed: once the object is gone its ID no longer
    // leads to the same address, and the result is null instead of a dangling pointer.
    return m_BaseMap && Object::IDToPointer(m_BaseMapID) == m_BaseMap ? m_BaseMap : nullptr;
}

// Null for an index outside the list, and for an ID that leads to no object or to one that is not
// a Texture2D; callers have to test for it.
Texture2D* SplatDatabase::GetAlphamapTexture(int index) const
{
    if (index < 0 || size_t(index) >= m_AlphaTextures.size())
        return nullptr;
    return dynamic_object_cast<Texture2D>(DereferenceInstanceID(m_AlphaTextures[size_t(index)].GetInstanceID()));
}

void SplatDatabase::FillAlphamapTexture(Texture2D& texture, const ColorRGBAf& fill)
{
    // Clamped before the conversion to bytes, so that values outside 0 to 1 saturate.
    const ColorRGBA32 color = ColorRGBA32::FromColorRGBAf(ColorRGBAf(
        std::clamp(fill.r, 0.0f, 1.0f), std::clamp(fill.g, 0.0f, 1.0f), std::clamp(fill.b, 0.0f, 1.0f),
        std::clamp(fill.a, 0.0f, 1.0f)));
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight();
    if (!texture.GetRawImageData())
    {
        ErrorStringObject("Unable to retrieve image reference", m_Owner.GetInstanceID());
        return;
    }
    std::vector<ColorRGBA32> pixels(size_t(width) * size_t(height), color);
    texture.SetPixels32(0, pixels.data(), pixels.size());
    texture.UpdateImageData();
}

Texture2D* SplatDatabase::CreateAlphamapTexture(const ColorRGBAf& fill, size_t index)
{
    auto* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
    if (!texture)
        return nullptr;
    texture->Reset();
    texture->FinishLoading(kDefaultAwakeFromLoad);
    // The format is the one GetAlphamapBytes can read in place without decoding. The storage has
    // to exist before FillAlphamapTexture, which gives up when there is no image data.
    texture->InitTexture(m_AlphamapResolution, m_AlphamapResolution, kTexFormatARGB32, Texture2D::kMipmapMask);
    // Clamping keeps filtering at one border of the terrain from mixing in weights of the opposite
    // border.
    texture->SetWrapMode(kTexWrapClamp);
    FillAlphamapTexture(*texture, fill);
    texture->SetName(Format("SplatAlpha %u", unsigned(index)).c_str());
    return texture;
}

void SplatDatabase::FinishLoading(int loadMode)
{
    // A call with this flag changes neither the texture list nor the dirty mark.
    if (loadMode & kDidLoadFromThread)
        return;
    const size_t needed = size_t(AlphaTexturesFor(m_Splats.size()));
    // A stored list shorter than the layers need is completed like one with holes.
    if (m_AlphaTextures.size() < needed)
        m_AlphaTextures.resize(needed);
    // Replaces entries that have no ID or whose ID leads to nothing. A new first texture gives
    // layer 0 full weight and later ones give their layers none, so a terrain with only new
    // textures shows its first layer everywhere.
    for (size_t k = 0; k < needed; ++k)
    {
        const InstanceID id = m_AlphaTextures[k].GetInstanceID();
        if (id != 0 && DereferenceInstanceID(id) != nullptr)
            continue;
        Texture2D* made = CreateAlphamapTexture(k == 0 ? ColorRGBAf(1, 0, 0, 0) : ColorRGBAf(0, 0, 0, 0), k);
        m_AlphaTextures[k].SetInstanceID(made ? made->GetInstanceID() : 0);
    }
    m_BaseMapDirty = true;
}

// Collects the weights of all layers into one array, interleaved by texel: layer l of texel t is
// at out[t * layers + l]. It can also change m_AlphamapResolution, so callers should use the
// resolution it returns. Layers whose texture cannot be read keep weight 0.
void SplatDatabase::GetAlphamapBytes(std::vector<std::uint8_t>& out, int& resolution)
{
    const InstanceID context = m_Owner.GetInstanceID();
    for (size_t k = 0; k < m_AlphaTextures.size(); ++k)
    {
        Texture2D* texture = GetAlphamapTexture(int(k));
        if (!texture)
        {
            ErrorStringObject(Format("splatdatabase alphamap %d is null", int(k)).c_str(), context);
            continue;
        }
        if (texture->GetDataWidth() == m_AlphamapResolution)
            continue;
        if (k == 0)
        {
            WarningStringObject(Format("splatdatabase alphamap %d texture size doesn't match alphamap resolution "
                                       "setting: please resave the terrain asset.",
                                       int(k))
                                    .c_str(),
                                context);
            // The first texture decides the resolution. As it is visited first, the later ones are
            // compared with the corrected value rather than the stored setting.
            m_AlphamapResolution = ClampResolution(texture->GetDataWidth());
        }
        else
            ErrorStringObject(
                Format("splatdatabase alphamap %d texture size doesn't match to other alphamap textures.", int(k)).c_str(),
                context);
    }
    resolution = m_AlphamapResolution;
    const size_t layers = m_Splats.size();
    const size_t texels = size_t(resolution) * size_t(resolution);
    out.assign(texels * layers, 0);
    std::vector<ColorRGBA32> pixels;
    for (size_t k = 0; k < size_t(AlphaTexturesFor(layers)); ++k)
    {
        // The last texture may be partly used: with 6 layers the second one supplies only red and
        // green.
        const size_t channels = std::min<size_t>(4, layers - 4 * k);
        Texture2D* texture = GetAlphamapTexture(int(k));
        if (!texture || texture->GetDataWidth() != resolution || texture->GetDataHeight() != resolution)
        {
            ErrorStringObject(Format("splatdatabase alphamap %d is invalid", int(k)).c_str(), context);
            continue;
        }
        // The alpha textures' own format is read in place: alpha, red, green, blue.
        const std::uint8_t* raw = texture->GetTextureFormat() == kTexFormatARGB32 ? texture->GetRawImageData() : nullptr;
        if (raw)
        {
            // Byte positions of red, green, blue and alpha within a texel. With 6 layers, layer 5
            // of texel 10 is the green of texture 1: out[65] is read from raw[42].
            static const size_t kArgbOffset[4] = {1, 2, 3, 0};
            for (size_t t = 0; t < texels; ++t)
                for (size_t j = 0; j < channels; ++j)
                    out[t * layers + 4 * k + j] = raw[t * 4 + kArgbOffset[j]];
            continue;
        }
        // Other formats are decoded to 32-bit colours first, at the price of an extra copy.
        pixels.resize(texels);
        if (!texture->GetPixels32(0, pixels.data(), texels))
        {
            ErrorStringObject(Format("splatdatabase alphamap %d is invalid", int(k)).c_str(), context);
            continue;
        }
        for (size_t t = 0; t < texels; ++t)
        {
            const std::uint8_t channel[4] = {pixels[t].r, pixels[t].g, pixels[t].b, pixels[t].a};
            for (size_t j = 0; j < channels; ++j)
                out[t * layers + 4 * k + j] = channel[j];
        }
    }
}

// Builds the base map in three stages: get a texture of the right size and format, prepare one
// sampler per layer, then accumulate the layers row by row. Without upload the pixels and mipmaps
// are made but the wrap mode and FinishLoading are left out.
void SplatDatabase::RecalculateBasemap(bool upload)
{
    const int rb = m_BaseMapResolution;
    // Drops a pointer to a destroyed texture, so that the next test creates a new one.
    m_BaseMap = GetBaseMap();
    if (!m_BaseMap)
    {
        m_BaseMap =
            static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        if (!m_BaseMap)
            return;
        m_BaseMapID = m_BaseMap->GetInstanceID();
        m_BaseMap->Reset();
        // The base map can be rebuilt from the layers and weights, so it is kept out of saved
        // data.
        m_BaseMap->SetHideFlags(kHideAndDontSave);
        m_BaseMap->InitTexture(rb, rb, kTexFormatRGBA32, Texture2D::kMipmapMask);
    }
    else if (m_BaseMap->GetDataWidth() != rb || m_BaseMap->GetDataHeight() != rb ||
             m_BaseMap->GetTextureFormat() != kTexFormatRGBA32 || !m_BaseMap->HasMipMap())
        m_BaseMap->Resize(rb, rb, kTexFormatRGBA32, true);
    // Fetched only after InitTexture or Resize, since either may replace the pixel storage.
    std::uint8_t* target = m_BaseMap->GetRawImageData();
    if (!target)
        return;
    const InstanceID context = m_Owner.GetInstanceID();
    const Vector3f size = m_Owner.GetHeightmap().GetSize();
    const size_t layers = m_Splats.size();

    std::vector<SplatSampler> samplers(layers);
    // Becomes 1 as soon as one layer's texture has a nonzero stored colour space. Bytes are
    // blended as stored, without conversion between layers.
    int colorSpace = 0;
    for (size_t i = 0; i < layers; ++i)
    {
        SplatSampler& sampler = samplers[i];
        const SplatPrototype& splat = m_Splats[i];
        Texture2D* texture =
            dynamic_object_cast<Texture2D>(DereferenceInstanceID(splat.texture.GetInstanceID()));
        if (!texture)
        {
            ErrorStringObject(Format("Terrain splat %d is null.", int(i)).c_str(), context);
            // A missing texture still takes part as plain white, so its weight brightens the map
            // instead of leaving it black.
            sampler.pixels.assign(1, kOpaqueWhite);
            sampler.stepU = sampler.stepV = 0;
            sampler.maskU = sampler.maskV = 0xFFFF;
            continue;
        }
        if (texture->GetStoredColorSpace() != 0)
            colorSpace = 1;
        const int w = texture->GetDataWidth(), h = texture->GetDataHeight();
        // How often the texture repeats across the terrain: 200 units with a tile size of 10 give
        // 20.
        const float rx = size.x / splat.tileSize.x;
        const float rz = size.z / splat.tileSize.y;
        // Guarded conversions: a tile size of 0 or a NaN must not become a wild integer.
        auto toInt = [](double value, double limit) { return value == value ? int(std::clamp(value, -limit, limit)) : 0; };
        // Base map texels covered by one tile, at least 1 so that the division below cannot be by
        // zero.
        const int px = std::max(1, toInt(rb / double(rx), 1 << 30));
        const int pz = std::max(1, toInt(rb / double(rz), 1 << 30));
        const long long n = (long long)w * h / ((long long)px * pz);
        // Half the base-2 logarithm of the source texels per base texel, so that the chosen level
        // has nearly the base map's density. A 256 x 256 texture repeated 20 times over 512 texels
        // has 25 x 25 texels per tile: n = 65536 / 625 = 104, which gives level 3, 32 x 32.
        int mip = n > 0 ? int(std::log(double(n)) / M_LN2 * 0.5) : 0;
        mip = std::clamp(mip, 0, std::max(0, texture->CountMipmaps() - 1));
        const int mw = std::max(1, texture->GetLevelWidth(mip));
        const int mh = std::max(1, texture->GetLevelHeight(mip));
        sampler.width = mw;
        std::vector<ColorRGBA32> decoded(size_t(mw) * size_t(mh));
        sampler.pixels.assign(decoded.size(), 0);
        if (texture->GetPixels32(mip, decoded.data(), decoded.size()))
            for (size_t p = 0; p < decoded.size(); ++p)
                sampler.pixels[p] = Pack(decoded[p]);
        else
            ErrorStringObject("Failed to get pixels of splat texture", context);
        // Passing through a 64-bit integer makes negative values wrap modulo 2^32, which a direct
        // conversion from double does not guarantee. An offset of -1 texel becomes 0xFFFF0000, and
        // the mask turns that into the last texel of a power-of-two level. NaN becomes 0.
        const double limit = 4294967295.0;
        auto toFixed = [limit](double value) {
            return value == value ? std::uint32_t((long long)std::clamp(value, -limit, limit)) : 0u;
        };
        // For a 32-texel level repeated 20 times over 512 base texels the step is 1.25 texels,
        // stored as 81920.
        sampler.stepU = toFixed(mw * double(rx) / rb * 65536);
        sampler.stepV = toFixed(mh * double(rz) / rb * 65536);
        sampler.maskU = std::uint32_t(mw) * 65536u - 1u;
        sampler.maskV = std::uint32_t(mh) * 65536u - 1u;
        // The terrain size cancels out, leaving offset / tile size: an offset of 5 with a tile
        // size of 10 starts half a tile in.
        sampler.startU = toFixed(mw * (double(rx) * splat.tileOffset.x / size.x) * 65536);
        // The half step samples at the middle of a base texel instead of its edge. For columns it
        // is added at the start of each row.
        sampler.v = (sampler.stepV / 2 + toFixed(mh * (double(rz) * splat.tileOffset.y / size.z) * 65536)) & sampler.maskV;
    }
    m_BaseMap->SetStoredColorSpaceNoDirty(colorSpace);

    // Pack puts red in the lowest byte, which on a little-endian machine is the byte order of
    // RGBA32, so sums can be written as whole words.
    auto* texels = reinterpret_cast<std::uint32_t*>(target);
    // Without layers all four bytes are 255, alpha included.
    if (layers == 0)
        std::memset(target, 0xFF, size_t(rb) * size_t(rb) * 4);
    else
    {
        std::vector<std::uint8_t> weights;
        int ra = 0;
        // Has to run before the step is computed, as ra may be taken from the first alpha texture
        // rather than from the setting.
        GetAlphamapBytes(weights, ra);
        // Alpha texels per base texel in 16.16: 512 over 1024 gives 32768, so base columns 0 and 1
        // both read alpha column 0.
        const std::uint32_t a = std::uint32_t((long long)ra * 65536 / rb);
        // The alpha column of each base texel, the same for every row.
        std::vector<std::uint32_t> weightOffset(static_cast<size_t>(rb));
        std::uint32_t columnAccumulator = 0;
        for (int x = 0; x < rb; ++x, columnAccumulator += a)
            weightOffset[size_t(x)] = std::uint32_t(std::min<size_t>(columnAccumulator >> 16, size_t(ra - 1)) * layers);
        std::uint32_t rowAccumulator = 0;
        for (int y = 0; y < rb; ++y, rowAccumulator += a)
        {
            const size_t ay = std::min<size_t>(rowAccumulator >> 16, size_t(ra - 1));
            const std::uint8_t* weightRow = weights.data() + ay * size_t(ra) * layers;
            std::uint32_t* row = texels + size_t(y) * size_t(rb);
            // The layers are added onto the row, so it has to start at 0; Weighted contributes
            // nothing to the alpha byte.
            std::fill(row, row + rb, 0u);
            // Layer by layer along the row: each walk keeps its place in registers.
            for (size_t l = 0; l < layers; ++l)
            {
                SplatSampler& sampler = samplers[l];
                const std::uint32_t* source = sampler.pixels.data() + size_t(sampler.v >> 16) * size_t(sampler.width);
                const std::uint32_t step = sampler.stepU, mask = sampler.maskU;
                std::uint32_t u = (step / 2 + sampler.startU) & mask;
                const std::uint8_t* w = weightRow + l;
                for (int x = 0; x < rb; ++x)
                {
                    // A plain word addition without saturation: it relies on a texel's weights
                    // summing to no more than about 255, since a larger sum can carry into the
                    // next channel.
                    row[x] += Weighted(source[u >> 16], w[weightOffset[size_t(x)]]);
                    u = (u + step) & mask;
                }
                // Advanced once per row for each layer, after the row is done, because the source
                // row must stay fixed along it.
                sampler.v = (sampler.v + sampler.stepV) & sampler.maskV;
            }
        }
    }
    // The loops write only the top level, so the smaller ones are derived from it here.
    m_BaseMap->RebuildMipMap();
    if (upload)
    {
        m_BaseMap->SetWrapMode(kTexWrapClamp);
        m_BaseMap->FinishLoading(kDefaultAwakeFromLoad);
    }
    // Cleared with or without upload; the early returns above leave the mark as it was.
    m_BaseMapDirty = false;
}

// Lets several weight edits share one rebuild. True means that a rebuild was run, not that a
// texture could be made.
bool SplatDatabase::RecalculateBasemapIfDirty()
{
    if (!m_BaseMapDirty)
        return false;
    RecalculateBasemap(true);
    return true;
}

void SplatDatabase::SetBaseMapResolution(int resolution)
{
    // RecalculateBasemap notices that the existing texture has another size and resizes it.
    m_BaseMapResolution = ClampResolution(resolution);
    RecalculateBasemap(true);
}

// Discards the painted weights: every texture present is resized and refilled so that layer 0
// covers the terrain.
void SplatDatabase::SetAlphamapResolution(int resolution)
{
    m_AlphamapResolution = ClampResolution(resolution);
    for (size_t k = 0; k < m_AlphaTextures.size(); ++k)
        if (Texture2D* texture = GetAlphamapTexture(int(k)))
        {
            texture->Resize(m_AlphamapResolution, m_AlphamapResolution, kTexFormatARGB32, true);
            FillAlphamapTexture(*texture, k == 0 ? ColorRGBAf(1, 0, 0, 0) : ColorRGBAf(0, 0, 0, 0));
        }
    RecalculateBasemap(true);
}

// Reads a block of weights as floats, with layer l of block texel t at out[t * layers + l]; out
// needs room for width * height * layers values. Layers whose texture is missing or unreadable
// come back as 0.
void SplatDatabase::GetAlphamaps(int x, int y, int width, int height, float* out)
{
    const size_t layers = m_Splats.size();
    const size_t block = size_t(width) * size_t(height);
    std::vector<ColorRGBAf> colors(block);
    for (size_t k = 0; k < size_t(AlphaTexturesFor(layers)); ++k)
    {
        const size_t channels = std::min<size_t>(4, layers - 4 * k);
        Texture2D* texture = GetAlphamapTexture(int(k));
        // The buffer is shared by all textures, so it is cleared to keep one texture's values from
        // showing up as the next one's.
        std::fill(colors.begin(), colors.end(), ColorRGBAf(0, 0, 0, 0));
        if (!texture)
            ErrorStringObject(Format("splatdatabase alphamap %d is null", int(k)).c_str(), m_Owner.GetInstanceID());
        else if (!texture->GetPixels(x, y, width, height, 0, colors.data(), 0))
            std::fill(colors.begin(), colors.end(), ColorRGBAf(0, 0, 0, 0));
        for (size_t t = 0; t < block; ++t)
        {
            const float channel[4] = {colors[t].r, colors[t].g, colors[t].b, colors[t].a};
            for (size_t j = 0; j < channels; ++j)
                out[t * layers + 4 * k + j] = channel[j];
        }
    }
}

// Takes the same layout that GetAlphamaps produces. Weights are written as given, without being
// normalised to a sum of 1.
void SplatDatabase::SetAlphamaps(int x, int y, int width, int height, const float* in)
{
    const size_t layers = m_Splats.size();
    const size_t block = size_t(width) * size_t(height);
    std::vector<ColorRGBAf> colors(block);
    for (size_t k = 0; k < size_t(AlphaTexturesFor(layers)); ++k)
    {
        const size_t channels = std::min<size_t>(4, layers - 4 * k);
        for (size_t t = 0; t < block; ++t)
        {
            // Channels beyond the last layer are written as 0, so a layer added later starts
            // without weight in this block.
            float channel[4] = {0, 0, 0, 0};
            for (size_t j = 0; j < channels; ++j)
                channel[j] = in[t * layers + 4 * k + j];
            colors[t] = ColorRGBAf(channel[0], channel[1], channel[2], channel[3]);
        }
        Texture2D* texture = GetAlphamapTexture(int(k));
        if (!texture)
        {
            ErrorStringObject(Format("splatdatabase alphamap %d is null", int(k)).c_str(), m_Owner.GetInstanceID());
            continue;
        }
        texture->SetPixels(x, y, width, height, int(block), colors.data(), 0, 0);
        texture->UpdateImageData();
    }
    // The base map is only marked, so that repeated strokes do not each pay for a full rebuild.
    m_BaseMapDirty = true;
}

void SplatDatabase::LimitLayers(std::vector<SplatPrototype>& layers)
{
    if (layers.size() <= size_t(kMaxLayers))
        return;
    ErrorString(Format("A terrain takes at most %d splat layers: the last %zu of %zu are left out", kMaxLayers,
                       layers.size() - size_t(kMaxLayers), layers.size())
                    .c_str());
    layers.resize(size_t(kMaxLayers));
}

// Kept alpha textures keep their weights, which belong to a layer's index and not to its
// prototype: removing a prototype from the middle moves the later ones onto the weights of the
// index before.
void SplatDatabase::SetSplatPrototypes(const std::vector<SplatPrototype>& given)
{
    std::vector<SplatPrototype> prototypes = given;
    LimitLayers(prototypes);
    const size_t needed = size_t(AlphaTexturesFor(prototypes.size()));
    while (m_AlphaTextures.size() < needed)
    {
        Texture2D* made =
            CreateAlphamapTexture(m_AlphaTextures.empty() ? ColorRGBAf(1, 0, 0, 0) : ColorRGBAf(0, 0, 0, 0),
                                  m_AlphaTextures.size());
        m_AlphaTextures.emplace_back();
        // A failed creation still takes up an entry, with ID 0, so the loop ends and later
        // textures keep the right index.
        m_AlphaTextures.back().SetInstanceID(made ? made->GetInstanceID() : 0);
    }
    // Destroyed before the list is shortened, since the resize drops the IDs needed to find them.
    for (size_t k = needed; k < m_AlphaTextures.size(); ++k)
        if (Texture2D* surplus = GetAlphamapTexture(int(k)))
            DestroyOneObject(surplus);
    m_AlphaTextures.resize(needed);
    // Stored only once the texture list fits the new count, because the rebuild reads both
    // together.
    m_Splats = prototypes;
    RecalculateBasemap(true);
}
