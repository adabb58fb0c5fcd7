// The dynamic font's glyph texture: glyphs are rendered on request and packed
// into square cells of one Alpha8 texture; when a glyph finds no room, the
// texture is emptied and packed again with what this frame needs, first at
// its size and then at twice the size.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextFormatStack.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/Text/TextMesh.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// The largest side a glyph texture grows to, whatever the device allows.
constexpr uint32_t kMaxFontTextureSize = 4096;
// Scratch buffers below this go on the stack.
constexpr size_t kStackBufferLimit = 2000;

int s_RebuildDepth = 0;  // a rebuild set off while the last one notifies does not notify scripts again

// The smallest power of two at least value, for values past 32 bits too (then the largest).
uint32_t CellSizeFor(int64_t value)
{
    // Zero and negative values end here, before the cast to unsigned could turn them into huge
    // ones.
    if (value <= 1)
        return 1;
    // Anything above 2^31 is clamped, because its next power of two would not fit 32 bits. Below
    // that, 128 stays 128 and 144 becomes 256.
    if (value > int64_t(1) << 31)
        return uint32_t(1) << 31;
    return NextPowerOfTwo(uint32_t(value));
}

// A request whose failed glyph forced a rebuild: the request itself, then the
// glyphs this frame added, with their own sizes and styles (-1: the format stack's).
struct UsedCharacters
{
    // The three vectors run in parallel: entry i of each describes the same glyph, so they must be
    // filled together.
    std::vector<uint32_t> codes;
    std::vector<int32_t> sizes;
    std::vector<int32_t> styles;
};
} // namespace

// Starts an empty cell whose one free corner is its origin. The cursor has to be set again here
// because clearing the corners invalidates it. m_CellIndex is left to the callers, which step it
// on or set it to 0.
void Font::ResetPacker()
{
    m_FreeCorners.clear();
    m_PackedRects.clear();
    m_CornerCursor = m_FreeCorners.insert(Corner{0, 0}).first;
}

bool Font::IsRectFree(int32_t x, int32_t y, int32_t width, int32_t height) const
{
    // Positions are relative to the current cell, not the texture. The sums are made in 64 bits so
    // that a large width cannot wrap and pass.
    if (x < 0 || y < 0 || int64_t(x) + width > int64_t(m_CellSize) || int64_t(y) + height > int64_t(m_CellSize))
        return false;
    for (const PackedRect& rect : m_PackedRects)
    {
        // Rectangles that only share an edge do not overlap: one at x 0 with width 10 leaves x 10
        // free for its neighbour.
        if (x < rect.x + rect.width && rect.x < x + width && y < rect.y + rect.height && rect.y < y + height)
            return false;
    }
    return true;
}

void Font::UploadGlyph(const uint8_t* pixels, int x, int y, int width, int height)
{
    Texture2D* texture = dynamic_object_cast<Texture2D>(m_Texture.Get());
    // Without a device the glyphs stay off it until the texture starts over on one.
    if (!texture || !pixels || width <= 0 || height <= 0 || !IsGfxDevice())
        return;
    const int colorSpace = GetActiveColorSpace() == 1 ? texture->GetStoredColorSpace() : 0;
    // The pixels must be tightly packed, one byte each, since width * height is passed as the byte
    // count.
    GetGfxDevice().UploadTextureSubData2D(texture->GetTextureID(), pixels, width * height, 0, x, y, width, height,
                                          kTexFormatAlpha8, colorSpace);
}

void Font::AddCharacterInfo(const Rectf& uv, const Rectf& vert, float advance, uint32_t code, bool flipped, int size,
                            uint32_t style)
{
    CharacterInfo info;
    info.index = int32_t(code - uint32_t(m_AsciiStartOffset));
    info.uv = uv;
    info.vert = vert;
    info.width = advance;
    // The font's own size is stored as 0, the value RequestCharactersInTexture turns back into
    // m_FontSize, so both ways of asking for it share one record.
    info.size = size == m_FontSize ? 0 : size;
    info.style = int32_t(style);
    info.lastUsedFrame = GetFontFrameCounter();
    info.flipped = flipped;
    m_CharacterRects.push_back(info);
    // The cast sends negative indices to the general lookup too: -1 becomes 4294967295. Only plain
    // glyphs at the font's own size with an index of 0 to 255 use the direct table.
    if (uint32_t(info.index) >= 256 || info.size != 0 || info.style != 0)
        InsertIntoLookup(info);
    else
        m_AsciiLookup[size_t(info.index)] = info;
}

