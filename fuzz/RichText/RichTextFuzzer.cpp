// Rich text laid out into a generator's mesh. The first four bytes pick the
// wrap width, the height, the alignment and rich text on or off; the rest is
// UTF-16 text, parsed for tags and laid out on a static font made here (its
// glyphs, kerning pairs and one image size), then hit-tested.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayout.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace
{
Font* MakeFont()
{
    Font* font = NewResetObject<Font>();
    Font::CharacterInfos records;
    for (int c = 32; c < 300; c += 3)
    {
        CharacterInfo info;
        info.index = c;
        info.width = float(4 + c % 7);
        info.vert = Rectf(0.0f, 2.0f, info.width, -float(6 + c % 5));
        info.uv = Rectf(0.0f, 0.0f, 0.1f, 0.1f);
        info.flipped = c % 2 == 0;
        records.push_back(info);
    }
    font->GetCharacterInfosForWriting() = records;
    font->GetKerningValues().pairs = {{{'A', 'V'}, -2.0f}, {{'T', 'o'}, -1.0f}};
    font->SetFontSize(12);
    font->SetLineSpacing(14.0f);
    font->SetAscent(10.0f);
    font->FinishLoading(kDidLoadFromDisk);
    return font;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    static Font* font = MakeFont();
    if (size < 4)
        return 0;
    const float wrap = float(data[0]) * 2.0f;
    const float height = data[1] == 255 ? FLT_MAX : float(data[1]);
    const int alignment = data[2] % 4;
    const bool richText = data[3] & 1;
    std::vector<uint16_t> units((size - 4) / 2);
    if (!units.empty())
        std::memcpy(units.data(), data + 4, units.size() * 2);
    const UTF16String text(units.data(), int(units.size()));

    TextLayoutGenerator* generator = GetTextLayoutGenerator(text, font, data[2] % 10, alignment, wrap, 4.0f, 1.0f,
                                                            richText, data[3] & 2, ColorRGBA32(255, 255, 255, 255), 0, 0);
    const Rectf area(0.0f, 0.0f, 200.0f, 100.0f);
    generator->GetTextOffset(area);
    generator->GetCursorPosition(area, int(units.size() / 2));
    generator->GetCursorIndexAtPosition(area, Vector2f(float(data[0]), float(data[1])));

    // The layout on its own, with the height the input asks for and overflow allowed.
    dynamic_array<UIVertex> vertices(kMemTempAlloc);
    TextLayout layout(text, font, ColorRGBA32(255, 0, 0, 255), 0, Vector2f(wrap, height), richText, 0, 1.0f, alignment, 4,
                      true, 0.5f, true, data[3] & 4, &vertices);
    layout.Prepare();
    layout.Run();
    layout.GetBounds();
    ClearTextLayoutGenerators();
    return 0;
}