// Returns false only when the glyph finds no room, which tells RequestCharactersInTexture to
// rebuild. A glyph without pixels still gets a rectangle and a record, so it counts as added.
bool Font::AddCharacterToTexture(uint32_t code, int size, uint32_t style)
{
    uint32_t w = 0, h = 0;
    int32_t pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    const uint8_t* source = RenderGlyph(code, size, style | m_DefaultStyle, w, h, pitch, vert, advance);
    // A glyph whose rows cannot hold its width is drawn as nothing.
    if (!source || uint32_t(pitch < 0 ? -int64_t(pitch) : pitch) < w)
    {
        // A glyph reported with no area keeps its advance; one that has an area but no usable rows
        // loses both size and advance.
        if (w * h != 0)
        {
            w = h = 0;
            advance = 0.0f;
        }
        source = nullptr;
    }

    // Tight rows, turned when wider than tall so that cells fill in columns.
    std::vector<uint8_t> tight;
    bool flipped = false;
    if (source && w * h != 0)
    {
        tight.resize(size_t(w) * h);
        if (h < w)
        {
            for (uint32_t j = 0; j < h; ++j)
            {
                // The pitch is signed, so the row offset is computed in 64-bit signed arithmetic;
                // with a negative pitch the rows lie backwards in memory.
                const uint8_t* row = source + int64_t(j) * pitch;
                for (uint32_t i = 0; i < w; ++i)
                    tight[size_t(w - 1 - i) * h + (h - 1 - j)] = row[i];
            }
            // From here on w and h describe the turned bitmap, which the packing, the upload and
            // the uv all rely on. In a 3 by 2 glyph, row 0, column 0 lands at index 2 * 2 + 1 = 5
            // and row 1, column 2 at index 0.
            std::swap(w, h);
            flipped = true;
        }
        else
        {
            for (uint32_t j = 0; j < h; ++j)
                std::memcpy(&tight[size_t(j) * w], source + int64_t(j) * pitch, w);
        }
    }

    // Stored spacing and padding below 0 count as none.
    const int32_t padding = std::max(m_CharacterPadding, 0);
    const int32_t spacing = std::max(m_CharacterSpacing, 0);
    // Height runs downwards from y, hence the opposite signs. Padding 1 turns x 2, width 10, y 8,
    // height -8 into x 1, width 12, y 9, height -10.
    vert.x -= float(padding);
    vert.y += float(padding);
    vert.width += 2.0f * float(padding);
    vert.height -= 2.0f * float(padding);
    // Padding counts on both sides but spacing only once, as the gap to the next glyph: width 10,
    // spacing 1 and padding 2 take 10 + 1 + 4 = 15.
    const int64_t wantedWidth = int64_t(w) + spacing + 2 * int64_t(padding);
    const int64_t wantedHeight = int64_t(h) + spacing + 2 * int64_t(padding);
    if (wantedWidth > int64_t(m_CellSize) || wantedHeight > int64_t(m_CellSize))
        return false;  // no cell can hold it: the texture must grow
    const int32_t W = int32_t(wantedWidth);
    const int32_t H = int32_t(wantedHeight);

    // Searches from the cursor to the last corner, then once more from the first, then moves to
    // the next cell. It ends because the size check above guarantees that the glyph fits an empty
    // cell.
    for (;;)
    {
        const bool fromFirst = m_CornerCursor == m_FreeCorners.begin();
        for (auto it = m_CornerCursor; it != m_FreeCorners.end(); ++it)
        {
            int32_t x = it->x, y = it->y;
            if (!IsRectFree(x, y, W, H))
                continue;
            // Slide left and then up while there is room, never onto column or row 0.
            while (x - 1 >= 1 && IsRectFree(x - 1, y, W, H))
                --x;
            while (y - 1 >= 1 && IsRectFree(x, y - 1, W, H))
                --y;
            // The stored rectangle is relative to the cell and includes the spacing, so later
            // overlap tests keep the gap.
            m_PackedRects.push_back(PackedRect{x, y, W, H});
            // The erased iterator is dead after this, which is why x and y were copied first. The
            // next glyph's search goes on from the corner that followed.
            m_CornerCursor = m_FreeCorners.erase(it);
            // The new corners lie right of and below the rectangle: 15 by 20 at the origin offers
            // (15, 0) and (0, 20).
            m_FreeCorners.insert(Corner{x + W, y});
            m_FreeCorners.insert(Corner{x, y + H});

            // Cells are numbered row by row. With a 512 wide texture and 256 cells, index 3 starts
            // at 768, which gives x 768 % 512 = 256 and y 256 * 1 = 256.
            const uint64_t cellStart = uint64_t(m_CellIndex) * m_CellSize;
            x += int32_t(cellStart % m_TextureWidth);
            y += int32_t(m_CellSize * (cellStart / m_TextureWidth));
            if (!tight.empty())
                UploadGlyph(tight.data(), x + padding, y + padding, int(w), int(h));
            const float tw = float(m_TextureWidth), th = float(m_TextureHeight);
            // The uv starts at the far edge and has a negative height; it covers the padding but
            // not the spacing. With y 20, h 10, padding 1 and a height of 256, it starts at 32 /
            // 256 and spans -12 / 256.
            const Rectf uv(float(x) / tw, float(y + 2 * padding + int32_t(h)) / th, float(int32_t(w) + 2 * padding) / tw,
                           -float(int32_t(h) + 2 * padding) / th);
            AddCharacterInfo(uv, vert, advance, code, flipped, size, style);
            return true;
        }
        // Only a pass that began at the first corner has tried them all, so only then is the cell
        // given up.
        if (fromFirst)
        {
            // A 512 by 256 texture holds two 256 cells, so index 1 is the last and a further glyph
            // fails.
            if (uint64_t(m_CellIndex) + 1 >= uint64_t(m_TextureHeight / m_CellSize) * (m_TextureWidth / m_CellSize))
                return false;
            ++m_CellIndex;
            ResetPacker();
        }
        else
            m_CornerCursor = m_FreeCorners.begin();
    }
}

// Doubles the shorter side, or the height when both are equal: 512 by 512 becomes 512 by 1024,
// then 1024 by 1024. Only the numbers change here; ResetCachedTexture must follow to check the
// limit and resize the texture.
void Font::GrowTexture(int maxSize)
{
    if (m_TextureWidth < m_TextureHeight)
        m_TextureWidth *= 2;
    else
        m_TextureHeight *= 2;
    // The cell never shrinks except to stay within the width. A largest glyph size of 50 asks for
    // 200, rounded up to 256.
    m_CellSize = std::min(std::max(m_CellSize, CellSizeFor(4 * int64_t(maxSize))), m_TextureWidth);
}

bool Font::ResetCachedTexture()
{
    if (!IsDynamic())
        return true;
    // The records go before anything can fail, so a failed reset does not leave rectangles of the
    // old packing behind.
    m_CharacterRects.clear();
    CacheRects();
    const uint32_t limit = std::min<uint32_t>(uint32_t(std::max(GetGraphicsCaps().maxTextureSize, 1)), kMaxFontTextureSize);
    if (m_TextureWidth > limit || m_TextureHeight > limit)
    {
        ErrorStringObject("Failed to generate dynamic font texture, because all the needed characters do not fit onto "
                          "a single texture. Try using less text or a smaller font size.",
                          GetInstanceID());
        // Back at the limit, the sides pass this check again on the next request.
        m_TextureWidth = m_TextureHeight = limit;
        return false;
    }
    Texture2D* texture = dynamic_object_cast<Texture2D>(m_Texture.Get());
    if (!texture)
        return false;
    // Its pixels live on the device only: a device reset cannot restore them from memory.
    texture->SetUnreloadable(true);
    if (texture->GetDataWidth() != int(m_TextureWidth) || texture->GetDataHeight() != int(m_TextureHeight) ||
        !texture->IsUploaded())
    {
        if (!texture->InitTexture(int(m_TextureWidth), int(m_TextureHeight), kTexFormatAlpha8, 0, 1))
            return false;
        if (uint8_t* pixels = texture->GetRawImageData())
            std::memset(pixels, 0, size_t(m_TextureWidth) * m_TextureHeight);
        texture->UpdateImageDataDontTouchMipmap();
    }
    const size_t bytes = size_t(m_TextureWidth) * m_TextureHeight;
    uint8_t stackZeros[kStackBufferLimit];
    // A 32 by 32 texture needs 1024 bytes and uses the stack; 64 by 32 needs 2048 and is
    // allocated.
    uint8_t* zeros = bytes + 3 < kStackBufferLimit ? stackZeros
                                                   : static_cast<uint8_t*>(ZARVO_MALLOC(kMemTempAlloc, bytes));
    std::memset(zeros, 0, bytes);
    // When the size has not changed, InitTexture is skipped and this upload is what wipes the old
    // glyphs.
    UploadGlyph(zeros, 0, 0, int(m_TextureWidth), int(m_TextureHeight));
    if (zeros != stackZeros)
        ZARVO_FREE(zeros, kMemTempAlloc);
    ResetPacker();
    m_CellIndex = 0;
    // The cell must be settled before packing resumes: font size 18 asks for 144, rounded up to
    // 256, but no more than the texture's width.
    m_CellSize = std::min(std::max(m_CellSize, CellSizeFor(8 * int64_t(m_FontSize))), m_TextureWidth);
    return true;
}

// True when a device exists but the texture has not reached it yet; the next request then starts
// the texture over before adding glyphs.
bool Font::IsWaitingForDevice() const
{
    if (!IsDynamic() || !IsGfxDevice())
        return false;
    const Texture2D* texture = dynamic_object_cast<Texture2D>(m_Texture.Get());
    return texture && !texture->IsUploaded();
}

void Font::NotifyTextureRebuilt()
{
    if (s_RebuildDepth != 0)
        return;
    ScriptingObjectPtr wrapper = GetCachedScriptingObject();
    const ScriptingMethodPtr& method = Scripting::GetCommonClasses().fontInvokeTextureRebuilt;
    if (!wrapper || !method)
        return;
    ManagedCall call(method, ManagedCall::kPlain);
    call.target = wrapper;
    call.context = GetInstanceID();
    call.Invoke();
}

bool Font::RequestCharactersInTexture(const uint16_t* chars, int count, int size, uint32_t style,
                                      std::vector<TextFormatChange>* changes)
{
    if (!IsDynamic())
        return true;
    if ((!m_Texture.Get() || IsWaitingForDevice()) && !ResetCachedTexture())
        return false;
    const int changeCount = changes ? int(changes->size()) : 0;
    // Kept across passes, so a later growth takes account of the largest size met in earlier ones.
    int maxSize = 0;
    std::unique_ptr<UsedCharacters> used;
    int total = count;

    bool done = false;
    while (!done)
    {
        // Each pass walks the text from the start, so it needs a fresh format stack and change
        // index.
        TextFormatStack stack(ColorRGBA32(255, 255, 255, 255), size, style);
        int k = 0;
        int i = 0;
        done = true;
        while (i < total)
        {
            // Changes must be sorted by position, as k only moves forward. A change at 3 with
            // length 3 moves i to 6, so characters 3 to 5 are not requested.
            while (k < changeCount && (*changes)[k].position <= i)
            {
                i += std::max((*changes)[k].length, 0);
                stack.Apply((*changes)[k]);
                ++k;
            }
            // A change at the very end can carry i past the last character.
            if (i >= total)
                break;
            uint32_t characterStyle = stack.Top().style;
            int characterSize = stack.Top().size;
            uint32_t code = chars && i < count ? chars[i] : 0;
            if (used)
            {
                code = used->codes[size_t(i)];
                if (used->sizes[size_t(i)] != -1)
                {
                    characterSize = used->sizes[size_t(i)];
                    characterStyle = uint32_t(used->styles[size_t(i)]);
                }
            }
            if (characterSize == 0)
                characterSize = m_FontSize;
            maxSize = std::max(maxSize, characterSize);
            // Codes below 32, such as line breaks, never get a glyph.
            if (code >= 32 && !HasCharacterInTexture(code, characterSize, characterStyle) &&
                !AddCharacterToTexture(code, characterSize, characterStyle))
            {
                if (!used)
                {
                    // The first rebuild keeps the size: the request and this frame's glyphs.
                    used = std::make_unique<UsedCharacters>();
                    // The request comes first so that its characters keep their positions, which
                    // the format changes refer to.
                    for (int c = 0; c < count; ++c)
                    {
                        used->codes.push_back(chars[c]);
                        used->sizes.push_back(-1);
                        used->styles.push_back(-1);
                    }
                    // This must happen before ResetCachedTexture empties m_CharacterRects. Glyphs
                    // last used in an earlier frame are dropped, which is what may free enough
                    // room.
                    for (const CharacterInfo& info : m_CharacterRects)
                    {
                        if (info.lastUsedFrame != GetFontFrameCounter())
                            continue;
                        used->codes.push_back(uint32_t(info.index));
                        used->sizes.push_back(info.size);
                        used->styles.push_back(info.style);
                    }
                    total = int(used->codes.size());
                }
                else
                    GrowTexture(maxSize);
                if (!ResetCachedTexture())
                    return false;
                // The reset erased the glyphs already added in this pass too, so the walk starts
                // over at the first character.
                done = false;
                break;
            }
            ++i;
        }
    }

    if (used)
    {
        // Everything laid out with the old glyph rectangles is laid out again.
        ++s_RebuildDepth;
        ClearTextLayoutGenerators();
        TextMesh::RebuildAllTextMeshes();
        --s_RebuildDepth;
        // Called after the depth is lowered again, so the outermost rebuild notifies while those
        // nested in the text mesh rebuild stay silent.
        NotifyTextureRebuilt();
    }
    return true;
}
